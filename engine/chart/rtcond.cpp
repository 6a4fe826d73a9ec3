// Run-time conditions of whole-sentence parses. Rules leave conditions under TCND in the edges
// they build; they are tested only once an edge spans the sentence, against the finished parse.
// A condition whose extended unification succeeds in several places splits the parse: each
// alternative becomes its own complete edge and goes through the rest of the conditions.
#include <cstring>
#include <vector>

#include "engine/chart/chart.h"
#include "engine/chart/chartarr.h"
#include "engine/chart/driver.h"
#include "engine/chart/tables.h"
#include "engine/dag/dagorder.h"
#include "engine/dag/goodulst.h"
#include "engine/dag/symbols.h"
#include "engine/rules/interp.h"
#include "engine/rules/paths.h"
#include "engine/base/failure.h"
#include "engine/base/messages.h"
#include "engine/base/settings.h"

namespace
{

using ConditionNode = RunTimeConditions::Node;
using Chain = RunTimeConditions::Chain;

constexpr size_t kLocomtivStep = 10;
constexpr size_t kLocomtivMax = 65535; // heads are numbered in 16 bits

uint32_t chain_new(std::vector<Chain>& locomtiv)
{
    if (locomtiv.size() >= kLocomtivMax)
        fatal_exit("RTCOND: Locomtiv derail (overflow).");
    if (locomtiv.capacity() < locomtiv.size() + 5)
        locomtiv.reserve(locomtiv.size() + kLocomtivStep);
    locomtiv.emplace_back();
    return uint32_t(locomtiv.size() - 1);
}

void chain_insert(Chain& c, const ConditionNode& n)
{
    size_t at = 0;
    while (at < c.size() && c[at].label <= n.label)
        ++at;
    c.insert(c.begin() + long(at), n);
}

// A fresh head over the same labels that sees the numbers of `from`.
DHNODE* head_like(DagStoreState& ds, DHNODE* base, const DHNODE* from)
{
    DHNODE* h = dag_alloc_dhnode(ds);
    h->headlvn = base->headlvn;
    h->count = 0;
    h->updnos = 0;
    if (from->count > 0) {
        h->updnos = goodulst_set(ds, 65535, from->count, 0, 0);
        std::memcpy(goodulst_get(ds, h->updnos), goodulst_get(ds, from->updnos),
                    size_t(from->count) * sizeof(uint16_t));
        h->count = from->count;
    }
    return h;
}

// A parse's ordering, kept from the check for its priority while no condition has written.
struct ParseOrder {
    DagElement** elements = nullptr;
    uint16_t count = 0;
    ParseOrder() = default;
    ParseOrder(const ParseOrder&) = delete;
    ParseOrder& operator=(const ParseOrder&) = delete;
    ~ParseOrder() { dag_elements_free(elements, count); }
};

// The parse's structure must still be orderable. (Its tree always lists at least the edge
// itself, so it needs no listing to tell.)
bool parse_intact(const ChartState& cs, uint16_t e, ParseOrder& order)
{
    complete_edge* c = cedge(cs, e);
    if (!c || !c->dag)
        return false;
    return order_dag_elements(*cs.dag, c->dag, order.elements, order.count) != 0;
}

void to_agenda(ChartState& cs, uint16_t e, const ParseOrder& order)
{
    if (!agenda_grow(cs, cs.agenda_count)) {
        write_output_line("\nParse Result Overflow");
        return;
    }
    DHNODE* dag = cedge(cs, e)->dag;
    uint16_t priority = order.elements ? parse_priority_ordered(cs, dag, order.elements, order.count)
                                       : parse_priority(cs, dag);
    cs.agenda[cs.agenda_count].edge = e;
    cs.agenda[cs.agenda_count].priority = priority;
    ++cs.agenda_count;
    if (!(priority & 0xF000))
        ++cs.good_parses;
}

} // namespace

void rtcond_reset(ChartState& cs)
{
    std::vector<Chain>().swap(cs.conditions.locomtiv);
    cs.conditions.queue.clear();
    cs.conditions.queue.reserve(10);
}

