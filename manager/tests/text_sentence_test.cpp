#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manager/text/sentencebuffer.h"
#include "platform/codepage.h"

using namespace kvtext;

namespace
{

// Feeds text in blocks of `block` units (offering the unconsumed rest again), then flushes until
// the result is empty. Returns every non-empty result in order.
template <class S> std::vector<S> Feed(CTSentenceBuffer& b, const S& text, size_t block)
{
    using U = typename S::value_type;
    std::vector<S> pieces;
    size_t at = 0;
    while (at < text.size()) {
        S chunk = text.substr(at, block);
        int used = 0;
        const U* r = static_cast<const U*>(b.NextSentence(chunk.c_str(), &used));
        if (*r)
            pieces.push_back(r);
        at += size_t(used);
    }
    for (;;) {
        const U* r = static_cast<const U*>(b.NextSentence(nullptr, nullptr));
        if (!*r)
            break;
        pieces.push_back(r);
    }
    return pieces;
}

std::string Join(const std::vector<std::string>& v, const char* sep = "|")
{
    std::string s;
    for (size_t i = 0; i < v.size(); ++i)
        s += (i ? sep : "") + v[i];
    return s;
}

// One sentence per call with the tail kept: the cut points only.
std::string Sentences(const std::string& text)
{
    CTSentenceBuffer b(8192, false);
    b.oneSentencePerCall = true;
    b.keepTail = true;
    b.addSpaceAfterPeriod = false;
    return Join(Feed(b, text, text.size()));
}

} // namespace

