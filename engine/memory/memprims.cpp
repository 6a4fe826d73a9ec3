#include "engine/memory/memprims.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include "engine/base/failure.h"
#include "engine/base/messages.h"
#include "engine/base/release_hooks.h"
#include "engine/base/settings.h"

namespace
{

constexpr std::align_val_t kBlockAlign{16};

unsigned char* obtain_block(ArenaState& a)
{
    try {
        auto* block = static_cast<unsigned char*>(::operator new(kHeapBlockSize, kBlockAlign));
        ++a.blocks_obtained;
        return block;
    } catch (const std::bad_alloc&) {
        sentence_abort(__FILE__, __LINE__, static_cast<long>(kHeapSize));
    }
}

void give_back(unsigned char*& block)
{
    if (block)
        ::operator delete(block, kBlockAlign);
    block = nullptr;
}

// The fast path serves from the open heap only once the first-use hooks have run.
void sync_open_block(ArenaState& a)
{
    a.open_block =
        a.current_heap >= 0 && !a.first_use ? a.heaps[static_cast<size_t>(a.current_heap)] : nullptr;
}

} // namespace

// The process's own store (and its arena) goes at exit, when a later clean-up may still call in:
// it is left empty.
ArenaState::~ArenaState()
{
    for (auto& block : heaps)
        give_back(block);
    std::vector<unsigned char*>().swap(heaps);
    current_heap = -1;
    open_block = nullptr;
}

uint16_t heap_new(ArenaState& a)
{
    a.open_block = nullptr;
    a.bytes_used = 0;
    ++a.current_heap;
    a.opening_heap = true;
    if (a.current_heap >= kMaxHeaps)
        sentence_abort(__FILE__, __LINE__, static_cast<long>(kHeapSize));
    const auto index = static_cast<size_t>(a.current_heap);
    if (a.heaps.size() <= index)
        a.heaps.resize(index + 1, nullptr);
    unsigned char*& block = a.heaps[index];
    if (!block) // a fresh start, or beyond what earlier sentences used
        block = obtain_block(a);
    a.opening_heap = false;
    sync_open_block(a);
    return 1;
}

uint16_t heap_reserve(ArenaState& a, size_t n)
{
    if (a.first_use) {
        a.bytes_used = 0;
        a.first_use = false;
        release_hooks_run(ReleaseStep::ArenaFirstUse, &a);
    }
    if (a.current_heap < 0 || a.bytes_used + n > kHeapSize)
        heap_new(a);
    sync_open_block(a);
    return 1;
}

void* arena_detail::alloc_slow(ArenaState& a, size_t n, size_t align)
{
    if (n > kHeapSize) // could never fit a heap: the sentence cannot be served
        sentence_abort(__FILE__, __LINE__, static_cast<long>(n));
    if (align < kArenaAlign)
        align = kArenaAlign;
    size_t start = (a.bytes_used + align - 1) & ~(align - 1);
    if (a.current_heap < 0 || a.first_use || start + n > kHeapSize) {
        heap_reserve(a, n);
        start = (a.bytes_used + align - 1) & ~(align - 1);
        if (start + n > kHeapSize) { // the padding did not fit after all
            heap_new(a);
            start = 0;
        }
    }
    unsigned char* heap = a.heaps[static_cast<size_t>(a.current_heap)];
    arena_detail::clear_block(heap, a.bytes_used, start, n);
    a.bytes_used = start + n;
    return heap + start;
}

uint16_t FREHPS(ArenaState& a, uint16_t report, uint16_t freeit)
{
    if (report) {
        int count_before = a.current_heap;
        const char* cause = " in a non-heap allocation.";
        if (a.opening_heap) {
            --a.current_heap;
            cause = " allocating a heap.";
        }
        trace_values(1, 0, "sssdsdsdsd", reinterpret_cast<intptr_t>("FREHPS: MEMORY EXHAUSTED "),
                     reinterpret_cast<intptr_t>(cause), reinterpret_cast<intptr_t>(" Heap count = "),
                     count_before, reinterpret_cast<intptr_t>(" Heaps used = "), a.highest_used,
                     reinterpret_cast<intptr_t>(" freeit = "), freeit,
                     reinterpret_cast<intptr_t>(" Sarping = "), run_settings().generation_mode);
    }
    a.opening_heap = false;
    a.current_heap = std::min(a.current_heap, kMaxHeaps - 1);

    release_hooks_run(ReleaseStep::FrehpsCacheClear, &a);
    if (freeit) {
        for (auto& block : a.heaps)
            give_back(block);
    }
    // Kept blocks are cleared block by block as they are handed out again, not here.
    release_hooks_run(ReleaseStep::FrehpsUpdLists, &a);
    if (freeit) {
        a.first_use = true;
        a.fresh_blocks = true;
        std::vector<void*>().swap(a.upd_tracked);
        std::vector<void*>().swap(a.dh_tracked);
        a.highest_used = 0;
        release_hooks_run(ReleaseStep::FrehpsFreeit, &a);
    } else {
        a.fresh_blocks = false;
        a.highest_used = std::max(a.highest_used, a.current_heap);
    }
    a.upd_tracked.clear();
    a.dh_tracked.clear();
    a.bytes_used = 0;
    a.current_heap = -1;
    sync_open_block(a);
    a.free16.clear();
    a.free16b.clear();
    a.free_cells.clear();
    if (freeit) {
        std::vector<void*>().swap(a.free16);
        std::vector<void*>().swap(a.free16b);
        std::vector<ListCell*>().swap(a.free_cells);
    }
    release_hooks_run(ReleaseStep::FrehpsAlways, &a);
    return 1;
}

