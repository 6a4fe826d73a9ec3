#include "engine/dag/dagstore.h"

#include <algorithm>
#include <cstring>

#include "engine/dag/dagenv.h"
#include "engine/dag/goodulst.h"
#include "engine/dag/symbols.h"
#include "engine/base/release_hooks.h"
#include "engine/memory/memprims.h"

DagStoreState::~DagStoreState()
{
    release_hooks_forget(this);
}

namespace
{
bool recording(const DagStoreState& ds)
{
    return ds.update_record_versions && ds.update_record_heads;
}

// Forward chains are short; a bound keeps a malformed cycle from hanging a sentence.
constexpr int kMaxForwardHops = 4096;

// The index of the last number not above c in an ascending visible list whose entry `hi` is above
// c, or -1. Most reads find their number at one end of the list or a few entries below its top
// (a head sees what the last few unifications wrote, or what it was made with), so those are
// tried before a long list of a much-unified head is halved.
int last_at_or_below(const uint16_t* list, int hi, uint16_t c, uint16_t& hint)
{
    if (list[0] >= c)
        return list[0] == c ? 0 : -1;
    // Heads made from one another hold a number at the same place; the answer is the one index
    // whose entry is not above c and whose next entry is, so a checked guess cannot differ.
    if (hint < hi && list[hint] <= c && list[hint + 1] > c)
        return hint;
    for (int k = hi - 1; k > 0 && k >= hi - 3; --k)
        if (list[k] <= c)
            return hint = static_cast<uint16_t>(k);
    int lo = 0;
    hi = std::max(hi - 3, 1); // list[lo] <= c < list[hi]
    while (hi - lo > 8) {
        int mid = lo + (hi - lo) / 2;
        (list[mid] > c ? hi : lo) = mid;
    }
    int i = hi - 1;
    while (list[i] > c)
        --i;
    hint = static_cast<uint16_t>(i);
    return i;
}
} // namespace

void dag_detail::track_version(DagStoreState& ds, UPDNODE* u)
{
    updnode_track(ds.arena, u);
}

namespace
{
// The rare roads of making a head, kept out of line so that the common one saves no registers.
[[gnu::cold, gnu::noinline]] void register_hooks(DagStoreState& ds)
{
    dag_hooks_register(ds);
}
[[gnu::cold, gnu::noinline]] void track_head(DagStoreState& ds, DHNODE* d)
{
    dhnode_track(ds.arena, d);
}
} // namespace

DHNODE* dag_alloc_dhnode(DagStoreState& ds)
{
    if (ds.hooks_registered != release_hooks_generation() + 1) [[unlikely]]
        register_hooks(ds);
    auto* d = arena_new<DHNODE>(ds.arena);
    if (recording(ds)) [[unlikely]]
        track_head(ds, d);
    return d;
}

CLNODE* dag_alloc_clnode(DagStoreState& ds, bool with_anchor)
{
    auto* c = arena_new<CLNODE>(ds.arena);
    if (with_anchor)
        c->nxtupdptr = dag_alloc_updnode(ds);
    return c;
}

void* dag_alloc_bytes(DagStoreState& ds, size_t n)
{
    return heap_alloc_aligned(ds.arena, n ? n : 1, kArenaAlign);
}

VALNODE* opt_value(DagStoreState& ds)
{
    if (!ds.OPT_VALUE)
        ds.OPT_VALUE = valnode_make(ds, VT_ATOM, 1, sym_OPT());
    return ds.OPT_VALUE;
}

