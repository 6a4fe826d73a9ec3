// The chart core: edges, the per-position registry, the category stacks, the pass loop and the
// steps of a rule application.
#include "engine/chart/chart.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cstdio>

#include "engine/chart/driver.h"
#include "engine/chart/tables.h"
#include "engine/dag/goodulst.h"
#include "engine/dag/kept.h"
#include "engine/dag/symbols.h"
#include "engine/rules/interp.h"
#include "engine/rules/paths.h"
#include "engine/chart/chartarr.h"
#include "engine/base/failure.h"
#include "engine/base/messages.h"
#include "engine/base/settings.h"
#include "engine/base/stats.h"
#include "engine/base/wiring.h"
#include "engine/memory/memprims.h"
#include "engine/base/release_hooks.h"
#include "engine/segment/vocab.h"

RulesState& chart_rules(ChartState& cs)
{
    return *cs.rules;
}

Dictionary& chart_dictionary(const ChartState& cs)
{
    return *cs.dict;
}

// ---- registry --------------------------------------------------------------------------------

namespace chart_detail
{
struct Waiting { // an incomplete registration
    uint16_t edge;
    const rule_element* element;
    Waiting* next;
};
struct RegCat { // one category of one list
    symbol_id category;
    uint16_t bisikl; // first link of the complete edges, 0 none
    Waiting* waiting;
    RegCat* next;
};
} // namespace chart_detail

namespace
{
using chart_detail::RegCat;
using chart_detail::Waiting;

void forget_registry(void* chart)
{
    static_cast<ChartState*>(chart)->registry.clear();
    ++static_cast<ChartState*>(chart)->registry_generation;
}

// A complete edge registered on one side meets the incomplete edges registered on the other: both
// live in one node, so a registration and the look-up of what it meets find the node once.
RegCat** list_head(const ChartState& cs, int kind, int side, int position)
{
    size_t i = size_t(position) * 2 + size_t(kind == KIND_COMPLETE ? side : 1 - side);
    if (position < 0 || i >= cs.registry.size())
        return nullptr;
    // Only register_edge, which holds the chart to change, adds at the head it gets.
    return const_cast<RegCat**>(&cs.registry[i]);
}

// A new category at `at`: kept out of the look-up, which is small enough to inline where the
// parser asks for categories by the million.
[[gnu::noinline]] RegCat* category_insert(ArenaState& arena, RegCat** at, symbol_id category)
{
    RegCat* n = arena_new<RegCat>(arena);
    n->category = category;
    n->next = *at;
    *at = n;
    return n;
}

[[gnu::always_inline]] inline RegCat* find_category(const ChartState& cs, int kind, int side, int position,
                                                    symbol_id category, bool add)
{
    RegCat** at = list_head(cs, kind, side, position);
    if (!at)
        return nullptr;
    // Pops ask for the same few categories of a place again and again: the walk is remembered.
    const size_t list = size_t(at - cs.registry.data());
    ChartState::CategoryHint& hint =
        cs.category_hints[((uint32_t(list) * 0x9E3779B1u) ^ category) * 0x85EBCA6Bu >> 24];
    if (hint.head == at && hint.category == category && hint.generation == cs.registry_generation)
        return hint.node;
    RegCat** const head = at;
    while (*at && (*at)->category < category)
        at = &(*at)->next;
    RegCat* found = *at && (*at)->category == category ? *at
                    : add                              ? category_insert(cs.dag->arena, at, category)
                                                       : nullptr;
    if (found)
        hint = {head, found, category, cs.registry_generation};
    return found;
}

} // namespace

// ---- edges -----------------------------------------------------------------------------------

uint16_t complete_edge_new(ChartState& cs, symbol_id category, DHNODE* dag, int first, int last,
                           uint16_t derivation)
{
    uint16_t i = uint16_t(knife_get(cs.edges));
    complete_edge* e = cedge(cs, i);
    e->category = category;
    e->dag = dag;
    e->first = int16_t(first);
    e->last = int16_t(last);
    e->derivation = derivation;
    return i;
}

void chart_begin_words(ChartState& cs, int n)
{
    if (n < 0)
        n = 0;
    if (n > kMaxPositions) {
        write_output_fmt("\nSentence longer than %d words", kMaxPositions);
        fatal_exit("NEWLEAF");
    }
    // Its categories live in the chart's arena: they go when that arena is released.
    release_hook_register(ReleaseStep::FrehpsAlways, forget_registry, &cs, cs.dag ? &cs.dag->arena : nullptr);
    cs.chart_words = int16_t(n);
    cs.stack_watch = wiring().stack_trace;
    cs.registry.assign(size_t(n + 4) * 2, nullptr);
    ++cs.registry_generation;
}

