/*
 * Checks starting child processes and what they see: working folder, environment changes, exact
 * arguments, redirected streams, niceness and signal state. It also covers waiting, killing and
 * the state and exit code reported afterwards, the errors start reports, and Windows-style
 * command-line quoting in both directions. The helper program at KV_TEST_CHILD carries out the
 * steps given as its arguments and prints results to stdout. ProcessTest::run puts the helper
 * first, sends its stdout to out_ unless told otherwise, starts it and waits without limit, and
 * output() reads what it printed.
 */
#include "platform/process.h"
#include "base/testsupport/testsupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/resource.h>

namespace fs = std::filesystem;
using plat::Process;
using plat::ProcessOptions;

namespace
{

const std::string kChild = KV_TEST_CHILD;

class ProcessTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        temp_.emplace("kvproc");
        dir_ = temp_->path();
        out_ = (dir_ / "child.out").string();
    }
    void TearDown() override { temp_.reset(); }
    std::string output() const
    {
        std::ifstream in(out_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Runs the helper with the given steps, its stdout in out_, and waits for it.
    Process run(std::vector<std::string> steps, ProcessOptions opt = {})
    {
        // The helper's own path becomes argv[0]; the steps follow it.
        steps.insert(steps.begin(), kChild);
        if (opt.stdout_path.empty())
            opt.stdout_path = out_;
        Process p;
        // start returns 0 on success and an errno value on failure, as the start-failure cases
        // show.
        EXPECT_EQ(p.start(steps, opt), 0);
        EXPECT_EQ(p.wait(plat::kWaitInfinite), plat::WAIT_OBJECT_0);
        return p;
    }
    std::optional<kvtest::TempDir> temp_;
    fs::path dir_;
    std::string out_;
};

int64_t now_us()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Monotonic time in microseconds, compared with the number the child prints for its "stamp"
    // step.
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

TEST_F(ProcessTest, RedirectedChildSeesFolderAndEnvironment)
{
    // Set here so that env_remove has something to strip from the child; it is unset again right
    // after the run.
    setenv("KV_DROPPED", "x", 1);
    ProcessOptions opt;
    opt.working_dir = dir_.string();
    opt.env = {{"KV_SET", "42"}, {"PATH", "/nowhere"}};
    opt.env_remove = {"KV_DROPPED"};
    Process p = run({"out:hello", "env:KV_SET", "env:KV_DROPPED", "env:PATH", "cwd"}, opt);
    unsetenv("KV_DROPPED");
    EXPECT_EQ(p.state(), plat::ProcessState::exited);
    EXPECT_EQ(p.exit_code(), 0);
    // The folder is expected in canonical form, with any symbolic links in the temporary path
    // resolved.
    EXPECT_EQ(output(), "hello\n42\n(unset)\n/nowhere\n" + fs::canonical(dir_).string() + "\n");
}

TEST_F(ProcessTest, EnvironmentChangesReachLaterChildren)
{
    // set_env changes our own environment, so children started later inherit the value until
    // unset_env removes it.
    ASSERT_TRUE(plat::set_env("KV_MAXWCNT", "30"));
    EXPECT_EQ(plat::get_env("KV_MAXWCNT"), "30");
    run({"env:KV_MAXWCNT"});
    EXPECT_EQ(output(), "30\n");
    ASSERT_TRUE(plat::unset_env("KV_MAXWCNT"));
    EXPECT_EQ(plat::get_env("KV_MAXWCNT"), std::nullopt);
    run({"env:KV_MAXWCNT"});
    EXPECT_EQ(output(), "(unset)\n");
    // Names holding '=' and empty names are refused.
    EXPECT_FALSE(plat::set_env("A=B", "x"));
    EXPECT_FALSE(plat::set_env("", "x"));
}

TEST_F(ProcessTest, ArgumentsReachTheChildVerbatim)
{
    // Spaces, an empty argument, quotes, *, $HOME and a trailing backslash must all arrive with no
    // shell expansion.
    run({"args", "a b", "", "q\"uote", "*", "$HOME", "back\\slash\\"});
    EXPECT_EQ(output(), "[a b][][q\"uote][*][$HOME][back\\slash\\]\n");
}

TEST_F(ProcessTest, StandardErrorFollowsStandardOutput)
{
    ProcessOptions opt;
    // Both streams go to one file, in the order they were written.
    opt.stderr_to_stdout = true;
    run({"out:a", "err:b"}, opt);
    EXPECT_EQ(output(), "a\nb\n");
}

TEST_F(ProcessTest, NiceIsAddedToOurs)
{
    ProcessOptions opt;
    opt.nice = 5;
    int ours = getpriority(PRIO_PROCESS, 0);
    run({"nice"}, opt);
    // The child's niceness is ours plus 5, capped at 19: 0 gives 5, and 17 gives 19.
    EXPECT_EQ(output(), std::to_string(std::min(ours + 5, 19)) + "\n");
}

// Set only by Catch; volatile sig_atomic_t is the type a handler may write.
volatile sig_atomic_t g_caught = 0;
void Catch(int)
{
    g_caught = 1;
}

TEST_F(ProcessTest, ChildStartsWithCleanSignals)
{
    // The child shares our memory until it execs: our handler must never run there, our blocked
    // mask and ignored SIGPIPE must not reach it, while a signal we ignore on purpose stays ignored.
    struct sigaction catcher = {}, old_usr1, old_pipe, old_usr2;
    catcher.sa_handler = Catch;
    sigaction(SIGUSR1, &catcher, &old_usr1);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_pipe);
    sigaction(SIGUSR2, &ignore, &old_usr2);
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &block, &old_mask);
    // Our handler, the blocked SIGUSR1, and the ignored SIGPIPE and SIGUSR2 are in place while the
    // child starts, and are put back right after it.
    run({"signals"});
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGUSR1, &old_usr1, nullptr);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    sigaction(SIGUSR2, &old_usr2, nullptr);
    EXPECT_EQ(output(), "open default ignored\n");
    // The handler never ran, neither here, where SIGUSR1 was blocked, nor in the child before its
    // exec.
    EXPECT_EQ(g_caught, 0);
}

