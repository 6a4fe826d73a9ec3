// The file exports through libVyr.so loaded by path, with a stand-in engine or the real one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iconv.h>
#include <sstream>
#include <unistd.h>

#include "manager/api/vyrapi.h"
#include "manager/tests/road_fixture.h"
#include "platform/registry.h"

namespace fs = std::filesystem;

namespace
{

const std::string kUrduUtf8 = "\xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8 \xDB\x81\xDB\x92.\n"; // "kitab hai."
// The Windows-1256 form of kUrduUtf8, checked as the bytes the engine was actually given.
const std::string kUrdu1256 = "\x98\xCA\xC7\xC8 \xC0\xFF.\n";
// The stand-in engine echoes its input: untranslated Urdu reaches the English reader in Latin letters.
const std::string kRomanised = "Katab He.\n";
// Arabic (kaf and heh, which Urdu does not write) is not Urdu: it keeps its script, in the output's encoding.
const std::string kArabicUtf8 =
    "\xD9\x87\xD8\xB0\xD8\xA7 \xD9\x83\xD8\xAA\xD8\xA7\xD8\xA8.\n"; // "hadha kitab."
// The Windows-1256 form of kArabicUtf8, expected when the output encoding ends up as WINDOWS-1256.
const std::string kArabic1256 = "\xE5\xD0\xC7 \xDF\xCA\xC7\xC8.\n";

class RoadTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        const char* tmp = std::getenv("TMPDIR");
        // An existing TMPDIR is used for the suite folder, and TMPDIR is then pointed at dir_/tmp,
        // where the engine's work folder is expected (see the argv[3] checks) and which TempEmpty
        // inspects.
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/kv-vyrroad-XXXXXX";
        // mkdtemp fills in the Xs inside the string's own buffer, which keeps its length.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        for (const char* d : {"/prog/tools", "/sys", "/tmp", "/files"})
            fs::create_directories(dir_ + d);
        fs::create_symlink(VYR_STAND_IN, dir_ + "/prog/tools/morvel");
        fs::create_symlink(VYR_STAND_IN, dir_ + "/prog/tools/mossant");
        fs::copy_file(VYR_TEST_LEXICON, dir_ + "/prog/tools/libKerrovaLexicon.so");
        ::setenv("KERROVA_REGISTRY_DIR", (dir_ + "/registry").c_str(), 1);
        ::setenv("KERROVA_COMMON_TOOLS", (dir_ + "/common").c_str(), 1);
        ::setenv("TMPDIR", (dir_ + "/tmp").c_str(), 1);
        ::unsetenv("MORVEL_MAXWCNT");
        plat::registry_reset();
        std::string error;
        // The pair "ae" gets LangDirs and Parms 1000, which reappears as argv[4]; the MIL and COMP
        // domain names are those expected in argv[7]; API\System points at the program folder.
        ASSERT_EQ(
            plat::reg_import_text(VadaRegistryText(dir_ + "/sys") +
                                      "[HKCU\\Software\\Kerrova\\VYR\\Systems\\vada\\ae]\n"
                                      "\"LangNames\" = sz:\"Arabic-English\"\n\"LangDirs\" = sz:\"10\"\n"
                                      "\"Parms\" = sz:\"1000\"\n"
                                      "[HKCU\\Software\\Kerrova\\VYR\\Systems\\vada\\ye\\Domains\\COMP]\n"
                                      "\"Name\" = sz:\"Computers\"\n"
                                      "[HKCU\\Software\\Kerrova\\VYR\\Systems\\vada\\ye\\Domains\\MIL]\n"
                                      "\"Name\" = sz:\"Military\"\n"
                                      "[HKCU\\Software\\Kerrova\\Vyr\\API]\n\"System\" = sz:\"" +
                                      dir_ + "/prog\"\n",
                                  &error),
            plat::ERROR_SUCCESS)
            << error;
        WriteFile(dir_ + "/prog/vyr", "version 1");
        // RTLD_NOW resolves every symbol at load, so a missing one fails here, and RTLD_LOCAL
        // leaves the exports reachable only through dlsym on lib_.
        lib_ = dlopen(VYR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib_, nullptr) << dlerror();
        Fn<void (*)(const char*)>("VyrAPI_SetWorkingFolder")((dir_ + "/prog").c_str());
    }
    static void TearDownTestSuite()
    {
        // lib_ stays null when SetUpTestSuite stopped before or at dlopen.
        if (lib_)
            dlclose(lib_);
        plat::registry_reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void SetUp() override
    {
        for (const char* v : {"VYR_STANDIN_SLEEP", "VYR_STANDIN_EXIT", "VYR_STANDIN_KEEP"})
            ::unsetenv(v);
        ::setenv("VYR_STANDIN_LOG", (dir_ + "/argv.log").c_str(), 1);
        // The old log is removed so that each test reads only its own runs, and a missing log
        // shows that no engine ran.
        fs::remove(dir_ + "/argv.log");
    }
    // The dlsym result is cast without a null check.
    template <typename F> static F Fn(const char* name) { return reinterpret_cast<F>(dlsym(lib_, name)); }
    // The request is passed as void* so tests can hand in null, other sizes or the V1 layout.
    static int Translate(void* request) { return Fn<int (*)(void*)>("VyrAPI_TranslateFile2")(request); }

    static VyrTranslateFileRequest Request(const std::string& input, const char* ienc, const char* oenc)
    {
        return UrduFileRequest(dir_, input, ienc, oenc);
    }
    static std::string Output() { return ReadFile(dir_ + "/files/out.txt"); }
    static bool OutputExists() { return fs::exists(dir_ + "/files/out.txt"); }
    // The machine-wide count as stored.
    static std::string Counter()
    {
        std::string out;
        plat::reg_dump_text(plat::HKEY_LOCAL_MACHINE, "Software\\Kerrova\\Vyr", out);
        size_t at = out.find("@ = ");
        return at == std::string::npos ? "<none>" : out.substr(at + 4, out.find('\n', at) - at - 4);
    }
    // True when nothing the run made is left in dir_/tmp.
    static bool TempEmpty() { return fs::is_empty(dir_ + "/tmp"); }

    static std::string dir_;
    static void* lib_;
};

