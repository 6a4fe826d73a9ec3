/*
 * Tests the Japanese code page support against the C library's iconv, which makes the sample
 * inputs and the expected Shift-JIS output. CharsetMapper2SJIS is driven by Put, then optionally
 * EndOfInput, then Get. Available and IsFinished show how much output is ready and whether
 * anything is still pending. Other tests cover EucJpToWide, DetectJapaneseCodePage and
 * JisToShiftJis with hand-written byte rows, which Bytes builds from integer values so they can
 * hold bytes above 0x7F.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "server/support/japanese.h"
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

// Samples are made by the C library's converter, so the tables are checked against an outside one.
std::string Iconv(const char* to, const std::string& utf8)
{
    iconv_t cd = iconv_open(to, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return "<no converter>";
    // The buffer holds four bytes per input byte plus 16, and a buffer that runs full ends as
    // failure.
    std::string out(utf8.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size(), outLeft = out.size();
    char* o = out.data();
    size_t rc = iconv(cd, &in, &inLeft, &o, &outLeft);
    if (rc != static_cast<size_t>(-1))
        iconv(cd, nullptr, nullptr, &o, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1))
        return "<failed>";
    out.resize(out.size() - outLeft);
    return out;
}

const char* const kSamples[] = {
    "日本語のテキスト、漢字とかな。",
    "Version 3: 翻訳エンジンの設定\nつぎの行\r\n終わり",
    "東京都 港区",
};

TEST(Japanese, EucAndJisConvertToTheShiftJisThatIconvMakes)
{
    for (const char* sample : kSamples) {
        std::string sjis = Iconv("SHIFT_JIS", sample);
        for (const char* from : {"EUC-JP", "ISO-2022-JP"}) {
            std::string in = Iconv(from, sample);
            CharsetMapper2SJIS mapper;
            mapper.Put(in.data(), in.size());
            mapper.EndOfInput();
            std::string out(in.size() + 1, '\0');
            // Get returns the number of bytes it wrote, which trims out to just the converted
            // text.
            out.resize(mapper.Get(out.data(), out.size()));
            EXPECT_EQ(out, sjis) << from << ": " << sample;
            // After EndOfInput and a Get that drained everything, nothing is left pending.
            EXPECT_TRUE(mapper.IsFinished());
        }
        std::string euc = Iconv("EUC-JP", sample);
        // The UTF-8 sample decoded directly is the reference for both wide conversions.
        std::u16string expected = NarrowToWide(sample, 65001);
        EXPECT_EQ(EucJpToWide(euc.data(), euc.size()), expected) << sample;
        // The same result is expected from the general converter when it is given code page 51932.
        EXPECT_EQ(MultiByteToWideString(euc.data(), euc.size(), 51932, false), expected);
    }
}

TEST(Japanese, ConversionStateCarriesAcrossPutCalls)
{
    std::string jis = Iconv("ISO-2022-JP", kSamples[0]);
    std::string euc = Iconv("EUC-JP", kSamples[0]);
    std::string sjis = Iconv("SHIFT_JIS", kSamples[0]);
    for (const std::string* in : {&jis, &euc}) {
        CharsetMapper2SJIS mapper;
        for (char c : *in)
            mapper.Put(&c, 1); // every character split between calls
        mapper.EndOfInput();
        // The output is sized to the input, and Get's count trims it after the byte-by-byte feed.
        std::string out(in->size(), '\0');
        out.resize(mapper.Get(out.data(), out.size()));
        EXPECT_EQ(out, sjis);
    }
}

TEST(Japanese, DetectionRows)
{
    struct Row {
        const char* name;
        std::string in;
        int cp;
    };
    // -1 means the bytes do not settle the code page; otherwise the row gives the code page
    // expected.
    const std::vector<Row> rows = {
        {"plain ascii stays undecided", "hello", -1},
        {"shift-jis lead", Bytes({'a', 0x88, 0x9F}), 932},
        {"esc $ B", Bytes({0x1B, 0x24, 0x42}), 51932},
        {"esc $ @", Bytes({0x1B, 0x24, 0x40}), 51932},
        {"esc K", Bytes({0x1B, 0x4B}), 51932},
        {"euc by its second byte", Bytes({0xBB, 0xFA}), 51932},
        {"euc-only lead", Bytes({0xF0, 0xA1}), 51932},
        {"kana pairs never decide", Bytes({0xA4, 0xA2, 0xA4, 0xA4}), -1},
        {"kana then ascii is shift-jis", Bytes({0xB1, 0x41}), 932},
        {"single shift then ascii is shift-jis", Bytes({0x8E, 0x41}), 932},
        {"single shift then kana stays undecided", Bytes({0x8E, 0xB1}), -1},
        {"E0 lead then FD is euc", Bytes({0xE0, 0xFD}), 51932},
    };
    for (const auto& r : rows)
        EXPECT_EQ(DetectJapaneseCodePage(r.in.data(), r.in.size()), r.cp) << r.name;
}

TEST(Japanese, UndecidedInputHandsOnOnlyItsAsciiRun)
{
    // The byte pairs between ab and cd leave the mapper undecided. Only the leading two-byte ASCII
    // run becomes available, and the trailing cd stays held back with the pairs.
    std::string in = "ab" + Bytes({0xA4, 0xA2, 0xA4, 0xA4}) + "cd";
    CharsetMapper2SJIS mapper;
    mapper.Put(in.data(), in.size());
    EXPECT_EQ(mapper.Available(), 2u);
    EXPECT_FALSE(mapper.IsFinished());
    // EucJpToWide likewise returns only the leading ab.
    EXPECT_EQ(EucJpToWide(in.data(), in.size()), u"ab");
    std::string esc = "ab\x1B"
                      "cd";
    // An escape byte that no known sequence follows holds back everything after ab. EndOfInput
    // then releases all five bytes.
    CharsetMapper2SJIS escMapper;
    escMapper.Put(esc.data(), esc.size());
    EXPECT_EQ(escMapper.Available(), 2u);
    escMapper.EndOfInput();
    EXPECT_EQ(escMapper.Available(), esc.size());
}

TEST(Japanese, EucToShiftJisEdgeRows)
{
    struct Row {
        std::string in, out;
    };
    // Each row's expected bytes come from Put and Get alone, without EndOfInput.
    const std::vector<Row> rows = {
        {Bytes({0xBB, 0xFA}), Bytes({0x8E, 0x9A})},
        {Bytes({0xF0, 0xA1, 0x8E, 0xB1}), Bytes({0xE8, 0x9F, 0xB1})},       // half-width kana keeps its byte
        {Bytes({0xF0, 0xA1, 0x8E, 0x41}), Bytes({0xE8, 0x9F, 0x8E, 0x41})}, // bad kana: 8E kept
        {Bytes({0xF0, 0x41}), Bytes({0xF0, 0x41})},                         // bad trail: both kept
    };
    for (const auto& r : rows) {
        CharsetMapper2SJIS mapper;
        mapper.Put(r.in.data(), r.in.size());
        std::string out(r.in.size() + 2, '\0');
        out.resize(mapper.Get(out.data(), out.size()));
        EXPECT_EQ(out, r.out);
    }
    // One two-byte code sits between escape sequences. Only its two converted bytes come out, and
    // the escapes produce nothing.
    std::string jis = Bytes({0x1B, 0x24, 0x42, 0x30, 0x21, 0x1B, 0x28, 0x42});
    CharsetMapper2SJIS mapper;
    mapper.Put(jis.data(), jis.size());
    char out[8];
    ASSERT_EQ(mapper.Get(out, sizeof out), 2u);
    EXPECT_EQ(std::string(out, 2), Bytes({0x88, 0x9F}));
}

TEST(Japanese, JisToShiftJis)
{
    // Maps a pair of JIS bytes to a two-byte Shift-JIS code returned as one number, with the lead
    // byte in the high byte.
    EXPECT_EQ(JisToShiftJis(0x21, 0x21), 0x8140u);
    EXPECT_EQ(JisToShiftJis(0x30, 0x21), 0x889Fu);
    EXPECT_EQ(JisToShiftJis(0x7E, 0x7E), 0xEFFCu);
    EXPECT_EQ(JisToShiftJis(0x5F, 0x60), 0xE080u);
}

} // namespace
} // namespace telvane
