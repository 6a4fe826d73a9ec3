#include "engine/dag/unify.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/dag/dagenv.h"
#include "engine/dag/goodulst.h"
#include "engine/dag/symbols.h"
#include "engine/memory/memprims.h"

namespace
{

bool is_atom(const VALNODE* v, symbol_id id)
{
    return v->type == VT_ATOM && val_atom(v) == id;
}
void link_after_anchor(UPDNODE* anchor, UPDNODE* u)
{
    u->updlink = anchor->updlink;
    anchor->updlink = u;
}

VALNODE* make_set(DagStoreState& ds, uint16_t type, const uint32_t* atoms, int n)
{
    if (n == 1)
        return valnode_make(ds, type, 1, atoms[0]);
    auto* arr = static_cast<uint32_t*>(dag_alloc_bytes(ds, static_cast<size_t>(n) * 4));
    std::memcpy(arr, atoms, static_cast<size_t>(n) * 4);
    VALNODE* v = valnode_make(ds, type, static_cast<int16_t>(n), 0);
    val_set_ptr(v, arr);
    return v;
}

bool set_has(const VALNODE* v, symbol_id id)
{
    for (int i = 0; i < v->length; ++i)
        if (val_set_atom_at(v, i) == id)
            return true;
    return false;
}

int chain_length(LVNODE* c)
{
    int n = 0;
    for (; c; c = c->lvlink)
        ++n;
    return n;
}

// Pairs of versions whose comparison finished, with its result, for as long as the outermost
// comparison runs. Open addressing over storage kept for the run: comparisons settle pairs by the
// ten thousand per sentence, and a node per pair plus a sweep of every bucket at the end cost more
// than the comparisons they spare. Forgetting is a new generation, not a sweep.
class SettledPairs
{
  public:
    const int* find(const void* a, const void* b) const
    {
        if (count_ == 0)
            return nullptr;
        for (size_t i = slot_of(a, b);; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (s.generation != generation_)
                return nullptr;
            if (s.a == a && s.b == b)
                return &s.result;
        }
    }
    void set(const void* a, const void* b, int result)
    {
        if ((count_ + 1) * 2 > slots_.size())
            grow();
        for (size_t i = slot_of(a, b);; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (s.generation != generation_) {
                s = {a, b, result, generation_};
                ++count_;
                return;
            }
            if (s.a == a && s.b == b) {
                s.result = result;
                return;
            }
        }
    }
    void clear()
    {
        if (count_ == 0)
            return;
        count_ = 0;
        if (++generation_ == 0) { // wrapped: no slot may look current
            for (Slot& s : slots_)
                s.generation = 0;
            generation_ = 1;
        }
    }

  private:
    struct Slot {
        const void* a = nullptr;
        const void* b = nullptr;
        int result = 0;
        uint32_t generation = 0;
    };
    size_t slot_of(const void* a, const void* b) const
    {
        uint64_t h = reinterpret_cast<uintptr_t>(a) * 0x9E3779B97F4A7C15ull ^ reinterpret_cast<uintptr_t>(b);
        h *= 0xC2B2AE3D27D4EB4Full;
        return static_cast<size_t>(h >> 32) & mask_;
    }
    void grow()
    {
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
        mask_ = slots_.size() - 1;
        const uint32_t live = generation_;
        generation_ = 1;
        count_ = 0;
        for (const Slot& s : old)
            if (s.generation == live)
                set(s.a, s.b, s.result);
    }
    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t count_ = 0;
    uint32_t generation_ = 1;
};

// Pairs of values being compared right now. Tags can make a structure contain itself; meeting a
// pair again means the comparison already under way decides it.
struct PairGuard {
    static std::vector<std::pair<const void*, const void*>>& active()
    {
        static std::vector<std::pair<const void*, const void*>> pairs;
        return pairs;
    }
    bool entered;
    PairGuard(const void* a, const void* b)
    {
        for (auto& p : active())
            if (p.first == a && p.second == b) {
                entered = false;
                return;
            }
        active().emplace_back(a, b);
        entered = true;
    }
    ~PairGuard()
    {
        if (!entered)
            return;
        active().pop_back();
        if (active().empty())
            settled().clear();
    }

    // Shared substructures (tags) can make the number of paths to one pair grow exponentially
    // with the size of a record; each pair is walked once. Unification records only its
    // successes (a failure ends it), subsumption both results.
    static SettledPairs& settled()
    {
        static SettledPairs pairs;
        return pairs;
    }
    static const int* settled_result(const void* a, const void* b) { return settled().find(a, b); }
    static void settle(const void* a, const void* b, int result) { settled().set(a, b, result); }
};

// Path state of path_follow.
DHNODE* path_dag = nullptr;
const symbol_id* path_labels = nullptr;
uint16_t path_pos = 0;

} // namespace

// ---- commit frame ----------------------------------------------------------------------------

template <class Core>
static uint16_t trial_frame(DagStoreState& ds, DHNODE* a, DHNODE* b, int commit, int mode, int both,
                            Core core)
{
    ds.dag_changed = false;
    if (commit) {
        ds.dag_trial = true;
        update_bump(ds, 1);
    }
    uint16_t r = core();
    if (commit) {
        // A trial that wrote nothing gives its number back; one that wrote and failed keeps it
        // raised, so what it wrote is never listed anywhere.
        if (!ds.dag_changed)
            update_bump(ds, 0);
        else if (r == UNIFY_OK)
            merge_update_lists(ds, a, b, mode, both, 1);
    }
    ds.dag_trial = false;
    return r;
}