void collect_conditions(ChartState& cs, uint16_t e)
{
    std::vector<Chain>& locomtiv = cs.conditions.locomtiv;
    uint32_t id = chain_new(locomtiv);
    symbol_id tcnd = fixed_label(FL_TCND);
    for (uint16_t t : traverse(cs, e, 0)) {
        if (!t)
            break;
        complete_edge* c = cedge(cs, t);
        if (!c || !c->dag)
            continue;
        for (symbol_id label : dag_get_labels(*cs.dag, c->dag, &tcnd, 1)) {
            symbol_id path[2] = {tcnd, label};
            for (VALNODE* v : dag_get_list(*cs.dag, c->dag, path, 2))
                chain_insert(locomtiv[id], {label, t, v});
        }
    }
    cs.conditions.queue.push_back({id, 0, e});
}

int rtcond_step(ChartState& cs)
{
    std::vector<RunTimeConditions::Waiting>& queue = cs.conditions.queue;
    const std::vector<Chain>& locomtiv = cs.conditions.locomtiv;
    if (queue.empty())
        return 0;
    RunTimeConditions::Waiting r = queue.back();
    queue.pop_back();
    uint16_t e = r.edge;
    ParseOrder order;
    if (!parse_intact(cs, e, order))
        return 0;
    for (uint32_t k = r.next; k < locomtiv[r.chain].size(); ++k) {
        // A condition may write into the parse (or give it a new head): order it afresh.
        dag_elements_free(order.elements, order.count);
        ConditionNode n = locomtiv[r.chain][k];
        complete_edge* tc = cedge(cs, n.edge);
        cs.current_complete = n.edge;
        cs.current_incomplete = tc ? tc->derivation : 0;
        DHNODE* parse = cedge(cs, e)->dag;
        DHNODE* own = tc && tc->dag ? tc->dag : parse;
        DAGREF* context = fs_view_in(*cs.dag, parse, own);
        // An edge whose structure the parse does not share is tested on its own DAG; what the
        // condition writes there cannot become the parse's.
        bool inside = context != nullptr;
        if (!inside)
            context = fs_view(*cs.dag, own);
        if (!n.expr)
            return 0;
        head_copies_reset();
        RulesState& rs = chart_rules(cs);
        uint16_t saved_mode = rs.descent_mode;
        rs.descent_mode = 1;
        rs.condition_alternatives = true;
        uintptr_t result = 0;
        int kind = FERun(rs, &result, n.expr, context, nullptr);
        rs.condition_alternatives = false;
        rs.descent_mode = saved_mode;
        bool passed = kind != RK_FAIL && result != 0 && !(kind == RK_ATOM && result == sym_ANY());
        // What the condition wrote is the parse's from now on.
        DHNODE* view = context->dag;
        complete_edge* ce = cedge(cs, e);
        if (!passed || !inside) {
            head_copies_reset();
            if (!passed)
                return 0;
            continue;
        }
        ce->dag = head_like(*cs.dag, ce->dag, view);
        std::vector<DHNODE*> alternatives;
        for (int s = 1; DHNODE* h = head_copies_get(s); ++s)
            if (h->headlvn == view->headlvn)
                alternatives.push_back(h);
        if (!alternatives.empty()) {
            ce->dag = head_like(*cs.dag, ce->dag, alternatives[0]);
            for (size_t a = 1; a < alternatives.size(); ++a) {
                const complete_edge base = *cedge(cs, e);
                uint16_t copy =
                    complete_edge_new(cs, base.category, head_like(*cs.dag, base.dag, alternatives[a]),
                                      base.first, base.last, base.derivation);
                cedge(cs, copy)->score = base.score;
                queue.push_back({r.chain, k + 1, copy});
            }
        }
        head_copies_reset();
    }
    to_agenda(cs, e, order);
    return 1;
}

// ---- label paths ------------------------------------------------------------------------------

