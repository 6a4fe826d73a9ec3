// A private temporary folder for a fuzz target, made once below $TMPDIR and removed when the run
// ends. A run that dies (a crash, a timeout) cannot remove it: ./fuzz.sh gives every run a TMPDIR
// of its own and removes that.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

inline const std::string& fuzz_dir(bool enter = false)
{
    // Never destroyed: the exit handler below still needs the name after static destructors ran.
    static const std::string* dir = [] {
        static char tmpl[4096];
        const char* base = std::getenv("TMPDIR");
        std::snprintf(tmpl, sizeof tmpl, "%s/kv-fuzz-XXXXXX", base && *base ? base : "/tmp");
        if (!mkdtemp(tmpl))
            std::abort();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::current_path("/", ec); // a folder in use can still go
            std::filesystem::remove_all(tmpl, ec);
        });
        return new std::string(tmpl);
    }();
    if (enter && chdir(dir->c_str()) != 0)
        std::abort();
    return *dir;
}
