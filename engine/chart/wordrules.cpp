// Word rules (rules with the element-order flag take one word form apart), the form table, the
// function-word cache, and the edge operations used by the built-ins and by result selection.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "engine/chart/chart.h"
#include "engine/chart/tables.h"
#include "engine/dag/expand.h"
#include "engine/dag/symbols.h"
#include "engine/dag/unify.h"
#include "engine/base/failure.h"
#include "engine/base/messages.h"
#include "engine/base/settings.h"
#include "engine/base/stats.h"
#include "engine/base/release_hooks.h"

namespace
{

struct FormEntry {
    std::string text;
    DHNODE* dag;
    uint32_t rid; // the record a string program made the form from; 0 for none
};
std::vector<FormEntry> forms; // entry k at index k - 1

struct FunctionWordNode {
    DICTREC* text_record; // null until read when text_rid names it
    uint32_t text_rid;    // the text record's id, read on first use; 0 when there is none to read
    DHNODE* dag;
    // A reading known from an earlier sentence is expanded on its first edge: most of a word
    // rule's function words never match the form.
    uint32_t dag_rid; // 0 once expanded (or when dag was made at once)
    int sense;
};
// The function words that may fill a (side, position, category), and the edges made of them there.
struct FunctionWordPlace {
    std::vector<FunctionWordNode>* sources;
    std::vector<uint16_t> edges; // parallel to sources; 0 until made
};
std::unordered_map<uint64_t, FunctionWordPlace> fw_cache; // by place_key
// The records and readings behind those nodes, the same at every position: (word rule, generation,
// language, category) -> the function words of the category. Kept for the sentence, so that each
// category's words are read and expanded once instead of once per position.
std::unordered_map<uint64_t, std::vector<FunctionWordNode>> fw_sources; // by sources_key

// The last form (and morphology level) each word's string program turned away without making or
// changing anything: asked again, it turns the form away again. One word is often listed under
// several categories, so the memo is by record, in a small table replaced as it goes.
struct Refusal {
    const Dictionary* dict;
    uint32_t rid;
    uint32_t sentence;
    uint16_t form;
    uint16_t level;
};
constexpr size_t kRefusalSlots = 256;
Refusal refusals[kRefusalSlots];
uint32_t refusal_sentence = 1; // entries of earlier sentences do not count

Refusal& refusal_slot(uint32_t rid)
{
    return refusals[(rid * 0x9E3779B1u) >> 24];
}

// What the refusals above cannot carry into the next sentence: a form index means nothing there.
// While a form has no DAG of its own, what a program does with it depends only on the program, the
// form's text and the level, so the answer holds for every sentence read from the same dictionary:
// nothing, or plain new forms (no DAG, no record) added in order. An answer that did anything else
// is not kept. Bounded: past the limit the memo starts again.
struct FormVerdicts {
    // By the category's source index: the text record answered for (0: not known) and, when it
    // made forms, 1 + the offset of their texts in `made` (a count byte, then each text and a 0).
    std::vector<uint32_t> rid, made_at;
    std::string made;

