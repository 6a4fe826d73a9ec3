// The real cause of a failure, as the installed tools say it: a gateway's answer that breaks a rule,
// a file this user may not read, a folder that is not there, a damaged dictionary, a system in a
// deep folder. Each row: the exit status, the cause on standard error, no diagnostic on standard
// output.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/testsupport/testsupport.h"
#include "manager/tests/gateway_hostile_peer.h"
#include "platform/process.h"
#include "tools/tests/installed_suite.h"

namespace fs = std::filesystem;

namespace
{

const std::string kStory = "\xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8 \xDB\x81\xDB\x92.\n"; // "kitab hai."

class ToolCauses : public kvtest::InstalledSuite<ToolCauses>
{
  public:
    static constexpr const char* kFolder = "tool_causes";

  protected:
    static void SetUpTestSuite()
    {
        InstalledSuite::SetUpTestSuite();
        fs::create_directories(root_->path() + "/gateway-registry");
    }
    static std::string Tool(const std::string& name) { return std::string(KV_BINARY_DIR) + "/tools/" + name; }
    // A gateway system for ur-en at the peer, alone in its own registry, with the wait limit given.
    static void ImportGateway(int port, unsigned waitSeconds)
    {
        char wait[16];
        std::snprintf(wait, sizeof wait, "%08x", waitSeconds);
        const std::string file = root_->write(
            "gateway.reg",
            "[HKCU\\Software\\Kerrova\\VYR]\n\"GatewayJobWait\" = dword:" + std::string(wait) +
                "\n[HKCU\\Software\\Kerrova\\VYR\\CS_Systems\\REMOTE]\n\"Location\" = sz:\"127.0.0.1:" +
                std::to_string(port) +
                "\"\n\"Updated\" = dword:3\n[HKCU\\Software\\Kerrova\\VYR\\CS_Systems\\REMOTE\\UR-EN]\n");
        kvtest::RunResult r =
            kvtest::run_program({Tool("regtool"), "import", file}, Options("/gateway-registry"));
        ASSERT_EQ(r.exit_code, 0) << r.out;
    }
};

TEST_F(ToolCauses, EachFailureNamesItsRealCause)
{
    const std::string story = root_->write("story.ur", kStory);
    const std::string out = root_->path() + "/story.en";
    const std::string dict = prefix_ + "/UrEn/vada";
    const std::string vyrctl = prefix_ + "/vyrctl";
    hostile::Peer peer;
    peer.counter = 3; // no newer list of systems: the login alone
    peer.Start();
    ImportGateway(peer.port, 3600);

    // Files this user may not read, and the way to run as a user whom mode 000 stops.
    const std::string locked = root_->write("locked.txt", kStory);
    const std::string lockedDict = root_->path() + "/lockeddict";
    fs::copy(prefix_ + "/UrEn", lockedDict, fs::copy_options::recursive);
    for (const std::string& f : {locked, lockedDict + "/vadaname.vad"})
        ASSERT_EQ(::chmod(f.c_str(), 0), 0);
    std::vector<std::string> asUser = kvtest::as_ordinary_user();
    if (::geteuid() != 0)
        asUser = {"/usr/bin/env"}; // mode 000 stops the owner too
    // The tools must be within that user's reach (a build in a private home folder is not).
    if (!asUser.empty()) {
        std::vector<std::string> probe = asUser;
        probe.insert(probe.end(), {Tool("kfstool"), "--help"});
        if (kvtest::run_program(probe, Options()).exit_code != 0)
            asUser.clear();
    }

    // A system installed in a folder longer than 260 bytes.
    std::string deep = root_->path() + "/" + std::string(120, 'd') + "/";
    deep += std::string(deep.size() < 260 ? 270 - deep.size() : 10, 'e');
    // And one longer than the server tells the engine manager.
    std::string deeper = root_->path() + "/deeper";
    while (deeper.size() < 1000)
        deeper += "/" + std::string(200, 'd');

    const std::string session = kvtest::dbus_run_session(); // a private bus for the client and its server
    // A registry folder no one but its owner may enter.
    const std::string closedRegistry = root_->path() + "/closed-registry";
    fs::create_directories(closedRegistry);
    ASSERT_EQ(::chmod(closedRegistry.c_str(), 0), 0);
    const std::string lockedEntries = root_->write("locked-entries.txt", "yW_zorbq :: {\n}\n");
    const std::string story1256 = root_->write("story.1256", "\x98\xCA\xC7\xC8 \xC0\xFF.\n");
    ASSERT_EQ(::chmod(lockedEntries.c_str(), 0), 0);
    const std::string morvel = prefix_ + "/tools/morvel";

    const std::vector<std::string> remote = {vyrctl,     "translate", "--pair", "ur-en", "--in",
                                             story,      "--ienc",    "utf-8",  "--out", out,
                                             "--remote", "--wait",    "--user", "ana"};
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        int status;
        std::vector<std::string> said;   // each on standard error
        std::vector<std::string> unsaid; // a wrong cause the message must not give
        std::function<void()> before = {}, after = {};
        std::string registry = "/registry";
        bool ordinaryUser = false;
        std::vector<std::string> env = {};
    };
    auto download = [&](uint32_t announced, size_t sent, uint32_t firstChunk, size_t trickle) {
        return [&peer, announced, sent, firstChunk, trickle] {
            peer.announced = announced;
            peer.streamBytes = sent;
            peer.firstChunk = firstChunk;
            peer.trickleChunks = trickle;
        };
    };
    const std::string wrongTemp = "a temporary file cannot be created";
    std::vector<Case> cases = {
        {"a download without end",
         remote,
         1,
         {"broke a rule", "past the 10 bytes it announced"},
         {wrongTemp},
         download(10, 32 << 20, 0, 0),
         {},
         "/gateway-registry"},
        {"a download cut short",
         remote,
         1,
         {"broke a rule", "ended at 10 bytes, not at the 15 it announced"},
         {wrongTemp},
         download(15, 10, 0, 0),
         {},
         "/gateway-registry"},
        {"a download with a huge chunk number",
         remote,
         1,
         {"broke a rule", "sent chunk 2147483647, past the 15 bytes it announced"},
         {wrongTemp},
         download(15, 15, 0x7FFFFFFF, 0),
         {},
         "/gateway-registry"},
        {"a download that drips",
         remote,
         1,
         {"broke a rule", "did not end within 2 s"},
         {wrongTemp},
         [&] {
             download(1 << 20, 0, 0, 2000)();
             ImportGateway(peer.port, 2);
         },
         [&] {
             download(15, 15, 0, 0)();
             ImportGateway(peer.port, 3600);
         },
         "/gateway-registry"},
        {"a gateway silent after the login",
         {vyrctl, "connect", "--pair", "ur-en", "--user", "ana"},
         1,
         {"did not answer the login within 15 s"},
         {"did not answer as a gateway does"},
         [&] { peer.silentLogin = true; },
         [&] { peer.silentLogin = false; },
         "/gateway-registry"},
        {"a job number 0",
         remote,
         1,
         {"gateway's answer is invalid", "the number 0"},
         {"does not document"},
         [&] { peer.jobNumber = 0; },
         [&] { peer.jobNumber = 42; },
         "/gateway-registry"},
        {"a job number -1",
         remote,
         1,
         {"gateway's answer is invalid", "the number -1"},
         {"does not document"},
         [&] { peer.jobNumber = 0xFFFFFFFFu; },
         [&] { peer.jobNumber = 42; },
         "/gateway-registry"},
        {"a conversion into a folder that is not there",
         {vyrctl, "convert", "--in", story, "--out", root_->path() + "/no/such/out.txt", "--ienc", "utf-8",
          "--oenc", "utf-16le"},
         1,
         {"the folder " + root_->path() + "/no/such does not exist"},
         {"the output cannot be written"}},
        {"a dictionary whose master is cut short",
         {vyrctl, "translate", "--pair", "ur-en", "--in", story, "--out", out, "--ienc", "utf-8"},
         1,
         {"dictionary '" + dict + "' is damaged", "vada.vad: 5000 bytes"},
         {"No error logged"},
         [&] {
             fs::copy_file(dict + ".vad", root_->path() + "/vada.whole");
             fs::resize_file(dict + ".vad", 5000);
         },
         [&] { fs::rename(root_->path() + "/vada.whole", dict + ".vad"); }},
        {"a chunk through a system in a deep folder",
         {prefix_ + "/tools/telvane-tool", "chunk", "--src", "ur", "--tgt", "en", "--program-folder", deep,
          "\xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8 \xDB\x81\xDB\x92."},
         0,
         {},
         {"cannot be opened", "missing"},
         [&] {
             kvtest::RunResult r = kvtest::run_program(
                 {KV_CMAKE_COMMAND, "--install", KV_BINARY_DIR, "--prefix", deep}, Options());
             ASSERT_EQ(r.exit_code, 0) << r.out;
         },
         {},
         "/deep-registry"},
        {"a chunk through a system in a folder past the server's limit",
         {prefix_ + "/tools/telvane-tool", "chunk", "--src", "ur", "--tgt", "en", "--program-folder", deeper,
          "\xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8 \xDB\x81\xDB\x92."},
         1,
         {"the program folder " + deeper + " is " + std::to_string(deeper.size()) + " bytes long",
          "at most 999 bytes"},
         {"Cannot find needed DLLs"},
         [&] {
             kvtest::RunResult r = kvtest::run_program(
                 {KV_CMAKE_COMMAND, "--install", KV_BINARY_DIR, "--prefix", deeper}, Options());
             ASSERT_EQ(r.exit_code, 0) << r.out;
         },
         {},
         "/deep-registry"},
        {"the bus road through a system in a folder past the server's limit",
         {session, "--", deeper + "/tools/telvane-host", "--server", deeper + "/Telvane", story},
         1,
         {"the program folder " + deeper + " is " + std::to_string(deeper.size()) + " bytes long",
          "at most 999 bytes"},
         {"does not document", "VyrAPI_SetWorkingFolder"},
         {},
         {},
         "/deep-registry",
         false,
         {"XDG_DATA_HOME=" + root_->path() + "/deep-xdg",
          "TELVANE_DATA_DIR=" + root_->path() + "/deep-telvane"}},
        {"a translation through a system in a deep folder",
         {deep + "/vyrctl", "translate", "--pair", "ur-en", "--in", story, "--out", out, "--ienc", "utf-8"},
         0,
         {},
         {"missing", "cannot be opened"},
         [&] {
             kvtest::RunResult r = kvtest::run_program(
                 {deep + "/vyrctl", "register", deep + "/UrEn/UR-EN.din", "--locale", "EN"},
                 Options("/deep-registry"));
             ASSERT_EQ(r.exit_code, 0) << r.out;
         },
         {},
         "/deep-registry"},
        {"an engine program that is not executable",
         {vyrctl, "translate", "--pair", "ur-en", "--in", story, "--out", out, "--ienc", "utf-8"},
         1,
         {morvel + " cannot be run: Permission denied"},
         {},
         [&] { fs::permissions(morvel, fs::perms::all, fs::perm_options::remove); },
         [&] { fs::permissions(morvel, fs::perms(0755), fs::perm_options::replace); }},
        {"a registration into a registry folder this user may not enter",
         {prefix_ + "/Telvane", "-RegServer"},
         1,
         {"registration failed", closedRegistry, "Permission denied"},
         {},
         {},
         {},
         "/closed-registry",
         true,
         {"XDG_DATA_HOME=" + root_->path() + "/closed-xdg"}},
    };
    // A registry this user may read but not write: a write names the registry's file and why.
    const std::string readOnlyRegistry = root_->path() + "/readonly-registry";
    const std::string notWritable =
        "the registry file " + readOnlyRegistry + "/HKEY_CURRENT_USER.db is not writable: Permission denied";
    auto closeRegistry = [&] {
        kvtest::RunResult r =
            kvtest::run_program({Tool("regtool"), "set", "HKCU\\Software\\Kerrova\\Demo", "A", "sz:b"},
                                Options("/readonly-registry"));
        ASSERT_EQ(r.exit_code, 0) << r.out;
        for (const auto& f : fs::directory_iterator(readOnlyRegistry))
            fs::permissions(f.path(), fs::perms(0444), fs::perm_options::replace);
        fs::permissions(readOnlyRegistry, fs::perms(0555), fs::perm_options::replace);
    };
    const std::string userOut = root_->path() + "/user-out";
    fs::create_directories(userOut);
    fs::permissions(userOut, fs::perms::all, fs::perm_options::replace);
    const std::string regFile = root_->write(
        "demo.reg", "[HKEY_CURRENT_USER\\Software\\Kerrova\\Demo]\n\"Greeting\" = sz:\"hello\"\n");
    const std::string lexSource =
        root_->write("words.txt", "!language 32\n!tlanguage 9\nhouse | ATTRIB | Noun\n");
    for (Case c : std::vector<Case>{
             {"regtool setting a value in a registry this user may not write",
              {Tool("regtool"), "set", "HKCU\\Software\\Kerrova\\Demo", "Greeting", "sz:hello"},
              1,
              {"access denied", notWritable},
              {},
              closeRegistry},
             {"regtool deleting a key of a registry this user may not write",
              {Tool("regtool"), "delete", "HKCU\\Software\\Kerrova\\Demo"},
              1,
              {"access denied", notWritable},
              {}},
             {"regtool importing into a registry this user may not write",
              {Tool("regtool"), "import", regFile},
              1,
              {regFile, "access denied", notWritable},
              {}},
             {"a chunk whose system cannot be registered in a registry this user may not write",
              {prefix_ + "/tools/telvane-tool", "chunk", "--src", "ur", "--tgt", "en", "x"},
              1,
              {"telvane-tool: the chunk was not translated: the system " + prefix_ +
               "/UrEn/UR-EN.din cannot be registered: the registration failed (error -10): the registry "
               "folder " +
               readOnlyRegistry + " is not writable"},
              {"output encoding"}},
             {"lexmake registering in a registry this user may not write",
              {Tool("lexmake"), "--register", lexSource, userOut + "/words.lex"},
              1,
              {"registering " + userOut + "/words.lex failed", notWritable},
              {},
              {},
              [&] { fs::permissions(readOnlyRegistry, fs::perms(0755), fs::perm_options::replace); }},
         }) {
        c.registry = "/readonly-registry";
        c.ordinaryUser = true;
        cases.push_back(c);
    }
    // Mode 000, as an ordinary user: permission denied, naming the file that has it.
    struct Unreadable {
        const char* what;
        std::vector<std::string> argv;
        std::string file;
        std::string wrongCause;
    };
    const std::string lockedMaster = lockedDict + "/vadaname.vad";
    const std::vector<Unreadable> unreadable = {
        {"langid-guess on a file this user may not read",
         {Tool("langid-guess"), "--install", prefix_, locked},
         locked,
         "no language found"},
        {"langid-eval with a model this user may not read",
         {Tool("langid-eval"), "--model", locked},
         locked,
         "not a model file"},
        {"lexdump on a file this user may not read",
         {Tool("lexdump"), locked},
         locked,
         "does not open as a lexicon"},
        {"kfstool on a master this user may not read",
         {Tool("kfstool"), "stat", locked},
         locked,
         "neither a file system nor a dictionary"},
        {"dagprint on a dictionary this user may not read",
         {Tool("dagprint"), lockedDict + "/vada", "eW", "x"},
         lockedMaster,
         "not found"},
        {"ruledump on a dictionary this user may not read",
         {Tool("ruledump"), lockedDict + "/vada", "eR", "x"},
         lockedMaster,
         "not found"},
        {"dmtool scrambling a file this user may not read",
         {Tool("dmtool"), "scramble", locked, root_->path() + "/scrambled.txt"},
         locked,
         "cannot be stored"},
        {"dmtool compiling entries this user may not read",
         {Tool("dmtool"), "compile", dict, lockedEntries, "-3"},
         lockedEntries,
         "private folder"},
        {"dmtool deleting from a dictionary this user may not read",
         {Tool("dmtool"), "delkeys", lockedDict + "/vada", "-3", "uW_zorbq"},
         lockedMaster,
         "nothing to delete"},
        {"regtool importing a file this user may not read",
         {Tool("regtool"), "import", locked},
         locked,
         "no [KEY]"},
        {"the engine on a dictionary this user may not read",
         {morvel, lockedDict + "/vada", "tye", story1256, "0", "1"},
         lockedMaster,
         "No error logged"},
        {"the engine on an input this user may not read", // it names its input on standard output
         {morvel, dict, "tye", locked, "0", "1"},
         "\"" + locked + "\": Permission denied",
         "UTF-8 text"},
        {"strprog on a dictionary this user may not read",
         {Tool("strprog"), "--dict", lockedDict + "/vada", "eW", "house", "walked"},
         lockedMaster,
         "not found"},
    };
    for (const Unreadable& u : unreadable)
        cases.push_back(
            {u.what, u.argv, 1, {u.file, "Permission denied"}, {u.wrongCause}, {}, {}, "/registry", true});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv = c.argv;
        if (c.ordinaryUser) {
            if (asUser.empty()) {
                std::printf("[  SKIPPED ] %s: no way to run as an ordinary user\n", c.what);
                continue;
            }
            argv.insert(argv.begin(), asUser.begin(), asUser.end());
        }
        if (c.before)
            c.before();
        kvtest::RunOptions o = Options(c.registry);
        o.stderr_mode = kvtest::Stderr::separate;
        o.env.insert(o.env.end(), c.env.begin(), c.env.end());
        o.input = "s3cret\n"; // the password a gateway login reads
        kvtest::RunResult r = kvtest::run_program(argv, o);
        if (c.after)
            c.after();
        kvtest::expect_cause(r, c.status, c.said, c.unsaid);
    }
}

