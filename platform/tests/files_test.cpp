#include "platform/files.h"
#include "base/testsupport/testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

class FilesTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        temp_.emplace("kvfiles");
        dir_ = temp_->path();
    }
    void TearDown() override { temp_.reset(); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    void write_raw(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::string read_raw(const std::string& name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::optional<kvtest::TempDir> temp_;
    fs::path dir_;
};

TEST(TextMode, EncodeAndDecode)
{
    struct Case {
        std::string in;
        bool stop;
        std::string decoded;
    };
    const Case cases[] = {
        {"a\r\nb\r\n", true, "a\nb\n"},
        {"a\rb\r", true, "a\rb\r"}, // a lone CR stays
        {"a\r\r\nb", true, "a\r\nb"},
        {"ab\x1A"
         "cd",
         true, "ab"},
        {"ab\x1A"
         "cd",
         false,
         "ab\x1A"
         "cd"},
        {"", true, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plat::text_mode_decode(c.in, c.stop), c.decoded) << c.in;
    EXPECT_EQ(plat::text_mode_encode("a\nb\n\n"), "a\r\nb\r\n\r\n");
    EXPECT_EQ(plat::text_mode_decode(plat::text_mode_encode("x\ny\r\n"), true), "x\ny\r\n");
}

TEST_F(FilesTest, TextFwriteWritesCrLf)
{
    FILE* f = std::fopen(path("w.txt").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(plat::text_mode_fwrite("a\nb", 3, f), 3u);
    std::fclose(f);
    EXPECT_EQ(read_raw("w.txt"), "a\r\nb");
}

TEST_F(FilesTest, TextStreamWritesAndReadsBack)
{
    FILE* f = plat::fopen_text(path("t.txt"), "wt");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "one\ntwo %d\n", 2);
    std::fclose(f);
    EXPECT_EQ(read_raw("t.txt"), "one\r\ntwo 2\r\n");

    f = plat::fopen_text(path("t.txt"), "r");
    ASSERT_NE(f, nullptr);
    char line[64];
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "one\n");
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "two 2\n");
    EXPECT_EQ(std::fgets(line, sizeof line, f), nullptr);
    std::rewind(f);
    EXPECT_EQ(std::fgetc(f), 'o');
    std::fclose(f);
}

TEST_F(FilesTest, TextStreamPairsCrLfAcrossReadsAndStopsAtCtrlZ)
{
    // The CR sits at the last byte of the stream's first raw read.
    std::string body(4095, 'a');
    write_raw("big.txt", body + "\r\nb\r\x1A"
                                "tail");
    FILE* f = plat::fopen_text(path("big.txt"), "r");
    ASSERT_NE(f, nullptr);
    std::string got;
    for (int c; (c = std::fgetc(f)) != EOF;)
        got.push_back(static_cast<char>(c));
    std::fclose(f);
    EXPECT_EQ(got, body + "\nb\r");

    f = plat::fopen_text(path("big.txt"), "r", false);
    ASSERT_NE(f, nullptr);
    got.clear();
    for (int c; (c = std::fgetc(f)) != EOF;)
        got.push_back(static_cast<char>(c));
    std::fclose(f);
    EXPECT_EQ(got, body + "\nb\r\x1A"
                          "tail");
}

TEST_F(FilesTest, CaseInsensitiveFallback)
{
    fs::create_directory(path("Dict"));
    write_raw("Dict/Lex.DAT", "L");
    write_raw("Dict/other", "O");
    EXPECT_EQ(plat::resolve_ci(path("dict/lex.dat")), path("Dict/Lex.DAT"));
    EXPECT_EQ(plat::resolve_ci(path("Dict/Lex.DAT")), path("Dict/Lex.DAT"));
    EXPECT_EQ(plat::resolve_ci(path("Dict/missing")), "");
    EXPECT_EQ(plat::resolve_ci(path("nodir/lex.dat")), "");

    FILE* f = plat::fopen_ci(path("DICT/LEX.dat"), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fgetc(f), 'L');
    std::fclose(f);
    // Writing a name that differs only in case updates the existing file, as on Windows.
    f = plat::fopen_ci(path("dict/OTHER"), "wt");
    ASSERT_NE(f, nullptr);
    std::fputs("new", f);
    std::fclose(f);
    EXPECT_EQ(read_raw("Dict/other"), "new");
    EXPECT_FALSE(fs::exists(path("dict")));
}

TEST_F(FilesTest, TempFilesAreExclusiveAndPrivate)
{
    std::string a, b;
    int fa = plat::create_temp_file(dir_.string(), "vyr", ".tmp", a);
    int fb = plat::create_temp_file(dir_.string(), "vyr", ".tmp", b);
    ASSERT_GE(fa, 0);
    ASSERT_GE(fb, 0);
    close(fa);
    close(fb);
    EXPECT_NE(a, b);
    EXPECT_EQ(fs::path(a).parent_path(), dir_);
    std::string name = fs::path(a).filename().string();
    EXPECT_EQ(name.rfind("vyr", 0), 0u);
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
    struct stat st;
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::string c;
    EXPECT_EQ(plat::create_temp_file(path("missing"), "x", "", c), -1);
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
