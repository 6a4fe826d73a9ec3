/*
 * Tests the engine-coding layer: finding byte tables and code-page converters by language letters,
 * mapping bytes and strings through the Arabic tables, and encoding and decoding the Pashto page.
 * It also covers the file-level calls: conversion, the RTF header, and plain or RTF export, along
 * with their return codes. File tests go through the TextTest fixture's WriteFile, Path and
 * ReadFile, plus a System helper that builds the EngineCodingSystem each call needs.
 */
#include <gtest/gtest.h>

#include <string>

#include "manager/text/enginecoding.h"
#include "text_fixture.h"

using namespace kvtext;

// Full codes match in either order and in upper case ("AR-EN", "EN-AR"), but lower-case "ar-en"
// finds nothing. A lone "u" finds the Pashto converter, "au" finds both kinds, and "ye" and the
// empty code find neither.
TEST(EngineCoding, TablesByCode)
{
    const struct {
        const char* code;
        bool arabic;
        bool pashto;
    } rows[] = {{"ae", true, false},     {"ea", true, false}, {"AR-EN", true, false}, {"EN-AR", true, false},
                {"ar-en", false, false}, {"ue", false, true}, {"eu", false, true},    {"u", false, true},
                {"ye", false, false},    {"au", true, true},  {"", false, false}};
    for (const auto& r : rows) {
        EXPECT_EQ(FindByteTable(r.code, 0) != nullptr, r.arabic) << r.code;
        EXPECT_EQ(FindByteTable(r.code, 1) != nullptr, r.arabic) << r.code;
        EXPECT_EQ(FindCodePageConverter(r.code, 0) != nullptr, r.pashto) << r.code;
    }
    // Direction 2 is out of range for byte tables. For the converter, directions 0 and 1 give the
    // encode and decode functions, as the next two lines check.
    EXPECT_EQ(FindByteTable("ae", 2), nullptr);
    EXPECT_EQ(FindCodePageConverter("ue", 0)->convert, &EncodePashtoPage);
    EXPECT_EQ(FindCodePageConverter("ue", 1)->convert, &DecodePashtoPage);
}

// Each table is indexed by the input byte, so r.table[r.in] is the mapped byte. Direction 0 maps
// into the engine coding and direction 1 maps back out of it.
TEST(EngineCoding, ArabicByteTables)
{
    const unsigned char* to = FindByteTable("ae", 0);
    const unsigned char* from = FindByteTable("ae", 1);
    const struct {
        const unsigned char* table;
        unsigned char in, out;
    } rows[] = {{to, 0xBF, '?'},   {to, 0xC7, 0xBA},   {to, 0x91, '\''},   {to, 0xA1, ','},
                {to, 0x41, 0x41},  {to, 0xFA, 0xAD},   {from, 0xBA, 0xC7}, {from, 0x95, '5'},
                {from, 0x90, '0'}, {from, 0xED, 0xC2}, {from, 0xDC, 0xC9}, {from, 0x41, 0x41}};
    for (const auto& r : rows)
        EXPECT_EQ(r.table[r.in], r.out) << int(r.in);
    char buf[8];
    MapStringThroughTable("\xC7\xBF"
                          "ab",
                          buf, sizeof buf, "ae");
    EXPECT_STREQ(buf, "\xBA?ab");
    // The reverse string mapping takes the upper-case full code just as the lookup does.
    MapStringThroughTableReverse("\xBA"
                                 "5",
                                 buf, sizeof buf, "AR-EN");
    EXPECT_STREQ(buf, "\xC7"
                      "5");
    // The output is always zero-terminated, so a buffer of 4 keeps 3 characters.
    MapStringThroughTable("abcdef", buf, 4, "ye"); // no table: a copy, cut to the buffer
    EXPECT_STREQ(buf, "abc");
}

TEST(EngineCoding, PashtoPage)
{
    const struct {
        char16_t unit;
        unsigned char byte;
    } rows[] = {{0x0679, 0x8A}, {0x0665, '5'},  {0xFEFF, ' '}, {0x0000, 0}, {0x0628, 0xC8},
                {0x20AC, 0x80}, {0x06CD, 0x80}, {0xFEF5, ' '}, {'A', 'A'}};
    // The unit is split into its low and high byte because the encoder reads UTF-16LE. out starts
    // at 0xEE, so a call that writes nothing fails the check.
    for (const auto& r : rows) {
        unsigned char in[2] = {static_cast<unsigned char>(r.unit & 0xFF),
                               static_cast<unsigned char>(r.unit >> 8)};
        unsigned char out = 0xEE;
        EXPECT_EQ(EncodePashtoPage(in, 1, &out, 1), 1u);
        EXPECT_EQ(out, r.byte) << std::hex << int(r.unit);
    }
    // Decoding is not the inverse of encoding for every byte. 0x8A came from 0x0679 on encode but
    // decodes to 0x0689, while 0xC8 goes back to 0x0628.
    unsigned char b = 0x8A, w[2];
    DecodePashtoPage(&b, 1, w, 1);
    EXPECT_EQ(w[0] | w[1] << 8, 0x0689);
    b = 0xC8;
    DecodePashtoPage(&b, 1, w, 1);
    EXPECT_EQ(w[0] | w[1] << 8, 0x0628);
}

