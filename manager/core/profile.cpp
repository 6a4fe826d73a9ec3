/*
 * Scans a setup file line by line for one key in one named section and returns its trimmed value,
 * or an empty string. Trim strips spaces, tabs and line ends from both sides.
 */
#include "manager/core/profile.h"

#include <fstream>
#include <strings.h>

namespace vyr
{
namespace
{

std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

} // namespace

std::string GetProfileString(const std::string& path, const std::string& section, const std::string& key,
                             size_t maxChars)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::string line;
    bool inSection = false;
    bool seenSection = false;
    while (std::getline(in, line)) {
        std::string t = Trim(line);
        if (t.empty() || t[0] == ';')
            continue;
        if (t[0] == '[') {
            size_t close = t.find(']');
            // With no ']', everything after the '[' is taken as the name.
            std::string name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            // The first section of a name is the one read; a later repeat is not looked at.
            if (inSection)
                return {};
            // Once the section has been seen, a later header of the same name never sets inSection
            // again. Reaching any header while inside the section, as checked above, ends the
            // search empty-handed.
            inSection = !seenSection && strcasecmp(name.c_str(), section.c_str()) == 0;
            seenSection = seenSection || inSection;
            continue;
        }
        if (!inSection)
            continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos)
            continue;
        if (strcasecmp(Trim(t.substr(0, eq)).c_str(), key.c_str()) != 0)
            continue;
        std::string value = Trim(t.substr(eq + 1));
        // Only values of two or more characters lose matching quotes, so a lone '"' stays as it is
        // and 'x' becomes x.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (value.size() > maxChars)
            value.resize(maxChars);
        return value;
    }
    return {};
}

} // namespace vyr
