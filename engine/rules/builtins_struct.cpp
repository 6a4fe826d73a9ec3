// Built-ins that rearrange structures, lists, atom sets and strings inside rule and transfer DAGs.
// Writes happen only in descent mode 1; a pre-test (mode 0) sees the same truth value and
// changes nothing.
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "engine/dag/goodulst.h"
#include "engine/dag/symbols.h"
#include "engine/dag/unify.h"
#include "engine/rules/Func_tab.h"
#include "engine/rules/builtins.h"
#include "engine/rules/interp.h"
#include "engine/rules/paths.h"
#include "engine/base/settings.h"
#include "engine/base/wiring.h"

// Returns null when the wiring installs no control_labels hook, so callers must treat a missing
// table as "no labels".
DHNODE* control_labels_dag()
{
    return wiring().control_labels ? wiring().control_labels() : nullptr;
}

namespace
{

// Stores the truth value as 0 or 1 in *result and returns the RK_BOOLEAN kind, which every
// built-in here returns so the interpreter reads *result as a truth value.
int boolean(uintptr_t* result, bool v)
{
    *result = v ? 1 : 0;
    return RK_BOOLEAN;
}

bool is_delete(const VALNODE* v)
{
    // A null value is not DELETE; only an atom equal to the DELETE symbol counts, so a set that
    // merely contains that atom does not.
    return v && v->type == VT_ATOM && val_atom(v) == sym_DELETE();
}

// The value at a place (a top-level place is a structure without a version of its own).
VALNODE* place_value(DagStoreState& ds, const DAGREF* s)
{
    // A reference without a DAG or without a version (a top-level structure) has no place value,
    // so this yields null and the caller falls back to the label chain where it needs one.
    if (!s || !s->dag || !s->upd)
        return nullptr;
    return dag_seen_value(ds, s->dag, s->upd);
}

// Transfer keeps nodes at places of its target structure; a value that moves takes them along.
void tell_moved(UPDNODE* from, UPDNODE* to)
{
    // Both the hook and both update nodes must be present; otherwise the move goes unreported and
    // nothing else changes.
    if (wiring().position_moved && from && to)
        wiring().position_moved(from, to);
}

// After S's value moved to another place, what looked at S looks there: the evaluation contexts
// and the selected-word DAG.
void redirect_to(DAGREF* ref, const DAGREF* s, DHNODE* dag, UPDNODE* place)
{
    // Skips S itself and any reference into another DAG; a context is moved only when its version
    // sits on the same ring as S's, compared by ring anchor, so references to other places in the
    // same DAG stay put.
    if (ref && ref != s && ref->dag == s->dag && ref->upd && ring_anchor(ref->upd) == ring_anchor(s->upd)) {
        ref->dag = dag;
        ref->upd = place;
    }
}
// Run before S's place is overwritten with DELETE, so the two evaluation contexts and the
// selected-word DAG follow the value rather than reading the deleted place.
void redirect_contexts(RulesState& rs, DAGREF* a, DAGREF* b, const DAGREF* s, DHNODE* dag, UPDNODE* place)
{
    // Null entries are passed through; redirect_to ignores them.
    for (DAGREF* ref : {a, b, rs.selected_word})
        redirect_to(ref, s, dag, place);
}

// Gives a place a new value as a new version.
void place_write(DagStoreState& ds, DAGREF* s, VALNODE* v)
{
    // The update number must be raised first; a value added under the old number would not be one
    // the DAG sees as newer than what it already holds.
    builtin_before_write(ds, s->dag);
    dag_add_value(ds, s->dag, s->upd, v, true);
}

// A value argument as a place: a structure or stored value as it is, anything else held in a
// structure of its own.
DAGREF* value_ref(DagStoreState& ds, ArgNode* a)
{
    // A missing argument gives null, which the callers treat as failure (or as true only in a
    // pre-test, in unifies_with).
    if (!a)
        return nullptr;
    if (DAGREF* s = arg_structure(a))
        return s;
    // A stored value's argument already carries a DAGREF pointer, so it is used as it stands.
    if (a->stored)
        return reinterpret_cast<DAGREF*>(a->value);
    DHNODE* from = nullptr;
    VALNODE* v = arg_value(ds, a, from);
    if (!v)
        return nullptr;
    // Builds a fresh DAG with one FS feature holding the value, so dag_compare can treat a plain
    // value like any other place.
    DHNODE* d = dhnode_new(ds, 1);
    LVNODE* l = dag_alloc_lvnode(ds, true);
    l->label = sym_FS();
    l->updptr->valptr = v;
    d->headlvn = l;
    int found = 0;
    // The reference gets a null version when the lookup does not find one; callers still receive a
    // non-null DAGREF.
    UPDNODE* u = dag_get_value(ds, d, l->updptr, found);
    return dagref_new(ds, d, found ? u : nullptr);
}

// A comparison that keeps nothing, whatever the descent mode.
int trial_compare(RulesState& rs, DAGREF* x, DAGREF* y, int op)
{
    // dag_compare keeps or discards its effects according to descent_mode, so it is forced to 0
    // for the call and the caller's mode is restored afterwards, whatever the result.
    uint16_t saved = rs.descent_mode;
    rs.descent_mode = 0;
    int r = dag_compare(rs, x, y, op, 0);
    rs.descent_mode = saved;
    return r;
}

// An atom gives one element, a set gives its elements in stored order, and null or any other type
// gives an empty vector.
std::vector<symbol_id> atoms_of(const VALNODE* v)
{
    std::vector<symbol_id> out;
    if (!v)
        return out;
    if (v->type == VT_ATOM)
        out.push_back(val_atom(v));
    else if (is_set_type(v->type))
        for (int i = 0; i < v->length; ++i)
            out.push_back(val_set_atom_at(v, i));
    return out;
}

// A set value of a type (one atom alone becomes an atom unless keep_type).
VALNODE* make_set(DagStoreState& ds, const std::vector<symbol_id>& atoms, uint16_t type,
                  bool keep_type = false)
{
    // With one atom and no keep_type the result is a plain atom, so intersecting {a b} with {a}
    // yields the atom a rather than a one-member set.
    if (atoms.size() == 1 && !keep_type)
        return valnode_make(ds, VT_ATOM, 1, atoms[0]);
    VALNODE* v = valnode_make(ds, type, int16_t(atoms.size()), 0);
    // A one-member set keeps its atom inline; larger sets point to an array in the DAG store.
    if (atoms.size() == 1) {
        val_set_atom(v, atoms[0]);
    } else {
        // The ids are copied into store memory because the vector's buffer is freed when the
        // caller's vector goes out of scope.
        auto* ids = static_cast<uint32_t*>(dag_alloc_bytes(ds, atoms.size() * sizeof(uint32_t)));
        std::memcpy(ids, atoms.data(), atoms.size() * sizeof(uint32_t));
        val_set_ptr(v, ids);
    }
    return v;
}

// The labels of a label-or-array argument.
std::vector<symbol_id> labels_of(DagStoreState& ds, ArgNode* a)
{
    if (!a)
        return {};
    // An array argument contributes each atom of its value; any other argument contributes its one
    // symbol, or nothing when arg_symbol returns 0.
    if (a->kind == RK_ARRAY) {
        DHNODE* from = nullptr;
        return atoms_of(arg_value(ds, a, from));
    }
    symbol_id s = arg_symbol(ds, a);
    return s ? std::vector<symbol_id>{s} : std::vector<symbol_id>{};
}

VALNODE* string_value(DagStoreState& ds, const std::string& s)
{
    return string_valnode(ds, s.data(), s.size());
}

std::string string_of(const VALNODE* v)
{
    // Uses the value's length, not a terminator, so v must be a non-null string node.
    return std::string(reinterpret_cast<const char*>(val_string(v)), size_t(v->length));
}

// ---- features ---------------------------------------------------------------------------------

int move_feature(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    // Arguments: structure S, label FROM, label TO; renames FROM to TO unless TO already holds a
    // value.
    DagStoreState& ds = rules_dag(rs);
    ArgNode* a = GetArg(rs, 1, call);
    DAGREF* s = arg_structure(a);
    // The third argument is reached by stepping twice from the first.
    symbol_id from = arg_symbol(ds, NextArg(rs, a)), to = arg_symbol(ds, NextArg(rs, NextArg(rs, a)));
    if (!s || !from || !to)
        return boolean(result, false);
    LVNODE* t = structure_feature(ds, s, to);
    // A TO that already has a value wins: the call succeeds and FROM is left untouched.
    if (feature_value(ds, s, t))
        return boolean(result, true);
    LVNODE* f = structure_feature(ds, s, from);
    VALNODE* fv = feature_value(ds, s, f);
    // An absent FROM is not a failure, and a pre-test stops here with the same true result it
    // would have in mode 1.
    if (!fv || rs.descent_mode != 1)
        return boolean(result, true);
    // TO has a feature node but no visible value (absent or DELETE), so FROM's value is written
    // there as a new version and FROM is deleted.
    if (t) {
        feature_write(ds, s, to, t, fv);
        feature_delete(ds, s, f);
    } else {
        // Without a TO node the FROM node is relabelled in place; the update number is raised
        // first so the change counts as a write to that DAG.
        builtin_before_write(ds, s->dag);
        f->label = to;
    }
    return boolean(result, true);
}

int gather_features(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    // Arguments: structure S, the labels to gather (one label or an array), and label INTO; the
    // present features move into a nested structure under INTO.
    DagStoreState& ds = rules_dag(rs);
    ArgNode* a = GetArg(rs, 1, call);
    DAGREF* s = arg_structure(a);
    std::vector<symbol_id> labels = labels_of(ds, NextArg(rs, a));
    symbol_id into = arg_symbol(ds, NextArg(rs, NextArg(rs, a)));
    if (!s || !into)
        return boolean(result, false);
    // The copies are chained through tail in the order the labels are listed; for labels A, B, C
    // with B absent, moved is 2 and the chain is A then C.
    LVNODE* chain = nullptr;
    LVNODE** tail = &chain;
    int moved = 0;
    for (symbol_id l : labels) {
        LVNODE* f = structure_feature(ds, s, l);
        VALNODE* v = feature_value(ds, s, f);
        if (!v)
            continue;
        // Counted before the mode check so that a pre-test and a real run agree on whether
        // anything would move.
        ++moved;
        if (rs.descent_mode != 1)
            continue;
        LVNODE* copy = dag_alloc_lvnode(ds, true);
        copy->label = l;
        copy->updptr->valptr = v;
        *tail = copy;
        tail = &copy->lvlink;
        // Each source feature is given DELETE once its value has been copied into the new chain.
        feature_delete(ds, s, f);
    }
    // With no present label nothing is written, but the call still succeeds.
    if (moved && rs.descent_mode == 1) {
        // The nested value's length is the number of copied features.
        VALNODE* v = valnode_make(ds, VT_DAG, int16_t(moved), 0);
        val_set_ptr(v, chain);
        feature_write(ds, s, into, structure_feature(ds, s, into), v);
        // The copies' versions are stamped with the number the write just raised, so they count as
        // current in S's DAG.
        for (LVNODE* l = chain; l; l = l->lvlink)
            l->updptr->updnum = ds.update_number; // made before the write raised the number
    }
    return boolean(result, true);
}

int unifies_with(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    // Arguments: a structure and a value; true when the two unify under op 4 in a trial that keeps
    // nothing.
    DagStoreState& ds = rules_dag(rs);
    ArgNode* a = GetArg(rs, 1, call);
    DAGREF* s = arg_structure(a);
    DAGREF* v = value_ref(ds, NextArg(rs, a));
    // A missing argument fails only in descent mode 1; a pre-test lets it pass.
    if (!s || !v)
        return boolean(result, rs.descent_mode == 0);
    return boolean(result, trial_compare(rs, s, v, 4));
}

int share_value(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    // Arguments: structure S and a target given as a structure or as a DAG list, of which only the
    // first entry is used; both must have a place of their own.
    DagStoreState& ds = rules_dag(rs);
    ArgNode* a = GetArg(rs, 1, call);
    DAGREF* s = arg_structure(a);
    ArgNode* b = NextArg(rs, a);
    DAGREF* t = nullptr;
    if (b && b->kind == RK_DAG_LIST) {
        auto** list = reinterpret_cast<DAGREF**>(b->value);
        t = list ? list[0] : nullptr;
    } else {
        t = arg_structure(b);
    }
    if (!s || !t || !s->upd || !t->upd)
        return boolean(result, false);
    // Each involved DAG's update number is raised, the shared one only once, before S's current
    // value is shared between the two places.
    if (rs.descent_mode == 1) {
        builtin_before_write(ds, s->dag);
        if (t->dag != s->dag)
            builtin_before_write(ds, t->dag);
        value_share(ds, s->upd, t->upd, place_value(ds, s), s->dag == t->dag);
    }
    return boolean(result, true);
}

int copy_features(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    // The first argument is either an array of labels or a single label that names a label list in
    // the control table; any other first argument leaves the label list empty.
    DagStoreState& ds = rules_dag(rs);
    ArgNode* a = GetArg(rs, 1, call);
    std::vector<symbol_id> labels;
    if (a && a->kind == RK_ARRAY) {
        labels = labels_of(ds, a);
    } else if (symbol_id one = arg_symbol(ds, a)) {
        // A single label names a list of labels in the control table.
        DHNODE* table = control_labels_dag();
        LVNODE* l = table ? lv_find(table->headlvn, one) : nullptr;
        VALNODE* v = l ? dag_seen_value(ds, table, l->updptr) : nullptr;
        // A missing table, entry or value makes the call a successful no-op.
        if (!v)
            return boolean(result, true);
        labels = atoms_of(v);
    }
    // Turns an argument into places: each entry of a null-terminated DAG list, or the one
    // structure it names; anything else gives none.
    auto places = [](ArgNode* x) {
        std::vector<DAGREF*> out;
        if (x && x->kind == RK_DAG_LIST) {
            for (auto** p = reinterpret_cast<DAGREF**>(x->value); p && *p; ++p)
                out.push_back(*p);
        } else if (DAGREF* s = arg_structure(x)) {
            out.push_back(s);
        }
        return out;
    };
    ArgNode* sa = NextArg(rs, a);
    std::vector<DAGREF*> sources = places(sa), targets = places(NextArg(rs, sa));
    // Every label is copied from every source to every target.
    for (DAGREF* src : sources) {
        for (DAGREF* dst : targets) {
            // A source with a version but no label chain is not a structure and fails the whole
            // call, even after earlier pairs have been written.
            if (!structure_chain(ds, src) && src->upd)
                return boolean(result, false);
            if (rs.descent_mode != 1)
                continue;
            // Merging the update lists first lets the target's DAG see the source's versions
            // before values are taken from it.
            merge_update_lists(ds, dst->dag, src->dag, UNIFY_LAX, 0, 1);
            for (symbol_id l : labels) {
                LVNODE* f = structure_feature(ds, src, l);
                if (!feature_value(ds, src, f))
                    continue;
                LVNODE* g = structure_feature(ds, dst, l);
                // A label the target lacks is written with the source's value; one it already has
                // is unified with the source's value under op 5 and the result is ignored.
                if (!feature_value(ds, dst, g)) {
                    feature_write(ds, dst, l, g, feature_value(ds, src, f));
                } else {
                    int found = 0;
                    // Both values are resolved to their current versions before comparison; the
                    // same found flag is reused for both lookups.
                    UPDNODE* x = dag_get_value(ds, dst->dag, g->updptr, found);
                    UPDNODE* y = dag_get_value(ds, src->dag, f->updptr, found);
                    DAGREF* rx = dagref_new(ds, dst->dag, x);
                    DAGREF* ry = dagref_new(ds, src->dag, y);
                    dag_compare(rs, rx, ry, 5, 0);
                }
            }
        }
    }
    return boolean(result, true);
}

int push_into_list(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF* ca, DAGREF* cb)
{
    // Arguments: structure S and list place T; S's value becomes a new element at the front of T's
    // list.
    DagStoreState& ds = rules_dag(rs);
    ArgNode* a = GetArg(rs, 1, call);
    DAGREF* s = arg_structure(a);
    DAGREF* t = arg_structure(NextArg(rs, a));
    if (!s || !t || !t->upd)
        return boolean(result, false);
    VALNODE* tv = place_value(ds, t);
    // T is open when it has no value or holds a soft atom; an open T receives a fresh one-element
    // list, and any value that is neither open nor a list fails.
    bool open = !tv || (tv->type == VT_ATOM && is_soft_atom(val_atom(tv)));
    if (!open && tv->type != VT_LIST)
        return boolean(result, false);
    if (rs.descent_mode != 1)
        return boolean(result, true);
    // A top-level S, or one whose place has no value, contributes its label chain as a nested
    // structure value.
    VALNODE* element = s->upd ? place_value(ds, s) : nullptr;
    if (!element) {
        element = valnode_make(ds, VT_DAG, 0, 0);
        int n = 0;
        for (LVNODE* l = structure_chain(ds, s); l; l = l->lvlink)
            ++n;
        element->length = int16_t(n);
        val_set_ptr(element, structure_chain(ds, s));
    }
    // Makes S's versions visible in T's DAG before the element that refers to them is stored
    // there.
    merge_update_lists(ds, t->dag, s->dag, UNIFY_LAX, 0, 1);
    CLNODE* first = dag_alloc_clnode(ds, true);
    first->nxtupdptr->valptr = element;
    int count = 1;
    // The new node is linked in front of the existing nodes, so the element is prepended; a list
    // of 2 becomes 3 and the new node's index is 3.
    if (tv && tv->type == VT_LIST) {
        first->cllink = val_list(tv);
        count += tv->length;
    }
    first->index = uint16_t(count);
    VALNODE* list = valnode_make(ds, VT_LIST, int16_t(count), 0);
    val_set_ptr(list, first);
    place_write(ds, t, list);
    // Stamped after place_write raised the update number, so the new element's version is current.
    first->nxtupdptr->updnum = ds.update_number;
    // Only an S with a place is removed: nodes and contexts are moved to the element's ring first,
    // then S's place is given DELETE.
    if (s->upd) {
        tell_moved(s->upd, first->nxtupdptr);
        redirect_contexts(rs, ca, cb, s, t->dag, first->nxtupdptr);
        place_write(ds, s, delete_value(ds));
    }
    return boolean(result, true);
}

// ---- lists ------------------------------------------------------------------------------------

// The visible, undeleted elements of the list at S's place, as places.
bool list_elements(DagStoreState& ds, DAGREF* s, std::vector<DAGREF*>& out)
{
    // Returns false only when S's place holds no list; an empty or fully deleted list gives true
    // with no elements.
    VALNODE* v = place_value(ds, s);
    if (!v || v->type != VT_LIST)
        return false;
    for (CLNODE* c = val_list(v); c; c = c->cllink) {
        VALNODE* e = dag_seen_value(ds, s->dag, c->nxtupdptr);
        if (!e || is_delete(e))
            continue;
        int found = 0;
        // An element whose current version is not found is still listed, with a null version.
        UPDNODE* u = dag_get_value(ds, s->dag, c->nxtupdptr, found);
        out.push_back(dagref_new(ds, s->dag, found ? u : nullptr));
    }
    return true;
}

// The place at a label path from an element; NONE is the element itself.
DAGREF* follow(DagStoreState& ds, DAGREF* r, const std::vector<symbol_id>& path, int create)
{
    // The path is walked from the element; NONE steps are skipped, so a path of just NONE yields
    // the element itself.
    for (symbol_id l : path) {
        if (!r)
            return nullptr;
        if (l == sym_NONE())
            continue;
        // Without create a missing feature ends the walk with null; with create, dag_step is asked
        // to add it.
        if (!create && !structure_feature(ds, r, l))
            return nullptr;
        r = dag_step(ds, r, l, create, 1);
    }
    return r;
}

// Kind: 0 strict unify, 1 lax unify, 2 unify test, 3 identical, 4 subsumed, 5 has a feature.
int list_test(RulesState& rs, uintptr_t* result, FunctionCall* call, int kind)
{
    // Arguments: structure S holding a list, a label path (one label or an array), and the value
    // or labels to test each element against.
    DagStoreState& ds = rules_dag(rs);
    ArgNode* a = GetArg(rs, 1, call);
    DAGREF* s = arg_structure(a);
    ArgNode* pa = NextArg(rs, a);
    std::vector<symbol_id> path = labels_of(ds, pa);
    std::vector<DAGREF*> elements;
    // An empty path, a missing S or a non-list place fails before any element is looked at.
    if (!s || path.empty() || !list_elements(ds, s, elements))
        return boolean(result, false);
    ArgNode* va = NextArg(rs, pa);
    // Kind 5 succeeds when each element's path place has at least one of the wanted features; an
    // empty list passes because no element can fail.
    if (kind == 5) {
        std::vector<symbol_id> wanted = labels_of(ds, va);
        for (DAGREF* e : elements) {
            DAGREF* p = follow(ds, e, path, 0);
            bool has = false;
            for (symbol_id w : wanted)
                has = has || (p && feature_value(ds, p, structure_feature(ds, p, w)));
            if (!has)
                return boolean(result, false);
        }
        return boolean(result, true);
    }
    DAGREF* v = value_ref(ds, va);
    // For kinds 0 to 4 an empty list fails.
    if (elements.empty() || !v)
        return boolean(result, false);
    // Only the unifying kinds in descent mode 1 keep their effects; every other case goes through
    // trial_compare.
    bool keep = (kind == 0 || kind == 1) && rs.descent_mode == 1;
    // S's head list of update numbers is saved so a failed keeping run can restore it.
    const uint16_t* before = goodulst_get(ds, s->dag->updnos);
    std::vector<uint16_t> saved(before, before + (s->dag->count > 0 ? s->dag->count : 0));
    for (DAGREF* e : elements) {
        // Keeping runs may create the path's features on elements that lack them; trial runs fail
        // those elements instead.
        DAGREF* p = follow(ds, e, path, keep);
        bool ok = false;
        if (p) {
            switch (kind) {
            case 0:
                ok = keep ? dag_compare(rs, p, v, 4, 0) : trial_compare(rs, p, v, 4);
                break;
            case 1:
                ok = keep ? dag_compare(rs, p, v, 5, 0) : trial_compare(rs, p, v, 5);
                break;
            case 2:
                ok = trial_compare(rs, p, v, 4);
                break;
            case 3:
                ok = trial_compare(rs, p, v, 6);
                break;
            case 4:
                ok = trial_compare(rs, p, v, 7);
                break;
            }
        }
        if (!ok) {
            // Restores S's DAG to the saved head list so the elements unified before the failing
            // one do not stay unified.
            if (keep) // undo the trial: the elements unified so far are not kept
                head_list_assign(ds, s->dag, saved.data(), int(saved.size()));
            return boolean(result, false);
        }
    }
    return boolean(result, true);
}

// Kind 0: every element unifies strictly with the value at the path.
int list_unify(RulesState& rs, uintptr_t* r, FunctionCall* c, DAGREF*, DAGREF*)
{
    return list_test(rs, r, c, 0);
}
// Kind 1: every element unifies laxly with the value at the path.
int list_unify_lax(RulesState& rs, uintptr_t* r, FunctionCall* c, DAGREF*, DAGREF*)
{
    return list_test(rs, r, c, 1);
}
// Kind 2: the strict unification of kind 0 as a trial only.
int list_unify_test(RulesState& rs, uintptr_t* r, FunctionCall* c, DAGREF*, DAGREF*)
{
    return list_test(rs, r, c, 2);
}
// Kind 3: every element's path value is identical to the value.
int list_all_identical(RulesState& rs, uintptr_t* r, FunctionCall* c, DAGREF*, DAGREF*)
{
    return list_test(rs, r, c, 3);
}
// Kind 4: every element's path value is subsumed by the value.
int list_all_subsumed(RulesState& rs, uintptr_t* r, FunctionCall* c, DAGREF*, DAGREF*)
{
    return list_test(rs, r, c, 4);
}
// Kind 5: every element's path place has one of the listed features.
int list_all_have(RulesState& rs, uintptr_t* r, FunctionCall* c, DAGREF*, DAGREF*)
{
    return list_test(rs, r, c, 5);
}

// The first element of S's list that the pattern subsumes, with its list node.
CLNODE* first_subsumed(RulesState& rs, DAGREF* s, ArgNode* pattern, DAGREF*& place)
{
    // Elements are tried in list order, skipping deleted or unseen ones; the test is op 7 as a
    // trial, so nothing is kept.
    DagStoreState& ds = rules_dag(rs);
    VALNODE* v = place_value(ds, s);
    DAGREF* p = value_ref(ds, pattern);
    // Any missing piece, including a pattern that yields no place, gives null as not found.
    if (!v || v->type != VT_LIST || !p)
        return nullptr;
    for (CLNODE* c = val_list(v); c; c = c->cllink) {
        VALNODE* e = dag_seen_value(ds, s->dag, c->nxtupdptr);
        if (!e || is_delete(e))
            continue;
        int found = 0;
        UPDNODE* u = dag_get_value(ds, s->dag, c->nxtupdptr, found);
        DAGREF* r = dagref_new(ds, s->dag, found ? u : nullptr);
        if (trial_compare(rs, r, p, 7)) {
            place = r;
            return c;
        }
    }
    return nullptr;
}

int take_from_list(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    // Arguments: structure S holding a list, a pattern, and a target place or the symbol NONE,
    // which drops the element without storing it.
    DagStoreState& ds = rules_dag(rs);
    ArgNode* a = GetArg(rs, 1, call);
    DAGREF* s = arg_structure(a);
    ArgNode* pa = NextArg(rs, a);
    ArgNode* ta = NextArg(rs, pa);
    DAGREF* t = arg_structure(ta);
    // A third argument that is neither a structure nor NONE fails without searching.
    if (!s || !ta || (!t && arg_symbol(ds, ta) != sym_NONE()))
        return boolean(result, false);
    DAGREF* place = nullptr;
    CLNODE* c = first_subsumed(rs, s, pa, place);
    if (!c)
        return boolean(result, false);
    if (rs.descent_mode == 1) {
        // A target without a place of its own receives nothing, though the element is still
        // removed.
        if (t && t->upd) {
            // The element's value, not its ring: the ring is about to read DELETE.
            merge_update_lists(ds, t->dag, s->dag, UNIFY_LAX, 0, 1);
            place_write(ds, t, place_value(ds, place));
            // Nodes kept at the element's ring now belong to the target's place.
            tell_moved(c->nxtupdptr, t->upd);
        }
        builtin_before_write(ds, s->dag);
        // The element's node stays in the list but reads DELETE from now on, so later list walks
        // skip it.
        dag_add_value(ds, s->dag, c->nxtupdptr, delete_value(ds), true);
    }
    return boolean(result, true);
}

int select_list_element(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    // Selects the first element that the pattern subsumes as the selected-word DAG; no match fails
    // and leaves the selection as it was.
    ArgNode* a = GetArg(rs, 1, call);
    DAGREF* s = arg_structure(a);
    DAGREF* place = nullptr;
    if (!s || !first_subsumed(rs, s, NextArg(rs, a), place))
        return boolean(result, false);
    select_word_ref(rs, place);
    return boolean(result, true);
}

// ---- atom sets --------------------------------------------------------------------------------

bool atom_or(const VALNODE* v, uint16_t set_type)
{
    // Accepts a single atom or a set of exactly the given type; null fails.
    return v && (v->type == VT_ATOM || v->type == set_type);
}

// S's place and the second argument's value, for the set built-ins.
bool set_operands(RulesState& rs, FunctionCall* call, DAGREF*& s, VALNODE*& sv, VALNODE*& vv, DAGREF*& vplace)
{
    // The second argument's value comes from its place when it names a structure, otherwise from
    // the argument itself.
    DagStoreState& ds = rules_dag(rs);
    ArgNode* a = GetArg(rs, 1, call);
    s = arg_structure(a);
    ArgNode* b = NextArg(rs, a);
    vplace = arg_structure(b);
    DHNODE* from = nullptr;
    vv = vplace ? place_value(ds, vplace) : arg_value(ds, b, from);
    sv = place_value(ds, s);
    // Fails when S lacks a place of its own or either value is missing; the outputs are filled in
    // either way.
    return s && s->upd && sv && vv;
}

int sets_intersect(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    // True when two atoms or union sets share at least one atom; nothing is written in either
    // mode.
    DagStoreState& ds = rules_dag(rs);
    DAGREF *s, *vp;
    VALNODE *sv, *vv;
    if (!set_operands(rs, call, s, sv, vv, vp) || !atom_or(sv, VT_UNION_SET) || !atom_or(vv, VT_UNION_SET))
        return boolean(result, false);
    // status receives set_intersect's report and is not read afterwards.
    uint16_t status = 0;
    VALNODE* x = set_intersect(ds, sv, vv, status, true);
    return boolean(result, x && !atoms_of(x).empty());
}

void share_or_write(DagStoreState& ds, DAGREF* s, DAGREF* vplace, VALNODE* v)
{
    // S gets the value first; when the second argument is a place too, the two places then share
    // it.
    place_write(ds, s, v);
    if (vplace && vplace->upd) {
        builtin_before_write(ds, vplace->dag);
        value_share(ds, s->upd, vplace->upd, v, s->dag == vplace->dag);
    }
}

int intersect_into(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    // Keeps in S only the atoms also in the second value, in S's order; S {a b c} with {c a}
    // becomes the union set {a c}.
    DagStoreState& ds = rules_dag(rs);
    DAGREF *s, *vp;
    VALNODE *sv, *vv;
    if (!set_operands(rs, call, s, sv, vv, vp) || !atom_or(sv, VT_UNION_SET) || !atom_or(vv, VT_UNION_SET))
        return boolean(result, false);
    std::vector<symbol_id> have = atoms_of(sv), other = atoms_of(vv), both;
    for (symbol_id x : have)
        for (symbol_id y : other)
            if (x == y) {
                both.push_back(x);
                break;
            }
    // An empty intersection fails and leaves S unchanged.
    if (both.empty())
        return boolean(result, false);
    if (rs.descent_mode == 1)
        share_or_write(ds, s, vp, make_set(ds, both, VT_UNION_SET));
    return boolean(result, true);
}

int union_into(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    // Adds to S the atoms of the second value that S lacks, keeping S's order first; {a b} with {b
    // d} becomes the intersection set {a b d}.
    DagStoreState& ds = rules_dag(rs);
    DAGREF *s, *vp;
    VALNODE *sv, *vv;
    if (!set_operands(rs, call, s, sv, vv, vp) || !atom_or(sv, VT_ISECT_SET) || !atom_or(vv, VT_ISECT_SET))
        return boolean(result, false);
    std::vector<symbol_id> all = atoms_of(sv);
    for (symbol_id y : atoms_of(vv)) {
        bool seen = false;
        for (symbol_id x : all)
            seen = seen || x == y;
        if (!seen)
            all.push_back(y);
    }
    if (rs.descent_mode == 1)
        share_or_write(ds, s, vp, make_set(ds, all, VT_ISECT_SET));
    return boolean(result, true);
}

int remove_atoms(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    // Removes the second value's atoms from S's atom or set of any set type.
    DagStoreState& ds = rules_dag(rs);
    DAGREF *s, *vp;
    VALNODE *sv, *vv;
    if (!set_operands(rs, call, s, sv, vv, vp) || !(sv->type == VT_ATOM || is_set_type(sv->type)))
        return boolean(result, false);
    std::vector<symbol_id> gone = atoms_of(vv), kept;
    for (symbol_id x : atoms_of(sv)) {
        bool drop = false;
        for (symbol_id y : gone)
            drop = drop || x == y;
        if (!drop)
            kept.push_back(x);
    }
    // Removing every atom fails rather than leaving S empty.
    if (kept.empty())
        return boolean(result, false);
    // When nothing was removed the call succeeds without a write.
    if (kept.size() == atoms_of(sv).size())
        return boolean(result, true);
    // A union set keeps its type even with one atom left; an atom or any other set type becomes an
    // intersection set, or a plain atom when one remains.
    if (rs.descent_mode == 1)
        place_write(ds, s,
                    sv->type == VT_UNION_SET ? make_set(ds, kept, VT_UNION_SET, true)
                                             : make_set(ds, kept, VT_ISECT_SET));
    return boolean(result, true);
}

int map_atoms(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    // Arguments: structure S, and two arrays FROM and TO of equal length; each atom of S equal to
    // FROM[i] is replaced by TO[i], using the first match.
    DagStoreState& ds = rules_dag(rs);
    ArgNode* a = GetArg(rs, 1, call);
    DAGREF* s = arg_structure(a);
    ArgNode* b = NextArg(rs, a);
    ArgNode* c = NextArg(rs, b);
    VALNODE* sv = place_value(ds, s);
    if (!sv || !(sv->type == VT_ATOM || is_set_type(sv->type)) || !b || !c || b->kind != RK_ARRAY ||
        c->kind != RK_ARRAY)
        return boolean(result, false);
    std::vector<symbol_id> from = labels_of(ds, b), to = labels_of(ds, c);
    // Arrays of different lengths fail before any mapping is tried.
    if (from.size() != to.size())
        return boolean(result, false);
    std::vector<symbol_id> atoms = atoms_of(sv);
    // changed stays false when every match maps an atom to itself, so no write is made.
    bool changed = false;
    for (symbol_id& x : atoms)
        for (size_t i = 0; i < from.size(); ++i)
            if (from[i] == x) {
                changed = changed || to[i] != x;
                x = to[i];
                break;
            }
    // An atom stays an atom; a set keeps its own type even when it has one atom.
    if (changed && rs.descent_mode == 1)
        place_write(ds, s,
                    sv->type == VT_ATOM ? valnode_make(ds, VT_ATOM, 1, atoms[0])
                                        : make_set(ds, atoms, sv->type, true));
    return boolean(result, true);
}

// ---- strings ----------------------------------------------------------------------------------

int string_length_is(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    // Arguments: a string place, an operator string, and a number read through arg_symbol;
    // compares the string's byte length with that number.
    DagStoreState& ds = rules_dag(rs);
    ArgNode* a = GetArg(rs, 1, call);
    VALNODE* sv = place_value(ds, arg_structure(a));
    ArgNode* oa = NextArg(rs, a);
    ArgNode* na = NextArg(rs, oa);
    const char* op = oa && oa->kind == RK_STRING ? reinterpret_cast<const char*>(oa->value) : nullptr;
    if (!sv || sv->type != VT_STRING || !op || !*op || !na)
        return boolean(result, false);
    long n = long(arg_symbol(ds, na)), len = sv->length;
    // A second character makes the comparison inclusive: with "<=" a length of 3 against 3 is
    // true, with "<" it is false.
    bool longer = std::strlen(op) > 1;
    switch (op[0]) {
    case '<':
        return boolean(result, longer ? len <= n : len < n);
    case '=':
        return boolean(result, len == n);
    case '>':
        return boolean(result, longer ? len >= n : len > n);
    // Any other first character fails.
    default:
        return boolean(result, false);
    }
}

int begins_or_ends(RulesState& rs, uintptr_t* result, FunctionCall* call, bool at_end)
{
    // The first argument is a structure, or a DAG list of which only the first entry is used.
    DagStoreState& ds = rules_dag(rs);
    ArgNode* a = GetArg(rs, 1, call);
    DAGREF* s = nullptr;
    if (a && a->kind == RK_DAG_LIST) {
        auto** list = reinterpret_cast<DAGREF**>(a->value);
        s = list ? list[0] : nullptr;
    } else {
        s = arg_structure(a);
    }
    VALNODE* sv = place_value(ds, s);
    ArgNode* x = NextArg(rs, a);
    // An empty string fails before either test, so front() and back() below always have a
    // character.
    if (!sv || sv->type != VT_STRING || sv->length < 1 || !x)
        return boolean(result, false);
    std::string text = string_of(sv);
    // A string argument is a set of characters; the test is whether the first (or last) character
    // is one of them.
    if (x->kind == RK_STRING) {
        const char* set = reinterpret_cast<const char*>(x->value);
        char ch = at_end ? text.back() : text.front();
        // The character must be nonzero because strchr would otherwise match the set's terminator.
        return boolean(result, set && ch && std::strchr(set, ch));
    }
    DHNODE* from = nullptr;
    // Any other argument must give a list of strings; the call is true when any of them is a
    // prefix (or suffix).
    VALNODE* lv = arg_value(ds, x, from);
    if (!lv || lv->type != VT_LIST)
        return boolean(result, false);
    for (CLNODE* c = val_list(lv); c; c = c->cllink) {
        // Element values are read through the DAG the list came from when there is one, otherwise
        // straight from the update node.
        VALNODE* e = from ? dag_seen_value(ds, from, c->nxtupdptr) : upd_value(c->nxtupdptr);
        // Elements longer than the text are skipped, which keeps the suffix offset below from
        // going negative.
        if (!e || e->type != VT_STRING || e->length > sv->length)
            continue;
        std::string piece = string_of(e);
        // For a suffix the comparison starts at text length minus piece length; "walked" and "ed"
        // compare from offset 4.
        size_t at = at_end ? text.size() - piece.size() : 0;
        if (text.compare(at, piece.size(), piece) == 0)
            return boolean(result, true);
    }
    return boolean(result, false);
}

int begins_with(RulesState& rs, uintptr_t* r, FunctionCall* c, DAGREF*, DAGREF*)
{
    return begins_or_ends(rs, r, c, false);
}
int ends_with(RulesState& rs, uintptr_t* r, FunctionCall* c, DAGREF*, DAGREF*)
{
    return begins_or_ends(rs, r, c, true);
}

int concat_strings(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    // Arguments: structure S, label INTO, and the labels whose string values are joined in order
    // into INTO.
    DagStoreState& ds = rules_dag(rs);
    ArgNode* a = GetArg(rs, 1, call);
    DAGREF* s = arg_structure(a);
    ArgNode* la = NextArg(rs, a);
    symbol_id into = arg_symbol(ds, la);
    if (!s || !into)
        return boolean(result, false);
    std::string text;
    for (symbol_id l : labels_of(ds, NextArg(rs, la))) {
        VALNODE* v = feature_value(ds, s, structure_feature(ds, s, l));
        // Any listed feature that is absent or not a string fails the call with nothing written.
        if (!v || v->type != VT_STRING)
            return boolean(result, false);
        text += string_of(v);
    }
    // With no labels listed, the empty string is written.
    if (rs.descent_mode == 1)
        feature_write(ds, s, into, structure_feature(ds, s, into), string_value(ds, text));
    return boolean(result, true);
}

int wide_digits(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    // Rewrites S's string of ASCII digits as two-byte characters, only when the run's target
    // letter is j, c or k.
    DagStoreState& ds = rules_dag(rs);
    DAGREF* s = arg_structure(GetArg(rs, 1, call));
    VALNODE* sv = place_value(ds, s);
    if (!(run_settings().target_letter == 'j' || run_settings().target_letter == 'c' ||
          run_settings().target_letter == 'k') ||
        !sv || sv->type != VT_STRING)
        return boolean(result, false);
    // Each digit d becomes the byte lead followed by zero plus d; for target k the digit 7 becomes
    // 0xA3 then 0xB7.
    uint8_t lead = run_settings().target_letter == 'k' ? 0xA3 : 0xA2,
            zero = run_settings().target_letter == 'k' ? 0xB0 : 0xAF;
    std::string wide;
    for (char ch : string_of(sv)) {
        // Any character other than 0-9 fails the call and leaves the string unchanged.
        if (ch < '0' || ch > '9')
            return boolean(result, false);
        wide += char(lead);
        wide += char(zero + (ch - '0'));
    }
    if (rs.descent_mode == 1)
        place_write(ds, s, string_value(ds, wide));
    return boolean(result, true);
}

// A list of a's elements followed by b's (the element rings are shared, not copied).
VALNODE* list_concat(DagStoreState& ds, const VALNODE* a, const VALNODE* b)
{
    // New list nodes are made for both lists, numbered 1 onward across them, while each still
    // points at the original element's update ring.
    CLNODE* head = nullptr;
    CLNODE** tail = &head;
    int count = 0;
    // a's elements come first, then b's.
    for (const VALNODE* v : {a, b})
        for (CLNODE* c = val_list(v); c; c = c->cllink) {
            CLNODE* n = dag_alloc_clnode(ds, false);
            n->nxtupdptr = c->nxtupdptr;
            n->index = uint16_t(++count);
            *tail = n;
            tail = &n->cllink;
        }
    VALNODE* v = valnode_make(ds, VT_LIST, int16_t(count), 0);
    val_set_ptr(v, head);
    return v;
}

int lift_feature(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    // Arguments: structure S and a label whose value must be a nested structure; its features are
    // lifted into S.
    DagStoreState& ds = rules_dag(rs);
    ArgNode* a = GetArg(rs, 1, call);
    DAGREF* s = arg_structure(a);
    symbol_id label = arg_symbol(ds, NextArg(rs, a));
    LVNODE* lf = s && label ? structure_feature(ds, s, label) : nullptr;
    VALNODE* cv = feature_value(ds, s, lf);
    if (!cv || cv->type != VT_DAG)
        return boolean(result, false);
    if (rs.descent_mode != 1)
        return boolean(result, true);
    // keep becomes true when the nested structure holds a feature with the lifted label itself, in
    // which case the lifted feature is not deleted.
    bool keep = false;
    LVNODE* added = nullptr;
    LVNODE** tail = &added;
    int count = 0;
    std::vector<std::pair<UPDNODE*, UPDNODE*>> moved;
    builtin_before_write(ds, s->dag);
    // Deleted and unseen nested features are skipped.
    for (LVNODE* f = val_chain(cv); f; f = f->lvlink) {
        VALNODE* v = dag_seen_value(ds, s->dag, f->updptr);
        if (!v || is_delete(v))
            continue;
        LVNODE* same = structure_feature(ds, s, f->label);
        if (same == lf) {
            keep = true;
            continue;
        }
        // S already has this feature with a value: two lists are joined, anything else has its two
        // update nodes share the nested value, and the move is recorded.
        if (VALNODE* sv = feature_value(ds, s, same)) {
            if (sv->type == VT_LIST && v->type == VT_LIST) {
                dag_add_value(ds, s->dag, same->updptr, list_concat(ds, sv, v), true);
            } else {
                int found = 0;
                UPDNODE* x = dag_get_value(ds, s->dag, same->updptr, found);
                UPDNODE* y = dag_get_value(ds, s->dag, f->updptr, found);
                if (x && y) {
                    value_share(ds, x, y, v, true);
                    moved.emplace_back(f->updptr, same->updptr);
                }
            }
            continue;
        }
        // A label S lacks gets a new feature holding the nested value, appended to the added
        // chain, and its move is recorded.
        LVNODE* copy = dag_alloc_lvnode(ds, true);
        copy->label = f->label;
        copy->updptr->valptr = v;
        *tail = copy;
        tail = &copy->lvlink;
        moved.emplace_back(f->updptr, copy->updptr);
        ++count;
    }
    if (added) {
        // For a top-level S the new features go in front of the DAG's own chain.
        if (!s->upd) {
            *tail = s->dag->headlvn;
            s->dag->headlvn = added;
        } else {
            // For a nested S a new value is built from the added features followed by the old
            // chain, with length count plus the old length.
            VALNODE* old = place_value(ds, s);
            *tail = old && old->type == VT_DAG ? val_chain(old) : nullptr;
            VALNODE* nv =
                valnode_make(ds, VT_DAG, int16_t(count + (old && old->type == VT_DAG ? old->length : 0)), 0);
            val_set_ptr(nv, added);
            dag_add_value(ds, s->dag, s->upd, nv, true);
        }
    }
    // The moves first: rebuilding places every node by its position.
    for (auto [from, to] : moved)
        tell_moved(from, to);
    // The lifted feature is deleted only after the moves have been reported, unless it was kept.
    if (!keep)
        feature_delete(ds, s, lf);
    // When the rebuild hook exists and reports failure, the call returns false after the writes
    // already made.
    if (wiring().elements_rebuild && !wiring().elements_rebuild())
        return boolean(result, false);
    return boolean(result, true);
}

int wrap_value(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    // Arguments: structure S with a place and a label; S's value becomes the single feature LABEL
    // of a new nested structure at the same place.
    DagStoreState& ds = rules_dag(rs);
    ArgNode* a = GetArg(rs, 1, call);
    DAGREF* s = arg_structure(a);
    symbol_id label = arg_symbol(ds, NextArg(rs, a));
    VALNODE* v = place_value(ds, s);
    if (!s || !s->upd || !label || !v)
        return boolean(result, false);
    if (rs.descent_mode != 1)
        return boolean(result, true);
    builtin_before_write(ds, s->dag);
    LVNODE* l = dag_alloc_lvnode(ds, true);
    l->label = label;
    l->updptr->valptr = v;
    VALNODE* wrapped = valnode_make(ds, VT_DAG, 1, 0);
    val_set_ptr(wrapped, l);
    // In place: every holder of the version now sees the wrapped value.
    UPDNODE* u = s->upd;
    // Forwarding nodes are followed to the node that holds the value, so the replacement reaches
    // every place sharing it.
    while (u->flags & UPD_FORWARD)
        u = static_cast<UPDNODE*>(u->valptr);
    // The value is replaced in place rather than as a new version.
    u->valptr = wrapped;
    // Nodes kept at S's place now belong to the new inner feature's update node.
    tell_moved(s->upd, l->updptr);
    return boolean(result, true);
}

DAGREF* detached(DagStoreState& ds, DAGREF* s)
{
    // S's place value, or for a top-level S its label chain made into a structure value; with
    // neither the result is null.
    VALNODE* value = place_value(ds, s);
    if (!value) {
        LVNODE* chain = structure_chain(ds, s);
        if (!chain)
            return nullptr;
        int n = 0;
        for (LVNODE* l = chain; l; l = l->lvlink)
            ++n;
        value = valnode_make(ds, VT_DAG, int16_t(n), 0);
        val_set_ptr(value, chain);
    }
    // The update number is raised before the new DAG is made.
    update_bump(ds, 1);
    DHNODE* d = dag_alloc_dhnode(ds);
    // The new DAG starts with S's DAG's head list, so it sees the same versions; its only feature
    // is FS holding the value.
    head_list_assign(ds, d, goodulst_get(ds, s->dag->updnos), s->dag->count);
    dag_touch(ds, d);
    LVNODE* l = dag_alloc_lvnode(ds, true);
    l->label = sym_FS();
    l->updptr->valptr = value;
    d->headlvn = l;
    int found = 0;
    UPDNODE* u = dag_get_value(ds, d, l->updptr, found);
    return found ? dagref_new(ds, d, u) : nullptr;
}

int merge_into(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF* ca, DAGREF* cb)
{
    // Arguments: structure S and a target (a structure, or a set of found places tried in order);
    // S's value is unified into the first target that accepts it.
    DagStoreState& ds = rules_dag(rs);
    ArgNode* a = GetArg(rs, 1, call);
    DAGREF* s = arg_structure(a);
    ArgNode* b = NextArg(rs, a);
    if (!s || !b)
        return boolean(result, false);
    // S's value under a ring of its own: what the target comes to share must not be the ring that
    // S's deletion writes to.
    DAGREF* v = detached(ds, s);
    if (!v)
        return boolean(result, false);
    bool ok = false;
    DAGREF* into = nullptr;
    if (b->kind == RK_FOUND_PLACES) {
        auto* f = reinterpret_cast<FoundPlaces*>(b->value);
        // Stops at the first found place that unifies with S's detached value; later entries are
        // not tried.
        for (int i = 0; f && i < f->count && !ok; ++i)
            if (DAGREF* t = found_place_ref(rs, f->entries[i], f->dag))
                if ((ok = dag_compare(rs, t, v, 4, 0)))
                    into = t;
    } else if (DAGREF* t = arg_structure(b)) {
        // Unlike the trial comparisons above, this dag_compare runs in the caller's descent mode.
        if ((ok = dag_compare(rs, t, v, 4, 0)))
            into = t;
    }
    // A top-level S is not deleted; one with a place has its nodes and contexts moved to the
    // target before it is given DELETE.
    if (ok && rs.descent_mode == 1 && s->upd) {
        tell_moved(s->upd, into->upd);
        redirect_contexts(rs, ca, cb, s, into->dag, into->upd);
        place_write(ds, s, delete_value(ds));
    }
    return boolean(result, ok);
}

} // namespace

