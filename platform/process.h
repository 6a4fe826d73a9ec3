// Child processes started from an argument vector (never through a shell).
//
// A Process goes: empty --start()--> running --(child ends, seen by wait/running)--> exited or
// killed. kill() asks for the end; the state changes when a wait sees it. The destructor neither
// kills nor waits for a running child (closing a handle does not end a process): it reaps the
// child only when it has already ended.
#pragma once
#include "platform/sync.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace plat
{

struct ProcessOptions {
    std::string working_dir; // "" keeps ours
    // Variables set (or replaced) in the child on top of our environment; an empty name is ignored.
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> env_remove; // variables the child must not see
    std::string stdin_path;              // "" keeps ours; opened read-only
    std::string stdout_path;             // "" keeps ours; created or truncated, mode 0644
    std::string stderr_path;             // as stdout_path
    int stdout_fd = -1;                  // an open fd to use instead of stdout_path
    int stderr_fd = -1;
    bool stderr_to_stdout = false; // the child's stderr goes wherever its stdout goes
    int nice = 0;                  // added to our niceness; a raise we may not make is skipped
    bool search_path = true;       // a program name without '/' is looked up in the child's PATH
    // The child is killed when the thread that started it ends (with its process, or a kill -9).
    bool die_with_parent = false;
};

enum class ProcessState { empty, running, exited, killed };

// One child process. A Process object is used by one thread at a time.
class Process
{
  public:
    Process() = default;
    ~Process();
    Process(Process&& o) noexcept;
    Process& operator=(Process&& o) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Starts argv[0] with argv. 0 on success, else an errno value (ENOENT when the program is not
    // there, EACCES, or the errno of opening a redirection file or the working folder).
    int start(const std::vector<std::string>& argv, const ProcessOptions& opt = {});

    // Waits up to timeout_ms (kWaitInfinite for no limit); returns as soon as the child ends.
    // WAIT_OBJECT_0 when it has ended, WAIT_TIMEOUT, or WAIT_FAILED when nothing was started.
    uint32_t wait(int timeout_ms);
    bool running();
    // Ends the child with SIGKILL; exit_code() then reports `exit_code` (TerminateProcess).
    // False when there is no running child.
    bool kill(int exit_code = 1);

    ProcessState state() const { return state_; }
    // STILL_ACTIVE while running; the status of exit(); for a child we killed, the code given to
    // kill(); for one ended by another signal, 128 + the signal number.
    int exit_code() const;
    int term_signal() const { return term_signal_; } // the signal that ended it, or 0
    pid_t pid() const { return pid_; }
    // The command line in the form a log shows it (see command_line_from_argv).
    const std::string& command_line() const { return command_line_; }

  private:
    void reap(int status);
    void close_fds();

    pid_t pid_ = -1;
    int pidfd_ = -1;
    ProcessState state_ = ProcessState::empty;
    int status_code_ = 0;
    int term_signal_ = 0;
    bool killed_by_us_ = false;
    int kill_code_ = 0;
    std::string command_line_;
};

// The process environment behind one lock, so that a thread may change it while others read it or
// start children (setenv alone is not safe against concurrent readers). Children started by
// Process::start inherit it as it is at that moment.
std::optional<std::string> get_env(const std::string& name);
// False for an empty name or one holding '='.
bool set_env(const std::string& name, const std::string& value);
bool unset_env(const std::string& name);

// This process's own command line in the form of command_line_from_argv (GetCommandLine), from
// the arguments the kernel kept; "" when they cannot be read.
std::string own_command_line();

// Joins arguments into one Windows-style command line: an argument that is empty or holds a blank,
// tab or double quote is put in double quotes, with backslashes doubled before a quote.
std::string command_line_from_argv(const std::vector<std::string>& argv);
// Splits a Windows-style command line back into arguments by the C runtime's rules: blanks and
// tabs separate, double quotes group, 2n backslashes before a quote give n and a quote toggle,
// 2n+1 give n and a literal quote, other backslashes are literal.
std::vector<std::string> argv_from_command_line(std::string_view line);

// Whether a stop (SIGINT, SIGTERM or SIGHUP) waits, held blocked by the calling thread or the
// process: a writer that holds them blocked looks for one at its point of no return.
bool stop_pending();

} // namespace plat