    bool known(size_t k, uint32_t r) const { return r && k < rid.size() && rid[k] == r; }
    void keep(size_t k, uint32_t r, uint32_t at, size_t sources)
    {
        if (rid.size() <= k) {
            rid.resize(std::max(k + 1, sources));
            made_at.resize(rid.size());
        }
        rid[k] = r;
        made_at[k] = at;
    }
    // The forms the program made, added again as it added them; null when it made none.
    uint16_t* replay(size_t k) const
    {
        if (!made_at[k])
            return nullptr;
        const char* p = made.data() + made_at[k] - 1;
        const size_t count = uint8_t(*p++);
        auto* list = static_cast<uint16_t*>(std::malloc((count + 1) * sizeof(uint16_t)));
        if (!list)
            fatal_exit("Out of memory for a form list");
        size_t n = 0;
        for (size_t j = 0; j < count; ++j, p += std::strlen(p) + 1)
            if (uint16_t f = form_add(p, nullptr, 0))
                list[n++] = f;
        list[n] = 0;
        if (!n) {
            std::free(list);
            return nullptr;
        }
        return list;
    }
};
struct ProgramVerdicts {
    const Dictionary* dict = nullptr;
    uint64_t generation = 0;
    std::unordered_map<std::string, FormVerdicts> by_form; // by level, category, language and text
};
ProgramVerdicts program_verdicts;
constexpr size_t kVerdictForms = 8192; // the words of a few thousand sentences; about 2 MB

FormVerdicts* form_verdicts(const ChartState& cs, symbol_id category, const char* text)
{
    ProgramVerdicts& pv = program_verdicts;
    if (pv.dict != cs.dict || pv.generation != dict_generation() || pv.by_form.size() >= kVerdictForms) {
        pv.by_form.clear();
        pv.dict = cs.dict;
        pv.generation = dict_generation();
    }
    static std::string key; // asked for at every word-rule step: its buffer is kept
    const uint16_t level = cs.morph_level;
    key.assign(reinterpret_cast<const char*>(&level), sizeof level);
    key.append(reinterpret_cast<const char*>(&category), sizeof category);
    key.push_back(dictyp_lang(run_settings().word_dictyp));
    key.append(text);
    auto found = pv.by_form.find(key);
    if (found == pv.by_form.end())
        found = pv.by_form.emplace(key, FormVerdicts{}).first;
    return &found->second;
}

// Keeps what a run on a form without a DAG did, when all it did was add plain forms (list, null for
// none) after forms_before and nothing else changed.
void keep_verdict(FormVerdicts& v, size_t k, size_t sources, uint32_t rid, const uint16_t* list,
                  size_t forms_before, bool unchanged)
{
    if (!rid || !unchanged)
        return;
    size_t count = forms.size() - forms_before;
    if (count > 255)
        return;
    for (size_t j = 0; j < count; ++j) {
        const FormEntry& f = forms[forms_before + j];
        if (f.dag || f.rid || !list || list[j] != forms_before + j + 1)
            return;
    }
    if (count && list[count])
        return;
    if (!count) {
        v.keep(k, rid, 0, sources);
        return;
    }
    const size_t at = v.made.size();
    v.made.push_back(char(count));
    for (size_t j = 0; j < count; ++j)
        v.made.append(forms[forms_before + j].text.c_str(), forms[forms_before + j].text.size() + 1);
    v.keep(k, rid, uint32_t(at + 1), sources);
}

void forget_sentence()
{
    fw_cache.clear();
    fw_sources.clear();
    ++refusal_sentence;
}

uint64_t place_key(int side, int first, symbol_id category)
{
    return uint64_t{category} | uint64_t{uint16_t(first)} << 32 | uint64_t{side != 0} << 48;
}

uint64_t sources_key(bool word_rule, char lang, symbol_id category)
{
    return uint64_t{category} | uint64_t{uint8_t(lang)} << 32 | uint64_t{word_rule} << 40 |
           uint64_t{run_settings().generation_mode != 0} << 41;
}

std::vector<FunctionWordNode>& function_word_sources(ChartState& cs, bool word_rule, symbol_id category)
{
    char lang = dictyp_lang(run_settings().word_dictyp);
    const uint64_t key = sources_key(word_rule, lang, category);
    auto found = fw_sources.find(key);
    if (found != fw_sources.end())
        return found->second;
    Dictionary& dict = chart_dictionary(cs);
    FunctionWordSenses& known = cs.function_word_senses;
    if (known.dict != &dict || known.generation != dict_generation()) {
        known.categories.clear();
        known.sources.clear();
        known.dict = &dict;
        known.generation = dict_generation();
    }
    std::vector<FunctionWordNode> nodes;
    const uint64_t known_key = key;
    if (auto was = known.sources.find(known_key); was != known.sources.end()) {
        nodes.reserve(was->second.size());
        for (const FunctionWordSenses::Source& src : was->second)
            nodes.push_back({nullptr, src.text_rid, nullptr, src.dag_rid, src.sense});
        return fw_sources.emplace(key, std::move(nodes)).first->second;
    }
    std::vector<FunctionWordSenses::Source> learnt;
    bool all_known = true; // every source has a record id to be read again by
    VALNODE* list = dag_path_value(*cs.dag, cs.function_word_dag, {category});
    for (CLNODE* el = list && list->type == VT_LIST ? val_list(list) : nullptr; el; el = el->cllink) {
        VALNODE* w = dag_seen_value(*cs.dag, cs.function_word_dag, el->nxtupdptr);
        if (!w || w->type != VT_STRING)
            continue;
        std::string text(reinterpret_cast<const char*>(val_string(w)), size_t(w->length));
        DICTREC* text_rec = nullptr;
        DICTREC* dag_rec = nullptr;
        if (word_rule || run_settings().generation_mode) {
            text_rec = dict.hread_key(make_dictyp(lang, run_settings().generation_mode ? 'F' : 'B'),
                                      text.c_str(), 1);
            dag_rec = dict.hread_key(make_dictyp(lang, 'X'), text.c_str(), 1);
        } else {
            dag_rec = dict.hread_key(make_dictyp(lang, 'X'), text.c_str(), 1);
            if (!dag_rec)
                dag_rec = dict.hread_key(make_dictyp(lang, 'W'), text.c_str(), 0);
        }
        if (!dag_rec)
            continue;
        symbol_id sense_key = 0;
        auto senses = dag_rec->rid ? known.categories.find(dag_rec->rid) : known.categories.end();
        if (senses != known.categories.end()) { // only the senses of the category are expanded
            const std::vector<symbol_id>& cats = senses->second;
            for (size_t s = 1; s <= cats.size(); ++s) {
                if (cats[s - 1] != category)
                    continue;
                DHNODE* d = expand_entry(*cs.dag, dict, dag_rec, int(s), 0, sense_key);
                if (!d)
                    break;
                nodes.push_back({text_rec, 0, d, 0, 0});
                learnt.push_back({text_rec ? text_rec->rid : 0, dag_rec->rid, int(s)});
                all_known = all_known && (!text_rec || text_rec->rid);
            }
            continue;
        }
        std::vector<symbol_id> cats;
        for (int s = 1;; ++s) {
            DHNODE* d = expand_entry(*cs.dag, dict, dag_rec, s, 0, sense_key);
            if (!d)
                break;
            cats.push_back(edge_category(*cs.dag, d));
            if (cats.back() == category) {
                nodes.push_back({text_rec, 0, d, 0, 0});
                learnt.push_back({text_rec ? text_rec->rid : 0, dag_rec->rid, s});
                all_known = all_known && dag_rec->rid && (!text_rec || text_rec->rid);
            }
        }
        if (dag_rec->rid)
            known.categories.emplace(dag_rec->rid, std::move(cats));
    }
    if (all_known)
        known.sources.emplace(known_key, std::move(learnt));
    return fw_sources.emplace(key, std::move(nodes)).first->second;
}

// The reading's DAG, expanded now if it was left for its first use; null when it cannot be.
DHNODE* function_word_dag(ChartState& cs, FunctionWordNode& n)
{
    if (!n.dag && n.dag_rid) {
        Dictionary& dict = chart_dictionary(cs);
        symbol_id sense_key = 0;
        DICTREC* dag_rec = dict.hread_id(n.dag_rid);
        n.dag = dag_rec ? expand_entry(*cs.dag, dict, dag_rec, n.sense, 0, sense_key) : nullptr;
        n.dag_rid = 0;
    }
    return n.dag;
}

// The text record of a function word, read on its first use in the sentence; null when none.
DICTREC* function_word_text(ChartState& cs, FunctionWordNode& n)
{
    if (!n.text_record && n.text_rid) {
        n.text_record = chart_dictionary(cs).hread_id(n.text_rid);
        n.text_rid = 0;
    }
    return n.text_record;
}

uint16_t* one_form(uint16_t f)
{
    auto* list = static_cast<uint16_t*>(std::calloc(2, sizeof(uint16_t)));
    if (!list)
        fatal_exit("Out of memory for a form list");
    list[0] = f;
    return list;
}

} // namespace

