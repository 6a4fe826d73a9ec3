/*
 * Checks the character class helpers against tables of chosen inputs: code page display names, the
 * shared SystemCodePages list that CollectSystemCodePages fills, bracket mirroring, and the
 * Unicode category predicates.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "server/support/charclass.h"

namespace telvane
{
namespace
{

TEST(CharClass, CodePageNames)
{
    // An unknown page such as 852, or 0, gives just its number; 1200 gets a name with no number
    // after it.
    EXPECT_EQ(CodePageDisplayName(851), "Latin II - MS-DOS Slavic (850)");
    EXPECT_EQ(CodePageDisplayName(852), "852");
    EXPECT_EQ(CodePageDisplayName(10000), "Roman {Macintosh} (10000)");
    EXPECT_EQ(CodePageDisplayName(1200), "UNICODE {wide characters}");
    EXPECT_EQ(CodePageDisplayName(0), "0");
}

TEST(CharClass, SystemCodePagesListUnicodeOnceAndSorted)
{
    // SystemCodePages is a shared global, so the test empties it first and again at the end.
    SystemCodePages.clear();
    CollectSystemCodePages();
    EXPECT_TRUE(std::is_sorted(SystemCodePages.begin(), SystemCodePages.end()));
    // Each Unicode page and 1252 must appear exactly once.
    EXPECT_EQ(std::count(SystemCodePages.begin(), SystemCodePages.end(), 65001u), 1);
    EXPECT_EQ(std::count(SystemCodePages.begin(), SystemCodePages.end(), 1201u), 1);
    EXPECT_EQ(std::count(SystemCodePages.begin(), SystemCodePages.end(), 1252u), 1);
    const std::vector<unsigned> once = SystemCodePages;
    // A second call, and four calls running at once, must leave the list exactly as the first call
    // built it.
    CollectSystemCodePages();
    EXPECT_EQ(SystemCodePages, once);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back(CollectSystemCodePages);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(SystemCodePages, once);
    SystemCodePages.clear();
}

TEST(CharClass, Mirroring)
{
    struct Row {
        char16_t in;
        bool found;
        char16_t out;
    };
    for (const Row& r : std::vector<Row>{{0x0028, true, 0x0029},
                                         {0x0029, true, 0x0028},
                                         {0x2A2D, true, 0x2A2E},
                                         {0x2215, true, 0x29F5},
                                         {0x22A6, true, 0x2ADE},
                                         {0xFF63, true, 0xFF62},
                                         {0x00BB, true, 0x00AB},
                                         {0x0041, false, 0},
                                         {0xFFFF, false, 0},
                                         {0x0000, false, 0}}) {
        // 0xBEEF marks an output that must stay untouched when no mirror is found. A null output
        // pointer is accepted, and then only the result is returned.
        char16_t out = 0xBEEF;
        EXPECT_EQ(MirrorBracket(r.in, &out), r.found) << std::hex << int(r.in);
        EXPECT_EQ(out, r.found ? r.out : char16_t(0xBEEF));
        EXPECT_EQ(MirrorBracket(r.in, nullptr), r.found);
    }
}

TEST(CharClass, Predicates)
{
    struct Row {
        char16_t c;
        bool alpha, digit, punct, space, control;
    };
    // Less obvious rows: U+00AA and U+00B5 count as punctuation, not letters. Superscript two is
    // both digit and punctuation, and tab is both space and control. U+200B is space and U+200E is
    // control. A lone surrogate, U+3005 and U+30FC are in no class, and the fullwidth digit counts
    // as a digit.
    const std::vector<Row> rows = {
        {0x0041, true, false, false, false, false},  {0x00AA, false, false, true, false, false},
        {0x00B5, false, false, true, false, false},  {0x00FF, true, false, false, false, false},
        {0x0905, true, false, false, false, false},  {0x093E, true, false, false, false, false},
        {0x00B2, false, true, true, false, false},   {0x0660, false, true, false, false, false},
        {0x0024, false, false, true, false, false},  {0x200B, false, false, false, true, false},
        {0x200E, false, false, false, false, true},  {0x0009, false, false, false, true, true},
        {0x3005, false, false, false, false, false}, {0x4E00, true, false, false, false, false},
        {0xD800, false, false, false, false, false}, {0xFF10, false, true, false, false, false},
        {0x30FC, false, false, false, false, false}, {0x3001, false, false, true, false, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(IsUnicodeAlpha(r.c), r.alpha) << std::hex << int(r.c);
        EXPECT_EQ(IsUnicodeDigit(r.c), r.digit) << std::hex << int(r.c);
        // Alnum must equal alpha or digit for every row.
        EXPECT_EQ(IsUnicodeAlnum(r.c), r.alpha || r.digit) << std::hex << int(r.c);
        EXPECT_EQ(IsUnicodePunct(r.c), r.punct) << std::hex << int(r.c);
        EXPECT_EQ(IsUnicodeSpace(r.c), r.space) << std::hex << int(r.c);
        EXPECT_EQ(IsUnicodeControl(r.c), r.control) << std::hex << int(r.c);
    }
}

} // namespace
} // namespace telvane
