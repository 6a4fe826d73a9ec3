// The sentence arena: heap opening and reuse, the heap limit, zeroed and aligned blocks, the cell
// free lists and the order of the release hooks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/base/failure.h"
#include "engine/base/release_hooks.h"
#include "engine/base/settings.h"
#include "engine/dag/dagstore.h"
#include "engine/memory/memprims.h"
#include "engine/tests/dag_testutil.h"
#include "engine/tests/shell_testutil.h"
#include "platform/console.h"

namespace
{

std::vector<std::string> calls;

class Arena : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        release_hooks_clear();
        FREHPS(arena, 0, 1);
        calls.clear();
        run_settings().debug_level = 0;
    }
    void TearDown() override
    {
        release_hooks_clear();
        FREHPS(arena, 0, 1);
    }
    // The tests' store's arena: the tests' chart is linked to it, so an abandoned sentence's
    // clean-up releases that one.
    ArenaState& arena = test_dag_store().arena;
    // Fills heaps until `heaps` are in use; each request takes a whole heap.
    void use_heaps(int heaps)
    {
        for (int i = 0; i < heaps; ++i)
            heap_alloc(arena, 0, kHeapSize);
    }
};

TEST_F(Arena, FirstUseOpensHeapZeroAndRunsFirstUseHooksOnce)
{
    release_hook_register(ReleaseStep::ArenaFirstUse, [] { calls.push_back("first"); });
    EXPECT_TRUE(arena_stats(arena).first_use);
    heap_alloc(arena, 0, 10);
    heap_alloc(arena, 0, 10);
    EXPECT_EQ(arena_stats(arena).current_heap, 0);
    EXPECT_EQ(calls, std::vector<std::string>{"first"});
    FREHPS(arena, 0, 0); // a sentence ends: not a first use again
    heap_alloc(arena, 0, 10);
    EXPECT_EQ(calls.size(), 1u);
    FREHPS(arena, 0, 1); // end of run: the next use is a first use
    heap_alloc(arena, 0, 10);
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(Arena, BlocksAreZeroedAlignedAndDoNotOverlap)
{
    std::vector<std::pair<unsigned char*, size_t>> blocks;
    const size_t sizes[] = {1, 3, 8, 12, 13, 100, 7, 4000, 16000, 5};
    for (int round = 0; round < 3; ++round) {
        for (size_t n : sizes) {
            auto* p = static_cast<unsigned char*>(heap_alloc(arena, 0, n));
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kArenaAlign, 0u) << n;
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ(p[i], 0) << "byte " << i << " of a " << n << "-byte block";
            std::memset(p, 0xAB, n); // dirty it: the next sentence must see zeros again
            for (auto& [q, m] : blocks)
                ASSERT_TRUE(p + n <= q || q + m <= p) << "overlap";
            blocks.emplace_back(p, n);
        }
        blocks.clear();
        FREHPS(arena, 0, 0);
    }
}

// A reopened heap is cleared only as far as earlier sentences used it: whatever each sentence
// took and dirtied, the next one that takes the whole heap must see zeros.
TEST_F(Arena, ReusedHeapIsZeroWhateverEarlierSentencesUsed)
{
    const size_t used[] = {kHeapSize, 100, kHeapSize, 0, 5000, 16000, 8, kHeapSize};
    for (size_t n : used) {
        heap_alloc(arena, 0, 8); // a short start, then the rest of the heap in one block
        auto* p = static_cast<unsigned char*>(heap_alloc(arena, 0, kHeapSize - 8));
        ASSERT_EQ(arena_stats(arena).current_heap, 0);
        for (size_t i = 0; i < kHeapSize - 8; ++i)
            ASSERT_EQ(p[i], 0) << "byte " << i << " after a sentence that used " << n;
        FREHPS(arena, 0, 0);
        if (n > 0) {
            auto* q = static_cast<unsigned char*>(heap_alloc(arena, 0, n));
            std::memset(q, 0xAB, n);
            FREHPS(arena, 0, 0);
        }
    }
}

