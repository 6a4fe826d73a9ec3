/*
 * Implements the client side of the gateway protocol on top of CMTMsgProc: parsing a host:port
 * location, logging in, single request/reply queries, submitting a job with its source-file
 * upload, and downloading a job's results. Query methods go through Request, which works only
 * after Login or OpenConnection has set loggedIn_. A transfer is opened first (UploadFile, or the
 * server's announcement during FetchResults) and then driven by RunTransfer, which calls
 * ProcessOnce until done_ is set. Handle, the override of CMTMsgProc's handler, records each
 * step's outcome in done_, failed_, progress_ and transferProblem, and RunTransfer reads them
 * between calls.
 */
#include "manager/gateway/gateway_client.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/socket.h>

namespace gateway
{
namespace
{
// Uses the steady clock so that transfer deadlines and stall timers do not jump when the wall
// clock is changed.
int64_t now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Clears a buffer that held a password in a way the compiler keeps.
void wipe(void* p, size_t n)
{
    // The volatile stores cannot be dropped, even though the buffer is dead right after the wipe.
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (n--)
        *v++ = 0;
}
} // namespace

// Parses "host" or "host:port", with the port defaulting to kDefaultPort. For example "gw" gives
// gw:1880, "gw:8080" gives gw:8080, and "gw:0", "gw:70000", "gw:8a" and ":80" all return false.
// host is written even when the result is false.
bool SplitLocation(const std::string& location, std::string& host, int& port)
{
    size_t colon = location.find(':');
    host = location.substr(0, colon);
    port = kDefaultPort;
    if (colon == std::string::npos)
        return !host.empty();
    std::string p = location.substr(colon + 1);
    // Allowing at most five digits keeps v from overflowing int before the range check.
    if (p.empty() || p.size() > 5)
        return false;
    int v = 0;
    for (char c : p) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > 65535)
        return false;
    port = v;
    return !host.empty();
}

// Calls CTSocket::Close directly, so destroying a client sends no EventClosed callback.
GatewayClient::~GatewayClient()
{
    if (handle_ != -1)
        CTSocket::Close(-1);
}

// Only the first reason is kept, so the rule a transfer broke first is not overwritten by later
// consequences. FetchResults clears transferProblem.
void GatewayClient::Blame(const std::string& why)
{
    if (transferProblem.empty())
        transferProblem = why;
}

// A callback passed with the call takes precedence over the stored callback_. If neither is set,
// the event is dropped.
void GatewayClient::Tell(const GatewayCallback& cb, int event, int value)
{
    if (cb)
        cb(event, value);
    else if (callback_)
        callback_(event, value);
}

// Reports EventClosed with lastError before closing. Any non-negative linger becomes 30 s and a
// negative one stays -1 (no linger).
bool GatewayClient::Close(int lingerSeconds)
{
    loggedIn_ = false;
    currentJob_ = 0;
    Tell(nullptr, EventClosed, lastError);
    return CTSocket::Close(lingerSeconds >= 0 ? 30 : -1);
}

// Close emits EventClosed as well, so the callback sees EventSocketError followed by EventClosed.
void GatewayClient::OnError(int code)
{
    Tell(nullptr, EventSocketError, code);
    Close(-1);
}

// Sends MsgClose first so the server learns of the reset, then drops any open transfer file.
void GatewayClient::Reset()
{
    SendFrame(MsgClose, nullptr, 0, true);
    CloseTransfer();
    Close(-1);
    currentJob_ = 0;
}

bool GatewayClient::ConnectAndRemember(const char* host, int port)
{
    // Forget runs before connecting, so bytes an earlier connection left unread are never parsed
    // as frames on this one.
    Forget();
    if (!CTSocket::Connect(host, port))
        return false;
    // host_ and port_ are remembered only after a successful connect; the host is cut to 63
    // characters.
    host_ = std::string(host).substr(0, 63);
    port_ = port;
    return true;
}

bool GatewayClient::GetHost(std::string& host) const
{
    // Before login the output is left unchanged and false is returned.
    if (!loggedIn_)
        return false;
    host = host_;
    return true;
}