void builtins_install_struct()
{
    // Each name is looked up as a slot and given its function; the names are the ones rules use to
    // call these built-ins.
    struct {
        const char* name;
        BuiltinFn fn;
    } const slots[] = {
        {"lift_feature", lift_feature},
        {"wrap_value", wrap_value},
        {"merge_into", merge_into},
        {"move_feature", move_feature},
        {"gather_features", gather_features},
        {"unifies_with", unifies_with},
        {"share_value", share_value},
        {"copy_features", copy_features},
        {"push_into_list", push_into_list},
        {"list_unify", list_unify},
        {"list_unify_lax", list_unify_lax},
        {"list_unify_test", list_unify_test},
        {"list_all_identical", list_all_identical},
        {"list_all_subsumed", list_all_subsumed},
        {"list_all_have", list_all_have},
        {"take_from_list", take_from_list},
        {"select_list_element", select_list_element},
        {"sets_intersect", sets_intersect},
        {"intersect_into", intersect_into},
        {"union_into", union_into},
        {"remove_atoms", remove_atoms},
        {"map_atoms", map_atoms},
        {"string_length_is", string_length_is},
        {"begins_with", begins_with},
        {"ends_with", ends_with},
        {"concat_strings", concat_strings},
        {"wide_digits", wide_digits},
    };
    for (const auto& s : slots)
        builtin_install(builtin_slot(s.name), s.fn);
}
