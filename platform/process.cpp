// Child processes: a vfork-style clone that shares our memory until it execs (no page tables copied, and
// none of our pages turned copy-on-write for the time after), started from an argument vector; waits on
// a pidfd so that a wait ends as soon as the child does.
#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace plat
{

namespace
{

std::mutex g_env_lock; // every read or change of environ through this layer

int pidfd_open(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

int64_t now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool name_is(const std::string& entry, const std::string& name)
{
    return entry.size() > name.size() && entry[name.size()] == '=' &&
           entry.compare(0, name.size(), name) == 0;
}

std::vector<std::string> child_environment(const ProcessOptions& opt)
{
    std::vector<std::string> env;
    {
        std::lock_guard<std::mutex> g(g_env_lock);
        for (char** e = environ; e && *e; ++e)
            env.emplace_back(*e);
    }
    auto drop = [&env](const std::string& name) {
        std::erase_if(env, [&name](const std::string& entry) { return name_is(entry, name); });
    };
    for (const auto& name : opt.env_remove)
        drop(name);
    for (const auto& [name, value] : opt.env) {
        if (name.empty() || name.find('=') != std::string::npos)
            continue;
        drop(name);
        env.push_back(name + "=" + value);
    }
    return env;
}

// The program file to exec: argv0 itself when it names a path, else the first executable match in
// the child's PATH.
std::string find_program(const std::string& argv0, const std::vector<std::string>& env, bool search)
{
    if (!search || argv0.find('/') != std::string::npos)
        return argv0;
    std::string path = "/usr/local/bin:/usr/bin:/bin";
    for (const auto& e : env)
        if (name_is(e, "PATH"))
            path = e.substr(5);
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        std::string dir = path.substr(start, end - start);
        std::string cand = (dir.empty() ? "." : dir) + "/" + argv0;
        struct stat st;
        if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0)
            return cand;
        start = end + 1;
    }
    return argv0; // exec reports ENOENT
}

struct ChildArgs {
    const char* program;
    char* const* argv;
    char* const* envp;
    const ProcessOptions* opt;
    pid_t parent;
    int error; // set by the child when it cannot exec; read by the parent once it runs again
};

// The child runs on its own stack while the parent thread waits, sharing our memory: only system calls
// from here on, nothing that allocates or takes a lock, and no sanitizer bookkeeping that the parent
// would inherit.
#if defined(__clang__) || defined(__GNUC__)
#define CHILD_SIDE __attribute__((no_sanitize("address", "undefined")))
#else
#define CHILD_SIDE
#endif

[[noreturn]] CHILD_SIDE void child_fail(ChildArgs& a, int err)
{
    a.error = err ? err : ECHILD;
    ::_exit(127);
}

CHILD_SIDE void child_redirect(ChildArgs& a, int target, int fd, const char* path, int flags)
{
    if (fd < 0 && path && *path) {
        fd = ::open(path, flags | O_CLOEXEC, 0644);
        if (fd < 0)
            child_fail(a, errno);
    }
    if (fd >= 0 && fd != target && ::dup2(fd, target) < 0)
        child_fail(a, errno);
    if (fd == target)
        ::fcntl(fd, F_SETFD, 0); // keep it across exec
}

[[noreturn]] CHILD_SIDE void child_exec(ChildArgs& a)
{
    const ProcessOptions& opt = *a.opt;
    // Our handlers must not run on the child's side of the shared memory: caught signals go back to
    // their default before the mask opens.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction sa;
        if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &sa) != 0)
            continue;
        if (sa.sa_handler != SIG_IGN && sa.sa_handler != SIG_DFL) {
            sa.sa_handler = SIG_DFL;
            sa.sa_flags = 0;
            ::sigaction(sig, &sa, nullptr);
        }
    }
    // A parent that died before the signal was asked for is no longer ours.
    if (opt.die_with_parent && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != a.parent))
        ::_exit(127);
    child_redirect(a, STDIN_FILENO, -1, opt.stdin_path.c_str(), O_RDONLY);
    child_redirect(a, STDOUT_FILENO, opt.stdout_fd, opt.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    if (opt.stderr_to_stdout) {
        if (::dup2(STDOUT_FILENO, STDERR_FILENO) < 0)
            child_fail(a, errno);
    } else {
        child_redirect(a, STDERR_FILENO, opt.stderr_fd, opt.stderr_path.c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC);
    }
    if (!opt.working_dir.empty() && ::chdir(opt.working_dir.c_str()) < 0)
        child_fail(a, errno);
    if (opt.nice) {
        errno = 0;
        int cur = ::getpriority(PRIO_PROCESS, 0);
        if (errno == 0)
            ::setpriority(PRIO_PROCESS, 0, cur + opt.nice); // a refused raise is skipped
    }
    // The parent may block signals or ignore SIGPIPE; a child starts clean.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(a.program, a.argv, a.envp);
    child_fail(a, errno);
}

