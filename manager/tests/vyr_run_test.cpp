/*
 * Tests the functions that run the translation engine and its text tools as child processes.
 * RunTest builds a scratch tree with prog/tools (symlinks to VYR_STAND_IN named morvel, mossant
 * and drevolt), sys (registered as system 0) and work. The linked program records its argument
 * vector, working folder and MORVEL_MAXWCNT into argv.log, so tests can compare exact command
 * lines. Each test writes its input through Request, runs TranslateFile or a tool runner, then
 * checks the log, the result file and which files are left in work.
 */
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "manager/core/app.h"
#include "manager/core/notify.h"
#include "manager/run/run.h"
#include "manager/tests/vyr_fixture.h"
#include "manager/tests/vyr_systems.h"
#include "manager/text/enginecoding.h"
#include "platform/process.h"

using namespace vyr;
namespace fs = std::filesystem;

namespace
{

class RunTest : public VyrTest
{
  protected:
    void SetUp() override
    {
        VyrTest::SetUp();
        // Every request points its work folder here, and several tests demand that this folder
        // ends up empty or holds only the result, so nothing else may be written into it.
        fs::create_directories(dir_ + "/prog/tools");
        fs::create_directories(dir_ + "/sys");
        fs::create_directories(dir_ + "/work");
        // Each tool name must exist for a run to start; tests delete one of these links to get the
        // cannot-start path.
        for (const char* tool : {"morvel", "mossant", "drevolt"})
            fs::create_symlink(VYR_STAND_IN, dir_ + "/prog/tools/" + tool);
        // The install folder is prog, so the tools folder resolves to prog/tools, as the expected
        // executable paths in the log show.
        app_.InitInstance(dir_ + "/prog");
        // This is system index 0 for every request and argument call below; the engine's working
        // folder is this sys folder.
        app_.AddSystem(VadaSystem(dir_ + "/sys"));
        ::setenv("VYR_STANDIN_LOG", (dir_ + "/argv.log").c_str(), 1);
        ::unsetenv("VYR_STANDIN_SLEEP");
        ::unsetenv("VYR_STANDIN_EXIT");
        ::unsetenv("MORVEL_MAXWCNT");
    }
    // Removes the variables the tests steer the linked program with, so one test's exit, sleep or
    // log setting cannot leak into the next fixture.
    void TearDown() override
    {
        ::unsetenv("VYR_STANDIN_LOG");
        ::unsetenv("VYR_STANDIN_SLEEP");
        ::unsetenv("VYR_STANDIN_EXIT");
        VyrTest::TearDown();
    }
    // TranslateFile rewrites run.path to the result file or clears it on failure, so a request is
    // used for one call only; the loop tests build a new one each round.
    EngineRunRequest Request(const std::string& text = "one line\n")
    {
        EngineRunRequest run;
        run.systemIndex = 0;
        run.path = Write("work/vyr1.tmp", text);
        run.engineCharset = "WINDOWS-1256";
        run.workDir = dir_ + "/work";
        return run;
    }
    CVyrApp app_;
};

// The domain list's blanks after commas are removed before it is passed: "Computers,
// Military,GENERAL" reaches the engine as "Computers,Military,GENERAL".
TEST_F(RunTest, TheEngineGetsTheExactArgumentVectorInTheSystemFolder)
{
    EngineRunRequest run = Request("a sentence.\n");
    run.domainList = "Computers, Military,GENERAL";
    ASSERT_EQ(TranslateFile(app_, run), 0);
    std::string w = dir_ + "/work/";
    // One line per argument: executable, system name, then tye, the input with .ic added, parms
    // 1000, 1, 0, the categories and the output name; then the child's cwd and its MORVEL_MAXWCNT,
    // which defaults to 30, and a closing --.
    EXPECT_EQ(Read(dir_ + "/argv.log"), dir_ + "/prog/tools/morvel\nvada\ntye\n" + w +
                                            "vyr1.tmp.ic\n1000\n1\n0\n" + "Computers,Military,GENERAL\n" + w +
                                            "vyr1.tmp.out\ncwd=" + dir_ + "/sys\nMORVEL_MAXWCNT=30\n--\n");
    // The result is the engine output with .ic added, converted back so it reads the same as the
    // input text.
    EXPECT_EQ(run.path, w + "vyr1.tmp.out.ic");
    EXPECT_EQ(Read(run.path), "a sentence.\n");
    // The word limit of 30 is set only in the child's environment.
    EXPECT_FALSE(plat::get_env("MORVEL_MAXWCNT")); // the host's environment is left alone
    // The engine input and its standard output are gone; only the result is left.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_ + "/work"))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"vyr1.tmp.out.ic"});
}

// With prepFlags set, the library copied into common changes the text before the engine sees it,
// and VYR_STANDIN_KEEP keeps a copy of the engine's input file for inspection.
TEST_F(RunTest, ThePreProcessorPassComesFirstAndEachPassDropsItsInput)
{
    fs::create_directories(dir_ + "/common");
    fs::copy_file(VYR_PREPROCESSOR, dir_ + "/common/libPellagrin.so");
    ::setenv("VYR_STANDIN_KEEP", (dir_ + "/engine-input").c_str(), 1);
    EngineRunRequest run = Request("lower case\n");
    run.prepFlags = 1;
    EXPECT_EQ(TranslateFile(app_, run), 0);
    ::unsetenv("VYR_STANDIN_KEEP");
    // The upper-cased copy proves the preprocessor pass ran before the engine read its input.
    EXPECT_EQ(Read(dir_ + "/engine-input"), "LOWER CASE\n");
    // After the preprocessor pass the engine still receives the usual vyr1.tmp.ic name.
    EXPECT_NE(Read(dir_ + "/argv.log").find("/work/vyr1.tmp.ic\n"), std::string::npos);
    // The intermediate .pre file is removed once the next pass has consumed it.
    EXPECT_FALSE(fs::exists(dir_ + "/work/vyr1.tmp.pre"));
}

TEST_F(RunTest, ArabicGoesIntoTheEngineCodingAndBack)
{
    app_.systems[0].letters = "ae";
    // Letters "ae" choose the byte table that both this test and TranslateFile look up.
    app_.systems[0].pairId = 1u << 16 | 9;
    ::setenv("VYR_STANDIN_KEEP", (dir_ + "/engine-input").c_str(), 1);
    const std::string text = "\xC7\xE1\xDA\xD1\xC8\xED\xC9 abc\n";
    EngineRunRequest run = Request(text);
    ASSERT_EQ(TranslateFile(app_, run), 0);
    ::unsetenv("VYR_STANDIN_KEEP");
    const unsigned char* table = kvtext::FindByteTable("ae", 0);
    ASSERT_NE(table, nullptr);
    std::string coded;
    // The expected engine input maps every byte, blank and line feed included, through the same
    // 256-entry table.
    for (unsigned char c : text)
        coded += static_cast<char>(table[c]);
    EXPECT_EQ(Read(dir_ + "/engine-input"), coded);
    // The result file holds the original bytes again, so the conversion back is the inverse of the
    // table for these bytes.
    EXPECT_EQ(Read(run.path), text);
}

// A MORVEL_MAXWCNT already in the caller's environment is passed on as it is instead of the
// default 30.
TEST_F(RunTest, AWordLimitOfTheCallerIsKept)
{
    ::setenv("MORVEL_MAXWCNT", "12", 1);
    EngineRunRequest run = Request();
    ASSERT_EQ(TranslateFile(app_, run), 0);
    ::unsetenv("MORVEL_MAXWCNT");
    EXPECT_NE(Read(dir_ + "/argv.log").find("MORVEL_MAXWCNT=12\n"), std::string::npos);
}

// One EngineArguments call: inputs first, then the expected argv[4] (parms) and argv[7]
// (categories).
struct ArgCase {
    const char* parms;
    uint32_t runFlags;
    int debugRunner;
    const char* domains;
    const char* expectedParms;
    const char* expectedCategories;
};

TEST_F(RunTest, ParmsDigitsAndCategories)
{
    const ArgCase cases[] = {
        {"1000", 0, 0, "", "1000", "GENERAL"},
        {"1000", 1, 0, "GENERAL", "1009", "GENERAL"},
        {"1000", 0, 1, "GENERAL", "1004", "GENERAL"},
        {"1000", 0x10, 0, "COMP, MIL,GENERAL", "1000", "PERS-NOUN,COMP,MIL,GENERAL"},
    };
    for (const ArgCase& c : cases) {
        SystemRecord& s = app_.systems[0];
        s.parms = c.parms;
        auto argv = EngineArguments(app_, s, "in.ic", c.runFlags, c.debugRunner, c.domains, "out");
        // The vector always has nine entries in these cases, matching the nine lines before cwd in
        // the first test's log.
        ASSERT_EQ(argv.size(), 9u);
        EXPECT_EQ(argv[4], c.expectedParms) << c.runFlags << " " << c.debugRunner;
        EXPECT_EQ(argv[7], c.expectedCategories);
    }
}

// The callback is polled while the engine runs; returning false makes TranslateFile stop the child
// and return kRunCancelled.
TEST_F(RunTest, ACallbackReturningFalseEndsTheEngine)
{
    // The engine would sleep far beyond the test's time limit: only the cancel ends it.
    ::setenv("VYR_STANDIN_SLEEP", "600000", 1);
    EngineRunRequest run = Request();
    int calls = 0;
    run.callback = [&calls] {
        ++calls;
        return false;
    };
    EXPECT_EQ(TranslateFile(app_, run), kRunCancelled);
    EXPECT_EQ(calls, 1); // not asked again once it said stop
    // Cancelling also deletes the engine's input and any partial output.
    EXPECT_TRUE(fs::is_empty(dir_ + "/work"));
}

TEST_F(RunTest, AFailedEngineIsNoSuccess)
{
    // A nonzero exit code and an abnormal end both count as kRunEngineFailed.
    for (const char* how : {"1", "crash"}) {
        ::setenv("VYR_STANDIN_EXIT", how, 1);
        EngineRunRequest run = Request();
        EXPECT_EQ(TranslateFile(app_, run), kRunEngineFailed) << how;
        // On failure run.path is cleared so no caller can read a partial result.
        EXPECT_TRUE(run.path.empty());
        EXPECT_TRUE(fs::is_empty(dir_ + "/work")) << how;
    }
}

TEST_F(RunTest, AnEngineThatCannotStartIsAFailureThatSaysWhy)
{
    fs::remove(dir_ + "/prog/tools/morvel");
    std::vector<std::string> said;
    // SetNoticeSink returns the previous sink; it is put back before any ASSERT can return, so the
    // lambda never outlives the local vector it appends to.
    NoticeSink old = SetNoticeSink([&](NoticeKind, const std::string& text) { said.push_back(text); });
    EngineRunRequest run = Request();
    EXPECT_EQ(TranslateFile(app_, run), kRunNotStarted);
    SetNoticeSink(old);
    EXPECT_TRUE(run.path.empty());
    ASSERT_EQ(said.size(), 1u);
    // The message names the full path of the missing executable.
    EXPECT_EQ(said[0], "The engine cannot be started: " + dir_ + "/prog/tools/morvel is missing");
}

// One transcript: a label for failure output, the raw bytes written to the .ic file and the
// expected cleaned text.
struct TranscriptCase {
    const char* what;
    std::string raw;
    std::string clean;
};

TEST_F(RunTest, TranscriptCleaner)
{
    const TranscriptCase cases[] = {
        {"escape, three units and a blank become one line feed", "ab\x1b[1mX c", "ab\r\nc"},
        {"line ends come out as CR LF", "one\r\ntwo\n", "one\r\ntwo\r\n"},
        {"byte 26 ends the text", std::string("ok\x1a") + "rest", "ok"},
        {"16-bit units after FF FE",
         std::string("\xFF\xFE"
                     "a\0\x1b\0x\0 \0b\0",
                     12),
         std::string("\xFF\xFE"
                     "a\0\n\0b\0",
                     8)},
        {"an escape never ended drops the rest",
         "keep\x1b"
         "drop",
         "keep"},
    };
    for (const TranscriptCase& c : cases) {
        std::string sh = dir_ + "/work/t.sh";
        Write("work/t.sh.ic", c.raw);
        // The cleaner reads sh plus .ic, writes the cleaned text to sh, returns sh and deletes the
        // .ic file.
        EXPECT_EQ(CleanConsoleTranscript(app_, sh, 0, false, dir_ + "/work"), sh);
        EXPECT_EQ(Read(sh), c.clean) << c.what;
        EXPECT_FALSE(fs::exists(sh + ".ic"));
    }
}

TEST_F(RunTest, ParseTraceKeepsWhatFollowsTheTranslateLine)
{
    // Only lines after the one containing TRANSLATE: survive, each cut at its first blank: "first
    // P=1 S=2" becomes "first".
    std::string path = Write("work/VYRS.abc", "head\n TRANSLATE:  x\nfirst P=1 S=2\nsecond S=9\nthird\n");
    FilterParseTrace(path, dir_ + "/work");
    // The filtered trace gets the fixed name VYRS.TMP in the work folder and path is updated to
    // it.
    EXPECT_EQ(path, dir_ + "/work/VYRS.TMP");
    EXPECT_EQ(Read(path), "first\nsecond\nthird\n");
    EXPECT_FALSE(fs::exists(dir_ + "/work/VYRS.abc"));
}

TEST_F(RunTest, TheWriteMarkIsClearedOnlyWithoutALiveWriter)
{
    // The byte at offset 8 holds the mark; the embedded zeros need the explicit length of 14.
    std::string master = Write("sys/vada.vad", std::string("qxwhash\0\x08\0rest", 14));
    // A set mark is zeroed and true is returned; a second call finds it already clear and returns
    // false.
    EXPECT_TRUE(ResetFileSystemWriteMark(dir_ + "/sys", "vada", false));
    EXPECT_EQ(Read(master), std::string("qxwhash\0\0\0rest", 14));
    EXPECT_FALSE(ResetFileSystemWriteMark(dir_ + "/sys", "vada", false));

    Write("sys/vada.vad", std::string("qxwhash\0\x08\0rest", 14));
    int writer = ::open(master.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    // With a descriptor held open for writing and the last argument true, the call returns true
    // but leaves the byte as it was.
    EXPECT_TRUE(ResetFileSystemWriteMark(dir_ + "/sys", "vada", true));
    EXPECT_EQ(Read(master), std::string("qxwhash\0\x08\0rest", 14));
    ::close(writer);
    // Exactly one notice is raised across all these calls.
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0], "A previous operation on this file system was not successfully completed");
    // A system name with no file gives false.
    EXPECT_FALSE(ResetFileSystemWriteMark(dir_ + "/sys", "nosuch", false));
}

