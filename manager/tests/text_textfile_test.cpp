#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "manager/text/textfile.h"
#include "text_fixture.h"

using namespace kvtext;

namespace
{

std::string ReadAll(CTTextFile& f)
{
    std::string out;
    char buf[1000];
    for (;;) {
        long n = f.Read(buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, size_t(n));
    }
    return out;
}

} // namespace

class TextFileTest : public TextTest
{
};

TEST_F(TextFileTest, DetectionOverByteFixtures)
{
    const struct {
        const char* name;
        std::string bytes;
        int result;
        const char* from; // the charset the stream ends up reading
    } rows[] = {
        {"utf8-mark", "\xEF\xBB\xBFhello", 1, "UTF-8"},
        {"ucs2le-mark", std::string("\xFF\xFEh\0i\0", 6), 2, "UCS-2-LE"},
        {"ucs2be-mark", std::string("\xFE\xFF\0h\0i", 6), 3, "UCS-2-BE"},
        {"ucs4le-mark", std::string("\xFF\xFE\0\0h\0\0\0", 8), 4, "UCS-4-LE"},
        {"ucs4be-mark", std::string("\0\0\xFE\xFF\0\0\0h", 8), 5, "UCS-4-BE"},
        {"utf8-no-mark", "caf\xC3\xA9 au lait", 1, "UTF-8"},
        {"ucs2le-ascii", std::string("t\0e\0x\0t\0", 8), 2, "UCS-2-LE"},
        {"ucs2be-ascii", std::string("\0t\0e\0x\0t", 8), 3, "UCS-2-BE"},
        {"ucs4le-ascii", std::string("t\0\0\0e\0\0\0", 8), 4, "UCS-4-LE"},
        {"ucs4be-ascii", std::string("\0\0\0t\0\0\0e", 8), 5, "UCS-4-BE"},
        {"cp1256-arabic", Cp1256("كتاب جميل في البيت"), 0, "windows-1256"},
        // Urdu in windows-1256: alef before gaf (C7 90) and keheh (98) look like UTF-8 pairs.
        {"cp1256-urdu", Cp1256("اگر آپ کتاب پڑھين گے تو اچھا ہوگا"), 0, "windows-1256"},
        {"cp1256-urdu-short", Cp1256("اگر کا"), 0, "windows-1256"},
        {"utf8-urdu", "اگر آپ کتاب پڑھين", 1, "UTF-8"},
        {"short", "abc", -3, ""},
    };
    for (const auto& r : rows) {
        std::string path = WriteFile(r.name, r.bytes);
        CTTextFile f(path.c_str(), kTextRead, "windows-1256", "utf-8");
        EXPECT_EQ(f.GetStatus(), 0) << r.name;
        // Detection runs in Open; run it by hand on an attached descriptor to see its result.
        CTTextFile h(nullptr, 0, nullptr, nullptr);
        int fd = ::open(path.c_str(), O_RDONLY);
        h.AttachHandle(fd, kTextRead, nullptr, nullptr);
        EXPECT_EQ(h.DetectTextEncoding("windows-1256", "utf-8"), r.result) << r.name;
        ::close(fd);
        if (r.result >= 0) {
            EXPECT_STREQ(f.GetFromCharset(), r.from) << r.name;
        }
    }
}

TEST_F(TextFileTest, UrduWindows1256ReadsBackAsUtf8)
{
    std::string utf8 = "اگر آپ کتاب پڑھين گے\r\n";
    std::string path = WriteFile("urdu", Cp1256(utf8));
    CTTextFile f(path.c_str(), kTextRead, "windows-1256", "utf-8");
    EXPECT_EQ(ReadAll(f), utf8);
}

