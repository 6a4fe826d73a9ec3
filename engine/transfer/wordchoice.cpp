/*
 * Implements the word-choice built-ins, which put one target form into a place (a structure and a
 * label) chosen from an owner's list of alternatives. Each entry point fills a Call on the stack,
 * reads the place and its current source value, and builds a table of Alt entries (build_table, or
 * a single entry in replay). The choice comes from a memo replay, from ordered_search (priority
 * order, match rules, sense filter), or under the HBIAS mode from screen plus choose. place_form
 * then writes the form and counts effects. Run-wide flags live in TransferState's choice_* fields:
 * match and FIRE expressions change them between steps, and word_choice_reset_run clears them.
 */
#include "engine/transfer/wordchoice.h"

#include <cstdio>
#include <cstring>

#include "base/util/inline_list.h"
#include "engine/chart/chart.h"
#include "engine/dag/expand.h"
#include "engine/dag/symbols.h"
#include "engine/dag/unify.h"
#include "engine/rules/builtins.h"
#include "engine/rules/interp.h"
#include "engine/transfer/semmatch.h"
#include "engine/transfer/transfer.h"
#include "engine/base/failure.h"
#include "engine/base/messages.h"
#include "engine/base/settings.h"
#include "engine/base/wiring.h"
#include "engine/store/dict.h"
#include "platform/files.h"

namespace
{

// Each side of a trace line is cut to this many bytes by substr.
constexpr size_t kTraceTextMax = 255;
// Marks "no table entry" in choose's `out` and word_search's `chosen`; word_search also returns
// this value on failure.
constexpr uint16_t kNone = 65535;

// One usable member of the alternatives list; ordered_search never tries an entry whose priority
// is 0.
struct Alt {
    uint16_t priority = 0; // 0 no subject match, else 1 + the matching category's position
    LVNODE* chain = nullptr;
    UPDNODE* ring = nullptr; // the list member's ring
    // Set by ordered_search so next_untried never returns the entry again within the call.
    bool tried = false;
    uint16_t member = 0;     // 0-based position in the alternatives list
    VALNODE* fire = nullptr; // FIRE of the match rule that made it eligible (screening)
    // Cleared only by screen; fallback_pick under the HBIAS mode sets every entry back to true.
    bool eligible = true;
};

// Per-call bundle; `table` is rebuilt for each call and indexes into it are what `out` and
// `remembered` refer to.
struct Call {
    explicit Call(TransferState& t) : ts(t) {}
    TransferState& ts;        // the transfer under way
    RulesState* rs = nullptr; // the state the built-in runs in
    // The DAG in which the alternatives list and every alternative's values are read.
    DHNODE* owner = nullptr;
    // First context of match and FIRE expressions; its DAG is touched whenever a form is placed.
    DAGREF* x0 = nullptr;
    DAGREF* place = nullptr;
    symbol_id label = 0;
    // The label's node in the place's chain; its updptr is where the chosen form is added.
    LVNODE* feature = nullptr;
    // The value the place shows now: the trace's left column, the menu's word, and the value a
    // placed form is compared with by pointer.
    VALNODE* source = nullptr;
    // The alternatives of one call: a word rarely has more than a few.
    InlineList<Alt, 8> table;
};

symbol_id L(FixedLabel f)
{
    return fixed_label(f);
}
// Null when the label is 0, absent from the chain, or has no value that dag_seen_value sees in
// `d`.
VALNODE* seen(DagStoreState& ds, DHNODE* d, LVNODE* chain, symbol_id label)
{
    LVNODE* l = label ? lv_find(chain, label) : nullptr;
    return l ? dag_seen_value(ds, d, l->updptr) : nullptr;
}
// True only for an atom equal to the DELETE symbol; null and other types give false.
bool is_delete(const VALNODE* v)
{
    return v && v->type == VT_ATOM && val_atom(v) == sym_DELETE();
}
// An atom gives one id, a set gives its members in order, and anything else (null included) gives
// an empty vector.
std::vector<symbol_id> atoms_of(const VALNODE* v)
{
    std::vector<symbol_id> out;
    if (v && v->type == VT_ATOM)
        out.push_back(val_atom(v));
    else if (v && is_set_type(v->type))
        for (int i = 0; i < v->length; ++i)
            out.push_back(val_set_atom_at(v, i));
    return out;
}
// Strings are read by their stored length, with a negative length read as 0; atoms give their
// symbol name; any other type gives "".
std::string text_of(const TransferState& ts, const VALNODE* v)
{
    if (!v)
        return {};
    if (v->type == VT_STRING)
        return std::string(reinterpret_cast<const char*>(val_string(v)),
                           size_t(v->length > 0 ? v->length : 0));
    if (v->type == VT_ATOM) {
        const char* n = symbol_name(*ts.dict, val_atom(v));
        return n ? n : "";
    }
    return {};
}

// `subjects()` gives the subject categories; asked only when an alternative needs them.
template <class Subjects>
uint16_t priority_of(TransferState& ts, DHNODE* owner, LVNODE* chain, Subjects&& subjects)
{
    // A TECH value decides alone. The result is the 1-based position of the first subject category
    // that any of its atoms equals, and categories form the outer loop so the earlier category
    // wins. For example, subjects [A, B] and TECH {B, A} give 1. A TECH of another type, or one
    // with no match, gives 0.
    VALNODE* tech = seen(*ts.dag, owner, chain, L(FL_TECH));
    if (tech) {
        if (tech->type != VT_ATOM && !is_set_type(tech->type))
            return 0;
        const std::vector<symbol_id>& s = subjects();
        const int n = tech->type == VT_ATOM ? 1 : tech->length;
        for (size_t i = 0; i < s.size(); ++i)
            for (int k = 0; k < n; ++k)
                if ((tech->type == VT_ATOM ? val_atom(tech) : val_set_atom_at(tech, k)) == s[i])
                    return uint16_t(i + 1);
        return 0;
    }
    // The GENERAL position is cached for the run, but only once found; 0 means "not found yet", so
    // a run without GENERAL rescans on every call.
    if (ts.choice_general_priority)
        return ts.choice_general_priority;
    const std::vector<symbol_id>& s = subjects();
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == L(FL_GENERAL))
            return ts.choice_general_priority = uint16_t(i + 1);
    return 0;
}

