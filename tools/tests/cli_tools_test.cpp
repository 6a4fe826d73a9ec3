// The command-line tools run as a user runs them: input that is a folder or names nothing that
// exists must end in a message naming what the user gave and a non-zero exit, never a crash or a
// silent success.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/sysmacros.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/testsupport/testsupport.h"
#include "platform/files.h"

namespace
{

std::string tool(const std::string& name)
{
    return std::string(KV_BINARY_DIR) + "/tools/" + name;
}

class ToolRun : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir_ = temp_.path();
        folder_ = temp_.file("afolder");
        ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
        temp_.write("demo.src", "eW core house text:noun\n0S core PRED\n");
        kvtest::RunResult r = run({tool("dictasm"), temp_.file("demo.src"), dir_, "demo"});
        ASSERT_EQ(r.exit_code, 0) << r.out;
    }
    kvtest::RunResult run(const std::vector<std::string>& argv)
    {
        kvtest::RunOptions o;
        o.dir = dir_;
        o.env = {"KERROVA_REGISTRY_DIR=" + reg_.path()};
        return kvtest::run_program(argv, o);
    }
    kvtest::TempDir temp_{"cli_tools"};
    kvtest::TempDir reg_{"cli_tools_reg"};
    std::string dir_, folder_;
};

TEST_F(ToolRun, BadInputFailsNamingIt)
{
    std::string master = temp_.file("demo.dem");
    struct Case {
        std::vector<std::string> argv;
        std::string named; // must appear in the message
    };
    const std::vector<Case> cases = {
        {{tool("telvane_cpconv"), "--from", "65001", "--to", "1252", folder_, temp_.file("out.txt")},
         folder_},
        {{tool("dictasm"), folder_, temp_.file("o"), "demo"}, folder_},
        {{tool("regtool"), "import", folder_}, folder_},
        {{tool("kfstool"), "seq", master, "9"}, master},
        {{tool("kfstool"), "seq", master, "0"}, master},
        {{tool("kfstool"), "seq", master, "-1"}, master},
        {{tool("kfstool"), "seq", master, "abc"}, master},
        // An option the command needs is named, not a failure of the call made without it.
        {{tool("vyrctl"), "convert", "--in", temp_.file("demo.src"), "--ienc", "utf-8", "--oenc", "utf-16le"},
         "--out FILE"},
        {{tool("vyrctl"), "translate", "--pair", "ur-en", "--in", temp_.file("demo.src")}, "--out FILE"},
        {{tool("vyrctl"), "guess"}, "--in FILE"},
        {{tool("vyrctl"), "dm", "import", "x", "y", "--pos", "NOUN"}, "--pos NOUN"},
    };
    mkdir(temp_.file("o").c_str(), 0700);
    for (const Case& c : cases) {
        std::string cmd;
        for (const auto& a : c.argv)
            cmd += a + " ";
        SCOPED_TRACE(cmd);
        kvtest::RunResult r = run(c.argv);
        EXPECT_EQ(r.signal, 0) << r.out;
        EXPECT_GT(r.exit_code, 0) << r.out;
        EXPECT_NE(r.out.find(c.named), std::string::npos) << r.out;
    }
    // Nothing was written from a folder read as a source.
    EXPECT_NE(access(temp_.file("o/demo.dem").c_str(), F_OK), 0);
    EXPECT_NE(access(temp_.file("out.txt").c_str(), F_OK), 0);
}