TEST_F(TextFileTest, WriteWithMarkAndReadBack)
{
    const std::string text = "Line one\r\nكتاب ñ\r\n";
    const struct {
        const char* charset;
        std::string mark;
    } rows[] = {
        {"UTF-8", "\xEF\xBB\xBF"},
        {"unicode", "\xFF\xFE"},
        {"UCS-2-BE", "\xFE\xFF"},
        {"UCS-4-LE", std::string("\xFF\xFE\0\0", 4)},
        {"UCS-4-BE", std::string("\0\0\xFE\xFF", 4)},
        {"windows-1256", ""},
    };
    for (const auto& r : rows) {
        std::string path = Path(std::string("w-") + r.charset);
        {
            CTTextFile w(path.c_str(), kTextWrite, "utf-8", r.charset);
            ASSERT_EQ(w.GetStatus(), 0) << r.charset;
            // Written in small pieces that cut the multi-byte characters apart.
            for (size_t i = 0; i < text.size(); i += 3)
                w.Write(text.data() + i, uint32_t(std::min<size_t>(3, text.size() - i)));
        }
        std::string bytes = ReadFile(path);
        EXPECT_EQ(bytes.substr(0, r.mark.size()), r.mark) << r.charset;
        CTTextFile rd(path.c_str(), kTextRead, "windows-1256", "utf-8");
        std::string back = ReadAll(rd);
        // ñ has no windows-1256 byte: it is written as one '?', as every conversion writes it.
        EXPECT_EQ(back, std::string(r.charset) == "windows-1256" ? "Line one\r\nكتاب ?\r\n" : text)
            << r.charset;
    }
}

TEST_F(TextFileTest, ReadLineByUnit)
{
    // U+010A holds the byte 0A in its low half: it is no line end.
    std::string data = Utf16Le("a\r\n") +
                       Utf16Le("\xC4\x8A"
                               "b\n") +
                       Utf16Le("last");
    std::string path = WriteFile("lines", "\xFF\xFE" + data);
    CTTextFile f(path.c_str(), kTextRead, "unicode", "unicode");
    char buf[64];
    EXPECT_EQ(f.ReadLine(buf, sizeof buf), 7);
    EXPECT_EQ(std::string(buf, 8), Utf16Le("a\r\n") + std::string(2, '\0'));
    EXPECT_EQ(f.ReadLine(buf, sizeof buf), 7);
    EXPECT_EQ(std::string(buf, 6), Utf16Le("\xC4\x8A"
                                           "b\n"));
    EXPECT_EQ(f.ReadLine(buf, sizeof buf), 8); // unterminated last line: its bytes only
    EXPECT_EQ(std::string(buf, 8), Utf16Le("last"));
    EXPECT_EQ(f.ReadLine(buf, sizeof buf), 0);
}

TEST_F(TextFileTest, ReadLineNarrowAndTooSmall)
{
    std::string path = WriteFile("narrow", "first line\nsecond\rthird\r\n");
    CTTextFile f(path.c_str(), kTextRead, "windows-1252", "windows-1252");
    char buf[64];
    EXPECT_EQ(f.ReadLine(buf, 5), -1);
    EXPECT_EQ(f.ReadLine(buf, sizeof buf), 12);
    EXPECT_STREQ(buf, "first line\n");
    // The first line end searched for is LF, so a lone CR stays inside the line.
    EXPECT_EQ(f.ReadLine(buf, sizeof buf), 15);
    EXPECT_STREQ(buf, "second\rthird\r\n");
}

TEST_F(TextFileTest, LongLinesAcrossTheRing)
{
    std::string line(50000, 'x');
    std::string path = WriteFile("long", line + "\n" + "y\n");
    CTTextFile f(path.c_str(), kTextRead, "windows-1252", "utf-8");
    std::string buf(60000, '\0');
    EXPECT_EQ(f.ReadLine(buf.data(), uint32_t(buf.size())), 50002);
    EXPECT_EQ(buf.substr(0, 50001), line + "\n");
    EXPECT_EQ(f.ReadLine(buf.data(), uint32_t(buf.size())), 3);
}

TEST_F(TextFileTest, LargeWideningConversionLosesNothing)
{
    // 3-byte UTF-8 from 1-byte windows-1256 (the ellipsis 85) and UCS-4 from ASCII: the output
    // grows past the input many times over across the rings.
    std::string src;
    for (int i = 0; i < 20000; ++i)
        src += (i % 7 == 0) ? "\x85" : (i % 3 ? "\xC7" : "a");
    std::string path = WriteFile("wide-src", src);
    CTTextFile f(path.c_str(), kTextRead, "windows-1256", "utf-8");
    std::string got = ReadAll(f);
    EXPECT_EQ(got, plat::utf16_to_utf8(plat::to_utf16(1256, src)));
    CTTextFile g(path.c_str(), kTextRead, "windows-1256", "UCS-4-LE");
    EXPECT_EQ(ReadAll(g).size(), src.size() * 4);
}

