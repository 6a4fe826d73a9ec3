#include "engine/dag/goodulst.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "engine/dag/dagenv.h"

namespace
{
std::vector<uint16_t> merge_scratch;
std::vector<uint32_t> set_scratch;

// Lists come and go by the thousand in a sentence: released storage waits here by size (in steps
// of 20 entries) for the next list of that size instead of going back to malloc. At most what the
// busiest sentence held at once is kept.
constexpr int kSpareClasses = 64;
// Frees what it holds when the process ends or the library holding the engine is unloaded; a list
// released after that goes straight back to malloc.
struct SpareLists {
    std::vector<uint16_t*> by_step[kSpareClasses + 1];
    bool gone = false;
    ~SpareLists()
    {
        for (auto& lists : by_step)
            for (uint16_t* p : lists)
                std::free(p);
        gone = true;
    }
};
SpareLists spare_lists;
std::vector<uint16_t*>* const spare = spare_lists.by_step;

using goodulst_detail::round20;

// Zeroed storage of `entries` (a multiple of 20) entries.
uint16_t* alloc_list_any(int entries)
{
    int step = entries / GOODULST_LIST_STEP;
    if (!spare_lists.gone && step <= kSpareClasses && !spare[step].empty()) {
        uint16_t* p = spare[step].back();
        spare[step].pop_back();
        std::memset(p, 0, static_cast<size_t>(entries) * sizeof(uint16_t));
        return p;
    }
    auto* p = static_cast<uint16_t*>(std::calloc(static_cast<size_t>(entries), sizeof(uint16_t)));
    if (!p)
        throw std::bad_alloc();
    return p;
}

// Nearly every list is one step long and a spare one waits: that is taken without a call.
inline uint16_t* alloc_list(int entries)
{
    std::vector<uint16_t*>& one = spare[1];
    if (entries == GOODULST_LIST_STEP && !spare_lists.gone && !one.empty()) {
        uint16_t* p = one.back();
        one.pop_back();
        std::memset(p, 0, GOODULST_LIST_STEP * sizeof(uint16_t));
        return p;
    }
    return alloc_list_any(entries);
}

void release_list(uint16_t* list, int entries)
{
    if (!list)
        return;
    int step = entries / GOODULST_LIST_STEP;
    if (!spare_lists.gone && step >= 1 && step <= kSpareClasses && entries % GOODULST_LIST_STEP == 0)
        spare[step].push_back(list);
    else
        std::free(list);
}

void release_slot(UpdateListTable& l, int id)
{
    release_list(l.table[id], l.storage[static_cast<size_t>(id)]);
    l.table[id] = nullptr;
    l.storage[static_cast<size_t>(id)] = 0;
}

void release_spares()
{
    if (spare_lists.gone)
        return;
    for (int k = 0; k <= kSpareClasses; ++k) {
        for (uint16_t* p : spare[k])
            std::free(p);
        std::vector<uint16_t*>().swap(spare[k]);
    }
}

// A 1-based pool that grows by a fixed step and zeroes its new slots.
template <class T> struct Pool {
    Pool(int initial_slots, int grow_step) : initial(initial_slots), step(grow_step) {}
    int initial, step;
    std::vector<T> slots;
    int count = 0;
    void reset()
    {
        slots.assign(static_cast<size_t>(initial), T{});
        count = 0;
    }
    void grow_for(int slot)
    {
        if (slot != 0 && slot < static_cast<int>(slots.size()))
            return;
        slots.resize(slots.size() + static_cast<size_t>(step), T{});
    }
    int append(T v)
    {
        grow_for(count + 1);
        slots[static_cast<size_t>(++count)] = v;
        return count;
    }
};

Pool<void*> path_stack{20, 20};
Pool<DHNODE*> head_copies{30, 30};
Pool<void*> result_list{20, 20};
Pool<uint16_t> match_indexes{30, 30};

} // namespace

// The process's own goes at exit, when a later clean-up may still call in: it is left empty.
UpdateListTable::~UpdateListTable()
{
    if (table) {
        for (int i = 0; i < capacity; ++i)
            std::free(table[i]);
        std::free(table);
    }
    std::vector<int>().swap(storage);
    table = nullptr;
    capacity = 0;
    last_id = 0;
}