bool fs_text(DagStoreState& ds, DHNODE* dag, symbol_id label, std::string& out)
{
    VALNODE* v = dag ? dag_path_value(ds, dag, {sym_FS(), label}) : nullptr;
    if (!v || v->type != VT_STRING)
        return false;
    out.assign(reinterpret_cast<const char*>(val_string(v)), size_t(v->length));
    return true;
}

// ---- form table ------------------------------------------------------------------------------

uint16_t form_add(const char* text, DHNODE* dag, uint32_t rid)
{
    if (forms.size() >= 65534)
        return 0;
    forms.push_back({text ? text : "", dag, rid});
    return uint16_t(forms.size());
}

const char* form_text(uint16_t form)
{
    return form && form <= forms.size() ? forms[form - 1].text.c_str() : nullptr;
}

DHNODE* form_dag(uint16_t form)
{
    return form && form <= forms.size() ? forms[form - 1].dag : nullptr;
}

void form_dag_set(uint16_t form, DHNODE* dag)
{
    if (form && form <= forms.size())
        forms[form - 1].dag = dag;
}

uint32_t form_record_id(uint16_t form)
{
    return form && form <= forms.size() ? forms[form - 1].rid : 0;
}

void form_table_reset()
{
    forms.clear();
    forms.reserve(20);
    forget_sentence();
}

