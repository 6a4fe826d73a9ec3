// Helpers for the tests that drive libVyr.so by path: files, the "vada" system's registry text and
// a file-translation request for Urdu-English.
#pragma once
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "manager/api/vyrapi.h"

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& data)
{
    std::ofstream(path, std::ios::binary) << data;
}

// Registry text for the Urdu-English system "vada" whose files are in `location`.
inline std::string VadaRegistryText(const std::string& location)
{
    return "[HKCU\\Software\\Kerrova\\VYR\\Systems\\vada]\n\"Location\" = sz:\"" + location +
           "\"\n"
           "[HKCU\\Software\\Kerrova\\VYR\\Systems\\vada\\ye]\n"
           "\"LangNames\" = sz:\"Urdu-English\"\n\"LangDirs\" = sz:\"10\"\n"
           "\"Parms\" = sz:\"1000\"\n";
}

// Urdu to English from `dir`/files/in.txt (written with `input`) to `dir`/files/out.txt (removed
// first), every domain.
inline VyrTranslateFileRequest UrduFileRequest(const std::string& dir, const std::string& input,
                                               const char* ienc, const char* oenc)
{
    VyrTranslateFileRequest r;
    std::memset(&r, 0, sizeof r);
    r.size = VYR_REQUEST_SIZE;
    r.targetLanguage = 9;
    r.sourceLanguage = 32;
    std::string in = dir + "/files/in.txt", out = dir + "/files/out.txt";
    WriteFile(in, input);
    std::filesystem::remove(out);
    std::strcpy(r.inputPath, in.c_str());
    std::strcpy(r.outputPath, out.c_str());
    std::strcpy(r.inputEncoding, ienc);
    std::strcpy(r.outputEncoding, oenc);
    std::memset(r.domainIndexes, 255, sizeof r.domainIndexes);
    return r;
}
