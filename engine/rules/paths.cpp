#include "engine/rules/paths.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "engine/dag/dagorder.h"
#include "engine/dag/goodulst.h"
#include "engine/dag/symbols.h"
#include "engine/dag/unify.h"
#include "engine/rules/interp.h"
#include "engine/base/failure.h"
#include "engine/base/release_hooks.h"
#include "engine/base/settings.h"
#include "engine/memory/memprims.h"

namespace
{

void forget_selection(void* state)
{
    static_cast<RulesState*>(state)->selected_word = nullptr;
}

// Entries of found-places tables still held; what a call or comparison did not give back (an
// abandoned sentence) goes with the arena. Kept by entries, not by table: the tables are arena
// memory, which may already be gone when the hook runs.
std::vector<FoundPlace*>& live_entries()
{
    static std::vector<FoundPlace*> v;
    return v;
}
void free_live_entries()
{
    for (FoundPlace* e : live_entries())
        std::free(e);
    live_entries().clear();
}
void forget_entries(FoundPlace* e)
{
    std::vector<FoundPlace*>& live = live_entries();
    for (size_t i = 0; i < live.size(); ++i)
        if (live[i] == e) {
            live[i] = live.back();
            live.pop_back();
            return;
        }
}

void found_places_grow(FoundPlaces* f)
{
    int cap = f->capacity + 20;
    auto* n = static_cast<FoundPlace*>(std::realloc(f->entries, sizeof(FoundPlace) * cap));
    if (!n)
        fatal_exit("EXPNDSPY: Memory allocation failed!");
    if (f->entries)
        forget_entries(f->entries);
    release_hook_register(ReleaseStep::FrehpsAlways, free_live_entries);
    live_entries().push_back(n);
    f->entries = n;
    f->capacity = cap;
}

// The element list of one search, given back however the search ends.
struct ElementList {
    DagElement** elements = nullptr;
    uint16_t count = 0;
    ~ElementList() { dag_elements_free(elements, count); }
};

int effective_kind(const PathSpec* p)
{
    return p->kind == 7 || p->kind == 8 ? p->c : p->kind;
}
bool is_constituent(const PathSpec* p)
{
    return p && (p->kind == 7 || p->kind == 8);
}

// A descent along a path. Steps that find their label write nothing, so each takes the version
// the last one found as it is; from the first step that makes a feature on, the DAG has changed
// under the walk and dag_step takes every step.
struct Descent {
    DagStoreState& ds;
    int mode;
    SeenList seen;
    bool found = false; // the place is a version the last read found
    bool wrote = false;

    DAGREF* step(DAGREF* r, symbol_id label)
    {
        if (!wrote) {
            LVNODE* chain;
            if (dag_read_chain(ds, r->dag, seen, r->upd, found, chain))
                if (UPDNODE* u = dag_read_label(ds, r->dag, seen, chain, label)) {
                    r->upd = u;
                    found = true;
                    return r;
                }
            if (!mode)
                return nullptr;
            wrote = true;
        }
        return dag_step(ds, r, label, mode, 0);
    }