// Skips members whose value is not a DAG with a FORM. `pos` still counts them, so `member` is the
// position in the full list that the memo and the semantic filter use. The subjects are read at
// most once per call, and only when some alternative lacks a cached answer. Gives false when no
// member qualifies.
bool build_table(Call& c, VALNODE* list)
{
    c.table.clear();
    std::vector<symbol_id> subjects;
    bool subjectsRead = false;
    auto read_subjects = [&]() -> const std::vector<symbol_id>& {
        if (!subjectsRead) {
            subjects = word_choice_subjects(c.ts);
            subjectsRead = true;
        }
        return subjects;
    };
    uint16_t pos = 0;
    for (CLNODE* m = val_list(list); m; m = m->cllink, ++pos) {
        VALNODE* v = dag_seen_value(*c.ts.dag, c.owner, m->nxtupdptr);
        if (!v || v->type != VT_DAG || !seen(*c.ts.dag, c.owner, val_chain(v), L(FL_FORM)))
            continue;
        Alt a;
        a.chain = val_chain(v);
        a.ring = m->nxtupdptr;
        a.member = pos;
        a.priority = priority_of(c.ts, c.owner, a.chain, read_subjects);
        c.table.push_back(a);
    }
    return !c.table.empty();
}

// The alternative's features as the second context of its match and fire expressions.
DAGREF* features_ref(const Call& c, const Alt& a)
{
    // FS's value when the alternative has FS, else the member's own ring. The reference holds null
    // when dag_get_value finds nothing.
    LVNODE* fs = lv_find(a.chain, sym_FS());
    int found = 0;
    UPDNODE* u = dag_get_value(*c.ts.dag, c.owner, fs ? fs->updptr : a.ring, found);
    return dagref_new(*c.ts.dag, c.owner, found ? u : nullptr);
}

// -2 label absent, -1 not an expression, 0 failed, else 1 or 0 for its value.
int run_label(DagStoreState& ds, RulesState& rs, DHNODE* dag, symbol_id label, DAGREF* x0, DAGREF* x1)
{
    // The expression runs with x0 and x1 as its two contexts; any nonzero result counts as 1.
    LVNODE* l = dag ? lv_find(dag->headlvn, label) : nullptr;
    if (!l)
        return -2;
    VALNODE* v = dag_seen_value(ds, dag, l->updptr);
    if (!v || v->type != VT_EXPR)
        return -1;
    uintptr_t r = 0;
    if (FERun(rs, &r, v, x0, x1) == RK_FAIL)
        return 0;
    return r != 0 ? 1 : 0;
}
// Writes are barred while the expression runs, so a word_choice call inside a MATCH returns true
// without placing. The previous flag is restored rather than set to 1, so nested calls keep an
// outer bar.
int run_guarded(RulesState& rs, TransferState& ts, DHNODE* dag, symbol_id label, DAGREF* x0, DAGREF* x1)
{
    uint16_t was = ts.choice_writes_allowed;
    ts.choice_writes_allowed = 0;
    int r = run_label(*ts.dag, rs, dag, label, x0, x1);
    ts.choice_writes_allowed = was;
    return r;
}

