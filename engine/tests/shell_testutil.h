// Helpers for the shell tests: standard output captured, standard input fed from a pipe, and a
// function run in a child process (for the paths that end the process).
#pragma once
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "base/testsupport/testsupport.h"

namespace shelltest
{

// Everything written to standard output between construction and text().
class StdoutCapture
{
  public:
    StdoutCapture()
    {
        std::fflush(stdout);
        const char* tmp = std::getenv("TMPDIR");
        std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/shell_outXXXXXX";
        fd_ = mkstemp(path.data());
        unlink(path.c_str());
        saved_ = dup(STDOUT_FILENO);
        dup2(fd_, STDOUT_FILENO);
    }
    ~StdoutCapture() { restore(); }
    std::string text()
    {
        restore();
        std::string out;
        lseek(fd_, 0, SEEK_SET);
        char buf[4096];
        ssize_t n;
        while ((n = read(fd_, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }

  private:
    void restore()
    {
        if (saved_ >= 0) {
            std::fflush(stdout);
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
            saved_ = -1;
        }
    }
    int fd_ = -1;
    int saved_ = -1;
};

// Standard input reads `bytes` and then reaches its end, until destruction.
class StdinFeed
{
  public:
    explicit StdinFeed(const std::string& bytes)
    {
        int p[2];
        if (pipe(p) != 0)
            std::abort();
        if (write(p[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            std::abort();
        close(p[1]);
        saved_ = dup(STDIN_FILENO);
        dup2(p[0], STDIN_FILENO);
        close(p[0]);
    }
    ~StdinFeed()
    {
        dup2(saved_, STDIN_FILENO);
        close(saved_);
    }

  private:
    int saved_ = -1;
};

using kvtest::run_in_child;

} // namespace shelltest
