// main's own entry and the dictionary opener it calls.
#pragma once
#include <cstdint>

#include "engine/main/stages.h"

// Opens the dictionary in place of dinit(name, mode, letters) of the dictionary interface when set
// (tests); returns 1 on success (and prints its own message on failure).
using DictOpenFn = uint16_t (*)(const char* name, const char* mode, uint16_t letters);
extern DictOpenFn dict_open;

// main's work: reads the command line (prompting for missing leading arguments), starts up, runs
// the loop over the four stages (none may be null) and ends the process with its exit code.
[[noreturn]] void engine_main(int argc, char** argv, const EngineStages& stages);

