// Preloaded into a program by tests, to stand for an operator's kill -9 landing part way, a disk that
// fills, or a writer that takes its lock late. It counts the calls that write, rename or sync:
//   KV_FAULT_KILL_AT_CALL=N      SIGKILL just before the Nth write, pwrite, rename, fsync or fdatasync
//   KV_FAULT_KILL_AT_SYNC=N      SIGKILL just before the Nth rename, fsync or fdatasync
//   KV_FAULT_KILL_AT_REMOVE=N    SIGKILL just before the Nth unlink, unlinkat, rmdir or remove
//   KV_FAULT_PWRITE_FAIL_FROM=N  the Nth pwrite and every later one fail with ENOSPC
//   KV_FAULT_PWRITE_COUNT=FILE   the number of pwrites is written into FILE as the process ends
//   KV_FAULT_SYNC_COUNT=FILE     the same for renames, fsyncs and fdatasyncs
//   KV_FAULT_FLOCK_GATE=W,R      before the first flock: one byte written to descriptor W, one read from R
//   KV_FAULT_STOP_AT_SYNC=N      SIGSTOP just before the Nth rename, fsync or fdatasync (the test goes on)
//   KV_FAULT_FAIL_AT_SYNC=N:E    the Nth rename, fsync or fdatasync is not done and fails with errno E
//   KV_FAULT_SYNC_LOG=FILE       each rename, fsync and fdatasync appended to FILE as it comes: its number,
//                                then "rename FROM TO" or the call's name and the file it syncs
//   KV_FAULT_STOP_AT_REMOVAL=N   SIGSTOP just before the Nth unlink, unlinkat, rmdir or remove
//   KV_FAULT_REMOVAL_COUNT=FILE  the number of those, written into FILE as the process ends
//   KV_FAULT_FAIL_AT_REMOVAL=N:E the Nth of those is not done and fails with errno E
// Built without the sanitizers: it goes into sanitized and plain programs alike, and sits in front of
// the sanitizers' own wrappers of the same calls.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

static long calls, pwrites, syncs, removals;

static void signal_at(const char* variable, long count, int sig)
{
    const char* at = getenv(variable);
    if (at && count == atol(at))
        kill(getpid(), sig);
}

static void kill_at(const char* variable, long count)
{
    signal_at(variable, count, SIGKILL);
}

static void count_call(void)
{
    kill_at("KV_FAULT_KILL_AT_CALL", __atomic_add_fetch(&calls, 1, __ATOMIC_RELAXED));
}

// Straight to the kernel: the log is the test's, not one of the program's calls.
static void log_sync(long n, const char* call, const char* from, const char* to)
{
    const char* path = getenv("KV_FAULT_SYNC_LOG");
    if (!path)
        return;
    char line[8192];
    int len = from && to ? snprintf(line, sizeof line, "%ld %s %s %s\n", n, call, from, to)
              : from     ? snprintf(line, sizeof line, "%ld %s %s\n", n, call, from)
                         : snprintf(line, sizeof line, "%ld %s\n", n, call);
    if (len <= 0 || len >= (int)sizeof line)
        return;
    int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    (void)syscall(SYS_write, fd, line, (size_t)len);
    syscall(SYS_close, fd);
}

// True when the Nth call is to fail, as `variable` ("N:E") asks (errno is set).
static int fail_at(const char* variable, long n)
{
    const char* fail = getenv(variable);
    long at = 0, err = 0;
    if (fail && sscanf(fail, "%ld:%ld", &at, &err) == 2 && n == at) {
        errno = (int)err;
        return 1;
    }
    return 0;
}

// True when this sync is to fail (errno is set).
static int count_sync_named(const char* call, const char* from, const char* to)
{
    count_call();
    long n = __atomic_add_fetch(&syncs, 1, __ATOMIC_RELAXED);
    log_sync(n, call, from, to);
    kill_at("KV_FAULT_KILL_AT_SYNC", n);
    signal_at("KV_FAULT_STOP_AT_SYNC", n, SIGSTOP);
    return fail_at("KV_FAULT_FAIL_AT_SYNC", n);
}

