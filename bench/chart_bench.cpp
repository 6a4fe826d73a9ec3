// Sentences per second, edges per sentence and update numbers used per sentence (against the
// 57,534 at which a parse stops) on the toy grammar and on an ambiguous S -> S S grammar.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/chart/chart.h"
#include "engine/chart/chart_builtins.h"
#include "engine/chart/tables.h"
#include "engine/dag/symbols.h"
#include "engine/rules/Func_tab.h"
#include "engine/rules/interp.h"
#include "engine/chart/chartarr.h"
#include "engine/base/failure.h"
#include "engine/base/messages.h"
#include "engine/base/settings.h"
#include "engine/base/stats.h"
#include "engine/dag/dagstore.h"
#include "engine/memory/memprims.h"
#include "engine/base/release_hooks.h"
#include "engine/store/dict.h"
#include "tools/dictasm.h"
#include "engine/main/engine.h"

// Where this program's DAGs live.
static DagStoreState& store()
{
    static DagStoreState s;
    return s;
}

namespace
{

const char* kAmbiguous = "eS core PRED\n0S core ANY\n0S core OPT\n0S core NONE\n0S core DELETE\n0S core FS\n"
                         "0S core CAT\n0S core RULES\n0S core TNOD\n"
                         "eR core SS chartrule:(rule (head 1) (el S (mode L)) (el S (mode R)) "
                         "(states (- - - - 1) (- - 0 - -)) "
                         "(body (and (call build_edge (v S)) (call add_edge_rules (const 1) (v {$SS})))))\n"
                         "eW core x ruledag:[CAT: S, FS: [W: x], RULES: [^1: [S: {$SS}]]]\n";

std::string read(const std::string& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A dictionary written once into a private folder and opened for the benchmark, and the chart
// and rules state that parse over it, lent to the wiring as a run lends its own.
struct Grammar {
    std::string dir;
    ChartState chart;
    RulesState rules;
    WiringContext context;
    WiringContext* outer_context = nullptr;
    explicit Grammar(const std::string& source)
    {
        char tmpl[] = "/tmp/chartbench.XXXXXX";
        dir = mkdtemp(tmpl);
        DictasmResult r = dictasm_build(source, dir, "g");
        if (!r.ok) {
            std::fprintf(stderr, "grammar: %s\n", r.error.c_str());
            std::abort();
        }
        std::string path = dictasm_dict_path(dir, "g");
        std::vector<char> n(path.begin(), path.end());
        n.push_back(0);
        if (!dinit(n.data(), "r", 1))
            std::abort();
        chart.dict = &dictionary();
        chart.rules = &rules;
        rules.chart = &chart;
        rules.dag = &store();
        chart.dag = &store();
        // Cached records hold decoded forms in the arena: they go when it is emptied.
        release_hook_register(ReleaseStep::FrehpsCacheClear, dcache_clear);
        run_settings().run_mode = 'P';
        run_settings().source_letter = run_settings().target_letter = 'e';
        run_settings().word_dictyp = make_dictyp('e', 'W');
        run_settings().tables_enabled = 1;
        init_label_ids_for(dictionary(), 'P', 'e', 'e');
        run_settings().start_symbol = source_start_symbol;
        if (!engine_wire(engine_wiring()).empty())
            std::abort();
        context.chart = &chart;
        outer_context = wiring().context;
        wiring_set_context(&context);
    }
    ~Grammar()
    {
        FREHPS(store().arena, 0, 1);
        wiring_set_context(outer_context);
        release_hook_unregister(ReleaseStep::FrehpsCacheClear, dcache_clear);
        dclose();
        std::filesystem::remove_all(dir);
    }
};

struct SentenceNumbers {
    double complete, incomplete, updates;
};

SentenceNumbers parse(ChartState& cs, const std::vector<std::string>& words)
{
    DagStoreState& ds = store();
    FREHPS(ds.arena, 0, 0);
    Chartinit(cs);
    chart_begin_words(cs, int(words.size()));
    for (size_t i = 0; i < words.size(); ++i)
        lexical_seed(cs, HREADKEY(run_settings().word_dictyp, words[i].c_str(), 0), int(i + 1), int(i + 1),
                     words[i].c_str());
    build_prediction_index(cs);
    for (int p = 1; p <= 10; ++p) {
        if (p >= 2 && agenda_pending(cs))
            break;
        cs.pass_number = uint16_t(p);
        run_pass(cs);
    }
    return {double(complete_edge_count(cs) - 1), double(incomplete_edge_count(cs) - 1),
            double(ds.update_number)};
}

void report(benchmark::State& state, const SentenceNumbers& n)
{
    state.counters["sentences/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["complete_edges"] = n.complete;
    state.counters["incomplete_edges"] = n.incomplete;
    state.counters["update_numbers"] = n.updates;
    state.counters["update_cap"] = 57534;
}

void BM_ToyGrammar(benchmark::State& state)
{
    Grammar g(read(std::string(KV_SOURCE_DIR) + "/data/grammar/toy.src"));
    // The segmenter's start and end words are eX records; here the sentence is the words alone,
    // so the whole-sentence rule does not apply and the chart holds the phrases.
    std::vector<std::string> words = {"the", "big", "dog", "sees", "a", "small", "cat"};
    SentenceNumbers n{};
    for (auto _ : state)
        n = parse(g.chart, words);
    report(state, n);
}
BENCHMARK(BM_ToyGrammar);

void BM_AmbiguousGrammar(benchmark::State& state)
{
    Grammar g(kAmbiguous);
    std::vector<std::string> words(size_t(state.range(0)), "x");
    SentenceNumbers n{};
    for (auto _ : state)
        n = parse(g.chart, words);
    report(state, n);
}
BENCHMARK(BM_AmbiguousGrammar)->Arg(4)->Arg(6)->Arg(8)->Arg(10);

// Long sentences of the ambiguous grammar run into the edge budget: the time it takes to get
// there, and the budget against the incomplete edges made.
void BM_BudgetReached(benchmark::State& state)
{
    Grammar g(kAmbiguous);
    std::vector<std::string> words(size_t(state.range(0)), "x");
    SentenceNumbers n{};
    for (auto _ : state)
        n = parse(g.chart, words);
    report(state, n);
    state.counters["budget"] = double(edge_budget_for(int32_t(words.size())));
}
BENCHMARK(BM_BudgetReached)->Arg(30)->Arg(40)->Unit(benchmark::kMillisecond);

} // namespace
