// Covering a sentence without a complete parse by fragments: one TILT edge over the whole
// sentence whose FS lists the fragments' FS values, in sentence order or in the order the pair
// declares for its target language.
#include <algorithm>

#include "engine/chart/tables.h"
#include "engine/dag/symbols.h"
#include "engine/dag/unify.h"
#include "engine/generate/generate.h"

// Builds an incomplete edge and a complete TILT edge that both span positions 1..n, with a DAG
// holding CAT = TILT and FS = OPT. The FS label was added at the step above, so the lv_find below
// relies on finding it, and `fs` ends up pointing at that OPT value.
uint16_t fragment_result_edge(ChartState& cs, int n, DAGREF*& fs)
{
    uint16_t i = incomplete_edge_new(cs);
    incomplete_edge* ie = iedge(cs, i);
    ie->first = 1;
    ie->last = int16_t(n);
    symbol_id tilt = fixed_label(FL_TILT);
    DHNODE* dag = dag_new_with_label(*cs.dag, fixed_label(FL_CAT), tilt);
    dag_add_label(*cs.dag, dag, sym_FS(), sym_OPT(), 1);
    uint16_t c = complete_edge_new(cs, tilt, dag, 1, n, i);
    LVNODE* l = lv_find(dag->headlvn, sym_FS());
    fs = dagref_new(*cs.dag, dag, l->updptr);
    return c;
}

// Always returns 1. A fragment whose DAG sees no value at its FS adds nothing.
uint16_t fragment_append_fs(DagStoreState& ds, DAGREF* result_fs, DAGREF* fragment_fs)
{
    DHNODE* dag = result_fs->dag;
    VALNODE* fragment_value = dag_seen_value(ds, fragment_fs->dag, fragment_fs->upd);
    if (!fragment_value)
        return 1;
    update_bump(ds, 1);
    dag_touch(ds, dag);
    CLNODE* member = dag_alloc_clnode(ds, true);
    member->nxtupdptr->valptr = fragment_value;
    VALNODE* list = dag_seen_value(ds, dag, result_fs->upd);
    // The OPT value is not a list, so the first fragment goes to the else branch and replaces OPT
    // with a one-member list. Later fragments are appended at the tail, with index one past the
    // last: members 1 and 2 give the new one index 3 and the list length 3.
    if (list && list->type == VT_LIST && val_list(list)) {
        CLNODE* last = val_list(list);
        while (last->cllink)
            last = last->cllink;
        member->index = uint16_t(last->index + 1);
        last->cllink = member;
        ++list->length;
    } else {
        member->index = 1;
        VALNODE* v = valnode_make(ds, VT_LIST, 1, 0);
        val_set_ptr(v, member);
        dag_add_value(ds, dag, result_fs->upd, v, true);
    }
    // Runs after the list has changed, in lax mode, so a conflict keeps the result DAG's own
    // value.
    merge_update_lists(ds, dag, fragment_fs->dag, UNIFY_LAX, 0, 1);
    return 1;
}

int fragment_attach(ChartState& cs, uint16_t result, DAGREF* result_fs, uint16_t f)
{
    // Returns 0 for an edge with no DAG, or whose FS is not a structure (dag_subdag null). Such a
    // fragment is left out of the result.
    complete_edge* c = cedge(cs, f);
    if (!c || !c->dag)
        return 0;
    LVNODE* fs = lv_find(c->dag->headlvn, sym_FS());
    if (!fs || !dag_subdag(*cs.dag, c->dag, fs->updptr))
        return 0;
    PASTE(cs, f, result, SIDE_RIGHT);
    fragment_append_fs(*cs.dag, result_fs, dagref_new(*cs.dag, c->dag, fs->updptr));
    return 1;
}

std::vector<uint16_t> edges_beginning_at(const ChartState& cs, int p)
{
    std::vector<uint16_t> out;
    // The edge list from edges_at ends at a 0. Only edges whose first position is exactly p are
    // kept.
    for (uint16_t e : edges_at(cs, p, SIDE_LEFT, 0)) {
        if (!e)
            break;
        const complete_edge* c = cedge(cs, e);
        // A rule whose body failed left a marked edge that stands for nothing.
        if (c && c->score != EDGE_FAILED && c->first == p)
            out.push_back(e);
    }
    return out;
}

