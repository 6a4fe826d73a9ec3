// Versioned feature DAGs.
//
// A DAG is never copied to be changed: every value is a version in a ring, stamped with its
// store's `update_number`, and every DAG head lists the numbers it may see. A write adds a
// version under the current number; a failed trial unification leaves its versions under a
// number that no head ever lists, so nothing has to be undone.
//
// Nodes live in the sentence arena and are dropped with it. On 64-bit the fields that hold a
// pointer are native pointers, so each node takes its native size from the arena's 16,370-byte
// heaps (about twice the 32-bit layout's CLNODE 12, DHNODE 8, LVNODE 12, UPDNODE 12, VALNODE 8
// bytes); the arena's byte limits are unchanged. The compact copy (kopcopy.h) charges the
// nominal sizes against its 32,000-byte block.
//
// Single-threaded: a store is used by one thread at a time, without locks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/memory/memprims.h"

// A label, atom or category: the record id of its "0S" record; 0 means "no symbol".
using symbol_id = uint32_t;

// Value types of a VALNODE.
enum : uint16_t {
    VT_ATOM = 0,      // length 1, word = atom id
    VT_STRING = 1,    // length = bytes; <= 4 bytes inline in the word, else pointer to arena bytes
    VT_DAG = 2,       // length = labels of the nested level, word = first LVNODE
    VT_EXPR = 3,      // length = bytes, word = pointer to the stored expression
    VT_ISECT_SET = 4, // length = atoms; one atom inline, else pointer to uint32 ids
    VT_UNION_SET = 5, // as VT_ISECT_SET; unification unites
    VT_ARRAY = 6,     // as VT_ISECT_SET; never merged
    VT_LIST = 7,      // length = elements, word = first CLNODE (null for the empty list)
};

// UPDNODE flags; no other bits are used.
constexpr uint16_t UPD_FORWARD = 0x0001; // valptr is another UPDNODE whose ring holds the value
constexpr uint16_t UPD_SHARED = 0x0400;  // the ring takes part in structure sharing

struct LVNODE;
struct UPDNODE;
struct VALNODE;
struct CLNODE;

struct DHNODE {
    int16_t count;   // entries in use in the visible list
    uint16_t updnos; // GOODULST id of the visible list
    LVNODE* headlvn; // first label of the top level, null when the DAG has none
};

struct LVNODE {
    symbol_id label;
    UPDNODE* updptr; // the anchor of the label's ring of versions
    LVNODE* lvlink;  // next label of the same level
};

struct UPDNODE {
    uint16_t updnum; // the update number of this version
    uint16_t flags;  // UPD_FORWARD, UPD_SHARED
    // Where in a visible list a read last found this version's number: only a guess, checked
    // against the list before it is believed, so lists may be rewritten in place freely. It sits
    // in what would be padding, so the node keeps its size.
    uint16_t seen_at;
    void* valptr;     // VALNODE*, or UPDNODE* when UPD_FORWARD is set
    UPDNODE* updlink; // next member of the ring
};

struct VALNODE {
    uint16_t type;
    int16_t length;
    uint64_t word; // atom id, up to 4 inline bytes, or a native pointer, by type
};

struct CLNODE {
    uint16_t index;     // the element's key for element-wise list unification
    UPDNODE* nxtupdptr; // the element's ring, read like an LVNODE's updptr
    CLNODE* cllink;     // next element
};

// A place in a DAG: the head and the visible version whose value is the place (null: top level).
struct DAGREF {
    DHNODE* dag;
    UPDNODE* upd;
};

// Nominal sizes charged to the arena for each node kind.
constexpr int NOMINAL_CLNODE = 12, NOMINAL_DHNODE = 8, NOMINAL_LVNODE = 12, NOMINAL_UPDNODE = 12,
              NOMINAL_VALNODE = 8;