// Blocks are cleared as they are handed out: after a sentence that wrote over every byte of its
// heaps, the next one's blocks, of odd sizes and both alignments, read as zeros from the heap's
// start to the end of the last block's padding, as they did when whole heaps were cleared; also
// across into a second heap and in the last block of a full heap.
TEST_F(Arena, BlocksAndTheirPaddingReadAsZerosAfterADirtySentence)
{
    struct Request {
        size_t n, align;
    };
    const std::vector<std::vector<Request>> sentences = {
        {{1, 8}, {3, 16}, {13, 8}, {8, 16}, {5, 16}, {100, 8}, {7, 16}},
        {{16, 16}, {1, 16}, {1, 8}, {24, 8}, {9, 16}},
        {{16000, 8}, {300, 16}, {100, 16}, {5, 8}}, // the third request opens heap 1
        {{kHeapSize - 8, 8}, {2, 8}},               // a full heap: its last block ends at the heap's end
    };
    for (size_t k = 0; k < sentences.size(); ++k) {
        for (int h = 0; h < 3; ++h)
            std::memset(heap_alloc(arena, 0, kHeapSize), 0xAB, kHeapSize);
        FREHPS(arena, 0, 0);

        unsigned char* heap_start = nullptr;
        unsigned char* end = nullptr;
        int heap = -1;
        for (const Request& r : sentences[k]) {
            auto* p = static_cast<unsigned char*>(heap_alloc_aligned(arena, r.n, r.align));
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % r.align, 0u);
            if (arena_stats(arena).current_heap != heap) { // a new heap: check the last one's span
                for (unsigned char* q = heap_start; heap_start && q < end; ++q) {
                    ASSERT_EQ(*q, 0) << "sentence " << k << ", byte " << q - heap_start;
                }
                heap = arena_stats(arena).current_heap;
                heap_start = p;
            }
            end = std::min(p + ((r.n + kArenaAlign - 1) & ~(kArenaAlign - 1)), heap_start + kHeapSize);
        }
        for (unsigned char* q = heap_start; q < end; ++q) {
            ASSERT_EQ(*q, 0) << "sentence " << k << ", byte " << q - heap_start;
        }
        FREHPS(arena, 0, 0);
    }
}

// A block its caller writes whole is not cleared, but its padding is: the cleared blocks around
// it still read as zeros, it sits where a cleared block of its size would, and one that does not
// fit the open heap opens the next one.
TEST_F(Arena, OverwrittenBlocksKeepTheRestOfTheHeapZero)
{
    struct Request {
        size_t n;
        bool overwritten;
    };
    const std::vector<Request> requests = {{5, true}, {3, false},     {16, true},  {13, false},
                                           {9, true}, {16200, false}, {200, true}, {7, false}};
    for (int h = 0; h < 3; ++h)
        std::memset(heap_alloc(arena, 0, kHeapSize), 0xAB, kHeapSize);
    FREHPS(arena, 0, 0);

    size_t expect_used = 0;
    int expect_heap = 0;
    for (const Request& r : requests) {
        size_t start = (expect_used + kArenaAlign - 1) & ~(kArenaAlign - 1);
        if (start + r.n > kHeapSize) {
            ++expect_heap;
            start = 0;
        }
        auto* p = static_cast<unsigned char*>(r.overwritten ? heap_alloc_overwritten(arena, r.n)
                                                            : heap_alloc(arena, 0, r.n));
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % kArenaAlign, 0u);
        EXPECT_EQ(arena_stats(arena).current_heap, expect_heap) << r.n;
        EXPECT_EQ(arena_stats(arena).bytes_used, start + r.n) << r.n;
        expect_used = start + r.n;
        size_t padded = (r.n + kArenaAlign - 1) & ~(kArenaAlign - 1);
        for (size_t i = r.overwritten ? r.n : 0; i < padded; ++i) {
            ASSERT_EQ(p[i], 0) << "block of " << r.n << ", byte " << i;
        }
        if (r.overwritten)
            std::memset(p, 0xCD, r.n);
    }
}

