// The gateway channel: a TCP socket, frames over it, and the chunked file transfer.
//
// Frame layout (every field big-endian), followed by the payload:
//
//   offset  size  field
//   0       2     magic 0x5C3A
//   2       2     message type (GatewayMsg)
//   4       2     payload length: at most 2042, so that a frame fits the 2048-byte frame buffer
//
// Payloads: MsgLogin "user;password\0"; MsgNewJob "%d,%s;%s\0"; MsgJobParams, MsgJobStatus,
// MsgSelectJob a u32; MsgBeginTransfer from the client one byte 0, from the server a kind byte
// (1 second file, 2 main file) and the file size as a u32 in the sender's memory order (the one
// field that is not big-endian); MsgChunk a u32 chunk number and at most 1024 file bytes;
// MsgEndTransfer an optional u32 status; MsgStartJob a u16 offset of the second text (0: none),
// the first text with its NUL, the second text without.
//
// States of a channel: unconnected -> (Create) socket -> (Connect) connected -> (Close, a peer
// that closes, OnError) unconnected. A transfer lives from OpenUpload/OpenDownload to its end
// step; one at a time. One thread uses a channel at a time; no locks.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "base/util/ringbuffer.h"

namespace gateway
{

enum GatewayMsg : uint16_t {
    MsgOk = 1,
    MsgFail = 2,
    MsgClose = 3,
    MsgLogin = 16,
    MsgOpen = 17,
    MsgQueryString = 22,
    MsgQueryInt = 23,
    MsgQueryList = 27,
    MsgQueryArg = 28,
    MsgNewJob = 29,
    MsgJobParams = 30,
    MsgBeginTransfer = 31,
    MsgChunk = 32,
    MsgEndTransfer = 33,
    MsgStartJob = 35,
    MsgFetchResults = 36,
    MsgJobStatus = 44,
    MsgSelectJob = 45,
};

constexpr uint16_t kMagic = 0x5C3A;
constexpr int kHeaderSize = 6;
constexpr int kFrameBuffer = 2048;
constexpr int kMaxPayload = kFrameBuffer - kHeaderSize;
constexpr int kChunkBytes = 1024;
constexpr int kDefaultPort = 1880;

// Socket error numbers as the protocol's callers report them.
enum SocketError : int {
    WSAEINTR = 10004,
    WSAEBADF = 10009,
    WSAEACCES = 10013,
    WSAEFAULT = 10014,
    WSAEINVAL = 10022,
    WSAEMFILE = 10024,
    WSAEWOULDBLOCK = 10035,
    WSAEALREADY = 10037,
    WSAENOTSOCK = 10038,
    WSAEDESTADDRREQ = 10039,
    WSAEMSGSIZE = 10040,
    WSAEADDRINUSE = 10048,
    WSAEADDRNOTAVAIL = 10049,
    WSAENETDOWN = 10050,
    WSAENETUNREACH = 10051,
    WSAECONNABORTED = 10053,
    WSAECONNRESET = 10054,
    WSAENOBUFS = 10055,
    WSAEISCONN = 10056,
    WSAENOTCONN = 10057,
    WSAESHUTDOWN = 10058,
    WSAETIMEDOUT = 10060,
    WSAECONNREFUSED = 10061,
    WSAEHOSTUNREACH = 10065,
    WSAHOST_NOT_FOUND = 11001,
};
int socket_error_from_errno(int err);

// Trace lines ("Received: %d (%d)", "Sent: ...", "msgheader invalid: ..."). Off unless a sink is set.
using TraceSink = std::function<void(const std::string&)>;
void set_trace_sink(TraceSink sink);

bool MakeSocketAddress(void* sockaddr_in_out, const char* host, int port);

class CTSocket
{
  public:
    CTSocket() = default;
    virtual ~CTSocket();
    CTSocket(const CTSocket&) = delete;
    CTSocket& operator=(const CTSocket&) = delete;

