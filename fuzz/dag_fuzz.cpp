// Stored-DAG record data through expansion, freezing, printing, unification and the compact copy.
// No dictionary is open, so includes and references fail like a record that cannot be read.
// Lead byte 3 makes a symbol record, 4 a stored value as the expression decoder sees it, 5 two
// records that are unified and compared with each other, 6 a record among fixture records that it
// may include and reference.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <stdlib.h>

#include "fuzz/fuzz_dir.h"
#include "engine/dag/dagtext.h"
#include "engine/dag/expand.h"
#include "engine/dag/kopcopy.h"
#include "engine/dag/symbols.h"
#include "engine/dag/unify.h"
#include "engine/base/failure.h"
#include "engine/memory/memprims.h"
#include "engine/store/dict.h"
#include "tools/dictasm.h"
#include "engine/base/wiring.h"
#include "engine/main/engine.h"

// Where this program's DAGs live.
static DagStoreState& store()
{
    static DagStoreState s;
    return s;
}

namespace
{

std::string no_names(symbol_id)
{
    return std::string();
}

// ---- records that name other records (lead byte 6) -------------------------------------------
// A small dictionary written once: records with includes, references, senses, tags, a symbol
// record and a pair that name each other. In the input, FE FE FE k stands for the record id of
// fixture k, so that mutated includes and references find real records.
const char* const kFixtureKeys[] = {"BASE", "NEST", "SENS", "TAGS", "CYCA", "CYCB", "SYM", "WORD"};
uint32_t fixture_rids[8];
std::string fixture_dir;

bool open_fixture(const char* mode)
{
    std::string p = dictasm_dict_path(fixture_dir, "dagfz");
    std::vector<char> name(p.begin(), p.end());
    name.push_back(0);
    return dinit(name.data(), mode, 1) != 0;
}

bool fixture_setup()
{
    fixture_dir = fuzz_dir() + "/dag";
    const char* src = "0X core BASE dag:[CAT: N, NUM: SG, GEN: {+ m f}]\n"
                      "0X core NEST dag:[X: [P: a, +@0X:BASE], L: <a [Q: b] #1=c #1>]\n"
                      "0X core SENS dag:senses(S1: [T: t], S2: [U: u, +@0X:BASE])\n"
                      "0X core TAGS dag:[V: @0X:NEST, W: #1=[Z: z], Y: #1, S: @0X:SENS]\n"
                      "0X core CYCA dag:[A: a]\n"
                      "0X core CYCB dag:[B: @0X:CYCA, +@0X:TAGS]\n"
                      "0S core SYM dag:symbol([CAT: NP])\n"
                      "eW core WORD dag:[+@0X:TAGS, NUM: PL, +@0X:BASE]\n";
    if (!dictasm_build(src, fixture_dir, "dagfz").ok || !open_fixture("o"))
        return false;
    // CYCA and CYCB name each other only once both exist.
    DICTREC* cyca = DREADKEY(make_dictyp('0', 'X'), "CYCA", LEVEL_CORE);
    DagTextNames names;
    names.symbol = [](std::string_view n) { return label_id(dictionary(), std::string(n).c_str()); };
    names.record = [](std::string_view t, std::string_view k) {
        return DFINDID(make_dictyp(t[0], t[1]), std::string(k).c_str(), LEVEL_THREAD);
    };
    std::vector<uint8_t> bytes;
    std::string err;
    bool ok = cyca && dag_text_encode("[+@0X:CYCB, A: a]", names, bytes, err) &&
              dict_set(cyca, cyca->type, "CYCA", bytes.data(), static_cast<uint16_t>(bytes.size())) &&
              DWRITE(cyca, LEVEL_CORE) != 0;
    dict_free(cyca);
    dclose();
    if (!ok || !open_fixture("r"))
        return false;
    for (int i = 0; i < 8; ++i)
        fixture_rids[i] = HFINDID(make_dictyp(i == 6   ? '0'
                                              : i == 7 ? 'e'
                                                       : '0',
                                              i == 6   ? 'S'
                                              : i == 7 ? 'W'
                                                       : 'X'),
                                  kFixtureKeys[i], LEVEL_THREAD);
    return true;
}

void with_fixtures(const uint8_t* data, size_t size)
{
    DagStoreState& ds = store();
    static bool ready = fixture_setup();
    if (!ready || size < 2)
        return;
    std::vector<uint8_t> bytes(data + 1, data + size);
    for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
        if (bytes[i] != 0xFE || bytes[i + 1] != 0xFE || bytes[i + 2] != 0xFE)
            continue;
        uint32_t rid = fixture_rids[bytes[i + 3] % 8];
        for (int k = 0; k < 4; ++k)
            bytes[i + static_cast<size_t>(k)] = static_cast<uint8_t>(rid >> (8 * k));
        i += 3;
    }
    DICTREC rec{};
    if (dict_set(&rec, make_dictyp('e', 'W'), "fz", bytes.data(), static_cast<uint16_t>(bytes.size()))) {
        DICTREC* word = HREADKEY(make_dictyp('e', 'W'), "WORD", LEVEL_THREAD);
        symbol_id k = sym_NOSENSE();
        DHNODE* before = word ? expand_entry(ds, dictionary(), word, 1, 0, k) : nullptr;
        std::string shown = before ? dag_to_text(ds, before, no_names) : std::string();
        for (int n = 1; n <= 2; ++n) {
            k = sym_NOSENSE();
            DHNODE* d = expand_entry(ds, dictionary(), &rec, n, 0, k);
            if (!d)
                continue;
            (void)dag_to_text(ds, d, no_names);
            if (before && d->headlvn && before->headlvn) {
                dag_unify_chains(ds, d, before, nullptr, nullptr, d->headlvn, before->headlvn, 1, UNIFY_LAX,
                                 0);
                (void)dag_subsumes(ds, before, d, 1, nullptr, nullptr, 1);
            }
        }
        // Whatever the entry named, the word's own cached DAG is untouched.
        if (before && dag_to_text(ds, before, no_names) != shown)
            __builtin_trap();
    }
    std::free(rec.key);
    std::free(rec.data);
}