TEST_F(Arena, RequestThatDoesNotFitOpensNextHeapExactFitStays)
{
    heap_alloc(arena, 0, 16000);
    heap_alloc(arena, 0, kHeapSize - 16000); // exactly the rest
    EXPECT_EQ(arena_stats(arena).current_heap, 0);
    EXPECT_EQ(arena_stats(arena).bytes_used, kHeapSize);
    heap_alloc(arena, 0, 8);
    EXPECT_EQ(arena_stats(arena).current_heap, 1);

    heap_alloc(arena, 0, 16000);
    heap_alloc(arena, 0, 400); // 370 left: a new heap although smaller requests would fit
    EXPECT_EQ(arena_stats(arena).current_heap, 2);
    EXPECT_EQ(arena_stats(arena).bytes_used, 400u);
}

TEST_F(Arena, LaterSentencesReuseHeapsAndObtainOnlyWhatIsNew)
{
    use_heaps(12);
    FREHPS(arena, 0, 0);
    uint64_t before = arena_stats(arena).blocks_obtained;
    use_heaps(3);
    FREHPS(arena, 0, 0);
    EXPECT_EQ(arena_stats(arena).blocks_obtained, before);
    use_heaps(13);
    FREHPS(arena, 0, 0);
    EXPECT_EQ(arena_stats(arena).blocks_obtained, before + 1);
    EXPECT_EQ(arena_stats(arena).highest_used, 12);
    EXPECT_EQ(arena_stats(arena).current_heap, -1);
}

TEST_F(Arena, HeapLimitAbortsOnlyTheSentence)
{
    release_hook_register(ReleaseStep::FrehpsAlways, [] { calls.push_back("always"); });
    bool aborted = false;
    try {
        use_heaps(kMaxHeaps + 1);
    } catch (const SentenceAborted&) {
        aborted = true;
    }
    ASSERT_TRUE(aborted);
    // The abort's clean-up emptied the arena; the heaps are kept for the next sentence.
    EXPECT_EQ(arena_stats(arena).current_heap, -1);
    EXPECT_EQ(arena_stats(arena).highest_used, kMaxHeaps - 1);
    EXPECT_EQ(calls, std::vector<std::string>{"always"});
    uint64_t before = arena_stats(arena).blocks_obtained;
    auto* p = static_cast<unsigned char*>(heap_alloc(arena, 0, 64));
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(arena_stats(arena).blocks_obtained, before);
}

// Rows 7 to 14, where the trace window shows its lines, as one text.
std::string trace_window()
{
    std::string all;
    for (int r = 7; r <= 14; ++r)
        all += plat::screen_row(r);
    return all;
}

TEST_F(Arena, ExhaustionReportNamesItsCauseFromDebugLevelOne)
{
    struct Case {
        uint16_t level;
        bool heap_limit;
        const char* expect; // null: nothing traced
    };
    const Case cases[] = {
        {1, true, "FREHPS: MEMORY EXHAUSTED  allocating a heap. Heap count = (5000)  Heaps used ="},
        {3, false, "FREHPS: MEMORY EXHAUSTED  in a non-heap allocation. Heap count = (0)"},
        {0, true, nullptr},
        {8, false, nullptr},
    };
    for (const Case& c : cases) {
        FREHPS(arena, 0, 1);
        shelltest::StdoutCapture cap;
        plat::screen_reset();
        run_settings().debug_level = c.level;
        try {
            if (c.heap_limit)
                use_heaps(kMaxHeaps + 1);
            heap_alloc(arena, 0, 8);
            sentence_abort(__FILE__, __LINE__, 8);
        } catch (const SentenceAborted&) {
        }
        run_settings().debug_level = 0;
        std::string window = trace_window();
        cap.text();
        if (c.expect)
            EXPECT_NE(window.find(c.expect), std::string::npos) << window;
        else
            EXPECT_EQ(window.find("FREHPS"), std::string::npos) << window;
    }
}