// Counted apart from the calls above: their kill points stay where they were. True when this
// removal is to fail (errno is set).
static int count_removal(void)
{
    long n = __atomic_add_fetch(&removals, 1, __ATOMIC_RELAXED);
    kill_at("KV_FAULT_KILL_AT_REMOVE", n);
    signal_at("KV_FAULT_STOP_AT_REMOVAL", n, SIGSTOP);
    return fail_at("KV_FAULT_FAIL_AT_REMOVAL", n);
}

// True when this pwrite is to fail.
static int count_pwrite(void)
{
    count_call();
    long n = __atomic_add_fetch(&pwrites, 1, __ATOMIC_RELAXED);
    const char* from = getenv("KV_FAULT_PWRITE_FAIL_FROM");
    if (from && n >= atol(from)) {
        errno = ENOSPC;
        return 1;
    }
    return 0;
}

static void write_count(const char* variable, long count)
{
    const char* path = getenv(variable);
    if (!path)
        return;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char text[32];
    int n = snprintf(text, sizeof text, "%ld\n", count);
    // Straight to the kernel: the count is the test's, not one of the program's calls.
    if (syscall(SYS_write, fd, text, (size_t)n) != n)
        unlink(path);
    close(fd);
}

__attribute__((destructor)) static void write_counts(void)
{
    write_count("KV_FAULT_PWRITE_COUNT", pwrites);
    write_count("KV_FAULT_SYNC_COUNT", syncs);
    write_count("KV_FAULT_REMOVAL_COUNT", removals);
}

// The next definition of the call: the sanitizers' wrapper of it or the C library's, looked up once.
#define NEXT(name)                                                                                           \
    static __typeof__(&name) next;                                                                           \
    next = next ? next : (__typeof__(&name))dlsym(RTLD_NEXT, #name)

ssize_t write(int fd, const void* p, size_t n)
{
    NEXT(write);
    count_call();
    return next(fd, p, n);
}

ssize_t pwrite(int fd, const void* p, size_t n, off_t at)
{
    NEXT(pwrite);
    return count_pwrite() ? -1 : next(fd, p, n, at);
}

ssize_t pwrite64(int fd, const void* p, size_t n, off64_t at)
{
    NEXT(pwrite64);
    return count_pwrite() ? -1 : next(fd, p, n, at);
}

int rename(const char* from, const char* to)
{
    NEXT(rename);
    return count_sync_named("rename", from, to) ? -1 : next(from, to);
}

// The file a descriptor stands for, for the log (only looked up when there is one).
static const char* fd_path(int fd, char* path, size_t size)
{
    if (!getenv("KV_FAULT_SYNC_LOG"))
        return NULL;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    long n = syscall(SYS_readlinkat, AT_FDCWD, link, path, size - 1);
    if (n <= 0)
        return NULL;
    path[n] = 0;
    return path;
}

int fsync(int fd)
{
    NEXT(fsync);
    char path[4096];
    return count_sync_named("fsync", fd_path(fd, path, sizeof path), NULL) ? -1 : next(fd);
}

int fdatasync(int fd)
{
    NEXT(fdatasync);
    char path[4096];
    return count_sync_named("fdatasync", fd_path(fd, path, sizeof path), NULL) ? -1 : next(fd);
}

int unlink(const char* path)
{
    NEXT(unlink);
    return count_removal() ? -1 : next(path);
}

int unlinkat(int dir, const char* path, int flags)
{
    NEXT(unlinkat);
    return count_removal() ? -1 : next(dir, path, flags);
}

int rmdir(const char* path)
{
    NEXT(rmdir);
    return count_removal() ? -1 : next(path);
}

int remove(const char* path)
{
    NEXT(remove);
    return count_removal() ? -1 : next(path);
}

int flock(int fd, int op)
{
    NEXT(flock);
    static int gated;
    const char* gate = getenv("KV_FAULT_FLOCK_GATE");
    int w = -1, r = -1;
    if (gate && !gated && sscanf(gate, "%d,%d", &w, &r) == 2) {
        gated = 1;
        char c = 'x';
        // Straight to the kernel: these two are the test's signals, not the program's calls.
        if (syscall(SYS_write, w, &c, 1) != 1 || syscall(SYS_read, r, &c, 1) != 1)
            return -1;
    }
    return next(fd, op);
}
