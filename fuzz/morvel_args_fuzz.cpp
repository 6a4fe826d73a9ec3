// morvel's command line of any arguments: the pieces its start-up takes apart, in the order it
// takes them, and the engine's own main run with the same argument vector in a child process, in
// an empty private folder with nothing on its input, where no dictionary can be found, so no
// translation runs.
// Layout: the arguments after argument 0, separated by NUL bytes (at most 12).
// Properties: the pieces keep their limits; the engine ends with 0 or 1, never by a signal (a
// sanitizer's report ends it by abort) and never by waiting for input that cannot come.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/settings.h"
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

// Runs the engine's main with the arguments in a child of this process: the start-up ends the
// process it runs in. The child's exit status.
int Run(const std::vector<std::string>& args)
{
    const std::string& dir = fuzz_dir();
    std::vector<char*> argv{const_cast<char*>("morvel")};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    pid_t pid = fork();
    Check(pid >= 0);
    if (pid == 0) {
        // The parent's exit handlers (its folder's removal, the fuzzer's own) are not the child's:
        // the first handler to run ends the child with the engine's own exit code.
        on_exit([](int code, void*) { _exit(code); }, nullptr);
        int in = open("/dev/null", O_RDONLY), out = open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 ||
            chdir(dir.c_str()) != 0)
            _exit(99);
        morvel_entry(int(argv.size() - 1), argv.data());
        _exit(98); // the engine's main does not return
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        Check(errno == EINTR);
    return status;
}

} // namespace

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

    int status = Run(args);
    Check(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1));
    return 0;
}
