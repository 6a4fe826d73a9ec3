// dmtool: the dictionary-maintenance tool from the command line, and the writer of information
// files.
//   dmtool compile DICT FILE LEVEL          entry text into a level (-1 core, -2 tech, -3 user)
//   dmtool extract DICT LEVEL LETTERS KEY…  entry text of keys to standard output
//   dmtool delkeys DICT LEVEL TYPE_KEY…     delete records ("yW_key")
//   dmtool scramble IN OUT                  store an information file's lines scrambled
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "manager/dm/dmu_client.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/process.h"
#include "manager/dm/tool/dmtool.h"
#include "tools/tool_cli.h"

namespace
{

int Usage(FILE* to = stderr)
{
    std::fprintf(to, "dmtool: maintain a pair's user dictionaries by hand, the way dictionary maintenance\n"
                     "(vyrctl dm) does: compile entries into a level, read entries out, delete keys.\n"
                     "usage: dmtool compile DICT FILE LEVEL\n"
                     "       dmtool extract DICT LEVEL LETTERS KEY...\n"
                     "       dmtool delkeys DICT LEVEL TYPE_KEY...\n"
                     "       dmtool scramble IN OUT\n"
                     "  compile   the entries of FILE (dictionary source lines) into level LEVEL of DICT\n"
                     "  extract   the entries of the keys KEY (record letters LETTERS) at LEVEL, as text\n"
                     "  delkeys   delete the records TYPE_KEY (type letters, '_', key) at LEVEL\n"
                     "  scramble  IN written as the scrambled form the pair's files use, into OUT\n"
                     "DICT is the dictionary path the engine is given; LEVEL is -1, -2 or -3.\n"
                     "Exit status: 0 done, 1 failed (the message says why), 2 the command line is wrong.\n"
                     "Example (from the repository's folder after ./run.sh):\n"
                     "  mkdir -p out && build/tools/dmtool scramble data/demo/demo.txt out/scrambled.txt\n"
                     "  (extract reads what vyrctl dm import put at level -3, as the README shows)\n");
    return to == stdout ? 0 : 2;
}

bool Level(const char* text, int& level)
{
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < -3 || v > -1) {
        std::fprintf(stderr, "dmtool: the level must be -1, -2 or -3\n");
        return false;
    }
    level = int(v);
    return true;
}

// The entries are kept under the key in the pair's code page (1256): a UTF-8 key as a user types
// it is written there, with the Farsi yeh and the Urdu full stop as the pair's writers write them.
std::string EngineKey(const std::string& key)
{
    bool ascii = std::all_of(key.begin(), key.end(), [](char c) { return (c & 0x80) == 0; });
    std::u16string wide = plat::utf8_to_utf16(key);
    if (ascii || plat::utf16_to_utf8(wide) != key)
        return key;
    for (char16_t& c : wide)
        c = c == u'\u06CC' ? u'\u064A' : c == u'\u06D4' ? u'.' : c;
    std::string narrow;
    bool lost = false;
    return plat::from_utf16(1256, wide, narrow, nullptr, &lost) && !lost ? narrow : key;
}

int Scramble(const char* in, const char* out)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(in, ec)) {
        std::fprintf(stderr, "dmtool: cannot read %s: %s\n", in,
                     std::filesystem::exists(in, ec) ? "not a regular file" : "no such file");
        return 1;
    }
    errno = 0;
    std::ifstream src(in, std::ios::binary);
    if (!src) {
        std::fprintf(stderr, "dmtool: cannot read %s: %s\n", in, std::strerror(errno ? errno : EIO));
        return 1;
    }
    std::string text, line;
    int no = 0;
    while (std::getline(src, line)) {
        ++no;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string stored;
        if (line.size() > 198 || !vyr::dm::ScrambleInfoLine(line, stored)) {
            std::fprintf(
                stderr,
                "dmtool: %s:%d: the line cannot be stored (too long, or its stored form holds a line end)\n",
                in, no);
            return 1;
        }
        text += stored + "\n";
    }
    // OUT is replaced only when written whole: a disk that fills leaves the file that was there.
    plat::ReplacementFile file;
    FILE* f = file.open(out);
    bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    int err = errno;
    if (ok && !file.commit()) {
        err = errno;
        ok = false;
    }
    if (!ok) {
        std::fprintf(stderr, "dmtool: cannot write %s: %s\n", out,
                     plat::write_error_text(err ? err : EIO).c_str());
        return 1;
    }
    return 0;
}

