#include "engine/memory/memprims.h"

#include <algorithm>
#include <cstring>

#include "engine/base/failure.h"
#include "engine/base/messages.h"
#include "engine/base/release_hooks.h"
#include "engine/base/settings.h"

namespace
{

// Heap blocks by index; a block stays allocated between sentences and is cleared when reopened.
std::vector<unsigned char*>& heap_table()
{
    static std::vector<unsigned char*> table(kMaxHeaps, nullptr);
    return table;
}

int current_heap = -1;
using arena_detail::bytes_used;
int highest_used = 0;
bool fresh_blocks = true;
bool first_use = true;
bool opening_heap = false;
uint64_t blocks_obtained = 0;

std::vector<void*> free16, free16b;
std::vector<ListCell*> free_cells;
std::vector<void*> upd_tracked, dh_tracked;

constexpr std::align_val_t kBlockAlign{16};

unsigned char* obtain_block()
{
    try {
        auto* block = static_cast<unsigned char*>(::operator new(kHeapSize, kBlockAlign));
        ++blocks_obtained;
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
void sync_open_block()
{
    arena_detail::open_block = current_heap >= 0 && !first_use ? heap_table()[current_heap] : nullptr;
}

} // namespace

namespace arena_detail
{
unsigned char* open_block = nullptr;
size_t bytes_used = 0;
// 64-bit defaults for the DAG store's nodes until it registers its own sizes.
size_t node_sizes[static_cast<size_t>(NodeKind::Count_)] = {24, 16, 24, 24, 16};
} // namespace arena_detail

uint16_t heap_new()
{
    arena_detail::open_block = nullptr;
    bytes_used = 0;
    ++current_heap;
    opening_heap = true;
    if (current_heap >= kMaxHeaps)
        sentence_abort(__FILE__, __LINE__, static_cast<long>(kHeapSize));
    unsigned char*& block = heap_table()[current_heap];
    if (!block) // a fresh start, or beyond what earlier sentences used
        block = obtain_block();
    std::memset(block, 0, kHeapSize);
    opening_heap = false;
    sync_open_block();
    return 1;
}

uint16_t heap_reserve(size_t n)
{
    if (first_use) {
        bytes_used = 0;
        first_use = false;
        release_hooks_run(ReleaseStep::ArenaFirstUse);
    }
    if (current_heap < 0 || bytes_used + n > kHeapSize)
        heap_new();
    sync_open_block();
    return 1;
}

void* arena_detail::alloc_slow(size_t n, size_t align)
{
    if (n > kHeapSize) // could never fit a heap: the sentence cannot be served
        sentence_abort(__FILE__, __LINE__, static_cast<long>(n));
    if (align < kArenaAlign)
        align = kArenaAlign;
    size_t start = (bytes_used + align - 1) & ~(align - 1);
    if (current_heap >= 0 && !first_use && start + n <= kHeapSize) {
        bytes_used = start;
    } else {
        heap_reserve(n);
        start = (bytes_used + align - 1) & ~(align - 1);
        if (start + n > kHeapSize) { // the padding did not fit after all
            heap_new();
            start = 0;
        }
        bytes_used = start;
    }
    void* p = heap_table()[current_heap] + start;
    bytes_used += n;
    return p;
}

uint16_t FREHPS(uint16_t report, uint16_t freeit)
{
    if (report) {
        int count_before = current_heap;
        const char* cause = " in a non-heap allocation.";
        if (opening_heap) {
            --current_heap;
            cause = " allocating a heap.";
        }
        trace_values(1, 0, "sssdsdsdsd", reinterpret_cast<intptr_t>("FREHPS: MEMORY EXHAUSTED "),
                     reinterpret_cast<intptr_t>(cause), reinterpret_cast<intptr_t>(" Heap count = "),
                     count_before, reinterpret_cast<intptr_t>(" Heaps used = "), highest_used,
                     reinterpret_cast<intptr_t>(" freeit = "), freeit,
                     reinterpret_cast<intptr_t>(" Sarping = "), run_settings().generation_mode);
    }
    opening_heap = false;
    current_heap = std::min(current_heap, kMaxHeaps - 1);

    release_hooks_run(ReleaseStep::FrehpsCacheClear);
    if (freeit) {
        for (auto& block : heap_table())
            give_back(block);
    }
    // Kept blocks are cleared when they are reopened, not here.
    release_hooks_run(ReleaseStep::FrehpsUpdLists);
    if (freeit) {
        first_use = true;
        fresh_blocks = true;
        std::vector<void*>().swap(upd_tracked);
        std::vector<void*>().swap(dh_tracked);
        highest_used = 0;
        release_hooks_run(ReleaseStep::FrehpsFreeit);
    } else {
        fresh_blocks = false;
        highest_used = std::max(highest_used, current_heap);
    }
    upd_tracked.clear();
    dh_tracked.clear();
    bytes_used = 0;
    current_heap = -1;
    sync_open_block();
    free16.clear();
    free16b.clear();
    free_cells.clear();
    if (freeit) {
        std::vector<void*>().swap(free16);
        std::vector<void*>().swap(free16b);
        std::vector<ListCell*>().swap(free_cells);
    }
    release_hooks_run(ReleaseStep::FrehpsAlways);
    return 1;
}

void node_size_set(NodeKind kind, size_t bytes)
{
    if (kind < NodeKind::Count_)
        arena_detail::node_sizes[static_cast<size_t>(kind)] = bytes;
}

size_t node_size(NodeKind kind)
{
    return kind < NodeKind::Count_ ? arena_detail::node_sizes[static_cast<size_t>(kind)] : 0;
}

namespace
{
void* cell_get(std::vector<void*>& list)
{
    if (list.empty())
        return heap_alloc(0, kNode16Size);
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

void* node16_get()
{
    return cell_get(free16);
}
void node16_free(void** cell)
{
    cell_free(free16, cell);
}
void* node16b_get()
{
    return cell_get(free16b);
}
void node16b_free(void** cell)
{
    cell_free(free16b, cell);
}

ListCell* listcell_get()
{
    if (free_cells.empty())
        return arena_new<ListCell>();
    ListCell* cell = free_cells.back();
    free_cells.pop_back();
    *cell = ListCell{};
    return cell;
}

void listcell_free(ListCell** cell)
{
    if (cell && *cell) {
        free_cells.push_back(*cell);
        *cell = nullptr;
    }
}

void updnode_track(void* node)
{
    upd_tracked.push_back(node);
}

void dhnode_track(void* node)
{
    if (std::find(dh_tracked.begin(), dh_tracked.end(), node) == dh_tracked.end())
        dh_tracked.push_back(node);
}

std::vector<void*>& updnode_tracked()
{
    return upd_tracked;
}
std::vector<void*>& dhnode_tracked()
{
    return dh_tracked;
}

ArenaStats arena_stats()
{
    return ArenaStats{current_heap, bytes_used, highest_used, blocks_obtained, fresh_blocks, first_use};
}