bool GatewayClient::GetPort(int& port) const
{
    if (!loggedIn_)
        return false;
    port = port_;
    return true;
}

// Sends one frame and waits for exactly one reply. The reply type is not checked here, and reply
// keeps the raw payload, embedded NULs included. Returns false when not logged in, when the send
// fails, or when no frame arrives within replyTimeoutSeconds.
bool GatewayClient::Request(uint16_t type, const void* payload, int length, uint16_t& replyType,
                            std::string& reply)
{
    if (!loggedIn_)
        return false;
    Drain();
    if (!SendFrame(type, payload, length, true))
        return false;
    unsigned char buf[kFrameBuffer];
    int len = 0;
    if (!WaitFrame(replyType, buf, len, replyTimeoutSeconds))
        return false;
    reply.assign(reinterpret_cast<const char*>(buf), size_t(len));
    return true;
}

bool GatewayClient::Login(const std::string& user, const std::string& password)
{
    unsigned char buf[kFrameBuffer];
    // For example user "ann" and password "pw" give n = 7, the payload "ann;pw\0".
    const size_t n = user.size() + 1 + password.size() + 1;
    if (n > size_t(kMaxPayload))
        return false;
    std::memcpy(buf, user.data(), user.size());
    buf[user.size()] = ';';
    std::memcpy(buf + user.size() + 1, password.data(), password.size());
    buf[n - 1] = 0;
    bool sent = SendFrame(MsgLogin, buf, int(n), true);
    // The password is wiped from the stack whether or not the send succeeded; buf is then reused
    // for the reply.
    wipe(buf, n);
    if (!sent)
        return false;
    uint16_t type = 0;
    int len = 0;
    loginRefused_ = false;
    loginTimedOut_ = false;
    if (!WaitFrame(type, buf, len, replyTimeoutSeconds) || type != MsgOk) {
        // A MsgFail reply means the login was refused. No frame at all, with len not -1 (the
        // gone-connection mark), no protocol error and the socket still open, counts as a
        // time-out.
        loginRefused_ = type == MsgFail;
        loginTimedOut_ = type == 0 && len >= 0 && !protocolError && IsConnected();
        return false;
    }
    loggedIn_ = true;
    Tell(nullptr, EventLoggedIn, 0);
    return true;
}

// Opens a second connection to the remembered host and port with the same three timeouts. It
// authenticates with MsgOpen instead of credentials, and the stored callback is not copied. On any
// failure it returns nullptr, and the half-built client's destructor closes its socket.
std::unique_ptr<GatewayClient> GatewayClient::OpenConnection()
{
    if (!loggedIn_)
        return nullptr;
    auto c = std::make_unique<GatewayClient>();
    c->replyTimeoutSeconds = replyTimeoutSeconds;
    c->transferTimeoutSeconds = transferTimeoutSeconds;
    c->connectTimeoutMs = connectTimeoutMs;
    if (!c->Create(0, SOCK_STREAM, nullptr, false) || !c->ConnectAndRemember(host_.c_str(), port_))
        return nullptr;
    if (!c->SendFrame(MsgOpen, nullptr, 0, true))
        return nullptr;
    uint16_t type = 0;
    unsigned char buf[kFrameBuffer];
    int len = 0;
    if (!c->WaitFrame(type, buf, len, replyTimeoutSeconds) || type != MsgOk)
        return nullptr;
    c->loggedIn_ = true;
    return c;
}

bool GatewayClient::QueryInt(uint32_t& value)
{
    uint16_t t;
    std::string r;
    if (!Request(MsgQueryInt, nullptr, 0, t, r) || t != MsgOk || r.size() < 4)
        return false;
    // These four bytes are copied in host order, unlike the big-endian numbers elsewhere; reply
    // bytes beyond the fourth are ignored.
    std::memcpy(&value, r.data(), 4); // as the bytes come
    return true;
}

bool GatewayClient::QueryString(std::string& text)
{
    uint16_t t;
    if (!Request(MsgQueryString, nullptr, 0, t, text) || t != MsgOk)
        return false;
    // For example a payload "abc\0xyz" yields "abc".
    text = text.c_str(); // a terminator inside ends the text
    return true;
}