// Gives each test an EngineCodingSystem where only the letters vary. The direction, font and
// height are fixed, and the RTF header rows below expect exactly these values.
class EngineCodingFileTest : public TextTest
{
  protected:
    EngineCodingSystem System(const char* letters)
    {
        EngineCodingSystem s;
        s.letters = letters;
        s.targetDir = 1;
        s.targetFont.pitchAndFamily = 0x22;
        s.targetFont.charset = 178;
        s.targetFont.faceName = "Arial";
        s.targetFont.heightTwips = 240;
        return s;
    }
};

// A return of 0 means success, 3 means the source would not open, and 4 means the target could not
// be created. These codes hold both for a mapped code and for the plain copy used with "ye". The
// zero byte inside the source survives, so conversion works on byte counts, not C strings.
TEST_F(EngineCodingFileTest, ConvertIntoTheEngineCoding)
{
    std::string src = WriteFile("ar", std::string("\xC7\xBF\0x", 4));
    EXPECT_EQ(ConvertFileEncoding(src.c_str(), Path("ar.out").c_str(), "ae"), 0);
    EXPECT_EQ(ReadFile(Path("ar.out")), std::string("\xBA?\0x", 4));
    // A UTF-16 source with an odd byte count loses its last byte.
    std::string ps = WriteFile("ps", Utf16Le("\u0628\u0665") + "\x41");
    EXPECT_EQ(ConvertFileEncoding(ps.c_str(), Path("ps.out").c_str(), "ue"), 0);
    EXPECT_EQ(ReadFile(Path("ps.out")), "\xC8"
                                        "5");
    EXPECT_EQ(ConvertFileEncoding(src.c_str(), Path("ye.out").c_str(), "ye"), 0);
    EXPECT_EQ(ReadFile(Path("ye.out")), ReadFile(src));
    EXPECT_EQ(ConvertFileEncoding(Path("missing").c_str(), Path("x").c_str(), "ae"), 3);
    EXPECT_EQ(ConvertFileEncoding(src.c_str(), Path("no/x").c_str(), "ae"), 4);
    EXPECT_EQ(ConvertFileEncoding(src.c_str(), Path("no/x").c_str(), "ye"), 4);
}

// Only the last argument changes the header: 5 adds \lang1025 to the paragraph and \rtlch before
// the font, and 3 leaves both out. \fs24 is the 240-twip height in half-points (240 / 20 = 12 pt).
// \deflang1025 is 0x10401 cut to 0x0401.
TEST_F(EngineCodingFileTest, RtfHeader)
{
    const struct {
        unsigned os;
        const char* want;
    } rows[] = {
        {3, "{\\rtf1\\ansi\\deff0\\deftab720{\\fonttbl{\\f0\\fbidi\\fswiss\\fcharset178{\\*\\fname "
            "Arial;}Arial;}}\n"
            "{\\colortbl\\red0\\green0\\blue0;}\n\\deflang1025\\pard\\rtlpar\\qr\\plain\\f0\\fs24 "},
        {5, "{\\rtf1\\ansi\\deff0\\deftab720{\\fonttbl{\\f0\\fbidi\\fswiss\\fcharset178{\\*\\fname "
            "Arial;}Arial;}}\n"
            "{\\colortbl\\red0\\green0\\blue0;}"
            "\n\\deflang1025\\pard\\lang1025\\rtlpar\\qr\\plain\\rtlch\\f0\\fs24 "},
    };
    for (const auto& r : rows) {
        FILE* f = std::fopen(Path("h").c_str(), "wb");
        WriteRtfHeader(f, System("ae"), 0x10401, r.os); // only the low 16 bits of the language count
        std::fclose(f);
        EXPECT_EQ(ReadFile(Path("h")), r.want) << r.os;
    }
    // A face name cannot break out of the font table.
    EngineCodingSystem s = System("ea");
    s.targetDir = 0;
    s.targetFont.pitchAndFamily = 0x70;
    s.targetFont.faceName = "Evil};{\\rtf";
    FILE* f = std::fopen(Path("h2").c_str(), "wb");
    WriteRtfHeader(f, s, 9, 5);
    std::fclose(f);
    std::string h = ReadFile(Path("h2"));
    EXPECT_NE(h.find("\\fbidi\\f\\fcharset178{\\*\\fname Evil\\}\\'3b\\{\\\\rtf;}Evil\\}\\'3b\\{\\\\rtf;}}"),
              std::string::npos)
        << h;
    EXPECT_NE(h.find("\\ltrpar\\ql\\plain\\ltrch\\f0\\fs24 "), std::string::npos);
}