uint16_t dag_unify(DagStoreState& ds, DHNODE* a, DHNODE* b, UPDNODE* ra, UPDNODE* rb, int commit, int mode,
                   int both)
{
    return trial_frame(ds, a, b, commit, mode, both,
                       [&] { return unify_values(ds, a, b, ra, rb, commit, mode, both); });
}

uint16_t dag_unify_chains(DagStoreState& ds, DHNODE* a, DHNODE* b, UPDNODE* ra, UPDNODE* rb, LVNODE* ca,
                          LVNODE* cb, int commit, int mode, int both)
{
    return trial_frame(ds, a, b, commit, mode, both,
                       [&] { return unify_lv_chains(ds, a, b, ra, rb, ca, cb, commit, mode, both); });
}

// ---- values ----------------------------------------------------------------------------------

void value_share(DagStoreState& ds, UPDNODE* na, UPDNODE* nb, void* value, bool same)
{
    if (!same && !(nb->flags & UPD_SHARED)) {
        dag_add_value(ds, nullptr, na, value, false);
        return;
    }
    UPDNODE* anc_a = ring_anchor(na);
    UPDNODE* anc_b = ring_anchor(nb);
    bool wa = anc_a->updlink->updnum == ds.update_number;
    bool wb = anc_b->updlink->updnum == ds.update_number;
    if (wa && wb)
        return;
    if (wa || wb) {
        UPDNODE* fwd = dag_alloc_updnode(ds);
        fwd->flags = UPD_FORWARD | UPD_SHARED;
        fwd->valptr = wa ? na : nb;
        link_after_anchor(wa ? anc_b : anc_a, fwd);
        (wa ? na : nb)->valptr = value;
        ds.dag_changed = true;
        return;
    }
    UPDNODE* x = dag_alloc_updnode(ds);
    x->flags = UPD_SHARED;
    x->valptr = value;
    for (UPDNODE* anc : {anc_a, anc_b}) {
        UPDNODE* fwd = dag_alloc_updnode(ds);
        fwd->flags = UPD_FORWARD;
        fwd->valptr = x;
        link_after_anchor(anc, fwd);
    }
    ds.dag_changed = true;
}

uint16_t value_strcmp(const VALNODE* a, const VALNODE* b)
{
    if (a->length != b->length)
        return UNIFY_FAIL;
    if (a->length > 0 && std::memcmp(val_string(a), val_string(b), static_cast<size_t>(a->length)) != 0)
        return UNIFY_FAIL;
    return UNIFY_OK;
}

VALNODE* set_intersect(DagStoreState& ds, const VALNODE* a, const VALNODE* b, uint16_t& status, bool build)
{
    status = UNIFY_FAIL;
    uint32_t* out = set_scratch_prepare(a->length + b->length);
    int n = 0;
    for (int i = 0; i < a->length; ++i) {
        symbol_id x = val_set_atom_at(a, i);
        if (!set_has(b, x))
            continue;
        bool seen = false;
        for (int k = 0; k < n && !seen; ++k)
            seen = out[k] == x;
        if (!seen)
            out[n++] = x;
    }
    if (n == 0)
        return nullptr;
    status = UNIFY_OK;
    if (!build)
        return nullptr;
    return n == 1 ? valnode_make(ds, VT_ATOM, 1, out[0]) : make_set(ds, VT_ISECT_SET, out, n);
}

VALNODE* set_union(DagStoreState& ds, const VALNODE* a, const VALNODE* b)
{
    uint32_t* out = set_scratch_prepare(a->length + b->length);
    int n = 0;
    // Stored sets come in item order, not sorted: every atom is checked against the result so
    // that the union never repeats one; sorted inputs keep the merge order.
    auto put = [&](symbol_id x) {
        for (int k = 0; k < n; ++k)
            if (out[k] == x)
                return;
        out[n++] = x;
    };
    int i = 0, j = 0;
    while (i < a->length && j < b->length) {
        symbol_id x = val_set_atom_at(a, i), y = val_set_atom_at(b, j);
        if (x == y) {
            put(x);
            ++i, ++j;
        } else if (x > y) {
            put(x);
            ++i;
        } else {
            put(y);
            ++j;
        }
    }
    for (; i < a->length; ++i)
        put(val_set_atom_at(a, i));
    for (; j < b->length; ++j)
        put(val_set_atom_at(b, j));
    return make_set(ds, VT_UNION_SET, out, n);
}

bool set_includes(const VALNODE* x, const VALNODE* y)
{
    if (x->length == 1 && y->length == 1)
        return val_set_atom_at(x, 0) == val_set_atom_at(y, 0);
    if (x->length > y->length)
        return false;
    for (int i = 0; i < x->length; ++i)
        if (!set_has(y, val_set_atom_at(x, i)))
            return false;
    return true;
}