// A dictionary whose master holds nothing, other bytes where its header belongs or only its first
// 100 bytes, or whose name file is empty or holds other bytes, is named as damaged, with the file,
// by each program that reads it (kfstool stat too, on the master or through the dictionary's name),
// as one cut short is.
TEST_F(ToolCauses, ADamagedMasterIsNamedWithItsFile)
{
    const std::string story = root_->write("torn.ur", kStory);
    const std::string story1256 = root_->write("torn.1256", "\x98\xCA\xC7\xC8 \xC0\xFF.\n");
    const std::string dict = prefix_ + "/UrEn/vada", master = dict + ".vad";
    const std::string nameFile = prefix_ + "/UrEn/vadaname.vad";
    const std::string whole = kvtest::read_file(master), wholeName = kvtest::read_file(nameFile);
    ASSERT_GT(whole.size(), 64u);
    std::string noise;
    for (int i = 0; i < 300; ++i)
        noise.push_back(char((i * 7919 + 17) % 256));
    const struct {
        const char* what;
        std::string file, bytes;
        std::string said;
    } damages[] = {
        {"emptied", master, "", "vada.vad: 0 bytes"},
        {"garbage at its head", master, std::string(64, 'x') + whole.substr(64),
         "vada.vad: its first bytes are not a master's header"},
        {"its first byte changed", master, char(whole[0] ^ 0x20) + whole.substr(1),
         "vada.vad: its first bytes are not a master's header"},
        {"cut to 100 bytes", master, whole.substr(0, 100), "vada.vad: 100 bytes"},
        {"its name file emptied", nameFile, "", "vadaname.vad is damaged: it is empty"},
        {"its name file random", nameFile, noise, "vadaname.vad is damaged"},
        {"a member line without its number", nameFile, "vada\n1 symbol.vad\ncor_star.vad\n",
         "vadaname.vad is damaged: line 3 holds no member number"},
    };
    const std::vector<std::vector<std::string>> readers = {
        {prefix_ + "/vyrctl", "translate", "--pair", "ur-en", "--in", story, "--out",
         root_->path() + "/torn.en", "--ienc", "utf-8"},
        {Tool("kfstool"), "get", dict, "eW", "x"},
        {prefix_ + "/tools/morvel", dict, "tue", story1256, "0", "1"},
        {Tool("dagprint"), dict, "eW", "x"},
        {Tool("kfstool"), "dump", dict},
        {Tool("kfstool"), "stat", dict},
        {Tool("strprog"), "--dict", dict, "eW", "x", "walked"},
        {Tool("kfstool"), "stat", master}, // only when the master is the file damaged
    };
    for (const auto& d : damages) {
        for (const auto& argv : readers) {
            if (argv.back() == master && d.file != master)
                continue;
            SCOPED_TRACE(std::string(d.what) + ": " + argv[0] + " " + argv[1]);
            ASSERT_TRUE(kvtest::write_file(d.file, d.bytes));
            kvtest::RunOptions o = Options();
            o.stderr_mode = kvtest::Stderr::separate;
            kvtest::RunResult r = kvtest::run_program(argv, o);
            ASSERT_TRUE(kvtest::write_file(master, whole));
            ASSERT_TRUE(kvtest::write_file(nameFile, wholeName));
            kvtest::expect_cause(r, 1, {"damaged", d.said},
                                 {"No error logged", "INTERFACE ERROR", "error opening file system",
                                  "lodfdata>", "Error during SYSTEM read"});
        }
    }
}

