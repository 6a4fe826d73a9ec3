/*
 * Carries typed messages over a TCP socket and drives chunked file transfers with them. CTSocket
 * wraps a POSIX socket descriptor and turns errno into WSAE-style codes kept in lastError; a
 * failure other than would-block also goes to OnError, which in CMTMsgProc closes the socket.
 * MsgChannel frames each message as a header of magic, type and payload length (two bytes each,
 * big-endian) plus payload. It gathers incoming bytes in a ring until a whole frame is there and
 * parks an unsent tail in pending_ for the next send. CMTMsgProc reads at most one frame per
 * ProcessOnce, dispatches it and sends the reply, keeping an upload's or a download's state in one
 * TransferRecord.
 */
#include "manager/gateway/gateway_channel.h"

#include <algorithm>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace gateway
{
namespace
{

// Guards g_trace so set_trace_sink may swap the sink while another thread traces.
std::mutex g_traceLock;
TraceSink g_trace;

// Formats into 96 bytes, so snprintf truncates longer lines. Nothing is formatted when no sink is
// set, and arguments the format does not use are ignored.
void trace(const char* fmt, int a, int b)
{
    std::lock_guard<std::mutex> lock(g_traceLock);
    if (!g_trace)
        return;
    char line[96];
    std::snprintf(line, sizeof line, fmt, a, b);
    g_trace(line);
}

// Uses the steady clock, so timeouts are not moved by changes to the wall clock.
int64_t now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Message types that have a handler slot; any other type is answered with nothing.
bool has_handler(uint16_t t)
{
    static const uint16_t slots[] = {22, 23, 256, 257, 24, 25, 26, 27, 28,  16,  29,  31,  32,
                                     33, 35, 40,  45,  36, 18, 19, 20, 21,  42,  44,  17,  46,
                                     47, 41, 48,  49,  50, 37, 38, 39, 144, 145, 146, 147, 30};
    for (uint16_t s : slots)
        if (s == t)
            return true;
    return false;
}

} // namespace

// An empty sink turns tracing off.
void set_trace_sink(TraceSink sink)
{
    std::lock_guard<std::mutex> lock(g_traceLock);
    g_trace = std::move(sink);
}

// Bytes 00 00 01 02 give 258.
uint32_t read_be32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void write_be32(unsigned char* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Callers compare lastError with these codes. EAGAIN and EINPROGRESS both count as would-block,
// EPIPE counts as shutdown, and any unlisted errno becomes WSAEINVAL.
int socket_error_from_errno(int err)
{
    switch (err) {
    case EINTR:
        return WSAEINTR;
    case EBADF:
        return WSAEBADF;
    case EACCES:
        return WSAEACCES;
    case EFAULT:
        return WSAEFAULT;
    case EINVAL:
        return WSAEINVAL;
    case EMFILE:
        return WSAEMFILE;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS:
        return WSAEWOULDBLOCK;
    case EALREADY:
        return WSAEALREADY;
    case ENOTSOCK:
        return WSAENOTSOCK;
    case EDESTADDRREQ:
        return WSAEDESTADDRREQ;
    case EMSGSIZE:
        return WSAEMSGSIZE;
    case EADDRINUSE:
        return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
        return WSAEADDRNOTAVAIL;
    case ENETDOWN:
        return WSAENETDOWN;
    case ENETUNREACH:
        return WSAENETUNREACH;
    case ECONNABORTED:
        return WSAECONNABORTED;
    case ECONNRESET:
        return WSAECONNRESET;
    case ENOBUFS:
        return WSAENOBUFS;
    case EISCONN:
        return WSAEISCONN;
    case ENOTCONN:
        return WSAENOTCONN;
    case EPIPE:
        return WSAESHUTDOWN;
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    case ECONNREFUSED:
        return WSAECONNREFUSED;
    case EHOSTUNREACH:
        return WSAEHOSTUNREACH;
    default:
        return WSAEINVAL;
    }
}

// `out` must point at a sockaddr_in, and addresses are IPv4 only. A null or empty host means any
// local address, a dotted literal is parsed directly, and any other name is resolved. The port is
// cut to 16 bits, so 70000 becomes 4464.
bool MakeSocketAddress(void* out, const char* host, int port)
{
    sockaddr_in* a = static_cast<sockaddr_in*>(out);
    std::memset(a, 0, sizeof *a);
    a->sin_family = AF_INET;
    a->sin_port = htons(uint16_t(port));
    if (!host || !*host) {
        a->sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    if (inet_pton(AF_INET, host, &a->sin_addr) == 1)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res)
        return false;
    // Only the resolver's first result is used.
    a->sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return true;
}

// ---- CTSocket ---------------------------------------------------------------------------------

CTSocket::~CTSocket()
{
    // Closes without shutdown or linger, unlike Close.
    if (handle_ != -1)
        ::close(handle_);
}

// Every error is recorded, but would-block never reaches OnError, since it is an ordinary outcome
// on a non-blocking socket.
void CTSocket::Fail(int wsaError)
{
    lastError = wsaError;
    if (wsaError != WSAEWOULDBLOCK)
        OnError(wsaError);
}

void CTSocket::AdoptHandle(int fd)
{
    handle_ = fd;
    protocolMark_ = 6;
    // Blocking mode is read from the descriptor, so Close picks its linger to match.
    nonBlocking_ = (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

bool CTSocket::Create(int localPort, int type, const char* localHost, bool blocking)
{
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Fail(socket_error_from_errno(errno));
        return false;
    }
    sockaddr_in addr;
    // A host that cannot be turned into an address sets lastError without Fail, so OnError is not
    // called.
    if (!MakeSocketAddress(&addr, localHost, localPort)) {
        ::close(fd);
        lastError = WSAEADDRNOTAVAIL;
        return false;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int e = socket_error_from_errno(errno);
        ::close(fd);
        Fail(e);
        return false;
    }
    // handle_ is set only after bind succeeds, so a failed Create leaves it as it was.
    handle_ = fd;
    protocolMark_ = 6;
    if (!blocking)
        SetNonBlocking(true);
    return true;
}

void CTSocket::SetNonBlocking(bool on)
{
    if (handle_ == -1)
        return;
    int flags = fcntl(handle_, F_GETFL);
    fcntl(handle_, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
    nonBlocking_ = on;
}

bool CTSocket::WaitReady(bool write, int ms)
{
    if (handle_ == -1)
        return false;
    // ms of -1 waits without limit and 0 only polls. Any returned event, including an error or
    // hangup, counts as ready.
    pollfd p{handle_, short(write ? POLLOUT : POLLIN), 0};
    int r;
    do
        r = ::poll(&p, 1, ms);
    while (r < 0 && errno == EINTR);
    return r > 0;
}

bool CTSocket::Connect(const char* host, int port)
{
    sockaddr_in addr;
    // The address is checked before the handle, so a bad host gives WSAEDESTADDRREQ even when
    // there is no socket.
    if (!MakeSocketAddress(&addr, host, port)) {
        lastError = WSAEDESTADDRREQ;
        return false;
    }
    if (handle_ == -1) {
        lastError = WSAENOTSOCK;
        return false;
    }
    // A blocking socket finishes or fails here; only a non-blocking one goes on to wait.
    if (::connect(handle_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        return true;
    if (errno != EINPROGRESS) {
        Fail(socket_error_from_errno(errno));
        return false;
    }
    // Non-blocking: wait for the outcome instead of reporting a connect in progress as failed.
    if (!WaitReady(true, connectTimeoutMs)) {
        Fail(WSAETIMEDOUT);
        return false;
    }
    int err = 0;
    socklen_t len = sizeof err;
    // Once the socket is writable, SO_ERROR holds the connect's deferred result.
    getsockopt(handle_, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
        Fail(socket_error_from_errno(err));
        return false;
    }
    return true;
}

bool CTSocket::Close(int lingerSeconds)
{
    if (handle_ == -1)
        return true;
    ::shutdown(handle_, SHUT_WR);
    linger l{};
    l.l_onoff = lingerSeconds >= 0;
    // -1 leaves the default linger. Close(5) on a blocking socket waits up to 5 s for unsent data.
    // On a non-blocking socket the linger is 0, so close discards unsent data and resets the
    // connection.
    l.l_linger = lingerSeconds >= 0 && !nonBlocking_ ? lingerSeconds : 0;
    if (lingerSeconds >= 0)
        setsockopt(handle_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    int fd = handle_;
    // handle_ is cleared before close, so a failed close is never retried on the same descriptor
    // number.
    handle_ = -1;
    if (::close(fd) != 0) {
        Fail(socket_error_from_errno(errno));
        return false;
    }
    return true;
}

int CTSocket::Send(const void* bytes, int length)
{
    if (handle_ == -1)
        return 0;
    ssize_t n;
    do
        n = ::send(handle_, bytes, size_t(length), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        Fail(socket_error_from_errno(errno));
        return 0;
    }
    // This may be fewer bytes than asked. 0 means nothing was sent, and lastError says why.
    return int(n);
}

// Returns bytes read, 0 on would-block, or -1 when the socket is closed or failed. A peer's
// orderly close (recv 0) is reported to OnError as WSAENOTCONN.
int CTSocket::Receive(void* buffer, int size)
{
    if (handle_ == -1)
        return -1;
    ssize_t n;
    do
        n = ::recv(handle_, buffer, size_t(size), 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        int e = socket_error_from_errno(errno);
        Fail(e);
        return e == WSAEWOULDBLOCK ? 0 : -1;
    }
    if (n == 0) {
        lastError = WSAENOTCONN;
        OnError(WSAENOTCONN);
        return -1;
    }
    return int(n);
}

// A zero-timeout poll. The outputs are cleared first, so a false return leaves them false. POLLHUP
// counts as readable, so a closed peer shows up on the next Receive.
bool CTSocket::Select(bool* readable, bool* writable, bool* error)
{
    if (readable)
        *readable = false;
    if (writable)
        *writable = false;
    if (error)
        *error = false;
    if (handle_ == -1 || (!readable && !writable && !error))
        return false;
    pollfd p{handle_, short((readable ? POLLIN : 0) | (writable ? POLLOUT : 0)), 0};
    int r = ::poll(&p, 1, 0);
    if (r < 0) {
        Fail(socket_error_from_errno(errno));
        return false;
    }
    if (readable)
        *readable = p.revents & (POLLIN | POLLHUP);
    if (writable)
        *writable = p.revents & POLLOUT;
    if (error)
        *error = p.revents & POLLERR;
    return true;
}

bool CTSocket::IsWritable()
{
    bool w = false;
    return Select(nullptr, &w, nullptr) && w;
}

// ---- MsgChannel -------------------------------------------------------------------------------

MsgChannel::MsgChannel() : ring_(8192) {}

// After a partial send the rest is moved to the front of pending_. With `retry`, each would-block
// waits up to 100 ms for writability; without it, false is returned with the bytes still pending.
bool MsgChannel::FlushPending(bool retry)
{
    while (pendingLength_ > 0) {
        int n = Send(pending_, pendingLength_);
        if (n > 0) {
            std::memmove(pending_, pending_ + n, size_t(pendingLength_ - n));
            pendingLength_ -= n;
            continue;
        }
        if (!retry || lastError != WSAEWOULDBLOCK || handle_ == -1)
            return false;
        WaitReady(true, 100);
    }
    return true;
}

// Bytes left over from an earlier frame go first so frames stay in order, and a new frame is
// refused while they cannot go. Without `retry`, an unsent tail is parked in pending_ and the
// frame counts as sent.
bool MsgChannel::SendFrame(uint16_t type, const void* payload, int length, bool retry)
{
    if (handle_ == -1)
        return false;
    if (length < 0 || length > kMaxPayload)
        return false;
    if (!FlushPending(retry))
        return false;
    // Type 40 with length 300 gives header bytes: magic high, magic low, 00 28, 01 2C.
    frame_[0] = uint8_t(kMagic >> 8);
    frame_[1] = uint8_t(kMagic & 0xFF);
    frame_[2] = uint8_t(type >> 8);
    frame_[3] = uint8_t(type);
    frame_[4] = uint8_t(length >> 8);
    frame_[5] = uint8_t(length);
    if (length)
        std::memcpy(frame_ + kHeaderSize, payload, size_t(length));
    // Only types of 16 and up are remembered, and ProcessOnce routes MsgOk and MsgFail replies to
    // that request's handler.
    if (type >= 16)
        lastRequestType = type;
    int total = kHeaderSize + length;
    int sent = 0;
    while (sent < total) {
        int n = Send(frame_ + sent, total - sent);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (lastError != WSAEWOULDBLOCK || handle_ == -1)
            return false;
        if (retry) {
            WaitReady(true, 100);
            continue;
        }
        std::memcpy(pending_, frame_ + sent, size_t(total - sent));
        pendingLength_ = total - sent;
        return true;
    }
    return true;
}

bool MsgChannel::ReceiveFrame(uint16_t& type, void* buffer, int& length)
{
    type = 0;
    length = 0;
    if (handle_ == -1) {
        length = -1;
        return false;
    }
    // Parked output is flushed without waiting whenever the socket can take it.
    if (pendingLength_ > 0 && IsWritable())
        FlushPending(false);
    uint32_t room = ring_.GetFreeSpace();
    if (room > 0) {
        unsigned char tmp[kFrameBuffer];
        // At most one read per call, bounded by the ring's free room and kFrameBuffer.
        int n = Receive(tmp, int(std::min<uint32_t>(room, kFrameBuffer)));
        if (n < 0) {
            length = -1;
            return false;
        }
        if (n > 0)
            ring_.Write(tmp, uint32_t(n));
    }
    if (ring_.GetCount() < uint32_t(kHeaderSize))
        return false;
    unsigned char h[kHeaderSize];
    // The header is read without consuming it, since it is skipped on its own below.
    ring_.Read(h, kHeaderSize, true);
    const uint16_t magic = uint16_t((h[0] << 8) | h[1]);
    const uint16_t t = uint16_t((h[2] << 8) | h[3]);
    const int len = (h[4] << 8) | h[5];
    // On a bad header only the header's bytes are dropped and protocolError is set; the next call
    // tries the following bytes as a header.
    if (magic != kMagic || len > kMaxPayload) {
        protocolError = true;
        trace("\nmsgheader invalid: %X %X\n", kMagic, magic);
        ring_.Skip(kHeaderSize);
        return false;
    }
    if (ring_.GetCount() >= uint32_t(kHeaderSize + len)) {
        ring_.Skip(kHeaderSize);
        incompleteSince_ = 0;
        type = t;
        lastReceivedType = t;
        // A null buffer discards the payload but still reports its length.
        if (buffer)
            ring_.Read(buffer, uint32_t(len));
        else
            ring_.Skip(len);
        length = len;
        return true;
    }
    const int64_t now = now_ms();
    // A partial frame starts a timer when first seen. With a 10 s timeout, a header first seen at
    // 1000 ms is dropped at 11000 ms, so a stalled frame cannot block the stream for good.
    if (incompleteSince_ && now - incompleteSince_ >= int64_t(incompleteTimeoutSeconds) * 1000) {
        ring_.Skip(kHeaderSize);
        incompleteSince_ = 0;
    } else if (!incompleteSince_) {
        incompleteSince_ = now;
    }
    return false;
}

// Ends on a frame, on closure (length -1) or at the deadline; seconds of 0 makes a single try.
bool MsgChannel::WaitFrame(uint16_t& type, void* buffer, int& length, int seconds)
{
    const int64_t deadline = now_ms() + int64_t(seconds) * 1000;
    for (;;) {
        if (ReceiveFrame(type, buffer, length))
            return true;
        if (length < 0)
            return false;
        int64_t left = deadline - now_ms();
        if (left <= 0)
            return false;
        // Wake when bytes arrive rather than on a fixed tick.
        WaitReady(false, int(std::min<int64_t>(left, 50)));
    }
}

// Discards buffered input, pending output and the protocol error flag without touching the socket.
void MsgChannel::Forget()
{
    ring_.Clear();
    incompleteSince_ = 0;
    pendingLength_ = 0;
    protocolError = false;
}

// Reads and discards whatever has already arrived until nothing is readable; pending output and
// protocolError are kept.
void MsgChannel::Drain()
{
    ring_.Clear();
    incompleteSince_ = 0;
    unsigned char tmp[256];
    while (handle_ != -1) {
        bool readable = false;
        if (!Select(&readable, nullptr, nullptr) || !readable)
            break;
        if (Receive(tmp, sizeof tmp) <= 0)
            break;
    }
}

// ---- CMTMsgProc -------------------------------------------------------------------------------

CMTMsgProc::~CMTMsgProc()
{
    CloseTransfer();
}

void CMTMsgProc::OnError(int)
{
    // A reported socket error closes the socket at once; -1 skips setting SO_LINGER.
    Close(-1);
}

void CMTMsgProc::Reset()
{
    // The transfer is closed first, so an unfinished download's file is removed.
    CloseTransfer();
    Close(-1);
}

bool CMTMsgProc::ProcessOnce()
{
    // A reply whose send failed earlier goes before anything else; if it fails again it stays
    // saved and false is returned.
    if (savedLength_ >= 0) {
        trace("Sent: %d (%d)\n", savedType_, savedLength_);
        if (!SendFrame(savedType_, saved_, savedLength_, false)) {
            trace("Write failed!\n", 0, 0);
            return false;
        }
        savedLength_ = -1;
    }
    unsigned char buf[kFrameBuffer];
    uint16_t received = 0;
    int length = 0;
    if (ReceiveFrame(received, buf, length)) {
        trace("Received: %d (%d)\n", received, length);
    } else {
        // With no frame but a transfer awaiting, transferState_ is replayed as the received type.
        // During an upload this is MsgChunk, so the next chunk goes out without waiting for an
        // answer.
        if (length < 0 || !awaiting_)
            return false;
        received = transferState_;
        length = 0;
    }
    // MsgOk and MsgFail are answers, so they go to the handler of the last request sent, with the
    // received type passed along.
    uint16_t dispatch = (received == MsgOk || received == MsgFail) ? lastRequestType : received;
    if (!dispatch)
        return false;
    uint16_t reply = Dispatch(dispatch, received, buf, length);
    if (!reply)
        return true;
    trace("Sent: %d (%d)\n", reply, length);
    if (SendFrame(reply, buf, length, false))
        return true;
    trace("Write failed!\n", 0, 0);
    // A reply that could not be sent is saved for the next ProcessOnce; a partly sent one was
    // already parked by SendFrame.
    savedType_ = reply;
    std::memcpy(saved_, buf, size_t(length));
    savedLength_ = length;
    return false;
}

uint16_t CMTMsgProc::Dispatch(uint16_t dispatchType, uint16_t receivedType, unsigned char* buffer,
                              int& length)
{
    // Types without a slot get no reply and length 0.
    if (!has_handler(dispatchType)) {
        length = 0;
        return 0;
    }
    return Handle(dispatchType, receivedType, buffer, length);
}

uint16_t CMTMsgProc::Handle(uint16_t dispatchType, uint16_t receivedType, unsigned char* buf, int& len)
{
    switch (dispatchType) {
    case MsgChunk:
        return ChunkStep(receivedType, buf, len);
    case MsgEndTransfer:
        return EndStep(receivedType, buf, len);
    case 37:
    case 38:
        return TransferReply(receivedType, buf, len);
    case MsgNewJob:
    case MsgBeginTransfer:
    case MsgStartJob:
        len = 0;
        // One of these requests arriving from the peer is refused with MsgFail, while answers to
        // the requests sent here are absorbed.
        return receivedType == dispatchType ? MsgFail : 0;
    case MsgFetchResults:
    case 40:
        len = 0;
        return 0;
    default:
        len = 0;
        return MsgFail;
    }
}

uint16_t CMTMsgProc::TransferReply(uint16_t receivedType, unsigned char* buf, int& len)
{
    // An OK during an upload sends the next chunk. Anything else ends the transfer and runs its
    // completion handler with MsgFail.
    if (receivedType == MsgOk && transfer_ && transfer_->sending) {
        len = 0;
        return ChunkStep(MsgChunk, buf, len);
    }
    uint16_t completion = transfer_ ? transfer_->completionType : 0;
    CloseTransfer();
    len = 0;
    if (completion)
        return Dispatch(completion, MsgFail, buf, len);
    return 0;
}

bool CMTMsgProc::OpenUpload(uint16_t completionType, const std::string& path, unsigned char* announcement)
{
    CloseTransfer();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    auto t = std::make_unique<TransferRecord>();
    t->file = f;
    // The path is kept to at most 256 characters, everywhere it is later used.
    t->path = path.substr(0, 256);
    t->sending = true;
    t->completionType = completionType;
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    // A failed ftell or an empty file announces 0.
    t->size = size > 0 ? uint32_t(size) : 0;
    if (announcement)
        std::memcpy(announcement + 1, &t->size, 4); // the sender's memory order
    transfer_ = std::move(t);
    return true;
}

bool CMTMsgProc::OpenDownload(uint16_t completionType, const std::string& path,
                              const unsigned char* announcement)
{
    CloseTransfer();
    // "wb" creates the file or truncates an existing one.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    auto t = std::make_unique<TransferRecord>();
    t->file = f;
    t->path = path.substr(0, 256);
    t->sending = false;
    t->completionType = completionType;
    if (announcement)
        std::memcpy(&t->size, announcement + 1, 4);
    transfer_ = std::move(t);
    return true;
}

void CMTMsgProc::CloseTransfer()
{
    if (!transfer_)
        return;
    if (transfer_->file)
        std::fclose(transfer_->file);
    // An unfinished download's file is deleted, so no partial result stays; an upload's source is
    // kept. Clearing awaiting_ and transferState_ stops ProcessOnce from replaying.
    if (!transfer_->sending && !transfer_->complete)
        std::remove(transfer_->path.c_str());
    transfer_.reset();
    transferState_ = 0;
    awaiting_ = false;
}

// A read error gives status 1. Without a completion handler, MsgEndTransfer with no payload is
// returned for ProcessOnce to send. With one, MsgEndTransfer carrying the 4-byte status is sent
// here, waiting as needed, and the handler gets the path.
uint16_t CMTMsgProc::FinishSending(bool readError, unsigned char* buf, int& len)
{
    const uint32_t status = readError ? 1 : 0;
    const std::string path = transfer_->path;
    const uint16_t completion = transfer_->completionType;
    transfer_->complete = true;
    CloseTransfer();
    lastTransferStatus_ = int(status);
    if (!completion) {
        len = 0;
        return MsgEndTransfer;
    }
    unsigned char st[4];
    write_be32(st, status);
    SendFrame(MsgEndTransfer, st, 4, true);
    std::memcpy(buf, path.c_str(), path.size() + 1);
    len = int(path.size() + 1);
    return Dispatch(completion, status ? MsgFail : MsgOk, buf, len);
}

namespace
{
// Why a received chunk is refused: where it would end, against what may be kept.
std::string ChunkProblem(uint32_t number, uint64_t end, uint32_t announced, uint32_t most,
                         const std::string& path)
{
    // Checks in order: the job limit when it is the tighter bound, a chunk numbered past the
    // announced size, an overrun, and otherwise a write failure. Announced 1000, limit 500 and end
    // 600 give the job-limit text.
    const std::string head = "the gateway's answer broke a rule: its download ";
    if (end > most && most < announced)
        return head + "went past the " + std::to_string(most) + " bytes a job may hold (GatewayMaxJobBytes)";
    if (end > announced && number > 0 && uint64_t(number) * kChunkBytes >= announced)
        return head + "sent chunk " + std::to_string(number) + ", past the " + std::to_string(announced) +
               " bytes it announced";
    if (end > announced)
        return head + "went past the " + std::to_string(announced) + " bytes it announced";
    return "the download cannot be written to " + path + ": " + std::strerror(errno);
}
} // namespace

uint16_t CMTMsgProc::ChunkStep(uint16_t receivedType, unsigned char* buf, int& len)
{
    if (!transfer_) {
        len = 0;
        return receivedType == MsgChunk ? MsgFail : 0;
    }
    TransferRecord& t = *transfer_;
    if (t.sending) {
        if (receivedType == MsgFail) {
            // A resend request: the number of the chunk to go on from.
            uint32_t k = len >= 4 ? read_be32(buf) : 0;
            // At most maxResends resend requests are served. A start past the last chunk index, or
            // a failed seek, ends the upload as failed.
            if (++t.resends > maxResends || k > t.size / kChunkBytes ||
                std::fseek(t.file, long(k) * kChunkBytes, SEEK_SET) != 0)
                return FinishSending(true, buf, len);
            // Set to k - 1 so the chunk read next is number k.
            t.lastChunk = int64_t(k) - 1;
        }
        const uint32_t number = uint32_t(t.lastChunk + 1);
        write_be32(buf, number);
        // A chunk's payload is its 4-byte big-endian number followed by up to kChunkBytes bytes.
        size_t n = std::fread(buf + 4, 1, kChunkBytes, t.file);
        if (n > 0) {
            len = int(n) + 4;
            t.lastChunk = number;
            transferState_ = MsgChunk;
            awaiting_ = true;
            return MsgChunk;
        }
        // fread returning 0 means end of file or a read error, and ferror tells which.
        return FinishSending(std::ferror(t.file) != 0, buf, len);
    }
    // Receiving.
    if (receivedType == MsgFail) {
        // A MsgFail from the sender aborts the download: the file is removed and MsgFail goes back
        // with the path.
        std::memcpy(buf, t.path.c_str(), t.path.size() + 1);
        len = int(t.path.size() + 1);
        CloseTransfer();
        return MsgFail;
    }
    // A frame too short to hold a chunk number is ignored.
    if (len < 4) {
        len = 0;
        return 0;
    }
    const uint32_t n = read_be32(buf);
    const int64_t expected = t.lastChunk + 1;
    // A gap is a number ahead of the one expected whose start still lies within the allowed size.
    // With lastChunk 2 and chunk 5 arriving, MsgFail carrying 2 is sent, and the sender goes on
    // from chunk 2.
    if (int64_t(n) > expected && uint64_t(n) * kChunkBytes < std::min<uint64_t>(t.size, maxReceiveBytes)) {
        // A gap: ask for the chunk after the last one written (the sender may resend that one
        // too; it is written again at its own offset).
        if (++t.resends > maxResends) {
            if (transferProblem.empty())
                transferProblem =
                    "the gateway's answer broke a rule: its download skipped chunks more than " +
                    std::to_string(maxResends) + " times";
            CloseTransfer();
            len = 0;
            return MsgEndTransfer;
        }
        write_be32(buf, uint32_t(t.lastChunk < 0 ? 0 : t.lastChunk));
        len = 4;
        return MsgFail;
    }
    const size_t bytes = size_t(len - 4);
    // A peer cannot make us store more than it announced, nor more than a job may hold; an
    // announced size of 0 takes nothing.
    const uint64_t end = uint64_t(n) * kChunkBytes + bytes;
    // Every chunk, including a repeated or earlier one, is written at its own offset. Chunk 3 with
    // 100 bytes ends at 3 * kChunkBytes + 100, which must not pass the announced size or
    // maxReceiveBytes.
    bool ok = end <= std::min<uint64_t>(t.size, maxReceiveBytes) &&
              std::fseek(t.file, long(n) * kChunkBytes, SEEK_SET) == 0 &&
              std::fwrite(buf + 4, 1, bytes, t.file) == bytes;
    if (!ok) {
        if (transferProblem.empty())
            transferProblem = ChunkProblem(n, end, t.size, maxReceiveBytes, t.path);
        const uint16_t completion = t.completionType;
        CloseTransfer();
        len = 0;
        if (!completion)
            return MsgEndTransfer;
        // The peer gets a MsgEndTransfer without payload, and the completion handler learns of the
        // failure.
        SendFrame(MsgEndTransfer, nullptr, 0, true);
        return Dispatch(completion, MsgFail, buf, len);
    }
    // lastChunk only moves forward, so a resent older chunk does not move it back.
    if (int64_t(n) > t.lastChunk)
        t.lastChunk = n;
    // A chunk gets no reply; awaiting_ keeps ProcessOnce stepping.
    awaiting_ = true;
    len = 0;
    return 0;
}

uint16_t CMTMsgProc::EndStep(uint16_t receivedType, unsigned char* buf, int& len)
{
    if (receivedType != MsgEndTransfer || !transfer_) {
        len = 0;
        return 0;
    }
    TransferRecord& t = *transfer_;
    const bool sending = t.sending;
    const std::string path = t.path;
    const uint16_t completion = t.completionType;
    // The status comes from the first 4 bytes, or is 0 when the frame is shorter.
    int status = len >= 4 ? int(read_be32(buf)) : 0;
    if (!sending && status == 0) {
        // A download shorter or longer than announced is not a result.
        std::fflush(t.file);
        std::fseek(t.file, 0, SEEK_END);
        long size = std::ftell(t.file);
        // An announced size of 0 skips the check. Announced 5000 but ending at 4096 gives status
        // 1, and CloseTransfer then deletes the file.
        if (t.size && uint32_t(size) != t.size) {
            status = 1;
            if (transferProblem.empty())
                transferProblem = "the gateway's answer broke a rule: its download ended at " +
                                  std::to_string(size) + " bytes, not at the " + std::to_string(t.size) +
                                  " it announced";
        }
    }
    // An upload always counts as complete, since it has no file of its own to delete.
    t.complete = sending || status == 0;
    CloseTransfer();
    lastTransferStatus_ = status;
    len = 0;
    if (!completion)
        return 0;
    // The completion payload is the side as a host-order int32 (-1 upload, 1 download), followed
    // by the zero-terminated path.
    int32_t side = sending ? -1 : 1;
    std::memcpy(buf, &side, 4);
    std::memcpy(buf + 4, path.c_str(), path.size() + 1);
    len = int(4 + path.size() + 1);
    return Dispatch(completion, MsgEndTransfer, buf, len);
}

} // namespace gateway
