/*
 * Maps charset names to numeric code pages and to names iconv accepts, and scans bytes for a
 * byte-order signature or a UTF-8 sequence. WindowsCodePageFromCharset handles the UCS, mac, msdos
 * and iso spellings itself and passes the rest to CodePageFromName, which strips a "windows" or
 * "cp" prefix and looks the name up in kAliases. AreCharsetsCompatible compares two such numbers
 * directly or through the rows of kFamilies. OpenIconv passes both names through IconvCharsetName
 * before calling iconv_open.
 */
#include "manager/text/charset.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/utf8.h"

namespace kvtext
{

namespace
{

struct AliasRow {
    const char* alias;
    unsigned codePage;
};
// Each row is matched case-blind against the whole name or against what follows a stripped prefix,
// and the first matching row wins.
const AliasRow kAliases[] = {
    {"936", 936},      {"gb2312", 936},    {"gb-2312", 936},  {"gbk", 936},     {"950", 950},
    {"big5", 950},     {"big-5", 950},     {"949", 949},      {"uhc", 949},     {"hangul", 949},
    {"1251", 1251},    {"1252", 1252},     {"1254", 1254},    {"1256", 1256},   {"utf8", 65001},
    {"utf-8", 65001},  {"utf", 65001},     {"utf16", 1200},   {"utf-16", 1200}, {"ucs2", 1200},
    {"ucs2-le", 1200}, {"ucs-2-le", 1200}, {"unicode", 1200},
};
// Tried in this order, and the first prefix that matches is the only one used.
const char* const kPrefixes[] = {"windows", "cp"};

struct LanguageRow {
    unsigned language;
    const char* charset;
};
// Scanning stops at the row whose language is 0, so language 0 finds nothing.
const LanguageRow kLanguages[] = {
    {9, "Windows-1252"},  {1, "Windows-1256"},  {41, "Windows-1256"}, {18, "CP949"},
    {4, "CP950"},         {12, "Windows-1256"}, {10, "Windows-1252"}, {7, "Windows-1252"},
    {99, "Windows-1256"}, {31, "windows-1254"}, {17, "CP932"},        {25, "windows-1251"},
    {34, "windows-1251"}, {13, "windows-1255"}, {21, "windows-1250"}, {0, nullptr},
};

// Each row ends at its 0, and two code pages are compatible when one row holds both. The mac names
// and "iso-viqr" below return numbers that open rows, so "macroman" (1) goes with 1252.
const unsigned kFamilies[][6] = {
    {1, 437, 850, 1252, 65001, 0},
    {2, 852, 1250, 0},
    {4, 775, 1257, 0},
    {5, 866, 1251, 0},
    {6, 864, 1256, 0},
    {7, 869, 1253, 0},
    {8, 862, 1255, 0},
    {9, 857, 1254, 0},
    {11, 874, 0},
    {12, 1258, 0},
};

// Folds ASCII capitals only, and bytes from 128 up compare as they are.
int Lower(int c)
{
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

// Reads leading digits until a non-digit or until the value reaches 100000. No digits gives 0,
// which callers treat as unknown.
unsigned DecimalAfter(const char* p)
{
    unsigned v = 0;
    while (*p >= '0' && *p <= '9' && v < 100000)
        v = v * 10 + unsigned(*p++ - '0');
    return v;
}

bool InFamily(const unsigned* family, unsigned cp)
{
    for (; *family; ++family)
        if (*family == cp)
            return true;
    return false;
}

} // namespace

// FF FE starts both UCS-2-LE and UCS-4-LE. FindSignature keeps the longest match, so FF FE 00 00
// reads as UCS-4-LE and FF FE 41 00 reads as UCS-2-LE.
const SignatureRow SignatureTable[] = {
    {{0xEF, 0xBB, 0xBF, 0}, "UTF-8", 3}, {{0xFF, 0xFE, 0, 0}, "UCS-2-LE", 2},
    {{0xFE, 0xFF, 0, 0}, "UCS-2-BE", 2}, {{0xFF, 0xFE, 0, 0}, "UCS-4-LE", 4},
    {{0, 0, 0xFE, 0xFF}, "UCS-4-BE", 4}, {{0, 0, 0, 0}, nullptr, 0},
};

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower((unsigned char)a[i]) != Lower((unsigned char)b[i]))
            return false;
    return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

unsigned CodePageFromName(const char* name)
{
    if (!name)
        return 0;
    std::string_view whole(name), rest;
    for (const char* prefix : kPrefixes) {
        size_t n = std::strlen(prefix);
        // The prefix must leave something after it, so "cp" alone is looked up whole. Separators
        // after the prefix are then skipped, so "Windows-1252" leaves "1252" and "cp936" leaves
        // "936".
        if (n < whole.size() && StartsWithNoCase(whole, prefix)) {
            rest = whole.substr(n);
            while (!rest.empty() && !std::isalnum((unsigned char)rest.front()))
                rest.remove_prefix(1);
            break;
        }
    }
    for (const AliasRow& row : kAliases)
        if (EqualsNoCase(row.alias, whole) || (!rest.empty() && EqualsNoCase(row.alias, rest)))
            return row.codePage;
    return 0;
}

unsigned WindowsCodePageFromCharset(const char* name)
{
    if (!name)
        return 0;
    std::string_view n(name);
    if (EqualsNoCase(n, "utf-8"))
        return 65001;
    if (EqualsNoCase(n, "unicode"))
        return 1200;
    // "ucs-2-le" gives 1200 and "ucs-4-be" gives 1203. A UCS name of any other width returns 0
    // without the alias lookup.
    if (StartsWithNoCase(n, "ucs-")) {
        unsigned cp = 0;
        if (StartsWithNoCase(n.substr(4), "2-"))
            cp = 1200;
        else if (StartsWithNoCase(n.substr(4), "4-"))
            cp = 1202;
        if (cp && n.size() >= 3 && EqualsNoCase(n.substr(n.size() - 3), "-be"))
            ++cp;
        return cp;
    }
    if (unsigned cp = CodePageFromName(name))
        return cp;
    // "msdos-437" gives 437 and "iso-8859-5" gives 5, so "iso-8859-1" gives 1, which shares the
    // first row of kFamilies with 1252.
    if (StartsWithNoCase(n, "msdos-"))
        return DecimalAfter(name + 6);
    if (StartsWithNoCase(n, "iso-8859-"))
        return DecimalAfter(name + 9);
    if (EqualsNoCase(n, "iso-viqr"))
        return 12;
    if (StartsWithNoCase(n, "mac")) {
        static const struct {
            const char* rest;
            unsigned number;
        } macs[] = {{"roman", 1}, {"arabic", 6}, {"cyrillic", 5}, {"centraleurope", 2},
                    {"greek", 7}, {"hebrew", 8}, {"turkish", 9}};
        for (const auto& m : macs)
            if (EqualsNoCase(n.substr(3), m.rest))
                return m.number;
    }
    return 0;
}

bool AreCharsetsCompatible(const char* a, const char* b)
{
    unsigned ca = WindowsCodePageFromCharset(a), cb = WindowsCodePageFromCharset(b);
    // A name no branch knows gives 0, and then no pair is compatible, not even a name with itself.
    if (!ca || !cb)
        return false;
    if (ca == cb)
        return true;
    // Families are tried only after the exact match. With systemFlags 0 from LoadSystemInfo, the
    // UCS-2 check after them returns false, so 1200 and 1201 do not meet.
    for (const auto& family : kFamilies)
        if (InFamily(family, ca) && InFamily(family, cb))
            return true;
    // The two UCS-2 orders only meet where the native "unicode" is big-endian.
    return (LoadSystemInfo().systemFlags & 1) && (ca == 1200 || ca == 1201) && (cb == 1200 || cb == 1201);
}

const char* CodePageNameFromLanguage(unsigned language)
{
    for (const LanguageRow* row = kLanguages; row->language; ++row)
        if (row->language == language)
            return row->charset;
    return nullptr;
}

unsigned CodePageFromLanguage(unsigned language)
{
    const char* name = CodePageNameFromLanguage(language);
    // Only names with an alias row give a number: "Windows-1252" gives 1252, while "CP932" and
    // "windows-1255" give 0.
    return name ? CodePageFromName(name) : 0;
}

int FindUtf8Sequence(const unsigned char* bytes, size_t count, size_t* pos)
{
    // Bytes below 0xC0 (ASCII and continuation bytes) are skipped, so only a lead byte starts a
    // check.
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] < 0xC0)
            continue;
        const plat::utf8::Char c = plat::utf8::next(bytes + i, count - i);
        // A cut sequence ends the search at once with -2, even if a clean one comes later. Any
        // other kind that is not clean is passed over.
        if (c.kind == plat::utf8::Char::cut)
            return -2;
        // A character followed by one more continuation byte is no clean sequence.
        if (c.kind == plat::utf8::Char::ok &&
            (i + c.length == count || (bytes[i + c.length] & 0xC0) != 0x80)) {
            // pos is optional. A return of 0 means *pos holds the lead byte's offset, and -1 means
            // no clean sequence was found.
            if (pos)
                *pos = i;
            return 0;
        }
    }
    return -1;
}

