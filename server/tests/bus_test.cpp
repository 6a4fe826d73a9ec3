#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "platform/registry.h"
#include "server/com/bus_host.h"
#include "server/tests/bus_fixture.h"

namespace telvane::com
{
namespace
{

const std::string kOptions = "<t:Option Name=\"SourceLanguage\">ur</t:Option>"
                             "<t:Option Name=\"TranslationLanguage\">en</t:Option>";

TEST_F(PrivateBus, RegistrationThenActivationByACall)
{
    ASSERT_EQ(RunProgram({program_ + "/Telvane", "-RegServer"}), 0);
    std::ifstream service(ActivationFilePath());
    std::string text((std::istreambuf_iterator<char>(service)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "[D-BUS Service]\nName=" + std::string(kBusName) + "\nExec=\"" + program_ +
                        "/Telvane\" -Embedding\n");
    EXPECT_EQ(ServerPid(), 0);
    plat::registry_reset();
    std::string dump;
    plat::reg_dump_text(plat::HKEY_LOCAL_MACHINE, "Software", dump);
    for (const std::string& expected :
         {std::string("[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{0C70A17E-A553-4b54-9AE4-596E9F2BCBED}\\"
                      "LocalServer32]\n@ = sz:\"\\\"") + program_ + "/Telvane\\\"\"\n",
          std::string("Translation Engines\\Vantrel Ur to En Translation Engine 1.0]\n\"ProgID\" = "
                      "sz:\"BVKerrovaEnUrTranslationEngine.TranslationEngine.1\"\n\"SourceLanguage\" = sz:\"ur\"\n"
                      "\"TranslationLanguage\" = sz:\"en\"\n\"Version\" = sz:\"1.0.0.1\"\n"),
          std::string("[HKEY_LOCAL_MACHINE\\Software\\Classes\\AppID\\Telvane.exe]\n\"AppID\" = "
                      "sz:\"{F0CCE11D-4D5A-4a95-99FA-A712A372B249}\"\n")})
        EXPECT_NE(dump.find(expected), std::string::npos) << expected << "\n---\n" << dump;

    BusHost host;
    std::string engine = host.CreateEngine(); // starts the server
    pid_t server = ServerPid();
    EXPECT_GT(server, 0);
    EXPECT_EQ(host.TranslateText(engine, kOptions, "a < b"), "<Translation>T:a &lt; b</Translation>\n");
    EXPECT_EQ(host.Features(engine, "").rfind("<Features>&lt;VendorCode&gt;Kerrova", 0), 0u);
    host.Release(engine);
    EXPECT_TRUE(WaitForServerExit(10000)); // the last reference went
    EXPECT_THROW(host.Release(engine), sdbus::Error);

    ASSERT_EQ(RunProgram({program_ + "/Telvane", "/unregserver"}), 0);
    EXPECT_FALSE(std::filesystem::exists(ActivationFilePath()));
    plat::registry_reset();
    dump.clear();
    plat::reg_dump_text(plat::HKEY_LOCAL_MACHINE, "", dump);
    EXPECT_EQ(dump.find("0C70A17E"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("Ur to En"), std::string::npos);
    EXPECT_NE(dump.find("[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID]"), std::string::npos); // kept
    EXPECT_NE(dump.find("Translation Engines]"), std::string::npos);
}

TEST_F(PrivateBus, HostSourceAndSink)
{
    ASSERT_EQ(RunProgram({program_ + "/Telvane", "-RegServer"}), 0);
    BusHost host;
    std::string engine = host.CreateEngine();
    BusHost::Run run = host.Translate(engine, kOptions, {"one", "two", "three"});
    EXPECT_EQ(run.written, (std::vector<std::string>{"<Translation>T:one</Translation>\n",
                                                      "<Translation>T:two</Translation>\n",
                                                      "<Translation>T:three</Translation>\n"}));
    EXPECT_EQ(run.finished, std::vector<int32_t>{1});

    BusHost::Run failing = host.Translate(engine, kOptions, {"one", "two", "three"}, 2);
    EXPECT_EQ(failing.written.size(), 1u);
    EXPECT_EQ(failing.finished, std::vector<int32_t>{0});
    host.Release(engine);
    EXPECT_TRUE(WaitForServerExit(10000));
}

TEST_F(PrivateBus, TranslateTextFromPython)
{
    if (!std::filesystem::exists("/usr/lib/python3/dist-packages/dbus"))
        GTEST_SKIP() << "python3-dbus is not installed";
    ASSERT_EQ(RunProgram({program_ + "/Telvane", "-RegServer"}), 0);
    std::string script =
        "import dbus\n"
        "b = dbus.SessionBus()\n"
        "name = 'BVKerrovaEnUrTranslationEngine.TranslationEngine'\n"
        "path = b.get_object(name, '/TranslationEngine').CreateInstance(dbus_interface='KerrovaEngineLib.ClassFactory')\n"
        "e = dbus.Interface(b.get_object(name, path), 'KerrovaEngineLib.IBrevantTranslationEngine')\n"
        "print(e.TranslateText('" + kOptions + "', 'سلام'), end='')\n"
        "print(e.Invoke(3, ['" + kOptions + "', 'x']), end='')\n";
    std::string out;
    EXPECT_EQ(RunProgram({"/usr/bin/python3", "-c", script}, &out), 0);
    EXPECT_EQ(out, "<Translation>T:سلام</Translation>\n<Translation>T:x</Translation>\n");
    EXPECT_TRUE(WaitForServerExit(10000)); // python left without Release: its reference went with it
}

TEST_F(PrivateBus, HostKilledMidRunReleasesItsObjects)
{
    std::ofstream(root_ + "/story.txt") << "one\ntwo #sleep=1500\nthree\n";
    plat::Process host;
    plat::ProcessOptions options;
    options.stdout_path = root_ + "/host.out";
    options.stderr_path = root_ + "/host.err";
    ASSERT_EQ(host.start({TELVANE_HOST_PATH, "--server", program_ + "/Telvane", root_ + "/story.txt"}, options), 0);
    // Wait until the second chunk is with the engine, then end the host.
    for (int i = 0; i < 500; ++i) {
        std::ifstream log(log_);
        std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        if (all.find("request ") != std::string::npos && all.find("request ", all.find("request ") + 1) != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_t server = ServerPid();
    ASSERT_GT(server, 0);
    host.kill();
    host.wait(5000);
    // The run fails on its next call into the vanished host, and the server ends.
    EXPECT_TRUE(WaitForServerExit(15000));
}

TEST_F(PrivateBus, TelvaneHostTranslatesAFile)
{
    std::ofstream(root_ + "/story.txt") << "first line\n\nsecond <b>\r\n";
    std::string out;
    EXPECT_EQ(RunProgram({TELVANE_HOST_PATH, "--server", program_ + "/Telvane", root_ + "/story.txt"}, &out), 0);
    EXPECT_EQ(out, "T:first line\nT:second <b>\n");
    EXPECT_TRUE(WaitForServerExit(10000));
}

// The interface description in the tree is what the server exports.
TEST_F(PrivateBus, IntrospectionMatchesTheDescription)
{
    ASSERT_EQ(RunProgram({program_ + "/Telvane", "-RegServer"}), 0);
    BusHost host;
    std::string engine = host.CreateEngine();
    auto c = sdbus::createSessionBusConnection();
    std::string live;
    for (const std::string& path : {std::string(kFactoryPath), engine}) {
        std::string xml;
        sdbus::createProxy(*c, kBusName, path)->callMethod("Introspect")
            .onInterface("org.freedesktop.DBus.Introspectable").storeResultsTo(xml);
        live += xml;
    }
    std::ifstream in(KV_SOURCE_DIR "/server/com/KerrovaEngineLib.xml");
    std::string described((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t methods = 0;
    for (size_t at = described.find("<interface name=\""); at != std::string::npos;
         at = described.find("<interface name=\"", at + 1)) {
        std::string name = described.substr(at + 17, described.find('"', at + 17) - at - 17);
        if (name.find("ITranslation") != std::string::npos)
            continue; // the host's side
        size_t end = described.find("</interface>", at);
        size_t liveAt = live.find("<interface name=\"" + name + "\">");
        ASSERT_NE(liveAt, std::string::npos) << name;
        std::string liveInterface = live.substr(liveAt, live.find("</interface>", liveAt) - liveAt);
        for (size_t m = described.find("<method name=\"", at); m < end; m = described.find("<method name=\"", m + 1)) {
            std::string method = described.substr(m, described.find('"', m + 14) - m + 1);
            EXPECT_NE(liveInterface.find(method), std::string::npos) << name << " " << method;
            ++methods;
        }
    }
    EXPECT_EQ(methods, 10u);
    host.Release(engine);
    EXPECT_TRUE(WaitForServerExit(10000));
}

TEST_F(PrivateBus, SecondServerCannotTakeTheName)
{
    ASSERT_EQ(RunProgram({program_ + "/Telvane", "-RegServer"}), 0);
    BusHost host;
    std::string engine = host.CreateEngine();
    EXPECT_EQ(RunProgram({program_ + "/Telvane", "-Embedding"}), 1);
    host.Release(engine);
    EXPECT_TRUE(WaitForServerExit(10000));
}


TEST_F(PrivateBus, ABusThatGoesAwayEndsTheServerQuietly)
{
    plat::Process server;
    plat::ProcessOptions options;
    options.stderr_path = root_ + "/server.err";
    ASSERT_EQ(server.start({program_ + "/Telvane", "-Embedding"}, options), 0);
    for (int i = 0; i < 500 && ServerPid() <= 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(ServerPid(), 0);
    daemon_.kill();
    daemon_.wait(5000);
    ASSERT_EQ(server.wait(15000), plat::WAIT_OBJECT_0);
    EXPECT_EQ(server.term_signal(), 0); // not aborted by an uncaught bus error
    EXPECT_EQ(server.exit_code(), 0);
}

} // namespace
} // namespace telvane::com