bool GatewayClient::QueryWithArgument(const std::string& argument, std::string& text)
{
    uint16_t t;
    if (argument.size() > size_t(kMaxPayload))
        return false;
    if (!Request(MsgQueryArg, argument.data(), int(argument.size()), t, text) || t != MsgOk)
        return false;
    text = text.c_str();
    return true;
}

// The server answers with a series of MsgQueryList frames of one item each, ended by a frame of
// any other type; only a MsgOk ending counts as success. Items are joined with commas and empty
// ones are skipped, so "a", "", "b", Ok gives "a,b". An immediate MsgOk gives an empty list.
bool GatewayClient::QueryList(std::string& text)
{
    uint16_t t;
    std::string item;
    text.clear();
    if (!Request(MsgQueryList, nullptr, 0, t, item))
        return false;
    for (size_t items = 0;; ++items) {
        // At most kMaxListItems item frames may come before the terminator; one more sets
        // protocolError.
        if (items > kMaxListItems) {
            protocolError = true;
            return false;
        }
        if (t == MsgQueryList) {
            item = item.c_str();
            if (!item.empty()) {
                if (!text.empty())
                    text += ",";
                text += item;
            }
        } else {
            return t == MsgOk;
        }
        unsigned char buf[kFrameBuffer];
        int len = 0;
        if (!WaitFrame(t, buf, len, replyTimeoutSeconds))
            return false;
        item.assign(reinterpret_cast<const char*>(buf), size_t(len));
    }
}

bool GatewayClient::GetJobStatus(int job, uint32_t& status)
{
    unsigned char n[4];
    write_be32(n, uint32_t(job));
    uint16_t t;
    std::string r;
    // Here the reply carries type MsgJobStatus rather than MsgOk, with a big-endian status.
    if (!Request(MsgJobStatus, n, 4, t, r) || t != MsgJobStatus || r.size() < 4)
        return false;
    status = read_be32(reinterpret_cast<const unsigned char*>(r.data()));
    return true;
}

bool GatewayClient::SelectJob(int job)
{
    unsigned char n[4];
    write_be32(n, uint32_t(job));
    uint16_t t;
    std::string r;
    return Request(MsgSelectJob, n, 4, t, r) && t == MsgOk;
}

// Only opens the source file and announces the upload with the client's one-byte 0 payload. The
// chunks are then sent by RunTransfer, for which done_, failed_ and progress_ are reset here.
bool GatewayClient::UploadFile(const std::string& path)
{
    if (!OpenUpload(0, path, nullptr))
        return false;
    const unsigned char zero = 0;
    if (!SendFrame(MsgBeginTransfer, &zero, 1, true)) {
        CloseTransfer();
        return false;
    }
    done_ = failed_ = false;
    progress_ = 0;
    return true;
}

// Ends in failure on any of three conditions: the overall limit transferLimitSeconds (0 or less
// disables it), a closed socket, or transferTimeoutSeconds without a true ProcessOnce. Progress is
// reported only when the whole percentage changes to a non-zero value, and -1 is always sent at
// the end. For example, a limit of 600 gives a deadline 600000 ms after the start.
bool GatewayClient::RunTransfer(int event, const GatewayCallback& cb)
{
    int lastReported = 0;
    int64_t lastMove = now_ms();
    const int64_t deadline = transferLimitSeconds > 0 ? lastMove + int64_t(transferLimitSeconds) * 1000 : 0;
    while (!done_) {
        if (deadline && now_ms() > deadline) {
            Blame("the gateway's answer broke a rule: its transfer did not end within " +
                  std::to_string(transferLimitSeconds) + " s");
            failed_ = true;
            break;
        }
        if (ProcessOnce()) {
            lastMove = now_ms();
            int p = int(progress_);
            if (p != lastReported && p != 0) {
                lastReported = p;
                Tell(cb, event, p);
            }
            continue;
        }
        if (!IsConnected()) {
            Blame("the gateway closed the connection before the transfer ended");
            failed_ = true;
            break;
        }
        if (now_ms() - lastMove > int64_t(transferTimeoutSeconds) * 1000) {
            Blame("the gateway's answer broke a rule: its transfer stood still for " +
                  std::to_string(transferTimeoutSeconds) + " s");
            failed_ = true;
            break;
        }
        // Idle polls sleep until the socket is readable, for at most 50 ms, instead of spinning.
        WaitReady(false, 50);
    }
    Tell(cb, event, -1);
    return !failed_;
}

