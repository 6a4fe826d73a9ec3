// Parse selection and the paged menu, driven by scripted keys on standard input; the screen grid
// is read each time the menu asks for a reply.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/chart/chartarr.h"
#include "engine/chart/driver.h"
#include "engine/base/conutil.h"
#include "engine/base/stats.h"
#include "engine/main/selection.h"
#include "engine/tests/chart_testutil.h"
#include "engine/tests/shell_testutil.h"
#include "engine/tests/wiring_testutil.h"
#include "platform/console.h"
#include "engine/tests/wiring_env.h"

using shelltest::StdinFeed;
using shelltest::StdoutCapture;

namespace
{

// Kept at namespace scope because the menu_prompt hook is a plain function with no capture; index
// 0 is screen row 1, so index 21 is row 22, where the prompt appears.
std::vector<std::vector<std::string>> screens; // rows 1..25 at each prompt

void snapshot()
{
    std::vector<std::string> rows;
    for (int r = 1; r <= 25; ++r) {
        std::string row = plat::screen_row(r);
        // An all-blank row gives npos, and npos + 1 wraps to 0, so the erase leaves an empty
        // string.
        row.erase(row.find_last_not_of(' ') + 1);
        rows.push_back(row);
    }
    screens.push_back(rows);
}

// The static store owns copies made by text_ncopy, frees those of the previous call and ends with
// a null pointer that the count leaves out; set_words({}) leaves only that null and a count of
// zero.
void set_words(const std::vector<const char*>& words)
{
    static std::vector<char*> store;
    for (char* w : store)
        std::free(w);
    store.clear();
    for (const char* w : words)
        store.push_back(text_ncopy(w, -1));
    store.push_back(nullptr);
    sentence_words().words = store.data();
    sentence_words().count = uint16_t(words.size());
}

class Menu : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // DBGMORVEL is cleared and the debug terminal mode reset, so the menus behave the same
        // whatever the environment holds.
        unsetenv("DBGMORVEL");
        debug_terminal_mode_reset();
        plat::screen_reset();
        screens.clear();
        menus_force_interactive(true);
        // Every prompt records a copy of the screen, so a test can look at what was shown before
        // each reply.
        rewire([](EngineWiring& w) { w.menu_prompt = snapshot; });
        run_settings().guide_flag = 0;
    }
    void TearDown() override
    {
        menus_force_interactive(false);
        rewire_standard();
        debug_terminal_mode_reset();
        set_words({});
    }
    // Runs a menu over scripted replies; the result and what was written.
    int16_t run(const char* word, const std::vector<std::string>& items, const std::string& keys)
    {
        // Both the scripted input and the capture last only for this call; the written text is
        // copied before the capture ends.
        StdinFeed feed(keys);
        StdoutCapture out;
        int16_t r = select_menu(word, items);
        written_ = out.text();
        return r;
    }
    std::string written_;
};

std::vector<std::string> numbered(int n)
{
    std::vector<std::string> items;
    for (int i = 1; i <= n; ++i)
        items.push_back("item " + std::to_string(i));
    return items;
}

// Rows 6..20 of a screen, with blank rows kept.
std::vector<std::string> page_rows(const std::vector<std::string>& screen)
{
    // Indices 5 to 19 are screen rows 6 to 20: the 15 rows of one page.
    return {screen.begin() + 5, screen.begin() + 20};
}

// "%2d" pads single digits, so 7 gives " 7. item 7" and 15 gives "15. item 15"; resize pads with
// empty rows, so 16 to 20 gives five rows followed by ten empty ones.
std::vector<std::string> expected_page(int from, int to)
{
    std::vector<std::string> rows;
    for (int i = from; i <= to; ++i) {
        char b[32];
        std::snprintf(b, sizeof b, "%2d. item %d", i, i);
        rows.push_back(b);
    }
    rows.resize(15);
    return rows;
}

bool shows(const std::vector<std::string>& screen, const std::string& text)
{
    for (const std::string& row : screen)
        if (row.find(text) != std::string::npos)
            return true;
    return false;
}

} // namespace

