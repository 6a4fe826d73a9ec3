// A scripted gateway server on 127.0.0.1 for the tests: it speaks the server's side of every
// exchange of the client, with knobs for the faults a real network brings.
#pragma once
#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "manager/gateway/gateway_channel.h"

namespace gwtest
{

// The client's reply and transfer limits in these tests: far past any answer, so a test waits for
// what the peer does (an answer, a hang-up), however loaded the machine; ctest's limit ends a hang.
constexpr int kClientLimitSeconds = 24 * 3600;

// Loops until exactly n bytes have arrived. Returns false on end of stream (recv gives 0) or on an
// error, leaving the buffer partly filled.
inline bool read_all(int fd, void* p, size_t n)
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

// MSG_NOSIGNAL makes a send to a client that has hung up fail with a return value instead of
// raising SIGPIPE in the test process.
inline bool write_all(int fd, const void* p, size_t n)
{
    auto* b = static_cast<const unsigned char*>(p);
    while (n) {
        ssize_t r = ::send(fd, b, n, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        b += r;
        n -= size_t(r);
    }
    return true;
}

// Builds the 6-byte big-endian header (magic, type, payload length) and appends the payload.
// Example: type 1 with an empty payload gives the two magic bytes, then 00 01, then 00 00. A test
// can pass another magic to send a frame the client should reject.
inline std::string frame(uint16_t type, const std::string& payload, uint16_t magic = gateway::kMagic)
{
    std::string f;
    f.push_back(char(magic >> 8));
    f.push_back(char(magic & 0xFF));
    f.push_back(char(type >> 8));
    f.push_back(char(type & 0xFF));
    f.push_back(char(payload.size() >> 8));
    f.push_back(char(payload.size() & 0xFF));
    return f + payload;
}

// Encodes through the client's own gateway::write_be32, so the numbers the peer sends and the
// numbers the client reads use one byte order.
inline std::string be32(uint32_t v)
{
    unsigned char b[4];
    gateway::write_be32(b, v);
    return std::string(reinterpret_cast<char*>(b), 4);
}

struct Frame {
    uint16_t type = 0;
    std::string payload;
};

// The magic bytes h[0] and h[1] are not checked; only the type and the length are taken. An empty
// payload needs no second read.
inline bool read_frame(int fd, Frame& f)
{
    unsigned char h[6];
    if (!read_all(fd, h, 6))
        return false;
    f.type = uint16_t((h[2] << 8) | h[3]);
    f.payload.resize(size_t((h[4] << 8) | h[5]));
    return f.payload.empty() || read_all(fd, f.payload.data(), f.payload.size());
}

class Peer
{
  public:
    // Script
    std::string user = "ana", password = "s3cret";
    // Sent raw from memory at MsgQueryInt, so it goes out in the host's byte order, not
    // big-endian.
    uint32_t listCounter = 7;
    std::string systemName = "REMOTE";
    // Each entry is sent as its own MsgQueryList frame. The empty entry makes a frame with an
    // empty payload.
    std::vector<std::string> pairs = {"UR-EN", "", "AR-EN"};
    // Keyed by the MsgQueryArg payload. A pair missing from the map, such as "AR-EN", is answered
    // with MsgFail.
    std::map<std::string, std::string> domains = {{"UR-EN", "GEN|General;Law"}};
    uint32_t jobNumber = 42;
    // Consumed front first, one per status query, and the last value repeats. {3, 9, 10} answers
    // 3, 9, 10, 10, and so on; an empty list answers 10.
    std::vector<uint32_t> statuses = {3, 9, 10};
    std::string result = "translated text";
    bool splitFrames = false;   // every frame written byte by byte
    bool gapOnFetch = false;    // chunk 1 is sent before chunk 0 once
    bool closeMidFetch = false; // the connection closes after the first chunk
    bool sendNoResult = false;  // a fetch is answered with MsgOk and no file
    // Applied before every frame Send writes, each download chunk included.
    int replyDelayMs = 0;

    // Record
    std::atomic<int> logins{0};
    std::atomic<int> opens{0};
    // Guards uploaded, uploadChunkNumbers, newJobText, startJobPayload and loginPayloads, which
    // the Serve threads write while a test reads them.
    std::mutex lock;
    std::string uploaded;
    std::vector<uint32_t> uploadChunkNumbers;
    std::string newJobText, startJobPayload;
    uint32_t jobFlags = 0;
    std::vector<std::string> loginPayloads;

    // The address is zeroed, so port 0 lets the kernel pick a free loopback port, and getsockname
    // reads that choice back into `port` for the test to connect to.
    Peer()
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 8);
        socklen_t len = sizeof a;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    // The constructor already listens, so a client can connect before this call, but it is only
    // served once the acceptor thread runs.
    void Start()
    {
        acceptor_ = std::thread([this] { Accept(); });
    }
    ~Peer()
    {
        // Setting stop_ ends Accept within one 50 ms poll. Shutting down each connection makes a
        // worker blocked in recv return, so the joins below finish.
        stop_ = true;
        ::shutdown(listen_, SHUT_RDWR);
        ::close(listen_);
        if (acceptor_.joinable())
            acceptor_.join();
        std::lock_guard<std::mutex> g(connLock_);
        for (int fd : conns_)
            ::shutdown(fd, SHUT_RDWR);
        for (auto& t : workers_)
            t.join();
        for (int fd : conns_)
            ::close(fd);
    }
    int port = 0;

  private:
    // The 50 ms poll lets the loop see stop_ without blocking in accept. Each connection gets its
    // own thread running Serve, and its descriptor is kept for the destructor to shut down and
    // close.
    void Accept()
    {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            int fd = ::accept(listen_, nullptr, nullptr);
            if (fd < 0)
                continue;
            std::lock_guard<std::mutex> g(connLock_);
            conns_.push_back(fd);
            workers_.emplace_back([this, fd] { Serve(fd); });
        }
    }
    bool Send(int fd, uint16_t type, const std::string& payload)
    {
        // With splitFrames set, the frame goes out one byte per write with 200 µs pauses, so the
        // client must reassemble headers that arrive in pieces. An empty-payload frame then takes
        // six writes.
        if (replyDelayMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(replyDelayMs));
        std::string f = frame(type, payload);
        if (!splitFrames)
            return write_all(fd, f.data(), f.size());
        for (char c : f) {
            if (!write_all(fd, &c, 1))
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
    void SendChunk(int fd, uint32_t n)
    {
        // Chunk n carries the result bytes from n * kChunkBytes on; the last chunk is shorter.
        size_t off = size_t(n) * gateway::kChunkBytes;
        Send(fd, gateway::MsgChunk, be32(n) + result.substr(off, gateway::kChunkBytes));
    }
    void Serve(int fd)
    {
        Frame f;
        // Handles one request frame at a time until the client hangs up or a read fails. Upload
        // chunks and the end of a transfer get no reply.
        while (read_frame(fd, f)) {
            using namespace gateway;
            switch (f.type) {
            case MsgLogin: {
                ++logins;
                {
                    std::lock_guard<std::mutex> g(lock);
                    loginPayloads.push_back(f.payload);
                }
                // The payload must be exactly user;password followed by one NUL byte, for example
                // "ana;s3cret\0".
                bool ok = f.payload == user + ";" + password + std::string(1, '\0');
                Send(fd, ok ? MsgOk : MsgFail, ok ? std::string("\x01\x00\x00\x00", 4) : "");
                break;
            }
            case MsgOpen:
                ++opens;
                Send(fd, MsgOk, "");
                break;
            case MsgQueryInt:
                Send(fd, MsgOk, std::string(reinterpret_cast<const char*>(&listCounter), 4));
                break;
            case MsgQueryString:
                Send(fd, MsgOk, systemName);
                break;
            case MsgQueryList:
                for (const auto& p : pairs)
                    Send(fd, MsgQueryList, p);
                Send(fd, MsgOk, "");
                break;
            case MsgQueryArg: {
                auto it = domains.find(f.payload);
                Send(fd, it == domains.end() ? MsgFail : MsgOk, it == domains.end() ? "" : it->second);
                break;
            }
            case MsgNewJob: {
                std::lock_guard<std::mutex> g(lock);
                // A new job clears the upload record, so the next chunks describe that job alone.
                newJobText = f.payload;
                uploaded.clear();
                uploadChunkNumbers.clear();
            }
                Send(fd, MsgOk, be32(jobNumber));
                break;
            case MsgBeginTransfer:
                Send(fd, MsgOk, "");
                break;
            case MsgChunk: {
                uint32_t n = read_be32(reinterpret_cast<const unsigned char*>(f.payload.data()));
                {
                    std::lock_guard<std::mutex> g(lock);
                    uploadChunkNumbers.push_back(n);
                    size_t off = size_t(n) * kChunkBytes;
                    // Chunks are placed by their number, not by their arrival order. A chunk that
                    // arrives early grows the string and leaves zero bytes in the gap until the
                    // missing chunk fills it.
                    if (uploaded.size() < off + f.payload.size() - 4)
                        uploaded.resize(off + f.payload.size() - 4);
                    uploaded.replace(off, f.payload.size() - 4, f.payload.substr(4));
                }
                break;
            }
            case MsgEndTransfer:
                break;
            case MsgJobParams:
                jobFlags = read_be32(reinterpret_cast<const unsigned char*>(f.payload.data()));
                Send(fd, MsgOk, "");
                break;
            case MsgStartJob: {
                std::lock_guard<std::mutex> g(lock);
                startJobPayload = f.payload;
            }
                Send(fd, MsgOk, "");
                break;
            case MsgJobStatus: {
                uint32_t s = statuses.empty() ? 10 : statuses.front();
                if (statuses.size() > 1)
                    statuses.erase(statuses.begin());
                Send(fd, MsgJobStatus, be32(s));
                break;
            }
            case MsgSelectJob:
                Send(fd,
                     read_be32(reinterpret_cast<const unsigned char*>(f.payload.data())) == jobNumber
                         ? MsgOk
                         : MsgFail,
                     "");
                break;
            case MsgFetchResults:
                Fetch(fd);
                break;
            case MsgClose:
                ::shutdown(fd, SHUT_RDWR);
                return;
            default:
                Send(fd, MsgFail, "");
            }
        }
    }
    void Fetch(int fd)
    {
        using namespace gateway;
        if (sendNoResult) {
            Send(fd, MsgOk, "");
            return;
        }
        // The announcement is the byte 0x02 and then the size in host order. No chunk is sent
        // until the client answers MsgOk.
        uint32_t size = uint32_t(result.size());
        std::string announce(1, '\x02');
        announce += std::string(reinterpret_cast<const char*>(&size), 4);
        Send(fd, MsgBeginTransfer, announce);
        Frame reply;
        if (!read_frame(fd, reply) || reply.type != MsgOk)
            return;
        // Rounds up: a 15-byte result needs one chunk, and an empty result needs none, so only the
        // closing frames are sent.
        const uint32_t chunks = uint32_t((result.size() + kChunkBytes - 1) / kChunkBytes);
        uint32_t n = 0;
        // Sends chunk 0 and then chunk 2 when there are three or more chunks. With exactly two, it
        // sends 0 and 1, so there is no gap. It then expects MsgFail naming the chunk to resume
        // from and resends from there: with three chunks, 0, 2, then 1 and 2 again.
        if (gapOnFetch && chunks > 1) {
            SendChunk(fd, 0);
            SendChunk(fd, 2 < chunks ? 2 : 1); // skips chunk 1
            Frame ask;
            if (!read_frame(fd, ask) || ask.type != MsgFail)
                return;
            n = read_be32(reinterpret_cast<const unsigned char*>(ask.payload.data()));
        }
        for (; n < chunks; ++n) {
            SendChunk(fd, n);
            // Closes after the first chunk this loop sends, which is the resumed chunk when a gap
            // was made.
            if (closeMidFetch) {
                ::shutdown(fd, SHUT_RDWR);
                return;
            }
        }
        // EndTransfer followed by MsgOk is what ends a complete download.
        Send(fd, MsgEndTransfer, be32(0));
        Send(fd, MsgOk, "");
    }

    int listen_ = -1;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::mutex connLock_;
    std::vector<int> conns_;
    std::vector<std::thread> workers_;
};

} // namespace gwtest
