#include <cstdlib>
#include <gtest/gtest.h>
#include <signal.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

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
    // Registration runs and exits on its own; it must not leave a server running, which is why
    // ServerPid() must still be 0 below.
    ASSERT_EQ(RunProgram({program_ + "/Telvane", "-RegServer"}), 0);
    std::ifstream service(ActivationFilePath());
    std::string text((std::istreambuf_iterator<char>(service)), std::istreambuf_iterator<char>());
    // The Exec line quotes the program path and adds -Embedding, the same switch other tests use
    // to start the server by hand.
    EXPECT_EQ(text, "[D-BUS Service]\nName=" + std::string(kBusName) + "\nExec=\"" + program_ +
                        "/Telvane\" -Embedding\n");
    EXPECT_EQ(ServerPid(), 0);
    plat::registry_reset();
    std::string dump;
    plat::reg_dump_text(plat::HKEY_LOCAL_MACHINE, "Software", dump);
    // Each block only has to appear somewhere in the dump as a substring; the second block starts
    // in the middle of its key, so the parent path above "Translation Engines" is not pinned down.
    for (const std::string& expected :
         {std::string(
              "[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{0C70A17E-A553-4b54-9AE4-596E9F2BCBED}\\"
              "LocalServer32]\n@ = sz:\"\\\"") +
              program_ + "/Telvane\\\"\"\n",
          std::string(
              "Translation Engines\\Vantrel Ur to En Translation Engine 1.0]\n\"ProgID\" = "
              "sz:\"BVKerrovaEnUrTranslationEngine.TranslationEngine.1\"\n\"SourceLanguage\" = sz:\"ur\"\n"
              "\"TranslationLanguage\" = sz:\"en\"\n\"Version\" = sz:\"1.0.0.1\"\n"),
          std::string("[HKEY_LOCAL_MACHINE\\Software\\Classes\\AppID\\Telvane.exe]\n\"AppID\" = "
                      "sz:\"{F0CCE11D-4D5A-4a95-99FA-A712A372B249}\"\n")})
        EXPECT_NE(dump.find(expected), std::string::npos) << expected << "\n---\n" << dump;

    BusHost host;
    // No server is running yet, so this first call starts it through the activation file written
    // above.
    std::string engine = host.CreateEngine(); // starts the server
    pid_t server = ServerPid();
    EXPECT_GT(server, 0);
    // The '<' in the input comes back escaped as "&lt;" inside the Translation element.
    EXPECT_EQ(host.TranslateText(engine, kOptions, "a < b"), "<Translation>T:a &lt; b</Translation>\n");
    // rfind with position 0 is a prefix test: the Features text has to begin with an escaped
    // "<VendorCode>Kerrova".
    EXPECT_EQ(host.Features(engine, "").rfind("<Features>&lt;VendorCode&gt;Kerrova", 0), 0u);
    host.Release(engine);
    EXPECT_TRUE(WaitForServerExit()); // the last reference went
    // The released engine's path no longer answers, so a second Release has to fail with a bus
    // error.
    EXPECT_THROW(host.Release(engine), sdbus::Error);

    // The unregister switch is also accepted in lower case with a leading '/'.
    ASSERT_EQ(RunProgram({program_ + "/Telvane", "/unregserver"}), 0);
    EXPECT_FALSE(std::filesystem::exists(ActivationFilePath()));
    plat::registry_reset();
    dump.clear();
    plat::reg_dump_text(plat::HKEY_LOCAL_MACHINE, "", dump);
    EXPECT_EQ(dump.find("0C70A17E"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("Ur to En"), std::string::npos);
    // Only the entries that registration added are removed; their shared parent keys CLSID and
    // Translation Engines stay.
    EXPECT_NE(dump.find("[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID]"), std::string::npos); // kept
    EXPECT_NE(dump.find("Translation Engines]"), std::string::npos);
}

