/*
 * Core built-in rule functions that read, test and write features of DAG structures, plus the
 * argument helpers they and other parts of the engine share. A built-in reads its call with
 * GetArg/NextArg and converts arguments through arg_structure, arg_symbol and arg_value. The
 * feature-assignment family gathers S, L and V through read_slv. Writes happen only when
 * descent_mode is 1; otherwise the same checks run and only the truth value is returned. Every
 * write goes through before_write, which raises the update number and tracks the DAG. A deletion
 * writes the shared DELETE atom, which feature_value reads as absent. builtins_install_core puts
 * these functions into builtin_table by name.
 */
#include "engine/rules/builtins.h"

#include <cstring>
#include <vector>

#include "engine/dag/symbols.h"
#include "engine/dag/unify.h"
#include "engine/rules/Func_tab.h"
#include "engine/base/wiring.h"
#include "engine/rules/interp.h"
#include "engine/rules/paths.h"
#include "engine/base/release_hooks.h"
#include "engine/base/settings.h"
#include "engine/memory/memprims.h"
#include "engine/segment/vocab.h"

// Declared here because stamp_serial, inside the anonymous namespace, calls it before its
// definition further down.
static void before_write(DagStoreState& ds, DHNODE* dag);

namespace
{

// The DELETE atom of the sentence arena, made once per arena (a cache: it goes with the arena).
VALNODE* sentence_delete = nullptr;
// Registered as a release hook when the atom is made, so the next delete_value after the arena
// goes makes a fresh one.
void forget_sentence_delete()
{
    sentence_delete = nullptr;
}
// Serial numbers start again with each sentence.
void forget_serial(void* rules)
{
    // The next stamp_serial after the reset stamps 1.
    static_cast<RulesState*>(rules)->serial_counter = 0;
}

// Every built-in here returns RK_BOOLEAN, a non-zero kind, so a false test is a successful call
// with value 0, not the failure kind 0.
int boolean(uintptr_t* result, bool v)
{
    *result = v ? 1 : 0;
    return RK_BOOLEAN;
}

bool is_delete(const VALNODE* v)
{
    return v && v->type == VT_ATOM && val_atom(v) == sym_DELETE();
}
// An absent value counts as open, and so does a deleted one, because feature_value reports DELETE
// as null.
bool is_open(const VALNODE* v)
{
    return !v || (v->type == VT_ATOM && is_soft_atom(val_atom(v)));
}

// S, L and V of the feature-assignment family.
struct SLV {
    DAGREF* s = nullptr;
    // 0 when the second argument gives no symbol; read_slv then fails.
    symbol_id label = 0;
    // What S's DAG sees at S, read for the feature; `seen_valid` while nothing has changed since.
    const VALNODE* seen = nullptr;
    bool seen_valid = false;
    // L's label node in S's chain, or null when S has no such feature yet; the writers then add
    // one.
    LVNODE* feature = nullptr;
    VALNODE* current = nullptr; // visible value of L (null when absent or deleted)
    // V, built from the third argument by arg_value.
    VALNODE* v = nullptr;
    ArgNode* next = nullptr; // the argument after V
};

// Reads S from position 1, then L, then, unless with_value is false, V. list_length_is passes
// false because its third argument is a count. A boolean built-in fails whenever this returns
// false.
bool read_slv(RulesState& rs, FunctionCall* call, SLV& x, bool with_value = true)
{
    DagStoreState& ds = rules_dag(rs);
    ArgNode* a = GetArg(rs, 1, call);
    x.s = arg_structure(a);
    ArgNode* l = NextArg(rs, a);
    x.label = arg_symbol(ds, l);
    if (!x.s || !x.label)
        return false;
    // With an update pointer S names a place inside its DAG, and L is looked up in the value seen
    // there, only when that value is a DAG. Without one, S is the DAG's top and L is looked up in
    // its head chain.
    if (x.s->upd) {
        x.seen = structure_value(ds, x.s);
        x.seen_valid = true;
        x.feature = x.seen && x.seen->type == VT_DAG ? lv_find(val_chain(x.seen), x.label) : nullptr;
    } else {
        x.feature = lv_find(x.s->dag->headlvn, x.label);
    }
    x.current = feature_value(ds, x.s, x.feature);
    if (!with_value)
        return true;
    ArgNode* v = l ? l->next : nullptr;
    DHNODE* from = nullptr;
    x.v = arg_value(ds, v, from);
    if (!x.v)
        return false;
    // When a DAG or list value comes from another DAG and will be written, that DAG's update lists
    // are merged into S's DAG first, so that S's DAG sees the versions the value's nodes refer to.
    if (from && from != x.s->dag && rs.descent_mode == 1 && (x.v->type == VT_DAG || x.v->type == VT_LIST)) {
        merge_update_lists(ds, x.s->dag, from, UNIFY_LAX, 0, 1);
        x.seen_valid = false; // the merged numbers may show S other versions
    }
    x.next = v ? v->next : nullptr;
    return true;
}

// Writes V only when L is absent, deleted or a soft atom; any other value makes the call false
// without a write.
int set_if_open(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    DagStoreState& ds = rules_dag(rs);
    SLV x;
    if (!read_slv(rs, call, x))
        return boolean(result, false);
    if (!is_open(x.current))
        return boolean(result, false);
    if (rs.descent_mode == 1)
        feature_write(ds, x.s, x.label, x.feature, x.v);
    return boolean(result, true);
}

// Puts V at the front of L's list. An absent or soft-atom L starts a new one-element list; any
// other non-list value fails.
int add_to_list(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    DagStoreState& ds = rules_dag(rs);
    SLV x;
    if (!read_slv(rs, call, x))
        return boolean(result, false);
    if (x.current && x.current->type != VT_LIST && !is_open(x.current))
        return boolean(result, false);
    if (rs.descent_mode != 1)
        return boolean(result, true);
    // The new cell links to the old first cell, so the existing cells are reused behind it, not
    // copied.
    CLNODE* first = dag_alloc_clnode(ds, true);
    first->nxtupdptr->valptr = x.v;
    int count = 1;
    if (x.current && x.current->type == VT_LIST) {
        first->cllink = val_list(x.current);
        count += x.current->length;
        // The front cell's index is the new length: with a 2-element list, count becomes 3 and the
        // new cell gets index 3.
        first->index = static_cast<uint16_t>(count);
    } else {
        first->index = 1;
    }
    VALNODE* list = valnode_make(ds, VT_LIST, static_cast<int16_t>(count), 0);
    val_set_ptr(list, first);
    feature_write(ds, x.s, x.label, x.feature, list);
    // The element was made before the write raised the update number; it takes the new one, the
    // number the written DAG lists, or a DAG that is not the newest would not see it.
    first->nxtupdptr->updnum = ds.update_number;
    return boolean(result, true);
}

// Deletes a feature; a nested structure that goes is reported to transfer, which stops giving
// expressions a place inside it.
void delete_reported(DagStoreState& ds, DAGREF* s, LVNODE* f, VALNODE* current)
{
    // The deletion is written before the report, so transfer is told only after the feature reads
    // as absent.
    feature_delete(ds, s, f);
    if (current && current->type == VT_DAG && wiring().structure_deleted)
        wiring().structure_deleted(val_chain(current));
}

// True without a write when L is already absent; false when L holds something other than V;
// otherwise L is deleted.
int delete_if_equal(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    DagStoreState& ds = rules_dag(rs);
    SLV x;
    if (!read_slv(rs, call, x))
        return boolean(result, false);
    if (!x.current)
        return boolean(result, true);
    if (!value_equal(x.current, x.v))
        return boolean(result, false);
    if (rs.descent_mode == 1)
        delete_reported(ds, x.s, x.feature, x.current);
    return boolean(result, true);
}

int set_feature(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    DagStoreState& ds = rules_dag(rs);
    SLV x;
    if (!read_slv(rs, call, x))
        return boolean(result, false);
    if (rs.descent_mode == 1) {
        // seen is reused only when read_slv did not merge update lists, since a merge can change
        // what S shows.
        if (x.seen_valid)
            feature_write_seen(ds, x.s, x.label, x.feature, x.v, x.seen);
        else
            feature_write(ds, x.s, x.label, x.feature, x.v);
    }
    return boolean(result, true);
}

// Arguments are S, L, V, L2, V2: when L equals V, L2 is set to V2 and then L is deleted. An absent
// L gives true with no write, but L2 and V2 must still be readable.
int replace_feature(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    DagStoreState& ds = rules_dag(rs);
    SLV x;
    if (!read_slv(rs, call, x))
        return boolean(result, false);
    symbol_id l2 = arg_symbol(ds, x.next);
    DHNODE* from = nullptr;
    VALNODE* v2 = arg_value(ds, x.next ? x.next->next : nullptr, from);
    if (!l2 || !v2)
        return boolean(result, false);
    if (!x.current)
        return boolean(result, true);
    if (!value_equal(x.current, x.v))
        return boolean(result, false);
    if (rs.descent_mode == 1) {
        feature_write(ds, x.s, l2, structure_feature(ds, x.s, l2), v2);
        feature_delete(ds, x.s, x.feature);
    }
    return boolean(result, true);
}

// Calls fn on each label of an L-or-A argument (one symbol, or the atoms of an array) until it
// returns true; whether one did. Read in place: no list is made.
template <class Fn> bool any_label(DagStoreState& ds, ArgNode* a, Fn fn)
{
    // A non-array argument is one symbol; an array is read as a value and tried atom by atom, or
    // as one atom.
    if (!a)
        return false;
    if (a->kind != RK_ARRAY) {
        symbol_id s = arg_symbol(ds, a);
        return s && fn(s);
    }
    DHNODE* from = nullptr;
    VALNODE* v = arg_value(ds, a, from);
    if (v && is_set_type(v->type)) {
        for (int i = 0; i < v->length; ++i)
            if (fn(val_set_atom_at(v, i)))
                return true;
    } else if (v && v->type == VT_ATOM) {
        return fn(val_atom(v));
    }
    return false;
}

// The labels as a list, for a caller that writes while it goes through them.
std::vector<symbol_id> label_set(DagStoreState& ds, ArgNode* a)
{
    // The callback always returns false, so every label is collected.
    std::vector<symbol_id> out;
    any_label(ds, a, [&](symbol_id l) {
        out.push_back(l);
        return false;
    });
    return out;
}

// The labels are collected before any write. Only features that are present are deleted, each one
// reported through delete_reported.
int delete_features(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    DagStoreState& ds = rules_dag(rs);
    ArgNode* a = GetArg(rs, 1, call);
    DAGREF* s = arg_structure(a);
    std::vector<symbol_id> labels = label_set(ds, NextArg(rs, a));
    if (!s || labels.empty())
        return boolean(result, false);
    if (rs.descent_mode == 1) {
        for (symbol_id l : labels) {
            LVNODE* f = structure_feature(ds, s, l);
            if (VALNODE* v = feature_value(ds, s, f))
                delete_reported(ds, s, f, v);
        }
    }
    return boolean(result, true);
}

int has_any_feature(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    DagStoreState& ds = rules_dag(rs);
    ArgNode* a = GetArg(rs, 1, call);
    DAGREF* s = arg_structure(a);
    if (!s)
        return boolean(result, false);
    return boolean(result, any_label(ds, NextArg(rs, a), [&](symbol_id l) {
                       return feature_value(ds, s, structure_feature(ds, s, l)) != nullptr;
                   }));
}

// The first label with a present value wins, and its value's place in S's DAG becomes the selected
// word.
int select_feature(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    DagStoreState& ds = rules_dag(rs);
    ArgNode* a = GetArg(rs, 1, call);
    DAGREF* s = arg_structure(a);
    if (!s)
        return boolean(result, false);
    return boolean(result, any_label(ds, NextArg(rs, a), [&](symbol_id l) {
                       LVNODE* f = structure_feature(ds, s, l);
                       if (!feature_value(ds, s, f))
                           return false;
                       int found = 0;
                       UPDNODE* u = dag_get_value(ds, s->dag, f->updptr, found);
                       select_word_ref(rs, dagref_new(ds, s->dag, u));
                       return true;
                   }));
}

// A found-places argument selects its first entry; any other argument must be a structure, whose
// own place is selected.
int select_found_place(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    DagStoreState& ds = rules_dag(rs);
    ArgNode* a = GetArg(rs, 1, call);
    if (!a)
        return boolean(result, false);
    if (a->kind == RK_FOUND_PLACES) {
        auto* f = reinterpret_cast<FoundPlaces*>(a->value);
        if (!f || f->count < 1)
            return boolean(result, false);
        DAGREF* r = found_place_ref(rs, f->entries[0], f->dag);
        if (!r)
            return boolean(result, false);
        select_word_ref(rs, r);
        return boolean(result, true);
    }
    DAGREF* s = arg_structure(a);
    if (!s)
        return boolean(result, false);
    select_word_ref(rs, dagref_new(ds, s->dag, s->upd));
    return boolean(result, true);
}

// A DAG-list argument selects its first DAG; otherwise the argument must be a structure.
int select_dag(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    DagStoreState& ds = rules_dag(rs);
    ArgNode* a = GetArg(rs, 1, call);
    if (!a)
        return boolean(result, false);
    DAGREF* s = nullptr;
    if (a->kind == RK_DAG_LIST) {
        auto** list = reinterpret_cast<DAGREF**>(a->value);
        s = list ? list[0] : nullptr;
    } else {
        s = arg_structure(a);
    }
    if (!s)
        return boolean(result, false);
    select_word_ref(rs, dagref_new(ds, s->dag, s->upd));
    return boolean(result, true);
}

int list_length_is(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    DagStoreState& ds = rules_dag(rs);
    SLV x;
    if (!read_slv(rs, call, x, false))
        return boolean(result, false);
    // The count is the third argument. read_slv was called without a value and did not set next,
    // so the count is found by stepping from position 1.
    ArgNode* n = NextArg(rs, NextArg(rs, GetArg(rs, 1, call)));
    if (!n)
        return boolean(result, false);
    uintptr_t want = arg_symbol(ds, n);
    uintptr_t have = 0;
    // Only cells whose visible value exists and is not DELETE count: a 3-cell list with one
    // deleted cell has length 2. An absent L therefore matches a count of 0.
    if (x.current && x.current->type == VT_LIST) {
        for (CLNODE* c = val_list(x.current); c; c = c->cllink) {
            VALNODE* v = dag_seen_value(ds, x.s->dag, c->nxtupdptr);
            if (v && !is_delete(v))
                ++have;
        }
    } // a value that is not a list counts 0
    return boolean(result, have == want);
}

int element_matched(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    DagStoreState& ds = rules_dag(rs);
    ArgNode* a = GetArg(rs, 1, call);
    symbol_id cat = arg_symbol(ds, a);
    ArgNode* b = NextArg(rs, a);
    if (!b || !rs.current_application)
        return boolean(result, false);
    // The category and occurrence name one element of the applied rule; the test is whether any
    // constituent of the current application belongs to it.
    int el = application_element(rs, cat, arg_symbol(ds, b));
    if (!el)
        return boolean(result, false);
    for (int i = 0; i < rs.current_application->count; ++i)
        if (rs.current_application->constituents[i].element == el)
            return boolean(result, true);
    return boolean(result, false);
}

// The constituents of the rule element named by a call's category and occurrence arguments, in
// surface order; `exists` tells whether the applied rule has such an element.
std::vector<const Constituent*> element_constituents(RulesState& rs, FunctionCall* call, bool& exists)
{
    DagStoreState& ds = rules_dag(rs);
    std::vector<const Constituent*> out;
    ArgNode* a = GetArg(rs, 1, call);
    symbol_id cat = arg_symbol(ds, a);
    ArgNode* b = NextArg(rs, a);
    const RuleApplication* app = rs.current_application;
    // With no occurrence argument or no current application, el is 0: exists is false and the list
    // stays empty.
    int el = b && app ? application_element(rs, cat, arg_symbol(ds, b)) : 0;
    exists = el != 0;
    for (int i = 0; el && i < app->count; ++i)
        if (app->constituents[i].element == el)
            out.push_back(&app->constituents[i]);
    return out;
}

// True when the rule has no such element, or when any of its constituents spans words that
// vocab_span_covered reports as not covered.
int element_uncovered(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    bool exists = false;
    std::vector<const Constituent*> cs = element_constituents(rs, call, exists);
    if (!exists)
        return boolean(result, true);
    for (const Constituent* c : cs)
        if (!vocab_span_covered(c->first, c->last))
            return boolean(result, true);
    return boolean(result, false);
}

int element_word_status(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    bool exists = false;
    for (const Constituent* c : element_constituents(rs, call, exists)) {
        // Only single-word constituents are tested, and the first multi-word one stops the scan,
        // so single-word constituents after it are not looked at.
        if (c->first != c->last)
            break;
        if (vocab_test(c->first))
            return boolean(result, true);
    }
    return boolean(result, false);
}

// S must name a place inside its DAG: the top has no update pointer and fails. The hook resets the
// counter when the sentence's memory is released, so numbers run 1, 2, 3 within a sentence.
int stamp_serial(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    DagStoreState& ds = rules_dag(rs);
    DAGREF* s = arg_structure(GetArg(rs, 1, call));
    if (!s || !s->upd)
        return boolean(result, false);
    release_hook_register(ReleaseStep::FrehpsAlways, forget_serial, &rs);
    ++rs.serial_counter;
    before_write(ds, s->dag);
    dag_add_value(ds, s->dag, s->upd, valnode_make(ds, VT_ATOM, 1, rs.serial_counter), false);
    return boolean(result, true);
}

int always_true(RulesState&, uintptr_t* result, FunctionCall*, DAGREF*, DAGREF*)
{
    return boolean(result, true);
}
int in_generation(RulesState&, uintptr_t* result, FunctionCall*, DAGREF*, DAGREF*)
{
    return boolean(result, run_settings().generation_mode != 0);
}
int pop_tables(RulesState&, uintptr_t* result, FunctionCall*, DAGREF*, DAGREF*)
{
    return boolean(result, (run_settings().option_word & OPT_POP_TABLES) != 0);
}
// Each argument is evaluated through ArgValue and its value dropped; the call is always true.
int ignore_arguments(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    for (ArgNode* a = GetArg(rs, 1, call); a; a = a->next)
        (void)ArgValue(rs, a);
    return boolean(result, true);
}

} // namespace

