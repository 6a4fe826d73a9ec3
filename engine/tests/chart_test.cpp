// The chart parser over small grammars written with dictasm: daughter orders, failed bodies,
// registrations, tree listings, seeding levels, prediction and its dedupe, rule lists, the
// chart's built-ins and the thread set-up.
#include <gtest/gtest.h>

#include "engine/tests/chart_testutil.h"

namespace
{

// Rules before the words that name them. AB: head A, then B on the right only.
const char* kRules =
    "eR core XY chartrule:(rule (head 1) (el X) (el C (mode CC)) (states (- - - - 1) (- - 0 - -)) "
    "(body (call build_edge (v Y))))\n"
    "eR core AB chartrule:(rule (head 1) (el A) (el B (mode BB)) (states (- - - - 1) (- - 0 - -)) "
    "(body (and (call build_edge (v X)) (call add_edge_rules (const 1) (v {$XY})))))\n"
    "eR core FAILS chartrule:(rule (head 1) (el A) (el B (mode BB)) (states (- - - - 1) (- - 0 - -)) "
    "(body (and (call build_edge (v X)) (not (call always_true)))))\n"
    "eR core ONLYB chartrule:(rule (head 1) (el A) (el B (mode BB) (cond (cmpv (p b FS L) unify (v b)))) "
    "(states (- - - - 1) (- - 0 - -)) (body (call build_edge (v X))))\n"
    "eR core SCORE chartrule:(rule (head 1) (el A) (el B (mode BB)) (states (- - - - 1) (- - 0 - -)) "
    "(body (and (call build_edge (v X)) (call add_score (v ^4294967295)))))\n"
    "eR core COND chartrule:(rule (head 1) (el A) (el B (mode BB)) (states (- - - - 1) (- - 0 - -)) "
    "(body (and (call build_edge (v X)) (and (call add_runtime_condition (v K) (v expr(0501))) "
    "(call add_runtime_condition (v K) (v expr(0502)))))))\n"
    // Head B in the middle: C on the left first, then A on the right.
    "eR core CBA chartrule:(rule (head 2) (el C (mode CC)) (el B) (el A (mode AA)) (states (- - - - - - 1) (- - 2 - - - -) "
    "(- - - 0 - - -)) (body (call build_edge (v Z))))\n";

const char* kWords = "eW core a ruledag:[CAT: A, FS: [L: a], RULES: [^1: [A: {$AB}]]]\n"
                     "eW core b ruledag:[CAT: B, FS: [L: b], RULES: [^1: [B: {$CBA}]]]\n"
                     "eW core c ruledag:[CAT: C, FS: [L: c]]\n"
                     "eW core e ruledag:[CAT: B, FS: [L: e]]\n"
                     "eW core fa ruledag:[CAT: A, FS: [L: fa], RULES: [^1: [A: {$FAILS}]]]\n"
                     "eW core oa ruledag:[CAT: A, FS: [L: oa], RULES: [^1: [A: {$ONLYB}]]]\n"
                     "eW core la ruledag:[CAT: A, FS: [L: la], RULES: [^3: [A: {$AB}]]]\n"
                     "eW core sa ruledag:[CAT: A, FS: [L: sa], RULES: [^1: [A: {$SCORE}]]]\n"
                     "eW core ca ruledag:[CAT: A, FS: [L: ca], RULES: [^1: [A: {$COND}]]]\n";

std::string grammar(const std::string& more = "")
{
    return std::string(kRules) + kWords + more;
}

} // namespace

TEST_F(ChartTest, ARuleBuildsOnlyTheDaughterOrderItsStatesAllow)
{
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> x;
    } const cases[] = {
        {{"a", "b"}, {"C3 [1-2] X rule AB (C1 C2)"}},
        {{"b", "a"}, {}},
        {{"a", "c"}, {}},
    };
    open(grammar());
    for (const Case& c : cases) {
        FREHPS(0, 1);
        Chartinit();
        parse(c.words);
        EXPECT_EQ(edges_of("X"), c.x) << c.words[0] << " " << c.words[1];
    }
}

TEST_F(ChartTest, DaughtersAreListedInSurfaceOrderWhateverOrderTheyCameIn)
{
    open(grammar());
    parse({"c", "b", "a"});
    // The head B grows left to C first, then right to A.
    EXPECT_EQ(edges_of("Z"), std::vector<std::string>{"C4 [1-3] Z rule CBA (C1 C2 C3)"});
}

TEST_F(ChartTest, AFailedBodyLeavesTheFailedMarkAndNothingElse)
{
    open(grammar());
    parse({"fa", "b"});
    ASSERT_EQ(edges_of("X"), std::vector<std::string>{"C3 [1-2] X failed rule FAILS (C1 C2)"});
    EXPECT_EQ(edges_of("Y"), std::vector<std::string>{});
    EXPECT_EQ(agenda_count, 0); // a failed whole-sentence edge is no parse
}

