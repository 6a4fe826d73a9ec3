// Preloaded into a tool by the tests, to stand for a disk that fills while the tool writes: with
// KV_TEST_PWRITE_FAIL_FROM=N every pwrite of the process from the Nth on fails with ENOSPC; with
// KV_TEST_PWRITE_COUNT=FILE the pwrites go through and their number is written into FILE at exit.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

long g_count = 0;

bool Fails()
{
    ++g_count;
    const char* from = std::getenv("KV_TEST_PWRITE_FAIL_FROM");
    return from && g_count >= std::atol(from);
}

__attribute__((destructor)) void WriteCount()
{
    const char* path = std::getenv("KV_TEST_PWRITE_COUNT");
    if (!path)
        return;
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char text[32];
    int n = std::snprintf(text, sizeof text, "%ld\n", g_count);
    if (::write(fd, text, size_t(n)) != n)
        ::unlink(path);
    ::close(fd);
}

} // namespace

extern "C" ssize_t pwrite(int fd, const void* buf, size_t n, off_t at)
{
    using Fn = ssize_t (*)(int, const void*, size_t, off_t);
    static Fn next = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "pwrite"));
    if (Fails()) {
        errno = ENOSPC;
        return -1;
    }
    return next(fd, buf, n, at);
}

extern "C" ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at)
{
    using Fn = ssize_t (*)(int, const void*, size_t, off_t);
    static Fn next = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "pwrite64"));
    if (Fails()) {
        errno = ENOSPC;
        return -1;
    }
    return next(fd, buf, n, at);
}