    // Through the labels of a simple list (nested lists in order).
    DAGREF* labels(DAGREF* r, const LabelItem* it)
    {
        for (; it && r; it = it->next) {
            if (it->kind == LI_LABEL)
                r = step(r, static_cast<symbol_id>(it->value));
            else if (it->kind == LI_NESTED)
                r = labels(r, reinterpret_cast<const LabelItem*>(it->value));
        }
        return r;
    }
};

DAGREF* descend(DagStoreState& ds, DAGREF* r, const LabelItem* it, int mode)
{
    Descent d{ds, mode, dag_seen_list(ds, r->dag)};
    return d.labels(r, it);
}

UPDNODE* visible(DagStoreState& ds, DHNODE* dag, UPDNODE* ring)
{
    if (!ring)
        return nullptr;
    int f = 0;
    UPDNODE* u = dag_get_value(ds, dag, ring, f);
    return f ? u : ring;
}

// A path evaluated against explicit contexts with an explicit effective kind.
DAGREF* eval_with(RulesState& rs, const PathSpec* p, int k, DAGREF* a, DAGREF* b, int& flag, int mode)
{
    DagStoreState& ds = rules_dag(rs);
    DAGREF* ctx;
    switch (k) {
    case 1:
    case 3:
        ctx = a;
        break;
    case 2:
    case 4:
        ctx = b;
        break;
    case 6:
        ctx = rs.selected_word;
        break;
    default:
        return nullptr;
    }
    if (!ctx || !ctx->dag)
        return nullptr;
    flag = (k == 1 || k == 3) ? 1 : 0;
    UPDNODE* start = (k == 1 || k == 2 || k == 6) ? ctx->upd : nullptr;
    DAGREF* r = dagref_new(ds, ctx->dag, start);
    if (p->form == 2)
        return descend(ds, r, p->labels, mode);
    if (start)
        r->upd = visible(ds, ctx->dag, start);
    return r;
}

// The label chain of a place for unification; false when the place holds a value other than a
// structure or an open atom.
bool place_chain(DagStoreState& ds, const DAGREF* r, LVNODE*& chain)
{
    if (!r->upd) {
        chain = r->dag->headlvn;
        return true;
    }
    VALNODE* v = dag_seen_value(ds, r->dag, r->upd);
    chain = nullptr;
    if (!v)
        return true;
    if (v->type == VT_DAG) {
        chain = val_chain(v);
        return true;
    }
    return v->type == VT_ATOM && is_soft_atom(val_atom(v));
}

int unify_places(DagStoreState& ds, DAGREF* x, DAGREF* y, int mode, int commit)
{
    if (x->upd && y->upd)
        return dag_unify(ds, x->dag, y->dag, x->upd, y->upd, commit, mode, 0) == UNIFY_OK;
    LVNODE *cx, *cy;
    if (!place_chain(ds, x, cx) || !place_chain(ds, y, cy))
        return mode == UNIFY_STRICT ? 0 : 1;
    return dag_unify_chains(ds, x->dag, y->dag, x->upd, y->upd, cx, cy, commit, mode, 0) == UNIFY_OK;
}

int identical(DagStoreState& ds, DAGREF* l, DAGREF* r)
{
    if (!l->upd || !r->upd) {
        LVNODE *cl, *cr;
        bool okl = place_chain(ds, l, cl), okr = place_chain(ds, r, cr);
        return okl && okr && cl && cl == cr;
    }
    return value_identical(l, r);
}

// The version seen at the place a simple path (no constituent, no pattern) leads to without
// creating features, or null. Identity tests in a row mostly read paths of one context that begin
// alike: the places the last path passed are taken again while nothing else has run since
// (rs.path_memo), and only the rest is walked. The path comes as its reference kind, form and
// flattened labels; `p` is read only for a simple path with more labels than the memo holds.
[[gnu::always_inline]] inline UPDNODE* seen_place_of(RulesState& rs, int kind, int form, const uint32_t* flat,
                                                     int n, const PathSpec* p, DAGREF* a, DAGREF* b)
{
    DagStoreState& ds = rules_dag(rs);
    DAGREF* ctx = kind == 1 || kind == 3   ? a
                  : kind == 2 || kind == 4 ? b
                  : kind == 6              ? rs.selected_word
                                           : nullptr;
    if (!ctx || !ctx->dag)
        return nullptr;
    UPDNODE* start = kind == 3 || kind == 4 ? nullptr : ctx->upd;
    if (form != 2)
        return start ? visible(ds, ctx->dag, start) : nullptr;
    RulesState::PathMemo& m = rs.path_memo;
    if (n > m.kDepth || n <= 0) {
        DAGREF r{ctx->dag, start};
        DAGREF* at = descend(ds, &r, p->labels, 0);
        return at ? at->upd : nullptr;
    }
    int k = 0;
    if (m.count && m.dag == ctx->dag && m.start == start) {
        while (k < n && k < m.count && m.labels[k] == flat[k])
            ++k;
        if (k && !m.places[k - 1])
            return nullptr;
        if (k == n)
            return m.places[n - 1];
    }
    m.dag = ctx->dag;
    m.start = start;
    // The memo's places are versions a read found, with nothing written since.
    const SeenList seen = dag_seen_list(ds, ctx->dag);
    UPDNODE* at = k ? m.places[k - 1] : start;
    for (; k < n; ++k) {
        LVNODE* chain;
        UPDNODE* u = nullptr;
        if (dag_read_chain(ds, ctx->dag, seen, at, k > 0, chain))
            u = dag_read_label(ds, ctx->dag, seen, chain, static_cast<symbol_id>(flat[k]));
        m.labels[k] = flat[k];
        m.places[k] = u;
        if (!u) {
            m.count = k + 1;
            return nullptr;
        }
        at = u;
    }
    m.count = n;
    return at;
}

[[gnu::noinline]] UPDNODE* seen_place(RulesState& rs, const PathSpec* p, DAGREF* a, DAGREF* b)
{
    return seen_place_of(rs, p->kind, p->form, p->flat, p->flat_count, p, a, b);
}

// The constituents of the element a constituent path names.
std::vector<const Constituent*> constituents_of(RulesState& rs, const PathSpec* p)
{
    std::vector<const Constituent*> out;
    const RuleApplication* app = rs.current_application;
    if (!app)
        return out;
    int el = application_element(rs, static_cast<uint32_t>(p->a), p->b ? p->b : 1);
    if (!el)
        return out;
    for (int i = 0; i < app->count; ++i)
        if (app->constituents[i].element == el)
            out.push_back(&app->constituents[i]);
    return out;
}

// A constituent path for one constituent, through the substitute contexts.
DAGREF* constituent_ref(RulesState& rs, const PathSpec* p, const Constituent* c, DAGREF* a, int mode)
{
    DagStoreState& ds = rules_dag(rs);
    const RuleApplication* app = rs.current_application;
    DHNODE* home = a && a->dag ? a->dag : c->dag;
    DAGREF ap{home, visible(ds, home, app ? app->edge_fs : nullptr)};
    DHNODE* bdag = (mode == 1 && p->c != 4) ? home : c->dag;
    DAGREF bp{bdag, visible(ds, bdag, c->fs)};
    int flag = 0;
    return eval_with(rs, p, p->c, app && app->edge_fs ? &ap : nullptr, &bp, flag, mode);
}

int constituent_compare(RulesState& rs, const PathSpec* cp, const PathSpec* other_path, DAGREF* other_value,
                        int op, DAGREF* a, DAGREF* b, int swap)
{
    std::vector<const Constituent*> mine = constituents_of(rs, cp);
    if (mine.empty())
        return op == 4 || op == 5;
    int mode = op == 6 ? 0 : rs.descent_mode;
    if (is_constituent(other_path)) {
        std::vector<const Constituent*> theirs = constituents_of(rs, other_path);
        if (theirs.empty())
            return op == 4 || op == 5;
        for (const Constituent* x : mine)
            for (const Constituent* y : theirs)
                if (!dag_compare(rs, constituent_ref(rs, cp, x, a, mode),
                                 constituent_ref(rs, other_path, y, a, mode), op, swap))
                    return 0;
        return 1;
    }
    DAGREF* other = other_value;
    if (other_path) {
        int flag = 0;
        other = path_eval(rs, other_path, a, b, flag, mode);
    }
    for (const Constituent* x : mine)
        if (!dag_compare(rs, constituent_ref(rs, cp, x, a, mode), other, op, swap))
            return 0;
    return 1;
}

// ---- extended paths ----------------------------------------------------------------------------

struct Pending {
    const LabelItem* item;
    bool repeating; // the item was just matched and may match again
    bool alternative;
    bool operator<(const Pending& o) const
    {
        if (item != o.item)
            return item < o.item;
        if (repeating != o.repeating)
            return repeating < o.repeating;
        return alternative < o.alternative;
    }
};

struct Search {
    DagStoreState& ds;
    DHNODE* dag;
    DagElement** elements;
    uint16_t count;
    FoundPlaces* found;
    std::vector<Pending> stack;
    // Every state (element, pending items) is explored once: that both ends loops through
    // parent and child links and keeps the work bounded by the graph.
    std::set<std::pair<int, std::vector<Pending>>> visited;
    long budget = kExtendedSearchBudget;