// Runs MsgNewJob, then the upload, then MsgJobParams, then MsgStartJob, stopping at the first
// failure. step sets errorText before each stage, so it names the failing stage and is meaningful
// only on a false result. For example number 7, pair "en-de" and title "T" send "7,en-de;T\0", 10
// bytes.
bool GatewayClient::SubmitJob(int number, const std::string& pair, const std::string& title,
                              const std::string& sourcePath, const GatewayCallback& callback,
                              const std::string& firstText, const std::string& secondText,
                              std::string* errorText, uint32_t jobFlags)
{
    auto step = [&](const char* text) {
        if (errorText)
            *errorText = text;
    };
    step("Communications error!");
    std::string job = std::to_string(number) + "," + pair + ";" + title;
    if (job.size() + 1 > size_t(kMaxPayload))
        return false;
    uint16_t t;
    std::string r;
    if (!Request(MsgNewJob, job.c_str(), int(job.size() + 1), t, r))
        return false;
    step("Gateway rejected new job request!");
    if (t != MsgOk || r.size() < 4)
        return false;
    // The new job number comes back as the first four reply bytes, big-endian.
    currentJob_ = int(read_be32(reinterpret_cast<const unsigned char*>(r.data())));
    step("Error sending source text to Gateway!");
    if (!UploadFile(sourcePath))
        return false;
    Tell(callback, EventUpload, 0);
    if (!RunTransfer(EventUpload, callback))
        return false;
    step("Communications error!");
    unsigned char flags[4];
    write_be32(flags, jobFlags);
    if (!Request(MsgJobParams, flags, 4, t, r))
        return false;
    std::string start;
    if (!firstText.empty()) {
        // The offset counts from the start of the payload. For example "abc" and "xy" give 00 06
        // 'a' 'b' 'c' 00 'x' 'y'. An empty second text gives offset 0, and without a first text
        // the payload is two zero bytes and the second text is not sent.
        size_t offset = 2 + firstText.size() + 1;
        start.push_back(char(secondText.empty() ? 0 : (offset >> 8)));
        start.push_back(char(secondText.empty() ? 0 : (offset & 0xFF)));
        start += firstText;
        start.push_back('\0');
        start += secondText;
    } else {
        start.assign(2, '\0');
    }
    if (start.size() > size_t(kMaxPayload))
        return false;
    if (!Request(MsgStartJob, start.data(), int(start.size()), t, r))
        return false;
    step("Gateway rejected job start request!");
    return t == MsgOk;
}

// The paths and callback stored here are what Handle uses when the server announces each file
// (kind 1 to secondPath_, kind 2 to mainPath_). A kind whose path is empty is refused.
bool GatewayClient::FetchResults(int job, const std::string& mainPath, const std::string& secondPath,
                                 const GatewayCallback& callback)
{
    if (!SelectJob(job))
        return false;
    currentJob_ = job;
    mainPath_ = mainPath;
    secondPath_ = secondPath;
    transferCallback_ = callback;
    transferProblem.clear();
    if (!SendFrame(MsgFetchResults, nullptr, 0, true))
        return false;
    done_ = failed_ = false;
    progress_ = 0;
    bool ok = RunTransfer(EventDownload, callback);
    CloseTransfer(); // a download cut short is not left behind
    return ok;
}

