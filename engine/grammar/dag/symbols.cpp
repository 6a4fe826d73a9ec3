/*
 * Turns symbol names into dictionary ids and back, and derives the fixed label ids and the start
 * symbols for the run's language pair. Names handed back for tracing are copied into a small
 * shared ring, so each stays readable only until later names wrap over it. init_label_ids fills
 * fixed_labels, the pair and target labels and both start symbols from the current run mode and
 * letters.
 */
#include "engine/grammar/dag/symbols.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "engine/shell/base/messages.h"
#include "engine/shell/base/settings.h"
#include "engine/shell/store/dict.h"

namespace
{
// The trace printers keep a few names at once, in a 100-byte ring.
constexpr int kRingSize = 100;
char name_ring[kRingSize];
uint16_t ring_pos = 0;

const char* ring_put(const char* text, size_t wrap_len, size_t advance)
{
    // The check uses wrap_len plus a terminator and one spare byte; with ring_pos 92 and "*NULL*"
    // (6) the sum is 99, not above 99, so the name goes at 92 and ring_pos becomes 99.
    if (ring_pos + wrap_len + 1 > kRingSize - 1)
        ring_pos = 0;
    char* at = name_ring + ring_pos;
    std::memcpy(at, text, std::strlen(text) + 1);
    ring_pos = static_cast<uint16_t>(ring_pos + advance);
    return at;
}
} // namespace

symbol_id symbol_lookup(const char* name, uint16_t type)
{
    // A null or empty name is looked up as nothing and gives id 0.
    if (!name || !*name)
        return 0;
    return HFINDID(type, name, LEVEL_THREAD);
}

symbol_id label_id(const char* name)
{
    return symbol_lookup(name, make_dictyp('0', 'S'));
}

const char* symbol_name(symbol_id id)
{
    // Id 0 and unknown ids give fixed marker texts, copied into the ring like real names.
    if (id == 0)
        return ring_put("*NULL*", 6, 7);
    char* full = HFINDKEY(id);
    if (!full)
        return ring_put("*UNFOUND*", 9, 10);
    size_t len = std::strlen(full);
    const char* out = nullptr;
    // The first three characters of the stored key are dropped; keys of three characters or fewer,
    // or too long for the ring, give null. wrap_len and advance are counted on the whole key,
    // three more than the copied part.
    if (len > 3 && len < kRingSize - 1)
        out = ring_put(full + 3, len, len + 1);
    // The key from HFINDKEY is freed here once copied.
    std::free(full);
    return out;
}

int debug_level_at(int n)
{
    // True only for levels n through 7; level 8 and above turn every check off, so with level 3, n
    // = 1 gives 1 and n = 4 gives 0.
    return debug_level >= n && debug_level < 8 ? 1 : 0;
}

void init_label_ids_for(char mode, char src, char tgt)
{
    bool translating = mode == 'T' || mode == 'S';
    for (int i = 0; i < FL_COUNT; ++i) {
        // Outside modes T and S the two form-and-category labels stay 0.
        if ((i == FL_FFORM || i == FL_FCAT) && !translating) {
            fixed_labels[i] = 0;
            continue;
        }
        fixed_labels[i] = label_id(fixed_label_names[i]);
    }
    pair_label = target_label = 0;
    if (translating) {
        // The pair label is both letters upper-cased, and the target label is T with the target
        // letter; source e and target f give EF and TF.
        char pair[3] = {static_cast<char>(std::toupper(static_cast<unsigned char>(src))),
                        static_cast<char>(std::toupper(static_cast<unsigned char>(tgt))), 0};
        char tname[3] = {'T', pair[1], 0};
        pair_label = label_id(pair);
        target_label = label_id(tname);
    }
    // The start symbol is the name PRED in each language's S dictionary; a missing one stays 0.
    source_start_symbol = symbol_lookup("PRED", make_dictyp(src, 'S'));
    target_start_symbol = symbol_lookup("PRED", make_dictyp(tgt, 'S'));
    if ((source_start_symbol == 0 || target_start_symbol == 0) && debug_level_at(1))
        dbg_printf("WARNING: Symbol %s is not in the dictionary.", "PRED");
}

void init_label_ids()
{
    init_label_ids_for(static_cast<char>(run_mode), source_letter, target_letter);
    // The parse starts from the source start symbol unless something later replaces it.
    start_symbol = source_start_symbol;
}
