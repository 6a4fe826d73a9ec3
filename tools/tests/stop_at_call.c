// Preloaded into a tool by tests: ends the process with SIGKILL just before its Nth call that
// writes, renames or syncs (as kill -9 from an operator would land there), and can hold its first
// flock until the test lets it go.
//   KV_STOP_AT=N      the call to die before (counting write, pwrite, rename, fsync and fdatasync)
//   KV_FLOCK_GATE=W,R before the first flock: one byte written to descriptor W, one read from R
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

static long calls;

static void count_call(void)
{
    const char* at = getenv("KV_STOP_AT");
    if (at && ++calls == atol(at))
        kill(getpid(), SIGKILL);
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

ssize_t write(int fd, const void* p, size_t n)
{
    count_call();
    return NEXT(write)(fd, p, n);
}

ssize_t pwrite(int fd, const void* p, size_t n, off_t at)
{
    count_call();
    return NEXT(pwrite)(fd, p, n, at);
}

ssize_t pwrite64(int fd, const void* p, size_t n, off64_t at)
{
    count_call();
    return NEXT(pwrite64)(fd, p, n, at);
}

int rename(const char* from, const char* to)
{
    count_call();
    return NEXT(rename)(from, to);
}

int fsync(int fd)
{
    count_call();
    return NEXT(fsync)(fd);
}

int fdatasync(int fd)
{
    count_call();
    return NEXT(fdatasync)(fd);
}

int flock(int fd, int op)
{
    static int gated;
    const char* gate = getenv("KV_FLOCK_GATE");
    int w = -1, r = -1;
    if (gate && !gated && sscanf(gate, "%d,%d", &w, &r) == 2) {
        gated = 1;
        char c = 'x';
        // Straight to the kernel: these two are the test's signals, not the tool's calls.
        if (syscall(SYS_write, w, &c, 1) != 1 || syscall(SYS_read, r, &c, 1) != 1)
            return -1;
    }
    return NEXT(flock)(fd, op);
}
