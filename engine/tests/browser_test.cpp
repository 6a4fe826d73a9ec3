// The debug browser: the outline listings of a parse tree and a DAG, and browsing by scripted
// keys on the shadow screen.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "engine/base/conutil.h"
#include "engine/main/browser.h"
#include "engine/tests/chart_testutil.h"
#include "engine/tests/shell_testutil.h"
#include "engine/tests/wiring_testutil.h"
#include "platform/console.h"

using shelltest::StdinFeed;
using shelltest::StdoutCapture;

namespace
{

// Symbols ARR and GONE, a rule AB whose body builds an X edge over an A and a B, and words a, b
// and c. Word c's FS holds one feature per value kind the node box prints: an atom, a short and a
// longer string, a set, an array, an expression, a list and a DAG.
const char* kGrammar =
    "0S core ARR\n0S core GONE\n"
    "eR core AB chartrule:(rule (head 1) (el A) (el B (mode BB)) (states (- - - - 1) (- - 0 - -)) "
    "(body (call build_edge (v X))))\n"
    "eW core a ruledag:[CAT: A, FS: [L: a, ARR: {= %4 ^5 ARR !ARR}], RULES: [^1: [A: {$AB}]]]\n"
    "eW core b ruledag:[CAT: B, FS: [L: b]]\n"
    "eW core c ruledag:[CAT: C, FS: [AT: a, SS: \"ab\", LS: \"longer\", S1: {ARR}, AR: {= ^5 ARR}, "
    "EX: expr(050000), LI: <\"x\">, DG: [X: a]]]\n";

// Each test sets DBGMORVEL and resets the debug terminal mode, then undoes both in TearDown. It
// also restores the listing name and debug level, so later tests see the defaults again.
class Browser : public ChartTest
{
  protected:
    void SetUp() override
    {
        ChartTest::SetUp();
        // Clears the shadow screen, so rows() reads only what this test draws.
        plat::screen_reset();
        setenv("DBGMORVEL", "1", 1);
        debug_terminal_mode_reset();
        // Keeps the appended listings in this test's own folder, so the listing test counts only
        // its own time lines.
        run_settings().dag_listing_name = dir_ + "/dag.prn";
    }
    void TearDown() override
    {
        unsetenv("DBGMORVEL");
        debug_terminal_mode_reset();
        run_settings().dag_listing_name = "dag.prn";
        run_settings().debug_level = 0;
        ChartTest::TearDown();
    }
    // Browses with scripted keys; the screen rows 1..25 (trailing blanks cut) when it returns.
    std::vector<std::string> browse_tree(int edge, const std::string& keys, int top = 1, int bottom = 24)
    {
        // The feed and the capture live only for the call: the browser reads these keys and leaves
        // once they run out. The last argument is the level; a negative one only writes the
        // listing.
        StdinFeed feed(keys);
        StdoutCapture out;
        dbg_view_tree(test_chart(), edge, top, 1, bottom, 80, 0);
        return rows();
    }
    static std::vector<std::string> rows()
    {
        std::vector<std::string> r;
        for (int i = 1; i <= 25; ++i) {
            std::string row = plat::screen_row(i);
            // On an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the
            // whole row is erased and compares equal to "".
            row.erase(row.find_last_not_of(' ') + 1);
            r.push_back(row);
        }
        return r;
    }
};

// Builds a string from raw byte values so the outline's 8-bit drawing characters can be written as
// numbers; each int is cut to a char.
std::string s(std::initializer_list<int> bytes)
{
    std::string out;
    for (int b : bytes)
        out += char(b);
    return out;
}

} // namespace