namespace
{
void* cell_get(ArenaState& a, std::vector<void*>& list)
{
    if (list.empty())
        return heap_alloc(a, 0, kNode16Size);
    void* cell = list.back();
    list.pop_back();
    std::memset(cell, 0, kNode16Size);
    return cell;
}
void cell_free(std::vector<void*>& list, void** cell)
{
    if (cell && *cell) {
        list.push_back(*cell);
        *cell = nullptr;
    }
}
} // namespace

void* node16_get(ArenaState& a)
{
    return cell_get(a, a.free16);
}
void node16_free(ArenaState& a, void** cell)
{
    cell_free(a.free16, cell);
}
void* node16b_get(ArenaState& a)
{
    return cell_get(a, a.free16b);
}
void node16b_free(ArenaState& a, void** cell)
{
    cell_free(a.free16b, cell);
}

ListCell* listcell_get(ArenaState& a)
{
    std::vector<ListCell*>& free_cells = a.free_cells;
    if (free_cells.empty())
        return arena_new<ListCell>(a);
    ListCell* cell = free_cells.back();
    free_cells.pop_back();
    *cell = ListCell{};
    return cell;
}

void listcell_free(ArenaState& a, ListCell** cell)
{
    if (cell && *cell) {
        a.free_cells.push_back(*cell);
        *cell = nullptr;
    }
}

void updnode_track(ArenaState& a, void* node)
{
    a.upd_tracked.push_back(node);
}

void dhnode_track(ArenaState& a, void* node)
{
    std::vector<void*>& tracked = a.dh_tracked;
    if (std::find(tracked.begin(), tracked.end(), node) == tracked.end())
        tracked.push_back(node);
}

std::vector<void*>& updnode_tracked(ArenaState& a)
{
    return a.upd_tracked;
}
std::vector<void*>& dhnode_tracked(ArenaState& a)
{
    return a.dh_tracked;
}

ArenaStats arena_stats(const ArenaState& a)
{
    return ArenaStats{a.current_heap,    a.bytes_used,   a.highest_used,
                      a.blocks_obtained, a.fresh_blocks, a.first_use};
}

HeapRange heap_prefer_huge_pages()
{
    constexpr int kStep = 64 << 20;     // each growth of the heap: the first spans a run
    constexpr int kFromHeap = 32 << 20; // below this, blocks come from the heap, not a mapping
    if (!mallopt(M_TOP_PAD, kStep) || !mallopt(M_MMAP_THRESHOLD, kFromHeap))
        return {};
    // A block larger than the free room at the heap's top makes it grow (by a step of kStep beyond
    // the block); its pages are never touched. Volatile, so that the compiler keeps the allocation.
    // From its start to the heap's end is where the run's blocks will come from (when free room
    // lower down held it, it starts there).
    constexpr size_t kProbe = kFromHeap - (size_t(1) << 20);
    void* volatile block = std::malloc(kProbe);
    const auto first = reinterpret_cast<uintptr_t>(block);
    std::free(block);
    const auto end = reinterpret_cast<uintptr_t>(sbrk(0));
    if (!first || first > end || end - first < kProbe) // not from the heap
        return {};
    // Whole pages; the kernel backs the 2 MiB-aligned stretches inside the range with huge pages.
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    HeapRange r{first & ~(page - 1), end & ~(page - 1)};
    if (r.to <= r.from || ::madvise(reinterpret_cast<void*>(r.from), r.to - r.from, MADV_HUGEPAGE) != 0)
        return {};
    return r;
}