// value_share for the unification's own writes. A version of the trial's number is seen by no head
// but the trial's own reads, and every later write of the trial was built from what it holds: the
// later write replaces its value instead of being dropped as a second version of one number.
static void trial_share(DagStoreState& ds, UPDNODE* na, UPDNODE* nb, void* value, bool same)
{
    if (ds.dag_trial && !same && !(nb->flags & UPD_SHARED) && na->updnum == ds.update_number &&
        !(na->flags & UPD_FORWARD)) {
        if (na->valptr != value) {
            na->valptr = value;
            ds.dag_changed = true;
        }
        return;
    }
    value_share(ds, na, nb, value, same);
}

static VALNODE* list_concat(DagStoreState& ds, UPDNODE* va, UPDNODE* vb, bool same)
{
    VALNODE* a = upd_value(va);
    VALNODE* b = upd_value(vb);
    CLNODE* head = nullptr;
    CLNODE* last = nullptr;
    for (CLNODE* e = val_list(b); e; e = e->cllink) {
        CLNODE* c = dag_alloc_clnode(ds, false);
        c->index = e->index;
        c->nxtupdptr = e->nxtupdptr;
        if (last)
            last->cllink = c;
        else
            head = c;
        last = c;
    }
    if (last)
        last->cllink = val_list(a);
    else
        head = val_list(a);
    VALNODE* v = valnode_make(ds, VT_LIST, static_cast<int16_t>(a->length + b->length), 0);
    val_set_ptr(v, head);
    trial_share(ds, va, vb, v, same);
    return v;
}

// What a unification of two values decides, for the test and for the committing road alike; what
// each outcome does (the value kept, an intersection, a union, lists joined, structures entered) is
// the caller's `act`.
template <class V, class Act> static uint16_t decide_values(V* x, V* y, int mode, const Act& act)
{
    const uint16_t conflict = mode == UNIFY_STRICT ? UNIFY_FAIL : UNIFY_OK;
    if (x->type == y->type && x->length == y->length && x->word == y->word)
        return act.give(x);
    if (is_atom(x, sym_NONE()) || is_atom(y, sym_NONE()))
        return conflict;
    if (x->type == VT_ATOM && y->type == VT_ATOM) {
        symbol_id p = val_atom(x), q = val_atom(y);
        bool sp = is_soft_atom(p), sq = is_soft_atom(q);
        if (p == sym_ANY() && q == sym_OPT())
            return act.give(x);
        if (p == sym_OPT() && q == sym_ANY())
            return act.give(y);
        if (sp && sq)
            return act.give(x);
        if (sp)
            return act.give(y);
        if (sq)
            return act.give(x);
        return conflict;
    }
    for (int side = 0; side < 2; ++side) {
        V* atom = side ? y : x;
        V* other = side ? x : y;
        if (atom->type != VT_ATOM)
            continue;
        if (is_soft_atom(val_atom(atom)))
            return act.give(other);
        if (other->type == VT_ISECT_SET)
            return act.intersect();
        if (other->type == VT_UNION_SET)
            return act.unite();
        return conflict;
    }
    if (x->type > VT_LIST || y->type > VT_LIST)
        return UNIFY_FAIL;
    if (x->type == VT_ISECT_SET && y->type == VT_ISECT_SET)
        return act.intersect();
    if (x->type == VT_UNION_SET && y->type == VT_UNION_SET)
        return act.unite();
    if (x->type != y->type)
        return conflict;
    switch (x->type) {
    case VT_EXPR:
    case VT_ARRAY:
        return conflict;
    case VT_STRING:
        return mode == UNIFY_STRICT ? value_strcmp(x, y) : UNIFY_OK;
    case VT_LIST:
        return act.join_lists();
    case VT_DAG:
        return act.enter();
    default:
        return UNIFY_FAIL;
    }
}

template <class Give, class Intersect, class Unite, class Join, class Enter> struct ValueActions {
    Give give;
    Intersect intersect;
    Unite unite;
    Join join_lists;
    Enter enter;
};
// Spelt out: not every compiler deduces an aggregate's arguments from a braced list.
template <class G, class I, class U, class J, class E>
ValueActions(G, I, U, J, E) -> ValueActions<G, I, U, J, E>;

uint16_t unify_test_values(DagStoreState& ds, const VALNODE* x, const VALNODE* y, int mode)
{
    const uint16_t conflict = mode == UNIFY_STRICT ? UNIFY_FAIL : UNIFY_OK;
    auto ok = [] { return UNIFY_OK; };
    return decide_values(x, y, mode,
                         ValueActions{[](const VALNODE*) { return UNIFY_OK; },
                                      [&] {
                                          uint16_t st;
                                          set_intersect(ds, x, y, st, false);
                                          return st == UNIFY_OK ? UNIFY_OK : conflict;
                                      },
                                      ok, ok,
                                      // Two structures are unified, never only tested here.
                                      [] { return UNIFY_FAIL; }});
}

