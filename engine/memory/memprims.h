// The sentence arena: bump allocation over fixed-size heaps, emptied in one step after each
// sentence (FREHPS) and given back to the system at the end of the run.
//
// States: no heap (start, or after FREHPS) -> heaps 0, 1, ... opened as a sentence needs them ->
// FREHPS(freeit 0) clears the used heaps and keeps them for the next sentence, or FREHPS(freeit 1)
// returns every block and the next use starts from scratch (first-use hooks run again).
//
// Every block handed out is zeroed (cleared as it is handed out, with its padding: a heap is never
// cleared whole) and aligned to kArenaAlign, so our 64-bit nodes (which hold native pointers) may live in
// it; a heap still holds at most kHeapSize bytes and a sentence at most kMaxHeaps heaps. Opening
// heap number kMaxHeaps abandons the sentence (sentence_abort).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

constexpr size_t kHeapSize = 16370; // bytes per heap, as the dictionaries' sentences were sized for
constexpr int kMaxHeaps = 5000;     // heaps per sentence; the next one aborts the sentence
constexpr size_t kArenaAlign = 8;   // every block starts on this boundary
// A heap's block is a little longer than the heap, so that the last block's padding can be cleared.
constexpr size_t kHeapBlockSize = (kHeapSize + kArenaAlign - 1) & ~(kArenaAlign - 1);

// Cells reused within a sentence through free lists kept beside the arena (no link is written
// into the cell). get: a cleared cell from the free list, else from the arena. free: pushes *cell
// when it is not null and clears the caller's pointer; one cell, not a chain.
constexpr size_t kNode16Size = 32; // level-ordering cells: four 32-bit fields of which two are links
struct ListCell {                  // list cell {value, next}
    void* value;
    ListCell* next;
};

// The run's memory structure: the arena's heaps and where the open one stands, with the cell free
// lists and update tracking lists kept beside it. Every function below is handed the arena it acts
// on: the DAG store holds the engine run's, a tool or test that has no store owns its own.
struct ArenaState {
    unsigned char* open_block = nullptr; // for the inline fast path: null while no heap is open
                                         // or the first use is still to run
    size_t bytes_used = 0;               // in the open heap
    int current_heap = -1;
    int highest_used = 0; // by an earlier sentence since the last full release
    bool fresh_blocks = true;
    bool first_use = true;
    bool opening_heap = false;
    uint64_t blocks_obtained = 0;
    std::vector<unsigned char*> heaps; // blocks by heap index, kept from sentence to sentence
    std::vector<void*> free16, free16b;
    std::vector<ListCell*> free_cells;
    std::vector<void*> upd_tracked, dh_tracked;