TEST_F(PrivateBus, HostSourceAndSink)
{
    ASSERT_EQ(RunProgram({program_ + "/Telvane", "-RegServer"}), 0);
    BusHost host;
    std::string engine = host.CreateEngine();
    // A run that reads from the host's own source and writes to its sink: three chunks produce
    // three writes and a single Finished(1).
    BusHost::Run run = host.Translate(engine, kOptions, {"one", "two", "three"});
    EXPECT_EQ(run.written, (std::vector<std::string>{"<Translation>T:one</Translation>\n",
                                                     "<Translation>T:two</Translation>\n",
                                                     "<Translation>T:three</Translation>\n"}));
    EXPECT_EQ(run.finished, std::vector<int32_t>{1});

    // With the extra argument set to 2, only one write reaches the sink before the run stops, and
    // the sink is told Finished(0).
    BusHost::Run failing = host.Translate(engine, kOptions, {"one", "two", "three"}, 2);
    EXPECT_EQ(failing.written.size(), 1u);
    EXPECT_EQ(failing.finished, std::vector<int32_t>{0});
    host.Release(engine);
    EXPECT_TRUE(WaitForServerExit());
}

TEST_F(PrivateBus, TranslateTextFromPython)
{
    // The test depends on the system python dbus package and is skipped when it is missing.
    if (!std::filesystem::exists("/usr/lib/python3/dist-packages/dbus"))
        GTEST_SKIP() << "python3-dbus is not installed";
    ASSERT_EQ(RunProgram({program_ + "/Telvane", "-RegServer"}), 0);
    // The script asks the class factory for an engine path, calls TranslateText with Urdu text,
    // then calls Invoke with 3 and an array of arguments, and prints both replies without extra
    // newlines.
    std::string script =
        "import dbus\n"
        "b = dbus.SessionBus()\n"
        "name = 'BVKerrovaEnUrTranslationEngine.TranslationEngine'\n"
        "path = b.get_object(name, "
        "'/TranslationEngine').CreateInstance(dbus_interface='KerrovaEngineLib.ClassFactory')\n"
        "e = dbus.Interface(b.get_object(name, path), 'KerrovaEngineLib.IBrevantTranslationEngine')\n"
        "print(e.TranslateText('" +
        kOptions +
        "', 'سلام'), end='')\n"
        "print(e.Invoke(3, ['" +
        kOptions + "', 'x']), end='')\n";
    std::string out;
    EXPECT_EQ(RunProgram({"/usr/bin/python3", "-c", script}, &out), 0);
    EXPECT_EQ(out, "<Translation>T:سلام</Translation>\n<Translation>T:x</Translation>\n");
    // Python never calls Release, yet the server still ends, because the reference went away with
    // python's bus connection.
    EXPECT_TRUE(WaitForServerExit()); // python left without Release: its reference went with it
}