namespace
{
// Where a side's reads look when its own head sees nothing. A place this trial wrote holds what
// the unification made of both sides: a level of one side with labels of the other joined in, or
// the other side's level given to a tagged place. Below it a ring may be one only the other head
// lists until the commit merges the lists, so that side reads through the other head as well.
struct TrialView {
    DHNODE* a = nullptr;
    DHNODE* b = nullptr;
};

UPDNODE* seen_through(const DagStoreState& ds, DHNODE* d, DHNODE* also, UPDNODE* ring, int& found)
{
    UPDNODE* u = dag_get_value(ds, d, ring, found);
    if (!found && also)
        u = dag_get_value(ds, also, ring, found);
    return u;
}

// Whether the place a side read was written by the running trial: its ring, or the version a
// forward led the read to, carries the trial's number.
bool written_by_trial(const DagStoreState& ds, UPDNODE* ring, UPDNODE* seen)
{
    return ds.dag_trial &&
           (seen->updnum == ds.update_number || ring_anchor(ring)->updlink->updnum == ds.update_number);
}
} // namespace

static uint16_t unify_chains_seen(DagStoreState& ds, DHNODE* a, DHNODE* b, UPDNODE* ra, UPDNODE* rb,
                                  LVNODE* ca, LVNODE* cb, int commit, int mode, int both, UPDNODE* known_a,
                                  UPDNODE* known_b, TrialView view);

static uint16_t unify_values_in(DagStoreState& ds, DHNODE* a, DHNODE* b, UPDNODE* ra, UPDNODE* rb, int commit,
                                int mode, int both, TrialView view)
{
    if (ra == rb)
        return UNIFY_OK;
    bool same = a == b;
    int fa = 0, fb = 0;
    UPDNODE* va = seen_through(ds, a, view.a, ra, fa);
    UPDNODE* vb = seen_through(ds, b, view.b, rb, fb);
    if (!fa || !fb) {
        if (commit && fa != fb) {
            if (fb)
                trial_share(ds, ra, vb, vb->valptr, same);
            else
                trial_share(ds, va, rb, va->valptr, same);
        }
        return UNIFY_OK;
    }
    VALNODE* x = upd_value(va);
    VALNODE* y = upd_value(vb);
    if (!commit && !(x->type == VT_DAG && y->type == VT_DAG))
        return unify_test_values(ds, x, y, mode);
    const uint16_t conflict = mode == UNIFY_STRICT ? UNIFY_FAIL : UNIFY_OK;
    auto give = [&](void* value) {
        if (commit)
            trial_share(ds, va, vb, value, same);
        return UNIFY_OK;
    };
    auto intersect = [&]() {
        uint16_t st;
        VALNODE* r = set_intersect(ds, x, y, st, commit != 0);
        if (st != UNIFY_OK)
            return conflict;
        return give(r);
    };
    auto unite = [&]() { return commit ? give(set_union(ds, x, y)) : UNIFY_OK; };
    auto join_lists = [&]() {
        if (commit)
            list_concat(ds, va, vb, same);
        return UNIFY_OK;
    };
    auto enter = [&]() -> uint16_t {
        PairGuard guard(x, y);
        if (!guard.entered || PairGuard::settled_result(va, vb))
            return UNIFY_OK;
        TrialView below = view;
        if (!same && commit) {
            if (written_by_trial(ds, ra, va))
                below.a = b;
            if (written_by_trial(ds, rb, vb))
                below.b = a;
        }
        uint16_t r = unify_chains_seen(ds, a, b, ra, rb, val_chain(x), val_chain(y), commit, mode, both, va,
                                       vb, below);
        if (r == UNIFY_OK)
            PairGuard::settle(va, vb, 1);
        return r;
    };
    return decide_values(x, y, mode, ValueActions{give, intersect, unite, join_lists, enter});
}

uint16_t unify_values(DagStoreState& ds, DHNODE* a, DHNODE* b, UPDNODE* ra, UPDNODE* rb, int commit, int mode,
                      int both)
{
    return unify_values_in(ds, a, b, ra, rb, commit, mode, both, {});
}

