// The built-ins that connect rule bodies with the chart: the mother edge, the rules fired on it,
// run-time conditions, scores, constituent agreement, the control labels and stored records.
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/chart/chart.h"
#include "engine/chart/chart_builtins.h"
#include "engine/chart/tables.h"
#include "engine/dag/dagorder.h"
#include "engine/dag/expand.h"
#include "engine/dag/goodulst.h"
#include "engine/dag/symbols.h"
#include "engine/dag/unify.h"
#include "engine/rules/Func_tab.h"
#include "engine/rules/builtins.h"
#include "engine/rules/interp.h"
#include "engine/rules/paths.h"
#include "engine/base/failure.h"
#include "engine/base/messages.h"
#include "engine/base/settings.h"
#include "engine/base/stats.h"

namespace
{

// The chart the built-ins act on (rs.chart, which must be set).
ChartState& builtin_chart(RulesState& rs)
{
    return *rs.chart;
}

// Writes 1 or 0 into the interpreter's result slot and reports the slot's kind as boolean, so each
// built-in can answer success or failure in one return.
int boolean(uintptr_t* result, bool v)
{
    *result = v ? 1 : 0;
    return RK_BOOLEAN;
}

// The value of a label at the top of a DAG, else under its FS.
LVNODE* top_or_fs_label(DagStoreState& ds, DHNODE* dag, symbol_id label, VALNODE*& value)
{
    // Cleared first so that every early return leaves the caller with no value, not a stale one.
    value = nullptr;
    if (!dag)
        return nullptr;
    // The top chain wins: only when the label is absent there, or present without a value this DAG
    // can see, is the FS sub-DAG searched.
    if (LVNODE* l = lv_find(dag->headlvn, label))
        if ((value = dag_seen_value(ds, dag, l->updptr)))
            return l;
    VALNODE* fs = dag_path_value(ds, dag, {sym_FS()});
    if (!fs || fs->type != VT_DAG)
        return nullptr;
    LVNODE* l = lv_find(val_chain(fs), label);
    value = l ? dag_seen_value(ds, dag, l->updptr) : nullptr;
    // The label node is returned only together with a value, so a non-null result always means
    // `value` is usable.
    return value ? l : nullptr;
}

// A new label at the front of a DAG's top chain, visible to the DAG from now on.
void front_label(DagStoreState& ds, DHNODE* dag, symbol_id label, VALNODE* v)
{
    // Bumping the update counter and touching the DAG before the new label node is allocated makes
    // its fresh ring part of what the DAG sees from now on.
    update_bump(ds, 1);
    dag_touch(ds, dag);
    LVNODE* l = dag_alloc_lvnode(ds, true);
    l->label = label;
    l->updptr->valptr = v;
    // The label is prepended, so the chain is never walked and other labels keep their place.
    l->lvlink = dag->headlvn;
    dag->headlvn = l;
}

VALNODE* dag_value_of(DagStoreState& ds, LVNODE* chain)
{
    // The DAG value's size is the number of labels in the chain: a chain of three labels gives a
    // VT_DAG value of size 3.
    int n = 0;
    for (LVNODE* l = chain; l; l = l->lvlink)
        ++n;
    VALNODE* v = valnode_make(ds, VT_DAG, int16_t(n), 0);
    val_set_ptr(v, chain);
    return v;
}

// A head that sees what `like` sees, over another top chain.
DHNODE* head_like(DagStoreState& ds, DHNODE* like, LVNODE* chain)
{
    DHNODE* h = dag_alloc_dhnode(ds);
    // A negative count is treated as 0, and the update-number list still gets one slot, so a head
    // with no updates of its own stays valid.
    int n = like->count > 0 ? like->count : 0;
    h->count = int16_t(n);
    h->updnos = goodulst_set(ds, 65535, n ? n : 1, 0, 0);
    if (n)
        std::memcpy(goodulst_get(ds, h->updnos), goodulst_get(ds, like->updnos),
                    size_t(n) * sizeof(uint16_t));
    dag_touch(ds, h);
    h->headlvn = chain;
    return h;
}

// ---- the mother edge -------------------------------------------------------------------------

// Whether the category may carry every role its daughters are attached under (ROLE-CATEYES).
bool roles_allowed(const ChartState& cs, symbol_id category, uint16_t chain)
{
    ApplicationDaughterList daughters;
    application_daughters(cs, chain, daughters);
    for (const ApplicationDaughter& d : daughters) {
        uint32_t mode = element_mode(iedge(cs, d.step)->element);
        // Modes 0 and 1 are never checked against the category; only daughters with a mode above 1
        // can refuse it.
        if (mode > 1 && !role_allowed(cs, category, mode))
            return false;
    }
    return true;
}

int build_edge(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF* a, DAGREF*)
{
    ChartState& cs = builtin_chart(rs);
    symbol_id category = arg_symbol(rules_dag(rs), GetArg(rs, 1, call));
    // Fails without side effects when there is no DAG, no current application or incomplete step,
    // or the category argument names nothing.
    if (!a || !a->dag || !rs.current_application || !cs.current_incomplete || !category)
        return boolean(result, false);
    DHNODE* dag = a->dag;
    const RuleApplication* app = rs.current_application;
    // The mother takes FL_SPRE from its first constituent and FL_SPOST from its last; with a
    // single constituent both come from the same DAG.
    if (app->count > 0) {
        VALNODE* v = nullptr;
        if (top_or_fs_label(rules_dag(rs), app->constituents[0].dag, fixed_label(FL_SPRE), v))
            front_label(rules_dag(rs), dag, fixed_label(FL_SPRE), v);
        if (top_or_fs_label(rules_dag(rs), app->constituents[app->count - 1].dag, fixed_label(FL_SPOST), v))
            front_label(rules_dag(rs), dag, fixed_label(FL_SPOST), v);
    }
    int16_t score = 0;
    // Steps never change once made: the list fire_rule made for this step still holds.
    const bool listed = app == &cs.app && cs.app_step == cs.current_incomplete;
    // Besides attaching the daughters, this sums their score into `score`, which becomes the new
    // complete edge's score below.
    if (!assemble_daughters(cs, dag, cs.current_incomplete, score, listed ? &cs.app_daughters : nullptr))
        return boolean(result, false);
    update_bump(rules_dag(rs), 1);
    dag_touch(rules_dag(rs), dag);
    VALNODE* cat = valnode_make(rules_dag(rs), VT_ATOM, 1, category);
    // An existing FL_CAT label gets the category added to its ring; otherwise a new FL_CAT label
    // is put at the front.
    if (LVNODE* l = lv_find(dag->headlvn, fixed_label(FL_CAT)))
        dag_add_value(rules_dag(rs), dag, l->updptr, cat, true);
    else
        front_label(rules_dag(rs), dag, fixed_label(FL_CAT), cat);
    // A word rule's mother is the word it took apart: it keeps the word's text.
    if (element_order_flag(iedge(cs, cs.current_incomplete)->element)) {
        bool allocated = false;
        const char* text = edge_text(cs, cs.current_incomplete, allocated);
        set_form_text(rules_dag(rs), dag, text);
        if (allocated)
            std::free(const_cast<char*>(text));
    }
    incomplete_edge* i = iedge(cs, cs.current_incomplete);
    // The new complete edge spans the same first and last positions as the incomplete step it
    // completes, and becomes the current complete edge even if the checks below fail.
    uint16_t e = complete_edge_new(cs, category, dag, i->first, i->last, cs.current_incomplete);
    cedge(cs, e)->score = score;
    cs.current_complete = e;
    // Outside generation mode, success rests only on follow_check; in generation mode the edge
    // must not repeat its own tree and every daughter role must be allowed for the category.
    if (!run_settings().generation_mode)
        return boolean(result, follow_check(cs, e) != 0);
    return boolean(result, !edge_tree_repeats(cs, e) && roles_allowed(cs, category, cs.current_incomplete));
}

// One contribution to the additional-rule DAG.
bool contribute(ChartState& cs, DHNODE* d)
{
    // The first contribution is kept as it stands; each later one is unified into it strictly, and
    // any unification failure makes the whole call fail.
    if (!cs.additional_rule_dag) {
        cs.additional_rule_dag = d;
        return true;
    }
    return dag_unify_chains(*cs.dag, cs.additional_rule_dag, d, nullptr, nullptr,
                            cs.additional_rule_dag->headlvn, d->headlvn, 1, UNIFY_STRICT, 0) == UNIFY_OK;
}

bool contribute_labelled(ChartState& cs, symbol_id level, VALNODE* x, DHNODE* from)
{
    complete_edge* c = cedge(cs, cs.current_complete);
    if (!c || !x)
        return false;
    // A head modelled on `from` keeps the source DAG's view of values; without one, a fresh head
    // is made.
    DHNODE* d = from ? head_like(*cs.dag, from, nullptr) : dhnode_new(*cs.dag, 1);
    LVNODE* cat = dag_alloc_lvnode(*cs.dag, true);
    cat->label = c->category;
    cat->updptr->valptr = x;
    LVNODE* l = dag_alloc_lvnode(*cs.dag, true);
    l->label = level;
    // Builds the nested structure level: [category: x], where the category is the current complete
    // edge's.
    l->updptr->valptr = dag_value_of(*cs.dag, cat);
    d->headlvn = l;
    return contribute(cs, d);
}

bool contribute_dag(ChartState& cs, symbol_id level, DAGREF* r)
{
    if (!r || !r->dag)
        return false;
    // With a ring, the ref's seen value is contributed; without one, the ref's whole top chain is
    // wrapped as a DAG value.
    VALNODE* v = r->upd ? dag_seen_value(*cs.dag, r->dag, r->upd) : dag_value_of(*cs.dag, r->dag->headlvn);
    if (level)
        return contribute_labelled(cs, level, v, r->dag);
    if (!v)
        return false;
    // The ANY atom adds nothing but still counts as success.
    if (v->type == VT_ATOM && val_atom(v) == sym_ANY())
        return true;
    if (v->type != VT_DAG)
        return false;
    return contribute(cs, head_like(*cs.dag, r->dag, val_chain(v)));
}

int add_edge_rules(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    ChartState& cs = builtin_chart(rs);
    ArgNode* la = GetArg(rs, 1, call);
    ArgNode* va = NextArg(rs, la);
    symbol_id level = arg_symbol(rules_dag(rs), la);
    if (!va || !cs.current_complete)
        return boolean(result, false);
    // A DAG list ends at a null entry; an empty list fails, and the loop stops at the first
    // failing member, leaving earlier contributions in place.
    if (va->kind == RK_DAG_LIST) {
        auto** list = reinterpret_cast<DAGREF**>(va->value);
        if (!list || !list[0])
            return boolean(result, false);
        for (; *list; ++list)
            if (!contribute_dag(cs, level, *list))
                return boolean(result, false);
        return boolean(result, true);
    }
    if (va->kind == RK_DAG || va->stored)
        return boolean(result, contribute_dag(cs, level, reinterpret_cast<DAGREF*>(va->value)));
    // A plain value, such as an atom, can only be contributed under a level label.
    if (!level)
        return boolean(result, false);
    DHNODE* from = nullptr;
    return boolean(result, contribute_labelled(cs, level, arg_value(rules_dag(rs), va, from), nullptr));
}

// ---- run-time conditions and scores ----------------------------------------------------------

int add_runtime_condition(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    ChartState& cs = builtin_chart(rs);
    ArgNode* la = GetArg(rs, 1, call);
    ArgNode* ea = NextArg(rs, la);
    symbol_id label = arg_symbol(rules_dag(rs), la);
    complete_edge* c = cedge(cs, cs.current_complete);
    DHNODE* from = nullptr;
    VALNODE* expr = ea ? arg_value(rules_dag(rs), ea, from) : nullptr;
    // Needs a label, a current complete edge with a DAG, and an expression value; anything else
    // fails without changing the DAG.
    if (!label || !c || !c->dag || !expr || expr->type != VT_EXPR)
        return boolean(result, false);
    DHNODE* dag = c->dag;
    update_bump(rules_dag(rs), 1);
    dag_touch(rules_dag(rs), dag);
    // Builds a VT_LIST of one element holding `e` at index 1.
    auto one_element_list = [&](VALNODE* e) {
        CLNODE* el = dag_alloc_clnode(rules_dag(rs), true);
        el->index = 1;
        el->nxtupdptr->valptr = e;
        VALNODE* l = valnode_make(rules_dag(rs), VT_LIST, 1, 0);
        val_set_ptr(l, el);
        return l;
    };
    symbol_id tcnd = fixed_label(FL_TCND);
    LVNODE* t = lv_find(dag->headlvn, tcnd);
    VALNODE* tv = t ? dag_seen_value(rules_dag(rs), dag, t->updptr) : nullptr;
    // First case: no FL_TCND DAG yet, so a new one holding just label: [expr] is put at the front
    // of the edge's DAG.
    if (!tv || tv->type != VT_DAG) {
        LVNODE* l = dag_alloc_lvnode(rules_dag(rs), true);
        l->label = label;
        l->updptr->valptr = one_element_list(expr);
        front_label(rules_dag(rs), dag, tcnd, dag_value_of(rules_dag(rs), l));
        return boolean(result, true);
    }
    LVNODE* l = lv_find(val_chain(tv), label);
    VALNODE* lv = l ? dag_seen_value(rules_dag(rs), dag, l->updptr) : nullptr;
    // Second case: the FL_TCND DAG exists but lacks this label, so a new chain with the label
    // prepended to the old labels is added as FL_TCND's value.
    if (!l || !lv) {
        LVNODE* n = dag_alloc_lvnode(rules_dag(rs), true);
        n->label = label;
        n->updptr->valptr = one_element_list(expr);
        n->lvlink = val_chain(tv);
        dag_add_value(rules_dag(rs), dag, t->updptr, dag_value_of(rules_dag(rs), n), true);
        return boolean(result, true);
    }
    // A label already holding a non-list value is left alone and the call fails.
    if (lv->type != VT_LIST)
        return boolean(result, false);
    // A new list of the old elements' rings and the new one at the end.
    CLNODE* head = nullptr;
    CLNODE** tail = &head;
    int count = 0;
    for (CLNODE* el = val_list(lv); el; el = el->cllink) {
        // The copies share the old elements' rings rather than their values, so the old conditions
        // stay linked to the same value nodes.
        CLNODE* copy = dag_alloc_clnode(rules_dag(rs), false);
        copy->index = el->index;
        copy->nxtupdptr = el->nxtupdptr;
        *tail = copy;
        tail = &copy->cllink;
        ++count;
    }
    CLNODE* last = dag_alloc_clnode(rules_dag(rs), true);
    // Indices stay consecutive from 1: with two old conditions, the new one gets index 3 and the
    // list size becomes 3.
    last->index = uint16_t(count + 1);
    last->nxtupdptr->valptr = expr;
    *tail = last;
    VALNODE* nl = valnode_make(rules_dag(rs), VT_LIST, int16_t(count + 1), 0);
    val_set_ptr(nl, head);
    dag_add_value(rules_dag(rs), dag, l->updptr, nl, true);
    return boolean(result, true);
}

int add_score(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    ArgNode* n = GetArg(rs, 1, call);
    ChartState& cs = builtin_chart(rs);
    complete_edge* c = cedge(cs, cs.current_complete);
    if (c && n)
        c->score = int16_t(uint16_t(c->score) + uint16_t(20 * int32_t(ArgValue(rs, n))));
    return boolean(result, true);
}

int adjacent_agree(RulesState& rs, uintptr_t* result, FunctionCall*, DAGREF*, DAGREF*)
{
    const RuleApplication* app = rs.current_application;
    // Each pair of neighbouring constituents is checked, so three constituents give the pairs
    // (0,1) and (1,2); with no application, or one constituent, the result is true.
    for (int k = 0; app && k + 1 < app->count; ++k) {
        VALNODE *post = nullptr, *pre = nullptr;
        DHNODE* ld = app->constituents[k].dag;
        DHNODE* rd = app->constituents[k + 1].dag;
        LVNODE* lp = top_or_fs_label(rules_dag(rs), ld, fixed_label(FL_SPOST), post);
        LVNODE* rp = top_or_fs_label(rules_dag(rs), rd, fixed_label(FL_SPRE), pre);
        // A pair where either side lacks its label is skipped, not failed.
        if (!lp || !rp)
            continue;
        // The left constituent's FL_SPOST is unified strictly with the right one's FL_SPRE; the
        // first failure fails the whole call.
        if (dag_unify(rules_dag(rs), ld, rd, lp->updptr, rp->updptr, 0, UNIFY_STRICT, 0) != UNIFY_OK)
            return boolean(result, false);
    }
    return boolean(result, true);
}

// ---- control labels and stored records -------------------------------------------------------

int record_control_labels(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    DAGREF* s = arg_structure(GetArg(rs, 1, call));
    Dictionary& dict = chart_dictionary(builtin_chart(rs));
    // Always the "-TOP" key, whatever the option word selects elsewhere.
    DICTREC* rec =
        dict.hread_key(make_dictyp(dictyp_lang(run_settings().word_dictyp), 'X'), "CONTROL-LABELS", 1);
    symbol_id key = 0;
    DHNODE* table = rec ? expand_entry(rules_dag(rs), dict, rec, 1, 0, key) : nullptr;
    symbol_id pred = label_id(dict, "PRED");
    if (!s || !table || !pred)
        return boolean(result, false);
    std::vector<symbol_id> labels, collected;
    // The labels to look for are the atoms under PRED in the expanded dictionary record.
    value_atoms(dag_path_value(rules_dag(rs), table, {pred}), labels);
    LVNODE* chain = structure_chain(rules_dag(rs), s);
    // Labels are collected in the order the PRED list gives them, and only where the structure
    // carries that label with a DAG value.
    for (symbol_id want : labels)
        for (LVNODE* f = chain; f; f = f->lvlink)
            if (f->label == want) {
                VALNODE* v = feature_value(rules_dag(rs), s, f);
                if (v && v->type == VT_DAG)
                    collected.push_back(want);
            }
    if (!collected.empty()) {
        VALNODE* v;
        // One label is stored inline in the array value; two or more go in a separately allocated
        // block of 4-byte ids.
        if (collected.size() == 1) {
            v = valnode_make(rules_dag(rs), VT_ARRAY, 1, collected[0]);
        } else {
            auto* atoms = static_cast<uint32_t*>(dag_alloc_bytes(rules_dag(rs), collected.size() * 4));
            std::memcpy(atoms, collected.data(), collected.size() * 4);
            v = valnode_make(rules_dag(rs), VT_ARRAY, int16_t(collected.size()), 0);
            val_set_ptr(v, atoms);
        }
        // PRED is written only when at least one label was collected; otherwise the structure is
        // left as it was and the call still succeeds.
        feature_write(rules_dag(rs), s, pred, structure_feature(rules_dag(rs), s, pred), v);
    }
    return boolean(result, true);
}

int load_record_dag(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    ArgNode* ia = GetArg(rs, 1, call);
    uint32_t rid = arg_symbol(rules_dag(rs), ia);
    uint32_t sense = arg_symbol(rules_dag(rs), NextArg(rs, ia));
    Dictionary& dict = chart_dictionary(builtin_chart(rs));
    DICTREC* rec = rid ? dict.hread_id(rid) : nullptr;
    symbol_id key = sym_NOSENSE();
    DHNODE* dag = rec ? expand_entry(rules_dag(rs), dict, rec, int(sense), 0, key) : nullptr;
    // A zero id, an unknown record or a failed expansion makes the call fail outright rather than
    // return false.
    if (!dag) {
        *result = 0;
        return RK_FAIL;
    }
    update_bump(rules_dag(rs), 1);
    dag_touch(rules_dag(rs), dag);
    // The returned ref has a fresh ring whose value is the expanded DAG's whole top chain.
    UPDNODE* u = dag_alloc_updnode(rules_dag(rs));
    u->valptr = dag_value_of(rules_dag(rs), dag->headlvn);
    *result = reinterpret_cast<uintptr_t>(dagref_new(rules_dag(rs), dag, u));
    return RK_DAG;
}

// The ids an argument names: one id, or every id of an atom array (record ids, labels).
std::vector<uint32_t> record_ids(DagStoreState& ds, ArgNode* a)
{
    std::vector<uint32_t> ids;
    if (!a)
        return ids;
    // A DAG argument contributes every atom of its seen value; any other argument contributes its
    // single symbol, dropped when it is 0.
    if (a->kind == RK_DAG || a->stored) {
        auto* r = reinterpret_cast<DAGREF*>(a->value);
        if (r && r->dag)
            value_atoms(dag_seen_value(ds, r->dag, r->upd), ids);
        return ids;
    }
    if (uint32_t id = arg_symbol(ds, a))
        ids.push_back(id);
    return ids;
}

// Runs the FE expression of a record with the caller's contexts; -1 when there is none.
int run_record(RulesState& rs, uint32_t rid, DAGREF* a, DAGREF* b)
{
    Dictionary& dict = chart_dictionary(builtin_chart(rs));
    DICTREC* rec = dict.hread_id(rid);
    symbol_id key = sym_NOSENSE();
    // Expansion is tried with 0 first and, when that yields nothing, with 1.
    DHNODE* dag = rec ? expand_entry(rules_dag(rs), dict, rec, 0, 0, key) : nullptr;
    if (!dag && rec)
        dag = expand_entry(rules_dag(rs), dict, rec, 1, 0, key);
    VALNODE* fe = dag_path_value(rules_dag(rs), dag, {fixed_label(FL_FE)});
    if (!fe || fe->type != VT_EXPR)
        return -1;
    uintptr_t r = 0;
    int kind = FERun(rs, &r, fe, a, b);
    // 1 when the expression ran and gave a non-zero result, 0 when it failed or gave zero.
    return kind != RK_FAIL && r ? 1 : 0;
}

int run_record_expression(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF* a, DAGREF* b)
{
    // Stops at the first record that returns 1; an empty id list, or records with no FE
    // expression, give false.
    int last = 0;
    for (uint32_t id : record_ids(rules_dag(rs), GetArg(rs, 1, call)))
        if ((last = run_record(rs, id, a, b)) > 0)
            break;
    return boolean(result, last > 0);
}

int run_record_expression_true(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF* a, DAGREF* b)
{
    // Runs the records only for their effects; the answer is true whatever they return.
    run_record_expression(rs, result, call, a, b);
    return boolean(result, true);
}

int run_record_expressions_all(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF* a, DAGREF* b)
{
    // Stops at the first record that gives 0 or has no expression (-1). An empty id list leaves
    // `last` at 0, so it gives false.
    int last = 0;
    for (uint32_t id : record_ids(rules_dag(rs), GetArg(rs, 1, call)))
        if ((last = run_record(rs, id, a, b)) <= 0)
            break;
    return boolean(result, last > 0);
}

int run_stored_expression(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF* a, DAGREF* b)
{
    DAGREF* s = arg_structure(GetArg(rs, 1, call));
    VALNODE* v = s ? dag_seen_value(rules_dag(rs), s->dag, s->upd) : nullptr;
    auto run = [&](VALNODE* e) {
        uintptr_t r = 0;
        return FERun(rs, &r, e, a, b) != RK_FAIL && r;
    };
    // The stored value may be one expression or a list of them; for a list the first true one
    // makes the call true, and non-expression elements are skipped.
    if (v && v->type == VT_EXPR)
        return boolean(result, run(v));
    if (v && v->type == VT_LIST) {
        for (CLNODE* el = val_list(v); el; el = el->cllink) {
            VALNODE* e = dag_seen_value(rules_dag(rs), s->dag, el->nxtupdptr);
            if (e && e->type == VT_EXPR && run(e))
                return boolean(result, true);
        }
    }
    return boolean(result, false);
}

// ---- selection over the element graph of a DAG ----------------------------------------------

// The element list of S's DAG and the index of S's own element (0 when it is none).
struct ElementView {
    DagStoreState& ds;
    DagElement** elements = nullptr;
    uint16_t count = 0;
    int self = 0;
    // `self` stays 0 when the structure is missing or its DAG's elements cannot be ordered; a ref
    // with no ring that matches no element is taken to be element 1.
    ElementView(DagStoreState& store, DAGREF* s) : ds(store)
    {
        if (!s || !order_dag_elements(ds, s->dag, elements, count))
            return;
        LVNODE* chain = structure_chain(ds, s);
        self = chain ? dag_element_find(elements, count, chain) : 0;
        if (!s->upd && !self)
            self = 1;
    }
    // Frees the element list on every return path of the built-ins that use a view.
    ~ElementView() { dag_elements_free(elements, count); }
    DAGREF* ref(DHNODE* dag, int i) const
    {
        UPDNODE* ring = elements[i]->ring;
        if (!ring)
            return dagref_new(ds, dag, nullptr);
        int found = 0;
        // The ref points at the ring's current value when one is found, else at the ring itself;
        // an element with no ring gives a ref with no ring.
        UPDNODE* v = dag_get_value(ds, dag, ring, found);
        return dagref_new(ds, dag, found ? v : ring);
    }
};

int select_parent(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    DAGREF* s = arg_structure(GetArg(rs, 1, call));
    ElementView v(rules_dag(rs), s);
    if (!v.self)
        return boolean(result, false);
    DagLink* p = v.elements[v.self]->parents;
    // Succeeds only when the element has exactly one parent; none or several fail without changing
    // the selected word.
    if (!p || p->next)
        return boolean(result, false);
    selected_word_set(rs, v.ref(s->dag, p->index));
    return boolean(result, true);
}

int reached_by(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    ArgNode* sa = GetArg(rs, 1, call);
    DAGREF* s = arg_structure(sa);
    std::vector<symbol_id> labels = record_ids(rules_dag(rs), NextArg(rs, sa));
    ElementView v(rules_dag(rs), s);
    if (!v.self)
        return boolean(result, false);
    // True as soon as any parent link carries any of the given labels.
    for (DagLink* p = v.elements[v.self]->parents; p; p = p->next)
        for (symbol_id l : labels)
            if (p->label == l)
                return boolean(result, true);
    return boolean(result, false);
}

int select_ancestor(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF* a, DAGREF* b)
{
    ArgNode* sa = GetArg(rs, 1, call);
    DAGREF* s = arg_structure(sa);
    std::vector<symbol_id> ids = record_ids(rules_dag(rs), NextArg(rs, sa));
    ElementView v(rules_dag(rs), s);
    int at = v.self;
    // Climbs through parents, always taking the one with the highest index; the guard limits the
    // walk to count + 1 steps.
    for (int guard = 0; at && guard <= v.count; ++guard) {
        DagLink* best = nullptr;
        for (DagLink* p = v.elements[at]->parents; p; p = p->next)
            if (!best || p->index > best->index)
                best = p;
        if (!best)
            break;
        at = best->index;
        // Each ancestor is made the selected word before the records run, so they see it; the
        // first record that returns 1 ends the walk with it still selected.
        selected_word_set(rs, v.ref(s->dag, at));
        for (uint32_t id : ids)
            if (run_record(rs, id, a, b) > 0)
                return boolean(result, true);
    }
    // When no ancestor satisfies a record, the selected word is cleared before failing.
    selected_word_set(rs, nullptr);
    return boolean(result, false);
}

int run_for_matching(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF* a, DAGREF* b)
{
    ArgNode* sa = GetArg(rs, 1, call);
    ArgNode* pa = NextArg(rs, sa);
    DAGREF* s = arg_structure(sa);
    // The record ids come from the argument directly after the pattern.
    std::vector<symbol_id> ids = record_ids(rules_dag(rs), pa ? pa->next : nullptr);
    VALNODE* list = s ? dag_seen_value(rules_dag(rs), s->dag, s->upd) : nullptr;
    DAGREF* pattern =
        pa && (pa->kind == RK_DAG || pa->stored) ? reinterpret_cast<DAGREF*>(pa->value) : nullptr;
    if (!list || list->type != VT_LIST || !pattern)
        return boolean(result, false);
    for (CLNODE* el = val_list(list); el; el = el->cllink) {
        int found = 0;
        // List members without a value the DAG can see are skipped.
        UPDNODE* u = dag_get_value(rules_dag(rs), s->dag, el->nxtupdptr, found);
        if (!found)
            continue;
        DAGREF* member = dagref_new(rules_dag(rs), s->dag, u);
        // Only members that compare as matching the pattern are selected and have the records run
        // on them.
        if (!dag_compare(rs, pattern, member, 7, 0))
            continue;
        selected_word_set(rs, member);
        // Every record must return 1 for each matching member; the first failure ends the call
        // with that member still selected. An empty list, or no matches, gives true.
        for (uint32_t id : ids)
            if (run_record(rs, id, a, b) <= 0)
                return boolean(result, false);
    }
    return boolean(result, true);
}

} // namespace

void chart_builtins_install()
{
    struct {
        const char* name;
        BuiltinFn fn;
    } const slots[] = {
        {"build_edge", build_edge},
        {"add_edge_rules", add_edge_rules},
        {"add_runtime_condition", add_runtime_condition},
        {"add_score", add_score},
        {"adjacent_agree", adjacent_agree},
        {"record_control_labels", record_control_labels},
        {"load_record_dag", load_record_dag},
        {"run_record_expression", run_record_expression},
        {"run_record_expression_true", run_record_expression_true},
        {"run_record_expressions_all", run_record_expressions_all},
        {"run_stored_expression", run_stored_expression},
        {"select_parent", select_parent},
        {"select_ancestor", select_ancestor},
        {"reached_by", reached_by},
        {"run_for_matching", run_for_matching},
    };
    // Each built-in is bound to the interpreter slot found under its name.
    for (auto& s : slots)
        builtin_install(builtin_slot(s.name), s.fn);
}