TEST_F(PrivateBus, HostKilledMidRunReleasesItsObjects)
{
    std::ofstream(root_ + "/story.txt") << "one\n\ntwo #sleep=1500\n\nthree\n";
    plat::Process host;
    plat::ProcessOptions options;
    options.stdout_path = root_ + "/host.out";
    options.stderr_path = root_ + "/host.err";
    ASSERT_EQ(
        host.start({TELVANE_HOST_PATH, "--server", program_ + "/Telvane", root_ + "/story.txt"}, options), 0);
    // Wait until the second chunk is with the engine (its run holds it), then end the host.
    for (;;) {
        std::ifstream log(log_);
        std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        // A second "request " line in the log means the engine has received the second chunk.
        if (all.find("request ") != std::string::npos &&
            all.find("request ", all.find("request ") + 1) != std::string::npos)
            break;
        // wait(0) only polls; getting WAIT_OBJECT_0 here would mean the host finished before the
        // engine held its second chunk.
        ASSERT_NE(host.wait(0), plat::WAIT_OBJECT_0) << "the host ended before its second chunk";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_t server = ServerPid();
    ASSERT_GT(server, 0);
    host.kill();
    host.wait(plat::kWaitInfinite);
    // The run fails on its next call into the vanished host, and the server ends.
    EXPECT_TRUE(WaitForServerExit());
}

// A paragraph goes as one chunk (the stand-in marks each chunk it gets), so its sentences are read
// together; paragraphs stay apart in what is printed.
TEST_F(PrivateBus, TelvaneHostTranslatesAFileAParagraphAChunk)
{
    // Two lines in one paragraph, a separator made of a whitespace-only line and an empty line,
    // then a CRLF-ended paragraph containing markup.
    std::ofstream(root_ + "/story.txt") << "first line\nsame paragraph\n \n\nsecond <b>\r\n";
    std::string out;
    EXPECT_EQ(RunProgram({TELVANE_HOST_PATH, "--server", program_ + "/Telvane", root_ + "/story.txt"}, &out),
              0);
    // One "T:" per paragraph shows both lines went as a single chunk. The CR is dropped, "<b>"
    // comes back unescaped without its Translation wrapper, and exactly one blank line separates
    // the paragraphs.
    EXPECT_EQ(out, "T:first line\nsame paragraph\n\nT:second <b>\n");
    EXPECT_TRUE(WaitForServerExit());
}

// The interface description in the tree is what the server exports.
TEST_F(PrivateBus, IntrospectionMatchesTheDescription)
{
    ASSERT_EQ(RunProgram({program_ + "/Telvane", "-RegServer"}), 0);
    BusHost host;
    std::string engine = host.CreateEngine();
    auto c = sdbus::createSessionBusConnection();
    std::string live;
    // The factory object and the engine object are introspected, and their XML is joined into one
    // text to search.
    for (const std::string& path : {std::string(kFactoryPath), engine}) {
        std::string xml;
        sdbus::createProxy(*c, kBusName, path)
            ->callMethod("Introspect")
            .onInterface("org.freedesktop.DBus.Introspectable")
            .storeResultsTo(xml);
        live += xml;
    }
    // KV_SOURCE_DIR comes from the build as a string literal, so the tree's file is read no matter
    // what the working directory is.
    std::ifstream in(KV_SOURCE_DIR "/server/com/KerrovaEngineLib.xml");
    std::string described((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t methods = 0;
    for (size_t at = described.find("<interface name=\""); at != std::string::npos;
         at = described.find("<interface name=\"", at + 1)) {
        // 17 is the length of `<interface name="`, so this takes the name up to its closing quote.
        std::string name = described.substr(at + 17, described.find('"', at + 17) - at - 17);
        // Interfaces whose names contain ITranslation are implemented by the host, not the server,
        // so they are skipped.
        if (name.find("ITranslation") != std::string::npos)
            continue; // the host's side
        size_t end = described.find("</interface>", at);
        // The live XML has to contain this exact opening tag, with '>' straight after the quoted
        // name.
        size_t liveAt = live.find("<interface name=\"" + name + "\">");
        ASSERT_NE(liveAt, std::string::npos) << name;
        std::string liveInterface = live.substr(liveAt, live.find("</interface>", liveAt) - liveAt);
        // The loop stays within this interface's closing tag; when no method is left, find returns
        // npos, which is larger than `end`, and the loop stops.
        for (size_t m = described.find("<method name=\"", at); m < end;
             m = described.find("<method name=\"", m + 1)) {
            // 14 is the length of `<method name="`; the substring runs through the closing quote,
            // so a longer live name sharing the same prefix does not count as a match.
            std::string method = described.substr(m, described.find('"', m + 14) - m + 1);
            EXPECT_NE(liveInterface.find(method), std::string::npos) << name << " " << method;
            ++methods;
        }
    }
    // The total number of server-side methods in the description; adding or removing a method
    // changes this count.
    EXPECT_EQ(methods, 10u);
    host.Release(engine);
    EXPECT_TRUE(WaitForServerExit());
}

TEST_F(PrivateBus, SecondServerCannotTakeTheName)
{
    ASSERT_EQ(RunProgram({program_ + "/Telvane", "-RegServer"}), 0);
    BusHost host;
    std::string engine = host.CreateEngine();
    // The engine's bus name is already owned, so a second server started with -Embedding exits
    // with code 1.
    EXPECT_EQ(RunProgram({program_ + "/Telvane", "-Embedding"}), 1);
    host.Release(engine);
    EXPECT_TRUE(WaitForServerExit());
}

TEST_F(PrivateBus, ABusThatGoesAwayEndsTheServerQuietly)
{
    plat::Process server;
    plat::ProcessOptions options;
    options.stderr_path = root_ + "/server.err";
    // The server is started directly, without registration or activation, and the test waits until
    // it owns its name.
    ASSERT_EQ(server.start({program_ + "/Telvane", "-Embedding"}, options), 0);
    ASSERT_TRUE(WaitForServerName(server));
    daemon_.kill();
    daemon_.wait(plat::kWaitInfinite);
    ASSERT_EQ(server.wait(plat::kWaitInfinite), plat::WAIT_OBJECT_0);
    // A signal value of 0 means the server exited by itself instead of being aborted.
    EXPECT_EQ(server.term_signal(), 0); // not aborted by an uncaught bus error
    EXPECT_EQ(server.exit_code(), 0);
}

// Waits until fd is readable, as long as that takes.
bool Readable(int fd)
{
    // Waits with no time limit and retries on EINTR; n == 1 also covers POLLHUP, so a closed
    // writer counts as readable.
    pollfd p{fd, POLLIN, 0};
    int n;
    while ((n = ::poll(&p, 1, -1)) < 0 && errno == EINTR) {
    }
    return n == 1;
}

TEST_F(PrivateBus, ABusThatDiesDuringACallEndsTheServerQuietly)
{
    // The engine holds the call until the test lets it go: the reply then has no bus to go to.
    std::string gate = root_ + "/gate";
    // Both FIFOs are opened without blocking: `entered` becomes readable once the engine signals
    // through gate.in, and closing `holder` lets the held call continue.
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((gate + ".in").c_str(), 0600), 0);
    int entered = ::open((gate + ".in").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int holder = ::open(gate.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(entered, 0);
    ASSERT_GE(holder, 0);
    plat::Process server;
    plat::ProcessOptions options;
    options.stderr_path = root_ + "/server.err";
    options.env = {{"STANDIN_VYR_GATE", gate}};
    {
        // Started by hand: the call goes out once the server owns its name.
        auto c = sdbus::createSessionBusConnection();
        auto dbus = sdbus::createProxy(*c, "org.freedesktop.DBus", "/org/freedesktop/DBus");
        std::promise<void> owned;
        bool told = false;
        // The subscription is in place before the server starts, so its ownership signal cannot be
        // missed; `told` makes sure set_value runs only once, since a second call would throw.
        dbus->uponSignal("NameOwnerChanged")
            .onInterface("org.freedesktop.DBus")
            .call([&](const std::string& name, const std::string&, const std::string& owner) {
                if (name == kBusName && !owner.empty() && !told) {
                    told = true;
                    owned.set_value();
                }
            });
        dbus->finishRegistration();
        c->enterEventLoopAsync();
        ASSERT_EQ(server.start({program_ + "/Telvane", "-Embedding"}, options), 0);
        owned.get_future().wait();
        // The loop is stopped before the connection is destroyed when this scope ends.
        c->leaveEventLoop();
    }
    std::thread call([] {
        try {
            // A plain connection: one with an event loop of its own would end on the lost bus.
            auto c = sdbus::createSessionBusConnection();
            sdbus::ObjectPath engine;
            sdbus::createProxy(*c, kBusName, kFactoryPath)
                ->callMethod("CreateInstance")
                .onInterface(kFactoryInterface)
                .storeResultsTo(engine);
            std::string out;
            sdbus::createProxy(*c, kBusName, engine)
                ->callMethod("TranslateText")
                .onInterface(kEngineInterface)
                .withTimeout(std::chrono::minutes(2)) // a bound only: the lost bus ends the call
                .withArguments(kOptions, std::string("one #gate"))
                .storeResultsTo(out);
        } catch (const sdbus::Error&) { // the bus went away under the call
        }
    });
    // Order matters: first wait until the engine holds the call, then kill the daemon, and only
    // then release the gate, so the reply has no bus left to go to.
    ASSERT_TRUE(Readable(entered));
    daemon_.kill();
    ASSERT_EQ(daemon_.wait(plat::kWaitInfinite), plat::WAIT_OBJECT_0);
    ::close(holder);
    // The thread's call ends with an sdbus::Error, which it catches, so join returns.
    call.join();
    ::close(entered);
    ASSERT_EQ(server.wait(plat::kWaitInfinite), plat::WAIT_OBJECT_0);
    std::ifstream err(root_ + "/server.err");
    // On failure, the server's stderr is added to the message.
    EXPECT_EQ(server.term_signal(), 0) << std::string(std::istreambuf_iterator<char>(err), {});
    EXPECT_EQ(server.exit_code(), 0);
}

// The server waits this long for a host's source or sink.
class PrivateBusShortHostWait : public PrivateBus
{
  protected:
    void SetUp() override
    {
        // Set before the base SetUp starts the daemon, so any server the daemon activates inherits
        // the 10000 ms value.
        Set("TELVANE_HOST_CALL_TIMEOUT_MS", "10000");
        PrivateBus::SetUp();
    }
    void TearDown() override
    {
        PrivateBus::TearDown();
        // Cleared only after the base TearDown, so it stays set until the daemon is gone.
        plat::unset_env("TELVANE_HOST_CALL_TIMEOUT_MS");
        ::unsetenv("TELVANE_HOST_CALL_TIMEOUT_MS");
    }
};

TEST_F(PrivateBusShortHostWait, AHostThatStopsAnsweringFailsItsOwnCallWhileOthersGoOn)
{
    ASSERT_EQ(RunProgram({program_ + "/Telvane", "-RegServer"}), 0);
    // A host whose source takes the call and never answers it.
    auto objects = sdbus::createSessionBusConnection();
    std::mutex mutex;
    // Each ReadText result is stored and never answered, so the server's call to the source stays
    // open until its own time limit runs out.
    std::vector<sdbus::Result<std::string>> unanswered;
    std::promise<void> asked;
    int finished = 0;
    auto source = sdbus::createObject(*objects, "/silent/source");
    source->registerMethod("ReadText")
        .onInterface(kSourceInterface)
        .withOutputParamNames("text")
        .implementedAs([&](sdbus::Result<std::string>&& result) {
            std::lock_guard<std::mutex> guard(mutex);
            unanswered.push_back(std::move(result));
            // Only the first stored call fulfils the promise; a second set_value would throw.
            if (unanswered.size() == 1)
                asked.set_value();
        });
    source->finishRegistration();
    auto sink = sdbus::createObject(*objects, "/silent/sink");
    sink->registerMethod("WriteText")
        .onInterface(kSinkInterface)
        .withInputParamNames("text")
        .implementedAs([](std::string) {});
    sink->registerMethod("Finished")
        .onInterface(kSinkInterface)
        .withInputParamNames("ok")
        .implementedAs([&](int32_t) {
            std::lock_guard<std::mutex> guard(mutex);
            ++finished;
        });
    sink->finishRegistration();
    objects->enterEventLoopAsync();

    BusHost silent;
    std::string engine = silent.CreateEngine();
    // The engine finds the source and the sink by this connection's unique name together with
    // their object paths.
    std::string me = objects->getUniqueName();
    auto outcome = std::async(std::launch::async, [&] {
        try {
            auto c = sdbus::createSessionBusConnection();
            sdbus::createProxy(*c, kBusName, engine)
                ->callMethod("Translate")
                .onInterface(kEngineInterface)
                .withTimeout(std::chrono::minutes(5))
                .withArguments(kOptions, sdbus::Struct<std::string, sdbus::ObjectPath>(me, "/silent/source"),
                               sdbus::Struct<std::string, sdbus::ObjectPath>(me, "/silent/sink"));
            return std::string("success");
        } catch (const sdbus::Error& e) {
            return e.getName();
        }
    });
    // Blocks until the server's run has actually called ReadText.
    asked.get_future().wait();
    // Another client's call goes through while the silent host's run waits for its source.
    BusHost other;
    EXPECT_EQ(other.TranslateText(other.CreateEngine(), kOptions, "x"), "<Translation>T:x</Translation>\n");
    // A zero wait shows that the silent run is still pending after the other client has been
    // served.
    EXPECT_EQ(outcome.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // The silent run fails on its own, without a second wait on its sink.
    outcome.wait();
    EXPECT_EQ(outcome.get(), "KerrovaEngineLib.Error.HostNotAnswering");
    objects->leaveEventLoop();
    // The run failed on its source, so the sink's Finished was never called.
    EXPECT_EQ(finished, 0);
}

TEST_F(PrivateBus, RequestsLargerThanTheEngineTakesAreRefusedWithAReason)
{
    ASSERT_EQ(RunProgram({program_ + "/Telvane", "-RegServer"}), 0);
    BusHost host;
    std::string engine = host.CreateEngine();
    auto c = sdbus::createSessionBusConnection();
    auto proxy = sdbus::createProxy(*c, kBusName, engine);
    // Oversized inputs: 100,000 variant arguments and an options text of 200,000 blanks.
    std::vector<sdbus::Variant> many(100000, sdbus::Variant(std::string("x")));
    std::string options(200000, ' ');
    const struct {
        const char* what;
        std::function<void()> call;
        const char* error;
    } cases[] = {
        {"100,000 arguments",
         [&] {
             sdbus::Variant out;
             // The refusal is the event: 100,000 arguments may take a loaded machine longer to
             // pass than the bus's default reply time.
             proxy->callMethod("Invoke")
                 .onInterface(kEngineInterface)
                 .withTimeout(std::chrono::hours(1))
                 .withArguments(int32_t(3), many)
                 .storeResultsTo(out);
         },
         "KerrovaEngineLib.Error.TooManyArguments"},
        {"an options text of 200,000 bytes", [&] { host.TranslateText(engine, options, "x"); },
         "KerrovaEngineLib.Error.TooLarge"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.call();
            ADD_FAILURE() << "the call succeeded";
        } catch (const sdbus::Error& e) {
            EXPECT_EQ(e.getName(), c.error);
            // The refusal message has to give the limit, using the words "at most".
            EXPECT_NE(e.getMessage().find("at most"), std::string::npos) << e.getMessage();
        }
    }
    // The server goes on serving.
    EXPECT_EQ(host.TranslateText(engine, kOptions, "x"), "<Translation>T:x</Translation>\n");
    host.Release(engine);
    EXPECT_TRUE(WaitForServerExit());
}

// A caller that leaves the bus mid-call takes its call with it: the engine run at work for it
// ends, its chunk still waiting for the engine never reaches it, and a live caller is answered.
TEST_F(PrivateBus, ACallerThatLeavesTakesItsCallWithIt)
{
    ASSERT_EQ(RunProgram({program_ + "/Telvane", "-RegServer"}), 0);
    std::string held = root_ + "/held";
    ASSERT_EQ(::mkfifo(held.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((held + ".go").c_str(), 0600), 0);
    // The held FIFO is opened for reading without blocking; it becomes readable once the engine
    // holds the first call.
    int arrived = ::open(held.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(arrived, 0);
    int go[2], sent[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(sent), 0);
    // Both clients live in a forked child, so one SIGKILL drops both of their bus connections at
    // the same moment.
    pid_t client = ::fork();
    if (client == 0) {
        // Two calls: the first holds the engine, the second (sent once the first is there) waits.
        std::thread first([&] {
            BusHost h;
            h.TranslateText(h.CreateEngine(), kOptions, "first #held=" + held);
        });
        std::thread second([&] {
            BusHost h;
            std::string engine = h.CreateEngine();
            char c;
            // The second call waits until the parent has seen the first call arrive at the engine.
            if (::read(go[0], &c, 1) != 1)
                return;
            (void)!::write(sent[1], "x", 1);
            h.TranslateText(engine, kOptions, "queued");
        });
        first.join();
        second.join();
        ::_exit(0);
    }
    ASSERT_GT(client, 0);
    ::close(go[0]);
    ::close(sent[1]);
    // The live caller holds its object before the others go, so the server stays.
    BusHost live;
    // Creating the live engine before the child is killed keeps the server running once the
    // child's objects are gone.
    std::string liveEngine = live.CreateEngine();
    ASSERT_TRUE(Readable(arrived));
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    ::close(go[1]);
    char byte;
    ASSERT_EQ(::read(sent[0], &byte, 1), 1);
    ::close(sent[0]);
    ::kill(client, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(client, &status, 0), client);

    auto answer =
        std::async(std::launch::async, [&] { return live.TranslateText(liveEngine, kOptions, "live"); });
    // At most two minutes; if there is no answer by then, opening held.go for writing releases the
    // held run so the test can finish.
    bool answered = answer.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
    if (!answered) // lets the held run go, so the test ends
        ::close(::open((held + ".go").c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(answered);
    EXPECT_EQ(answer.get(), "<Translation>T:live</Translation>\n");
    ::close(arrived);
    std::ifstream log(log_);
    std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("stopped"), std::string::npos) << all;
    // The held call and the live one; the queued call never reached the engine.
    size_t requests = 0;
    for (size_t at = all.find("request "); at != std::string::npos; at = all.find("request ", at + 1))
        ++requests;
    // Exactly two requests: the held one and the live one.
    EXPECT_EQ(requests, 2u) << all;
}

} // namespace
} // namespace telvane::com