TEST_F(Browser, TheTreeListingShowsEdgesByDepth)
{
    open(kGrammar);
    parse({"a", "b"});
    ASSERT_EQ(complete_edge_count(test_chart()), 4);
    // Expected: a blank line, then "(derivation,3)" pairing the edge's incomplete-edge number with
    // complete edge 3. Then X, with A a and B b one level deeper behind a bar, and three closing
    // newlines.
    std::string want = "\n(" + std::to_string(cedge(test_chart(), 3)->derivation) + ",3)" + "\n" + s({0xC3}) +
                       " X" + "\n" + s({0xB3}) + "   " + s({0xC3}) + " A a" + "\n" + s({0xB3}) + "   " +
                       s({0xC3}) + " B b" + "\n\n\n";
    EXPECT_EQ(dbg_tree_listing(test_chart(), 3, 1), want);
}

TEST_F(Browser, TheDagListingShowsValuesAndLeavesDeletedFeaturesOut)
{
    open(kGrammar);
    parse({"a"}, 1);
    DHNODE* d = cedge(test_chart(), 1)->dag;
    std::string listing = dbg_dag_listing(*test_chart().dag, d, 1);
    const std::string bar = s({0xBA});
    // An array of 5, a symbol and its negation.
    EXPECT_NE(listing.find(bar + "   " + bar + " ARR % 5 ARR ARR* "), std::string::npos) << listing;
    EXPECT_NE(listing.find(bar + " CAT A"), std::string::npos) << listing;
    EXPECT_NE(listing.find(bar + " FS ["), std::string::npos) << listing;
    EXPECT_EQ(listing.substr(0, 2), "\n" + s({0xC9}));
    // A feature given DELETE leaves the outline.
    LVNODE* cat = lv_find(d->headlvn, fixed_label(FL_CAT));
    // The DELETE value is added as a new version: the update number is bumped and the node touched
    // first, then the atom is hung on CAT's update chain.
    update_bump(*test_chart().dag, 1);
    dag_touch(*test_chart().dag, d);
    dag_add_value(*test_chart().dag, d, cat->updptr,
                  valnode_make(*test_chart().dag, VT_ATOM, 1, sym_DELETE()), true);
    EXPECT_EQ(dbg_dag_listing(*test_chart().dag, d, 1).find(" CAT "), std::string::npos);
}

TEST_F(Browser, QuitAtOnceLeavesTheRectangleBlank)
{
    open(kGrammar);
    parse({"a", "b"});
    // Writes on row 5, outside the rectangle of rows 10 to 14, to check that quitting blanks only
    // the browser's own rows.
    con_goto(5, 1);
    plat::console_write("outside");
    std::vector<std::string> screen = browse_tree(3, "q", 10, 14);
    for (int r = 10; r <= 14; ++r)
        EXPECT_EQ(screen[size_t(r - 1)], "") << r;
    EXPECT_EQ(screen[4], "outside");
}

// The key hooks are capture-less lambdas, so the screens they snapshot are kept in this global;
// each test clears it before browsing.
std::vector<std::vector<std::string>> key_screens;

TEST_F(Browser, KeysMoveTheCursorAndFoldChildren)
{
    open(kGrammar);
    parse({"a", "b"});
    key_screens.clear();
    // The hook runs at every key the browser waits for and records the screen as it stands then,
    // before that key acts; rewire_standard puts the usual wiring back.
    rewire([](EngineWiring& w) { w.browser_key = [] { key_screens.push_back(rows()); }; });
    // Down, Down, Up, Left, fold, unfold; then the input ends.
    std::vector<std::string> last = browse_tree(3, std::string("\0\x50\0\x50\0\x48\0\x4B-+", 10));
    rewire_standard();
    // Six keys and the read that finds the input empty give seven screens. The cursor goes X, A,
    // B, A, then back to X on Left; '-' hides the children and '+' shows them again.
    ASSERT_EQ(key_screens.size(), 7u);
    const std::string x = s({0xC3}) + " X", a = s({0xC3}) + " A a", b = s({0xC3}) + " B b";
    struct Expect {
        std::string r1, r2, r3;
    } const want[] = {
        {">" + x, "    " + a, "    " + b}, {" " + x, "   >" + a, "    " + b},
        {" " + x, "    " + a, "   >" + b}, {" " + x, "   >" + a, "    " + b},
        {">" + x, "    " + a, "    " + b}, {">" + x, "", ""},
        {">" + x, "    " + a, "    " + b},
    };
    for (size_t k = 0; k < 7; ++k) {
        EXPECT_EQ(key_screens[k][0], want[k].r1) << k;
        EXPECT_EQ(key_screens[k][1], want[k].r2) << k;
        EXPECT_EQ(key_screens[k][2], want[k].r3) << k;
    }
    EXPECT_EQ(last[0], ""); // the input ended: the browser left and cleared its rectangle
}