// A malformed rule after good ones: the message names the file, the line, the rule and what is
// wrong, and no dictionary is left behind (the good rules alone would open and translate badly).
TEST_F(ToolRun, MalformedRuleIsNamedAndWritesNoDictionary)
{
    const std::string head = "0S core N\n0S core NP\n"
                             "yR core GOOD chartrule:(rule (head 1) (el N) (states (- 0 -)) (body (call "
                             "build_edge (v NP))))\n";
    struct Case {
        const char* rule;
        const char* what;
    };
    const Case cases[] = {
        {"(rule (head 1) (el N) (states (- 0 -)) (body (call build_edge (v NP)))", "unterminated rule"},
        {"(rule (head 1) (el N) (states (- 0 -)) (body (call build_edge (v NP)))))", "unexpected text"},
        {"(rule (head 1) (el N) (states (- 0 -)) (body (call build_edge (v [CAT: NP}))))",
         "bad value: expected ']'"},
        {"(rule (head 1) (el N) (states (- 0 -)) (body (call build_edge (v \"NP))))",
         "bad value: unterminated string"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        std::string src = temp_.file("bad" + std::to_string(n) + ".src");
        std::string out = temp_.file("bad" + std::to_string(n++));
        kvtest::write_file(src, head + "yR core BROKEN chartrule:" + c.rule + "\n");
        ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
        kvtest::RunResult r = run({tool("dictasm"), src, out, "gram"});
        EXPECT_EQ(r.signal, 0) << r.out;
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_NE(r.out.find(src + ": line 4: BROKEN: " + c.what), std::string::npos) << r.out;
        EXPECT_TRUE(std::filesystem::is_empty(out)) << r.out;
    }
}

TEST_F(ToolRun, AFileSystemThatCannotBeMadeLeavesNoStatFileBehind)
{
    std::string src = temp_.file("one.src");
    std::string out = temp_.file("blocked");
    kvtest::write_file(src, "0S core N\n");
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    std::string blocker = out + "/gram.gra"; // a folder where the master file would go
    ASSERT_EQ(mkdir(blocker.c_str(), 0700), 0);
    kvtest::RunResult r = run({tool("dictasm"), src, out, "gram"});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("cannot create the file system"), std::string::npos) << r.out;
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(out))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"gram.gra"}) << r.out;
    // Once the way is clear, the same command makes the dictionary.
    ASSERT_EQ(rmdir(blocker.c_str()), 0);
    r = run({tool("dictasm"), src, out, "gram"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST_F(ToolRun, EngineRefusesADamagedDictionary)
{
    std::string morvel = std::string(KV_BINARY_DIR) + "/engine/main/morvel";
    temp_.write("in.txt", "The house.\r\n");
    // Members keep their size and the master stays intact: only the records are noise.
    std::string noise;
    for (int i = 0; i < 4096; ++i)
        noise.push_back(char((i * 97 + 13) % 251));
    for (const char* member : {"symbol.dem", "cor_star.dem"}) {
        size_t size = kvtest::read_file(temp_.file(member)).size();
        ASSERT_GT(size, 0u) << member;
        temp_.write(member, noise.substr(0, size));
    }
    kvtest::RunResult r = run({morvel, dir_ + "/demo", "peu", "in.txt", "0", "1"});
    EXPECT_EQ(r.signal, 0) << r.out;
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find(dir_ + "/demo' is damaged"), std::string::npos) << r.out;
}

// lexmake replaces its output whole: while one build is stopped part-way, the output is still the
// old lexicon; a build that ends meanwhile and the stopped one each leave only their own words;
// a failed build leaves the output as it was.
TEST_F(ToolRun, LexmakeOutputIsAlwaysOneWholeBuild)
{
    auto source = [&](const std::string& name, const std::string& prefix) {
        std::string text = "!language 254\n";
        for (int i = 0; i < 3000; ++i) // long enough a build to be stopped part-way
            text += prefix + std::to_string(i) + " | ATTRIB | Noun\n";
        temp_.write(name, text);
    };
    source("old.txt", "old");
    source("a.txt", "a");
    source("b.txt", "b");
    temp_.write("bad.txt", "!language 254\nword | NOFIELD | 1\n");
    auto dump = [&](const std::string& lex) {
        kvtest::RunResult r = run({tool("lexdump"), lex});
        return r.exit_code == 0 ? r.out : "failed: " + r.out;
    };
    std::map<std::string, std::string> whole;
    for (const char* s : {"old", "a", "b"}) {
        ASSERT_EQ(run({tool("lexmake"), std::string(s) + ".txt", std::string(s) + ".lex"}).exit_code, 0);
        whole[s] = dump(std::string(s) + ".lex");
        ASSERT_EQ(whole[s].rfind("failed", 0), std::string::npos) << whole[s];
    }
    ASSERT_EQ(run({tool("lexmake"), "old.txt", "out.lex"}).exit_code, 0);

    // The gate: the first change lexmake makes in the folder stops it.
    int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir_.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO), 0);
    pid_t a = fork();
    ASSERT_GE(a, 0);
    if (a == 0) {
        if (chdir(dir_.c_str()) == 0 && setenv("KERROVA_REGISTRY_DIR", reg_.path().c_str(), 1) == 0) {
            std::string lexmake = tool("lexmake");
            execl(lexmake.c_str(), lexmake.c_str(), "a.txt", "out.lex", static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    char events[4096];
    ASSERT_GT(read(watch, events, sizeof events), 0);
    kill(a, SIGSTOP);
    close(watch);
    int status = 0;
    ASSERT_EQ(waitpid(a, &status, WUNTRACED), a);
    bool stopped = WIFSTOPPED(status);
    std::string now = dump("out.lex");
    EXPECT_TRUE(now == whole["old"] || (!stopped && now == whole["a"])) << now.substr(0, 200);

    EXPECT_EQ(run({tool("lexmake"), "b.txt", "out.lex"}).exit_code, 0);
    EXPECT_EQ(dump("out.lex"), whole["b"]);
    if (stopped) {
        kill(a, SIGCONT);
        ASSERT_EQ(waitpid(a, &status, 0), a);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(dump("out.lex"), stopped ? whole["a"] : whole["b"]);

    std::string before = dump("out.lex");
    EXPECT_NE(run({tool("lexmake"), "bad.txt", "out.lex"}).exit_code, 0);
    EXPECT_EQ(dump("out.lex"), before);
    // Nothing is left beside it.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
        entries += e.path().filename().string().rfind(".out.lex", 0) == 0;
    EXPECT_EQ(entries, 0);
}

// A run killed part-way leaves its private folder behind (made and marked as the tool makes it, by a
// process that then dies); the next run of the same tool clears it, whatever that run then does.
TEST_F(ToolRun, AKilledRunsPrivateFolderIsClearedByTheNextRun)
{
    temp_.write("words.txt", "!language 254\nword | ATTRIB | Noun\n");
    const std::string tmp = temp_.file("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    struct Row {
        std::vector<std::string> argv;
        std::string folder, prefix; // where the tool keeps its private folder
    } rows[] = {
        {{tool("lexmake"), "words.txt", "out.lex"}, dir_, ".out.lex."},
        {{tool("dmtool"), "extract", dir_ + "/demo", "-3", "eW", "house"}, tmp, "dmtool-"},
    };
    auto left = [](const Row& row) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(row.folder))
            if (e.path().filename().string().rfind(row.prefix, 0) == 0)
                names.push_back(e.path().filename().string());
        return names;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.argv[0]);
        kvtest::RunResult killed = kvtest::run_in_child([&] {
            plat::HeldFolder held(row.folder, row.prefix);
            if (held.ok())
                raise(SIGKILL);
            _exit(1);
        });
        ASSERT_EQ(killed.signal, SIGKILL);
        ASSERT_EQ(left(row).size(), 1u);
        kvtest::RunOptions o;
        o.dir = dir_;
        o.env = {"KERROVA_REGISTRY_DIR=" + reg_.path(), "TMPDIR=" + tmp};
        kvtest::run_program(row.argv, o);
        EXPECT_EQ(left(row), std::vector<std::string>{});
    }
}

