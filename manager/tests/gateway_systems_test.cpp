/*
 * Drives the manager's gateway-backed systems against a loopback gwtest::Peer. SetUp starts the
 * peer first, because its port goes into the imported Location value. It then writes one REMOTE
 * location with Updated = 3 and a UR-EN system, and loads the app settings from that registry.
 * Each test logs in, translates or asks for job status and results through the exported calls,
 * then checks the return codes and a dump of the CS_Systems key. The last two tests run vyrctl in
 * its own process against the same peer, feeding the password on standard input.
 */
#include <gtest/gtest.h>

#include "manager/core/app.h"
#include "manager/gateway/gateway_systems.h"
#include "manager/tests/gateway_peer.h"
#include "manager/tests/vyr_fixture.h"

using namespace vyr;

namespace
{

// Key the tests use for UR-EN: 32 in the upper 16 bits and 9 in the lower. With its halves swapped
// (9u << 16 | 32) it names a pair that no gateway system serves.
constexpr uint32_t kUrEn = 32u << 16 | 9;

class GatewaySystemsTest : public VyrTest
{
  protected:
    void SetUp() override
    {
        VyrTest::SetUp();
        peer.Start();
        // Drops any login left from an earlier test, so every test starts logged out.
        LoginConnection().Close(-1);
        LoginConnection().replyTimeoutSeconds = gwtest::kClientLimitSeconds;
        App().tempFolder = dir_;
        // Updated = 3 is the stored list counter. A server counter that differs makes a login
        // refresh the systems, as in the first test; an equal one leaves them alone, as in the
        // second.
        Import("[HKCU\\Software\\Kerrova\\VYR\\CS_Systems\\REMOTE]\n\"Location\" = sz:\"127.0.0.1:" +
               std::to_string(peer.port) +
               "\"\n\"Updated\" = dword:3\n[HKCU\\Software\\Kerrova\\VYR\\CS_Systems\\REMOTE\\UR-EN]\n");
        Reload();
    }
    void TearDown() override
    {
        LoginConnection().Close(-1);
        // Removes any provider a test installed, so a later test's login has nobody to ask.
        SetCredentialProvider(nullptr);
        App().systems.clear();
        VyrTest::TearDown();
    }
    // Clears the in-memory systems before LoadSettings, so only what the registry now holds is
    // served.
    void Reload()
    {
        App().systems.clear();
        App().LoadSettings();
    }
    // Text dump of the whole CS_Systems key, compared before and after a call to see whether the
    // registry changed.
    std::string Remote() { return Dump("HKCU", "Software\\Kerrova\\VYR\\CS_Systems"); }
    gwtest::Peer peer;
};

TEST_F(GatewaySystemsTest, LoginRefreshesTheSystemsWhenTheServerListIsNewer)
{
    ASSERT_EQ(ConnectGateway(kUrEn, "ana", "s3cret"), 0);
    const std::string reg = Remote();
    EXPECT_NE(reg.find("REMOTE\\UR-EN]"), std::string::npos) << reg;
    EXPECT_NE(reg.find("REMOTE\\AR-EN]"), std::string::npos) << reg; // the empty item between is skipped
    // In the peer's tests, UR-EN's description is "GEN|General;Law". The piece "GEN|General"
    // becomes the value General = GEN.
    EXPECT_NE(reg.find("\"General\" = sz:\"GEN\""), std::string::npos) << reg;
    EXPECT_EQ(reg.find("Law"), std::string::npos) << reg; // a piece without '|' names no domain
    EXPECT_NE(reg.find("\"LastLogin\" = sz:\"ana\""), std::string::npos);
    EXPECT_EQ(reg.find("s3cret"), std::string::npos);     // only the user name is kept
    EXPECT_GE(App().LookupSystem(1u << 16 | 9, true), 0); // AR-EN is served now
    // Logged in to the same host and port: no second login.
    const int logins = peer.logins.load(); // the login connection's and the refresh's own
    // Already logged in to the same host and port, so the peer's login count must stay where it
    // was.
    EXPECT_EQ(ConnectGateway(kUrEn, "ana", "s3cret"), 0);
    EXPECT_EQ(peer.logins.load(), logins);
}

TEST_F(GatewaySystemsTest, AnUnchangedCounterLeavesTheRegistryAlone)
{
    // Server counter equal to the stored Updated = 3, so no refresh: the dump must match byte for
    // byte.
    peer.listCounter = 3;
    const std::string before = Remote();
    ASSERT_EQ(ConnectGateway(kUrEn, "ana", "s3cret"), 0);
    EXPECT_EQ(Remote(), before);
}

TEST_F(GatewaySystemsTest, ConnectCodes)
{
    EXPECT_EQ(ConnectGateway(9u << 16 | 32, "ana", "s3cret"), -1); // no gateway system of the pair
    EXPECT_EQ(ConnectGateway(kUrEn, "ana", "wrong"), -2);
    EXPECT_FALSE(LoginConnection().loggedIn());
    // Points the location at port 1 on loopback, where the peer does not listen. Reload picks up
    // the change, so the connect fails with -3.
    Import("[HKCU\\Software\\Kerrova\\VYR\\CS_Systems\\REMOTE]\n\"Location\" = sz:\"127.0.0.1:1\"\n");
    Reload();
    EXPECT_EQ(ConnectGateway(kUrEn, "ana", "s3cret"), -3);
}

TEST_F(GatewaySystemsTest, ServerNamesNeverLeaveTheirKey)
{
    // A system name that tries to climb out of the REMOTE key. Storing it must not create the
    // Systems key two levels up, which Dump reports as "<missing>".
    peer.systemName = "..\\..\\Systems\\vada";
    EXPECT_EQ(StoreRemoteSystems("127.0.0.1:" + std::to_string(peer.port), "ana", "s3cret"), 0);
    EXPECT_EQ(Dump("HKCU", "Software\\Kerrova\\VYR\\Systems"), "<missing>");
}

TEST_F(GatewaySystemsTest, RemoteTranslationWithAndWithoutWaiting)
{
    // Equal counter, so the connect makes no refresh and only the job calls talk to the peer.
    peer.listCounter = 3;
    const std::string in = Write("job/in.txt", "source text");
    EXPECT_EQ(RemoteTranslateFile(0, in, 0, 0, true, "in.txt"), -9); // not logged in
    ASSERT_EQ(ConnectGateway(kUrEn, "ana", "s3cret"), 0);
    // Without waiting, the call returns the peer's job number 42 and leaves the input file as the
    // source text.
    EXPECT_EQ(RemoteTranslateFile(0, in, 0x1, 0x2, false, "in.txt"), 42);
    EXPECT_EQ(Read(in), "source text");
    // The flag arguments 0x1 and 0x2 arrive at the peer as bits 4 and 1; this pins that mapping.
    EXPECT_EQ(peer.jobFlags, (1u << 4) | (1u << 1));
    // The peer reports 9, then 10. With waiting, the call keeps asking until 10 and then writes
    // the result over the input file.
    peer.statuses = {9, 10};
    EXPECT_EQ(RemoteTranslateFile(0, in, 0, 0, true, "in.txt"), 42);
    EXPECT_EQ(Read(in), "translated text");
    {
        std::lock_guard<std::mutex> g(peer.lock);
        EXPECT_EQ(peer.uploaded, "source text");
    }
    // A job whose result never comes: the source is not handed back as its translation.
    peer.sendNoResult = true;
    Write("job/in.txt", "source again");
    // With no result sent, the call gives -4 and the input path is removed, not left holding the
    // source.
    EXPECT_EQ(RemoteTranslateFile(0, in, 0, 0, true, "in.txt"), -4);
    EXPECT_FALSE(std::filesystem::exists(in));
}

TEST_F(GatewaySystemsTest, JobExportCodes)
{
    int status = -1;
    EXPECT_EQ(GatewayJobStatus(kUrEn, 42, &status), -3); // not logged in
    EXPECT_EQ(GatewayJobResults(kUrEn, -1, nullptr), -4);
    peer.listCounter = 3;
    ASSERT_EQ(ConnectGateway(kUrEn, "ana", "s3cret"), 0);
    // Status codes: -1 for a pair with no gateway system, -2 for a negative job, 0 with the peer's
    // status 3 for job 42.
    EXPECT_EQ(GatewayJobStatus(9u << 16 | 32, 42, &status), -1);
    EXPECT_EQ(GatewayJobStatus(kUrEn, -1, &status), -2);
    EXPECT_EQ(GatewayJobStatus(kUrEn, 42, &status), 0);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(GatewayJobResults(kUrEn, -1, nullptr), -3); // the last applicable code counts
    EXPECT_EQ(GatewayJobResults(9u << 16 | 32, 42, "x"), -1);
    // A status of 10 lets the results call fetch the peer's result into the given path.
    peer.statuses = {10};
    const std::string out = dir_ + "/result.txt";
    EXPECT_EQ(GatewayJobResults(kUrEn, 42, out.c_str()), 0);
    EXPECT_EQ(Read(out), "translated text");
}

TEST_F(GatewaySystemsTest, ALoginAsksTheCredentialProvider)
{
    peer.listCounter = 3;
    EXPECT_EQ(LoginForGatewayPair(kUrEn, 0), -13); // nobody to ask: the login fails
    std::string askedFor;
    // The provider fills in user and password for the location it is asked about; the test records
    // that location to check it is the peer's.
    SetCredentialProvider([&](const std::string& location, std::string& user, std::string& password) {
        askedFor = location;
        user = "ana";
        password = "s3cret";
    });
    EXPECT_EQ(LoginForGatewayPair(kUrEn, 0), 0);
    EXPECT_EQ(askedFor, "127.0.0.1:" + std::to_string(peer.port));
    EXPECT_EQ(LoginForGatewayPair(kUrEn, 0), 0);
    EXPECT_EQ(peer.logins.load(), 2);
}

} // namespace

