/*
 * Checks the charset helpers against fixed rows of inputs and expected results. The helpers
 * covered are name and alias to code page, charset to Windows code page, whether two charsets are
 * compatible, language to code page, the UTF-8 sequence search, the byte-order signature lookup,
 * and whether each alias opens an iconv converter. Each table-driven loop streams the row's name
 * into the failure message, so a bad row can be found in the test output.
 */
#include <gtest/gtest.h>

#include <string>

#include "manager/text/charset.h"

using namespace kvtext;

// Lookup ignores case ("Windows-1256", "UTF-8") and accepts "cp-936" with its hyphen. A name that
// only looks like a code page ("windows-1250", "windows", "latin1") gives 0, as does the empty
// string.
TEST(CharsetNames, CodePageFromName)
{
    const struct {
        const char* name;
        unsigned cp;
    } rows[] = {{"Windows-1256", 1256}, {"CP949", 949},      {"UTF-8", 65001}, {"utf8", 65001},
                {"unicode", 1200},      {"windows-1250", 0}, {"latin1", 0},    {"cp-936", 936},
                {"windows", 0},         {"GBK", 936},        {"", 0}};
    for (const auto& r : rows)
        EXPECT_EQ(CodePageFromName(r.name), r.cp) << r.name;
}

// UCS names map by width and byte order to 1200 through 1203, while an unknown width such as ucs-8
// gives 0. Some non-Windows families give small values here (iso-8859-6 and macarabic both 6,
// MacRoman 1), and koi8-r is not known at all.
TEST(CharsetNames, WindowsCodePageFromCharset)
{
    const struct {
        const char* name;
        unsigned cp;
    } rows[] = {{"ucs-2-le", 1200}, {"UCS-2-BE", 1201}, {"ucs-4-le", 1202},     {"ucs-4-be", 1203},
                {"ucs-8-le", 0},    {"iso-8859-6", 6},  {"msdos-864", 864},     {"macarabic", 6},
                {"MacRoman", 1},    {"iso-viqr", 12},   {"windows-1256", 1256}, {"koi8-r", 0}};
    for (const auto& r : rows)
        EXPECT_EQ(WindowsCodePageFromCharset(r.name), r.cp) << r.name;
}

// Compatibility is not plain equality. koi8-r with itself is false, spellings of UTF-8 match, the
// two UCS-2 byte orders differ, and UTF-8 pairs with windows-1252 but not with windows-1256.
TEST(CharsetNames, Compatibility)
{
    const struct {
        const char *a, *b;
        bool compatible;
    } rows[] = {
        {"iso-8859-6", "windows-1256", true},
        {"utf-8", "windows-1252", true},
        {"msdos-437", "iso-8859-1", true},
        {"utf-8", "windows-1256", false},
        {"ucs-2-le", "ucs-2-be", false},
        {"koi8-r", "koi8-r", false},
        {"UTF-8", "utf8", true},
        {"msdos-866", "windows-1251", true},
    };
    for (const auto& r : rows)
        EXPECT_EQ(AreCharsetsCompatible(r.a, r.b), r.compatible) << r.a << " / " << r.b;
}

// A language can have a code-page name yet code page 0 when that name is no alias the name lookup
// knows. Language 33 has no name, so nullptr comes back.
TEST(CharsetNames, Languages)
{
    EXPECT_EQ(CodePageFromLanguage(41), 1256u);
    EXPECT_EQ(CodePageFromLanguage(31), 1254u);
    EXPECT_EQ(CodePageFromLanguage(21), 0u); // "windows-1250" is no alias
    EXPECT_STREQ(CodePageNameFromLanguage(21), "windows-1250");
    EXPECT_EQ(CodePageNameFromLanguage(33), nullptr);
    EXPECT_EQ(CodePageFromLanguage(18), 949u);
}

