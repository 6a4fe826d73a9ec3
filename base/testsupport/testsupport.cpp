/*
 * Runs programs and functions in child processes for tests and collects their output, and changes
 * process state (working folder, environment, registry store, a descriptor, mounts) only for one
 * object's lifetime. run_program and Terminal share exec_child for the child's side after the
 * fork. run_program wires pipes and polls them, feeding input while reading out and err until both
 * close, then reaps the child; Terminal uses forkpty and reads its master only when asked. Each
 * scoped class saves what it changes in its constructor and puts it back in its destructor.
 * SmallDisk mounts a tmpfs inside a mount namespace that the process makes once.
 */
#include "base/testsupport/testsupport.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "platform/registry.h"

namespace kvtest
{

namespace
{

// Leaves fd at -1, so a second call on the same variable does nothing; run_program's loop uses -1
// to drop a stream from the poll set.
void close_fd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// A normal exit gives its code; a child ended by SIGKILL gives -1 with *signal set to 9.
int decode_status(int status, int* signal = nullptr)
{
    if (signal)
        *signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The child's side of run_program and Terminal after its descriptors are in place. Never returns.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, const RunOptions& o)
{
    ::signal(SIGPIPE, SIG_DFL); // an ignored SIGPIPE would survive the exec
    // These exit codes (98 for chdir, 97 for exec) reach the caller as RunResult::exit_code.
    if (!o.dir.empty() && ::chdir(o.dir.c_str()) != 0)
        ::_exit(98);
    for (const std::string& e : o.env) {
        // Entries without '=' are skipped; the value runs from the first '=', so "A=b=c" sets A to
        // "b=c".
        size_t eq = e.find('=');
        if (eq != std::string::npos)
            ::setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
    }
    // Removals come after the settings, so a name in both lists ends up unset.
    for (const std::string& name : o.unset_env)
        ::unsetenv(name.c_str());
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // execv needs a null-terminated array; the pointers borrow argv's strings, which outlive the
    // call.
    args.push_back(nullptr);
    const std::string& program = o.program.empty() ? argv.at(0) : o.program;
    ::execv(program.c_str(), args.data());
    ::_exit(97);
}

// Reads what is there; false at the end of the output (or a pty whose other side closed).
bool read_some(int fd, std::string& into)
{
    char buf[4096];
    ssize_t n;
    do
        n = ::read(fd, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    // Any error other than EINTR is treated as the end, like n == 0.
    if (n <= 0)
        return false;
    into.append(buf, static_cast<size_t>(n));
    return true;
}

} // namespace

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool write_file(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The flush result reports write failures; an error at close in the destructor goes
    // unreported.
    return static_cast<bool>(out.flush());
}

// ---- TempDir ------------------------------------------------------------------------------------

TempDir::TempDir(std::string_view prefix)
{
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; mkdtemp rewrites the trailing XXXXXX in place, hence the
    // writable buffer.
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + std::string(prefix) + "-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
        std::perror("kvtest::TempDir");
        std::abort(); // nothing a test could do without its folder
    }
    path_ = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code form keeps the destructor from throwing when the folder is already gone.
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(std::string_view name) const
{
    return path_ + "/" + std::string(name);
}

std::string TempDir::write(std::string_view name, std::string_view bytes) const
{
    std::string p = file(name);
    // write_file's result is dropped; the caller gets the path either way.
    write_file(p, bytes);
    return p;
}

std::string TempDir::read(std::string_view name) const
{
    return read_file(file(name));
}

// old_ is captured in the initializer, before the body changes folders; the body throws if dir
// cannot be entered.
ScopedCwd::ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path().string())
{
    std::filesystem::current_path(dir);
}

ScopedCwd::~ScopedCwd()
{
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
}

// ---- ScopedEnv, ScopedRegistry -------------------------------------------------------------------

ScopedEnv& ScopedEnv::assign(const std::string& name, const std::optional<std::string>& value)
{
    // Saved before the change, so a name assigned twice is restored correctly: with A absent, set
    // A=1 then A=2 saves (A, none) and (A, "1"); the reverse walk sets A=1 and then removes A.
    saved_.emplace_back(name, plat::get_env(name));
    if (value)
        plat::set_env(name, *value);
    else
        plat::unset_env(name);
    return *this;
}

ScopedEnv::~ScopedEnv()
{
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second)
            plat::set_env(it->first, *it->second);
        else
            plat::unset_env(it->first);
    }
}

ScopedRegistry::ScopedRegistry(const std::string& boot_id) : dir_("kv-registry")
{
    // dir_ is declared before env_, so the folder exists before the variable names it.
    env_.set("KERROVA_REGISTRY_DIR", dir_.path())
        .set("KERROVA_BOOT_ID", boot_id)
        .unset("KERROVA_REGISTRY_READONLY");
    plat::registry_reset();
}

ScopedRegistry::~ScopedRegistry()
{
    // After this body, env_ is destroyed before dir_ (reverse declaration order).
    plat::registry_reset(); // before the folder and the variables go
}

// ---- running programs ---------------------------------------------------------------------------

