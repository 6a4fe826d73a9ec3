/*
 * Checks how the engine's reply records are written to and read from XML. Checks how
 * ExtractReplyTranslation pulls translated text, errors and a position out of a reply that may
 * still be arriving. Checks that scrambling text is undone exactly. Reply text is UTF-16
 * throughout; Utf8 turns it into UTF-8 so expectations can be plain literals and failure messages
 * print readably. The test that changes the global UI language saves it first and restores it at
 * the end.
 */
#include <gtest/gtest.h>

#include <random>

#include "server/engine/reply.h"
#include "server/support/text.h"
#include "server/support/uilang.h"

namespace telvane
{
namespace
{

// Converts with code page 65001, which is UTF-8, so the result can be compared with ordinary
// string literals.
std::string Utf8(std::u16string_view s)
{
    return WideToNarrow(s, 65001);
}

TEST(ReplyRecords, CorrespondenceWriteAndRead)
{
    WordCorrespondence none;
    none.SourceWords = {{1, 2, 3, 4}};
    // A correspondence with no Shared entries writes an empty string, even though SourceWords
    // holds a word.
    EXPECT_EQ(none.WriteXml(), u"");

    WordCorrespondence c;
    // The first entry has an empty D, and the expected XML shows the writer leaves that D element
    // out; every closing tag is followed by a newline.
    c.Shared = {{u"", u"p1"}, {u"d2", u"p2"}};
    c.SourceWords = {{0, 1, 2, 3}};
    c.TranslationWords = {{-1, 5, 6, 0}};
    std::u16string xml = c.WriteXml();
    EXPECT_EQ(Utf8(xml),
              "<Correspondance><Shared><E><P>p1</P>\n</E>\n<E><D>d2</D>\n<P>p2</P>\n</E>\n</Shared>\n"
              "<Source><W>0 1 2 3</W>\n</Source>\n<Trans><W>-1 5 6 0</W>\n</Trans>\n</Correspondance>\n");
    WordCorrespondence back;
    back.ReadXml(xml);
    ASSERT_EQ(back.Shared.size(), 2u);
    // Reading back the omitted D gives an empty string, and both entries survive the round trip.
    EXPECT_EQ(back.Shared[0].D, u"");
    EXPECT_EQ(back.Shared[1].P, u"p2");
    ASSERT_EQ(back.TranslationWords.size(), 1u);
    // A negative number in a word survives the round trip.
    EXPECT_EQ(back.TranslationWords[0].OrigStartWS, -1);

    WordCorrespondence partial;
    // Reading is lenient: an empty E still makes an entry, and Source holds one W with two numbers
    // and one empty W.
    partial.ReadXml(u"<Shared><E></E></Shared><Source><W>7 8</W><W></W></Source>");
    ASSERT_EQ(partial.Shared.size(), 1u);
    ASSERT_EQ(partial.SourceWords.size(), 2u);
    // Numbers missing from a W read as zero; FormatWord prints all four, separated by spaces.
    EXPECT_EQ(partial.SourceWords[0].FormatWord(), u"7 8 0 0");
    EXPECT_EQ(partial.SourceWords[1].FormatWord(), u"0 0 0 0");
}

TEST(ReplyRecords, SentenceAndAlternatives)
{
    SentenceRecord s;
    s.ReadXml(u"<OrigStartWS>1</OrigStartWS><Start>4</Start><Length>9</Length><OrigEndWS>2</OrigEndWS>"
              u"<TranStartWS>  </TranStartWS><Translation>Hello</Translation><TranEndWS> </TranEndWS>");
    EXPECT_EQ(s.SourceSpan.Length, 9);
    // Whitespace elements are read as counts of their characters. Two spaces give a leading count
    // of 2, so the translation starts at 2, runs for the 5 units of Hello, and is followed by 1
    // trailing space.
    EXPECT_EQ(s.TranslationLeadingSpace, 2);
    EXPECT_EQ(s.TranslationStart, 2);
    EXPECT_EQ(s.TranslationLength, 5);
    EXPECT_EQ(s.TranslationTrailingSpace, 1);
    // The four TextSpan values are written in the order OrigStartWS, Start, Length, OrigEndWS.
    EXPECT_EQ(Utf8(TextSpan{1, 4, 9, 2}.WriteSentence()),
              "<Sentence><OrigStartWS>1</OrigStartWS>\n<Start>4</Start>\n<Length>9</Length>\n<OrigEndWS>2</"
              "OrigEndWS>\n"
              "</Sentence>\n");

    AlternativesInfo a;
    a.SourceText = u"a &amp; b";
    a.Translation = u"x";
    a.Index = 3;
    AlternativesInfo back;
    back.ReadXml(a.WriteXml());
    EXPECT_EQ(back.SourceText, u"a & b"); // the reader decodes what the writer left as it was
    EXPECT_EQ(back.Index, 3);
    // An info whose intermediate translation was never set writes no element for it.
    EXPECT_EQ(a.WriteXml().find(u"IntermediateTranslation"), std::u16string::npos);
}

// Builds one Sentence element with its Errors, leading whitespace, translation and trailing
// whitespace, so a reply can be assembled sentence by sentence.
std::u16string Sentence(std::u16string_view lead, std::u16string_view text, std::u16string_view tail,
                        std::u16string_view errors = u"")
{
    return u"<Sentence><Errors>" + std::u16string(errors) + u"</Errors><TranStartWS>" + std::u16string(lead) +
           u"</TranStartWS><Translation>" + std::u16string(text) + u"</Translation><TranEndWS>" +
           std::u16string(tail) + u"</TranEndWS></Sentence>";
}

TEST(ReplyReader, SentencesPlainTextAndServerProblems)
{
    std::u16string reply = Sentence(u" ", u"One.", u"", u"e1") + Sentence(u"", u"Two.", u"\n", u"e2");
    int32_t position = 0;
    bool found = false;
    int state = -1;
    std::u16string errors;
    // The result joins the lead, text and tail of each sentence in order: a space and One. from
    // the first, then Two. and a newline from the second.
    EXPECT_EQ(ExtractReplyTranslation(reply, position, found, &errors, false, state), u" One.Two.\n");
    EXPECT_TRUE(found);
    // Errors holds only the last sentence's e2, not both.
    EXPECT_EQ(errors, u"e2");
    // The position is left on the closing tag of the second sentence.
    EXPECT_EQ(reply.substr(size_t(position), 11), u"</Sentence>");

    struct Case {
        std::u16string reply;
        std::u16string result;
        int32_t position;
        bool found;
    } cases[] = {
        {u"word", u"word", 4, false},
        {u"<S", u"", 0, false},              // more text is needed
        {u"<Sentence><Trans", u"", 0, true}, // a sentence is on its way
        {u"a\r\nb", u"a\nb", 4, false},
    };
    // Each case starts from position 0, found false and state -1. With the fifth argument true, a
    // CRLF becomes a single newline, and text with no tags comes back whole with the position at
    // its end.
    for (const Case& c : cases) {
        int32_t p = 0;
        bool f = false;
        int s = -1;
        EXPECT_EQ(ExtractReplyTranslation(c.reply, p, f, nullptr, true, s), c.result) << Utf8(c.reply);
        EXPECT_EQ(p, c.position) << Utf8(c.reply);
        EXPECT_EQ(f, c.found) << Utf8(c.reply);
    }

    // The server problem message follows the global UI language, so the language is switched to
    // German here and restored after the checks.
    int savedUi = UiLanguageNumber.exchange(kUiGerman);
    int32_t p = 0;
    bool f = false;
    int s = -1;
    // A reply holding only a Server element yields no translation and puts a message naming that
    // server into errors.
    EXPECT_EQ(ExtractReplyTranslation(u"\n<Server>mt1</Server>", p, f, &errors, false, s), u"");
    EXPECT_EQ(Utf8(errors), "Problem mit Übersetzungsserver 'mt1'");
    UiLanguageNumber = savedUi;
}

TEST(ReplyReader, ScrambledOnlyOnceTheAppendixSaysSo)
{
    std::u16string secret = u"Hidden";
    ScrambleText(secret);
    std::u16string body = Sentence(u"", secret, u"");
    // Scrambled text is restored only when an Appendix comes before Encrypt 1, which also sets
    // state to 1. Encrypt 0 sets state 0 and leaves the text scrambled, and Encrypt without an
    // Appendix leaves state at -1.
    for (const auto& [tail, expected, state] :
         {std::tuple{std::u16string(u"<Appendix>x</Appendix><Encrypt>1</Encrypt>"), std::u16string(u"Hidden"),
                     1},
          std::tuple{std::u16string(u"<Appendix>x</Appendix><Encrypt>0</Encrypt>"), secret, 0},
          std::tuple{std::u16string(u"<Encrypt>1</Encrypt>"), secret, -1}}) {
        int32_t p = 0;
        bool f = false;
        int s = -1;
        EXPECT_EQ(ExtractReplyTranslation(body + tail, p, f, nullptr, false, s), expected);
        EXPECT_EQ(s, state);
    }
}

TEST(Scramble, RoundTrip)
{
    // A fixed seed makes the random text the same on every run, and the trace prints the seed on
    // failure.
    std::mt19937 rng(20261214);
    SCOPED_TRACE("seed 20261214");
    for (int len = 0; len < 40; ++len) {
        std::u16string text;
        for (int i = 0; i < len; ++i)
            text += char16_t(rng() & 0xFFFF);
        std::u16string t = text;
        ScrambleText(t);
        // Scrambling adds exactly one unit to non-empty text and leaves empty text empty.
        EXPECT_EQ(t.size(), len == 0 ? 0u : text.size() + 1);
        // The scrambled prefix is required to differ from the text only for lengths above 3.
        if (len > 3) {
            EXPECT_NE(t.substr(0, text.size()), text);
        }
        // Unscrambling removes the added unit and restores every original unit.
        UnscrambleText(t);
        EXPECT_EQ(t, text) << len;
    }
}

} // namespace
} // namespace telvane