// Lead byte 5: [5][n][n bytes: record A][record B]. Two different records meet: unified in both
// modes (test-only first, then committing), compared both ways, printed and copied.
void two_records(const uint8_t* data, size_t size)
{
    DagStoreState& ds = store();
    if (size < 2)
        return;
    size_t n = data[1];
    if (n > size - 2)
        n = size - 2;
    DICTREC a{}, b{};
    bool ok = dict_set(&a, make_dictyp('e', 'W'), "a", data + 2, static_cast<uint16_t>(n)) &&
              dict_set(&b, make_dictyp('e', 'W'), "b", data + 2 + n, static_cast<uint16_t>(size - 2 - n));
    if (ok) {
        symbol_id ka = sym_NOSENSE(), kb = sym_NOSENSE();
        DHNODE* x = expand_entry(ds, dictionary(), &a, 1, 0, ka);
        DHNODE* y = expand_entry(ds, dictionary(), &b, 1, 0, kb);
        if (x && y && x->headlvn && y->headlvn) {
            for (int mode : {UNIFY_STRICT, UNIFY_LAX}) {
                dag_unify_chains(ds, x, y, nullptr, nullptr, x->headlvn, y->headlvn, 0, mode, 1);
                (void)dag_subsumes(ds, x, y, 1, nullptr, nullptr, 1);
                (void)dag_subsumes(ds, y, x, 1, nullptr, nullptr, 1);
                dag_unify_chains(ds, x, y, nullptr, nullptr, x->headlvn, y->headlvn, 1, mode, 1);
                (void)dag_to_text(ds, x, no_names);
                (void)dag_to_text(ds, y, no_names);
            }
            // Small inputs always fit the copy's block, even with lists lengthened by the unifications.
            if (size < 600)
                (void)kop_copy_dag(ds, x);
        }
    }
    std::free(a.key);
    std::free(a.data);
    std::free(b.key);
    std::free(b.data);
}

} // namespace

// The engine's own wiring, as a run has it.
[[maybe_unused]] static const bool wired = wiring_install(engine_wiring()).empty();

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DagStoreState& ds = store();
    // Small ids, so that mutated atoms meet the special ones often.
    for (int i = 0; i < FL_COUNT; ++i)
        fixed_labels[i] = static_cast<symbol_id>(i + 1);
    if (size && (data[0] == 5 || data[0] == 6)) {
        try {
            if (data[0] == 5)
                two_records(data, size);
            else
                with_fixtures(data, size);
        } catch (const SentenceAborted&) {
        }
        dcache_clear();
        FREHPS(ds.arena, 0, 1);
        kop_release(ds);
        fs_errlog_print(2);
        return 0;
    }
    DICTREC rec{};
    if (!dict_set(&rec, make_dictyp('e', size && data[0] == 3 ? 'S' : 'W'), "k", data,
                  static_cast<uint16_t>(size > 0xFFFF ? 0xFFFF : size)))
        return 0;
    if (size && data[0] == 3 && rec.len)
        rec.data[0] = 1; // lead byte 3 selects a symbol record
    try {
        if (size && data[0] == 4) {
            // A stored value as the expression decoder hands it over: one holder label of id 0.
            DHNODE* holder = dhnode_new(ds, 1);
            holder->headlvn = dag_alloc_lvnode(ds, false);
            DagTags tags;
            const uint8_t* pos = data + 1;
            if (decode_value(ds, dictionary(), holder, holder->headlvn, tags, pos, data + size) == 1) {
                tags.resolve(ds);
                (void)dag_to_text(ds, holder, [](symbol_id) { return std::string(); });
            }
            (void)read_expression(ds, data + 1, size - 1);
        }
        for (int n = 0; n <= 2; ++n) {
            symbol_id key = n ? sym_NOSENSE() : 9;
            DHNODE* d = expand_entry(ds, dictionary(), &rec, n, 0, key);
            if (!d)
                continue;
            (void)dag_to_text(ds, d, [](symbol_id) { return std::string(); });
            DHNODE* e = expand_entry(ds, dictionary(), &rec, n, 1, key);
            if (e && d->headlvn && e->headlvn) {
                dag_unify_chains(ds, d, e, nullptr, nullptr, d->headlvn, e->headlvn, 1, UNIFY_STRICT, 1);
                dag_unify_chains(ds, d, e, nullptr, nullptr, d->headlvn, e->headlvn, 1, UNIFY_LAX, 0);
                (void)dag_subsumes(ds, d, e, 1, nullptr, nullptr, 1);
                (void)dag_to_text(ds, d, [](symbol_id) { return std::string(); });
            }
            // Below 1,000 bytes a copy always fits the block.
            if (size < 1000 && kop_copy_dag(ds, d))
                break;
        }
    } catch (const SentenceAborted&) {
    }
    dcache_clear();         // cached records would keep expansions that the release below drops
    FREHPS(ds.arena, 0, 1); // every block back, so that each input starts from nothing
    kop_release(ds);
    std::free(rec.key);
    std::free(rec.data);
    fs_errlog_print(2);
    return 0;
}
