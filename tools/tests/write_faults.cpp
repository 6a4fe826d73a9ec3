// Preloaded into a program by the tests, to stand for a disk that fills or a writer killed part way:
// - KV_TEST_PWRITE_FAIL_FROM=N: every pwrite from the Nth on fails with ENOSPC;
// - KV_TEST_KILL_AT_SYNC=N: the process is killed (SIGKILL) at its Nth rename, fsync or fdatasync,
//   before it is made;
// - KV_TEST_PWRITE_COUNT=FILE, KV_TEST_SYNC_COUNT=FILE: the calls go through and their number is
//   written into FILE as the process ends.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

long g_writes = 0, g_syncs = 0;

bool WriteFails()
{
    ++g_writes;
    const char* from = std::getenv("KV_TEST_PWRITE_FAIL_FROM");
    return from && g_writes >= std::atol(from);
}

void Sync()
{
    ++g_syncs;
    const char* at = std::getenv("KV_TEST_KILL_AT_SYNC");
    if (at && g_syncs == std::atol(at))
        ::raise(SIGKILL);
}

void WriteCount(const char* variable, long count)
{
    const char* path = std::getenv(variable);
    if (!path)
        return;
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char text[32];
    int n = std::snprintf(text, sizeof text, "%ld\n", count);
    if (::write(fd, text, size_t(n)) != n)
        ::unlink(path);
    ::close(fd);
}

__attribute__((destructor)) void WriteCounts()
{
    WriteCount("KV_TEST_PWRITE_COUNT", g_writes);
    WriteCount("KV_TEST_SYNC_COUNT", g_syncs);
}

template <typename Fn> Fn Next(const char* name)
{
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" ssize_t pwrite(int fd, const void* buf, size_t n, off_t at)
{
    static auto next = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    if (WriteFails()) {
        errno = ENOSPC;
        return -1;
    }
    return next(fd, buf, n, at);
}

extern "C" ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at)
{
    static auto next = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    if (WriteFails()) {
        errno = ENOSPC;
        return -1;
    }
    return next(fd, buf, n, at);
}

extern "C" int rename(const char* from, const char* to)
{
    static auto next = Next<int (*)(const char*, const char*)>("rename");
    Sync();
    return next(from, to);
}

extern "C" int fsync(int fd)
{
    static auto next = Next<int (*)(int)>("fsync");
    Sync();
    return next(fd);
}

extern "C" int fdatasync(int fd)
{
    static auto next = Next<int (*)(int)>("fdatasync");
    Sync();
    return next(fd);
}
