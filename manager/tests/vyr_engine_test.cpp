/*
 * Tests ExternalEngineDll against the test engine libraries in VYR_ENGINE_DIR: its status codes,
 * the retry from the full pair id to the short one, Init running in the background, the status
 * callback and exceptions. Each library's calls are read back from the log file named by
 * VYR_ENGINE_LOG and compared exactly. HoldInit must come before the engine is created so that a
 * slow Init really waits. TearDown calls ReleaseInit, so a test that stops midway does not leave
 * Init blocked. The later tests drive the same libraries through CVyrApp, TranslateFile and
 * LexiconLink.
 */
#include <chrono>
#include <filesystem>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/testsupport/testsupport.h"
#include "manager/core/app.h"
#include "manager/core/engine_library.h"
#include "manager/api/lexicon_link.h"
#include "manager/run/run.h"
#include "manager/tests/vyr_fixture.h"

using namespace vyr;
namespace fs = std::filesystem;

namespace
{

const std::string kEngineDir = VYR_ENGINE_DIR;
// 32 << 16 | 9 gives 0x00200009, the id that appears in the log lines.
constexpr uint32_t kUrduEnglish = 32u << 16 | 9;

class EngineLibraryTest : public VyrTest
{
  protected:
    void SetUp() override
    {
        VyrTest::SetUp();
        ::setenv("VYR_ENGINE_LOG", (dir_ + "/engine.log").c_str(), 1);
        in_ = Write("in.txt", "text");
        out_ = dir_ + "/out.txt";
    }
    void TearDown() override
    {
        ReleaseInit();
        ::unsetenv("VYR_ENGINE_INIT_GATE");
        ::unsetenv("VYR_ENGINE_LOG");
        VyrTest::TearDown();
    }
    std::string Log() { return Read(dir_ + "/engine.log"); }
    // Holds the slow libraries' Init until ReleaseInit.
    void HoldInit()
    {
        std::string gate = dir_ + "/init.gate";
        // Opening a FIFO O_RDWR on Linux returns at once even with no other end open; the test
        // keeps the write side until ReleaseInit closes it.
        ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
        gate_ = ::open(gate.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(gate_, 0);
        ::setenv("VYR_ENGINE_INIT_GATE", gate.c_str(), 1);
    }
    void ReleaseInit()
    {
        if (gate_ >= 0)
            ::close(gate_);
        gate_ = -1;
    }
    std::string in_, out_;
    int gate_ = -1;
};

TEST_F(EngineLibraryTest, ALibraryWithoutInitIsReadyAtOnce)
{
    ExternalEngineDll e(kEngineDir, "engine_plain.so");
    // 3 is the status right after construction for a library without Init; while Init runs, the
    // tests expect a status below 3.
    EXPECT_EQ(e.status(), 3);
    EXPECT_EQ(e.Translate(kUrduEnglish, "UCS-2-LE", in_, out_, "", {}), 0);
    EXPECT_EQ(Read(out_), "engine:text");
    EXPECT_EQ(Log(), "TranslateFile 0x00200009\n");
}

TEST_F(EngineLibraryTest, AFailingFullPairIsRetriedWithTheShortOne)
{
    ExternalEngineDll e(kEngineDir, "engine_short_pair.so");
    EXPECT_EQ(e.Translate(kUrduEnglish, "UCS-2-LE", in_, out_, "", {}), 0);
    // After the full id fails, the call is retried once with the short id: 0x00200009 becomes
    // 0x2009. Likewise 0x04010009 keeps the low byte of each half and gives 0x0109.
    EXPECT_EQ(Log(), "TranslateFile 0x00200009\nTranslateFile 0x00002009\n");
    EXPECT_EQ(ShortPairId(0x04010009u), 0x0109u);
}

TEST_F(EngineLibraryTest, UnusableLibrariesGiveMinusNinety)
{
    struct Case {
        std::string file;
        int status;
    };
    // A missing file gives status 1001, an existing library of another kind gives 1002, and
    // Translate returns -90 for both.
    const Case cases[] = {
        {"no-such-engine.so", 1001},
        {fs::path(VYR_TEST_COMPONENT).filename().string(), 1002},
    };
    for (const Case& c : cases) {
        // The second case is loaded from its own folder, since it does not live in kEngineDir.
        ExternalEngineDll e(c.file == cases[1].file ? fs::path(VYR_TEST_COMPONENT).parent_path().string()
                                                    : kEngineDir,
                            c.file);
        EXPECT_EQ(e.status(), c.status) << c.file;
        EXPECT_EQ(e.Translate(kUrduEnglish, "UCS-2-LE", in_, out_, "", {}), -90);
    }
}

TEST_F(EngineLibraryTest, AFailedInitMakesTheFirstTranslationWaitThenFail)
{
    SystemRecord s;
    s.detail = std::make_shared<SystemDetail>();
    s.detail->location = kEngineDir;
    s.parms = "!engine_init_fails.so";
    HoldInit();
    // EngineOf creates the engine from the system's location and parms, with Init started while
    // the gate is still held.
    ExternalEngineDll& e = EngineOf(s);
    EXPECT_LT(e.status(), 3); // Init runs in the background
    ReleaseInit();
    // Translate waits for the failed Init and then returns -90; only Init is logged, so
    // TranslateFile was never called.
    EXPECT_EQ(e.Translate(kUrduEnglish, "UCS-2-LE", in_, out_, "", {}), -90);
    EXPECT_EQ(e.status(), 1003);
    EXPECT_EQ(Log(), "Init 0x00000000\n");
    e.Close();
}

TEST_F(EngineLibraryTest, DomainsDoNotWaitForInit)
{
    CVyrApp app;
    SystemRecord s;
    s.detail = std::make_shared<SystemDetail>();
    s.detail->location = kEngineDir;
    s.parms = "!engine_init_slow.so";
    s.pairId = kUrduEnglish;
    app.AddSystem(std::move(s));
    HoldInit();
    app.LoadEngineDllDomains(0); // would never return if it waited for Init
    EXPECT_LT(app.systems[0].detail->engine->status(), 3);
    ReleaseInit();
    // The domains were read while Init was still held.
    ASSERT_EQ(app.systems[0].domains.size(), 3u);
    EXPECT_STREQ(app.systems[0].domains[2].key, "SPORT");
    EXPECT_STREQ(app.systems[0].domains[2].name, "Name of SPORT");
    // The first translation waits for Init, and once it runs the status becomes 3.
    EXPECT_EQ(app.systems[0].detail->engine->Translate(kUrduEnglish, "UCS-2-LE", in_, out_, "", {}), 0);
    EXPECT_EQ(app.systems[0].detail->engine->status(), 3);
    // Unloading closes the library once, with its Release.
    app.ExitInstance();
    EXPECT_NE(Log().find("Release"), std::string::npos);
}

TEST_F(EngineLibraryTest, UnloadingDuringInitDoesNotWait)
{
    HoldInit(); // released only after the unload: waiting for Init would never end
    auto app = std::make_unique<CVyrApp>();
    SystemRecord s;
    s.detail = std::make_shared<SystemDetail>();
    s.detail->location = kEngineDir;
    s.parms = "!engine_init_slow.so";
    app->AddSystem(std::move(s));
    EngineOf(app->systems[0]);
    // The unload must start only once Init is running, so the test waits until Init is logged.
    kvtest::wait_until([&] { return Log() == "Init 0x00000000\n"; });
    auto unload = std::async(std::launch::async, [&] {
        app->ExitInstance();
        app.reset();
    });
    // The two-minute bound turns an unload that waits for Init into a failure instead of a hang.
    const bool returned = unload.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
    ReleaseInit(); // lets a wrongly waiting unload end
    unload.wait();
    EXPECT_TRUE(returned) << "the unload waited for Init";
    // The running Init is left to finish: the library is not released under it.
    EXPECT_EQ(Log(), "Init 0x00000000\n");
}

TEST_F(EngineLibraryTest, StatusCallbackAndExceptions)
{
    ExternalEngineDll ex(kEngineDir, "engine_ex_cb.so");
    int asked = 0;
    ProgressFn progress = [&asked] {
        ++asked;
        return true;
    };
    // The callback counts its calls; returning true lets the run go on.
    EXPECT_EQ(ex.Translate(kUrduEnglish, "UCS-2-LE", in_, out_, "COMP,GENERAL", progress), 0);
    EXPECT_EQ(asked, 1);
    // SetStatusCB is logged before TranslateFileEx, and the domain list is passed to the library
    // as given.
    EXPECT_EQ(Log(), "SetStatusCB 0x00000000\nTranslateFileEx 0x00200009\nCOMP,GENERAL 0x00000000\n");
    ExternalEngineDll thrower(kEngineDir, "engine_throws.so");
    // An exception thrown inside the library comes back as -911.
    EXPECT_EQ(thrower.Translate(kUrduEnglish, "UCS-2-LE", in_, out_, "", {}), -911);
    EXPECT_EQ(thrower.status(), 3); // still usable
}

TEST_F(EngineLibraryTest, AnEngineLibrarySystemSkipsTheEngineCoding)
{
    CVyrApp app;
    app.InitInstance(dir_ + "/prog");
    SystemRecord s;
    s.detail = std::make_shared<SystemDetail>();
    s.detail->location = kEngineDir;
    s.parms = "!engine_plain.so";
    s.pairId = kUrduEnglish;
    app.AddSystem(std::move(s));
    fs::create_directories(dir_ + "/work");
    EngineRunRequest run;
    run.systemIndex = 0;
    run.path = Write("work/vyr1.tmp", "text");
    run.engineCharset = "UCS-2-LE";
    run.workDir = dir_ + "/work";
    run.prepFlags = 3; // dropped for engine libraries
    ASSERT_EQ(TranslateFile(app, run), 0);
    // The result comes back under a new name starting with ~vyrext-, and the input file vyr1.tmp
    // is removed.
    EXPECT_EQ(fs::path(run.path).filename().string().rfind("~vyrext-", 0), 0u);
    EXPECT_EQ(Read(run.path), "engine:text");
    EXPECT_FALSE(fs::exists(dir_ + "/work/vyr1.tmp"));
    app.ExitInstance();
}

TEST_F(EngineLibraryTest, LexiconLinkWithAndWithoutTheLibrary)
{
    CVyrApp app;
    app.InitInstance(dir_ + "/prog");
    {
        // Without the lexicon library, Normalize returns 0 and leaves the word as it was.
        LexiconLink none(app, 32);
        EXPECT_FALSE(none.loaded());
        char word[] = "word";
        EXPECT_EQ(none.Normalize(word), 0);
        EXPECT_STREQ(word, "word");
    }
    fs::create_directories(dir_ + "/prog/tools");
    // The library is copied into prog/tools under the program folder passed to InitInstance, and
    // the link below loads it.
    fs::copy_file(VYR_LEXICON_LIBRARY, dir_ + "/prog/tools/libKerrovaLexicon.so");
    LexiconLink link(app);
    EXPECT_TRUE(link.Open(32));
    EXPECT_TRUE(link.loaded());
    int instance = link.instance();
    EXPECT_NE(instance, 0);
    // Opening again, even for another language, keeps the same instance; Close sets it back to 0.
    EXPECT_TRUE(link.Open(32));
    EXPECT_TRUE(link.Open(1)); // another language reuses the instance
    EXPECT_EQ(link.instance(), instance);
    link.Close();
    EXPECT_FALSE(link.loaded());
    EXPECT_EQ(link.instance(), 0);
}

} // namespace