// One DELETE atom per arena is shared by every deletion. The release hook clears the cache when
// the arena goes.
VALNODE* delete_value(DagStoreState& ds)
{
    if (!sentence_delete) {
        release_hook_register(ReleaseStep::FrehpsAlways, forget_sentence_delete);
        sentence_delete = valnode_make(ds, VT_ATOM, 1, sym_DELETE());
    }
    return sentence_delete;
}

// Only RK_DAG arguments whose reference has a DAG count; the update pointer may still be null,
// meaning the DAG's top.
DAGREF* arg_structure(ArgNode* a)
{
    if (!a || a->kind != RK_DAG)
        return nullptr;
    auto* r = reinterpret_cast<DAGREF*>(a->value);
    return r && r->dag ? r : nullptr;
}

// Constants carry their symbol directly. A stored atom or number is read from its DAG place and
// gives 0 unless that value is an atom. Every other kind gives 0, so 0 also means failure.
symbol_id arg_symbol(DagStoreState& ds, ArgNode* a)
{
    if (!a)
        return 0;
    switch (a->kind) {
    case RK_CONSTANT:
        return static_cast<symbol_id>(a->value);
    case RK_ATOM:
    case RK_NUMBER: {
        if (a->stored) {
            auto* r = reinterpret_cast<DAGREF*>(a->value);
            VALNODE* v = r ? dag_seen_value(ds, r->dag, r->upd) : nullptr;
            return v && v->type == VT_ATOM ? val_atom(v) : 0;
        }
        return static_cast<symbol_id>(a->value);
    }
    default:
        return 0;
    }
}