TEST(SentenceBuffer, WhereSentencesEnd)
{
    const struct {
        const char* text;
        const char* cut;
    } rows[] = {
        {"I saw Mr. Brown today. He left.", "I saw Mr. Brown today. |He left."},
        {"the U.S. Navy sails. Then", "the U.S. Navy sails. |Then"},
        {"I met them. They left.", "I met them. |They left."},
        {"It costs 30. Then", "It costs 30. |Then"},
        {"Dr. Brown came. Yes", "Dr. Brown came. |Yes"},
        {"He said \"go.\" Then", "He said \"go.\" |Then"},
        {"He said. \"Go\" now", "He said. |\"Go\" now"},
        {"What? Why! Fine\r\nNext", "What? |Why! |Fine\r\n|Next"},
        {"v1.2 is out", "v1.2 is out"},
        {"\xC7\xC8\xBF \xCA", "\xC7\xC8\xBF |\xCA"}, // the windows-1256 question mark
        // The Urdu full stop after a short word (ہے) of no Latin letter: the windows-1256 '.'.
        {"\xC7\xC8 \xC0\xFF. \xDA\xE1\xED", "\xC7\xC8 \xC0\xFF. |\xDA\xE1\xED"},
        {"\xC0\xFF. \xCA Mr. Brown", "\xC0\xFF. |\xCA Mr. Brown"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(Sentences(r.text), r.cut) << r.text;
}

TEST(SentenceBuffer, DoubleSpaceAndTail)
{
    CTSentenceBuffer b(8192, false);
    int used = 0;
    const char* r = static_cast<const char*>(b.NextSentence("One. Two. Three", &used));
    EXPECT_STREQ(r, "One.  Two.  ");
    EXPECT_EQ(b.resultLength, 10);
    EXPECT_EQ(used, 15);
    r = static_cast<const char*>(b.NextSentence(nullptr, nullptr));
    EXPECT_STREQ(r, "Three");
    EXPECT_EQ(b.resultLength, 5);
    EXPECT_STREQ(static_cast<const char*>(b.NextSentence(nullptr, nullptr)), "");

    // Without keepTail everything up to the last word goes out; with it, the whole tail waits.
    CTSentenceBuffer t(8192, false);
    EXPECT_STREQ(static_cast<const char*>(t.NextSentence("Hello world.", nullptr)), "Hello ");
    t.keepTail = true;
    EXPECT_STREQ(static_cast<const char*>(t.NextSentence("Hello world.", nullptr)), "");
    EXPECT_STREQ(static_cast<const char*>(t.NextSentence(nullptr, nullptr)), "world.Hello world.");
}

TEST(SentenceBuffer, ForcedCutAtTheLongSentenceLimit)
{
    CTSentenceBuffer b(8192, false);
    b.keepTail = true;
    b.addSpaceAfterPeriod = false;
    // "Mr. " is rejected as an abbreviation; no other end follows.
    std::string head = "Mr. ";
    std::string text = head + std::string(300, 'x');
    const char* r = static_cast<const char*>(b.NextSentence(text.c_str(), nullptr));
    EXPECT_STREQ(r, "Mr. ");
    // Below the limit the text waits.
    CTSentenceBuffer c(8192, false);
    c.keepTail = true;
    std::string shortText = head + std::string(100, 'x');
    EXPECT_STREQ(static_cast<const char*>(c.NextSentence(shortText.c_str(), nullptr)), "");
}

TEST(SentenceBuffer, FullBufferTakesNothingAndCutsTheKeptText)
{
    CTSentenceBuffer b(16, false);
    b.keepTail = true;
    int used = -1;
    EXPECT_STREQ(static_cast<const char*>(b.NextSentence("abcdefghijklmnopqrst", &used)), "");
    EXPECT_EQ(used, 15); // capacity - 1
    EXPECT_STREQ(static_cast<const char*>(b.NextSentence("more", &used)), "abcdefghijklmno");
    EXPECT_EQ(used, 0);
    CTSentenceBuffer c(16, false);
    c.keepTail = true;
    c.NextSentence("ab c. defghijklmnop", &used);
    EXPECT_STREQ(static_cast<const char*>(c.NextSentence("x", &used)), "ab c. ");
    EXPECT_EQ(used, 0);
}

TEST(SentenceBuffer, WideEnds)
{
    CTSentenceBuffer b(8192, false);
    b.SetWide(true);
    b.keepTail = true;
    b.oneSentencePerCall = false;
    std::u16string text = u"日本語。次の文\u2026x\u061F ok";
    std::vector<std::u16string> pieces = Feed(b, text, text.size());
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], u"日本語。");             // U+3002 ends a sentence whatever follows
    EXPECT_EQ(pieces[1], u"次の文\u2026x\u061F "); // U+2026 before a letter does not
    EXPECT_EQ(pieces[2], u"ok");

    // Each wide end before a space ends an Urdu sentence, the Urdu full stop above all.
    const struct {
        char16_t end;
        const char* name;
    } rows[] = {{u'\u06D4', "Urdu full stop"},
                {u'\u061F', "Arabic question mark"},
                {u'\u2026', "ellipsis"},
                {u'\u3002', "ideographic full stop"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CTSentenceBuffer c(8192, false);
        c.SetWide(true);
        c.keepTail = true;
        c.oneSentencePerCall = false;
        const std::u16string first = u"کتاب ہے" + std::u16string(1, row.end) + u" ";
        const std::vector<std::u16string> cut = Feed(c, first + u"وہ گھر ہے", 64);
        ASSERT_EQ(cut.size(), 2u);
        EXPECT_EQ(cut[0], first);
        EXPECT_EQ(cut[1], u"وہ گھر ہے");
    }
}

// The wide units that may follow an end stay with its sentence, and let the end cut where the
// next word starts right after them; without one there, the Arabic question mark cuts nothing.
TEST(SentenceBuffer, WideFollowersStayWithTheirSentence)
{
    const struct {
        const char16_t* follower;
        const char* name;
    } rows[] = {{u"\u061F", "Arabic question mark"},
                {u"\u3000", "ideographic space"},
                {u"\u3015", "right tortoise shell bracket"},
                {u"\u3017", "right white lenticular bracket"},
                {u"\u3019", "right white tortoise shell bracket"},
                {u"\u301B", "right white square bracket"},
                {u"", "none"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CTSentenceBuffer b(8192, false);
        b.SetWide(true);
        b.keepTail = true;
        const std::u16string first = std::u16string(u"کتاب ہے\u061F") + row.follower;
        const std::vector<std::u16string> cut = Feed(b, first + u"وہ گھر ہے", 64);
        if (!*row.follower) {
            EXPECT_EQ(cut, std::vector<std::u16string>{first + u"وہ گھر ہے"});
            continue;
        }
        ASSERT_EQ(cut.size(), 2u);
        EXPECT_EQ(cut[0], first);
        EXPECT_EQ(cut[1], u"وہ گھر ہے");
    }
}

TEST(SentenceBuffer, ChunkedInputGivesTheOneShotOutput)
{
    std::string text;
    for (int i = 0; i < 60; ++i)
        text +=
            "Sentence number " + std::to_string(i) + " is here. I saw Mr. Brown, \"he said.\" What? Yes!\r\n";
    CTSentenceBuffer one(8192, false);
    std::string whole = Join(Feed(one, text, text.size()), "");
    for (size_t block : {size_t(1), size_t(4096)}) {
        CTSentenceBuffer b(8192, false);
        EXPECT_EQ(Join(Feed(b, text, block), ""), whole) << block;
    }
    std::u16string wtext = plat::utf8_to_utf16(text);
    CTSentenceBuffer wone(8192, true);
    std::u16string wwhole;
    for (auto& p : Feed(wone, wtext, wtext.size()))
        wwhole += p;
    EXPECT_EQ(plat::utf16_to_utf8(wwhole), whole);
    for (size_t block : {size_t(1), size_t(4096)}) {
        CTSentenceBuffer b(8192, true);
        std::u16string w;
        for (auto& p : Feed(b, wtext, block))
            w += p;
        EXPECT_EQ(w, wwhole) << block;
    }
}