#include "base/testsupport/testsupport.h"

namespace
{

// vyrctl in its own process against the loopback peer: a login, then a gateway job waited for.
TEST_F(GatewaySystemsTest, VyrctlConnectsAndTranslatesRemotely)
{
    peer.listCounter = 3;
    const std::string in = Write("story.txt", "source text\n");
    const std::string out = dir_ + "/out.txt";
    kvtest::RunOptions o;
    // The password goes to vyrctl on standard input, and VYR_LIBRARY tells it which library to
    // load.
    o.input = "s3cret\n";
    o.env = {std::string("VYR_LIBRARY=") + VYR_LIBRARY};
    kvtest::RunResult r = kvtest::run_program({VYRCTL, "connect", "--pair", "ur-en", "--user", "ana"}, o);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // A wrong password makes vyrctl exit with 1 and print the connect's -2.
    o.input = "wrong\n";
    r = kvtest::run_program({VYRCTL, "connect", "--pair", "ur-en", "--user", "ana"}, o);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("returned -2"), std::string::npos) << r.out;
    o.input = "s3cret\n";
    // --remote --wait submits a gateway job and waits for it. The peer's job number 42 shows in
    // the output and its result lands in the out file.
    r = kvtest::run_program({VYRCTL, "translate", "--pair", "ur-en", "--in", in, "--ienc", "utf-8", "--oenc",
                             "utf-8", "--out", out, "--remote", "--wait", "--user", "ana"},
                            o);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("job: 42"), std::string::npos) << r.out;
    EXPECT_EQ(Read(out), "translated text");
}

