// The guessing front over a small model installed in a temporary tools folder.
#include "manager/langid/langid_guess.h"
#include "manager/tests/langid_fixture.h"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace langid;
using namespace langid_test;

namespace
{

// Gives an empty string for a code that has no sample.
std::string Text(uint8_t code)
{
    for (const Sample& s : Samples())
        if (s.code == code)
            return s.text;
    return {};
}

// Deterministic noise from a linear congruential generator with a fixed seed. Unsigned overflow
// wraps the state mod 2^32. Only the top byte is kept, because the low bits of such a generator
// repeat with short periods.
std::string Noise(size_t n)
{
    std::string s;
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s.push_back(char(x >> 24));
    }
    return s;
}

class LangIdGuess : public ::testing::Test
{
  protected:
    // The process-wide guesser is reset first, so a model opened or a failure remembered by an
    // earlier test does not carry over. The model is written as tools/qolt.dat under the install
    // path.
    void SetUp() override
    {
        ResetGlobalLangIdGuesser();
        std::filesystem::create_directories(install.path + "/tools");
        install.Write("tools/qolt.dat", WriteQoltModel(SampleModel()));
    }
    void TearDown() override { ResetGlobalLangIdGuesser(); }
    // Each call overwrites in.txt with the new bytes. The result pairs the returned language
    // number with the charset name written to out.
    std::pair<int, std::string> Guess(const std::string& bytes, int hint = 0)
    {
        const std::string path = files.Write("in.txt", bytes);
        // The buffer starts as "untouched", so a call that writes no name still leaves a readable
        // string. Its 32 bytes bound the name's length.
        char out[32] = "untouched";
        const int r = GuessFileEncoding(install.path, path.c_str(), out, sizeof out, hint);
        return {r, out};
    }
    TempDir install, files;
};

TEST_F(LangIdGuess, NamesLanguageAndCharsetOfFiles)
{
    // The language numbers are the guesser's own scale, not the sample codes: French text (code 5)
    // comes back as 12 and Russian (2) as 25. DOS cp866 Russian is named by its Windows
    // counterpart. UTF-16BE is called ucs-2-be with or without a mark. NULs and two broken bytes
    // inside UTF-8 Urdu still leave it UTF-8.
    struct {
        const char* name;
        std::string bytes;
        int language;
        const char* charset;
    } cases[] = {
        {"UTF-8 French", Text(5), 12, "UTF-8"},
        {"cp1251 Russian", Encode("CP1251", Text(2)), 25, "WINDOWS-1251"},
        {"ISO-8859-1 German", Encode("ISO-8859-1", Text(6)), 7, "ISO-8859-1"},
        {"windows-1256 Urdu", Encode("CP1256", Text(41)), 32, "WINDOWS-1256"},
        {"windows-1256 Farsi", Encode("CP1256", Text(40)), 41, "WINDOWS-1256"},
        {"UTF-16LE Russian with a mark", "\xff\xfe" + Utf16le(Text(2)), 25, "Unicode"},
        {"cp866 Russian", Encode("CP866", Text(2)), 25, "WINDOWS-1251"},
        {"KOI8-R Russian", Encode("KOI8-R", Text(2)), 25, "KOI8-R"},
        {"UTF-8 Urdu with a NUL", Text(41).substr(0, 20) + std::string(1, '\0') + Text(41).substr(20), 32,
         "UTF-8"},
        {"UTF-8 Urdu after a NUL", std::string("a\0", 2) + Text(41), 32, "UTF-8"},
        {"UTF-8 Urdu with two damaged bytes", Text(41) + "\xff\xfe " + Text(41), 32, "UTF-8"},
        {"UTF-16BE Urdu without a mark", Encode("UTF-16BE", Text(41)), 32, "ucs-2-be"},
        {"UTF-16BE Russian with a mark", "\xfe\xff" + Encode("UTF-16BE", Text(2)), 25, "ucs-2-be"},
    };
    // No reset happens between cases, so all of them go through one global guesser.
    for (auto& c : cases) {
        const auto [language, charset] = Guess(c.bytes);
        EXPECT_EQ(language, c.language) << c.name;
        EXPECT_EQ(charset, c.charset) << c.name;
    }
}

TEST_F(LangIdGuess, HintsDoNotPinTheAllowedLanguages)
{
    // The steps run in order on one guesser. Each call's hint sets the allowed languages afresh,
    // so a hint of 0 after the Arabic-only hint lets Urdu win again.
    const std::string urdu = Encode("CP1256", Text(41));
    struct {
        int hint;
        int language;
    } steps[] = {
        {1, 1},      // Arabic only: Urdu text can only be Arabic
        {0, 32},     // every language again
        {32, 32},    // Urdu
        {0x0401, 1}, // Arabic with a sub-language
        {33, 32},    // a language without a row allows them all
    };
    for (auto& s : steps)
        EXPECT_EQ(Guess(urdu, s.hint).first, s.language) << "hint " << s.hint;
}