// `known_a` and `known_b`: the versions the caller found A and B to see at ra and rb, or null.
static uint16_t unify_chains_seen(DagStoreState& ds, DHNODE* a, DHNODE* b, UPDNODE* ra, UPDNODE* rb,
                                  LVNODE* ca, LVNODE* cb, int commit, int mode, int both, UPDNODE* known_a,
                                  UPDNODE* known_b, TrialView view)
{
    // Whether the common labels' unifications wrote a version: until one does, a look-up finds
    // what the caller found, as the visible lists do not change during a trial.
    const bool changed_before = ds.dag_changed;
    ds.dag_changed = false;
    uint16_t r = UNIFY_OK;
    int na = 0;
    bool wrote = false;
    // A level can hold its own place (a tag inside its definition): what its labels wrote there
    // is then the level, and the labels are unified again over it until no side's level changes.
    // Levels only gain labels, so this settles in a pass or two; the bound keeps a malformed
    // structure from holding the sentence.
    for (int pass = 0; pass < 16; ++pass) {
        na = 0;
        for (LVNODE* x = ca; x && r == UNIFY_OK; x = x->lvlink) {
            ++na;
            for (LVNODE* y = cb; y; y = y->lvlink) {
                if (y->label != x->label)
                    continue;
                r = unify_values_in(ds, a, b, x->updptr, y->updptr, commit, mode, both, view);
                if (r != UNIFY_OK)
                    break;
            }
        }
        const bool wrote_now = ds.dag_changed;
        wrote = wrote || wrote_now;
        ds.dag_changed = false;
        if (r != UNIFY_OK || !commit || !wrote_now)
            break;
        auto level_now = [&ds](DHNODE* d, DHNODE* also, UPDNODE* ring, LVNODE* was) {
            if (!ring)
                return was;
            int f = 0;
            UPDNODE* u = seen_through(ds, d, also, ring, f);
            return f && upd_value(u)->type == VT_DAG ? val_chain(upd_value(u)) : was;
        };
        LVNODE* now_a = level_now(a, view.a, ra, ca);
        LVNODE* now_b = level_now(b, view.b, rb, cb);
        if (now_a == ca && now_b == cb)
            break;
        // A level re-read is one this trial wrote: it holds rings of both sides.
        if (a != b) {
            if (now_a != ca)
                view.a = b;
            if (now_b != cb)
                view.b = a;
        }
        ca = now_a;
        cb = now_b;
    }
    ds.dag_changed = changed_before || wrote;
    if (r != UNIFY_OK)
        return r;
    if (!commit)
        return UNIFY_OK;
    if (wrote)
        known_a = known_b = nullptr;

    // Labels only B has join A's chain in front, sharing B's rings; values of the decoder's
    // one-label holders (label id 0) are copied instead.
    bool share_rings = b->headlvn && b->headlvn->label != 0;
    LVNODE* head = ca;
    int k = 0;
    // This walk only adds labels in front of A's chain: B's visible list stays as it is.
    const SeenList seen_b = dag_seen_list(ds, b);
    for (LVNODE* y = cb; y; y = y->lvlink) {
        if (lv_find(ca, y->label))
            continue;
        int f = 0;
        UPDNODE* seen = dag_get_value_in(ds, b, seen_b, y->updptr, f);
        if (!f && view.b)
            seen = dag_get_value(ds, view.b, y->updptr, f);
        if (!f)
            continue;
        LVNODE* n = dag_alloc_lvnode(ds, false);
        n->label = y->label;
        if (share_rings) {
            n->updptr = ring_anchor(y->updptr);
        } else {
            n->updptr = dag_alloc_updnode(ds);
            n->updptr->valptr = seen->valptr;
        }
        n->lvlink = head;
        head = n;
        ++k;
    }
    if (k)
        ds.dag_changed = true;

    bool top_a = ra == nullptr, top_b = rb == nullptr;
    bool same = a == b;
    auto seen_version = [&ds](DHNODE* d, DHNODE* also, UPDNODE* r, UPDNODE* known) {
        if (known)
            return known;
        int f = 0;
        UPDNODE* u = seen_through(ds, d, also, r, f);
        return f ? u : nullptr;
    };
    if (k == 0) {
        if (!top_a && !top_b && !(same && mode != UNIFY_STRICT)) {
            UPDNODE* va = seen_version(a, view.a, ra, known_a);
            UPDNODE* vb = seen_version(b, view.b, rb, known_b);
            if (va && vb)
                trial_share(ds, va, vb, va->valptr, same);
        }
        return UNIFY_OK;
    }
    if (top_a && top_b) {
        a->headlvn = head;
        if (mode == UNIFY_STRICT)
            b->headlvn = head;
        return UNIFY_OK;
    }
    VALNODE* v = valnode_make(ds, VT_DAG, static_cast<int16_t>(na + k), 0);
    val_set_ptr(v, head);
    if (top_a) {
        dag_add_value(ds, b, rb, v, true);
        a->headlvn = head;
    } else if (!top_b) {
        if (same && mode != UNIFY_STRICT) {
            dag_add_value(ds, a, ra, v, true);
        } else {
            UPDNODE* va = seen_version(a, view.a, ra, known_a);
            UPDNODE* vb = seen_version(b, view.b, rb, known_b);
            if (va && vb)
                trial_share(ds, va, vb, v, same);
        }
    } else {
        dag_add_value(ds, a, ra, v, true);
        if (mode == UNIFY_STRICT)
            b->headlvn = head;
    }
    return UNIFY_OK;
}

uint16_t unify_lv_chains(DagStoreState& ds, DHNODE* a, DHNODE* b, UPDNODE* ra, UPDNODE* rb, LVNODE* ca,
                         LVNODE* cb, int commit, int mode, int both)
{
    return unify_chains_seen(ds, a, b, ra, rb, ca, cb, commit, mode, both, nullptr, nullptr, {});
}

// ---- visible lists ---------------------------------------------------------------------------