// A record id of 0, or one the dictionary cannot read, gives null; found entries are expanded
// under the NOSENSE key.
DHNODE* rule_dag(const TransferState& ts, uint32_t rid)
{
    DICTREC* rec = rid ? ts.dict->hread_id(rid) : nullptr;
    if (!rec)
        return nullptr;
    symbol_id key = sym_NOSENSE();
    return expand_entry(*ts.dag, *ts.dict, rec, 1, 0, key);
}
// The OPT_POP_TABLES option selects which label holds an alternative's match list.
symbol_id match_list_label()
{
    return (run_settings().option_word & OPT_POP_TABLES) ? L(FL_POKEY) : L(FL_SMOKEY);
}

// -2 no match list (accepted), 0 no rule matched, 1 matched, -3 its FIRE failed.
int match_test(Call& c, const Alt& a)
{
    VALNODE* list = seen(*c.ts.dag, c.owner, a.chain, match_list_label());
    if (!list)
        return -2;
    ++c.ts.choice_effects; // match rules may change anything
    DAGREF* x1 = features_ref(c, a);
    for (symbol_id id : atoms_of(list)) {
        DHNODE* rule = rule_dag(c.ts, id);
        if (!rule)
            continue;
        // Only 0 (failed or false) and -1 (not an expression) skip a rule; a rule without MATCH
        // (-2) counts as matching.
        int m = run_guarded(*c.rs, c.ts, rule, L(FL_MATCH), c.x0, x1);
        if (m == 0 || m == -1)
            continue;
        // The form number is reset to 1 before FIRE, so a FIRE that calls slot 13 decides which
        // form pick_form takes; otherwise pick_form takes the first.
        c.ts.choice_form_number = 1;
        int f = run_label(*c.ts.dag, *c.rs, rule, L(FL_FIRE), c.x0, x1);
        // Only the first matching rule fires. A missing FIRE or a true one accepts; a false,
        // failing or non-expression FIRE gives -3, which aborts the whole search.
        return f == -2 || f == 1 ? 1 : -3;
    }
    return 0;
}

void write_trace(const Call& c, const VALNODE* form)
{
    // The first write of a run truncates the file and adds the header, and later writes append.
    // The started flag is set even when the open fails, so the header is attempted once per run.
    FILE* f = std::fopen(WORD_TRACE_FILE, c.ts.choice_trace_started ? "ab" : "wb");
    std::string line = c.ts.choice_trace_started ? "" : "\nSource and Target words :\n\n";
    c.ts.choice_trace_started = true;
    if (!f)
        return;
    line += "\n" + text_of(c.ts, c.source).substr(0, kTraceTextMax) + "\t\t" +
            text_of(c.ts, form).substr(0, kTraceTextMax);
    plat::text_mode_fwrite(line.data(), line.size(), f);
    std::fclose(f);
}

void place_form(Call& c, const Alt& a, VALNODE* form)
{
    // Effects are counted when tracing, when CHLORO is present with output on, or when SPARKEY is
    // present; otherwise a form that is not the very source value counts as a new word.
    ++c.ts.choice_places;
    c.ts.choice_ring = c.feature->updptr;
    if ((run_settings().switch_mask & SW_WORD_TRACE) ||
        (run_settings().output_flag && lv_find(a.chain, L(FL_CHLORO))) || lv_find(a.chain, L(FL_SPARKEY)))
        ++c.ts.choice_effects;
    else if (form != c.source) // the very value the place shows changes nothing
        ++c.ts.choice_new_words;
    update_bump(*c.ts.dag, 1);
    // Both the x0 DAG and the place's DAG are touched, the latter only when it is a different DAG,
    // so it is not touched twice.
    dag_touch(*c.ts.dag, c.x0->dag);
    if (c.place->dag != c.x0->dag)
        dag_touch(*c.ts.dag, c.place->dag);
    if (run_settings().switch_mask & SW_WORD_TRACE)
        write_trace(c, form);
    dag_add_value(*c.ts.dag, c.place->dag, c.feature->updptr, form, true);
    // CHLORO is copied into the place only when the output flag is set, and the place's updates
    // are then merged with the owner's.
    if (run_settings().output_flag) {
        if (VALNODE* chloro = seen(*c.ts.dag, c.owner, a.chain, L(FL_CHLORO))) {
            update_bump(*c.ts.dag, 1);
            feature_write(*c.ts.dag, c.place, L(FL_CHLORO),
                          structure_feature(*c.ts.dag, c.place, L(FL_CHLORO)), chloro);
            merge_update_lists(*c.ts.dag, c.place->dag, c.owner, UNIFY_LAX, 0, 1);
        }
    }
    if (LVNODE* sp = lv_find(a.chain, L(FL_SPARKEY))) {
        VALNODE* v = dag_seen_value(*c.ts.dag, c.owner, sp->updptr);
        LVNODE* into = structure_chain(*c.ts.dag, c.place);
        // SPARKEY's structure is unified into the place only when its value is a DAG and the place
        // has a chain.
        if (v && v->type == VT_DAG && into)
            dag_unify_chains(*c.ts.dag, c.place->dag, c.owner, c.place->upd, sp->updptr, into, val_chain(v),
                             1, UNIFY_LAX, 0);
    }
}

