// A private temporary folder for a fuzz target, made once and removed when the run ends.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

inline const std::string& fuzz_dir(bool enter = false)
{
    // Never destroyed: the exit handler below still needs the name after static destructors ran.
    static const std::string* dir = [] {
        static char tmpl[] = "/tmp/kv-fuzz-XXXXXX";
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
