// The road with the real engine on the demo pair: what the road hands back is what the engine
// wrote, converted, and a run without a result is never a success.
#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "manager/api/vyrapi.h"
#include "manager/tests/road_fixture.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace fs = std::filesystem;

namespace
{

// Shared by every test in the suite: a temporary tree holding a link to the real engine, a copy of
// the demo pair and a registry imported for that pair. The library is loaded once, and dir_ and
// lib_ stay set until TearDownTestSuite.
class EndToEndTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        // mkdtemp fills in the XXXXXX of tmpl in place, so afterwards tmpl holds the path of the
        // folder it created.
        char tmpl[] = "/tmp/kv-vyre2e-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        for (const char* d : {"/prog/tools", "/tmp", "/files"})
            fs::create_directories(dir_ + d);
        // The engine is reached as prog/tools/morvel below the folder that is later passed to
        // VyrAPI_SetWorkingFolder.
        fs::create_symlink(VYR_MORVEL, dir_ + "/prog/tools/morvel");
        fs::copy(VYR_DEMO_PAIR, dir_ + "/UrEn");
        ::setenv("KERROVA_REGISTRY_DIR", (dir_ + "/registry").c_str(), 1);
        ::setenv("TMPDIR", (dir_ + "/tmp").c_str(), 1);
        ::unsetenv("MORVEL_MAXWCNT");
        // The reset comes before the import, so keys left by an earlier suite in the same process
        // cannot mix with the demo pair's keys.
        plat::registry_reset();
        std::string error;
        ASSERT_EQ(plat::reg_import_text(VadaRegistryText(dir_ + "/UrEn"), &error), plat::ERROR_SUCCESS)
            << error;
        // With RTLD_LOCAL the library's symbols stay out of the global scope, so every call below
        // is looked up by name with dlsym.
        lib_ = dlopen(VYR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib_, nullptr) << dlerror();
        // This runs before any test translates, so every request below is served from dir_/prog.
        reinterpret_cast<void (*)(const char*)>(dlsym(lib_, "VyrAPI_SetWorkingFolder"))(
            (dir_ + "/prog").c_str());
    }
    static void TearDownTestSuite()
    {
        if (lib_)
            dlclose(lib_);
        plat::registry_reset();
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of teardown.
        fs::remove_all(dir_, ec);
    }
    static VyrTranslateFileRequest Request(const std::string& text)
    {
        return UrduFileRequest(dir_, text, "utf-8", "WINDOWS-1256");
    }
    // morvel run by hand on the same engine input; "" when it wrote no file.
    static std::string Direct(const std::string& mode, const std::string& engineInput, bool* wrote)
    {
        // Direct writes the engine input to direct.ic, then runs morvel from the pair's folder;
        // for example, Direct("t", ...) runs argv {morvel, vada, "tye", in, 1000, 1, 0, GENERAL,
        // out}.
        std::string in = dir_ + "/files/direct.ic", out = dir_ + "/files/direct.out";
        std::ofstream(in, std::ios::binary) << engineInput;
        // Removing the old output means *wrote reports this run alone.
        fs::remove(out);
        plat::Process p;
        plat::ProcessOptions opt;
        opt.working_dir = dir_ + "/UrEn";
        opt.stdout_path = "/dev/null";
        // MORVEL_MAXWCNT is given to this child only; the suite unsets it in its own environment.
        opt.env.emplace_back("MORVEL_MAXWCNT", "30");
        std::vector<std::string> argv{
            VYR_MORVEL, "vada", mode + "ye", in, "1000", "1", "0", mode == "t" ? "GENERAL" : "A", out};
        EXPECT_EQ(p.start(argv, opt), 0);
        p.wait(plat::kWaitInfinite);
        EXPECT_EQ(p.exit_code(), 0);
        *wrote = fs::exists(out);
        return ReadFile(out);
    }

    static std::string dir_;
    static void* lib_;
};

// Out-of-class definitions of the fixture's static members.
std::string EndToEndTest::dir_;
void* EndToEndTest::lib_ = nullptr;

// Urdu that the engine charset holds, in UTF-8 and in windows-1256.
const std::string kUrduUtf8 = "\xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8 \xDB\x81\xDB\x92.\n";
const std::string kUrdu1256 = "\x98\xCA\xC7\xC8 \xC0\xFF.\n";