// A FORM list gives its first member's value, or null when the list is empty; any other FORM is
// returned as is, strings or not, so callers check the type.
VALNODE* first_form(const Call& c, const Alt& a)
{
    VALNODE* f = seen(*c.ts.dag, c.owner, a.chain, L(FL_FORM));
    if (f && f->type == VT_LIST)
        return val_list(f) ? dag_seen_value(*c.ts.dag, c.owner, val_list(f)->nxtupdptr) : nullptr;
    return f;
}

// Keeps the entries in [lo, hi] that the semantic filter allows, or all of them when it allows
// none. Every string form of an eligible entry becomes a candidate, each member of a FORM list
// separately. hbias_pick receives the texts in candidate order, so its index selects both the form
// and the table entry.
VALNODE* hbias_choose(Call& c, size_t lo, size_t hi, uint16_t& out)
{
    std::vector<size_t> taken;
    for (size_t e = lo; e <= hi; ++e)
        if (semantic_allowed(c.ts, c.table[e].member))
            taken.push_back(e);
    if (taken.empty())
        for (size_t e = lo; e <= hi; ++e)
            taken.push_back(e);
    std::vector<std::pair<size_t, VALNODE*>> cand;
    for (size_t e : taken) {
        if (!c.table[e].eligible)
            continue;
        VALNODE* f = seen(*c.ts.dag, c.owner, c.table[e].chain, L(FL_FORM));
        if (f && f->type == VT_LIST) {
            for (CLNODE* m = val_list(f); m; m = m->cllink)
                if (VALNODE* v = dag_seen_value(*c.ts.dag, c.owner, m->nxtupdptr); v && v->type == VT_STRING)
                    cand.emplace_back(e, v);
        } else if (f && f->type == VT_STRING) {
            cand.emplace_back(e, f);
        }
    }
    if (!cand.empty()) {
        std::vector<std::string> texts;
        for (auto& [e, v] : cand)
            texts.push_back(text_of(c.ts, v));
        std::vector<const char*> ptrs;
        for (auto& t : texts)
            ptrs.push_back(t.c_str());
        uint16_t k = hbias_pick(c.ts.hbias, *c.ts.dict, int(ptrs.size()), ptrs.data());
        out = uint16_t(cand[k].first);
        return cand[k].second;
    }
    for (size_t e = 0; e <= hi; ++e)
        if (c.table[e].eligible) {
            out = uint16_t(e);
            return first_form(c, c.table[e]);
        }
    return nullptr;
}