CHILD_SIDE int child_entry(void* arg)
{
    child_exec(*static_cast<ChildArgs*>(arg));
}

} // namespace

Process::~Process()
{
    if (state_ == ProcessState::running)
        running(); // reaps a child that has ended
    close_fds();
}

Process::Process(Process&& o) noexcept
{
    *this = std::move(o);
}

Process& Process::operator=(Process&& o) noexcept
{
    if (this == &o)
        return *this;
    if (state_ == ProcessState::running)
        running();
    close_fds();
    pid_ = std::exchange(o.pid_, -1);
    pidfd_ = std::exchange(o.pidfd_, -1);
    state_ = std::exchange(o.state_, ProcessState::empty);
    status_code_ = o.status_code_;
    term_signal_ = o.term_signal_;
    killed_by_us_ = o.killed_by_us_;
    kill_code_ = o.kill_code_;
    command_line_ = std::move(o.command_line_);
    return *this;
}

void Process::close_fds()
{
    if (pidfd_ >= 0)
        ::close(pidfd_);
    pidfd_ = -1;
}

int Process::start(const std::vector<std::string>& argv, const ProcessOptions& opt)
{
    if (argv.empty() || argv[0].empty())
        return EINVAL;
    if (state_ == ProcessState::running)
        return EBUSY;
    close_fds();
    *this = Process();
    command_line_ = command_line_from_argv(argv);

    // Everything the child needs is built before fork.
    std::vector<std::string> env = child_environment(opt);
    std::string program = find_program(argv[0], env, opt.search_path);
    std::vector<char*> cargv, cenv;
    for (const auto& a : argv)
        cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (auto& e : env)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);

    ChildArgs args{program.c_str(), cargv.data(), cenv.data(), &opt, ::getpid(), 0};
    // The child runs on a stack of its own; CLONE_VFORK holds this thread until it has exec'd or
    // ended, so what it reports is in `args` when clone returns. Every signal stays blocked meanwhile:
    // none may reach a handler of ours in the child before it has put them back to default.
    constexpr size_t kStack = 256 * 1024;
    void* stack =
        ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED)
        return errno;
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    pid_t pid =
        ::clone(child_entry, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &args);
    int clone_err = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::munmap(stack, kStack);
    if (pid < 0)
        return clone_err;
    if (args.error) {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return args.error;
    }
    pid_ = pid;
    pidfd_ = pidfd_open(pid); // -1 on old kernels: waits then poll waitpid
    state_ = ProcessState::running;
    return 0;
}

void Process::reap(int status)
{
    close_fds();
    if (WIFSIGNALED(status)) {
        state_ = ProcessState::killed;
        term_signal_ = WTERMSIG(status);
        status_code_ = 128 + term_signal_;
    } else {
        state_ = ProcessState::exited;
        status_code_ = WEXITSTATUS(status);
    }
}

bool Process::running()
{
    if (state_ != ProcessState::running)
        return false;
    int status;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        reap(status);
        return false;
    }
    return r == 0;
}