TEST_F(Menu, PagesTurnAndWrongRepliesAreAnswered)
{
    // Keys trace as follows: u shows items 16 to 20; a second u cannot scroll up; d returns to
    // page 1; a second d cannot scroll down; q is an invalid selection; 25 is out of range; 7 is
    // accepted, and the result counts from zero, so it is 6.
    EXPECT_EQ(run(nullptr, numbered(20), "u\nu\nd\nd\nq\n25\n7\n"), 6);
    ASSERT_EQ(screens.size(), 7u);
    EXPECT_EQ(page_rows(screens[0]), expected_page(1, 15));
    EXPECT_EQ(screens[0][21], "Select the correct sentence structure (Up,Enter #):");
    EXPECT_EQ(page_rows(screens[1]), expected_page(16, 20));
    EXPECT_EQ(screens[1][21], "Select the correct sentence structure (Down,Enter #):");
    EXPECT_TRUE(shows(screens[2], "Cannot scroll up.")) << written_;
    EXPECT_EQ(page_rows(screens[3]), expected_page(1, 15));
    EXPECT_TRUE(shows(screens[4], "Cannot scroll down."));
    EXPECT_TRUE(shows(screens[5], "Invalid selection."));
    EXPECT_TRUE(shows(screens[6], "Invalid number entered."));
    EXPECT_EQ(page_rows(screens[6]), expected_page(1, 15)); // not redrawn, still there
    EXPECT_EQ(plat::screen_row(6), std::string(80, ' '));   // cleared on the way out
}

TEST_F(Menu, ZeroOrAClosedInputLeavesTheMenu)
{
    // A reply of 0 and an empty input both give -2.
    EXPECT_EQ(run(nullptr, numbered(3), "0\n"), -2);
    EXPECT_EQ(run(nullptr, numbered(3), ""), -2);
    EXPECT_EQ(run(nullptr, numbered(3), "u\n"), -2); // the input ends while the menu waits
    menus_force_interactive(false);
    screens.clear();
    EXPECT_EQ(run(nullptr, numbered(3), "1\n"), -2); // a pipe is nobody to ask
    EXPECT_TRUE(screens.empty());
}

// Given a word, row 1 shows the sentence's words joined by blanks; with guide_flag set it shows
// only the word, asks for return, and any reply gives -2.
TEST_F(Menu, AWordsUsesShowTheSentenceAndTheWord)
{
    set_words({"the", "dog", "barks"});
    EXPECT_EQ(run("dog", {"animal", "follow"}, "2\n"), 1);
    EXPECT_EQ(screens[0][0], "the dog barks");
    EXPECT_EQ(screens[0][21], "Select the correct use of 'dog' (Enter #):");
    run_settings().guide_flag = 1;
    screens.clear();
    EXPECT_EQ(run("dog", {"animal"}, "anything\n"), -2);
    EXPECT_EQ(screens[0][0], "dog");
    EXPECT_EQ(screens[0][21], "Hit <return> to continue (Enter #):");
}

TEST_F(Menu, LongItemsWrapAndNeverStartAPageInside)
{
    std::string words;
    // Each "wordN " is six characters, so 30 of them make 180 characters.
    for (int i = 0; i < 30; ++i)
        words += "word" + std::to_string(i % 10) + " ";
    std::vector<std::string> items = numbered(14);
    items.push_back(words); // 180 characters: three lines
    // After 14 single-line items only one page row is left, so the three-line item 15 opens page
    // 2; u turns to that page and 1 selects the first item, returned as 0.
    EXPECT_EQ(run(nullptr, items, "u\n1\n"), 0);
    ASSERT_EQ(screens.size(), 2u);
    std::vector<std::string> first = page_rows(screens[0]);
    EXPECT_EQ(first[13], "14. item 14");
    EXPECT_EQ(first[14], ""); // the long item goes whole to the next page
    std::vector<std::string> second = page_rows(screens[1]);
    EXPECT_EQ(second[0].substr(0, 10), "15. word0 ");
    EXPECT_EQ(second[0].size(), 4u + 65u); // ends at the first blank after 65 characters
    // Continuation lines of an item are indented by four blanks.
    EXPECT_EQ(second[1].substr(0, 4), "    ");
    EXPECT_FALSE(second[2].empty());
    EXPECT_TRUE(second[3].empty());
}

