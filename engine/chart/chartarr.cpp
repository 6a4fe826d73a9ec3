/*
 * Keeps the chart's per-sentence storage: the Bisikl link table, the Cheese table of pointers to
 * arena records, the Knife table holding complete-edge records in place, the agenda and the three
 * category stacks. take hands out indexes from 1, with the case of spare room kept inline and
 * take_slow building or growing the table. grow adds one zeroed step through realloc. reset and
 * release pass a first-size block from one sentence to the next through the `spare` and `dirty`
 * fields, and the stacks use the file-level SpareStack cache in the same way. Chartinit does the
 * resets and category_lists_init, and chart_arrays_release ends the sentence.
 */
#include "engine/chart/chart.h"
#include "engine/chart/chartarr.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/base/failure.h"
#include "engine/base/release_hooks.h"
#include "engine/dag/dagstore.h"
#include "engine/memory/memprims.h"

namespace
{

// The chart parser's record sizes (its 64-bit layouts): constants of the build.
constexpr size_t knife_record_size = sizeof(complete_edge);
// Ties the header's 24 and 18 to the real incomplete_edge layout, so the state that cheese_get
// writes at that offset lands in the state field.
static_assert(kCheeseRecordSize == sizeof(incomplete_edge) &&
              kCheeseStateOffset == offsetof(incomplete_edge, state));
constexpr size_t category_record_size = sizeof(ChartStackRecord);

// Enlarges arr by one step of elements of `elem` bytes, zeroing the new part. False when the new
// capacity would pass `max` (an overflow) .
bool grow(ChartArray& arr, size_t elem, uint16_t step, uint16_t max, const char* name)
{
    // Summed as unsigned so the limit check cannot wrap: for Bisikl, 65496 + 8187 = 73683 would
    // wrap in 16 bits to 8147 and pass.
    unsigned new_cap = unsigned(arr.capacity) + step;
    if (new_cap > max)
        return false;
    // A null base makes this a first allocation. Running out of memory ends the run, so false
    // means only that the index limit was reached.
    void* p = std::realloc(arr.base, new_cap * elem);
    if (!p) {
        char msg[96];
        std::snprintf(msg, sizeof msg, "Out of memory growing %s", name);
        fatal_exit(msg);
    }
    arr.base = static_cast<unsigned char*>(p);
    arr.elem = elem;
    // Zeroes only the appended step, from the old capacity on; the elements already there keep
    // their contents.
    std::memset(arr.base + size_t(arr.capacity) * elem, 0, size_t(step) * elem);
    arr.capacity = static_cast<uint16_t>(new_cap);
    return true;
}

// A block of the first size is kept from sentence to sentence: only the elements handed out since
// are zeroed again, which costs far less than a fresh zeroed block for every sentence.
// `clear`: false for a table whose every slot is written when it is taken and read only below
// `next`, so what an earlier sentence left there is never seen.
void reset(ChartArray& arr, size_t elem, uint16_t initial, const char* name, bool clear = true)
{
    // A table reset without clearing also drops its spare's dirty count, so reusing that spare
    // zeroes nothing.
    if (!clear)
        arr.dirty = 0;
    // The block still has the first size and element size: only elements below `next` (capped at
    // capacity) were handed out, and next = 1 keeps index 0 as "none".
    if (arr.base && arr.capacity == initial && arr.elem == elem) {
        if (clear)
            std::memset(arr.base, 0, size_t(std::min(arr.next, arr.capacity)) * elem);
        arr.next = 1;
        return;
    }
    // A block grown past the first size is freed rather than kept.
    std::free(arr.base);
    arr.base = nullptr;
    arr.capacity = 0;
    // The spare was kept only at the first size (see release), so it becomes the table again once
    // its dirty elements are zeroed.
    if (arr.spare && arr.elem == elem) {
        std::memset(arr.spare, 0, size_t(arr.dirty) * elem);
        arr.base = arr.spare;
        arr.capacity = initial;
        arr.spare = nullptr;
    } else {
        std::free(arr.spare);
        arr.spare = nullptr;
        // Growing from capacity 0 by `initial` with the limit `initial` gives exactly the first
        // size, fully zeroed, and cannot fail the limit.
        grow(arr, elem, initial, initial, name);
    }
    arr.next = 1;
}

// Puts the capacity into the array's message and leaves through overflow_exit, so callers need no
// return after it.
[[noreturn]] void overflow(const char* fmt, unsigned capacity)
{
    char msg[96];
    std::snprintf(msg, sizeof msg, fmt, capacity);
    overflow_exit(msg);
}

// Kept out of line so that take's inline body stays small. A table with no block is reset to its
// first size, then grown one step at a time until `next` fits, and a failed growth reports the
// capacity reached. Example: Knife at capacity 2046 with next 2046 grows to 4092 and returns 2046.
[[gnu::noinline]] uint16_t take_slow(ChartArray& arr, size_t elem, uint16_t step, uint16_t max,
                                     const char* name, const char* overflow_fmt)
{
    if (!arr.base)
        reset(arr, elem, step, name);
    while (arr.next >= arr.capacity) {
        if (!grow(arr, elem, step, max, name))
            overflow(overflow_fmt, arr.capacity);
    }
    return arr.next++;
}

// Takes the next index, growing (or overflowing) first. Every edge and link takes one: the usual
// case, room in a table already there, stays inline.
inline uint16_t take(ChartArray& arr, size_t elem, uint16_t step, uint16_t max, const char* name,
                     const char* overflow_fmt)
{
    if (arr.base && arr.next < arr.capacity) [[likely]]
        return arr.next++;
    return take_slow(arr, elem, step, max, name, overflow_fmt);
}

// Only a block still at its first size is kept, and any earlier spare is freed so one is held at a
// time. `dirty` records the elements handed out, which the next reset zeroes. Zero capacity and
// next send the next take through take_slow.
void release(ChartArray& arr, uint16_t initial)
{
    if (arr.base && arr.capacity == initial) {
        std::free(arr.spare);
        arr.spare = arr.base;
        arr.dirty = std::min(arr.next, arr.capacity);
    } else {
        std::free(arr.base);
    }
    arr.base = nullptr;
    arr.capacity = arr.next = 0;
}

// Each stack's first block is kept from one sentence to the next and cleared on reuse: a fresh
// calloc for every sentence cost more than the stacks' own work on short sentences.
struct SpareStack {
    unsigned char* base = nullptr;
    uint16_t capacity = 0;
    // The size in bytes of the kept block, checked against the expected size before reuse.
    size_t bytes = 0;
    size_t dirty = 0; // the written part, cleared when the stack is taken again
};
// A cache of storage only: whichever chart takes a stack next clears what it reuses.
SpareStack spare_complete, spare_kitten, spare_fncwrd;

// Registered as a release hook by release_stack, so the cached blocks are freed at that release
// step.
void spares_free()
{
    for (SpareStack* sp : {&spare_complete, &spare_kitten, &spare_fncwrd}) {
        std::free(sp->base);
        *sp = SpareStack{};
    }
}

// Keeps the block only when it has the fixed capacity and the cache for that stack is empty. Only
// `used` records are counted as dirty, which bounds the later memset.
void release_stack(CategoryStack& s, uint16_t initial, SpareStack& spare)
{
    if (s.base && s.capacity == initial && !spare.base) {
        spare.base = s.base;
        spare.capacity = s.capacity;
        spare.bytes = size_t(initial) * category_record_size;
        spare.dirty = std::min(size_t(s.used), size_t(initial)) * category_record_size;
        release_hook_register(ReleaseStep::FrehpsFreeit, spares_free);
    } else {
        std::free(s.base);
    }
    // The zeroed stack has a null base, so alloc_stack will give it a block again.
    s = CategoryStack{};
}

// A stack that already has a block keeps it and its contents. Otherwise a cached block of matching
// capacity and byte size is cleared over its dirty part and reused, and any other cached block is
// freed and replaced by calloc. Either way the cache is emptied, so no block is held twice.
void alloc_stack(CategoryStack& s, uint16_t capacity, SpareStack& spare)
{
    if (s.base)
        return;
    if (spare.base && spare.capacity == capacity && spare.bytes == size_t(capacity) * category_record_size) {
        s.base = spare.base;
        std::memset(s.base, 0, spare.dirty);
    } else {
        std::free(spare.base);
        s.base = static_cast<unsigned char*>(std::calloc(capacity, category_record_size));
    }
    spare = SpareStack{};
    if (!s.base)
        fatal_exit("Out of memory for the category stacks");
    s.capacity = capacity;
    s.count = 0;
}

const char* const kBisiklOverflow = "Overflow: more than %d elements needed in Bisikl";
const char* const kCheeseOverflow = "Overflow: more than %d elements needed in Cheese";
const char* const kKnifeOverflow = "Overflow more than %d elements needed in Knife";

} // namespace