// dispatchType picks the protocol stage and receivedType is the frame that arrived. The result is
// the reply type (0: none), with len set to the reply payload length.
uint16_t GatewayClient::Handle(uint16_t dispatchType, uint16_t receivedType, unsigned char* buf, int& len)
{
    switch (dispatchType) {
    case MsgBeginTransfer:
        if (receivedType == MsgBeginTransfer) {
            const std::string* path = len >= 1 && buf[0] == 1   ? &secondPath_
                                      : len >= 1 && buf[0] == 2 ? &mainPath_
                                                                : nullptr;
            // A length of at least five is needed for the kind byte plus the u32 size.
            if (!path || path->empty() || len < 5) {
                Blame("the gateway's answer broke a rule: it announced a download of no kind a result has");
                len = 0;
                return MsgFail;
            }
            if (!OpenDownload(0, *path, buf))
                Blame("the result cannot be written to " + *path + ": " + std::strerror(errno));
            else if (transfer_->size > maxReceiveBytes)
                Blame("the gateway's answer broke a rule: its download announced " +
                      std::to_string(transfer_->size) + " bytes, more than the " +
                      std::to_string(maxReceiveBytes) + " a job may hold (GatewayMaxJobBytes)");
            // Both a file that cannot be opened and an announcement larger than maxReceiveBytes
            // close the transfer, end the loop as failed and answer MsgFail.
            if (!transfer_ || transfer_->size > maxReceiveBytes) {
                CloseTransfer();
                done_ = failed_ = true;
                len = 0;
                return MsgFail;
            }
            Tell(transferCallback_, EventDownload, 0);
            progress_ = 0;
            len = 0;
            return MsgOk;
        }
        // The server's MsgOk to our upload announcement starts the sending by re-entering as a
        // chunk step.
        if (receivedType == MsgOk && transfer_ && transfer_->sending) {
            len = 0;
            return Handle(MsgChunk, MsgChunk, buf, len);
        }
        done_ = failed_ = true;
        len = 0;
        return 0;
    // A null transfer_ after ChunkStep means the transfer ended inside that step. Only an upload
    // ending with status 0 counts as success there; any other ending is a failure.
    case MsgChunk: {
        const bool sending = transfer_ && transfer_->sending;
        uint16_t reply = ChunkStep(receivedType, buf, len);
        if (!transfer_) { // the transfer ended here
            if (sending && lastTransferStatus_ == 0)
                progress_ = 100;
            else
                failed_ = true;
            done_ = true;
        } else if (transfer_->size) {
            long pos = std::ftell(transfer_->file);
            // Progress comes from the file position. For example 512 bytes read or written of 2048
            // gives 25.
            progress_ = pos > 0 ? double(pos) * 100.0 / transfer_->size : 0;
        }
        return reply;
    }
    case MsgEndTransfer:
        // Any frame other than the server's MsgEndTransfer ends the stage, and it is a failure
        // only if that frame is MsgFail.
        if (receivedType == MsgEndTransfer) {
            uint16_t r = EndStep(receivedType, buf, len);
            if (lastTransferStatus_ != 0)
                failed_ = true;
            return r;
        }
        done_ = true;
        failed_ = failed_ || receivedType == MsgFail;
        len = 0;
        return 0;
    case MsgFetchResults:
        // The answer to MsgFetchResults ends the download loop; anything but MsgOk marks failure.
        done_ = true;
        failed_ = failed_ || receivedType != MsgOk;
        len = 0;
        return 0;
    case 48:
        // MsgOk succeeds and MsgFail closes the transfer and fails. A four-byte MsgEndTransfer
        // status of 0 succeeds and any other value fails. A MsgEndTransfer of another length ends
        // the loop with failed_ unchanged, and other types are ignored without ending it.
        if (receivedType == MsgOk) {
            failed_ = false;
        } else if (receivedType == MsgFail) {
            CloseTransfer();
            failed_ = true;
        } else if (receivedType == MsgEndTransfer) {
            if (len == 4) {
                if (read_be32(buf) == 0) {
                    failed_ = false;
                } else {
                    CloseTransfer();
                    failed_ = true;
                }
            }
        } else {
            len = 0;
            return 0;
        }
        done_ = true;
        len = 0;
        return 0;
    default:
        return CMTMsgProc::Handle(dispatchType, receivedType, buf, len);
    }
}

} // namespace gateway