    void record(int element, symbol_id label)
    {
        for (int i = 0; i < found->count; ++i)
            if (found->entries[i].element == element && found->entries[i].label == label)
                return;
        if (found->count == found->capacity)
            found_places_grow(found);
        FoundPlace& f = found->entries[found->count++];
        f.element = static_cast<uint16_t>(element);
        f.label = label;
        DagElement* e = elements[element];
        f.place = dagref_new(ds, dag, e->ring ? visible(ds, dag, e->ring) : nullptr);
    }

    void search(int element)
    {
        if (--budget < 0)
            return;
        if (stack.empty())
            return;
        if (!visited.insert({element, stack}).second)
            return;
        Pending top = stack.back();
        stack.pop_back();
        const LabelItem* it = top.item;
        const LabelItem* succ = top.alternative ? nullptr : it->next;
        auto with_successor = [&](auto&& f) {
            if (succ)
                stack.push_back({succ, false, false});
            f();
            if (succ)
                stack.pop_back();
        };
        auto skip = [&]() { // go on from the same element without matching the item
            with_successor([&] {
                if (stack.empty())
                    record(element, 0);
                else
                    search(element);
            });
        };
        switch (it->connector) {
        case 2:
        case 3:
            stack.push_back({it, true, top.alternative});
            match(element, it);
            stack.pop_back();
            if (it->connector == 2 || top.repeating)
                skip();
            break;
        case 4:
            with_successor([&] { match(element, it); });
            skip();
            break;
        default:
            with_successor([&] { match(element, it); });
            break;
        }
        stack.push_back(top);
    }