// Frees both the live and the kept block of each table.
ChartEdges::~ChartEdges()
{
    for (ChartArray* arr : {&bisikl, &cheese, &knife}) {
        std::free(arr->base);
        std::free(arr->spare);
    }
}

// The link is set to zero through bisikl_at as well, so the slot is blank however the table was
// prepared.
uint16_t bisikl_get(ChartEdges& edges)
{
    uint16_t i = take(edges.bisikl, sizeof(BisiklLink), kBisiklStep, kBisiklMax, "Bisikl", kBisiklOverflow);
    *bisikl_at(edges, i) = BisiklLink{};
    return i;
}

// Index 0 gives 0. An index below the capacity gives 1 with no change; otherwise the table grows
// by one step, for example from 8187 to 16374.
uint16_t bisikl_grow(ChartEdges& edges, uint16_t index)
{
    if (index == 0)
        return 0;
    if (index < edges.bisikl.capacity)
        return 1;
    if (!grow(edges.bisikl, sizeof(BisiklLink), kBisiklStep, kBisiklMax, "Bisikl"))
        overflow(kBisiklOverflow, edges.bisikl.capacity);
    return 1;
}

void bisikl_reset(ChartEdges& edges)
{
    reset(edges.bisikl, sizeof(BisiklLink), kBisiklStep, "Bisikl");
}
uint16_t bisikl_next(const ChartEdges& edges)
{
    return edges.bisikl.next;
}
uint16_t bisikl_capacity(const ChartEdges& edges)
{
    return edges.bisikl.capacity;
}