// Chooses among the table (mode 0) or among the forms of entry `index` (mode 1); `out` gets the
// table entry.
VALNODE* choose(Call& c, int mode, size_t index, uint16_t& out)
{
    out = kNone;
    if (c.table.empty())
        return nullptr;
    // Mode 1 narrows the range to one entry; index 3 gives lo = hi = 3, and mode 0 spans the whole
    // table.
    size_t lo = mode == 1 ? index : 0, hi = mode == 1 ? index : c.table.size() - 1;
    if (run_settings().option_word & OPT_HBIAS_MODEL)
        return hbias_choose(c, lo, hi, out);
    // One item per use: a text and its form, or each pair of a text list and a form list.
    std::vector<std::pair<size_t, VALNODE*>> offered;
    std::vector<std::string> texts;
    auto members = [&](VALNODE* v) {
        std::vector<VALNODE*> m;
        for (CLNODE* n = val_list(v); n; n = n->cllink)
            m.push_back(dag_seen_value(*c.ts.dag, c.owner, n->nxtupdptr));
        return m;
    };
    auto is_string = [](const VALNODE* v) { return v && v->type == VT_STRING; };
    // Three shapes offer menu items. A string EXPLAIN with a string FORM gives one item. An
    // EXPLAIN list with a FORM list of equal length gives one item per position where both are
    // strings, so two lists of 2 give up to 2 items and lists of 2 and 3 give none. A string
    // EXPLAIN with a one-string FORM list gives one item.
    for (size_t e = lo; e <= hi; ++e) {
        if (!c.table[e].eligible)
            continue;
        VALNODE* x = seen(*c.ts.dag, c.owner, c.table[e].chain, L(FL_EXPLAIN));
        VALNODE* f = seen(*c.ts.dag, c.owner, c.table[e].chain, L(FL_FORM));
        if (!x || !f)
            continue;
        if (is_string(x) && is_string(f)) {
            offered.emplace_back(e, f);
            texts.push_back(text_of(c.ts, x));
        } else if (x->type == VT_LIST && f->type == VT_LIST) {
            std::vector<VALNODE*> xs = members(x), fs = members(f);
            if (xs.size() == fs.size())
                for (size_t i = 0; i < xs.size(); ++i)
                    if (is_string(xs[i]) && is_string(fs[i])) {
                        offered.emplace_back(e, fs[i]);
                        texts.push_back(text_of(c.ts, xs[i]));
                    }
        } else if (is_string(x) && f->type == VT_LIST) {
            std::vector<VALNODE*> fs = members(f);
            if (fs.size() == 1 && is_string(fs[0])) {
                offered.emplace_back(e, fs[0]);
                texts.push_back(text_of(c.ts, x));
            }
        }
    }
    if (!offered.empty()) {
        // A valid index chooses directly; kMenuUnasked falls through to the default below;
        // kMenuLeft or any other out-of-range answer chooses nothing.
        int k = wiring().choice_menu(text_of(c.ts, c.source), texts);
        if (k >= 0 && size_t(k) < offered.size()) {
            out = uint16_t(offered[size_t(k)].first);
            return offered[size_t(k)].second;
        }
        if (k != kMenuUnasked)
            return nullptr;
    }
    // With nothing offered, or no one to ask, the first eligible entry in range with a FORM is
    // taken.
    for (size_t e = lo; e <= hi; ++e)
        if (c.table[e].eligible)
            if (VALNODE* f = first_form(c, c.table[e])) {
                out = uint16_t(e);
                return f;
            }
    return nullptr;
}

VALNODE* pick_form(Call& c, size_t index)
{
    // Gives a string form or null; callers treat null as "this entry has nothing to place".
    VALNODE* f = seen(*c.ts.dag, c.owner, c.table[index].chain, L(FL_FORM));
    if (f && f->type == VT_LIST && val_list(f)) {
        int members = 0;
        for (CLNODE* m = val_list(f); m; m = m->cllink)
            ++members;
        // Under the HBIAS mode an entry with several forms is chosen among by choose in mode 1,
        // unless slot 13 fixed the number for this call.
        if ((run_settings().option_word & OPT_HBIAS_MODE) && !c.ts.choice_form_fixed && members > 1) {
            uint16_t out;
            return choose(c, 1, index, out);
        }
        // Form numbers 0 and 1 both mean the first form; number 3 walks two links. Walking past
        // the end, or reaching a non-string, gives null.
        int want = c.ts.choice_form_number <= 1 ? 1 : c.ts.choice_form_number;
        CLNODE* m = val_list(f);
        for (int i = 1; m && i < want; ++i)
            m = m->cllink;
        VALNODE* v = m ? dag_seen_value(*c.ts.dag, c.owner, m->nxtupdptr) : nullptr;
        return v && v->type == VT_STRING ? v : nullptr;
    }
    return f && f->type == VT_STRING ? f : nullptr;
}

// The untried alternative with the smallest nonzero priority (the first on ties), or -1.
int next_untried(const Call& c)
{
    // Entries with priority 0 are never returned, so an alternative that matches no subject
    // category is reached only through fallback_pick.
    int best = -1;
    for (size_t i = 0; i < c.table.size(); ++i) {
        const Alt& a = c.table[i];
        if (a.tried || !a.priority)
            continue;
        if (best < 0 || a.priority < c.table[size_t(best)].priority)
            best = int(i);
    }
    return best;
}

enum Outcome { kNothing, kDone, kFailed };