DAGREF* fs_view_in(DagStoreState& ds, DHNODE* outer, DHNODE* inner)
{
    if (!outer || !inner)
        return nullptr;
    bool seen = false;
    for (LVNODE* l = inner->headlvn; l && !seen; l = l->lvlink)
        seen = dag_seen_value(ds, outer, l->updptr) != nullptr;
    if (!seen)
        return nullptr;
    // The view sees the outer DAG's versions of the inner structure, and its FS label a number
    // of its own: the current one may carry versions the outer DAG does not see.
    update_bump(ds, 1);
    DHNODE* v = dag_alloc_dhnode(ds);
    head_list_assign(ds, v, goodulst_get(ds, outer->updnos), outer->count);
    dag_touch(ds, v);
    LVNODE* fs = dag_alloc_lvnode(ds, true);
    fs->label = sym_FS();
    int n = 0;
    for (LVNODE* l = inner->headlvn; l; l = l->lvlink)
        ++n;
    VALNODE* val = valnode_make(ds, VT_DAG, int16_t(n), 0);
    val_set_ptr(val, inner->headlvn);
    fs->updptr->valptr = val;
    v->headlvn = fs;
    int found = 0;
    UPDNODE* place = dag_get_value(ds, v, fs->updptr, found);
    return dagref_new(ds, v, found ? place : nullptr);
}

std::vector<symbol_id> dag_get_labels(DagStoreState& ds, DHNODE* dag, const symbol_id* path, int n)
{
    std::vector<symbol_id> out;
    VALNODE* v = dag_path_value_v(ds, dag, path, n);
    if (!v || v->type != VT_DAG)
        return out;
    int steps = 0;
    for (LVNODE* l = val_chain(v); l; l = l->lvlink) {
        if (++steps > 500) {
            if (run_settings().debug_level <= 7)
                write_output_line("Goodlab>500 loops is too many");
            break;
        }
        if (dag_seen_value(ds, dag, l->updptr))
            out.push_back(l->label);
    }
    return out;
}

std::vector<VALNODE*> dag_get_list(DagStoreState& ds, DHNODE* dag, const symbol_id* path, int n)
{
    std::vector<VALNODE*> out;
    VALNODE* v = dag_path_value_v(ds, dag, path, n);
    if (!v || v->type != VT_LIST)
        return out;
    for (CLNODE* c = val_list(v); c; c = c->cllink)
        if (VALNODE* m = dag_seen_value(ds, dag, c->nxtupdptr))
            out.push_back(m);
    return out;
}

symbol_id dag_get_atom(DagStoreState& ds, DHNODE* dag, const symbol_id* path, int n, bool& found)
{
    VALNODE* v = dag_path_value_v(ds, dag, path, n);
    found = v && v->type == VT_ATOM;
    return found ? val_atom(v) : 0;
}

std::string dag_get_text(DagStoreState& ds, DHNODE* dag, const symbol_id* path, int n, bool& found)
{
    VALNODE* v = dag_path_value_v(ds, dag, path, n);
    found = v && v->type == VT_STRING;
    return found ? std::string(reinterpret_cast<const char*>(val_string(v)), size_t(v->length))
                 : std::string();
}

std::vector<symbol_id> dag_get_atoms(DagStoreState& ds, DHNODE* dag, const symbol_id* path, int n)
{
    std::vector<symbol_id> out;
    VALNODE* v = dag_path_value_v(ds, dag, path, n);
    if (v && (v->type == VT_ATOM || is_set_type(v->type)))
        value_atoms(v, out);
    return out;
}

VALNODE* dag_get_nonexpr(DagStoreState& ds, DHNODE* dag, const symbol_id* path, int n)
{
    VALNODE* v = dag_path_value_v(ds, dag, path, n);
    return v && v->type != VT_EXPR ? v : nullptr;
}

DAGREF* label_view(DagStoreState& ds, DHNODE* dag, symbol_id label)
{
    if (!dag)
        return nullptr;
    DAGREF* v = fs_view(ds, dag);
    v->dag->headlvn->label = label;
    return v;
}