    constexpr ArenaState() = default;
    ~ArenaState(); // gives its blocks back
    ArenaState(const ArenaState&) = delete;
    ArenaState& operator=(const ArenaState&) = delete;
};
namespace arena_detail
{
void* alloc_slow(ArenaState& a, size_t n, size_t align);
// Clears a block of n bytes at `start` of an open heap whose bytes below `from` are in use, from
// `from` on and up to the next boundary after the block. Clearing as blocks are handed out, not
// whole heaps as they open, touches only what a sentence uses, when it is about to use it; the
// part of a heap handed out reads as zeros, padding included, just as if the heap had been cleared.
inline void clear_block(unsigned char* heap, size_t from, size_t start, size_t n)
{
    std::memset(heap + from, 0, start + ((n + kArenaAlign - 1) & ~(kArenaAlign - 1)) - from);
}
} // namespace arena_detail
// As heap_alloc with a stricter alignment (a power of two up to 16). Inline: the parse takes
// millions of small blocks.
inline void* heap_alloc_aligned(ArenaState& a, size_t n, size_t align)
{
    if (align < kArenaAlign)
        align = kArenaAlign;
    size_t start = (a.bytes_used + align - 1) & ~(align - 1);
    if (a.open_block && n <= kHeapSize && start + n <= kHeapSize) {
        // A block on the boundary follows the previous block's cleared padding.
        arena_detail::clear_block(a.open_block, align > kArenaAlign ? a.bytes_used : start, start, n);
        a.bytes_used = start + n;
        return a.open_block + start;
    }
    return arena_detail::alloc_slow(a, n, align);
}
// As heap_alloc_aligned(a, n, kArenaAlign) for a caller that writes all n bytes at once: only the
// block's padding is cleared, so the heap still reads as zeros past it. A block that does not fit
// the open heap takes the clearing road.
inline void* heap_alloc_overwritten(ArenaState& a, size_t n)
{
    size_t start = (a.bytes_used + kArenaAlign - 1) & ~(kArenaAlign - 1);
    if (a.open_block && n <= kHeapSize && start + n <= kHeapSize) {
        if (n & (kArenaAlign - 1))
            arena_detail::clear_block(a.open_block, start + n, start, n);
        a.bytes_used = start + n;
        return a.open_block + start;
    }
    return arena_detail::alloc_slow(a, n, kArenaAlign);
}
// n bytes from the arena, zeroed, aligned to kArenaAlign. The kind is accepted and not used.
// n above kHeapSize is refused by abandoning the sentence (it can never fit a heap).
inline void* heap_alloc(ArenaState& a, int /*kind*/, size_t n)
{
    return heap_alloc_aligned(a, n, kArenaAlign);
}
// Makes room for n bytes in the current heap, opening the next heap when needed; returns 1.
uint16_t heap_reserve(ArenaState& a, size_t n);
// Opens the next heap; returns 1 or abandons the sentence when the heap limit is reached.
uint16_t heap_new(ArenaState& a);
// Empties the arena (see the state description above); returns 1. `report` traces the exhaustion
// report at debug levels 1 to 7; `freeit` gives every block back.
uint16_t FREHPS(ArenaState& a, uint16_t report, uint16_t freeit);

// A zeroed T from the arena. T must be trivially destructible: nothing in the arena is destroyed.
template <class T> T* arena_new(ArenaState& a)
{
    static_assert(std::is_trivially_destructible_v<T>, "arena objects are never destroyed");
    static_assert(alignof(T) <= 16, "arena alignment is at most 16");
    return static_cast<T*>(
        heap_alloc_aligned(a, sizeof(T), alignof(T) < kArenaAlign ? kArenaAlign : alignof(T)));
}

// The cell free lists (ListCell above).
void* node16_get(ArenaState& a);
void node16_free(ArenaState& a, void** cell);
void* node16b_get(ArenaState& a);
void node16b_free(ArenaState& a, void** cell);
ListCell* listcell_get(ArenaState& a);
void listcell_free(ArenaState& a, ListCell** cell);

// Update tracking lists of the DAG store: the UPDNODEs made and the DHNODEs touched while
// tracking is on. Counts go to 0 at every FREHPS; freeit also frees the storage.
void updnode_track(ArenaState& a, void* node);
void dhnode_track(ArenaState& a, void* node); // a node already in the list is not added again
std::vector<void*>& updnode_tracked(ArenaState& a);
std::vector<void*>& dhnode_tracked(ArenaState& a);

// Arena statistics, for tests, traces and benchmarks.
struct ArenaStats {
    int current_heap;         // -1 when no heap is in use
    size_t bytes_used;        // in the current heap
    int highest_used;         // highest heap index used by an earlier sentence since the last full release
    uint64_t blocks_obtained; // 16,370-byte blocks obtained from the system since start
    bool fresh_blocks;
    bool first_use;
};
ArenaStats arena_stats(const ArenaState& a);

// For a program that runs the engine (once, at its start): the process's heap grows in large steps
// and the first of them, where the run's entries, rules and DAGs will live, is offered to the kernel
// for huge pages. The engine reads them all over some 20 MB at random, and mapping that 4 KiB at a
// time costs more than the reads. Returns the range offered (empty when the heap could not be
// grown or the allocator is not the C library's own).
struct HeapRange {
    uintptr_t from = 0, to = 0;
};
HeapRange heap_prefer_huge_pages();