const SignatureRow* FindSignature(const unsigned char* bytes, size_t count)
{
    // Rows longer than count are never compared, and among the matching rows a longer one replaces
    // a shorter one.
    const SignatureRow* best = nullptr;
    for (const SignatureRow* row = SignatureTable; row->charset; ++row)
        if (size_t(row->length) <= count && std::memcmp(row->bytes, bytes, size_t(row->length)) == 0 &&
            (!best || row->length > best->length))
            best = row;
    return best;
}

const SystemInfo& LoadSystemInfo()
{
    // Built on the first call, and later calls return the same object.
    static const SystemInfo info = [] {
        SystemInfo s{};
        s.platformFlags = 0x41; // Windows NT family
        s.majorVersion = 5;
        s.minorVersion = 1;
        s.systemFlags = 0; // little-endian
        s.pathSeparator = '\\';
        s.pathSeparatorW = u'\\';
        unsigned n = std::thread::hardware_concurrency();
        // hardware_concurrency may report 0, so the count is kept between 1 and 4: 8 gives 4 and 0
        // gives 1.
        s.processorCount = uint16_t(n == 0 ? 1 : n > 4 ? 4 : n);
        return s;
    }();
    return info;
}

const char* GetNativeUcs2Name()
{
    // With systemFlags 0 this gives "ucs-2-le".
    return (LoadSystemInfo().systemFlags & 1) ? "ucs-2-be" : "ucs-2-le";
}