TEST_F(ProcessTest, ChildIsReapedWhenItEnds)
{
    // The child prints the clock as its last act; the wait returns after it, with its exit. How
    // soon after is measured by bench_platform_process, not here: a loaded machine may be late.
    for (int timeout : {plat::kWaitInfinite, 20000}) {
        SCOPED_TRACE(timeout);
        Process p;
        ProcessOptions opt;
        opt.stdout_path = out_;
        ASSERT_EQ(p.start({kChild, "sleep:300", "stamp", "exit:0"}, opt), 0);
        ASSERT_EQ(p.wait(timeout), plat::WAIT_OBJECT_0);
        int64_t returned = now_us();
        int64_t ended = std::stoll(output());
        // The wait returned only after the child printed its stamp.
        EXPECT_GT(returned - ended, 0);
        EXPECT_EQ(p.state(), plat::ProcessState::exited);
        EXPECT_EQ(p.exit_code(), 0);
    }
}

TEST_F(ProcessTest, KilledChildReportsItsState)
{
    Process p;
    ASSERT_EQ(p.start({kChild, "sleep:20000"}), 0);
    // The child sleeps 20000, so a wait of 50 times out.
    EXPECT_EQ(p.wait(50), plat::WAIT_TIMEOUT);
    EXPECT_TRUE(p.running());
    EXPECT_EQ(p.exit_code(), plat::STILL_ACTIVE);
    // The value passed to kill is the exit code reported afterwards, and the child dies by
    // SIGKILL.
    EXPECT_TRUE(p.kill(-999));
    EXPECT_EQ(p.wait(plat::kWaitInfinite), plat::WAIT_OBJECT_0);
    EXPECT_EQ(p.state(), plat::ProcessState::killed);
    EXPECT_EQ(p.term_signal(), SIGKILL);
    EXPECT_EQ(p.exit_code(), -999);
    // Killing an ended process fails, while waiting on it again succeeds at once.
    EXPECT_FALSE(p.kill());
    EXPECT_EQ(p.wait(0), plat::WAIT_OBJECT_0);
}