std::string RoadTest::dir_;
void* RoadTest::lib_ = nullptr;

TEST_F(RoadTest, AnUrduFileGoesThroughTheEngineAndBack)
{
    ::setenv("VYR_STANDIN_KEEP", (dir_ + "/files/engine-input").c_str(), 1);
    VyrTranslateFileRequest r = Request(kUrduUtf8, "utf-8", "utf-8");
    // Index 1 and index 0 are expected as Military and then Computers in argv[7], 7 and 255 add
    // nothing, and GENERAL closes the list.
    r.domainIndexes[0] = 1;
    r.domainIndexes[1] = 7; // beyond the table: no domain
    r.domainIndexes[2] = 0;
    r.domainIndexes[3] = 255;
    // ASSERT so the argv checks below never read a log from a failed run.
    ASSERT_EQ(Translate(&r), 0);
    EXPECT_EQ(Output(), kRomanised);
    EXPECT_EQ(ReadFile(dir_ + "/files/engine-input"), kUrdu1256);
    EXPECT_STREQ(r.inputEncoding, "utf-8");
    EXPECT_STREQ(r.outputEncoding, "utf-8");

    std::istringstream log(ReadFile(dir_ + "/argv.log"));
    std::vector<std::string> argv;
    for (std::string line; std::getline(log, line) && line != "--";)
        argv.push_back(line);
    ASSERT_EQ(argv.size(), 11u);
    EXPECT_EQ(argv[0], dir_ + "/prog/tools/morvel");
    EXPECT_EQ(argv[1], "vada");
    EXPECT_EQ(argv[2], "tye");
    // argv[3] is the engine's input file in a work folder directly under dir_/tmp, named from
    // "vyr" and ending in ".tmp.ic".
    std::string work = fs::path(argv[3]).parent_path().string();
    EXPECT_EQ(fs::path(work).parent_path().string(), dir_ + "/tmp");
    EXPECT_EQ(argv[3].substr(work.size() + 1, 3), "vyr");
    EXPECT_EQ(argv[3].substr(argv[3].size() - 7), ".tmp.ic");
    EXPECT_EQ(argv[4], "1000");
    EXPECT_EQ(argv[5], "1");
    EXPECT_EQ(argv[6], "0");
    EXPECT_EQ(argv[7], "Military,Computers,GENERAL");
    // Dropping the last three characters, ".ic", and adding ".out": "x.tmp.ic" becomes
    // "x.tmp.out".
    EXPECT_EQ(argv[8], argv[3].substr(0, argv[3].size() - 3) + ".out");
    EXPECT_EQ(argv[9], "cwd=" + dir_ + "/sys");
    // MORVEL_MAXWCNT was unset for the suite, so this value comes from the library.
    EXPECT_EQ(argv[10], "MORVEL_MAXWCNT=30");
    // The machine-wide count is back at zero once the run ends.
    EXPECT_EQ(Counter(), "hex:00,00,00,00");
    EXPECT_TRUE(TempEmpty());
}