std::vector<std::string> call_faults_env(std::vector<std::string> settings)
{
    // A sanitized program's runtime would refuse a library loaded before it, unless told.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Any existing options are kept, with this one appended after a colon.
    settings.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                       "verify_asan_link_order=0");
    // Appended last, so these settings override earlier same-named entries of the caller:
    // exec_child sets them in order.
    settings.push_back(std::string("LD_PRELOAD=") + KV_CALL_FAULTS);
    return settings;
}

std::vector<std::string> as_ordinary_user()
{
    // Not root: an empty prefix, so the command runs as it is.
    if (::geteuid() != 0)
        return {};
    for (const char* d : {"/usr/bin", "/bin"})
        if (std::string setpriv = std::string(d) + "/setpriv"; ::access(setpriv.c_str(), X_OK) == 0)
            return {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    return {};
}

RunResult run_program(const std::vector<std::string>& argv, const RunOptions& o)
{
    RunResult r;
    if (argv.empty())
        return r;
    // err starts at -1, so unless Stderr::separate its closes do nothing and it is never polled.
    int in[2], out[2], err[2] = {-1, -1};
    if (::pipe2(in, O_CLOEXEC) != 0)
        return r;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        close_fd(in[0]);
        close_fd(in[1]);
        return r;
    }
    // If the third pipe fails, err stays -1 and the child's else branch sends standard error to
    // /dev/null.
    if (o.stderr_mode == Stderr::separate && ::pipe2(err, O_CLOEXEC) != 0)
        err[0] = err[1] = -1;
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        // A session of its own, as a command typed in a terminal has. Where the scheduler groups
        // by session, an engine the command starts at idle priority then yields only to the
        // command's own work, not to every other test running alongside (it starved there).
        ::setsid();
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        // dup2 clears close-on-exec on 0, 1 and 2, so they survive the exec, while the O_CLOEXEC
        // pipe ends are closed by it.
        if (o.stderr_mode == Stderr::merge) {
            ::dup2(out[1], 2);
        } else if (o.stderr_mode == Stderr::separate && err[1] >= 0) {
            ::dup2(err[1], 2);
        } else {
            int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0)
                ::dup2(null, 2);
        }
        exec_child(argv, o);
    }
    // The parent must drop the child's ends, or reading out would never see end of file.
    close_fd(in[0]);
    close_fd(out[1]);
    close_fd(err[1]);
    if (pid < 0) {
        close_fd(in[1]);
        close_fd(out[0]);
        close_fd(err[0]);
        return r;
    }
    // Feed the input while reading the output, so that neither side waits for the other.
    struct sigaction ignore = {}, old = {};
    // With SIGPIPE ignored, writing to a child that quit without reading fails with EPIPE instead
    // of killing the test; the old action is restored after the loop.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    size_t fed = 0;
    // No input: closed at once, so the child sees end of input immediately.
    if (o.input.empty())
        close_fd(in[1]);
    else
        ::fcntl(in[1], F_SETFL, O_NONBLOCK);
    // Ends when both output streams are closed; input still open is closed after.
    while (out[0] >= 0 || err[0] >= 0) {
        pollfd p[3];
        int n = 0, at_out = -1, at_err = -1, at_in = -1;
        if (out[0] >= 0)
            p[at_out = n++] = {out[0], POLLIN, 0};
        if (err[0] >= 0)
            p[at_err = n++] = {err[0], POLLIN, 0};
        if (in[1] >= 0)
            p[at_in = n++] = {in[1], POLLOUT, 0};
        if (::poll(p, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Partial writes resume at fed: for 10000 bytes of input and a pipe taking 4096, fed
        // becomes 4096, and later POLLOUT events send the rest.
        if (at_in >= 0 && p[at_in].revents) {
            ssize_t w = ::write(in[1], o.input.data() + fed, o.input.size() - fed);
            if (w > 0)
                fed += static_cast<size_t>(w);
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || fed == o.input.size())
                close_fd(in[1]);
        }
        // POLLHUP also sets revents; the read then returns 0 and the stream is closed.
        if (at_out >= 0 && p[at_out].revents && !read_some(out[0], r.out))
            close_fd(out[0]);
        if (at_err >= 0 && p[at_err].revents && !read_some(err[0], r.err))
            close_fd(err[0]);
    }
    close_fd(in[1]);
    ::sigaction(SIGPIPE, &old, nullptr);
    int status = 0;
    // Retried on EINTR so a signal does not leave a zombie or a lost status.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.exit_code = decode_status(status, &r.signal);
    return r;
}

RunResult run_in_child(const std::function<void()>& fn)
{
    RunResult r;
    std::fflush(nullptr);
    int p[2];
    if (::pipe(p) != 0)
        return r;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        ::dup2(p[1], STDOUT_FILENO);
        ::close(p[1]);
        // _exit skips stdio, so the flush keeps what fn printed from being lost.
        fn();
        std::fflush(nullptr);
        ::_exit(99);
    }
    ::close(p[1]);
    if (pid < 0) {
        ::close(p[0]);
        return r;
    }
    // End of file comes only when the child, and anything it started, has closed the write end.
    while (read_some(p[0], r.out)) {
    }
    ::close(p[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.exit_code = decode_status(status, &r.signal);
    return r;
}

// ---- terminals ----------------------------------------------------------------------------------

Terminal::Terminal(const std::vector<std::string>& argv, const RunOptions& o)
{
    if (argv.empty())
        return;
    std::fflush(nullptr);
    // forkpty makes the terminal side the child's controlling terminal and its 0, 1 and 2; the
    // parent gets master_.
    pid_t pid = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid == 0)
        exec_child(argv, o);
    pid_ = pid;
    // On failure started() is false and wait_for and type return false.
    if (pid < 0)
        close_fd(master_);
}