int merge_update_lists(DagStoreState& ds, DHNODE* a, DHNODE* b, int mode, int both, int touch)
{
    bool into_b = mode == UNIFY_STRICT && both;
    update_track_head(ds, a);
    if (into_b && a != b)
        update_track_head(ds, b);
    if (a == b) {
        if (touch)
            dag_touch(ds, a);
        return 1;
    }
    if (touch) {
        if (into_b)
            dag_touch(ds, b);
        dag_touch(ds, a);
    }
    int ca = a->count > 0 ? a->count : 0, cb = b->count > 0 ? b->count : 0;
    uint16_t* out = merge_scratch_prepare(ca + cb);
    const uint16_t* la = goodulst_get(ds, a->updnos);
    const uint16_t* lb = goodulst_get(ds, b->updnos);
    if (!la)
        ca = 0;
    if (!lb)
        cb = 0;
    int i = 0, j = 0, n = 0;
    // The lists of two heads seldom interleave: most often every number of one is below every
    // number of the other. The numbers of either list below the other's first are found by
    // halving (both lists ascend) and copied whole; only what is left is merged one by one.
    if (ca > 0 && cb > 0) {
        if (la[0] < lb[0])
            i = static_cast<int>(std::lower_bound(la, la + ca, lb[0]) - la);
        else if (lb[0] < la[0])
            j = static_cast<int>(std::lower_bound(lb, lb + cb, la[0]) - lb);
        std::memcpy(out, i ? la : lb, static_cast<size_t>(i + j) * sizeof(uint16_t));
        n = i + j;
    }
    // What is left still comes in long runs from one list: each run's end is found by galloping
    // (steps that double, then halving) and the run copied whole.
    auto take_run = [&](const uint16_t* l, int& k, int end, uint16_t bound) {
        int lo = k, step = 1; // l[lo] < bound
        while (lo + step < end && l[lo + step] < bound) {
            lo += step;
            step *= 2;
        }
        const int stop =
            static_cast<int>(std::lower_bound(l + lo + 1, l + std::min(lo + step, end), bound) - l);
        for (; k < stop; ++k)
            out[n++] = l[k];
    };
    while (i < ca && j < cb) {
        if (la[i] < lb[j])
            take_run(la, i, ca, lb[j]);
        else if (lb[j] < la[i])
            take_run(lb, j, cb, la[i]);
        else
            out[n++] = la[i++], ++j;
    }
    if (i < ca) {
        std::memcpy(out + n, la + i, static_cast<size_t>(ca - i) * sizeof(uint16_t));
        n += ca - i;
    } else if (j < cb) {
        std::memcpy(out + n, lb + j, static_cast<size_t>(cb - j) * sizeof(uint16_t));
        n += cb - j;
    }
    if (n > INT16_MAX)
        dag_sentence_abort("visible list full");
    auto store = [&](DHNODE* d) {
        d->updnos = goodulst_set(ds, d->updnos, n, d->count, 0);
        std::memcpy(goodulst_get(ds, d->updnos), out, static_cast<size_t>(n) * sizeof(uint16_t));
        d->count = static_cast<int16_t>(n);
    };
    if (into_b)
        store(b);
    store(a);
    return 1;
}

// ---- comparison ------------------------------------------------------------------------------

int value_identical(const DAGREF* a, const DAGREF* b)
{
    if (!a || !b || !a->upd || !b->upd)
        return 0;
    if (a->upd->valptr == b->upd->valptr)
        return 1;
    return value_equal(upd_value(a->upd), upd_value(b->upd)) ? 1 : 0;
}

LVNODE* dag_subdag(DagStoreState& ds, DHNODE* dag, UPDNODE* ring)
{
    VALNODE* v = dag_seen_value(ds, dag, ring);
    return v && v->type == VT_DAG ? val_chain(v) : nullptr;
}

int dag_subsumes(DagStoreState& ds, DHNODE* g, DHNODE* s, int top, UPDNODE* gr, UPDNODE* sr, int by_label)
{
    LVNODE* cg;
    LVNODE* cs;
    if (top) {
        cg = g->headlvn;
        cs = s->headlvn;
    } else {
        cg = dag_subdag(ds, g, gr);
        cs = dag_subdag(ds, s, sr);
        if (!cg) {
            int fg = 0, fs = 0;
            UPDNODE* vg = gr ? dag_get_value(ds, g, gr, fg) : nullptr;
            UPDNODE* vs = sr ? dag_get_value(ds, s, sr, fs) : nullptr;
            if (!cs && fg && fs)
                return value_subsumes(ds, g, s, vg, vs);
            return 0;
        }
        if (!cs)
            return 0;
    }
    for (LVNODE* x = cg; x; x = x->lvlink) {
        LVNODE* y = lv_find(cs, x->label);
        if (!y)
            return 0;
        if (x == y)
            continue;
        int fg = 0, fs = 0;
        UPDNODE* vg = dag_get_value(ds, g, x->updptr, fg);
        UPDNODE* vs = dag_get_value(ds, s, y->updptr, fs);
        if (!fg || !fs)
            return 0;
        if (vg != vs && vg->valptr != vs->valptr && !value_subsumes(ds, g, s, vg, vs))
            return 0;
    }
    (void)by_label;
    return 1;
}

static bool list_assign(const std::vector<std::vector<char>>& ok, size_t gi, std::vector<char>& used)
{
    if (gi == ok.size())
        return true;
    for (size_t j = 0; j < used.size(); ++j) {
        if (used[j] || !ok[gi][j])
            continue;
        used[j] = 1;
        if (list_assign(ok, gi + 1, used))
            return true;
        used[j] = 0;
    }
    return false;
}

