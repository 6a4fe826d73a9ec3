// The gateway client against a hostile server: what a server sends cannot make the client store,
// ask or wait without bound, garbage is no refused login, and a failed refresh keeps the systems.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "manager/core/app.h"
#include "manager/core/notify.h"
#include "manager/gateway/gateway_systems.h"
#include "manager/tests/gateway_hostile_peer.h"
#include "manager/tests/vyr_fixture.h"

using namespace vyr;

namespace
{

constexpr uint32_t kUrEn = 32u << 16 | 9;

class HostileGatewayTest : public VyrTest
{
  protected:
    void SetUp() override
    {
        VyrTest::SetUp();
        peer.Start();
        LoginConnection().Close(-1);
        LoginConnection().replyTimeoutSeconds = hostile::kClientLimitSeconds;
        App().tempFolder = dir_;
        Import("[HKCU\\Software\\Kerrova\\VYR\\CS_Systems\\REMOTE]\n\"Location\" = sz:\"127.0.0.1:" +
               std::to_string(peer.port) +
               "\"\n\"Updated\" = dword:3\n[HKCU\\Software\\Kerrova\\VYR\\CS_Systems\\REMOTE\\UR-EN]\n");
        Reload();
    }
    void TearDown() override
    {
        LoginConnection().Close(-1);
        App().systems.clear();
        VyrTest::TearDown();
    }
    void Reload()
    {
        App().systems.clear();
        App().LoadSettings();
    }
    std::string Remote() { return Dump("HKCU", "Software\\Kerrova\\VYR\\CS_Systems"); }
    hostile::Peer peer;
};

TEST_F(HostileGatewayTest, GarbageForALoginIsAProtocolErrorNotARefusal)
{
    EXPECT_EQ(ConnectGateway(kUrEn, "ana", "wrong"), -2);
    peer.garbageLogin = true;
    // Garbage holds no frame and the peer stays silent, so only the reply limit ends this wait:
    // a short one, as the answer is the same whether the garbage came before it or not.
    LoginConnection().replyTimeoutSeconds = 1;
    EXPECT_EQ(ConnectGateway(kUrEn, "ana", "s3cret"), kGatewayProtocolError);
    EXPECT_FALSE(LoginConnection().loggedIn());
}

// Silence until the reply limit is said as such; garbage is not taken for silence.
TEST_F(HostileGatewayTest, ALoginLeftUnansweredIsSaidToHaveHadNoAnswerInTime)
{
    std::vector<std::string> notices;
    NoticeSink old = SetNoticeSink([&](NoticeKind, const std::string& text) { notices.push_back(text); });
    LoginConnection().replyTimeoutSeconds = 1;
    for (bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "silent" : "garbage");
        notices.clear();
        peer.silentLogin = silent;
        peer.garbageLogin = !silent;
        LoginConnection().Close(-1);
        EXPECT_EQ(ConnectGateway(kUrEn, "ana", "s3cret"), kGatewayProtocolError);
        const std::string said = notices.empty() ? "" : notices.back();
        EXPECT_EQ(said.find("did not answer the login within 1 s") != std::string::npos, silent) << said;
    }
    SetNoticeSink(old);
}