int NEWLEAF(ChartState& cs)
{
    if (cs.chart_words + 1 > kMaxPositions) {
        write_output_fmt("\nSentence longer than %d words", kMaxPositions);
        fatal_exit("NEWLEAF");
    }
    ++cs.chart_words;
    cs.registry.resize(size_t(cs.chart_words + 4) * 2, nullptr);
    ++cs.registry_generation;
    return cs.chart_words;
}

// ---- registry --------------------------------------------------------------------------------

namespace
{

// Each list is kept newest first (descending edge, then element): the parser registers edges
// mostly in the order it makes them, so a registration is nearly always at or near the head.
// An incomplete registration; inline where a new step's waiting elements register by the million.
[[gnu::always_inline]] inline int add_waiting(ChartState& cs, RegCat* c, const rule_element* element,
                                              uint16_t edge)
{
    Waiting** at = &c->waiting;
    auto after = [&](const Waiting* w) {
        return w->edge > edge || (w->edge == edge && std::less<const rule_element*>()(element, w->element));
    };
    while (*at && after(*at))
        at = &(*at)->next;
    if (*at && (*at)->edge == edge && (*at)->element == element)
        return 0;
    Waiting* w = arena_new<Waiting>(cs.dag->arena);
    w->edge = edge;
    w->element = element;
    w->next = *at;
    *at = w;
    return 1;
}

inline int add_registration(ChartState& cs, RegCat* c, int kind, const rule_element* element, uint16_t edge)
{
    if (kind == KIND_COMPLETE) {
        // The place is kept as the link before it, not a pointer: taking a link may move them all.
        uint16_t before = 0, after = c->bisikl;
        while (after && bisikl_at(cs.edges, after)->a > edge) {
            before = after;
            after = bisikl_at(cs.edges, after)->b;
        }
        if (after && bisikl_at(cs.edges, after)->a == edge)
            return 0;
        uint16_t link = bisikl_get(cs.edges);
        bisikl_at(cs.edges, link)->a = edge;
        bisikl_at(cs.edges, link)->b = after;
        (before ? bisikl_at(cs.edges, before)->b : c->bisikl) = link;
        return 1;
    }
    return add_waiting(cs, c, element, edge);
}

// Appends a list's registrations in ascending order (edge, then element).
void copy_registrations(const ChartState& cs, const RegCat* c, int kind, RegisteredEdges& out)
{
    const size_t from = out.size();
    if (kind == KIND_COMPLETE) {
        for (uint16_t l = c->bisikl; l; l = bisikl_at(cs.edges, l)->b)
            out.push_back({bisikl_at(cs.edges, l)->a, nullptr});
    } else {
        for (Waiting* w = c->waiting; w; w = w->next)
            out.push_back({w->edge, w->element});
    }
    std::reverse(out.begin() + from, out.end());
}

} // namespace

int register_edge(ChartState& cs, int kind, int side, int position, symbol_id category,
                  const rule_element* element, uint16_t edge)
{
    RegCat* c = find_category(cs, kind, side, position, category, true);
    return c ? add_registration(cs, c, kind, element, edge) : 0;
}

int register_and_meet(ChartState& cs, int kind, int side, int position, symbol_id category,
                      const rule_element* element, uint16_t edge, RegisteredEdges& meeting)
{
    RegCat* c = find_category(cs, kind, side, position, category, true);
    if (!c)
        return 0;
    int added = add_registration(cs, c, kind, element, edge);
    copy_registrations(cs, c, 1 - kind, meeting);
    return added;
}

RegisteredEdges registered(const ChartState& cs, int kind, int side, int position, symbol_id category)
{
    RegisteredEdges out;
    if (RegCat* c = find_category(cs, kind, side, position, category, false))
        copy_registrations(cs, c, kind, out);
    return out;
}

std::vector<symbol_id> registered_categories(const ChartState& cs, int kind, int side, int position)
{
    std::vector<symbol_id> out;
    RegCat** at = list_head(cs, kind, side, position);
    for (RegCat* c = at ? *at : nullptr; c; c = c->next)
        if (kind == KIND_COMPLETE ? c->bisikl != 0 : c->waiting != nullptr) // the node holds both kinds
            out.push_back(c->category);
    return out;
}

// ---- category stacks -------------------------------------------------------------------------

