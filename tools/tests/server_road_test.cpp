// The server's road as its users meet it, through the installed telvane-tool and, on a private
// bus, telvane-host and the Telvane server: text comes back whole, options that name nothing are
// refused, a failed chunk is said and not printed, the host's UI language words the messages, and
// a registration that is there serves a registry that takes no writes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/testsupport/testsupport.h"
#include "tools/tests/installed_suite.h"

namespace fs = std::filesystem;

namespace
{

const std::string kGirl = "سارہ ایک چھوٹی لڑکی ہے۔";
const std::string kEmoji = "\xF0\x9F\x98\x80";

std::string Repeat(const std::string& piece, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += piece;
    return out;
}

// The text between <Translation> and </Translation>.
std::string TranslationOf(const std::string& markup)
{
    const size_t open = markup.find("<Translation>"), close = markup.rfind("</Translation>");
    if (open == std::string::npos || close == std::string::npos || close < open)
        return "";
    return markup.substr(open + 13, close - open - 13);
}

class ServerRoad : public kvtest::InstalledSuite<ServerRoad>
{
  public:
    static constexpr const char* kFolder = "server_road";

  protected:
    std::string Tool() const { return prefix_ + "/tools/telvane-tool"; }
    // The bus road on a private bus, with the server's files in folders of their own.
    std::vector<std::string> Host(std::vector<std::string> args) const
    {
        std::vector<std::string> argv = {kvtest::dbus_run_session(), "--", prefix_ + "/tools/telvane-host"};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    static kvtest::RunOptions BusOptions(const std::string& registry = "/registry")
    {
        kvtest::RunOptions o = Options(registry);
        o.stderr_mode = kvtest::Stderr::separate;
        o.env.push_back("XDG_DATA_HOME=" + root_->path() + "/xdg");
        o.env.push_back("TELVANE_DATA_DIR=" + root_->path() + "/telvane");
        return o;
    }
};

// A run of characters without a blank, longer than a word the engine was once given, comes back
// whole on both of the server's roads, as the engine manager's road gives it.
TEST_F(ServerRoad, ALongRunWithoutABlankComesBackWhole)
{
    const struct {
        const char* what;
        std::string text, run;
    } cases[] = {
        {"200 Latin letters", "ab " + std::string(200, 'x'), std::string(200, 'x')},
        {"10,000 emoji", "سارہ " + Repeat(kEmoji, 10000) + " لڑکی ہے۔", Repeat(kEmoji, 10000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string in = root_->write("run.ur", c.text + "\n"), out = root_->path() + "/run.en";
        kvtest::RunResult road =
            kvtest::run_program({prefix_ + "/vyrctl", "translate", "--pair", "ur-en", "--in", in, "--ienc",
                                 "utf-8", "--oenc", "utf-8", "--out", out},
                                Options());
        ASSERT_EQ(road.exit_code, 0) << road.out;
        std::string want = kvtest::read_file(out);
        while (!want.empty() && (want.back() == '\n' || want.back() == '\r'))
            want.pop_back();
        ASSERT_NE(want.find(c.run), std::string::npos) << "the engine manager's road: " << want;

        kvtest::RunOptions o = Options();
        o.stderr_mode = kvtest::Stderr::separate;
        kvtest::RunResult tool =
            kvtest::run_program({Tool(), "chunk", "--src", "ur", "--tgt", "en", c.text}, o);
        EXPECT_EQ(tool.exit_code, 0) << tool.err;
        EXPECT_EQ(TranslationOf(tool.out), want);

        kvtest::RunResult bus = kvtest::run_program(Host({in}), BusOptions());
        EXPECT_EQ(bus.exit_code, 0) << bus.err;
        EXPECT_EQ(bus.out, want + "\n");
    }
}

// A technical dictionary option names one of the pair's dictionaries by its number, or the chunk
// fails naming it: none is read as dictionary 0, none is passed over.
TEST_F(ServerRoad, ATechnicalDictionaryOptionThatNamesNoneOfThePairsFailsTheChunk)
{
    const std::string curtain = "کمرے کا پردہ نیلا ہے۔";
    kvtest::RunOptions o = Options();
    o.stderr_mode = kvtest::Stderr::separate;
    auto chunk = [&](const std::vector<std::string>& more) {
        std::vector<std::string> argv = {Tool(), "chunk", "--src", "ur", "--tgt", "en"};
        argv.insert(argv.end(), more.begin(), more.end());
        argv.push_back(curtain);
        return kvtest::run_program(argv, o);
    };
    // Dictionary 0, the pair's only one, is the one that changes the word.
    kvtest::RunResult plain = chunk({}), technical = chunk({"--option", "TDs_0=0"});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    ASSERT_EQ(technical.exit_code, 0) << technical.err;
    ASSERT_NE(TranslationOf(plain.out), TranslationOf(technical.out));

    const struct {
        const char* value;
        const char* why;
    } refused[] = {
        {"abc", "names no technical dictionary"},
        {"256", "names no technical dictionary"},
        {"-256", "names no technical dictionary"},
        {"0x0", "names no technical dictionary"},
        {" 0", "names no technical dictionary"},
        {"3", "names a technical dictionary the pair ur-en does not have (it has 0 only)"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.value);
        const std::string item = std::string("TDs_0=") + r.value;
        kvtest::RunResult got = chunk({"--option", item});
        kvtest::expect_cause(
            got, 1, {"telvane-tool: the chunk was not translated: the option " + item + " " + r.why}, {});
        EXPECT_EQ(got.out.rfind("<Errors>", 0), 0u) << got.out;
        // A second option that names nothing fails the chunk as the first does.
        got = chunk({"--option", "TDs_0=0", "--option", "TDs_1=" + std::string(r.value)});
        EXPECT_EQ(got.exit_code, 1) << got.err;
    }
}

// A chunk that failed is said on standard error and makes the host fail, with its markup or
// without; the plain output holds no untranslated text of it.
TEST_F(ServerRoad, TheHostSaysAFailedChunkAndPrintsNoTextOfIt)
{
    const std::string story = root_->write("failed.ur", kGirl + "\n\n" + kGirl + "\n");
    const std::string said = "no translation system serves this language pair (error -100)";
    kvtest::RunResult plain = kvtest::run_program(Host({"--src", "xx", story}), BusOptions());
    kvtest::expect_cause(plain, 1, {said}, {});
    EXPECT_EQ(plain.out, "");
    kvtest::RunResult markup = kvtest::run_program(Host({"--markup", "--src", "xx", story}), BusOptions());
    kvtest::expect_cause(markup, 1, {said}, {});
    EXPECT_NE(markup.out.find("<Errors>Error = -100.</Errors>"), std::string::npos) << markup.out;
    // A run that succeeds still prints each paragraph.
    kvtest::RunResult good = kvtest::run_program(Host({story}), BusOptions());
    EXPECT_EQ(good.exit_code, 0) << good.err;
    EXPECT_EQ(good.out, "Sara is a small girl.\n\nSara is a small girl.\n");
}

// The host's --ui words the server's messages, however the user writes the code; a code that is
// no language is refused.
TEST_F(ServerRoad, TheUiLanguageWordsTheServersMessages)
{
    const std::string story = root_->write("ui.ur", kGirl + "\n");
    const std::string german = "Fehler während der Übersetzung, Fehler = -100.";
    for (const char* ui : {"de", "de-DE", "DE", "de_DE.UTF-8"}) {
        SCOPED_TRACE(ui);
        kvtest::RunResult host = kvtest::run_program(Host({"--ui", ui, "--src", "xx", story}), BusOptions());
        kvtest::expect_cause(host, 1, {german}, {});
        kvtest::RunOptions o = Options();
        o.stderr_mode = kvtest::Stderr::separate;
        kvtest::RunResult tool =
            kvtest::run_program({Tool(), "chunk", "--ui", ui, "--src", "xx", "--tgt", "en", kGirl}, o);
        EXPECT_EQ(tool.exit_code, 1) << tool.err;
        EXPECT_NE(tool.out.find(german), std::string::npos) << tool.out;
    }
    for (const char* ui : {"xx", "deutsch"}) {
        SCOPED_TRACE(ui);
        kvtest::RunResult host = kvtest::run_program(Host({"--ui", ui, story}), BusOptions());
        kvtest::expect_cause(host, 2, {"--ui " + std::string(ui) + ": no language code"}, {});
        kvtest::RunOptions o = Options();
        o.stderr_mode = kvtest::Stderr::separate;
        kvtest::RunResult tool =
            kvtest::run_program({Tool(), "chunk", "--ui", ui, "--src", "ur", "--tgt", "en", kGirl}, o);
        kvtest::expect_cause(tool, 2, {"--ui " + std::string(ui) + ": no language code"}, {});
    }
}

// With the system registered, a registry this user cannot write serves both of the server's
// roads as it serves the engine manager's; without a registration the host hears that the
// registration failed, not of an encoding.
TEST_F(ServerRoad, ARegistrationThatIsThereServesARegistryThatTakesNoWrites)
{
    // As an ordinary user: root writes a read-only file all the same.
    const std::vector<std::string> asUser = kvtest::as_ordinary_user();
    if (::geteuid() == 0) {
        if (asUser.empty() ||
            kvtest::run_program({asUser[0], "--reuid=65534", "--", Tool(), "--help"}, Options()).exit_code !=
                0)
            GTEST_SKIP() << "no way to run as an ordinary user";
    }
    // Folders that user may write: the server's data, the bus activation file, temporary files.
    const std::string user = root_->path() + "/user";
    for (const char* d : {"", "/xdg", "/telvane", "/tmp"}) {
        fs::create_directories(user + d);
        fs::permissions(user + d, fs::perms::all, fs::perm_options::replace);
    }
    const std::string story = root_->write("readonly.ur", kGirl + "\n");
    fs::permissions(story, fs::perms(0644), fs::perm_options::replace);
    auto options = [&](const std::string& registry) {
        kvtest::RunOptions o = Options(registry);
        o.stderr_mode = kvtest::Stderr::separate;
        o.env = {"KERROVA_REGISTRY_DIR=" + root_->path() + registry, "TMPDIR=" + user + "/tmp",
                 "XDG_DATA_HOME=" + user + "/xdg", "TELVANE_DATA_DIR=" + user + "/telvane"};
        return o;
    };
    auto asOrdinaryUser = [&](std::vector<std::string> argv) {
        argv.insert(argv.begin(), asUser.begin(), asUser.end());
        return argv;
    };
    auto closeRegistry = [&](const std::string& registry) {
        for (const auto& f : fs::directory_iterator(root_->path() + registry))
            fs::permissions(f.path(), fs::perms(0444), fs::perm_options::replace);
        fs::permissions(root_->path() + registry, fs::perms(0555), fs::perm_options::replace);
    };
    const std::vector<std::string> tool = {Tool(), "chunk", "--src", "ur", "--tgt", "en", kGirl};
    const std::vector<std::string> host = Host({story});

    const struct {
        const char* what;
        std::vector<std::vector<std::string>> registers; // run before the registry is closed
    } registered[] = {
        {"registered for the user, the server registered",
         {{prefix_ + "/vyrctl", "register", prefix_ + "/UrEn/UR-EN.din", "--locale", "EN"},
          {prefix_ + "/Telvane", "-RegServer"}}},
        {"registered by the server's first run", {host}},
    };
    int n = 0;
    for (const auto& r : registered) {
        SCOPED_TRACE(r.what);
        const std::string registry = "/readonly-" + std::to_string(n++);
        fs::create_directories(root_->path() + registry);
        fs::permissions(root_->path() + registry, fs::perms::all, fs::perm_options::replace);
        for (const auto& argv : r.registers) {
            kvtest::RunResult made = kvtest::run_program(asOrdinaryUser(argv), options(registry));
            ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
        }
        closeRegistry(registry);
        kvtest::RunResult chunk = kvtest::run_program(asOrdinaryUser(tool), options(registry));
        EXPECT_EQ(chunk.exit_code, 0) << chunk.err;
        EXPECT_EQ(chunk.out, "<Translation>Sara is a small girl.</Translation>\n") << chunk.err;
        kvtest::RunResult bus = kvtest::run_program(asOrdinaryUser(host), options(registry));
        EXPECT_EQ(bus.exit_code, 0) << bus.err;
        EXPECT_EQ(bus.out, "Sara is a small girl.\n") << bus.err;
    }

    // Nothing registered: the registration the server must make fails, and says so.
    const std::string empty = "/readonly-empty";
    fs::create_directories(root_->path() + empty);
    fs::permissions(root_->path() + empty, fs::perms::all, fs::perm_options::replace);
    kvtest::RunResult made =
        kvtest::run_program(asOrdinaryUser({prefix_ + "/Telvane", "-RegServer"}), options(empty));
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    closeRegistry(empty);
    const std::string why = "the system " + prefix_ +
                            "/UrEn/UR-EN.din cannot be registered: the registration failed (error -10): the "
                            "registry folder " +
                            root_->path() + empty + " is not writable";
    const struct {
        std::vector<std::string> argv;
        std::string said;
    } refused[] = {{tool, "telvane-tool: the chunk was not translated: " + why},
                   {host, "telvane-host: " + why}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.said);
        kvtest::RunResult failed = kvtest::run_program(asOrdinaryUser(r.argv), options(empty));
        kvtest::expect_cause(failed, 1, {r.said}, {"output encoding"});
        if (r.argv == host) {
            EXPECT_EQ(failed.out, "");
        }
    }
    for (const char* registry : {"/readonly-0", "/readonly-1", "/readonly-empty"})
        fs::permissions(root_->path() + registry, fs::perms::owner_all, fs::perm_options::replace);
}

} // namespace