TEST_F(LangIdGuess, HintsGiveAUsableList)
{
    struct {
        int hint;
        std::vector<uint8_t> codes; // empty: every row
    } cases[] = {{1, {20}}, {32, {41}}, {99, {42}}, {0x0401, {20}}, {0x0429, {40}}, {33, {}}, {0, {}}};
    // Here a LangIdGuesser is opened directly for each hint, and a hint of 0 is passed as no hint
    // at all (null pointer, count 0).
    const std::string model = install.path + "/tools/qolt.dat";
    for (auto& c : cases) {
        LangIdGuesser g;
        ASSERT_EQ(g.Open(model.c_str(), c.hint ? &c.hint : nullptr, c.hint ? 1 : 0), 0);
        // allowedCodes is a NUL-ended byte list, so strlen gives its length.
        const std::vector<uint8_t> got(g.allowedCodes,
                                       g.allowedCodes + std::strlen(reinterpret_cast<char*>(g.allowedCodes)));
        // A hint without a row (33) and no hint give the same full list: 38 codes starting at 17.
        // Hint 0x0401 gives the same list as 1.
        if (c.codes.empty()) {
            EXPECT_EQ(got.size(), 38u) << c.hint;
            EXPECT_EQ(got.front(), 17) << c.hint;
        } else {
            EXPECT_EQ(got, c.codes) << c.hint;
        }
    }
}

// With no language found, the language is 0 and the charset is a default chosen by the hint. These
// fallback names are lower case, unlike the names of detected charsets. UTF-16BE is still named
// even though its digits give no language.
TEST_F(LangIdGuess, NothingFoundFallsBack)
{
    struct {
        const char* name;
        std::string bytes;
        int hint;
        const char* charset;
    } cases[] = {
        {"digits only", "12345 67890 13579 24680\r\n", 0, "windows-1252"},
        {"digits only, Russian hint", "12345 67890 13579 24680\r\n", 25, "windows-1251"},
        {"UTF-16BE without a mark is not guessed", Encode("UTF-16BE", "12 34 56 78 90 12 34"), 0, "ucs-2-be"},
        {"random bytes are no language", Noise(3000), 0, "windows-1252"},
        {"random bytes are no language, Urdu hint", Noise(3000), 32, "windows-1256"},
    };
    for (auto& c : cases) {
        const auto [language, charset] = Guess(c.bytes, c.hint);
        EXPECT_EQ(language, 0) << c.name;
        EXPECT_EQ(charset, c.charset) << c.name;
    }
}

TEST_F(LangIdGuess, MissingModelUsesTheFallbackForGood)
{
    std::filesystem::remove(install.path + "/tools/qolt.dat");
    // With the model missing, the answer is language 0 and "utf-8".
    EXPECT_EQ(Guess(Text(5)), (std::pair<int, std::string>{0, "utf-8"}));
    // The remembered failure is cleared only by ResetGlobalLangIdGuesser, which SetUp and TearDown
    // call.
    install.Write("tools/qolt.dat", WriteQoltModel(SampleModel()));
    EXPECT_EQ(Guess(Text(5)).first, 0); // opening failed once: the process stops asking
}

