#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "manager/romanize/romanize.h"
#include "platform/codepage.h"

namespace
{

std::u16string W(const char* utf8)
{
    return plat::utf8_to_utf16(utf8);
}
std::string N(unsigned cp, const char* utf8)
{
    return plat::from_utf16(cp, plat::utf8_to_utf16(utf8));
}

struct ParseCase {
    const char* item;
    bool parses;
    uint32_t kind;
    const char* output;
    const char* condition;
};

TEST(RomanizeRules, ItemsParseInBothWidths)
{
    const ParseCase cases[] = {
        {"!!", true, 4097, "!!", ""},
        {"!x", true, 1025, "!x", ""},
        {".", true, 1025, ".", ""},
        {"$aa", true, 4, "aa", ""},
        {"=da", true, 8193, "da", ""},
        {">x~y", true, 257, "y", "x"},
        {">x!~y", true, 769, "y", "x"},
        {"^>d~dad", true, 258, "dad", "d"},
        {"^>d!~dad", true, 770, "dad", "d"},
        {"^", true, 2, "", ""},
        {"^w", true, 2, "w", ""},
        {"a$b>c", true, 1, "a$b>c", ""},
        {">x~y~z", true, 257, "y", "x"},
        {">x", false, 0, "", ""},
        {">~y", false, 0, "", ""},
        {"^>x~", false, 0, "", ""},
        {"", false, 0, "", ""},
    };
    for (const auto& c : cases) {
        LetterRule a, w;
        EXPECT_EQ(ParseLetterRuleA(c.item, a), c.parses) << c.item;
        EXPECT_EQ(ParseLetterRuleW(W(c.item), w), c.parses) << c.item;
        if (!c.parses)
            continue;
        EXPECT_EQ(a.kind, c.kind) << c.item;
        EXPECT_EQ(w.kind, c.kind) << c.item;
        EXPECT_EQ(a.outputA, c.output) << c.item;
        EXPECT_EQ(w.outputW, W(c.output)) << c.item;
        EXPECT_EQ(a.conditionA, c.condition) << c.item;
    }
}

TEST(RomanizeRules, CacheKeysPerWidth)
{
    CTRomanizer r(1, 0, nullptr);
    EXPECT_FALSE(r.LookupRulesA(0xED).empty()); // yeh, narrow key ED 00
    EXPECT_FALSE(r.LookupRulesW(u'\u064A').empty());
    const int once = r.CacheEntryCount();
    EXPECT_GT(once, 0);
    EXPECT_TRUE(r.Load(1, 0, nullptr));
    EXPECT_EQ(r.CacheEntryCount(), once);

    CTRomanizer pashto(99, 0, nullptr);
    for (unsigned char byte : {0xAA, 0xC0}) // ھ and ہ sit behind Pashto's own letters
        EXPECT_TRUE(pashto.LookupRulesA(byte).empty()) << int(byte);
    for (char16_t c : {u'\u067C', u'\u06BE', u'\u06C1'})
        EXPECT_FALSE(pashto.LookupRulesW(c).empty()) << int(c);

    // Pashto alef: five items in the order of its rule text
    LetterRuleList alef = pashto.LookupRulesW(u'\u0627');
    ASSERT_EQ(alef.size(), 5u);
    const uint32_t kinds[] = {2, 4, 769, 769, 1};
    const char* outs[] = {"a", "aa", "aw", "ay", "a"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(alef[i]->kind, kinds[i]);
        EXPECT_EQ(alef[i]->outputW, W(outs[i]));
    }
    EXPECT_EQ(alef[2]->conditionW, u"\u0648");
    EXPECT_EQ(alef[3]->conditionW, u"\u064A");
}

TEST(RomanizeRules, SchemeSelection)
{
    CTRomanizer missing(1, 7, nullptr);
    EXPECT_TRUE(missing.IsLoaded());
    char16_t out[8] = {u'x', 0};
    EXPECT_FALSE(missing.RomanizeW(1, u"\u0628", out, 8, 7));
    EXPECT_EQ(out[0], u'x');

    CTRomanizer english(9, 0, nullptr);
    EXPECT_TRUE(english.IsLoaded());
    EXPECT_FALSE(english.RomanizeW(9, u"abc", out, 8, 0));

    CTRomanizer korean(18, 0, nullptr);
    EXPECT_EQ(korean.CacheEntryCount(), 0);
}

struct WordCase {
    int language;
    int variant;
    const char* word;
    const char* expected;
    unsigned narrowCp; // 0: wide only
};

// One word of a table in both widths (narrow text in the case's code page).
void ExpectRomanised(const WordCase& c)
{
    CTRomanizer r(c.language, c.variant, nullptr);
    std::u16string wide;
    ASSERT_TRUE(r.RomanizeW(c.language, W(c.word), wide, c.variant)) << c.word;
    EXPECT_EQ(plat::utf16_to_utf8(wide), c.expected) << c.word << " (wide)";
    if (c.narrowCp) {
        std::string narrow;
        ASSERT_TRUE(r.RomanizeA(c.language, N(c.narrowCp, c.word), narrow, c.variant)) << c.word;
        EXPECT_EQ(narrow, N(c.narrowCp, c.expected)) << c.word << " (narrow)";
    }
}

TEST(Romanize, WordTable)
{
    const WordCase cases[] = {
        {1, 0, "كتاب", "ktab", 1256},  {1, 0, "اب", "éb", 1256},
        {1, 0, "نور", "nour", 1256},   {1, 0, "دوا", "dwa", 1256},
        {1, 0, "و", "w", 1256},        {1, 0, "حبّة", "hbba", 1256},
        {1, 0, "مشّا", "msha", 1256},   {1, 0, "كتبَ", "ktb", 1256}, // a final vowel mark is dropped
        {1, 0, "قُلْت", "qult", 1256},                               // sukun says nothing
        {1, 1, "كتاب", "Ktab", 1256},  {1, 2, "٣", "3", 0},
        {1, 3, "كتاب", "ktab", 65001}, // UTF-8 text in the UTF-8 scheme
        {41, 0, "ژ", "zh", 1256},      // the first of Farsi's two records wins
        {41, 0, "سنگ", "sng", 1256},   // a final consonant stays
        {99, 0, "د", "da", 0},         {99, 0, "دد", "dad", 0},
        {99, 0, "ناوک", "nawk", 0},    {99, 0, "ی", "ey", 0},
        {99, 0, "یب", "eyb", 0},       {31, 0, "dağ", "dag", 1254}, // ğ ends the word and is still a letter
        {31, 0, "göl", "gol", 1254},   {18, 0, "한국", "HAN GOOG", 0},
        {18, 0, "a한", "aHAN", 0},     {1, 0, "مُحَمَّد", "muhammad", 1256}, // fatha typed before shadda
    };
    for (const auto& c : cases)
        ExpectRomanised(c);
}

// Urdu: its own letters, a final ہ as a vowel, ی and و as vowels inside a word and consonants at
// its start; the engine's narrow text has ي for ی, and both read the same.
TEST(Romanize, UrduWords)
{
    const WordCase cases[] = {
        {32, 0, "ناديہ", "nadia", 1256}, {32, 0, "نادیہ", "nadia", 0},    {32, 0, "لاہور", "lahor", 1256},
        {32, 0, "ٹوپی", "topi", 0},      {32, 0, "ڈھاکہ", "dhaka", 1256}, {32, 0, "یونس", "yonas", 0},
        {32, 0, "وزیر", "wazir", 0},     {32, 0, "گڑھ", "garh", 1256},    {32, 0, "کوئٹہ", "koita", 1256},
    };
    for (const auto& c : cases)
        ExpectRomanised(c);
}

// Urdu names are written without their short vowels; a reader gets them back the way such names are
// commonly spelt in English: an "a" between consonants that no long vowel separates, the consonant
// after a vowel closing its syllable and the one before a vowel opening the next. ھ and the doubling
// mark stay with their consonant; ی، و and ا stay the vowels they are. Both widths read the same
// (the engine's narrow text has ي for ی).
TEST(Romanize, UrduNamesGetTheShortVowelsTheyAreCommonlySpeltWith)
{
    const WordCase cases[] = {
        {32, 0, "زرمینہ", "zarmina", 0},
        {32, 0, "زرمينہ", "zarmina", 1256},
        {32, 0, "ترنول", "tarnol", 0},
        {32, 0, "زرغون", "zarghon", 1256},
        {32, 0, "شمیلہ", "shamila", 0},
        {32, 0, "سلمان", "salman", 0},
        {32, 0, "اسلم", "aslam", 1256},
        {32, 0, "اکرم", "akram", 0},
        {32, 0, "کرم", "karam", 0},
        {32, 0, "عمر", "amar", 0},
        {32, 0, "اشرف", "ashraf", 1256},
        {32, 0, "ارسلان", "arsalan", 0},
        {32, 0, "ابرار", "abrar", 0},
        {32, 0, "نواز", "nawaz", 1256},
        {32, 0, "شہزاد", "shahzad", 0},
        {32, 0, "فرحان", "farhan", 0},
        {32, 0, "ثمينہ", "samina", 1256},
        {32, 0, "نسرین", "nasrin", 0},
        {32, 0, "شکیل", "shakil", 0},
        {32, 0, "جعفر", "jafar", 0},
        {32, 0, "بھٹي", "bhati", 1256},
        {32, 0, "پھلواری", "phalwari", 0},
        {32, 0, "ک", "k", 0},
        {32, 0, "ب2", "b2", 0},
    };
    for (const auto& c : cases)
        ExpectRomanised(c);
}

TEST(Romanize, ReloadsForAnotherLanguage)
{
    CTRomanizer r(1, 0, nullptr);
    std::u16string out;
    ASSERT_TRUE(r.RomanizeW(41, W("ژ"), out, 0));
    EXPECT_EQ(out, u"zh");
    EXPECT_EQ(r.CurrentScheme()->language, 41);
    ASSERT_TRUE(r.RomanizeW(1, W("ژ"), out, 0));
    EXPECT_EQ(out, u"j");
    ASSERT_TRUE(r.RomanizeW(1, W("ژ"), out, -1)); // any variant keeps the loaded one
    EXPECT_EQ(r.CurrentScheme()->variant, 0);
    EXPECT_FALSE(r.RomanizeW(41, W("ژ"), out, -1)); // no scheme has variant -1
}

TEST(Romanize, LongWordsAndSmallBuffers)
{
    CTRomanizer r(1, 0, nullptr);
    const std::string letter = N(1256, "ب");
    std::string word;
    for (int i = 0; i < 300; ++i)
        word += letter;
    const std::string before = word;
    std::string out;
    ASSERT_TRUE(r.RomanizeA(1, word.c_str(), nullptr, 0, 0));
    EXPECT_EQ(word, before); // the caller's text is not cut in place
    ASSERT_TRUE(r.RomanizeA(1, word, out, 0));
    EXPECT_EQ(out, std::string(256, 'b'));

    char small[5];
    std::memset(small, '#', sizeof small);
    ASSERT_TRUE(r.RomanizeA(1, N(1256, "كتاب").c_str(), small, 4, 0));
    EXPECT_STREQ(small, "kta");
    EXPECT_EQ(small[4], '#');

    // Eight units a syllable, cut at the buffer
    CTRomanizer korean(18, 0, nullptr);
    std::u16string many;
    for (int i = 0; i < 1000; ++i)
        many += u'\uD7A3';
    char16_t kout[64];
    ASSERT_TRUE(korean.RomanizeW(18, many.c_str(), kout, 64, 0));
    EXPECT_EQ(std::u16string(kout).size(), 63u);
}

TEST(Romanize, VowelRules)
{
    const std::pair<const char*, const char*> cases[] = {
        {"xouoy", "xouy"}, {"kiyir", "kr"},   {"aaab", "ab"}, {"bbbb", "bb"}, {"Aa", "Aa"},
        {"xuouy", "xouy"}, {"touab", "twab"}, {"bea", "bya"}, {"ieie", "ie"},
    };
    std::string grave = N(1256, "laàab");
    ApplyVowelRulesA(grave);
    EXPECT_EQ(grave, N(1256, "làab"));
    std::u16string graveW = W("laàab");
    ApplyVowelRulesW(graveW);
    EXPECT_EQ(graveW, W("làab"));
    for (const auto& [in, expected] : cases) {
        std::string a = in;
        ApplyVowelRulesA(a);
        EXPECT_EQ(a, expected) << in;
        std::u16string w = W(in);
        ApplyVowelRulesW(w);
        EXPECT_EQ(plat::utf16_to_utf8(w), expected) << in;
    }
}

class Diacritiser : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        unsetenv("SORVANCE_CREATE_RESULT");
        unsetenv("SORVANCE_DIAC_RESULT");
    }
};