// Whether the process's main thread sleeps in a timed pause (as a wait between two questions
// does); true when /proc tells nothing of it.
bool PausesInASleep(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string wchan = kvtest::read_file(proc + "/wchan"), call = kvtest::read_file(proc + "/syscall");
    if ((wchan.empty() || wchan == "0") && call.empty())
        return true;
    return wchan.find("nanosleep") != std::string::npos || call.rfind("230 ", 0) == 0 ||
           call.rfind("35 ", 0) == 0;
}

// A lexicon record that does not read whole (a field of no known type, a field cut off, bytes
// after its last field, another word than its key) fails lexdump, naming the lexicon as damaged
// and the word, in each way it prints; the records that read are printed all the same.
TEST_F(ToolCauses, ALexiconRecordThatDoesNotReadFailsLexdump)
{
    const std::string lex = root_->path() + "/records.lex";
    kvtest::RunResult made = kvtest::run_program(
        {Tool("lexmake"),
         root_->write("records.txt", "!language 254\nhouse | ATTRIB | Noun\ntable | ATTRIB | Noun\n"), lex},
        Options());
    ASSERT_EQ(made.exit_code, 0) << made.out;
    const std::string whole = kvtest::read_file(lex);
    // The record of "house": its word and NUL, one field, of type 1 (ATTRIB), its value 2 (Noun).
    const std::string record = std::string("house\0\x01\0\0\0\x01\0\0\0", 14);
    const size_t at = whole.find(record);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(whole.find(record, at + 1), std::string::npos);
    auto patched = [&](size_t offset, char byte) {
        std::string bytes = whole;
        bytes[at + offset] = byte;
        return bytes;
    };
    const struct {
        const char* what;
        std::string bytes;
        std::string said;
    } damages[] = {
        {"a field of no known type", patched(10, 0x31), "field 1 of 1 has no known type (49)"},
        {"a field cut off", patched(6, 0x02), "field 2 of 2 is cut off"},
        {"another word than its key", patched(0, 'm'), "its word is not its key"},
    };
    const std::vector<std::vector<std::string>> commands = {
        {Tool("lexdump"), lex}, {Tool("lexdump"), "--table", lex}, {Tool("lexdump"), "--word", "house", lex}};
    for (const auto& d : damages) {
        for (const auto& argv : commands) {
            SCOPED_TRACE(std::string(d.what) + ": " + argv[1]);
            ASSERT_TRUE(kvtest::write_file(lex, d.bytes));
            kvtest::RunOptions o = Options();
            o.stderr_mode = kvtest::Stderr::separate;
            kvtest::RunResult r = kvtest::run_program(argv, o);
            kvtest::expect_cause(
                r, 1, {lex + " is damaged: the record of \"house\" cannot be read: " + d.said}, {});
            if (argv[1] != "--word") {
                EXPECT_NE(r.out.find("table"), std::string::npos) << r.out;
            }
        }
    }
    ASSERT_TRUE(kvtest::write_file(lex, whole));
    kvtest::RunResult r = kvtest::run_program({Tool("lexdump"), lex}, Options());
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// Ctrl-C, a kill or a closed terminal during the wait for a gateway job that does not end: the
// wait ends at once, says so, and the caller sees the signal. The signal comes while the wait
// pauses before its next question, so a wait that hears it only when the pause is over asks once
// more.
TEST_F(ToolCauses, AStopSignalEndsTheWaitForAGatewayJob)
{
    hostile::Peer peer;
    peer.counter = 3;
    peer.jobStatus = 3; // never done
    peer.Start();
    ImportGateway(peer.port, 3600);
    const std::string story = root_->write("wait.ur", kStory);
    const std::string password = root_->write("password.txt", "s3cret\n");
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        plat::ProcessOptions opt;
        opt.working_dir = prefix_;
        opt.env = {{"KERROVA_REGISTRY_DIR", root_->path() + "/gateway-registry"},
                   {"TMPDIR", root_->path() + "/tmp"}};
        opt.stdin_path = password;
        opt.stdout_path = root_->path() + "/wait.out";
        opt.stderr_path = root_->path() + "/wait.err";
        peer.statusQueries = 0;
        plat::Process vyrctl;
        ASSERT_EQ(vyrctl.start({prefix_ + "/vyrctl", "translate", "--pair", "ur-en", "--in", story, "--ienc",
                                "utf-8", "--out", root_->path() + "/wait.en", "--remote", "--wait", "--user",
                                "ana"},
                               opt),
                  0);
        // The wait has begun once the gateway has answered a question after the job's state; then it
        // pauses before the next one.
        kvtest::wait_until([&] {
            return !vyrctl.running() || (peer.statusQueries.load() > 0 && PausesInASleep(vyrctl.pid()));
        });
        ASSERT_TRUE(vyrctl.running()) << root_->read("wait.err");
        const size_t asked = peer.statusQueries.load();
        ASSERT_EQ(::kill(vyrctl.pid(), sig), 0);
        // Its end, or one more question: a wait that heard the signal late.
        kvtest::wait_until([&] { return !vyrctl.running() || peer.statusQueries.load() > asked; });
        EXPECT_EQ(peer.statusQueries.load(), asked) << "a question after the signal: the wait heard it late";
        // A wait deaf to the signal goes on asking: three more questions show it.
        kvtest::wait_until([&] { return !vyrctl.running() || peer.statusQueries.load() >= asked + 3; });
        EXPECT_FALSE(vyrctl.running()) << "still waiting after the signal";
        if (vyrctl.running())
            vyrctl.kill();
        ASSERT_EQ(vyrctl.wait(plat::kWaitInfinite), plat::WAIT_OBJECT_0);
        EXPECT_EQ(vyrctl.term_signal(), sig); // a shell shows 128 + the signal: 130, 143, 129
        const std::string err = root_->read("wait.err");
        EXPECT_NE(err.find("interrupted"), std::string::npos) << err;
        EXPECT_EQ(root_->read("wait.out").find("interrupted"), std::string::npos);
    }
}