// Utf8SampleToUnits returns UTF-16 units when it accepts the whole sample as UTF-8, and an empty
// string otherwise. Overlong forms, encoded surrogates and surplus continuation bytes reject the
// sample. A character cut at the very end, a NUL, and one or two bad bytes among many good
// characters do not. Plain ASCII is refused, leaving it to the identifier.
TEST(LangIdGuessUtf8, TheWholeSampleIsJudged)
{
    struct {
        const char* name;
        std::string bytes;
        bool utf8;
    } cases[] = {
        {"é", "caf\xc3\xa9", true},
        {"cp1252 text whose first pair looks like UTF-8", "\xc3\xa9t\xe9 caf\xe9", false},
        {"E0 9F 80 (overlong)", "a\xe0\x9f\x80", false},
        {"C3 and two continuation bytes", "a\xc3\xa9\xa9", false},
        {"an emoji, four bytes", "ok \xf0\x9f\x98\x80 fine \xc3\xa9", true},
        {"an encoded surrogate", "a\xed\xa0\x80", false},
        {"cut inside the last character", "caf\xc3\xa9 na\xc3", true},
        {"one bad byte among twenty characters",
         "\xd8\xa7\xd8\xa8 x" + std::string(18, 'a') + "\xff" +
             [] {
                 std::string r;
                 for (int i = 0; i < 18; ++i)
                     r += "\xd8\xaa";
                 return r;
             }(),
         true},
        {"a NUL in UTF-8", std::string("caf\xc3\xa9\0 ok", 9), true},
        {"two bad bytes in a line of sixteen Urdu letters",
         "\xd9\x85\xdb\x8c\xda\xba \xd9\x86\xdb\x92 \xff\x80 \xd9\x82\xd9\x85\xd9\x82\xd9\x85\xdb\x81 "
         "\xd8\xae\xd8\xb1\xdb\x8c\xd8\xaf\xd8\xa7\xdb\x94",
         true},
        {"Urdu in windows-1256, two of its pairs well-formed UTF-8", "\xc7\x90\xd1 \xc2\x81 \x98\xca\xc7\xc8",
         false},
        {"pure ASCII is left to the identifier", "plain", false},
    };
    for (auto& c : cases) {
        const std::u16string u =
            Utf8SampleToUnits(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(!u.empty(), c.utf8) << c.name;
    }
    const std::string emoji = "\xf0\x9f\x98\x80";
    // A four-byte sequence becomes two UTF-16 units: the surrogate pair of U+1F600.
    EXPECT_EQ(Utf8SampleToUnits(reinterpret_cast<const uint8_t*>(emoji.data()), 4), u"\U0001F600");
}

TEST(LangIdGuessNames, CharsetNamesAndDosCounterparts)
{
    // A pair CharsetName does not know comes back as "Unknown". WindowsLanguageId gives -1 for an
    // unknown code, and codes 16 and 23 share 9. A DOS page with no Windows counterpart maps to
    // "".
    EXPECT_STREQ(LangIdGuesser::CharsetName(16, 11), "MSDOS-437");
    EXPECT_STREQ(LangIdGuesser::CharsetName(29, 3), "Unicode");
    EXPECT_STREQ(LangIdGuesser::CharsetName(31, 6), "ISO-2022-JP");
    EXPECT_STREQ(LangIdGuesser::CharsetName(99, 13), "Unknown");
    EXPECT_EQ(LangIdGuesser::WindowsLanguageId(99), -1);
    EXPECT_EQ(LangIdGuesser::WindowsLanguageId(16), 9);
    EXPECT_EQ(LangIdGuesser::WindowsLanguageId(23), 9);
    struct {
        const char* dos;
        const char* windows;
    } cases[] = {{"MSDOS-437", "WINDOWS-1252"},
                 {"MSDOS-850", "WINDOWS-1252"},
                 {"CP866", "WINDOWS-1251"},
                 {"MSDOS-864", "WINDOWS-1256"},
                 {"MSDOS-869", ""},
                 {"MSDOS-1", ""}};
    for (auto& c : cases)
        EXPECT_EQ(WindowsNameForDosCharset(c.dos), c.windows) << c.dos;
}

TEST(LangIdGuessSpans, MarkupSpansAreRemoved)
{
    // StripMarkupSpans compacts the buffer in place and returns the new length. It drops each
    // closed $$…$$ span together with the punctuation and whitespace right after it, and keeps an
    // unclosed "$$". In these cases from ends at the last kept byte, or at the start of a pair
    // still open.
    struct {
        std::string in, out;
        size_t from;
    } cases[] = {
        {"abc $$<x>$$.\r\ndef", "abc def", 6},
        {"a$b$$c", "a$b$$c", 3}, // open: kept, examined again later
        {"$$x$$$$y$$\tz", "z", 0},
        {"end$", "end$", 3},
    };
    for (auto& c : cases) {
        std::string s = c.in;
        size_t from = 0;
        const size_t n = StripMarkupSpans(reinterpret_cast<uint8_t*>(s.data()), s.size(), &from);
        EXPECT_EQ(s.substr(0, n), c.out) << c.in;
        EXPECT_EQ(from, c.from) << c.in;
    }
}

TEST(LangIdGuessSpans, ASpanClosedByALaterReadIsRemoved)
{
    TempDir install, files;
    std::filesystem::create_directories(install.path + "/tools");
    install.Write("tools/qolt.dat", WriteQoltModel(SampleModel()));
    // This test has no fixture, so it resets the global guesser itself before and after.
    ResetGlobalLangIdGuesser();
    // The opening pair sits near the end of the first read; the closing pair comes with the next.
    std::string text;
    // 2000 bytes of repeated French, cut wherever byte 2000 falls, followed by a 1000-byte span
    // and more French. The expected 12 is the answer for French text.
    while (text.size() < 2000)
        text += Text(5) + "\n";
    text.resize(2000);
    text += "$$" + std::string(1000, 'Q') + "$$\n" + Text(5);
    const std::string path = files.Write("long.txt", text);
    char out[32] = {};
    EXPECT_EQ(GuessFileEncoding(install.path, path.c_str(), out, sizeof out, 0), 12);
    ResetGlobalLangIdGuesser();
}

} // namespace
