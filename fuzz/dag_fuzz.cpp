// Stored-DAG record data through expansion, freezing, printing, unification and the compact copy.
// No dictionary is open, so includes and references fail like a record that cannot be read.
#include <cstddef>
#include <cstdint>

#include "engine/grammar/dag/dagtext.h"
#include "engine/grammar/dag/expand.h"
#include "engine/grammar/dag/kopcopy.h"
#include "engine/grammar/dag/symbols.h"
#include "engine/grammar/dag/unify.h"
#include "engine/shell/main/shell.h"
#include "engine/shell/memory/memprims.h"
#include "engine/shell/store/dict.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Small ids, so that mutated atoms meet the special ones often.
    for (int i = 0; i < FL_COUNT; ++i) fixed_labels[i] = static_cast<symbol_id>(i + 1);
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