VALNODE* arg_value(DagStoreState& ds, ArgNode* a, DHNODE*& from)
{
    from = nullptr;
    if (!a)
        return nullptr;
    if (a->kind == RK_DAG || a->stored) {
        auto* r = reinterpret_cast<DAGREF*>(a->value);
        if (!r || !r->dag)
            return nullptr;
        from = r->dag;
        // A reference to the top has no value node, so one is built over the head chain, with its
        // length the label count: 3 labels give length 3.
        if (!r->upd) {
            VALNODE* v = valnode_make(ds, VT_DAG, 0, 0);
            int n = 0;
            for (LVNODE* l = r->dag->headlvn; l; l = l->lvlink)
                ++n;
            v->length = static_cast<int16_t>(n);
            val_set_ptr(v, r->dag->headlvn);
            return v;
        }
        return dag_seen_value(ds, r->dag, r->upd);
    }
    switch (a->kind) {
    case RK_CONSTANT:
    case RK_ATOM:
    case RK_NUMBER:
        return valnode_make(ds, VT_ATOM, 1, static_cast<uint32_t>(a->value));
    case RK_STRING: {
        const char* s = reinterpret_cast<const char*>(a->value);
        size_t n = s ? std::strlen(s) : 0;
        VALNODE* v = valnode_make(ds, VT_STRING, static_cast<int16_t>(n), 0);
        // Strings of up to 4 bytes are kept in the node's word; longer ones are copied into DAG
        // memory. No terminator is copied, and the length lives in the node.
        if (n <= 4) {
            std::memcpy(&v->word, s, n);
        } else {
            void* p = dag_alloc_bytes(ds, n);
            std::memcpy(p, s, n);
            val_set_ptr(v, p);
        }
        return v;
    }
    default:
        return nullptr;
    }
}

