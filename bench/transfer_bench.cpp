// Transfers per second of a five-word toy sentence (three words with entries that choose among
// alternatives by subject, one with a match rule), each in its own sentence arena as in a run;
// the second case adds the semantic network and its patterns.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/dag/dagtext.h"
#include "engine/dag/expand.h"
#include "engine/dag/goodulst.h"
#include "engine/dag/symbols.h"
#include "engine/dag/unify.h"
#include "engine/rules/Func_tab.h"
#include "engine/transfer/semmatch.h"
#include "engine/transfer/semnet.h"
#include "engine/transfer/transfer.h"
#include "engine/base/failure.h"
#include "engine/base/messages.h"
#include "engine/base/settings.h"
#include "engine/memory/memprims.h"
#include "engine/base/release_hooks.h"
#include "engine/store/dict.h"
#include "tools/dictasm.h"
#include "engine/main/engine.h"

// Where this program's DAGs live.
static DagStoreState& store()
{
    // A function-local static, built on the first call and kept for the whole program, so `view`
    // and `run` work in the same store and arena.
    static DagStoreState s;
    return s;
}

namespace
{

// The same FIRE code goes into each of the five `ye` entries, so every word reaches `word_choice`
// in the same way.
const std::string kChoose = "code((call word_choice (p a) (v FORM)))";

// Builds the dictionary source, one `dictasm` line per entry; with `semantic`, two more lines add
// the `SemSpace` network and the `TARNWILLOW` pattern.
std::string source(bool semantic)
{
    std::string s;
    // Declares every fixed label first, then the labels the entries and the tree use. The tree
    // text can only name labels declared here.
    for (int i = 0; i < FL_COUNT; ++i)
        s += std::string("0S core ") + fixed_label_names[i] + "\n";
    for (const char* n :
         {"YE", "TE", "ROOT", "N1", "N2", "N3", "N4", "SUBJ", "OBJ", "ADJ", "LAW", "MED", "V", "N"})
        s += std::string("0S core ") + n + "\n";
    // The match rule that `acchi`'s `SMOKEY` reaches through `rid(0X:ALWAYS)`.
    s += "0X core ALWAYS xdag:[MATCH: code((call always_true))]\n";
    // Gives each word a `yW` entry; `tree_text` later looks up these ids.
    for (const char* w : {"larka", "kitab", "acchi", "parh", "jaldi"})
        s += std::string("yW core ") + w + " dag:[CAT: N]\n";
    // Appends a `ye` entry whose `WORT` lists its alternatives, each bracketed, between angle
    // brackets.
    auto e = [&](const char* k, const std::string& wort) {
        s += std::string("ye core ") + k + " xdag:[FIRE: " + kChoose + ", WORT: <" + wort + ">]\n";
    };
    e("larka", "[FORM: \"boy\", SEM: \"PERSON\"] [FORM: \"lad\", TECH: LAW]");
    e("kitab", "[FORM: \"volume\", TECH: LAW] [FORM: \"book\", SEM: \"THING\"]");
    e("acchi", "[FORM: \"good\", SMOKEY: {= rid(0X:ALWAYS)}]");
    e("parh",
      "[FORM: \"read\", PREF: [OBJ: \"THING\"]] [FORM: \"study\", TECH: MED, PREF: [OBJ: \"PERSON\"]]");
    e("jaldi", "[FORM: \"quickly\"]");
    if (semantic) {
        s += "0Z core SemSpace semnet:PERSON; THING\n";
        s += "ye core TARNWILLOW xdag:[P: <[COND: [CAT: V], OBJ: OBJ]>]\n";
    }
    return s;
}

// The `#n` tags share structures, so `ROOT`'s `SUBJ`, `OBJ` and `ADJ` are the same nodes as `N1`,
// `N3` and `N4`. Each `^WORD` is a placeholder that `tree_text` replaces with an id.
const char* kTree = "[N1: [TFORM: ^LARKA, FS: #2=[FORM: \"larka\"]], "
                    "N2: [TFORM: ^ACCHI, FS: #4=[FORM: \"acchi\"]], "
                    "N3: [TFORM: ^KITAB, FS: #3=[FORM: \"kitab\", ADJ: #4]], "
                    "N4: [TFORM: ^JALDI, FS: #5=[FORM: \"jaldi\"]], "
                    "ROOT: [TFORM: ^PARH, FS: #1=[CAT: V, FORM: \"parh\", SUBJ: #2, OBJ: #3, ADJ: #5]]]";

std::string tree_text()
{
    std::string t = kTree;
    for (const char* w : {"larka", "kitab", "acchi", "parh", "jaldi"}) {
        std::string up = w;
        // Subtracting 32 upper-cases only lowercase ASCII letters, which all five words are.
        for (char& c : up)
            c = char(c - 32);
        // The dictionary must be open before this lookup, which is why `run` calls `tree_text`
        // only after `dinit`.
        std::string rid = std::to_string(HFINDID(make_dictyp('y', 'W'), w, LEVEL_THREAD));
        // The replacement starts after the caret and keeps it: `^LARKA` becomes `^` followed by
        // `larka`'s id. The search repeats until no placeholder remains.
        for (size_t at; (at = t.find("^" + up)) != std::string::npos;)
            t.replace(at + 1, up.size(), rid);
    }
    return t;
}

// Allocates in the store a new node with a copy of `d`'s count and update numbers, but with its
// label chain set to `chain`. This lets a subdag be handed over as a node of its own.
DHNODE* view(DHNODE* d, LVNODE* chain)
{
    DagStoreState& ds = store();
    DHNODE* v = dag_alloc_dhnode(ds);
    v->count = d->count;
    v->updnos = goodulst_set(ds, 0, d->count, 0, 0);
    std::memcpy(goodulst_get(ds, v->updnos), goodulst_get(ds, d->updnos),
                size_t(d->count) * sizeof(uint16_t));
    v->headlvn = chain;
    return v;
}

void run(benchmark::State& state, bool semantic)
{
    DagStoreState& ds = store();
    char tmpl[] = "/tmp/bench_xferXXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    std::string dir = tmpl;
    // `dinit` takes a mutable, NUL-terminated buffer, hence the copy of the path into `name`.
    DictasmResult built = dictasm_build(source(semantic), dir, "xfb");
    std::string path = dictasm_dict_path(dir, "xfb");
    std::vector<char> name(path.begin(), path.end());
    name.push_back(0);
    if (!built.ok || !dinit(name.data(), "r", 1)) {
        state.SkipWithError("dictionary");
        std::filesystem::remove_all(dir);
        return;
    }
    release_hook_register(ReleaseStep::FrehpsCacheClear, dcache_clear);
    // The benchmark's own structures, linked and lent as a run links and lends its own.
    static ChartState cs;
    // These are static, so both benchmarks share these structures, and each call links them again.
    static RulesState rs;
    static TransferState ts;
    run_structures_link(store(), cs, rs, ts);
    cs.dict = &dictionary();
    ts.dict = &dictionary();
    init_label_ids_for(dictionary(), 'T', 'y', 'e');
    run_settings().source_letter = 'y';
    run_settings().target_letter = 'e';
    run_settings().subject_categories = "MED,GENERAL";
    // A non-empty result from `engine_wire` aborts the whole program rather than skipping this
    // case.
    if (!engine_wire(engine_wiring()).empty())
        std::abort();
    static WiringContext context;
    context.transfer = &ts;
    context.chart = &cs;
    context.dictionary = &dictionary();
    wiring_set_context(&context);
    semantic_reset_run(ts.semantic);
    // The tree is encoded once, outside the timed loop; each iteration only expands it.
    const std::string text = tree_text();
    DagTextNames names;
    names.symbol = [](std::string_view n) { return label_id(dictionary(), std::string(n).c_str()); };
    std::vector<uint8_t> bytes;
    std::string err;
    if (!dag_text_encode(text, names, bytes, err)) {
        state.SkipWithError(err.c_str());
        return;
    }
    for (auto _ : state) {
        // Expansion starts after the first encoded byte and allocates in `ds.arena`.
        DHNODE* all = expand_level_data(ds, dictionary(), bytes.data() + 1, bytes.size() - 1);
        std::vector<DHNODE*> nodes;
        // The nodes are passed in this order, with `ROOT` last.
        for (const char* n : {"N1", "N2", "N3", "N4", "ROOT"})
            nodes.push_back(
                view(all, dag_subdag(ds, all, lv_find(all->headlvn, label_id(dictionary(), n))->updptr)));
        benchmark::DoNotOptimize(transfer_tree(ts, nodes.data(), int(nodes.size())));
        // Releases the iteration's allocations, so each sentence starts in a fresh arena as in a
        // run.
        FREHPS(ds.arena, 0, 0);
    }
    // Each iteration transfers one sentence.
    state.SetItemsProcessed(state.iterations());
    // The final release, with last argument 1, runs after all iterations and before the dictionary
    // is closed.
    FREHPS(ds.arena, 0, 1);
    dclose();
    std::filesystem::remove_all(dir);
}

void BM_TransferToySentence(benchmark::State& state)
{
    run(state, false);
}
void BM_TransferToySentenceSemantic(benchmark::State& state)
{
    run(state, true);
}
BENCHMARK(BM_TransferToySentence);
BENCHMARK(BM_TransferToySentenceSemantic);

} // namespace
