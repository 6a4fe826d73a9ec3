// Chart arrays, command-line pieces, fatal exit, messages and trace, word list and string copies.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/chart/chart.h"
#include "engine/chart/chartarr.h"
#include "engine/base/conutil.h"
#include "engine/base/failure.h"
#include "engine/base/messages.h"
#include "engine/base/release_hooks.h"
#include "engine/base/settings.h"
#include "engine/base/stats.h"
#include "engine/main/cmdline.h"
#include "engine/memory/memprims.h"
#include "engine/tests/shell_testutil.h"
#include "platform/console.h"
#include "engine/tests/wiring_env.h"

using shelltest::run_in_child;
using shelltest::StdoutCapture;

namespace
{

// ---- chart arrays ---------------------------------------------------------------------------

class ChartArrays : public ::testing::Test
{
  protected:
    // Each test starts from an ended sentence with all three edge arrays and the agenda reset, so
    // slot 1 is the first one handed out.
    void SetUp() override
    {
        sentence_cleanup(0, 1, 0);
        bisikl_reset(test_chart().edges);
        cheese_reset(test_chart().edges);
        knife_reset(test_chart().edges);
        agenda_reset(test_chart());
    }
    void TearDown() override { sentence_cleanup(0, 1, 0); }
};

TEST_F(ChartArrays, FirstSlotIsOneAndSlotsAreCleared)
{
    // Slot 0 is never handed out: the first get in each array returns 1, and knife_next then
    // reports 2.
    EXPECT_EQ(bisikl_get(test_chart().edges), 1);
    EXPECT_EQ(cheese_get(test_chart().dag->arena, test_chart().edges), 1);
    EXPECT_EQ(knife_get(test_chart().edges), 1);
    EXPECT_EQ(knife_next(test_chart().edges), 2);
    // A Cheese record comes from the arena and starts dead.
    EXPECT_EQ(static_cast<incomplete_edge*>(cheese_at(test_chart().edges, 1))->state, STATE_DEAD);
    // Index 0 reads as null in each array.
    EXPECT_EQ(cheese_at(test_chart().edges, 0), nullptr);
    EXPECT_EQ(knife_at(test_chart().edges, 0), nullptr);
}

// The incomplete-edge table's block is kept for the next sentence without being cleared: the
// slots an earlier sentence wrote must not be seen above the ones taken since.
TEST_F(ChartArrays, AReusedIncompleteEdgeTableShowsNothingOfTheLastSentence)
{
    // Three slots are taken and slot 2 is written before the sentence ends. After the reset, only
    // slot 1 is taken again, so the count reads 2, the next index.
    ChartState& cs = test_chart();
    for (int i = 1; i <= 3; ++i)
        ASSERT_EQ(incomplete_edge_new(cs), i);
    iedge(cs, 2)->last = 9;
    sentence_cleanup(0, 1, 0);
    cheese_reset(cs.edges);
    EXPECT_EQ(incomplete_edge_new(cs), 1);
    EXPECT_EQ(incomplete_edge_count(cs), 2);
    // Slots 2 and 3 are still in the kept block, but reads above the taken slots give null.
    for (int16_t i : {2, 3}) {
        EXPECT_EQ(cheese_at(cs.edges, i), nullptr) << i;
        EXPECT_EQ(iedge(cs, uint16_t(i)), nullptr) << i;
    }
    EXPECT_EQ(incomplete_edge_new(cs), 2);
    // Taking slot 2 again yields a dead record with last 0, not the 9 written before the reset.
    EXPECT_EQ(iedge(cs, 2)->state, STATE_DEAD);
    EXPECT_EQ(iedge(cs, 2)->last, 0);
}

TEST_F(ChartArrays, GrowthKeepsContentsAndZeroesTheNewPart)
{
    // Gets 1..8186 fill the first block, whose capacity of 8187 includes slot 0.
    for (int i = 1; i < 8187; ++i)
        ASSERT_EQ(bisikl_get(test_chart().edges), i);
    bisikl_at(test_chart().edges, 5)->a = 77;
    EXPECT_EQ(bisikl_capacity(test_chart().edges), 8187);
    // The request at index 8187 doubles the capacity to 16374. Slot 5 keeps its 77, and the new
    // part reads as zero, as slot 16000 shows.
    EXPECT_EQ(bisikl_get(test_chart().edges), 8187); // the 8,187th request grows the array
    EXPECT_EQ(bisikl_capacity(test_chart().edges), 16374);
    EXPECT_EQ(bisikl_at(test_chart().edges, 5)->a, 77);
    EXPECT_EQ(bisikl_at(test_chart().edges, 16000)->b, 0);

    for (int i = 1; i < 2046; ++i)
        knife_get(test_chart().edges);
    // Eight bytes of Knife slot 7 are marked with 0x11 to show that growth copies them. Capacity
    // goes from 2046 to 4092 at the 2046th request.
    std::memset(knife_at(test_chart().edges, 7), 0x11, 8);
    EXPECT_EQ(knife_get(test_chart().edges), 2046);
    EXPECT_EQ(knife_capacity(test_chart().edges), 4092);
    EXPECT_EQ(static_cast<unsigned char*>(knife_at(test_chart().edges, 7))[0], 0x11);
}

TEST_F(ChartArrays, GrowRefusesIndexZeroAndGrowsOnlyAtCapacity)
{
    // An index of 0 or below is refused with 0. An index under the capacity (100) returns 1
    // without growing, and an index equal to the capacity (2046) grows the array to 4092.
    EXPECT_EQ(bisikl_grow(test_chart().edges, 0), 0);
    EXPECT_EQ(cheese_grow(test_chart().edges, 0), 0);
    EXPECT_EQ(knife_grow(test_chart().edges, -3), 0);
    EXPECT_EQ(knife_grow(test_chart().edges, 100), 1);
    EXPECT_EQ(knife_capacity(test_chart().edges), 2046);
    EXPECT_EQ(knife_grow(test_chart().edges, 2046), 1);
    EXPECT_EQ(knife_capacity(test_chart().edges), 4092);
}

// Each fill loops until its array overflows. The overflow exits the process, so it runs in a
// child, and the test checks for exit code 1 and the printed capacity text exactly as written.
TEST_F(ChartArrays, OverflowPrintsTheCapacityAndExitsOne)
{
    struct Case {
        const char* name;
        uint16_t (*fill)();
        const char* message;
    };
    const Case cases[] = {
        {"Bisikl",
         [] {
             for (;;)
                 bisikl_get(test_chart().edges);
             // The return is never reached; it only gives the lambda the uint16_t result that the
             // fill pointer needs.
             return uint16_t(0);
         },
         "Overflow: more than 65496 elements needed in Bisikl"},
        {"Cheese",
         [] {
             for (;;)
                 cheese_get(test_chart().dag->arena, test_chart().edges);
             return uint16_t(0);
         },
         "Overflow: more than 32748 elements needed in Cheese"},
        {"Knife",
         [] {
             for (;;)
                 knife_get(test_chart().edges);
             return uint16_t(0);
         },
         "Overflow more than 32736 elements needed in Knife"},
    };
    for (const Case& c : cases) {
        auto r = run_in_child([&] { c.fill(); });
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << ": " << r.out.substr(0, 200);
    }
}

TEST_F(ChartArrays, KnifeTakesIndexesUpTo32735)
{
    // Knife hands out every index from 1 to 32735 in order without overflowing. The child exits
    // with 3 on the first mismatch.
    auto r = run_in_child([] {
        for (int i = 1; i <= 32735; ++i)
            if (knife_get(test_chart().edges) != i)
                std::_Exit(3);
        std::_Exit(0);
    });
    EXPECT_EQ(r.exit_code, 0);
}

// Each chart holds its own edges and links: what one makes the other neither sees nor counts, and
// growing one moves nothing of the other.
TEST_F(ChartArrays, TwoChartsKeepTheirOwnEdges)
{
    ChartState& one = test_chart();
    // The second chart shares the first one's dag, and so its arena, but has its own edge arrays.
    ChartState other;
    other.dag = test_chart().dag;
    bisikl_reset(other.edges);
    cheese_reset(other.edges);
    knife_reset(other.edges);

    EXPECT_EQ(complete_edge_new(one, 7, nullptr, 1, 2, 0), 1);
    EXPECT_EQ(complete_edge_new(one, 8, nullptr, 2, 3, 0), 2);
    EXPECT_EQ(complete_edge_new(other, 9, nullptr, 4, 4, 0), 1);
    uint16_t i = incomplete_edge_new(other);
    iedge(other, i)->last = 4;
    EXPECT_EQ(bisikl_get(one.edges), 1);
    bisikl_at(one.edges, 1)->a = 2;

    // Counts are the next free index, so two edges in one chart give 3. The chart with no
    // incomplete edge reports 1.
    EXPECT_EQ(complete_edge_count(one), 3);
    EXPECT_EQ(complete_edge_count(other), 2);
    EXPECT_EQ(incomplete_edge_count(one), 1);
    EXPECT_EQ(incomplete_edge_count(other), 2);
    EXPECT_EQ(cedge(one, 1)->category, 7u);
    EXPECT_EQ(cedge(other, 1)->category, 9u);
    EXPECT_EQ(cedge(other, 2), nullptr);
    // The incomplete edge made in the other chart is not visible through the first chart.
    EXPECT_EQ(iedge(one, i), nullptr);
    // Only the first chart took a Bisikl slot, so the other chart's next index is still 1.
    EXPECT_EQ(bisikl_next(other.edges), 1);

    // The other chart grows past its first block; the first chart's edges stay where they were.
    complete_edge* kept = cedge(one, 2);
    // Adding about 3000 complete edges to the other chart takes its Knife array to two steps,
    // while the first chart stays at one. The pointer taken before must still point at category 8.
    for (int k = 2; k < 3000; ++k)
        complete_edge_new(other, 10, nullptr, 1, 1, 0);
    EXPECT_EQ(knife_capacity(other.edges), 2 * kKnifeStep);
    EXPECT_EQ(knife_capacity(one.edges), kKnifeStep);
    EXPECT_EQ(cedge(one, 2), kept);
    EXPECT_EQ(kept->category, 8u);
    EXPECT_EQ(cedge(other, 1)->category, 9u);
    EXPECT_EQ(iedge(other, i)->last, 4);

    // Releasing one chart's arrays leaves the other's.
    chart_arrays_release(other);
    // After the release the other chart counts no complete edges, while the first chart's edge and
    // Bisikl slot still read back.
    EXPECT_EQ(complete_edge_count(other), 0);
    EXPECT_EQ(cedge(one, 1)->category, 7u);
    EXPECT_EQ(bisikl_at(one.edges, 1)->a, 2);
}

TEST_F(ChartArrays, AgendaPendingLooksForAnUnsignedPriorityBelowThree)
{
    struct Case {
        std::vector<uint16_t> priorities;
        uint16_t pending;
    };
    // A priority counts as pending when it is below 3 taken unsigned. For example, {5, 0} is
    // pending through the 0, {0x8000, 2} through the 2 alone, and {0x1001} and {3, 7} are not
    // pending.
    const Case cases[] = {{{}, 0}, {{2}, 1}, {{3, 7}, 0}, {{5, 0}, 1}, {{0x1001}, 0}, {{0x8000, 2}, 1}};
    for (const Case& c : cases) {
        agenda_reset(test_chart());
        for (size_t i = 0; i < c.priorities.size(); ++i) {
            // The slot is grown before it is written. The count is then set by hand, because the
            // entries are written directly.
            agenda_grow(test_chart(), static_cast<int16_t>(i));
            test_chart().agenda[i] = AgendaEntry{1, c.priorities[i]};
        }
        test_chart().agenda_count = static_cast<int16_t>(c.priorities.size());
        EXPECT_EQ(agenda_pending(test_chart()), c.pending) << c.priorities.size();
    }
}

TEST_F(ChartArrays, AgendaGrowsByThirtyZeroedEntries)
{
    // A fresh agenda holds 30 entries. Growing at index 29 leaves it alone, and index 30 adds 30
    // more, keeping entry 29's edge and zeroing entry 59.
    EXPECT_EQ(test_chart().agenda_capacity, 30);
    test_chart().agenda[29].edge = 9;
    agenda_grow(test_chart(), 29);
    EXPECT_EQ(test_chart().agenda_capacity, 30);
    agenda_grow(test_chart(), 30);
    EXPECT_EQ(test_chart().agenda_capacity, 60);
    EXPECT_EQ(test_chart().agenda[29].edge, 9);
    EXPECT_EQ(test_chart().agenda[59].priority, 0);
}

TEST_F(ChartArrays, CategoryStacksAndIndexNodes)
{
    // The first init gives capacities of 400, 400 and 200. A second init keeps the stacks already
    // there, with their counts.
    category_lists_init(test_chart());
    EXPECT_EQ(test_chart().complete_categories.capacity, 400);
    EXPECT_EQ(test_chart().KITTEN.capacity, 400);
    EXPECT_EQ(test_chart().FNCWRD.capacity, 200);
    test_chart().KITTEN.count = 5;
    category_lists_init(test_chart()); // existing stacks are kept
    EXPECT_EQ(test_chart().KITTEN.count, 5);
    // A new index node comes from the arena with bisikl 65535, key 0 and no next node.
    IndexNode* n = index_node_new(test_chart().dag->arena);
    EXPECT_EQ(n->bisikl, 65535u);
    EXPECT_EQ(n->key, 0u);
    EXPECT_EQ(n->next, nullptr);
}

// ---- command-line pieces --------------------------------------------------------------------

TEST(CommandLine, DebugNumberDigits)
{
    // Each case splits one debug number into its fields. For example, 2035 gives pedantic 2, tens
    // 3 and units 5, and 47 gives tens 4 and units 7. From 10000 up, tables is 0, and -200 puts -2
    // into quiet, which reads 65534 as unsigned.
    struct Case {
        int16_t d;
        uint16_t tables, pedantic, quiet, tens, units, trace;
    };
    const Case cases[] = {
        {0, 1, 0, 0, 0, 0, 0},        {10000, 0, 0, 0, 0, 0, 0}, {1009, 1, 1, 0, 0, 0, 1},
        {200, 1, 0, 2, 0, 0, 0},      {219, 1, 0, 2, 0, 0, 0},   {19, 1, 0, 0, 0, 0, 1},
        {18, 1, 0, 0, 0, 0, 0},       {47, 1, 0, 0, 4, 7, 0},    {2035, 1, 2, 0, 3, 5, 0},
        {12345, 0, 2, 3, 0, 0, 0},    {10042, 0, 0, 0, 4, 2, 0}, {-5, 1, 0, 0, 0, 0, 0},
        {-200, 1, 0, 65534, 0, 0, 0}, {-47, 1, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        DebugDigits dd = split_debug_number(c.d);
        EXPECT_EQ(dd.tables, c.tables) << c.d;
        EXPECT_EQ(dd.pedantic, c.pedantic) << c.d;
        EXPECT_EQ(dd.quiet, c.quiet) << c.d;
        EXPECT_EQ(dd.tens, c.tens) << c.d;
        EXPECT_EQ(dd.units, c.units) << c.d;
        EXPECT_EQ(dd.trace, c.trace) << c.d;
    }
}

TEST(CommandLine, SwitchDigits)
{
    struct Case {
        const char* text;
        uint16_t mask;
    };
    // A missing, empty or all-zero string gives mask 0. A non-digit "x" gives the same 0x01 as
    // "1", and "1000" and "199" give the same 0x41 as "100".
    const Case cases[] = {{nullptr, 0},  {"", 0},        {"000", 0},    {"0", 0},      {"1", 0x01},
                          {"100", 0x41}, {"1000", 0x41}, {"12", 0x11},  {"020", 0x03}, {"030", 0x09},
                          {"040", 0x0F}, {"050", 0x07},  {"060", 0x0D}, {"003", 0x21}, {"004", 0x31},
                          {"199", 0x41}, {"x", 0x01}};
    for (const Case& c : cases)
        EXPECT_EQ(parse_switch_digits(c.text), c.mask) << (c.text ? c.text : "(none)");
}

TEST(CommandLine, CommandWord)
{
    struct Case {
        const char* text;
        bool typed, ok;
        char mode, source, target;
        uint16_t guide;
    };
    // The first letter is the mode in upper case, then the source and target letters. Two letters
    // reuse the source as target, and "Pex" falls back to target 'e'. An untyped "geu" becomes
    // mode P with guide 1, while a typed "geu", an unknown mode letter and empty text are refused.
    const Case cases[] = {
        {"tee", false, true, 'T', 'e', 'e', 0}, {"Teu", false, true, 'T', 'e', 'u', 0},
        {"tUE", false, true, 'T', 'u', 'e', 0}, {"Pex", false, true, 'P', 'e', 'e', 0},
        {"vu", false, true, 'V', 'u', 'u', 0},  {"sue", false, true, 'S', 'u', 'e', 0},
        {"geu", false, true, 'P', 'e', 'e', 1}, {"geu", true, false, 0, 0, 0, 0},
        {"xeu", false, false, 0, 0, 0, 0},      {"", false, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        CommandWord cw;
        EXPECT_EQ(parse_command_word(c.text, c.typed, cw), c.ok) << c.text;
        if (!c.ok)
            continue;
        EXPECT_EQ(cw.mode, c.mode) << c.text;
        EXPECT_EQ(cw.source, c.source) << c.text;
        EXPECT_EQ(cw.target, c.target) << c.text;
        EXPECT_EQ(cw.guide, c.guide) << c.text;
    }
}

TEST(CommandLine, TraceFileName)
{
    struct Case {
        const char* input;
        const char* dict;
        const char* name;
    };
    // The directory (either separator) and everything from the first dot are dropped, and a
    // leading '@' is removed. Up to three letters of the dictionary name are added, so "english"
    // gives ".eng" and "ab" gives ".ab".
    const Case cases[] = {
        {"C:\\texts\\story.txt", "urdu", "story.urd"},
        {"notes", "urdu", "notes.urd"},
        {"/tmp/a.b.c", "english", "a.eng"},
        {"dir/x.txt", "ab", "x.ab"},
        {"@/tmp/fifo", "urdu", "fifo.urd"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trace_file_name_for(c.input, c.dict), c.name) << c.input;
}

TEST(CommandLine, Numbers)
{
    EXPECT_EQ(parse_number16("12"), 12);
    // Parsing stops at the first non-digit, and text with no leading number gives 0.
    EXPECT_EQ(parse_number16("-7x"), -7);
    EXPECT_EQ(parse_number16("abc"), 0);
    // 70000 - 65536 = 4464.
    EXPECT_EQ(parse_number16("70000"), 4464); // wraps as a 16-bit value
    EXPECT_EQ(program_base_name("C:\\bin\\DBGMORVEL"), "DBGMORVEL");
    EXPECT_EQ(program_base_name("/usr/bin/morvel"), "morvel");
}

TEST(CommandLine, SubjectCategoriesWithinTheChartSetUpsLimits)
{
    // names32 holds C0..C31, 32 names. names33 is rebuilt below as those 32 plus LAST, 33 names in
    // all.
    std::string names32, names33;
    for (int i = 0; i < 33; ++i)
        (i < 32 ? names32 : names33) += (i ? "," : "") + std::string("C") + std::to_string(i);
    names33 = names32 + ",LAST";
    const struct {
        std::string list;
        // A single 19-letter name fits, while the 22-character list with a 20-letter name does
        // not. Thirty-two names fit and thirty-three do not.
        bool fits;
    } cases[] = {
        {"A", true},
        {"LIT,MED", true},
        {std::string(19, 'N'), true},
        {"A," + std::string(20, 'N'), false},
        {names32, true},
        {names33, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(subject_categories_fit(c.list), c.fits) << c.list;
}

// ---- fatal exit, messages, trace -------------------------------------------------------------

TEST(Messages, FatalExitShowsTheTextAndEndsWithOne)
{
    // The message goes to standard error, which the child sends where its output is collected.
    auto r = run_in_child([] {
        // Standard error is pointed at the child's standard output, so the collected text holds
        // the fatal message.
        dup2(STDOUT_FILENO, STDERR_FILENO);
        fatal_exit("Invalid command.");
    });
    EXPECT_EQ(r.exit_code, 1);
    // The text is framed by a leading newline and "EXITING: ", and the exit code is 1.
    EXPECT_EQ(r.out, "\nEXITING: Invalid command.\n");
}

// A long text (a file name as long as the system takes) is written whole: a cut one names nothing.
TEST(Messages, FatalExitWritesALongTextWhole)
{
    // 5000 characters must appear in full after the prefix.
    std::string text(5000, 'w');
    auto r = run_in_child([&] {
        dup2(STDOUT_FILENO, STDERR_FILENO);
        fatal_exit(text.c_str());
    });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "\nEXITING: " + text + "\n");
}

// Registered below as an EndDictClose hook, this aborts the sentence in the middle of the exit's
// final clean-up.
void abort_while_closing()
{
    sentence_abort(__FILE__, __LINE__, 0);
}

// A clean-up step that abandons its work on the way out must not unwind past the exit.
TEST(Messages, AnAbortInsideTheFinalCleanUpStillEndsWithOne)
{
    const struct {
        const char* name;
        void (*stop)();
        const char* shown;
    } cases[] = {
        {"fatal", [] { fatal_exit("disk gone"); }, "\nEXITING: disk gone"},
        {"overflow", [] { overflow_exit("Overflow more than 2046 elements needed in Knife"); },
         "2046 elements"},
    };
    for (const auto& c : cases) {
        auto r = run_in_child([&] {
            dup2(STDOUT_FILENO, STDERR_FILENO);
            release_hook_register(ReleaseStep::EndDictClose, abort_while_closing);
            try {
                c.stop();
            } catch (...) {
                // Exit code 3 marks an exception that escaped the stop. The expected exit code is
                // 1, with the stop's message shown.
                std::_Exit(3); // unwound past the exit
            }
        });
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << c.name << ": " << r.out;
    }
}

// A per-sentence step that gives up on the whole run still gets the end-of-run clean-up (which
// closes the output files) before the exit.
TEST(Messages, AFatalStopInsideTheSentenceCleanUpRunsTheEndOfRunSteps)
{
    auto r = run_in_child([] {
        dup2(STDOUT_FILENO, STDERR_FILENO);
        // The VocabSentence hook stops the run during sentence_cleanup. The EndDictClose hook
        // prints a marker, which must still appear before the exit.
        release_hook_register(ReleaseStep::VocabSentence, [] { fatal_exit("word-status write failed"); });
        release_hook_register(ReleaseStep::EndDictClose, [] { std::printf("[closed]"); });
        sentence_cleanup(0, 0, 0);
    });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("EXITING: word-status write failed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[closed]"), std::string::npos) << r.out;
}

TEST(Messages, QuietModeWithoutRingShowsOnlyTheCounter)
{
    kvtest::ScopedEnv escapes("KERROVA_CONSOLE_ESCAPES", "1"); // the counter's place is a cursor move
    // With quiet level 1 the fatal text is not shown. Only the sentence counter appears,
    // right-aligned in four columns at row 23, column 24.
    auto r = run_in_child([] {
        run_settings().quiet_level = 1;
        run_settings().sentence_counter = 7;
        fatal_exit("hidden");
    });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out.find("hidden"), std::string::npos);
    EXPECT_NE(r.out.find("\x1b[23;24H   7"), std::string::npos);
}

TEST(Messages, FormattedLineIsWrittenWhole)
{
    // A line of over 5000 characters must come out whole through the formatted writer when quiet
    // level is 0.
    std::string chart(5000, 'x');
    chart += "end";
    StdoutCapture cap;
    run_settings().quiet_level = 0;
    write_output_fmt("\n%s|%d", chart.c_str(), 7);
    EXPECT_EQ(cap.text(), "\n" + chart + "|7");
}

// Quiet level 2 sends output lines into the message ring, which msgring_init empties before each
// test.
class Ring : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        run_settings().quiet_level = 2;
        run_settings().generation_mode = 0;
        msgring_init();
    }
    void TearDown() override { run_settings().quiet_level = 0; }
};

TEST_F(Ring, LongMessageTakesSeveralSlotsAndOldestDropsOut)
{
    StdoutCapture cap;
    plat::screen_reset();
    for (int i = 0; i < 19; ++i)
        write_output_line(("line " + std::to_string(i)).c_str());
    // The 200-character line is cut into pieces of 76, 76 and 48, one slot each.
    std::string long_text = std::string(76, 'a') + std::string(76, 'b') + std::string(48, 'c');
    write_output_line(long_text.c_str());
    // 19 + 3 pieces in 20 slots: the first two lines are gone.
    EXPECT_EQ(msgring_slot(0), "line 2");
    EXPECT_EQ(msgring_slot(17), std::string(76, 'a'));
    EXPECT_EQ(msgring_slot(18), std::string(76, 'b'));
    EXPECT_EQ(msgring_slot(19), std::string(48, 'c'));
    // Shown from row 3, column 3, oldest first; the counter at row 23, column 24.
    EXPECT_EQ(plat::screen_row(3).substr(2, 6), "line 2");
    // Slot k is drawn at row 3 + k, so slot 19, the 48 'c's, is on row 22.
    EXPECT_EQ(plat::screen_row(22).substr(2, 48), std::string(48, 'c'));
    EXPECT_EQ(plat::screen_row(23).substr(23, 4), "   1");
    cap.text();
}

TEST(Trace, ValuesAreFormattedByTheirLetters)
{
    StdoutCapture cap;
    plat::screen_reset();
    run_settings().debug_level = 3;
    // Seven letters take seven values in order. The row shows each value in the form its letter
    // selects, for example 255 under 'x' appears as "FF".
    trace_values(1, -1, "sdzsxuc", reinterpret_cast<intptr_t>("A"), 5, 99, reinterpret_cast<intptr_t>("B"),
                 255, 7, 'q');
    run_settings().debug_level = 0;
    // With this trace window, a single short line lands on row 14.
    std::string row = plat::screen_row(14);
    EXPECT_EQ(row.substr(0, 20), "A(5) BFFx 7 q       ");
    cap.text();
}

TEST(Trace, LongLinesScrollUpTheWindowAndContinueIndented)
{
    StdoutCapture cap;
    plat::screen_reset();
    run_settings().debug_level = 1;
    // 80 characters do not fit in one trace line. The first 78 (60 'a's, 18 'b's) scroll up to row
    // 13, and the rest continues on row 14 after seven blanks.
    std::string a(60, 'a'), b(20, 'b');
    trace_values(1, -1, "ss", reinterpret_cast<intptr_t>(a.c_str()), reinterpret_cast<intptr_t>(b.c_str()));
    trace_values(2, -1, "s", reinterpret_cast<intptr_t>("not shown")); // above the level
    run_settings().debug_level = 0;
    EXPECT_EQ(plat::screen_row(13), a + std::string(18, 'b') + "  "); // cut to 78 columns
    EXPECT_EQ(plat::screen_row(14).substr(0, 7), "       ");
    cap.text();
}

// ---- word list and string copies -------------------------------------------------------------

TEST(Stats, TextNcopy)
{
    struct Case {
        int n;
        const char* expect;
    };
    // A negative count or one beyond the text copies it all, and 0 gives an empty string. Each
    // copy is released with free.
    const Case cases[] = {{3, "abc"}, {-1, "abcdef"}, {10, "abcdef"}, {0, ""}};
    for (const Case& c : cases) {
        char* copy = text_ncopy("abcdef", c.n);
        EXPECT_STREQ(copy, c.expect) << c.n;
        std::free(copy);
    }
}

// Position 0 is null and the words sit at 1..5 between the sentence markers. The lookup ignores
// its first argument.
const char* const kWords[] = {nullptr, "<s>", "the", "red", "fox", "</s>"};
const char* word_at(const void*, int pos)
{
    return kWords[pos];
}
const char* const kWords2[] = {nullptr, "<s>", "go", "</s>"};
const char* word2_at(const void*, int pos)
{
    return kWords2[pos];
}

TEST(Stats, WordListAndStatsFileHoldTheLatestSentence)
{
    // The work runs in a temporary directory, so stats.prn is written there.
    kvtest::TempDir dir("shell_stats");
    kvtest::ScopedCwd cwd(dir.path());
    run_settings().switch_mask = SW_STATS;
    // Only the words between the markers are kept: three words, with a null after the last.
    stats_collect(5, word_at, nullptr);
    ASSERT_EQ(sentence_words().count, 3);
    EXPECT_STREQ(sentence_words().words[0], "the");
    EXPECT_STREQ(sentence_words().words[2], "fox");
    EXPECT_EQ(sentence_words().words[3], nullptr);
    // Each word is followed by a space and the line ends with CR LF.
    EXPECT_EQ(kvtest::read_file("stats.prn"), "the red fox \r\n");
    stats_collect(3, word2_at, nullptr);
    // The second sentence replaces the file's contents rather than adding to them.
    EXPECT_EQ(kvtest::read_file("stats.prn"), "go \r\n");
    run_settings().switch_mask = 0;
    stats_free();
}

} // namespace
