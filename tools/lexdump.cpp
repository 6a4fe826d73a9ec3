// lexdump: prints the records of a lexicon file, one block per key, in key order.
#include <cstdio>
#include <cstring>
#include <string>

#include <db_cxx.h>

#include "lexicon/lexdump.h"
#include "lexicon/lexsource.h"
#include "lexicon/lexstore.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "tools/tool_cli.h"

static void Usage(FILE* out)
{
    std::fprintf(out, "lexdump: show what a lexicon file holds, to check a built lexicon or turn it back\n"
                      "into the text table lexmake reads.\n"
                      "usage: lexdump [--raw] [--word WORD] [--table] FILE.lex\n"
                      "Prints every record of the lexicon file (or the one of WORD) as text.\n"
                      "--table prints the lexmake text table instead, which lexmake reads back.\n"
                      "Texts are shown in UTF-8 (from code page 1256, or 1252 for language 254);\n"
                      "--raw prints the lexicon's own bytes. WORD is given in UTF-8.\n"
                      "Exit status: 0 printed, 1 the file cannot be read or has no such word, 2 the\n"
                      "command line is wrong.\n"
                      "Example (from the repository's folder after ./run.sh):\n"
                      "  mkdir -p out\n"
                      "  build/tools/lexmake data/lexicon/urdu-english.txt out/urdu-english.lex\n"
                      "  build/tools/lexdump --table out/urdu-english.lex\n");
}

int main(int argc, char** argv)
{
    kvtools::CheckOutputAtExit("lexdump");
    bool raw = false, table = false;
    const char* word = nullptr;
    const char* path = nullptr;
    kvtools::OnceEach once("lexdump", {"--raw", "--table", "--word"});
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            Usage(stdout);
            return 0;
        }
        if (once.repeated(argv[i]))
            return 2;
        if (!std::strcmp(argv[i], "--raw")) {
            raw = true;
        } else if (!std::strcmp(argv[i], "--table")) {
            table = true;
        } else if (!std::strcmp(argv[i], "--word") && i + 1 < argc) {
            word = argv[++i];
        } else if (!path && argv[i][0] != '-') {
            path = argv[i];
        } else if (argv[i][0] != '-') {
            std::fprintf(stderr, "lexdump: %s: a second file (lexdump --help shows the usage)\n", argv[i]);
            return 2;
        } else if (!std::strcmp(argv[i], "--word")) {
            std::fputs("lexdump: --word needs a value\n", stderr);
            return 2;
        } else {
            return kvtools::UnknownOption("lexdump", argv[i]);
        }
    }
    if (!path) {
        Usage(stderr);
        return 2;
    }
    lex::CLexicon lexicon;
    if (!lexicon.Open(path, 255, false)) {
        // A file this user may not read is no proof that it is not a lexicon.
        const std::string unread = plat::read_problem(path);
        std::fprintf(stderr, "lexdump: %s %s\n", path,
                     unread.empty() ? "does not open as a lexicon" : ("cannot be read: " + unread).c_str());
        return 1;
    }
    if (table) {
        std::string text = lex::LexiconAsText(lexicon);
        kvtools::WriteOutput(text.data(), text.size());
        return 0;
    }
    const unsigned cp = lexicon.GetLanguage() == 254 ? 1252 : 1256;
    auto show = [&](const std::string& key) {
        char* text = nullptr;
        size_t size = 0;
        FILE* mem = open_memstream(&text, &size);
        bool ok = mem && lex::PrintRecord(lexicon, mem, key);
        if (mem)
            std::fclose(mem);
        std::string bytes(text ? text : "", size);
        std::free(text);
        if (ok) {
            std::string out = raw ? bytes : plat::utf16_to_utf8(plat::to_utf16(cp, bytes));
            kvtools::WriteOutput(out.data(), out.size());
        }
        return ok;
    };
    if (word) {
        std::string key = plat::from_utf16(cp, plat::utf8_to_utf16(word));
        if (!show(key)) {
            std::fprintf(stderr, "lexdump: no record for %s\n", word);
            return 1;
        }
        return 0;
    }
    char buffer[lex::kMaxWord + 1];
    std::string key;
    for (char* k = lexicon.WordAt(DB_FIRST, buffer); k; k = lexicon.WordAt(DB_NEXT, buffer)) {
        key = lexicon.CurrentWord(); // the whole key, even past the word buffer's size
        show(key);
    }
    return 0;
}
