/*
 * Drives chunk translation through EngineContextLock and checks both what reaches the engine
 * library and the markup that comes back. The fixture's library logs each load, register and
 * request, so tests read fields of the request record and count log lines to see how often the
 * library was loaded, a system registered or a translation asked for. Failures are expected as an
 * Errors element followed by the untranslated chunk, with no work files left behind. Further
 * tables cover language numbers, domain option parsing, the text preparation that splits off a
 * leading prefix, the cleanup of leftover inputs and the serialisation of contexts.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "base/testsupport/testsupport.h"
#include "server/engine/engine_context.h"
#include "server/engine/registry.h"
#include "server/engine/vyr_binding.h"
#include "server/support/exceptions.h"
#include "server/support/text.h"
#include "server/support/uilang.h"
#include "server/tests/engine_fixture.h"

namespace telvane
{
namespace
{

std::string Utf8(std::u16string_view text)
{
    return WideToNarrow(text, 65001);
}

class ChunkTest : public EngineFixture
{
  protected:
    // Builds options from the languages and any extra option markup, holds the context lock for
    // one chunk and returns the markup converted to UTF-8.
    std::string Translate(std::u16string_view chunk, std::u16string_view source = u"ur",
                          std::u16string_view target = u"en", std::u16string_view extra = u"")
    {
        TranslationOptions options;
        options.SetText(OptionsText(source, target, extra));
        // Chunks are serialised by this lock, which is released when lock leaves scope at the
        // return.
        EngineContextLock lock(options);
        return Utf8(lock.TranslateChunk(chunk));
    }
};

// Sets the UI language number for one scope and restores the previous value afterwards, so a test
// cannot leak its language.
struct UiScope {
    // exchange stores n and returns the old value in one atomic step.
    explicit UiScope(int n) : saved(UiLanguageNumber.exchange(n)) {}
    ~UiScope() { UiLanguageNumber = saved; }
    int saved;
};

TEST_F(ChunkTest, RequestRecordAsTheLibrarySeesIt)
{
    std::string result =
        Translate(u"12.3 word", u"ur", u"en",
                  u"<t:Option Name=\"TDs_0\">3</t:Option><t:Option Name=\"TDs_1\">7</t:Option>");
    EXPECT_EQ(result, "<Translation>12.3 T:word</Translation>\n");
    std::string request = LastRequest();
    // These are the fields as the library logged the request; fixing them in the test makes any
    // change in how the record is built show up.
    EXPECT_EQ(Field(request, "size"), "648");
    EXPECT_EQ(Field(request, "flags"), "0x148");
    EXPECT_EQ(Field(request, "target"), "9");
    EXPECT_EQ(Field(request, "source"), "32");
    // TDs_0 and TDs_1 give 3 and 7, and 255 closes the list.
    EXPECT_EQ(Field(request, "domains"), "3,7,255");
    EXPECT_EQ(Field(request, "progress"), "0");
    EXPECT_EQ(Field(request, "inenc"), "utf-8");
    EXPECT_EQ(Field(request, "outenc"), "utf-8");
    std::string work = root_ + "/data/work/";
    EXPECT_TRUE(std::regex_match(Field(request, "in"), std::regex(work + "in_uren[0-9]+\\.txt")))
        << Field(request, "in");
    EXPECT_TRUE(std::regex_match(Field(request, "out"), std::regex(work + "out_uren[0-9]+\\.txt")));
    EXPECT_TRUE(WorkFiles().empty()); // both files go after the chunk
    EXPECT_EQ(Count("folder " + program_), 1u);
    EXPECT_EQ(Count("register " + program_ + "/UrEn/UR-EN.din EN 1"), 2u); // the vada key is missing here
}

TEST_F(ChunkTest, DomainBytes)
{
    // Builds the TDs_0, TDs_1, ... options from the values in order.
    auto tds = [](std::initializer_list<const char*> values) {
        std::u16string text;
        int n = 0;
        for (const char* v : values)
            text += u"<t:Option Name=\"TDs_" + IntToWide(n++) + u"\">" + std::u16string(v, v + strlen(v)) +
                    u"</t:Option>";
        return text;
    };
    std::u16string many;
    for (int n = 0; n < 40; ++n)
        many += u"<t:Option Name=\"TDs_" + IntToWide(n) + u"\">1</t:Option>";
    std::string thirtyOne;
    for (int n = 0; n < 31; ++n)
        thirtyOne += "1,";
    // From the table: no options give only the 255 terminator. An empty value ends the list, so 5,
    // empty, 7 gives just 5. A list that does not start at TDs_0 gives nothing, and 40 options
    // keep only 31 entries before the 255.
    struct Case {
        std::u16string options;
        std::string domains;
    } cases[] = {
        {u"", "255"},
        {tds({"254"}), "254,255"},
        {tds({"5", "", "7"}), "5,255"},
        {u"<t:Option Name=\"TDs_1\">3</t:Option>", "255"},
        {many, thirtyOne + "255"},
    };
    for (const Case& c : cases) {
        Translate(u"word", u"ur", u"en", c.options);
        EXPECT_EQ(Field(LastRequest(), "domains"), c.domains);
    }
    // A value that is no dictionary's number fails the chunk before the library is asked.
    const size_t asked = Count("request ");
    // Refused values are one out of range, the terminator itself, non-digits, a sign, hex and
    // surrounding spaces. Each one fails the chunk with the option named, and the request count
    // does not change.
    for (const char* bad : {"300", "255", "abc", "-1", "+1", "0x0", " 0", "1 "}) {
        SCOPED_TRACE(bad);
        const std::string item = std::string("TDs_1=") + bad;
        EXPECT_EQ(Translate(u"word", u"ur", u"en", tds({"1", bad})),
                  "<Errors>the option " + item +
                      " names no technical dictionary: its value is a dictionary's number</Errors>\n"
                      "<Translation>word</Translation>\n");
    }
    EXPECT_EQ(Count("request "), asked);
}

TEST_F(ChunkTest, LineEndsAndEscaping)
{
    EXPECT_EQ(Translate(u"a\nb < c & d"), "<Translation>T:a\nb &lt; c &amp; d</Translation>\n");
    // The input as sent shows that \n became \r\n and that no XML escaping happened; escaping
    // applies only to the returned markup.
    std::ifstream in(log_ + ".in", std::ios::binary);
    std::string sent((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(sent, "a\r\nb < c & d");
}

TEST_F(ChunkTest, LanguageNumbers)
{
    const std::pair<std::u16string, uint16_t> cases[] = {
        {u"en", 9},  {u"ar", 1},   {u"fa", 41}, {u"ko", 18}, {u"tr", 31},   {u"id", 33},
        {u"ps", 99}, {u"tl", 254}, {u"ur", 32}, {u"UR", 0},  {u"ur-PK", 0}, {u"", 0},
    };
    // Only the exact lower-case codes map; upper case, a region suffix or an empty code give 0.
    for (const auto& [code, number] : cases)
        EXPECT_EQ(EngineLanguageNumber(code), number) << Utf8(code);
}

TEST_F(ChunkTest, MissingLibraryIsReportedInTheUiLanguage)
{
    // Without the library every chunk fails. The message text follows UiLanguageNumber, and the
    // chunk comes back escaped.
    std::filesystem::remove(program_ + "/libVyr.so");
    const std::pair<int, const char*> cases[] = {{kUiGerman, "Benötigte DLLs wurden nicht gefunden"},
                                                 {kUiEnglish, "Cannot find needed DLLs"},
                                                 {kUiFrench, "DLL nécessaires introuvables"}};
    for (const auto& [ui, text] : cases) {
        UiScope scope(ui);
        EXPECT_EQ(Translate(u"<b>"),
                  std::string("<Errors>") + text + "</Errors>\n<Translation>&lt;b&gt;</Translation>\n");
    }
    EXPECT_TRUE(WorkFiles().empty());
}

// The library is told a folder of at most 999 bytes: a longer one fails for its length, with the
// library right there.
TEST_F(ChunkTest, AProgramFolderPastTheLibrarysLimitFailsForItsLength)
{
    const std::pair<size_t, std::string> cases[] = {
        {VyrApiBinding::kMaxFolder, "<Translation>T:word</Translation>\n"},
        {VyrApiBinding::kMaxFolder + 1,
         " is 1000 bytes long; the server takes one of at most 999 bytes</Errors>\n"
         "<Translation>word</Translation>\n"},
    };
    for (const auto& [length, result] : cases) {
        SCOPED_TRACE(length);
        std::string folder = root_ + "/" + std::to_string(length);
        // Adds 200-byte components while more than 201 bytes are still missing, then one last
        // component of e's pads the path to exactly length.
        while (folder.size() + 201 < length)
            folder += "/" + std::string(200, 'd');
        // Subtracting 1 leaves room for the slash, so the folder's size then equals length.
        folder += "/" + std::string(length - folder.size() - 1, 'e');
        ASSERT_EQ(folder.size(), length);
        const std::string expected =
            length > VyrApiBinding::kMaxFolder ? "<Errors>the program folder " + folder + result : result;
        std::filesystem::create_directories(folder);
        // Links the system and the library into the new folder, so length is the only thing that
        // differs between the cases.
        std::filesystem::create_directory_symlink(program_ + "/UrEn", folder + "/UrEn");
        std::filesystem::create_symlink(STANDIN_VYR_PATH, folder + "/libVyr.so");
        // Unloads so the binding loads again from the folder set next.
        VyrApiBinding::Instance().Unload();
        VyrApiBinding::Instance().SetProgramFolder(folder);
        EXPECT_EQ(Translate(u"word"), expected);
    }
}

TEST_F(ChunkTest, MissingSystemKeyLoadsTwiceOnceOnly)
{
    Translate(u"one");
    // Without the system key the first chunk loads and registers twice; the second chunk reuses
    // that and adds only a request.
    EXPECT_EQ(Count("load"), 2u);
    EXPECT_EQ(Count("register "), 2u);
    Translate(u"two");
    EXPECT_EQ(Count("load"), 2u);
    EXPECT_EQ(Count("register "), 2u);
    EXPECT_EQ(Count("request "), 2u);
}

TEST_F(ChunkTest, PresentSystemKeyLoadsOnce)
{
    std::string error;
    // Imports an empty key under HKU so the system key exists.
    ASSERT_EQ(plat::reg_import_text(std::string("[HKU\\") + kEngineSystemKey + "]\n", &error),
              plat::ERROR_SUCCESS);
    Translate(u"one");
    EXPECT_EQ(Count("load"), 1u);
    EXPECT_EQ(Count("register "), 1u);
}

TEST_F(ChunkTest, FailedRegistrationNeverReachesTheTranslateCall)
{
    ::setenv("STANDIN_VYR_REGISTER_RC", "-3", 1);
    std::string expected = "<Errors>the system " + program_ +
                           "/UrEn/UR-EN.din cannot be registered: the engine manager refused it (error -3)"
                           "</Errors>\n<Translation>word</Translation>\n";
    EXPECT_EQ(Translate(u"word"), expected);
    EXPECT_EQ(Translate(u"word"), expected); // loads and registers afresh; still no call through a null entry
    EXPECT_EQ(Count("request "), 0u);
    ::unsetenv("STANDIN_VYR_REGISTER_RC");
    // Once the variable is unset, the next chunk registers and translates normally.
    EXPECT_EQ(Translate(u"word"), "<Translation>T:word</Translation>\n");
}

// A registration of the program folder's system that is there already is used as it stands; one
// of another folder is made afresh.
TEST_F(ChunkTest, ARegistrationOfThisFolderIsUsedNotWrittenAgain)
{
    const struct {
        plat::HKEY root;
        const char* key;
        std::string location;
        size_t registrations;
    } cases[] = {
        {plat::HKEY_USERS, kEngineSystemKey, program_ + "/UrEn", 0},
        {plat::HKEY_CURRENT_USER, kUserSystemKey, program_ + "/UrEn/", 0},
        {plat::HKEY_USERS, kEngineSystemKey, root_, 1},
    };
    // Each case first clears both keys under both roots, so only the case's own registration
    // exists.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        VyrApiBinding::Instance().Unload();
        for (plat::HKEY root : {plat::HKEY_USERS, plat::HKEY_CURRENT_USER})
            for (const char* key : {kEngineSystemKey, kUserSystemKey})
                plat::RegDeleteTree(root, key);
        Registry system(c.root, std::string(c.key) + "\\UR-EN");
        system.SetString("LangDirs", "UR-EN");
        Registry(c.root, c.key).SetString("Location", c.location);
        const size_t before = Count("register ");
        EXPECT_EQ(Translate(u"word"), "<Translation>T:word</Translation>\n");
        // No new registration when Location names the program folder's UrEn, with or without a
        // trailing slash; one when it names another folder.
        EXPECT_EQ(Count("register ") - before, c.registrations);
    }
}

TEST_F(ChunkTest, EngineFailuresBecomeMarkupAndLeaveNoFiles)
{
    std::string msg6 = KerrovaErrorException(-6, UiLanguageNumber).Message();
    // The expected error text is the message the exception gives for -6 in the current UI
    // language.
    EXPECT_EQ(Translate(u"x #fail"), "<Errors>" + msg6 + "</Errors>\n<Translation>x #fail</Translation>\n");
    EXPECT_TRUE(WorkFiles().empty());
    ::setenv("STANDIN_VYR_RC", "-12", 1); // the library wrote an output and still failed
    EXPECT_EQ(Translate(u"y"), "<Errors>" + KerrovaErrorException(-12, UiLanguageNumber).Message() +
                                   "</Errors>\n<Translation>y</Translation>\n");
    EXPECT_TRUE(WorkFiles().empty());
    ::unsetenv("STANDIN_VYR_RC");
    // With no output file, only the split-off number prefix comes back.
    EXPECT_EQ(Translate(u"1. x #nooutput"), "<Translation>1. </Translation>\n"); // the prefix alone
}

TEST_F(ChunkTest, NothingForTheEngineReturnsTheChunkUntouched)
{
    int32_t before = EngineChunkCount();
    // With source en, an all-Arabic chunk leaves nothing for the engine, so the chunk count and
    // the load count stay the same.
    EXPECT_EQ(Translate(u"«سلام»", u"en", u"ar"), "<Translation>«سلام»</Translation>\n");
    EXPECT_EQ(EngineChunkCount(), before);
    EXPECT_EQ(Count("load"), 0u);
}

TEST_F(ChunkTest, LanguageCodesCannotSteerFileNames)
{
    // Only the letters make it into the file name: ../../x/y becomes xy and e\n/ . becomes en.
    Translate(u"word", u"../../x/y", u"e\\n/ .");
    std::string in = Field(LastRequest(), "in");
    EXPECT_TRUE(std::regex_match(in, std::regex(root_ + "/data/work/in_xyen[0-9]+\\.txt"))) << in;
}

TEST_F(ChunkTest, WorkFolderMustBePrivate)
{
    std::filesystem::create_directories(root_ + "/data/work");
    // Giving others read access makes the work folder non-private, so the chunk fails before any
    // request is made.
    std::filesystem::permissions(root_ + "/data/work", std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    std::string result = Translate(u"word");
    EXPECT_NE(result.find("<Errors>"), std::string::npos) << result;
    EXPECT_EQ(Count("request "), 0u);
}

TEST_F(ChunkTest, LeftoverInputsMoveToBadInputsOnce)
{
    std::string work = EngineWorkFolder();
    std::ofstream(work + "/in_uren3.txt") << "three";
    std::ofstream(work + "/in_uren4.txt") << "four";
    // in_.txt has no language part, and in_busy1.txt is locked below to act as another process's
    // chunk.
    std::ofstream(work + "/in_.txt") << "short";
    std::ofstream(work + "/in_busy1.txt") << "in flight";
    int busy = ::open((work + "/in_busy1.txt").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(busy, LOCK_EX), 0); // another process's chunk in flight
    // Re-enables the once-only cleanup so this test's context runs it.
    RearmLeftoverCleanupForTesting();
    {
        TranslationOptions options;
        // Constructing the context runs the cleanup, which skips the locked file.
        EngineContextLock lock(options);
    }
    ::close(busy);
    std::vector<std::string> left = WorkFiles();
    EXPECT_EQ(left, std::vector<std::string>{"in_busy1.txt"});

    std::map<std::string, std::string> moved; // content -> name
    for (const auto& e : std::filesystem::directory_iterator(GetBadInputsFolder())) {
        std::ifstream in(e.path());
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        moved[content] = e.path().filename().string();
    }
    ASSERT_EQ(moved.size(), 3u);
    EXPECT_TRUE(std::regex_match(moved["three"], std::regex("uren_[0-9]+\\.txt")));
    EXPECT_TRUE(std::regex_match(moved["four"], std::regex("uren_[0-9]+\\.txt")));
    // in_uren3.txt moves to uren_<n>.txt, and in_.txt, with nothing after the prefix, moves to
    // .txt_<n>.txt.
    EXPECT_TRUE(std::regex_match(moved["short"], std::regex("\\.txt_[0-9]+\\.txt")));

    std::ofstream(work + "/in_uren5.txt") << "late";
    {
        TranslationOptions options;
        EngineContextLock lock(options);
    }
    EXPECT_TRUE(std::filesystem::exists(work + "/in_uren5.txt")); // only the first context looks
}

TEST_F(ChunkTest, ContextLockSerialisesRuns)
{
    TranslationOptions options;
    std::atomic<bool> entered{false};
    std::atomic<int> tid{0};
    std::thread other;
    {
        EngineContextLock first(options);
        other = std::thread([&] {
            tid = kvtest::thread_id();
            EngineContextLock second(options);
            entered = true;
        });
        // Waits until the second thread has either entered or is asleep blocked on the lock; at
        // that point it must not have entered.
        kvtest::wait_until([&] { return entered || (tid && kvtest::thread_asleep(tid)); });
        EXPECT_FALSE(entered);
    }
    // Leaving the first lock's scope lets the second thread enter and finish.
    other.join();
    EXPECT_TRUE(entered);
}

struct PrepareCase {
    const char* name;
    std::u16string source, chunk, prefix, text;
};

TEST(PrepareText, Table)
{
    std::u16string longRun(300, u'ب');
    // Traces: "12.3 سلام دنیا" splits into the prefix "12.3 " and the words. A digit followed by a
    // letter takes that letter into the prefix, so "3rd" gives "3r". Text left too short after the
    // number keeps the chunk whole. The punctuation step applies only to the lower-case code.
    // No-break and em spaces become plain spaces, and the ellipsis becomes three dots.
    const PrepareCase cases[] = {
        {"en leading punctuation then list number", u"en", u"  (1) Hello", u"  (1)", u" Hello"},
        {"ur number prefix", u"ur", u"12.3 سلام دنیا", u"12.3 ", u"سلام دنیا"},
        {"digit takes the next character", u"ur", u"3rd place", u"3r", u"d place"},
        {"digits only", u"ur", u"2024", u"", u"2024"},
        {"too short after the number", u"ur", u"1. a", u"", u"1. a"},
        {"en all Arabic", u"en", u"سلام", u"", u""},
        {"tr stops at s-cedilla", u"tr", u"\u201Cşey", u"\u201C", u"şey"},
        {"en moves s-cedilla", u"en", u"\u201Cşey", u"\u201Cş", u"ey"},
        {"EN gets no punctuation step", u"EN", u"(x) y", u"", u"(x) y"},
        {"spaces and ellipsis", u"ur", u"a\u00A0b\u2003c\u2026", u"", u"a b c..."},
        {"a long run stays whole", u"ur", longRun, u"", longRun},
        {"ASCII punctuation is a break", u"ur", std::u16string(100, u'x') + u"," + std::u16string(100, u'x'),
         u"", std::u16string(100, u'x') + u"," + std::u16string(100, u'x')},
    };
    for (const PrepareCase& c : cases) {
        TranslationOptions options;
        options.SetText(OptionsText(c.source, u"en"));
        EngineContext context(options);
        std::u16string prefix;
        EXPECT_EQ(context.PrepareText(c.chunk, prefix), c.text) << c.name;
        EXPECT_EQ(prefix, c.prefix) << c.name;
    }
}

// With the real engine library, morvel and the demo pair laid out as an installed system.
TEST_F(ChunkTest, RealLibraryTranslatesUrdu)
{
    std::string real = REAL_VYR_PATH;
    // Preconditions: the real library exports the translate entry and the demo pair has been
    // built.
    ASSERT_TRUE(LibraryExports(real, "VyrAPI_TranslateFile2")) << real;
    ASSERT_TRUE(std::filesystem::exists(std::string(DEMO_PAIR_DIR) + "/vada.vad"))
        << "the demo pair is not built";
    std::string folder = root_ + "/installed";
    std::filesystem::create_directories(folder + "/tools");
    std::filesystem::create_symlink(real, folder + "/libVyr.so");
    std::filesystem::create_symlink(REAL_MORVEL_PATH, folder + "/tools/morvel");
    std::filesystem::copy(DEMO_PAIR_DIR, folder + "/UrEn");
    std::filesystem::copy_file(DEMO_INFO_FILE, folder + "/UrEn/UR-EN.din");
    // Lays the folder out with the library, tools/morvel and the UrEn pair with its info file,
    // then points the binding at it.
    VyrApiBinding::Instance().SetProgramFolder(folder);
    std::string result = Translate(u"کتاب ہے۔");
    EXPECT_EQ(result.find("<Errors>"), std::string::npos) << result;
    EXPECT_EQ(result.rfind("<Translation>", 0), 0u) << result;
    EXPECT_TRUE(WorkFiles().empty());
}

} // namespace
} // namespace telvane