TEST_F(EngineCodingFileTest, ExportByteTable)
{
    // Braces and backslashes are escaped, each line gets a paragraph mark, a final 1A is dropped.
    std::string src = WriteFile("eng", "a{b}\\c\n\xBA\n\x1A");
    // The fourth argument is 1 for RTF and 0 for plain text. Export maps through the reverse
    // table, so the engine byte 0xBA comes out as 0xC7. After each newline the body gets "\par ",
    // and it ends with "\n\par }".
    ASSERT_EQ(ExportFileAsRtf(src.c_str(), Path("rtf").c_str(), 1, System("ae"), 1025, 5), 0);
    std::string rtf = ReadFile(Path("rtf"));
    // The body is everything after the header's final "\fs24 ".
    std::string body = rtf.substr(rtf.find("fs24 ") + 5);
    EXPECT_EQ(body, "a\\{b\\}\\\\c\n\\par \xC7\n\\par \n\\par }");
    ASSERT_EQ(ExportFileAsRtf(src.c_str(), Path("plain").c_str(), 0, System("ae"), 0, 5), 0);
    EXPECT_EQ(ReadFile(Path("plain")), "a{b}\\c\n\xC7\n");
    // A block made only of braces doubles; a block that begins with a zero byte is not written.
    std::string braces = WriteFile("braces", std::string(1024, '{'));
    ExportFileAsRtf(braces.c_str(), Path("braces.rtf").c_str(), 1, System("ae"), 0, 5);
    std::string b = ReadFile(Path("braces.rtf"));
    std::string doubled;
    for (int i = 0; i < 1024; ++i)
        doubled += "\\{";
    EXPECT_EQ(b.substr(b.find("fs24 ") + 5), doubled + "\n\\par }");
    // The 1024 zero bytes form a block of their own, so only the block holding "ok" reaches the
    // output.
    std::string zero = WriteFile("zero", std::string(1024, '\0') + "ok");
    ExportFileAsRtf(zero.c_str(), Path("zero.txt").c_str(), 0, System("ae"), 0, 5);
    EXPECT_EQ(ReadFile(Path("zero.txt")), "ok");
    EXPECT_EQ(ExportFileAsRtf(Path("missing").c_str(), Path("x").c_str(), 1, System("ae"), 0, 5), 3);
    EXPECT_EQ(ExportFileAsRtf(src.c_str(), Path("no/x").c_str(), 1, System("ae"), 0, 5), 4);
}

TEST_F(EngineCodingFileTest, AWriteThatFallsShortIsAFailure)
{
    // /dev/full takes the open and refuses every byte, as a full disk does.
    std::string src = WriteFile("text", std::string(10000, 'a') + "\n");
    for (const char* letters : {"ae", "ue", "ye"}) {
        SCOPED_TRACE(letters);
        // Both entry points must report kCodingTargetFailed for the mapped, converter and copy
        // paths alike, so a short write is caught on every path and not just on one.
        EXPECT_EQ(ConvertFileEncoding(src.c_str(), "/dev/full", letters), kCodingTargetFailed);
        EXPECT_EQ(ExportFileAsRtf(src.c_str(), "/dev/full", 0, System(letters), 0, 5), kCodingTargetFailed);
    }
}

TEST_F(EngineCodingFileTest, ExportPashtoAndCopy)
{
    std::string src = WriteFile("ps", "\xC8\r\n\x8A");
    ASSERT_EQ(ExportFileAsRtf(src.c_str(), Path("plain").c_str(), 0, System("ue"), 0, 5), 0);
    EXPECT_EQ(ReadFile(Path("plain")), "\xFF\xFE" + Utf16Le("\u0628\r\n\u0689"));
    ASSERT_EQ(ExportFileAsRtf(src.c_str(), Path("rtf").c_str(), 1, System("ue"), 0, 5), 0);
    std::string rtf = ReadFile(Path("rtf"));
    EXPECT_EQ(rtf.substr(rtf.find("fs24 ") + 5), "\\u1576 ?\n\\par \\u1673 ?\n\\par }");
    // A CR at a block's end stays a unit: the block boundary falls after 2047 bytes.
    std::string cut = WriteFile("cut", std::string(2046, 'a') + "\r\n");
    ExportFileAsRtf(cut.c_str(), Path("cut.rtf").c_str(), 1, System("ue"), 0, 5);
    std::string c = ReadFile(Path("cut.rtf"));
    EXPECT_NE(c.find("\\u97 ?\\u13 ?\\u10 ?\n\\par }"), std::string::npos);
    // Urdu has no engine coding: both directions copy, also when rich text is asked.
    ASSERT_EQ(ExportFileAsRtf(src.c_str(), Path("copy").c_str(), 1, System("ye"), 0, 5), 0);
    EXPECT_EQ(ReadFile(Path("copy")), ReadFile(src));
}
