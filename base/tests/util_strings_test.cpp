/*
 * Checks the string utilities against expected results, mostly through tables of cases: trimming,
 * environment-variable expansion, character replacement, searching, name lists, splitting, the
 * narrow and wide char-ops tables, CTStrRange and CTSplitString. Inputs are copied into local
 * buffers before each call because most functions edit their argument in place, and wide variants
 * are checked through char16_t buffers. The expansion test calls setenv, so later code in the same
 * process sees KVT_A set to its last value.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

#include "base/util/splitstring.h"
#include "base/util/strfuncs.h"

namespace
{

TEST(Trim, Cases)
{
    struct Case {
        const char* in;
        const char* left;
        const char* right;
    } cases[] = {
        {"word \t\r\n", "word \t\r\n", "word"},
        {"\r\n", "", ""},
        {"", "", ""},
        {"  a b ", "a b ", "  a b"},
        {"x", "x", "x"},
    };
    for (const Case& c : cases) {
        char buf[32];
        // Recopied before each trim because TrimRight cuts the buffer in place.
        std::strcpy(buf, c.in);
        EXPECT_STREQ(TrimLeft(buf), c.left) << c.in;
        std::strcpy(buf, c.in);
        EXPECT_STREQ(TrimRight(buf), c.right) << c.in;
    }
    char16_t w[] = u"  ab  ";
    // TrimLeftW's result feeds TrimRightW, so the two compose on one buffer.
    EXPECT_EQ(std::u16string(TrimRightW(TrimLeftW(w))), u"ab");
}

TEST(Trim, CopiesReportRemovedAndRespectCapacity)
{
    char text[] = "  a";
    char out[8], removed[8];
    // With an output buffer the trimmed text goes to out and the cut characters to removed,
    // leaving the input alone.
    EXPECT_STREQ(TrimLeftCopy(text, out, sizeof out, removed, sizeof removed), "a");
    EXPECT_STREQ(removed, "  ");
    EXPECT_STREQ(text, "  a"); // unchanged when out is given
    char long_[] = "abcdef   ";
    char small[4];
    char gone[3];
    // out holds 4 bytes, so only "abc" plus a terminator fits; removed holds 3 bytes, so only two
    // of the three cut spaces are kept.
    EXPECT_STREQ(TrimRightCopy(long_, small, sizeof small, gone, sizeof gone), "abc");
    EXPECT_STREQ(gone, "  ");
    char16_t wtext[] = u"\tz ";
    char16_t wout[4];
    // A null removed buffer with size 0 is accepted; only the leading tab is cut.
    EXPECT_EQ(std::u16string(TrimLeftCopyW(wtext, wout, 4, nullptr, 0)), u"z ");
}

TEST(ExpandEnvVars, Counts)
{
    setenv("KVT_A", "xy", 1);
    setenv("KVT_REF", "%KVT_A%", 1);
    unsetenv("KVT_UNSET");
    struct Case {
        const char* in;
        const char* out;
        uint32_t result;
    } cases[] = {
        {"%KVT_A%-%KVT_A%", "xy-xy", 2}, {"%KVT_UNSET%-%KVT_UNSET%", "-", 2u << 16},
        {"100%% sure", "100%% sure", 0}, {"50% off", "50% off", 0},
        {"%KVT_REF%", "%KVT_A%", 1},     {"a%KVT_A%b%KVT_UNSET%c", "axybc", (1u << 16) | 1},
    };
    for (const Case& c : cases) {
        char buf[64];
        std::strcpy(buf, c.in);
        EXPECT_EQ(ExpandEnvVars(buf, sizeof buf), c.result) << c.in;
        EXPECT_STREQ(buf, c.out) << c.in;
    }
    // A value that would overflow the buffer leaves the reference alone.
    char tight[10] = "%KVT_A%";
    setenv("KVT_A", "much too long", 1);
    // A value too long for the buffer counts as unresolved and leaves the reference intact.
    EXPECT_EQ(ExpandEnvVars(tight, sizeof tight), 1u << 16);
    EXPECT_STREQ(tight, "%KVT_A%");
    std::string longName = "%" + std::string(128, 'N') + "%";
    char longBuf[200];
    std::strcpy(longBuf, longName.c_str());
    // A 128-character name is also counted as unresolved and left as it is.
    EXPECT_EQ(ExpandEnvVars(longBuf, sizeof longBuf), 1u << 16);
    EXPECT_EQ(longBuf, longName);
    char paren[32] = "(KVT_REF)!";
    // Custom delimiters: "(KVT_REF)" becomes KVT_REF's value "%KVT_A%", which is not expanded
    // further.
    EXPECT_EQ(ExpandEnvVarsEx(paren, sizeof paren, '(', ')'), 1u);
    EXPECT_STREQ(paren, "%KVT_A%!");
}

TEST(ReplaceCharWithString, InsertedTextIsNotRescanned)
{
    char buf[16] = "a/b";
    // Returns the buffer on success; the inserted "//" is not scanned again, so "a/b" becomes
    // "a//b".
    EXPECT_EQ(ReplaceCharWithString(buf, sizeof buf, '/', "//", false), buf);
    EXPECT_STREQ(buf, "a//b");
    char tight[5] = "a/b";
    // "a///b" needs 6 bytes but the buffer has 5, so the call returns nullptr and the buffer is
    // unchanged.
    EXPECT_EQ(ReplaceCharWithString(tight, sizeof tight, '/', "///", false), nullptr);
    EXPECT_STREQ(tight, "a/b");
    // With the last argument true a new string is allocated and returned, released with free, and
    // the size 0 is not a limit.
    char* copy = ReplaceCharWithString(tight, 0, '/', "///", true);
    EXPECT_STREQ(copy, "a///b");
    std::free(copy);
}

TEST(StringSearch, Cases)
{
    EXPECT_STREQ(FindBytes("abcabd", "abd", -1, -1), "abd");
    EXPECT_EQ(FindBytes("abcab", "abd", -1, -1), nullptr);
    // Explicit lengths search past the embedded terminator: the match is at offset 2.
    EXPECT_EQ(FindBytes("a\0b", "b", 3, 1) - "a\0b", 2);
    EXPECT_STREQ(StrStrNoCase("Hello World", "WORLD"), "World");
    // An empty needle and a null haystack both give nullptr.
    EXPECT_EQ(StrStrNoCase("abc", ""), nullptr);
    EXPECT_EQ(StrStrNoCase(nullptr, "a"), nullptr);
    EXPECT_EQ(std::u16string(StrStrNoCaseW(u"xAbC", u"abc")), u"AbC");
    EXPECT_STREQ(StrChrNoCase("xyZ", 'z'), "Z");
    // Only ASCII letters change case; byte 0xE9 stays the same, and both calls edit the same
    // buffer.
    char up[] = "ab\xe9Z";
    EXPECT_STREQ(StrUpperAscii(up), "AB\xe9Z");
    EXPECT_STREQ(StrLowerAscii(up), "ab\xe9z");
    // Non-ASCII letters are not folded.
    EXPECT_NE(g_NarrowCharOps.CompareNoCase("\xc9", "\xe9"), 0);
}

TEST(FindNameInList, Cases)
{
    struct Case {
        const char* list;
        const char* name;
        char sep;
        bool noCase;
        int index;
    } cases[] = {
        {"utf8,utf-8", "utf-8", ',', false, 1},
        {"utf8,utf-8", "utf", ',', false, -1},
        {"UTF8,Utf-8", "utf-8", ',', true, 1},
        {"UTF8,Utf-8", "utf-8", ',', false, -1},
        {"a,,b", "b", ',', false, 2},
        {"", "a", ',', false, -1},
        {"GENERAL;BUS;X", "BUS", ';', false, 1},
    };
    for (const Case& c : cases) {
        // Seeded with 7 to prove the index is written on a miss too, where it becomes -1.
        int index = 7;
        const char* hit = c.noCase ? FindNameInListNoCase(c.list, c.name, c.sep, &index)
                                   : FindNameInList(c.list, c.name, c.sep, &index);
        EXPECT_EQ(index, c.index) << c.list << " " << c.name;
        if (c.index >= 0) {
            ASSERT_NE(hit, nullptr);
            // Compared without case because the case-folding entries differ in case from the name.
            EXPECT_EQ(strncasecmp(hit, c.name, std::strlen(c.name)), 0);
        } else {
            EXPECT_EQ(hit, nullptr);
        }
    }
    const char multi[] = "one\0two\0"; // terminated entries, ended by an empty one
    int index;
    // Separator 0 reads the list as terminated entries, ended by an empty one.
    EXPECT_STREQ(FindNameInList(multi, "two", 0, &index), "two");
    EXPECT_EQ(index, 1);
    // Only whole entries match, so "BU" finds nothing.
    EXPECT_EQ(FindListItem("GENERAL;BUS;CHEM", "BU", ';', &index), nullptr);
    EXPECT_EQ(index, -1);
    int windex;
    EXPECT_NE(FindNameInListW(u"ab|cd", u"cd", u'|', &windex), nullptr);
    EXPECT_EQ(windex, 1);
}

TEST(GetListItem, Cases)
{
    char buf[8];
    EXPECT_STREQ(GetListItem("A;BB;C", 1, ';', buf, sizeof buf), "BB");
    // Without a buffer the result points into the list itself, at the item and the rest after it.
    EXPECT_STREQ(GetListItem("A;BB;C", 1, ';', nullptr, 0), "BB;C");
    EXPECT_EQ(GetListItem("A;BB;C", 3, ';', buf, sizeof buf), nullptr);
    EXPECT_STREQ(GetListItem("A;;C", 1, ';', buf, sizeof buf), "");
    char two[3];
    // A 3-byte buffer keeps 2 characters of "LONGER".
    EXPECT_STREQ(GetListItem("x;LONGER", 1, ';', two, sizeof two), "LO");
}

TEST(SplitAtLastChar, Cases)
{
    char tail[16] = "?", head[16] = "untouched";
    // The tail is after the last separator and the head before it. With no separator the result is
    // false, the tail is the whole text and the head is untouched; a leading separator gives an
    // empty head.
    EXPECT_TRUE(SplitAtLastChar('\\', "a\\b\\c", tail, sizeof tail, head, sizeof head));
    EXPECT_STREQ(tail, "c");
    EXPECT_STREQ(head, "a\\b");
    std::strcpy(head, "untouched");
    EXPECT_FALSE(SplitAtLastChar('\\', "plain", tail, sizeof tail, head, sizeof head));
    EXPECT_STREQ(tail, "plain");
    EXPECT_STREQ(head, "untouched");
    EXPECT_TRUE(SplitAtLastChar('\\', "\\x", tail, sizeof tail, head, sizeof head));
    EXPECT_STREQ(head, "");
    char16_t wt[8], wh[8];
    EXPECT_TRUE(SplitAtLastCharW(u'/', u"p/q", wt, 8, wh, 8));
    EXPECT_EQ(std::u16string(wt), u"q");
}

TEST(CharOps, TablesAgreeAcrossWidths)
{
    // The result is the index of the last character in the set, or the length when none is found:
    // 5 for "a b c".
    EXPECT_EQ(g_NarrowCharOps.FindLastOfSet("a b c", " "), 3u);
    EXPECT_EQ(g_NarrowCharOps.FindLastOfSet("a b c", "xy"), 5u);
    EXPECT_EQ(g_NarrowCharOps.FindLastOfSet("", " "), 0u);
    EXPECT_EQ(g_WideCharOps.FindLastOfSet(u"a b c", u" "), 3u);
    // Byte length without the terminator: 3 units of 2 bytes.
    EXPECT_EQ(g_WideCharOps.ByteLength(u"abc"), 6u);
    // Narrow characters load sign-extended, so byte 0xE9 reads as -23; the wide load gives 0xE9.
    EXPECT_EQ(g_NarrowCharOps.LoadChar("\xe9"), -23);
    EXPECT_EQ(g_WideCharOps.LoadChar(u"\xe9"), 0xe9);
    char n[4];
    // CopyN pads with zero bytes up to n.
    g_NarrowCharOps.CopyN(n, "ab", 4);
    EXPECT_EQ(std::memcmp(n, "ab\0\0", 4), 0);
    char cut[4];
    g_NarrowCharOps.Copy(cut, sizeof cut, "abcdef");
    EXPECT_STREQ(cut, "abc");
    char app[6] = "ab";
    g_NarrowCharOps.Append(app, sizeof app, "cdefg");
    EXPECT_STREQ(app, "abcde");
    char16_t wf[8];
    // The output is truncated to the capacity, terminator included: "42-xyzzy" has 8 units, so 7
    // are written and 7 is returned.
    EXPECT_EQ(g_WideCharOps.Format(wf, 8, u"%d-%s", 42, "xyzzy"), 7);
    EXPECT_EQ(std::u16string(wf), u"42-xyzz");
    char nf[5];
    EXPECT_EQ(g_NarrowCharOps.Format(nf, sizeof nf, "%d", 123456), 4);
    EXPECT_STREQ(nf, "1234");
    const char* abc = "abc";
    EXPECT_EQ(g_NarrowCharOps.FindChar(abc, 0), abc + 3); // the terminator is found
    EXPECT_EQ(CTTraits::Narrow().FindFirstOf("ab,c", ",;"), 2);
    EXPECT_EQ(CTTraits::Wide().FindFirstOf(u"abc", u",;"), -1);
    // Compare ranks byte 0xE9 above 'a', unlike the signed value LoadChar gives.
    EXPECT_EQ(CTTraits::Narrow().Compare("\xe9", "a"), 1);
    EXPECT_TRUE(CTTraits::Narrow().IsBlank(0));
}

TEST(CTStrRange, Cases)
{
    const char* text = "abcdef";
    CTStrRange r;
    // A range whose end precedes its begin collapses to an empty one.
    r.SetRange(text + 3, text + 1);
    EXPECT_EQ(r.length, 0u);
    EXPECT_EQ(r.end, r.begin);
    r.SetRange(text + 1, text + 3);
    // The end is inclusive: text + 1 to text + 3 spans "bcd".
    EXPECT_EQ(r.length, 3u);
    char buf[8];
    EXPECT_STREQ(r.CopyTo(buf, sizeof buf), "bcd");
    EXPECT_STREQ(r.CopyTo(buf, 3), "bc");
    EXPECT_EQ(r.CompareNoCase("BCD"), 0);
    EXPECT_EQ(r.CompareNoCase("bcde"), 1);
    CTStrRange unset;
    // A range that was never set throws an int.
    EXPECT_THROW(unset.CompareNoCase("x"), int);
    const char16_t* w = u"wide";
    CTStrRange wr;
    wr.SetTextW(w, 4);
    EXPECT_EQ(wr.CompareNoCase("wide"), 1);
    // With the end at the second unit, the inclusive length is 2.
    wr.end = reinterpret_cast<const char*>(w + 1);
    EXPECT_EQ(wr.UpdateLength(), 2u);
    char16_t wbuf[8];
    EXPECT_EQ(std::u16string(wr.CopyToW(wbuf, 8)), u"wi");
}

TEST(CTSplitString, Items)
{
    // A trailing separator yields an empty last item; "a;;bc;" gives 4 items.
    CTSplitString s("a;;bc;", ';');
    ASSERT_EQ(s.Count(), 4u);
    EXPECT_STREQ(s.Item(0), "a");
    EXPECT_STREQ(s.Item(1), "");
    EXPECT_STREQ(s.Item(2), "bc");
    EXPECT_STREQ(s.Item(3), "");
    EXPECT_EQ(s.Item(4), nullptr);
    // Items of the other width read as nullptr.
    EXPECT_EQ(s.ItemW(0), nullptr); // narrow items read as wide
    s.Split("", ';');
    EXPECT_EQ(s.Count(), 0u);
    CTSplitString w(g_WideCharOps);
    w.Split(u"x,yz", u',');
    ASSERT_EQ(w.Count(), 2u);
    EXPECT_EQ(std::u16string(w.ItemW(1)), u"yz");
    EXPECT_EQ(w.Item(1), nullptr);
}

} // namespace