namespace
{

ChartStackRecord* stack_slot(CategoryStack& s, size_t i)
{
    return reinterpret_cast<ChartStackRecord*>(s.base) + i;
}

// Out of line: the stacks are made and grown a few times a run, and a push stays short.
[[gnu::noinline, gnu::cold]] void stack_grow(ChartState& cs, CategoryStack& s, int step, int limit,
                                             const char* name)
{
    if (!s.base) // the three are made and released together
        category_lists_init(cs);
    if (s.count < s.capacity)
        return;
    if (int(s.capacity) + step > limit) {
        write_output_fmt("\n%s stack overflow; limit is %d", name, int(s.capacity));
        fatal_exit("UGOVER");
    }
    size_t cap = size_t(s.capacity) + size_t(step);
    void* p = std::realloc(s.base, cap * sizeof(ChartStackRecord));
    if (!p)
        fatal_exit("Out of memory for the category stacks");
    s.base = static_cast<unsigned char*>(p);
    std::memset(stack_slot(s, s.capacity), 0, size_t(step) * sizeof(ChartStackRecord));
    s.capacity = uint16_t(cap);
}

inline void stack_make_room(ChartState& cs, CategoryStack& s, int step, int limit, const char* name)
{
    if (!s.base || s.count >= s.capacity) [[unlikely]]
        stack_grow(cs, s, step, limit, name);
    if (s.count >= s.used)
        s.used = uint16_t(s.count + 1);
}

ChartStackRecord pop_record(CategoryStack& s)
{
    --s.count;
    return *stack_slot(s, s.count);
}

} // namespace

namespace
{
// A push that finds no room makes it here and pushes again: the usual push then calls nothing but
// the trace and keeps no registers to save.
[[gnu::noinline, gnu::cold]] void category_push_grown(ChartState& cs, int kind, int side, int position,
                                                      symbol_id category, const rule_element* element,
                                                      uint16_t edge)
{
    stack_grow(cs, kind == KIND_COMPLETE ? cs.complete_categories : cs.KITTEN, kCategoryStackStep,
               kCategoryStackLimit, kind == KIND_COMPLETE ? "Complete category" : "Incomplete category");
    category_push(cs, kind, side, position, category, element, edge);
}
} // namespace

namespace
{
// Inline in the loop that pushes a new step's waiting elements: a push is a few stores.
[[gnu::always_inline]] inline void push_category(ChartState& cs, int kind, int side, int position,
                                                 symbol_id category, const rule_element* element,
                                                 uint16_t edge)
{
    CategoryStack& s = kind == KIND_COMPLETE ? cs.complete_categories : cs.KITTEN;
    if (!s.base || s.count >= s.capacity) [[unlikely]]
        return category_push_grown(cs, kind, side, position, category, element, edge);
    if (s.count >= s.used)
        s.used = uint16_t(s.count + 1);
    *stack_slot(s, s.count++) =
        ChartStackRecord{int16_t(side ? -position : position), edge, category, element, nullptr};
    chart_stack_trace(cs, kind == KIND_COMPLETE ? "CAT+" : "KITTEN+", s.count - 1,
                      side ? -position : position, category);
}
} // namespace

void category_push(ChartState& cs, int kind, int side, int position, symbol_id category,
                   const rule_element* element, uint16_t edge)
{
    push_category(cs, kind, side, position, category, element, edge);
}

namespace
{
// A new step's waiting element: pushed on KITTEN, or registered at once when its pop could only
// register it (waits_register_at_push). Most waiting elements meet nothing: the pass then turns
// once less for each.
[[gnu::always_inline]] inline void wait_for(ChartState& cs, int side, int position, symbol_id category,
                                            const rule_element* element, uint16_t edge)
{
    if (cs.waits_register_at_push) {
        RegCat* node = find_category(cs, KIND_INCOMPLETE, side, position, category, true);
        if (node && !node->bisikl) {
            add_waiting(cs, node, element, edge);
            return;
        }
    }
    push_category(cs, KIND_INCOMPLETE, side, position, category, element, edge);
}
} // namespace

void fncwrd_push(ChartState& cs, uint16_t incomplete, const rule_element* element, uint16_t complete,
                 int side, uint16_t* forms)
{
    stack_make_room(cs, cs.FNCWRD, kFncwrdStep, kFncwrdLimit, "Function word");
    *stack_slot(cs.FNCWRD, cs.FNCWRD.count++) =
        ChartStackRecord{int16_t(side ? -int(incomplete) : int(incomplete)), complete, 0, element, forms};
    chart_stack_trace(cs, "FNCWRD+", cs.FNCWRD.count - 1, side ? -int(incomplete) : int(incomplete), 0);
}

int fncwrd_pop(ChartState& cs)
{
    if (!cs.FNCWRD.count)
        return 0;
    ChartStackRecord r = pop_record(cs.FNCWRD);
    chart_stack_trace(cs, "FNCWRD-", cs.FNCWRD.count, r.position, 0);
    uint16_t i = uint16_t(r.position < 0 ? -r.position : r.position);
    int side = r.position < 0 ? SIDE_LEFT : SIDE_RIGHT;
    cs.current_incomplete = i;
    complete_edge* c = cedge(cs, r.edge);
    if (c && test_element(cs, r.element, c->dag))
        extend_edge(cs, i, r.element, r.edge, side, r.forms, 1);
    else
        std::free(r.forms);
    return 1;
}

// ---- state tables ----------------------------------------------------------------------------