TEST_F(Diacritiser, PostRulesAndFallbacks)
{
    struct Case {
        const char* folder;
        const char* createResult;
        const char* diacResult;
        int variant;
        bool bound;
        const char* expected;
    };
    const Case cases[] = {
        {SORVANCE_DIR, "0", "0", 0, true, "kitab"}, // kitaab, tidied by the post-rules
        {SORVANCE_DIR, "0", "0", 3, true, "ktab"},  // bound, but this scheme silences vowel marks
        {SORVANCE_DIR, "0", "1", 0, true, "ktab"},  // the diacritiser failed: letters alone
        {SORVANCE_DIR, "1", "0", 0, false, "ktab"}, // not ready
        {SORVANCE_WITHOUT_DIAC_DIR, "0", "0", 0, false, "ktab"},
        {"/nonexistent/", "0", "0", 0, false, "ktab"},
    };
    for (const auto& c : cases) {
        setenv("SORVANCE_CREATE_RESULT", c.createResult, 1);
        setenv("SORVANCE_DIAC_RESULT", c.diacResult, 1);
        CTRomanizer r(1, c.variant, c.folder);
        EXPECT_EQ(r.HasDiacritiser(), c.bound) << c.folder << " " << c.createResult;
        std::u16string wide;
        ASSERT_TRUE(r.RomanizeW(1, W("كتاب"), wide, c.variant));
        EXPECT_EQ(plat::utf16_to_utf8(wide), c.expected) << c.folder << " " << c.diacResult;
        if (c.variant == 0) {
            std::string narrow;
            ASSERT_TRUE(r.RomanizeA(1, N(1256, "كتاب"), narrow, 0));
            EXPECT_EQ(narrow, c.expected);
        }
    }
}

} // namespace

