// Stored-DAG record data through expansion, freezing, printing, unification and the compact copy.
// No dictionary is open, so includes and references fail like a record that cannot be read.
// Lead byte 3 makes a symbol record, 4 a stored value as the expression decoder sees it, 5 two
// records that are unified and compared with each other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/grammar/dag/dagtext.h"
#include "engine/grammar/dag/expand.h"
#include "engine/grammar/dag/kopcopy.h"
#include "engine/grammar/dag/symbols.h"
#include "engine/grammar/dag/unify.h"
#include "engine/shell/main/shell.h"
#include "engine/shell/memory/memprims.h"
#include "engine/shell/store/dict.h"

namespace {

std::string no_names(symbol_id) { return std::string(); }

// Lead byte 5: [5][n][n bytes: record A][record B]. Two different records meet: unified in both
// modes (test-only first, then committing), compared both ways, printed and copied.
void two_records(const uint8_t* data, size_t size) {
    if (size < 2) return;
    size_t n = data[1];
    if (n > size - 2) n = size - 2;
    DICTREC a{}, b{};
    bool ok = dict_set(&a, make_dictyp('e', 'W'), "a", data + 2, static_cast<uint16_t>(n)) &&
              dict_set(&b, make_dictyp('e', 'W'), "b", data + 2 + n, static_cast<uint16_t>(size - 2 - n));
    if (ok) {
        symbol_id ka = sym_NOSENSE(), kb = sym_NOSENSE();
        DHNODE* x = expand_entry(&a, 1, 0, ka);
        DHNODE* y = expand_entry(&b, 1, 0, kb);
        if (x && y && x->headlvn && y->headlvn) {
            for (int mode : {UNIFY_STRICT, UNIFY_LAX}) {
                dag_unify_chains(x, y, nullptr, nullptr, x->headlvn, y->headlvn, 0, mode, 1);
                (void)dag_subsumes(x, y, 1, nullptr, nullptr, 1);
                (void)dag_subsumes(y, x, 1, nullptr, nullptr, 1);
                dag_unify_chains(x, y, nullptr, nullptr, x->headlvn, y->headlvn, 1, mode, 1);
                (void)dag_to_text(x, no_names);
                (void)dag_to_text(y, no_names);
            }
            // Small inputs always fit the copy's block, even with lists lengthened by the unifications.
            if (size < 600) (void)kop_copy_dag(x);
        }
    }
    std::free(a.key);
    std::free(a.data);
    std::free(b.key);
    std::free(b.data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Small ids, so that mutated atoms meet the special ones often.
    for (int i = 0; i < FL_COUNT; ++i) fixed_labels[i] = static_cast<symbol_id>(i + 1);
    if (size && data[0] == 5) {
        try {
            two_records(data, size);
        } catch (const SentenceAborted&) {
        }
        FREHPS(0, 1);
        kop_release();
        fs_errlog_print(2);
        return 0;
    }
    DICTREC rec{};
    if (!dict_set(&rec, make_dictyp('e', size && data[0] == 3 ? 'S' : 'W'), "k", data, static_cast<uint16_t>(size > 0xFFFF ? 0xFFFF : size)))
        return 0;
    if (size && data[0] == 3 && rec.len) rec.data[0] = 1;  // lead byte 3 selects a symbol record
    try {
        if (size && data[0] == 4) {
            // A stored value as the expression decoder hands it over: one holder label of id 0.
            DHNODE* holder = dhnode_new(1);
            holder->headlvn = dag_alloc_lvnode(false);
            DagTags tags;
            const uint8_t* pos = data + 1;
            if (decode_value(holder, holder->headlvn, tags, pos, data + size) == 1) {
                tags.resolve();
                (void)dag_to_text(holder, [](symbol_id) { return std::string(); });
            }
            (void)read_expression(data + 1, size - 1);
        }
        for (int n = 0; n <= 2; ++n) {
            symbol_id key = n ? sym_NOSENSE() : 9;
            DHNODE* d = expand_entry(&rec, n, 0, key);
            if (!d) continue;
            (void)dag_to_text(d, [](symbol_id) { return std::string(); });
            DHNODE* e = expand_entry(&rec, n, 1, key);
            if (e && d->headlvn && e->headlvn) {
                dag_unify_chains(d, e, nullptr, nullptr, d->headlvn, e->headlvn, 1, UNIFY_STRICT, 1);
                dag_unify_chains(d, e, nullptr, nullptr, d->headlvn, e->headlvn, 1, UNIFY_LAX, 0);
                (void)dag_subsumes(d, e, 1, nullptr, nullptr, 1);
                (void)dag_to_text(d, [](symbol_id) { return std::string(); });
            }
            // Below 1,000 bytes a copy always fits the block.
            if (size < 1000 && kop_copy_dag(d)) break;
        }
    } catch (const SentenceAborted&) {
    }
    FREHPS(0, 1);  // every block back, so that each input starts from nothing
    kop_release();
    std::free(rec.key);
    std::free(rec.data);
    fs_errlog_print(2);
    return 0;
}
