// morvel's command line of any arguments: the pieces its start-up takes apart, in the order it
// takes them, and the engine's own main run with the same argument vector in this process (its
// exits come back here), in an empty private folder with nothing on its input, where no
// dictionary can be found, so no translation runs.
// Layout: the arguments after argument 0, separated by NUL bytes (at most 12).
// Properties: the pieces keep their limits; the engine ends with 0, 1 or 2 (an argument refused)
// through its one exit (a sanitizer's report ends the fuzzer), never by waiting for input that
// cannot come.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/failure.h"
#include "engine/base/settings.h"
#include "engine/base/wiring.h"
#include "engine/main/cmdline.h"
#include "fuzz/fuzz_dir.h"

int morvel_entry(int argc, char** argv); // the engine program's main

namespace
{

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

struct EngineExit {
    int code;
};

// Runs the engine's main with the arguments; its exit code.
int Run(const std::vector<std::string>& args)
{
    std::vector<char*> argv{const_cast<char*>("morvel")};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::unsetenv("DBGMORVEL"); // set by a run named so, read by the next
    try {
        morvel_entry(int(argv.size() - 1), argv.data());
    } catch (const EngineExit& e) {
        return e.code;
    }
    return 98; // the engine's main does not return
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_dir(true);
    // Nothing comes on the input: a prompt for a missing argument reads its end.
    int in = open("/dev/null", O_RDONLY);
    Check(in >= 0 && dup2(in, 0) == 0);
    close(in);
    wiring_set_exit_hook([](int code) { throw EngineExit{code}; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    std::vector<std::string> args;
    const char* p = reinterpret_cast<const char*>(data);
    for (size_t at = 0; at <= size && args.size() < 12;) {
        size_t n = strnlen(p + at, size - at);
        args.emplace_back(p + at, n);
        at += n + 1;
    }
    auto arg = [&](size_t i) -> const char* { return i <= args.size() ? args[i - 1].c_str() : nullptr; };

    Check(program_base_name(arg(1)).find_first_of("/\\") == std::string::npos);
    CommandWord cw;
    for (bool typed : {false, true})
        if (parse_command_word(arg(2), typed, cw))
            Check(std::strchr("PSTV", cw.mode) && cw.mode && (cw.guide == 0 || !typed));
    const int16_t debug = parse_number16(arg(4));
    DebugDigits dd = split_debug_number(debug);
    Check(dd.tens <= 9 && dd.units <= 9 && dd.tables <= 1 && dd.trace <= 1);
    if (arg(3) && arg(1)) {
        std::string trace = trace_file_name_for(arg(3), arg(1));
        Check(trace.size() <= std::strlen(arg(3)) + 4);
    }
    parse_number16(arg(5));
    parse_number16(arg(6));
    if (arg(7))
        subject_categories_fit(arg(7));
    uint16_t mask = parse_switch_digits(arg(10));
    Check((mask & ~0x7Fu) == 0);

    int code = Run(args);
    Check(code == 0 || code == 1 || code == 2);
    return 0;
}
