// Unifications per second on DAGs of growing size and sharing, and ring reads against the length
// of the reader's visible list.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/dag/dagtext.h"
#include "engine/dag/expand.h"
#include "engine/dag/symbols.h"
#include "engine/dag/unify.h"
#include "engine/memory/memprims.h"

// Where this program's DAGs live.
static DagStoreState& store()
{
    static DagStoreState s;
    return s;
}

namespace
{

DagTextNames names()
{
    DagTextNames n;
    n.symbol = [](std::string_view s) -> symbol_id {
        if (s.size() > 1 && s[0] == 'L')
            return 1000 + static_cast<symbol_id>(std::stoi(std::string(s.substr(1))));
        if (s.size() > 1 && s[0] == 'V')
            return 5000 + static_cast<symbol_id>(std::stoi(std::string(s.substr(1))));
        return s == "ANY" ? 1 : 99;
    };
    return n;
}

void fixed()
{
    for (int i = 0; i < FL_COUNT; ++i)
        fixed_labels[i] = static_cast<symbol_id>(i + 1);
}

// `labels` labels in groups of four nested levels; every `share`-th group is a tag shared with the
// next group (0: no sharing). Side A holds ANY where side B holds an atom, so a committed
// unification writes into every group.
std::string dag_text(int labels, int share, bool side_b)
{
    std::string s = "[";
    int groups = (labels + 3) / 4;
    for (int g = 0; g < groups; ++g) {
        if (g)
            s += ", ";
        s += "L" + std::to_string(g) + ": ";
        bool shared = share && g % share == 1;
        if (shared) {
            s += "#" + std::to_string(g) + "";
            continue;
        }
        if (share && g % share == 0 && g + 1 < groups)
            s += "#" + std::to_string(g + 1) + "=";
        s += "[";
        for (int k = 0; k < 4; ++k) {
            if (k)
                s += ", ";
            s += "L" + std::to_string(500 + k) + ": " +
                 (side_b ? "V" + std::to_string(k) : std::string("ANY"));
        }
        s += "]";
    }
    return s + "]";
}

DHNODE* build(const std::string& text)
{
    DagStoreState& ds = store();
    std::vector<uint8_t> bytes;
    std::string err;
    if (!dag_text_encode(text, names(), bytes, err))
        return nullptr;
    return expand_level_data(ds, dictionary(), bytes.data() + 1, bytes.size() - 1);
}

void BM_Unify(benchmark::State& state)
{
    DagStoreState& ds = store();
    fixed();
    int labels = static_cast<int>(state.range(0));
    int share = static_cast<int>(state.range(1));
    int commit = static_cast<int>(state.range(2));
    std::string ta = dag_text(labels, share, false), tb = dag_text(labels, share, true);
    DHNODE* a = nullptr;
    DHNODE* b = nullptr;
    int since = 1 << 30;
    for (auto _ : state) {
        // Committed unifications raise the update number: start a fresh sentence now and then.
        if (since++ >= 500) {
            state.PauseTiming();
            FREHPS(ds.arena, 0, 0);
            a = build(ta);
            b = build(tb);
            since = 0;
            state.ResumeTiming();
        }
        if (commit) {
            // Each round unifies a fresh head over the same structure: what a chart edge does.
            state.PauseTiming();
            DHNODE* fresh = dhnode_new(ds, 1);
            fresh->headlvn = a->headlvn;
            state.ResumeTiming();
            benchmark::DoNotOptimize(dag_unify_chains(ds, fresh, b, nullptr, nullptr, fresh->headlvn,
                                                      b->headlvn, 1, UNIFY_STRICT, 0));
        } else {
            benchmark::DoNotOptimize(
                dag_unify_chains(ds, a, b, nullptr, nullptr, a->headlvn, b->headlvn, 0, UNIFY_STRICT, 0));
        }
    }
    state.SetItemsProcessed(state.iterations());
    FREHPS(ds.arena, 0, 1);
}
BENCHMARK(BM_Unify)->ArgNames({"labels", "share", "commit"})->ArgsProduct({{4, 16, 64, 256}, {0, 2}, {0, 1}});

void BM_ReadVisibleList(benchmark::State& state)
{
    DagStoreState& ds = store();
    fixed();
    FREHPS(ds.arena, 0, 0);
    int length = static_cast<int>(state.range(0));
    DHNODE* d = build("[L1: V1]");
    UPDNODE* ring = d->headlvn->updptr;
    for (int i = 1; i < length; ++i) {
        update_bump(ds, 1);
        dag_touch(ds, d);
    }
    // A newer version that the DAG does not list: the read walks the whole list down to the anchor.
    update_bump(ds, 1);
    dag_add_value(ds, nullptr, ring, valnode_make(ds, VT_ATOM, 1, 5002), false);
    for (auto _ : state) {
        int found = 0;
        benchmark::DoNotOptimize(dag_get_value(ds, d, ring, found));
    }
    state.SetItemsProcessed(state.iterations());
    FREHPS(ds.arena, 0, 1);
}
BENCHMARK(BM_ReadVisibleList)->Arg(1)->Arg(16)->Arg(256)->Arg(4096);

} // namespace