// The ordered search; `remembered` gets the list position of a choice, `fallback` the first
// alternative that only the sense filter refused.
Outcome ordered_search(Call& c, bool use_sense, int& fallback, int& remembered)
{
    // There is at most one attempt per table entry, and each marks one entry tried. The apply flag
    // is set to 1 before each match, so a slot 33 call in a MATCH or FIRE means "decide without
    // placing".
    for (size_t attempt = 0; attempt < c.table.size(); ++attempt) {
        c.ts.choice_apply = 1;
        int i = next_untried(c);
        if (i < 0)
            return kNothing;
        Alt& a = c.table[size_t(i)];
        a.tried = true;
        if (!a.eligible)
            continue;
        // A missing match list (-2) is accepted like a match; -3 ends the search at once.
        int t = match_test(c, a);
        if (t == -3)
            return kFailed;
        if (t == 0)
            continue;
        // An entry refused only by the sense filter is kept as the first fallback and the search
        // goes on.
        if (use_sense && !semantic_allowed(c.ts, a.member)) {
            if (fallback < 0)
                fallback = i;
            continue;
        }
        if (!c.ts.choice_apply) {
            remembered = a.member;
            return kDone;
        }
        // An entry whose form cannot be picked is passed over and the search moves to the next
        // priority.
        if (VALNODE* form = pick_form(c, size_t(i))) {
            place_form(c, a, form);
            // Without clashes the filter never reads the record.
            if (semantic_choose(c.ts, a.member) && semantic_clash_count(c.ts.semantic))
                ++c.ts.choice_effects;
            remembered = a.member;
            return kDone;
        }
    }
    return kNothing;
}

bool fallback_pick(Call& c, int fallback)
{
    // Under the HBIAS mode, screening is undone and the whole table goes to choose. A non-null
    // result always comes with `out` set, so indexing the table is valid.
    if (run_settings().option_word & OPT_HBIAS_MODE) {
        for (Alt& a : c.table)
            a.eligible = true;
        uint16_t out;
        VALNODE* f = choose(c, 0, 0, out);
        if (!f)
            return false;
        place_form(c, c.table[out], f);
        return true;
    }
    // Without the mode the order is: the sense-refused entry, then the next untried entry, then
    // entry 0. Only a string first form is placed.
    int i = fallback;
    if (i < 0)
        i = next_untried(c);
    if (i < 0)
        i = 0;
    VALNODE* f = first_form(c, c.table[size_t(i)]);
    if (!f || f->type != VT_STRING)
        return false;
    place_form(c, c.table[size_t(i)], f);
    return true;
}

// HBIAS screening: which alternatives a match rule accepts. Returns the number eligible.
int screen(Call& c)
{
    // An alternative without a match list is eligible. Otherwise it is eligible when any rule's
    // MATCH result is not 0, so -1 and -2 results count as accepting here. The FIRE expression of
    // the first accepting rule is stored for word_choice to run after the choice; screening never
    // runs FIRE itself.
    int eligible = 0;
    for (Alt& a : c.table) {
        VALNODE* list = seen(*c.ts.dag, c.owner, a.chain, match_list_label());
        a.eligible = !list;
        if (list) {
            DAGREF* x1 = features_ref(c, a);
            for (symbol_id id : atoms_of(list)) {
                DHNODE* rule = rule_dag(c.ts, id);
                if (!rule || run_guarded(*c.rs, c.ts, rule, L(FL_MATCH), c.x0, x1) == 0)
                    continue;
                a.eligible = true;
                LVNODE* fl = lv_find(rule->headlvn, L(FL_FIRE));
                VALNODE* fv = fl ? dag_seen_value(*c.ts.dag, rule, fl->updptr) : nullptr;
                a.fire = fv && fv->type == VT_EXPR ? fv : nullptr;
                break;
            }
        }
        eligible += a.eligible ? 1 : 0;
    }
    // Both flags are forced back to 1, so a slot 33 call during screening does not affect the
    // choice that follows.
    c.ts.choice_writes_allowed = 1;
    c.ts.choice_apply = 1;
    return eligible;
}

bool replay(Call& c, VALNODE* list)
{
    // The memo is looked up by the transfer's key pair; the stored value is a list position,
    // walked link by link.
    uint16_t idx = choice_memo_find(c.ts, c.ts.transfer_memo_key1, c.ts.transfer_memo_key2);
    if (idx == CHOICE_MEMO_NONE)
        return false;
    uint16_t pos = choice_memo_choice(c.ts, idx);
    CLNODE* m = val_list(list);
    for (uint16_t i = 0; m && i < pos; ++i)
        m = m->cllink;
    if (!m || !semantic_allowed(c.ts, pos))
        return false;
    VALNODE* v = dag_seen_value(*c.ts.dag, c.owner, m->nxtupdptr);
    if (!v || v->type != VT_DAG || !seen(*c.ts.dag, c.owner, val_chain(v), L(FL_FORM)))
        return false;
    Alt a;
    a.chain = val_chain(v);
    a.ring = m->nxtupdptr;
    a.member = pos;
    // The table becomes just this entry, so index 0 is the remembered alternative.
    c.table.assign(1, a);
    int t = match_test(c, a);
    // A refused match or a cleared apply flag gives false, so word_choice runs the full search
    // instead.
    if (t == 0 || !c.ts.choice_apply)
        return false;
    // A failing FIRE (-3) still ends the call as handled, without placing anything.
    if (t != -3)
        if (VALNODE* form = pick_form(c, 0))
            place_form(c, c.table[0], form);
    return true;
}

