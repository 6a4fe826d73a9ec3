// What the tests of every folder share: private temporary folders, environment variables and a
// registry folder set for one scope, programs run from an argument vector with their output
// collected, functions run in a child process, pseudo-terminals, and small disks that fill.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvtest
{

// The whole file, or "" when it cannot be read.
std::string read_file(const std::string& path);
// Creates or truncates path with bytes; false when it cannot be written.
bool write_file(const std::string& path, std::string_view bytes);

// A private folder (mode 0700, created exclusively under $TMPDIR or /tmp), removed with everything
// in it when the object goes.
class TempDir
{
  public:
    explicit TempDir(std::string_view prefix = "kv-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path()/name, whether or not it exists.
    std::string file(std::string_view name) const;
    // Writes path()/name and returns its path.
    std::string write(std::string_view name, std::string_view bytes) const;
    std::string read(std::string_view name) const;

  private:
    std::string path_;
};

// The working folder changed for one scope (back to the earlier one when the object goes).
class ScopedCwd
{
  public:
    explicit ScopedCwd(const std::string& dir);
    ~ScopedCwd();
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

  private:
    std::string old_;
};

// Environment variables set or removed for one scope; each gets its earlier value (or absence)
// back, in reverse order, when the object goes.
class ScopedEnv
{
  public:
    ScopedEnv() = default;
    ScopedEnv(const std::string& name, const std::optional<std::string>& value) { assign(name, value); }
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    ScopedEnv& set(const std::string& name, const std::string& value) { return assign(name, value); }
    ScopedEnv& unset(const std::string& name) { return assign(name, std::nullopt); }
    // Sets the value, or removes the variable for nullopt.
    ScopedEnv& assign(const std::string& name, const std::optional<std::string>& value);

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A fresh registry store for one scope: KERROVA_REGISTRY_DIR names a new private folder, the boot
// id is the one given, KERROVA_REGISTRY_READONLY is unset, and the store is reset at both ends.
class ScopedRegistry
{
  public:
    explicit ScopedRegistry(const std::string& boot_id = "boot-1");
    ~ScopedRegistry();
    ScopedRegistry(const ScopedRegistry&) = delete;
    ScopedRegistry& operator=(const ScopedRegistry&) = delete;

    const std::string& dir() const { return dir_.path(); }

  private:
    TempDir dir_;
    ScopedEnv env_;
};

enum class Stderr {
    merge,    // into out, in the order written
    discard,  // to /dev/null
    separate, // into err
};

struct RunOptions {
    std::string program;          // the file to run; "" runs argv[0]
    std::string dir;              // working folder; "" keeps ours
    std::string input;            // standard input (then its end)
    std::vector<std::string> env; // "NAME=value" set in the child on top of ours
    std::vector<std::string> unset_env;
    Stderr stderr_mode = Stderr::merge;
};

struct RunResult {
    int exit_code = -1; // -1 when it did not exit normally
    int signal = 0;     // the signal that ended it, or 0
    std::string out;
    std::string err; // Stderr::separate only
};

// The environment ("NAME=value") that preloads call_faults into a program the test runs, with the
// given settings of it on top: the library that kills a program at a write, rename or sync, fails
// its writes or holds its first lock (its variables are described in call_faults.c).
std::vector<std::string> call_faults_env(std::vector<std::string> settings);

// The calling thread's id in the kernel.
int thread_id();
// Whether thread tid of this process sleeps in the kernel: blocked on a lock, an event or a read.
bool thread_asleep(int tid);
// Waits until cond() holds, with no time limit: the test's own limit ends a wait that never
// ends. To show that a thread stays blocked, cond is "it got through, or it sleeps".
void wait_until(const std::function<bool()>& cond);

// Runs the program from argv (never through a shell) in a session of its own and waits for it;
// output is read while it runs, so a child that writes much does not block.
RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options = {});

// As root, the words that run a program as the ordinary user nobody (65534) through setpriv, so
// that file modes stop it; empty when not root or setpriv is missing.
std::vector<std::string> as_ordinary_user();

// The path of dbus-run-session, which gives a client and its bus server a private session bus.
std::string dbus_run_session();

// Runs fn in a forked child whose standard output is collected; fn is expected to end the process
// (a return is exit code 99).
RunResult run_in_child(const std::function<void()>& fn);

// A program run on a new pseudo-terminal that is its controlling terminal, standard input and
// output: what it writes is read with wait_for, what a user types is sent with type.
class Terminal
{
  public:
    Terminal(const std::vector<std::string>& argv, const RunOptions& options = {});
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool started() const { return pid_ > 0; }
    // Reads until text has appeared in seen() (true) or the output ended (false); no time limit.
    bool wait_for(std::string_view text);
    bool type(std::string_view bytes);
    // Reads to the end of the output, waits for the program and gives its exit code (-1 when it
    // did not exit normally).
    int finish();
    const std::string& seen() const { return seen_; }

  private:
    int master_ = -1;
    int pid_ = -1;
    std::string seen_;
};

// A pseudo-terminal pair for code that reads a terminal in this process; the terminal side is
// raw unless asked otherwise, so what is written to the master arrives as written.
class PseudoTerminal
{
  public:
    explicit PseudoTerminal(bool raw = true);
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool ok() const { return master_ >= 0 && slave_ >= 0; }
    int master() const { return master_; }
    int terminal() const { return slave_; }

  private:
    int master_ = -1;
    int slave_ = -1;
};

// Makes fd this process's descriptor `target` (standard input by default) for one scope.
class ScopedFd
{
  public:
    explicit ScopedFd(int fd, int target = 0);
    ~ScopedFd();
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;

  private:
    int target_;
    int saved_;
};

// A small file system (tmpfs) of `bytes` mounted on the folder `path` while the object lives, in a
// mount namespace of this process alone, made at the first one: the programs the test starts
// afterwards see it too. ok() is false where the process may not mount; may_mount() says whether it
// should have been able to (CAP_SYS_ADMIN, as CI's root has).
class SmallDisk
{
  public:
    SmallDisk(const std::string& path, size_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool ok() const { return mounted_; }
    static bool may_mount();
    // Makes the process's own mount namespace now (true when it is there): a process that starts
    // threads later (unshare needs a single thread) calls it first.
    static bool private_mounts();
    // Fills the disk with the file `name` until about `bytes` (rounded to its blocks) stay free.
    bool leave_free(const std::string& name, size_t bytes) const;

  private:
    std::string path_;
    bool mounted_ = false;
};

} // namespace kvtest

// In a test: goes on with a mounted small disk, skips where the process may not mount one, and fails
// where it may mount yet none was mounted.
#define KV_SMALL_DISK_OR_SKIP(disk)                                                                          \
    if (!(disk).ok()) {                                                                                      \
        ASSERT_FALSE(kvtest::SmallDisk::may_mount())                                                         \
            << "this process may mount, yet no small disk was mounted";                                      \
        GTEST_SKIP() << "no small file system can be mounted here (the test needs CAP_SYS_ADMIN)";           \
    }
