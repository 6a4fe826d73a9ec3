// Lexical edges: a dictionary entry becomes one reading per sense, each a complete edge that
// fires the rule lists it names (MRULES first, then RULES), and the parse-tree tests.
#include <algorithm>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/chart/chart.h"
#include "engine/chart/tables.h"
#include "engine/dag/expand.h"
#include "engine/dag/symbols.h"
#include "engine/base/failure.h"
#include "engine/base/messages.h"
#include "engine/base/settings.h"
#include "engine/base/stats.h"
#include "engine/segment/vocab.h"

namespace
{

bool morph_label(symbol_id label)
{
    return label && (label == fixed_label(FL_MRULES) || label == fixed_label(FL_SMRULES));
}

const rule_element* start_element(const rule_descriptor* r, bool from_head)
{
    if (!r || r->count < 1) // a rule without elements has nothing to start from
        return nullptr;
    const rule_element* h = from_head ? rule_head_element(r) : nullptr;
    return h ? h : rule_first_element(r);
}

// The chain the levels of a rule list hang from: label's DAG value, or with no label the DAG's own.
LVNODE* listed_chain(DagStoreState& ds, DHNODE* dag, symbol_id label)
{
    if (!dag || !label)
        return dag ? dag->headlvn : nullptr;
    VALNODE* v = dag_path_value(ds, dag, {label});
    return v && v->type == VT_DAG ? val_chain(v) : nullptr;
}

// Calls fn(category, rule id) for every id under level.category of a list's chain. The ids are
// copied first when fn may write to dag (it starts rules); a fn that only queues reads them in place.
template <class Fn>
void for_each_listed_in(DagStoreState& ds, DHNODE* dag, LVNODE* chain, int level, bool fn_writes, Fn fn)
{
    LVNODE* l = chain ? lv_find(chain, symbol_id(level)) : nullptr;
    VALNODE* lv = l ? dag_seen_value(ds, dag, l->updptr) : nullptr;
    if (!lv || lv->type != VT_DAG)
        return;
    std::vector<symbol_id> ids;
    for (LVNODE* c = val_chain(lv); c; c = c->lvlink) {
        const VALNODE* v = dag_seen_value(ds, dag, c->updptr);
        if (fn_writes) {
            value_atoms(v, ids);
            for (symbol_id id : ids)
                if (!fn(c->label, int32_t(id)))
                    return;
        } else if (v && v->type == VT_ATOM) {
            if (!fn(c->label, int32_t(val_atom(v))))
                return;
        } else if (v && is_set_type(v->type)) {
            for (int i = 0; i < v->length; ++i)
                if (!fn(c->label, int32_t(val_set_atom_at(v, i))))
                    return;
        }
    }
}

uint16_t seed_senses(ChartState& cs, DICTREC* entry, int from, int to, const char* text, bool follow_altforms)
{
    uint16_t kept = 0;
    symbol_id key = 0;
    for (int k = 1;; ++k) {
        DHNODE* reading = expand_entry(*cs.dag, chart_dictionary(cs), entry, k, 1, key);
        if (!reading)
            break;
        ++cs.lexical_readings;
        reading_mark(*cs.dag, reading, entry, key);
        uint16_t r = lexical_edge(cs, from, to, text, reading);
        if (!kept)
            kept = r;
        if (run_settings().generation_mode) {
            if (r)
                return r;
            continue;
        }
        if (!follow_altforms)
            continue;
        VALNODE* alt = dag_path_value(*cs.dag, reading, {fixed_label(FL_ALTFORM)});
        for (CLNODE* el = alt && alt->type == VT_LIST ? val_list(alt) : nullptr; el; el = el->cllink) {
            VALNODE* w = dag_seen_value(*cs.dag, reading, el->nxtupdptr);
            if (!w || w->type != VT_STRING)
                continue;
            std::string form(reinterpret_cast<const char*>(val_string(w)), size_t(w->length));
            if (DICTREC* rec = chart_dictionary(cs).hread_key(run_settings().word_dictyp, form.c_str(), 0)) {
                uint16_t a = seed_senses(cs, rec, from, to, nullptr, false);
                if (!kept)
                    kept = a;
            }
        }
    }
    return kept;
}

} // namespace

