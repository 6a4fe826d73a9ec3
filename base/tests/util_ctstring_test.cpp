#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/util/array.h"
#include "base/util/ctstring.h"

namespace
{

std::string Narrow(const void* p)
{
    return p ? static_cast<const char*>(p) : "(null)";
}
std::u16string Wide(const void* p)
{
    return p ? static_cast<const char16_t*>(p) : u"(null)";
}

TEST(CTString, ConversionsKeepTheAssignedText)
{
    // A wide string hands back the narrow text it was given, byte for byte (0x81 does not even
    // exist in code page 1252).
    CTString w(true, 1252);
    w.AssignA("ab\x81\xe9");
    EXPECT_EQ(Narrow(w.GetConverted()), "ab\x81\xe9");
    EXPECT_EQ(Wide(w.GetTextW()).substr(0, 2), u"ab");
    EXPECT_EQ(w.GetTextW()[3], u'\u00e9');

    // Arabic in code page 1256: bytes in the buffer, the same wide text back.
    CTString n(false, 1256);
    n.AssignW(u"\u0643\u062A\u0627\u0628");
    EXPECT_EQ(Narrow(n.GetTextA()), "\xDF\xCA\xC7\xC8");
    EXPECT_EQ(n.GetLength(), 4u);
    n.AppendA(" x");
    EXPECT_EQ(Wide(n.GetConverted()), u"\u0643\u062A\u0627\u0628 x");
    // Changing the text makes the shadow convert again.
    n.AssignA("\xC8");
    EXPECT_EQ(Wide(n.GetConverted()), u"\u0628");
}

TEST(CTString, Utf8ShadowHoldsThreeByteText)
{
    std::u16string kana(300, u'\u3042');
    CTString s(true, 65001);
    s.AssignW(kana.c_str());
    std::string expect;
    for (int i = 0; i < 300; ++i)
        expect += "\xE3\x81\x82";
    EXPECT_EQ(Narrow(s.GetConverted()), expect);
    // Appending to the other width converts through the shadow.
    CTString u(false, 65001);
    u.AppendW(u"\u00e9");
    u.AppendW(u"\u3042");
    EXPECT_EQ(Narrow(u.GetTextA()), "\xC3\xA9\xE3\x81\x82");
    EXPECT_EQ(u.GetLength(), 5u);
}

TEST(CTString, EmptyAndCompare)
{
    CTString e;
    EXPECT_EQ(e.GetConverted(), nullptr);
    EXPECT_STREQ(e.GetTextA(), "");
    CTString s("Hello", 1252);
    struct Case {
        const char* text;
        int n;
        int sign;
    } cases[] = {{"hello", -1, 0}, {"HELLO", -1, 0},  {"help", -1, -1}, {"hex", 2, 0},
                 {"x", 0, 5},      {"Hello!", 6, -1}, {"hella", 4, 0}};
    for (const Case& c : cases) {
        int r = s.CompareNoCase(c.text, c.n);
        if (c.n == 0 || (c.sign == -1 && c.n > 0))
            EXPECT_EQ(r, c.sign) << c.text;
        else
            EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.text;
    }
    CTString w(u"Hello", true, 1252);
    EXPECT_EQ(w.CompareNoCase("HELLO"), 0);
}

TEST(CTString, FormattingIsCutAt4096)
{
    std::string big(5000, 'x');
    CTString n;
    n.FormatA("%s", big.c_str());
    EXPECT_EQ(n.GetLength(), 4096u);
    CTString w(true, 65001);
    w.FormatW(u"%s", big.c_str());
    EXPECT_EQ(w.GetLength(), 4096u);
    CTString a;
    a.FormatA("%d-%s", 7, "x");
    EXPECT_STREQ(a.GetTextA(), "7-x");
    CTString wide(true, 65001);
    wide.FormatExW(0, u"%d\u00e9", 5);
    wide.FormatExW(1, u"!");
    EXPECT_EQ(Wide(wide.GetTextW()), u"5\u00e9!");
    // A narrow format into a wide string converts with the string's code page.
    CTString wa(true, 1256);
    wa.FormatA("%s", "\xC8");
    EXPECT_EQ(Wide(wa.GetTextW()), u"\u0628");
}

TEST(CTString, BorrowedAndSharedBuffers)
{
    char mine[] = "borrowed";
    {
        CTString s;
        s.Attach(mine, false);
        EXPECT_EQ(s.GetLength(), 8u);
        EXPECT_STREQ(s.GetTextA(), "borrowed");
        s.AppendA("!"); // copies away from the borrowed buffer
        EXPECT_STREQ(mine, "borrowed");
        s.Attach(mine, false);
        s.Clear();
        s.Attach(mine, false);
        s = "other";
        EXPECT_STREQ(mine, "borrowed");
    } // destruction leaves the buffer alone (ASan would report a bad free)
    char* heap = strdup("owned");
    {
        CTString s;
        s.Attach(heap, true);
        EXPECT_STREQ(s.GetTextA(), "owned");
    } // freed here (LeakSanitizer would report it otherwise)
    {
        CTString a("shared", 0), b;
        b.ShareBuffer(a, true);
        EXPECT_EQ(b.GetRawBuffer(), a.GetRawBuffer());
        EXPECT_TRUE(a.IsBorrowed());
        EXPECT_FALSE(b.IsBorrowed());
    } // freed exactly once
    {
        CTString t("temp", 0);
        t.SetTemporary(true);
        const void* buf = t.GetRawBuffer();
        CTString taker(t);
        EXPECT_EQ(taker.GetRawBuffer(), buf);
        CTString copier(t); // the flag is spent: a real copy
        EXPECT_NE(copier.GetRawBuffer(), buf);
    }
}

TEST(CTString, WidthSwitchTrimAndBuffer)
{
    CTString s("\xDF\xCA", 1256);
    s.SetWidth(true, 1256);
    EXPECT_TRUE(s.IsWide());
    EXPECT_EQ(Wide(s.GetTextW()), u"\u0643\u062A");
    EXPECT_EQ(Narrow(s.GetTextA()), "\xDF\xCA");
    CTString t(u"  pad \t", true, 0);
    t.TrimLeft();
    t.TrimRight();
    EXPECT_EQ(Wide(t.GetTextW()), u"pad");
    EXPECT_EQ(t.GetLength(), 3u);
    CTString b("ab", 0);
    char* p = static_cast<char*>(b.GetBuffer(10));
    EXPECT_STREQ(p, "ab");
    std::strcpy(p + 2, "cdef");
    b.ReleaseBuffer();
    EXPECT_EQ(b.GetLength(), 6u);
    CTString sum = b + CTString(u"!", true, 0);
    EXPECT_STREQ(sum.GetTextA(), "abcdef!");
    b += b;
    EXPECT_STREQ(b.GetTextA(), "abcdefabcdef");
}

TEST(CTString, ArrayElementsRelocateSafely)
{
    CTArray<CTString> list;
    for (int i = 0; i < 20; ++i)
        list.Add(CTString(std::to_string(i).c_str(), 0));
    CTString first = list.Pop(true);
    EXPECT_STREQ(first.GetTextA(), "0");
    EXPECT_STREQ(list.GetAt(0)->GetTextA(), "1");
    CTArray<CTString> more;
    more.Add(CTString("x", 0));
    list.Append(more);
    EXPECT_STREQ(list.GetAt(list.GetCount() - 1)->GetTextA(), "x");
}

// Text handed out by a string (its buffer or its converted copy) may be given back to it: both
// are reallocated on the way, so the text must be read first.
TEST(CTString, OwnViewsCanBeAssignedAndAppended)
{
    struct Case {
        bool wide;
        bool append;
        bool narrowView; // pass GetTextA(), else GetTextW()
        const char* expect;
    } cases[] = {
        {true, false, true, "grand hall"},           {true, true, true, "grand hallgrand hall"},
        {false, false, false, "grand hall"},         {false, true, false, "grand hallgrand hall"},
        {false, true, true, "grand hallgrand hall"}, {true, true, false, "grand hallgrand hall"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.wide ? "wide" : "narrow") + (c.append ? " append" : " assign") +
                     (c.narrowView ? " narrow view" : " wide view"));
        CTString s(c.wide, 65001);
        s.AssignA("grand hall");
        if (c.narrowView) {
            const char* view = s.GetTextA();
            c.append ? s.AppendA(view) : (void)s.AssignA(view);
        } else {
            const char16_t* view = s.GetTextW();
            c.append ? s.AppendW(view) : (void)s.AssignW(view);
        }
        EXPECT_EQ(Narrow(s.GetTextA()), c.expect);
        EXPECT_EQ(s.GetLength(), std::strlen(c.expect));
    }
}

} // namespace