// The temporary folder, rid of the private folders of runs that were killed.
std::string SweptTemp()
{
    std::string dir = plat::temp_dir();
    plat::sweep_left_folders(dir, "dmtool-");
    return dir;
}

int Run(int argc, char** argv);

} // namespace

// A stop (Ctrl-C, SIGTERM, SIGHUP) while the dictionary is written is held until the command is
// done: the tool looks for it at its point of no return, before which it leaves everything as it
// was. Once the command has cleaned up, a held stop ends the program the way it would have.
int main(int argc, char** argv)
{
    kvtools::CheckOutputAtExit("dmtool");
    sigset_t stops, before;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, sig);
    sigprocmask(SIG_BLOCK, &stops, &before);
    int rc = Run(argc, argv);
    kvtools::FlushOutput();
    std::fflush(stderr);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return rc;
}

namespace
{

int Run(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h")
        return Usage(stdout);
    for (int i = 1; i < argc; ++i)
        if (kvtools::LooksLikeOption(argv[i]))
            return kvtools::UnknownOption("dmtool", argv[i]);
    int level = 0;
    if (cmd == "compile" && argc == 5) {
        if (!Level(argv[4], level))
            return 2;
        // A folder reads as empty text and nothing would pass for "successful completion".
        std::error_code ec;
        if (!std::filesystem::is_regular_file(argv[3], ec)) {
            std::fprintf(stderr, "dmtool: cannot read %s: %s\n", argv[3],
                         std::filesystem::exists(argv[3], ec) ? "not a regular file" : "no such file");
            return 1;
        }
        if (std::filesystem::file_size(argv[3], ec) == 0) {
            std::fprintf(stderr, "dmtool: %s holds no entries\n", argv[3]);
            return 1;
        }
        // Not the private folder's fault when the copy into it fails for this.
        if (std::string why = plat::read_problem(argv[3]); !why.empty()) {
            std::fprintf(stderr, "dmtool: cannot read %s: %s\n", argv[3], why.c_str());
            return 1;
        }
        // The compilation logs into FILE.out: from a copy in a private folder, so a file of the user's
        // by that name is neither overwritten nor removed.
        plat::HeldFolder work(SweptTemp(), "dmtool-");
        const std::string copy = work.path() + "/entries.txt";
        if (!work.ok() || !std::filesystem::copy_file(argv[3], copy, ec)) {
            std::fprintf(stderr, "dmtool: cannot copy %s into a private folder in %s: %s\n", argv[3],
                         plat::temp_dir().c_str(), ec ? ec.message().c_str() : std::strerror(errno));
            return 1;
        }
        int rc = dmtool::Compile(argv[2], copy, level);
        if (rc == dmtool::kCompileInterrupted) {
            std::fprintf(stderr, "dmtool: interrupted; nothing was imported\n");
            return 1;
        }
        if (rc == 0 && plat::stop_pending())
            std::fprintf(stderr, "dmtool: interrupted after the point of no return; the import finished\n");
        std::ifstream log(copy + ".out");
        std::stringstream text;
        text << log.rdbuf();
        if (rc == 0) {
            std::cout << text.str();
            std::cout.flush();
            return 0;
        }
        // A failed compilation's log says why, with the other diagnostics; its last line ("compilation
        // failed") becomes the tool's own, which carries a lone reason.
        std::vector<std::string> lines;
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        if (!lines.empty() && lines.back() == "compilation failed")
            lines.pop_back();
        std::string reason;
        if (lines.size() == 1)
            reason = ": " + lines[0];
        else
            for (const std::string& line : lines)
                std::fprintf(stderr, "%s\n", line.c_str());
        if (rc == dmtool::kCompileInUse)
            reason += "; try again once it is done";
        std::fprintf(stderr, "dmtool: %s: compilation failed%s\n", argv[3], reason.c_str());
        return 1;
    }
    if (cmd == "extract" && argc >= 6) {
        if (!Level(argv[3], level))
            return 2;
        plat::HeldFolder work(SweptTemp(), "dmtool-");
        if (!work.ok()) {
            std::fprintf(stderr, "dmtool: cannot make a private folder in %s: %s\n", plat::temp_dir().c_str(),
                         std::strerror(errno));
            return 1;
        }
        const std::string tmpl = work.path() + "/extract.txt";
        std::string folder = std::string(argv[2]) + ".dmu";
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec)) {
            std::fprintf(stderr, "dmtool: %s: no maintained entries (no folder %s)\n", argv[2],
                         folder.c_str());
            return 1;
        }
        std::vector<std::string> keys;
        bool utf8 = false;
        for (int k = 5; k < argc; ++k) {
            keys.push_back(EngineKey(argv[k]));
            utf8 |= keys.back() != argv[k];
        }
        int rc = dmtool::Extract(argv[2], level, argv[4], keys, tmpl);
        std::ifstream in(tmpl, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // Keys given in UTF-8 get their entries back in UTF-8.
        std::cout << (utf8 ? plat::utf16_to_utf8(plat::to_utf16(1256, text.str())) : text.str());
        if (rc == 1)
            std::fprintf(stderr, "dmtool: %s: no entry of type %s for the key%s given at level %d\n", argv[2],
                         argv[4], argc > 6 ? "s" : "", level);
        else if (rc != 0)
            std::fprintf(stderr,
                         "dmtool: %s: cannot extract (LETTERS is a language and a type letter, e.g. ye)\n",
                         argv[2]);
        return rc == 0 ? 0 : 1;
    }
    if (cmd == "delkeys" && argc >= 4) {
        if (!Level(argv[3], level))
            return 2;
        // The message names the keys that were not there.
        std::vector<std::string> absent;
        std::string why;
        int rc = dmtool::DeleteKeys(argv[2], level, std::vector<std::string>(argv + 4, argv + argc), nullptr,
                                    &absent, &why);
        if (rc == dmtool::kCompileInterrupted) {
            std::fprintf(stderr, "dmtool: interrupted; nothing was deleted\n");
            return 1;
        }
        if (rc == dmtool::kCompileUnfinished) {
            std::fprintf(stderr, "dmtool: %s\n", why.c_str());
            return 1;
        }
        if (rc != 0) {
            std::fprintf(stderr, "dmtool: cannot write the dictionary %s: %s\n", argv[2], why.c_str());
            return 1;
        }
        if (!absent.empty()) {
            std::string missing;
            for (const std::string& key : absent)
                missing += (missing.empty() ? "" : ", ") + key;
            std::fprintf(
                stderr,
                "dmtool: %s: nothing to delete at level %d for %s (TYPE_KEY is the type letters, '_' "
                "and the key, e.g. uW_kitab)\n",
                argv[2], level, missing.c_str());
            return 1;
        }
        return 0;
    }
    if (cmd == "scramble" && argc == 4) {
        if (std::string why = plat::output_is_input(argv[2], argv[3]); !why.empty()) {
            std::fprintf(stderr, "dmtool: %s\n", why.c_str());
            return 2;
        }
        return Scramble(argv[2], argv[3]);
    }
    if (cmd != "compile" && cmd != "extract" && cmd != "delkeys" && cmd != "scramble")
        std::fprintf(stderr, "dmtool: unknown command '%s'\n", cmd.c_str());
    else
        std::fprintf(stderr, "dmtool: %s takes other arguments\n", cmd.c_str());
    return Usage();
}

} // namespace