// ---- value word helpers ----------------------------------------------------------------------
inline symbol_id val_atom(const VALNODE* v)
{
    return static_cast<uint32_t>(v->word);
}
inline void val_set_atom(VALNODE* v, symbol_id id)
{
    v->word = id;
}
template <class T> inline T* val_ptr(const VALNODE* v)
{
    return reinterpret_cast<T*>(static_cast<uintptr_t>(v->word));
}
inline void val_set_ptr(VALNODE* v, const void* p)
{
    v->word = reinterpret_cast<uintptr_t>(p);
}
// The bytes of a string value (inline ones live in the low bytes of the word).
inline const uint8_t* val_string(const VALNODE* v)
{
    return v->length <= 4 ? reinterpret_cast<const uint8_t*>(&v->word) : val_ptr<const uint8_t>(v);
}
// Atom i of a set or array value (one atom is held in the word itself).
inline symbol_id val_set_atom_at(const VALNODE* v, int i)
{
    return v->length == 1 ? val_atom(v) : val_ptr<const uint32_t>(v)[i];
}
inline LVNODE* val_chain(const VALNODE* v)
{
    return val_ptr<LVNODE>(v);
}
inline CLNODE* val_list(const VALNODE* v)
{
    return val_ptr<CLNODE>(v);
}
inline bool is_set_type(uint16_t t)
{
    return t == VT_ISECT_SET || t == VT_UNION_SET || t == VT_ARRAY;
}
// The VALNODE a (non-forward) version holds.
inline VALNODE* upd_value(const UPDNODE* u)
{
    return static_cast<VALNODE*>(u->valptr);
}

// ---- the store's state of the run -----------------------------------------------------------
// The update-number lists' table (goodulst.h): list id -> storage, with each list's storage size.
struct UpdateListTable {
    uint16_t** table = nullptr; // null until the first list; then `capacity` slots
    int capacity = 0;
    uint16_t last_id = 0;     // the highest id handed out (below capacity)
    std::vector<int> storage; // entries each list holds, parallel to table

    constexpr UpdateListTable() = default;
    ~UpdateListTable(); // frees the lists and the table
    UpdateListTable(const UpdateListTable&) = delete;
    UpdateListTable& operator=(const UpdateListTable&) = delete;
};

// What steers every unification and write. Every user holds the one it works in and passes it: the
// engine run owns its own, tests and tools theirs.
struct DagStoreState {
    uint16_t update_number = 1;   // 1 at the start of each sentence
    bool dag_trial = false;       // set while a committing unification runs
    bool dag_changed = false;     // set when a write adds a version
    VALNODE* OPT_VALUE = nullptr; // the sentence's one OPT value, made on first use
    // Update tracking (update_tracking_start): the first switch, and the second that the
    // expression decoder toggles.
    bool update_record_versions = false;
    bool update_record_heads = false;
    uint16_t tracking_saved = 0;   // update_number when tracking started
    UpdateListTable lists;         // every feature read looks its head's visible list up here
    ArenaState arena;              // where the sentence's nodes live
    unsigned hooks_registered = 0; // the hook generation its release hooks went in at, plus one
    // Where a search last placed each update number (by its low bits) in a visible list: a guess
    // that every read checks against the list it reads, so lists may change under it freely.
    mutable uint16_t place_hint[4096] = {};

    constexpr DagStoreState() = default;
    ~DagStoreState(); // forgets its release hooks
    DagStoreState(const DagStoreState&) = delete;
    DagStoreState& operator=(const DagStoreState&) = delete;
};
// A visible list's storage (goodulst.h), or null. Every feature read goes through this look-up: it
// reads the store's table inline.
inline uint16_t* goodulst_get(const DagStoreState& ds, uint16_t id)
{
    const UpdateListTable& lists = ds.lists;
    // One compare: ids start at 1 (0 is "no list"), last_id is 0 until the table exists and stays
    // below its capacity after.
    if (static_cast<unsigned>(id) - 1u >= lists.last_id)
        return nullptr;
    return lists.table[id];
}