namespace
{

bool has_head(const rule_descriptor* r)
{
    return le16(r->header + 12) != 0;
}
// Head-less rules: states below this grow to the left.
uint16_t left_state_limit(const rule_descriptor* r)
{
    return le16(r->header + 6);
}

} // namespace

int state_is_final(const rule_descriptor* rule, uint16_t state)
{
    if (!rule || state == STATE_DEAD)
        return 0;
    int col = has_head(rule) ? rule->count : 0;
    return rule_state_entry(rule, state, col) != 65535;
}

uint16_t next_state(const rule_descriptor* rule, int side, uint16_t state, int element)
{
    if (!rule || state == STATE_DEAD || element < 1 || element > rule->count)
        return STATE_DEAD;
    int col = has_head(rule) ? (side == SIDE_LEFT ? rule->count - element : rule->count + element) : element;
    return rule_state_entry(rule, state, col);
}

const rule_element* element_by_category(const rule_descriptor* rule, symbol_id category, int k)
{
    for (int c = 1; rule && c <= rule->count; ++c) {
        const rule_element* e = rule_element_at(rule, c);
        if (element_category(e) == category && --k <= 0)
            return e;
    }
    return nullptr;
}

// ---- daughters and trees ---------------------------------------------------------------------

void application_daughters(const ChartState& cs, uint16_t i, ApplicationDaughterList& out)
{
    // Newest step first. A step added on the left lies left of every older one, a step added on
    // the right right of every older one, whatever order the state table allowed them in.
    ApplicationDaughterList right;
    ApplicationDaughter start{0, 0};
    int guard = 0;
    for (uint16_t s = i; s && ++guard < 65536;) {
        incomplete_edge* e = iedge(cs, s);
        if (!e)
            break;
        if (!e->previous)
            start = {s, e->daughter};
        else if (e->daughter)
            (e->flags & IE_ADDED_RIGHT ? right : out).push_back({s, e->daughter});
        s = e->previous;
    }
    if (start.daughter)
        out.push_back(start);
    for (size_t k = right.size(); k-- > 0;)
        out.push_back(right[k]);
}

std::vector<ApplicationDaughter> application_daughters(const ChartState& cs, uint16_t i)
{
    ApplicationDaughterList d;
    application_daughters(cs, i, d);
    return {d.begin(), d.end()};
}

namespace
{

// Tree depth at which a listing stops: far beyond any parse, it only bounds a damaged chain.
constexpr int kMaxTreeDepth = 2000;

void walk_tree(const ChartState& cs, uint16_t edge, std::vector<uint16_t>& pre, std::vector<uint16_t>* post,
               int depth)
{
    complete_edge* c = cedge(cs, edge);
    if (!c || depth > kMaxTreeDepth)
        return;
    ApplicationDaughterList daughters; // this level's own: the walk goes down from here
    application_daughters(cs, c->derivation, daughters);
    for (const ApplicationDaughter& d : daughters) {
        pre.push_back(d.daughter);
        walk_tree(cs, d.daughter, pre, post, depth + 1);
        if (post)
            post->push_back(d.daughter);
    }
}

} // namespace

std::vector<uint16_t> traverse(const ChartState& cs, uint16_t edge, int skip_self,
                               std::vector<uint16_t>* post)
{
    std::vector<uint16_t> pre;
    pre.reserve(32); // a sentence's tree: grown once, not step by step
    if (post)
        post->clear();
    if (!cedge(cs, edge)) {
        pre.push_back(0);
        if (post)
            post->push_back(0);
        return pre;
    }
    if (!skip_self)
        pre.push_back(edge);
    walk_tree(cs, edge, pre, post, 0);
    if (post) {
        if (!skip_self)
            post->push_back(edge);
        post->push_back(0);
    }
    pre.push_back(0);
    return pre;
}

// ---- element conditions ----------------------------------------------------------------------

// A handle that sees `dag` under FS, as rule expressions expect their second context.
DAGREF* fs_view(DagStoreState& ds, DHNODE* dag)
{
    DHNODE* v = dag_alloc_dhnode(ds);
    const uint16_t now = ds.update_number;
    const int have = dag->count;
    const uint16_t* seen = have > 0 && have < INT16_MAX ? goodulst_get(ds, dag->updnos) : nullptr;
    if (seen) {
        // The view sees what `dag` sees and the current number, which the FS label below carries:
        // its list is made at its final length and filled in one go.
        const int want = seen[have - 1] == now ? have : have + 1;
        v->updnos = goodulst_set(ds, 65535, want, 0, 0);
        uint16_t* list = goodulst_get(ds, v->updnos);
        std::memcpy(list, seen, size_t(have) * sizeof(uint16_t));
        list[want - 1] = now;
        v->count = static_cast<int16_t>(want);
    } else {
        v->count = dag->count;
        v->updnos = goodulst_set(ds, 65535, dag->count > 0 ? dag->count : 1, 0, 0);
        if (dag->count > 0)
            std::memcpy(goodulst_get(ds, v->updnos), goodulst_get(ds, dag->updnos),
                        size_t(dag->count) * sizeof(uint16_t));
        dag_touch(ds, v); // the FS label below carries the current number
    }
    LVNODE* fs = dag_alloc_lvnode(ds, true);
    fs->label = sym_FS();
    int n = 0;
    for (LVNODE* l = dag->headlvn; l; l = l->lvlink)
        ++n;
    VALNODE* val = valnode_make(ds, VT_DAG, int16_t(n), 0);
    val_set_ptr(val, dag->headlvn);
    fs->updptr->valptr = val;
    v->headlvn = fs;
    // The label's one version carries the number the view lists last: it is what the view sees.
    return dagref_new(ds, v, fs->updptr);
}

