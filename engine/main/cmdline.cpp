// The command-line pieces main takes apart.
#include "engine/main/cmdline.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/base/settings.h"

// The mode is the first character, upper-cased. The source and target letters are the next two,
// lower-cased. For example, "teu" gives mode T, source 'e' and target 'u'. For P and V, the target
// copies the source, so "pe" gives 'e' for both.
bool parse_command_word(const char* text, bool typed, CommandWord& out)
{
    out = CommandWord{};
    if (!text || !text[0])
        return false;
    auto upper = [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); };
    auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    char mode = upper(text[0]);
    // A G typed at the prompt is not turned into P, so the check below refuses it.
    if (mode == 'G' && !typed) {
        mode = 'P';
        out.guide = 1;
    }
    if (mode != 'P' && mode != 'S' && mode != 'T' && mode != 'V')
        return false;
    out.mode = static_cast<uint16_t>(mode);
    out.source = lower(text[1]);
    // Testing text[1] first means a one-letter word such as "T" never reads past its terminator.
    // Source and target then both stay 0.
    out.target = (mode == 'T' || mode == 'S') && text[1] ? lower(text[2]) : out.source;
    return true;
}

// For 11095: tables goes off and d becomes 1095, so pedantic is 1, quiet is 0, tens is 9 and units
// is 5. A units digit of 8 clears tens and units. A units digit of 9 also sets trace.
DebugDigits split_debug_number(int16_t number)
{
    DebugDigits dd;
    int d = number;
    if (d / 10000 != 0) {
        dd.tables = 0;
        d %= 10000;
    }
    // A negative number keeps C's truncating arithmetic, as 16-bit unsigned digits.
    dd.pedantic = static_cast<uint16_t>(d / 1000);
    d %= 1000;
    dd.quiet = static_cast<uint16_t>(d / 100);
    // In quiet mode, tens and units stay 0.
    if (dd.quiet)
        return dd;
    int tens = d / 10, units = d % 10;
    if (tens < 0 || tens > 9)
        tens = 0;
    if (units == 8) {
        tens = units = 0;
    } else if (units == 9) {
        tens = units = 0;
        dd.trace = 1;
    }
    if (units < 0 || units > 9)
        units = 0;
    dd.tens = static_cast<uint16_t>(tens);
    dd.units = static_cast<uint16_t>(units);
    return dd;
}

std::string trace_file_name_for(const std::string& input, const std::string& dictionary)
{
    std::string base = input;
    // The name is cut after the last '/', and after the last '\' only when there is no '/'. It is
    // then cut at the first dot, so "a.b.txt" gives "a".
    size_t cut = base.rfind('/');
    if (cut == std::string::npos)
        cut = base.rfind('\\');
    if (cut != std::string::npos)
        base = base.substr(cut + 1);
    size_t dot = base.find('.');
    if (dot != std::string::npos)
        base.resize(dot);
    return base + "." + dictionary.substr(0, 3);
}

bool subject_categories_fit(const std::string& list)
{
    // An empty list counts as one name. Each comma starts a new name whose length is counted from
    // zero.
    size_t names = 1, length = 0;
    for (char c : list) {
        if (c == ',') {
            ++names;
            length = 0;
        } else if (++length > kMaxSubjectCategoryName) {
            return false;
        }
    }
    return names <= kMaxSubjectCategories;
}

int16_t parse_number16(const char* text)
{
    if (!text)
        return 0;
    long v = std::strtol(text, nullptr, 10);
    // The value keeps only its low 16 bits, so 65535 reads as -1 and 70000 as 4464.
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned long>(v)));
}

std::string program_base_name(const char* argv0)
{
    std::string s = argv0 ? argv0 : "";
    size_t cut = s.find_last_of("/\\");
    return cut == std::string::npos ? s : s.substr(cut + 1);
}

uint16_t parse_switch_digits(const char* text)
{
    std::string t = text ? text : "";
    if (t.empty())
        return 0;
    if (t.size() < 3)
        t.insert(0, 3 - t.size(), '0');
    t.resize(3);
    if (t == "000")
        return 0;
    // Bit 0x01 is set for any text other than "000". For example, "12" is padded to "012", which
    // gives 0x03, and "134" gives 0x79.
    uint16_t mask = 0x01;
    if (t[0] == '1')
        mask |= 0x40;
    switch (t[1]) {
    case '2':
        mask |= 0x02;
        break;
    case '3':
        mask |= 0x08;
        break;
    case '4':
        mask |= 0x0E;
        break;
    case '5':
        mask |= 0x06;
        break;
    case '6':
        mask |= 0x0C;
        break;
    default:
        break;
    }
    switch (t[2]) {
    case '2':
        mask |= 0x10;
        break;
    case '3':
        mask |= 0x20;
        break;
    case '4':
        mask |= 0x30;
        break;
    default:
        break;
    }
    return mask;
}
