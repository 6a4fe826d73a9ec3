/*
 * Checks CodePageConverter and the table functions behind it in both directions: UTF-8, UTF-16 in
 * either byte order, UTF-7, single-byte pages with their own tables, and pages the platform
 * converts. The Decode and Encode helpers pass a capacity in and read back how much was written.
 * That is how the tests show that output stops at whole characters when space runs out. Table
 * tests check that each own table round-trips all 256 bytes, that encoding picks the first
 * matching byte, and that each table agrees with iconv except at listed bytes. Byte-order marks
 * and signatures are covered through the converter's flag and through SniffBom.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <set>

#include <string>
#include <vector>

#include "server/support/codepage_converter.h"
#include "server/support/text.h"

namespace telvane
{
namespace
{

std::string Bytes(std::initializer_list<int> v)
{
    std::string s;
    for (int b : v)
        s += static_cast<char>(b);
    return s;
}

// The capacity goes in through units, and the number of units written comes back in it; the string
// is then cut to that length.
std::u16string Decode(int cp, bool bom, const std::string& in, size_t capacity = 64)
{
    std::u16string out(capacity, u'\0');
    size_t units = capacity;
    CodePageConverter(bom, cp).Decode(in.data(), in.size(), out.data(), units);
    out.resize(units);
    return out;
}

// Same contract as Decode, counting bytes instead of units.
std::string Encode(int cp, bool bom, const std::u16string& in, size_t capacity = 64)
{
    std::string out(capacity, '\0');
    size_t bytes = capacity;
    CodePageConverter(bom, cp).Encode(in.data(), in.size(), out.data(), bytes);
    out.resize(bytes);
    return out;
}

struct DecodeRow {
    const char* name;
    int cp;
    bool bom;
    std::string in;
    std::u16string out;
};

TEST(CodePageConverter, DecodeRows)
{
    // UTF-8 decoding keeps encoded surrogates and the overlong NUL, and still consumes a bad
    // continuation byte as one character. It maps a lone continuation byte to U+0080 and anything
    // past plane 16 to U+FFFD, and drops a truncated tail. A mark is skipped only with the flag
    // set and only if it fits the page, so 1201 reads FF FE as U+FFFE.
    const std::vector<DecodeRow> rows = {
        {"utf8 two-byte", 65001, false, Bytes({0xC3, 0xA9}), u"\u00E9"},
        {"utf8 astral pair", 65001, false, Bytes({0xF0, 0x9F, 0x98, 0x80}), u"\xD83D\xDE00"},
        {"utf8 encoded surrogate kept", 65001, false, Bytes({0xED, 0xA0, 0x80}), u"\xD800"},
        {"utf8 overlong nul", 65001, false, Bytes({0xC0, 0x80}), std::u16string(1, u'\0')},
        {"utf8 bad continuation taken", 65001, false, Bytes({0xC3, 0x41}), u"\u0081"},
        {"utf8 lone continuation", 65001, false, Bytes({0x80}), u"\u0080"},
        {"utf8 beyond plane 16", 65001, false, Bytes({0xF4, 0x90, 0x80, 0x80}), u"\uFFFD"},
        {"utf8 truncated tail dropped", 65001, false, Bytes({0x41, 0xE2, 0x82}), u"A"},
        {"utf8 bom skipped with flag", 65001, true, Bytes({0xEF, 0xBB, 0xBF, 0x41}), u"A"},
        {"utf8 bom kept without flag", 65001, false, Bytes({0xEF, 0xBB, 0xBF, 0x41}), u"\uFEFFA"},
        {"utf16be does not skip an le mark", 1201, true, Bytes({0xFF, 0xFE}), u"\uFFFE"},
        {"utf16le odd byte ignored", 1200, false, Bytes({0x41, 0x00, 0x42}), u"A"},
        {"utf16le mark skipped with flag", 1200, true, Bytes({0xFF, 0xFE, 0x41, 0x00}), u"A"},
        {"utf16be swapped", 1201, false, Bytes({0x00, 0x41, 0x20, 0xAC}), u"A\u20AC"},
        {"1252 euro", 1252, false, Bytes({0x80}), u"\u20AC"},
        {"1252 unassigned as C1", 1252, false, Bytes({0x81, 0x8D, 0x8F, 0x90, 0x9D}),
         u"\u0081\u008D\u008F\u0090\u009D"},
        {"mac euro and ohm sign", 2, false, Bytes({0xDB, 0xBD}), u"\u20AC\u2126"},
        {"437 controls and box", 437, false, Bytes({0x01, 0x7F, 0xC9}), u"\u0001\u007F\u2554"},
        {"850 latin", 850, false, Bytes({0x82, 0xD5}), u"\u00E9\u0131"},
        {"1253 private slots", 1253, false, Bytes({0xAA, 0xD2, 0xFF, 0x88}), u"\uF8F9\uF8FA\uF8FB\u0088"},
        {"1254 unassigned", 1254, false, Bytes({0x8E, 0x9E, 0xF0}), u"\u008E\u009E\u011F"},
        {"1255 deviations", 1255, false, Bytes({0xCA, 0xD9, 0xDF, 0xFB, 0xFC, 0xFF}),
         u"\u05BA\uF88D\uF893\uF894\uF895\uF896"},
        {"1256 arabic", 1256, false, Bytes({0xC7, 0x81}), u"\u0627\u067E"},
        {"utf7 signature skipped, rest by the platform", 65000, true, "+/v8-A+IKw-", u"A\u20AC"},
    };
    // In the single-byte rows, 1252 decodes unassigned bytes to the C1 control of the same value,
    // and 1253 and 1255 send some bytes to private-use units. For 65000 the signature is skipped
    // and the rest is left to the platform.
    for (const auto& r : rows)
        EXPECT_EQ(Decode(r.cp, r.bom, r.in), r.out) << r.name;
}

TEST(CodePageConverter, DecodeStopsWhenOutputIsFull)
{
    // A pair needs two units; with one left, decoding stops before it.
    EXPECT_EQ(Decode(65001, false, Bytes({0x41, 0xF0, 0x9F, 0x98, 0x80}), 2), u"A");
    // A single-byte page writes one unit per byte, so capacity 3 keeps abc.
    EXPECT_EQ(Decode(1252, false, "abcdef", 3), u"abc");
    // For 1200 each unit takes two bytes, so capacity 2 keeps A and B out of four units.
    EXPECT_EQ(Decode(1200, false, Bytes({0x41, 0, 0x42, 0, 0x43, 0, 0x44, 0}), 2), u"AB");
    // The skipped mark uses no output space, so capacity 1 still holds A.
    EXPECT_EQ(Decode(1201, true, Bytes({0xFE, 0xFF, 0, 0x41, 0, 0x42}), 1), u"A");
}

TEST(CodePageConverter, Utf16EncodeStopsWhenOutputIsFull)
{
    struct Row {
        int cp;
        bool bom;
        size_t capacity;
        std::string out;
    } rows[] = {
        {1200, false, 5, Bytes({0x41, 0, 0x42, 0})},
        {1200, true, 5, Bytes({0xFF, 0xFE, 0x41, 0})},
        {1201, true, 2, Bytes({0xFE, 0xFF})},
        {1201, false, 3, Bytes({0, 0x41})},
    };
    // Only whole UTF-16 units are written. For 1200, capacity 5 holds two units, or the mark and
    // A. For 1201, capacity 2 holds only the mark and capacity 3 only A.
    for (const Row& r : rows) {
        // A buffer of its own exact size, so that a write past it is caught.
        std::vector<char> out(r.capacity);
        size_t bytes = r.capacity;
        CodePageConverter(r.bom, r.cp).Encode(u"ABC", 3, out.data(), bytes);
        EXPECT_EQ(std::string(out.data(), bytes), r.out) << r.cp << " capacity " << r.capacity;
    }
    // Decoding 1200 into a one-unit buffer stops after A and reports 1.
    std::vector<char16_t> units(1);
    size_t n = 1;
    CodePageConverter(false, 1200).Decode("A\0B\0", 4, units.data(), n);
    EXPECT_EQ(n, 1u);
}

TEST(CodePageConverter, NarrowToWideMatchesTheTerminatedConversion)
{
    // The direct conversion against the general one over text with a NUL appended.
    uint32_t seed = 7;
    // A linear congruential generator with a fixed seed, returning the top 8 bits, so the cases
    // repeat on every run.
    auto rnd = [&] { return seed = seed * 1664525u + 1013904223u, seed >> 24; };
    for (int cp : {65001, 1252, 2, 437}) {
        for (int i = 0; i < 400; ++i) {
            std::string text;
            size_t len = rnd() % 12;
            for (size_t k = 0; k < len; ++k)
                text += static_cast<char>(rnd() % 3 == 0 ? 0x41 + rnd() % 26 : rnd());
            std::string withNul = text + '\0';
            // The general conversion is given a length that includes the NUL, and both results
            // must be equal.
            EXPECT_EQ(NarrowToWide(text, cp),
                      MultiByteToWideString(withNul.data(), withNul.size(), cp, false))
                << cp << " case " << i;
        }
    }
}

struct EncodeRow {
    const char* name;
    int cp;
    bool bom;
    std::u16string in;
    std::string out;
    size_t capacity = 64;
};

TEST(CodePageConverter, EncodeRows)
{
    // UTF-8 encodes lone surrogates as three bytes and never writes part of a sequence. With é A
    // é, capacity 2 stops after the first é and capacity 4 stops after A, because the second é
    // would need 5 bytes. A mark or signature that does not fit leaves the output empty, as does
    // capacity 1 for UTF-16.
    const std::vector<EncodeRow> rows = {
        {"utf8 two-byte", 65001, false, u"\u00E9", Bytes({0xC3, 0xA9})},
        {"utf8 pair", 65001, false, u"\xD83D\xDE00", Bytes({0xF0, 0x9F, 0x98, 0x80})},
        {"utf8 lone high surrogate", 65001, false, u"\xD800", Bytes({0xED, 0xA0, 0x80})},
        {"utf8 lone low surrogate", 65001, false, u"\xDC00x", Bytes({0xED, 0xB0, 0x80, 0x78})},
        {"utf8 no partial sequence", 65001, false, u"\u00E9A\u00E9", Bytes({0xC3, 0xA9}), 2},
        {"utf8 no partial sequence 2", 65001, false, u"\u00E9A\u00E9", Bytes({0xC3, 0xA9, 0x41}), 4},
        {"utf8 mark", 65001, true, u"A", Bytes({0xEF, 0xBB, 0xBF, 0x41})},
        {"utf8 mark does not fit", 65001, true, u"A", "", 2},
        {"utf16le mark", 1200, true, u"ABC", Bytes({0xFF, 0xFE, 0x41, 0, 0x42, 0, 0x43, 0})},
        {"utf16be mark", 1201, true, u"A", Bytes({0xFE, 0xFF, 0, 0x41})},
        {"utf16 capacity below two", 1200, false, u"A", "", 1},
        {"mac greek omega is not the ohm sign", 2, false, u"\u03A9\u2126", Bytes({'?', 0xBD})},
        {"1252 euro", 1252, false, u"\u20AC\u0081", Bytes({0x80, 0x81})},
        {"1252 unmappable", 1252, false, u"\u4E00", "?"},
        {"1252 clamps to capacity", 1252, false, u"abcdef", "abc", 3},
        {"437", 437, false, u"\u2554\u00C7", Bytes({0xC9, 0x80})},
        {"utf7 signature then the platform", 65000, true, u"A\u20AC", "+/v8-A+IKw-"},
        {"utf7 signature does not fit", 65000, true, u"A", "", 4},
    };
    // In the single-byte rows an unmappable unit becomes '?'. Greek capital omega has no byte in
    // page 2, while the ohm sign maps to BD, as it decodes; 1252 writes U+0081 back as 81.
    for (const auto& r : rows)
        EXPECT_EQ(Encode(r.cp, r.bom, r.in, r.capacity), r.out) << r.name;
}

TEST(CodePageConverter, TablesRoundTripEveryByte)
{
    for (int cp : {1252, 2, 437, 850, 1253, 1254, 1255, 1256}) {
        const char16_t* table = SingleByteTable(cp);
        ASSERT_NE(table, nullptr);
        std::string all;
        for (int b = 0; b < 256; ++b)
            all += static_cast<char>(b);
        std::u16string wide(256, u'\0');
        size_t units = 256;
        DecodeByTable(table, all.data(), all.size(), wide.data(), units);
        std::string back(256, '\0');
        size_t bytes = 256;
        // Encoding the 256 decoded units must give back every byte, which holds only if no two
        // bytes of a table decode to the same unit.
        EncodeByTable(table, wide.data(), wide.size(), back.data(), bytes);
        EXPECT_EQ(back, all) << cp;
    }
}

// Every UTF-16 unit encodes to the first byte whose table entry holds it, else '?'; a table of the
// caller's own (here one holding a value twice) is searched the same way.
TEST(CodePageConverter, TableEncodingMatchesFirstEntryForEveryUnit)
{
    std::vector<char16_t> ownTable(256);
    for (int b = 0; b < 256; ++b)
        ownTable[b] = static_cast<char16_t>(0x0400 + b % 128);
    std::vector<const char16_t*> tables = {ownTable.data()};
    for (int cp : {1252, 2, 437, 850, 1253, 1254, 1255, 1256})
        tables.push_back(SingleByteTable(cp));
    // All 65536 units, including surrogates and the zero unit.
    std::u16string every(0x10000, u'\0');
    for (size_t u = 0; u < every.size(); ++u)
        every[u] = static_cast<char16_t>(u);
    for (size_t t = 0; t < tables.size(); ++t) {
        const char16_t* table = tables[t];
        std::string expected(every.size(), '?');
        std::vector<bool> seen(every.size(), false);
        for (int b = 0; b < 256; ++b) {
            // Later bytes with a value already seen are skipped, so the first byte holding each
            // value is the expected one; every other unit stays '?'.
            if (seen[table[b]])
                continue;
            seen[table[b]] = true;
            expected[table[b]] = static_cast<char>(b);
        }
        std::string out(every.size(), '\0');
        size_t bytes = out.size();
        EncodeByTable(table, every.data(), every.size(), out.data(), bytes);
        // One byte comes out per unit, '?' included.
        ASSERT_EQ(bytes, every.size());
        for (size_t u = 0; u < every.size(); ++u)
            ASSERT_EQ(out[u], expected[u]) << "table " << t << " unit " << u;
    }
}

TEST(CodePageConverter, SniffBom)
{
    struct Row {
        std::string in;
        int cp, confidence, length;
    };
    // The fallback page is whatever SniffBom returns for empty input; this call also shows that
    // null output pointers are accepted.
    const int ansi = SniffBom("", 0, nullptr, nullptr);
    const std::vector<Row> rows = {
        {Bytes({0xFF, 0xFE, 0, 0}), 1200, 100, 2},
        {Bytes({0xFE, 0xFF}), 1201, 100, 2},
        {Bytes({0xEF, 0xBB, 0xBF}), 65001, 100, 3},
        {Bytes({0xEF, 0xBB}), ansi, 0, 0},
        {"+/v8-x", 65000, 100, 5},
        {"+/v8-", 65000, 100, 5},
        {"+/v8", ansi, 0, 0},
    };
    // A UTF-16LE mark followed by two zero bytes still reads as 1200. An incomplete UTF-8 mark, or
    // a UTF-7 signature without its closing '-', gives the fallback page with confidence and
    // length 0. A complete signature has length 5 whether or not text follows.
    for (const auto& r : rows) {
        int confidence = -1, length = -1;
        EXPECT_EQ(SniffBom(r.in.data(), r.in.size(), &confidence, &length), r.cp);
        EXPECT_EQ(confidence, r.confidence);
        EXPECT_EQ(length, r.length);
    }
}

TEST(CodePageConverter, EstimateEncodedSize)
{
    struct Row {
        int cp;
        bool bom;
        size_t expected;
    };
    for (const Row& r : std::vector<Row>{{1252, false, 10},
                                         {2, true, 10},
                                         {932, false, 20},
                                         {65000, true, 65},
                                         {65001, true, 83},
                                         {1200, true, 82},
                                         {1256, false, 80}})
        EXPECT_EQ(CodePageConverter(r.bom, r.cp).EstimateEncodedSize(nullptr, 10), r.expected) << r.cp;
}

TEST(CodePageConverter, PlatformPagesMatchIconvSamples)
{
    // Pages outside the own tables go to the platform: Cyrillic, GBK and the encoding side of 1253.
    EXPECT_EQ(WideToNarrow(u"\u0416", 1251), Bytes({0xC6}));
    EXPECT_EQ(NarrowToWide(Bytes({0xC6}), 1251), u"\u0416");
    EXPECT_EQ(NarrowToWide(Bytes({0xD6, 0xD0}), 936), u"\u4E2D");
    EXPECT_EQ(WideToNarrow(u"\u03A9", 1253), Bytes({0xD9}));
    // 932 decodes the two bytes 88 9F to one unit.
    EXPECT_EQ(NarrowToWide(Bytes({0x88, 0x9F}), 932), u"\u4E9C");
}

// Every byte of each own table against the C library's converter; the bytes listed are where this
// system deliberately differs, and for Mac OS Roman also where the C library departs from the
// published table (C6 increment sign, F0 the maker's logo in private use).
TEST(CodePageConverter, OwnTablesAgreeWithIconvOutsideTheirDeviations)
{
    struct Row {
        int cp;
        const char* iconvName;
        std::set<int> deviations;
    };
    const std::vector<Row> rows = {
        {1252, "WINDOWS-1252", {0x81, 0x8D, 0x8F, 0x90, 0x9D}},
        {2, "MACINTOSH", {0xBD, 0xDB, 0xC6, 0xF0}},
        {437, "CP437", {}},
        {850, "CP850", {}},
        {1253,
         "WINDOWS-1253",
         {0x81, 0x88, 0x8A, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x98, 0x9A, 0x9C, 0x9D, 0x9E, 0x9F, 0xAA, 0xD2,
          0xFF}},
        {1254, "WINDOWS-1254", {0x81, 0x8D, 0x8E, 0x8F, 0x90, 0x9D, 0x9E}},
        {1255, "WINDOWS-1255", {0x81, 0x8A, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x9A, 0x9C, 0x9D, 0x9E, 0x9F,
                                0xCA, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xFB, 0xFC, 0xFF}},
        {1256, "WINDOWS-1256", {}},
    };
    for (const auto& r : rows) {
        // iconv converts from the page to UTF-16LE, one byte at a time.
        iconv_t cd = iconv_open("UTF-16LE", r.iconvName);
        ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << r.iconvName;
        const char16_t* table = SingleByteTable(r.cp);
        for (int b = 0; b < 256; ++b) {
            // Null arguments reset the converter's state, so each byte is converted on its own.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            char in = static_cast<char>(b);
            unsigned char out[8];
            char* src = &in;
            char* dst = reinterpret_cast<char*>(out);
            size_t inLeft = 1, outLeft = sizeof out;
            // A byte counts as mapped only if the conversion and the flush both succeed and
            // exactly 2 of the 8 output bytes were used, that is, one UTF-16 unit.
            bool mapped = iconv(cd, &src, &inLeft, &dst, &outLeft) != static_cast<size_t>(-1);
            // Some converters hold a base letter back for composition until flushed.
            mapped = mapped && iconv(cd, nullptr, nullptr, &dst, &outLeft) != static_cast<size_t>(-1) &&
                     outLeft == 6;
            // Listed bytes are converted but not checked.
            if (r.deviations.count(b))
                continue;
            EXPECT_TRUE(mapped) << r.cp << " byte " << b;
            if (mapped) {
                // The unit is assembled little-endian from the first two output bytes.
                EXPECT_EQ(table[b], static_cast<char16_t>(out[0] | (out[1] << 8))) << r.cp << " byte " << b;
            }
        }
        iconv_close(cd);
    }
}

} // namespace
} // namespace telvane