    void match(int element, const LabelItem* it)
    {
        if (it->kind == LI_LABEL) {
            auto label = static_cast<symbol_id>(it->value);
            if (stack.empty()) {
                record(element, label);
                return;
            }
            DagElement* e = elements[element];
            for (DagLink* l = it->upward ? e->parents : e->children; l; l = l->next)
                if ((l->label == label || label == sym_ANY()) && l->index)
                    search(l->index);
        } else if (it->kind == LI_NESTED) {
            auto* first = reinterpret_cast<const LabelItem*>(it->value);
            if (!first)
                return;
            stack.push_back({first, false, false});
            search(element);
            stack.pop_back();
        } else if (it->kind == LI_ALTERNATIVES) {
            for (auto* x = reinterpret_cast<const LabelItem*>(it->value); x; x = x->next) {
                stack.push_back({x, false, true});
                search(element);
                stack.pop_back();
            }
        }
    }
};

// The start place of an extended path for kinds 1 to 4.
DAGREF* extended_start(RulesState& rs, const PathSpec* p, int k, DAGREF* a, DAGREF* b)
{
    PathSpec plain = *p;
    plain.form = 1;
    int flag = 0;
    return eval_with(rs, &plain, k, a, b, flag, 0);
}

FoundPlaces* search_from(DagStoreState& ds, DAGREF* start, const PathSpec* p)
{
    auto* found = arena_new<FoundPlaces>(ds.arena);
    if (!start || !start->dag)
        return found;
    found->dag = start->dag;
    ElementList list;
    if (!order_dag_elements(ds, start->dag, list.elements, list.count))
        return found;
    int el = 1;
    if (start->upd) {
        VALNODE* v = dag_seen_value(ds, start->dag, start->upd);
        el = v && v->type == VT_DAG ? dag_element_find(list.elements, list.count, val_chain(v)) : 0;
    }
    if (el && p->labels) {
        Search s{ds, start->dag, list.elements, list.count, found, {}, {}};
        s.stack.push_back({p->labels, false, false});
        s.search(el);
        // Keep the element structures: the found places point at them, not at the table.
    }
    return found;
}

// Compares every found place with the other operand; unification outside transfer tries all.
int compare_found(RulesState& rs, FoundPlaces* f, DAGREF* other, int op, int swap, int& any)
{
    DagStoreState& ds = rules_dag(rs);
    bool all = (op == 4 || op == 5) && !rs.condition_in_transfer;
    if (all && rs.condition_alternatives && f->dag) {
        DHNODE* d = f->dag;
        const uint16_t* now = goodulst_get(ds, d->updnos);
        std::vector<uint16_t> saved(now, now + (d->count > 0 ? d->count : 0));
        int first = 0;
        for (int i = 0; i < f->count; ++i) {
            head_list_assign(ds, d, saved.data(), int(saved.size()));
            // A number of its own for each trial, so that restoring the list hides its versions.
            update_bump(ds, 1);
            DAGREF* r = found_place_ref(rs, f->entries[i], d);
            if (r && dag_compare(rs, r, other, op, swap)) {
                any = 1;
                int slot = head_copy(ds, d);
                if (!first)
                    first = slot;
            }
        }
        // Versions of the last trial must stay unseen by heads touched from now on.
        update_bump(ds, 1);
        if (DHNODE* c = head_copies_get(first))
            head_list_assign(ds, d, goodulst_get(ds, c->updnos), c->count);
        else
            head_list_assign(ds, d, saved.data(), int(saved.size()));
        return any;
    }
    for (int i = 0; i < f->count; ++i) {
        DAGREF* r = found_place_ref(rs, f->entries[i], f->dag);
        if (!r)
            continue;
        if (dag_compare(rs, r, other, op, swap)) {
            any = 1;
            if (!all)
                return 1;
        }
    }
    return any;
}

} // namespace