// A relative registry folder is passed over, as a relative XDG_DATA_HOME is: a system registered
// from one folder is found from another, and no folder of that name appears where a tool ran.
TEST_F(ToolCauses, ARelativeRegistryFolderIsPassedOver)
{
    const std::string story = root_->write("relative.ur", kStory);
    fs::create_directories(root_->path() + "/work/sub");
    kvtest::RunOptions o;
    o.env = {"KERROVA_REGISTRY_DIR=reg", "XDG_DATA_HOME=" + root_->path() + "/xdg",
             "TMPDIR=" + root_->path() + "/tmp"};
    o.dir = root_->path() + "/work";
    kvtest::RunResult r =
        kvtest::run_program({prefix_ + "/vyrctl", "register", prefix_ + "/UrEn/UR-EN.din"}, o);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    o.dir = root_->path() + "/work/sub";
    r = kvtest::run_program({prefix_ + "/vyrctl", "translate", "--pair", "ur-en", "--in", story, "--out",
                             root_->path() + "/relative.en", "--ienc", "utf-8"},
                            o);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(fs::exists(root_->path() + "/xdg/kerrova/registry"));
    EXPECT_FALSE(fs::exists(root_->path() + "/work/reg"));
    EXPECT_FALSE(fs::exists(root_->path() + "/work/sub/reg"));
}

} // namespace