uint16_t fragment_greedy(ChartState& cs, Dictionary& dict)
{
    const int n = cs.chart_words;
    std::vector<uint16_t> cover;
    // Takes the longest edge starting at p. Ties go to the higher score, then to the higher edge
    // number. The walk then jumps past that edge's end, so the cover never overlaps. A position
    // where no edge starts is skipped and stays uncovered. With n = 5 and edges 1..3 and 1..2, it
    // takes 1..3 and goes on at p = 4.
    int p = 1;
    while (p <= n) {
        uint16_t best = 0;
        for (uint16_t e : edges_beginning_at(cs, p)) {
            const complete_edge* c = cedge(cs, e);
            const complete_edge* b = best ? cedge(cs, best) : nullptr;
            int len = c->last - c->first + 1;
            int blen = b ? b->last - b->first + 1 : 0;
            if (!b || len > blen ||
                (len == blen && (c->score > b->score || (c->score == b->score && e > best))))
                best = e;
        }
        if (!best) {
            ++p;
            continue;
        }
        cover.push_back(best);
        p = cedge(cs, best)->last + 1;
    }
    return fragment_build(cs, dict, n, std::move(cover));
}

namespace
{

// The control table's value under a label, when the table has it.
VALNODE* declared(const ChartState& cs, Dictionary& dict, const char* name)
{
    DHNODE* table = cs.control_dag;
    symbol_id label = label_id(dict, name);
    // Null when there is no control table or the name has no label id.
    return table && label ? dag_path_value(*cs.dag, table, {label}) : nullptr;
}

// The slots of the FRAGORDER list; none without it.
std::vector<std::vector<symbol_id>> declared_slots(const ChartState& cs, Dictionary& dict)
{
    std::vector<std::vector<symbol_id>> slots;
    VALNODE* list = declared(cs, dict, "FRAGORDER");
    if (!list || list->type != VT_LIST)
        return slots;
    // Each list member becomes one slot: the atoms of its value.
    for (CLNODE* m = val_list(list); m; m = m->cllink) {
        slots.emplace_back();
        value_atoms(dag_seen_value(*cs.dag, cs.control_dag, m->nxtupdptr), slots.back());
    }
    return slots;
}

bool takes(const std::vector<symbol_id>& cats, symbol_id cat)
{
    return std::find(cats.begin(), cats.end(), cat) != cats.end();
}

// One stretch between breaks, put in slot order.
void order_stretch(const ChartState& cs, const std::vector<std::vector<symbol_id>>& slots,
                   const uint16_t* first, const uint16_t* end, std::vector<uint16_t>& out)
{
    // Buckets per slot, plus one more. The extra one collects fragments that come before any slot
    // took a fragment, and it is written first.
    std::vector<std::vector<uint16_t>> placed(slots.size() + 1); // the last: before every slot
    size_t previous = slots.size();
    for (const uint16_t* f = first; f != end; ++f) {
        const symbol_id cat = cedge(cs, *f)->category;
        size_t empty = slots.size(), last = slots.size();
        for (size_t i = 0; i < slots.size(); ++i)
            if (takes(slots[i], cat)) {
                if (empty == slots.size() && placed[i].empty())
                    empty = i;
                last = i;
            }
        // With slots [{N},{V},{N}] and fragments N N N, the first goes to slot 0 and the second to
        // slot 2, the first empty slot taking N. The third also lands in slot 2: no slot taking N
        // is empty, and 2 is the last one.
        const size_t to = empty < slots.size() ? empty : last < slots.size() ? last : previous;
        placed[to].push_back(*f);
        previous = to;
    }
    out.insert(out.end(), placed.back().begin(), placed.back().end());
    for (size_t i = 0; i < slots.size(); ++i)
        out.insert(out.end(), placed[i].begin(), placed[i].end());
}

} // namespace

void fragment_target_order(const ChartState& cs, Dictionary& dict, std::vector<uint16_t>& fragments)
{
    const std::vector<std::vector<symbol_id>> slots = declared_slots(cs, dict);
    // With no slots, or fewer than two fragments, the order is left as it is.
    if (slots.empty() || fragments.size() < 2)
        return;
    std::vector<symbol_id> breaks;
    value_atoms(declared(cs, dict, "FRAGBREAK"), breaks);
    std::vector<uint16_t> out;
    out.reserve(fragments.size());
    size_t start = 0;
    // The loop runs one step past the end to flush the final stretch. For A B , C with the comma's
    // category in FRAGBREAK, the stretch A B is ordered, then the comma is written in its place,
    // then C is ordered on its own.
    for (size_t i = 0; i <= fragments.size(); ++i)
        if (i == fragments.size() || takes(breaks, cedge(cs, fragments[i])->category)) {
            order_stretch(cs, slots, fragments.data() + start, fragments.data() + i, out);
            if (i < fragments.size())
                out.push_back(fragments[i]);
            start = i + 1;
        }
    fragments = std::move(out);
}

uint16_t fragment_build(ChartState& cs, Dictionary& dict, int n, std::vector<uint16_t> fragments)
{
    fragment_target_order(cs, dict, fragments);
    DAGREF* fs = nullptr;
    uint16_t result = fragment_result_edge(cs, n, fs);
    // Fragments that fragment_attach refuses are simply left out. The result edge is returned
    // either way.
    for (uint16_t f : fragments)
        fragment_attach(cs, result, fs, f);
    return result;
}
