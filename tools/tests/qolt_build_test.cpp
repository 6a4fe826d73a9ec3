// qolt-build as a user runs it: roots that hold no text give a message and no model, and the
// language packs under a text root are read.
#include "base/testsupport/testsupport.h"
#include "manager/langid/qolt_scripts.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

std::string QoltBuild()
{
    return std::string(KV_BINARY_DIR) + "/tools/qolt-build";
}

TEST(QoltBuild, RootsWithoutTextWriteNoModel)
{
    kvtest::TempDir temp{"qolt_build"};
    const std::string folder = temp.file("empty");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::string noise;
    for (int i = 0; i < 5000; ++i)
        noise.push_back(char((i * 7919 + 17) % 256));
    const std::string random = temp.write("random", noise);
    const std::string empty = temp.write("emptyfile", "");
    const std::string out = temp.file("out.dat");
    struct {
        std::string root;
        const char* said;
    } cases[] = {
        {temp.file("nope"), "is not a folder"},
        {folder, "no training text"},
        {random, "is not a folder"},
        {empty, "is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        const kvtest::RunResult r = kvtest::run_program(
            {QoltBuild(), "-q", "--locale-root", c.root, "--man-root", c.root, "-o", out});
        EXPECT_EQ(r.signal, 0) << r.out;
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.root), std::string::npos) << r.out;
        EXPECT_NE(access(out.c_str(), F_OK), 0) << "a model was written";
    }
}

TEST(QoltBuild, LanguagePackMessagesAreTrainedOn)
{
    kvtest::TempDir temp{"qolt_build"};
    const std::string none = temp.file("none");
    ASSERT_EQ(mkdir(none.c_str(), 0700), 0);
    const std::string pack = temp.file("text/train/ur/firefox-esr-l10n-ur/browser");
    std::filesystem::create_directories(pack);
    std::string ftl;
    for (int i = 0; i < 40; ++i)
        ftl += "key-" + std::to_string(i) +
               " =\n    .label = یہ ایک کتاب ہے اور وہ بڑا گھر ہے\nleft-in-english = Open the menu\n";
    temp.write("text/train/ur/firefox-esr-l10n-ur/browser/menu.ftl", ftl);
    const kvtest::RunResult r =
        kvtest::run_program({QoltBuild(), "--locale-root", none, "--man-root", none, "--text-root",
                             temp.file("text"), "-o", temp.file("q.dat")});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // Only the Urdu values count: 40 lines of 58 bytes, with no English and no keys.
    EXPECT_NE(r.out.find("Urdu        41      2320 bytes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("little training text"), std::string::npos) << r.out;
    EXPECT_EQ(access(temp.file("q.dat").c_str(), F_OK), 0);
}

} // namespace

// The model the build made (cmake --build . --target qolt-model) on the Urdu-English pair's test
// texts, in UTF-8 and in windows-1256 as their writers would save them.
TEST(QoltBuild, TheBuiltModelNamesUrduForThePairsTestTexts)
{
    const std::string build = KV_BINARY_DIR;
    ASSERT_EQ(access((build + "/tools/qolt.dat").c_str(), R_OK), 0)
        << "no model: cmake --build . --target qolt-model makes it";
    kvtest::TempDir temp{"qolt_urdu"};
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(std::string(KV_SOURCE_DIR) + "/data/ye/test")) {
        if (e.path().extension() != ".ur")
            continue;
        ++files;
        // Code page 1256 has no Farsi yeh or Urdu stops: writers use the Arabic yeh and ASCII marks.
        std::u32string text = langid::Utf8ToUtf32(kvtest::read_file(e.path().string()));
        for (char32_t& c : text)
            c = c == U'ی' ? U'ي' : c == U'۔' ? U'.' : c == U'؟' ? U'?' : c == U'،' ? U',' : c;
        std::string legacy;
        ASSERT_TRUE(langid::EncodeToPage("CP1256", text, legacy));
        const std::string legacyPath = temp.write(e.path().filename().string() + ".1256", legacy);
        for (const auto& [path, charset] :
             {std::pair{e.path().string(), "UTF-8"}, {legacyPath, "WINDOWS-1256"}}) {
            const kvtest::RunResult r =
                kvtest::run_program({build + "/tools/langid-guess", "--install", build, path});
            EXPECT_EQ(r.exit_code, 0) << r.out;
            EXPECT_EQ(r.out, path + ": Urdu (32), charset " + charset + "\n");
        }
    }
    EXPECT_GE(files, 5); // every text of the folder, however many it grows to
}
