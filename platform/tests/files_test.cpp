/*
 * Checks the file helpers that give Windows behaviour on Linux: text-mode conversion between CRLF
 * and LF with Ctrl-Z as an end mark, text streams that convert while reading and writing, and
 * case-insensitive path lookup. It also covers private temporary files, replacement files that
 * take an old file's place only on commit, and held folders that a sweep removes once their
 * process is gone. FilesTest gives each test a fresh temporary folder and removes it afterwards;
 * write_raw and read_raw go around every conversion so tests see the bytes on disk.
 */
#include "platform/files.h"
#include "base/testsupport/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{

class FilesTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        // temp_ is optional so the folder is made here and destroyed in TearDown, before the next
        // test gets its own.
        temp_.emplace("kvfiles");
        dir_ = temp_->path();
    }
    void TearDown() override { temp_.reset(); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    void write_raw(const std::string& name, const std::string& bytes) const
    {
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete once write_raw returns.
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
        // Whether Ctrl-Z (0x1A) ends the decoded text.
        bool stop;
        std::string decoded;
    };
    // CRLF becomes LF, while a lone CR stays. In "\r\r\n" only the final pair collapses, giving
    // "\r\n". Ctrl-Z cuts the text when stop is true and is kept when it is false, and empty input
    // gives empty output.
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
    // Each LF becomes CRLF, blank lines included.
    EXPECT_EQ(plat::text_mode_encode("a\nb\n\n"), "a\r\nb\r\n\r\n");
    // Encoding "x\ny\r\n" gives "x\r\ny\r\r\n"; decoding turns each CRLF back into LF, so the CR
    // that stood before the original LF survives.
    EXPECT_EQ(plat::text_mode_decode(plat::text_mode_encode("x\ny\r\n"), true), "x\ny\r\n");
}