namespace
{
// fs_view(dag) for an element condition; consecutive tests mostly test one edge's DAG.
DAGREF* element_view(ChartState& cs, DHNODE* dag)
{
    ChartState::ElementView& v = cs.element_view;
    if (v.dag == dag && v.epoch == kept::epoch() && v.number == cs.dag->update_number &&
        v.updnos == dag->updnos && v.count == dag->count &&
        (dag->count <= 0 ||
         std::memcmp(goodulst_get(*cs.dag, v.view->updnos), goodulst_get(*cs.dag, dag->updnos),
                     size_t(dag->count) * sizeof(uint16_t)) == 0)) {
        // Nothing was written since the last test: the places its paths found still hold, and
        // the handle the last test was given serves again (set back, should a test have moved it).
        path_memo_carry(chart_rules(cs), v.view);
        v.ref->dag = v.view;
        v.ref->upd = v.place;
        return v.ref;
    }
    DAGREF* r = fs_view(*cs.dag, dag);
    v = {dag, r->dag, r->upd, r, dag->updnos, dag->count, cs.dag->update_number, kept::epoch()};
    return r;
}
} // namespace

namespace
{
[[gnu::noinline]] int test_condition(ChartState& cs, VALNODE* expr, DHNODE* dag)
{
    if (!expr)
        return 1;
    if (!dag)
        return 0;
    RulesState& rs = chart_rules(cs);
    uint16_t saved = rs.descent_mode;
    rs.descent_mode = 0;
    uintptr_t result = 0;
    int kind = FERun(rs, &result, expr, nullptr, element_view(cs, dag));
    rs.descent_mode = saved;
    // A condition that gave a number may have written: its view is not taken again.
    if (cs.element_view.number != cs.dag->update_number)
        cs.element_view.dag = nullptr;
    return kind != RK_FAIL && result != 0;
}
} // namespace

int test_element(ChartState& cs, const rule_element* e, DHNODE* dag)
{
    return test_condition(cs, element_expression(e), dag);
}

int test_element(ChartState& cs, const rule_element* e, DHNODE* dag, const rule_descriptor* rule)
{
    // Many elements test nothing: they pass here without the test's set-up.
    VALNODE* expr = rule_element_expression(rule, e);
    return expr ? test_condition(cs, expr, dag) : 1;
}

// ---- the steps of an application -------------------------------------------------------------

namespace
{

void new_step(ChartState& cs, uint16_t i, const rule_element* e, uint16_t c, int side, uint16_t form,
              int level)
{
    uint16_t n = incomplete_edge_new(cs);
    incomplete_edge* from = iedge(cs, i);
    incomplete_edge* to = iedge(cs, n);
    const complete_edge* d = cedge(cs, c);
    to->element = e;
    to->previous = i;
    to->daughter = c;
    to->form = form;
    to->flags = (from->flags & (IE_GROW_LEFT | IE_GROW_RIGHT)) | (side == SIDE_RIGHT ? IE_ADDED_RIGHT : 0);
    if (side == SIDE_RIGHT) {
        to->first = from->first;
        to->last = d ? d->last : from->last;
    } else {
        to->first = d ? d->first : from->first;
        to->last = from->last;
    }
    const rule_descriptor* rule = element_rule(e);
    to->state = next_state(rule, side, from->state, element_position(e));
    pedantic_push(cs, n, level, rule);
}

bool trees_share_with_daughters(const ChartState& cs, uint16_t c, uint16_t i)
{
    ApplicationDaughterList daughters;
    application_daughters(cs, i, daughters);
    for (const ApplicationDaughter& d : daughters)
        if (edge_trees_share(cs, c, d.daughter, 1) || d.daughter == c)
            return true;
    return false;
}

} // namespace