DAGREF* found_place_ref(RulesState& rs, const FoundPlace& f, DHNODE* dag)
{
    DagStoreState& ds = rules_dag(rs);
    if (!f.place)
        return nullptr;
    DAGREF* r = dagref_new(ds, dag, f.place->upd);
    if (f.label)
        r = dag_step(ds, r, f.label, rs.descent_mode, 0);
    return r;
}

int application_element(RulesState& rs, uint32_t category, uint32_t occurrence)
{
    const RuleApplication* app = rs.current_application;
    if (!app || !app->rule)
        return 0;
    uint32_t seen = 0;
    for (int k = 1; k <= rule_element_count(app->rule); ++k) {
        if (element_category(rule_element_at(app->rule, k)) != category)
            continue;
        if (++seen == occurrence)
            return k;
    }
    return 0;
}

DAGREF* path_eval(RulesState& rs, const PathSpec* p, DAGREF* a, DAGREF* b, int& context_flag, int mode)
{
    path_memo_clear(rs);
    context_flag = 0;
    if (!p)
        return nullptr;
    return eval_with(rs, p, effective_kind(p), a, b, context_flag, mode);
}

int dag_compare(RulesState& rs, DAGREF* left, DAGREF* right, int op, int swap)
{
    DagStoreState& ds = rules_dag(rs);
    if (!left || !right)
        return rs.descent_mode == 0 ? (op == 4 || op == 5) : 0;
    switch (op) {
    case 4:
    case 5: {
        int mode = op == 4 ? UNIFY_STRICT : UNIFY_LAX;
        return swap ? unify_places(ds, right, left, mode, rs.descent_mode)
                    : unify_places(ds, left, right, mode, rs.descent_mode);
    }
    case 6:
        return identical(ds, left, right);
    case 7:
        if (left->upd && right->upd)
            return dag_subsumes(ds, right->dag, left->dag, 0, right->upd, left->upd, 0) == 1;
        return dag_subsumes(ds, right->dag, left->dag, 1, nullptr, nullptr, 0) == 1;
    default:
        return 0;
    }
}