const char* edge_text(const ChartState& cs, uint16_t i, bool& allocated)
{
    allocated = false;
    incomplete_edge* ie = iedge(cs, i);
    for (int guard = 0; ie && ie->previous && guard < 65536; ++guard)
        ie = iedge(cs, ie->previous);
    if (!ie)
        return nullptr;
    const char* text = form_text(ie->form);
    incomplete_edge* last = iedge(cs, i);
    if (last->first == last->last)
        return text;
    complete_edge* d = cedge(cs, last->daughter);
    std::string pre, post;
    bool has_pre = d && fs_text(*cs.dag, d->dag, fixed_label(FL_PRESTRING), pre);
    bool has_post = d && fs_text(*cs.dag, d->dag, fixed_label(FL_POSTSTRING), post);
    if (!has_pre && !has_post)
        return text;
    std::string out = has_pre ? pre + " " : "";
    out += text ? text : "";
    if (has_post)
        out += " " + post;
    char* copy = static_cast<char*>(std::malloc(out.size() + 1));
    if (!copy)
        return text;
    std::memcpy(copy, out.c_str(), out.size() + 1);
    allocated = true;
    return copy;
}

// ---- word-rule steps -------------------------------------------------------------------------

namespace
{

void lexical_word_edges(ChartState& cs, DICTREC* record, int side, const rule_element* e, uint16_t i)
{
    Dictionary& dict = chart_dictionary(cs);
    symbol_id key = 0;
    for (int s = 1;; ++s) {
        EntryView view = expand_entry_view(*cs.dag, dict, record, s, key);
        if (!view.dag)
            break;
        if (edge_category(*cs.dag, view.dag) != element_category(e))
            continue;
        // Read in place: the reading an edge gets is a copy of its own.
        DHNODE* dag = expand_entry_own(*cs.dag, dict, view, key);
        if (!dag)
            break;
        incomplete_edge* ie = iedge(cs, i);
        reading_mark(*cs.dag, dag, record, key); // the stem is the word transfer translates
        uint16_t c = complete_edge_new(cs, element_category(e), dag, ie->first, ie->last, 0);
        // What is left of the form is the stem's own word: the form itself.
        if (uint16_t f = iedge(cs, i)->form)
            fncwrd_push(cs, i, e, c, side, one_form(f));
    }
}

} // namespace

void word_element_step(ChartState& cs, int side, const rule_element* e, uint16_t i)
{
    if (element_position(e) == 1) {
        incomplete_edge* ie = iedge(cs, i);
        if (ie && form_text(ie->form))
            if (DICTREC* rec = word_form_record(cs, ie->form))
                lexical_word_edges(cs, rec, side, e, i);
        return;
    }
    function_words(cs, side, 0, element_category(e), e, i);
}

