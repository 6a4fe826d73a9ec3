// A hostile gateway server on 127.0.0.1, written from the wire tables alone: its own constants and
// byte readers, nothing of the client's. It answers a login and the queries a refresh and a job
// make, and misbehaves on request: garbage for a login, lists without end or cut off, downloads
// larger than announced, or ones that trickle. Every loop it runs is bounded in count, every send
// in time, so it stops by itself.
#pragma once
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace hostile
{

// The client's reply and transfer limits in these tests: far past any answer, so a test waits for
// what the peer does (an answer, a hang-up), however loaded the machine; ctest's limit ends a hang.
constexpr int kClientLimitSeconds = 24 * 3600;

// The wire: a 6-byte big-endian header (magic, type, payload length) before each payload.
constexpr unsigned kMagic = 0x5C3A;
enum Type : unsigned {
    Ok = 1,
    Fail = 2,
    Close = 3,
    Login = 16,
    Open = 17,
    QueryString = 22,
    QueryInt = 23,
    QueryList = 27,
    QueryArg = 28,
    NewJob = 29,
    JobParams = 30,
    BeginTransfer = 31,
    Chunk = 32,
    EndTransfer = 33,
    StartJob = 35,
    FetchResults = 36,
    JobStatus = 44,
    SelectJob = 45,
};
constexpr size_t kChunk = 1024;

inline std::string Be16(unsigned v)
{
    return {char((v >> 8) & 0xFF), char(v & 0xFF)};
}

inline std::string Be32(uint32_t v)
{
    return Be16(v >> 16) + Be16(v & 0xFFFF);
}

inline std::string Le32(uint32_t v)
{
    return {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char((v >> 24) & 0xFF)};
}

inline uint32_t ReadBe32(const std::string& s, size_t at = 0)
{
    if (s.size() < at + 4)
        return 0;
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}

class Peer
{
  public:
    // Script.
    std::string user = "ana", password = "s3cret";
    bool garbageLogin = false; // the login is answered with bytes of no frame
    bool silentLogin = false;  // the login is not answered: the peer reads on until the client leaves
    uint32_t counter = 9;      // the list counter QueryInt gives
    std::string systemName = "REMOTE";
    size_t listItems = 2;     // items "UR-EN" then "P00001", "P00002", ...
    size_t dropListAfter = 0; // > 0: the connection closes after this many items
    uint32_t jobNumber = 42;
    uint32_t announced = 15;  // the size a download announces
    size_t streamBytes = 15;  // the bytes it then sends, in whole chunks
    size_t trickleChunks = 0; // > 0: chunks of 10 bytes, one each 50 ms, this many at most
    uint32_t firstChunk = 0;  // the number the download's first chunk carries
    uint32_t jobStatus = 10;  // what every status query is answered with (below 10: not done)
    // When set: once the client has opened the download at `download` (it then waits for the
    // chunks), a second name `keep` is given to that file, so what is written shows after the
    // client has removed it.
    std::string download, keep;

    // Record.
    std::atomic<size_t> argQueries{0};
    std::atomic<size_t> itemsSent{0};
    std::atomic<size_t> bytesSent{0};
    std::atomic<size_t> statusQueries{0};

    Peer()
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 8);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Peer()
    {
        stop_ = true;
        ::shutdown(listen_, SHUT_RDWR);
        if (acceptor_.joinable())
            acceptor_.join();
        ::close(listen_);
        {
            std::lock_guard<std::mutex> g(lock_);
            for (int fd : conns_)
                ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : workers_)
            t.join();
        for (int fd : conns_)
            ::close(fd);
    }
    void Start()
    {
        acceptor_ = std::thread([this] {
            for (int accepted = 0; !stop_ && accepted < 64;) {
                pollfd p{listen_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0)
                    continue;
                int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    continue;
                ++accepted;
                timeval limit{2, 0}; // a client that stops reading ends the send
                ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
                std::lock_guard<std::mutex> g(lock_);
                conns_.push_back(fd);
                workers_.emplace_back([this, fd] { Serve(fd); });
            }
        });
    }
    int port = 0;

  private:
    static bool ReadAll(int fd, void* p, size_t n)
    {
        auto* b = static_cast<unsigned char*>(p);
        while (n) {
            ssize_t r = ::recv(fd, b, n, 0);
            if (r <= 0)
                return false;
            b += r;
            n -= size_t(r);
        }
        return true;
    }
    static bool Raw(int fd, const std::string& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t r = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (r <= 0)
                return false;
            done += size_t(r);
        }
        return true;
    }
    static bool Send(int fd, unsigned type, const std::string& payload)
    {
        return Raw(fd, Be16(kMagic) + Be16(type) + Be16(unsigned(payload.size())) + payload);
    }
    static bool Read(int fd, unsigned& type, std::string& payload)
    {
        unsigned char h[6];
        if (!ReadAll(fd, h, 6))
            return false;
        type = unsigned(h[2] << 8 | h[3]);
        payload.assign(size_t(h[4] << 8 | h[5]), '\0');
        return payload.empty() || ReadAll(fd, payload.data(), payload.size());
    }
    void Serve(int fd)
    {
        unsigned type;
        std::string payload;
        while (!stop_ && Read(fd, type, payload)) {
            bool ok = true;
            switch (type) {
            case Login:
                if (silentLogin)
                    break;
                if (garbageLogin)
                    ok = Raw(fd, "HTTP/1.0 400 Bad Request\r\n\r\n");
                else
                    ok = Send(fd, payload == user + ";" + password + std::string(1, '\0') ? Ok : Fail, "");
                break;
            case Open:
            case BeginTransfer:
            case JobParams:
            case StartJob:
                ok = Send(fd, Ok, "");
                break;
            case QueryInt:
                ok = Send(fd, Ok, Le32(counter));
                break;
            case QueryString:
                ok = Send(fd, Ok, systemName);
                break;
            case QueryList:
                ok = List(fd);
                break;
            case QueryArg:
                ++argQueries;
                ok = Send(fd, Ok, "GEN|General");
                break;
            case NewJob:
                ok = Send(fd, Ok, Be32(jobNumber));
                break;
            case JobStatus:
                ok = Send(fd, JobStatus, Be32(jobStatus));
                ++statusQueries;
                break;
            case SelectJob:
                ok = Send(fd, ReadBe32(payload) == jobNumber ? Ok : Fail, "");
                break;
            case FetchResults:
                ok = Fetch(fd);
                break;
            case Chunk:
            case EndTransfer:
                break;
            case Close:
                ok = false;
                break;
            default:
                ok = Send(fd, Fail, "");
            }
            if (!ok)
                break;
        }
        ::shutdown(fd, SHUT_RDWR);
    }
    bool List(int fd)
    {
        for (size_t i = 0; i < listItems; ++i) {
            if (dropListAfter && i == dropListAfter)
                return false;
            char name[24];
            std::snprintf(name, sizeof name, "P%05zu", i);
            if (!Send(fd, QueryList, i == 0 ? std::string("UR-EN") : std::string(name)))
                return false;
            ++itemsSent;
        }
        return Send(fd, Ok, "");
    }
    bool Fetch(int fd)
    {
        if (!Send(fd, BeginTransfer, std::string(1, '\x02') + Le32(announced)))
            return false;
        unsigned type;
        std::string reply;
        if (!Read(fd, type, reply) || type != Ok)
            return false;
        if (!keep.empty() && ::link(download.c_str(), keep.c_str()) != 0)
            return false;
        if (trickleChunks) {
            for (size_t n = 0; n < trickleChunks && !stop_; ++n) {
                if (!Send(fd, Chunk, Be32(uint32_t(n)) + std::string(10, 't')))
                    return false;
                bytesSent += 10;
                std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the trickle itself
            }
        } else {
            for (size_t n = 0; n * kChunk < streamBytes && !stop_; ++n) {
                size_t bytes = std::min(kChunk, streamBytes - n * kChunk);
                if (!Send(fd, Chunk, Be32(firstChunk + uint32_t(n)) + std::string(bytes, 'r')))
                    return false;
                bytesSent += bytes;
            }
        }
        return Send(fd, EndTransfer, Be32(0)) && Send(fd, Ok, "");
    }

    int listen_ = -1;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::mutex lock_;
    std::vector<int> conns_;
    std::vector<std::thread> workers_;
};

} // namespace hostile