TEST_F(Arena, OversizedRequestAbortsTheSentence)
{
    EXPECT_THROW(heap_alloc(arena, 0, kHeapSize + 1), SentenceAborted);
    EXPECT_NE(heap_alloc(arena, 0, kHeapSize), nullptr);
}

TEST_F(Arena, FreeListsReuseWithinASentenceOnly)
{
    void* a = node16_get(arena);
    std::memset(a, 0x5A, kNode16Size);
    void* held = a;
    node16_free(arena, &held);
    EXPECT_EQ(held, nullptr);
    void* b = node16_get(arena);
    EXPECT_EQ(b, a);
    EXPECT_EQ(static_cast<unsigned char*>(b)[kNode16Size - 1], 0); // cleared when reused

    ListCell* c = listcell_get(arena);
    c->value = c;
    ListCell* keep = c;
    listcell_free(arena, &keep);
    EXPECT_EQ(listcell_get(arena), c);
    EXPECT_EQ(c->value, nullptr);

    void* d = node16b_get(arena);
    node16b_free(arena, &d);
    FREHPS(arena, 0, 0);
    // After the release the list is empty: the cell comes from the arena (heap 0 again).
    void* e = node16b_get(arena);
    EXPECT_EQ(arena_stats(arena).current_heap, 0);
    EXPECT_EQ(arena_stats(arena).bytes_used, kNode16Size);
    (void)e;
}

TEST_F(Arena, TrackingListsKeepTouchedHeadsOnceAndEmptyEachSentence)
{
    int x, y;
    dhnode_track(arena, &x);
    dhnode_track(arena, &y);
    dhnode_track(arena, &x);
    updnode_track(arena, &x);
    updnode_track(arena, &x);
    EXPECT_EQ(dhnode_tracked(arena).size(), 2u);
    EXPECT_EQ(updnode_tracked(arena).size(), 2u);
    FREHPS(arena, 0, 0);
    EXPECT_TRUE(dhnode_tracked(arena).empty());
    EXPECT_TRUE(updnode_tracked(arena).empty());
}

TEST_F(Arena, TypedBlocksFollowEachOtherByTheirSize)
{
    struct Forty {
        unsigned char bytes[40];
    };
    auto* a = reinterpret_cast<unsigned char*>(arena_new<Forty>(arena));
    auto* b = reinterpret_cast<unsigned char*>(arena_new<Forty>(arena));
    EXPECT_EQ(b - a, 40);
}

TEST_F(Arena, TwoArenasSideBySideKeepTheirOwnHeapsAndCells)
{
    const uint64_t obtained = arena_stats(arena).blocks_obtained;
    heap_alloc(arena, 0, 100);
    void* cell = node16_get(arena);
    node16_free(arena, &cell);
    {
        ArenaState other; // gives its heaps back when it goes (the leak check sees it)
        EXPECT_EQ(arena_stats(other).current_heap, -1);
        heap_alloc(other, 0, 300);
        use_heaps(2); // the first arena moves on; the other stays where it was
        EXPECT_EQ(arena_stats(other).current_heap, 0);
        EXPECT_EQ(arena_stats(other).bytes_used, 300u);
        EXPECT_EQ(arena_stats(arena).current_heap, 2);
        node16_get(other); // the freed cell is on the first arena's list only
        EXPECT_EQ(arena_stats(other).bytes_used, 304u + kNode16Size); // after 300 padded to 8
        FREHPS(other, 0, 1); // releasing one leaves the other's heaps alone
        EXPECT_EQ(arena_stats(other).current_heap, -1);
        EXPECT_EQ(arena_stats(arena).current_heap, 2);
        EXPECT_EQ(arena_stats(other).blocks_obtained, 1u);
    }
    EXPECT_EQ(arena_stats(arena).blocks_obtained, obtained + 3);
}