// The version ring of a place. Every place of a DAG (a feature's value) keeps its versions in one
// ring of UPDNODEs linked by updlink; no DAG owns a version, a DAG only says which update numbers
// it sees (its visible list, ascending). The store keeps these invariants:
// - The anchor is the place's first version and has the smallest update number of the ring. A new
//   version goes in right after the anchor, so from the anchor the ring runs newest first, each
//   version older than the one before, back to the anchor: the only rise in update number along
//   the ring is from the anchor to the newest version, which is how ring_anchor finds the anchor
//   from any member.
// - A ring holds at most one version of an update number: a second write in the same update
//   changes nothing (dag_add_value), so the first value written in an update stands.
// - A DAG sees the newest version whose number is in its visible list; while a committing
//   unification runs (dag_trial), the version of the current update is seen by every DAG.
// - A forward version (UPD_FORWARD) stands for another ring (valptr): the value is looked for
//   there, at most kMaxForwardHops rings deep.
// - Collapsing the updates of a rule (update_collapse) gives the newest version of every ring it
//   wrote one new number and replaces the numbers of those updates in the DAGs that saw them, so
//   the newest version keeps the largest number.
UPDNODE* dag_detail::get_value_searched(const DagStoreState& ds, DHNODE* dag, UPDNODE* node, int& found)
{
    found = 0;
    UPDNODE* start = node;
    for (int hop = 0; hop < kMaxForwardHops; ++hop) {
        UPDNODE* anchor = ring_anchor(start);
        UPDNODE* cand = anchor->updlink;
        UPDNODE* visible = nullptr;
        if (ds.dag_trial && cand->updnum == ds.update_number) {
            visible = cand;
        } else {
            if (!dag || dag->count <= 0)
                return start;
            const uint16_t* list = goodulst_get(ds, dag->updnos);
            if (!list)
                return start;
            int i = dag->count - 1;
            for (;;) {
                uint16_t c = cand->updnum;
                if (list[i] > c) {
                    // Heads made from one another list a shared version at the same place more
                    // often than not; a wrong guess costs one compare.
                    if (cand->seen_at < i && list[cand->seen_at] == c) {
                        visible = cand;
                        break;
                    }
                    i = last_at_or_below(list, i, c, ds.place_hint[c & 4095]);
                    if (i < 0)
                        return start;
                    if (list[i] == c) {
                        cand->seen_at = static_cast<uint16_t>(i);
                        visible = cand;
                        break;
                    }
                }
                if (list[i] == c) {
                    visible = cand;
                    break;
                }
                // The candidate is newer than anything this DAG sees here: try the next older.
                if (cand == anchor || c == anchor->updnum || cand->updlink == cand)
                    return start;
                cand = cand->updlink;
            }
        }
        if (!(visible->flags & UPD_FORWARD)) {
            found = 1;
            return visible;
        }
        start = static_cast<UPDNODE*>(visible->valptr);
    }
    return start;
}

VALNODE* dag_detail::value_searched(const DagStoreState& ds, DHNODE* dag, UPDNODE* node)
{
    int found = 0;
    UPDNODE* u = get_value_searched(ds, dag, node, found);
    return found ? upd_value(u) : nullptr;
}

int dag_add_value(DagStoreState& ds, DHNODE* dag, UPDNODE* node, void* value, bool lookup)
{
    UPDNODE* v = node;
    if (lookup) {
        int found = 0;
        UPDNODE* seen = dag_get_value(ds, dag, node, found);
        if (found && seen->valptr == value)
            return 1;
        if (found)
            v = seen;
    } else if (v->valptr == value) {
        return 1;
    }
    UPDNODE* anchor = ring_anchor(v);
    if (anchor->updlink != anchor && anchor->updlink->updnum == ds.update_number)
        return 1;
    if (anchor->updlink == anchor && anchor->updnum == ds.update_number)
        return 1;
    UPDNODE* u = dag_alloc_updnode(ds);
    u->flags = node->flags & UPD_SHARED;
    u->valptr = value;
    u->updlink = anchor->updlink;
    anchor->updlink = u;
    ds.dag_changed = true;
    return 1;
}

void dag_touch(DagStoreState& ds, DHNODE* dag)
{
    int old = dag->count;
    if (old > 0) {
        uint16_t* list = goodulst_get(ds, dag->updnos);
        if (list && list[old - 1] == ds.update_number)
            return;
        // Storage comes in whole steps of entries: while the step is not full the number goes
        // straight in, as goodulst_set would put it.
        if (list && old % GOODULST_LIST_STEP != 0 && old < INT16_MAX) {
            list[old] = ds.update_number;
            dag->count = static_cast<int16_t>(old + 1);
            return;
        }
    }
    if (old == INT16_MAX)
        dag_sentence_abort("visible list full");
    dag->count = static_cast<int16_t>(old + 1);
    dag->updnos = goodulst_set(ds, dag->updnos, dag->count, old, 1);
}

void update_bump(DagStoreState& ds, int up)
{
    if (up) {
        // A wrapped counter would make old versions look new to every DAG.
        if (ds.update_number == UINT16_MAX)
            dag_sentence_abort("update number exhausted");
        ++ds.update_number;
    } else if (ds.update_number > 0) {
        --ds.update_number;
    }
}

DHNODE* dhnode_new(DagStoreState& ds, int raise)
{
    if (raise)
        update_bump(ds, 1);
    DHNODE* d = dag_alloc_dhnode(ds);
    d->count = 1;
    d->updnos = goodulst_set(ds, 0, 1, 0, 1);
    return d;
}

LVNODE* lvnode_new(DagStoreState& ds, symbol_id label, symbol_id atom)
{
    LVNODE* l = dag_alloc_lvnode(ds, true);
    l->label = label;
    l->updptr->valptr = atom == sym_OPT() ? opt_value(ds) : valnode_make(ds, VT_ATOM, 1, atom);
    return l;
}

