// lexmake: builds a lexicon file from its text table (see lexicon/lexsource.h for the format).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lexicon/lexregistry.h"
#include "lexicon/lexsource.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "tools/tool_cli.h"

// Help goes to standard output with status 0; after a wrong count of files it goes to standard
// error with status 2.
static void Usage(FILE* out)
{
    std::fprintf(
        out, "lexmake: build a lexicon file (the word forms, stems and meanings the text tools and\n"
             "the engine manager look up) from its text table.\n"
             "usage: lexmake [--register] SOURCE.txt OUTPUT.lex\n"
             "Builds the lexicon file OUTPUT.lex from the UTF-8 text table SOURCE.txt.\n"
             "  --register  also registers the file for its language pair and version\n"
             "              (registry store in KERROVA_REGISTRY_DIR)\n"
             "Table lines: '!language N', '!tlanguage N', '!version M.m', '!domains A;B',\n"
             "'!codepage N' (the code page words and domain names are stored in; default 1252\n"
             "for language 254, else 1256), '!scrambled', then 'word | FIELD | [pos |] value...' "
             "(FIELD: ATTRIB, D-MEANING,\n"
             "MEANING, USE, STEM, INFLECT, POS_ATTR, MORPHINFO, ALT_FORM, INFLPARA,\n"
             "INHERIT_ATTR, ADVPOS_ATTR). '#' starts a comment line.\n"
             "Exit status: 0 built, 1 failed (the message names the file and why), 2 the command\n"
             "line is wrong.\n"
             "Example (from the repository's folder after ./run.sh):\n"
             "  mkdir -p out && build/tools/lexmake data/lexicon/urdu-english.txt out/urdu-english.lex\n");
}

int main(int argc, char** argv)
{
    kvtools::CheckOutputAtExit("lexmake");
    bool doRegister = false;
    // SOURCE and OUTPUT, in the order given; n counts how many were seen.
    const char* args[2] = {nullptr, nullptr};
    int n = 0;
    kvtools::OnceEach once("lexmake", {"--register"});
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            Usage(stdout);
            return 0;
        }
        // A second --register is a command-line error, status 2.
        if (once.repeated(argv[i]))
            return 2;
        if (!std::strcmp(argv[i], "--register")) {
            doRegister = true;
        } else if (n < 2 && argv[i][0] != '-') {
            args[n++] = argv[i];
        } else {
            std::fprintf(stderr, "lexmake: %s %s (lexmake --help shows the usage)\n",
                         argv[i][0] == '-' ? "unknown option" : "one file too many:", argv[i]);
            return 2;
        }
    }
    if (n != 2) {
        std::fputs("lexmake: SOURCE.txt and OUTPUT.lex are needed\n", stderr);
        Usage(stderr);
        return 2;
    }
    // A folder opens as a stream and reads as nothing, which would pass for a faulty source.
    std::error_code isdir;
    if (std::filesystem::is_directory(args[0], isdir)) {
        std::fprintf(stderr, "lexmake: cannot read %s: Is a directory\n", args[0]);
        return 1;
    }
    // A non-empty answer means that writing the output would overwrite the source; it is treated
    // as a command-line error before anything is read.
    if (std::string why = plat::output_is_input(args[0], args[1]); !why.empty()) {
        std::fprintf(stderr, "lexmake: %s\n", why.c_str());
        return 2;
    }
    // Opened in binary mode so the bytes reach the builder unchanged; the whole source is then
    // held in memory.
    std::ifstream in(args[0], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "lexmake: cannot read %s: %s\n", args[0], std::strerror(errno));
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    // A lexicon that cannot be written is the output's fault, not a line of the source.
    if (std::filesystem::is_directory(args[1], isdir)) {
        std::fprintf(stderr, "lexmake: cannot write %s: Is a directory\n", args[1]);
        return 1;
    }
    if (!lex::BuildLexiconFromText(text.str(), args[1], &error)) {
        if (std::string why = plat::write_problem(args[1]); !why.empty())
            std::fprintf(stderr, "lexmake: cannot write %s: %s\n", args[1], why.c_str());
        else if (error.rfind("line ", 0) != 0) // the output's fault, which names it
            std::fprintf(stderr, "lexmake: %s\n", error.c_str());
        else
            std::fprintf(stderr, "lexmake: %s: %s\n", args[0], error.c_str());
        return 1;
    }
    if (doRegister) {
        // The registry keeps the path for every later process: store it absolute.
        char* absolute = ::realpath(args[1], nullptr);
        int rc = lex::RegisterLexicon(absolute ? absolute : args[1], false);
        std::free(absolute);
        // Every code other than lex::kRegistered fails the run with status 1, and the code's
        // number is printed next to its text.
        if (rc != lex::kRegistered) {
            const char* why = rc == lex::kRegisterNotALexicon         ? "it is not a lexicon file"
                              : rc == lex::kRegisterNewerExists       ? "a newer version is registered"
                              : rc == lex::kRegisterRemoveOlderFailed ? "the older version cannot be removed"
                              : rc == lex::kRegisterWriteFailed       ? "the registry cannot be written"
                                                                      : "an unknown failure";
            // Why the registry takes no writes, naming its file, where this user cannot write it or it
            // cannot be read at all.
            std::string more;
            // Only for a write failure: write problems are asked for the current user's root first
            // and then for HKEY_USERS, and read problems only if neither gives one; the first
            // non-empty answer is the one printed.
            for (plat::HKEY root : {plat::HKEY_CURRENT_USER, plat::HKEY_USERS})
                if (more.empty() && rc == lex::kRegisterWriteFailed)
                    more = plat::registry_write_problem(root);
            for (plat::HKEY root : {plat::HKEY_CURRENT_USER, plat::HKEY_USERS})
                if (more.empty() && rc == lex::kRegisterWriteFailed)
                    more = plat::registry_read_problem(root);
            std::fprintf(stderr, "lexmake: registering %s failed: %s (%d)%s\n", args[1], why, rc,
                         more.empty() ? "" : (": " + more).c_str());
            return 1;
        }
    }
    return 0;
}