TEST_F(Arena, ReleaseHooksRunInStepOrderAndFreeitStepOnlyOnFullRelease)
{
    // Registered in reverse, to show that the step decides the order.
    release_hook_register(ReleaseStep::FrehpsAlways, [] { calls.push_back("always"); });
    release_hook_register(ReleaseStep::FrehpsFreeit, [] { calls.push_back("freeit"); });
    release_hook_register(ReleaseStep::FrehpsUpdLists, [] { calls.push_back("updlists"); });
    release_hook_register(ReleaseStep::FrehpsCacheClear, [] { calls.push_back("cache"); });
    FREHPS(arena, 0, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"cache", "updlists", "always"}));
    calls.clear();
    FREHPS(arena, 0, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"cache", "updlists", "freeit", "always"}));
}

void hook_once()
{
    calls.push_back("once");
}

TEST_F(Arena, RegisteringTheSameHookTwiceKeepsOne)
{
    release_hook_register(ReleaseStep::FrehpsAlways, hook_once);
    release_hook_register(ReleaseStep::FrehpsAlways, hook_once);
    FREHPS(arena, 0, 0);
    EXPECT_EQ(calls.size(), 1u);
    release_hook_unregister(ReleaseStep::FrehpsAlways, hook_once);
    FREHPS(arena, 0, 0);
    EXPECT_EQ(calls.size(), 1u);
}

void hook_on(void* context)
{
    calls.push_back(*static_cast<std::string*>(context));
}

TEST_F(Arena, AHookOnAStructureRunsWithItsOwnAndGoesWithIt)
{
    std::string first = "first", second = "second";
    release_hook_register(ReleaseStep::FrehpsAlways, hook_on, &first);
    release_hook_register(ReleaseStep::FrehpsAlways, hook_on, &second);
    release_hook_register(ReleaseStep::FrehpsAlways, hook_on, &first); // kept once
    release_hook_register(ReleaseStep::FrehpsAlways, hook_once);
    FREHPS(arena, 0, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "once"}));
    calls.clear();
    // The structure that goes takes its hooks along, and only its own.
    release_hooks_forget(&first);
    FREHPS(arena, 0, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"second", "once"}));
    release_hooks_forget(&second);
    release_hook_unregister(ReleaseStep::FrehpsAlways, hook_once);
}

TEST_F(Arena, SentenceCleanupRunsItsStepsInOrder)
{
    static const ReleaseStep steps[] = {ReleaseStep::SentenceArrays,   ReleaseStep::SentenceCells,
                                        ReleaseStep::FsErrlogDiscard,  ReleaseStep::VocabSentence,
                                        ReleaseStep::FrehpsCacheClear, ReleaseStep::FrehpsAlways,
                                        ReleaseStep::TopdownValue,     ReleaseStep::EndVocabClose,
                                        ReleaseStep::EndDictClose,     ReleaseStep::EndOtherStreams};
    static const char* names[] = {"arrays", "cells",   "errlog", "vocab",  "cache",
                                  "always", "topdown", "vclose", "dclose", "streams"};
    // One hook per step, each recording its step's name (captureless lambdas by index).
    release_hook_register(steps[0], [] { calls.push_back(names[0]); });
    release_hook_register(steps[1], [] { calls.push_back(names[1]); });
    release_hook_register(steps[2], [] { calls.push_back(names[2]); });
    release_hook_register(steps[3], [] { calls.push_back(names[3]); });
    release_hook_register(steps[4], [] { calls.push_back(names[4]); });
    release_hook_register(steps[5], [] { calls.push_back(names[5]); });
    release_hook_register(steps[6], [] { calls.push_back(names[6]); });
    release_hook_register(steps[7], [] { calls.push_back(names[7]); });
    release_hook_register(steps[8], [] { calls.push_back(names[8]); });
    release_hook_register(steps[9], [] { calls.push_back(names[9]); });
    sentence_cleanup(0, 0, 0);
    EXPECT_EQ(calls,
              (std::vector<std::string>{"arrays", "cells", "errlog", "vocab", "cache", "always", "topdown"}));
    calls.clear();
    sentence_cleanup(0, 1, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"arrays", "cells", "errlog", "vocab", "cache", "always",
                                               "topdown", "vclose", "dclose", "streams"}));
}