TEST_F(FilesTest, TextFwriteWritesCrLf)
{
    FILE* f = std::fopen(path("w.txt").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // The count returned is the caller's 3 bytes, not the 4 written to the file.
    EXPECT_EQ(plat::text_mode_fwrite("a\nb", 3, f), 3u);
    std::fclose(f);
    EXPECT_EQ(read_raw("w.txt"), "a\r\nb");
}

TEST_F(FilesTest, TextStreamWritesAndReadsBack)
{
    FILE* f = plat::fopen_text(path("t.txt"), "wt");
    ASSERT_NE(f, nullptr);
    // fprintf through the "wt" stream gets the same conversion as text_mode_fwrite.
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
    // A text stream can be rewound and read again from its first character.
    std::rewind(f);
    EXPECT_EQ(std::fgetc(f), 'o');
    std::fclose(f);
}

TEST_F(FilesTest, TextStreamPairsCrLfAcrossReadsAndStopsAtCtrlZ)
{
    // The CR sits at the last byte of the stream's first raw read.
    std::string body(4095, 'a');
    // A body of 4095 bytes puts the CR at index 4095, so the CRLF pair straddles the first raw
    // read and must still become one LF. The CR before Ctrl-Z has no LF and stays, and "tail" is
    // cut.
    write_raw("big.txt", body + "\r\nb\r\x1A"
                                "tail");
    FILE* f = plat::fopen_text(path("big.txt"), "r");
    ASSERT_NE(f, nullptr);
    std::string got;
    for (int c; (c = std::fgetc(f)) != EOF;)
        got.push_back(static_cast<char>(c));
    std::fclose(f);
    EXPECT_EQ(got, body + "\nb\r");

    // With the third argument false, Ctrl-Z no longer ends the text, but CRLF is still converted.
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
    // A path spelled in another case resolves to the spelling on disk; an exact match comes back
    // as is.
    EXPECT_EQ(plat::resolve_ci(path("dict/lex.dat")), path("Dict/Lex.DAT"));
    EXPECT_EQ(plat::resolve_ci(path("Dict/Lex.DAT")), path("Dict/Lex.DAT"));
    // A missing file or a missing folder on the way gives an empty string.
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
    // Two calls with the same prefix and suffix must give two different names.
    int fa = plat::create_temp_file(dir_.string(), "vyr", ".tmp", a);
    int fb = plat::create_temp_file(dir_.string(), "vyr", ".tmp", b);
    ASSERT_GE(fa, 0);
    ASSERT_GE(fb, 0);
    close(fa);
    close(fb);
    EXPECT_NE(a, b);
    EXPECT_EQ(fs::path(a).parent_path(), dir_);
    std::string name = fs::path(a).filename().string();
    // The name starts with the prefix and ends with the suffix.
    EXPECT_EQ(name.rfind("vyr", 0), 0u);
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
    struct stat st;
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    // Only the owner can read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::string c;
    // A missing folder gives -1 with errno ENOENT.
    EXPECT_EQ(plat::create_temp_file(path("missing"), "x", "", c), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(FilesTest, AReplacementTakesThePlaceOfTheOldFileOnlyWhenWhole)
{
    write_raw("out", "old");
    // A mode other than the default, so the check below shows the replacement took the old file's
    // mode.
    ASSERT_EQ(chmod(path("out").c_str(), 0640), 0);
    {
        plat::ReplacementFile f;
        ASSERT_NE(f.open(path("out")), nullptr);
        std::fputs("new", f.stream());
        // Before the commit the old content is untouched; the new text is written somewhere else.
        EXPECT_EQ(read_raw("out"), "old");
        ASSERT_TRUE(f.commit());
    }
    EXPECT_EQ(read_raw("out"), "new");
    struct stat st;
    ASSERT_EQ(stat(path("out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    {
        plat::ReplacementFile f; // never committed
        ASSERT_NE(f.open(path("out")), nullptr);
        std::fputs("half", f.stream());
    }
    // Destroying an uncommitted replacement keeps the old content and removes its own file, so
    // "out" is the only name left in the folder.
    EXPECT_EQ(read_raw("out"), "new");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"out"});
    // A device is written in place, and a write it refuses is no commit.
    plat::ReplacementFile full;
    // /dev/full refuses every write; the data goes to the device itself, and commit reports the
    // failure as false.
    ASSERT_NE(full.open("/dev/full"), nullptr);
    std::fputs("text", full.stream());
    EXPECT_FALSE(full.commit());
}

TEST_F(FilesTest, FoldersOfProcessesThatAreGoneAreSweptAndHeldOnesStay)
{
    // A child makes a held folder and dies without removing it.
    int ready[2];
    // The parent reads one byte from this pipe, so the folder is known to exist before it goes on.
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Made with new and never deleted, and the child ends with _exit, so no destructor removes
        // the folder.
        auto* left = new plat::HeldFolder(dir_.string(), "run-");
        std::ofstream(left->path() + "/input") << "text";
        ssize_t w = write(ready[1], "x", 1);
        _exit(w == 1 ? 0 : 1);
    }
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    int status = 0;
    // Reaping the child makes sure its process is gone before the sweep looks.
    ASSERT_EQ(waitpid(child, &status, 0), child);

    plat::HeldFolder live(dir_.string(), "run-");
    ASSERT_TRUE(live.ok());
    struct stat st;
    ASSERT_EQ(stat(live.path().c_str(), &st), 0);
    // Only the owner may enter a held folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    fs::create_directory(path("run-plain")); // not made by a HeldFolder
    fs::create_directory(path("other-x"));
    // Exactly one folder goes, the dead child's. The live one, the plain one and the one without
    // the prefix stay, and a second sweep finds nothing.
    EXPECT_EQ(plat::sweep_left_folders(dir_.string(), "run-"), 1);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> want{"other-x", fs::path(live.path()).filename().string(), "run-plain"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);
    EXPECT_EQ(plat::sweep_left_folders(dir_.string(), "run-"), 0);
}

// A holder that dies between removing its folder's mark and the folder leaves it empty and unmarked:
// the sweep clears that too, and still leaves a folder that holds anything.
TEST_F(FilesTest, AFolderItsHolderLeftEmptyIsSwept)
{
    // Made directly, with no mark: one empty, one holding a file.
    ASSERT_EQ(mkdir(path("run-a1b2c3").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(path("run-d4e5f6").c_str(), 0700), 0);
    std::ofstream(path("run-d4e5f6/input")) << "text";
    // Only the empty one is removed and counted.
    EXPECT_EQ(plat::sweep_left_folders(dir_.string(), "run-"), 1);
    EXPECT_FALSE(fs::exists(path("run-a1b2c3")));
    EXPECT_TRUE(fs::exists(path("run-d4e5f6/input")));
}

TEST_F(FilesTest, AHeldFolderGoesWithItsObject)
{
    std::string where;
    {
        plat::HeldFolder f(dir_.string(), "run-");
        ASSERT_TRUE(f.ok());
        where = f.path();
        std::ofstream(where + "/file") << "x";
    }
    // Letting the object go removes the folder along with the file inside it.
    EXPECT_FALSE(fs::exists(where));
    // A parent folder that does not exist gives a HeldFolder whose ok() is false.
    EXPECT_FALSE(plat::HeldFolder(path("missing"), "run-").ok());
}

} // namespace
