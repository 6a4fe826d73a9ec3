// The tests' shared helpers: folders that vanish whole, environment and registry restored, programs
// whose output, input, errors and exit codes arrive, and terminals.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/testsupport/testsupport.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace
{

namespace fs = std::filesystem;

// The folder must be readable by its owner alone and removed with all its contents at scope end.
// The symlink inside it must be removed without following it, so the file in the other TempDir
// survives.
TEST(TempDir, IsPrivateAndGoesWithEverythingInItButNotWhatItLinksTo)
{
    kvtest::TempDir outside("outside");
    std::string kept = outside.write("kept.txt", "still here");
    std::string path;
    {
        kvtest::TempDir dir("inside");
        path = dir.path();
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        fs::create_directories(dir.file("a/b"));
        kvtest::write_file(dir.file("a/b/c.txt"), "x");
        // This links to the other TempDir's folder; the final read of kept shows that removing dir
        // did not reach through the link.
        fs::create_directory_symlink(outside.path(), dir.file("link"));
        EXPECT_EQ(dir.read("a/b/c.txt"), "x");
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(kvtest::read_file(kept), "still here");
}

TEST(ScopedEnv, EveryVariableGetsItsFirstValueOrAbsenceBack)
{
    ::setenv("KVT_OLD", "old", 1);
    ::unsetenv("KVT_NEW");
    {
        // Each variable gets back the value it had before its first change in the scope. KVT_OLD
        // returns to "old", not "one". KVT_NEW, absent before, ends unset even though its last
        // value was "again".
        kvtest::ScopedEnv env;
        env.set("KVT_OLD", "one").set("KVT_OLD", "two").set("KVT_NEW", "n").unset("KVT_NEW");
        EXPECT_STREQ(std::getenv("KVT_OLD"), "two");
        EXPECT_EQ(std::getenv("KVT_NEW"), nullptr);
        env.set("KVT_NEW", "again");
    }
    EXPECT_STREQ(std::getenv("KVT_OLD"), "old");
    EXPECT_EQ(std::getenv("KVT_NEW"), nullptr);
    ::unsetenv("KVT_OLD");
}

TEST(ScopedRegistry, TheStoreLivesInItsOwnFolderForTheScope)
{
    // Setting a known outer value lets the test see ScopedRegistry replace the variable and then
    // put it back.
    kvtest::ScopedEnv outer("KERROVA_REGISTRY_DIR", "/nonexistent/registry");
    std::string dir;
    {
        kvtest::ScopedRegistry registry;
        dir = registry.dir();
        EXPECT_EQ(plat::get_env("KERROVA_REGISTRY_DIR"), dir);
        EXPECT_EQ(plat::get_env("KERROVA_BOOT_ID"), "boot-1");
        plat::HKEY h = nullptr;
        // Creating a key makes the store write files, which the non-empty-folder check relies on.
        ASSERT_EQ(plat::RegCreateKeyEx(plat::HKEY_CURRENT_USER, "Software\\KvTest", 0, nullptr,
                                       plat::REG_OPTION_NON_VOLATILE, plat::KEY_ALL_ACCESS, nullptr, &h,
                                       nullptr),
                  plat::ERROR_SUCCESS);
        plat::RegCloseKey(h);
        EXPECT_FALSE(fs::is_empty(dir)); // the store wrote into the scope's folder
    }
    // The registry folder goes with the scope, and the outer variable is restored.
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_EQ(plat::get_env("KERROVA_REGISTRY_DIR"), "/nonexistent/registry");
}

TEST(RunProgram, FeedsInputCollectsOutputAndReportsTheExitCode)
{
    std::string big(1 << 20, 'k'); // more than a pipe holds both ways: no side may wait for the other
    big[12345] = '\n';
    kvtest::RunOptions fed;
    fed.input = big;
    auto r = kvtest::run_program({"/bin/cat"}, fed);
    EXPECT_EQ(r.exit_code, 0);
    // Exact equality shows that no byte was lost or reordered while the input and output passed
    // through their pipes.
    EXPECT_EQ(r.out, big);

    EXPECT_EQ(kvtest::run_program({"/bin/false"}).exit_code, 1);
    // A program that cannot be started must come back as exit code 97, not as a hang or an
    // exception.
    EXPECT_EQ(kvtest::run_program({"/no/such/program"}).exit_code, 97);

    kvtest::TempDir dir("run");
    ::setenv("KVT_DROP", "x", 1);
    kvtest::RunOptions env;
    env.program = "/usr/bin/env"; // argv[0] need not name the file
    env.env = {"KVT_SET=42"};
    env.unset_env = {"KVT_DROP"};
    // argv holds only "env" while program names the file to run. KVT_SET is added for the child,
    // and KVT_DROP, inherited from this process, is removed for it.
    r = kvtest::run_program({"env"}, env);
    ::unsetenv("KVT_DROP");
    EXPECT_NE(r.out.find("KVT_SET=42\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("KVT_DROP"), std::string::npos) << r.out;
    kvtest::RunOptions in_dir;
    in_dir.dir = dir.path();
    r = kvtest::run_program({"/bin/pwd"}, in_dir);
    // pwd prints the resolved path, so the expected path goes through canonical to resolve any
    // links in the temporary folder's path.
    EXPECT_EQ(r.out, fs::canonical(dir.path()).string() + "\n");
}

TEST(RunProgram, StandardErrorIsMergedDiscardedOrKeptApart)
{
    struct Case {
        kvtest::Stderr mode;
        bool in_out, in_err;
    };
    const Case cases[] = {
        {kvtest::Stderr::merge, true, false},
        {kvtest::Stderr::discard, false, false},
        {kvtest::Stderr::separate, false, true},
    };
    for (const Case& c : cases) {
        kvtest::RunOptions o;
        o.stderr_mode = c.mode;
        // ls fails on the missing folder and names it in its error, so where that name appears
        // shows which stream standard error went to.
        auto r = kvtest::run_program({"/bin/ls", "/no/such/folder"}, o);
        EXPECT_NE(r.exit_code, 0);
        EXPECT_EQ(r.out.find("/no/such/folder") != std::string::npos, c.in_out) << r.out;
        EXPECT_EQ(r.err.find("/no/such/folder") != std::string::npos, c.in_err) << r.err;
    }
}

TEST(RunInChild, CollectsWhatTheChildPrintsAndHowItEnded)
{
    auto r = kvtest::run_in_child([] {
        std::printf("from the child");
        // _Exit skips flushing stdio buffers, so without this flush the printed text would be
        // lost.
        std::fflush(stdout);
        std::_Exit(7);
    });
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_EQ(r.out, "from the child");
    EXPECT_EQ(kvtest::run_in_child([] {}).exit_code, 99); // returning is not an end
    r = kvtest::run_in_child([] { std::abort(); });
    // A child ended by a signal reports exit code -1 and gives the signal number separately.
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_EQ(r.signal, SIGABRT);
}

TEST(Terminal, AProgramReadsWhatIsTypedOnItsTerminal)
{
    // wait_for waits until the typed line appears in what the terminal shows, whether it was
    // echoed or printed back by cat.
    kvtest::Terminal term({"/bin/cat"});
    ASSERT_TRUE(term.started());
    ASSERT_TRUE(term.type("typed line\n"));
    EXPECT_TRUE(term.wait_for("typed line")) << term.seen();
    ASSERT_TRUE(term.type("\x04")); // the terminal's end of input
    // finish waits for cat to end, and 0 shows that the end-of-input byte closed cat's input.
    EXPECT_EQ(term.finish(), 0) << term.seen();
}

TEST(PseudoTerminal, StandsInForStandardInputForOneScope)
{
    // The state is recorded first, so the final check shows standard input was restored whether or
    // not the test itself runs on a terminal.
    const bool before = ::isatty(0);
    {
        kvtest::PseudoTerminal pty;
        ASSERT_TRUE(pty.ok());
        // Until the end of the scope, descriptor 0 must be the pseudo-terminal.
        kvtest::ScopedFd in(pty.terminal());
        EXPECT_TRUE(::isatty(0));
        ASSERT_EQ(::write(pty.master(), "\x1b[A", 3), 3);
        char buf[3];
        ASSERT_EQ(::read(0, buf, 3), 3); // raw: the bytes arrive as written, at once
        EXPECT_EQ(std::string(buf, 3), "\x1b[A");
    }
    EXPECT_EQ(::isatty(0), before);
}

} // namespace