void goodulst_init(DagStoreState& ds)
{
    UpdateListTable& l = ds.lists;
    goodulst_free_all(ds);
    l.table = static_cast<uint16_t**>(std::calloc(GOODULST_STEP, sizeof(uint16_t*)));
    if (!l.table)
        throw std::bad_alloc();
    l.capacity = GOODULST_STEP;
    l.storage.assign(GOODULST_STEP, 0);
    l.last_id = 1;
}

void goodulst_grow(DagStoreState& ds, int id)
{
    UpdateListTable& l = ds.lists;
    if (id != 0 && id < l.capacity)
        return;
    int grown = l.capacity + GOODULST_STEP;
    if (grown > GOODULST_MAX)
        grown = GOODULST_MAX;
    if (id >= grown)
        dag_fatal("GOODULST: Trying to allocate too many SHORT * elements -- %d", id);
    auto** t = static_cast<uint16_t**>(std::realloc(l.table, static_cast<size_t>(grown) * sizeof(uint16_t*)));
    if (!t)
        throw std::bad_alloc();
    std::memset(t + l.capacity, 0, static_cast<size_t>(grown - l.capacity) * sizeof(uint16_t*));
    l.table = t;
    l.storage.resize(static_cast<size_t>(grown), 0);
    l.capacity = grown;
}

uint16_t goodulst_detail::set_slow(DagStoreState& ds, uint16_t id, int n, int old, int stamp)
{
    UpdateListTable& l = ds.lists;
    if (!l.table)
        goodulst_init(ds);
    uint16_t* list;
    if (id == 0 || id == 65535 || id > l.last_id || id >= l.capacity || !l.table[id]) {
        // A list released with its sentence while its head was kept gets a new list under an id of
        // its own (its old numbers are gone), so that it never shares an id handed out again.
        int want = id == 0 || id == 65535 ? n : std::max(n, old);
        int entries = std::max(GOODULST_LIST_STEP, round20(want));
        if (l.last_id + 1 >= l.capacity)
            goodulst_grow(ds, l.last_id + 1);
        id = ++l.last_id;
        list = l.table[id];
        int have = l.storage[size_t{id}];
        if (list && have >= entries) {
            // The slot's storage from an earlier sentence serves again; only the part the list
            // starts with is cleared, the rest is cleared as the list grows into it.
            if (entries == GOODULST_LIST_STEP)
                std::memset(list, 0, GOODULST_LIST_STEP * sizeof(uint16_t));
            else
                std::memset(list, 0, static_cast<size_t>(entries) * sizeof(uint16_t));
        } else {
            if (list)
                release_slot(l, id);
            list = alloc_list(entries);
            l.storage[size_t{id}] = entries;
        }
    } else {
        list = l.table[id];
        if (n > old) {
            int rn = round20(n), ro = round20(old);
            if (rn > ro) {
                int have = l.storage[size_t{id}];
                if (rn <= have) {
                    std::memset(list + ro, 0, static_cast<size_t>(rn - ro) * sizeof(uint16_t));
                } else {
                    uint16_t* grown = alloc_list(rn);
                    std::memcpy(grown, list, static_cast<size_t>(std::min(ro, have)) * sizeof(uint16_t));
                    release_list(list, have);
                    list = grown;
                    l.storage[size_t{id}] = rn;
                }
            }
        }
    }
    if (stamp && n >= 1)
        list[n - 1] = ds.update_number;
    l.table[id] = list;
    return id;
}

uint16_t goodulst_last_id(const DagStoreState& ds)
{
    return ds.lists.last_id;
}

void goodulst_sentence_release(DagStoreState& ds)
{
    UpdateListTable& l = ds.lists;
    if (!l.table)
        return;
    // Ids above last_id read as no list, so the storage stays in its slot for the next list
    // handed that id: a sentence's end costs nothing per list.
    l.last_id = 1;
}

void goodulst_set_list1(DagStoreState& ds, uint16_t* list)
{
    UpdateListTable& l = ds.lists;
    if (!l.table) {
        if (!list)
            return;
        goodulst_init(ds);
    }
    // The list comes from outside the spares and a new one comes every sentence: kept as a spare,
    // each would stay for the rest of the run.
    std::free(l.table[1]);
    l.table[1] = list;
    l.storage[1] = list ? GOODULST_LIST_STEP : 0;
}