// The engine takes byte 26 as the end of its input: one in the text must not cut off the rest.
TEST_F(RoadTest, AnEndOfFileMarkInTheTextCutsNothingOff)
{
    ::setenv("VYR_STANDIN_KEEP", (dir_ + "/files/engine-input").c_str(), 1);
    VyrTranslateFileRequest r = Request("one \x1a two\nthree\n", "utf-8", "utf-8");
    ASSERT_EQ(Translate(&r), 0);
    // The 0x1A byte reaches the engine as a space: "one \x1a two" becomes "one", three spaces,
    // "two".
    EXPECT_EQ(ReadFile(dir_ + "/files/engine-input"), "one   two\nthree\n");
    EXPECT_EQ(Output(), "one   two\nthree\n");
    EXPECT_TRUE(TempEmpty());
    // The vocabulary search runs the engine on the text too (the stand-in lists its input).
    r = Request("one \x1a two\nthree\n", "utf-8", "utf-8");
    // The same request through VyrAPI_VocabSearch must also keep the text after the 0x1A byte.
    ASSERT_EQ(Fn<int (*)(void*)>("VyrAPI_VocabSearch")(&r), 0);
    EXPECT_EQ(Output(), "one   two\nthree\n");
}

TEST_F(RoadTest, TheRequestsFlagsReachTheConversions)
{
    // Arabic with a vowel mark, two sentences, hamza and madda alefs.
    const std::string text =
        "\xD8\xA3\xD9\x8E\xD8\xAD\xD9\x85\xD8\xAF \xD8\xA7\xD9\x84\xD9\x83\xD8\xAA\xD8\xA7\xD8\xA8. "
        "\xD8\xA2\xD8\xAE\xD8\xB1\n";
    // In every case the vowel mark is gone and the period is followed by two spaces; normalising
    // and romanising change only the letters.
    struct Case {
        uint32_t flags;
        std::string output;
    } cases[] = {
        {0, "\xD8\xA3\xD8\xAD\xD9\x85\xD8\xAF \xD8\xA7\xD9\x84\xD9\x83\xD8\xAA\xD8\xA7\xD8\xA8.  "
            "\xD8\xA2\xD8\xAE\xD8\xB1\n"},
        {VYR_FLAG_NORMALIZE, "\xD8\xA7\xD8\xAD\xD9\x85\xD8\xAF "
                             "\xD8\xA7\xD9\x84\xD9\x83\xD8\xAA\xD8\xA7\xD8\xA8.  \xD8\xA7\xD8\xAE\xD8\xB1\n"},
        {VYR_FLAG_NORMALIZE | VYR_FLAG_ROMANIZE, "(\xC3\xA9hmd) (\xC3\xA9lktab).  (\xC3\xA9khr)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        VyrTranslateFileRequest r = Request(text, "utf-8", "utf-8");
        // Language 1 replaces the Urdu source, the same code as kArabic in the conversion tests.
        r.sourceLanguage = 1;
        r.flags = c.flags;
        ASSERT_EQ(Translate(&r), 0);
        EXPECT_EQ(Output(), c.output);
        EXPECT_TRUE(TempEmpty());
    }
}

TEST_F(RoadTest, TheFlagsAskForThePreProcessorAndTheEntityMarkup)
{
    // The pre-processor writes its input upper-cased; the entity pass puts a placeholder for the
    // number, and the restore pass brings the number back into the output.
    fs::create_directories(dir_ + "/common");
    // Overwriting, since the shared common folder may still hold a copy.
    fs::copy_file(VYR_PREPROCESSOR, dir_ + "/common/libPellagrin.so", fs::copy_options::overwrite_existing);
    ::setenv("VYR_STANDIN_KEEP", (dir_ + "/files/engine-input").c_str(), 1);
    struct Case {
        uint32_t flags;
        bool preprocessed, marked;
    } cases[] = {
        {0, false, false},
        {VYR_FLAG_PREPROCESSOR, true, false},
        {VYR_FLAG_ENTITIES, false, true},
        {VYR_FLAG_PREPROC_ENTITIES, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        VyrTranslateFileRequest r = Request("abc 12 def\n", "utf-8", "utf-8");
        r.flags = c.flags;
        // Removed so a copy left by the previous case cannot pass for this run's input.
        fs::remove(dir_ + "/files/engine-input");
        ASSERT_EQ(Translate(&r), 0);
        std::string engineInput = ReadFile(dir_ + "/files/engine-input");
        // find returning 0 means the engine's input starts with that text.
        EXPECT_EQ(engineInput.find(c.preprocessed ? "ABC" : "abc"), 0u) << engineInput;
        // A marked run shows the xqenum placeholder and no longer " 12 "; an unmarked one the
        // reverse.
        EXPECT_EQ(engineInput.find("xqenum") != std::string::npos, c.marked) << engineInput;
        EXPECT_EQ(engineInput.find(" 12 ") != std::string::npos, !c.marked) << engineInput;
        // The number must be in the output either way, so the restore pass put it back when it was
        // marked.
        EXPECT_NE(Output().find("12"), std::string::npos) << Output();
        EXPECT_TRUE(TempEmpty());
    }
    // Later tests share the common folder and must run without this library.
    fs::remove(dir_ + "/common/libPellagrin.so");
}

TEST_F(RoadTest, AnEmptyInputGivesAnEmptyOutputWithoutARun)
{
    VyrTranslateFileRequest r = Request("", "utf-8", "utf-8");
    // "old" shows the output is replaced by an empty file, not just left in place.
    WriteFile(r.outputPath, "old");
    EXPECT_EQ(Translate(&r), 0);
    EXPECT_TRUE(OutputExists());
    EXPECT_EQ(Output(), "");
    // No log means the engine was never started.
    EXPECT_FALSE(fs::exists(dir_ + "/argv.log"));
}

// The _after fields are the request's encoding fields as they must read after the call.
struct EncodingCase {
    const char* what;
    std::string input;
    const char* ienc;
    const char* oenc;
    int rc;
    const char* ienc_after;
    const char* oenc_after;
    std::string output;
};

TEST_F(RoadTest, InputAndOutputEncodings)
{
    // Bytes that the "_detect" case must fail on.
    const std::string undetectable = "\xC0\xC1\xF5\xFF abc\n";
    const EncodingCase cases[] = {
        {"_detect finds nothing", undetectable, "_detect", "utf-8", -2, "_detect", "", ""},
        {"a hint stands in when nothing is found", kUrdu1256, "~WINDOWS-1256", "utf-8", 0, "WINDOWS-1256",
         "utf-8", kRomanised},
        {"no encoding: the engine's own is the hint", kUrdu1256, "", "", 0, "WINDOWS-1256", "WINDOWS-1256",
         kRomanised},
        {"no encoding, Arabic", kArabic1256, "", "", 0, "WINDOWS-1256", "WINDOWS-1256", kArabic1256},
        {"detected UTF-8 wins over an incompatible hint", kUrduUtf8, "~WINDOWS-1256", "utf-8", 0, "utf-8",
         "utf-8", kRomanised},
        {"detected UTF-8 wins, Arabic", kArabicUtf8, "~WINDOWS-1256", "utf-8", 0, "utf-8", "utf-8",
         kArabicUtf8},
        {"a tilde output only serves unicode engines", kArabicUtf8, "utf-8", "~utf-8", 0, "utf-8",
         "WINDOWS-1256", kArabic1256},
        {"an unknown charset", kUrduUtf8, "no-such-charset", "utf-8", -2, "no-such-charset", "", ""},
    };
    for (const EncodingCase& c : cases) {
        SCOPED_TRACE(c.what);
        VyrTranslateFileRequest r = Request(c.input, c.ienc, c.oenc);
        EXPECT_EQ(Translate(&r), c.rc);
        EXPECT_STREQ(r.inputEncoding, c.ienc_after);
        // On failure only the input encoding is checked, and no output file may exist.
        if (c.rc == 0) {
            EXPECT_STREQ(r.outputEncoding, c.oenc_after);
            EXPECT_EQ(Output(), c.output);
        } else {
            EXPECT_FALSE(OutputExists());
        }
        EXPECT_TRUE(TempEmpty());
    }
}

// A progress callback that counts its calls in data: the first call returns 1 and the run goes on,
// the second returns 0 and cancels.
unsigned char SecondCallCancels(void* data)
{
    int& calls = *static_cast<int*>(data);
    return ++calls < 2;
}

TEST_F(RoadTest, CancelDuringTheRunGivesMinusTwentyAndNoOutput)
{
    // The engine would sleep far beyond the test's time limit: only the cancel ends it.
    ::setenv("VYR_STANDIN_SLEEP", "600000", 1);
    VyrTranslateFileRequest r = Request(kUrduUtf8, "utf-8", "utf-8");
    int calls = 0;
    r.flags = VYR_FLAG_PROGRESS;
    r.progress = SecondCallCancels;
    r.userData = &calls;
    EXPECT_EQ(Translate(&r), -20);
    EXPECT_EQ(calls, 2); // once for the input conversion, once while the engine ran
    EXPECT_FALSE(OutputExists());
    // The count is back at zero after a cancelled run too.
    EXPECT_EQ(Counter(), "hex:00,00,00,00");
    EXPECT_TRUE(TempEmpty());
}

TEST_F(RoadTest, AnEngineThatFailsIsReportedAsAFailure)
{
    for (const char* how : {"1", "crash"}) {
        ::setenv("VYR_STANDIN_EXIT", how, 1);
        VyrTranslateFileRequest r = Request(kUrduUtf8, "utf-8", "utf-8");
        EXPECT_EQ(Translate(&r), -9) << how;
        EXPECT_FALSE(OutputExists()) << how;
        EXPECT_EQ(Counter(), "hex:00,00,00,00");
        EXPECT_TRUE(TempEmpty());
    }
}

TEST_F(RoadTest, RequestLayoutsAndEarlyCodes)
{
    // A null request and a request sized with the 32-bit layout both stop at -1 before anything
    // else.
    EXPECT_EQ(Translate(nullptr), -1);
    VyrTranslateFileRequest r = Request(kUrduUtf8, "utf-8", "utf-8");
    r.size = VYR_REQUEST_SIZE_32BIT;
    EXPECT_EQ(Translate(&r), -1);

    r = Request(kUrduUtf8, "utf-8", "utf-8");
    // Source language 12 gives -100, and a missing input file gives -6.
    r.sourceLanguage = 12;
    EXPECT_EQ(Translate(&r), -100);
    r = Request(kUrduUtf8, "utf-8", "utf-8");
    std::strcpy(r.inputPath, (dir_ + "/files/missing.txt").c_str());
    EXPECT_EQ(Translate(&r), -6);

    // The V1 layout is zeroed, so its encoding fields start empty, and every domain index is 255.
    VyrTranslateFileRequestV1 v1;
    std::memset(&v1, 0, sizeof v1);
    v1.targetLanguage = 9;
    v1.sourceLanguage = 32;
    WriteFile(dir_ + "/files/in.txt", kUrdu1256);
    std::strcpy(v1.inputPath, (dir_ + "/files/in.txt").c_str());
    std::strcpy(v1.outputPath, (dir_ + "/files/out.txt").c_str());
    std::memset(v1.domainIndexes, 255, sizeof v1.domainIndexes);
    EXPECT_EQ(Translate(&v1), 0);
    const char* raw = reinterpret_cast<const char*>(&v1);
    // The encoding fields are read back at fixed byte offsets of the V1 layout, so the check
    // depends on that layout as well as on the written text.
    EXPECT_STREQ(raw + 522, "WINDOWS-1256");
    EXPECT_STREQ(raw + 554, "WINDOWS-1256");
    EXPECT_EQ(Output(), kRomanised);
}

TEST_F(RoadTest, TheJobLimitCountsLiveRunsOnly)
{
    // After CoInit the working folder is set again before the run.
    ASSERT_EQ(Fn<int (*)()>("VyrAPI_CoInit")(), 0);
    Fn<void (*)(const char*)>("VyrAPI_SetWorkingFolder")((dir_ + "/prog").c_str());
    // A run of a process that is gone, and one of a live process (this one) under another number.
    std::string stat = ReadFile("/proc/self/stat");
    // Reading starts two characters after the last ')' of the process name, at field 3; the loop
    // reads fields 3 to 22, leaving the start time, field 22, in start.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string start;
    for (int i = 3; i <= 22; ++i)
        fields >> start;
    std::string error;
    // A stored count of 5 and one job entry whose process number is expected not to exist: the run
    // must succeed and leave the count at zero.
    ASSERT_EQ(
        plat::reg_import_text("[HKLM\\Software\\Kerrova\\Vyr] volatile\n@ = hex:05,00,00,00\n"
                              "[HKLM\\Software\\Kerrova\\Vyr\\Jobs] volatile\n\"999999999.1.1\" = dword:1\n",
                              &error),
        plat::ERROR_SUCCESS);
    VyrTranslateFileRequest r = Request(kUrduUtf8, "utf-8", "utf-8");
    EXPECT_EQ(Translate(&r), 0);
    EXPECT_EQ(Counter(), "hex:00,00,00,00");

    // Entry named by this process's number and start time, with a third part of 77.
    std::string live = std::to_string(::getpid()) + "." + start + ".77";
    ASSERT_EQ(plat::reg_import_text(
                  "[HKLM\\Software\\Kerrova\\Vyr\\Jobs] volatile\n\"" + live + "\" = dword:1\n", &error),
              plat::ERROR_SUCCESS);
    r = Request(kUrduUtf8, "utf-8", "utf-8");
    fs::remove(dir_ + "/argv.log");
    // With that live entry the run is refused with -20 before the engine starts, and the count is
    // left at 1.
    EXPECT_EQ(Translate(&r), -20);
    EXPECT_FALSE(fs::exists(dir_ + "/argv.log"));
    EXPECT_EQ(Counter(), "hex:01,00,00,00");
    EXPECT_TRUE(TempEmpty());
    // The leading '-' deletes the Jobs key, so later tests start with no jobs.
    ASSERT_EQ(plat::reg_import_text("[-HKLM\\Software\\Kerrova\\Vyr\\Jobs]\n", &error), plat::ERROR_SUCCESS);
}

// What iconv makes of the whole text in one piece.
std::string IconvWhole(const std::string& text, const char* to, const char* from)
{
    iconv_t cd = iconv_open(to, from);
    // The buffer is sized at four bytes per input byte plus 16.
    std::string out(text.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    size_t il = text.size(), ol = out.size();
    char* op = out.data();
    iconv(cd, &in, &il, &op, &ol);
    iconv_close(cd);
    // ol is the unused space left in out, so this trims out to what iconv wrote.
    out.resize(out.size() - ol);
    return out;
}

TEST_F(RoadTest, ConversionCarriesACharacterCutByTheBlockBoundary)
{
    auto convert = Fn<int (*)(void*)>("VyrAPI_ConvertTextEncoding");
    // Each lead length moves the multi-byte characters by one byte against the block boundary, and
    // the result must match a one-piece iconv of the whole text.
    for (size_t lead : {8188u, 8189u, 8190u}) {
        std::string text(lead, 'a');
        // The repeated unit mixes three-, two- and four-byte UTF-8 characters.
        while (text.size() < 40000)
            text += "\xE2\x82\xAC \xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8 \xF0\x9F\x98\x80 x";
        VyrTranslateFileRequest r = Request(text, "utf-8", "ucs-2-le");
        ASSERT_EQ(convert(&r), 0);
        EXPECT_EQ(Output(), IconvWhole(text, "UTF-16LE", "UTF-8")) << lead;
    }
    // A UTF-8 file that starts with a byte order mark, converted to UTF-8, must come out byte for
    // byte the same.
    std::string marked = "\xEF\xBB\xBFsame bytes\n";
    VyrTranslateFileRequest r = Request(marked, "utf-8", "UTF-8");
    EXPECT_EQ(convert(&r), 0);
    EXPECT_EQ(Output(), marked);
    r = Request(marked, "utf-8", "no-such-charset");
    // Error codes in order: unknown output charset -1, missing input file -2, output folder that
    // does not exist -3.
    EXPECT_EQ(convert(&r), -1);
    std::strcpy(r.outputEncoding, "utf-8");
    std::strcpy(r.inputPath, (dir_ + "/files/missing").c_str());
    EXPECT_EQ(convert(&r), -2);
    // The input path is restored so that only the output folder is at fault.
    std::strcpy(r.inputPath, (dir_ + "/files/in.txt").c_str());
    std::strcpy(r.outputPath, (dir_ + "/no/such/folder/out").c_str());
    EXPECT_EQ(convert(&r), -3);
}

TEST_F(RoadTest, GuessLanguageOfAFile)
{
    auto guess = Fn<int (*)(void*)>("VyrAPI_GuessLanguage");
    EXPECT_EQ(guess(nullptr), -1);
    VyrTranslateFileRequest r = Request(kUrduUtf8, "", "");
    r.sourceLanguage = 0;
    // The guess writes language 32 and "utf-8" back into the request; an empty file gives -2.
    EXPECT_EQ(guess(&r), 0);
    EXPECT_EQ(r.sourceLanguage, 32);
    EXPECT_STREQ(r.inputEncoding, "utf-8");
    r = Request("", "", "");
    EXPECT_EQ(guess(&r), -2);
}

TEST_F(RoadTest, VocabularySearchRunsTheEngineInModeV)
{
    VyrTranslateFileRequest r = Request(kUrduUtf8, "utf-8", "utf-8");
    EXPECT_EQ(Fn<int (*)(void*)>("VyrAPI_VocabSearch")(&r), 0);
    EXPECT_EQ(Output(), kUrduUtf8); // the stand-in lists its input
    std::string log = ReadFile(dir_ + "/argv.log");
    // Vocabulary mode passes "vye" where translation passed "tye".
    EXPECT_NE(log.find("\nvada\nvye\n"), std::string::npos) << log;
    EXPECT_NE(log.find(".tmp.ic\n1000\n1\n0\nA\n"), std::string::npos) << log;
    EXPECT_TRUE(TempEmpty());
}

TEST_F(RoadTest, ToolTextStaysWithinItsField)
{
    VyrTranslateFileRequest r = Request(kUrduUtf8, "utf-8", "utf-8");
    // The field is filled with 'T' and has no terminating NUL, so only its own size may be read.
    std::memset(r.domainIndexes, 'T', sizeof r.domainIndexes); // no NUL in the field
    // 0x41414141 is four 'A' bytes, placed where a read past the field would pick them up.
    r.flags = 0x41414141;                                      // text that must not join it
    // The tool is given the request's bytes from offset 4.
    EXPECT_EQ(Fn<int (*)(void*)>("VyrAPI_RunTextTool")(reinterpret_cast<char*>(&r) + 4), 0);
    std::string log = ReadFile(dir_ + "/argv.log");
    // Exactly 32 'T's must appear, with no 'A' after them.
    EXPECT_NE(log.find("\nf\n" + std::string(32, 'T') + "\n"), std::string::npos) << log;
    EXPECT_EQ(Output(), "tool:" + std::string(32, 'T'));
    EXPECT_TRUE(TempEmpty());
    // The run leaves files/out.sh behind, and later tests must not find it.
    fs::remove(dir_ + "/files/out.sh");
}

} // namespace