void abort_in_step()
{
    sentence_abort(__FILE__, __LINE__, 0);
}

TEST_F(Arena, AnAbortInsideTheCleanUpStillReleasesTheArenaThenUnwinds)
{
    release_hook_register(ReleaseStep::VocabSentence, abort_in_step);
    release_hook_register(ReleaseStep::TopdownValue, [] { calls.push_back("topdown"); });
    for (uint16_t abort_path : {0, 1}) { // the loop's own clean-up, and the abort's
        calls.clear();
        heap_alloc(arena, 0, 100);
        bool unwound = false;
        try {
            if (abort_path)
                sentence_abort(__FILE__, __LINE__, 0);
            sentence_cleanup(0, 0, 0);
        } catch (const SentenceAborted&) {
            unwound = true;
        }
        EXPECT_TRUE(unwound);
        EXPECT_EQ(arena_stats(arena).current_heap, -1) << abort_path;
        EXPECT_EQ(calls, std::vector<std::string>{"topdown"}) << abort_path;
    }
    release_hook_unregister(ReleaseStep::VocabSentence, abort_in_step);
    heap_alloc(arena, 0, 100);
    EXPECT_NO_THROW(sentence_cleanup(0, 0, 0)); // a clean run of the steps unwinds nothing
}

} // namespace

#if !defined(__SANITIZE_ADDRESS__)
namespace
{
// Whether the host's kernel offers transparent huge pages to a range advised for them: it has them
// and their mode is not "never".
bool host_offers_huge_pages()
{
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    return std::getline(in, modes) && modes.find("[never]") == std::string::npos &&
           modes.find('[') != std::string::npos;
}
} // namespace
#endif

// The engine program's heap: blocks taken after the start that no free room below can hold lie in the
// range offered for huge pages (blocks of several MB too, not mapped apart), and the kernel marks
// that range as advised. A sanitizer's allocator keeps its blocks apart from the C library's heap:
// nothing of it is offered, and nothing else is advised in its place. A kernel without huge pages
// may refuse the advice: the engine then runs as before, with nothing offered.
TEST(EngineHeap, BlocksTakenAfterTheStartLieInMemoryOfferedForHugePages)
{
    const HeapRange r = heap_prefer_huge_pages();
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(r.from, 0u);
    EXPECT_EQ(r.to, 0u);
#else
    if (r.from == r.to && !host_offers_huge_pages())
        GTEST_SKIP() << "the host's kernel offers no transparent huge pages, and refused the advice";
    ASSERT_LT(r.from, r.to);
    EXPECT_GE(r.to - r.from, size_t(32) << 20);
    std::vector<void*> blocks;
    for (size_t size : {size_t(300) << 10, size_t(4) << 20, size_t(9) << 20})
        blocks.push_back(std::malloc(size));
    for (void* p : blocks) {
        const auto at = reinterpret_cast<uintptr_t>(p);
        EXPECT_TRUE(at >= r.from && at < r.to) << std::hex << at;
    }
    // The mapping that holds the range says so, as the kernel sees it.
    std::ifstream maps("/proc/self/smaps");
    std::string line;
    bool inside = false, advised = false;
    while (std::getline(maps, line)) {
        uintptr_t lo = 0, hi = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2) // a mapping's first line
            inside = lo <= r.from && r.from < hi;
        if (inside && line.rfind("VmFlags:", 0) == 0)
            advised = line.find(" hg") != std::string::npos;
    }
    EXPECT_TRUE(advised);
    for (void* p : blocks)
        std::free(p);
#endif
}
