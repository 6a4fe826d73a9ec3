// The Korean library: syllables to letter parts and back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/segment/korean.h"

namespace
{

char* copy(const std::string& s)
{
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// kstr2pts of text, or "<null>".
std::string parts(const std::string& text)
{
    char* r = kstr2pts(copy(text));
    std::string s = r ? r : "<null>";
    std::free(r);
    return s;
}

std::string syllables(const std::string& text)
{
    char* p = copy(text);
    char* r = kpts2sbl(p);
    std::string s = r ? r : "<null>";
    std::free(p);
    return s;
}

TEST(Korean, EverySyllableRoundTrips)
{
    korean_init();
    ASSERT_EQ(korean_syllable_count(), 2350);
    for (int i = 0; i < korean_syllable_count(); ++i) {
        uint16_t code = korean_syllable_code(i);
        std::string s = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
        std::string p = parts(s);
        ASSERT_NE(p, "<null>") << std::hex << code;
        ASSERT_EQ(p.size() % 2, 0u);
        ASSERT_EQ(syllables(p), s) << std::hex << code;
    }
    korean_release();
}

TEST(Korean, PartsOfSyllables)
{
    struct Case {
        std::string in, want;
    };
    const std::vector<Case> cases = {
        {"\xB0\xA1", "\xA4\xA1\xA4\xBF\xA4\xD4"},                 // KIYEOK A, no final
        {"\xB1\xA5", "\xA4\xA1\xA4\xC7\xA4\xBF\xA4\xD3\xA4\xD4"}, // KIYEOK WAE: O A I
        {"\xB0\xA2", "\xA4\xA1\xA4\xBF\xA4\xA1"},                 // KIYEOK A KIYEOK
        {"\xB4\xDF", "\xA4\xA7\xA4\xBF\xA4\xA9\xA4\xA1"},         // TIKEUT A RIEUL+KIYEOK
        {"abc", "abc"},
        {"a\xB0\xA1"
         "b",
         "a\xA4\xA1\xA4\xBF\xA4\xD4"
         "b"},
        {"\xA1\xA1", "<null>"}, // not a syllable
    };
    for (const Case& c : cases)
        EXPECT_EQ(parts(c.in), c.want) << c.in;
}

TEST(Korean, LettersBackToSyllables)
{
    struct Case {
        std::string in, want;
    };
    const std::vector<Case> cases = {
        {"abc", "abc"},
        {"\xA4\xA1\xA4\xBF\xA4\xD4\xA4\xA1\xA4\xBF\xA4\xA1", "\xB0\xA1\xB0\xA2"}, // two syllables
        {"\xA4\xA1\xA4\xBF"
         "x",
         "\xB0\xA1"
         "x"},                                                  // final left out
        {"\xA4\xA8\xA4\xC7\xA4\xB1", "@@"},                     // SSANGTIKEUT O MIEUM: no KS syllable
        {"\xA4\xA1\xA4\xD3\xA4\xD3\xA4\xD3\xA4\xD3", "<null>"}, // four vowel letters
    };
    for (const Case& c : cases)
        EXPECT_EQ(syllables(c.in), c.want) << c.in;
}

} // namespace