// lexmake killed at each removal it makes as it clears its private folder (its mark, then the
// folder): the next run clears what the killed one left.
TEST_F(ToolRun, LexmakeKilledAsItClearsItsFolderLeavesNothingAfterTheNextRun)
{
    temp_.write("words.txt", "!language 254\nword | ATTRIB | Noun\n");
    auto left = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            if (e.path().filename().string().rfind(".out.lex.", 0) == 0)
                names.push_back(e.path().filename().string());
        return names;
    };
    int whole = 0; // the first kill point past the run's last removal
    for (int at = 1; whole == 0 && at < 100; ++at) {
        SCOPED_TRACE("killed at removal " + std::to_string(at));
        kvtest::RunOptions o;
        o.dir = dir_;
        o.env = kvtest::call_faults_env(
            {"KERROVA_REGISTRY_DIR=" + reg_.path(), "KV_FAULT_KILL_AT_REMOVE=" + std::to_string(at)});
        kvtest::RunResult r = kvtest::run_program({tool("lexmake"), "words.txt", "out.lex"}, o);
        if (r.signal != SIGKILL) {
            whole = at;
            EXPECT_EQ(r.exit_code, 0) << r.out;
        }
        EXPECT_EQ(run({tool("lexmake"), "words.txt", "out.lex"}).exit_code, 0);
        EXPECT_EQ(left(), std::vector<std::string>{});
    }
    EXPECT_GT(whole, 2) << "lexmake made too few removals to be killed amid them";
}

// dmtool that cannot remove a file of its private folder (an I/O error at each of its removals in
// turn) leaves nothing behind for good: the next run clears what it could not.
TEST_F(ToolRun, DmtoolThatCannotRemoveItsFilesLeavesNothingAfterTheNextRun)
{
    const std::string entries =
        temp_.write("x.ent", "eW_dmu-x :: {\n  1 = [ \\ STD-N FS [ FORM \"x\" ] ]\n}\n");
    const std::string tmp = temp_.file("tmp"), count = temp_.file("removals");
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    const std::vector<std::string> compile = {tool("dmtool"), "compile", dir_ + "/demo", entries, "-3"};
    auto left = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(tmp))
            names.push_back(e.path().filename().string());
        return names;
    };
    auto runWith = [&](const std::string& fault) {
        kvtest::RunOptions o;
        o.dir = dir_;
        o.env = {"KERROVA_REGISTRY_DIR=" + reg_.path(), "TMPDIR=" + tmp};
        if (!fault.empty())
            o.env = kvtest::call_faults_env({o.env[0], o.env[1], fault});
        return kvtest::run_program(compile, o);
    };
    kvtest::RunResult r = runWith("KV_FAULT_REMOVAL_COUNT=" + count);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const int removals = std::atoi(temp_.read("removals").c_str());
    ASSERT_GT(removals, 2);
    for (int at = 1; at <= removals; ++at) {
        SCOPED_TRACE("removal " + std::to_string(at) + " failed");
        runWith("KV_FAULT_FAIL_AT_REMOVAL=" + std::to_string(at) + ":" + std::to_string(EIO));
        r = runWith("");
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(left(), std::vector<std::string>{});
    }
}

// A damaged lexicon (one the lexicon file fuzz target found, whose first page makes the store divide
// by zero) is refused as no lexicon, never a crash.
TEST_F(ToolRun, LexdumpRefusesADamagedLexicon)
{
    const std::string found =
        kvtest::read_file(std::string(KV_SOURCE_DIR) + "/fuzz/corpus/lexicon_files/lexicon-divide");
    ASSERT_GT(found.size(), 512u);
    const std::string lex =
        temp_.write("damaged.lex", found.substr(1)); // byte 0 picks the fuzz target's road
    for (const char* option : {"--raw", "--table"}) {
        SCOPED_TRACE(option);
        kvtest::RunResult r = run({tool("lexdump"), option, lex});
        EXPECT_EQ(r.signal, 0) << r.out;
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_EQ(r.out, "lexdump: " + lex + " does not open as a lexicon\n");
    }
}