TEST_F(Browser, TheEdgeBoxShowsTheEdgesFields)
{
    open(kGrammar);
    parse({"a", "b"});
    key_screens.clear();
    rewire([](EngineWiring& w) { w.browser_key = [] { key_screens.push_back(rows()); }; });
    // d opens the edge box, x closes it and q leaves the browser.
    browse_tree(3, "dxq");
    rewire_standard();
    ASSERT_EQ(key_screens.size(), 3u); // the browser's key, the box's key, the browser's again
    std::vector<std::string> box;
    for (int r = 1; r <= 5; ++r)
        box.push_back(key_screens[1][size_t(r)].size() > 40 ? key_screens[1][size_t(r)].substr(40) : "");
    EXPECT_EQ(box[0], "Complete edge .: 3");
    EXPECT_EQ(box[1], "Incomplete edge: " + std::to_string(cedge(test_chart(), 3)->derivation));
    EXPECT_EQ(box[2], "Weight. . . . .: 0");
    EXPECT_EQ(box[3], "Rule: AB");
    EXPECT_EQ(box[4].substr(0, 9), "cheese : ");
    EXPECT_EQ(key_screens[2][1], "    " + s({0xC3}) + " A a"); // closed and redrawn
}

TEST_F(Browser, EachListingIsAppendedWithItsTimeLine)
{
    open(kGrammar);
    parse({"a", "b"});
    // Each of the first two keys appends one listing headed by a time line, so exactly two markers
    // are expected.
    browse_tree(3, "pPq");
    std::string file = read_file(run_settings().dag_listing_name);
    size_t first = file.find(">>>==========>  ");
    ASSERT_NE(first, std::string::npos);
    size_t second = file.find(">>>==========>  ", first + 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(file.find(">>>==========>  ", second + 1), std::string::npos);
    EXPECT_NE(file.find(dbg_tree_listing(test_chart(), 3, 1)), std::string::npos);
    // A negative level writes the listing without browsing.
    dbg_view_tree(test_chart(), 3, 1, 1, 24, 80, -1);
    // The file held two listings of equal size, 2n bytes; the negative-level call appends a third,
    // giving 3n, which is 2n * 3 / 2.
    EXPECT_EQ(read_file(run_settings().dag_listing_name).size(), file.size() * 3 / 2);
}

std::string hex(uintptr_t v)
{
    char buf[32];
    // Uppercase hex with no prefix or padding, as the node box prints addresses.
    std::snprintf(buf, sizeof buf, "%lX", static_cast<unsigned long>(v));
    return buf;
}
std::string hex(const void* p)
{
    return hex(reinterpret_cast<uintptr_t>(p));
}

TEST_F(Browser, TheNodeBoxShowsTheValueByItsType)
{
    open(kGrammar);
    parse({"c"}, 1);
    DHNODE* d = cedge(test_chart(), 1)->dag;
    LVNODE* fs = lv_find(d->headlvn, sym("FS"));
    ASSERT_NE(fs, nullptr);
    // The chain of label nodes under FS, where each test feature is looked up by name.
    LVNODE* chain = val_chain(dag_seen_value(*test_chart().dag, d, fs->updptr));
    key_screens.clear();
    rewire([](EngineWiring& w) { w.browser_key = [] { key_screens.push_back(rows()); }; });
    {
        // A first run that quits at once yields the plain outline, used below to find the row of
        // each label.
        StdinFeed feed("q");
        StdoutCapture out;
        dbg_view_dag(*test_chart().dag, d, 1, 1, 24, 80, 0);
    }
    const std::vector<std::string> outline = key_screens.at(0);
    const uint32_t arr = sym("ARR");
    // For each label, the field lines the box must show for its value type, built from the value
    // itself and ARR's symbol id.
    struct Case {
        const char* label;
        std::vector<std::string> (*want)(const VALNODE* v, uint32_t arr);
    } const cases[] = {
        {"AT",
         [](const VALNODE* v, uint32_t) { return std::vector<std::string>{" lvalue=" + hex(val_atom(v))}; }},
        {"SS", [](const VALNODE*, uint32_t) { return std::vector<std::string>{" smlstr=ab"}; }},
        {"LS",
         [](const VALNODE* v, uint32_t) {
             return std::vector<std::string>{" strng: " + hex(val_string(v)), " *strng=longer"};
         }},
        {"S1", [](const VALNODE*, uint32_t a) { return std::vector<std::string>{" lvalue=" + hex(a)}; }},
        {"AR",
         [](const VALNODE* v, uint32_t a) {
             return std::vector<std::string>{" lngptr=" + hex(val_ptr<const void>(v)),
                                             "*lngptr=5 *lngptr=" + hex(a)};
         }},
        {"EX", [](const VALNODE* v,
                  uint32_t) { return std::vector<std::string>{" exprnod=" + hex(val_ptr<void>(v))}; }},
        {"LI",
         [](const VALNODE* v, uint32_t) { return std::vector<std::string>{" clptr=" + hex(val_list(v))}; }},
        {"DG",
         [](const VALNODE* v, uint32_t) { return std::vector<std::string>{" lvptr=" + hex(val_chain(v))}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LVNODE* l = lv_find(chain, sym(c.label));
        ASSERT_NE(l, nullptr);
        const VALNODE* v = dag_seen_value(*test_chart().dag, d, l->updptr);
        size_t row = 0;
        // Finds the label's row in the outline; that many Down keys then put the cursor on it
        // before d opens the box.
        while (row < outline.size() &&
               outline[row].find(std::string(" ") + c.label + " ") == std::string::npos)
            ++row;
        ASSERT_LT(row, outline.size());
        std::string keys;
        for (size_t k = 0; k < row; ++k)
            keys += std::string("\0\x50", 2);
        key_screens.clear();
        {
            StdinFeed feed(keys + "dxq");
            StdoutCapture out;
            dbg_view_dag(*test_chart().dag, d, 1, 1, 24, 80, 0);
        }
        ASSERT_EQ(key_screens.size(), row + 3); // the moves, the box's key, the browser's last key
        std::vector<std::string> box;
        // Snapshot row + 1 is taken at the box's own key read, so it shows the open box.
        for (const std::string& r : key_screens[row + 1])
            box.push_back(r.size() > 40 ? r.substr(40) : "");
        // Rows 2 to 8: the label node and the value's head; then the value's own fields.
        EXPECT_EQ(box[1], "LVNODE: " + hex(l));
        EXPECT_EQ(box[5], "VALNODE: " + hex(v));
        EXPECT_EQ(box[6], " type: " + std::to_string(v->type));
        std::vector<std::string> want = c.want(v, arr);
        for (size_t k = 0; k < want.size(); ++k)
            EXPECT_EQ(box[8 + k], want[k]);
        // The label's versions follow, each with its value and its ring link.
        const UPDNODE* u = l->updptr;
        // The label's update node comes right after the value's fields, however many lines those
        // took.
        size_t at = 8 + want.size();
        EXPECT_EQ(box[at], "UPDNODE: " + hex(u));
        EXPECT_EQ(box[at + 1], " updnum: " + std::to_string(u->updnum));
        EXPECT_EQ(box[at + 2], " valptr: " + hex(u->valptr));
        EXPECT_EQ(box[at + 3], " updlink: " + hex(u->updlink));
        // The last box row is the footer that offers the next page of versions.
        EXPECT_EQ(box[23], "<<N=next 6 upds>>:");
    }
    rewire_standard();
}
