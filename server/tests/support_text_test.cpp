/*
 * Checks the text helpers against fixed rows: conversion between 8-bit text and UTF-16 under a
 * given code page or the process ANSI setting, integer parsing, case-blind comparison and search,
 * line-end normalization, positional formatting and splitting. Each test builds its own inputs.
 * Only the ANSI test changes process state, and it saves the code page first and puts it back
 * after its loop.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codepage.h"
#include "server/support/codepage_converter.h"
#include "server/support/text.h"

namespace telvane
{
namespace
{

TEST(Text, NarrowToWideDecodesTheTerminatorWithTheText)
{
    EXPECT_EQ(NarrowToWide("", 65001), u"");
    // Decoding stops at the first zero byte, so the bytes after it are lost; the reverse
    // conversion below keeps embedded zeros.
    EXPECT_EQ(NarrowToWide(std::string("ab\0cd", 5), 65001), u"ab");
    EXPECT_EQ(NarrowToWide("\xEF\xBB\xBFx", 65001), u"\uFEFFx"); // never strips a mark
    // The lone lead byte takes the terminating zero as its continuation: (C3 << 6) + 0 - 3080.
    EXPECT_EQ(NarrowToWide("a\xC3", 65001), u"a@");
    EXPECT_EQ(NarrowToWide("caf\xE9", 1252), u"caf\u00E9");
}

TEST(Text, WideToNarrowKeepsEmbeddedZeros)
{
    EXPECT_EQ(WideToNarrow(u"", 65001), "");
    EXPECT_EQ(WideToNarrow(std::u16string(u"a\0b", 3), 65001), std::string("a\0b", 3));
    // A lone high surrogate is not rejected: it is written out as its own three-byte form.
    EXPECT_EQ(WideToNarrow(u"\xD800", 65001), "\xED\xA0\x80");
    EXPECT_EQ(WideToNarrow(u"\u20AC", 1252), "\x80");
}

TEST(Text, AnsiFollowsTheProcessSettingAtEveryCall)
{
    unsigned saved = plat::ansi_code_page();
    struct Row {
        unsigned cp;
        std::string narrow;
        std::u16string wide;
    };
    // Each row sets the code page before converting, so a match on every row shows the setting is
    // read at each call and not kept from the first one. EXPECT is used rather than ASSERT, so a
    // failing row cannot return early and skip the restore after the loop.
    for (const Row& r : std::vector<Row>{{1252, "\x80\xE9", u"\u20AC\u00E9"},
                                         {1256, "\xC7\x81", u"\u0627\u067E"},
                                         {1251, "\xC6", u"\u0416"},
                                         {936, "\xD6\xD0", u"\u4E2D"}}) {
        plat::set_ansi_code_page(r.cp);
        EXPECT_EQ(AnsiToWide(r.narrow), r.wide) << r.cp;
        EXPECT_EQ(WideToAnsi(r.wide), r.narrow) << r.cp;
        // "ab" has no byte-order mark, so SniffBom falls back to the current ANSI code page.
        EXPECT_EQ(SniffBom("ab", 2, nullptr, nullptr), static_cast<int>(r.cp));
    }
    plat::set_ansi_code_page(saved);
}

TEST(Text, LongTextsConvertWhole)
{
    std::u16string wide(5000, u'\u00E9');
    std::string narrow = WideToNarrow(wide, 65001);
    // Each U+00E9 takes two bytes under 65001, so 5000 units must give 10000 bytes with nothing
    // cut off.
    EXPECT_EQ(narrow.size(), 10000u);
    EXPECT_EQ(NarrowToWide(narrow, 65001), wide);
}

TEST(Text, WideToInt)
{
    struct Row {
        std::u16string in;
        int out;
    };
    // Leading blanks and tabs and one sign are skipped, and digits are read up to the first other
    // character. No digits gives 0, and values beyond int range clamp to the largest or smallest
    // int.
    for (const Row& r : std::vector<Row>{{u"", 0},
                                         {u"12ab", 12},
                                         {u" -7", -7},
                                         {u"abc", 0},
                                         {u"+42", 42},
                                         {u"\t 9", 9},
                                         {u"99999999999", 2147483647},
                                         {u"-99999999999", -2147483647 - 1},
                                         {u"-", 0}})
        EXPECT_EQ(WideToInt(r.in), r.out) << std::string(r.in.begin(), r.in.end());
}

TEST(Text, CaseBlindComparisons)
{
    EXPECT_TRUE(EqualNoCase("Hello", "hELLO"));
    EXPECT_FALSE(EqualNoCase("Hello", "Hell"));
    // Only the first n characters count, so "HelloX" and "helloY" match at n = 5; a shorter string
    // matches only if the other ends at the same place.
    EXPECT_TRUE(EqualNoCaseN("HelloX", "helloY", 5));
    EXPECT_FALSE(EqualNoCaseN("Hel", "Hello", 5));
    EXPECT_TRUE(EqualNoCaseN("Hel", "hel", 5));
    EXPECT_TRUE(EqualNoCaseW(u"\u00C9T\u00C9", u"\u00E9t\u00E9"));
    EXPECT_TRUE(EqualNoCaseNW(u"ABc", u"abD", 2));
    EXPECT_TRUE(StartsWith("-RegServer", "-Reg"));
    EXPECT_FALSE(StartsWith("-reg", "-Reg"));
    EXPECT_FALSE(StartsWith("-R", "-Reg"));
    EXPECT_TRUE(StartsWithNoCase("-regserver", "-RegS"));
    EXPECT_TRUE(EqualsText("abc", "abc"));
    // Lengths count too, so a trailing zero byte makes the strings differ.
    EXPECT_FALSE(EqualsText(std::string("abc\0", 4), "abc"));
    EXPECT_TRUE(IsUtf16CodePage(1201));
    EXPECT_FALSE(IsUtf16CodePage(65001));
}

TEST(Text, NormalizeLineEnds)
{
    // Each CR LF pair becomes one LF and each lone CR becomes LF, so "a\r\r\n" turns into "a\n\n".
    EXPECT_EQ(NormalizeLineEnds(u"a\r\r\nb\rc\n"), u"a\n\nb\nc\n");
}

TEST(Text, FormatPositional)
{
    struct Row {
        const char* format;
        std::vector<std::string_view> args;
        std::string out;
    };
    // Rows cut off at the end of the format ("tail <", "<1") expect the first argument in place of
    // the unfinished placeholder.
    const std::vector<Row> rows = {
        {"<1> para <2>", {"en", "ur"}, "en para ur"},
        {"<2> von <1>", {"A", "B"}, "B von A"},
        {"<1>\xB5\xBD<2>", {"x", "y"}, "x\xB5\xBDy"},
        {"no placeholder", {"unused"}, "no placeholder"},
        // A placeholder without an argument keeps its text instead of reading past the list.
        {"<1> and <2>", {"only"}, "only and <2>"},
        {"<1> and <2>", {}, "<1> and <2>"},
        {"tail <", {"x"}, "tail x"},
        {"<1", {"long argument"}, "long argument"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(FormatPositional(r.format, std::span<const std::string_view>(r.args)), r.out) << r.format;
}

TEST(Text, SplitOnChar)
{
    struct Row {
        std::u16string in;
        std::vector<std::u16string> out;
    };
    // Each piece is trimmed of spaces but not tabs, and empty pieces are dropped. With no
    // separator, or when every piece is empty, the input comes back whole and untrimmed as the
    // only element.
    const std::vector<Row> rows = {
        {u"a, b ,c", {u"a", u"b", u"c"}}, {u" a ", {u" a "}}, {u",,", {u",,"}}, {u"a,,  ,b", {u"a", u"b"}},
        {u"a,\tb\t", {u"a", u"\tb\t"}},   {u"", {u""}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(SplitOnChar(r.in, u','), r.out);
}

TEST(Text, FindNoCase)
{
    EXPECT_EQ(FindNoCase("Hello World", "WORLD"), 6);
    EXPECT_EQ(FindNoCase("Hello World", "xyz"), -1);
    // An empty haystack, an empty needle or a needle longer than the haystack all give -1.
    EXPECT_EQ(FindNoCase("", "a"), -1);
    EXPECT_EQ(FindNoCase("abc", ""), -1);
    std::string longHay(2500, 'x');
    longHay += "NeedLE";
    EXPECT_EQ(FindNoCase(longHay, "needle"), 2500);
    EXPECT_EQ(FindNoCase(longHay, std::string(3000, 'x')), -1);
    // The wide search counts UTF-16 units and does not expand ß, so the É after "Straße " sits at
    // 7.
    EXPECT_EQ(FindNoCaseW(u"Stra\u00DFe \u00C9T\u00C9", u"\u00E9t\u00E9"), 7);
}

} // namespace
} // namespace telvane
