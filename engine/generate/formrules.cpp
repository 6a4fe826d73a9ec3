// The surface-form step of generation: each element's reading gives it a form under SARPFORM,
// first its ACTFORM, then whatever its form rules (SMRULES) make of the element's word form by
// adding function words through their string patterns.
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "engine/chart/tables.h"
#include "engine/dag/dagorder.h"
#include "engine/dag/expand.h"
#include "engine/dag/symbols.h"
#include "engine/dag/unify.h"
#include "engine/generate/generate.h"
#include "engine/rules/interp.h"
#include "engine/transfer/transfer.h"
#include "engine/base/release_hooks.h"
#include "engine/base/settings.h"

namespace
{

int search_budget = FORM_SEARCH_BUDGET; // function words left to the current rule

void forget_function_words(void* gs)
{
    static_cast<GenerationState*>(gs)->function_word_senses.clear();
    static_cast<GenerationState*>(gs)->function_words.clear();
}

std::string string_of(const VALNODE* v)
{
    return std::string(reinterpret_cast<const char*>(val_string(v)), size_t(v->length));
}

// The senses of a category's function words in the target language (the FUNCTION-WORDS table
// lists their names; the text record "F" holds the pattern, the "X" record the entry).
const std::vector<FunctionWord>& function_word_senses(GenerationState& gs, symbol_id category)
{
    auto& senses = gs.function_word_senses;
    auto found = senses.find(category);
    if (found != senses.end())
        return found->second;
    std::vector<FunctionWord> nodes;
    VALNODE* list = gs.chart->function_word_dag
                        ? dag_path_value(*gs.dag, gs.chart->function_word_dag, {category})
                        : nullptr;
    char lang = run_settings().target_letter;
    for (CLNODE* el = list && list->type == VT_LIST ? val_list(list) : nullptr; el; el = el->cllink) {
        VALNODE* w = dag_seen_value(*gs.dag, gs.chart->function_word_dag, el->nxtupdptr);
        if (!w || w->type != VT_STRING)
            continue;
        std::string name = string_of(w);
        DICTREC* text_rec = gs.dict->hread_key(make_dictyp(lang, 'F'), name.c_str(), 1);
        DICTREC* dag_rec = gs.dict->hread_key(make_dictyp(lang, 'X'), name.c_str(), 1);
        symbol_id key = 0;
        for (int s = 1; dag_rec; ++s) {
            DHNODE* d = expand_entry(*gs.dag, *gs.dict, dag_rec, s, 0, key);
            if (!d)
                break;
            if (edge_category(*gs.dag, d) == category)
                nodes.push_back({text_rec, d});
        }
    }
    return senses.emplace(category, std::move(nodes)).first->second;
}

DAGREF* fs_reference(DagStoreState& ds, DHNODE* dag)
{
    LVNODE* fs = dag ? lv_find(dag->headlvn, sym_FS()) : nullptr;
    return dagref_new(ds, dag, fs ? fs->updptr : nullptr);
}

// The result string of a form: the reading's PRESTRING and POSTSTRING around its text.
std::string wrapped(DagStoreState& ds, const char* text, DHNODE* reading)
{
    std::string pre, post, out;
    if (fs_text(ds, reading, fixed_label(FL_PRESTRING), pre))
        out = pre + " ";
    out += text ? text : "";
    if (fs_text(ds, reading, fixed_label(FL_POSTSTRING), post))
        out += " " + post;
    return out;
}

bool has_head(const rule_descriptor* r)
{
    return rule_head_element(r) != nullptr;
}

// Tests (element expressions, the pre-test) run with the commit flag off, so that they keep
// nothing; the walk and the body run with it on.
bool test_expression(RulesState& rs, DAGREF* a, DAGREF* b, VALNODE* expression)
{
    rs.descent_mode = 0;
    bool ok = expr_test(rs, a, b, expression) != 0;
    rs.descent_mode = 1;
    return ok;
}

// The next state after element i on the right side.
uint16_t right_entry(const rule_descriptor* r, uint16_t state, int i)
{
    int col = has_head(r) ? r->count + i : i;
    return rule_state_entry(r, state, col);
}

bool try_nodes(GenerationState& gs, const std::vector<FunctionWord>& nodes, const rule_element* el,
               uint16_t f, const rule_descriptor* rule, uint16_t next, int k, DAGREF* ctx,
               std::string& result, int depth)
{
    for (const FunctionWord& n : nodes) {
        if (!n.text_record || !n.dag)
            continue;
        if (--search_budget < 0)
            return false;
        if (VALNODE* cond = element_expression(el))
            if (!test_expression(generation_rules(gs), ctx, fs_reference(*gs.dag, n.dag), cond))
                continue;
        uint16_t* forms = word_pattern_match(*gs.chart, n.text_record, nullptr, f);
        if (!forms)
            continue;
        bool done = false;
        for (uint16_t* g = forms; *g && !done && search_budget >= 0; ++g)
            done = form_search(gs, *g, rule, next, k, ctx, result, depth + 1);
        std::free(forms);
        if (done)
            return true;
    }
    return false;
}

// The starting text of a form rule: the element's ALTFORM, PIVOT, FORM or CFORM string.
bool start_text(const GenerationState& gs, int k, std::string& out)
{
    auto* sarp = static_cast<DHNODE*>(gs.transfer->Sarpdag);
    auto found = [&](symbol_id label) {
        VALNODE* v = nullptr;
        if (!label ||
            dag_label_value(*gs.dag, sarp, gs.transfer->sarpdag_elements[k]->key, label, &v) != VT_STRING)
            return false;
        out = string_of(v);
        return true;
    };
    for (symbol_id label : {fixed_label(FL_ALTFORM), fixed_label(FL_PIVOT), fixed_label(FL_FORM)})
        if (found(label))
            return true;
    // CFORM has no fixed label: its name is looked up only when it is needed.
    return found(label_id(*gs.dict, "CFORM"));
}

} // namespace

