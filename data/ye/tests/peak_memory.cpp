// peak_memory PROGRAM ARGS...: runs the program from its argument vector and, when it exits with 0,
// prints the most memory it held at once (or a program it ran did), in KiB. A test measures a
// program through this small process: a process started straight from a large one (a test under
// the address sanitizer) is charged that one's size as its own.
#include <cstdio>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: peak_memory PROGRAM ARGS...\n", stderr);
        return 2;
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[1], nullptr, nullptr, argv + 1, environ) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "peak_memory: %s failed\n", argv[1]);
        return 1;
    }
    std::printf("%ld\n", ru.ru_maxrss);
    return 0;
}
