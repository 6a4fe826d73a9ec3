// What the installed tools say when something is wrong: per case the exit status (0 done, 1 failed,
// 2 a wrong command line), a message on standard error that names the cause, and nothing of it on
// standard output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "base/testsupport/testsupport.h"
#include "tools/tests/installed_suite.h"

namespace fs = std::filesystem;

namespace
{

// UTF-8 text that several tests write as the body of their input files. The qolt-build text below
// repeats it forty times, and the full-disk test writes it into full-story.ur.
const std::string kStory = "\xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8 \xDB\x81\xDB\x92.\n"; // "kitab hai."

// Derives from kvtest::InstalledSuite and passes itself as the template argument. The tests use
// its root_ scratch folder (write returns the path of the file it wrote), prefix_ for the
// installation, and Options() for the run options each program is given.
class ToolMessages : public kvtest::InstalledSuite<ToolMessages>
{
  public:
    static constexpr const char* kFolder = "tool_messages";
};

// Runs one table of failing command lines through the installed programs and the build's tools,
// each row giving its own setup and cleanup, and checks each result with kvtest::expect_cause: the
// exit status, the substrings standard error must hold, and those it must not. Rows built from two
// shorter tables of unknown and repeated options are appended before the loop. The rows run in
// order and share files, locks and registry entries, so a row can depend on what an earlier row's
// setup left behind.
TEST_F(ToolMessages, EachFailureSaysItsCauseOnStandardError)
{
    // The story is a valid input for translate, guess and convert. Its path is also used as a file
    // standing where a folder is expected: story + ".reg", story + "/data", and dictasm's output
    // folder.
    const std::string story = root_->write("story.ur", kStory);
    // Written beside the story, so its path equals story + ".reg". The registry rows set
    // KERROVA_REGISTRY_DIR to this plain file, which makes the registry folder a file.
    root_->write("story.ur.reg", "not a folder");
    // The first byte, 0x98, cannot begin a UTF-8 sequence. The telvane-host row needs that in
    // order to see "is not UTF-8 text". The morvel full-disk row reads the same file as its input.
    const std::string story1256 = root_->write("story.1256", "\x98\xCA\xC7\xC8 \xC0\xFF.\n"); // the engine's
    // The translate output path. Every row that uses it fails before a translation could be
    // written there.
    const std::string out = root_->path() + "/story.en";
    // The dictionary's master file. holdDictionary locks it, and "a dictionary that is gone" moves
    // it aside and moves it back afterwards.
    const std::string master = prefix_ + "/UrEn/vada.vad";
    // The dictionary name without an extension, as the tools take it. dmtool's level entries live
    // under dict + ".dmu/user", which holdLevel locks.
    const std::string dict = prefix_ + "/UrEn/vada";
    // A lexmake source made of two directive lines. It is also the input for dmtool scramble and
    // for the lexdump unknown-option row.
    const std::string lexSource = root_->write("words.txt", "!language 32\n!tlanguage 9\n");
    // One line of dictasm source. The dictasm rows pair it with bad options or a bad output
    // folder, so it is never actually compiled into a dictionary.
    const std::string dictSource = root_->write("words.src", "eW core house text:noun\n");
    // A real directory passed wherever a tool expects a file or a writable output. The rows expect
    // "Is a directory" or "cannot write" for it.
    const std::string aFolder = root_->path() + "/afolder";
    fs::create_directories(aFolder);
    // Enough text for qolt-build to make a model of.
    const std::string textRoot = root_->path() + "/text";
    // qolt-build gets textRoot as --text-root. The nested folders only hold the single message
    // file written below.
    fs::create_directories(textRoot + "/train/ur/firefox-esr-l10n-ur/browser");
    // Forty lines of the form "key-N = " followed by the story, from key-0 to key-39. This is the
    // training text for the qolt-build row whose output folder does not exist, so that row gets as
    // far as writing its model.
    std::string messages;
    for (int i = 0; i < 40; ++i)
        messages += "key-" + std::to_string(i) + " = " + kStory;
    root_->write("text/train/ur/firefox-esr-l10n-ur/browser/menu.ftl", messages);
    // A file no one can open for reading, whoever runs the test: a socket's.
    const std::string unreadable = root_->path() + "/unreadable.ur";
    // Opening a socket's path for reading fails with ENXIO whatever its mode bits are, so even a
    // test run as root cannot read the file. The socket stays open until the end of the test.
    int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Value-initialised so every byte of sun_path is zero. The path copied in then stays
    // NUL-terminated without an explicit terminator.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Bound through the folder's descriptor: a socket's path is short, a temporary folder may not be.
    const int folder = ::open(root_->path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0) << root_->path();
    // With descriptor 7, for example, this is "/proc/self/fd/7/unreadable.ur": 14 + 1 + 14 = 29
    // bytes. That is well inside Linux's 108-byte sun_path.
    const std::string bound = "/proc/self/fd/" + std::to_string(folder) + "/unreadable.ur";
    // Strictly less than, so at least one of the zeroed bytes is left after the copy to end the
    // string.
    ASSERT_LT(bound.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, bound.c_str(), bound.size());
    // bind passes the whole zero-padded structure. On success a socket node appears at
    // root_/unreadable.ur, which is the path kept in unreadable.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << unreadable;
    ::close(folder);
    // Checks that the /proc path really landed in root_, under the name the rows use.
    ASSERT_TRUE(fs::is_socket(unreadable)) << unreadable;
    // A folder no one can read, whoever runs the test: a link to itself.
    const std::string loop = root_->path() + "/loop";
    // A symbolic link whose target is its own path. Resolving it fails with ELOOP, so telvane-tool
    // can neither enter nor read it as its program folder.
    ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0) << loop;
    // The installed programs from the installation, the developer's tools from the build.
    auto tool = [&](const std::string& name) {
        return name == "morvel" || name == "telvane-tool" ? prefix_ + "/tools/" + name
                                                          : std::string(KV_BINARY_DIR) + "/tools/" + name;
    };
    // The client sits at the installation's top level, not in its tools folder.
    const std::string vyrctl = prefix_ + "/vyrctl";
    // The program that starts a private bus. The bus-client row runs it as session, "--",
    // telvane-host, so the host and its server meet on that bus.
    const std::string session = kvtest::dbus_run_session(); // a private bus for the client and its server
    // A translation that succeeds on its own. Rows reuse it unchanged with a changed environment,
    // or with `with` to add one bad option.
    const std::vector<std::string> translate = {vyrctl, "translate", "--pair", "ur-en",  "--in",
                                                story,  "--out",     out,      "--ienc", "utf-8"};
    // Takes argv by value and appends to the copy. translate itself stays the same for every row
    // built from it.
    auto with = [](std::vector<std::string> argv, const std::vector<std::string>& more) {
        argv.insert(argv.end(), more.begin(), more.end());
        return argv;
    };
    // An aggregate whose fields are filled in order by the braced rows. The trailing fields have
    // defaults, so a row stops after the last field it needs. A row that sets nothingOut must
    // still write empty braces for before, after, env and unsaid.
    struct Case {
        // A C string. The rows appended from the option tables point it into labels, which must
        // outlive the loop.
        const char* what;
        std::vector<std::string> argv;
        // The exact exit status expected: 0, 1 or 2, as the file's header gives them.
        int status;
        std::vector<std::string> said; // each on standard error
        // before runs just before the program and after just after it. Both run before the checks,
        // so a lock is released or a moved file restored even when the row fails.
        std::function<void()> before = {}, after = {};
        // NAME=value strings appended after Options()' own environment for this row only.
        std::vector<std::string> env = {};
        std::vector<std::string> unsaid = {}; // a wrong cause the message must not give
        bool nothingOut = false;              // standard output stays empty
    };
    // Another program writing the dictionary holds the lock on its master file.
    int writer = -1;
    // flock takes an exclusive lock even on a read-only descriptor. The four rows that use this
    // lambda see the master as being written by another program until the lock is released.
    auto holdDictionary = [&] {
        writer = ::open(master.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0) << master;
        ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    };
    // Closing the only descriptor releases the flock. The next holdDictionary opens the master
    // again.
    auto letDictionaryGo = [&] { ::close(writer); };
    // One writing a level's entries holds the lock on the level's folder.
    int levelWriter = -1;
    // Creates the level folder if needed and locks the folder itself through an O_DIRECTORY
    // descriptor. The dmtool compile row then meets a held level rather than a held master.
    auto holdLevel = [&] {
        fs::create_directories(dict + ".dmu/user");
        levelWriter = ::open((dict + ".dmu/user").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(levelWriter, 0) << dict;
        ASSERT_EQ(::flock(levelWriter, LOCK_EX), 0);
    };
    auto letLevelGo = [&] { ::close(levelWriter); };
    // One entry for dmtool compile. The doubled backslash in the literal leaves a single backslash
    // in the file.
    const std::string entries =
        root_->write("zorbq.ent", "yW_zorbq :: {\n  1 = [ \\ STD-N FS [ FORM \"zorbq\" ] ]\n}\n");
    // Set by the FIFO row's before and closed by its after.
    int pipeReader = -1;
    // textconv --mark writes made.ent as a real entity table. The two restore rows run this as
    // their before, so each of them has a valid table and fails only on its folder or on the full
    // disk.
    auto makeTable = [&] {
        kvtest::RunResult made = kvtest::run_program(
            {tool("textconv"), "--mark", root_->path() + "/made.ent", story, root_->path() + "/made.txt"},
            Options());
        ASSERT_EQ(made.exit_code, 0) << made.out;
    };
    // Run in this order. urdu.tm, made in "a memory of another pair", is reused by the
    // registration rows after it. The registry's pair entry is added and withdrawn inside one row.
    std::vector<Case> cases = {
        {"an import while another program writes the dictionary",
         {vyrctl, "dm", "import", "\xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8", "volume", "--pos", "N"},
         1,
         {"the dictionary is in use", "-42"},
         holdDictionary,
         letDictionaryGo,
         {},
         {"DICTIONARY INTERFACE ERROR", "dinit>", "code page"}},
        {"a deletion while another program writes the dictionary",
         {vyrctl, "dm", "import", "\xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8", "--overwrite"},
         1,
         {"the dictionary is in use", "-42"},
         holdDictionary,
         letDictionaryGo,
         {},
         {"DICTIONARY INTERFACE ERROR", "dinit>"}},
        {"dmtool deleting while another program writes the dictionary",
         {tool("dmtool"), "delkeys", dict, "-3", "uW_zorbq"},
         1,
         {"cannot write the dictionary " + dict + ": another program is writing it"},
         holdDictionary,
         letDictionaryGo,
         {},
         {"DICTIONARY INTERFACE ERROR", "dinit>"}},
        {"dmtool compiling while another program writes the dictionary",
         {tool("dmtool"), "compile", dict, entries, "-3"},
         1,
         {"dmtool: " + entries + ": compilation failed: cannot open the dictionary " + dict +
          " for writing: another program is writing it; try again once it is done\n"},
         holdDictionary,
         letDictionaryGo,
         {},
         {"DICTIONARY INTERFACE ERROR", "dinit>", "compilation failed\ndmtool:"}},
        {"dmtool compiling while another program holds the level",
         {tool("dmtool"), "compile", dict, entries, "-3"},
         1,
         {"dmtool: " + entries + ": compilation failed: another program is writing the entries in " + dict +
          ".dmu/user (it holds level -3); try again once it is done\n"},
         holdLevel,
         letLevelGo,
         {},
         {"compilation failed\ndmtool:"}},
        {"a dictionary that is gone",
         translate,
         1,
         {"the dictionary " + dict + " cannot be opened", master},
         [&] { fs::rename(master, master + ".away"); },
         [&] { fs::rename(master + ".away", master); }},
        {"a temporary folder that is gone",
         translate,
         1,
         {"/gone/tmp", "does not exist"},
         {},
         {},
         {"TMPDIR=/gone/tmp"}},
        {"an output in a folder that takes no files",
         {vyrctl, "translate", "--pair", "ur-en", "--in", story, "--out", "/proc/story.en", "--ienc",
          "utf-8"},
         1,
         {"the output /proc/story.en cannot be written"},
         {},
         {},
         {},
         {"full"}},
        {"a dictionary information file without a name",
         {vyrctl, "register", root_->write("bad.din", "[FS]\nPath=x\n")},
         1,
         {root_->path() + "/bad.din: not a dictionary information file"},
         {},
         {},
         {},
         {"vyrctl: not a"}}, // said once, with the file
        {"a mistyped option", with(translate, {"--progres"}), 2, {"--progres"}},
        {"an option given twice", with(translate, {"--pair", "en-ur"}), 2, {"--pair is given twice"}},
        {"domains that are no numbers", with(translate, {"--domains", "x,y"}), 2, {"--domains x,y"}},
        {"a domain the pair lacks", with(translate, {"--domains", "0,7"}), 2, {"ur-en has no domain 7"}},
        {"flags that are no number", with(translate, {"--flags", "junk"}), 2, {"--flags junk"}},
        {"a language code no system knows",
         {vyrctl, "translate", "--pair", "xx-en", "--in", story, "--out", out},
         2,
         {"--pair xx-en: \"xx\" is no language code"},
         {},
         {},
         {},
         {"such as ur-en"}},
        {"a pair without its second language",
         {vyrctl, "translate", "--pair", "ur-", "--in", story, "--out", out},
         2,
         {"--pair needs a language pair such as ur-en"}},
        {"an encoding no system converts",
         {vyrctl, "translate", "--pair", "ur-en", "--in", story, "--out", out, "--ienc", "no-such-charset"},
         1,
         {"the encoding no-such-charset is not one this system converts from"},
         {},
         {},
         {},
         {"cannot be detected"}},
        {"a pair no system serves",
         {vyrctl, "domains", "--pair", "fr-de"},
         1,
         {"no translation system serves this language pair", "-100"}},
        {"a registry folder that is a file",
         translate,
         1,
         {"the translation systems cannot be read", story + ".reg", "cannot be opened"},
         {},
         {},
         {"KERROVA_REGISTRY_DIR=" + story + ".reg"},
         {"no translation system serves"}},
        {"a registry folder where nothing is registered (a new or mistyped one)",
         translate,
         1,
         {"no translation system is registered in the registry folder " + root_->path() + "/newregistry"},
         {},
         {},
         {"KERROVA_REGISTRY_DIR=" + root_->path() + "/newregistry"},
         {"serves this language pair"}},
        {"a registration into a registry folder that is a file",
         {vyrctl, "register", prefix_ + "/UrEn/UR-EN.din", "--locale", "EN"},
         1,
         {"the registration failed", story + ".reg", "cannot be opened", "-10"},
         {},
         {},
         {"KERROVA_REGISTRY_DIR=" + story + ".reg"},
         {"does not document"}},
        {"an import with a registry folder that is a file",
         {vyrctl, "dm", "import", "\xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8", "volume", "--pos", "N"},
         1,
         {"the translation systems cannot be read", story + ".reg", "cannot be opened", "-22"},
         {},
         {},
         {"KERROVA_REGISTRY_DIR=" + story + ".reg"},
         {"no system serves", "libtarrow"}},
        {"an import of an empty word", {vyrctl, "dm", "import", "", "volume"}, 2, {"the word is empty"}},
        // A word with a byte left out would be another word: bytes that are no UTF-8 are refused and
        // named, each bad sequence as long as the one U+FFFD a conversion gives it.
        {"an import whose word holds a byte that is no UTF-8",
         {vyrctl, "dm", "import", "\xDA\x98\xD8\xA8\xFF\xD8\xAA", "zorbit", "--pos", "N", "--pair", "ur-en"},
         2,
         {"dm import: the word is no UTF-8 text: byte ff at offset 4; nothing was imported"}},
        {"an import whose translation holds a sequence cut short",
         {vyrctl, "dm", "import", "\xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8", "zo\xE0\xA4rbit"},
         2,
         {"dm import: the translation is no UTF-8 text: bytes e0 a4 at offset 2; nothing was imported"}},
        {"an export of a word with an encoded surrogate",
         {vyrctl, "dm", "export", "\xED\xA0\x80"},
         2,
         {"dm export: the word is no UTF-8 text: byte ed at offset 0; nothing was exported"}},
        {"a request file whose word holds a byte that is no UTF-8",
         {vyrctl, "dm",
          root_->write("badword.xml",
                       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<option method=\"import\"/>\n"
                       "<source POS=\"N\">\xDA\x98\xD8\xA8\xFF\xD8\xAA<trans>zorbit</trans></source>\n")},
         1,
         {"byte ff at offset 85 of the request is no utf-8 text", "(VyrAPI_DM returned -4)"}},
        {"a guess on a file that cannot be read",
         {vyrctl, "guess", "--in", unreadable},
         1,
         {unreadable + " cannot be read"},
         {},
         {},
         {},
         {"no language recognised"}},
        {"a guess on an empty file",
         {vyrctl, "guess", "--in", root_->write("empty.ur", "")},
         1,
         {"VyrAPI_GuessLanguage"},
         {},
         {},
         {},
         {},
         true},
        {"a conversion of a file that cannot be read",
         {vyrctl, "convert", "--in", unreadable, "--out", out, "--ienc", "utf-8", "--oenc", "utf-16"},
         1,
         {unreadable + " cannot be read"}},
        {"a memory in a folder that is not there",
         {vyrctl, "tm-add", root_->path() + "/no/such/mem.tm", "--pair", "ur-en", "a", "b"},
         1,
         {root_->path() + "/no/such", "does not exist"}},
        {"a memory of another pair",
         {vyrctl, "tm-add", root_->path() + "/urdu.tm", "--pair", "en-ur", "a", "b"},
         1,
         {"holds another language pair"},
         [&] {
             // Makes urdu.tm as an ur-en memory. Adding with --pair en-ur then meets a memory that
             // holds another language pair.
             kvtest::RunResult made = kvtest::run_program(
                 {vyrctl, "tm-add", root_->path() + "/urdu.tm", "--pair", "ur-en", "a", "b"}, Options());
             // EXPECT rather than ASSERT, so a failed setup is reported and the row still runs.
             EXPECT_EQ(made.exit_code, 0) << made.out;
         },
         {},
         {},
         {"does not document"}},
        // A value that is no number is refused, not taken for 0, which would withdraw the memory.
        {"a memory's registration with a value that is no number",
         {vyrctl, "tm-register", root_->path() + "/urdu.tm", "junk"},
         2,
         {"VALUE junk is no number"},
         [&] {
             // Registers the memory with a valid 1 first. The refused "junk" then has an existing
             // registration it must leave in place.
             kvtest::RunResult made =
                 kvtest::run_program({vyrctl, "tm-register", root_->path() + "/urdu.tm", "1"}, Options());
             EXPECT_EQ(made.exit_code, 0) << made.out;
         },
         [&] {
             // Reads the registry key that lists registered memories. Finding urdu.tm there shows
             // that "junk" did not act as 0.
             kvtest::RunResult dumped = kvtest::run_program(
                 {tool("regtool"), "dump", "HKCU\\Software\\Kerrova\\TM\\Pairs\\32-9"}, Options());
             EXPECT_NE(dumped.out.find("urdu.tm"), std::string::npos) << dumped.out; // still registered
             // Registering with 0 withdraws the memory, as the comment before this row says. This
             // leaves the key without urdu.tm for the rows that follow.
             kvtest::RunResult withdrawn =
                 kvtest::run_program({vyrctl, "tm-register", root_->path() + "/urdu.tm", "0"}, Options());
             EXPECT_EQ(withdrawn.exit_code, 0) << withdrawn.out;
         }},
        {"a memory's registration of a file that is none",
         {vyrctl, "tm-register", story, "1"},
         1,
         {story + ": the file does not open as a translation memory"},
         {},
         {},
         {},
         {"missing"}},
        {"a memory's registration of a file that is not there",
         {vyrctl, "tm-register", root_->path() + "/nosuch.tm", "1"},
         1,
         {root_->path() + "/nosuch.tm: No such file"}},
        {"a sentence stored into a file that is no memory",
         {vyrctl, "tm-add", story, "--pair", "ur-en", "a", "b"},
         1,
         {story + ": the translation memory cannot be opened or written: it is not a translation memory"}},
        {"a sentence stored into a folder",
         {vyrctl, "tm-add", aFolder, "--pair", "ur-en", "a", "b"},
         1,
         {aFolder + ": the translation memory cannot be opened or written: it is a folder"}},
        {"a chunk for a pair no system serves",
         {tool("telvane-tool"), "chunk", "--src", "ur", "--tgt", "ur", "--program-folder", prefix_, "text"},
         1,
         {"no translation system serves this language pair"}},
        // A system error's number is no engine code: the message is said as the server worded it.
        {"a chunk whose work folder cannot be made",
         {tool("telvane-tool"), "chunk", "--src", "ur", "--tgt", "en", "--program-folder", prefix_, "text"},
         1,
         {"telvane-tool: the chunk was not translated: Error when calling mkdir, error = 14.",
          "(the work folder " + story + "/data/work: Not a directory)"},
         {},
         {},
         {"TELVANE_DATA_DIR=" + story + "/data"},
         {"(error 14)"}},
        {"a bus client's chunk for a pair no system serves",
         {session, "--", prefix_ + "/tools/telvane-host", "--src", "fr", "--tgt", "de", story},
         1,
         {"Error = -100.", "no translation system serves this language pair (error -100)"},
         {},
         {},
         {"XDG_DATA_HOME=" + root_->path() + "/xdg", "TELVANE_DATA_DIR=" + root_->path() + "/telvane"}},
        {"kfstool with words after its arguments", {tool("kfstool"), "stat", master, "extra"}, 2, {"extra"}},
        {"a key the dictionary lacks", {tool("kfstool"), "get", dict, "uW", "nosuchword"}, 1, {"nosuchword"}},
        {"a dictionary that does not open",
         {tool("dagprint"), root_->path() + "/nodict", "eW", "x"},
         1,
         {"the dictionary " + root_->path() + "/nodict cannot be opened", "No such file"},
         {},
         {},
         {},
         {"INTERFACE ERROR", "lodfdata>", "dinit>"}},
        {"ruledump on a dictionary that does not open",
         {tool("ruledump"), root_->path() + "/nodict", "eR", "x"},
         1,
         {"the dictionary " + root_->path() + "/nodict cannot be opened", "No such file"},
         {},
         {},
         {},
         {"INTERFACE ERROR", "lodfdata>", "dinit>"}},
        {"strprog on a dictionary that does not open",
         {tool("strprog"), "--dict", root_->path() + "/nodict", "eW", "x", "walked"},
         1,
         {root_->path() + "/nodict", "No such file"},
         {},
         {},
         {},
         {"INTERFACE ERROR", "lodfdata>", "dinit>"}},
        {"a dump of a dictionary that does not open",
         {tool("kfstool"), "dump", root_->path() + "/nodict"},
         1,
         {"the dictionary cannot be opened", "nodiname.nod: No such file"},
         {},
         {},
         {},
         {"INTERFACE ERROR", "lodfdata>", "dinit>"}},
        {"dagprint without arguments", {tool("dagprint")}, 2, {"usage"}},
        {"ruledump without arguments", {tool("ruledump")}, 2, {"usage"}},
        {"a key far too long", {tool("dagprint"), dict, "uW", std::string(10000, 'k')}, 2, {"10000 bytes"}},
        {"the engine with a word for a number",
         {tool("morvel"), dict, "tue", story, "0", "1", "junk"},
         2,
         {"OPTIONS", "junk"}},
        {"the engine translating a folder",
         {tool("morvel"), dict, "tye", aFolder, "0", "1"},
         1,
         {"Read error on input file \"" + aFolder + "\": Is a directory"}},
        {"textconv onto a full disk",
         {tool("textconv"), story, "/dev/full"},
         1,
         {"/dev/full", "disk is full"}},
        {"telvane_cpconv onto a full disk",
         {tool("telvane_cpconv"), "--from", "65001", "--to", "1256", story, "/dev/full"},
         1,
         {"/dev/full", "disk is full"}},
        {"telvane_cpconv on bytes that are no UTF-8",
         {tool("telvane_cpconv"), "--from", "65001", "--to", "65001",
          root_->write("bad.txt", "a\xff\xfe"
                                  "b\n"),
          root_->path() + "/bad-out.txt"},
         1,
         {"bad.txt", "byte 1", "no UTF-8"}},
        {"a conversion onto a full disk",
         {vyrctl, "convert", "--in", story, "--out", "/dev/full", "--ienc", "utf-8", "--oenc", "utf-16le"},
         1,
         {"the output /dev/full cannot be written: the disk is full"}},
        {"a translation onto a full disk",
         {vyrctl, "translate", "--pair", "ur-en", "--in", story, "--out", "/dev/full", "--ienc", "utf-8"},
         1,
         {"the output /dev/full cannot be written: the disk is full"},
         {},
         {},
         {},
         {"is the disk full?"}},
        {"a vocabulary search onto a full disk", // words the dictionaries lack make a list to write
         {vyrctl, "vocab", "--pair", "ur-en", "--in", root_->write("unknown.ur", "zorbq blimf\n"), "--out",
          "/dev/full", "--ienc", "utf-8"},
         1,
         {"the output /dev/full cannot be written: the disk is full"},
         {},
         {},
         {},
         {"is the disk full?"}},
        // An import reads no more than a bound far above any registry text, not until memory runs out.
        {"regtool importing an endless device",
         {tool("regtool"), "import", "/dev/zero"},
         1,
         {"regtool: /dev/zero: more than 64 MiB"},
         {},
         {},
         {},
         {"no [KEY]"}},
        {"regtool importing a huge file",
         {tool("regtool"), "import", root_->path() + "/huge.reg"},
         1,
         {"regtool: " + root_->path() + "/huge.reg: more than 64 MiB"},
         [&] {
             // A one-line registry header. The resize below then grows the file far past what an
             // import should read.
             root_->write("huge.reg", "[HKCU\\Software\\Kerrova\\Huge]\n");
             // 64 << 20 is 67,108,864, and one more gives 67,108,865 bytes, just over the 64 MiB
             // the message names. The added range is a hole, so the file takes almost no disk
             // space.
             fs::resize_file(root_->path() + "/huge.reg", (std::uintmax_t(64) << 20) + 1); // holes
         },
         {},
         {},
         {"no [KEY]"}},
        {"dictasm writing its master over its own source",
         {tool("dictasm"), root_->write("y.y", "eW core house text:noun\n"), root_->path(), "y"},
         2,
         {"the output " + root_->path() + "/y.y is the input file itself"},
         {},
         {},
         {},
         {"SYSTEM create"}},
        {"the engine's word-status file onto a full disk", // words the dictionaries lack go there
         {tool("morvel"), dict, "vye", root_->write("unknown.1256", "zorbq qwxz.\n"), "0", "1", "0", "A",
          "/dev/full"},
         1,
         {"File I/O - /dev/full: the disk is full"}},
        // Marking and restoring numbers and dates: a failure names its file and cause, never exit 0.
        {"textconv marking onto a full disk",
         {tool("textconv"), "--mark", root_->path() + "/full.ent", story, "/dev/full"},
         1,
         {"cannot write /dev/full: the disk is full"},
         {},
         [&] { EXPECT_FALSE(fs::exists(root_->path() + "/full.ent")); }},
        {"textconv marking a table onto a full disk",
         {tool("textconv"), "--mark", "/dev/full", story, root_->path() + "/marked.txt"},
         1,
         {"cannot write /dev/full: the disk is full"},
         {},
         [&] { EXPECT_FALSE(fs::exists(root_->path() + "/marked.txt")); }},
        {"textconv marking a folder",
         {tool("textconv"), "--mark", root_->path() + "/folder.ent", aFolder, root_->path() + "/marked.txt"},
         1,
         {"cannot read " + aFolder + ": Is a directory"}},
        {"textconv marking a file that is not there",
         {tool("textconv"), "--mark", root_->path() + "/t.ent", root_->path() + "/nosuch.txt",
          root_->path() + "/marked.txt"},
         1,
         {"cannot read " + root_->path() + "/nosuch.txt: No such file"}},
        {"textconv marking with a table in a folder that is not there, into a pipe",
         {tool("textconv"), "--mark", root_->path() + "/no/such/t.ent", story, root_->path() + "/pipe"},
         1,
         {"cannot write " + root_->path() + "/no/such/t.ent"},
         [&] {
             // A FIFO stands at textconv's output path. Its table path cannot be written, and the
             // after checks that the pipe it did not create is still there.
             ASSERT_EQ(::mkfifo((root_->path() + "/pipe").c_str(), 0600), 0);
             // O_RDWR on a FIFO opens at once on Linux, and O_NONBLOCK keeps it from waiting. The
             // test holds a reader, so textconv opening the pipe for writing does not block.
             pipeReader = ::open((root_->path() + "/pipe").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
             // Without the descriptor, textconv would block opening the pipe and the test would
             // hang rather than fail.
             ASSERT_GE(pipeReader, 0);
         },
         [&] {
             ::close(pipeReader);
             // Closing first drops the test's end of the pipe. The existence check shows textconv
             // left the node alone.
             EXPECT_TRUE(fs::exists(root_->path() + "/pipe")); // what it did not make, it does not remove
         }},
        {"textconv marking with the table as its output",
         {tool("textconv"), "--mark", root_->path() + "/./same.txt", story, root_->path() + "/same.txt"},
         2,
         {"the table " + root_->path() + "/./same.txt is the output " + root_->path() + "/same.txt itself"}},
        {"textconv restoring with a table that is none",
         {tool("textconv"), "--restore", story, story, root_->path() + "/restored.txt"},
         1,
         {story + " is no entity table"}},
        {"textconv restoring with a table that is not there",
         {tool("textconv"), "--restore", root_->path() + "/nosuch.ent", story,
          root_->path() + "/restored.txt"},
         1,
         {"cannot read " + root_->path() + "/nosuch.ent: No such file"}},
        {"textconv restoring a folder",
         {tool("textconv"), "--restore", root_->path() + "/made.ent", aFolder,
          root_->path() + "/restored.txt"},
         1,
         {"cannot read " + aFolder + ": Is a directory"},
         makeTable},
        {"textconv restoring onto a full disk",
         {tool("textconv"), "--restore", root_->path() + "/made.ent", story, "/dev/full"},
         1,
         {"cannot write /dev/full: the disk is full"},
         makeTable},
        // A normalisation asked for and not done is no success: no output stands for one.
        {"textconv normalising with a lexicon that is not there",
         {tool("textconv"), "--pair", "1:9", "--normalize", root_->path() + "/nosuch.lex", story,
          root_->path() + "/normalised.txt"},
         1,
         {"the lexicon " + root_->path() + "/nosuch.lex does not open", "No such file or directory"},
         {},
         [&] { EXPECT_FALSE(fs::exists(root_->path() + "/normalised.txt")); }},
        {"textconv normalising with a lexicon that is none",
         {tool("textconv"), "--pair", "41:9", "--normalize", story, story, root_->path() + "/normalised.txt"},
         1,
         {"the lexicon " + story + " does not open", "no lexicon of that language"},
         {},
         [&] { EXPECT_FALSE(fs::exists(root_->path() + "/normalised.txt")); }},
        {"textconv normalising through a lexicon library that does not load",
         {tool("textconv"), "--pair", "1:9", "--normalize", story, "--lexicon-library",
          root_->path() + "/nosuch.so", story, root_->path() + "/normalised.txt"},
         1,
         {"the lexicon library does not load", "nosuch.so", "the text cannot be normalised"},
         {},
         [&] { EXPECT_FALSE(fs::exists(root_->path() + "/normalised.txt")); }},
        {"textconv with an option twice",
         {tool("textconv"), "--to", "utf-8", "--to", "utf-16le", story, out},
         2,
         {"--to is given twice"}},
        {"lexmake into a folder", {tool("lexmake"), lexSource, aFolder}, 1, {"cannot write " + aFolder}},
        {"dictasm with an unknown option",
         {tool("dictasm"), "--bogus", dictSource, aFolder},
         2,
         {"--bogus: an unknown option"},
         {},
         {},
         {},
         {"cannot read"}},
        // The engine names an unknown option too, where it took it for a dictionary and blamed a
        // number.
        {"the engine with an unknown option",
         {tool("morvel"), "--bogus", dict, "tue", story, "0", "1"},
         2,
         {"--bogus: an unknown option"},
         {},
         {},
         {},
         {"DEBUG"}},
        // A file that is missing or cannot be read is a failure (1), not a wrong command line (2).
        {"telvane-host on a file that is not there",
         {tool("telvane-host"), root_->path() + "/nosuch.ur"},
         1,
         {root_->path() + "/nosuch.ur"}},
        {"telvane-host on a file that cannot be read", {tool("telvane-host"), unreadable}, 1, {unreadable}},
        // What a file holds is no wrong command line.
        {"telvane-host on a file without text",
         {tool("telvane-host"), root_->write("blank.txt", "\n \n")},
         1,
         {root_->path() + "/blank.txt holds no text to translate"}},
        {"telvane-host on a file that is no UTF-8 text",
         {tool("telvane-host"), story1256},
         1,
         {story1256 + " is not UTF-8 text"}},
        {"telvane-host with a server that is not there",
         {tool("telvane-host"), "--server", root_->path() + "/nosuch/Telvane", story},
         1,
         {"the server " + root_->path() + "/nosuch/Telvane cannot be run: No such file"}},
        {"telvane-host with a server that is no program",
         {tool("telvane-host"), "--server", story, story},
         1,
         {"the server " + story + " cannot be run: Permission denied"}},
        {"telvane-tool with a program folder that is not there",
         {tool("telvane-tool"), "chunk", "--src", "ur", "--tgt", "en", "--program-folder",
          root_->path() + "/nosuch", "x"},
         1,
         {root_->path() + "/nosuch"}},
        {"telvane-tool with a program folder that cannot be read",
         {tool("telvane-tool"), "chunk", "--src", "ur", "--tgt", "en", "--program-folder", loop, "x"},
         1,
         {loop}},
        {"dictasm on a source that is not there",
         {tool("dictasm"), root_->path() + "/nosuch.src", aFolder},
         1,
         {root_->path() + "/nosuch.src", "No such file"}},
        {"dictasm into a path through a file",
         {tool("dictasm"), dictSource, story},
         1,
         {story + "/", "Not a directory"},
         {},
         {},
         {},
         {"exist already"}},
        {"lexmake on a source that is not there",
         {tool("lexmake"), root_->path() + "/nosuch.txt", root_->path() + "/words.lex"},
         1,
         {"cannot read " + root_->path() + "/nosuch.txt: No such file"}},
        {"romanize with an unknown option", {tool("romanize"), "--lang", "ar", "--bogus"}, 2, {"--bogus"}},
        {"romanize with a second file",
         {tool("romanize"), "--lang", "ar", story, story},
         2,
         {"a second file"}},
        {"romanize without a language", {tool("romanize"), story}, 2, {"--lang"}},
        {"romanize on a folder",
         {tool("romanize"), "--lang", "ar", aFolder},
         1,
         {aFolder, "Is a directory"},
         {},
         {},
         {},
         {"read error"}},
        {"qolt-build with a size that is no number",
         {tool("qolt-build"), "--max-bytes", "junk", "--text-root", aFolder, "--locale-root", aFolder,
          "--man-root", aFolder, "-o", root_->path() + "/q.dat"},
         2,
         {"--max-bytes junk"},
         {},
         {},
         {},
         {"no training text"}},
        {"qolt-build into a folder that is not there",
         {tool("qolt-build"), "-q", "--locale-root", aFolder, "--man-root", aFolder, "--text-root", textRoot,
          "-o", root_->path() + "/no/such/q.dat"},
         1,
         {"cannot write " + root_->path() + "/no/such/q.dat",
          "the folder " + root_->path() + "/no/such does not exist"},
         {},
         {},
         {},
         {".part"}},
        {"the engine onto a full disk",
         {tool("morvel"), dict, "tye", story1256, "0", "1", "0", "A", "/dev/full"},
         1,
         {"File I/O - /dev/full: the disk is full"},
         {},
         {},
         {},
         {"TAR.OUT"}},
        {"qolt-build with an unknown option",
         {tool("qolt-build"), "--bogus"},
         2,
         {"--bogus: an unknown option"}},
        {"dmtool with an unknown command", {tool("dmtool"), "bogus"}, 2, {"unknown command 'bogus'"}},
        {"dmtool deleting a key that is not there",
         {tool("dmtool"), "delkeys", dict, "-3", "uW_nosuchword"},
         1,
         {"uW_nosuchword"}},
        {"dmtool scrambling onto a full disk",
         {tool("dmtool"), "scramble", lexSource, "/dev/full"},
         1,
         {"/dev/full", "disk is full"}},
        {"an answer of dictionary maintenance onto a full disk",
         {vyrctl, "dm", "export", "\xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8", "--out", "/dev/full"},
         1,
         {"/dev/full", "could not be written whole", "-24"}},
        {"langid-guess without its model",
         {tool("langid-guess"), "--install", aFolder, story},
         1,
         {"language model", aFolder + "/tools/qolt.dat"}},
    };
    // An unknown option is named, neither buried in the whole usage (its "Exit status") nor blamed on
    // another argument.
    const std::vector<std::pair<std::vector<std::string>, std::string>> unknownOptions = {
        {{tool("regtool"), "--bogus"}, "Exit status"},
        {{tool("regtool"), "import", "--bogus"}, "cannot read"},
        {{tool("langid-eval"), "--bogus"}, "Exit status"},
        {{tool("langid-guess"), "--bogus", story}, "Exit status"},
        {{tool("lexdump"), "--bogus", lexSource}, "Exit status"},
        {{tool("regsvr"), "--bogus", prefix_ + "/tools/libKerrovaLexicon.so"}, "Exit status"},
        {{tool("ruledump"), "--bogus", dict, "eR", "x"}, "Exit status"},
        {{tool("strprog"), "--bogus", "@1 cut \"ed\"", "walked"}, "Exit status"},
        {{tool("telvane-tool"), "chunk", "--src", "ur", "--tgt", "en", "--bogus", "x"}, "Exit status"},
        {{tool("dagprint"), "--bogus", dict, "uW", "x"}, "TYPE"},
        {{tool("dagprint"), dict, "uW", "x", "--bogus"}, "no record"},
        {{tool("kfstool"), "--bogus", "stat", master}, "unknown command"},
        {{tool("kfstool"), "stat", "--bogus", master}, "unexpected argument"},
        {{tool("dmtool"), "compile", "--bogus", dict, entries, "-3"}, "other arguments"},
    };
    // An option given twice is refused, whichever tool it is; the options meant to repeat (strprog's
    // --class, telvane-tool's --option) are not among these. The inputs are missing: a tool that took
    // the second value would fail on them, never saying why.
    const std::string none = root_->path() + "/nosuch";
    // Each row gives the argv and the option named twice. The loop below expects that option
    // followed by " is given twice" and status 2.
    const std::vector<std::pair<std::vector<std::string>, std::string>> givenTwice = {
        {{tool("romanize"), "--lang", "ar", "--lang", "fa", story}, "--lang"},
        {{tool("lexdump"), "--raw", "--raw", none}, "--raw"},
        {{tool("langid-guess"), "--hint", "1", "--hint", "2", story}, "--hint"},
        {{tool("langid-eval"), "--snippets", "1", "--snippets", "2", "--model", none}, "--snippets"},
        {{tool("strprog"), "--level", "1", "--level", "2", "@1 cut \"ed\"", "walked"}, "--level"},
        {{tool("telvane-host"), "--src", "ur", "--src", "en", none}, "--src"},
        {{tool("qolt-build"), "-o", none + "/a", "-o", none + "/b", "--text-root", none}, "-o"},
        {{tool("lexmake"), "--register", "--register", none, none + ".lex"}, "--register"},
        {{tool("regsvr"), "/s", "/s", none}, "/s"},
        {{tool("kfstool"), "bldseq", master, "--progress", "--progress"}, "--progress"},
        {{tool("dagprint"), none, "eW", "x", "--senses", "--senses"}, "--senses"},
        {{tool("ruledump"), none, "--rid", "1", "--rid"}, "--rid"},
        {{tool("dictasm"), "--charset", "1256", "--charset", "1252", none, aFolder}, "--charset"},
        {{tool("textconv"), "--read", "--read", none, none + ".out"}, "--read"},
        {{tool("telvane_cpconv"), "--from", "65001", "--to", "1256", "--skip-mark", "--skip-mark", none,
          none + ".out"},
         "--skip-mark"},
    };
    // std::list never moves its elements on push_back, so each c_str() stored in an earlier Case
    // stays valid. A vector could reallocate and move short strings out of their inline buffers.
    std::list<std::string> labels; // what each of these rows is called, where its Case points
    for (const auto& [argv, unsaid] : unknownOptions) {
        // The basename of argv[0] and the first argument. For example, ".../tools/regtool" with
        // "--bogus" gives "an unknown option: regtool --bogus". rfind('/') + 1 is 0 when there is
        // no slash, which keeps the whole name.
        labels.push_back("an unknown option: " + argv[0].substr(argv[0].rfind('/') + 1) + " " + argv[1]);
        // Each row expects status 2 and the same message. Its second string becomes unsaid: a
        // usage text or a wrong cause that must not stand in for the name of the option.
        cases.push_back(
            {labels.back().c_str(), argv, 2, {"--bogus: an unknown option"}, {}, {}, {}, {unsaid}});
    }
    for (const auto& [argv, option] : givenTwice) {
        // Labelled by the option, not argv[1]. For romanize this gives "an option given twice:
        // romanize --lang".
        labels.push_back("an option given twice: " + argv[0].substr(argv[0].rfind('/') + 1) + " " + option);
        cases.push_back({labels.back().c_str(), argv, 2, {option + " is given twice"}});
    }
    // Runs in vector order, so the appended option rows come after every hand-written one.
    for (const Case& c : cases) {
        // Every failure inside this iteration is reported with the row's what.
        SCOPED_TRACE(c.what);
        if (c.before)
            c.before();
        kvtest::RunOptions o = Options();
        // Keeps standard error apart from standard output, so said and unsaid are checked against
        // r.err alone and nothingOut against r.out.
        o.stderr_mode = kvtest::Stderr::separate;
        // Appended last, so the row's variables come after Options()' defaults. The TMPDIR,
        // registry and data-folder rows rely on that.
        o.env.insert(o.env.end(), c.env.begin(), c.env.end());
        kvtest::RunResult r = kvtest::run_program(c.argv, o);
        // Cleanup comes before the checks. A failed EXPECT does not end the iteration, but the
        // lock or the moved master file is put back first either way.
        if (c.after)
            c.after();
        // Hands the result, the row's status, what it must say and what it must not say to
        // kvtest::expect_cause.
        kvtest::expect_cause(r, c.status, c.said, c.unsaid);
        // Only the empty-file guess row sets this. Its message must reach standard error and
        // nothing may reach standard output.
        if (c.nothingOut) {
            EXPECT_EQ(r.out, "");
        }
    }
    ::close(sock);
}

// The server registers or unregisters only when its command line ends with that switch; anything
// else serves, as a local server started for embedding or automation does, and it names what it
// passed over. Serving here fails at once for want of a bus, which shows the mode.
TEST_F(ToolMessages, TheServerActsOnTheSwitchEndingItsLineAndServesOtherwise)
{
    // XDG_DATA_HOME for each row. Registering writes the activation file under it, so its presence
    // tells what the server did.
    const std::string xdg = root_->path() + "/switches";
    const std::string activation =
        xdg + "/dbus-1/services/BVKerrovaEnUrTranslationEngine.TranslationEngine.service";
    // Serve exits 1 and mentions the session bus. Register leaves the activation file, Unregister
    // removes one made beforehand, and Usage prints "Telvane: " on standard output. Each of the
    // four is checked against all of these signs.
    enum Mode { Serve, Register, Unregister, Usage };
    struct Row {
        std::vector<std::string> args;
        Mode mode;
        std::vector<std::string> passedOver; // each named on standard error
        // Set on two rows only. The checks then require "passing over \"word\": " followed by why
        // and a newline, for the first word passed over.
        std::string why = {};                // what is said of the first word passed over
    };
    // For example, "-RegServer extra" serves because the switch is not last. "-RegServer
    // /UNREGSERVER" unregisters and passes over the first word. "-h" prints usage, while "-H"
    // serves and is passed over.
    const std::vector<Row> rows = {
        {{}, Serve, {}},
        {{"-Embedding"}, Serve, {}},
        {{"-Automation"}, Serve, {}},
        {{"/Automation"}, Serve, {}},
        {{"/automation"}, Serve, {}},
        {{"/some/file"}, Serve, {"/some/file"}},
        {{"--frobnicate"}, Serve, {"--frobnicate"}},
        {{"-RegServer", "extra"},
         Serve,
         {"-RegServer", "extra"},
         "a registration switch counts only as the last word, and \"extra\" ends the line; serving"},
        {{"--frobnicate", "x"}, Serve, {"--frobnicate", "x"}, "no switch this server takes; serving"},
        {{"-RegServer "}, Serve, {"-RegServer "}},
        {{"RegServer"}, Serve, {"RegServer"}},
        {{"-Embedding", "--help"}, Serve, {"--help"}},
        {{"-RegServer"}, Register, {}},
        {{"/regserver"}, Register, {}},
        {{"/some/file", "-RegServer"}, Register, {"/some/file"}},
        {{"-x-RegServer"}, Register, {}},
        {{"-UnregServer"}, Unregister, {}},
        {{"-RegServer", "/UNREGSERVER"}, Unregister, {"-RegServer"}},
        {{"-Embedding", "-UnregServer"}, Unregister, {}},
        {{"--help"}, Usage, {}},
        {{"-h"}, Usage, {}},
        {{"-H"}, Serve, {"-H"}},
    };
    for (const Row& row : rows) {
        std::string line;
        // Brackets show each argument's exact extent. {"-RegServer "} gives "Telvane [-RegServer
        // ]", so its trailing space is visible in the trace.
        for (const std::string& a : row.args)
            line += " [" + a + "]";
        SCOPED_TRACE("Telvane" + line);
        // Starts every row without an activation file. Otherwise a Register row would make a later
        // row's exists check pass.
        fs::remove_all(xdg);
        // Only Unregister rows get a file to remove. A false exists check afterwards then shows
        // the server deleted it.
        if (row.mode == Unregister) {
            fs::create_directories(fs::path(activation).parent_path());
            ASSERT_TRUE(kvtest::write_file(activation, "[D-BUS Service]\n"));
        }
        std::vector<std::string> argv = {prefix_ + "/Telvane"};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        // The same Options argument as the last run below, so both runs see the same setting.
        kvtest::RunOptions o = Options("/switch-registry");
        o.stderr_mode = kvtest::Stderr::separate;
        o.env.push_back("XDG_DATA_HOME=" + xdg);
        // A bus socket path that nothing listens on. Serving then fails at once with a session-bus
        // message instead of reaching a real bus or waiting for one.
        o.env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + root_->path() + "/nobus");
        kvtest::RunResult r = kvtest::run_program(argv, o);
        EXPECT_EQ(r.signal, 0);
        // Every non-serving mode ends with 0.
        EXPECT_EQ(r.exit_code, row.mode == Serve ? 1 : 0) << r.err;
        // The bus is mentioned exactly when the server tried to serve. A registering row that also
        // served would fail here.
        EXPECT_EQ(r.err.find("session bus") != std::string::npos, row.mode == Serve) << r.err;
        // True only for Register. Unregister rows, which started with the file, must end without
        // it.
        EXPECT_EQ(fs::exists(activation), row.mode == Register) << r.err;
        // rfind(prefix, 0) == 0 is a starts-with test. Only Usage may print, and its output begins
        // with the program name.
        EXPECT_EQ(r.out.rfind("Telvane: ", 0) == 0, row.mode == Usage) << r.out;
        size_t named = 0;
        // Counts every occurrence. Searching again from at + 1 moves past the one just found, so
        // each is counted once.
        for (size_t at = r.err.find("passing over"); at != std::string::npos;
             at = r.err.find("passing over", at + 1))
            ++named;
        // An exact count, so a stray extra "passing over" fails as surely as a missing one.
        EXPECT_EQ(named, row.passedOver.size()) << r.err;
        for (const std::string& word : row.passedOver)
            EXPECT_NE(r.err.find("passing over \"" + word + "\""), std::string::npos) << r.err;
        if (!row.why.empty()) {
            EXPECT_NE(r.err.find("passing over \"" + row.passedOver[0] + "\": " + row.why + "\n"),
                      std::string::npos)
                << r.err;
        }
        // Passed-over words are named as passed over, never reported as an unknown option.
        EXPECT_EQ(r.err.find("unknown option"), std::string::npos) << r.err;
    }
    // Unregisters once more without the rows' XDG_DATA_HOME, under the same Options argument the
    // rows used, and expects success.
    kvtest::RunResult r =
        kvtest::run_program({prefix_ + "/Telvane", "-UnregServer"}, Options("/switch-registry"));
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// Runs argv as run_program does, but with standard output on a disk that is always full; `out` holds
// what it said on standard error.
kvtest::RunResult RunOntoAFullDisk(const std::vector<std::string>& argv, const kvtest::RunOptions& o,
                                   const std::string& input = "/dev/null")
{
    // execv wants a null-terminated char* array. These point into argv's strings, which the caller
    // keeps for the whole call.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // A copy, because putenv needs a writable char* and keeps the pointer it is given. The copy
    // lives as long as this call.
    std::vector<std::string> env = o.env;
    return kvtest::run_in_child([&] {
        // Writes to /dev/full fail with ENOSPC. The tool sees its standard output as full whatever
        // it writes.
        int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        int none = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
        // The order matters. Standard error takes the test's stdout first, so r.out receives the
        // messages, and only then is stdout pointed at /dev/full. Swapping the two would send the
        // messages into the full device. Exits 98 and 97 mark a failed setup and a failed execv,
        // so neither looks like the tool's own 1.
        if (full < 0 || none < 0 || ::dup2(STDOUT_FILENO, STDERR_FILENO) < 0 ||
            ::dup2(full, STDOUT_FILENO) < 0 || ::dup2(none, STDIN_FILENO) < 0 || ::chdir(o.dir.c_str()) != 0)
            ::_exit(98);
        // putenv adds to the child's environment, which execv passes on to the program.
        for (std::string& e : env)
            ::putenv(e.data());
        ::execv(args[0], args.data());
        ::_exit(97);
    });
}

// A result that cannot be written (a full disk) is a failure with its cause, never a silent exit 0.
TEST_F(ToolMessages, OutputThatCannotBeWrittenFails)
{
    // Built fresh from the source tree's demo source. dagprint, ruledump and kfstool then have a
    // small dictionary to print.
    const std::string demo = root_->path() + "/demo";
    fs::create_directories(demo);
    // Empty. dictasm writes its listing while building demo here, and the listing goes onto the
    // full standard output.
    fs::create_directories(root_->path() + "/demo2");
    const std::string demoSource = std::string(KV_SOURCE_DIR) + "/data/demo/demo.src";
    kvtest::RunResult made = kvtest::run_program(
        {std::string(KV_BINARY_DIR) + "/tools/dictasm", demoSource, demo, "demo"}, Options());
    ASSERT_EQ(made.exit_code, 0) << made.out;
    // A one-entry lexicon for lexdump, whose output stays small enough to sit in the output buffer
    // until exit.
    const std::string lex = root_->path() + "/few.lex";
    made = kvtest::run_program({std::string(KV_BINARY_DIR) + "/tools/lexmake",
                                root_->write("few.txt", "!language 254\nhouse | ATTRIB | Noun\n"), lex},
                               Options());
    ASSERT_EQ(made.exit_code, 0) << made.out;
    // Its table is more than the output's buffer: written straight to the file, not at exit.
    std::string table = "!language 254\n";
    for (int i = 0; i < 400; ++i)
        table += "house" + std::to_string(i) + " | ATTRIB | Noun\n";
    const std::string many = root_->path() + "/many.lex";
    made = kvtest::run_program(
        {std::string(KV_BINARY_DIR) + "/tools/lexmake", root_->write("many.txt", table), many}, Options());
    ASSERT_EQ(made.exit_code, 0) << made.out;
    // A grammar dictionary from the source tree, for morvel's parse run on the sentence below.
    const std::string toy = root_->path() + "/toy";
    fs::create_directories(toy);
    made = kvtest::run_program({std::string(KV_BINARY_DIR) + "/tools/dictasm",
                                std::string(KV_SOURCE_DIR) + "/data/grammar/toy.src", toy, "toy"},
                               Options());
    ASSERT_EQ(made.exit_code, 0) << made.out;
    const std::string sentence = root_->write("toy.txt", "the old man sees a small dog\n");
    const std::string story = root_->write("full-story.ur", kStory);
    const std::string words = root_->write("words.ar", "\xD9\x83\xD8\xAA\xD8\xA7\xD8\xA8\n");
    const std::string session = kvtest::dbus_run_session();
    // Every tool here comes from the build tree, unlike the first test, where morvel and
    // telvane-tool come from the installation.
    auto tool = [](const std::string& name) { return std::string(KV_BINARY_DIR) + "/tools/" + name; };
    // Each command would succeed with a normal standard output. Each must instead exit 1 and say
    // it could not write standard output.
    const std::vector<std::vector<std::string>> commands = {
        {tool("kfstool"), "dump", demo + "/demo"},
        {tool("kfstool"), "dump", prefix_ + "/UrEn/vada"}, // megabytes: written straight to the file
        {tool("dagprint"), demo + "/demo", "eW", "dogs"},
        {tool("dictasm"), demoSource, root_->path() + "/demo2", "demo"},
        {tool("langid-eval"), "--help"}, // a whole evaluation takes minutes
        {tool("langid-guess"), "--install", prefix_, story},
        {tool("lexdump"), lex},
        {tool("lexdump"), "--table", many},
        {tool("regtool"), "dump", "HKCU\\Software\\Kerrova\\VYR\\Systems"},
        {tool("romanize"), "--lang", "ar", words},
        {tool("ruledump"), demo + "/demo", "eR", "S_NP_VP"},
        {tool("strprog"), "@1 cut \"{e}d\" add \"$1\"", "walked"},
        {session, "--", prefix_ + "/tools/telvane-host", story},
        {prefix_ + "/tools/telvane-tool", "chunk", "--src", "ur", "--tgt", "en",
         "\xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8"},
        {prefix_ + "/vyrctl", "systems"},
        {prefix_ + "/tools/morvel", toy + "/toy", "pe", sentence, "3", "1"}, // the parse results
        {prefix_ + "/tools/morvel", "--help"},
        {prefix_ + "/Telvane", "--help"},
    };
    // One environment for all runs. The telvane-host and telvane-tool runs get their own data
    // folders in root_.
    kvtest::RunOptions o = Options();
    o.env.push_back("XDG_DATA_HOME=" + root_->path() + "/xdg");
    o.env.push_back("TELVANE_DATA_DIR=" + root_->path() + "/telvane");
    for (const auto& argv : commands) {
        // For the bus run argv[2] is telvane-host's path, so the trace names the host rather than
        // the session runner and its "--".
        SCOPED_TRACE(argv[0] == session ? argv[2] : argv[0] + " " + argv[1]);
        // stderr lands in r.out, as RunOntoAFullDisk arranges.
        kvtest::RunResult r = RunOntoAFullDisk(argv, o);
        EXPECT_EQ(r.signal, 0) << r.out;
        // Not 0 and not 2: the command line was right and the writing failed.
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_NE(r.out.find("cannot write standard output: the disk is full"), std::string::npos) << r.out;
    }
    // A tool that reads standard input while it writes (a reader flushing the output before it
    // reads loses the write's cause).
    {
        SCOPED_TRACE("romanize reading standard input");
        // words.ar is fed as standard input. The run checks that a write failing while romanize
        // still reads keeps its cause.
        kvtest::RunResult r = RunOntoAFullDisk({tool("romanize"), "--lang", "ar"}, o, words);
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_NE(r.out.find("romanize: cannot write standard output: the disk is full"), std::string::npos)
            << r.out;
    }
    // Help is output too, and every tool checks its output the same way.
    for (const char* name : {"kfstool", "dagprint", "ruledump", "dictasm", "textconv", "telvane_cpconv",
                             "lexmake", "lexdump", "langid-guess", "qolt-build", "dmtool", "romanize",
                             "regtool", "strprog", "regsvr", "telvane-host", "telvane-tool", "vyrctl"}) {
        SCOPED_TRACE(name);
        kvtest::RunResult r = RunOntoAFullDisk({tool(name), "--help"}, o);
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_NE(r.out.find(std::string(name) + ": cannot write standard output: the disk is full"),
                  std::string::npos)
            << r.out;
    }
}

// romanize reads UTF-8: a sequence that is no UTF-8, and a control character (NUL, escape), are read
// as U+FFFD and said, the rest of the line kept; a UTF-16 file is refused by name; a diacritiser folder it
// cannot use and a variant out of range are said with what it takes.
TEST_F(ToolMessages, RomanizeSaysWhatItCouldNotReadOrUse)
{
    const std::string romanize = std::string(KV_BINARY_DIR) + "/tools/romanize";
    // kaf is the first two-byte UTF-8 sequence of the word and taab the six bytes after it. The
    // rows splice bad bytes between them.
    const std::string kitab = "\xD9\x83\xD8\xAA\xD8\xA7\xD8\xA8"; // كتاب
    const std::string kaf = kitab.substr(0, 2), taab = kitab.substr(2);
    // The UTF-8 encoding of U+FFFD, which the expected outputs put where an unreadable byte was.
    const std::string fffd = "\xEF\xBF\xBD";
    const std::string empty = root_->path() + "/no-diacritiser";
    fs::create_directories(empty);
    // The BOM and five code units make 12 bytes in host byte order. On a little-endian host that
    // is UTF-16LE, the name the row expects in the message.
    std::u16string wide = u"\uFEFF\u0643\u062A\u0627\u0628\n";
    const std::string utf16 =
        root_->write("words.u16", std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2));
    struct Row {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        int status;
        // Each output line is the input line, a tab, and its romanisation. For the line "x" the
        // output is "x\tx\n", as the third row's first line shows.
        std::string out; // standard output, whole
        // Each string must appear on standard error, for example the line number and U+FFFD.
        std::vector<std::string> said;
    } const rows[] = {
        {"a NUL inside a word",
         {"--lang", "ar"},
         kaf + std::string(1, '\0') + taab + "\n",
         0,
         kaf + fffd + taab + "\tk" + fffd + "tab\n",
         {"line 1", "U+FFFD"}},
        {"an escape",
         {"--lang", "ar"},
         "\x1b[1m" + kitab + "\n",
         0,
         fffd + "[1m" + kitab + "\t" + fffd + "[1mktab\n",
         {"line 1", "U+FFFD"}},
        {"bytes that are no UTF-8",
         {"--lang", "ar"},
         "x\n" + kaf + "\xFF\x80" + taab + "\n",
         0,
         "x\tx\n" + kaf + fffd + fffd + taab + "\tk" + fffd + fffd + "tab\n",
         {"line 2", "U+FFFD"}},
        {"a UTF-16 file", {"--lang", "ar", utf16}, "", 1, "", {utf16, "UTF-16LE"}},
        {"a variant below 0", {"--lang", "ar", "--variant", "-1"}, "", 2, "", {"\"-1\"", "0 to 3"}},
        {"a diacritiser folder that is not there",
         {"--lang", "ar", "--diacritiser", "/no/such/"},
         kitab + "\n",
         0,
         kitab + "\tktab\n",
         {"\"/no/such/\" holds no diacritiser", "letter rules alone"}},
        {"an empty diacritiser folder",
         {"--lang", "ar", "--diacritiser", empty + "/"},
         kitab + "\n",
         0,
         kitab + "\tktab\n",
         {empty + "/\" holds no diacritiser", "letter rules alone"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        kvtest::RunOptions o = Options();
        o.stderr_mode = kvtest::Stderr::separate;
        // Rows without a file argument read this from standard input. The UTF-16 row passes a file
        // and an empty input.
        o.input = row.input;
        std::vector<std::string> argv{romanize};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        kvtest::RunResult r = kvtest::run_program(argv, o);
        // No unsaid strings for these rows. The exact standard output is compared on the next line
        // instead.
        kvtest::expect_cause(r, row.status, row.said, {});
        EXPECT_EQ(r.out, row.out);
    }
    // Valid text says nothing.
    kvtest::RunOptions o = Options();
    o.stderr_mode = kvtest::Stderr::separate;
    // A literal U+FFFD is valid UTF-8 in its own right, so reading it must not trigger the message
    // that replaced bytes produce.
    o.input = kitab + "\n" + fffd + "\n";
    kvtest::RunResult r = kvtest::run_program({romanize, "--lang", "ar"}, o);
    EXPECT_EQ(r.exit_code, 0);
    // Not even an empty warning line may be written.
    EXPECT_EQ(r.err, "");
}

// Two spellings of one word romanise alike, in Latin letters: Farsi's own yeh (ی) and the Arabic one
// (ي), a vowel mark typed before or after the doubling mark.
TEST_F(ToolMessages, RomanizeWritesEachSpellingOfAWordAlike)
{
    const std::string romanize = std::string(KV_BINARY_DIR) + "/tools/romanize";
    // Each row gives a language, two spellings that must romanise the same, and an exact result or
    // null when any ASCII result will do.
    struct Row {
        const char* lang;
        const char* one;
        const char* other;
        const char* latin; // or null: any Latin
    } const rows[] = {
        {"fa", "\u0627\u06CC\u0631\u0627\u0646", "\u0627\u064A\u0631\u0627\u0646", nullptr}, // ایران
        {"fa", "\u0645\u06CC", "\u0645\u064A", nullptr},                                     // می
        {"fa", "\u06A9\u06CC", "\u0643\u064A", nullptr},                                     // کی
        // مُحَمَّد: fatha then shadda (the order canonical ordering gives), and shadda then fatha.
        {"ar", "\u0645\u064F\u062D\u064E\u0645\u064E\u0651\u062F",
         "\u0645\u064F\u062D\u064E\u0645\u0651\u064E\u062F", "muhammad"},
        {"ar", "\u0642\u064F\u0648\u064E\u0651\u0629", "\u0642\u064F\u0648\u0651\u064E\u0629",
         nullptr},                                                                           // قُوَّة
        {"ar", "\u0631\u064F\u0628\u0651\u064F", "\u0631\u064F\u0628\u064F\u0651", nullptr}, // a final damma
        {"32", "\u0645\u064F\u062D\u064E\u0645\u064E\u0651\u062F",
         "\u0645\u064F\u062D\u064E\u0645\u0651\u064E\u062F", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.lang) + " " + row.one);
        kvtest::RunOptions o = Options();
        o.stderr_mode = kvtest::Stderr::separate;
        // Both spellings go in as two lines of one run, so they are read with the same settings.
        o.input = std::string(row.one) + "\n" + row.other + "\n";
        kvtest::RunResult r = kvtest::run_program({romanize, "--lang", row.lang}, o);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::vector<std::string> latin;
        // Walks the output line by line and keeps the text between the tab and the newline. For
        // "X\tmuhammad\n" that is "muhammad".
        for (size_t at = 0; at < r.out.size();) {
            size_t tab = r.out.find('\t', at), nl = r.out.find('\n', at);
            // A line without a tab would have its tab found later or not at all, so tab < nl fails
            // and ends the row.
            ASSERT_LT(tab, nl) << r.out;
            latin.push_back(r.out.substr(tab + 1, nl - tab - 1));
            at = nl + 1;
        }
        // One output line per input line, no more.
        ASSERT_EQ(latin.size(), 2u) << r.out;
        EXPECT_EQ(latin[0], latin[1]);
        // Every byte below 0x80 means the romanisation is plain ASCII.
        for (unsigned char c : latin[0])
            EXPECT_LT(c, 0x80) << latin[0];
        if (row.latin) {
            EXPECT_EQ(latin[0], row.latin);
        }
    }
}

// Standard output carries a tool's result only.
TEST_F(ToolMessages, ResultsComeWithoutTraceLines)
{
    const std::string dict = prefix_ + "/UrEn/vada";
    kvtest::RunOptions o = Options();
    o.stderr_mode = kvtest::Stderr::separate;
    kvtest::RunResult r =
        kvtest::run_program({std::string(KV_BINARY_DIR) + "/tools/kfstool", "stat", dict + ".vad"}, o);
    // The dictionary opens, so the stat must succeed.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Output starts with "nrecs=", with no trace line before it. Only the first 400 characters are
    // shown on failure.
    EXPECT_EQ(r.out.rfind("nrecs=", 0), 0u) << r.out.substr(0, 400);
    // A successful run writes nothing at all on standard error.
    EXPECT_EQ(r.err, "");
}

// Every program says what it is for and shows a command, and takes --help after a command too.
TEST_F(ToolMessages, HelpSaysWhatAToolIsForWithAnExample)
{
    // The installed programs come from prefix_ and the tools from the build tree.
    std::vector<std::string> programs = {prefix_ + "/vyrctl",
                                         prefix_ + "/Telvane",
                                         prefix_ + "/tools/morvel",
                                         prefix_ + "/tools/telvane-tool",
                                         prefix_ + "/tools/telvane-host",
                                         prefix_ + "/tools/regsvr"};
    for (const char* t :
         {"kfstool", "dagprint", "ruledump", "dictasm", "textconv", "telvane_cpconv", "lexmake", "lexdump",
          "langid-guess", "langid-eval", "qolt-build", "dmtool", "romanize", "regtool", "strprog"})
        programs.push_back(std::string(KV_BINARY_DIR) + "/tools/" + t);
    for (const std::string& p : programs) {
        SCOPED_TRACE(p);
        kvtest::RunOptions o = Options();
        o.stderr_mode = kvtest::Stderr::separate;
        kvtest::RunResult r = kvtest::run_program({p, "--help"}, o);
        // Help is the asked-for result, so it ends with 0, not with the 2 of a wrong command line.
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::string name = p.substr(p.rfind('/') + 1);
        // A starts-with test. For ".../tools/kfstool" the output must begin "kfstool: ".
        EXPECT_EQ(r.out.rfind(name + ": ", 0), 0u) << r.out.substr(0, 200); // what it is for, first
        EXPECT_NE(r.out.find("Example"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Exit status"), std::string::npos) << r.out;
    }
    // --help after a subcommand must also end with 0.
    kvtest::RunResult r = kvtest::run_program({prefix_ + "/vyrctl", "translate", "--help"}, Options());
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

} // namespace