DHNODE* dag_new_with_label(DagStoreState& ds, symbol_id label, symbol_id atom)
{
    DHNODE* d = dhnode_new(ds, 1);
    d->headlvn = lvnode_new(ds, label, atom);
    if (label == sym_FS())
        d->headlvn->updptr->flags |= UPD_SHARED;
    return d;
}

int dag_add_label(DagStoreState& ds, DHNODE* dag, symbol_id label, symbol_id atom, int raise)
{
    LVNODE* last = nullptr;
    for (LVNODE* l = dag->headlvn; l; l = l->lvlink) {
        if (l->label == label)
            return 0;
        last = l;
    }
    if (raise) {
        update_bump(ds, 1);
        dag_touch(ds, dag);
    }
    LVNODE* n = lvnode_new(ds, label, atom);
    if (last)
        last->lvlink = n;
    else
        dag->headlvn = n;
    if (label == sym_FS())
        n->updptr->flags |= UPD_SHARED;
    return 1;
}

bool value_equal(const VALNODE* a, const VALNODE* b)
{
    if (!a || !b || a->type != b->type || a->length != b->length)
        return false;
    switch (a->type) {
    case VT_ATOM:
    case VT_DAG:
    case VT_LIST:
    case VT_EXPR:
        return a->word == b->word;
    case VT_STRING:
        return a->length <= 0 ||
               std::memcmp(val_string(a), val_string(b), static_cast<size_t>(a->length)) == 0;
    case VT_ISECT_SET:
    case VT_UNION_SET:
    case VT_ARRAY:
        if (a->length == 1)
            return a->word == b->word;
        for (int i = 0; i < a->length; ++i)
            if (val_set_atom_at(a, i) != val_set_atom_at(b, i))
                return false;
        return true;
    default:
        return false;
    }
}

void update_tracking_start(DagStoreState& ds)
{
    ds.update_record_versions = ds.update_record_heads = true;
    ds.tracking_saved = ds.update_number;
}

void update_track_head(DagStoreState& ds, DHNODE* dag)
{
    if (recording(ds))
        dhnode_track(ds.arena, dag);
}

void update_collapse(DagStoreState& ds)
{
    if (ds.update_number > ds.tracking_saved) {
        update_bump(ds, 1);
        uint16_t n = ds.update_number;
        for (void* p : updnode_tracked(ds.arena)) {
            UPDNODE* anchor = ring_anchor(static_cast<UPDNODE*>(p));
            anchor->updlink->updnum = n;
        }
        for (void* p : dhnode_tracked(ds.arena)) {
            auto* d = static_cast<DHNODE*>(p);
            uint16_t* list = goodulst_get(ds, d->updnos);
            if (!list || d->count <= 0)
                continue;
            int i = d->count;
            while (i > 0 && list[i - 1] >= ds.tracking_saved)
                --i;
            if (i == d->count)
                continue;
            int old = d->count;
            for (int k = i; k < old; ++k)
                list[k] = 0;
            list[i] = n;
            d->count = static_cast<int16_t>(i + 1);
        }
    }
    updnode_tracked(ds.arena).clear();
    dhnode_tracked(ds.arena).clear();
    ds.update_record_versions = ds.update_record_heads = false;
}

void dag_store_sentence_reset(DagStoreState& ds)
{
    ds.update_number = 1;
    ds.OPT_VALUE = nullptr;
    ds.dag_trial = ds.dag_changed = false;
    ds.update_record_versions = ds.update_record_heads = false;
}

VALNODE* string_valnode(DagStoreState& ds, const char* text, size_t n)
{
    n = std::min<size_t>(n, 0x7FFF);
    VALNODE* v = valnode_make(ds, VT_STRING, int16_t(n), 0);
    if (n <= 4) {
        std::memcpy(&v->word, text, n);
    } else {
        void* p = dag_alloc_bytes(ds, n);
        std::memcpy(p, text, n);
        val_set_ptr(v, p);
    }
    return v;
}

void dag_set_top(DagStoreState& ds, DHNODE* dag, symbol_id label, VALNODE* v)
{
    if (!dag || !label)
        return;
    update_bump(ds, 1);
    dag_touch(ds, dag);
    if (LVNODE* l = lv_find(dag->headlvn, label)) {
        dag_add_value(ds, dag, l->updptr, v, true);
        return;
    }
    LVNODE* l = dag_alloc_lvnode(ds, true);
    l->label = label;
    l->updptr->valptr = v;
    l->lvlink = dag->headlvn;
    dag->headlvn = l;
}