TEST_F(ChartTest, AnElementConditionRejectsADaughter)
{
    open(grammar());
    parse({"oa", "e"});
    EXPECT_TRUE(edges_of("X").empty());
    FREHPS(0, 1);
    Chartinit();
    parse({"oa", "b"});
    EXPECT_EQ(edges_of("X").size(), 1u);
}

TEST_F(ChartTest, ARegistrationIsNotAddedTwice)
{
    open(grammar());
    chart_begin_words(3);
    EXPECT_EQ(register_edge(KIND_COMPLETE, SIDE_LEFT, 2, sym("A"), nullptr, 5), 1);
    EXPECT_EQ(register_edge(KIND_COMPLETE, SIDE_LEFT, 2, sym("A"), nullptr, 3), 1);
    EXPECT_EQ(register_edge(KIND_COMPLETE, SIDE_LEFT, 2, sym("A"), nullptr, 5), 0);
    EXPECT_EQ(register_edge(KIND_COMPLETE, SIDE_RIGHT, 2, sym("A"), nullptr, 5), 1); // the other side
    std::vector<RegisteredEdge> r = registered(KIND_COMPLETE, SIDE_LEFT, 2, sym("A"));
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].edge, 3); // ascending by edge
    EXPECT_EQ(r[1].edge, 5);
}

TEST_F(ChartTest, TraverseListsTheTreeInPreAndPostOrder)
{
    open(grammar());
    parse({"a", "b", "c"});
    // Y(X(a b) c): a=C1 b=C2 c=C3, X=C4, Y=C5.
    ASSERT_EQ(edges_of("Y"), std::vector<std::string>{"C5 [1-3] Y rule XY (C4 C3)"});
    std::vector<uint16_t> post;
    EXPECT_EQ(traverse(5, 0, &post), (std::vector<uint16_t>{5, 4, 1, 2, 3, 0}));
    EXPECT_EQ(post, (std::vector<uint16_t>{1, 2, 4, 3, 5, 0}));
    EXPECT_EQ(traverse(5, 1), (std::vector<uint16_t>{4, 1, 2, 3, 0}));
    EXPECT_EQ(edge_trees_share(5, 4, 1), 1);
    EXPECT_EQ(edge_trees_share(4, 3, 1), 0);
    EXPECT_EQ(edge_tree_repeats(5), 0);
    EXPECT_EQ(agenda_count, 1);
    EXPECT_EQ(agenda[0].edge, 5);
}

TEST_F(ChartTest, ALevelThreeRuleWaitsForPassThree)
{
    open(grammar());
    parse({"la", "b"}, 2);
    EXPECT_TRUE(edges_of("X").empty());
    pass_number = 3;
    run_pass();
    EXPECT_EQ(edges_of("X").size(), 1u);
}

TEST_F(ChartTest, TheSameTopDownStartIsQueuedOncePerPlaceAndSide)
{
    open(grammar());
    chart_begin_words(4);
    const rule_element* el = rule_first_element(rule_load(HFINDID(make_dictyp('e', 'R'), "AB", 0)));
    ASSERT_NE(el, nullptr);
    downrule_push(SIDE_RIGHT, 2, el, 2);
    downrule_push(SIDE_RIGHT, 2, el, 2); // same place, same level
    downrule_push(SIDE_RIGHT, 2, el, 3); // same place, higher level
    EXPECT_EQ(seeding_stats.downrule_pushed, 1u);
    downrule_push(SIDE_LEFT, 2, el, 2); // other side
    EXPECT_EQ(seeding_stats.downrule_pushed, 2u);
    start_top_down(el, 3);
    downrule_push(SIDE_RIGHT, 3, el, 1); // started there already, even at a lower level
    EXPECT_EQ(seeding_stats.downrule_pushed, 2u);
    EXPECT_EQ(topdown_seen(3, el, SIDE_RIGHT), 1);
    EXPECT_EQ(topdown_seen(3, el, SIDE_LEFT), 0);
}

TEST_F(ChartTest, PressureModePredictsAKeyOncePerPlaceAndSide)
{
    open(grammar("eR core PRESSURE-TOP table:pressure X\n"
                 "eX core TOP-DOWN-RULES ruledag:[^1: [X: {$AB}, Y: {$XY}]]\n"));
    ASSERT_TRUE(pressure_mode);
    chart_begin_words(4);
    predict_top_down(sym("X"), 2, SIDE_RIGHT);
    predict_top_down(sym("X"), 2, SIDE_RIGHT);
    EXPECT_EQ(seeding_stats.downrule_pushed, 1u);
    predict_top_down(sym("X"), 2, SIDE_LEFT);
    predict_top_down(sym("X"), 3, SIDE_RIGHT);
    EXPECT_EQ(seeding_stats.downrule_pushed, 3u);
    predict_top_down(sym("Y"), 2, SIDE_RIGHT); // not a pressure key
    EXPECT_EQ(seeding_stats.downrule_pushed, 3u);
}