int value_subsumes(DagStoreState& ds, DHNODE* g, DHNODE* s, UPDNODE* gvn, UPDNODE* svn)
{
    const VALNODE* gv = upd_value(gvn);
    const VALNODE* sv = upd_value(svn);
    if (gv->type == sv->type && gv->length == sv->length && gv->word == sv->word)
        return 1;
    if (gv->type == VT_ATOM) {
        symbol_id x = val_atom(gv);
        if (x == sym_NONE())
            return 0;
        if (is_soft_atom(x))
            return 1;
        if (sv->type == VT_UNION_SET)
            return set_includes(gv, sv);
        return 0;
    }
    if (gv->type == VT_UNION_SET)
        return sv->type == VT_UNION_SET && set_includes(gv, sv);
    if (gv->type == VT_ISECT_SET)
        return (sv->type == VT_ISECT_SET || sv->type == VT_ATOM) && set_includes(sv, gv);
    if (gv->type != sv->type || gv->type == VT_EXPR)
        return 0;
    switch (gv->type) {
    case VT_ARRAY:
        return gv->length == sv->length && set_includes(gv, sv);
    case VT_STRING:
        return value_strcmp(gv, sv) == UNIFY_OK;
    case VT_DAG: {
        PairGuard guard(gv, sv);
        if (!guard.entered)
            return 1;
        if (const int* done = PairGuard::settled_result(gvn, svn))
            return *done;
        int r = dag_subsumes(ds, g, s, 0, gvn, svn, 1);
        PairGuard::settle(gvn, svn, r);
        return r;
    }
    case VT_LIST: {
        if (gv->length > sv->length)
            return 0;
        PairGuard guard(gv, sv); // a list may hold itself as an element
        if (!guard.entered)
            return 1;
        if (const int* done = PairGuard::settled_result(gvn, svn))
            return *done;
        std::vector<UPDNODE*> ge, se;
        for (CLNODE* e = val_list(gv); e; e = e->cllink) {
            int f = 0;
            UPDNODE* u = dag_get_value(ds, g, e->nxtupdptr, f);
            if (f)
                ge.push_back(u);
        }
        for (CLNODE* e = val_list(sv); e; e = e->cllink) {
            int f = 0;
            UPDNODE* u = dag_get_value(ds, s, e->nxtupdptr, f);
            if (f)
                se.push_back(u);
        }
        if (ge.size() > se.size())
            return 0;
        std::vector<std::vector<char>> ok(ge.size(), std::vector<char>(se.size()));
        for (size_t i = 0; i < ge.size(); ++i)
            for (size_t j = 0; j < se.size(); ++j)
                ok[i][j] = static_cast<char>(value_subsumes(ds, g, s, ge[i], se[j]));
        std::vector<char> used(se.size());
        int r = list_assign(ok, 0, used) ? 1 : 0;
        PairGuard::settle(gvn, svn, r);
        return r;
    }
    default:
        return 0;
    }
}

// ---- steps and paths -------------------------------------------------------------------------

UPDNODE* dag_give_opt(DagStoreState& ds, DHNODE* dag, UPDNODE* ring)
{
    VALNODE* opt = opt_value(ds);
    update_bump(ds, 1);
    dag_touch(ds, dag);
    dag_add_value(ds, dag, ring, opt, false);
    int f = 0;
    return dag_get_value(ds, dag, ring, f);
}

DAGREF* dag_step(DagStoreState& ds, DAGREF* ref, symbol_id label, int create, int new_cell)
{
    if (!ref)
        return nullptr;
    if (label == sym_ANY())
        create = 0;
    DHNODE* dag = ref->dag;
    const SeenList seen = dag_seen_list(ds, dag); // nothing is written before both reads
    auto result = [&](UPDNODE* u) {
        DAGREF* out = new_cell ? dagref_new(ds, dag, u) : ref;
        out->dag = dag;
        out->upd = u;
        return out;
    };
    auto present = [&](LVNODE* l) -> DAGREF* {
        int f = 0;
        UPDNODE* u = dag_get_value_in(ds, dag, seen, l->updptr, f);
        if (f)
            return result(u);
        if (create)
            return result(dag_give_opt(ds, dag, l->updptr));
        return nullptr;
    };
    if (ref->upd) {
        VALNODE* v = dag_seen_value_in(ds, dag, seen, ref->upd);
        if (!v)
            return nullptr;
        if (v->type != VT_DAG) {
            if (!(create && v->type == VT_ATOM && is_soft_atom(val_atom(v))))
                return nullptr;
            update_bump(ds, 1);
            LVNODE* n = lvnode_new(ds, label, sym_OPT());
            VALNODE* nv = valnode_make(ds, VT_DAG, 1, 0);
            val_set_ptr(nv, n);
            // On the ring the value was seen on: after a unification the place may forward to
            // another structure's ring, and a version on its own ring would never be seen.
            dag_add_value(ds, dag, ref->upd, nv, true);
            dag_touch(ds, dag);
            return result(n->updptr);
        }
        LVNODE* l = lv_find(val_chain(v), label);
        if (l)
            return present(l);
        if (!create)
            return nullptr;
        update_bump(ds, 1);
        LVNODE* n = lvnode_new(ds, label, sym_OPT());
        n->lvlink = val_chain(v);
        VALNODE* nv = valnode_make(ds, VT_DAG, static_cast<int16_t>(v->length + 1), 0);
        val_set_ptr(nv, n);
        dag_add_value(ds, dag, ref->upd, nv, true); // on the ring seen, as above
        dag_touch(ds, dag);
        return result(n->updptr);
    }
    LVNODE* l = lv_find(dag->headlvn, label);
    if (l)
        return present(l);
    if (!create)
        return nullptr;
    update_bump(ds, 1);
    LVNODE* n = lvnode_new(ds, label, sym_OPT());
    n->lvlink = dag->headlvn;
    dag->headlvn = n;
    dag_touch(ds, dag);
    return result(n->updptr);
}