TEST_F(TextFileTest, StatusCodes)
{
    std::string path = WriteFile("x", "hello");
    CTTextFile f(nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(f.Open(path.c_str(), kTextRead | kTextWrite, "utf-8", "utf-8"), 4);
    EXPECT_EQ(ReadFile(path), "hello");
    EXPECT_EQ(f.Open(Path("missing/file").c_str(), kTextRead, "utf-8", "utf-8"), 1);
    EXPECT_EQ(f.Open(path.c_str(), kTextWrite, "utf-8", "no-such-charset"), 2);
    EXPECT_EQ(f.WriteBom(), 0);
    CTTextFile r(path.c_str(), kTextRead, "utf-8", "utf-8");
    EXPECT_EQ(r.WriteBom(), -1);
    EXPECT_EQ(r.Write("a", 1), 0);
    EXPECT_EQ(r.GetStatus(), 4);
}

TEST_F(TextFileTest, ShortFileReadsUnconverted)
{
    std::string path = WriteFile("three", "\xC7\xC8\xCA");
    CTTextFile f(path.c_str(), kTextRead, "windows-1256", "utf-8");
    EXPECT_EQ(ReadAll(f), "\xC7\xC8\xCA");
}

TEST_F(TextFileTest, SeekToStartReadsAgainAndPrintfFormats)
{
    std::string path = Path("printf");
    {
        CTTextFile w(path.c_str(), kTextWrite, "unicode", "utf-8");
        w.PrintfW(u"%d %s", 42, "كتاب");
    }
    EXPECT_EQ(ReadFile(path), "\xEF\xBB\xBF"
                              "42 كتاب");
    CTTextFile r(path.c_str(), kTextRead, "", "utf-8");
    EXPECT_EQ(ReadAll(r), "42 كتاب");
    EXPECT_EQ(r.GetStatus(), 6);
    r.Seek(3, SEEK_SET);
    EXPECT_EQ(ReadAll(r), "42 كتاب");
}

TEST_F(TextFileTest, TrailingBytesOfACutSequenceAreWrittenAtClose)
{
    std::string path = Path("cut");
    {
        CTTextFile w(path.c_str(), kTextWrite, "utf-8", "windows-1256");
        w.Printf("%s %d", "n", 7);
        EXPECT_EQ(w.Write("\xD8", 1), 0); // the first byte of an Arabic letter: nothing to convert yet
    }
    EXPECT_EQ(ReadFile(path), "n 7\xD8");
}

TEST_F(TextFileTest, AMarkPastTheDetectedBytesIsText)
{
    // U+FEFF just after the bytes detection looked at is a character, not a mark to drop.
    std::string text = std::string(CTTextFile::kDetectBytes, 'a') + "\xEF\xBB\xBF"
                                                                    "b";
    std::string path = WriteFile("late-mark", text);
    CTTextFile f(path.c_str(), kTextRead, "utf-8", "unicode");
    EXPECT_EQ(ReadAll(f), Utf16Le(text));
}

// Bytes that are no UTF-8 are read as one U+FFFD for each bad sequence, as every conversion reads
// them, not passed through as characters of their own.
TEST_F(TextFileTest, BytesThatAreNoUtf8ReadAsOneReplacementEach)
{
    const std::string text = "\xEF\xBB\xBF"
                             "ab\xFF\x80 c\xE0\xA4z \xD8\xA8\n";
    const std::string path = WriteFile("bad-utf8", text);
    CTTextFile f(path.c_str(), kTextRead, "utf-8", "ucs-2-le");
    ASSERT_EQ(f.GetStatus(), 0);
    const std::u16string want = u"ab\uFFFD\uFFFD c\uFFFDz \u0628\n";
    EXPECT_EQ(ReadAll(f), std::string(reinterpret_cast<const char*>(want.data()), want.size() * 2));
}
