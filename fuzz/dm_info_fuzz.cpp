// The maintenance information file (scrambled lines in sections) of any bytes: loading it, then
// the field and line lookups over what it holds; and each input line stored and loaded back.
// Properties: the loader reads every stream to its end, and a line that the store accepts loads
// back as itself.
#include <stdio.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "manager/dm/dmu_client.h"

using namespace vyr::dm;

namespace
{

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

int Load(const std::string& bytes, DmuSectionMap& map)
{
    FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    if (!f)
        return LoadSectionFile(map, nullptr);
    int rc = LoadSectionFile(map, f);
    std::fclose(f);
    return rc;
}

bool Blank(const std::string& s)
{
    for (unsigned char c : s)
        if (!std::isspace(c))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 32 * 1024)
        return 0;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    DmuSectionMap map;
    int rc = Load(bytes, map);
    Check(rc == 0 || rc == 1);
    std::string first, second, third;
    for (const auto& [name, lines] : map.sections) {
        for (const std::string& line : lines) {
            std::string a, b, c;
            SplitFields(line, true, {&a, &b, &c});
            SplitFields(line, false, {&a});
            FindInfoLine(map, name, a, 0, &first, &second, &third);
            FindInfoLine(map, name, b, 1, &first, &second, &third);
        }
    }
    MakePosKey(bytes.empty() ? 'y' : bytes[0], bytes.size() > 1 ? bytes[1] : 0);

    std::istringstream lines(bytes);
    int checked = 0;
    for (std::string line; std::getline(lines, line) && checked < 64; ++checked) {
        std::string stored, header;
        if (line.size() > 190 || line.empty() || line[0] == '#' || line[0] == '[' || Blank(line) ||
            !ScrambleInfoLine(line, stored) || !ScrambleInfoLine("[S]", header))
            continue;
        DmuSectionMap back;
        Check(Load(header + "\n" + stored + "\n", back) == 0);
        const auto* got = back.Find("S");
        Check(got && got->size() == 1 && (*got)[0] == line);
    }
    return 0;
}