uint32_t Process::wait(int timeout_ms)
{
    if (state_ == ProcessState::empty)
        return WAIT_FAILED;
    if (!running())
        return state_ == ProcessState::running ? WAIT_FAILED : WAIT_OBJECT_0;
    int64_t deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
    while (true) {
        int left = -1;
        if (deadline >= 0)
            left = static_cast<int>(std::max<int64_t>(0, deadline - now_ms()));
        if (pidfd_ >= 0) {
            pollfd p{pidfd_, POLLIN, 0};
            int r = ::poll(&p, 1, left);
            if (r < 0 && errno != EINTR)
                return WAIT_FAILED;
        } else {
            // No pidfd: a short sleep keeps the reaping delay far below what callers notice.
            timespec ts{0, 2 * 1000 * 1000};
            if (left >= 0 && left < 2)
                ts.tv_nsec = left * 1000 * 1000;
            ::nanosleep(&ts, nullptr);
        }
        if (!running())
            return state_ == ProcessState::running ? WAIT_FAILED : WAIT_OBJECT_0;
        if (deadline >= 0 && now_ms() >= deadline)
            return WAIT_TIMEOUT;
    }
}

bool Process::kill(int exit_code)
{
    if (!running())
        return false;
    if (::kill(pid_, SIGKILL) < 0)
        return false;
    killed_by_us_ = true;
    kill_code_ = exit_code;
    return true;
}

int Process::exit_code() const
{
    switch (state_) {
    case ProcessState::empty:
        return 0;
    case ProcessState::running:
        return STILL_ACTIVE;
    case ProcessState::killed:
        if (killed_by_us_ && term_signal_ == SIGKILL)
            return kill_code_;
        return status_code_;
    case ProcessState::exited:
        return status_code_;
    }
    return 0;
}

std::optional<std::string> get_env(const std::string& name)
{
    std::lock_guard<std::mutex> g(g_env_lock);
    const char* v = std::getenv(name.c_str());
    if (!v)
        return std::nullopt;
    return std::string(v);
}

bool set_env(const std::string& name, const std::string& value)
{
    if (name.empty() || name.find('=') != std::string::npos)
        return false;
    std::lock_guard<std::mutex> g(g_env_lock);
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool unset_env(const std::string& name)
{
    if (name.empty() || name.find('=') != std::string::npos)
        return false;
    std::lock_guard<std::mutex> g(g_env_lock);
    return ::unsetenv(name.c_str()) == 0;
}

std::string own_command_line()
{
    int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string raw;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            raw.append(buf, static_cast<size_t>(n));
    ::close(fd);
    std::vector<std::string> argv;
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find('\0', start);
        if (end == std::string::npos)
            end = raw.size();
        argv.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    return command_line_from_argv(argv);
}

std::string command_line_from_argv(const std::vector<std::string>& argv)
{
    std::string out;
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (i)
            out.push_back(' ');
        if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) {
            out += a;
            continue;
        }
        out.push_back('"');
        size_t backslashes = 0;
        for (char c : a) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            // Backslashes before a quote are doubled, and the quote itself escaped.
            out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
            backslashes = 0;
            out.push_back(c);
        }
        out.append(backslashes * 2, '\\'); // they now stand before the closing quote
        out.push_back('"');
    }
    return out;
}

std::vector<std::string> argv_from_command_line(std::string_view line)
{
    std::vector<std::string> args;
    size_t i = 0, n = line.size();
    while (true) {
        while (i < n && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= n)
            break;
        std::string arg;
        bool quoted = false;
        while (i < n) {
            char c = line[i];
            if (!quoted && (c == ' ' || c == '\t'))
                break;
            if (c == '\\') {
                size_t b = 0;
                while (i < n && line[i] == '\\') {
                    ++b;
                    ++i;
                }
                if (i < n && line[i] == '"') {
                    arg.append(b / 2, '\\');
                    if (b % 2) {
                        arg.push_back('"');
                        ++i;
                    }
                } else {
                    arg.append(b, '\\');
                }
                continue;
            }
            if (c == '"') {
                if (quoted && i + 1 < n && line[i + 1] == '"') { // "" inside quotes: one literal quote
                    arg.push_back('"');
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg.push_back(c);
            ++i;
        }
        args.push_back(std::move(arg));
    }
    return args;
}

bool stop_pending()
{
    sigset_t pending;
    if (::sigpending(&pending) != 0)
        return false;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        if (::sigismember(&pending, sig) == 1)
            return true;
    return false;
}

} // namespace plat
