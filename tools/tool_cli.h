// What every command-line tool does the same way: a result that does not reach standard output is
// a failure, and an option the tool does not know, or one given twice, is named.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <iostream>
#include <string>
#include <vector>

#include "platform/files.h"

namespace kvtools
{

namespace detail
{
inline const char* g_program = "";
inline int g_flushError = 0; // why a flush before the exit failed: the stream keeps only that it did

// Runs at exit, after main returned or exit() was called: the last of the output is still in the
// buffer, and a full disk or a closed file shows only when it is written out.
inline void CheckOutput(int status, void*)
{
    errno = 0;
    bool failed = std::fflush(stdout) != 0;
    int err = errno;
    std::cout.flush(); // after stdout's own: it flushes stdout too, and would take the errno
    // A write that failed earlier left its mark on the stream; its errno is gone by now.
    failed = std::ferror(stdout) || std::cout.bad() || failed;
    errno = 0;
    if (std::fclose(stdout) != 0 && !failed) {
        failed = true;
        err = errno;
    }
    if (!err)
        err = g_flushError;
    // A run that failed already has said why; its status stands.
    if (!failed || status != 0)
        return;
    std::fprintf(stderr, "%s: cannot write standard output: %s\n", g_program,
                 err ? plat::write_error_text(err).c_str() : "a write failed");
    ::_exit(1); // exit() may not be called again from here
}
} // namespace detail

// Call first in main: at exit, standard output is written out and closed, and when a write or the
// close failed, the cause goes to standard error and the exit status becomes 1, so that output lost
// on a full disk never passes for a success.
inline void CheckOutputAtExit(const char* program)
{
    detail::g_program = program;
    ::on_exit(detail::CheckOutput, nullptr);
}

// Writes out what standard output holds now (before a signal is let through, or the descriptor is
// moved), keeping the cause of a failure for the report at exit.
inline void FlushOutput()
{
    errno = 0;
    if (std::fflush(stdout) != 0 && !detail::g_flushError)
        detail::g_flushError = errno;
}

// Writes bytes to standard output, keeping the cause of a failure for the report at exit: a large
// write goes straight to the file, and its errno is gone by then.
inline bool WriteOutput(const void* data, size_t size)
{
    errno = 0;
    if (std::fwrite(data, 1, size, stdout) == size)
        return true;
    if (!detail::g_flushError)
        detail::g_flushError = errno;
    return false;
}

// "--" and a letter: an option's shape. A word such as "-" or "--" stays a word (a key, a file).
inline bool LooksLikeOption(const std::string& arg)
{
    return arg.size() > 2 && arg[0] == '-' && arg[1] == '-' &&
           std::isalpha(static_cast<unsigned char>(arg[2]));
}

// An argument the tool does not take as an option: said once, with the usage pointer; returns the
// exit status of a wrong command line.
inline int UnknownOption(const char* program, const std::string& arg)
{
    std::fprintf(stderr, "%s: %s: an unknown option (%s --help shows the usage)\n", program, arg.c_str(),
                 program);
    return 2;
}

// Options that may be given once: repeated(a) is true, and says so, the second time a is seen. A
// second value would otherwise silently win over the first, or be refused by some tools and not
// others.
class OnceEach
{
  public:
    OnceEach(const char* program, std::initializer_list<const char*> options)
        : program_(program), options_(options.begin(), options.end())
    {
    }
    bool repeated(const std::string& arg)
    {
        if (std::find(options_.begin(), options_.end(), arg) == options_.end())
            return false;
        if (std::find(seen_.begin(), seen_.end(), arg) != seen_.end()) {
            std::fprintf(stderr, "%s: %s is given twice\n", program_, arg.c_str());
            return true;
        }
        seen_.push_back(arg);
        return false;
    }

  private:
    const char* program_;
    std::vector<std::string> options_;
    std::vector<std::string> seen_;
};

// A command line whose one option is the flag `flag`: any other option is unknown, and the flag
// given twice is refused. 0 when the line passes, else the exit status of a wrong command line.
inline int CheckOnlyFlag(const char* program, int argc, char** argv, const char* flag)
{
    OnceEach once(program, {flag});
    for (int i = 1; i < argc; ++i) {
        if (LooksLikeOption(argv[i]) && argv[i] != std::string(flag))
            return UnknownOption(program, argv[i]);
        if (once.repeated(argv[i]))
            return 2;
    }
    return 0;
}

} // namespace kvtools