const std::vector<FunctionWord>& function_word_list(GenerationState& gs, int side, int position,
                                                    symbol_id category)
{
    release_hook_register(ReleaseStep::FrehpsAlways, forget_function_words, &gs);
    auto& lists = gs.function_words;
    auto key = std::make_tuple(side, position, category);
    auto found = lists.find(key);
    if (found != lists.end())
        return found->second;
    std::vector<FunctionWord> fitting;
    for (const FunctionWord& w : function_word_senses(gs, category))
        if (gen_fs_check(gs, position, w.dag))
            fitting.push_back(w);
    return lists.emplace(key, std::move(fitting)).first->second;
}

DAGREF* element_reference(const GenerationState& gs, int k)
{
    if (!gs.transfer->Sarpdag || !gs.transfer->sarpdag_elements || k < 1 ||
        k > gs.transfer->sarpdag_element_count)
        return nullptr;
    return dagref_new(*gs.dag, static_cast<DHNODE*>(gs.transfer->Sarpdag),
                      gs.transfer->sarpdag_elements[k]->ring);
}

void set_sarpform(DagStoreState& ds, DAGREF* ref, const char* text)
{
    if (!ref || !ref->dag || !text)
        return;
    DHNODE* dag = ref->dag;
    LVNODE* chain = ref->upd ? dag_subdag(ds, dag, ref->upd) : dag->headlvn;
    if (!chain)
        return;
    update_bump(ds, 1);
    dag_touch(ds, dag);
    VALNODE* v = string_valnode(ds, text, std::strlen(text));
    symbol_id label = fixed_label(FL_SARPFORM);
    LVNODE* last = nullptr;
    for (LVNODE* l = chain; l; l = l->lvlink) {
        if (l->label == label) {
            dag_add_value(ds, dag, l->updptr, v, true);
            return;
        }
        last = l;
    }
    LVNODE* l = dag_alloc_lvnode(ds, true);
    l->label = label;
    l->updptr->valptr = v;
    last->lvlink = l; // the chain's first node is the element's key and stays first
}

bool form_search(GenerationState& gs, uint16_t f, const rule_descriptor* rule, uint16_t s, int k, DAGREF* ctx,
                 std::string& result, int depth)
{
    int width = 0, rows = 0;
    if (!rule || !rule_state_table(rule, width, rows) || depth > FORM_SEARCH_DEPTH)
        return false;
    if (s != STATE_DEAD && s < rows) {
        for (int i = 1; i <= rule->count; ++i) {
            uint16_t t = right_entry(rule, s, i);
            if (t == STATE_DEAD)
                continue;
            if (!gs.chart->function_word_dag)
                return false;
            const rule_element* el = rule_element_at(rule, i);
            uint32_t mode = element_mode(el);
            if (mode <= 1) {
                if (try_nodes(gs, function_word_list(gs, SIDE_RIGHT, k, element_category(el)), el, f, rule, t,
                              k, ctx, result, depth))
                    return true;
                continue;
            }
            // A role label: the function words come from (and must fit) the element under that
            // role, but they are added to element k's form, which the search goes on making.
            for (DagLink* c = gs.transfer->sarpdag_elements[k]->children; c; c = c->next)
                if (c->label == mode &&
                    try_nodes(gs, function_word_list(gs, SIDE_RIGHT, c->index, element_category(el)), el, f,
                              rule, t, k, ctx, result, depth))
                    return true;
        }
    }
    if (s != STATE_DEAD && s < rows && state_is_final(rule, s) && form_text(f)) {
        result = wrapped(*gs.dag, form_text(f), element_reading(gs, k));
        return true;
    }
    return false;
}