DAGREF* rhs_value(RulesState& rs, ExprNode* e, DAGREF* a, DAGREF* b)
{
    if (!e)
        return nullptr;
    if (e->type == NT_CALL) {
        uintptr_t v = 0;
        int k = FuncInt(rs, &v, reinterpret_cast<VALNODE*>(e->value), a, b);
        return k == RK_DAG ? reinterpret_cast<DAGREF*>(v) : nullptr;
    }
    if (e->type == NT_VALUE) {
        auto* vn = reinterpret_cast<ValueNode*>(e->value);
        return vn && vn->stored ? reinterpret_cast<DAGREF*>(value_node_value(rs, vn)) : nullptr;
    }
    return nullptr;
}

namespace
{
// The conditions other than an identity test with a plain value, kept out of the way of that one.
[[gnu::noinline]] int compare_paths(RulesState& rs, DAGREF* a, DAGREF* b, const PathCompare* t)
{
    path_memo_clear(rs);
    bool lx = t->left->form == 3, rx = t->right->form == 3;
    if (lx && rx)
        return 0;
    if (lx)
        return extended_compare(rs, t->left, t->right, nullptr, t->op, a, b, 0);
    if (rx)
        return extended_compare(rs, t->right, t->left, nullptr, t->op, a, b, 1);
    if (is_constituent(t->left))
        return constituent_compare(rs, t->left, t->right, nullptr, t->op, a, b, 0);
    if (is_constituent(t->right))
        return constituent_compare(rs, t->right, t->left, nullptr, t->op, a, b, 1);
    int mode = t->op == 6 ? 0 : rs.descent_mode;
    int fl = 0, fr = 0;
    DAGREF* l = path_eval(rs, t->left, a, b, fl, mode);
    DAGREF* r = path_eval(rs, t->right, a, b, fr, mode);
    return dag_compare(rs, l, r, t->op, fr == 1 && fl == 0);
}

// The plain value an identity or unification test compares with. A kept tree's is kept for good once looked
// at (value_node_plain): the test keeps a copy of it, on its own line.
[[gnu::noinline]] const VALNODE* ident_want(RulesState& rs, ValueCompare* t)
{
    auto* v = reinterpret_cast<ValueNode*>(t->right->value);
    const VALNODE* want = value_node_plain_kept(rs, v);
    if (want && v->kept && v->plain_state == 1) {
        t->want = *want;
        t->want_state = 1;
    }
    return want;
}

[[gnu::noinline]] int compare_value(RulesState& rs, DAGREF* a, DAGREF* b, ValueCompare* t)
{
    const PathSpec* p = t->left;
    // Testing unification with one plain value writes nothing: the value seen at the place is
    // tested against the value kept with the test, and a kept tree's stored value is not decoded
    // again for it. An array is left to the full test, which takes a shared one as the same. As
    // it writes nothing, the places the last test's path passed serve it, and it leaves its own.
    if ((t->op == 4 || t->op == 5) && rs.descent_mode == 0 && p->form == 2 && !is_constituent(p) &&
        p->flat_count > 0 && t->right && t->right->type == NT_VALUE) {
        const VALNODE* want = t->want_state == 1 ? &t->want : ident_want(rs, t);
        if (want && want->type != VT_ARRAY) {
            DagStoreState& ds = rules_dag(rs);
            int same = 1;
            UPDNODE* place = t->label_count >= 0 ? seen_place_of(rs, t->path_kind, t->path_form, t->labels,
                                                                 t->label_count, p, a, b)
                                                 : seen_place(rs, p, a, b);
            if (place) {
                // The place is the version the read found: its value is the one seen.
                same = unify_test_values(ds, upd_value(place), want, t->op) == UNIFY_OK;
                ds.dag_changed = false; // as a trial that wrote nothing leaves it
                ds.dag_trial = false;
            }
            return same;
        }
    }
    path_memo_clear(rs);
    DAGREF* r = rhs_value(rs, t->right, a, b);
    if (t->left->form == 3)
        return extended_compare(rs, t->left, nullptr, r, t->op, a, b, 0);
    if (is_constituent(t->left))
        return constituent_compare(rs, t->left, nullptr, r, t->op, a, b, 0);
    int mode = t->op == 6 ? 0 : rs.descent_mode;
    if (mode == 0 && p->form == 2 && p->flat_count > 0) {
        // A read that makes nothing: the place without a DAGREF of the arena or the descent's set-up.
        UPDNODE* place = seen_place(rs, p, a, b);
        DAGREF* ctx = p->kind == 1 || p->kind == 3 ? a : p->kind == 2 || p->kind == 4 ? b : rs.selected_word;
        DAGREF at{place ? ctx->dag : nullptr, place};
        int same = dag_compare(rs, place ? &at : nullptr, r, t->op, 0);
        path_memo_clear(rs);
        return same;
    }
    int fl = 0;
    DAGREF* l = path_eval(rs, p, a, b, fl, mode);
    return dag_compare(rs, l, r, t->op, 0);
}
} // namespace