// Cheese elements are pointer-sized, because the records themselves live in the arena.
uint16_t chartarr_detail::cheese_take_slow(ChartEdges& edges)
{
    return take_slow(edges.cheese, sizeof(void*), kCheeseStep, kCheeseMax, "Cheese", kCheeseOverflow);
}

uint16_t cheese_grow(ChartEdges& edges, int16_t index)
{
    if (index < 1)
        return 0;
    if (uint16_t(index) < edges.cheese.capacity)
        return 1;
    if (!grow(edges.cheese, sizeof(void*), kCheeseStep, kCheeseMax, "Cheese"))
        overflow(kCheeseOverflow, edges.cheese.capacity);
    return 1;
}

// Not cleared: cheese_get writes each slot's pointer when it hands the slot out, and cheese_at
// reads only below `next`.
void cheese_reset(ChartEdges& edges)
{
    reset(edges.cheese, sizeof(void*), kCheeseStep, "Cheese", false);
}
// Bounded by `next`, not by capacity, because slots past `next` may still hold pointers from an
// earlier sentence.
void* cheese_at(const ChartEdges& edges, int16_t index)
{
    return index > 0 && uint16_t(index) < edges.cheese.next
               ? reinterpret_cast<void**>(edges.cheese.base)[index]
               : nullptr;
}
uint16_t cheese_capacity(const ChartEdges& edges)
{
    return edges.cheese.capacity;
}

// The record is zeroed in place. Its index fits int16_t because Knife's limit is 32736.
int16_t knife_get(ChartEdges& edges)
{
    uint16_t i = take(edges.knife, knife_record_size, kKnifeStep, kKnifeMax, "Knife", kKnifeOverflow);
    std::memset(edges.knife.base + size_t(i) * knife_record_size, 0, knife_record_size);
    return static_cast<int16_t>(i);
}

