// Update-number lists (GOODULST), the merge scratch arrays and the condition pools.
//
// GOODULST is a table of heap arrays of 16-bit update numbers, one per DAG head's visible list,
// named by a 16-bit id. A list has no length of its own: the owning head's `count` says how many
// entries are used; storage is always a multiple of 20 entries. Id 1 belongs to the compact copy
// of the target structure and is the only list that survives a sentence; ids 0 and 65,535 ask
// for a new list.
//
// The table is the DAG store's (UpdateListTable); single-threaded.
#pragma once
#include <cstdint>
#include <cstring>

#include "engine/dag/dagstore.h"

constexpr int GOODULST_STEP = 8187;      // table growth, in slots
constexpr int GOODULST_MAX = 65534;      // the table never holds more slots
constexpr int GOODULST_LIST_STEP = 20;   // list storage grows in multiples of this
constexpr int MERGE_SCRATCH_STEP = 6000; // entries
constexpr int SET_SCRATCH_STEP = 50;     // entries

void goodulst_init(DagStoreState& ds);
void goodulst_grow(DagStoreState& ds, int id);
namespace goodulst_detail
{
uint16_t set_slow(DagStoreState& ds, uint16_t id, int n, int old, int stamp);
inline int round20(int n)
{
    return (n + GOODULST_LIST_STEP - 1) / GOODULST_LIST_STEP * GOODULST_LIST_STEP;
}
} // namespace goodulst_detail
// Makes list id hold n entries (it held old), clearing what it gains; a new list for ids 0 and
// 65,535. With stamp, entry n-1 becomes the update number. Returns the list's id. Inline: nearly
// every call stamps a list that has room already or takes a new short one whose storage an
// earlier sentence left in its slot.
inline uint16_t goodulst_set(DagStoreState& ds, uint16_t id, int n, int old, int stamp)
{
    using goodulst_detail::round20;
    UpdateListTable& l = ds.lists;
    uint16_t* list;
    if (static_cast<unsigned>(id) - 1u < l.last_id) {
        // last_id stays below the capacity, so id has a slot.
        list = l.table[id];
        if (!list || (n > old && round20(n) > round20(old)))
            return goodulst_detail::set_slow(ds, id, n, old, stamp);
    } else {
        const int next = l.last_id + 1;
        if ((id != 0 && id != 65535) || n > GOODULST_LIST_STEP || !l.table || next >= l.capacity)
            return goodulst_detail::set_slow(ds, id, n, old, stamp);
        list = l.table[next];
        if (!list || l.storage[size_t(next)] < GOODULST_LIST_STEP)
            return goodulst_detail::set_slow(ds, id, n, old, stamp);
        std::memset(list, 0, GOODULST_LIST_STEP * sizeof(uint16_t));
        id = l.last_id = static_cast<uint16_t>(next);
    }
    if (stamp && n >= 1)
        list[n - 1] = ds.update_number;
    return id;
}

// goodulst_get(id), the look-up every feature read makes, is in dagstore.h.
uint16_t goodulst_last_id(const DagStoreState& ds);
// Hand out ids from 2 again (end of sentence): lists 2 and up read as none from then on, their
// storage kept in its slot for the next list given that id.
void goodulst_sentence_release(DagStoreState& ds);
// Replace list 1 (the compact copy's) by `list`, freeing the old one.
void goodulst_set_list1(DagStoreState& ds, uint16_t* list);
// Free everything, list 1 and the table included (end of run).
void goodulst_free_all(DagStoreState& ds);

// Scratch arrays, made large enough for `need` entries; what they hold is left from the last use.
uint16_t* merge_scratch_prepare(int need);
uint32_t* set_scratch_prepare(int need);
// Gives both scratch arrays back (end of run).
void scratch_release();

// Condition pools: 1-based slots; slot 0 is never used.
void path_stack_reset();
int path_stack_push(void* p);
void* path_stack_pop();
int path_stack_count();

void head_copies_reset();
int head_copy(DagStoreState& ds, DHNODE* dag);
DHNODE* head_copies_get(int slot);
int head_copies_count();
// Makes a head see exactly the n numbers of `list` (a saved or copied visible list).
void head_list_assign(DagStoreState& ds, DHNODE* dag, const uint16_t* list, int n);

void result_list_reset();
int result_list_append(void* p);
void* result_list_get(int slot);

void match_indexes_reset();
int match_indexes_append(uint16_t slot);
uint16_t match_indexes_get(int slot);
int match_indexes_count();