TEST_F(ProcessTest, ExitCodesAndStartFailures)
{
    EXPECT_EQ(run({"exit:3"}).exit_code(), 3);

    struct Case {
        const char* name;
        std::vector<std::string> argv;
        ProcessOptions opt;
        int err;
    };
    ProcessOptions bad_out, bad_dir, bad_in;
    bad_out.stdout_path = (dir_ / "missing" / "x.out").string();
    bad_dir.working_dir = (dir_ / "missing").string();
    bad_in.stdin_path = (dir_ / "missing.in").string();
    // Each failure comes back as an errno value from start: ENOENT for a missing program, output
    // folder, working folder or input file, and EINVAL for an empty argv. The Process stays empty,
    // so wait(0) fails.
    const Case cases[] = {
        {"no program", {(dir_ / "nothing").string()}, {}, ENOENT},
        {"not on PATH", {"kv-no-such-program-here"}, {}, ENOENT},
        {"output folder missing", {kChild}, bad_out, ENOENT},
        {"working folder missing", {kChild}, bad_dir, ENOENT},
        {"input missing", {kChild}, bad_in, ENOENT},
        {"empty argv", {}, {}, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Process p;
        EXPECT_EQ(p.start(c.argv, c.opt), c.err);
        EXPECT_EQ(p.state(), plat::ProcessState::empty);
        EXPECT_EQ(p.wait(0), plat::WAIT_FAILED);
    }
}

TEST(CommandLine, QuotingRoundTrips)
{
    struct Case {
        std::vector<std::string> argv;
        std::string line;
    };
    // Plain words stay bare, while words with spaces and empty words get quotes. Inner quotes get
    // a backslash, and a trailing backslash is doubled only when a closing quote follows it.
    const Case cases[] = {
        {{"morvel", "vada", "tur"}, "morvel vada tur"},
        {{"/opt/k y/morvel", "in file.txt"}, "\"/opt/k y/morvel\" \"in file.txt\""},
        {{"a", ""}, "a \"\""},
        {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
        {{"C:\\dir with\\"}, "\"C:\\dir with\\\\\""},
        {{"C:\\plain\\"}, "C:\\plain\\"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plat::command_line_from_argv(c.argv), c.line);
        EXPECT_EQ(plat::argv_from_command_line(c.line), c.argv) << c.line;
    }
    using V = std::vector<std::string>;
    // Spaces and tabs split words, and leading and trailing ones are dropped.
    EXPECT_EQ(plat::argv_from_command_line("  a\tb  "), (V{"a", "b"}));
    // Three backslashes before a quote give one backslash and a literal quote, so the first word
    // is a\"b. Inside quotes, "" gives one quote, so the second is c"d.
    EXPECT_EQ(plat::argv_from_command_line("a\\\\\\\"b \"c\"\"d\""), (V{"a\\\"b", "c\"d"}));
    std::vector<std::string> own = plat::argv_from_command_line(plat::own_command_line());
    ASSERT_FALSE(own.empty());
    // Parsing our own command line gives the test program as the first word.
    EXPECT_EQ(fs::path(own[0]).filename(), "platform_core_test");
    Process p;
    ASSERT_EQ(p.start({kChild, "exit:0", "two words"}), 0);
    // The child's command line uses the same quoting, so only "two words" gets quotes.
    EXPECT_EQ(p.command_line(), kChild + " exit:0 \"two words\"");
    // The child is reaped before the Process goes out of scope.
    p.wait(plat::kWaitInfinite);
}

} // namespace