int condition_eval(RulesState& rs, DAGREF* a, DAGREF* b, int kind, uintptr_t operand)
{
    if (!operand)
        return 0;
    if (kind == 5 || kind == 6) {
        auto* t = reinterpret_cast<ValueCompare*>(operand);
        // Identity with one plain value compares the value seen at the place with it directly.
        if (t->ident_value) {
            if (const VALNODE* want = t->want_state == 1 ? &t->want : ident_want(rs, t)) {
                UPDNODE* place = t->label_count >= 0 ? seen_place_of(rs, t->path_kind, t->path_form,
                                                                     t->labels, t->label_count, t->left, a, b)
                                                     : seen_place(rs, t->left, a, b);
                return place && value_equal_quick(upd_value(place), want);
            }
        }
        return compare_value(rs, a, b, t);
    }
    if (kind == 3 || kind == 4)
        return compare_paths(rs, a, b, reinterpret_cast<const PathCompare*>(operand));
    return 0;
}

int precedence_test(RulesState& rs, const Precedence* p)
{
    const RuleApplication* app = rs.current_application;
    if (!p || !app)
        return 0;
    int e1 = application_element(rs, p->x1, p->y1), e2 = application_element(rs, p->x2, p->y2);
    if (!e1 || !e2)
        return 0;
    bool seen1 = false, seen2 = false, other_after1 = false, other_after2 = false;
    for (int i = 0; i < app->count; ++i) {
        int el = app->constituents[i].element;
        if (el == e1) {
            if (seen2 && (p->op == 0 || p->op == 2))
                return 0;
            if (seen2 && p->op == 3 && other_after2)
                return 0;
            seen1 = true;
            other_after1 = false;
        } else if (el == e2) {
            if (seen1 && (p->op == 1 || p->op == 3))
                return 0;
            if (seen1 && p->op == 2 && other_after1)
                return 0;
            seen2 = true;
            other_after2 = false;
        } else {
            other_after1 = other_after1 || seen1;
            other_after2 = other_after2 || seen2;
        }
    }
    return seen1 && seen2;
}

int constituent_path_value(RulesState& rs, const PathSpec* p, DAGREF* a, DAGREF* b, uintptr_t* result)
{
    DagStoreState& ds = rules_dag(rs);
    (void)b;
    std::vector<const Constituent*> cs = constituents_of(rs, p);
    if (cs.size() == 1) {
        *result = reinterpret_cast<uintptr_t>(constituent_ref(rs, p, cs[0], a, rs.descent_mode));
        return RK_DAG;
    }
    auto** list = static_cast<DAGREF**>(
        heap_alloc_aligned(ds.arena, sizeof(DAGREF*) * (cs.size() + 1), alignof(DAGREF*)));
    size_t n = 0;
    for (const Constituent* c : cs)
        if (DAGREF* r = constituent_ref(rs, p, c, a, rs.descent_mode))
            list[n++] = r;
    list[n] = nullptr;
    *result = reinterpret_cast<uintptr_t>(list);
    return RK_DAG_LIST;
}

