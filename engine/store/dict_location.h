// Dictionary location: from a dictionary name to its stat file, master file and member folders.
//
// Stat file of dictionary D/B: D + lower("____name" with its start replaced by up to 4 letters of
// B) + "." + lower(first 3 of B); e.g. "C:/dict/UrEn" -> "C:/dict/urenname.ure". Its lines: an
// optional heading ("word number"), the master name stem, then up to 7 member lines "N path".
// The master file is stem + "." + first 3 of B (case kept), in member 1's folder.
//
// A location record lives from Queopen to Queclose; at most 3 at a time.
#pragma once
#include <cstdint>
#include <string>

#include "engine/store/kfs.h"

constexpr unsigned DICT_MAX_LOCATIONS = 3;

struct DictLocation {
    std::string dir;       // directory part of the dictionary name (with its separator)
    std::string base;      // base name of the dictionary
    std::string master;    // master file name, without directory
    uint16_t fsnum = 0;    // from fsopen
    std::string prefix[7]; // member folders in stat-file order ("" = none)
    std::string file[7];   // member file names as written in the stat file
    unsigned nmembers = 0;
};

// The stat file path of a dictionary name; splits it into dir and base. "" when base is empty.
std::string dict_stat_name(const std::string& name, std::string& dir, std::string& base);

// Opens the dictionary's file system; `name` is rewritten in place to its base name.
// Returns the file-system number or 0. `report` false: nothing printed on a failure.
int Queopen(char* name, const char* mode, bool report = true);
// Reads the stat file into a free location record; returns its number 1..3, or 0.
int lodfdata(char* name, bool report = true);
// After dictionary `name` failed to open: why, in words a user acts on (the file that is missing or
// unreadable with the system's reason, the damage found, else the file system's error text).
std::string dict_open_problem(const std::string& name);
// "its file STAT is damaged: ..." when the stat file of dictionary `name` is there but does not
// read as one (empty, a master line that is no file name, a member line without its number); ""
// otherwise.
std::string dict_stat_damage(const std::string& name);
const DictLocation* dict_location(int number); // 1..3, null when free
// keep false drops what an opening in mode 't' wrote. 0 when what was written could not be kept.
int Queclose(int fsnum, bool keep = true);
