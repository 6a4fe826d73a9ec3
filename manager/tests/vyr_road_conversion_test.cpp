// The road's two conversions: what the request's flags make of the text on its way into the
// engine's file and back out of it.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "manager/core/app.h"
#include "manager/api/road.h"
#include "manager/romanize/text_romanizer.h"
#include "manager/tests/vyr_fixture.h"
#include "manager/text/textservices.h"

using namespace vyr;
namespace fs = std::filesystem;

namespace
{

// Hamza and madda alefs (Windows-1256) become a bare alef, as the lexicon's normal form.
class AlefLexicon final : public kvtext::TextLexicon
{
  public:
    bool Open(int) override { return true; }
    int Normalize(char* word) override
    {
        int changed = 0;
        for (unsigned char* p = reinterpret_cast<unsigned char*>(word); *p; ++p)
            if (*p == 0xC2 || *p == 0xC3 || *p == 0xC5) {
                *p = 0xC7;
                changed = 1;
            }
        return changed;
    }
    void Close() override {}
};

constexpr uint16_t kArabic = 1, kFarsi = 41, kUrdu = 32;

// "ahmad wrote the book. inna that last", with a fatha on the first alef.
const std::string kArabicUtf8 = "\xD8\xA3\xD9\x8E\xD8\xAD\xD9\x85\xD8\xAF \xD9\x83\xD8\xAA\xD8\xA8 "
                                "\xD8\xA7\xD9\x84\xD9\x83\xD8\xAA\xD8\xA7\xD8\xA8. \xD8\xA5\xD9\x86 "
                                "\xD8\xB0\xD9\x84\xD9\x83 \xD8\xA2\xD8\xAE\xD8\xB1";
// The same in Windows-1256, without the fatha and with two spaces after the sentence's period.
const std::string kArabic1256 =
    "\xC3\xCD\xE3\xCF \xDF\xCA\xC8 \xC7\xE1\xDF\xCA\xC7\xC8.  \xC5\xE4 \xD0\xE1\xDF "
    "\xC2\xCE\xD1";
const std::string kArabic1256Normal = "\xC7\xCD\xE3\xCF \xDF\xCA\xC8 \xC7\xE1\xDF\xCA\xC7\xC8.  \xC7\xE4 "
                                      "\xD0\xE1\xDF \xC7\xCE\xD1";

class RoadConversionTest : public VyrTest
{
  protected:
    void SetUp() override
    {
        VyrTest::SetUp();
        fs::create_directories(dir_ + "/prog/tools");
        fs::create_directories(dir_ + "/work");
        app_.InitInstance(dir_ + "/prog");
        kvtext::TextServices s;
        s.makeLexicon = [] { return std::make_unique<AlefLexicon>(); };
        s.makeRomanizer = [](int language) { return MakeTextRomanizer(language); };
        kvtext::SetTextServices(std::move(s));
    }
    void TearDown() override
    {
        kvtext::SetTextServices({});
        VyrTest::TearDown();
    }
    VyrTranslateFileRequest Request(uint16_t source, const std::string& text, const char* ienc,
                                    const char* oenc)
    {
        VyrTranslateFileRequest r{};
        r.size = VYR_REQUEST_SIZE;
        r.sourceLanguage = source;
        r.targetLanguage = 9;
        std::snprintf(r.inputPath, sizeof r.inputPath, "%s", Write("in.txt", text).c_str());
        std::snprintf(r.outputPath, sizeof r.outputPath, "%s/out.txt", dir_.c_str());
        std::snprintf(r.inputEncoding, sizeof r.inputEncoding, "%s", ienc);
        std::snprintf(r.outputEncoding, sizeof r.outputEncoding, "%s", oenc);
        return r;
    }
    // The bytes the engine would be given.
    std::string ToEngine(VyrTranslateFileRequest& r, uint32_t flags, int* rc = nullptr)
    {
        const EncodingRow* row = nullptr;
        std::string temp;
        int code = ConvertInputFile(app_, r, row, temp, flags, {}, dir_ + "/work");
        if (rc)
            *rc = code;
        std::string bytes = code == 0 ? Read(temp) : "";
        if (!temp.empty())
            fs::remove(temp);
        return bytes;
    }
    // What the caller gets of an engine result.
    std::string FromEngine(VyrTranslateFileRequest& r, const std::string& result, uint32_t flags)
    {
        const EncodingRow* row = FindEncodingRow(uint32_t{r.sourceLanguage} << 16 | r.targetLanguage);
        EXPECT_NE(row, nullptr);
        std::string path = Write("work/result", result);
        EXPECT_EQ(ConvertOutputFile(app_, r, *row, path, flags, {}), 0);
        EXPECT_FALSE(fs::exists(path));
        return Read(r.outputPath);
    }
    CVyrApp app_;
};

struct InputCase {
    const char* what;
    uint16_t source;
    uint32_t flags;
    std::string expected;
};

TEST_F(RoadConversionTest, InputFlagsShapeTheEnginesText)
{
    const InputCase cases[] = {
        {"sentences cut, diacritics dropped", kArabic, 0, kArabic1256},
        {"normalised", kArabic, VYR_FLAG_NORMALIZE, kArabic1256Normal},
        {"Farsi is normalised and keeps its vowel marks", kFarsi, VYR_FLAG_NORMALIZE,
         "\xC7\xF3" + kArabic1256Normal.substr(1)},
        {"the memory passes switch normalisation off", kArabic, VYR_FLAG_NORMALIZE | VYR_FLAG_TM,
         kArabic1256},
        {"romanisation is no input flag", kArabic, VYR_FLAG_ROMANIZE, kArabic1256},
    };
    for (const InputCase& c : cases) {
        SCOPED_TRACE(c.what);
        VyrTranslateFileRequest r = Request(c.source, kArabicUtf8, "utf-8", "utf-8");
        EXPECT_EQ(ToEngine(r, c.flags), c.expected);
    }
    // Urdu keeps its diacritics and is not normalised; the engine ends its sentences at the full
    // stop itself, so no second space reaches the translation.
    VyrTranslateFileRequest r = Request(kUrdu, kArabicUtf8, "utf-8", "utf-8");
    std::string urdu = ToEngine(r, VYR_FLAG_NORMALIZE);
    EXPECT_EQ(urdu.substr(0, 2), "\xC3\xF3");
    EXPECT_NE(urdu.find(". \xC5"), std::string::npos);
    EXPECT_EQ(urdu.find(".  "), std::string::npos);
}

// A character cut by the end of the input reaches the engine as one '?', never as bytes of its own
// that the engine's page would read as another letter.
TEST_F(RoadConversionTest, ACharacterCutByTheEndOfTheInputReachesTheEngineReplaced)
{
    for (const std::string tail : {"\xD8", "\xEF\xBB", "\xF0\x9F\x98"}) {
        VyrTranslateFileRequest r = Request(kUrdu, "\xD8\xA8 " + tail, "utf-8", "utf-8");
        EXPECT_EQ(ToEngine(r, 0), "\xC8 ?");
    }
    VyrTranslateFileRequest r = Request(kUrdu, "\xEF\xBB", "utf-8", "utf-8"); // a mark's start alone
    EXPECT_EQ(ToEngine(r, 0), "?");
}

TEST_F(RoadConversionTest, AMarkedLineKeepsItsWordsAcrossABlockBoundary)
{
    // The marks land on the first read's end; the line between them must reach the engine whole.
    std::string text(8180, 'a');
    text += "\n$$\xD8\xA3\xD8\xAD\xD9\x85\xD8\xAF$$\n\xD8\xA3\xD8\xAD\xD9\x85\xD8\xAF\n";
    VyrTranslateFileRequest r = Request(kArabic, text, "utf-8", "utf-8");
    std::string engine = ToEngine(r, VYR_FLAG_NORMALIZE);
    EXPECT_EQ(engine.substr(8180), "\n$$\xC3\xCD\xE3\xCF$$\n\xC7\xCD\xE3\xCF\n");
}

TEST_F(RoadConversionTest, RomanisationOfTheEnginesOutput)
{
    // Words the engine left in Arabic come out romanised in parentheses; English stays.
    const std::string result = "the \xDF\xCA\xC7\xC8 is here.\n";
    VyrTranslateFileRequest r = Request(kArabic, "x", "utf-8", "utf-8");
    std::string plain = FromEngine(r, result, 0);
    EXPECT_EQ(plain, "the \xD9\x83\xD8\xAA\xD8\xA7\xD8\xA8 is here.\n");
    std::string roman = FromEngine(r, result, VYR_FLAG_ROMANIZE);
    EXPECT_EQ(roman, "the (ktab) is here.\n");
    EXPECT_STREQ(r.outputEncoding, "utf-8");
}

TEST_F(RoadConversionTest, ACancelWhileConvertingLeavesNoHalfOutput)
{
    std::string text;
    while (text.size() < 1200000)
        text += "a sentence of the text. ";
    VyrTranslateFileRequest r = Request(kArabic, "x", "utf-8", "utf-8");
    const EncodingRow* row = FindEncodingRow(1u << 16 | 9);
    std::string path = Write("work/result", text);
    int calls = 0;
    EXPECT_EQ(ConvertOutputFile(app_, r, *row, path, 0, [&] { return ++calls < 2; }), -20);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(fs::exists(r.outputPath));

    r = Request(kArabic, text, "utf-8", "utf-8");
    std::string temp;
    calls = 0;
    EXPECT_EQ(ConvertInputFile(
                  app_, r, row, temp, 0, [&] { return ++calls < 2; }, dir_ + "/work"),
              -20);
}

// The output takes the new file's place by a rename, which asks only the folder: a file its owner
// made read-only must keep its text. Root writes anything, so then a child as another user tries.
TEST_F(RoadConversionTest, AWriteProtectedOutputKeepsItsText)
{
    VyrTranslateFileRequest r = Request(kArabic, "x", "utf-8", "utf-8");
    const EncodingRow* row = FindEncodingRow(1u << 16 | 9);
    const std::string result = Write("work/result", "a sentence.");
    Write("out.txt", "kept");
    fs::permissions(r.outputPath, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    auto convert = [&] { return ConvertOutputFile(app_, r, *row, result, 0, {}); };
    if (::geteuid() != 0) {
        EXPECT_EQ(convert(), -12);
    } else {
        for (const std::string& open : {dir_, dir_ + "/work"})
            fs::permissions(open, fs::perms::all);
        fs::permissions(result, fs::perms::all);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            ::_exit(::setgid(65534) != 0 || ::setuid(65534) != 0 ? 2 : convert() == -12 ? 0 : 1);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the child could not change its user";
    }
    EXPECT_EQ(Read(r.outputPath), "kept");
}

} // namespace