void function_words(ChartState& cs, int side, int, symbol_id category, const rule_element* e, uint16_t i)
{
    if (!cs.function_word_dag)
        return;
    static unsigned hooked = ~0u; // registered again only when the hooks may have lost it
    if (hooked != release_hooks_generation()) {
        release_hook_register(ReleaseStep::FrehpsAlways, forget_sentence);
        hooked = release_hooks_generation();
    }
    incomplete_edge* ie = iedge(cs, i);
    bool word_rule = element_order_flag(e);
    const uint64_t key = place_key(side, ie->first, category);
    auto found = fw_cache.find(key);
    if (found == fw_cache.end()) {
        std::vector<FunctionWordNode>& sources = function_word_sources(cs, word_rule, category);
        found =
            fw_cache.emplace(key, FunctionWordPlace{&sources, std::vector<uint16_t>(sources.size())}).first;
    }
    FunctionWordPlace& place = found->second;
    // Only a form without a DAG of its own is answered for by its text alone.
    FormVerdicts* verdicts = nullptr;
    if (word_rule && !place.edges.empty() && !form_dag(ie->form))
        if (const char* text = form_text(ie->form))
            verdicts = form_verdicts(cs, category, text);
    for (size_t k = 0; k < place.edges.size(); ++k) {
        FunctionWordNode& n = (*place.sources)[k];
        ie = iedge(cs, i);
        uint16_t* list = nullptr;
        if (word_rule) {
            const uint32_t rid = n.text_record ? n.text_record->rid : n.text_rid;
            if (verdicts && verdicts->known(k, rid)) {
                list = verdicts->replay(k);
                if (!list)
                    continue;
            } else {
                DICTREC* text_record = function_word_text(cs, n);
                if (!text_record)
                    continue;
                Refusal& memo = refusal_slot(rid);
                if (rid && memo.rid == rid && memo.sentence == refusal_sentence && memo.form == ie->form &&
                    memo.level == cs.morph_level && memo.dict == cs.dict)
                    continue;
                const size_t forms_before = forms.size();
                const uint16_t number = cs.dag->update_number;
                const ArenaState& arena = cs.dag->arena;
                const int heap = arena.current_heap;
                const size_t used = arena.bytes_used;
                list = word_pattern_match(cs, text_record, nullptr, ie->form);
                const bool unchanged =
                    cs.dag->update_number == number && arena.current_heap == heap && arena.bytes_used == used;
                if (verdicts)
                    keep_verdict(*verdicts, k, place.edges.size(), rid, list, forms_before, unchanged);
                if (!list) {
                    if (forms.size() == forms_before && unchanged)
                        memo = {cs.dict, rid, refusal_sentence, ie->form, cs.morph_level};
                    continue;
                }
            }
        }
        if (!place.edges[k]) {
            DHNODE* dag = function_word_dag(cs, n);
            if (!dag) {
                std::free(list);
                continue;
            }
            ie = iedge(cs, i);
            int first = ie->first, last = ie->last;
            if (word_rule) { // a function word inside a word covers no word of its own
                if (side == SIDE_LEFT)
                    last = first - 1;
                else
                    first = last + 1, last = ie->last;
            }
            place.edges[k] = complete_edge_new(cs, category, dag, first, last, 0);
        }
        fncwrd_push(cs, i, e, place.edges[k], side, list);
    }
}

int start_word_rule(ChartState& cs, const rule_element* e, uint16_t c)
{
    complete_edge* ce = cedge(cs, c);
    std::string text;
    // The lexical edge puts the text at the top of its reading; a grammar may keep it under FS.
    VALNODE* top = ce ? dag_path_value(*cs.dag, ce->dag, {fixed_label(FL_ACTFORM)}) : nullptr;
    if (top && top->type == VT_STRING)
        text.assign(reinterpret_cast<const char*>(val_string(top)), size_t(top->length));
    else if (!ce || !fs_text(*cs.dag, ce->dag, fixed_label(FL_ACTFORM), text))
        return 0;
    if (!text.empty() && is_upper_word(cs.control_lists, text.c_str())) {
        std::string rest;
        map_lower(cs.control_lists, text.c_str() + 1, rest);
        text = text.substr(0, 1) + rest;
    }
    uint16_t form = form_add(text.c_str(), nullptr);
    const rule_descriptor* rule = element_rule(e);
    if (!rule)
        return 0;
    ce = cedge(cs, c);
    uint16_t i = incomplete_edge_new(cs);
    incomplete_edge* ie = iedge(cs, i);
    ie->element = e;
    ie->form = form;
    ie->first = ce->first;
    ie->last = ce->last;
    ie->flags = IE_GROW_LEFT;
    ie->state = le16(rule->header + 8);
    process_incomplete_edge(cs, i, rule);
    return 1;
}