uint16_t knife_grow(ChartEdges& edges, int16_t index)
{
    if (index < 1)
        return 0;
    if (uint16_t(index) < edges.knife.capacity)
        return 1;
    if (!grow(edges.knife, knife_record_size, kKnifeStep, kKnifeMax, "Knife"))
        overflow(kKnifeOverflow, edges.knife.capacity);
    return 1;
}

void knife_reset(ChartEdges& edges)
{
    reset(edges.knife, knife_record_size, kKnifeStep, "Knife");
}
// Bounded by capacity: an index not yet handed out still gives its zeroed record.
void* knife_at(const ChartEdges& edges, int16_t index)
{
    return index > 0 && uint16_t(index) < edges.knife.capacity
               ? edges.knife.base + size_t(index) * knife_record_size
               : nullptr;
}
int16_t knife_next(const ChartEdges& edges)
{
    return static_cast<int16_t>(edges.knife.next);
}
uint16_t knife_capacity(const ChartEdges& edges)
{
    return edges.knife.capacity;
}

// Grows in steps of 30 until the capacity passes `index`, zeroing only the new entries. Example:
// capacity 30 and index 65 give 90. A null agenda always grows, which is how agenda_reset makes
// its first 30 entries.
uint16_t agenda_grow(ChartState& cs, int16_t index)
{
    if (index < cs.agenda_capacity && cs.agenda)
        return 1;
    int new_cap = cs.agenda_capacity + kAgendaStep;
    while (new_cap <= index)
        new_cap += kAgendaStep;
    if (new_cap > 32767)
        fatal_exit("Overflow of the agenda");
    void* p = std::realloc(cs.agenda, size_t(new_cap) * sizeof(AgendaEntry));
    if (!p)
        fatal_exit("Out of memory growing the agenda");
    cs.agenda = static_cast<AgendaEntry*>(p);
    std::memset(cs.agenda + cs.agenda_capacity, 0,
                size_t(new_cap - cs.agenda_capacity) * sizeof(AgendaEntry));
    cs.agenda_capacity = static_cast<int16_t>(new_cap);
    return 1;
}

// Frees the agenda and makes a fresh one each sentence; no block is kept across sentences.
void agenda_reset(ChartState& cs)
{
    std::free(cs.agenda);
    cs.agenda = nullptr;
    cs.agenda_capacity = 0;
    cs.agenda_count = 0;
    agenda_grow(cs, 0);
}

// Gives 1 at the first entry below the count whose priority is 0, 1 or 2; the driver stops its
// passes on this.
uint16_t agenda_pending(const ChartState& cs)
{
    for (int i = 0; cs.agenda && i < cs.agenda_count && i < cs.agenda_capacity; ++i)
        if (cs.agenda[i].priority < 3)
            return 1;
    return 0;
}

void category_lists_init(ChartState& cs)
{
    alloc_stack(cs.complete_categories, kCompleteCatCap, spare_complete);
    alloc_stack(cs.KITTEN, kKittenCap, spare_kitten);
    alloc_stack(cs.FNCWRD, kFncwrdCap, spare_fncwrd);
}

// The Bisikl field starts at 65535, meaning no link; the other fields are left as arena_new gives
// them.
IndexNode* index_node_new(ArenaState& arena)
{
    IndexNode* node = arena_new<IndexNode>(arena);
    node->bisikl = 65535;
    return node;
}

// Each table and stack keeps its first-size block as a spare for the next sentence, while the
// agenda is freed outright.
void chart_arrays_release(ChartState& cs)
{
    release(cs.edges.cheese, kCheeseStep);
    release(cs.edges.knife, kKnifeStep);
    release(cs.edges.bisikl, kBisiklStep);
    release_stack(cs.complete_categories, kCompleteCatCap, spare_complete);
    release_stack(cs.KITTEN, kKittenCap, spare_kitten);
    release_stack(cs.FNCWRD, kFncwrdCap, spare_fncwrd);
    std::free(cs.agenda);
    cs.agenda = nullptr;
    cs.agenda_capacity = 0;
    cs.agenda_count = 0;
}