// The top's chain when S has no update pointer, else the sub-DAG at S's place.
LVNODE* structure_chain(DagStoreState& ds, const DAGREF* s)
{
    if (!s || !s->dag)
        return nullptr;
    if (!s->upd)
        return s->dag->headlvn;
    return dag_subdag(ds, s->dag, s->upd);
}

const VALNODE* structure_value(DagStoreState& ds, const DAGREF* s)
{
    return s && s->dag && s->upd ? dag_seen_value(ds, s->dag, s->upd) : nullptr;
}

LVNODE* structure_feature(DagStoreState& ds, const DAGREF* s, symbol_id label)
{
    return lv_find(structure_chain(ds, s), label);
}

// A DELETE value is reported as null, so deleted features read exactly like absent ones.
VALNODE* feature_value(DagStoreState& ds, const DAGREF* s, LVNODE* f)
{
    if (!s || !f)
        return nullptr;
    VALNODE* v = dag_seen_value(ds, s->dag, f->updptr);
    return is_delete(v) ? nullptr : v;
}

// Every write raises the number and marks the DAG touched, with update tracking on so that the
// rule's changes can be folded into one number when it has run. Tracking starts at the first
// write's own number: a version made at the number before it (a sub-structure that the path to
// this write created, say) was not recorded, and folding that number away would hide it.
static void before_write(DagStoreState& ds, DHNODE* dag)
{
    update_bump(ds, 1);
    if (!(ds.update_record_versions && ds.update_record_heads))
        update_tracking_start(ds);
    dag_touch(ds, dag);
    update_track_head(ds, dag);
}