// ---- node allocation (sentence arena, zero-filled) -------------------------------------------
namespace dag_detail
{
// Out of line and cold, so the allocation stays a leaf that saves no registers.
[[gnu::cold, gnu::noinline]] void track_version(DagStoreState& ds, UPDNODE* u);
} // namespace dag_detail
// Inline where a sentence makes them by the hundred thousand: versions, labels, values, places.
DHNODE* dag_alloc_dhnode(DagStoreState& ds);
// Stamped with update_number, a ring of one.
inline UPDNODE* dag_alloc_updnode(DagStoreState& ds)
{
    DagStoreState& st = ds;
    auto* u = arena_new<UPDNODE>(st.arena);
    u->updnum = st.update_number;
    u->updlink = u;
    if (st.update_record_versions && st.update_record_heads) [[unlikely]]
        dag_detail::track_version(st, u);
    return u;
}
inline LVNODE* dag_alloc_lvnode(DagStoreState& ds, bool with_anchor)
{
    auto* l = arena_new<LVNODE>(ds.arena);
    if (with_anchor)
        l->updptr = dag_alloc_updnode(ds);
    return l;
}
inline VALNODE* dag_alloc_valnode(DagStoreState& ds)
{
    return arena_new<VALNODE>(ds.arena);
}
CLNODE* dag_alloc_clnode(DagStoreState& ds, bool with_anchor);
void* dag_alloc_bytes(DagStoreState& ds,
                      size_t n); // raw arena bytes for strings, atom arrays and expressions

inline VALNODE* valnode_make(DagStoreState& ds, uint16_t type, int16_t length, uint64_t word)
{
    VALNODE* v = dag_alloc_valnode(ds);
    v->type = type;
    v->length = length;
    v->word = word;
    return v;
}
// A new DAGREF cell in the arena.
inline DAGREF* dagref_new(DagStoreState& ds, DHNODE* dag, UPDNODE* upd)
{
    auto* r = arena_new<DAGREF>(ds.arena);
    r->dag = dag;
    r->upd = upd;
    return r;
}
VALNODE* opt_value(DagStoreState& ds); // OPT_VALUE, made now if the sentence has none
// A string value of the sentence's arena (at most 0x7FFF bytes are kept).
VALNODE* string_valnode(DagStoreState& ds, const char* text, size_t n);

// ---- store operations ------------------------------------------------------------------------
// The ring's first version (see dagstore.cpp); inline, as every read starts here.
inline UPDNODE* ring_anchor(UPDNODE* node)
{
    while (node->updnum > node->updlink->updnum)
        node = node->updlink;
    return node;
}
namespace dag_detail
{
UPDNODE* get_value_searched(const DagStoreState& ds, DHNODE* dag, UPDNODE* node, int& found);
// Forwards the common read follows before it leaves the rest to the full search.
constexpr int kInlineForwardHops = 4;
} // namespace dag_detail
// A DAG's visible list as reads look it up: the storage and its last entry (none: top -1).
// Resolved once, it serves a run of reads of that DAG with no write in between.
struct SeenList {
    const uint16_t* list = nullptr;
    int top = -1;
};
inline SeenList dag_seen_list(const DagStoreState& ds, const DHNODE* dag)
{
    if (dag && dag->count > 0)
        if (const uint16_t* list = goodulst_get(ds, dag->updnos))
            return {list, dag->count - 1};
    return {};
}
namespace dag_detail
{
// The common read of dag_get_value_in: the version seen, or null when the full search must answer.
inline UPDNODE* value_at_hand(const DagStoreState& ds, SeenList seen, UPDNODE* node)
{
    if (const uint16_t* list = seen.list) {
        const int top = seen.top;
        UPDNODE* at = node;
        for (int hop = 0; hop < kInlineForwardHops; ++hop) {
            UPDNODE* cand = ring_anchor(at)->updlink;
            uint16_t c = cand->updnum;
            if (!((ds.dag_trial && c == ds.update_number) || list[top] == c ||
                  (cand->seen_at < top && list[cand->seen_at] == c) ||
                  (ds.place_hint[c & 4095] < top && list[ds.place_hint[c & 4095]] == c)))
                break;
            if (!(cand->flags & UPD_FORWARD))
                return cand;
            at = static_cast<UPDNODE*>(cand->valptr);
        }
    }
    return nullptr;
}
// get_value_searched for a reader that wants the value only: no found flag goes through memory.
VALNODE* value_searched(const DagStoreState& ds, DHNODE* dag, UPDNODE* node);
} // namespace dag_detail
// The version of a place `dag` sees (found = 1), or `node` itself (found = 0); see dagstore.cpp.
// Most reads want the ring's newest version (after a unification, that of the ring a forward
// stands for) and the head lists its number at the top of its list or where a read last found that
// version or that number, or a committing unification wrote it: that is answered here, anything
// else by the full search.
// `seen` is dag_seen_list(ds, dag), taken since the last write.
inline UPDNODE* dag_get_value_in(const DagStoreState& ds, DHNODE* dag, SeenList seen, UPDNODE* node,
                                 int& found)
{
    if (UPDNODE* u = dag_detail::value_at_hand(ds, seen, node)) {
        found = 1;
        return u;
    }
    return dag_detail::get_value_searched(ds, dag, node, found);
}
inline UPDNODE* dag_get_value(const DagStoreState& ds, DHNODE* dag, UPDNODE* node, int& found)
{
    return dag_get_value_in(ds, dag, dag_seen_list(ds, dag), node, found);
}
int dag_add_value(DagStoreState& ds, DHNODE* dag, UPDNODE* node, void* value, bool lookup);
void dag_touch(DagStoreState& ds, DHNODE* dag);
void update_bump(DagStoreState& ds, int up);
DHNODE* dhnode_new(DagStoreState& ds, int raise);
LVNODE* lvnode_new(DagStoreState& ds, symbol_id label, symbol_id atom);
DHNODE* dag_new_with_label(DagStoreState& ds, symbol_id label, symbol_id atom);
int dag_add_label(DagStoreState& ds, DHNODE* dag, symbol_id label, symbol_id atom, int raise);
// A label's node in a chain, or null. Inline: reads find a label by the million.
inline LVNODE* lv_find(LVNODE* chain, symbol_id label)
{
    for (; chain; chain = chain->lvlink)
        if (chain->label == label)
            return chain;
    return nullptr;
}
// Gives a top-level label a new value, or adds it at the front of the top chain.
void dag_set_top(DagStoreState& ds, DHNODE* dag, symbol_id label, VALNODE* v);
bool value_equal(const VALNODE* a, const VALNODE* b);
// value_equal, with two atoms (what identity tests mostly compare) answered inline.
inline bool value_equal_quick(const VALNODE* a, const VALNODE* b)
{
    if (a && b && a->type == VT_ATOM && b->type == VT_ATOM)
        return a->length == b->length && a->word == b->word;
    return value_equal(a, b);
}
// The value `dag` sees in a ring, or null; `seen` as for dag_get_value_in.
inline VALNODE* dag_seen_value_in(const DagStoreState& ds, DHNODE* dag, SeenList seen, UPDNODE* ring)
{
    if (!ring)
        return nullptr;
    if (UPDNODE* u = dag_detail::value_at_hand(ds, seen, ring))
        return upd_value(u);
    return dag_detail::value_searched(ds, dag, ring);
}
inline VALNODE* dag_seen_value(const DagStoreState& ds, DHNODE* dag, UPDNODE* ring)
{
    return dag_seen_value_in(ds, dag, dag_seen_list(ds, dag), ring);
}