TEST_F(ChartTest, RuleListsFireBottomUpFromAnEdgeAndTopDownFromAPosition)
{
    open(grammar("eX core TOP-DOWN-RULES ruledag:[^1: [X: {$AB !$XY}], ^2: [Q: {!$CBA}]]\n"));
    chart_begin_words(3);
    apply_rule_list_at(1, topdown_rule_dag, 0); // only negative ids start rules top-down
    EXPECT_EQ(seeding_stats.downrule_pushed, 2u);
    EXPECT_EQ(seeding_stats.uprule_pushed, 0u);
    uint16_t e = lexical_seed(HREADKEY(word_dictyp, "a", 0), 1, 1, "a");
    ASSERT_NE(e, 0);
    EXPECT_EQ(seeding_stats.uprule_pushed, 1u);
    EXPECT_EQ(seeding_stats.downrule_pushed, 2u);
}

TEST_F(ChartTest, ThePopBitSilencesRestrictedRuleLists)
{
    open(grammar(), 'P', OPT_POP_TABLES);
    parse({"a", "b"});
    EXPECT_EQ(seeding_stats.uprule_pushed, 0u);
    EXPECT_TRUE(edges_of("X").empty());
}

TEST_F(ChartTest, BodyBuiltinsAdjustTheNewEdge)
{
    open(grammar());
    parse({"sa", "b"});
    ASSERT_EQ(edges_of("X").size(), 1u);
    EXPECT_EQ(cedge(3)->score, -20); // add_score -1
    FREHPS(0, 1);
    Chartinit();
    parse({"ca", "b"});
    ASSERT_EQ(edges_of("X").size(), 1u);
    // Two conditions under one label: one list, in call order.
    VALNODE* list = dag_path_value(cedge(3)->dag, {fixed_label(FL_TCND), sym("K")});
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->type, VT_LIST);
    ASSERT_EQ(list->length, 2);
    VALNODE* first = dag_seen_value(cedge(3)->dag, val_list(list)->nxtupdptr);
    VALNODE* second = dag_seen_value(cedge(3)->dag, val_list(list)->cllink->nxtupdptr);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->type, VT_EXPR);
    EXPECT_EQ(first->length, 2) << std::hex << first->word;
    EXPECT_EQ(val_ptr<uint8_t>(first)[1], 0x01);
    EXPECT_EQ(val_ptr<uint8_t>(second)[1], 0x02);
}

TEST_F(ChartTest, BuildEdgeOutsideARuleApplicationIsFalse)
{
    open(grammar());
    uintptr_t v = 9;
    FunctionCall call{};
    call.function = builtin_slot("build_edge");
    ArgNode arg{};
    arg.kind = RK_ATOM;
    arg.value = sym("X");
    call.first = &arg;
    DHNODE* d = dag_new_with_label(sym_FS(), sym_ANY());
    EXPECT_EQ(builtin_table[builtin_slot("build_edge")].function(&v, &call, dagref_new(d, nullptr), nullptr),
              RK_BOOLEAN);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(complete_edge_count(), 1); // nothing made
}

TEST(ThreadKey, ChoosesTheRecordForTheSubjectCategories)
{
    struct Case {
        const char* categories;
        const char* key;
        std::vector<std::string> used;
        bool fallback;
    } const cases[] = {
        {"A", "THREAD-A", {"A"}, true},
        {"Q", "THREAD-Q", {"Q"}, true},
        {"LAW", "THREAD-2", {"LAW", "GENERAL"}, false},
        {"LAW,MED,TECH", "THREAD-3", {"LAW", "MED", "TECH"}, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> used;
        bool fallback = false;
        EXPECT_EQ(thread_key(c.categories, used, fallback), c.key) << c.categories;
        EXPECT_EQ(used, c.used) << c.categories;
        EXPECT_EQ(fallback, c.fallback) << c.categories;
    }
}

TEST_F(ChartTest, AMissingOneLetterThreadFallsBackToThreadA)
{
    subject_categories = "Q";
    open(grammar("0X core THREAD-A ruledag:[EE: {GENERAL}]\n"), 'T');
    ASSERT_NE(thread_dag, nullptr);
    EXPECT_NE(dag_path_value(thread_dag, {pair_label}), nullptr);
}

TEST_F(ChartTest, TheThreadSetNamesTheRunsCategories)
{
    subject_categories = "LAW";
    open(grammar("0S core LAW\n0S core GENERAL\n0X core THREAD-2 ruledag:[EE: {X Y}]\n"), 'T');
    ASSERT_NE(thread_dag, nullptr);
    VALNODE* v = dag_path_value(thread_dag, {pair_label});
    ASSERT_TRUE(v && v->type == VT_ISECT_SET && v->length == 2);
    EXPECT_EQ(val_set_atom_at(v, 0), sym("LAW"));
    EXPECT_EQ(val_set_atom_at(v, 1), fixed_label(FL_GENERAL));
}