// ---- edge operations -------------------------------------------------------------------------

DHNODE* assemble_daughters(const ChartState& cs, DHNODE* context, uint16_t chain, int16_t& score,
                           const ApplicationDaughterList* known)
{
    score = 0;
    dag_add_label(*cs.dag, context, sym_FS(), sym_ANY(), 1);
    dag_add_label(*cs.dag, context, fixed_label(FL_TNOD), sym_ANY(), 1);
    ApplicationDaughterList listed;
    if (!known)
        application_daughters(cs, chain, listed);
    for (const ApplicationDaughter& d : known ? *known : listed) {
        const complete_edge* c = cedge(cs, d.daughter);
        if (!c)
            continue;
        score = int16_t(uint16_t(score) + uint16_t(c->score));
        if (!c->dag)
            continue;
        const rule_element* e = iedge(cs, d.step)->element;
        uint32_t mode = element_mode(e);
        symbol_id role = mode > 1 ? mode : 0;
        symbol_id to[3] = {sym_FS(), role, 0};
        symbol_id from[2] = {sym_FS(), 0};
        int list = (element_flags(e) & RULE_ELEMENT_ATTACH_LIST) ? 1 : 0;
        if (!path_unify(*cs.dag, context, to, c->dag, from, 1, UNIFY_STRICT, list, 0,
                        uint16_t(element_position(e)))) {
            return nullptr;
        }
    }
    return context;
}

void PASTE(ChartState& cs, uint16_t daughter, uint16_t edge, int side)
{
    if (side == SIDE_LEFT) {
        if (run_settings().debug_level < 8)
            trace_values(0, 0, "s", reinterpret_cast<intptr_t>("PASTE: pasting on the left is not done"));
        return;
    }
    complete_edge* c = cedge(cs, edge);
    if (!c)
        return;
    uint16_t s = incomplete_edge_new(cs);
    c = cedge(cs, edge);
    incomplete_edge* step = iedge(cs, s);
    step->daughter = daughter;
    step->first = c->first;
    step->last = c->last;
    if (!c->derivation) {
        c->derivation = s;
        return;
    }
    // Walk from the newest step through steps added on the right.
    uint16_t at = c->derivation;
    for (int guard = 0; guard < 65536; ++guard) {
        incomplete_edge* x = iedge(cs, at);
        if (!(x->flags & IE_ADDED_RIGHT) || !x->previous)
            break;
        at = x->previous;
    }
    incomplete_edge* stop = iedge(cs, at);
    step = iedge(cs, s);
    if (!(stop->flags & IE_ADDED_RIGHT)) {
        step->element = iedge(cs, c->derivation)->element;
        step->previous = c->derivation;
        c->derivation = s;
    } else {
        step->element = stop->element;
        step->flags |= IE_ADDED_RIGHT;
        stop->previous = s;
    }
}

std::vector<uint16_t> edges_at(const ChartState& cs, int position, int side, uint16_t filter)
{
    std::vector<uint16_t> out;
    for (symbol_id cat : registered_categories(cs, KIND_COMPLETE, side, position))
        for (const RegisteredEdge& r : registered(cs, KIND_COMPLETE, side, position, cat)) {
            // The element-run coverage test is not applied here: no bit of the run is ever set,
            // so it could only drop edges without FS, and no caller passes a filter.
            if (filter && edge_trees_share(cs, r.edge, filter, 1))
                continue;
            out.push_back(r.edge);
        }
    out.push_back(0);
    return out;
}