void reading_mark(DagStoreState& ds, DHNODE* reading, const DICTREC* entry, symbol_id sense)
{
    dag_set_top(ds, reading, fixed_label(FL_TFORM), valnode_make(ds, VT_ATOM, 1, entry->rid));
    dag_set_top(ds, reading, fixed_label(FL_SENSE), valnode_make(ds, VT_ATOM, 1, sense));
}

symbol_id edge_category(DagStoreState& ds, DHNODE* dag)
{
    VALNODE* v = dag_path_value(ds, dag, {fixed_label(FL_CAT)});
    return v && v->type == VT_ATOM ? val_atom(v) : 0;
}

void set_form_text(DagStoreState& ds, DHNODE* reading, const char* text)
{
    if (!text || !*text)
        return;
    dag_set_top(ds, reading, fixed_label(run_settings().generation_mode ? FL_FORM : FL_ACTFORM),
                string_valnode(ds, text, std::strlen(text)));
}

uint16_t lexical_seed(ChartState& cs, DICTREC* entry, int from, int to, const char* text)
{
    if (!entry)
        return 0;
    return seed_senses(cs, entry, from, to, text, true);
}

uint16_t lexical_edge(ChartState& cs, int from, int to, const char* text, DHNODE* reading)
{
    set_form_text(*cs.dag, reading, text);
    if (run_settings().generation_mode)
        return 0; // readings of target elements are stored by generation seeding
    symbol_id cat = edge_category(*cs.dag, reading);
    uint16_t e = complete_edge_new(cs, cat, reading, from, to, 0);
    category_push(cs, KIND_COMPLETE, SIDE_LEFT, from, cat, nullptr, e);
    category_push(cs, KIND_COMPLETE, SIDE_RIGHT, to, cat, nullptr, e);
    bool has_mrules = dag_path_value(*cs.dag, reading, {fixed_label(FL_MRULES)}) != nullptr;
    if (has_mrules)
        apply_rule_list_edge(cs, e, reading, fixed_label(FL_MRULES));
    if (!has_mrules || !cs.morph_result) {
        register_edge(cs, KIND_COMPLETE, SIDE_LEFT, from, cat, nullptr, e);
        register_edge(cs, KIND_COMPLETE, SIDE_RIGHT, to, cat, nullptr, e);
        apply_rule_list_edge(cs, e, reading, fixed_label(FL_RULES));
    }
    // A word its own word rules cannot read: its status comes from the reading's name. A reading
    // with no text of its own (an alternative form's) notes nothing.
    if (has_mrules && !cs.morph_result) {
        VALNODE* ch = dag_path_value(*cs.dag, reading, {fixed_label(FL_CHESHIRE)});
        std::string name =
            ch && ch->type == VT_STRING
                ? std::string(reinterpret_cast<const char*>(val_string(ch)), size_t(ch->length))
                : std::string(symbol_name(chart_dictionary(cs), cat) ? symbol_name(chart_dictionary(cs), cat)
                                                                     : "");
        vocab_note(text, from - 1, name.c_str());
    }
    return e;
}