TEST_F(HostileGatewayTest, AFailedRefreshKeepsTheSystemsThereAre)
{
    const std::string before = Remote();
    const struct {
        const char* what;
        size_t items, dropAfter;
        const char* name;
    } cases[] = {
        {"a list without end", 100000, 0, "REMOTE"},
        {"a connection dropped inside the list", 50, 10, "REMOTE"},
        {"a server name that is no key", 2, 0, ".."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoginConnection().Close(-1);
        peer.listItems = c.items;
        peer.dropListAfter = c.dropAfter;
        peer.systemName = c.name;
        peer.argQueries = 0;
        EXPECT_EQ(ConnectGateway(kUrEn, "ana", "s3cret"), 0); // the login itself stands
        EXPECT_EQ(Remote(), before);
        EXPECT_GE(App().LookupSystem(kUrEn, true), 0);
        // Nothing was asked about items of a list that did not come whole.
        EXPECT_EQ(peer.argQueries.load(), 0u);
    }
    EXPECT_LT(peer.itemsSent.load(), 100000u);
    // A list that comes whole replaces the old one.
    LoginConnection().Close(-1);
    peer.listItems = 3;
    peer.dropListAfter = 0;
    peer.systemName = "REMOTE";
    EXPECT_EQ(ConnectGateway(kUrEn, "ana", "s3cret"), 0);
    EXPECT_NE(Remote().find("REMOTE\\P00002]"), std::string::npos) << Remote();
    EXPECT_EQ(peer.argQueries.load(), 3u);
}

TEST_F(HostileGatewayTest, ADownloadHoldsNoMoreThanAnnouncedNorMoreThanAJobMay)
{
    Import("[HKCU\\Software\\Kerrova\\VYR]\n\"GatewayMaxJobBytes\" = dword:000186a0\n");
    const struct {
        const char* what;
        uint32_t announced;
        size_t sent;
        bool refused; // at the announcement, before any chunk
    } cases[] = {
        {"ten bytes announced, 32 MiB sent", 10, 32 << 20, false},
        {"nothing announced, 32 MiB sent", 0, 32 << 20, false},
        {"more announced than a job may hold", 32 << 20, 32 << 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoginConnection().Close(-1);
        peer.counter = 3;
        peer.announced = c.announced;
        peer.streamBytes = c.sent;
        peer.bytesSent = 0;
        ASSERT_EQ(ConnectGateway(kUrEn, "ana", "s3cret"), 0);
        const std::string in = Write("job/in.txt", "source text");
        peer.download = in;
        peer.keep = dir_ + "/kept.txt";
        std::filesystem::remove(peer.keep);
        EXPECT_EQ(RemoteTranslateFile(0, in, 0, 0, true, "in.txt"), -4);
        EXPECT_FALSE(std::filesystem::exists(in));
        EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/job"));
        // The client hung up instead of taking it all, and wrote no byte past the smaller limit.
        EXPECT_LT(peer.bytesSent.load(), c.sent);
        if (c.refused) {
            EXPECT_FALSE(std::filesystem::exists(peer.keep));
        } else {
            ASSERT_TRUE(std::filesystem::exists(peer.keep)) << "the download was never opened";
            EXPECT_LE(std::filesystem::file_size(peer.keep), c.announced);
        }
    }
    peer.keep.clear();
    // What was announced and fits comes through.
    LoginConnection().Close(-1);
    peer.announced = 5000;
    peer.streamBytes = 5000;
    ASSERT_EQ(ConnectGateway(kUrEn, "ana", "s3cret"), 0);
    const std::string in = Write("job/in.txt", "source text");
    EXPECT_EQ(RemoteTranslateFile(0, in, 0, 0, true, "in.txt"), 42);
    EXPECT_EQ(Read(in), std::string(5000, 'r'));
}

TEST_F(HostileGatewayTest, ATrickleEndsWithTheJobsTimeLimit)
{
    Import("[HKCU\\Software\\Kerrova\\VYR]\n\"GatewayJobWait\" = dword:2\n");
    peer.counter = 3;
    peer.announced = 1 << 20;
    peer.trickleChunks = 2000; // 100 s of 10 bytes each 50 ms, unless the client ends it
    ASSERT_EQ(ConnectGateway(kUrEn, "ana", "s3cret"), 0);
    const std::string in = Write("job/in.txt", "source text");
    EXPECT_EQ(RemoteTranslateFile(0, in, 0, 0, true, "in.txt"), -4);
    EXPECT_FALSE(std::filesystem::exists(in));
    EXPECT_LT(peer.bytesSent.load(), 2000u * 10);
}

TEST_F(HostileGatewayTest, AJobWithoutANumberIsNoSuccess)
{
    peer.counter = 3;
    peer.jobNumber = 0;
    ASSERT_EQ(ConnectGateway(kUrEn, "ana", "s3cret"), 0);
    const std::string in = Write("job/in.txt", "source text");
    EXPECT_EQ(RemoteTranslateFile(0, in, 0, 0, false, "in.txt"), -8);
    EXPECT_EQ(RemoteTranslateFile(0, in, 0, 0, true, "in.txt"), -8);
}

} // namespace
