// dictasm: writes a dictionary from a small text source.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/codepage.h"
#include "platform/files.h"
#include "tools/dictasm.h"
#include "tools/tool_cli.h"

static const char* HELP =
    "dictasm: compile a dictionary (words, feature structures, grammar rules) from its text source\n"
    "into the files the engine reads.\n"
    "usage: dictasm [--charset CODEPAGE] SOURCE OUTDIR [NAME]\n"
    "Writes the dictionary NAME (default: SOURCE's base name without extension) into OUTDIR:\n"
    "its stat file, its master file NAME.<first three letters> and the seven member files.\n"
    "Existing files are never overwritten. The engine then opens it as OUTDIR/NAME.\n"
    "\n"
    "Source: one record per line; blank lines and lines starting with '#' are skipped.\n"
    "  TYPE LEVEL KEY [NOTATION:PAYLOAD]\n"
    "  TYPE      two letters: language (0, a-z) then kind (I R S W X U B F D Z H 0 a-z), e.g. eW 0S\n"
    "  LEVEL     core | tech | user | -1 | -2 | -3 | a member number 1..7\n"
    "  KEY       a word, or a double-quoted text with escapes\n"
    "  text:...  the rest of the line as bytes; escapes \\\\ \\\" \\n \\t \\r \\0 \\xHH\n"
    "  hex:...   hex digits, blanks ignored\n"
    "  other notations (e.g. dag:) are added by their own tools/dictasm_<name>.cpp\n"
    "  no data   an empty record\n"
    "  @rows FILE [cols=A,B,...] [FILTER...] ... @end\n"
    "            the lines up to @end once per row of the TAB-separated FILE (relative to SOURCE),\n"
    "            %{A} or %{2} being a field and %{A.KEY} a value in a field of key=value pairs;\n"
    "            filters A=X|Y, A!=X|Y, A~TEXT, A.KEY=*, A.KEY!=*; \"-\" is an empty field;\n"
    "            a generated record whose key is taken already is left out, except that\n"
    "            generated sense tables of one key join into one table\n"
    "  --charset the source is UTF-8 and the records are written in that code page (e.g. 1256)\n"
    "Exit status: 0 written, 1 failed (the message names the file, and the line when the source is\n"
    "at fault), 2 the command line is wrong.\n"
    "Example source lines:\n"
    "  eW core house text:noun\n"
    "  eW user house text:noun, user override\n"
    "  0S core PRED\n"
    "Example command (the demo dictionary into out/; from the repository's folder after ./run.sh):\n"
    "  mkdir -p out && build/tools/dictasm data/demo/demo.src out demo\n";

int main(int argc, char** argv)
{
    kvtools::CheckOutputAtExit("dictasm");
    if (argc >= 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        std::fputs(HELP, stdout);
        return 0;
    }
    DictasmOptions opt;
    // --charset is recognised only as the very first argument. argv and argc are shifted past it,
    // so the rest parses as if it were absent.
    if (argc >= 3 && !std::strcmp(argv[1], "--charset")) {
        char* end = nullptr;
        unsigned long cp = std::strtoul(argv[2], &end, 10);
        // Refuses an empty number, trailing non-digits (as in "1256x") and any number
        // plat::codepage_valid rejects.
        if (!*argv[2] || *end || !plat::codepage_valid(unsigned(cp))) {
            std::fprintf(stderr, "dictasm: unknown code page %s\n", argv[2]);
            return 2;
        }
        opt.codepage = unsigned(cp);
        argv += 2;
        argc -= 2;
    }
    // Any remaining argument that starts with '-' and has more after it is an error; a lone "-"
    // passes as a path. A leftover --charset gets its own message, and a nonzero opt.codepage
    // tells apart "given twice" from "after SOURCE".
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '-' && argv[i][1]) {
            if (std::strcmp(argv[i], "--charset") != 0)
                return kvtools::UnknownOption("dictasm", argv[i]);
            std::fprintf(stderr, "dictasm: --charset %s (dictasm --help shows the usage)\n",
                         opt.codepage ? "is given twice" : "comes before SOURCE");
            return 2;
        }
    if (argc < 3 || argc > 4) {
        std::fputs(HELP, stderr);
        return 2;
    }
    // A folder opens as a stream and reads as nothing, which would pass for an empty source.
    std::error_code isdir;
    if (std::filesystem::is_directory(argv[1], isdir)) {
        std::fprintf(stderr, "dictasm: cannot read %s: Is a directory\n", argv[1]);
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "dictasm: cannot read %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    // An empty source would give a dictionary with nothing in it: most likely the wrong file.
    bool any = false;
    // Stops at the first line whose first character other than blank, tab or CR is not '#'. A line
    // with only such characters counts as blank.
    for (std::string line; !any && std::getline(ss, line);) {
        size_t at = line.find_first_not_of(" \t\r");
        any = at != std::string::npos && line[at] != '#';
    }
    if (!any) {
        std::fprintf(stderr, "dictasm: %s holds no records (only blank and comment lines)\n", argv[1]);
        return 1;
    }
    // The scan hit end of file; this clears the stream's state and rewinds it.
    ss.clear();
    ss.seekg(0);
    std::string name;
    // The default name is the text after the last '/', cut at the first '.'. For example,
    // data/demo/demo.src gives "demo" and x.tar.src gives "x". A base name that starts with '.'
    // gives an empty name, which dictasm_build refuses.
    if (argc == 4) {
        name = argv[3];
    } else {
        std::string s = argv[1];
        size_t slash = s.find_last_of('/');
        name = slash == std::string::npos ? s : s.substr(slash + 1);
        name = name.substr(0, name.find('.'));
    }
    // The source among the files to write would be refused as one that exists, after a failed try
    // at making the dictionary: the cause is the name.
    for (const std::string& written : dictasm_output_files(argv[2], name))
        if (std::string why = plat::output_is_input(argv[1], written); !why.empty()) {
            std::fprintf(stderr, "dictasm: %s\n", why.c_str());
            return 2;
        }
    std::string source_path = argv[1];
    size_t cut = source_path.find_last_of('/');
    // @rows tables are read relative to SOURCE's folder: "." for a bare file name, or "data/demo"
    // for data/demo/demo.src.
    opt.base_dir = cut == std::string::npos ? "." : source_path.substr(0, cut);
    // The whole source text goes to the builder at once, and line numbers in its errors refer to
    // this text.
    DictasmResult r = dictasm_build(ss.str(), argv[2], name, opt);
    if (!r.ok) {
        std::fprintf(stderr, "dictasm: %s: %s\n", argv[1], r.error.c_str());
        return 1;
    }
    // Both counts: kfstool stat's nrecs is their sum.
    std::printf("%s: %u records from %s and %u the notations add for names they refer to\n",
                dictasm_dict_path(argv[2], name).c_str(), r.records, argv[1], r.added);
    return 0;
}
