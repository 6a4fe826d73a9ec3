// romanize: writes UTF-8 words in Latin letters with the engine manager's romaniser.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "manager/romanize/romanize.h"
#include "manager/text/textservices.h"
#include "platform/codepage.h"
#include "tools/tool_cli.h"

static void Usage(FILE* out)
{
    std::fprintf(out, "romanize: write words of Arabic-script languages (and Korean) in Latin letters, as\n"
                      "the engine manager's romanisation does.\n"
                      "usage: romanize --lang LANG [--variant N] [--diacritiser FOLDER/] [FILE]\n"
                      "Reads UTF-8 words, one per line, from FILE (or standard input) and prints each\n"
                      "word, a tab and its romanised form.\n"
                      "LANG: ar (1), fa (41), ps (99), tr (31), ko (18), or a language number.\n"
                      "Arabic variants: 0 (default), 1, 2, 3. --diacritiser names the folder (ending in\n"
                      "'/') of the outside diacritiser library used by Arabic variants 0 and 3.\n"
                      "Exit status: 0 done, 1 a file cannot be read, 2 the command line is wrong.\n"
                      "Example (from the repository's folder after ./run.sh):\n"
                      "  printf '\xd9\x83\xd8\xaa\xd8\xa7\xd8\xa8\\n' | build/tools/romanize --lang ar\n");
}

static int ParseLanguage(const char* s)
{
    static const struct {
        const char* code;
        int number;
    } names[] = {{"ar", 1}, {"fa", 41}, {"ps", 99}, {"tr", 31}, {"ko", 18}};
    for (const auto& n : names)
        if (!std::strcmp(s, n.code))
            return n.number;
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    return (*s && !*end && v > 0 && v < 1024) ? int(v) : -1;
}

int main(int argc, char** argv)
{
    kvtools::CheckOutputAtExit("romanize");
    int language = -1, variant = 0;
    const char* folder = nullptr;
    const char* path = nullptr;
    kvtools::OnceEach once("romanize", {"--lang", "--variant", "--diacritiser"});
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            Usage(stdout);
            return 0;
        }
        if (once.repeated(argv[i]))
            return 2;
        if (!std::strcmp(argv[i], "--lang") && i + 1 < argc) {
            language = ParseLanguage(argv[++i]);
            if (language < 0) {
                std::fprintf(stderr, "romanize: unknown language \"%s\"\n", argv[i]);
                return 2;
            }
        } else if (!std::strcmp(argv[i], "--variant") && i + 1 < argc) {
            char* end = nullptr;
            variant = int(std::strtol(argv[++i], &end, 10));
            if (!*argv[i] || *end || variant < 0) {
                std::fprintf(stderr, "romanize: the variant must be a number, not \"%s\"\n", argv[i]);
                return 2;
            }
        } else if (!std::strcmp(argv[i], "--diacritiser") && i + 1 < argc) {
            folder = argv[++i];
        } else if (!path && argv[i][0] != '-') {
            path = argv[i];
        } else {
            bool valued = !std::strcmp(argv[i], "--lang") || !std::strcmp(argv[i], "--variant") ||
                          !std::strcmp(argv[i], "--diacritiser");
            const char* what = argv[i][0] != '-' ? "a second file"
                               : valued          ? "an option without its value"
                                                 : "an unknown option";
            std::fprintf(stderr, "romanize: %s: %s (romanize --help shows the usage)\n", argv[i], what);
            return 2;
        }
    }
    if (language < 0) {
        std::fprintf(stderr, "romanize: --lang LANG is needed (romanize --help shows the usage)\n");
        return 2;
    }
    std::ifstream file;
    if (path) {
        // A folder opens as a stream and fails only at the first read, with no cause to tell.
        if (struct stat st{}; ::stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "romanize: cannot read \"%s\": %s\n", path, std::strerror(EISDIR));
            return 1;
        }
        file.open(path);
        if (!file) {
            std::fprintf(stderr, "romanize: cannot read \"%s\": %s\n", path, std::strerror(errno));
            return 1;
        }
    }
    std::istream& in = path ? static_cast<std::istream&>(file) : std::cin;
    CTRomanizer romanizer(language, variant, folder);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::u16string out;
        const bool done = kvtext::RomanizeInPieces(
            plat::utf8_to_utf16(line), out, [&](const std::u16string& piece, std::u16string& into) {
                std::u16string r;
                bool called = romanizer.RomanizeW(language, piece, r, variant);
                into += r;
                return called;
            });
        if (!done) {
            std::fprintf(stderr, "romanize: no romanisation for language %d, variant %d\n", language,
                         variant);
            return 1;
        }
        std::printf("%s\t%s\n", line.c_str(), plat::utf16_to_utf8(out).c_str());
    }
    if (in.bad()) {
        std::fprintf(stderr, "romanize: read error on \"%s\"\n", path ? path : "standard input");
        return 1;
    }
    return 0;
}