TEST_F(RunTest, TextToolsGetTheirTextAsOneArgument)
{
    std::string in = Write("work/in.tmp", "text\n");
    std::string out = dir_ + "/work/result.txt";
    std::string extra = "x";
    // The text contains blanks and a semicolon, yet reaches mossant as one argument, as the log
    // lines show; no shell splits it.
    EXPECT_EQ(RunTextTool(app_, 0, "a b; rm -rf ~", &extra, in, out), 0);
    std::string log = Read(dir_ + "/argv.log");
    EXPECT_NE(log.find("/prog/tools/mossant\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\nvada\n" + out + ".ic\nf\na b; rm -rf ~\n" + in + ".ic\nC\n1\nx\ncwd="),
              std::string::npos)
        << log;
    EXPECT_EQ(Read(out), "tool:a b; rm -rf ~");
    // The tool's console transcript is cleaned into the .sh file beside the output and kept.
    EXPECT_EQ(Read(dir_ + "/work/result.sh"), "\r\nengine\r\nrunning\r\n"); // the cleaned transcript stays

    fs::remove(dir_ + "/argv.log");
    EXPECT_EQ(RunTextTool2(app_, 0, true, "", in, out), 0);
    log = Read(dir_ + "/argv.log");
    EXPECT_NE(log.find("/prog/tools/drevolt\nvada\n" + in + ".ic\nl\ncwd="), std::string::npos) << log;
    // RunTextTool2 deletes its converted input copy once drevolt has finished.
    EXPECT_FALSE(fs::exists(in + ".ic"));
}

TEST_F(RunTest, ATextToolThatCannotStartLeavesNothingBesideTheOutput)
{
    std::string in = Write("work/in.tmp", "text\n");
    std::string out = dir_ + "/work/result.txt";
    for (const char* tool : {"mossant", "drevolt", "morvel"})
        fs::remove(dir_ + "/prog/tools/" + tool);
    // Each runner returns -2 when its executable is missing, and leaves no converted copies or
    // transcripts behind.
    EXPECT_EQ(RunTextTool(app_, 0, "t", nullptr, in, out), -2);
    EXPECT_EQ(RunTextTool2(app_, 0, true, "t", in, out), -2);
    EXPECT_EQ(RunVocabularySearch(app_, 0, in, out), -2);
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(dir_ + "/work"))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"in.tmp"});
}

} // namespace
