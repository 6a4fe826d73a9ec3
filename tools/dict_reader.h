// Opening a dictionary in a tool that reads it: damage found while reading ends the tool, naming
// the file; a dictionary that does not open is said once, in the tool's own words.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/store/dict.h"
#include "engine/store/dict_location.h"

namespace kvtools
{

inline const char*& DictReaderName()
{
    static const char* tool = "";
    return tool;
}

// True when DICT opened for reading; else `why` says what keeps it shut.
inline bool OpenDictionaryToRead(const char* tool, const std::string& dict, std::string& why)
{
    DictReaderName() = tool;
    dict_on_damage([](const char* damaged, const char* what) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: dictionary '%s' is damaged: %s\n", DictReaderName(), damaged, what);
        std::exit(1);
    });
    static std::vector<char> name; // the store may keep the name it was opened by
    name.assign(dict.c_str(), dict.c_str() + dict.size() + 1);
    dict_report_open_failures(false); // the caller says why
    const int opened = dinit(name.data(), "r", 1);
    dict_report_open_failures(true);
    if (!opened)
        why = dict_open_problem(dict);
    return opened != 0;
}

} // namespace kvtools