// Reads the place (S, L) and the source form; false when any is missing.
bool read_place(RulesState& rs, Call& c, FunctionCall* call)
{
    // Argument 1 is the structure S and the next argument the label L; the source is L's current
    // value in S.
    c.rs = &rs;
    ArgNode* a = GetArg(rs, 1, call);
    c.place = arg_structure(a);
    c.label = arg_symbol(*c.ts.dag, NextArg(rs, a));
    if (!c.place || !c.label)
        return false;
    c.feature = lv_find(structure_chain(*c.ts.dag, c.place), c.label);
    c.source = c.feature ? dag_seen_value(*c.ts.dag, c.place->dag, c.feature->updptr) : nullptr;
    return c.source != nullptr;
}

int boolean(uintptr_t* result, bool v)
{
    *result = v ? 1 : 0;
    return RK_BOOLEAN;
}

} // namespace

// When the chart has a thread DAG, its atom or set under the pair label decides, and any other
// type gives no categories. Otherwise the comma-separated setting is split, and an empty name
// yields 0 so that later positions keep their numbers. For example, "A,,B" gives [A, 0, B], "A,"
// gives [A, 0], and "" gives [0].
std::vector<symbol_id> word_choice_subjects(const TransferState& ts)
{
    const ChartState& cs = *ts.chart;
    if (DHNODE* t = cs.thread_dag) {
        VALNODE* v = seen(*ts.dag, t, t->headlvn, pair_label);
        return v && (v->type == VT_ATOM || is_set_type(v->type)) ? atoms_of(v) : std::vector<symbol_id>{};
    }
    std::vector<symbol_id> out;
    size_t start = 0;
    while (start <= run_settings().subject_categories.size()) {
        size_t end = run_settings().subject_categories.find(',', start);
        if (end == std::string::npos)
            end = run_settings().subject_categories.size();
        std::string name = run_settings().subject_categories.substr(start, end - start);
        out.push_back(name.empty() ? 0 : label_id(*ts.dict, name.c_str()));
        start = end + 1;
    }
    return out;
}

void word_choice_reset_run(TransferState& ts)
{
    ts.choice_general_priority = 0;
    ts.choice_trace_started = false;
    ts.choice_writes_allowed = 1;
    ts.choice_apply = 1;
    ts.choice_form_fixed = 0;
    ts.choice_form_number = 0;
}

int word_choice(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF* x0, DAGREF* x1)
{
    // Outside a transfer there is no state to act on, so the call gives false.
    TransferState* run = run_transfer();
    if (!run)
        return boolean(result, false);
    TransferState& ts = *run;
    // A form number fixed by slot 13 lasts only until the next word_choice call.
    ts.choice_form_fixed = 0;
    Call c(ts);
    c.x0 = x0;
    if (!read_place(rs, c, call) || !x1 || !x0)
        return boolean(result, false);
    // WORT transfers read the alternatives from the transfer's owner; otherwise they come from
    // x1's DAG.
    c.owner = ts.transfer_target_label == L(FL_WORT) ? ts.transfer_owner : x1->dag;
    if (!c.owner)
        return boolean(result, false);
    // Inside a MATCH (writes barred), or for a deleted source word, the call succeeds without
    // changing anything.
    if (!ts.choice_writes_allowed || is_delete(c.source))
        return boolean(result, true);
    VALNODE* list = ts.transfer_target_label
                        ? seen(*ts.dag, c.owner, c.owner->headlvn, ts.transfer_target_label)
                        : nullptr;
    if (!list || list->type != VT_LIST)
        return boolean(result, false);

    // The memo is used only when it is active and the first key is nonzero.
    const bool keyed = choice_memo_active(ts) && ts.transfer_memo_key1;
    if (keyed || (run_settings().option_word & OPT_HBIAS_MODE))
        ++ts.choice_effects; // the memo and the preference model keep state of their own
    if (keyed && replay(c, list))
        return boolean(result, true);

    int remembered = -1, fallback = -1;
    bool ok = false;
    bool searched = false;
    // Under the HBIAS mode, two or more eligible entries go to choose. None eligible goes to
    // fallback_pick. Exactly one eligible entry falls through to the ordered search.
    if (run_settings().option_word & OPT_HBIAS_MODE) {
        if (!build_table(c, list))
            return boolean(result, false);
        int eligible = screen(c);
        if (eligible >= 2) {
            uint16_t out;
            VALNODE* form = choose(c, 0, 0, out);
            if (!form)
                return boolean(result, false);
            Alt& a = c.table[out];
            if (a.fire) {
                uintptr_t r = 0;
                // The stored FIRE runs with the chosen alternative's features as its second
                // context; failure or a false result fails the call before anything is placed.
                if (FERun(rs, &r, a.fire, x0, features_ref(c, a)) == RK_FAIL || !r)
                    return boolean(result, false);
            }
            // A FIRE that cleared the apply flag leaves the choice remembered but not placed.
            if (ts.choice_apply)
                place_form(c, a, form);
            remembered = a.member;
            ok = true;
            searched = true;
        } else if (eligible == 0) {
            ok = fallback_pick(c, -1);
            searched = true;
        }
    } else if (!build_table(c, list)) {
        return boolean(result, false);
    }
    if (!searched) {
        Outcome o = ordered_search(c, true, fallback, remembered);
        if (o == kFailed)
            return boolean(result, false);
        ok = o == kDone || fallback_pick(c, fallback);
    }
    // Only choices that carry a list position are stored; fallback_pick never sets one.
    if (remembered >= 0 && keyed)
        choice_memo_store(c.ts, uint16_t(remembered));
    return boolean(result, ok);
}