#include "manager/romanize/text_romanizer.h"
#include "manager/text/streamconv.h"

namespace
{

// The engine's text (code page 1256) read back through the converter with the romaniser, in UTF-8
// and in UTF-16, against the text a reader should get.
void ExpectReadBack(uint32_t pairId, uint32_t flags, const std::string& engine, const std::string& want)
{
    kvtext::TextServices services;
    services.makeRomanizer = [](int language) { return MakeTextRomanizer(language); };
    for (const char* charset : {"utf-8", "unicode"}) {
        SCOPED_TRACE(charset);
        kvtext::CTStreamConverter c;
        c.services = &services;
        c.flags = kvtext::CTStreamConverter::ConvRead | flags;
        c.pairId = pairId;
        ASSERT_TRUE(c.Open(charset, "windows-1256"));
        FILE* f = fmemopen(const_cast<char*>(engine.data()), engine.size(), "rb");
        c.file = f;
        std::string out, buf(64, '\0');
        for (int guard = 0; guard < 1000; ++guard) {
            long done = -1;
            c.Convert(buf.data(), long(buf.size()), &done);
            if (done <= 0)
                break;
            out.append(buf.data(), size_t(done));
        }
        c.Convert(nullptr, 0, nullptr);
        std::fclose(f);
        if (std::string(charset) == "utf-8") {
            EXPECT_EQ(out, want);
        } else {
            std::u16string w = plat::utf8_to_utf16(want);
            EXPECT_EQ(out, std::string(reinterpret_cast<const char*>(w.data()), w.size() * 2));
        }
    }
}

// Engine output read back for a reader: Arabic words inside English text are shown romanised.
TEST(RomanizeReadBack, ArabicWordsInEnglishOutputReadBackRomanised)
{
    ExpectReadBack((1u << 16) | 9u, kvtext::CTStreamConverter::ConvRomanize, // Arabic to English
                   N(1256, "The كتاب is here, $$<x كتاب>$$ and ok.\r\n"),
                   "The (ktab) is here, $$<x كتاب>$$ and ok.\r\n");
    // A language without a scheme gives no romaniser, and the text reads back plain.
    EXPECT_FALSE(MakeTextRomanizer(9)->IsLoaded());
}

// Reading an Urdu-English translation, the words the dictionary lacked (Urdu script in the English)
// come out in Latin letters in their place, capitalised as names; English words, marked-up spans
// and punctuation stay as they are.
TEST(RomanizeReadBack, UrduWordsInEnglishOutputReadBackInLatinLetters)
{
    ExpectReadBack((32u << 16) | 9u, kvtext::CTStreamConverter::ConvRomanizeInPlace, // Urdu to English
                   N(1256, "Dr ناديہ came to لاہور, $$<x کتاب>$$ and (گڑھ).\r\n"),
                   "Dr Nadia came to Lahor, $$<x کتاب>$$ and (Garh).\r\n");
}

// A line the pair could not translate at all reaches the English reader in Latin letters too, with
// or without a letter only Urdu writes; a line in Arabic or Persian (letters Urdu does not write)
// keeps its script.
TEST(RomanizeReadBack, UntranslatedLineRomanisedOnlyWhenUrdu)
{
    struct Case {
        const char* engine;
        const char* want;
    } cases[] = {
        {"ژوبستاني\r\n", "Zhobsatani\r\n"},
        {"کتاب ہے.\r\n", "Katab He.\r\n"},
        {"12, ژالہ!\r\n", "12, Zhala!\r\n"},
        {"هذا كتاب.\r\n", "هذا كتاب.\r\n"},
        {"اين خانه است.\r\n", "اين خانه است.\r\n"},
        {"The ژالہ.\r\nهذا كتاب.\r\nژالہ\r\n", "The Zhala.\r\nهذا كتاب.\r\nZhala\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.engine);
        ExpectReadBack((32u << 16) | 9u, kvtext::CTStreamConverter::ConvRomanizeInPlace, N(1256, c.engine),
                       c.want);
    }
}

} // namespace
