// vyrctl: loads libVyr.so and calls its exports by hand.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cctype>
#include <csignal>
#include <fcntl.h>
#include <cerrno>
#include <climits>
#include <link.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <termios.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/lang/langtable.h"
#include "tools/vyr_codes.h"
#include "manager/core/app.h"
#include "manager/api/vyrapi.h"
#include "manager/tm/tmapi.h"
#include "platform/codepage.h"
#include "platform/dylib.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/utf8.h"
#include "tools/tool_cli.h"

namespace
{

const char* const kUsage =
    "vyrctl: translate files and manage the installed translation systems through the engine manager\n"
    "library (libVyr.so).\n"
    "usage: vyrctl [--lib PATH] COMMAND ...\n"
    "  systems                       the systems table as the library reads it (name, pair key, pair id,\n"
    "                                languages, parms, folder, stack, domains)\n"
    "  languages [--short]           VyrAPI_GetLanguages2 (or VyrAPI_GetLanguages)\n"
    "  domains --pair P [--short]    VyrAPI_GetDomains2 (or VyrAPI_GetDomains)\n"
    "  folder --pair P               VyrAPI_GetDictionaryFolder\n"
    "  register FILE [--locale L] [--default-user]\n"
    "                                VyrAPI_RegisterDictionary on a dictionary information file\n"
    "  coinit                        VyrAPI_CoInit\n"
    "  translate --pair P --in F --out F [--ienc E] [--oenc E] [--domains 0,2] [--flags N] [--progress]\n"
    "            [--tm]              VyrAPI_TranslateFile2 (--progress shows how far the run is, on a\n"
    "                                terminal; --tm takes what the pair's translation memory holds)\n"
    "  vocab --pair P --in F --out F [--ienc E] [--oenc E]\n"
    "                                VyrAPI_VocabSearch: the words the dictionaries lack\n"
    "  guess --in F                  VyrAPI_GuessLanguage: language number and encoding\n"
    "  convert --in F --out F --ienc E --oenc E\n"
    "                                VyrAPI_ConvertTextEncoding\n"
    "  tool --pair P --in F --out F [--text T] [--second]\n"
    "                                VyrAPI_RunTextTool (--second: VyrAPI_RunTextTool2)\n"
    "  tm-register PATH VALUE        VyrAPI_RegisterTMDatabase (VALUE 1 makes the memory its pair's\n"
    "                                default, 0 withdraws it)\n"
    "  tm-add PATH --pair P SOURCE TRANSLATION [--tmlib LIB]\n"
    "                                stores a sentence and its translation in the memory file PATH (made\n"
    "                                for the pair when new), through the memory library the engine\n"
    "                                manager loads (or LIB)\n"
    "  connect --pair P --user U     VyrAPI_ConnectToServer: log in to the pair's gateway server; the\n"
    "                                password is asked on the terminal (without echo) or read from a\n"
    "                                line of standard input\n"
    "  translate ... --remote [--wait] [--user U]\n"
    "                                a gateway job (after a login as U in this process); --wait waits\n"
    "                                for the result, else the job number is printed\n"
    "  dm FILE [--pair P] [--out F] [--ienc E] [--oenc E]\n"
    "                                VyrAPI_DM on a dictionary-maintenance request file; an export's or\n"
    "                                enum's answer goes to --out, else to standard output (UTF-8)\n"
    "  dm import WORD [TRANSLATION...] [--pos N|V|ADJ|ADV] [--overwrite] [--pair P]\n"
    "                                (--overwrite without translations deletes the word)\n"
    "  dm export WORD... [--pair P]  the same through a request made from the words (pair ur-en)\n"
    "P is a pair of language codes (ur-en, ar:sa-en) or a pair id (0x00200009).\n"
    "The library is --lib, else $VYR_LIBRARY, else libVyr.so beside vyrctl (or in the build tree).\n"
    "Each command takes only the options shown for it, each once.\n"
    "Exit status: 0 done; 1 failed (the reason and the export's code are printed on standard error);\n"
    "2 the command line is wrong.\n"
    "Examples (from the repository's folder after ./run.sh):\n"
    "  cmake --install build --prefix inst   # the installed system, once\n"
    "  mkdir -p out\n"
    "  inst/vyrctl register inst/UrEn/UR-EN.din --locale EN\n"
    "  inst/vyrctl languages\n"
    "  inst/vyrctl translate --pair ur-en --in data/ye/demo/story.ur --out out/story.en --oenc utf-8 "
    "--progress\n";

struct Api {
    plat::SharedLibrary lib;
    template <typename Fn> Fn get(const char* name)
    {
        auto fn = lib.function<Fn>(name);
        if (!fn) {
            std::fprintf(stderr, "vyrctl: %s is not exported by %s\n", name, lib.path().c_str());
            std::exit(1);
        }
        return fn;
    }
};

std::string FindLibrary(const std::string& given)
{
    if (!given.empty())
        return given;
    if (const char* env = std::getenv("VYR_LIBRARY"); env && *env)
        return env;
    std::string own = plat::program_folder();
    for (const std::string& p : {own + "/libVyr.so", own + "/../manager/api/libVyr.so"})
        if (FILE* f = std::fopen(p.c_str(), "rb")) {
            std::fclose(f);
            return p;
        }
    return own + "/libVyr.so";
}

uint16_t ParseLangId(const std::string& part, bool allowDash)
{
    const kv::LanguageEntry* row = nullptr;
    return kv::ParseLanguagePart(part, allowDash, row);
}

bool ParsePair(const std::string& text, uint32_t& pair)
{
    if (text.rfind("0x", 0) == 0) {
        char* end = nullptr;
        pair = static_cast<uint32_t>(std::strtoul(text.c_str(), &end, 16));
        return end && !*end;
    }
    size_t dash = text.find('-');
    if (dash == std::string::npos)
        return false;
    uint16_t s = ParseLangId(text.substr(0, dash), false), t = ParseLangId(text.substr(dash + 1), true);
    if ((s & 0xff) == 255 || (t & 0xff) == 255)
        return false;
    pair = uint32_t{s} << 16 | t;
    return true;
}

std::string PairText(uint32_t pair)
{
    return kv::LanguageDisplayName(pair >> 16 & 0xff, pair >> 24 & 0xff) + "-" +
           kv::LanguageDisplayName(pair & 0xff, pair >> 8 & 0xff);
}

// A failed export's code with its meaning, naming `path` when given, and what more the system shows
// about it when it is a file the call writes.
int Result(const char* what, int rc, const std::string& path = "", bool written = true, std::string more = "")
{
    if (rc == 0)
        return 0;
    const char* why = kvtools::CodeMeaning(what, rc);
    if (more.empty() && !path.empty() && written)
        more = plat::write_problem(path);
    std::fprintf(stderr, "vyrctl: %s%s%s (%s returned %d)\n", path.empty() ? "" : (path + ": ").c_str(),
                 why ? why : "failed with a code the library does not document",
                 more.empty() ? "" : (": " + more).c_str(), what, rc);
    return 1;
}

// A stop signal ends the call in progress cleanly: the progress check cancels the run, which takes
// its engine and files with it.
volatile std::sig_atomic_t g_stop = 0;

// Why no temporary file can be made: the folder ($TMPDIR) missing, not a folder, or not writable.
std::string TempFolderProblem()
{
    const std::string t = plat::temp_dir();
    struct stat st {
    };
    if (::stat(t.c_str(), &st) != 0)
        return "the temporary folder " + t + " (TMPDIR) " +
               (errno == ENOENT ? "does not exist" : std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return "the temporary folder " + t + " (TMPDIR) is not a folder";
    return plat::write_problem(t);
}

// True when the temporary folder's disk has room: a run's short write with a full disk is then the
// output's, not its temporary files'.
bool TempFolderHasRoom()
{
    struct statvfs vfs {
    };
    return ::statvfs(plat::temp_dir().c_str(), &vfs) == 0 && vfs.f_bavail > 0;
}

// Why a registry file the command reads cannot be read, naming each; empty when they can. The job count
// of a translation lives in HKEY_LOCAL_MACHINE, the systems in the other two roots.
std::string UnreadableRegistry(bool countsJobs)
{
    std::string all;
    for (plat::HKEY root : {plat::HKEY_CURRENT_USER, plat::HKEY_USERS, plat::HKEY_LOCAL_MACHINE})
        if (root != plat::HKEY_LOCAL_MACHINE || countsJobs)
            if (std::string why = plat::registry_read_problem(root); !why.empty())
                all += (all.empty() ? "" : "; ") + why;
    return all;
}

// Why the registry cannot be read or written, when that is so; empty otherwise.
std::string RegistryProblem()
{
    plat::HKEY key = nullptr;
    if (plat::RegOpenKeyEx(plat::HKEY_CURRENT_USER, "Software", 0, plat::KEY_READ, &key) ==
        plat::ERROR_SUCCESS)
        plat::RegCloseKey(key);
    std::string why = UnreadableRegistry(true);
    return why.empty() ? plat::registry_problem() : why;
}

// Set when a file call found no system because none is registered at all (a new or wrong registry
// folder), which names another cause than a pair no system serves.
bool g_noSystems = false;

// Why the library's last write failed, where its code leaves errno at the cause (a conversion's -3,
// a run's -31).
int g_writeError = 0;

// The code of an export on a file, with the input it was given and the reason in words.
int FileResult(const char* what, int rc, const VyrTranslateFileRequest& r, bool remote = false)
{
    if (rc == 0)
        return 0;
    const char* meaning = kvtools::CodeMeaning(what, rc);
    std::string why = meaning ? meaning : "failed";
    if (g_stop && (rc == -9 || rc == -20)) {
        why = "interrupted; no output was made";
    } else if (std::string unread = rc == -20 ? UnreadableRegistry(true) : ""; !unread.empty()) {
        // The count of running translations is kept in the registry: no limit was reached.
        why = "the count of running translations cannot be kept: the registry cannot be read: " + unread;
    } else if (remote && (rc == -4 || rc == -8 || rc == -9 || rc == -5)) {
        // A gateway job's codes: the library's notice above names what the gateway did.
        why = rc == -4   ? TempFolderProblem()
              : rc == -8 ? "the gateway did not take the job"
              : rc == -9 ? "not logged in to the pair's gateway (--user logs in)"
                         : "no connection for the job can be made to the gateway";
        if (rc == -4 && why.empty())
            why = "the job's result was not fetched from the gateway";
    } else if (rc == -4) {
        if (std::string more = TempFolderProblem(); !more.empty())
            why += ": " + more;
    } else if (rc == -2 &&
               (!std::strcmp(what, "VyrAPI_TranslateFile2") || !std::strcmp(what, "VyrAPI_VocabSearch")) &&
               r.inputEncoding[0] && r.inputEncoding[0] != '_' && r.inputEncoding[0] != '~') {
        // An encoding the user named is not detected: the name is the cause.
        why = std::string("the encoding ") + r.inputEncoding + " is not one this system converts from";
    } else if (rc == -100) {
        // A registry that cannot be opened lists no systems: that, not the pair, is the cause.
        if (std::string more = RegistryProblem(); !more.empty())
            why = "the translation systems cannot be read: " + more;
        else if (g_noSystems)
            why = "no translation system is registered in the registry folder " + plat::registry_dir() +
                  " (vyrctl register FILE registers one; KERROVA_REGISTRY_DIR names the folder)";
    } else if (rc == -12 || rc == -31 || rc == -21 ||
               (rc == -3 && !std::strcmp(what, "VyrAPI_ConvertTextEncoding"))) {
        // What the system shows about the output's folder beats a guess.
        if (std::string more = plat::write_problem(r.outputPath); !more.empty())
            why = more + "; no output was made";
        else if ((g_writeError == ENOSPC || g_writeError == EDQUOT) && (rc != -31 || TempFolderHasRoom()))
            why = std::string("the output ") + r.outputPath + " cannot be written: the disk is full" +
                  (rc == -31 ? "; no output was made" : "");
        else if (rc == -12)
            why = std::string("the output ") + r.outputPath + " cannot be written";
    }
    std::fprintf(stderr, "vyrctl: %s: %s (%s returned %d)\n", r.inputPath, why.c_str(), what, rc);
    return 1;
}

// Options after the command: "--name value" pairs and flags; the rest are positional.
struct Args {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;
    std::string get(const std::string& name, const std::string& def = "") const
    {
        for (const auto& [k, v] : options)
            if (k == name)
                return v;
        return def;
    }
    bool has(const std::string& name) const
    {
        for (const auto& [k, v] : options)
            if (k == name)
                return true;
        return false;
    }
};

// The options each command takes: those with a value, then the flags.
struct CommandOptions {
    const char* command;
    std::vector<std::string> values, flags;
};
const std::vector<CommandOptions> kCommandOptions = {
    {"systems", {}, {}},
    {"languages", {}, {"--short"}},
    {"domains", {"--pair"}, {"--short"}},
    {"folder", {"--pair"}, {}},
    {"register", {"--locale"}, {"--default-user"}},
    {"coinit", {}, {}},
    {"translate",
     {"--pair", "--in", "--out", "--ienc", "--oenc", "--domains", "--flags", "--user"},
     {"--progress", "--tm", "--remote", "--wait"}},
    {"vocab", {"--pair", "--in", "--out", "--ienc", "--oenc"}, {}},
    {"guess", {"--in"}, {}},
    {"convert", {"--in", "--out", "--ienc", "--oenc"}, {}},
    {"tool", {"--pair", "--in", "--out", "--text"}, {"--second"}},
    {"tm-register", {}, {}},
    {"tm-add", {"--pair", "--tmlib"}, {}},
    {"connect", {"--pair", "--user"}, {}},
    {"dm", {"--pair", "--out", "--ienc", "--oenc", "--pos"}, {"--overwrite"}},
};

// The command's arguments; an option the command does not take, one given twice or one without its
// value is a usage error, named in `error`.
bool ParseArgs(int argc, char** argv, const CommandOptions& known, Args& a, std::string& error)
{
    auto in = [](const std::vector<std::string>& list, const std::string& s) {
        return std::find(list.begin(), list.end(), s) != list.end();
    };
    for (int i = 0; i < argc; ++i) {
        std::string s = argv[i];
        if (s.rfind("--", 0) != 0 || s.size() == 2) {
            a.positional.push_back(s);
            continue;
        }
        bool flag = in(known.flags, s);
        if (!flag && !in(known.values, s)) {
            error = std::string(known.command) + " has no option " + s;
            return false;
        }
        if (a.has(s)) {
            error = s + " is given twice";
            return false;
        }
        if (!flag && i + 1 >= argc) {
            error = s + " needs a value";
            return false;
        }
        a.options.emplace_back(s, flag ? "" : argv[++i]);
    }
    return true;
}

bool RequirePair(const Args& a, uint32_t& pair)
{
    std::string p = a.get("--pair");
    if (p.empty() || !ParsePair(p, pair)) {
        // Name the side that is no language rather than ask for a pair the user gave.
        const size_t dash = p.find('-');
        std::string bad;
        if (dash != std::string::npos && p.rfind("0x", 0) != 0)
            bad = (ParseLangId(p.substr(0, dash), false) & 0xff) == 255 ? p.substr(0, dash)
                                                                        : p.substr(dash + 1);
        if (!bad.empty())
            std::fprintf(stderr,
                         "vyrctl: --pair %s: \"%s\" is no language code (`vyrctl languages` lists them)\n",
                         p.c_str(), bad.c_str());
        else
            std::fprintf(stderr, "vyrctl: --pair needs a language pair such as ur-en\n");
        return false;
    }
    return true;
}

int CmdSystems(const std::string& libPath)
{
    // The same registry reading the library does at load, in this process.
    vyr::CVyrApp app;
    std::string folder =
        libPath.substr(0, libPath.find_last_of('/') == std::string::npos ? 0 : libPath.find_last_of('/'));
    app.InitInstance(folder);
    // An unreadable registry is no empty systems table.
    if (std::string why = plat::registry_problem(); !why.empty()) {
        std::fprintf(stderr, "vyrctl: the systems cannot be read: %s\n", why.c_str());
        app.ExitInstance();
        return 1;
    }
    for (const vyr::SystemRecord& s : app.systems) {
        std::printf("%s\t%s\t0x%08x\t%s-%s\tparms=%s\tfolder=%s\tstack=%s(%c)%s\n",
                    s.detail->systemName.c_str(), s.letters.c_str(), s.pairId, s.sourceName.c_str(),
                    s.targetName.c_str(), s.parms.c_str(), s.detail->location.c_str(), s.stack.c_str(),
                    s.stackMark, s.detail->defaultUser ? "\tdefault-user" : "");
        for (size_t i = 0; i < s.domains.size(); ++i)
            std::printf("\tdomain %zu\t%s\t%s\n", i, s.domains[i].key, s.domains[i].name);
    }
    app.ExitInstance();
    return 0;
}

// Stores one pair in a memory file through the memory library itself: the engine manager only
// searches memories.
int CmdTmAdd(const Args& a, const std::string& libPath)
{
    uint32_t pair = 0;
    if (a.positional.size() != 3 || !RequirePair(a, pair)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    vyr::CVyrApp app;
    plat::SharedLibrary own;
    plat::SharedLibrary* lib = nullptr;
    if (std::string given = a.get("--tmlib"); !given.empty()) {
        if (own.open(given))
            lib = &own;
    } else {
        std::string folder =
            libPath.substr(0, libPath.find_last_of('/') == std::string::npos ? 0 : libPath.find_last_of('/'));
        app.InitInstance(folder);
        lib = app.LoadTMLibrary();
    }
    if (!lib) {
        std::fprintf(stderr, "vyrctl: no translation-memory library (give one with --tmlib)\n");
        return 1;
    }
    auto create = lib->function<TMAPI_CreateTM_t>("TMAPI_CreateTM");
    auto open = lib->function<TMAPI_OpenTMDb_t>("TMAPI_OpenTMDb");
    auto add = lib->function<TMAPI_AddSentencePair_t>("TMAPI_AddSentencePair");
    auto close = lib->function<TMAPI_CloseHandle_t>("TMAPI_CloseHandle");
    if (!create || !open || !add || !close) {
        std::fprintf(stderr, "vyrctl: %s cannot store sentences\n", lib->path().c_str());
        return 1;
    }
    // The memory refuses these with the code of a file it cannot write: named here instead. The memory
    // trims blanks and line ends around a text; each line of an input is looked up alone, so a source
    // over two lines would never be found.
    auto trimmed = [](const std::string& t) {
        const size_t from = t.find_first_not_of(" \t\r\n");
        return from == std::string::npos ? std::string()
                                         : t.substr(from, t.find_last_not_of(" \t\r\n") + 1 - from);
    };
    const std::string source = trimmed(a.positional[1]);
    const char* wrong = source.empty() ? "the source is empty"
                        : source.find_first_of("\r\n") != std::string::npos
                            ? "the source holds a line end; each line is looked up alone, so it would never "
                              "be found"
                        : trimmed(a.positional[2]).empty() ? "the translation is empty"
                                                           : nullptr;
    if (wrong) {
        std::fprintf(stderr, "vyrctl: tm-add: %s\n", wrong);
        return 2;
    }
    std::u16string translation = plat::utf8_to_utf16(a.positional[2]);
    if (translation.size() > TM_TEXT_UNITS_MAX) {
        std::fprintf(stderr, "vyrctl: the translation is %zu UTF-16 units long; a memory holds at most %d\n",
                     translation.size(), TM_TEXT_UNITS_MAX);
        return 2;
    }
    std::u16string path = plat::utf8_to_utf16(a.positional[0]);
    if (int rc = create(path.c_str(), static_cast<int>(pair >> 16 & 0xff), static_cast<int>(pair & 0xff))) {
        // Where the file may be written, the library's -1 is about what the file is.
        std::string more;
        struct stat st {
        };
        if (rc == -1 && plat::write_problem(a.positional[0]).empty() &&
            ::stat(a.positional[0].c_str(), &st) == 0)
            more = S_ISDIR(st.st_mode)                     ? "it is a folder"
                   : S_ISREG(st.st_mode) && st.st_size > 0 ? "it is not a translation memory"
                                                           : "";
        return Result("TMAPI_CreateTM", rc, a.positional[0], true, more);
    }
    TMHandle db = open(path.c_str());
    if (!db)
        return Result("TMAPI_OpenTMDb", -1, a.positional[0]);
    int rc = add(db, plat::utf8_to_utf16(a.positional[1]).c_str(), translation.c_str());
    close(db);
    if (rc == 0)
        std::printf("stored in %s\n", a.positional[0].c_str());
    return Result("TMAPI_AddSentencePair", rc, a.positional[0]);
}

bool g_dots = false;

void OnStop(int sig)
{
    g_stop = sig;
}

void CatchStops()
{
    struct sigaction sa {
    };
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &sa, nullptr);
}

// Stops held back (blocked) or let through again; a stop held meanwhile reaches OnStop then.
void HoldStops(bool hold)
{
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&stops, sig);
    sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &stops, nullptr);
}

