// Standard output checked at exit: a result that does not reach it (a full disk, a closed file) is a
// failure with its cause, for every program alike (tools, the engine, the server).
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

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
    // Once: a second check would find standard output closed by the first (a main run again in
    // one process, as a fuzzer runs the engine's).
    static bool registered = false;
    detail::g_program = program;
    if (!registered)
        ::on_exit(detail::CheckOutput, nullptr);
    registered = true;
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

} // namespace kvtools
