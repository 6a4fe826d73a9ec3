// The chart's growable arrays for one sentence: Bisikl (links), Cheese (incomplete edges, held as
// arena records), Knife (complete edges, held in the array), the agenda of complete parses and the
// three category stacks.
//
// Elements are named by 16-bit indexes from 1 (0 means none), never by pointer: growing may move
// the storage. Slots are handed out in increasing order and never returned during a sentence; the
// chart set-up resets the arrays, the per-sentence clean-up releases them. A growth that would pass
// the largest index is an overflow: the array's message with its capacity, exit code 1.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/memory/memprims.h"

struct ChartState;

struct BisiklLink { // link record
    uint16_t a;
    uint16_t b;
};
struct AgendaEntry { // complete parse on the agenda
    uint16_t edge;
    uint16_t priority; // unsigned; bits 0x1000..0x8000 are failure bits
};

// Capacities and growth steps; the maximums are the largest multiples of the step that keep every
// index within the index type (65,535 for Bisikl, 32,767 for Cheese and Knife).
constexpr uint16_t kBisiklStep = 8187, kBisiklMax = 65496;
constexpr uint16_t kCheeseStep = 8187, kCheeseMax = 32748;
constexpr uint16_t kKnifeStep = 2046, kKnifeMax = 32736;
constexpr uint16_t kAgendaStep = 30;
constexpr uint16_t kCompleteCatCap = 400, kKittenCap = 400, kFncwrdCap = 200;

// One growable array of the chart.
struct ChartArray {
    unsigned char* base = nullptr;
    uint16_t capacity = 0;
    uint16_t next = 0;
    // A released block of the first size, kept for the next sentence; its first `dirty` elements
    // are still to be zeroed.
    unsigned char* spare = nullptr;
    uint16_t dirty = 0;
    size_t elem = 0; // the element size the blocks were made for
};

// The sentence's edges and links, one table per chart. Cheese records carry a u16 state that is
// 65535 (dead) when handed out.
struct ChartEdges {
    ChartEdges() = default;
    ~ChartEdges(); // frees the arrays and their kept blocks
    ChartEdges(const ChartEdges&) = delete;
    ChartEdges& operator=(const ChartEdges&) = delete;

    ChartArray bisikl, cheese, knife;
};

uint16_t bisikl_get(ChartEdges& edges);
uint16_t bisikl_grow(ChartEdges& edges, uint16_t index);
void bisikl_reset(ChartEdges& edges);
inline BisiklLink* bisikl_at(const ChartEdges& edges, uint16_t index)
{
    return index && index < edges.bisikl.capacity ? reinterpret_cast<BisiklLink*>(edges.bisikl.base) + index
                                                  : nullptr;
}
uint16_t bisikl_next(const ChartEdges& edges);
uint16_t bisikl_capacity(const ChartEdges& edges);

// The Cheese record's size and the offset of its state (an incomplete_edge; checked where that is
// known).
constexpr size_t kCheeseRecordSize = 24, kCheeseStateOffset = 18;
namespace chartarr_detail
{
uint16_t cheese_take_slow(ChartEdges& edges); // the next index when the table must be made or grow
} // namespace chartarr_detail
// Its record from arena. Inline: every incomplete edge takes one.
inline int16_t cheese_get(ArenaState& arena, ChartEdges& edges)
{
    ChartArray& cheese = edges.cheese;
    uint16_t i = cheese.base && cheese.next < cheese.capacity ? cheese.next++
                                                              : chartarr_detail::cheese_take_slow(edges);
    auto* record = static_cast<unsigned char*>(heap_alloc(arena, 0, kCheeseRecordSize));
    const uint16_t dead = 65535;
    std::memcpy(record + kCheeseStateOffset, &dead, sizeof dead);
    reinterpret_cast<void**>(cheese.base)[i] = record;
    return static_cast<int16_t>(i);
}
uint16_t cheese_grow(ChartEdges& edges, int16_t index);
void cheese_reset(ChartEdges& edges);
void* cheese_at(const ChartEdges& edges, int16_t index); // the arena record, or null
inline int16_t cheese_next(const ChartEdges& edges)      // the "I" value of the progress lines
{
    return static_cast<int16_t>(edges.cheese.next);
}
uint16_t cheese_capacity(const ChartEdges& edges);

int16_t knife_get(ChartEdges& edges);
uint16_t knife_grow(ChartEdges& edges, int16_t index);
void knife_reset(ChartEdges& edges);
// The record inside the array (valid until the next growth), or null.
void* knife_at(const ChartEdges& edges, int16_t index);
int16_t knife_next(const ChartEdges& edges); // the "C" value of the progress lines
uint16_t knife_capacity(const ChartEdges& edges);

uint16_t agenda_grow(ChartState& cs,
                     int16_t index);           // grows by 30 zeroed entries when index reached the capacity
void agenda_reset(ChartState& cs);             // capacity 30, zeroed, count 0
uint16_t agenda_pending(const ChartState& cs); // 1 when an entry has a priority below 3

// The three category stacks: records of category_record_size, each with a u16 capacity and count.
struct CategoryStack {
    unsigned char* base;
    uint16_t capacity;
    uint16_t count;
    uint16_t used; // slots written since the stack was cleared: all a reuse has to clear
};
void category_lists_init(ChartState& cs); // allocates the stacks that do not exist

// Sorted-index node of the category registry, from the sentence arena.
struct IndexNode {
    uint32_t bisikl; // 65,535: no Bisikl link
    uint32_t key;
    IndexNode* next;
};
IndexNode* index_node_new(ArenaState& arena);

// Releases every array (the per-sentence clean-up's first step).
void chart_arrays_release(ChartState& cs);