// What a dm request that passed its point of no return says when a stop comes before the program
// ends: the request finished whatever the stop's moment.
std::string g_finishedDespiteStop;

// After a stop the caller sees the signal it sent, once everything is cleaned up.
int Stopped(int rc)
{
    int sig = g_stop;
    if (!sig)
        return rc;
    if (!g_finishedDespiteStop.empty())
        std::fputs(g_finishedDespiteStop.c_str(), stderr);
    kvtools::FlushOutput();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    return 128 + sig;
}

// An input the library would read as empty (a folder) or not at all, named with the reason.
bool InputFileOk(const std::string& path)
{
    struct stat st {
    };
    if (::stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "vyrctl: %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "vyrctl: %s is a folder, not a file\n", path.c_str());
        return false;
    }
    // The library's failure on a file it cannot read would name a guess, not the reason.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "vyrctl: %s cannot be read: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    ::close(fd);
    return true;
}

// How far a translation is, for --progress: the lines of the engine's output against the input's,
// read from the run's work folder (the one of the library's folders that appeared with the call).
struct Progress {
    std::string input;
    size_t totalLines = 0;
    std::vector<std::string> before; // the work folders there before the call
    std::string folder;
    std::chrono::steady_clock::time_point start, shown;
    bool any = false;

    static std::vector<std::string> WorkFolders()
    {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(plat::temp_dir(), ec))
            if (e.path().filename().string().rfind("vyr-", 0) == 0)
                found.push_back(e.path().string());
        return found;
    }
    // The lines of a file; a last line without its line end counts when `partial` says so.
    static size_t Lines(const std::string& path, bool partial = false)
    {
        size_t n = 0;
        char last = '\n';
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            char buf[65536];
            for (size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0; last = buf[got - 1])
                n += size_t(std::count(buf, buf + got, '\n'));
            std::fclose(f);
        }
        return n + (partial && last != '\n');
    }
    void Begin(const std::string& in)
    {
        input = in;
        totalLines = std::max<size_t>(1, Lines(in, true));
        before = WorkFolders();
        start = shown = std::chrono::steady_clock::now();
    }
    // The engine's output lines so far, or -1 before the engine writes.
    long Done()
    {
        if (folder.empty())
            for (const std::string& f : WorkFolders())
                if (std::find(before.begin(), before.end(), f) == before.end())
                    folder = f;
        std::error_code ec;
        for (const auto& e :
             std::filesystem::directory_iterator(folder.empty() ? "/nonexistent" : folder, ec))
            if (e.path().extension() == ".out")
                return long(Lines(e.path().string()));
        return -1;
    }
    void Show()
    {
        auto now = std::chrono::steady_clock::now();
        if (any && now - shown < std::chrono::milliseconds(500))
            return;
        shown = now;
        any = true;
        long done = Done();
        if (done < 0)
            std::fprintf(stderr, "\rvyrctl: %s: preparing (%ld s)          ", input.c_str(), Seconds());
        else
            Count(std::min<size_t>(size_t(done), totalLines));
    }
    long Seconds() const
    {
        return long(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
                        .count());
    }
    void Count(size_t done) const
    {
        std::fprintf(stderr, "\rvyrctl: %s: %zu of %zu lines translated (%ld s)     ", input.c_str(), done,
                     totalLines, Seconds());
    }
    // A finished run says so: the last line shown may be from well before the end.
    void End(bool finished)
    {
        if (any && finished)
            Count(totalLines);
        if (any)
            std::fputc('\n', stderr);
    }
} g_progress;

