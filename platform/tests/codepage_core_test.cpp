/*
 * Tests the step-wise UTF-8 and UTF-16 decoders and encoders directly. Each call fills a buffer of
 * fixed capacity and returns a Step, whose read and written counts give the input consumed and the
 * units produced. One table sets the strict and lenient UTF-8 rules side by side, one test shows a
 * step stopping whole at its capacity, and one shows the two rules for a trailing odd byte in
 * UTF-16.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codepage_core.h"

namespace
{

using namespace plat::cpcore;

std::u16string Utf8(Utf8Rule rule, const std::string& in, size_t cap = 16, size_t* read = nullptr)
{
    std::vector<char16_t> out(cap); // exactly `cap`: a write past it is caught
    Step s = decode_utf8(rule, in.data(), in.size(), out.data(), cap);
    if (read)
        *read = s.read;
    // Only the first s.written units are kept, so whatever the buffer holds past them is never
    // compared.
    return std::u16string(out.data(), s.written);
}

TEST(CodePageCore, TheTwoUtf8RulesOnOneTable)
{
    struct Row {
        const char* what;
        std::string in;
        std::u16string strict, lenient;
    } rows[] = {
        {"plain", "a\xC3\xA9", u"a\u00E9", u"a\u00E9"},
        {"astral pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00", u"\xD83D\xDE00"},
        {"overlong NUL", "\xC0\x80", u"\uFFFD\uFFFD", std::u16string(1, u'\0')},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", u"\xD800"},
        {"bad continuation", "\xC3\x41", u"\uFFFD\x41", u"\u0081"},
        {"beyond plane 16", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", u"\uFFFD"},
        {"cut off at the end", "A\xE2\x82", u"A\uFFFD", u"A"},
    };
    for (const Row& r : rows) {
        // Every row runs under both rules; the row's name goes into the failure message.
        EXPECT_EQ(Utf8(Utf8Rule::Strict, r.in), r.strict) << r.what;
        EXPECT_EQ(Utf8(Utf8Rule::Lenient, r.in), r.lenient) << r.what;
    }
}

TEST(CodePageCore, OutputStopsAtItsCapacity)
{
    size_t read = 0;
    for (Utf8Rule rule : {Utf8Rule::Strict, Utf8Rule::Lenient}) {
        EXPECT_EQ(Utf8(rule, "abcdef", 3, &read), u"abc");
        EXPECT_EQ(read, 3u);
        // At capacity 2, 'A' takes one unit and the pair would need two more, so the step ends
        // after one byte of input.
        EXPECT_EQ(Utf8(rule, "A\xF0\x9F\x98\x80", 2, &read), u"A") << "a pair needs two units";
        EXPECT_EQ(read, 1u) << "the character that did not fit is not consumed";
    }
    std::vector<char16_t> units(2);
    // Five bytes and room for two units: four bytes are read and the fifth is left for a later
    // step.
    Step s = decode_utf16(false, OddByte::Replace, "A\0B\0C", 5, units.data(), 2);
    EXPECT_EQ(s.written, 2u);
    EXPECT_EQ(s.read, 4u);
    std::vector<char> bytes(3);
    const char16_t text[] = u"AB";
    // The first argument set to true puts the high byte first, as the expected output shows; three
    // bytes hold only one unit, so one unit is written.
    s = encode_utf16(true, text, 2, bytes.data(), 3);
    EXPECT_EQ(s.written, 2u);
    EXPECT_EQ(std::string(bytes.data(), 2), std::string("\0A", 2));
}

TEST(CodePageCore, Utf16OddByteRules)
{
    std::vector<char16_t> out(4);
    EXPECT_EQ(decode_utf16(false, OddByte::Drop, "A\0B", 3, out.data(), 4).written, 1u);
    // With Replace, the first two bytes give 'A' and the lone third byte gives U+FFFD, yet still
    // counts as read, so read is 3; under Drop, above, that byte adds nothing.
    Step s = decode_utf16(true, OddByte::Replace, "\0AB", 3, out.data(), 4);
    ASSERT_EQ(s.written, 2u);
    EXPECT_EQ(out[0], u'A');
    EXPECT_EQ(out[1], u'\uFFFD');
    EXPECT_EQ(s.read, 3u);
}

} // namespace