namespace
{
// `seen`: the structure's value read before the write, or null to read it after.
bool write_feature(DagStoreState& ds, DAGREF* s, symbol_id label, LVNODE* f, VALNODE* v,
                   const VALNODE* const* seen)
{
    // A trial sees versions of its own number unlisted: they hide once the write raises it.
    if (ds.dag_trial)
        seen = nullptr;
    before_write(ds, s->dag);
    // An existing feature just gets V as a new version on its own update pointer.
    if (f) {
        dag_add_value(ds, s->dag, f->updptr, v, true);
        return true;
    }
    LVNODE* n = dag_alloc_lvnode(ds, true);
    n->label = label;
    n->updptr->valptr = v;
    // At the top a new label is appended at the end of the head chain, so existing features keep
    // their order.
    if (!s->upd) {
        LVNODE** tail = &s->dag->headlvn;
        while (*tail)
            tail = &(*tail)->lvlink;
        *tail = n;
        return true;
    }
    // The write's fresh number is in no ring yet: the structure shows what it showed before.
    const VALNODE* cur = seen ? *seen : dag_seen_value(ds, s->dag, s->upd);
    // A value that is neither a DAG, a soft atom nor absent cannot take features, so the write
    // fails. The update number has already been raised by then.
    if (cur && cur->type != VT_DAG && !(cur->type == VT_ATOM && is_soft_atom(val_atom(cur))))
        return false;
    // The new label goes in front of the existing chain, and a new DAG value one longer is added
    // as S's next version: 2 features become 3.
    int len = 1;
    if (cur && cur->type == VT_DAG) {
        n->lvlink = val_chain(cur);
        len += cur->length;
    }
    VALNODE* nv = valnode_make(ds, VT_DAG, static_cast<int16_t>(len), 0);
    val_set_ptr(nv, n);
    dag_add_value(ds, s->dag, s->upd, nv, true);
    return true;
}
} // namespace