std::string IconvCharsetName(std::string_view name)
{
    static const struct {
        const char* ours;
        const char* glibc;
    } kMap[] = {
        {"unicode", "UTF-16LE"},
        {"ucs-2-le", "UTF-16LE"},
        {"ucs2-le", "UTF-16LE"},
        {"ucs2", "UTF-16LE"},
        {"ucs-2-be", "UTF-16BE"},
        {"ucs-4-le", "UCS-4LE"},
        {"ucs-4-be", "UCS-4BE"},
        {"unicodebig", "UTF-16BE"},
        {"unicodelittle", "UTF-16LE"},
        {"utf16", "UTF-16LE"},
        {"utf-16", "UTF-16LE"},
        {"utf", "UTF-8"},
        {"hangul", "CP949"},
        {"gb-2312", "GB2312"},
        {"big-5", "BIG5"},
        {"macroman", "MACINTOSH"},
        {"maccyrillic", "MACCYRILLIC"},
        {"maccentraleurope", "MAC-CENTRALEUROPE"},
        {"csbig5", "BIG5"},
        {"korean", "CP949"},
    };
    for (const auto& m : kMap)
        if (EqualsNoCase(name, m.ours))
            return m.glibc;
    // "msdos-866" becomes "CP866", and a digits-only name such as "936" becomes "CP936". An empty
    // name does not count as digits and comes back empty.
    if (StartsWithNoCase(name, "msdos-"))
        return "CP" + std::string(name.substr(6));
    bool digits = !name.empty();
    for (char c : name)
        digits = digits && c >= '0' && c <= '9';
    if (digits)
        return "CP" + std::string(name);
    return std::string(name);
}

namespace
{
// "windows-949" and the like: glibc knows some Windows pages only by their "CP" name.
std::string CpSpelling(const std::string& name)
{
    // Rewritten only when a digit follows "windows-": "windows-949" becomes "CP949", and
    // "windows-x" stays as it is.
    if (StartsWithNoCase(name, "windows-") && name.size() > 8 && std::isdigit((unsigned char)name[8]))
        return "CP" + name.substr(8);
    return name;
}
} // namespace

iconv_t OpenIconv(const char* to, const char* from)
{
    std::string t = IconvCharsetName(to ? to : ""), f = IconvCharsetName(from ? from : "");
    iconv_t cd = iconv_open(t.c_str(), f.c_str());
    // The second open passes both names through CpSpelling, and only when the first open fails and
    // one of them changes. Failure returns (iconv_t)-1, and a null name is asked for as "".
    if (cd == (iconv_t)-1 && (CpSpelling(t) != t || CpSpelling(f) != f))
        cd = iconv_open(CpSpelling(t).c_str(), CpSpelling(f).c_str());
    return cd;
}

} // namespace kvtext
