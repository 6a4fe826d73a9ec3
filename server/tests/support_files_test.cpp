/*
 * Tests the file helpers from server/support/files.h against a real file system. Each TEST_F works
 * in a fresh temporary folder that FilesTest makes in SetUp and removes in TearDown. The fixture's
 * Touch, IsDir and Exists take paths relative to root_, which ends in a slash, so tests can build
 * trees and check results briefly. Covered are unique names, folder creation, listing and walks
 * that stay off links, whole-file and binary-text reads and writes, moves, newer checks, child
 * programs, locked streams, temporary files, folders taken from environment settings, and small
 * path and name helpers.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/testsupport/testsupport.h"
#include "server/support/exceptions.h"
#include "server/support/files.h"

namespace telvane
{
namespace
{

class FilesTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // temp_ is an optional so that each test gets a new folder here, and the folder is gone at
        // TearDown before the next test starts.
        temp_.emplace("support_files");
        root_ = temp_->path() + "/";
    }
    void TearDown() override { temp_.reset(); }

    void Touch(const std::string& relative, const std::string& content = "")
    {
        std::ofstream(root_ + relative, std::ios::binary) << content;
    }
    bool IsDir(const std::string& relative)
    {
        struct stat st;
        return ::stat((root_ + relative).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    bool Exists(const std::string& relative) { return ::access((root_ + relative).c_str(), F_OK) == 0; }

    std::optional<kvtest::TempDir> temp_;
    std::string root_;
};

TEST_F(FilesTest, MakeUniqueFileNameCreatesAPrivateFileInANewFolder)
{
    // Neither folder below root_ exists yet, so MakeUniqueFileName has to create both. The %d is
    // replaced by a number that must lie in 0..32767.
    std::string pattern = root_ + "new/sub/in_%d.txt";
    std::string name = MakeUniqueFileName(pattern);
    ASSERT_EQ(name.rfind(root_ + "new/sub/in_", 0), 0u);
    int number = std::atoi(name.c_str() + (root_ + "new/sub/in_").size());
    EXPECT_GE(number, 0);
    EXPECT_LE(number, 32767);
    struct stat st;
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    // Only the permission bits are compared: the new file must be readable and writable by its
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FilesTest, MakeUniqueFileNameNeverHandsOutOneNameTwice)
{
    // Eight threads each take 40 names from one pattern. Each thread writes its own slots of a
    // presized vector, so no lock is needed. The set holds 320 entries only if no name came out
    // twice.
    std::vector<std::string> names(8 * 40);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i)
                names[t * 40 + i] = MakeUniqueFileName(root_ + "f%d");
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
}

TEST_F(FilesTest, MakeUniqueFileNameGivesUpWithASystemError)
{
    struct Row {
        std::string pattern;
        uint32_t error;
    };
    Touch("plain");
    // A pattern without %d has one possible name. This first call creates it, so the later attempt
    // fails with EEXIST.
    MakeUniqueFileName(root_ + "fixed"); // no "%d": one possible name, now taken
    const std::vector<Row> rows = {
        {root_ + "fixed", EEXIST},
        {root_ + "plain/x%d", ENOTDIR},
        {root_ + std::string(1000, 'n') + "%d", ENAMETOOLONG},
    };
    for (const auto& r : rows) {
        try {
            MakeUniqueFileName(r.pattern);
            ADD_FAILURE() << "no exception for " << r.pattern.substr(0, 80);
        } catch (const SystemErrorException& e) {
            // The exception carries the name of the failing call and its errno value.
            EXPECT_EQ(e.ApiName(), "open");
            EXPECT_EQ(e.Error(), r.error);
        }
    }
}

TEST_F(FilesTest, CreateFolderPath)
{
    struct Row {
        std::string path;
        bool ok;
        std::vector<std::string> dirs, notThere;
    };
    Touch("file");
    // Each row lists folders that must exist afterwards and paths that must not. A trailing slash
    // makes the last part a folder; without it the last part is treated as a file name and is not
    // created, as with C/D and E/F/x.txt. Doubled slashes are tolerated, and a path through a
    // plain file fails.
    const std::vector<Row> rows = {
        {"A/B/", true, {"A", "A/B"}, {}},
        {"C/D", true, {"C"}, {"C/D"}},
        {"E/F/x.txt", true, {"E", "E/F"}, {"E/F/x.txt"}},
        {"G//H/", true, {"G", "G/H"}, {}},
        {"A/B/", true, {"A/B"}, {}}, // existing folders are fine
        {"file/sub/", false, {}, {"file/sub"}},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(CreateFolderPath(root_ + r.path), r.ok) << r.path;
        for (const auto& d : r.dirs)
            EXPECT_TRUE(IsDir(d)) << r.path << ": " << d;
        for (const auto& d : r.notThere)
            EXPECT_FALSE(Exists(d)) << r.path << ": " << d;
    }
    // existed starts out true so the first call has to clear it. The second call, on the same
    // folder with a trailing slash, sets it again.
    bool existed = true;
    EXPECT_TRUE(CreateFolderPathCrt(root_ + "K/L", &existed));
    EXPECT_FALSE(existed);
    EXPECT_TRUE(IsDir("K/L"));
    EXPECT_TRUE(CreateFolderPathCrt(root_ + "K/L/", &existed));
    EXPECT_TRUE(existed);
}

TEST_F(FilesTest, ExistsAndListFiles)
{
    CreateFolderPath(root_ + "in_dir.txt/deep/");
    Touch("in_2.txt");
    Touch("in_1.txt");
    Touch("out_1.txt");
    Touch("in_dir.txt/deep/in_9.txt");
    EXPECT_TRUE(FileExists(root_ + "in_1.txt"));
    // FileExists also matches folders and accepts wildcard patterns.
    EXPECT_TRUE(FileExists(root_ + "in_dir.txt"));
    EXPECT_TRUE(FileExists(root_ + "in_?.txt"));
    EXPECT_TRUE(FileExists(root_ + "*"));
    EXPECT_FALSE(FileExists(root_ + "in_3.txt"));
    EXPECT_FALSE(FileExists(root_ + "x*"));

    std::vector<std::string> bare;
    // Without the trailing slash and without recursion, only the two top-level files come back, as
    // bare names in sorted order. The folder in_dir.txt matches the pattern but is not listed.
    ListFiles(root_.substr(0, root_.size() - 1), "in_*.txt", bare, false);
    EXPECT_EQ(bare, (std::vector<std::string>{"in_1.txt", "in_2.txt"}));
    std::vector<std::string> full;
    // The recursive listing returns full paths and descends into in_dir.txt, where it picks up the
    // file inside.
    ListFiles(root_, "in_*.txt", full, true);
    EXPECT_EQ(full, (std::vector<std::string>{root_ + "in_1.txt", root_ + "in_2.txt",
                                              root_ + "in_dir.txt/deep/in_9.txt"}));
    std::vector<std::string> found;
    // The search name is given in capitals and still finds the lowercase file, so FindFilesByName
    // ignores case.
    FindFilesByName(root_, "IN_9.TXT", found, true);
    EXPECT_EQ(found, (std::vector<std::string>{root_ + "in_dir.txt/deep/in_9.txt"}));
}

// Walks stay inside the tree: a link back up ends no recursion, and deleting a tree removes a link
// to an outside folder but nothing in that folder.
TEST_F(FilesTest, WalksDoNotFollowLinkedFolders)
{
    CreateFolderPath(root_ + "tree/sub/");
    CreateFolderPath(root_ + "outside/");
    Touch("tree/sub/in_1.txt");
    Touch("outside/in_keep.txt");
    // loop points back to the tree's root and out points to a folder outside it. A walk that
    // followed either link would visit tree again or reach in_keep.txt.
    ASSERT_EQ(::symlink((root_ + "tree").c_str(), (root_ + "tree/sub/loop").c_str()), 0);
    ASSERT_EQ(::symlink((root_ + "outside").c_str(), (root_ + "tree/out").c_str()), 0);

    std::vector<std::string> listed;
    ListFiles(root_ + "tree", "in_*", listed, true);
    EXPECT_EQ(listed, (std::vector<std::string>{root_ + "tree/sub/in_1.txt"}));
    std::vector<std::string> found;
    FindFilesByName(root_ + "tree", "in_keep.txt", found, true);
    EXPECT_TRUE(found.empty());
    // The newest write time is positive for a tree holding files, even with both links present.
    EXPECT_GT(NewestWriteTimeInTree(root_ + "tree", ""), 0);

    EXPECT_TRUE(DeleteFolderTree(root_ + "tree"));
    EXPECT_FALSE(Exists("tree"));
    EXPECT_TRUE(Exists("outside/in_keep.txt"));
}

TEST_F(FilesTest, WholeFilesAsUtf16)
{
    // The explicit length of 6 keeps the embedded zero bytes, where a plain literal would stop at
    // the first one.
    Touch("marked", std::string("\xFF\xFE"
                                "a\0b\0",
                                6));
    EXPECT_EQ(ReadWholeFile(root_ + "marked"), u"ab");
    Touch("odd", std::string("a\0b", 3));
    EXPECT_EQ(ReadWholeFile(root_ + "odd"), u"ab"); // the added zeros complete the odd unit
    // The text includes a character outside the basic plane, so the round trip covers a surrogate
    // pair.
    WriteWholeFile(root_ + "w", u"\u00E9t\u00E9\U0001F600");
    EXPECT_EQ(ReadWholeFile(root_ + "w"), u"\u00E9t\u00E9\U0001F600");
    try {
        ReadWholeFile(root_ + "missing");
        ADD_FAILURE() << "no exception";
    } catch (const SystemErrorException& e) {
        // A missing file reports ENOENT under the call name CFile::Open.
        EXPECT_EQ(e.ApiName(), "CFile::Open");
        EXPECT_EQ(e.Error(), static_cast<uint32_t>(ENOENT));
    }
}

TEST_F(FilesTest, BinaryText)
{
    // Each byte becomes its signed decimal value followed by X, so 0x80 reads as -128 and 0xFF as
    // -1.
    Touch("bin", std::string("\x01\x80\xFF\0A", 5));
    std::u16string text = ConvertBinaryFileToText(root_ + "bin");
    EXPECT_EQ(text, u"1X-128X-1X0X65X");
    // The extra value 1234567890 is appended after the five encoded ones, yet the file written
    // back holds only the original five bytes.
    WriteBinaryTextToFile(root_ + "back", text + u"1234567890X");
    std::ifstream in(root_ + "back", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("\x01\x80\xFF\0A", 5));
}

TEST_F(FilesTest, MoveNeverOverwritesAndKeepsTheSourceOnFailure)
{
    Touch("a", "first");
    Touch("taken", "other");
    // Moving onto an existing file fails and leaves both files as they were.
    EXPECT_FALSE(MoveFileTo(root_ + "a", root_ + "taken"));
    EXPECT_TRUE(Exists("a"));
    std::ifstream taken(root_ + "taken");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(taken), {}), "other");
    EXPECT_FALSE(MoveFileTo(root_ + "a", root_ + "no/such/folder"));
    EXPECT_TRUE(Exists("a"));
    CreateFolderPath(root_ + "Bad Inputs/");
    // A destination folder with a blank in its name works.
    EXPECT_TRUE(MoveFileTo(root_ + "a", root_ + "Bad Inputs/a"));
    EXPECT_FALSE(Exists("a"));
    std::ifstream moved(root_ + "Bad Inputs/a");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(moved), {}), "first");
}

TEST_F(FilesTest, MoveAcrossFileSystems)
{
    struct stat here, shm;
    // Skipped unless /dev/shm sits on a different device from the temporary folder, so that the
    // move has to cross file systems.
    if (::stat(root_.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system to move to";
    std::string target = "/dev/shm/support_move_" + std::to_string(::getpid());
    Touch("x", std::string(100000, 'x'));
    ASSERT_TRUE(MoveFileTo(root_ + "x", target));
    EXPECT_FALSE(Exists("x"));
    uint32_t size = 0;
    EXPECT_TRUE(GetFileSizeIfExists(target, size));
    EXPECT_EQ(size, 100000u);
    Touch("y", "y");
    EXPECT_FALSE(MoveFileTo(root_ + "y", target)); // taken: the copy is refused, the source stays
    EXPECT_TRUE(Exists("y"));
    ::unlink(target.c_str());
}

TEST_F(FilesTest, NewerChecks)
{
    Touch("src", "new");
    // dst is missing, so the first call copies. The second call finds dst present and copies
    // nothing.
    EXPECT_TRUE(CopyIfNewer(root_ + "src", root_ + "dst"));
    EXPECT_FALSE(CopyIfNewer(root_ + "src", root_ + "dst"));
    EXPECT_FALSE(IsNewer(root_ + "missing", root_ + "dst"));
    uint32_t size = 0;
    EXPECT_TRUE(GetFileSizeIfExists(root_ + "dst", size));
    EXPECT_EQ(size, 3u);
    EXPECT_FALSE(GetFileSizeIfExists(root_ + "missing", size));
    // A tree that does not exist gives 0.
    EXPECT_EQ(NewestWriteTimeInTree(root_ + "none", ""), 0);
}

TEST_F(FilesTest, ProgramsStreamsAndTemporaryFiles)
{
    // The child runs in its own folder and gets each argument whole, blanks and quotes included.
    std::string script = root_ + "bin/echo args.sh";
    // Called on the script's own path, CreateFolderPath creates only bin, because the last part is
    // taken as a file name.
    CreateFolderPath(script);
    Touch("bin/echo args.sh", "#!/bin/sh\nprintf '%s|' \"$@\" > out.txt\n");
    ::chmod(script.c_str(), 0700);
    int pid = 0;
    // The quoted program path contains a blank. The arguments hold a blank, quote marks and a $,
    // and all must reach the script unchanged.
    ASSERT_TRUE(RunProgram("\"" + script + "\"", {"a b", "'q'", "$HOME"}, &pid));
    int status = 0;
    // The test waits on the returned pid so that out.txt is complete before it is read.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    std::ifstream out(root_ + "bin/out.txt");
    // The script writes out.txt relative to its working folder, so finding the file in bin shows
    // the child ran there.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(out), {}), "a b|'q'|$HOME|");
    // A missing program returns false, and a null pid pointer is accepted.
    EXPECT_FALSE(RunProgram(root_ + "missing", {}, nullptr));

    {
        // The stream closes at the end of this block. Get hands out the stdio FILE.
        FileStream stream(root_ + "stream.txt", O_WRONLY | O_CREAT | O_TRUNC, "w");
        std::fputs("x", stream.Get());
    }
    EXPECT_TRUE(Exists("stream.txt"));
    // Opening inside a missing folder throws HResultException instead of returning a failure.
    EXPECT_THROW(FileStream(root_ + "none/x", O_RDONLY, "r"), HResultException);

    {
        TempFile temp;
        // The file exists while temp is in scope, and temp's destructor deletes it.
        ASSERT_TRUE(temp.Open(root_ + "temp.txt", "w"));
        EXPECT_TRUE(Exists("temp.txt"));
    }
    EXPECT_FALSE(Exists("temp.txt"));
}

TEST(Files, UserDataFolderFromSettings)
{
    struct Row {
        const char *data, *xdg, *home;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"/srv/telvane/", "/x", "/home/u", "/srv/telvane"},
        {nullptr, "/x/data", "/home/u", "/x/data/kerrova/telvane"},
        {"", "", "/home/u", "/home/u/.local/share/kerrova/telvane"},
        {nullptr, nullptr, nullptr, GetModuleFolder()},
    };
    for (const auto& r : rows) {
        auto value = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
        // ScopedEnv restores each variable when it leaves scope at the end of every row.
        kvtest::ScopedEnv env;
        env.assign("TELVANE_DATA_DIR", value(r.data));
        env.assign("XDG_DATA_HOME", value(r.xdg));
        env.assign("HOME", value(r.home));
        EXPECT_EQ(UserDataFolder(), r.expected);
    }
    std::string bad = GetBadInputsFolder();
    EXPECT_EQ(bad.substr(bad.size() - 12), "/Bad Inputs/");
    // rfind at position 0 tests for a prefix, so this checks that the folder does not begin with
    // /Bad Inputs/.
    EXPECT_NE(bad.rfind("/Bad Inputs/", 0), 0u); // never at the file system's root
}

TEST_F(FilesTest, MachineAndUserFoldersFollowTheSettingsAndAreMade)
{
    kvtest::ScopedEnv env;
    // Each getter reads its folder from one variable and creates it on disk. The tools setting
    // common/tools/ yields its parent, root_ + common.
    env.assign("KERROVA_COMMON_TOOLS", root_ + "common/tools/");
    env.assign("XDG_DATA_HOME", root_ + "data");
    env.assign("KERROVA_SYSTEM_DIR", root_ + "sys/etc");
    EXPECT_EQ(GetCommonProgramFilesFolder(), root_ + "common");
    EXPECT_EQ(GetAppDataFolder(), root_ + "data");
    EXPECT_EQ(GetWindowsFolder(), root_ + "sys/etc");
    for (const char* made : {"common", "data", "sys/etc"})
        EXPECT_TRUE(IsDir(made)) << made;

    env.assign("XDG_DATA_HOME", std::nullopt);
    env.assign("HOME", root_ + "home");
    // With XDG_DATA_HOME unset, the app data folder falls back to HOME/.local/share.
    EXPECT_EQ(GetAppDataFolder(), root_ + "home/.local/share");
    // A folder that cannot be made is no folder.
    Touch("file");
    env.assign("KERROVA_SYSTEM_DIR", root_ + "file/etc");
    EXPECT_EQ(GetWindowsFolder(), "");
    env.assign("KERROVA_SYSTEM_DIR", "relative/etc");
    // A relative setting is also refused and gives an empty string.
    EXPECT_EQ(GetWindowsFolder(), "");
}

TEST_F(FilesTest, AnOpenStreamDeniesOthersWriteAccess)
{
    Touch("shared.txt", "kept");
    const std::string path = root_ + "shared.txt";
    {
        FileStream reader(path, O_RDONLY, "r");
        // Any number of readers may share the file, but a writer is refused while a reader is
        // open.
        FileStream secondReader(path, O_RDONLY, "r"); // reading alongside is allowed
        EXPECT_THROW(FileStream(path, O_WRONLY | O_TRUNC, "w"), HResultException);
        // The refused writer did not empty the file.
        char buf[8] = {};
        ASSERT_EQ(std::fread(buf, 1, 4, reader.Get()), 4u);
        EXPECT_STREQ(buf, "kept");
    }
    {
        FileStream writer(path, O_WRONLY | O_APPEND, "a");
        // An open writer refuses both a reader and a read-write opener.
        EXPECT_THROW(FileStream(path, O_RDONLY, "r"), HResultException);
        EXPECT_THROW(FileStream(path, O_RDWR, "r+"), HResultException);
    }
    // Closed streams leave no lock behind.
    FileStream again(path, O_WRONLY | O_TRUNC, "w");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // A size of 0 shows that O_TRUNC took effect once the earlier streams were closed.
    EXPECT_EQ(st.st_size, 0);
}

TEST(Files, ProgramNameAndSmallHelpers)
{
    // Depends on the test binary being named support_tests and living in server/tests.
    EXPECT_EQ(GetModuleBaseName(), "support_tests");
    EXPECT_EQ(GetModuleFolder().substr(GetModuleFolder().size() - 13), "/server/tests");
    const char* text = "-RegServer";
    // FindFirstOfSet returns a pointer into the text at the first character from the set, or null
    // when none occurs.
    EXPECT_EQ(FindFirstOfSet(text, "-/"), text + 1);
    EXPECT_EQ(FindFirstOfSet("RegServer", "-/"), nullptr);
    // The extension comes back lowercased and without its dot, and it is empty when there is none.
    EXPECT_EQ(GetFileExtension("/a/b.TXT"), "txt");
    EXPECT_EQ(GetFileExtension("noext"), "");
    size_t pos = 0;
    // Returns the component before the last one and sets pos to its start offset, which is 3 for
    // bc in /a/bc/d.
    EXPECT_EQ(PathComponentBeforeLast("/a/bc/d", &pos), "bc");
    EXPECT_EQ(pos, 3u);
    EXPECT_EQ(PathComponentBeforeLast("d", &pos), "");
    std::string folder, name, ext;
    // Only the last dot splits name from extension, and the dot in a folder name is ignored.
    // folder keeps its trailing slash and ext keeps its dot.
    SplitPath("/x/y.d/My.Engine.exe", &folder, &name, &ext);
    EXPECT_EQ(folder, "/x/y.d/");
    EXPECT_EQ(name, "My.Engine");
    EXPECT_EQ(ext, ".exe");
    // Every input character maps to one output character: the punctuation becomes underscores and
    // the two accented characters become Z and y.
    EXPECT_EQ(MakeSafeFileName(u"a.b:c/d!\u00E9\u00E8"), "a_b_c_d_Zy");
    RememberFileName("x");
    // Remembering the same name twice keeps a single entry.
    RememberFileName("x");
    EXPECT_EQ(RememberedFileNames(), std::vector<std::string>{"x"});
    PlaceholderMap placeholders;
    // Language a gets $ both times, whether or not the text holds ^, and language b is then given
    // ^.
    EXPECT_EQ(placeholders.GetPlaceholder(u'a', u"has ^ in it"), u'$');
    EXPECT_EQ(placeholders.GetPlaceholder(u'a', u""), u'$');
    EXPECT_EQ(placeholders.GetPlaceholder(u'b', u""), u'^');
}

} // namespace
} // namespace telvane
