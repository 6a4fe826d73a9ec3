// The maintenance tool as the engine manager loads it: three C functions over the dictionary.
#include <string>
#include <vector>

#include "manager/dm/tool/dmtool.h"

namespace
{

// Copies the C array into strings and skips null entries; a null array, or a count of 0 or less,
// gives no keys.
std::vector<std::string> Keys(const char** keys, int count)
{
    std::vector<std::string> out;
    for (int i = 0; keys && i < count; ++i)
        if (keys[i])
            out.emplace_back(keys[i]);
    return out;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int extract(const char* dict, int level, const char* letters,
                                                   const char** keys, int count, const char* outputPath)
{
    // Returns 2 when a required argument is null, before any dictionary work. A null key array is
    // allowed and means no keys.
    if (!dict || !letters || !outputPath)
        return 2;
    return dmtool::Extract(dict, level, letters, Keys(keys, count), outputPath);
}

__attribute__((visibility("default"))) int compile(const char* dict, const char* inputPath, int level)
{
    if (!dict || !inputPath)
        return 2;
    return dmtool::Compile(dict, inputPath, level);
}

__attribute__((visibility("default"))) int delkeys(const char* dict, int level, const char** keys, int count,
                                                   unsigned char* status)
{
    if (!dict)
        return 2;
    // Neither `missing` nor `why` is passed, so the caller learns the outcome from the return
    // value and status alone.
    return dmtool::DeleteKeys(dict, level, Keys(keys, count), status);
}

} // extern "C"