// lexmake on a disk with a few KB free fails saying so and leaves the lexicon that was there whole;
// with room again the same build succeeds.
TEST_F(ToolRun, LexmakeOnANearlyFullDiskFailsAndKeepsTheOldLexicon)
{
    const std::string disk = temp_.file("disk");
    ASSERT_EQ(mkdir(disk.c_str(), 0700), 0);
    kvtest::SmallDisk small(disk, 1u << 20);
    KV_SMALL_DISK_OR_SKIP(small);
    std::string text = "!language 254\n";
    for (int i = 0; i < 3000; ++i) // some 260 KB of lexicon: more than is left, less than the disk
        text += "new" + std::to_string(i) + " | ATTRIB | Noun\n";
    temp_.write("new.txt", text);
    temp_.write("old.txt", "!language 254\nold | ATTRIB | Noun\n");
    const std::string lex = disk + "/o.lex";
    ASSERT_EQ(run({tool("lexmake"), "old.txt", lex}).exit_code, 0);
    const std::string old = run({tool("lexdump"), lex}).out;
    ASSERT_NE(old.find("old"), std::string::npos) << old;
    for (size_t left : {4096u, 16384u, 65536u}) {
        SCOPED_TRACE(left);
        ASSERT_TRUE(small.leave_free("fill", left));
        kvtest::RunResult r = run({tool("lexmake"), "new.txt", lex});
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_NE(r.out.find("lexmake: cannot write " + lex + ": the disk is full"), std::string::npos)
            << r.out;
        kvtest::RunResult dump = run({tool("lexdump"), lex});
        EXPECT_EQ(dump.exit_code, 0) << dump.out;
        EXPECT_EQ(dump.out, old);
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(disk))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"fill", "o.lex"}));
        std::filesystem::remove(disk + "/fill");
    }
    kvtest::RunResult r = run({tool("lexmake"), "new.txt", lex});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(run({tool("lexdump"), lex}).out.find("new2999"), std::string::npos);
}

// dictasm onto a disk with a few KB free fails naming the full disk as the cause and leaves no
// dictionary behind.
TEST_F(ToolRun, DictasmOnANearlyFullDiskSaysTheDiskIsFull)
{
    const std::string disk = temp_.file("disk");
    ASSERT_EQ(mkdir(disk.c_str(), 0700), 0);
    kvtest::SmallDisk small(disk, 1u << 20);
    KV_SMALL_DISK_OR_SKIP(small);
    const std::string out = disk + "/d";
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    for (size_t left : {4096u, 16384u, 32768u}) {
        SCOPED_TRACE(left);
        ASSERT_TRUE(small.leave_free("fill", left));
        kvtest::RunResult r = run({tool("dictasm"), "demo.src", out, "demo"});
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_NE(r.out.find("the disk is full"), std::string::npos) << r.out;
        EXPECT_TRUE(std::filesystem::is_empty(out));
        std::filesystem::remove(disk + "/fill");
    }
    EXPECT_EQ(run({tool("dictasm"), "demo.src", out, "demo"}).exit_code, 0);
}

// dictasm whose last write, made as the dictionary closes, fails (a disk that fills just then) fails
// saying so and leaves no dictionary: what the store still held never reached the disk.
TEST_F(ToolRun, DictasmWhoseCloseCannotWriteFails)
{
    const std::string out = temp_.file("d"), count = temp_.file("count");
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    kvtest::RunOptions o;
    o.dir = dir_;
    o.env =
        kvtest::call_faults_env({"KERROVA_REGISTRY_DIR=" + reg_.path(), "KV_FAULT_PWRITE_COUNT=" + count});
    const std::vector<std::string> argv = {tool("dictasm"), "demo.src", out, "demo"};
    kvtest::RunResult r = kvtest::run_program(argv, o);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const int writes = std::atoi(temp_.read("count").c_str());
    ASSERT_GT(writes, 0);
    std::filesystem::remove_all(out);
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);

    o.env = kvtest::call_faults_env(
        {"KERROVA_REGISTRY_DIR=" + reg_.path(), "KV_FAULT_PWRITE_FAIL_FROM=" + std::to_string(writes)});
    r = kvtest::run_program(argv, o);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("cannot write the dictionary: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the disk is full"), std::string::npos) << r.out;
    EXPECT_TRUE(std::filesystem::is_empty(out));
}