void extend_edge(ChartState& cs, uint16_t i, const rule_element* e, uint16_t c, int side, uint16_t* forms,
                 int level)
{
    if (!element_order_flag(e)) {
        new_step(cs, i, e, c, side, 0, level);
    } else if (element_mode(e) == 1) {
        new_step(cs, i, e, c, side, iedge(cs, i)->form, level);
    } else if (forms && !trees_share_with_daughters(cs, c, i)) {
        for (uint16_t* f = forms; *f; ++f)
            new_step(cs, i, e, c, side, *f, level);
    }
    if (forms) // most steps have none: no call for them
        std::free(forms);
}

namespace
{

symbol_id fs_label_ring(DHNODE* dag, UPDNODE*& ring)
{
    LVNODE* l = dag ? lv_find(dag->headlvn, sym_FS()) : nullptr;
    ring = l ? l->updptr : nullptr;
    return l ? l->label : 0;
}

// Sets the rule application that constituent paths and built-ins read.
void application_begin(ChartState& cs, RulesState& rs, uint16_t i, const rule_descriptor* rule,
                       DHNODE* context)
{
    std::vector<Constituent>& app_constituents = cs.app_constituents;
    RuleApplication& app = cs.app;
    app_constituents.clear();
    ApplicationDaughterList& daughters = cs.app_daughters;
    daughters.clear();
    application_daughters(cs, i, daughters);
    cs.app_step = i;
    for (const ApplicationDaughter& d : daughters) {
        const complete_edge* c = cedge(cs, d.daughter);
        Constituent k{};
        k.dag = c ? c->dag : nullptr;
        fs_label_ring(k.dag, k.fs);
        k.first = uint16_t(c ? c->first : 0);
        k.last = uint16_t(c ? c->last : 0);
        k.element = uint16_t(element_position(iedge(cs, d.step)->element));
        app_constituents.push_back(k);
    }
    app.rule = const_cast<rule_descriptor*>(rule);
    app.constituents = app_constituents.data();
    app.count = int(app_constituents.size());
    fs_label_ring(context, app.edge_fs);
    rs.current_application = &app;
}

bool result_category_accepted(ChartState& cs, symbol_id category)
{
    const std::vector<symbol_id>& cats = cs.control_lists.result_categories;
    if (cats.empty())
        return true;
    for (symbol_id c : cats)
        if (c == category)
            return true;
    return false;
}

// Out of line: most steps are not final, and the step loop keeps its registers to itself.
[[gnu::noinline]] void fire_rule(ChartState& cs, uint16_t i, const rule_descriptor* rule)
{
    incomplete_edge* ie = iedge(cs, i);
    cs.current_incomplete = i;
    cs.current_complete = 0;
    cs.additional_rule_dag = nullptr;
    DHNODE* context = dag_new_with_label(*cs.dag, sym_FS(), sym_ANY());
    UPDNODE* fs = context->headlvn->updptr;
    int found = 0;
    UPDNODE* place = dag_get_value(*cs.dag, context, fs, found);
    DAGREF* a = dagref_new(*cs.dag, context, found ? place : nullptr);
    RulesState& rs = chart_rules(cs);
    application_begin(cs, rs, i, rule, context);

    uintptr_t result = 0;
    if (VALNODE* pre = rule_pre_test(rule)) {
        uint16_t saved = rs.descent_mode;
        rs.descent_mode = 0;
        int kind = FERun(rs, &result, pre, a, nullptr);
        rs.descent_mode = saved;
        if (kind == RK_FAIL || !result) {
            rs.current_application = nullptr;
            return;
        }
    }
    VALNODE* body = rule_body(rule);
    if (!body) {
        rs.current_application = nullptr;
        return;
    }
    rs.descent_mode = 1;
    result = 0;
    int kind = FERun(rs, &result, body, a, nullptr);
    if (cs.dag->update_record_versions || cs.dag->update_record_heads)
        update_collapse(*cs.dag);
    rs.current_application = nullptr;
    complete_edge* c = cedge(cs, cs.current_complete);
    // A body that yields false counts as a failed one. Bodies build the edge first and test after
    // it ((and (build_edge ...) test ...)); an edge whose later tests said no must not stay.
    if (kind == RK_FAIL || !result) {
        if (c)
            c->score = EDGE_FAILED;
        return;
    }
    if (!c)
        return;
    if (!c->dag) {
        c->score = EDGE_FAILED;
        return;
    }
    cs.rule_fired = 1;
    uint16_t edge = cs.current_complete;
    bool word_rule = rule->header[1] & 1; // the element's rule is known: its flag is read in place
    symbol_id category = c->category;
    int first = c->first, last = c->last;
    if (word_rule && last > first) {
        vocab_mark_span(first, last);
    } else {
        if ((ie->flags & IE_GROW_RIGHT) || word_rule)
            category_push(cs, KIND_COMPLETE, SIDE_LEFT, first, category, nullptr, edge);
        if ((ie->flags & IE_GROW_LEFT) || word_rule)
            category_push(cs, KIND_COMPLETE, SIDE_RIGHT, last, category, nullptr, edge);
    }
    if (word_rule && cs.morph_level)
        cs.morph_result = 1;
    if (first == 1 && last == cs.chart_words && result_category_accepted(cs, category))
        collect_parse(cs, edge);
    apply_edge_rules(cs, cs.additional_rule_dag, edge);
}

} // namespace