void path_begin(DHNODE* dag, const symbol_id* labels)
{
    path_dag = dag;
    path_labels = labels;
    path_pos = 0;
}

LVNODE* path_follow(DagStoreState& ds, LVNODE* chain, LVNODE* parent, uint16_t& status, int leaf_list,
                    int create)
{
    status = PATH_BLOCKED;
    if (!path_labels || !path_labels[0])
        return nullptr;
    LVNODE* level = chain; // the chain that the missing rest would be put in front of
    for (;;) {
        LVNODE* l = lv_find(chain, path_labels[path_pos]);
        if (!l) {
            level = chain;
            break;
        }
        if (path_labels[path_pos + 1] == 0) {
            status = UNIFY_OK;
            return l;
        }
        ++path_pos;
        VALNODE* v = dag_seen_value(ds, path_dag, l->updptr);
        if (v && v->type == VT_DAG) {
            chain = val_chain(v);
            parent = l;
            continue;
        }
        bool soft = v && v->type == VT_ATOM && (val_atom(v) == sym_ANY() || val_atom(v) == sym_OPT());
        if (!v && !parent)
            return nullptr;
        if (!v && !create) {
            status = PATH_MISSING;
            return chain;
        }
        if (v && !soft)
            return nullptr;
        // An ANY or OPT value (or, when creating, no value) leaves the rest missing below l.
        parent = l;
        level = nullptr;
        break;
    }
    if (!parent)
        return nullptr;
    if (!create) {
        status = PATH_MISSING;
        return chain;
    }
    update_bump(ds, 1);
    int rest = 0;
    while (path_labels[path_pos + rest])
        ++rest;
    LVNODE* next = nullptr;
    LVNODE* last = nullptr;
    for (int i = rest - 1; i >= 0; --i) {
        LVNODE* n = dag_alloc_lvnode(ds, true);
        n->label = path_labels[path_pos + i];
        if (!next) {
            last = n;
            n->updptr->valptr =
                leaf_list ? valnode_make(ds, VT_LIST, 0, 0) : valnode_make(ds, VT_ATOM, 1, sym_ANY());
        } else {
            VALNODE* v = valnode_make(ds, VT_DAG, 1, 0);
            val_set_ptr(v, next);
            n->updptr->valptr = v;
        }
        next = n;
    }
    next->lvlink = level;
    VALNODE* v = valnode_make(ds, VT_DAG, static_cast<int16_t>(chain_length(next)), 0);
    val_set_ptr(v, next);
    dag_add_value(ds, path_dag, parent->updptr, v, true);
    dag_touch(ds, path_dag);
    status = UNIFY_OK;
    return last;
}

int path_unify(DagStoreState& ds, DHNODE* da, const symbol_id* pa, DHNODE* db, const symbol_id* pb,
               int create, int mode, int list, int both, uint16_t index)
{
    uint16_t st = 0;
    path_begin(da, pa);
    LVNODE* na = path_follow(ds, da->headlvn, nullptr, st, list, create);
    if (!create && st == PATH_MISSING)
        return 1;
    if (!na)
        return 0;
    path_begin(db, pb);
    LVNODE* nb = path_follow(ds, db->headlvn, nullptr, st, 0, create);
    if (!create && st == PATH_MISSING)
        return 1;
    if (!nb)
        return 0;
    if (list) {
        if (!create)
            return 1;
        update_bump(ds, 1);
        dag_touch(ds, da);
        return list_attach(ds, da, db, na, nb, index) == UNIFY_OK;
    }
    return dag_unify(ds, da, db, na->updptr, nb->updptr, create, mode, both) == UNIFY_OK;
}

uint16_t list_attach(DagStoreState& ds, DHNODE* a, DHNODE* b, LVNODE* na, LVNODE* nb, uint16_t index)
{
    int fa = 0, fb = 0;
    UPDNODE* va = dag_get_value(ds, a, na->updptr, fa);
    UPDNODE* vb = dag_get_value(ds, b, nb->updptr, fb);
    if (!fa || !fb)
        return UNIFY_FAIL;
    VALNODE* x = upd_value(va);
    CLNODE* el = dag_alloc_clnode(ds, false);
    el->index = index;
    el->nxtupdptr = vb;
    VALNODE* nv;
    if (x->type == VT_LIST) {
        el->cllink = val_list(x);
        nv = valnode_make(ds, VT_LIST, static_cast<int16_t>(x->length + 1), 0);
    } else if (x->type == VT_ATOM && is_soft_atom(val_atom(x))) {
        nv = valnode_make(ds, VT_LIST, 1, 0);
    } else {
        return UNIFY_FAIL;
    }
    val_set_ptr(nv, el);
    dag_add_value(ds, a, na->updptr, nv, false);
    return merge_update_lists(ds, a, b, UNIFY_LAX, 0, 1) == 1 ? UNIFY_OK : UNIFY_FAIL;
}