// An output that is there and is no regular file (a pipe, a device) is written in place: it stays
// what it was and gets the whole file, never replaced by a file of the same name.
TEST_F(ToolRun, AnOutputThatIsNoFileIsWrittenInPlace)
{
    temp_.write("words.txt", "!language 254\nword | ATTRIB | Noun\n");
    const std::string none = temp_.file("none");
    ASSERT_EQ(mkdir(none.c_str(), 0700), 0);
    const std::string pack = temp_.file("text/train/ur/firefox-esr-l10n-ur/browser");
    std::filesystem::create_directories(pack);
    std::string ftl;
    for (int i = 0; i < 40; ++i)
        ftl += "key-" + std::to_string(i) +
               " =\n    .label = \u06CC\u06C1 \u0627\u06CC\u06A9 \u06A9\u062A\u0627\u0628\n";
    temp_.write("text/train/ur/firefox-esr-l10n-ur/browser/menu.ftl", ftl);
    auto lexmake = [&](const std::string& out) {
        return std::vector<std::string>{tool("lexmake"), "words.txt", out};
    };
    auto qolt = [&](const std::string& out) {
        return std::vector<std::string>{tool("qolt-build"),
                                        "-q",
                                        "--locale-root",
                                        none,
                                        "--man-root",
                                        none,
                                        "--text-root",
                                        temp_.file("text"),
                                        "-o",
                                        out};
    };
    const std::string fifo = temp_.file("pipe"), device = temp_.file("null");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A copy of /dev/null, where this process may make device files.
    const bool withDevice = mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    for (const auto& command : {std::function(lexmake), std::function(qolt)}) {
        const std::vector<std::string> regular = command(temp_.file("regular.out"));
        SCOPED_TRACE(regular[0]);
        ASSERT_EQ(run(regular).exit_code, 0);
        const size_t size = std::filesystem::file_size(temp_.file("regular.out"));
        // The test holds the pipe's both ends so the tool's open never waits; it reads what comes
        // until the tool and the test have closed their ends.
        int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(fcntl(reader, F_SETFL, 0), 0);
        size_t got = 0;
        std::thread drain([&] {
            char buf[65536];
            for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;)
                got += size_t(n);
        });
        kvtest::RunResult r = run(command(fifo));
        close(writer);
        drain.join();
        close(reader);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        struct stat st;
        ASSERT_EQ(stat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced";
        EXPECT_EQ(got, size);
        if (withDevice) {
            r = run(command(device));
            EXPECT_EQ(r.exit_code, 0) << r.out;
            ASSERT_EQ(stat(device.c_str(), &st), 0);
            EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device was replaced";
        }
        // Nothing is left beside them.
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
    }
}

// dmtool compile logs beside a copy of its input: the user's own FILE.out is neither overwritten
// nor removed, and the log still reaches standard output.
TEST_F(ToolRun, DmtoolCompileLeavesAFileBesideItsInputAlone)
{
    const std::string entries = temp_.write("words.ent", "not an entry\n");
    temp_.write("words.ent.out", "the user's own notes\n");
    kvtest::RunResult r = run({tool("dmtool"), "compile", dir_ + "/demo", entries, "-3"});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("entry text: line 1"), std::string::npos) << r.out;
    EXPECT_EQ(kvtest::read_file(entries + ".out"), "the user's own notes\n");
}

// Each command takes one input; @ stands for it. A missing path and a folder must both end in a
// message naming the path as given and a non-zero exit.
TEST_F(ToolRun, MissingFileOrFolderAsInputFailsNamingIt)
{
    const std::vector<std::vector<std::string>> commands = {
        {"dagprint", "@", "eW", "house"},
        {"dictasm", "@", "out1"},
        {"dmtool", "compile", dir_ + "/demo", "@", "-1"},
        {"kfstool", "stat", "@"},
        {"langid-guess", "@"},
        {"lexdump", "@"},
        {"lexmake", "@", "out.lex"},
        {"ruledump", "@", "eW", "house"},
        {"regtool", "import", "@"},
        {"telvane_cpconv", "--from", "65001", "--to", "1252", "@", "out.txt"},
        {"textconv", "@", "out2.txt"},
        // A folder once crashed telvane-host, and passed for an empty success elsewhere.
        {"telvane-host", "@"},
        {"vyrctl", "translate", "--pair", "ur-en", "--in", "@", "--out", "out4.txt"},
        {"vyrctl", "vocab", "--pair", "ur-en", "--in", "@", "--out", "out5.txt"},
        {"vyrctl", "register", "@"},
        {"vyrctl", "dm", "@"},
        {"dmtool", "scramble", "@", "scrambled.out"},
        {"dmtool", "extract", "@", "-3", "ye", "KITAB"},
        {"telvane-tool", "chunk", "--src", "ur", "--tgt", "en", "--program-folder", "@", "text"},
        {"kfstool", "list", "@"},
    };
    for (const std::string& input : {temp_.file("missing"), folder_}) {
        for (const auto& command : commands) {
            std::vector<std::string> argv;
            std::string shown;
            for (const auto& a : command) {
                argv.push_back(a == "@" ? input : a);
                shown += argv.back() + " ";
            }
            argv[0] = tool(argv[0]);
            SCOPED_TRACE(shown);
            kvtest::RunResult r = run(argv);
            EXPECT_EQ(r.signal, 0) << r.out;
            EXPECT_GT(r.exit_code, 0) << r.out;
            EXPECT_NE(r.out.find(input), std::string::npos) << r.out;
        }
    }
    // Nothing was written from a folder read as a source.
    EXPECT_NE(access(temp_.file("scrambled.out").c_str(), F_OK), 0);
    EXPECT_NE(access(temp_.file("out4.txt").c_str(), F_OK), 0);
}

