/*
 * Tests the gateway client's framing, chunked transfer and login protocol. Pair ties a MsgChannel
 * or GatewayClient to one end of a Unix socket pair. The test writes raw bytes to the other end
 * and reads frames from it, so split, joined, malformed and stale frames can be fed at will.
 * Transfer tests step the client with ProcessOnce and check chunk numbers and payloads on the
 * wire. GatewayPeerTest instead connects over loopback TCP to a gwtest::Peer for login, queries,
 * job submission and fetches. SplitLocation is checked on its own.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>

#include "manager/gateway/gateway_client.h"
#include "manager/tests/gateway_peer.h"

using namespace gateway;
using gwtest::be32;
using gwtest::frame;

namespace
{

namespace fs = std::filesystem;

// A channel on one end of a socket pair; the test writes and reads the other end raw.
struct Pair {
    // The test's end of the pair. A test that closes it sets it to -1 so the destructor does not
    // close it again.
    int raw = -1;
    Pair(CTSocket& s)
    {
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
        // The channel owns sv[0] and is non-blocking, so ReceiveFrame returns false at once when
        // no whole frame has arrived.
        s.AdoptHandle(sv[0]);
        s.SetNonBlocking(true);
        raw = sv[1];
    }
    ~Pair()
    {
        if (raw != -1)
            ::close(raw);
    }
    void Write(const std::string& bytes) { ASSERT_TRUE(gwtest::write_all(raw, bytes.data(), bytes.size())); }
    gwtest::Frame Read()
    {
        gwtest::Frame f;
        EXPECT_TRUE(gwtest::read_frame(raw, f));
        return f;
    }
};

std::string temp_dir()
{
    std::string tmpl = (fs::temp_directory_path() / "gwtestXXXXXX").string();
    // mkdtemp replaces the six X's in place inside tmpl's buffer and creates that directory.
    return mkdtemp(tmpl.data());
}

std::string read_file(const std::string& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Filler whose byte i is the letter (7i + i/1024) mod 26, so each 1024-byte chunk is shifted
// against the last and a chunk at the wrong offset shows. At i = 1024 it gives 7169 % 26 = 19,
// 't', where 7168 % 26 alone would give 's'.
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char('a' + (i * 7 + i / 1024) % 26);
    return s;
}

TEST(GatewayChannel, FramesFromSplitAndJoinedReads)
{
    MsgChannel ch;
    Pair p(ch);
    uint16_t type;
    unsigned char buf[kFrameBuffer];
    int len;
    // Six-byte header 5C 3A, then type 16 and length 5 as big-endian 16-bit values, then "hello".
    // Fed as 3, 5 and 3 bytes: neither a partial header nor a partial payload yields a frame.
    const std::string f16 = std::string("\x5C\x3A\x00\x10\x00\x05", 6) + "hello";
    p.Write(f16.substr(0, 3));
    EXPECT_FALSE(ch.ReceiveFrame(type, buf, len));
    p.Write(f16.substr(3, 5));
    EXPECT_FALSE(ch.ReceiveFrame(type, buf, len));
    p.Write(f16.substr(8));
    ASSERT_TRUE(ch.ReceiveFrame(type, buf, len));
    EXPECT_EQ(type, 16);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size_t(len)), "hello");

    // Two frames arrive in one write; WaitFrame hands them out one per call, in order.
    p.Write(frame(MsgOk, "a") + frame(MsgQueryList, "bc"));
    ASSERT_TRUE(ch.WaitFrame(type, buf, len, 1));
    EXPECT_EQ(type, MsgOk);
    ASSERT_TRUE(ch.WaitFrame(type, buf, len, 1));
    EXPECT_EQ(type, MsgQueryList);
    EXPECT_EQ(len, 2);
}

TEST(GatewayChannel, BadHeadersCostTheirSixBytes)
{
    MsgChannel ch;
    Pair p(ch);
    uint16_t type;
    unsigned char buf[kFrameBuffer];
    int len;
    std::vector<std::string> lines;
    set_trace_sink([&](const std::string& l) { lines.push_back(l); });
    // The first header carries 0x1234 in its place and is rejected with exactly one trace line.
    // Only its six bytes are skipped, so the frame after it is still found.
    p.Write(frame(MsgOk, "", 0x1234) + frame(MsgOk, "x"));
    EXPECT_FALSE(ch.ReceiveFrame(type, buf, len));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "\nmsgheader invalid: 5C3A 1234\n");
    ASSERT_TRUE(ch.WaitFrame(type, buf, len, 1));
    EXPECT_EQ(len, 1);
    // The sink captures lines by reference, so it is removed before lines goes out of scope.
    set_trace_sink(nullptr);

    // A length beyond the frame buffer is never copied.
    std::string huge = std::string("\x5C\x3A\x00\x01\x1F\xFF", 6) + std::string(3000, 'z');
    // Only the header promising 0x1FFF = 8191 bytes is sent. The channel drops it, and the next
    // frame "y" is read directly after.
    p.Write(huge.substr(0, 6));
    EXPECT_FALSE(ch.ReceiveFrame(type, buf, len));
    p.Write(frame(MsgOk, "y"));
    ASSERT_TRUE(ch.WaitFrame(type, buf, len, 1));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 1), "y");
}

TEST(GatewayChannel, AnIncompleteFrameIsDroppedAfterItsTimeOut)
{
    MsgChannel ch;
    // A zero limit makes the second ReceiveFrame already treat the waiting header as stale.
    ch.incompleteTimeoutSeconds = 0;
    Pair p(ch);
    uint16_t type;
    unsigned char buf[kFrameBuffer];
    int len;
    // A header promising 10 bytes, then a whole frame: the stale header goes, the frame is read.
    p.Write(std::string("\x5C\x3A\x00\x01\x00\x0A", 6));
    EXPECT_FALSE(ch.ReceiveFrame(type, buf, len)); // first seen
    EXPECT_FALSE(ch.ReceiveFrame(type, buf, len)); // timed out, dropped
    p.Write(frame(MsgFail, ""));
    ASSERT_TRUE(ch.WaitFrame(type, buf, len, 1));
    EXPECT_EQ(type, MsgFail);
}

TEST(GatewayChannel, APeerThatClosesEndsTheWaitAtOnce)
{
    MsgChannel ch;
    Pair p(ch);
    ::close(p.raw);
    p.raw = -1;
    uint16_t type;
    unsigned char buf[kFrameBuffer];
    int len = 0;
    EXPECT_FALSE(ch.WaitFrame(type, buf, len, 3600)); // the close ends the wait, not its limit
    // len becomes -1 when the wait ends because the peer closed.
    EXPECT_EQ(len, -1);
}

TEST(GatewayTransfer, A2048ByteFileGoesUpAsTwoChunksAndTheEnd)
{
    const std::string dir = temp_dir();
    const std::string src = dir + "/src.txt";
    std::ofstream(src, std::ios::binary) << pattern(2048);
    GatewayClient c;
    Pair p(c);
    ASSERT_TRUE(c.UploadFile(src));
    gwtest::Frame f = p.Read();
    EXPECT_EQ(f.type, MsgBeginTransfer);
    // The BeginTransfer payload is a single zero byte. The Ok written next lets the client start
    // sending chunks.
    EXPECT_EQ(f.payload, std::string(1, '\0'));
    p.Write(frame(MsgOk, ""));
    for (int i = 0; i < 10 && c.Transferring(); ++i)
        c.ProcessOnce();
    c.ProcessOnce();
    f = p.Read();
    EXPECT_EQ(f.type, MsgChunk);
    EXPECT_EQ(f.payload.substr(0, 4), be32(0));
    // A chunk is a 4-byte big-endian number, then up to 1024 data bytes. So 2048 bytes go as
    // chunks 0 and 1 of 1028 bytes each, followed by an empty EndTransfer.
    EXPECT_EQ(f.payload.size(), 1028u);
    f = p.Read();
    EXPECT_EQ(f.payload.substr(0, 4), be32(1));
    EXPECT_EQ(f.payload.substr(4), pattern(2048).substr(1024));
    f = p.Read();
    EXPECT_EQ(f.type, MsgEndTransfer);
    EXPECT_TRUE(f.payload.empty());
    fs::remove_all(dir);
}

TEST(GatewayTransfer, ASenderResumesAtTheChunkAskedFor)
{
    const std::string dir = temp_dir();
    const std::string src = dir + "/src.txt";
    std::ofstream(src, std::ios::binary) << pattern(3000);
    GatewayClient c;
    Pair p(c);
    ASSERT_TRUE(c.UploadFile(src));
    p.Read();
    p.Write(frame(MsgOk, ""));
    c.ProcessOnce(); // chunk 0
    c.ProcessOnce(); // chunk 1
    // Fail carrying be32(1) asks the sender to go back to chunk 1, so the wire shows 0, 1, then 1
    // again.
    p.Write(frame(MsgFail, be32(1)));
    c.ProcessOnce(); // the resend request: chunk 1 again
    std::vector<uint32_t> numbers;
    for (int i = 0; i < 3; ++i) {
        gwtest::Frame f = p.Read();
        numbers.push_back(read_be32(reinterpret_cast<const unsigned char*>(f.payload.data())));
    }
    EXPECT_EQ(numbers, (std::vector<uint32_t>{0, 1, 1}));
    fs::remove_all(dir);
}

TEST(GatewayTransfer, AReceiverAsksAgainAfterAGapEvenAfterChunkZero)
{
    const std::string dir = temp_dir();
    const std::string out = dir + "/out.txt";
    const std::string data = pattern(3000);
    GatewayClient c;
    Pair p(c);
    // Announcement: byte 0 is 2, and bytes 1 to 4 hold the 3000-byte size in host order via
    // memcpy, not big-endian like the chunk numbers.
    unsigned char ann[5] = {2};
    uint32_t size = uint32_t(data.size());
    std::memcpy(ann + 1, &size, 4);
    ASSERT_TRUE(c.OpenDownload(0, out, ann));
    // chunk(n) is the n-th 1024-byte slice behind its number. For 3000 bytes, chunk 2 holds the
    // last 952.
    auto chunk = [&](uint32_t n) { return frame(MsgChunk, be32(n) + data.substr(n * 1024, 1024)); };
    // Chunk 1 is missing, so after chunk 2 the receiver asks the sender to restart at chunk 0.
    p.Write(chunk(0) + chunk(2));
    c.ProcessOnce();
    c.ProcessOnce();
    gwtest::Frame ask = p.Read();
    EXPECT_EQ(ask.type, MsgFail);
    EXPECT_EQ(ask.payload, be32(0));
    // The sender goes back to chunk 0: written again at its place, no second request.
    p.Write(chunk(0) + chunk(1) + chunk(2) + frame(MsgEndTransfer, be32(0)));
    // At most 8 steps for the four frames written; the loop stops once the transfer ends.
    for (int i = 0; i < 8 && c.Transferring(); ++i)
        c.ProcessOnce();
    EXPECT_FALSE(c.Transferring());
    EXPECT_EQ(read_file(out), data);
    fs::remove_all(dir);
}

class GatewayPeerTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir = temp_dir();
        peer.Start();
    }
    void TearDown() override { fs::remove_all(dir); }
    bool Connect(GatewayClient& c)
    {
        c.replyTimeoutSeconds = gwtest::kClientLimitSeconds;
        c.transferTimeoutSeconds = gwtest::kClientLimitSeconds;
        // The socket must be created before the connect. ConnectAndRemember keeps host and port,
        // which GetHost and GetPort return later.
        return c.Create(0, SOCK_STREAM, nullptr, false) && c.ConnectAndRemember("127.0.0.1", peer.port);
    }
    gwtest::Peer peer;
    std::string dir;
};

TEST_F(GatewayPeerTest, LoginAndQueries)
{
    GatewayClient c;
    ASSERT_TRUE(Connect(c));
    EXPECT_FALSE(c.Login("ana", "wrong"));
    EXPECT_FALSE(c.loggedIn());
    std::vector<int> events;
    // Set after the failed login, so events holds only what the good login raises: EventLoggedIn
    // alone.
    c.SetCallback([&](int e, int) { events.push_back(e); });
    ASSERT_TRUE(c.Login("ana", "s3cret"));
    EXPECT_EQ(events, std::vector<int>{EventLoggedIn});
    uint32_t counter = 0;
    // The peer's fixed answers: counter 7, string REMOTE, list "UR-EN,AR-EN", and UR-EN's
    // description. An unknown pair gets a failure.
    ASSERT_TRUE(c.QueryInt(counter));
    EXPECT_EQ(counter, 7u);
    std::string s;
    ASSERT_TRUE(c.QueryString(s));
    EXPECT_EQ(s, "REMOTE");
    ASSERT_TRUE(c.QueryList(s));
    EXPECT_EQ(s, "UR-EN,AR-EN");
    ASSERT_TRUE(c.QueryWithArgument("UR-EN", s));
    EXPECT_EQ(s, "GEN|General;Law");
    EXPECT_FALSE(c.QueryWithArgument("XX-YY", s));
    std::string host;
    int port = 0;
    ASSERT_TRUE(c.GetHost(host) && c.GetPort(port));
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_EQ(port, peer.port);
}

TEST_F(GatewayPeerTest, SplitFramesAndSlowRepliesStillAnswer)
{
    // The peer splits its frames and delays each reply by 200 ms. Answers must still come within
    // the client's limits.
    peer.splitFrames = true;
    peer.replyDelayMs = 200;
    GatewayClient c;
    ASSERT_TRUE(Connect(c));
    ASSERT_TRUE(c.Login("ana", "s3cret"));
    std::string s;
    ASSERT_TRUE(c.QueryList(s));
    EXPECT_EQ(s, "UR-EN,AR-EN");
}

TEST_F(GatewayPeerTest, SubmitStatusAndFetch)
{
    const std::string src = dir + "/in.txt";
    const std::string text = pattern(2500);
    std::ofstream(src, std::ios::binary) << text;
    peer.result = pattern(2100);
    GatewayClient login;
    ASSERT_TRUE(Connect(login));
    ASSERT_TRUE(login.Login("ana", "s3cret"));
    // A separate job connection opened from the logged-in one. At the end the peer has counted one
    // open and one login.
    auto job = login.OpenConnection();
    ASSERT_TRUE(job);
    std::string err;
    std::vector<int> progress;
    ASSERT_TRUE(job->SubmitJob(
        0, "ur-en", "story.txt", src,
        [&](int e, int v) {
            if (e == EventUpload)
                progress.push_back(v);
        },
        "GENERAL", "", &err, 0x21))
        << err;
    EXPECT_EQ(job->currentJob(), 42);
    // Upload progress starts at 0 and ends at -1.
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), -1);
    {
        std::lock_guard<std::mutex> g(peer.lock);
        EXPECT_EQ(peer.uploaded, text);
        // The new-job text is "0,ur-en;story.txt" plus a closing NUL. The start payload is two
        // zero bytes, then GENERAL and a NUL.
        EXPECT_EQ(peer.newJobText, std::string("0,ur-en;story.txt") + '\0');
        EXPECT_EQ(peer.startJobPayload, std::string("\0\0GENERAL\0", 10));
        // 2500 bytes go up as chunks 0, 1 and 2: 1024, 1024 and 452 bytes.
        EXPECT_EQ(peer.uploadChunkNumbers, (std::vector<uint32_t>{0, 1, 2}));
    }
    // The flags argument 0x21 reaches the peer unchanged.
    EXPECT_EQ(peer.jobFlags, 0x21u);
    uint32_t status = 0;
    ASSERT_TRUE(job->GetJobStatus(42, status));
    EXPECT_EQ(status, 3u);
    const std::string out = dir + "/out.txt";
    // FetchResults is given a second temporary path next to the output path.
    ASSERT_TRUE(job->FetchResults(42, out, dir + "/second.tmp", nullptr));
    EXPECT_EQ(read_file(out), peer.result);
    EXPECT_FALSE(job->FetchResults(41, out, dir + "/second.tmp", nullptr)); // no such job
    EXPECT_EQ(peer.opens.load(), 1);
    EXPECT_EQ(peer.logins.load(), 1);
}

TEST_F(GatewayPeerTest, FetchWithAGapAndWithAPeerThatCloses)
{
    peer.result = pattern(3500);
    // The peer leaves out a chunk while sending the result; the client must ask again and still
    // end with the whole file.
    peer.gapOnFetch = true;
    GatewayClient login;
    ASSERT_TRUE(Connect(login));
    ASSERT_TRUE(login.Login("ana", "s3cret"));
    auto job = login.OpenConnection();
    ASSERT_TRUE(job);
    const std::string out = dir + "/out.txt";
    ASSERT_TRUE(job->FetchResults(42, out, dir + "/second.tmp", nullptr));
    EXPECT_EQ(read_file(out), peer.result);

    peer.gapOnFetch = false;
    // The peer closes the connection partway through the fetch; the call must fail.
    peer.closeMidFetch = true;
    auto job2 = login.OpenConnection();
    ASSERT_TRUE(job2);
    const std::string out2 = dir + "/out2.txt";
    EXPECT_FALSE(job2->FetchResults(42, out2, dir + "/second.tmp", nullptr));
    EXPECT_FALSE(fs::exists(out2)); // a cut-short download is not left as a result
}

TEST(GatewayLocation, HostAndPort)
{
    // Without a colon the port defaults to 1880. A port must be all digits within 1 to 65535, and
    // an empty host fails. Host and port are checked only for cases that succeed.
    const struct {
        const char* location;
        bool ok;
        const char* host;
        int port;
    } cases[] = {
        {"gw.example:2000", true, "gw.example", 2000},
        {"gw.example", true, "gw.example", 1880},
        {"gw:0", false, "gw", 1880},
        {"gw:65536", false, "gw", 1880},
        {"gw:12a", false, "gw", 1880},
        {":80", false, "", 80},
    };
    for (const auto& c : cases) {
        std::string host;
        int port = 0;
        EXPECT_EQ(SplitLocation(c.location, host, port), c.ok) << c.location;
        if (c.ok) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
        }
    }
}

} // namespace