// Reads along a path that write nothing. A version a read found is what looking it up again
// finds while nothing is written, so a walk takes its value as it stands instead of searching its
// ring once more at the next step.
// The label chain below a place: the top level for a null place, else the structure `dag` sees
// there (`found`: the place is a version a read found since the last write). False when the place
// holds no structure.
inline bool dag_read_chain(const DagStoreState& ds, DHNODE* dag, SeenList seen, UPDNODE* place, bool found,
                           LVNODE*& chain)
{
    if (!place) {
        chain = dag->headlvn;
        return true;
    }
    const VALNODE* v = found ? upd_value(place) : dag_seen_value_in(ds, dag, seen, place);
    if (!v || v->type != VT_DAG)
        return false;
    chain = val_chain(v);
    return true;
}
// The version `dag` sees under `label` in a chain, or null (no such label, or no version seen).
inline UPDNODE* dag_read_label(const DagStoreState& ds, DHNODE* dag, SeenList seen, LVNODE* chain,
                               symbol_id label)
{
    LVNODE* l = lv_find(chain, label);
    if (!l)
        return nullptr;
    int found = 0;
    UPDNODE* u = dag_get_value_in(ds, dag, seen, l->updptr, found);
    return found ? u : nullptr;
}

// Update tracking: fold all versions a rule's expressions make into one number.
void update_tracking_start(DagStoreState& ds);
void update_collapse(DagStoreState& ds);
void update_track_head(DagStoreState& ds, DHNODE* dag); // record a head whose list the unifier merges

// Forget the per-sentence state that points into the arena; run by the arena release.
void dag_store_sentence_reset(DagStoreState& ds);