void process_incomplete_edge(ChartState& cs, uint16_t i)
{
    incomplete_edge* ie = iedge(cs, i);
    if (!ie)
        return;
    if (const rule_descriptor* rule = element_rule(ie->element))
        process_incomplete_edge(cs, i, rule);
}

void process_incomplete_edge(ChartState& cs, uint16_t i, const rule_descriptor* rule)
{
    incomplete_edge* ie = iedge(cs, i);
    if (!ie || !rule)
        return;
    const bool order = rule->header[1] & 1; // the element's rule is known: its flag is read in place
    // The record lives in the arena and nothing below changes it: read once, not after every push.
    const uint16_t state = ie->state;
    if (state != STATE_DEAD) {
        bool head = has_head(rule);
        int n = rule->count;
        const int first = ie->first, last = ie->last;
        const uint32_t flags = ie->flags;
        // Each side in turn, left first; a side the edge may not grow on is not entered at all.
        auto grow = [&](const int side) __attribute__((always_inline))
        {
            if (!head && (side == SIDE_LEFT) != (state < left_state_limit(rule)))
                return;
            int position = side == SIDE_LEFT ? first - 1 : last + 1;
            // The state's row of the table, read in place (next_state's lookup, once per row).
            int width = rule->state_width;
            if (state >= rule->state_rows)
                return;
            if (const uint64_t* live = rule->live_elements) {
                static_assert(SIDE_RIGHT == 0 && SIDE_LEFT == 1, "the masks are kept right, then left");
                for (uint64_t bits = live[2 * static_cast<size_t>(state) + side]; bits; bits &= bits - 1) {
                    const rule_element* el = rule->first + RULE_ELEMENT_SIZE * std::countr_zero(bits);
                    if (!order)
                        wait_for(cs, side, position, element_category(el), el, i);
                    else
                        word_element_step(cs, side, el, i);
                }
                return;
            }
            const uint8_t* row = rule->end + 2 * static_cast<size_t>(state) * width;
            for (int c = 1; c <= n; ++c) {
                int col = head ? (side == SIDE_LEFT ? n - c : n + c) : c;
                if (col >= width || le16(row + 2 * col) == STATE_DEAD)
                    continue;
                const rule_element* el = rule->first + RULE_ELEMENT_SIZE * (c - 1);
                if (!order)
                    wait_for(cs, side, position, element_category(el), el, i);
                else
                    word_element_step(cs, side, el, i);
            }
        };
        if (first > 1 && (flags & IE_GROW_LEFT))
            grow(SIDE_LEFT);
        if (last < cs.chart_words && (flags & IE_GROW_RIGHT))
            grow(SIDE_RIGHT);
    }
    if (!state_is_final(rule, state) || !ie->daughter)
        return;
    fire_rule(cs, i, rule);
}

// ---- popping and combining -------------------------------------------------------------------

namespace
{

// The registrations a popped edge meets, combined with it: a snapshot, as the combinations
// register more. Out of line: most pops meet nothing.
[[gnu::noinline]] void combine_meeting(ChartState& cs, int kind, const ChartStackRecord& r, int side,
                                       const RegCat* node)
{
    RegisteredEdges meeting;
    copy_registrations(cs, node, 1 - kind, meeting);
    if (kind == KIND_COMPLETE) {
        complete_edge* c = cedge(cs, r.edge);
        if (!c)
            return;
        for (const RegisteredEdge& p : meeting) {
            cs.current_incomplete = p.edge;
            c = cedge(cs, r.edge);
            if (test_element(cs, p.element, c->dag))
                extend_edge(cs, p.edge, p.element, r.edge, 1 - side, nullptr, 0);
        }
    } else {
        for (const RegisteredEdge& p : meeting) {
            cs.current_incomplete = r.edge;
            complete_edge* c = cedge(cs, p.edge);
            if (c && c->score != EDGE_FAILED && test_element(cs, r.element, c->dag))
                extend_edge(cs, r.edge, r.element, p.edge, side, nullptr, 0);
        }
    }
}

void category_pop(ChartState& cs, int kind)
{
    CategoryStack& s = kind == KIND_COMPLETE ? cs.complete_categories : cs.KITTEN;
    ChartStackRecord r = pop_record(s);
    int side = r.position < 0 ? SIDE_LEFT : SIDE_RIGHT;
    int position = r.position < 0 ? -r.position : r.position;
    if (cs.pedantic_on) {
        register_edge(cs, kind, side, position, r.category, r.element, r.edge);
        pedantic_combine(cs, kind, r, side, position);
    } else if (RegCat* node = find_category(cs, kind, side, position, r.category, true)) {
        add_registration(cs, node, kind, r.element, r.edge);
        if (kind == KIND_COMPLETE ? node->waiting != nullptr : node->bisikl != 0)
            combine_meeting(cs, kind, r, side, node);
    }
    if (kind == KIND_INCOMPLETE) {
        // The element came from a rule being applied: its flag is read from the rule's record
        // without looking the rule up again. Without a top-down table there is nothing to predict.
        const uint8_t* header = element_header(r.element);
        if (cs.topdown_rule_dag && !(header && (header[1] & 1)))
            predict_top_down(cs, r.category, position, side);
    }
}

} // namespace

