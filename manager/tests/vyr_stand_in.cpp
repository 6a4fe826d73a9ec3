// A stand-in for the programs the manager starts: setup commands and the engine.
//
// With "--steps" the remaining arguments are steps, done in order:
//   log:FILE (append the argument vector, one per line, then "cwd=" and the working folder)
//   sleep:MS   touch:FILE   exit:N   pid:FILE (writes the process id)
// Otherwise it acts as the engine, steered by the environment:
//   VYR_STANDIN_LOG    file that receives the argument vector, "cwd=..." and "MORVEL_MAXWCNT=..."
//   VYR_STANDIN_SLEEP  milliseconds to sleep before writing
//   VYR_STANDIN_EXIT   exit status (default 0); "crash" ends by SIGSEGV
//   VYR_STANDIN_KEEP   file that receives a copy of the input (argument 3)
//   VYR_STANDIN_REPEAT the output holds the input this many times
//   VYR_STANDIN_BLANK  the output is three empty lines, whatever the input
//   VYR_STANDIN_SAY    a last line for the transcript
//   VYR_STANDIN_PID    file (or pipe) that receives the stand-in's process id when it starts
// and, after printing a transcript line on standard output: in modes t and v copies the input
// (argument 3) to the output (argument 8) unchanged; as the text tool (argument 4 "f") writes
// "tool:" and the tool text to argument 3.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{

void Log(const std::string& file, int argc, char** argv)
{
    std::ofstream out(file, std::ios::app);
    for (int i = 0; i < argc; ++i)
        out << argv[i] << "\n";
    char buf[4096];
    out << "cwd=" << (getcwd(buf, sizeof buf) ? buf : "?") << "\n";
    const char* w = std::getenv("MORVEL_MAXWCNT");
    out << "MORVEL_MAXWCNT=" << (w ? w : "(unset)") << "\n";
    out << "--\n";
}

void SleepMs(long ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--steps") == 0) {
        for (int i = 2; i < argc; ++i) {
            std::string a = argv[i];
            if (a.rfind("log:", 0) == 0)
                Log(a.substr(4), argc, argv);
            else if (a.rfind("sleep:", 0) == 0)
                SleepMs(std::atol(a.c_str() + 6));
            else if (a.rfind("touch:", 0) == 0)
                std::ofstream(a.substr(6)) << "x";
            else if (a.rfind("pid:", 0) == 0)
                std::ofstream(a.substr(4)) << getpid() << "\n";
            else if (a.rfind("exit:", 0) == 0)
                return std::atoi(a.c_str() + 5);
        }
        return 0;
    }
    if (const char* log = std::getenv("VYR_STANDIN_LOG"))
        Log(log, argc, argv);
    if (const char* pid = std::getenv("VYR_STANDIN_PID"))
        std::ofstream(pid) << getpid() << "\n";
    if (const char* keep = std::getenv("VYR_STANDIN_KEEP"); keep && argc >= 4) {
        std::ifstream in(argv[3], std::ios::binary);
        std::ofstream out(keep, std::ios::binary);
        out << in.rdbuf();
    }
    if (const char* ms = std::getenv("VYR_STANDIN_SLEEP"))
        SleepMs(std::atol(ms));
    std::printf("\x1b[1mstand-in engine\x1b[0m running\n");
    if (argc >= 9 && std::strlen(argv[2]) == 3 && (argv[2][0] == 't' || argv[2][0] == 'v')) {
        std::ifstream in(argv[3], std::ios::binary);
        std::stringstream text;
        if (in.peek() != std::ifstream::traits_type::eof())
            text << in.rdbuf();
        std::ofstream out(argv[8], std::ios::binary);
        const char* repeat = std::getenv("VYR_STANDIN_REPEAT");
        for (int i = 0, n = repeat ? std::atoi(repeat) : 1; i < n; ++i)
            out << (std::getenv("VYR_STANDIN_BLANK") ? std::string("\n\n\n") : text.str());
    } else if (argc >= 6 && std::strcmp(argv[4], "f") == 0) {
        std::ofstream(argv[3], std::ios::binary) << "tool:" << argv[5];
    }
    if (const char* say = std::getenv("VYR_STANDIN_SAY"))
        std::printf("%s\n", say);
    const char* code = std::getenv("VYR_STANDIN_EXIT");
    if (code && std::strcmp(code, "crash") == 0)
        std::raise(SIGSEGV);
    return code ? std::atoi(code) : 0;
}
