#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/util/tokenizer.h"

namespace
{

std::vector<std::string> Tokens(CTTokenizer& t)
{
    std::vector<std::string> out;
    while (char* tok = t.NextToken())
        out.push_back(tok);
    return out;
}

std::vector<std::string> Words(const char* text, int language, bool noJoin)
{
    CTTokenizer t;
    t.SetTextForLanguage(text, true, language);
    std::vector<std::string> out;
    while (void* w = t.NextWord(nullptr, -1, nullptr, -1, noJoin)) {
        std::string s = static_cast<char*>(w);
        if (!s.empty())
            out.push_back(s);
    }
    return out;
}

using V = std::vector<std::string>;

TEST(CTTokenizer, WordCases)
{
    struct Case {
        const char* text;
        bool noJoin;
        V words;
    } cases[] = {
        {"U.S.A.", true, {"U.S.A"}}, // single capitals run over their full stops
        {"a.b", true, {"a", "b"}},   // a vowel, no capital: a word of its own
        {"st.x", true, {"st.x"}},    // two consonants: an abbreviation
        {"str.x", true, {"str.x"}},
        {"strong.x", true, {"strong", "x"}},
        {"5'10 ft", true, {"5'10", "ft"}}, // digits extended over the apostrophe
        {"don't go", true, {"don't", "go"}},
        {"e-mail me", false, {"e-mail", "me"}}, // joiner
        {"e-mail me", true, {"e", "mail", "me"}},
        {"x, y", true, {"x", "y"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Words(c.text, 9, c.noJoin), c.words) << c.text;
}

TEST(CTTokenizer, WordBuffersHoldSurroundingSeparators)
{
    CTTokenizer t;
    t.SetTextForLanguage("  hi, there", true, 9);
    char lead[8], trail[8];
    const void* pos = nullptr;
    char* w = static_cast<char*>(t.NextWord(lead, sizeof lead, trail, sizeof trail, true, &pos));
    EXPECT_STREQ(w, "hi");
    EXPECT_STREQ(lead, "  ");
    EXPECT_STREQ(trail, ", ");
    EXPECT_EQ(pos, w);
    char tiny[2];
    w = static_cast<char*>(t.NextWord(nullptr, -1, tiny, sizeof tiny, true));
    EXPECT_STREQ(w, "there");
    EXPECT_STREQ(tiny, "");
}

TEST(CTTokenizer, EscapeUnit)
{
    struct Case {
        const char* text;
        V tokens;
    } cases[] = {
        {"a\\,b", {"a\\,b"}},
        {"a\\\\,b", {"a\\\\", "b"}},
        {"a\\\\\\,b,c", {"a\\\\\\,b", "c"}},
    };
    for (const Case& c : cases) {
        CTTokenizer t;
        t.SetText(c.text, ",", false, true);
        t.SetStripChar('\\');
        EXPECT_EQ(Tokens(t), c.tokens) << c.text;
    }
}

TEST(CTTokenizer, LanguageModeStacksARunOfSeparators)
{
    CTTokenizer t;
    t.SetTextForLanguage("x, y", true, 9);
    EXPECT_STREQ(t.NextToken(), "x");
    char top[8];
    EXPECT_EQ(t.PeekTop(top, sizeof top), 2);
    EXPECT_STREQ(top, ", ");
    EXPECT_STREQ(t.NextToken(), "y");
    EXPECT_EQ(t.NextToken(), nullptr);
    // Without language mode every separator ends a token.
    CTTokenizer plain;
    plain.SetText("x, y", ", ", false, true);
    EXPECT_EQ(Tokens(plain), (V{"x", "", "y"}));
}

TEST(CTTokenizer, LanguageRows)
{
    struct Case {
        bool wide;
        int language;
        int row;
    } cases[] = {{false, 9, 9},   {false, 41, 1},        {false, 1, 1},  {false, 33, 9},
                 {false, 18, 18}, {false, 32768, 32768}, {true, 9, 255}, {true, 1, 255}};
    for (const Case& c : cases) {
        CTTokenizer t(c.wide);
        t.SetLanguage(c.language);
        EXPECT_EQ(t.GetLanguageRow(), c.row) << c.language;
    }
    // The Arabic row cuts at the Arabic comma (0xA1 in code page 1256); English does not.
    CTTokenizer ar, en;
    ar.SetTextForLanguage("a\xA1"
                          "b",
                          true, 41);
    en.SetTextForLanguage("a\xA1"
                          "b",
                          true, 9);
    EXPECT_EQ(Tokens(ar), (V{"a", "b"}));
    EXPECT_EQ(Tokens(en), (V{"a\xA1"
                             "b"}));
    // UTF-8 text: multi-byte separators (ideographic full stop) and control ranges.
    CTTokenizer u8;
    u8.SetTextForLanguage("x\xE3\x80\x82y\x01z", true, 32768);
    EXPECT_EQ(Tokens(u8), (V{"x", "y", "z"}));
    // Wide text: separator ranges of the wide row.
    CTTokenizer w(true);
    w.SetTextForLanguage(u"a\u3001b\u060Cc", true, 9);
    std::vector<std::u16string> wt;
    while (char16_t* tok = w.NextTokenW())
        wt.push_back(tok);
    EXPECT_EQ(wt, (std::vector<std::u16string>{u"a", u"b", u"c"}));
}

TEST(CTTokenizer, StepBackRestoresTheText)
{
    char text[] = "ab,cd;ef";
    CTTokenizer t;
    t.SetText(text, ",;", false, false);
    EXPECT_STREQ(t.NextToken(), "ab");
    EXPECT_STREQ(t.NextToken(), "cd");
    t.StepBack();
    EXPECT_STREQ(t.NextToken(), "cd");
    t.StepBack();
    t.StepBack();
    EXPECT_STREQ(text, "ab,cd;ef");
    EXPECT_EQ(t.GetPosition(), text);
    EXPECT_EQ(Tokens(t), (V{"ab", "cd", "ef"}));
    // SetPosition steps back over several tokens.
    std::strcpy(text, "ab,cd;ef");
    t.SetText(text, ",;", false, false);
    Tokens(t);
    EXPECT_TRUE(t.SeekTo(text + 3));
    EXPECT_STREQ(text + 3, "cd;ef");
    EXPECT_STREQ(t.NextToken(), "cd");
    t.MoveBack(6);
    EXPECT_EQ(t.GetPosition(), text);
    EXPECT_STREQ(text, "ab,cd;ef");
}

TEST(CTTokenizer, QuotedTokensAndTrim)
{
    CTTokenizer t;
    t.SetText("\"a b\" c 'd'", " ", false, true);
    int quoted = 0;
    EXPECT_STREQ(t.NextQuotedToken(&quoted), "a b");
    EXPECT_EQ(quoted, 1);
    EXPECT_STREQ(t.NextQuotedToken(), "c");
    EXPECT_STREQ(t.NextQuotedToken(), "d");
    EXPECT_EQ(t.GetLastSeparator(), '\'');
    CTTokenizer trim;
    trim.SetText(" a ; b;", ";", true, true);
    EXPECT_EQ(Tokens(trim), (V{"a", "b"}));
}

TEST(CTTokenizer, SkipTemporaryAndLength)
{
    CTTokenizer t;
    t.SetText("a,b,c;d", ",", false, true);
    EXPECT_STREQ(t.NextToken(nullptr, 1), "a,b");
    EXPECT_STREQ(t.NextToken(";", 0, true), "c");
    EXPECT_STREQ(t.NextToken(), "d"); // the comma set is back
    CTTokenizer n;
    n.SetTextN("x;y;z", ";", 3);
    EXPECT_EQ(Tokens(n), (V{"x", "y"}));
}

TEST(CTTokenizer, TemporarySetWithoutASetBefore)
{
    CTTokenizer t;
    t.SetText("a,b;c,d", nullptr, false, true);
    EXPECT_STREQ(t.NextToken(",", 0, true), "a");
    EXPECT_STREQ(t.NextToken(), "b;c,d"); // no set again: the rest is one token
}

TEST(CTTokenizer, PositionOutsideTheTextIsRefused)
{
    // Room past the text, so the position beyond it is still a valid pointer.
    char text[64] = "ab cd";
    CTTokenizer t;
    t.SetText(text, " ");
    ASSERT_STREQ(t.NextToken(), "ab");
    t.MoveBack(-50); // past the end
    EXPECT_FALSE(t.SeekTo(text + 40));
    EXPECT_EQ(t.GetPosition(), text + 3);
    EXPECT_TRUE(t.SeekTo(text + 5)); // the end itself is a place to stand
    EXPECT_EQ(t.NextToken(), nullptr);
    EXPECT_TRUE(t.SeekTo(text + 1));
    EXPECT_STREQ(t.NextToken(), "b");
}

// A token of the tokenizer's own copy can be the next text, copied or not.
TEST(CTTokenizer, OwnTokenAsTheNextText)
{
    for (bool copy : {false, true}) {
        SCOPED_TRACE(copy);
        CTTokenizer t;
        t.SetText("ab,gamma delta", ",", false, true);
        t.NextToken();
        char* second = t.NextToken();
        t.SetText(second, " ", false, copy);
        EXPECT_EQ(Tokens(t), (V{"gamma", "delta"}));
    }
}

TEST(CTTokenizer, SeparatorStack)
{
    CTTokenizer t;
    for (int i = 0; i < 40; ++i)
        t.PushItem("ab", 2); // grows past 16 entries and 32 bytes
    t.AppendToTop("c", 1);
    char buf[4];
    EXPECT_EQ(t.PeekTop(buf, 3), -3);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(t.PopItem(buf, 2), -1); // too small: not popped
    EXPECT_EQ(t.PopItem(buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_EQ(t.GetItemCount(), 39u);
}

} // namespace

namespace
{

// Reading every token and stepping all the way back gives the original text, whatever the mode.
TEST(CTTokenizer, SteppingBackRestoresRandomTexts)
{
    unsigned seed = std::random_device{}();
    if (const char* s = std::getenv("KV_TEST_SEED"))
        seed = unsigned(std::strtoul(s, nullptr, 10));
    SCOPED_TRACE("KV_TEST_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    const char alphabet[] = "ab .,'\"\\\t-\xE3\x80\x82";
    for (int round = 0; round < 300; ++round) {
        std::string original;
        for (int i = int(rng() % 30); i > 0; --i)
            original += alphabet[rng() % (sizeof alphabet - 1)];
        std::string text = original;
        CTTokenizer t;
        int mode = int(rng() % 3);
        if (mode == 0)
            t.SetText(text.data(), " ,.", rng() % 2 == 0, false);
        else
            t.SetTextForLanguage(text.data(), false, mode == 1 ? 9 : 32768);
        t.SetStripChar(rng() % 2 ? '\\' : 0);
        while (true) {
            unsigned pick = rng() % 4;
            char lead[4], trail[3];
            void* tok = pick == 0 ? static_cast<void*>(t.NextQuotedToken())
                        : pick == 1 && mode != 0
                            ? t.NextWord(lead, sizeof lead, trail, sizeof trail, rng() % 2)
                            : static_cast<void*>(t.NextToken());
            if (!tok)
                break;
        }
        for (int i = 0; i < 64; ++i)
            t.StepBack(); // more than any text here has reads; extra steps do nothing
        ASSERT_EQ(text, original) << "mode " << mode;
        ASSERT_EQ(t.GetPosition(), text.data());
    }
}

} // namespace

namespace
{

// A run of separators longer than a stacked run can hold still steps back to the original text.
TEST(CTTokenizer, LongSeparatorRunStepsBack)
{
    for (bool wide : {false, true}) {
        std::u16string w = u"a," + std::u16string(70000, u' ') + u"b c";
        std::string n = "a," + std::string(70000, ' ') + "b c";
        std::vector<char> text = wide ? std::vector<char>(reinterpret_cast<char*>(w.data()),
                                                          reinterpret_cast<char*>(w.data() + w.size() + 1))
                                      : std::vector<char>(n.c_str(), n.c_str() + n.size() + 1);
        const std::vector<char> original = text;
        CTTokenizer t(wide);
        t.SetTextForLanguage(text.data(), false, 9);
        int reads = 0;
        while (t.NextToken())
            ++reads;
        EXPECT_EQ(reads, 3) << wide;
        for (int i = 0; i < reads; ++i)
            t.StepBack();
        EXPECT_TRUE(text == original) << wide;
        EXPECT_EQ(t.GetPosition(), text.data());
        EXPECT_EQ(t.GetItemCount(), 0u);
    }
}

// A word joined over many joiners comes out whole (and reading it stays linear in its length).
TEST(CTTokenizer, LongJoinedWord)
{
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "ab-";
    text += "c d";
    const std::string original = text;
    CTTokenizer t;
    t.SetTextForLanguage(text.data(), false, 9);
    char* w = static_cast<char*>(t.NextWord(nullptr, -1, nullptr, -1));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(std::string(w), original.substr(0, original.size() - 2));
    EXPECT_STREQ(static_cast<char*>(t.NextWord(nullptr, -1, nullptr, -1)), "d");
    t.StepBack();
    t.StepBack();
    EXPECT_EQ(text, original);
}

} // namespace

namespace
{

// A copy made for a narrow text is too small for a wide text of as many units.
TEST(CTTokenizer, CopyAfterSwitchingWidth)
{
    CTTokenizer t(false);
    t.SetText("abcdefghij", ",", false, true);
    t.SetWide(true);
    t.SetText(u"abcd,e", u",", false, true);
    EXPECT_EQ(std::u16string(t.NextTokenW()), u"abcd");
    EXPECT_EQ(std::u16string(t.NextTokenW()), u"e");
    t.SetWide(false);
    t.SetText("vwxyz,abcdefghijklmn", ",", false, true);
    EXPECT_STREQ(t.NextToken(), "vwxyz");
}

} // namespace
