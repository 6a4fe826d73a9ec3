// Reads setup files the way the Windows profile functions do: "[section]" headers and
// "key = value" lines, section and key names compared without regard to case, the first
// occurrence wins, values trimmed and freed of one pair of surrounding quotes, ';' lines skipped.
#pragma once
#include <string>

namespace vyr
{

// The value cut to `maxChars` characters, or "" when the file, section or key is missing.
std::string GetProfileString(const std::string& path, const std::string& section, const std::string& key,
                             size_t maxChars);

} // namespace vyr
