// ruledump: a compiled rule record as the engine loads it: header, elements, state table and the
// decoded trees of its expressions, in the notation of dictasm's "rule:" data.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/dag/dagtext.h"
#include "engine/dag/symbols.h"
#include "engine/rules/exprtext.h"
#include "engine/rules/rulerec.h"
#include "engine/dag/dagstore.h"
#include "engine/memory/memprims.h"
#include "engine/store/dict.h"
#include "tools/dict_reader.h"
#include "tools/tool_cli.h"

static const char* HELP =
    "ruledump: show a grammar rule record of a dictionary as the engine reads it, to check what a\n"
    "rule source turned into.\n"
    "usage: ruledump DICT TYPE KEY\n"
    "       ruledump DICT --rid RID\n"
    "Prints the rule record TYPE/KEY (TYPE like eR; all levels searched), or the record with id\n"
    "RID, of dictionary DICT (the path given to the engine): header fields, each element, the\n"
    "state table and the decoded pre-test, body and element conditions.\n"
    "Exit status: 0 printed; 1 no dictionary, no such record, or not a rule; 2 the command line is\n"
    "wrong.\n"
    "Example (from the repository's folder after ./run.sh; the first line makes the demo dictionary):\n"
    "  mkdir -p out && build/tools/dictasm data/demo/demo.src out demo\n"
    "  build/tools/ruledump out/demo eR S_NP_VP\n";

// Renders one stored expression as text. It gives "none" when there is no expression and
// "undecodable" when FETrans returns null; the status `st` is not read.
static std::string expr_line(DagStoreState& ds, VALNODE* h, const DagNameFn& names)
{
    if (!h)
        return "none";
    uint16_t st;
    RulesState rs; // no stage runs: a rules state of its own
    // FETrans reaches the DAG store through `rs.dag`, so it must be set before the call.
    rs.dag = &ds;
    ExprNode* e = FETrans(rs, h, st);
    return e ? expr_to_text(ds, e, names) : "undecodable";
}

int main(int argc, char** argv)
{
    kvtools::CheckOutputAtExit("ruledump");
    DagStoreState ds; // where the program's DAGs live
    // `--help` is recognised only as the first argument.
    if (argc >= 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        std::fputs(HELP, stdout);
        return 0;
    }
    // A nonzero answer is the exit status to give, and it is passed on unchanged.
    if (int bad = kvtools::CheckOnlyFlag("ruledump", argc, argv, "--rid"))
        return bad;
    // Exactly three arguments are needed. Without `--rid`, TYPE must be two characters, which
    // make_dictyp takes as its two parts.
    bool by_rid = argc == 4 && !std::strcmp(argv[2], "--rid");
    if (argc != 4 || (!by_rid && std::strlen(argv[2]) != 2)) {
        std::fputs(HELP, stderr);
        return 2;
    }
    // An overlong key is refused with exit 2 before the dictionary is opened.
    if (!by_rid && std::strlen(argv[3]) >= 512) {
        std::fprintf(stderr, "ruledump: KEY is %zu bytes; keys are shorter than 512\n", std::strlen(argv[3]));
        return 2;
    }
    if (std::string why; !kvtools::OpenDictionaryToRead("ruledump", argv[1], why)) {
        std::fprintf(stderr, "ruledump: the dictionary %s cannot be opened: %s\n", argv[1], why.c_str());
        return 1;
    }
    init_label_ids_for(dictionary(), 'P', '0', '0');
    // strtoul with base 0 accepts decimal, a 0x hexadecimal prefix or a leading 0 for octal. For
    // example, "0x1F" and "31" name the same record.
    DICTREC* rec = by_rid ? HREADID(static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0)))
                          : HREADKEY(make_dictyp(argv[2][0], argv[2][1]), argv[3], LEVEL_THREAD);
    if (!rec) {
        std::fprintf(stderr, "ruledump: %s: no record %s %s\n", argv[1], argv[2], argv[3]);
        dclose();
        return 1;
    }
    rule_descriptor* r = rule_from_record(ds, rec);
    if (!r) {
        // Failure paths use the same cleanup as the normal end: first the arena of `ds` is freed,
        // then the dictionary is closed.
        std::fprintf(stderr, "ruledump: record %s is not a rule or is damaged\n", rec->key ? rec->key : "");
        FREHPS(ds.arena, 0, 1);
        dclose();
        return 1;
    }
    DagNameFn names = dictionary_names(dictionary());
    // A symbol without a name prints as '^' plus its number; for example, an unnamed id 57 prints
    // as "^57".
    auto sym = [&](uint32_t id) {
        std::string n = names(id);
        return n.empty() ? "^" + std::to_string(id) : n;
    };
    const uint8_t* h = r->header;
    std::printf("rule %s rid %u length %u\n", rec->key ? rec->key : "", r->rid, r->length);
    // `order` is the low bit of header byte 1. The other numbers are two-byte fields read with
    // le16 at header offsets 4, 6, 8, 10 and 12.
    std::printf("order %d gen %u %u ana %u %u head %u elements %d\n", h[1] & 1, le16(h + 4), le16(h + 6),
                le16(h + 8), le16(h + 10), le16(h + 12), r->count);
    std::printf("pre %s\n", expr_line(ds, rule_pre_test(r), names).c_str());
    std::printf("body %s\n", expr_line(ds, rule_body(r), names).c_str());
    for (int k = 1; k <= r->count; ++k) {
        const rule_element* e = rule_element_at(r, k);
        uint32_t mode = element_mode(e);
        // Modes 0 and 1 print as numbers, and larger modes as symbol names.
        std::string m = mode <= 1 ? std::to_string(mode) : sym(mode);
        std::printf("el %d %s flags 0x%X mode %s cond %s\n", k, sym(element_category(e)).c_str(),
                    element_flags(e), m.c_str(), expr_line(ds, element_expression(e), names).c_str());
    }
    int w, rows;
    rule_state_table(r, w, rows);
    for (int row = 0; row < rows; ++row) {
        std::printf("state %d:", row);
        for (int c = 0; c < w; ++c) {
            uint16_t v = rule_state_entry(r, row, c);
            // A state entry of 65535 prints as '-' instead of a number.
            if (v == 65535)
                std::printf(" -");
            else
                std::printf(" %u", v);
        }
        std::printf("\n");
    }
    FREHPS(ds.arena, 0, 1);
    dclose();
    return 0;
}