// As the rows show, 0 means a complete multi-byte sequence was found, with its byte offset in pos
// (2 after "ab"). -2 means the input ends inside a sequence. -1 covers a stray continuation byte,
// an extra continuation after a complete sequence, and bytes that cannot start one.
TEST(CharsetNames, FindUtf8Sequence)
{
    const struct {
        std::string bytes;
        int result;
        size_t pos;
    } rows[] = {{"\xC3\xA9", 0, 0},
                {"\xE2\x82", -2, 0},
                {"A\x80"
                 "B",
                 -1, 0},
                {"\xC3\xA9\xA9", -1, 0},
                {"ab\xD8\xA7", 0, 2},
                {"\xFF\xFE", -1, 0}};
    for (const auto& r : rows) {
        // pos starts at 99 so that a call which reports success without writing pos still fails
        // the check for offset 0.
        size_t pos = 99;
        EXPECT_EQ(
            FindUtf8Sequence(reinterpret_cast<const unsigned char*>(r.bytes.data()), r.bytes.size(), &pos),
            r.result);
        if (r.result == 0) {
            EXPECT_EQ(pos, r.pos);
        }
    }
}

TEST(CharsetNames, FindSignature)
{
    // Converts the returned row pointer into a 1-based index into SignatureTable, with 0 for no
    // match, so that each expectation names a table row.
    auto row = [](const std::string& b) {
        const SignatureRow* s = FindSignature(reinterpret_cast<const unsigned char*>(b.data()), b.size());
        return s ? int(s - SignatureTable) + 1 : 0;
    };
    // FF FE followed by two zero bytes matches row 4, not row 2, so the longer signature wins over
    // its two-byte prefix. A signature cut short (EF BB) matches nothing.
    EXPECT_EQ(row(std::string("\xFF\xFE\x41\x00", 4)), 2);
    EXPECT_EQ(row(std::string("\xFF\xFE\x00\x00", 4)), 4);
    EXPECT_EQ(row(std::string("\xEF\xBB", 2)), 0);
    EXPECT_EQ(row(std::string("\xEF\xBB\xBFx", 4)), 1);
    EXPECT_EQ(row(std::string("\x00\x00\xFE\xFF", 4)), 5);
}

// User-facing aliases are opened as sources converting into UTF-8, and the engine table's names as
// targets converting from UTF-8. Each handle that opens is closed again so the loop does not leak
// descriptors.
TEST(CharsetNames, EveryAliasAndUcsNameOpensInIconv)
{
    const char* names[] = {"utf-8",    "utf8",      "utf",          "unicode", "ucs-2-le",         "ucs-2-be",
                           "ucs-4-le", "ucs-4-be",  "windows-1256", "CP949",   "gb-2312",          "big-5",
                           "hangul",   "msdos-864", "iso-8859-6",   "1256",    "maccentraleurope", "utf-16"};
    for (const char* n : names) {
        iconv_t cd = OpenIconv("utf-8", n);
        EXPECT_NE(cd, (iconv_t)-1) << n;
        if (cd != (iconv_t)-1)
            iconv_close(cd);
    }
    // The names of the engine encoding table.
    const char* engineNames[] = {
        "BIG5",     "CP1252",  "CP1254",       "CP1256",       "CP949",         "GB2312",
        "UCS-2-LE", "UNICODE", "WINDOWS-1252", "WINDOWS-1254", "WINDOWS-1256",  "WINDOWS-949",
        "big-5",    "bigfive", "cp950",        "csbig5",       "gbk",           "korean",
        "ms-ansi",  "ms-arab", "ms-turk",      "uhc",          "unicodelittle", "windows-950"};
    for (const char* n : engineNames) {
        iconv_t cd = OpenIconv(n, "utf-8");
        EXPECT_NE(cd, (iconv_t)-1) << n;
        if (cd != (iconv_t)-1)
            iconv_close(cd);
    }
    EXPECT_STREQ(GetNativeUcs2Name(), "ucs-2-le");
}