bool feature_write(DagStoreState& ds, DAGREF* s, symbol_id label, LVNODE* f, VALNODE* v)
{
    return write_feature(ds, s, label, f, v, nullptr);
}

bool feature_write_seen(DagStoreState& ds, DAGREF* s, symbol_id label, LVNODE* f, VALNODE* v,
                        const VALNODE* seen)
{
    return write_feature(ds, s, label, f, v, &seen);
}

// Nothing is unlinked: the label gets a new version whose value is the shared DELETE atom.
void feature_delete(DagStoreState& ds, DAGREF* s, LVNODE* f)
{
    before_write(ds, s->dag);
    dag_add_value(ds, s->dag, f->updptr, delete_value(ds), true);
}

// Lets other parts of the engine write with the same update bump and tracking as the built-ins
// here.
void builtin_before_write(DagStoreState& ds, DHNODE* dag)
{
    before_write(ds, dag);
}

void select_word_ref(RulesState& rs, DAGREF* r)
{
    selected_word_set(rs, r);
}

void builtins_install_core()
{
    struct {
        const char* name;
        BuiltinFn fn;
    } const core[] = {
        {"select_found_place", select_found_place},
        {"select_dag", select_dag},
        {"set_if_open", set_if_open},
        {"add_to_list", add_to_list},
        {"delete_features", delete_features},
        {"delete_if_equal", delete_if_equal},
        {"set_feature", set_feature},
        {"replace_feature", replace_feature},
        {"always_true", always_true},
        {"has_any_feature", has_any_feature},
        {"in_generation", in_generation},
        {"element_matched", element_matched},
        {"list_length_is", list_length_is},
        {"ignore_arguments", ignore_arguments},
        {"select_feature", select_feature},
        {"stamp_serial", stamp_serial},
        {"pop_tables", pop_tables},
        {"element_uncovered", element_uncovered},
        {"element_word_status", element_word_status},
    };
    // Only the function pointer is set; the slot's name and argument rows come from the table, so
    // each name must already be in it.
    for (auto& c : core)
        builtin_table[builtin_slot(c.name)].function = c.fn;
}