RulesState& generation_rules(GenerationState& gs)
{
    return *gs.rules;
}

int form_rule(GenerationState& gs, const rule_element* e, int k)
{
    const rule_descriptor* rule = e ? element_rule(e) : nullptr;
    DAGREF* ref = element_reference(gs, k);
    if (!rule || k <= 1 || k > gs.transfer->sarpdag_element_count || !ref)
        return 0;
    std::string text;
    if (!start_text(gs, k, text))
        return 0;
    DHNODE* reading = element_reading(gs, k);
    RulesState& rs = generation_rules(gs);
    rs.descent_mode = 1; // whatever transfer left
    if (VALNODE* cond = element_expression(e))
        if (!test_expression(rs, ref, fs_reference(*gs.dag, reading), cond))
            return 0;
    // The pre-test reads only the element and keeps nothing, so it is asked before the search:
    // most rules of a list are refused by it (a plural rule on a singular), and their searches
    // would be thrown away.
    if (VALNODE* pre = rule_pre_test(rule))
        if (!test_expression(rs, ref, ref, pre))
            return 0;
    uint16_t s = right_entry(rule, le16(rule->header + 6), 1);
    std::string result;
    uint16_t f = form_add(text.c_str(), reading);
    search_budget = FORM_SEARCH_BUDGET;
    if (!f || !form_search(gs, f, rule, s, k, ref, result))
        return 0;
    if (VALNODE* body = rule_body(rule))
        if (!expr_test(rs, ref, ref, body))
            return 0;
    set_sarpform(*gs.dag, ref, result.c_str());
    return 1;
}

namespace
{

// The form rules a reading lists under SMRULES for its own category, level by level; the first
// rule that makes a form ends the list.
void fire_form_rules(GenerationState& gs, DHNODE* reading, int k)
{
    symbol_id category = edge_category(*gs.dag, reading);
    for (int level = 1; level <= 5; ++level) {
        VALNODE* lv = dag_path_value(*gs.dag, reading, {fixed_label(FL_SMRULES), symbol_id(level)});
        if (!lv || lv->type != VT_DAG)
            continue;
        gs.chart->morph_level = uint16_t(level);
        for (LVNODE* c = val_chain(lv); c; c = c->lvlink) {
            if (c->label != category)
                continue;
            std::vector<symbol_id>& ids = gs.form_rule_ids; // no form rule reads another list
            value_atoms(dag_seen_value(*gs.dag, reading, c->updptr), ids);
            for (symbol_id id : ids) {
                const rule_descriptor* r = rule_get(*gs.dag, *gs.dict, int32_t(id));
                if (r && r->count >= 1 && form_rule(gs, rule_first_element(r), k)) {
                    gs.chart->morph_level = 0;
                    return;
                }
            }
        }
    }
    gs.chart->morph_level = 0;
}

} // namespace

int generation_surface_forms(GenerationState& gs)
{
    gs.chart->current_incomplete = 0;
    forget_function_words(&gs); // whether a function word fits depends on this pass's elements
    auto* sarp = static_cast<DHNODE*>(gs.transfer->Sarpdag);
    for (int k = 2; k <= gs.transfer->sarpdag_element_count; ++k) {
        DHNODE* reading = element_reading(gs, k);
        DAGREF* ref = element_reference(gs, k);
        if (!reading || !ref)
            continue;
        VALNODE* act = dag_path_value(*gs.dag, reading, {fixed_label(FL_ACTFORM)});
        if (act && act->type == VT_STRING)
            set_sarpform(*gs.dag, ref, string_of(act).c_str());
        LVNODE* fs = lv_find(reading->headlvn, sym_FS());
        LVNODE* sub = fs ? dag_subdag(*gs.dag, reading, fs->updptr) : nullptr;
        if (sub)
            dag_unify_chains(*gs.dag, sarp, reading, ref->upd, fs->updptr,
                             gs.transfer->sarpdag_elements[k]->key, sub, 1, UNIFY_LAX, 0);
    }
    for (int k = 2; k <= gs.transfer->sarpdag_element_count; ++k)
        if (DHNODE* reading = element_reading(gs, k))
            fire_form_rules(gs, reading, k);
    element_readings_free(gs);
    return 1;
}