Terminal::~Terminal()
{
    // Reached with pid_ > 0 only when finish was not called; the child is killed and reaped.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    close_fd(master_);
}

bool Terminal::wait_for(std::string_view text)
{
    // seen_ keeps everything read, so text matched by an earlier wait_for matches again at once.
    while (seen_.find(text) == std::string::npos)
        if (master_ < 0 || !read_some(master_, seen_))
            return false;
    return true;
}

bool Terminal::type(std::string_view bytes)
{
    // A short write counts as failure; nothing is retried.
    return master_ >= 0 && ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

int Terminal::finish()
{
    // The result is ignored: the loop only ends at the end of the output.
    wait_for(std::string_view("\x01\x02", 2)); // never printed: reads to the end of the output
    if (pid_ <= 0)
        return -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Reset so the destructor neither kills nor waits again.
    pid_ = -1;
    close_fd(master_);
    return decode_status(status);
}

PseudoTerminal::PseudoTerminal(bool raw)
{
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
        master_ = slave_ = -1;
        return;
    }
    termios t;
    // cfmakeraw turns off echo, line editing and output processing, so bytes pass unchanged.
    if (raw && ::tcgetattr(slave_, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(slave_, TCSANOW, &t);
    }
}

PseudoTerminal::~PseudoTerminal()
{
    close_fd(slave_);
    close_fd(master_);
}

// If target was not open, saved_ is -1 and the destructor leaves fd in place.
ScopedFd::ScopedFd(int fd, int target) : target_(target), saved_(::dup(target))
{
    ::dup2(fd, target);
}

ScopedFd::~ScopedFd()
{
    if (saved_ >= 0) {
        ::dup2(saved_, target_);
        ::close(saved_);
    }
}

int thread_id()
{
    return static_cast<int>(::gettid());
}

bool thread_asleep(int tid)
{
    // The state follows the command name, which may hold spaces and parentheses.
    const std::string stat = read_file("/proc/self/task/" + std::to_string(tid) + "/stat");
    const size_t end = stat.rfind(')');
    // In "12 (a) b) S ...", the last ')' ends the name, and the state letter sits two characters
    // after it.
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S';
}

void wait_until(const std::function<bool()>& cond)
{
    // Checks every millisecond.
    while (!cond())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

SmallDisk::SmallDisk(const std::string& path, size_t bytes) : path_(path)
{
    const std::string size = "size=" + std::to_string(bytes);
    // A mount is tried only inside the private namespace, never on the machine's own.
    mounted_ = private_mounts() && ::mount("tmpfs", path.c_str(), "tmpfs", 0, size.c_str()) == 0;
}

bool SmallDisk::private_mounts()
{
    // Once per process: the namespace keeps the test's mounts from the machine and ends with it.
    static const bool made =
        ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return made;
}

SmallDisk::~SmallDisk()
{
    if (mounted_)
        ::umount2(path_.c_str(), MNT_DETACH);
}

bool SmallDisk::may_mount()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("CapEff:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> 21) & 1;
    return false;
}

bool SmallDisk::leave_free(const std::string& name, size_t bytes) const
{
    struct statvfs vfs;
    if (!mounted_ || ::statvfs(path_.c_str(), &vfs) != 0)
        return false;
    // Blocks free to unprivileged users times the fragment size.
    const size_t room = size_t(vfs.f_bavail) * vfs.f_frsize;
    if (room < bytes)
        return false;
    std::ofstream fill(path_ + "/" + name, std::ios::binary | std::ios::app);
    const std::string block(vfs.f_frsize, '\0');
    // Only whole blocks are written: room 10000, bytes 3000, block 4096 writes one block and
    // leaves 5904 free. The file is appended to, so an existing one grows.
    for (size_t left = room - bytes; left >= block.size(); left -= block.size())
        fill.write(block.data(), std::streamsize(block.size()));
    fill.close();
    return bool(fill);
}

std::string dbus_run_session()
{
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        std::string path = std::string(dir) + "/dbus-run-session";
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    // The fallback is returned even when absent; running it then fails in exec_child with exit
    // code 97.
    return "/usr/bin/dbus-run-session";
}

} // namespace kvtest

// Berkeley DB 5.3 loses a page buffer when it verifies a file whose btree pages are damaged, which
// the lexicon tests do on purpose. The library has no frame pointers, so its own module is all a
// leak report can be matched by; our handles around it are still checked.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdb_cxx-5.3.so\n"
           // glibc's per-thread dlerror buffer, seen as a leak where TLS is not scanned.
           "leak:_dlerror_run\n";
}