// A login that stands while the server's newer list of systems did not come or could not be kept
// succeeds with a warning, and the systems configured stay.
TEST_F(GatewaySystemsTest, VyrctlConnectWarnsWhenTheNewListIsNotKept)
{
    // One way a login can stand while the new list is not kept, with the warning vyrctl must print
    // for it.
    struct Case {
        const char* what;
        bool serverSendsNoList;
        std::vector<std::string> env;
        const char* warning;
    };
    const Case cases[] = {
        {"no list", true, {}, "did not send its new list of systems; the systems configured stay"},
        {"read-only registry",
         false,
         {"KERROVA_REGISTRY_READONLY=HKCU"},
         "the server's new list of systems could not be stored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty pair list plays a server that sends no list. With UR-EN listed, the list does
        // come, but the read-only registry setting keeps it from being stored.
        peer.pairs = c.serverSendsNoList ? std::vector<std::string>{} : std::vector<std::string>{"UR-EN"};
        const std::string before = Remote();
        kvtest::RunOptions o;
        o.input = "s3cret\n";
        o.env = c.env;
        o.env.push_back(std::string("VYR_LIBRARY=") + VYR_LIBRARY);
        kvtest::RunResult r = kvtest::run_program({VYRCTL, "connect", "--pair", "ur-en", "--user", "ana"}, o);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_NE(r.out.find(c.warning), std::string::npos) << r.out;
        // In both cases the CS_Systems key must be exactly as before.
        EXPECT_EQ(Remote(), before);
    }
}

} // namespace
