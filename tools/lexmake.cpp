// lexmake: builds a lexicon file from its text table (see lexicon/lexsource.h for the format).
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

static void Usage(FILE* out)
{
    std::fprintf(out, "usage: lexmake [--register] SOURCE.txt OUTPUT.lex\n"
                      "Builds the lexicon file OUTPUT.lex from the UTF-8 text table SOURCE.txt.\n"
                      "  --register  also registers the file for its language pair and version\n"
                      "              (registry store in KERROVA_REGISTRY_DIR)\n"
                      "Table lines: '!language N', '!tlanguage N', '!version M.m', '!domains A;B',\n"
                      "'!codepage N' (the code page words and domain names are stored in; default 1252\n"
                      "for language 254, else 1256), '!scrambled', then 'word | FIELD | [pos |] value...' "
                      "(FIELD: ATTRIB, D-MEANING,\n"
                      "MEANING, USE, STEM, INFLECT, POS_ATTR, MORPHINFO, ALT_FORM, INFLPARA,\n"
                      "INHERIT_ATTR, ADVPOS_ATTR). '#' starts a comment line.\n");
}

int main(int argc, char** argv)
{
    bool doRegister = false;
    const char* args[2] = {nullptr, nullptr};
    int n = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            Usage(stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "--register")) {
            doRegister = true;
        } else if (n < 2 && argv[i][0] != '-') {
            args[n++] = argv[i];
        } else {
            Usage(stderr);
            return 2;
        }
    }
    if (n != 2) {
        Usage(stderr);
        return 2;
    }
    // A folder opens as a stream and reads as nothing, which would pass for a faulty source.
    std::error_code isdir;
    if (std::filesystem::is_directory(args[0], isdir)) {
        std::fprintf(stderr, "lexmake: cannot read %s: Is a directory\n", args[0]);
        return 1;
    }
    if (std::string why = plat::output_is_input(args[0], args[1]); !why.empty()) {
        std::fprintf(stderr, "lexmake: %s\n", why.c_str());
        return 2;
    }
    std::ifstream in(args[0], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "lexmake: cannot read %s\n", args[0]);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    if (!lex::BuildLexiconFromText(text.str(), args[1], &error)) {
        std::fprintf(stderr, "lexmake: %s: %s\n", args[0], error.c_str());
        return 1;
    }
    if (doRegister) {
        // The registry keeps the path for every later process: store it absolute.
        char* absolute = ::realpath(args[1], nullptr);
        int rc = lex::RegisterLexicon(absolute ? absolute : args[1], false);
        std::free(absolute);
        if (rc != lex::kRegistered) {
            std::fprintf(stderr, "lexmake: registering %s failed (%d)\n", args[1], rc);
            return 1;
        }
    }
    return 0;
}
