// dagprint: the expanded, frozen DAG of dictionary records, as the engine sees it, in the DAG
// notation of dictasm's "dag:" data.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/dag/dagtext.h"
#include "engine/dag/expand.h"
#include "engine/dag/symbols.h"
#include "engine/base/failure.h"
#include "engine/dag/dagstore.h"
#include "engine/memory/memprims.h"
#include "engine/store/dict.h"
#include "tools/dict_reader.h"
#include "tools/tool_cli.h"

// The help text goes to stdout for --help or -h (exit 0), and to stderr when the argument count is
// wrong (exit 2).
static const char* HELP =
    "dagprint: show a dictionary entry's feature DAG as the engine expands it, to check what a\n"
    "dictionary source line turned into.\n"
    "usage: dagprint DICT TYPE KEY [SENSE]\n"
    "       dagprint DICT TYPE KEY --senses\n"
    "Prints the DAG of record TYPE/KEY (TYPE like eW, 0X, 0S; all levels searched) of dictionary\n"
    "DICT (the path given to the engine). SENSE is a sense number from 1 (default 1) or a sense\n"
    "key name; --senses prints every sense, one per line, as KEY<tab>DAG.\n"
    "Exit status: 0 printed; 1 no dictionary, no such record, or one that cannot be expanded; 2 the\n"
    "command line is wrong.\n"
    "Example (from the repository's folder after ./run.sh; the first line makes the demo dictionary):\n"
    "  mkdir -p out && build/tools/dictasm data/demo/demo.src out demo\n"
    "  build/tools/dagprint out/demo eW dogs\n";

int main(int argc, char** argv)
{
    kvtools::CheckOutputAtExit("dagprint");
    // Expansion builds its nodes in this state's arena, and dag_to_text reads them from there, so
    // the arena is freed only at the end with FREHPS, after the last DAG has been printed.
    DagStoreState ds; // where the program's DAGs live
    if (argc >= 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        std::fputs(HELP, stdout);
        return 0;
    }
    // A nonzero result is returned at once as the exit status.
    if (int bad = kvtools::CheckOnlyFlag("dagprint", argc, argv, "--senses"))
        return bad;
    if (argc < 4 || argc > 5) {
        std::fputs(HELP, stderr);
        return 2;
    }
    // make_dictyp reads exactly argv[2][0] and argv[2][1], so a type of any other length is
    // refused before the dictionary is opened.
    if (std::strlen(argv[2]) != 2) {
        std::fprintf(stderr, "dagprint: TYPE %s: a record type is two letters, like eW\n", argv[2]);
        return 2;
    }
    // The dictionary refuses such keys with a report of memory addresses.
    if (std::strlen(argv[3]) >= 512) {
        std::fprintf(stderr, "dagprint: KEY is %zu bytes; keys are shorter than 512\n", std::strlen(argv[3]));
        return 2;
    }
    if (std::string why; !kvtools::OpenDictionaryToRead("dagprint", argv[1], why)) {
        std::fprintf(stderr, "dagprint: the dictionary %s cannot be opened: %s\n", argv[1], why.c_str());
        return 1;
    }
    // Runs before label_id and dictionary_names are used below.
    init_label_ids_for(dictionary(), 'P', '0', '0');
    dictyp type = make_dictyp(argv[2][0], argv[2][1]);
    DICTREC* rec = HREADKEY(type, argv[3], LEVEL_THREAD);
    if (!rec) {
        std::fprintf(stderr, "dagprint: no record %s %s\n", argv[2], argv[3]);
        dclose();
        return 1;
    }
    DagNameFn names = dictionary_names(dictionary());
    int rc = 0;
    // Picks the senses to expand. With --senses, senses 1 to 65535 are tried until one does not
    // expand. A number n of 1 or more picks only sense n. Any other text, such as "0", "2x" or
    // "PRED", sets the sense number to 0 and looks the text up as a sense key name in key.
    bool all = argc == 5 && !std::strcmp(argv[4], "--senses");
    int first = 1, last = 1;
    symbol_id key = sym_NOSENSE();
    if (all) {
        last = 65535;
    } else if (argc == 5) {
        char* end = nullptr;
        long n = std::strtol(argv[4], &end, 10);
        // Only a whole, positive decimal counts as a sense number: "3" gives first=last=3, while
        // "3a" (end not at the NUL) and "0" (n < 1) are taken as names.
        if (*end == 0 && n >= 1) {
            first = last = static_cast<int>(n);
        } else {
            first = last = 0;
            key = label_id(dictionary(), argv[4]);
        }
    }
    bool printed = false;
    try {
        for (int n = first; n <= last; ++n) {
            // k starts from key on each pass, and the value printed after the call is whatever
            // expand_entry left in it.
            symbol_id k = key;
            DHNODE* d = expand_entry(ds, dictionary(), rec, n, 0, k);
            // A null DAG ends the loop. With --senses this is past the last sense; for one sense,
            // printed stays false and the exit status becomes 1.
            if (!d)
                break;
            printed = true;
            if (all)
                std::printf("%s\t", k == sym_NOSENSE() ? "NOSENSE" : names(k).c_str());
            std::printf("%s\n", dag_to_text(ds, d, names).c_str());
            if (!all)
                break;
        }
    } catch (const SentenceAborted&) {
        // The expansion outran the sentence's arena or update numbers.
        printed = false;
    }
    if (!printed) {
        std::fprintf(stderr, "dagprint: record %s %s has no such DAG or cannot be expanded\n", argv[2],
                     argv[3]);
        rc = 1;
    }
    FREHPS(ds.arena, 0, 1);
    dclose();
    return rc;
}