void apply_rule_list_edge(ChartState& cs, uint16_t edge, DHNODE* dag, symbol_id label)
{
    bool morph = morph_label(label);
    if (run_settings().generation_mode && (!label || label == fixed_label(FL_RULES)))
        return;
    if (!morph && (run_settings().option_word & OPT_POP_TABLES))
        return;
    if (!dag || !edge || !cedge(cs, edge))
        return;
    if (run_settings().vocab_flag && !(label && label == fixed_label(FL_MRULES)))
        return;
    bool is_m = label && label == fixed_label(FL_MRULES);
    bool is_sm = label && label == fixed_label(FL_SMRULES);
    symbol_id filter = is_sm ? edge_category(*cs.dag, dag) : cedge(cs, edge)->category;
    int levels = morph ? (run_settings().vocab_flag ? 4 : 5) : 10;
    if (morph)
        cs.morph_result = 0;
    // Outside morphology a listed rule is only queued while the levels are walked, so nothing
    // writes to the DAG and the list is looked up once for all ten levels; a morphological rule
    // runs at once and may add to it.
    LVNODE* list = morph ? nullptr : listed_chain(*cs.dag, dag, label);
    if (!morph && !list)
        return;
    Dictionary& dict = chart_dictionary(cs);
    // Queuing writes nothing; a morphological rule runs at once and asks for itself.
    const RuleLookup queued(*cs.dag, dict);
    if (!morph) {
        // Every listed rule of every new edge passes here: the queuing stays inline in the walk.
        // The highest level goes first: the queue keeps lower levels on top, so each push then
        // lands on top instead of being slid below the lower levels this edge has just queued.
        for (int n = levels; n >= 1; --n) {
            auto queue = [&](symbol_id category, int32_t id) __attribute__((always_inline))
            {
                if (category != filter)
                    return true;
                if (const rule_descriptor* r = queued.get(id))
                    if (const rule_element* el = start_element(r, true))
                        uprule_push(cs, n, el, edge, 0, r);
                return true;
            };
            for_each_listed_in(*cs.dag, dag, list, n, false, queue);
        }
        return;
    }
    for (int n = 1; n <= levels; ++n) {
        cs.morph_level = uint16_t(n);
        auto start = [&](symbol_id category, int32_t id) {
            if (category != filter)
                return true;
            const rule_descriptor* r = rule_get(*cs.dag, dict, id);
            if (!r)
                return true;
            const rule_element* el = start_element(r, false);
            if (!el)
                return true;
            if (is_m)
                start_word_rule(cs, el, edge);
            // An SMRULES form rule is looked up but belongs to generation.
            return true;
        };
        for_each_listed_in(*cs.dag, dag, listed_chain(*cs.dag, dag, label), n, true, start);
        if (!run_settings().generation_mode)
            drain_pending(cs);
        if (cs.morph_result)
            break;
    }
    cs.morph_level = 0;
}

void apply_rule_list_at(ChartState& cs, int signed_position, DHNODE* dag, symbol_id label)
{
    if (run_settings().generation_mode && (!label || label == fixed_label(FL_RULES)))
        return;
    if (!dag || !signed_position)
        return;
    if (run_settings().vocab_flag && !(label && label == fixed_label(FL_MRULES)))
        return;
    int side = signed_position < 0 ? SIDE_LEFT : SIDE_RIGHT;
    int position = signed_position < 0 ? -signed_position : signed_position;
    Dictionary& dict = chart_dictionary(cs);
    LVNODE* list = listed_chain(*cs.dag, dag, label); // only queued below: the DAG does not change
    for (int n = 1; n <= 10 && list; ++n)
        for_each_listed_in(*cs.dag, dag, list, n, false, [&](symbol_id, int32_t id) {
            if (id >= 1)
                return true; // only negative ids name top-down starts
            if (const rule_descriptor* r = rule_get(*cs.dag, dict, id); r && r->count > 0)
                downrule_push(cs, side, position, rule_first_element(r), n);
            return true;
        });
}

void apply_edge_rules(ChartState& cs, DHNODE* extra, uint16_t edge)
{
    complete_edge* c = cedge(cs, edge);
    if (!c)
        return;
    apply_rule_list_edge(cs, edge, c->dag, fixed_label(FL_RULES));
    if (extra)
        apply_rule_list_edge(cs, edge, extra, 0);
}

int edge_trees_share(const ChartState& cs, uint16_t a, uint16_t b, int whole_b)
{
    std::vector<uint16_t> x = traverse(cs, a, 1), y = traverse(cs, b, whole_b ? 0 : 1);
    x.pop_back();
    y.pop_back();
    std::sort(x.begin(), x.end());
    std::sort(y.begin(), y.end());
    std::vector<uint16_t> common;
    std::set_intersection(x.begin(), x.end(), y.begin(), y.end(), std::back_inserter(common));
    return common.empty() ? 0 : 1;
}

int edge_tree_repeats(const ChartState& cs, uint16_t edge)
{
    std::vector<uint16_t> x = traverse(cs, edge, 0);
    x.pop_back();
    std::sort(x.begin(), x.end());
    return std::adjacent_find(x.begin(), x.end()) != x.end() ? 1 : 0;
}