    bool Create(int localPort, int type, const char* localHost, bool blocking);
    virtual bool Close(int lingerSeconds); // < 0: no linger
    // A non-blocking connect that is in progress is waited for (at most connectTimeoutMs).
    virtual bool Connect(const char* host, int port);
    virtual void OnError(int) {}
    int Send(const void* bytes, int length); // bytes taken, 0 on failure or would-block
    int Receive(void* buffer, int size);     // bytes, 0 would-block, -1 failure or closed
    bool Select(bool* readable, bool* writable, bool* error);
    bool IsWritable();
    bool IsConnected() const { return handle_ != -1; }
    void SetNonBlocking(bool on);
    // Waits until readable or writable, at most ms; false on time-out.
    bool WaitReady(bool write, int ms);

    int handle() const { return handle_; }
    void AdoptHandle(int fd);
    int lastError = 0;
    int connectTimeoutMs = 10000;

  protected:
    void Fail(int wsaError);
    int handle_ = -1;
    bool nonBlocking_ = false;
    int protocolMark_ = 0;
};

class MsgChannel : public CTSocket
{
  public:
    MsgChannel();
    bool SendFrame(uint16_t type, const void* payload, int length, bool retry);
    // True when a whole frame was taken; length -1 when the connection is gone.
    bool ReceiveFrame(uint16_t& type, void* buffer, int& length);
    bool WaitFrame(uint16_t& type, void* buffer, int& length, int seconds);
    void Drain();
    // Drops what an earlier connection left unread or unsent: a new one starts clean.
    void Forget();

    int incompleteTimeoutSeconds = 30;
    uint16_t lastRequestType = 0;
    uint16_t lastReceivedType = 0;
    // Set when the peer sent what no gateway server sends (a bad header); cleared by nothing.
    bool protocolError = false;

  private:
    bool FlushPending(bool retry);
    CTRingBuffer ring_;
    unsigned char frame_[kFrameBuffer];
    unsigned char pending_[kFrameBuffer];
    int pendingLength_ = 0;
    int64_t incompleteSince_ = 0;
};

struct TransferRecord {
    FILE* file = nullptr;
    std::string path;
    int64_t lastChunk = -1; // sending: the next chunk's number - 1; receiving: the last written
    bool sending = false;
    uint16_t completionType = 0;
    uint32_t size = 0;
    int resends = 0;
    bool complete = false;
};

class CMTMsgProc : public MsgChannel
{
  public:
    ~CMTMsgProc() override;
    void OnError(int code) override;
    virtual void Reset();
    bool ProcessOnce();
    // The reply type for a frame (0: none); buffer holds kFrameBuffer bytes, length in and out.
    uint16_t Dispatch(uint16_t dispatchType, uint16_t receivedType, unsigned char* buffer, int& length);
    bool OpenUpload(uint16_t completionType, const std::string& path, unsigned char* announcement);
    bool OpenDownload(uint16_t completionType, const std::string& path, const unsigned char* announcement);
    void CloseTransfer();
    bool Transferring() const { return transfer_ != nullptr; }
    // A sender gives up after this many resend requests in one transfer.
    int maxResends = 16;
    // The most a download may hold, whatever the peer announces; a download also ends at the
    // size it announced.
    uint32_t maxReceiveBytes = 64u * 1024 * 1024;
    // Why the last transfer failed, in words: the rule the peer's frames broke, or the file that
    // could not be written ("" when no reason is known).
    std::string transferProblem;

  protected:
    virtual uint16_t Handle(uint16_t dispatchType, uint16_t receivedType, unsigned char* buf, int& len);
    uint16_t TransferReply(uint16_t receivedType, unsigned char* buf, int& len);
    uint16_t ChunkStep(uint16_t receivedType, unsigned char* buf, int& len);
    uint16_t EndStep(uint16_t receivedType, unsigned char* buf, int& len);
    uint16_t FinishSending(bool readError, unsigned char* buf, int& len);

    std::unique_ptr<TransferRecord> transfer_;
    uint16_t transferState_ = 0;
    bool awaiting_ = false;
    uint16_t savedType_ = 0;
    unsigned char saved_[kFrameBuffer];
    int savedLength_ = -1;
    int lastTransferStatus_ = 0; // of the transfer that ended last: 0 success
};

uint32_t read_be32(const unsigned char* p);
void write_be32(unsigned char* p, uint32_t v);

} // namespace gateway