unsigned char PrintProgress(void*)
{
    if (g_dots)
        g_progress.Show();
    return g_stop == 0;
}

// A request from the command's options: 0, else the exit status (2 for a missing option, 1 for an
// input that cannot be read).
int FillRequest(const Args& a, VyrTranslateFileRequest& r, bool needPair, bool needOut = true)
{
    std::memset(&r, 0, sizeof r);
    // Without them the library would answer with a failure that names neither.
    if (a.get("--in").empty() || (needOut && a.get("--out").empty())) {
        std::fprintf(stderr, "vyrctl: the command needs --in FILE%s\n", needOut ? " and --out FILE" : "");
        return 2;
    }
    r.size = VYR_REQUEST_SIZE;
    if (needPair) {
        uint32_t pair = 0;
        if (!RequirePair(a, pair))
            return 2;
        r.targetLanguage = static_cast<uint16_t>(pair);
        r.sourceLanguage = static_cast<uint16_t>(pair >> 16);
    }
    auto put = [](char* dst, size_t cap, const std::string& v) {
        std::strncpy(dst, v.c_str(), cap - 1);
        return v.size() < cap;
    };
    const struct {
        const char* option;
        char* field;
        size_t cap;
    } fields[] = {{"--in", r.inputPath, sizeof r.inputPath},
                  {"--out", r.outputPath, sizeof r.outputPath},
                  {"--ienc", r.inputEncoding, sizeof r.inputEncoding},
                  {"--oenc", r.outputEncoding, sizeof r.outputEncoding}};
    for (const auto& f : fields)
        if (!put(f.field, f.cap, a.get(f.option))) {
            std::fprintf(stderr, "vyrctl: %s %s: too long (at most %zu bytes)\n", f.option,
                         a.get(f.option).c_str(), f.cap - 1);
            return 2;
        }
    if (std::string in = a.get("--in"); !in.empty() && !InputFileOk(in))
        return 1;
    // The library would only say the output cannot be written, and name the input.
    if (struct stat st{}; needOut && ::stat(a.get("--out").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "vyrctl: the output %s is a folder, not a file\n", a.get("--out").c_str());
        return 2;
    }
    if (std::string why = plat::output_is_input(a.get("--in"), a.get("--out")); needOut && !why.empty()) {
        std::fprintf(stderr, "vyrctl: %s\n", why.c_str());
        return 2;
    }
    std::memset(r.domainIndexes, 255, sizeof r.domainIndexes);
    // A word or a number out of range read as 0 would translate with a domain nobody asked for.
    std::string domains = a.get("--domains");
    size_t n = 0;
    for (size_t pos = 0; !domains.empty();) {
        size_t comma = domains.find(',', pos);
        std::string one = domains.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        bool number = !one.empty() && one.size() <= 3 &&
                      std::all_of(one.begin(), one.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!number || std::stoi(one) >= 255 || n == sizeof r.domainIndexes - 1) {
            std::fprintf(stderr,
                         "vyrctl: --domains %s: domain numbers (below 255, at most %zu) separated by "
                         "commas, as `vyrctl domains` lists them\n",
                         domains.c_str(), sizeof r.domainIndexes - 1);
            return 2;
        }
        r.domainIndexes[n++] = static_cast<uint8_t>(std::stoi(one));
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    // Someone waits for the answer: the engine runs at normal priority unless --flags says more.
    std::string flags = a.get("--flags", "1");
    char* flagsEnd = nullptr;
    errno = 0;
    unsigned long flagValue = std::strtoul(flags.c_str(), &flagsEnd, 0);
    if (flags.empty() || flags[0] == '-' || *flagsEnd || errno || flagValue > 0xFFFFFFFFul) {
        std::fprintf(stderr, "vyrctl: --flags %s: a number, such as 1 or 0x41\n", flags.c_str());
        return 2;
    }
    r.flags = static_cast<uint32_t>(flagValue);
    if (a.has("--tm"))
        r.flags |= VYR_FLAG_TM;
    // Its lines are redrawn in place with CR: a file or a pipe would keep every one of them.
    g_dots = a.has("--progress") && isatty(STDERR_FILENO);
    r.flags |= VYR_FLAG_PROGRESS;
    r.progress = PrintProgress;
    return 0;
}

// A password from the terminal without echo, or a line of standard input when it is not one.
std::string ReadPassword()
{
    std::string line;
    const bool tty = isatty(STDIN_FILENO);
    termios old{};
    if (tty) {
        std::fputs("Password: ", stderr);
        tcgetattr(STDIN_FILENO, &old);
        termios quiet = old;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    for (int c; (c = std::getchar()) != EOF && c != '\n';)
        line.push_back(char(c));
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSANOW, &old);
        std::fputc('\n', stderr);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

int Connect(Api& api, uint32_t pair, const std::string& user)
{
    std::string password = ReadPassword();
    if (g_stop) // a stop while the password was typed sends no half of it
        return -1;
    int rc = api.get<int (*)(VyrLanguagePairId*, const char*, const char*)>("VyrAPI_ConnectToServer")(
        &pair, user.c_str(), password.c_str());
    std::fill(password.begin(), password.end(), '\0');
    return rc;
}

// A run refused before it read the input has no encodings to show.
void PrintEncodings(const VyrTranslateFileRequest& r)
{
    if (r.inputEncoding[0])
        std::printf("input encoding: %s\n", r.inputEncoding);
    if (r.outputEncoding[0])
        std::printf("output encoding: %s\n", r.outputEncoding);
}

std::string XmlText(const std::string& s)
{
    std::string out;
    for (char c : s)
        out += c == '<'   ? "&lt;"
               : c == '>' ? "&gt;"
               : c == '&' ? "&amp;"
               : c == '"' ? "&quot;"
                          : std::string(1, c);
    return out;
}

// A private folder for the request and answer files, removed with them; one left by a killed run
// goes first.
struct TempFolder {
    TempFolder() : held(Swept(), "vyrctl-") {}
    static std::string Swept()
    {
        std::string dir = plat::temp_dir();
        plat::sweep_left_folders(dir, "vyrctl-");
        return dir;
    }
    plat::HeldFolder held;
    const std::string& path = held.path();
};

// VyrAPI_DM's codes beyond the table's: a stop before the point of no return, a full disk, a step
// past that point that failed.
constexpr int kDmInterrupted = -43;
constexpr int kDmNoRoom = -44;
constexpr int kDmUnfinished = -45;

int CmdDm(Api& api, const Args& a)
{
    TempFolder tmp;
    if (tmp.path.empty()) {
        std::string why = TempFolderProblem();
        std::fprintf(stderr, "vyrctl: cannot make a temporary folder in %s%s\n", plat::temp_dir().c_str(),
                     why.empty() ? "" : (": " + why).c_str());
        return 1;
    }
    std::string request;
    std::string first = a.positional.empty() ? "" : a.positional[0];
    if (first == "import" || first == "export") {
        bool import = first == "import";
        if (a.positional.size() < 2) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        for (size_t i = 1; i < a.positional.size(); ++i) {
            const std::string& word = a.positional[i];
            if (word.empty()) {
                std::fprintf(stderr, "vyrctl: dm %s: the word is empty\n", first.c_str());
                return 2;
            }
            // The request is UTF-8; a word with a byte left out would be another word.
            size_t length = 0;
            if (size_t at = plat::utf8::find_bad(word, &length); at != std::string::npos) {
                std::string which = i == 1 ? "word" : import ? "translation" : "word " + std::to_string(i);
                std::fprintf(
                    stderr,
                    "vyrctl: dm %s: the %s is no UTF-8 text: byte%s %s at offset %zu; nothing was %s\n",
                    first.c_str(), which.c_str(), length == 1 ? "" : "s",
                    plat::utf8::hex_bytes(std::string_view(word).substr(at, length)).c_str(), at,
                    import ? "imported" : "exported");
                return 2;
            }
        }
        // The library reads any other name as a noun; a mistyped one would import a noun unasked.
        if (a.has("--pos")) {
            std::string pos = a.get("--pos");
            for (auto& ch : pos)
                ch = char(std::toupper(static_cast<unsigned char>(ch)));
            if (pos != "N" && pos != "V" && pos != "ADJ" && pos != "ADV") {
                std::fprintf(stderr, "vyrctl: --pos %s: the part of speech is N, V, ADJ or ADV\n",
                             a.get("--pos").c_str());
                return 2;
            }
        }
        std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<option method=\"" + first + "\"" +
                           (import && a.has("--overwrite") ? " overwrite=\"yes\"" : "") + "/>\n<source";
        if (!a.get("--pos").empty())
            body += " POS=\"" + XmlText(a.get("--pos")) + "\"";
        body += ">" + XmlText(a.positional[1]);
        if (import)
            for (size_t i = 2; i < a.positional.size(); ++i)
                body += "<trans>" + XmlText(a.positional[i]) + "</trans>";
        body += "</source>\n";
        if (!import)
            for (size_t i = 2; i < a.positional.size(); ++i)
                body += "<source>" + XmlText(a.positional[i]) + "</source>\n";
        request = tmp.path + "/request.xml";
        FILE* f = std::fopen(request.c_str(), "wx");
        if (!f || std::fputs(body.c_str(), f) < 0 || std::fclose(f) != 0) {
            std::fprintf(stderr, "vyrctl: cannot write %s: %s\n", request.c_str(),
                         plat::write_error_text(errno).c_str());
            return 1;
        }
    } else if (a.positional.size() == 1) {
        request = first;
        if (!InputFileOk(request))
            return 1;
    } else {
        std::fputs(kUsage, stderr);
        return 2;
    }
    VyrTranslateFileRequest r;
    std::memset(&r, 0, sizeof r);
    r.size = VYR_REQUEST_SIZE;
    uint32_t pair = 32u << 16 | 9; // Urdu-English unless the request or --pair says otherwise
    if (!a.get("--pair").empty() && !RequirePair(a, pair))
        return 2;
    r.targetLanguage = static_cast<uint16_t>(pair);
    r.sourceLanguage = static_cast<uint16_t>(pair >> 16);
    std::string out = a.get("--out");
    bool toStdout = out.empty();
    if (toStdout)
        out = tmp.path + "/answer.txt";
    std::string oenc = a.get("--oenc", toStdout ? "utf-8" : "");
    if (std::string why = plat::output_is_input(request, out); !why.empty()) {
        std::fprintf(stderr, "vyrctl: %s\n", why.c_str());
        return 2;
    }
    if (request.size() >= sizeof r.inputPath || out.size() >= sizeof r.outputPath) {
        std::fprintf(stderr, "vyrctl: a path is too long\n");
        return 2;
    }
    std::snprintf(r.inputPath, sizeof r.inputPath, "%s", request.c_str());
    std::snprintf(r.outputPath, sizeof r.outputPath, "%s", out.c_str());
    std::snprintf(r.inputEncoding, sizeof r.inputEncoding, "%s", a.get("--ienc").c_str());
    std::snprintf(r.outputEncoding, sizeof r.outputEncoding, "%s", oenc.c_str());
    // Stops are held (see Run) until the call returns: the library looks for one at the import's
    // point of no return, before which it leaves everything as it was.
    // They stay held while this command cleans up; a stop from the call on, whenever it reaches the
    // program, finds the import finished and says so as the program ends (Stopped).
    errno = 0;
    int rc = g_stop || plat::stop_pending() ? kDmInterrupted : api.get<int (*)(void*)>("VyrAPI_DM")(&r);
    // Where a write of the dictionary's failed, the library leaves errno at the cause.
    const int cause = rc == -40 || rc == kDmNoRoom || rc == kDmUnfinished ? errno : 0;
    if (rc == 0 && first != "export")
        g_finishedDespiteStop = "vyrctl: " + (first == "import" ? first : request) +
                                ": interrupted after the point of no return; the " +
                                (first == "import" ? "import" : "request") + " finished\n";
    if (toStdout) {
        if (FILE* f = std::fopen(out.c_str(), "rb")) {
            char buf[4096];
            size_t n = std::fread(buf, 1, sizeof buf, f);
            size_t skip = n >= 3 && std::memcmp(buf, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
            std::fwrite(buf + skip, 1, n - skip, stdout);
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                std::fwrite(buf, 1, n, stdout);
            std::fclose(f);
        }
    }
    const char* why =
        rc == -1    ? "no request file"
        : rc == -2  ? "the request's charset is not named or not known"
        : rc == -3  ? "the request's declaration is longer than 1024 bytes"
        : rc == -4  ? "the request's markup is bad"
        : rc == -22 ? "no system serves the pair, or its tools/libtarrow.so is missing"
        : rc == -23
            ? "no free slot, or no information file for the pair, or a damaged one (a warning names it)"
        : rc == -24 ? "no answer file"
        : rc == -40 ? "the compilation did not succeed (a word the pair's code page cannot hold, or one "
                      "too long to keep?)"
        : rc == -41 ? "no compile file"
        : rc == -42 ? "the dictionary is in use: another import or program is writing it; try again"
        : rc == kDmInterrupted
            ? (first == "export" ? "interrupted; no answer was given" : "interrupted; nothing was imported")
            : nullptr;
    // A step past the point of no return that failed: the words are in, their entries wait.
    if (rc == kDmUnfinished) {
        char folder[4096] = "";
        bool named = api.get<int (*)(VyrLanguagePairId, char*, int)>("VyrAPI_GetDictionaryFolder")(
                         pair, folder, sizeof folder) == 0;
        std::string why = named ? plat::write_problem(folder) : "";
        if (why.empty() && cause)
            why = plat::write_error_text(cause);
        std::fprintf(stderr,
                     "vyrctl: %s: the dictionary took the import, but its maintained entries%s%s could not "
                     "follow%s; the next import finishes it (VyrAPI_DM returned %d)\n",
                     first == "import" || first == "export" ? first.c_str() : request.c_str(),
                     named ? " in " : "", folder, why.empty() ? "" : (" (" + why + ")").c_str(), rc);
        return 1;
    }
    // A compilation or answer that failed for want of room or permission says so, not a guess.
    std::string more;
    if (rc == -22) {
        // A registry that cannot be opened lists no systems: that, not the pair, is the cause.
        if (std::string problem = RegistryProblem(); !problem.empty())
            more = "the translation systems cannot be read: " + problem;
    } else if (rc == -24 && !toStdout) {
        // The answer file is the user's output, not the dictionary's folder.
        more = plat::write_problem(out);
        if (more.empty())
            more = TempFolderProblem();
        if (more.empty())
            more = "the answer " + out + " could not be written whole (is the disk full?)";
    } else if (rc == kDmNoRoom) {
        char folder[4096] = "";
        if (api.get<int (*)(VyrLanguagePairId, char*, int)>("VyrAPI_GetDictionaryFolder")(pair, folder,
                                                                                          sizeof folder) == 0)
            more =
                std::string("the disk holding the dictionary (") + folder + ") is full; nothing was imported";
        else
            more = "the disk holding the dictionary is full; nothing was imported";
    } else if (rc == -40 || rc == -41 || rc == -24) {
        char folder[4096] = "";
        bool named = api.get<int (*)(VyrLanguagePairId, char*, int)>("VyrAPI_GetDictionaryFolder")(
                         pair, folder, sizeof folder) == 0;
        if (named)
            more = plat::write_problem(folder);
        if (more.empty() && cause)
            more = std::string("the dictionary") + (named ? " in " : "") + folder +
                   " could not be written: " + plat::write_error_text(cause);
        if (more.empty())
            more = TempFolderProblem();
    }
    if (rc == 0)
        return 0;
    std::fprintf(stderr, "vyrctl: %s: %s (VyrAPI_DM returned %d)\n",
                 first == "import" || first == "export" ? first.c_str() : request.c_str(),
                 !more.empty() ? more.c_str()
                 : why         ? why
                               : "failed with a code the library does not document",
                 rc);
    return 1;
}

int Run(int argc, char** argv)
{
    int i = 1;
    std::string libArg;
    if (i < argc && (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (i + 1 < argc && std::strcmp(argv[i], "--lib") == 0) {
        libArg = argv[i + 1];
        i += 2;
    }
    if (i >= argc) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string cmd = argv[i++];
    auto known = std::find_if(kCommandOptions.begin(), kCommandOptions.end(),
                              [&](const CommandOptions& c) { return cmd == c.command; });
    if (known == kCommandOptions.end()) {
        std::fprintf(stderr, "vyrctl: unknown command %s (vyrctl --help lists them)\n", cmd.c_str());
        return 2;
    }
    for (int k = i; k < argc; ++k)
        if (std::strcmp(argv[k], "--help") == 0 || std::strcmp(argv[k], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    Args a;
    if (std::string error; !ParseArgs(argc - i, argv + i, *known, a, error)) {
        std::fprintf(stderr, "vyrctl: %s (vyrctl --help lists the options)\n", error.c_str());
        return 2;
    }
    std::string libPath = FindLibrary(libArg);
    if (cmd == "systems")
        return CmdSystems(libPath);
    if (cmd == "tm-add")
        return CmdTmAdd(a, libPath);

    // Dictionary maintenance holds stops from before the library loads, so that a thread it starts
    // holds them too and a stop waits where the import looks for it.
    if (cmd == "dm")
        HoldStops(true);
    Api api;
    if (!api.lib.open(libPath)) {
        std::fprintf(stderr, "vyrctl: cannot load %s: %s\n", libPath.c_str(), api.lib.error().c_str());
        HoldStops(false);
        return 1;
    }
    // An unreadable registry lists no systems: an empty list, or a pair no system serves, would
    // name the wrong cause. The calls on files, and a registration, say it with their codes below;
    // guessing and converting read no systems.
    for (const char* reader : {"languages", "domains", "folder", "coinit", "connect", "tool", "tm-register"})
        if (cmd == reader)
            if (std::string why = UnreadableRegistry(false); !why.empty()) {
                std::fprintf(stderr, "vyrctl: the %s cannot be read: %s\n",
                             cmd == "tm-register" ? "registry" : "translation systems", why.c_str());
                return 1;
            }
    if (cmd == "dm") {
        int rc = CmdDm(api, a);
        HoldStops(false);
        return rc;
    }
    if (cmd == "languages") {
        int count = 0;
        if (a.has("--short")) {
            auto fn = api.get<int (*)(uint8_t*, int*)>("VyrAPI_GetLanguages");
            fn(nullptr, &count);
            std::vector<uint8_t> buf(2 * static_cast<size_t>(count) + 2);
            if (int rc = fn(buf.data(), &count))
                return Result("VyrAPI_GetLanguages", rc);
            for (int k = 0; k < count; ++k)
                std::printf("%u %u\t%s\n", buf[2 * k], buf[2 * k + 1],
                            PairText(uint32_t{buf[2 * k + 1]} << 16 | buf[2 * k]).c_str());
            return 0;
        }
        auto fn = api.get<int (*)(VyrLanguagePairId*, int*)>("VyrAPI_GetLanguages2");
        fn(nullptr, &count);
        std::vector<VyrLanguagePairId> buf(static_cast<size_t>(count) + 1);
        if (int rc = fn(buf.data(), &count))
            return Result("VyrAPI_GetLanguages2", rc);
        for (int k = 0; k < count; ++k)
            std::printf("0x%08x\t%s\n", buf[k], PairText(buf[k]).c_str());
        return 0;
    }
    if (cmd == "domains") {
        uint32_t pair = 0;
        if (!RequirePair(a, pair))
            return 2;
        std::vector<VyrDomainInfo> buf(64);
        int count = static_cast<int>(buf.size());
        int rc = a.has("--short")
                     ? api.get<int (*)(uint16_t, VyrDomainInfo*, int*)>("VyrAPI_GetDomains")(
                           static_cast<uint16_t>((pair & 0xff) | (pair >> 8 & 0xff00)), buf.data(), &count)
                     : api.get<int (*)(VyrLanguagePairId, VyrDomainInfo*, int*)>("VyrAPI_GetDomains2")(
                           pair, buf.data(), &count);
        if (rc)
            return Result("VyrAPI_GetDomains2", rc);
        for (int k = 0; k < count; ++k)
            std::printf("%u\t%s\n", buf[k].index, buf[k].key);
        if (count == 0)
            std::printf("%s has no domains (it translates without a subject choice)\n",
                        a.get("--pair").c_str());
        return 0;
    }
    if (cmd == "folder") {
        uint32_t pair = 0;
        if (!RequirePair(a, pair))
            return 2;
        char buf[4096];
        if (int rc = api.get<int (*)(VyrLanguagePairId, char*, int)>("VyrAPI_GetDictionaryFolder")(
                pair, buf, sizeof buf))
            return Result("VyrAPI_GetDictionaryFolder", rc);
        std::printf("%s\n", buf);
        return 0;
    }
    if (cmd == "register") {
        if (a.positional.size() != 1) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        if (!InputFileOk(a.positional[0]))
            return 1;
        std::string locale = a.get("--locale");
        int rc = api.get<int (*)(const char*, const char*, int)>("VyrAPI_RegisterDictionary")(
            a.positional[0].c_str(), locale.empty() ? nullptr : locale.c_str(),
            a.has("--default-user") ? 1 : 0);
        if (rc == 0)
            std::printf("registered %s\n", a.positional[0].c_str());
        // The file is read, not written: no output problem is guessed at.
        return Result("VyrAPI_RegisterDictionary", rc, a.positional[0], false,
                      rc == -10 ? RegistryProblem() : "");
    }
    if (cmd == "coinit")
        return Result("VyrAPI_CoInit", api.get<int (*)()>("VyrAPI_CoInit")());
    if (cmd == "tm-register") {
        if (a.positional.size() != 2) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        // A value that is no number would be taken for 0 and withdraw the memory.
        const std::string& given = a.positional[1];
        char* end = nullptr;
        errno = 0;
        long value = std::strtol(given.c_str(), &end, 10);
        // Any other number would be taken as 1 without a word.
        const bool number = !given.empty() && !*end && !errno;
        if (!number || (value != 0 && value != 1)) {
            std::fprintf(
                stderr,
                "vyrctl: tm-register VALUE %s %s (1 makes the memory its pair's default, 0 withdraws "
                "it)\n",
                given.c_str(), number ? "is neither 1 nor 0" : "is no number");
            return 2;
        }
        if (!InputFileOk(a.positional[0]))
            return 1;
        int rc = api.get<int (*)(const char*, int, int)>("VyrAPI_RegisterTMDatabase")(a.positional[0].c_str(),
                                                                                      0, int(value));
        if (rc == -2) { // why the user's registry takes no writes, as this process sees it
            std::string why = plat::registry_write_problem(plat::HKEY_CURRENT_USER);
            if (why.empty() && plat::registry_read_only(plat::HKEY_CURRENT_USER))
                why = "HKEY_CURRENT_USER is read-only (KERROVA_REGISTRY_READONLY)";
            if (!why.empty())
                std::fprintf(stderr, "vyrctl: %s\n", why.c_str());
        }
        return Result("VyrAPI_RegisterTMDatabase", rc, rc == -1 ? a.positional[0] : "", false);
    }
    VyrTranslateFileRequest r;
    if (cmd == "connect") {
        uint32_t pair = 0;
        if (!ParsePair(a.get("--pair"), pair) || a.get("--user").empty()) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        return Result("VyrAPI_ConnectToServer", Connect(api, pair, a.get("--user")));
    }
    if (cmd == "translate" || cmd == "vocab") {
        if (int bad = FillRequest(a, r, true))
            return bad;
        if (cmd == "translate" && a.has("--remote")) {
            r.flags |= VYR_FLAG_REMOTE | (a.has("--wait") ? VYR_FLAG_WAIT : 0);
            if (!a.get("--user").empty()) {
                uint32_t pair = uint32_t(r.sourceLanguage) << 16 | r.targetLanguage;
                if (int rc = Connect(api, pair, a.get("--user")))
                    return Result("VyrAPI_ConnectToServer", rc);
            }
            int rc = api.get<int (*)(void*)>("VyrAPI_TranslateFile2")(&r);
            if (rc > 0) { // a job number
                std::printf("job: %d\n", rc);
                rc = 0;
            }
            return FileResult("VyrAPI_TranslateFile2", rc, r, true);
        }
        // The word list is for the reader: in the input's encoding unless --oenc says otherwise.
        if (cmd == "vocab" && !r.outputEncoding[0]) {
            if (r.inputEncoding[0]) {
                std::memcpy(r.outputEncoding, r.inputEncoding, sizeof r.outputEncoding);
            } else {
                VyrTranslateFileRequest g = r;
                if (api.get<int (*)(void*)>("VyrAPI_GuessLanguage")(&g) == 0 && g.inputEncoding[0]) {
                    std::memcpy(r.outputEncoding, g.inputEncoding, sizeof r.outputEncoding);
                }
            }
        }
        // The library passes over a domain the system lacks: the user would not learn of the typo.
        if (a.has("--domains")) {
            uint32_t pair = uint32_t(r.sourceLanguage) << 16 | r.targetLanguage;
            std::vector<VyrDomainInfo> known(256);
            int count = static_cast<int>(known.size());
            if (api.get<int (*)(VyrLanguagePairId, VyrDomainInfo*, int*)>("VyrAPI_GetDomains2")(
                    pair, known.data(), &count) == 0)
                for (size_t k = 0; k < sizeof r.domainIndexes && r.domainIndexes[k] != 255; ++k)
                    if (std::none_of(known.begin(), known.begin() + count,
                                     [&](const VyrDomainInfo& d) { return d.index == r.domainIndexes[k]; })) {
                        std::fprintf(stderr,
                                     "vyrctl: --domains: %s has no domain %u (`vyrctl domains --pair %s` "
                                     "lists its domains)\n",
                                     a.get("--pair").c_str(), r.domainIndexes[k], a.get("--pair").c_str());
                        return 2;
                    }
        }
        const char* name = cmd == "translate" ? "VyrAPI_TranslateFile2" : "VyrAPI_VocabSearch";
        if (g_dots)
            g_progress.Begin(r.inputPath);
        errno = 0;
        int rc = api.get<int (*)(void*)>(name)(&r);
        g_writeError = rc == -31 ? errno : 0;
        if (g_dots)
            g_progress.End(rc == 0);
        if (rc == -100) {
            int count = 0;
            g_noSystems =
                api.get<int (*)(VyrLanguagePairId*, int*)>("VyrAPI_GetLanguages2")(nullptr, &count) == 0 &&
                count == 0;
        }
        PrintEncodings(r);
        return FileResult(name, rc, r);
    }
    if (cmd == "guess") {
        if (int bad = FillRequest(a, r, false, false))
            return bad;
        int rc = api.get<int (*)(void*)>("VyrAPI_GuessLanguage")(&r);
        if (rc == 0) // a failure's fields are no guess
            std::printf("language: %u (%s)\nencoding: %s\n", r.sourceLanguage,
                        kv::LanguageDisplayName(r.sourceLanguage & 0xff, r.sourceLanguage >> 8).c_str(),
                        r.inputEncoding);
        return FileResult("VyrAPI_GuessLanguage", rc, r);
    }
    if (cmd == "convert") {
        if (int bad = FillRequest(a, r, false))
            return bad;
        errno = 0;
        int rc = api.get<int (*)(void*)>("VyrAPI_ConvertTextEncoding")(&r);
        g_writeError = rc == -3 ? errno : 0;
        return FileResult("VyrAPI_ConvertTextEncoding", rc, r);
    }
    if (cmd == "tool") {
        if (int bad = FillRequest(a, r, true))
            return bad;
        std::string text = a.get("--text");
        std::memset(r.domainIndexes, 0, sizeof r.domainIndexes);
        std::memcpy(r.domainIndexes, text.data(), std::min(text.size(), sizeof r.domainIndexes));
        const char* name = a.has("--second") ? "VyrAPI_RunTextTool2" : "VyrAPI_RunTextTool";
        int rc = api.get<int (*)(void*)>(name)(reinterpret_cast<char*>(&r) + 4);
        PrintEncodings(r);
        if (rc == -22) {
            std::string folder = libPath.substr(
                0, libPath.find_last_of('/') == std::string::npos ? 0 : libPath.find_last_of('/'));
            std::fprintf(stderr, "vyrctl: the text tool %s/tools/%s cannot be started (is it installed?)\n",
                         folder.c_str(), a.has("--second") ? "drevolt" : "mossant");
            return 1;
        }
        return FileResult(name, rc, r);
    }
    return 2; // every command of kCommandOptions is handled above
}

// A call lives a fraction of a second, and each page it touches first costs a fault, dear in a
// virtual machine (tens of microseconds): the heap the call fills is taken from the system at once
// and populated in one request instead of a fault per page.
void PrefaultHeap()
{
    constexpr size_t kHeap = 384 << 10;
    mallopt(M_TOP_PAD, kHeap);
    void* first = std::malloc(64 << 10); // below the mapping threshold: grows the heap by kHeap more
    if (!first)
        return;
    const auto from = (reinterpret_cast<uintptr_t>(first) + 4095) & ~uintptr_t{4095};
    std::free(first);
    const auto top = reinterpret_cast<uintptr_t>(::sbrk(0));
    // A no-op before Linux 5.14.
    if (top != static_cast<uintptr_t>(-1) && top > from && top - from <= 2 * kHeap)
        ::madvise(reinterpret_cast<void*>(from), top - from, MADV_POPULATE_WRITE);
}

// Likewise the code and constants of the program and the libraries it started with, already in
// memory: mapped in one request per segment, not faulted in a few pages at a time.
void PrefaultCode()
{
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W))
                    continue;
                const auto at = info->dlpi_addr + ph.p_vaddr;
                const auto from = at & ~uintptr_t{4095};
                ::madvise(reinterpret_cast<void*>(from), at + ph.p_memsz - from, MADV_POPULATE_READ);
            }
            return 0;
        },
        nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    kvtools::CheckOutputAtExit("vyrctl");
    PrefaultHeap();
    PrefaultCode();
    CatchStops();
    return Stopped(Run(argc, argv));
}