FoundPlaces* extended_path_value(RulesState& rs, const PathSpec* p, DAGREF* a, DAGREF* b)
{
    DagStoreState& ds = rules_dag(rs);
    if (!p)
        return arena_new<FoundPlaces>(ds.arena);
    if (is_constituent(p)) {
        auto* all = arena_new<FoundPlaces>(ds.arena);
        if (p->c != 2)
            return all;
        for (const Constituent* c : constituents_of(rs, p)) {
            DHNODE* d = c->dag;
            DAGREF start{d, visible(ds, d, c->fs)};
            FoundPlaces* f = search_from(ds, &start, p);
            // One DAG per result list: the first constituent with places gives them.
            if (f->count)
                return f;
            found_places_free(f);
        }
        return all;
    }
    return search_from(ds, extended_start(rs, p, p->kind, a, b), p);
}

int extended_compare(RulesState& rs, const PathSpec* ext, const PathSpec* other_path, DAGREF* other_value,
                     int op, DAGREF* a, DAGREF* b, int swap)
{
    DagStoreState& ds = rules_dag(rs);
    DAGREF* other = other_value;
    if (other_path) {
        if (is_constituent(other_path)) {
            if (other_path->c != 2 && other_path->c != 4)
                return 0;
            std::vector<const Constituent*> cs = constituents_of(rs, other_path);
            other = cs.empty() ? nullptr : constituent_ref(rs, other_path, cs[0], a, rs.descent_mode);
        } else {
            int flag = 0;
            other = path_eval(rs, other_path, a, b, flag, op == 6 ? 0 : rs.descent_mode);
        }
    }
    int any = 0;
    if (is_constituent(ext)) {
        if (ext->c != 2)
            return 0;
        for (const Constituent* c : constituents_of(rs, ext)) {
            DAGREF start{c->dag, visible(ds, c->dag, c->fs)};
            FoundPlaces* f = search_from(ds, &start, ext);
            int r = compare_found(rs, f, other, op, swap, any);
            found_places_free(f);
            if (r && !((op == 4 || op == 5) && !rs.condition_in_transfer))
                return 1;
        }
        return any;
    }
    FoundPlaces* f = search_from(ds, extended_start(rs, ext, ext->kind, a, b), ext);
    int r = compare_found(rs, f, other, op, swap, any);
    found_places_free(f);
    return r;
}

void select_word_dag_source(RulesState& rs, DHNODE* target, DagElement** elements, uint16_t count)
{
    rs.select_target = target;
    rs.select_elements = elements;
    rs.select_count = count;
}

int select_word_dag(RulesState& rs, int element)
{
    DagStoreState& ds = rules_dag(rs);
    if (!run_settings().generation_mode || !rs.select_target || !rs.select_elements || element < 1 ||
        element > rs.select_count)
        return 0;
    DagElement* e = rs.select_elements[element];
    DHNODE* target = rs.select_target;
    selected_word_set(rs, dagref_new(ds, target, e->ring ? visible(ds, target, e->ring) : nullptr));
    return 1;
}

void found_places_free(FoundPlaces* f)
{
    if (!f || !f->entries)
        return;
    forget_entries(f->entries);
    std::free(f->entries);
    f->entries = nullptr;
    f->count = f->capacity = 0;
}

void dag_ref_list_free(DAGREF** list)
{
    (void)list;
} // arena cells: dropped with the sentence

void selected_word_set(RulesState& rs, DAGREF* r)
{
    release_hook_register(ReleaseStep::FrehpsAlways, forget_selection, &rs);
    rs.selected_word = r;
}