// Runs the ordered search without memo, screening or menu. A missing source or list gives 65535,
// and a table with no usable member gives 0.
uint16_t word_search(RulesState& rs, TransferState& ts, DHNODE* owner, symbol_id alternatives, DAGREF* x0,
                     DAGREF* place, symbol_id label, uint16_t& chosen, bool use_sense_filter)
{
    chosen = kNone;
    Call c(ts);
    c.rs = &rs;
    c.owner = owner;
    c.x0 = x0;
    c.place = place;
    c.label = label;
    c.feature = place ? lv_find(structure_chain(*ts.dag, place), label) : nullptr;
    c.source = c.feature ? dag_seen_value(*ts.dag, place->dag, c.feature->updptr) : nullptr;
    VALNODE* list = owner ? seen(*ts.dag, owner, owner->headlvn, alternatives) : nullptr;
    if (!c.source || !list || list->type != VT_LIST)
        return 65535;
    if (!build_table(c, list))
        return 0;
    int fallback = -1, remembered = -1;
    Outcome o = ordered_search(c, use_sense_filter, fallback, remembered);
    if (o == kFailed)
        return 65535;
    if (remembered >= 0)
        chosen = uint16_t(remembered);
    return o == kDone ? 1 : 0;
}

int rechoose_word(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF* x0, DAGREF* x1)
{
    TransferState* run = run_transfer();
    if (!run)
        return boolean(result, false);
    TransferState& ts = *run;
    Call c(ts);
    // A deleted word counts as absent, so a pre-test (descent mode 0, where the call only asks)
    // gives false for it just as the body would, rather than the true an unasked pre-test gives.
    if (!read_place(rs, c, call) || is_delete(c.source))
        return boolean(result, false);
    // Outside descent mode 1 the call only asks, and a present, undeleted word answers true.
    if (rs.descent_mode != 1)
        return boolean(result, true);
    // A missing owner makes word_search return 65535, which gives false here.
    DHNODE* owner = ts.transfer_target_label == L(FL_WORT) ? ts.transfer_owner : x1 ? x1->dag : nullptr;
    uint16_t chosen = 0;
    return boolean(result, word_search(rs, ts, owner, L(FL_IDIOT), x0, c.place, c.label, chosen, false) == 1);
}

int set_choice_number(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    TransferState* ts = run_transfer();
    if (!ts)
        return boolean(result, false);
    // The argument's symbol id, truncated to 16 bits, becomes the form number pick_form walks to.
    // The fixed flag keeps the HBIAS mode from choosing among the forms itself.
    ts->choice_form_number = uint16_t(arg_symbol(*ts->dag, GetArg(rs, 1, call)));
    ts->choice_form_fixed = 1;
    return boolean(result, true);
}

int clear_choice_flag(RulesState&, uintptr_t* result, FunctionCall*, DAGREF*, DAGREF*)
{
    TransferState* ts = run_transfer();
    if (!ts)
        return boolean(result, false);
    // Read by ordered_search, screen's caller and replay: the current choice is decided and
    // remembered, but no form is placed.
    ts->choice_apply = 0;
    return boolean(result, true);
}