// The expected lines show daughters inside "[ " and " ]", "//" between daughters, and each span
// led by an ANSI attribute escape: 0m is normal, 1m bold and 7m reverse video.
TEST_F(Menu, StructureLinesMarkTheDaughters)
{
    set_words({"the", "dog", "barks"});
    struct Case {
        std::vector<DaughterSpan> daughters;
        std::string line;
    } const cases[] = {
        {{{2, 3, 1}, {4, 4, 3}}, "[ \x1b[0mthe dog \x1b[0m// \x1b[1mbarks \x1b[0m]"},
        {{{3, 3, 2}}, "\x1b[0mthe [ \x1b[7mdog \x1b[0m] \x1b[0mbarks "},
        {{{1, 2, 1}, {3, 5, 1}}, "[ \x1b[0mthe \x1b[0m// \x1b[0mdog barks \x1b[0m]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(structure_text(c.daughters), c.line);
    EXPECT_EQ(span_text(3, 4), "\x1b[0mthe [ \x1b[7mdog barks \x1b[0m]");
}

namespace
{
// Stands in as the fragment_parse hook; its fixed result of 42 shows that the hook, not the
// engine, made the choice.
int fragment_edge()
{
    return 42;
}
} // namespace

class Selection : public ChartTest
{
  protected:
    // The menu flag and wiring are restored before ChartTest's own teardown runs.
    void TearDown() override
    {
        menus_force_interactive(false);
        rewire_standard();
        ChartTest::TearDown();
    }
    // The agenda is emptied, then the entries are copied in order, each after agenda_grow makes
    // room at the current count.
    void agenda_set(const std::vector<AgendaEntry>& entries)
    {
        agenda_reset(test_chart());
        test_chart().agenda_count = 0;
        for (const AgendaEntry& e : entries) {
            agenda_grow(test_chart(), test_chart().agenda_count);
            test_chart().agenda[test_chart().agenda_count++] = e;
        }
    }
};

TEST_F(Selection, TheBestParseOrTheUsersChoiceAmongEquals)
{
    open("eR core AB chartrule:(rule (head 1) (el A) (el B (mode BB)) (states (- - - - 1) (- - 0 - -)) "
         "(body (call build_edge (v X))))\n"
         "eW core a ruledag:[CAT: A, FS: [L: a], RULES: [^1: [A: {$AB}]]]\n"
         "eW core b ruledag:[CAT: B, FS: [L: b]]\n");
    parse({"a", "b"});
    ASSERT_EQ(complete_edge_count(test_chart()), 4); // C1 a, C2 b, C3 X over both
    // Edges 3 and 1 share the value 2, while edge 2 has 5; only the first two count as best, in
    // agenda order.
    agenda_set({{3, 2}, {1, 2}, {2, 5}});
    EXPECT_EQ(choose_parse(test_chart()), 3);
    EXPECT_EQ(collect_best_parses(test_chart()), std::vector<uint16_t>{3});
    run_settings().option_word = OPT_STRUCT_MENU;
    // With the structure menu option set, all equal best parses are collected instead of just the
    // first.
    EXPECT_EQ(collect_best_parses(test_chart()), (std::vector<uint16_t>{3, 1}));
    EXPECT_EQ(choose_parse(test_chart()), 3); // nobody to ask: the best one
    menus_force_interactive(true);
    {
        StdinFeed feed("2\n");
        StdoutCapture out;
        // A reply of 2 picks the second of the equal parses, edge 1.
        EXPECT_EQ(choose_parse(test_chart()), 1);
    }
    {
        StdinFeed feed("0\n");
        StdoutCapture out;
        EXPECT_EQ(choose_parse(test_chart()), 0); // the user left the menu
    }
}

TEST_F(Selection, WithoutACompleteParseTheFragmentStandsInOutsideModeP)
{
    open("eW core a ruledag:[CAT: A, FS: [L: a]]\n");
    agenda_set({});
    rewire([](EngineWiring& w) { w.fragment_parse = fragment_edge; });
    run_settings().run_mode = 'P';
    // In mode P, an empty agenda gives 0 and no fragment result.
    EXPECT_EQ(choose_parse(test_chart()), 0);
    EXPECT_EQ(fragment_result(), 0);
    run_settings().run_mode = 'T';
    // In mode T, the hook's edge stands in and fragment_result reports 1.
    EXPECT_EQ(choose_parse(test_chart()), 42);
    EXPECT_EQ(fragment_result(), 1);
    agenda_set({{1, 0x1000}}); // a failure bit is no parse either
    EXPECT_EQ(choose_parse(test_chart()), 42);
}

TEST_F(Selection, WithoutAHookTheEnginesOwnFragmentParseStandsIn)
{
    open("eW core a ruledag:[CAT: A, FS: [L: a]]\n");
    parse({"a"});
    int before = complete_edge_count(test_chart());
    agenda_set({});
    run_settings().run_mode = 'T';
    // With no hook wired, the engine's own fragment parse adds one complete edge; its index equals
    // the count before the call.
    int16_t edge = choose_parse(test_chart());
    EXPECT_EQ(fragment_result(), 1);
    EXPECT_EQ(complete_edge_count(test_chart()), before + 1); // a new edge over the fragments, not "no parse"
    EXPECT_EQ(edge, before);
}

TEST_F(Selection, AtDebugLevelsTwoToSevenTheUserMayTypeAnotherEdge)
{
    open("eW core a ruledag:[CAT: A, FS: [L: a]]\neW core b ruledag:[CAT: B, FS: [L: b]]\n");
    parse({"a", "b"});
    agenda_set({{1, 0}, {2, 4}});
    // Setting DBGMORVEL and resetting the terminal mode turns on the debug prompt for best_parse.
    setenv("DBGMORVEL", "1", 1);
    debug_terminal_mode_reset();
    struct Case {
        uint16_t level;
        std::string keys;
        int edge;
    } const cases[] = {
        {3, "2\n", 2},
        {3, "", 1},    // a closed input keeps the selected edge
        {1, "2\n", 1}, // below level 2 nobody is asked
        {8, "2\n", 1},
    };
    for (const Case& c : cases) {
        StdinFeed feed(c.keys);
        StdoutCapture out;
        run_settings().debug_level = c.level;
        // With entries 1 (value 0) and 2 (value 4), edge 1 is selected; only levels 2 to 7 let the
        // typed 2 replace it.
        EXPECT_EQ(best_parse(test_chart()), c.edge) << c.level << " " << c.keys;
    }
    run_settings().debug_level = 0;
    unsetenv("DBGMORVEL");
    debug_terminal_mode_reset();
}

TEST_F(Selection, TheGuideShowsEachExplainedPhraseInSentenceOrder)
{
    // The a word has three MATCH entries, but one has no EXPLAIN text, so it contributes no menu;
    // b has one, giving three screens in all.
    open("0S core EXPLAIN\n0S core MATCH\n"
         "eR core AB chartrule:(rule (head 1) (el A) (el B (mode BB)) (states (- - - - 1) (- - 0 - -)) "
         "(body (call build_edge (v X))))\n"
         "eW core s ruledag:[CAT: Z, FS: [L: s]]\neW core e ruledag:[CAT: Z, FS: [L: e]]\n"
         "eW core a ruledag:[CAT: A, FS: [L: a], RULES: [^1: [A: {$AB}]], "
         "EXPLAIN: [EXPLAIN: <[MATCH: m, EXPLAIN: \"a greeting\"] [MATCH: n] [MATCH: k, EXPLAIN: \"a "
         "name\"]>]]\n"
         "eW core b ruledag:[CAT: B, FS: [L: b], EXPLAIN: [EXPLAIN: <[MATCH: m, EXPLAIN: \"a reply\"]>]]\n");
    parse({"s", "a", "b", "e"}); // s and e stand where a sentence has its start and end words
    ASSERT_EQ(edges_of("X").size(), 1u);
    uint16_t x = 0;
    // Keeps the last complete edge whose category is X; the earlier assertion ensures there is
    // exactly one.
    for (uint16_t e = 1; e < complete_edge_count(test_chart()); ++e)
        if (cedge(test_chart(), e)->category == sym("X"))
            x = e;
    set_words({"a", "b"});
    run_settings().guide_flag = 1;
    menus_force_interactive(true);
    screens.clear();
    // The Selection fixture does not hook prompts itself, so the hook is wired here into the
    // shared screens list.
    rewire([](EngineWiring& w) { w.menu_prompt = snapshot; });
    {
        // Four returns are fed for the three menus, so running short of input cannot end a menu
        // early.
        StdinFeed feed("\n\n\n\n");
        StdoutCapture out;
        guide_word_uses(test_chart(), x);
    }
    run_settings().guide_flag = 0;
    set_words({});
    // Position 2's two uses, then position 3's; each menu shows the phrase and waits for return.
    ASSERT_EQ(screens.size(), 3u);
    EXPECT_EQ(screens[0][0], "[ a ] b");
    EXPECT_EQ(screens[0][5], " 1. a greeting");
    EXPECT_EQ(screens[1][5], " 1. a name");
    EXPECT_EQ(screens[2][0], "a [ b ]");
    EXPECT_EQ(screens[2][5], " 1. a reply");
    EXPECT_EQ(screens[2][21], "Hit <return> to continue (Enter #):");
}