// A folder given as the output is named as such, before the engine runs (the library's own message
// named the input and said only that the output could not be written).
TEST_F(ToolRun, VyrctlNamesAFolderGivenAsTheOutput)
{
    const std::string in = temp_.write("in.ur", "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85\n");
    const std::vector<std::vector<std::string>> commands = {
        {"vyrctl", "translate", "--pair", "ur-en", "--in", in, "--out", folder_},
        {"vyrctl", "vocab", "--pair", "ur-en", "--in", in, "--out", folder_},
        {"vyrctl", "convert", "--in", in, "--out", folder_, "--ienc", "utf-8", "--oenc", "1256"},
    };
    for (std::vector<std::string> argv : commands) {
        SCOPED_TRACE(argv[1]);
        argv[0] = tool(argv[0]);
        kvtest::RunResult r = run(argv);
        EXPECT_EQ(r.exit_code, 2) << r.out;
        EXPECT_NE(r.out.find("the output " + folder_ + " is a folder"), std::string::npos) << r.out;
    }
}

// Arguments far longer than any real one: a message that says what is wrong, never a memory address,
// a blank where the name belongs, or a crash.
TEST_F(ToolRun, OverLongArgumentsAreNamed)
{
    std::string morvel = std::string(KV_BINARY_DIR) + "/engine/main/morvel";
    temp_.write("in.txt", "The house.\r\n");
    const std::string longKey(10000, 'k');
    const std::string longOut(10000, 'o');
    struct Case {
        std::vector<std::string> argv;
        std::string shown; // the start of what the message must show
    };
    const std::vector<Case> cases = {
        {{tool("kfstool"), "get", dir_ + "/demo", "eW", longKey}, "KEY is 10000 bytes"},
        {{morvel, dir_ + "/demo", "peu", "in.txt", "0", "1", "0", "A", longOut}, longOut.substr(0, 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv[1]);
        kvtest::RunResult r = run(c.argv);
        EXPECT_EQ(r.signal, 0) << r.out;
        EXPECT_GT(r.exit_code, 0) << r.out;
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out.substr(0, 400);
        EXPECT_EQ(r.out.find("NULL="), std::string::npos) << r.out.substr(0, 400);
    }
}

// Urdu in UTF-8 given to the engine, which reads code page 1256, would come out as an empty
// translation and exit 0: it is refused, saying why.
TEST_F(ToolRun, EngineRefusesUtf8ForACodePagePair)
{
    std::string morvel = std::string(KV_BINARY_DIR) + "/engine/main/morvel";
    temp_.write("story.txt", "\xD8\xB3\xD8\xA7\xD8\xB1\xDB\x81 \xD8\xA7\xDB\x8C\xDA\xA9.\n");
    kvtest::RunResult r = run({morvel, dir_ + "/demo", "teu", "story.txt", "0", "1"});
    EXPECT_EQ(r.signal, 0) << r.out;
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("UTF-8 text, but the pair reads code page 1256"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("story.txt"), std::string::npos) << r.out;
}

// Text the host cannot send is refused before any bus is needed: a failure of the input (1), not a
// wrong command line.
TEST_F(ToolRun, HostRefusesWhatIsNotText)
{
    std::string noise;
    for (int i = 0; i < 5000; ++i)
        noise.push_back(char((i * 7919 + 17) % 256));
    for (const std::string& input : {temp_.write("random.txt", noise), temp_.write("empty.txt", "")}) {
        SCOPED_TRACE(input);
        kvtest::RunResult r = run({tool("telvane-host"), input});
        EXPECT_EQ(r.signal, 0) << r.out;
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_NE(r.out.find(input), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("did not finish"), std::string::npos) << r.out;
    }
}

// Each command names one input with @. An empty file and random bytes are bad input for a tool that
// reads a format, and data like any other for a converter; an over-long name is never a crash.
TEST_F(ToolRun, EmptyRandomAndOverLongInput)
{
    std::string morvel = std::string(KV_BINARY_DIR) + "/engine/main/morvel";
    temp_.write("in.txt", "The house.\r\n");
    enum Data { Refused, Accepted };
    struct Command {
        std::vector<std::string> argv;
        Data data; // what an empty file or random bytes give
    };
    const std::vector<Command> commands = {
        {{"dagprint", "@", "eW", "house"}, Refused},
        {{"dictasm", "@", "outd"}, Refused},
        {{"dmtool", "compile", dir_ + "/demo", "@", "-1"}, Refused},
        {{"kfstool", "stat", "@"}, Refused},
        {{"kfstool", "list", "@"}, Refused},
        {{"langid-eval", "--model", "@"}, Refused},
        {{"langid-guess", "@"}, Refused},
        {{"lexdump", "@"}, Refused},
        {{"lexmake", "@", "out.lex"}, Refused},
        {{"regsvr", "@"}, Refused},
        {{"regtool", "import", "@"}, Refused},
        {{"ruledump", "@", "eR", "house"}, Refused},
        {{"strprog", "--dict", "@", "eW", "house", "walked"}, Refused},
        {{"vyrctl", "guess", "--in", "@"}, Refused},
        {{morvel, "@", "peu", "in.txt", "0", "1"}, Refused},
        {{morvel, dir_ + "/demo", "peu", "@", "0", "1"}, Accepted},
        {{"romanize", "--lang", "ar", "@"}, Accepted},
        {{"telvane_cpconv", "--from", "65001", "--to", "1252", "@", "out.txt"}, Accepted},
        {{"textconv", "@", "out2.txt"}, Accepted},
        {{"vyrctl", "convert", "--in", "@", "--out", "out3.txt", "--ienc", "utf-8", "--oenc", "utf-16le"},
         Accepted},
    };
    std::string noise;
    for (int i = 0; i < 5000; ++i)
        noise.push_back(char((i * 7919 + 17) % 256));
    const std::string longName = dir_ + "/" + std::string(5000, 'x');
    const struct {
        const char* what;
        std::string path;
    } inputs[] = {
        {"empty file", temp_.write("empty", "")},
        {"random bytes", temp_.write("random", noise)},
        {"over-long name", longName},
    };
    for (const auto& input : inputs) {
        for (const Command& c : commands) {
            std::vector<std::string> argv;
            for (const auto& a : c.argv)
                argv.push_back(a == "@" ? input.path : a);
            if (argv[0][0] != '/')
                argv[0] = tool(argv[0]);
            SCOPED_TRACE(std::string(input.what) + ": " + c.argv[0] + " " + c.argv[1]);
            mkdir(temp_.file("outd").c_str(), 0700);
            kvtest::RunResult r = run(argv);
            EXPECT_EQ(r.signal, 0) << r.out;
            bool refused = c.data == Refused || input.path == longName;
            if (refused) {
                EXPECT_GT(r.exit_code, 0) << r.out;
                // Messages may cut a long name; its start still shows which input it was.
                EXPECT_NE(r.out.find(input.path.substr(0, dir_.size() + 40)), std::string::npos) << r.out;
            } else {
                EXPECT_EQ(r.exit_code, 0) << r.out;
            }
            EXPECT_EQ(r.out.find("SYSTEM error: Success"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "control sequences in piped output";
        }
    }
}

// Without its arguments a tool says what it needs and fails; it neither prompts forever nor crashes.
TEST_F(ToolRun, MissingArgumentsFail)
{
    const std::vector<std::vector<std::string>> commands = {
        {"dagprint"},
        {"dictasm"},
        {"kfstool"},
        {"kfstool", "stat"},
        {"langid-guess"},
        {"lexdump"},
        {"lexmake"},
        {"regsvr"},
        {"regtool"},
        {"regtool", "import"},
        {"romanize"},
        {"ruledump"},
        {"strprog"},
        {"telvane-host"},
        {"telvane-tool"},
        {"telvane_cpconv"},
        {"textconv"},
        {"vyrctl"},
        {"vyrctl", "translate"},
        {"vyrctl", "convert"},
        {"dictasm", temp_.file("demo.src")},
        {"dmtool"},
        {"dmtool", "compile"},
    };
    for (const auto& command : commands) {
        std::vector<std::string> argv = command;
        argv[0] = tool(argv[0]);
        SCOPED_TRACE(command[0] + (command.size() > 1 ? " " + command[1] : ""));
        kvtest::RunResult r = run(argv);
        EXPECT_EQ(r.signal, 0) << r.out;
        EXPECT_GT(r.exit_code, 0) << r.out;
        EXPECT_FALSE(r.out.empty());
    }
    // The engine asks for what is missing; at the end of its input it stops with a whole line.
    kvtest::RunResult r = run({std::string(KV_BINARY_DIR) + "/engine/main/morvel", dir_ + "/demo"});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("EXITING: No more input while prompting for a missing argument.\n"),
              std::string::npos)
        << r.out;
}

// Help is a usage text and exit 0, never a prompt that takes the lines waiting on standard input.
TEST_F(ToolRun, HelpExitsZeroWithoutReadingInput)
{
    const std::vector<std::string> tools = {
        "dagprint",
        "dictasm",
        "kfstool",
        "langid-eval",
        "langid-guess",
        "lexdump",
        "lexmake",
        "qolt-build",
        "regsvr",
        "regtool",
        "romanize",
        "ruledump",
        "strprog",
        "telvane-host",
        "telvane-tool",
        "telvane_cpconv",
        "textconv",
        "vyrctl",
        "dmtool",
        "../engine/main/morvel",
        "../server/com/Telvane",
    };
    for (const auto& name : tools) {
        for (const char* flag : {"--help", "-h"}) {
            SCOPED_TRACE(name + " " + flag);
            kvtest::RunOptions o;
            o.dir = dir_;
            o.input = "q\nq\nq\n";
            o.env = {"KERROVA_REGISTRY_DIR=" + reg_.path()};
            kvtest::RunResult r = kvtest::run_program({tool(name), flag}, o);
            EXPECT_EQ(r.exit_code, 0) << r.out;
            EXPECT_NE(r.out.find("usage"), std::string::npos) << r.out;
        }
    }
}

// Damage a user meets (a file cut short, overwritten, lost, a chain sent out of its file): every
// reader stops with a non-zero exit and names what is damaged, never lists or translates part of it
// as if whole. Bytes changed inside a record's data cannot be seen without a checksum: not a row.
TEST_F(ToolRun, DamagedDictionaryStopsEveryReader)
{
    std::string morvel = std::string(KV_BINARY_DIR) + "/engine/main/morvel";
    std::string dict = temp_.file("d/demo");
    ASSERT_EQ(mkdir(temp_.file("d").c_str(), 0700), 0);
    ASSERT_EQ(
        run({tool("dictasm"), std::string(KV_SOURCE_DIR) + "/data/demo/demo.src", temp_.file("d"), "demo"})
            .exit_code,
        0);
    // The member with the most data: damage there reaches the most records.
    std::string biggest;
    size_t most = 0;
    for (const char* m : {"symbol", "cor_star", "cor_trid", "tec_star", "tec_trid", "usr_star", "usr_trid"}) {
        size_t n = kvtest::read_file(temp_.file(std::string("d/") + m + ".dem")).size();
        if (n > most)
            most = n, biggest = m + std::string(".dem");
    }
    ASSERT_GT(most, 0u);
    std::string pristine = temp_.file("pristine");
    ASSERT_EQ(mkdir(pristine.c_str(), 0700), 0);
    std::vector<std::string> files = {"demo.dem",     "symbol.dem",   "cor_star.dem", "cor_trid.dem",
                                      "tec_star.dem", "tec_trid.dem", "usr_star.dem", "usr_trid.dem"};
    for (const auto& f : files)
        kvtest::write_file(pristine + "/" + f, kvtest::read_file(temp_.file("d/" + f)));
    temp_.write("in.txt", "The dogs see the house.\r\n");

    auto cut = [&](const std::string& f) {
        std::string b = kvtest::read_file(temp_.file("d/" + f));
        kvtest::write_file(temp_.file("d/" + f), b.substr(0, b.size() / 2));
    };
    auto fill = [&](const std::string& f, char c) {
        std::string b = kvtest::read_file(temp_.file("d/" + f));
        kvtest::write_file(temp_.file("d/" + f), std::string(b.size(), c));
    };
    // Every bucket and rid-index block points on to a block far past the file's end.
    auto chains = [&] {
        std::string b = kvtest::read_file(temp_.file("d/demo.dem"));
        auto u16 = [&](size_t at) { return unsigned(uint8_t(b[at])) | unsigned(uint8_t(b[at + 1])) << 8; };
        size_t nbuckets = u16(20), blksize = u16(22), nidx = u16(24);
        for (size_t at = 2048; at < 2048 + nbuckets * blksize + nidx * 1024;
             at += at < 2048 + nbuckets * blksize ? blksize : 1024)
            b.replace(at, 4, "\xf0\xff\xff\x7f", 4);
        kvtest::write_file(temp_.file("d/demo.dem"), b);
    };
    struct Damage {
        const char* what;
        std::function<void()> apply;
        std::string named; // the file a message must name
    };
    const std::vector<Damage> damages = {
        {"master cut in half", [&] { cut("demo.dem"); }, "demo.dem"},
        {"member cut in half", [&] { cut(biggest); }, biggest},
        {"member emptied", [&] { kvtest::write_file(temp_.file("d/" + biggest), ""); }, biggest},
        {"member zeroed", [&] { fill(biggest, 0); }, ""},
        {"member overwritten with 0xff", [&] { fill(biggest, '\xff'); }, ""},
        {"member lost", [&] { unlink(temp_.file("d/" + biggest).c_str()); }, biggest},
        {"chains leave the file", chains, ""},
    };
    const std::vector<std::vector<std::string>> readers = {
        {tool("kfstool"), "list", dict + ".dem"},
        {tool("kfstool"), "dump", dict},
        {tool("dagprint"), dict, "eW", "dogs"},
        {morvel, dict, "peu", "in.txt", "0", "1"},
    };
    for (const Damage& d : damages) {
        for (const auto& argv : readers) {
            for (const auto& f : files)
                kvtest::write_file(temp_.file("d/" + f), kvtest::read_file(pristine + "/" + f));
            d.apply();
            SCOPED_TRACE(std::string(d.what) + ": " + argv[0].substr(argv[0].rfind('/') + 1) + " " + argv[1]);
            kvtest::RunResult r = run(argv);
            EXPECT_EQ(r.signal, 0) << r.out;
            EXPECT_GT(r.exit_code, 0) << r.out.substr(0, 2000);
            EXPECT_NE(r.out.find(d.named.empty() ? "demo" : d.named), std::string::npos)
                << r.out.substr(0, 2000);
        }
    }
}

// A merge that fails leaves the destination as it was: it still opens and reads.
TEST_F(ToolRun, FailedMergeChangesNothing)
{
    ASSERT_EQ(mkdir(temp_.file("a").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(temp_.file("b").c_str(), 0700), 0);
    std::string src = std::string(KV_SOURCE_DIR) + "/data/demo/demo.src";
    ASSERT_EQ(run({tool("dictasm"), src, temp_.file("a"), "demo"}).exit_code, 0);
    ASSERT_EQ(run({tool("dictasm"), src, temp_.file("b"), "other"}).exit_code, 0);
    ASSERT_EQ(run({tool("kfstool"), "empty", temp_.file("a/demo.dem"), "7"}).exit_code, 0);
    std::string before = kvtest::read_file(temp_.file("a/demo.dem"));
    // b's member file is not in a's folder, where a would look for it.
    kvtest::RunResult r =
        run({tool("kfstool"), "merge", temp_.file("b/other.oth"), "7", temp_.file("a/demo.dem"), "7"});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find(temp_.file("a/demo.dem")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("usr_trid.oth"), std::string::npos) << r.out;
    EXPECT_EQ(kvtest::read_file(temp_.file("a/demo.dem")), before);
    r = run({tool("dagprint"), temp_.file("a/demo"), "eW", "dogs"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

} // namespace
