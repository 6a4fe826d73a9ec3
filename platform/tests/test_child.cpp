// A small program the process tests start. Each argument is one step, done in order:
//   out:TEXT  err:TEXT  env:NAME  cwd  nice  sleep:MS  stamp  exit:N  signals
// "stamp" prints the monotonic clock in microseconds just before the program ends; "signals" prints
// whether SIGUSR1 is blocked and how SIGPIPE and SIGUSR2 are handled ("blocked default ignored").
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0); // keeps stdout and stderr in step when they share a file
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto arg = [&a](const char* key) { return a.substr(std::strlen(key)); };
        if (a.rfind("out:", 0) == 0) {
            std::printf("%s\n", arg("out:").c_str());
        } else if (a.rfind("err:", 0) == 0) {
            std::fprintf(stderr, "%s\n", arg("err:").c_str());
        } else if (a.rfind("env:", 0) == 0) {
            const char* v = std::getenv(arg("env:").c_str());
            std::printf("%s\n", v ? v : "(unset)");
        } else if (a == "cwd") {
            char buf[4096];
            std::printf("%s\n", getcwd(buf, sizeof buf) ? buf : "?");
        } else if (a == "nice") {
            std::printf("%d\n", getpriority(PRIO_PROCESS, 0));
        } else if (a.rfind("sleep:", 0) == 0) {
            usleep(static_cast<useconds_t>(std::atoi(arg("sleep:").c_str())) * 1000);
        } else if (a == "stamp") {
            timespec ts;
            clock_gettime(CLOCK_MONOTONIC, &ts);
            std::printf("%lld\n", static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000);
        } else if (a.rfind("exit:", 0) == 0) {
            std::fflush(stdout);
            _exit(std::atoi(arg("exit:").c_str()));
        } else if (a == "signals") {
            sigset_t mask;
            sigprocmask(SIG_SETMASK, nullptr, &mask);
            auto how = [](int sig) {
                struct sigaction sa;
                sigaction(sig, nullptr, &sa);
                return sa.sa_handler == SIG_DFL ? "default" : sa.sa_handler == SIG_IGN ? "ignored" : "caught";
            };
            std::printf("%s %s %s\n", sigismember(&mask, SIGUSR1) ? "blocked" : "open", how(SIGPIPE),
                        how(SIGUSR2));
        } else if (a == "args") {
            for (int j = i + 1; j < argc; ++j)
                std::printf("[%s]", argv[j]);
            std::printf("\n");
            break;
        }
    }
    return 0;
}
