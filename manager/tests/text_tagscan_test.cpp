/*
 * Tests the tag scanner: FindNextTag finding the next tag in a string, with comments, conditional
 * comments, CDATA and quoted values taken into account, then GetAttributes, FindAttribute and
 * GetTagName reading a tag once it is found. The last part covers CTBufferedReader, which holds a
 * file in a fixed-size buffer and hands out tags from a movable current position. Str and Tag turn
 * ranges into strings so that every check is a plain string comparison. ReaderTest takes its files
 * from TextTest's WriteFile and Path.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "manager/text/tagscan.h"
#include "text_fixture.h"

using namespace kvtext;

namespace
{

std::string Str(const CTStrRange& r)
{
    // A range whose begin is null prints as "<unset>", so a cleared result can be told apart from
    // an empty match.
    return r.begin ? std::string(r.begin, r.length) : std::string("<unset>");
}

std::string Tag(const char* text)
{
    CTStrRange r;
    return FindNextTag(text, r) ? Str(r) : std::string("<none>");
}

} // namespace

TEST(TagScanner, FindNextTag)
{
    // Each row gives an input and the exact tag text expected. The "<a b=c <d>" row shows that a
    // second '<' outside quotes ends the tag before it, with no '>'. The "<p don't>" row shows
    // that an apostrophe that does not follow '=' opens no quoted value.
    const struct {
        const char* text;
        const char* tag;
    } rows[] = {
        {"text <b>bold</b>", "<b>"},
        {"x <!-- a > b -- c > --> y <p>", "<!-- a > b -- c > -->"},
        {"<!--[if gte mso 9]><xml>--> <p>", "<!--[if gte mso 9]>"},
        {"<![CDATA[ a > b ]]> <p>", "<![CDATA[ a > b ]]>"},
        {"<a title=\"x > y\" href=z>t", "<a title=\"x > y\" href=z>"},
        {"<a title='1 < 2' b=c>", "<a title='1 < 2' b=c>"},
        {"<a b=c <d>", "<a b=c "},
        {"<p don't> and more", "<p don't>"},
        {"no tag here", "<none>"},
        {"<unclosed", "<none>"},
        {"<!-- never closed >", "<none>"},
        {"<![CDATA[ open >", "<none>"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(Tag(r.text), r.tag) << r.text;
}

TEST(TagScanner, Attributes)
{
    // Spaces around '=', a tab, an empty quoted value and a quote never closed are expected to
    // give four pairs. The unclosed value runs up to the final '>'.
    const char* text = "<entry  Name = \"Big Word\" kind=noun\tEMPTY='' last='open>";
    CTStrRange tag;
    ASSERT_TRUE(FindNextTag(text, tag));
    CTAttributePair pairs[8];
    int count = 8;
    ASSERT_TRUE(GetAttributes(tag, pairs, &count));
    ASSERT_EQ(count, 4);
    const char* want[][2] = {{"Name", "Big Word"}, {"kind", "noun"}, {"EMPTY", ""}, {"last", "open"}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Str(pairs[i].name), want[i][0]);
        EXPECT_EQ(Str(pairs[i].value), want[i][1]);
    }
    CTStrRange v;
    // Names match without regard to case. A mere prefix such as "nam" does not match, and the
    // failed lookup clears v to a null begin.
    EXPECT_TRUE(FindAttribute(tag, "name", v));
    EXPECT_EQ(Str(v), "Big Word");
    EXPECT_TRUE(FindAttribute(tag, "KIND", v));
    EXPECT_EQ(Str(v), "noun");
    EXPECT_FALSE(FindAttribute(tag, "nam", v));
    EXPECT_EQ(v.begin, nullptr);

    // A value left empty at the tag's end: the walk ends.
    CTStrRange cut;
    // The quote opened after h holds the '>' inside it, so the tag runs on until the next '<'. The
    // attribute walk then stops at the empty value after '=' with two pairs.
    ASSERT_TRUE(FindNextTag("<a h\"fe=r>xy\" =<c>", cut));
    EXPECT_EQ(Str(cut), "<a h\"fe=r>xy\" =");
    count = 8;
    EXPECT_TRUE(GetAttributes(cut, pairs, &count));
    EXPECT_EQ(count, 2);
    EXPECT_FALSE(FindAttribute(cut, "missing", v));

    char name[6];
    // The return value counts the characters copied before the terminator: "entry" fits in 6 bytes
    // and gives 5, while 3 bytes give "en" and 2. A range not starting with '<' gives 0.
    EXPECT_EQ(GetTagName(tag, name, sizeof name), 5u); // cut to the buffer
    EXPECT_STREQ(name, "entry");
    char small[3];
    EXPECT_EQ(GetTagName(tag, small, sizeof small), 2u);
    EXPECT_STREQ(small, "en");
    CTStrRange notTag("plain>");
    EXPECT_EQ(GetTagName(notTag, name, sizeof name), 0u);
}

class ReaderTest : public TextTest
{
};

TEST_F(ReaderTest, SuccessiveTagsWithAutoAdvance)
{
    std::string path = WriteFile("tags", "<a x=1> text <b y='2'> <c>\r\n");
    // With autoAdvance, each NextTag moves current past the tag it found, so repeated calls walk
    // through the tags. Each call returns the tag's length: 7 for "<a x=1>", 9 for "<b y='2'>" and
    // 3 for "<c>".
    CTBufferedReader r(path.c_str(), 256);
    r.autoAdvance = true;
    CTStrRange t;
    EXPECT_EQ(r.NextTag(t, nullptr), 7);
    EXPECT_EQ(Str(t), "<a x=1>");
    EXPECT_EQ(r.NextTag(t, nullptr), 9);
    EXPECT_EQ(r.NextTag(t, nullptr), 3);
    EXPECT_EQ(r.NextTag(t, nullptr), kReaderNoTag);
    // Text mode: the CR of CR LF is gone.
    EXPECT_EQ(std::string(r.Current()), "\n");
}

TEST_F(ReaderTest, ResultCodes)
{
    std::string path = WriteFile("codes", "0123456789");
    // Eleven bytes hold the ten characters plus the terminator, so Refill finds no room. A pointer
    // outside the buffer, or offset 11 past the text, gives kReaderOutside. Consume(Buffer()+4)
    // then drops four characters and moves the rest to the front.
    CTBufferedReader r(path.c_str(), 11);
    EXPECT_STREQ(r.Buffer(), "0123456789");
    EXPECT_EQ(r.Refill(nullptr, 0), kReaderNoRoom);
    char outside[4] = "x";
    EXPECT_EQ(r.Consume(outside), kReaderOutside);
    EXPECT_STREQ(r.Buffer(), "0123456789");
    CTStrRange t;
    EXPECT_EQ(r.NextTag(t, outside), kReaderOutside);
    EXPECT_EQ(r.NextTagAt(t, 11), kReaderOutside);
    EXPECT_EQ(r.Consume(r.Buffer() + 4), 4);
    EXPECT_STREQ(r.Buffer(), "456789");
    EXPECT_EQ(r.Append("ab", 2), 2);
    EXPECT_STREQ(r.Buffer(), "456789ab");
    CTBufferedReader missing(Path("none").c_str(), 16);
    EXPECT_EQ(missing.Refill(nullptr, 0), kReaderStream);
    // With -1 the reader chooses its own buffer size; for this 10-byte file the test expects Size
    // 20 and FreeRoom 19.
    CTBufferedReader whole(nullptr, 0);
    EXPECT_EQ(whole.Open(path.c_str(), -1), 0);
    EXPECT_EQ(whole.Size(), 20u);
    EXPECT_EQ(whole.FreeRoom(), 19);
}

TEST_F(ReaderTest, RefillKeepsTextBeforeCurrentWithinTheBuffer)
{
    // A tag found with autoAdvance leaves the kept start before `current`; the text from the start
    // is longer than from `current`, so the room must be counted from the start.
    std::string body;
    // Forty tags against a 32-byte buffer force many refills. Every round checks that the text
    // stays terminated inside Size and that current never falls before the buffer. The loop ends
    // when neither the search nor the refill yields anything, and guard caps it at 200 rounds.
    for (int i = 0; i < 40; ++i)
        body += "<t" + std::to_string(i) + "> ";
    std::string path = WriteFile("refill", body);
    CTBufferedReader r(path.c_str(), 32);
    r.autoAdvance = true;
    std::string seen;
    CTStrRange t;
    for (int guard = 0; guard < 200; ++guard) {
        long n = r.NextTag(t, nullptr);
        if (n > 0)
            seen += Str(t) + " ";
        long got = r.Refill(nullptr, 0);
        ASSERT_LE(std::strlen(r.Buffer()), r.Size() - 1);
        ASSERT_GE(r.Current(), r.Buffer());
        if (n <= 0 && got <= 0)
            break;
    }
    std::string want;
    for (int i = 0; i < 40; ++i)
        want += "<t" + std::to_string(i) + "> ";
    EXPECT_EQ(seen, want);

    // A search from an offset sets the start after `current`; a refill keeps `current` inside.
    CTBufferedReader s(path.c_str(), 24);
    // A search from offset 6 leaves Start past Current; after Refill, current sits at the buffer's
    // start.
    EXPECT_GT(s.NextTagAt(t, 6), 0);
    EXPECT_GT(s.Start(), s.Current());
    s.Refill(nullptr, 0);
    EXPECT_EQ(s.Current(), s.Buffer());
    EXPECT_LE(std::strlen(s.Buffer()), s.Size() - 1);
}
