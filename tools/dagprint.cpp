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
#include "engine/memory/memprims.h"
#include "engine/store/dict.h"

static const char* HELP =
    "usage: dagprint DICT TYPE KEY [SENSE]\n"
    "       dagprint DICT TYPE KEY --senses\n"
    "Prints the DAG of record TYPE/KEY (TYPE like eW, 0X, 0S; all levels searched) of dictionary\n"
    "DICT (the path given to the engine). SENSE is a sense number from 1 (default 1) or a sense\n"
    "key name; --senses prints every sense, one per line, as KEY<tab>DAG.\n"
    "Exit code: 0 printed, 1 bad arguments or no dictionary, 2 no such record, 3 not expandable.\n";

int main(int argc, char** argv)
{
    if (argc >= 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        std::fputs(HELP, stdout);
        return 0;
    }
    if (argc < 4 || argc > 5 || std::strlen(argv[2]) != 2) {
        std::fputs(HELP, stderr);
        return 1;
    }
    std::vector<char> name(argv[1], argv[1] + std::strlen(argv[1]) + 1);
    dict_on_damage([](const char* dict, const char* what) {
        std::fflush(stdout);
        std::fprintf(stderr, "dagprint: dictionary '%s' is damaged: %s\n", dict, what);
        std::exit(1);
    });
    if (!dinit(name.data(), "r", 1))
        return 1;
    init_label_ids_for('P', '0', '0');
    dictyp type = make_dictyp(argv[2][0], argv[2][1]);
    DICTREC* rec = HREADKEY(type, argv[3], LEVEL_THREAD);
    if (!rec) {
        std::fprintf(stderr, "dagprint: no record %s %s\n", argv[2], argv[3]);
        dclose();
        return 2;
    }
    DagNameFn names = dictionary_names();
    int rc = 0;
    bool all = argc == 5 && !std::strcmp(argv[4], "--senses");
    int first = 1, last = 1;
    symbol_id key = sym_NOSENSE();
    if (all) {
        last = 65535;
    } else if (argc == 5) {
        char* end = nullptr;
        long n = std::strtol(argv[4], &end, 10);
        if (*end == 0 && n >= 1) {
            first = last = static_cast<int>(n);
        } else {
            first = last = 0;
            key = label_id(argv[4]);
        }
    }
    bool printed = false;
    try {
        for (int n = first; n <= last; ++n) {
            symbol_id k = key;
            DHNODE* d = expand_entry(rec, n, 0, k);
            if (!d)
                break;
            printed = true;
            if (all)
                std::printf("%s\t", k == sym_NOSENSE() ? "NOSENSE" : names(k).c_str());
            std::printf("%s\n", dag_to_text(d, names).c_str());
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
        rc = 3;
    }
    FREHPS(0, 1);
    dclose();
    return rc;
}
