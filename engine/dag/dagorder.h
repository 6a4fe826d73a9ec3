// The ordering of a DAG into its elements: one element per distinct nested structure, linked to
// its children and parents by label, ordered by depth (element 1 is the top level). A DAG whose
// structures form a cycle has no order.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/dag/dagstore.h"

struct DagElement;
struct DagLink {
    LVNODE* key; // the other element's chain
    symbol_id label;
    uint16_t member; // list member number (1-based) for members of a list value, else 0
    uint16_t index;  // the other element's position in the ordered array
    DagLink* next;
};
struct DagElement {
    LVNODE* key; // the chain that is this structure (element 1: the DAG's top chain)
    DagLink* children;
    DagLink* parents;
    uint16_t level; // after ordering: the number of child links
    uint16_t slot;  // while ordering: its entry in the table of structures met
    bool open;      // a label of the structure holds ANY, as the ordered DAG sees it
    UPDNODE* ring;  // the ring through which the structure was first reached (null for 1)
};

// Fills `elements` (count + 1 entries, entry 0 empty; malloc'd) and `count`. Returns 1, or 0 for
// no DAG or a DAG with a cycle (then nothing is left allocated and count is 0).
uint16_t order_dag_elements(DagStoreState& ds, DHNODE* dag, DagElement**& elements, uint16_t& count);
// Releases an element array made by order_dag_elements (elements and links live in the arena).
void dag_elements_free(DagElement**& elements, uint16_t& count);
// The element whose chain is `key`, or 0.
int dag_element_find(DagElement* const* elements, uint16_t count, const LVNODE* key);

// Reads of many places of one DAG, each answering as dag_get_value does. The DAG's visible list is
// turned once into a table from update number to its place in the list; a read walks the ring
// from its newest version and looks each number up there instead of searching the list, and leaves
// the place it found as the store's search does. In a parse most rings hold newer versions than a
// given DAG sees, which is where the search costs. Once the DAG's list is written, or while a
// unification or tracked update runs, the store's reader answers.
class VisibleReads
{
  public:
    VisibleReads(const DagStoreState& ds, DHNODE* dag);
    VisibleReads(const VisibleReads&) = delete;
    VisibleReads& operator=(const VisibleReads&) = delete;
    // The version the DAG sees in a ring (forwards followed), or null.
    UPDNODE* version(UPDNODE* ring) const
    {
        if (!ring)
            return nullptr;
        // A list written since, a unification under way or tracked updates: the store answers.
        if (!current() || ds_.dag_trial || ds_.update_record_heads)
            return store_version(ring);
        return version_unwritten(ring);
    }
    // The same, for a reader that writes nothing between its reads (an ordering).
    inline UPDNODE* version_unwritten(UPDNODE* ring) const;
    VALNODE* value_unwritten(UPDNODE* ring) const
    {
        UPDNODE* u = ring ? version_unwritten(ring) : nullptr;
        return u ? upd_value(u) : nullptr;
    }

  private:
    // The number's place in the list plus one, or 0 when the DAG does not list it.
    uint16_t find(uint16_t n) const
    {
        unsigned k = unsigned(n) - base_;
        return k < span_ ? place_[k] : 0;
    }
    UPDNODE* store_version(UPDNODE* ring) const;
    // The list still holds what it held when the table was made: folding tracked updates rewrites
    // its top entry in place.
    bool current() const
    {
        if (dag_->count != count_ || dag_->updnos != id_)
            return false;
        const uint16_t* list = count_ > 0 ? goodulst_get(ds_, id_) : nullptr;
        return !list || list[count_ - 1] == top_;
    }

    static constexpr unsigned kOnStack = 2048; // numbers a sentence's lists usually span
    const DagStoreState& ds_;
    DHNODE* dag_;
    SeenList seen_;
    int16_t count_;
    uint16_t id_;
    uint16_t top_ = 0; // the list's last entry
    unsigned base_ = 0, span_ = 0;
    uint16_t* place_ = nullptr;
    uint16_t room_[kOnStack];
    std::vector<uint16_t> heap_;
};

// Inline: an ordering reads every label of every structure through it. `ring` is not null.
inline UPDNODE* VisibleReads::version_unwritten(UPDNODE* ring) const
{
    if (!place_)
        return store_version(ring);
    UPDNODE* start = ring;
    for (int hop = 0; hop < dag_detail::kInlineForwardHops; ++hop) {
        UPDNODE* anchor = ring_anchor(start);
        UPDNODE* cand = anchor->updlink;
        uint16_t at;
        while (!(at = find(cand->updnum))) {
            if (cand == anchor || cand->updnum == anchor->updnum || cand->updlink == cand)
                return nullptr;
            cand = cand->updlink;
        }
        cand->seen_at = static_cast<uint16_t>(at - 1);
        if (!(cand->flags & UPD_FORWARD))
            return cand;
        start = static_cast<UPDNODE*>(cand->valptr);
    }
    return store_version(ring);
}