TEST_F(EndToEndTest, TranslationHandsBackWhatTheEngineWrote)
{
    bool wrote = false;
    // The expected bytes come from running morvel directly on the windows-1256 form of the same
    // sentence.
    std::string expected = Direct("t", kUrdu1256, &wrote);
    VyrTranslateFileRequest r = Request(kUrduUtf8);
    int rc = reinterpret_cast<int (*)(void*)>(dlsym(lib_, "VyrAPI_TranslateFile2"))(&r);
    // Which branch is checked depends on whether the direct run wrote a file: either both runs
    // give the same output, or the library reports -11 and leaves no output.
    if (wrote) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(ReadFile(r.outputPath), expected);
    } else {
        EXPECT_EQ(rc, -11); // no result is no success
        EXPECT_FALSE(fs::exists(r.outputPath));
    }
    // TMPDIR points at dir_/tmp, so an empty folder means the library removed its temporary files.
    EXPECT_TRUE(fs::is_empty(dir_ + "/tmp"));
}

TEST_F(EndToEndTest, VocabularySearchHandsBackTheEnginesList)
{
    bool wrote = false;
    // Same comparison as the translation test, with mode "v"; when nothing is written only the
    // return code is checked.
    std::string expected = Direct("v", kUrdu1256, &wrote);
    VyrTranslateFileRequest r = Request(kUrduUtf8);
    int rc = reinterpret_cast<int (*)(void*)>(dlsym(lib_, "VyrAPI_VocabSearch"))(&r);
    if (wrote) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(ReadFile(r.outputPath), expected);
    } else {
        EXPECT_EQ(rc, -11);
    }
    EXPECT_TRUE(fs::is_empty(dir_ + "/tmp"));
}

// StopAtOnce is used as the progress callback and always returns 0; only the case with
// VYR_FLAG_PROGRESS expects the cancel code -20.
unsigned char StopAtOnce(void*)
{
    return 0;
}

struct EdgeCase {
    const char* what;
    std::string text;
    const char* ienc;
    uint32_t flags;
    int rc; // 1: whatever the translation itself gives
    // The value inputEncoding must hold after the call; "~WINDOWS-1256" is expected to come back
    // without its tilde.
    const char* iencAfter;
};

TEST_F(EndToEndTest, TheRoadsEdgesLeaveNothingBehind)
{
    auto translate = reinterpret_cast<int (*)(void*)>(dlsym(lib_, "VyrAPI_TranslateFile2"));
    bool wrote = false;
    Direct("t", kUrdu1256, &wrote);
    // This is the code expected from the cases marked 1, decided by what the engine does with the
    // same input when run directly.
    const int translated = wrote ? 0 : -11;
    const EdgeCase cases[] = {
        {"an empty input", "", "utf-8", 0, 0, "utf-8"},
        {"_detect that finds nothing", "\xC0\xC1\xF5\xFF abc\n", "_detect", 0, -2, "_detect"},
        {"a hint stands in for what is not detected", kUrdu1256, "~WINDOWS-1256", 0, 1, "WINDOWS-1256"},
        {"a cancel at the first block", kUrduUtf8, "utf-8", VYR_FLAG_PROGRESS, -20, "utf-8"},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.what);
        VyrTranslateFileRequest r = Request(c.text);
        // Overrides the input coding that Request set.
        std::strcpy(r.inputEncoding, c.ienc);
        r.flags = c.flags;
        r.progress = StopAtOnce;
        int rc = translate(&r);
        EXPECT_EQ(rc, c.rc == 1 ? translated : c.rc);
        EXPECT_STREQ(r.inputEncoding, c.iencAfter);
        // An output file must exist exactly when the call returned 0, whatever the case.
        EXPECT_EQ(fs::exists(r.outputPath), rc == 0);
        if (c.text.empty()) {
            EXPECT_EQ(ReadFile(r.outputPath), "");
        }
        EXPECT_TRUE(fs::is_empty(dir_ + "/tmp"));
        std::string count;
        // Dumps the key's values as text into count, whatever the outcome of the call.
        plat::reg_dump_text(plat::HKEY_LOCAL_MACHINE, "Software\\Kerrova\\Vyr", count);
        // No count yet, or a count back at 0.
        EXPECT_TRUE(count.find("@ = ") == std::string::npos ||
                    count.find("@ = hex:00,00,00,00") != std::string::npos)
            << count;
    }
}

} // namespace