namespace
{
// Sets waits_register_at_push for a pass or clears it for a drain, and puts back what was there.
struct WaitRegistration {
    ChartState& cs;
    const bool saved;
    WaitRegistration(ChartState& c, bool on) : cs(c), saved(c.waits_register_at_push)
    {
        cs.waits_register_at_push = on;
    }
    ~WaitRegistration() { cs.waits_register_at_push = saved; }
    WaitRegistration(const WaitRegistration&) = delete;
    WaitRegistration& operator=(const WaitRegistration&) = delete;
};
} // namespace

void run_pass(ChartState& cs)
{
    const WaitRegistration waits(cs, !cs.pedantic_on && !cs.topdown_rule_dag && !cs.stack_watch);
    for (;;) {
        while (rtcond_pending(cs))
            rtcond_step(cs);
        if (edge_budget_stop(cs))
            return;
        // The agenda's and the function words' steps are asked for only when there may be one:
        // the loop turns once for every step of the pass.
        if (cs.pedantic_on && pedantic_step(cs, 1, 1))
            continue;
        if (cs.KITTEN.count) {
            category_pop(cs, KIND_INCOMPLETE);
            continue;
        }
        if (cs.complete_categories.count) {
            category_pop(cs, KIND_COMPLETE);
            continue;
        }
        if (cs.FNCWRD.count && fncwrd_pop(cs))
            continue;
        if (seed_pop(cs))
            continue;
        // The agenda's own levels (2 to 8) rather than the 1 to 8 a pass once named.
        if (cs.pedantic_on && pedantic_step(cs, 2, 8))
            continue;
        return;
    }
}

void drain_pending(ChartState& cs)
{
    // Complete edges are popped first here: a waiting element must wait its turn on KITTEN.
    const WaitRegistration waits(cs, false);
    for (;;) {
        if (pedantic_step(cs, 1, 8))
            continue;
        if (cs.complete_categories.count)
            category_pop(cs, KIND_COMPLETE);
        else if (cs.KITTEN.count)
            category_pop(cs, KIND_INCOMPLETE);
        else if (!fncwrd_pop(cs))
            return;
    }
}

namespace
{
// Out of line: the pass asks before every step, and only the drain needs registers saved.
[[gnu::noinline, gnu::cold]] void edge_budget_drain(ChartState& cs)
{
    while (cs.complete_categories.count) {
        ChartStackRecord r = pop_record(cs.complete_categories);
        int side = r.position < 0 ? SIDE_LEFT : SIDE_RIGHT;
        register_edge(cs, KIND_COMPLETE, side, r.position < 0 ? -r.position : r.position, r.category, nullptr,
                      r.edge);
    }
}
} // namespace

int edge_budget_stop(ChartState& cs)
{
    if (cs.pedantic_on && cs.good_parses >= 1) // the agenda stops at the first good parse
        return 1;
    if (cs.dag->update_number >= 57534)
        return 1;
    if (!cs.edge_budget) {
        cs.edge_budget = edge_budget_for(cs.lexical_readings);
        return 0;
    }
    if (cs.edge_budget < cheese_next(cs.edges)) {
        edge_budget_drain(cs);
        return 1;
    }
    return 0;
}

int32_t edge_budget_for(int32_t n)
{
    // In 32 bits: the 16-bit product wraps for long sentences (n = 500 would give 2,108).
    int32_t u = 61 - (3 * n) / 2;
    int32_t b = (300 - (u < 0 ? -u : u)) * n;
    return b > 15000 ? 15000 : b < 2000 ? 2000 : b;
}

void edge_budget_reset(ChartState& cs)
{
    cs.edge_budget = 0;
}

void collect_parse(ChartState& cs, uint16_t edge)
{
    if (!agenda_grow(cs, cs.agenda_count)) {
        write_output_line("\nParse Result Overflow");
        return;
    }
    // The parse reaches the agenda once its run-time conditions have passed (rtcond_step).
    collect_conditions(cs, edge);
}
