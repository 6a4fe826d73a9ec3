// Transfer over hand-built parse trees and a dictasm-written transfer dictionary: the target
// structure, the order in which expressions run, where entries are read, the choice memo and
// the HBIAS model.
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "engine/dag/dagorder.h"
#include "engine/tests/transfer_testutil.h"
#include "engine/tests/wiring_testutil.h"

namespace
{

// The word-choice expression that most entries below fire, both as an entry's FIRE and as a node
// record's YE; each entry pairs it with its own list of target words, and the chosen FORM is what
// the shown target structures are checked against.
const std::string kChoose = "code((call word_choice (p a) (v FORM)))";

// Builds dictionary text from the shared symbols, then word records (yW) and transfer entries
// (ye). qalam has a core entry and a user entry so a case can tell which level was read. kinara's
// entry has SG and PL senses. ka sets NUM to PL and hata deletes OBJ, for tests that need an
// expression other than a word choice.
std::string toy_dictionary()
{
    return xfer_symbols() +
           "yW core larka dag:[CAT: N]\n"
           "yW core kitab dag:[CAT: N]\n"
           "yW core parh dag:[CAT: V]\n"
           "yW user qalam dag:[CAT: N]\n"
           "yW core kinara dag:[CAT: N]\n"
           "ye core larka xdag:[FIRE: " +
           kChoose +
           ", WORT: <[FORM: \"boy\"]>]\n"
           "ye core kitab xdag:[FIRE: " +
           kChoose +
           ", WORT: <[FORM: \"book\"]>]\n"
           "ye core parh xdag:[FIRE: " +
           kChoose +
           ", WORT: <[FORM: \"read\"]>]\n"
           "ye core qalam xdag:[FIRE: " +
           kChoose +
           ", WORT: <[FORM: \"pen-core\"]>]\n"
           "ye user qalam xdag:[FIRE: " +
           kChoose +
           ", WORT: <[FORM: \"pen-user\"]>]\n"
           "ye core kinara xdag:senses(SG: [FIRE: " +
           kChoose + ", WORT: <[FORM: \"edge\"]>], PL: [FIRE: " + kChoose +
           ", WORT: <[FORM: \"shore\"]>])\n"
           "ye core ka xdag:[FIRE: code((call set_feature (p a) (v NUM) (v PL)))]\n"
           "ye core hata xdag:[FIRE: code((call delete_features (p a) (v OBJ)))]\n";
}

// "larka kitab parhta": the boy reads the book.
const char* kToyTree = "[N1: [TFORM: {{larka}}, FS: #2=[FORM: \"larka\"]], "
                       "N2: [TFORM: {{kitab}}, FS: #3=[FORM: \"kitab\"]], "
                       "ROOT: [TFORM: {{parh}}, FS: #1=[FORM: \"parh\", SUBJ: #2, OBJ: #3]]]";

// Each test starts with the toy dictionary open; tests that need more entries call open_dict again
// with toy_dictionary() plus their own text.
class Transfer : public XferTest
{
  protected:
    void SetUp() override
    {
        XferTest::SetUp();
        // The dictionary is opened after the base set-up has run.
        open_dict(toy_dictionary());
    }
};

// Transfer writes the English forms into the parse tree's own root, which becomes Sarpdag. The
// root's TFORM still reads parh while every FORM under FS is the English one, and the running flag
// is back to zero on return.
TEST_F(Transfer, ToySentenceBecomesTheEnglishStructure)
{
    std::vector<DHNODE*> t = tree(kToyTree, {"N1", "N2", "ROOT"});
    ASSERT_EQ(t.size(), 3u);
    ASSERT_EQ(transfer(t), 1);
    EXPECT_EQ(test_transfer().Sarpdag, t.back());
    EXPECT_EQ(show(t.back()),
              "[TFORM: parh, FS: [FORM: \"read\", SUBJ: [FORM: \"boy\"], OBJ: [FORM: \"book\"]]]");
    EXPECT_EQ(test_transfer().transfer_running, 0);
    EXPECT_EQ(test_transfer().sarpdag_elements, nullptr)
        << "main orders the copy again; transfer keeps no elements";
}

// Main's steps after transfer: the copy survives the sentence's clean-up and is ordered again.
TEST_F(Transfer, CopiedTargetOutlivesTheSentence)
{
    std::vector<DHNODE*> t = tree(kToyTree, {"N1", "N2", "ROOT"});
    ASSERT_EQ(transfer(t), 1);
    const std::string before = show(t.back());
    // sarpdag_copy moves the target out of the tree, so Sarpdag now points somewhere other than
    // the tree's root.
    sarpdag_copy(test_transfer());
    ASSERT_NE(test_transfer().Sarpdag, nullptr);
    ASSERT_NE(test_transfer().Sarpdag, t.back());
    dcache_clear();
    // Freeing the chart arena discards the tree the transfer wrote into; the order and show calls
    // below pass only because the copy does not live in it.
    FREHPS(test_chart().dag->arena, 0, 0);
    // Four elements: the top, the clause under FS, SUBJ and OBJ.
    EXPECT_EQ(sarpdag_order(test_transfer()), 4);
    EXPECT_EQ(show(static_cast<DHNODE*>(test_transfer().Sarpdag)), before);
    sarpdag_elements_release(test_transfer());
    EXPECT_EQ(test_transfer().sarpdag_elements, nullptr);
    test_transfer().Sarpdag = nullptr;
    // With no target left, ordering reports -1 rather than a count.
    EXPECT_EQ(sarpdag_order(test_transfer()), -1);
}

// An eX record keyed by the run's input name holds a ready-made target. Loading it orders it at
// once: three elements, the top, FS and SUBJ. A key with no record yields 0 and leaves the element
// count at 0.
TEST_F(Transfer, StoredTargetIsLoadedAndOrdered)
{
    open_dict(toy_dictionary() + "eX core STORED dag:[FS: [FORM: \"read\", SUBJ: [FORM: \"boy\"]]]\n");
    struct Case {
        const char* key;
        uint16_t ok;
        uint16_t elements;
    } cases[] = {{"STORED", 1, 3}, {"MISSING", 0, 0}};
    for (const Case& c : cases) {
        run_settings().input_name = c.key;
        EXPECT_EQ(sarpdag_load_stored(test_transfer()), c.ok) << c.key;
        EXPECT_EQ(test_transfer().sarpdag_element_count, c.elements) << c.key;
        // Each case releases its elements, so the next case starts with none.
        sarpdag_elements_release(test_transfer());
    }
    // The input name is cleared so later tests do not look up a stored target.
    run_settings().input_name.clear();
}

// The target structure is printed only for debug levels 3 to 7; levels 2 and 8 are the bounds just
// outside that range.
TEST_F(Transfer, DebugLevelShowsTheTargetStructure)
{
    for (uint16_t level : {2, 3, 7, 8}) {
        run_settings().debug_level = level;
        // Each level gets a fresh tree, because transfer rewrites the one it is given. The arena
        // is freed at the end of each round.
        std::vector<DHNODE*> t = tree(kToyTree, {"N1", "N2", "ROOT"});
        testing::internal::CaptureStdout();
        ASSERT_EQ(transfer(t), 1);
        std::string out = testing::internal::GetCapturedStdout();
        bool shown =
            out.find("\nTarget structure:\n[TFORM: parh, FS: [FORM: \"read\", SUBJ: [FORM: \"boy\"], "
                     "OBJ: [FORM: \"book\"]]]\n") != std::string::npos;
        // The expected result is shown for 3 and 7 and not shown for 2 and 8.
        EXPECT_EQ(shown, level >= 3 && level <= 7) << level << ": " << out;
        dcache_clear();
        FREHPS(test_chart().dag->arena, 0, 0);
    }
    // The debug level is reset so later tests print nothing.
    run_settings().debug_level = 0;
}

// Filled by the transfer_step hook: one (sweep, element, sub-pass, node) tuple per expression
// step. Tests clear it before each transfer they watch.
std::vector<std::tuple<int, int, int, int>> trace;
void observe(int sweep, int element, int subpass, int node)
{
    trace.emplace_back(sweep, element, subpass, node);
}

// Elements: 1 top, 2 the clause, 3 SUBJ, 4 OBJ (shared by N2 and N3). N1 and N3 have an IFORM
// entry (sub-pass 0); N3 has no TFORM entry, so its own pair-label expression runs in sub-pass 1.
TEST_F(Transfer, SweepOrderIsDeepestElementFirstThenSubPassThenNode)
{
    // The pair-label expression of N3 lives in a word record so that it can be written as text.
    open_dict(toy_dictionary() +
              "yX core N3 xdag:[IFORM: \"ka\", YE: code((call set_feature (p a) (v CAT) (v N)))]\n");
    // N3 takes its labels from the word record yX:N3 and shares structure #3 with N2, so two nodes
    // sit on the OBJ element. Nodes are numbered in the listed order: N1 is 0, N2 is 1, N3 is 2,
    // ROOT is 3.
    std::vector<DHNODE*> t = tree("[N1: [TFORM: {{larka}}, IFORM: \"ka\", FS: #2=[FORM: \"larka\"]], "
                                  "N2: [TFORM: {{kitab}}, FS: #3=[FORM: \"kitab\"]], "
                                  "N3: [+@yX:N3, FS: #3], "
                                  "ROOT: [TFORM: {{parh}}, FS: #1=[FORM: \"parh\", SUBJ: #2, OBJ: #3]]]",
                                  {"N1", "N2", "N3", "ROOT"});
    ASSERT_EQ(t.size(), 4u);
    trace.clear();
    // The hook is installed before transfer, so every step is recorded from the first one.
    rewire([](EngineWiring& w) { w.transfer_step = observe; });
    ASSERT_EQ(transfer(t), 1);
    std::vector<std::tuple<int, int, int, int>> want;
    // Each of six sweeps runs the same six steps. At element 4, sub-pass 0 holds N3's IFORM and
    // sub-pass 1 holds N2 then N3. Element 3 runs N1's IFORM and then its TFORM. Element 2 runs
    // ROOT's TFORM. Element 1, the top, runs nothing. The set_feature expressions are not word
    // choices, so no sweep ends the run early.
    for (int sweep = 0; sweep < 6; ++sweep)
        for (auto [el, sub, node] : std::vector<std::tuple<int, int, int>>{
                 {4, 0, 2}, {4, 1, 1}, {4, 1, 2}, {3, 0, 0}, {3, 1, 0}, {2, 1, 3}})
            want.emplace_back(sweep, el, sub, node);
    EXPECT_EQ(trace, want);
    // SUBJ gets NUM PL from N1's ka entry. OBJ gets CAT N from N3's own expression and NUM PL from
    // N3's ka entry.
    EXPECT_EQ(show(t.back()), "[TFORM: parh, FS: [FORM: \"read\", SUBJ: [NUM: PL, FORM: \"boy\"], "
                              "OBJ: [CAT: N, NUM: PL, FORM: \"book\"]]]");
}

// A structure ordered again while a pass is under way (as a built-in that changed its shape asks)
// may move nodes from one element to another: the pass goes on from the node after the one that
// ran. Here the shape is unchanged, so whichever step asks, every node runs as often and in the
// same order as without it.
std::tuple<int, int, int, int> reorder_at;
void observe_and_reorder(int sweep, int element, int subpass, int node)
{
    trace.emplace_back(sweep, element, subpass, node);
    if (std::make_tuple(sweep, element, subpass, node) == reorder_at) {
        // Rebuilding happens inside the hook, between one node's step and the next.
        ASSERT_TRUE(wiring().elements_rebuild());
    }
}

// A first run with the plain hook records the reference trace. Then, for each chosen step, a fresh
// tree is transferred with a rebuild at that step, and its trace must match the reference exactly.
TEST_F(Transfer, OrderingAgainDuringAPassNeitherRepeatsNorSkipsANode)
{
    open_dict(toy_dictionary() +
              "yX core N3 xdag:[IFORM: \"ka\", YE: code((call set_feature (p a) (v CAT) (v N)))]\n");
    const char* text = "[N1: [TFORM: {{larka}}, IFORM: \"ka\", FS: #2=[FORM: \"larka\"]], "
                       "N2: [TFORM: {{kitab}}, FS: #3=[FORM: \"kitab\"]], "
                       "N3: [+@yX:N3, FS: #3], "
                       "ROOT: [TFORM: {{parh}}, FS: #1=[FORM: \"parh\", SUBJ: #2, OBJ: #3]]]";
    const std::vector<std::string> names = {"N1", "N2", "N3", "ROOT"};
    rewire([](EngineWiring& w) { w.transfer_step = observe; });
    trace.clear();
    std::vector<DHNODE*> t = tree(text, names);
    ASSERT_EQ(transfer(t), 1);
    // The arena is freed between runs so each tree starts from its own text.
    FREHPS(test_chart().dag->arena, 0, 0);
    const std::vector<std::tuple<int, int, int, int>> plain = trace;
    // 36 = 6 sweeps × 6 steps per sweep, as traced in the sweep-order test.
    ASSERT_EQ(plain.size(), 36u);
    // The first and the second of two nodes at one element, a sub-pass's last node, an element's
    // last, and the last step of all.
    const std::tuple<int, int, int, int> steps[] = {
        {0, 4, 1, 1}, {0, 4, 1, 2}, {0, 4, 0, 2}, {2, 3, 1, 0}, {5, 2, 1, 3}};
    rewire([](EngineWiring& w) { w.transfer_step = observe_and_reorder; });
    for (const auto& step : steps) {
        reorder_at = step;
        trace.clear();
        // A fresh tree is needed because the previous transfer already wrote into the old one.
        t = tree(text, names);
        ASSERT_EQ(transfer(t), 1);
        FREHPS(test_chart().dag->arena, 0, 0);
        EXPECT_EQ(trace, plain) << std::get<0>(step) << " " << std::get<1>(step) << " " << std::get<2>(step)
                                << " " << std::get<3>(step);
    }
}

// The clause's IFORM entry deletes OBJ in the first sweep: the object's node has no place in the
// later ones.
TEST_F(Transfer, DeletedStructureRunsNoMore)
{
    // ROOT's IFORM names hata, whose expression deletes OBJ. Elements run deepest first, so N2, on
    // OBJ, has already run once in sweep 0 before the clause's entry removes it.
    std::vector<DHNODE*> t =
        tree("[N1: [TFORM: {{larka}}, FS: #2=[FORM: \"larka\"]], "
             "N2: [TFORM: {{kitab}}, FS: #3=[FORM: \"kitab\"]], "
             "ROOT: [TFORM: {{parh}}, IFORM: \"hata\", FS: #1=[FORM: \"parh\", SUBJ: #2, OBJ: #3]]]",
             {"N1", "N2", "ROOT"});
    trace.clear();
    rewire([](EngineWiring& w) { w.transfer_step = observe; });
    ASSERT_EQ(transfer(t), 1);
    int object_runs = 0;
    for (auto& [sweep, el, sub, node] : trace)
        object_runs += node == 1 ? 1 : 0;
    EXPECT_EQ(object_runs, 1);
    // 1 + 6 × 3 = 19: the object's single run, then three steps in each of six sweeps (N1's TFORM,
    // and ROOT's IFORM and TFORM). The delete runs every sweep and is not a word choice, so all
    // six sweeps happen.
    EXPECT_EQ(trace.size(), 1u + 6 * 3);
    // The deleted OBJ shows as DELETE rather than disappearing from the clause.
    EXPECT_EQ(show(t.back()),
              "[TFORM: parh, IFORM: \"hata\", FS: [FORM: \"read\", SUBJ: [FORM: \"boy\"], OBJ: DELETE]]");
}

// A node's own expression chooses among the node's own target words (label TE).
TEST_F(Transfer, NodeExpressionChoosesAmongItsTargetWords)
{
    // The OWN record gives the node an IFORM (ka), its own YE expression and a TE list of two
    // words, the first tagged TECH: LAW.
    open_dict(toy_dictionary() + "yX core OWN xdag:[IFORM: \"ka\", YE: " + kChoose +
              ", TE: <[FORM: \"own\", TECH: LAW] [FORM: \"general\"]>]\n");
    // With LAW among the subject categories, the expected result is the TECH: LAW word, "own", not
    // "general". NUM PL comes from the ka entry.
    run_settings().subject_categories = "LAW";
    std::vector<DHNODE*> t =
        tree("[N1: [+@yX:OWN, FS: #1=[FORM: \"x\"]], ROOT: [FS: [SUBJ: #1]]]", {"N1", "ROOT"});
    ASSERT_EQ(transfer(t), 1);
    EXPECT_EQ(show(t.back()), "[FS: [SUBJ: [NUM: PL, FORM: \"own\"]]]");
}

TEST_F(Transfer, EntriesAreReadAtTheLevelTheTformNames)
{
    // Each case pairs a TFORM, an optional SENSE label and the FORM expected under SUBJ.
    struct Case {
        const char* tform;
        const char* sense;
        const char* want;
    } cases[] = {
        {"{{qalam}}", "", "pen-user"},          // a user word: the level after its member
        {"\"qalam\"", "", "pen-core"},          // a string: the core level
        {"{{kinara}}", "SENSE: PL, ", "shore"}, // the entry's sense keyed by the node's SENSE
        {"{{kinara}}", "SENSE: SG, ", "edge"},
    };
    for (const Case& c : cases) {
        // The SENSE text is spliced in before FS; it is empty for the qalam cases.
        std::vector<DHNODE*> t = tree(std::string("[N1: [TFORM: ") + c.tform + ", " + c.sense +
                                          "FS: #1=[FORM: \"x\"]], ROOT: [FS: [SUBJ: #1]]]",
                                      {"N1", "ROOT"});
        ASSERT_EQ(transfer(t), 1) << c.tform;
        EXPECT_EQ(show(t.back()), std::string("[FS: [SUBJ: [FORM: \"") + c.want + "\"]]]")
            << c.tform << c.sense;
        // The arena is freed so each case's tree starts new.
        FREHPS(test_chart().dag->arena, 0, 0);
    }
}

// A word record's id names a word of the dictionary open now: after another is opened, where the
// same id is another word's, the entry read is that word's.
TEST_F(Transfer, WordIdsNameTheWordsOfTheDictionaryOpenNow)
{
    // Transfer entries only; each case adds word records in its own order, so the same id can
    // belong to a different word.
    const std::string entries = "ye core larka xdag:[FIRE: " + kChoose + ", WORT: <[FORM: \"boy\"]>]\n" +
                                "ye core kitab xdag:[FIRE: " + kChoose + ", WORT: <[FORM: \"book\"]>]\n";
    struct Case {
        const char* words;
        const char* word; // the one the id names there
        const char* want;
    } cases[] = {
        {"yW core larka dag:[CAT: N]\nyW core kitab dag:[CAT: N]\n", "larka", "boy"},
        {"yW core kitab dag:[CAT: N]\nyW core larka dag:[CAT: N]\n", "kitab", "book"},
        {"yW core larka dag:[CAT: N]\nyW core kitab dag:[CAT: N]\n", "larka", "boy"},
    };
    uint32_t id = 0;
    for (const Case& c : cases) {
        open_dict(xfer_symbols() + c.words + entries);
        // The id of c.word among yW records at LEVEL_THREAD in the dictionary just opened.
        uint32_t here = HFINDID(make_dictyp('y', 'W'), c.word, LEVEL_THREAD);
        // The first case fixes the id. Later cases check that the same id now names their own
        // word: kitab in the second case, larka again in the third.
        if (!id)
            id = here;
        ASSERT_EQ(here, id) << c.word;
        std::vector<DHNODE*> t =
            tree("[N1: [TFORM: ^" + std::to_string(id) + ", FS: #1=[FORM: \"x\"]], ROOT: [FS: [SUBJ: #1]]]",
                 {"N1", "ROOT"});
        ASSERT_EQ(transfer(t), 1) << c.word;
        EXPECT_EQ(show(t.back()), std::string("[FS: [SUBJ: [FORM: \"") + c.want + "\"]]]") << c.word;
    }
}

TEST_F(Transfer, WhatCannotBeOrderedIsNotTransferred)
{
    std::vector<DHNODE*> t = tree(kToyTree, {"N1", "N2", "ROOT"});
    // OBJ's structure made to hold the clause itself.
    DHNODE* root = t.back();
    // fs is ROOT's FS label; obj is the OBJ label inside the clause that FS leads to.
    LVNODE* fs = lv_find(root->headlvn, label_id(dictionary(), "FS"));
    LVNODE* obj = lv_find(dag_subdag(*test_chart().dag, root, fs->updptr), label_id(dictionary(), "OBJ"));
    // A one-value VT_DAG node set to point at the clause itself.
    VALNODE* back = valnode_make(*test_chart().dag, VT_DAG, 1, 0);
    val_set_ptr(back, dag_subdag(*test_chart().dag, root, fs->updptr));
    update_bump(*test_chart().dag, 1);
    dag_touch(*test_chart().dag, root);
    // Adding it under OBJ makes the clause reach itself through OBJ. The structure has a cycle,
    // and the expected results are 0 from transfer and an empty trace, with no step run.
    dag_add_value(*test_chart().dag, root, obj->updptr, back, true);
    trace.clear();
    rewire([](EngineWiring& w) { w.transfer_step = observe; });
    EXPECT_EQ(transfer(t), 0);
    EXPECT_TRUE(trace.empty());
    // A null tree with zero nodes also gives 0.
    EXPECT_EQ(transfer_tree(test_transfer(), nullptr, 0), 0);
}

TEST_F(Transfer, LongerPathSetsTheLevel)
{
    // Both texts share SUBJ's structure between a path of length one (SUBJ) and one of length two
    // (OBJ SUBJ). Only the label order differs, to show that order does not decide the level.
    for (const char* text :
         {"[SUBJ: #1=[NUM: SG], OBJ: [SUBJ: #1]]", "[OBJ: [SUBJ: #1=[NUM: SG]], SUBJ: #1]"}) {
        DHNODE* d = parse_dag(text);
        ASSERT_NE(d, nullptr);
        DagElement** el = nullptr;
        uint16_t n = 0;
        // el is filled by order_dag_elements and read at indices 2 and 3 with n == 3, so elements
        // are numbered from 1.
        ASSERT_EQ(order_dag_elements(*test_chart().dag, d, el, n), 1) << text;
        ASSERT_EQ(n, 3) << "the shared structure is one element";
        LVNODE* obj =
            dag_subdag(*test_chart().dag, d, lv_find(d->headlvn, label_id(dictionary(), "OBJ"))->updptr);
        // The shared structure lands after OBJ, at the depth of its longer path, whichever label
        // comes first in the text.
        EXPECT_EQ(el[2]->key, obj) << text;
        EXPECT_EQ(el[3]->key,
                  dag_subdag(*test_chart().dag, d, lv_find(obj, label_id(dictionary(), "SUBJ"))->updptr))
            << text;
        // The element array is freed with the count that came back with it.
        dag_elements_free(el, n);
    }
}

TEST_F(Transfer, OneElementRunsNothingAndSucceeds)
{
    // FORM sits directly on ROOT with no inner structure, so the ordering has a single element.
    std::vector<DHNODE*> t = tree("[ROOT: [TFORM: {{parh}}, FORM: \"parh\"]]", {"ROOT"});
    trace.clear();
    rewire([](EngineWiring& w) { w.transfer_step = observe; });
    EXPECT_EQ(transfer(t), 1);
    // One element gives no steps, yet transfer still reports success.
    EXPECT_TRUE(trace.empty());
}

// Sweeps stop once one has changed nothing, or once one has only put words from transfer entries,
// each on a place of its own; any other sweep is followed by the next, up to six.
TEST_F(Transfer, SweepsStopOnlyAfterOneThatChangedNothing)
{
    // tag appends an X to TAGS each time it fires. ruled's word carries a SMOKEY reference to the
    // YES match rule. below chooses on the path a SUBJ rather than on the node itself. nofire has
    // no FIRE expression. OWN points its IFORM at nofire and chooses among its own TE words.
    const std::string extra = "yW core tag dag:[CAT: N]\n"
                              "ye core tag xdag:[FIRE: code((call add_to_list (p a) (v TAGS) (v X)))]\n"
                              "0X core YES xdag:[MATCH: code((call always_true))]\n"
                              "ye core ruled xdag:[FIRE: " +
                              kChoose +
                              ", WORT: <[FORM: \"ruled\", SMOKEY: {= rid(0X:YES)}]>]\n"
                              "ye core below xdag:[FIRE: code((call word_choice (p a SUBJ) (v FORM))), WORT: "
                              "<[FORM: \"under\"]>]\n"
                              "ye core nofire xdag:[NUM: SG]\n"
                              "yX core OWN xdag:[IFORM: \"nofire\", YE: " +
                              kChoose + ", TE: <[FORM: \"own\"]>]\n";
    struct Case {
        const char* what;
        const char* tree;
        // The number of sweeps that ran, read from the last recorded step.
        int sweeps;
        const char* want;
    } cases[] = {
        {"word choices from entries, each on its own place", kToyTree, 1,
         "[TFORM: parh, FS: [FORM: \"read\", SUBJ: [FORM: \"boy\"], OBJ: [FORM: \"book\"]]]"},
        {"two nodes put their own words on one place in turn",
         "[N1: [TFORM: {{kitab}}, FS: #2=[FORM: \"x\"]], N2: [TFORM: \"qalam\", FS: #2], "
         "ROOT: [FS: [OBJ: #2]]]",
         6, "[FS: [OBJ: [FORM: \"pen-core\"]]]"},
        {"an expression that is not a word choice",
         "[N1: [TFORM: {{larka}}, IFORM: \"tag\", FS: #2=[FORM: \"larka\"]], ROOT: [FS: [SUBJ: #2]]]", 6,
         "[FS: [SUBJ: [TAGS: <X X X X X X>, FORM: \"boy\"]]]"},
        {"a match rule runs", "[N1: [TFORM: \"ruled\", FS: #2=[FORM: \"x\"]], ROOT: [FS: [SUBJ: #2]]]", 6,
         "[FS: [SUBJ: [FORM: \"ruled\"]]]"},
        {"a node's own word choice: the next sweep must show it changes nothing",
         "[N1: [+@yX:OWN, FS: #2=[FORM: \"x\"]], ROOT: [FS: [SUBJ: #2]]]", 2,
         "[FS: [SUBJ: [FORM: \"own\"]]]"},
        {"a word choice on a path with labels",
         "[N1: [TFORM: \"below\", FS: #2=[SUBJ: [FORM: \"x\"]]], ROOT: [FS: [OBJ: #2]]]", 6,
         "[FS: [OBJ: [SUBJ: [FORM: \"under\"]]]]"},
    };
    open_dict(toy_dictionary() + extra);
    run_settings().subject_categories = "GENERAL"; // so that the ordered search, not the fallback, chooses
    rewire([](EngineWiring& w) { w.transfer_step = observe; });
    for (const Case& c : cases) {
        // The node names passed to tree depend on whether the case has an N2.
        const bool two = std::string(c.tree).find("N2:") != std::string::npos;
        std::vector<DHNODE*> t = tree(c.tree, two ? std::vector<std::string>{"N1", "N2", "ROOT"}
                                                  : std::vector<std::string>{"N1", "ROOT"});
        trace.clear();
        ASSERT_EQ(transfer(t), 1) << c.what;
        // Zero sweeps when no step was recorded; otherwise the last step's sweep index plus one.
        int sweeps = trace.empty() ? 0 : std::get<0>(trace.back()) + 1;
        EXPECT_EQ(sweeps, c.sweeps) << c.what;
        EXPECT_EQ(show(t.back()), c.want) << c.what;
        // The arena is freed so each case's tree is built new.
        FREHPS(test_chart().dag->arena, 0, 0);
    }
}

TEST_F(Transfer, AbandonedSentenceLeavesNoTransferBehind)
{
    std::vector<DHNODE*> t = tree(kToyTree, {"N1", "N2", "ROOT"});
    // The update number starts just below its 16-bit ceiling, so the transfer's writes use up the
    // remaining numbers.
    test_chart().dag->update_number = UINT16_MAX - 1; // the second write of the transfer runs out of numbers
    // Transfer leaves by throwing SentenceAborted instead of returning a code.
    EXPECT_THROW(transfer(t), SentenceAborted);
    EXPECT_EQ(test_transfer().transfer_running, 0);
    EXPECT_EQ(test_transfer().sarpdag_elements, nullptr);
    // After the abort the running flag, the elements and the node list are all reset, with nothing
    // left from the abandoned run.
    EXPECT_TRUE(test_transfer().transfer_nodes.empty());
    // A new sentence's transfer then succeeds and produces book.
    t = tree(kToyTree, {"N1", "N2", "ROOT"});
    ASSERT_EQ(transfer(t), 1);
    EXPECT_NE(show(t.back()).find("\"book\""), std::string::npos);
}

// Two transfer structures side by side: each transfer and its word choices act on its own, and a
// structure that goes takes its clean-up along.
TEST_F(Transfer, EachTransferStructureKeepsItsOwnTarget)
{
    // mine is transferred first through the run's own state, so its root is that state's Sarpdag.
    std::vector<DHNODE*> mine = tree("[ROOT: [TFORM: {{kitab}}, FS: [FORM: \"kitab\"]]]", {"ROOT"});
    ASSERT_EQ(transfer(mine), 1);
    {
        // other shares the dag, dictionary, chart and rules with the run's state but keeps its own
        // target, memo and elements.
        TransferState other;
        other.dag = test_chart().dag;
        other.dict = test_transfer().dict;
        other.chart = test_transfer().chart;
        other.rules = test_transfer().rules;
        std::vector<DHNODE*> t = tree(kToyTree, {"N1", "N2", "ROOT"});
        // transfer_tree takes the node array and its count directly rather than through the test
        // helper.
        ASSERT_EQ(transfer_tree(other, t.data(), int(t.size())), 1);
        EXPECT_EQ(other.Sarpdag, t.back());
        EXPECT_EQ(show(t.back()),
                  "[TFORM: parh, FS: [FORM: \"read\", SUBJ: [FORM: \"boy\"], OBJ: [FORM: \"book\"]]]");
        EXPECT_EQ(test_transfer().Sarpdag, mine.back()) << "the other transfer left this one alone";
        // run_transfer points back at the run's own state once the other transfer returns.
        EXPECT_EQ(run_transfer(), &test_transfer()) << "the built-ins act on the run's structure again";
        ASSERT_TRUE(sarpdag_copy(other));
        EXPECT_EQ(sarpdag_order(other), 4);
    }
    // other's destructor has already run at the end of the block. The release below must not reach
    // its hook, and mine's Sarpdag must be left unchanged.
    FREHPS(test_chart().dag->arena, 0,
           0); // the other structure's hook went with it: nothing runs on a structure gone
    EXPECT_EQ(test_transfer().Sarpdag, mine.back());
}

// A parse_tree hook that always fails.
bool no_tree(int, std::vector<DHNODE*>&)
{
    return false;
}
std::vector<DHNODE*> given;
// Fills out with the given tree for edge 7 only, and with an empty list for every other edge,
// while reporting success each time.
bool given_tree(int edge, std::vector<DHNODE*>& out)
{
    out = edge == 7 ? given : std::vector<DHNODE*>{};
    return true;
}

TEST_F(Transfer, BuildSarpdagTakesTheTreeOfTheChosenEdge)
{
    // Without a parse_tree hook, build_sarpdag returns 0.
    EXPECT_EQ(build_sarpdag(test_transfer(), 1), 0) << "no parser installed";
    rewire([](EngineWiring& w) { w.parse_tree = no_tree; });
    EXPECT_EQ(build_sarpdag(test_transfer(), 1), 0);
    given = tree(kToyTree, {"N1", "N2", "ROOT"});
    rewire([](EngineWiring& w) { w.parse_tree = given_tree; });
    // A hook that succeeds but lists no nodes also yields 0.
    EXPECT_EQ(build_sarpdag(test_transfer(), 3), 0) << "an empty listing";
    // For edge 7, the given tree is transferred and its last node, the root, becomes Sarpdag.
    ASSERT_EQ(build_sarpdag(test_transfer(), 7), 1);
    EXPECT_EQ(test_transfer().Sarpdag, given.back());
    EXPECT_NE(show(given.back()).find("\"book\""), std::string::npos);
    // given is emptied so no later test reuses its nodes.
    given.clear();
}

// ---- choice memo ----------------------------------------------------------------------------

class ChoiceMemo : public ::testing::Test
{
  protected:
    // Every test starts with an empty memo on the run's state.
    void SetUp() override { choice_memo_init(test_transfer()); }
    void TearDown() override
    {
        choice_memo_free(test_transfer());
        // The memo keys are zeroed as well as the memo freed, so no later store reuses a key left
        // over here.
        test_transfer().transfer_memo_key1 = test_transfer().transfer_memo_key2 = 0;
    }
    // choice_memo_store takes its key from the two memo-key fields of the state, not from its
    // arguments, so both fields are set first.
    static void store(uint32_t k1, uint32_t k2, uint16_t choice)
    {
        test_transfer().transfer_memo_key1 = k1;
        test_transfer().transfer_memo_key2 = k2;
        choice_memo_store(test_transfer(), choice);
    }
};

// find returns the key's sorted position, ordered by key1 and then key2: (1,9) is 0, (5,1) is 1,
// (5,2) is 2, and (0xFFFFFFFF,0) is 3 because keys compare unsigned. Storing (5,2) again keeps the
// count at 4 and replaces only its choice.
TEST_F(ChoiceMemo, KeysStaySortedAndARepeatedKeyOnlyChangesItsChoice)
{
    store(5, 2, 1);
    store(5, 1, 2);
    store(1, 9, 3);
    store(0xFFFFFFFF, 0, 4);
    ASSERT_EQ(choice_memo_count(test_transfer()), 4);
    EXPECT_EQ(choice_memo_find(test_transfer(), 1, 9), 0);
    EXPECT_EQ(choice_memo_find(test_transfer(), 5, 1), 1);
    EXPECT_EQ(choice_memo_find(test_transfer(), 5, 2), 2);
    EXPECT_EQ(choice_memo_find(test_transfer(), 0xFFFFFFFF, 0), 3) << "keys compare unsigned";
    EXPECT_EQ(choice_memo_find(test_transfer(), 5, 3), CHOICE_MEMO_NONE);
    store(5, 2, 7);
    EXPECT_EQ(choice_memo_count(test_transfer()), 4);
    EXPECT_EQ(choice_memo_choice(test_transfer(), choice_memo_find(test_transfer(), 5, 2)), 7);
}

TEST_F(ChoiceMemo, The201stKeyForgetsTheFirstStored)
{
    // Stored in an order unlike the sorted one, and the first key stored re-stored later (its
    // age does not change).
    for (uint32_t i = 0; i < 200; ++i)
        store((i * 7919) % 200 + 1, 0, uint16_t(i));
    // Storing (1,0) again does not change its age, so it stays the oldest.
    store(1, 0, 99); // the key stored first is (1, 0)
    // The 201st distinct key evicts (1,0), and the count stays at CHOICE_MEMO_SIZE.
    store(500, 0, 500);
    EXPECT_EQ(choice_memo_count(test_transfer()), CHOICE_MEMO_SIZE);
    EXPECT_EQ(choice_memo_find(test_transfer(), 1, 0), CHOICE_MEMO_NONE);
    EXPECT_EQ(choice_memo_choice(test_transfer(), choice_memo_find(test_transfer(), 500, 0)), 500);
    // 7919 mod 200 = 119, so the second key stored is (120,0).
    uint32_t second = (1 * 7919) % 200 + 1;
    EXPECT_NE(choice_memo_find(test_transfer(), second, 0), CHOICE_MEMO_NONE);
    // The next new key evicts (120,0), now the oldest.
    store(600, 0, 600);
    EXPECT_EQ(choice_memo_find(test_transfer(), second, 0), CHOICE_MEMO_NONE) << "then the second stored";
    // Every slot after the first still holds a real choice after the evictions.
    for (uint16_t i = 1; i < choice_memo_count(test_transfer()); ++i)
        EXPECT_NE(choice_memo_choice(test_transfer(), i), CHOICE_MEMO_NONE);
}

TEST_F(ChoiceMemo, EachTransferStructureRemembersItsOwnChoices)
{
    store(5, 2, 1);
    {
        TransferState other;
        other.dag = test_chart().dag;
        // choice_memo_create gives other a memo of its own, starting empty.
        choice_memo_create(other);
        EXPECT_EQ(choice_memo_count(other), 0);
        other.transfer_memo_key1 = 5;
        other.transfer_memo_key2 = 2;
        choice_memo_store(other, 8);
        EXPECT_EQ(choice_memo_choice(other, choice_memo_find(other, 5, 2)), 8);
        // The same key (5,2) holds 8 in other's memo and 1 in the run's memo.
        EXPECT_EQ(choice_memo_choice(test_transfer(), choice_memo_find(test_transfer(), 5, 2)), 1);
        EXPECT_TRUE(choice_memo_active(other));
        EXPECT_FALSE(choice_memo_active(test_transfer()));
    }
    // The full release frees the memo of the structure still there; the one gone took its release.
    release_hooks_run(ReleaseStep::FrehpsFreeit);
    EXPECT_EQ(test_transfer().memo, nullptr);
    EXPECT_EQ(choice_memo_find(test_transfer(), 5, 2), CHOICE_MEMO_NONE);
}

// ---- HBIAS --------------------------------------------------------------------------------

TEST(Hbias, LogisticIsClampedBeyondTheLimit)
{
    // Each case pairs an input with its expected value: exact at 0 and 11.5, and clamped to
    // 0.99999 or 0.00001 from 11.52 outward in either direction.
    struct Case {
        float x, want;
    } cases[] = {{0.0f, 0.5f},        {11.5f, 1.0f / (1.0f + std::exp(-11.5f))},
                 {11.52f, 0.99999f},  {-11.52f, 0.00001f},
                 {1000.0f, 0.99999f}, {-1000.0f, 0.00001f}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(hbias_logistic(c.x), c.want) << c.x;
}

class HbiasModel : public XferTest
{
  protected:
    PreferenceModel pm;
    // Opens the given model record together with source records (a word, model 7 and its floats)
    // and target records (a word, model 7, two weights and a bias). eeother belongs to model 8.
    // hbias_start then reads the opened dictionary into pm.
    void open_model(const std::string& model)
    {
        open_dict(xfer_symbols() + model +
                  "yZ user eyaccha hbias:source 7 1 -1\n"
                  "yZ user eyshort hbias:source 7 1\n"
                  "yZ user eyulta hbias:source 7 -1 1\n"
                  "yZ user eeup hbias:target 7 1 0 bias 0\n"
                  "yZ user eedown hbias:target 7 0 1 bias 0\n"
                  "yZ user eeflat hbias:target 7 0 0 bias 0\n"
                  "yZ user eeflat2 hbias:target 7 0 0 bias 0\n"
                  "yZ user eeother hbias:target 8 9 9 bias 9\n");
        // option_word is overwritten, not OR-ed, before the model starts.
        run_settings().option_word = OPT_HBIAS_MODEL;
        hbias_start(pm, dictionary());
    }
    void TearDown() override
    {
        // pm is freed before the base teardown.
        hbias_free(pm);
        XferTest::TearDown();
    }
};

TEST_F(HbiasModel, PreferenceFollowsTheContext)
{
    open_model("yZ user e*HBIAS* hbias:model 7 0 0\n");
    ASSERT_TRUE(pm.on);
    EXPECT_TRUE(run_settings().option_word & OPT_HBIAS_MODE);
    hbias_add_source(pm, dictionary(), "accha");
    // eyshort holds one float where the model's two are needed, so it adds nothing.
    hbias_add_source(pm, dictionary(), "short"); // one float where two are needed: ignored
    hbias_squash(pm);
    ASSERT_EQ(pm.context.size(), 2u);
    // After squash, each context value is the logistic of accha's raw float: σ(1) and σ(-1).
    EXPECT_FLOAT_EQ(pm.context[0], hbias_logistic(1));
    EXPECT_FLOAT_EQ(pm.context[1], hbias_logistic(-1));
    struct Case {
        std::vector<const char*> words;
        uint16_t want;
    } cases[] = {
        {{"down", "up"}, 1},
        {{"up", "down"}, 0},
        {{"flat", "flat2"}, 0}, // equal: the earlier
        {{nullptr, "missing", "flat2", "up"}, 3},
        {{"missing", "other"}, 0}, // no record of this model
        {{}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hbias_pick(pm, dictionary(), int(c.words.size()), c.words.data()), c.want);
}

TEST_F(HbiasModel, EachModelKeepsItsOwnContext)
{
    open_model("yZ user e*HBIAS* hbias:model 7 0 0\n");
    PreferenceModel other;
    // other starts from the same dictionary but gets its own context.
    hbias_start(other, dictionary());
    hbias_add_source(pm, dictionary(), "accha");
    // ulta's floats are accha's reversed, so the same words rank the other way round.
    hbias_add_source(other, dictionary(), "ulta");
    hbias_squash(pm);
    hbias_squash(other);
    const char* w[] = {"down", "up"};
    EXPECT_EQ(hbias_pick(pm, dictionary(), 2, w), 1);
    EXPECT_EQ(hbias_pick(other, dictionary(), 2, w), 0);
    // Freeing other leaves pm on and leaves pm's choice unchanged.
    hbias_free(other);
    EXPECT_TRUE(pm.on);
    EXPECT_EQ(hbias_pick(pm, dictionary(), 2, w), 1);
}

TEST_F(HbiasModel, AModelOutsideItsBoundsStaysOff)
{
    // Each text is a model record that must leave the model off.
    const std::string bad[] = {
        "",                                                  // no model record
        "yZ user e*HBIAS* hbias:model 7\n",                  // n = 0
        "yZ user e*HBIAS* hex:07000000 401F0000 00000000\n", // n = 8000
        "yZ user e*HBIAS* hex:07000000 03000000 00000000\n", // 3 floats announced, 1 held
        "yZ user e*HBIAS* hex:07000000 FFFFFFFF\n",          // negative n
    };
    for (const std::string& m : bad) {
        // open_model restarts pm on the new dictionary for each bad record.
        open_model(m);
        EXPECT_FALSE(pm.on) << m;
        EXPECT_TRUE(run_settings().option_word & OPT_HBIAS_MODE) << "set whether or not the model is found";
        const char* w[] = {"up"};
        // With the model off, pick returns 0 even for a single known word.
        EXPECT_EQ(hbias_pick(pm, dictionary(), 1, w), 0);
    }
}

} // namespace
