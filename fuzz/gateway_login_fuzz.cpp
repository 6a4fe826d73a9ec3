// A gateway server that answers a refresh of its systems with whatever the input says: the login
// reply, the system's name, the list of pairs and each pair's domains. The refresh logs in over
// loopback, stores the list in a private registry and loads it; each input removes what it stored.
// Layout: runs of [n][n bytes]; the server sends run k as its answer to the client's k-th frame
// (raw bytes: a run may hold several frames, half of one, or garbage) and closes after the last.
// Properties: the refresh answers 1, 0 or -1, and whatever it stored stays below the gateway
// systems' key with names a key can have.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/fuzz_dir.h"
#include "fuzz/fuzz_registry.h"
#include "manager/core/app.h"
#include "manager/core/regkey.h"
#include "manager/gateway/gateway_systems.h"
#include "platform/registry.h"

namespace
{

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// Written once the client's call has returned: every wait of the server ends with it.
int g_done[2] = {-1, -1};

// Waits for `fd` to be readable: false when the client's call has returned or `waitMs` passed
// (-1: no limit).
bool Readable(int fd, int waitMs)
{
    pollfd w[2] = {{fd, POLLIN, 0}, {g_done[0], POLLIN, 0}};
    return ::poll(w, 2, waitMs) > 0 && !(w[1].revents & POLLIN) && (w[0].revents & (POLLIN | POLLHUP));
}

bool ReadAll(int fd, void* p, size_t n, int waitMs)
{
    auto* b = static_cast<unsigned char*>(p);
    while (n) {
        if (!Readable(fd, waitMs))
            return false;
        ssize_t r = ::recv(fd, b, n, 0);
        if (r <= 0)
            return false;
        b += r;
        n -= size_t(r);
    }
    return true;
}

// One connection: read a whole frame of the client, answer with the next run. A run that holds
// only part of a reply leaves the client waiting for the rest while the server waits for a next
// frame; the server's short wait ends that (as a server that hangs up), so an input stays fast.
// Every other wait ends as soon as the client's call returns.
constexpr int kNextFrameMs = 20;
void Serve(int listener, std::vector<std::string> runs)
{
    if (!Readable(listener, -1))
        return;
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    int waitMs = -1; // the first frame comes once the client has connected
    for (const std::string& run : runs) {
        unsigned char h[6];
        if (!ReadAll(fd, h, 6, waitMs))
            break;
        std::string payload(size_t(h[4] << 8 | h[5]), '\0');
        if (!payload.empty() && !ReadAll(fd, payload.data(), payload.size(), -1))
            break;
        waitMs = kNextFrameMs;
        if (!run.empty() && ::send(fd, run.data(), run.size(), MSG_NOSIGNAL) != ssize_t(run.size()))
            break;
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

int Listener(int& port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        std::abort();
    port = ntohs(a.sin_port);
    return fd;
}

const char* const kRemoteRoot = "Software\\Kerrova\\VYR\\CS_Systems";

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_private_registry();
    if (::pipe2(g_done, O_CLOEXEC | O_NONBLOCK) != 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    static int port = 0;
    static const int listener = Listener(port);
    std::vector<std::string> runs;
    for (size_t at = 0; at < size;) {
        size_t n = std::min<size_t>(data[at], size - at - 1);
        runs.emplace_back(reinterpret_cast<const char*>(data + at + 1), n);
        at += 1 + n;
    }
    const std::string location = "127.0.0.1:" + std::to_string(port);
    std::thread server(Serve, listener, std::move(runs));
    int rc = vyr::StoreRemoteSystems(location, "ana", "s3cret");
    char c = 1;
    Check(::write(g_done[1], &c, 1) == 1);
    server.join();
    Check(::read(g_done[0], &c, 1) == 1);
    Check(rc == 1 || rc == 0 || rc == -1);

    // Every stored system is a key right below the root; nothing else may have been written.
    vyr::CVyrApp& app = vyr::App();
    for (size_t i = app.systems.size(); i-- > 0;)
        if (app.systems[i].detail->location == location)
            app.RemoveSystem(int(i));
    vyr::RegKey settings;
    if (settings.Open(plat::HKEY_CURRENT_USER, "Software\\Kerrova\\VYR", plat::KEY_READ)) {
        char name[256];
        for (plat::DWORD i = 0;; ++i) {
            plat::DWORD len = sizeof name;
            if (plat::RegEnumKeyEx(settings.Get(), i, name, &len, nullptr, nullptr, nullptr, nullptr) !=
                plat::ERROR_SUCCESS)
                break;
            Check(std::string(name) == "CS_Systems");
        }
    }
    plat::RegDeleteTree(plat::HKEY_CURRENT_USER, kRemoteRoot);
    return 0;
}
