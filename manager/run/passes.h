// File passes of a run that other parts of the library provide: the engine's byte coding and
// entity markup (the text layer's, installed from the start), the translation-memory passes. A
// run that asks for a pass that is not installed stops with kRunPassMissing before it does any
// work, except for the engine coding, which then keeps the text as it is.
#pragma once
#include <functional>
#include <string>

#include "manager/run/run.h"

namespace vyr
{

struct RunPasses {
    // in -> out, into (toEngine) or out of the engine coding of the entry's letters.
    std::function<bool(const std::string& in, const std::string& out, const std::string& letters,
                       bool toEngine)>
        engineCoding;
    // in -> text with entities replaced and their table; false: nothing done.
    std::function<bool(const std::string& in, const std::string& text, const std::string& table, int language,
                       bool wide)>
        markEntities;
    std::function<bool(const std::string& in, const std::string& out, const std::string& table, int source,
                       int target, bool unicode)>
        restoreEntities;
    // 1: out written; 0: not run (the run goes on with in); negative: a run code that stops the run.
    std::function<int(int systemIndex, const std::string& in, const std::string& out, bool fullMode,
                      const ProgressFn& callback)>
        tmPrePass;
    std::function<bool(int systemIndex, std::string& path, bool option, const ProgressFn& callback)>
        tmPostPass;
};

void SetRunPasses(RunPasses passes);
const RunPasses& GetRunPasses();

// Copies in to out through the engine coding pass (or unchanged); false when a file fails.
bool ConvertEngineCoding(const std::string& in, const std::string& out, const std::string& letters,
                         bool toEngine);

} // namespace vyr