void goodulst_free_all(DagStoreState& ds)
{
    UpdateListTable& l = ds.lists;
    if (l.table) {
        for (int i = 0; i < l.capacity; ++i)
            std::free(l.table[i]);
        std::free(l.table);
    }
    release_spares();
    std::vector<int>().swap(l.storage);
    l.table = nullptr;
    l.capacity = 0;
    l.last_id = 0;
}

// Every user writes an entry before it reads it, so what the last user left is not cleared.
template <class T> static T* scratch_prepare(std::vector<T>& v, int need, int step)
{
    if (need < 1)
        need = 1;
    if (static_cast<int>(v.size()) < need) {
        size_t cap = v.size();
        while (static_cast<int>(cap) < need)
            cap += static_cast<size_t>(step);
        v.assign(cap, T{});
    }
    return v.data();
}

uint16_t* merge_scratch_prepare(int need)
{
    return scratch_prepare(merge_scratch, need, MERGE_SCRATCH_STEP);
}
uint32_t* set_scratch_prepare(int need)
{
    return scratch_prepare(set_scratch, need, SET_SCRATCH_STEP);
}

void scratch_release()
{
    std::vector<uint16_t>().swap(merge_scratch);
    std::vector<uint32_t>().swap(set_scratch);
}

void path_stack_reset()
{
    path_stack.reset();
}
int path_stack_push(void* p)
{
    if (path_stack.slots.empty())
        path_stack.reset();
    return path_stack.append(p);
}
void* path_stack_pop()
{
    if (path_stack.count < 1)
        return nullptr;
    void* top = path_stack.slots[static_cast<size_t>(path_stack.count)];
    if (!top)
        return nullptr;
    path_stack.slots[static_cast<size_t>(path_stack.count--)] = nullptr;
    return top;
}
int path_stack_count()
{
    return path_stack.count;
}

void head_copies_reset()
{
    head_copies.slots.clear();
    head_copies.slots.shrink_to_fit();
    head_copies.count = 0;
}

int head_copy(DagStoreState& ds, DHNODE* dag)
{
    if (head_copies.slots.empty())
        head_copies.reset();
    DHNODE* copy = dag_alloc_dhnode(ds);
    copy->count = dag->count;
    copy->headlvn = dag->headlvn;
    copy->updnos = goodulst_set(ds, 65535, dag->count, 0, 0);
    uint16_t* dst = goodulst_get(ds, copy->updnos);
    const uint16_t* src = goodulst_get(ds, dag->updnos);
    if (dag->count > 0 && src)
        std::memcpy(dst, src, static_cast<size_t>(dag->count) * sizeof(uint16_t));
    return head_copies.append(copy);
}

int head_copies_count()
{
    return head_copies.count;
}

void head_list_assign(DagStoreState& ds, DHNODE* dag, const uint16_t* list, int n)
{
    if (n <= 0) {
        dag->count = 0;
        return;
    }
    dag->updnos = goodulst_set(ds, dag->updnos, n, dag->count, 0);
    std::memmove(goodulst_get(ds, dag->updnos), list, static_cast<size_t>(n) * sizeof(uint16_t));
    dag->count = static_cast<int16_t>(n);
}

DHNODE* head_copies_get(int slot)
{
    if (slot < 1 || slot > head_copies.count)
        return nullptr;
    return head_copies.slots[static_cast<size_t>(slot)];
}

void result_list_reset()
{
    result_list.reset();
}
int result_list_append(void* p)
{
    if (result_list.slots.empty())
        result_list.reset();
    return result_list.append(p);
}
void* result_list_get(int slot)
{
    if (slot < 1 || slot > result_list.count)
        return nullptr;
    return result_list.slots[static_cast<size_t>(slot)];
}

void match_indexes_reset()
{
    match_indexes.reset();
}
int match_indexes_append(uint16_t slot)
{
    if (match_indexes.slots.empty())
        match_indexes.reset();
    return match_indexes.append(slot);
}
uint16_t match_indexes_get(int slot)
{
    if (slot < 1 || slot > match_indexes.count)
        return 0;
    return match_indexes.slots[static_cast<size_t>(slot)];
}
int match_indexes_count()
{
    return match_indexes.count;
}
