// Engine libraries for the adapter's tests; each variant is this file built with one definition.
// VYR_ENGINE_LOG names a file that receives one line per call: the call and the pair id it got.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace
{
void Log(const char* what, uint32_t pair = 0)
{
    if (const char* path = std::getenv("VYR_ENGINE_LOG")) {
        char line[64];
        std::snprintf(line, sizeof line, "%s 0x%08x\n", what, pair);
        std::ofstream(path, std::ios::app) << line;
    }
}

int Copy(const char* in, const char* out)
{
    std::ifstream src(in, std::ios::binary);
    std::ofstream dst(out, std::ios::binary);
    dst << "engine:" << src.rdbuf();
    return dst ? 0 : 7;
}
} // namespace

extern "C" {

int TranslateFile(uint32_t pair, const char*, const char* in, const char* out)
{
    Log("TranslateFile", pair);
#if defined(ENGINE_THROWS)
    throw std::runtime_error("engine failure");
#endif
#if defined(ENGINE_SHORT_PAIR)
    if (pair > 0xFFFF)
        return 1;
#endif
    return Copy(in, out);
}

#if defined(ENGINE_EX_CB)
static int (*g_progress)(void*) = nullptr;
static void* g_arg = nullptr;

void SetStatusCB(int (*progress)(void*), void* arg)
{
    Log("SetStatusCB");
    g_progress = progress;
    g_arg = arg;
}

int TranslateFileEx(uint32_t pair, const char*, const char* in, const char* out, const char* domains)
{
    Log("TranslateFileEx", pair);
    Log(domains);
    if (g_progress && !g_progress(g_arg))
        return 20;
    return Copy(in, out);
}
#endif

#if defined(ENGINE_INIT_MS)
// VYR_ENGINE_INIT_GATE names a FIFO: Init then lasts until its last writer closes it, so a test
// decides when Init ends instead of racing a clock.
void WaitForGate(const char* gate)
{
    int fd = ::open(gate, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    for (;;) {
        char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            break;
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, -1);
    }
    ::close(fd);
}

int Init(const char*)
{
    Log("Init");
    if (const char* gate = std::getenv("VYR_ENGINE_INIT_GATE"))
        WaitForGate(gate);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ENGINE_INIT_MS));
    return ENGINE_INIT_RC;
}

int GetAvailDomains(uint32_t pair, char* entries, int* count)
{
    Log("GetAvailDomains", pair);
    const char* keys[] = {"COMP", "MIL", "SPORT"};
    for (int i = 0; i < 3 && i < *count; ++i) {
        std::snprintf(entries + 96 * i, 48, "%s", keys[i]);
        std::snprintf(entries + 96 * i + 48, 48, "Name of %s", keys[i]);
    }
    *count = 3;
    return 0;
}

void Release()
{
    Log("Release");
}
#endif
}
