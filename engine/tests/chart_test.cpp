// The chart parser over small grammars written with dictasm: daughter orders, failed bodies,
// registrations, tree listings, seeding levels, prediction and its dedupe, rule lists, the
// chart's built-ins and the thread set-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/dag/dagtext.h"
#include "engine/dag/expand.h"
#include "engine/dag/goodulst.h"
#include "engine/dag/unify.h"
#include "engine/rules/exprtext.h"
#include "engine/rules/interp.h"
#include "engine/rules/paths.h"
#include "engine/chart/driver.h"
#include "engine/tests/chart_testutil.h"
#include "engine/tests/wiring_testutil.h"
#include "engine/tests/wiring_env.h"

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
    "eR core CBA chartrule:(rule (head 2) (el C (mode CC)) (el B) (el A (mode AA)) (states (- - - - - - 1) "
    "(- - 2 - - - -) "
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
        FREHPS(test_chart().dag->arena, 0, 1);
        Chartinit(test_chart());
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

// Each built edge takes its own rule's daughters under their roles, also when rules of other
// lengths fired just before it.
TEST_F(ChartTest, ABuiltEdgeHoldsItsOwnDaughtersUnderTheirRoles)
{
    struct Case {
        std::vector<std::string> words;
        const char* category;
        std::vector<std::pair<std::vector<const char*>, const char*>> texts; // path under FS, atom
    } const cases[] = {
        {{"a", "b"}, "X", {{{"L"}, "a"}, {{"BB", "L"}, "b"}}},
        {{"c", "b", "a"}, "Z", {{{"CC", "L"}, "c"}, {{"L"}, "b"}, {{"AA", "L"}, "a"}}},
        {{"a", "b", "c"}, "Y", {{{"L"}, "a"}, {{"BB", "L"}, "b"}, {{"CC", "L"}, "c"}}},
    };
    open(grammar());
    for (const Case& c : cases) {
        FREHPS(test_chart().dag->arena, 0, 1);
        Chartinit(test_chart());
        parse(c.words);
        DHNODE* dag = nullptr;
        for (uint16_t i = 1; cedge(test_chart(), i); ++i)
            if (cedge(test_chart(), i)->category == sym(c.category))
                dag = cedge(test_chart(), i)->dag;
        ASSERT_NE(dag, nullptr) << c.category;
        for (const auto& [labels, text] : c.texts) {
            std::vector<symbol_id> path = {sym_FS()};
            for (const char* l : labels)
                path.push_back(sym(l));
            EXPECT_EQ(dag_get_atoms(*test_chart().dag, dag, path.data(), int(path.size())),
                      std::vector<symbol_id>{sym(text)})
                << c.category << " " << labels.front();
        }
    }
}

TEST_F(ChartTest, AFailedBodyLeavesTheFailedMarkAndNothingElse)
{
    open(grammar());
    parse({"fa", "b"});
    ASSERT_EQ(edges_of("X"), std::vector<std::string>{"C3 [1-2] X failed rule FAILS (C1 C2)"});
    EXPECT_EQ(edges_of("Y"), std::vector<std::string>{});
    EXPECT_EQ(test_chart().agenda_count, 0); // a failed whole-sentence edge is no parse
}

TEST_F(ChartTest, AnElementConditionRejectsADaughter)
{
    open(grammar());
    parse({"oa", "e"});
    EXPECT_TRUE(edges_of("X").empty());
    FREHPS(test_chart().dag->arena, 0, 1);
    Chartinit(test_chart());
    parse({"oa", "b"});
    EXPECT_EQ(edges_of("X").size(), 1u);
}

TEST_F(ChartTest, ARegistrationIsNotAddedTwice)
{
    open(grammar());
    chart_begin_words(test_chart(), 3);
    EXPECT_EQ(register_edge(test_chart(), KIND_COMPLETE, SIDE_LEFT, 2, sym("A"), nullptr, 5), 1);
    EXPECT_EQ(register_edge(test_chart(), KIND_COMPLETE, SIDE_LEFT, 2, sym("A"), nullptr, 3), 1);
    EXPECT_EQ(register_edge(test_chart(), KIND_COMPLETE, SIDE_LEFT, 2, sym("A"), nullptr, 5), 0);
    EXPECT_EQ(register_edge(test_chart(), KIND_COMPLETE, SIDE_RIGHT, 2, sym("A"), nullptr, 5),
              1); // the other side
    RegisteredEdges r = registered(test_chart(), KIND_COMPLETE, SIDE_LEFT, 2, sym("A"));
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].edge, 3); // ascending by edge
    EXPECT_EQ(r[1].edge, 5);
}

// Lists around the size kept off the heap come back whole and in order, registered in any order,
// for both kinds.
TEST_F(ChartTest, RegistrationsOfAnyLengthComeBackInOrder)
{
    open(grammar());
    const size_t k = RegisteredEdges::kInline;
    int list = 0;
    for (size_t n : {size_t(0), size_t(1), k - 1, k, k + 1, 3 * k + 2}) {
        for (int kind : {KIND_COMPLETE, KIND_INCOMPLETE}) {
            symbol_id category = symbol_id(100 + list++);
            // Descending, ascending, and outside-in (n, 1, n - 1, 2, ...): heads, tails and middles.
            for (int order = 0; order < 3; ++order) {
                chart_begin_words(test_chart(), 3);
                std::vector<uint16_t> want;
                for (size_t i = 0; i < n; ++i)
                    want.push_back(order == 0   ? uint16_t(n - i)
                                   : order == 1 ? uint16_t(i + 1)
                                                : uint16_t(i % 2 ? i / 2 + 1 : n - i / 2));
                for (uint16_t e : want)
                    ASSERT_EQ(register_edge(test_chart(), kind, SIDE_RIGHT, 1, category, nullptr, e), 1);
                std::sort(want.begin(), want.end());
                RegisteredEdges r = registered(test_chart(), kind, SIDE_RIGHT, 1, category);
                std::vector<uint16_t> got;
                for (const RegisteredEdge& e : r)
                    got.push_back(e.edge);
                EXPECT_EQ(r.size(), n);
                EXPECT_EQ(got, want) << n << " kind " << kind << " order " << order;
            }
        }
    }
}

// A complete edge registered on one side and the incomplete edges waiting on the other side at the
// same position and category share a node: each kind still comes back alone and in its own order,
// and a registration meets exactly the other kind's list.
TEST_F(ChartTest, BothKindsAtOnePlaceComeBackInTheirOwnOrder)
{
    open(grammar());
    ChartState& cs = test_chart();
    chart_begin_words(cs, 4);
    const symbol_id a = sym("A"), b = sym("B");
    const rule_element* e1 = reinterpret_cast<const rule_element*>(&a); // any two distinct addresses
    const rule_element* e2 = reinterpret_cast<const rule_element*>(&b);
    const rule_element* lo = std::min(e1, e2, std::less<const rule_element*>());
    const rule_element* hi = std::max(e1, e2, std::less<const rule_element*>());
    struct Step {
        int kind;
        uint16_t edge;
        const rule_element* element;
        int added;
    } const steps[] = {
        {KIND_INCOMPLETE, 7, hi, 1},    {KIND_COMPLETE, 9, nullptr, 1}, {KIND_INCOMPLETE, 2, lo, 1},
        {KIND_COMPLETE, 4, nullptr, 1}, {KIND_INCOMPLETE, 7, lo, 1},    {KIND_INCOMPLETE, 7, hi, 0},
        {KIND_COMPLETE, 9, nullptr, 0}, {KIND_COMPLETE, 6, nullptr, 1},
    };
    // Complete edges on the left of position 2 meet incomplete ones waiting on the right there.
    auto side_of = [](int kind) { return kind == KIND_COMPLETE ? SIDE_LEFT : SIDE_RIGHT; };
    auto edges = [](const RegisteredEdges& r) {
        std::vector<std::pair<uint16_t, const rule_element*>> out;
        for (const RegisteredEdge& e : r)
            out.emplace_back(e.edge, e.element);
        return out;
    };
    for (const Step& st : steps) {
        RegisteredEdges meeting;
        EXPECT_EQ(register_and_meet(cs, st.kind, side_of(st.kind), 2, a, st.element, st.edge, meeting),
                  st.added)
            << st.edge;
        EXPECT_EQ(edges(meeting), edges(registered(cs, 1 - st.kind, side_of(1 - st.kind), 2, a))) << st.edge;
    }
    using List = std::vector<std::pair<uint16_t, const rule_element*>>;
    EXPECT_EQ(edges(registered(cs, KIND_COMPLETE, SIDE_LEFT, 2, a)),
              (List{{4, nullptr}, {6, nullptr}, {9, nullptr}}));
    EXPECT_EQ(edges(registered(cs, KIND_INCOMPLETE, SIDE_RIGHT, 2, a)), (List{{2, lo}, {7, lo}, {7, hi}}));
    EXPECT_EQ(registered_categories(cs, KIND_COMPLETE, SIDE_LEFT, 2), std::vector<symbol_id>{a});
    EXPECT_EQ(registered_categories(cs, KIND_INCOMPLETE, SIDE_RIGHT, 2), std::vector<symbol_id>{a});
}

// Where nothing of a kind was registered a look-up finds nothing, also where the other kind made
// the node it would share.
TEST_F(ChartTest, ALookUpFindsNothingWhereNothingWasRegistered)
{
    open(grammar());
    ChartState& cs = test_chart();
    chart_begin_words(cs, 4);
    const symbol_id a = sym("A"), b = sym("B");
    ASSERT_EQ(register_edge(cs, KIND_COMPLETE, SIDE_LEFT, 2, a, nullptr, 5), 1);
    ASSERT_EQ(register_edge(cs, KIND_INCOMPLETE, SIDE_LEFT, 3, b, nullptr, 6), 1);
    struct Look {
        int kind, side, position;
        symbol_id category;
        size_t found;
    } const looks[] = {
        {KIND_COMPLETE, SIDE_LEFT, 2, a, 1},   {KIND_INCOMPLETE, SIDE_RIGHT, 2, a, 0}, // the shared node
        {KIND_COMPLETE, SIDE_RIGHT, 2, a, 0},  {KIND_INCOMPLETE, SIDE_LEFT, 2, a, 0},
        {KIND_COMPLETE, SIDE_LEFT, 2, b, 0},   {KIND_COMPLETE, SIDE_LEFT, 1, a, 0},
        {KIND_INCOMPLETE, SIDE_LEFT, 3, b, 1}, {KIND_COMPLETE, SIDE_RIGHT, 3, b, 0}, // the shared node
        {KIND_COMPLETE, SIDE_LEFT, 3, b, 0},   {KIND_COMPLETE, SIDE_LEFT, 200, a, 0},
    };
    for (const Look& l : looks) {
        EXPECT_EQ(registered(cs, l.kind, l.side, l.position, l.category).size(), l.found)
            << l.kind << " " << l.side << " " << l.position;
        const std::vector<symbol_id> cats = registered_categories(cs, l.kind, l.side, l.position);
        EXPECT_EQ(size_t(std::count(cats.begin(), cats.end(), l.category)), l.found)
            << l.kind << " " << l.side << " " << l.position;
    }
    // An incomplete edge meets the complete one only from the other side.
    RegisteredEdges meeting;
    ASSERT_EQ(register_and_meet(cs, KIND_INCOMPLETE, SIDE_LEFT, 2, a, nullptr, 8, meeting), 1);
    EXPECT_EQ(meeting.size(), 0u);
    ASSERT_EQ(register_and_meet(cs, KIND_INCOMPLETE, SIDE_RIGHT, 2, a, nullptr, 8, meeting), 1);
    ASSERT_EQ(meeting.size(), 1u);
    EXPECT_EQ(meeting[0].edge, 5);
}

// A place's categories found once are found again without a walk: not in the next sentence, whose
// registry starts empty at the same places, and still after the registry grew by a word.
TEST_F(ChartTest, ACategoryFoundBeforeIsFoundOnlyWhileItsRegistryLives)
{
    open(grammar());
    ChartState& cs = test_chart();
    const symbol_id a = sym("A"), b = sym("B");
    struct Case {
        const char* name;
        bool new_sentence;
        int words_added;
        std::vector<uint16_t> a_after, b_after; // what position 2 holds once edge 9 is registered as A
    } const cases[] = {
        {"the next sentence", true, 0, {9}, {}},
        {"one word more", false, 1, {5, 9}, {6}},
        {"many words more", false, 40, {5, 9}, {6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chart_begin_words(cs, 4);
        ASSERT_EQ(register_edge(cs, KIND_COMPLETE, SIDE_LEFT, 2, a, nullptr, 5), 1);
        ASSERT_EQ(register_edge(cs, KIND_COMPLETE, SIDE_LEFT, 2, b, nullptr, 6), 1);
        ASSERT_EQ(registered(cs, KIND_COMPLETE, SIDE_LEFT, 2, a).size(), 1u);
        if (c.new_sentence)
            chart_begin_words(cs, 4);
        for (int k = 0; k < c.words_added; ++k)
            NEWLEAF(cs);
        ASSERT_EQ(register_edge(cs, KIND_COMPLETE, SIDE_LEFT, 2, a, nullptr, 9), 1);
        std::vector<uint16_t> got;
        for (const RegisteredEdge& r : registered(cs, KIND_COMPLETE, SIDE_LEFT, 2, a))
            got.push_back(r.edge);
        EXPECT_EQ(got, c.a_after);
        got.clear();
        for (const RegisteredEdge& r : registered(cs, KIND_COMPLETE, SIDE_LEFT, 2, b))
            got.push_back(r.edge);
        EXPECT_EQ(got, c.b_after);
        EXPECT_EQ(registered(cs, KIND_COMPLETE, SIDE_LEFT, 4 + c.words_added, a).size(), 0u);
    }
}

TEST_F(ChartTest, TraverseListsTheTreeInPreAndPostOrder)
{
    open(grammar());
    parse({"a", "b", "c"});
    // Y(X(a b) c): a=C1 b=C2 c=C3, X=C4, Y=C5.
    ASSERT_EQ(edges_of("Y"), std::vector<std::string>{"C5 [1-3] Y rule XY (C4 C3)"});
    std::vector<uint16_t> post;
    EXPECT_EQ(traverse(test_chart(), 5, 0, &post), (std::vector<uint16_t>{5, 4, 1, 2, 3, 0}));
    EXPECT_EQ(post, (std::vector<uint16_t>{1, 2, 4, 3, 5, 0}));
    EXPECT_EQ(traverse(test_chart(), 5, 1), (std::vector<uint16_t>{4, 1, 2, 3, 0}));
    EXPECT_EQ(edge_trees_share(test_chart(), 5, 4, 1), 1);
    EXPECT_EQ(edge_trees_share(test_chart(), 4, 3, 1), 0);
    EXPECT_EQ(edge_tree_repeats(test_chart(), 5), 0);
    EXPECT_EQ(test_chart().agenda_count, 1);
    EXPECT_EQ(test_chart().agenda[0].edge, 5);
}

TEST_F(ChartTest, ALevelThreeRuleWaitsForPassThree)
{
    open(grammar());
    parse({"la", "b"}, 2);
    EXPECT_TRUE(edges_of("X").empty());
    test_chart().pass_number = 3;
    run_pass(test_chart());
    EXPECT_EQ(edges_of("X").size(), 1u);
}

TEST_F(ChartTest, TheSameTopDownStartIsQueuedOncePerPlaceAndSide)
{
    open(grammar());
    chart_begin_words(test_chart(), 4);
    const rule_element* el = rule_first_element(
        rule_load(*test_chart().dag, dictionary(), HFINDID(make_dictyp('e', 'R'), "AB", 0)));
    ASSERT_NE(el, nullptr);
    downrule_push(test_chart(), SIDE_RIGHT, 2, el, 2);
    downrule_push(test_chart(), SIDE_RIGHT, 2, el, 2); // same place, same level
    downrule_push(test_chart(), SIDE_RIGHT, 2, el, 3); // same place, higher level
    EXPECT_EQ(test_chart().seeding_stats.downrule_pushed, 1u);
    downrule_push(test_chart(), SIDE_LEFT, 2, el, 2); // other side
    EXPECT_EQ(test_chart().seeding_stats.downrule_pushed, 2u);
    start_top_down(test_chart(), el, 3);
    downrule_push(test_chart(), SIDE_RIGHT, 3, el, 1); // started there already, even at a lower level
    EXPECT_EQ(test_chart().seeding_stats.downrule_pushed, 2u);
    EXPECT_EQ(topdown_seen(test_chart(), 3, el, SIDE_RIGHT), 1);
    EXPECT_EQ(topdown_seen(test_chart(), 3, el, SIDE_LEFT), 0);
}

// A reset forgets every place a rule was started at, the highest included, sentence after sentence.
TEST_F(ChartTest, ATopDownResetForgetsEveryStartedPlace)
{
    open(grammar());
    chart_begin_words(test_chart(), 6);
    const rule_element* el = rule_first_element(
        rule_load(*test_chart().dag, dictionary(), HFINDID(make_dictyp('e', 'R'), "AB", 0)));
    ASSERT_NE(el, nullptr);
    auto seen = [&](int p) {
        return topdown_seen(test_chart(), p < 0 ? -p : p, el, p < 0 ? SIDE_LEFT : SIDE_RIGHT);
    };
    const std::vector<int> rounds[] = {{1, -6, 3}, {2}, {6, 5}}; // signed: negative on the left
    for (const std::vector<int>& starts : rounds) {
        for (int p : starts)
            start_top_down(test_chart(), el, p);
        for (int p : starts)
            ASSERT_EQ(seen(p), 1) << p;
        topdown_reset(test_chart(), 0);
        for (int p : starts)
            EXPECT_EQ(seen(p), 0) << p;
    }
}

TEST_F(ChartTest, PressureModePredictsAKeyOncePerPlaceAndSide)
{
    open(grammar("eR core PRESSURE-TOP table:pressure X\n"
                 "eX core TOP-DOWN-RULES ruledag:[^1: [X: {$AB}, Y: {$XY}]]\n"));
    ASSERT_TRUE(test_chart().pressure_mode);
    chart_begin_words(test_chart(), 4);
    predict_top_down(test_chart(), sym("X"), 2, SIDE_RIGHT);
    predict_top_down(test_chart(), sym("X"), 2, SIDE_RIGHT);
    EXPECT_EQ(test_chart().seeding_stats.downrule_pushed, 1u);
    predict_top_down(test_chart(), sym("X"), 2, SIDE_LEFT);
    predict_top_down(test_chart(), sym("X"), 3, SIDE_RIGHT);
    EXPECT_EQ(test_chart().seeding_stats.downrule_pushed, 3u);
    predict_top_down(test_chart(), sym("Y"), 2, SIDE_RIGHT); // not a pressure key
    EXPECT_EQ(test_chart().seeding_stats.downrule_pushed, 3u);
}

TEST_F(ChartTest, RuleListsFireBottomUpFromAnEdgeAndTopDownFromAPosition)
{
    open(grammar("eX core TOP-DOWN-RULES ruledag:[^1: [X: {$AB !$XY}], ^2: [Q: {!$CBA}]]\n"));
    chart_begin_words(test_chart(), 3);
    apply_rule_list_at(test_chart(), 1, test_chart().topdown_rule_dag,
                       0); // only negative ids start rules top-down
    EXPECT_EQ(test_chart().seeding_stats.downrule_pushed, 2u);
    EXPECT_EQ(test_chart().seeding_stats.uprule_pushed, 0u);
    uint16_t e = lexical_seed(test_chart(), HREADKEY(run_settings().word_dictyp, "a", 0), 1, 1, "a");
    ASSERT_NE(e, 0);
    EXPECT_EQ(test_chart().seeding_stats.uprule_pushed, 1u);
    EXPECT_EQ(test_chart().seeding_stats.downrule_pushed, 2u);
}

// A word's rule list is read at levels 1 to 10, each rule queued at its level, only for the
// word's own category.
TEST_F(ChartTest, AWordsRuleListIsQueuedLevelByLevel)
{
    open(
        grammar("eW core m1 ruledag:[CAT: A, RULES: [^1: [A: {$AB}], ^3: [A: {$SCORE}], ^10: [A: {$COND}]]]\n"
                "eW core m2 ruledag:[CAT: A, RULES: [^11: [A: {$AB}]]]\n"
                "eW core m3 ruledag:[CAT: A]\n"
                "eW core m4 ruledag:[CAT: A, RULES: [^2: [B: {$AB}], ^4: [A: {$AB $SCORE}]]]\n"
                "eW core m5 ruledag:[CAT: A, RULES: [^1: [B: {$AB}, A: {$SCORE}, C: {$COND}], "
                "^2: [C: {$SCORE}, A: {$AB $COND}, B: {$SCORE}]]]\n"));
    struct Case {
        const char* word;
        std::vector<uint16_t> levels; // the queue from bottom to top
        std::vector<std::string> rules;
    } const cases[] = {
        {"m1", {10, 3, 1}, {"COND", "SCORE", "AB"}},
        {"m2", {}, {}},
        {"m3", {}, {}},
        {"m4", {4, 4}, {"AB", "SCORE"}},
        // Other categories around the word's own, at every level.
        {"m5", {2, 2, 1}, {"AB", "COND", "SCORE"}},
    };
    for (const Case& c : cases) {
        FREHPS(test_chart().dag->arena, 0, 1);
        Chartinit(test_chart());
        chart_begin_words(test_chart(), 1);
        ASSERT_NE(lexical_seed(test_chart(), HREADKEY(run_settings().word_dictyp, c.word, 0), 1, 1, c.word),
                  0);
        std::vector<uint16_t> levels;
        std::vector<std::string> rules;
        for (const auto& r : test_chart().seeding.uprule) {
            levels.push_back(r.level);
            for (const char* name : {"AB", "SCORE", "COND"})
                if (r.rule ==
                    rule_load(*test_chart().dag, dictionary(), HFINDID(make_dictyp('e', 'R'), name, 0)))
                    rules.push_back(name);
        }
        EXPECT_EQ(levels, c.levels) << c.word;
        EXPECT_EQ(rules, c.rules) << c.word;
    }
}

// A bottom-up start makes a step only for an edge its element's condition accepts, and the step
// begins in the rule's analysis start state.
TEST_F(ChartTest, ABottomUpStartMakesAStepOnlyWhenTheElementAccepts)
{
    open(grammar("eR core HB chartrule:(rule (head 1) (el B (cond (cmpv (p b FS L) unify (v b)))) "
                 "(el A (mode AA)) (states (- - - - 1) (- - 0 - -)) (body (call build_edge (v X))))\n"));
    struct Case {
        const char* word;
        int started;
        bool rule_given; // as a rule list's start passes it on
    } const cases[] = {{"b", 1, false}, {"e", 0, false}, {"b", 1, false}, {"b", 1, true}, {"e", 0, true}};
    for (const Case& c : cases) {
        FREHPS(test_chart().dag->arena, 0, 1);
        Chartinit(test_chart());
        chart_begin_words(test_chart(), 2);
        // Looked up after the release: what was kept may go with it.
        const rule_descriptor* hb =
            rule_load(*test_chart().dag, dictionary(), HFINDID(make_dictyp('e', 'R'), "HB", 0));
        ASSERT_NE(hb, nullptr);
        uint16_t edge =
            lexical_seed(test_chart(), HREADKEY(run_settings().word_dictyp, c.word, 0), 1, 1, c.word);
        ASSERT_NE(edge, 0);
        const uint16_t before = incomplete_edge_count(test_chart());
        const unsigned started = test_chart().seeding_stats.started_bottom_up;
        EXPECT_EQ(start_bottom_up(test_chart(), rule_first_element(hb), edge, 0, c.rule_given ? hb : nullptr),
                  c.started)
            << c.word;
        EXPECT_EQ(test_chart().seeding_stats.started_bottom_up - started, unsigned(c.started)) << c.word;
        ASSERT_EQ(incomplete_edge_count(test_chart()) - before, c.started) << c.word;
        if (c.started) {
            const incomplete_edge* ie = iedge(test_chart(), before);
            EXPECT_EQ(ie->element, rule_first_element(hb));
            EXPECT_EQ(ie->daughter, edge);
            EXPECT_EQ(ie->state, le16(hb->header + 8));
        }
    }
}

std::vector<std::string> stack_trace_lines;
void record_stack_trace(const char* tag, int index, int value, symbol_id)
{
    stack_trace_lines.push_back(std::string(tag) + " " + std::to_string(index) + " " + std::to_string(value));
}

// Pushes well past a stack's first size keep every record, in order, each reported at its index.
TEST_F(ChartTest, CategoryPushesKeepEveryRecordAsTheStacksGrow)
{
    open(grammar());
    const rule_element* el = rule_first_element(
        rule_load(*test_chart().dag, dictionary(), HFINDID(make_dictyp('e', 'R'), "AB", 0)));
    ASSERT_NE(el, nullptr);
    const int n = 2 * kCategoryStackStep + 1;
    for (int kind : {KIND_INCOMPLETE, KIND_COMPLETE}) {
        stack_trace_lines.clear();
        rewire([](EngineWiring& w) { w.stack_trace = record_stack_trace; });
        chart_begin_words(test_chart(), 3);
        CategoryStack& s = kind == KIND_COMPLETE ? test_chart().complete_categories : test_chart().KITTEN;
        s.count = 0;
        const rule_element* element = kind == KIND_COMPLETE ? nullptr : el;
        for (int k = 0; k < n; ++k)
            category_push(test_chart(), kind, k % 2 ? SIDE_LEFT : SIDE_RIGHT, 1 + k % 3, symbol_id(100 + k),
                          element, uint16_t(k + 1));
        rewire_standard();
        ASSERT_EQ(s.count, n) << kind;
        EXPECT_GE(s.capacity, n);
        EXPECT_GE(s.used, n);
        ASSERT_EQ(stack_trace_lines.size(), size_t(n));
        const char* tag = kind == KIND_COMPLETE ? "CAT+" : "KITTEN+";
        const auto* records = reinterpret_cast<const ChartStackRecord*>(s.base);
        for (int k = 0; k < n; ++k) {
            const int position = k % 2 ? -(1 + k % 3) : 1 + k % 3;
            const ChartStackRecord& r = records[k];
            EXPECT_EQ(r.position, position) << k;
            EXPECT_EQ(r.edge, k + 1) << k;
            EXPECT_EQ(r.category, symbol_id(100 + k)) << k;
            EXPECT_EQ(r.element, element) << k;
            EXPECT_EQ(r.forms, nullptr) << k;
            EXPECT_EQ(stack_trace_lines[size_t(k)],
                      std::string(tag) + " " + std::to_string(k) + " " + std::to_string(position));
        }
        s.count = 0;
    }
}

TEST_F(ChartTest, TheStackTraceHookSeesEveryPushAndPop)
{
    open(grammar("eX core TOP-DOWN-RULES ruledag:[^1: [X: {$AB !$XY}], ^2: [Q: {!$CBA}]]\n"));
    stack_trace_lines.clear();
    rewire([](EngineWiring& w) { w.stack_trace = record_stack_trace; });
    chart_begin_words(test_chart(), 3);
    apply_rule_list_at(test_chart(), 1, test_chart().topdown_rule_dag, 0);
    uint16_t e = lexical_seed(test_chart(), HREADKEY(run_settings().word_dictyp, "a", 0), 1, 1, "a");
    ASSERT_NE(e, 0);
    ASSERT_EQ(seed_pop(test_chart()), 1);
    rewire_standard();
    // The level-2 rule goes below the level-1 one; the word's edge is offered on both sides.
    const std::string edge = std::to_string(e);
    std::vector<std::string> want = {"DOWNRULE+ 0 1", "DOWNRULE+ 0 1",     "CAT+ 0 -1",
                                     "CAT+ 1 1",      "UPRULE+ 0 " + edge, "UPRULE- 0 " + edge};
    ASSERT_GE(stack_trace_lines.size(), want.size());
    stack_trace_lines.resize(want.size());
    EXPECT_EQ(stack_trace_lines, want);
}

// The up queue pops its lowest level first: a record goes above those of its own level or higher
// and below every lower one, and the trace names the index it took. Unwatched, the queue ends the
// same (pushes then mostly skip the traced road), also past the room it was made with.
TEST_F(ChartTest, TheUpQueueKeepsLevelOrderAndTheOrderWithinALevel)
{
    open(grammar());
    struct Case {
        std::vector<int> levels;    // pushed in this order, edges 1, 2, ...
        std::vector<int> indexes;   // what the trace reports for each push
        std::vector<uint16_t> down; // the edges from bottom to top afterwards
    };
    std::vector<Case> cases = {
        {{1, 1, 1}, {0, 1, 2}, {1, 2, 3}},
        {{3, 2, 2, 1}, {0, 1, 2, 3}, {1, 2, 3, 4}},
        {{1, 3, 2}, {0, 0, 1}, {2, 3, 1}},
        {{1, 1, 2, 2}, {0, 1, 0, 1}, {3, 4, 1, 2}}, // two lower records wait
        {{2, 1, 2}, {0, 1, 1}, {1, 3, 2}},          // a lower one on top, then its own level again
    };
    Case long_queue; // more records than the queue has room for at the start, then a lower level
    auto push = [&long_queue](int level, int index) {
        long_queue.levels.push_back(level);
        long_queue.indexes.push_back(index);
    };
    for (int i = 0; i < 140; ++i) // edges 1 .. 140
        push(2, i);
    push(1, 140);                // edge 141, on top from here on
    for (int i = 0; i < 10; ++i) // edges 142 .. 151, each below it
        push(2, 140 + i);
    for (int e = 1; e <= 151; ++e)
        if (e != 141)
            long_queue.down.push_back(uint16_t(e));
    long_queue.down.push_back(141);
    cases.push_back(long_queue);
    const rule_element element[1] = {};
    for (bool watched : {true, false}) {
        for (const Case& c : cases) {
            Chartinit(test_chart());
            if (watched)
                rewire([](EngineWiring& w) { w.stack_trace = record_stack_trace; });
            chart_begin_words(test_chart(), 1);
            stack_trace_lines.clear();
            for (size_t i = 0; i < c.levels.size(); ++i)
                uprule_push(test_chart(), c.levels[i], element, uint16_t(i + 1), 0);
            rewire_standard();
            std::vector<std::string> want;
            for (size_t i = 0; watched && i < c.indexes.size(); ++i)
                want.push_back("UPRULE+ " + std::to_string(c.indexes[i]) + " " + std::to_string(i + 1));
            EXPECT_EQ(stack_trace_lines, want) << c.levels.size() << (watched ? " watched" : "");
            std::vector<uint16_t> down;
            for (const auto& r : test_chart().seeding.uprule)
                down.push_back(uint16_t(r.value));
            EXPECT_EQ(down, c.down) << c.levels.size() << (watched ? " watched" : "");
            EXPECT_EQ(test_chart().seeding_stats.uprule_pushed, c.levels.size());
        }
    }
}

TEST_F(ChartTest, ThePopBitSilencesRestrictedRuleLists)
{
    open(grammar(), 'P', OPT_POP_TABLES);
    parse({"a", "b"});
    EXPECT_EQ(test_chart().seeding_stats.uprule_pushed, 0u);
    EXPECT_TRUE(edges_of("X").empty());
}

TEST_F(ChartTest, BodyBuiltinsAdjustTheNewEdge)
{
    open(grammar());
    parse({"sa", "b"});
    ASSERT_EQ(edges_of("X").size(), 1u);
    EXPECT_EQ(cedge(test_chart(), 3)->score, -20); // add_score -1
    FREHPS(test_chart().dag->arena, 0, 1);
    Chartinit(test_chart());
    parse({"ca", "b"});
    ASSERT_EQ(edges_of("X").size(), 1u);
    // Two conditions under one label: one list, in call order.
    VALNODE* list =
        dag_path_value(*test_chart().dag, cedge(test_chart(), 3)->dag, {fixed_label(FL_TCND), sym("K")});
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->type, VT_LIST);
    ASSERT_EQ(list->length, 2);
    VALNODE* first =
        dag_seen_value(*test_chart().dag, cedge(test_chart(), 3)->dag, val_list(list)->nxtupdptr);
    VALNODE* second =
        dag_seen_value(*test_chart().dag, cedge(test_chart(), 3)->dag, val_list(list)->cllink->nxtupdptr);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->type, VT_EXPR);
    EXPECT_EQ(first->length, 2) << std::hex << first->word;
    EXPECT_EQ(val_ptr<uint8_t>(first)[1], 0x01);
    EXPECT_EQ(val_ptr<uint8_t>(second)[1], 0x02);
}

TEST_F(ChartTest, InGenerationTheRoleTableDecidesWhichRolesAMotherCarries)
{
    // X may not carry the role BB; the table says nothing of Z's roles CC and AA.
    open(grammar("eR core ROLE-CATEYES table:role cols BB; rows X; cells 0\n"));
    struct Case {
        bool generation;
        std::vector<std::string> words;
        const char* mother;
        bool built;
    } const cases[] = {
        {true, {"a", "b"}, "X", false},
        {false, {"a", "b"}, "X", true},
        {true, {"c", "b", "a"}, "Z", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mother + std::to_string(c.generation));
        chart_begin_words(test_chart(), int(c.words.size()));
        for (size_t i = 0; i < c.words.size(); ++i)
            lexical_seed(test_chart(), HREADKEY(run_settings().word_dictyp, c.words[i].c_str(), 0),
                         int(i + 1), int(i + 1), c.words[i].c_str());
        run_settings().generation_mode = c.generation;
        build_prediction_index(test_chart());
        for (int p = 1; p <= 10; ++p) {
            test_chart().pass_number = uint16_t(p);
            run_pass(test_chart());
        }
        run_settings().generation_mode = 0;
        std::vector<std::string> made = edges_of(c.mother);
        ASSERT_EQ(made.size(), 1u) << chart_text(test_chart());
        EXPECT_EQ(made[0].find("failed") == std::string::npos, c.built) << made[0];
        FREHPS(test_chart().dag->arena, 0, 1);
        Chartinit(test_chart());
    }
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
    DHNODE* d = dag_new_with_label(*test_chart().dag, sym_FS(), sym_ANY());
    EXPECT_EQ(builtin_table[builtin_slot("build_edge")].function(
                  test_rules(), &v, &call, dagref_new(*test_chart().dag, d, nullptr), nullptr),
              RK_BOOLEAN);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(complete_edge_count(test_chart()), 1); // nothing made
}

// An element condition reads a structure through a view under FS. The view lists what the
// structure sees and the current number once on top, whether the list is new, one short of a
// full step of storage, full or empty; the structure's own list is left as it was.
TEST_F(ChartTest, TheFsViewListsTheStructuresNumbersAndTheCurrentOneOnTop)
{
    open(grammar());
    struct Case {
        const char* what;
        int writes;    // numbers the structure gets after it is made
        bool moved_on; // the current number moved on after the last of them
        bool empty;    // a head that lists nothing
    };
    const Case cases[] = {
        {"made now", 0, false, false},
        {"made before", 0, true, false},
        {"one short of a step, current on top", 18, false, false},
        {"a full step, current on top", 19, false, false},
        {"a full step, the view needs the next", 19, true, false},
        {"two steps and more", 45, true, false},
        {"an empty head", 0, true, true},
    };
    auto list_of = [](const DHNODE* d) {
        const uint16_t* l = goodulst_get(*test_chart().dag, d->updnos);
        return d->count > 0 && l ? std::vector<uint16_t>(l, l + d->count) : std::vector<uint16_t>{};
    };
    for (const Case& c : cases) {
        DHNODE* d = dag_new_with_label(*test_chart().dag, sym("L"), sym("A"));
        for (int k = 0; k < c.writes; ++k) {
            update_bump(*test_chart().dag, 1);
            dag_touch(*test_chart().dag, d);
        }
        if (c.empty)
            d->count = 0;
        if (c.moved_on)
            update_bump(*test_chart().dag, 1);
        const std::vector<uint16_t> before = list_of(d);
        DAGREF* v = fs_view(*test_chart().dag, d);
        std::vector<uint16_t> want = before;
        if (want.empty() || want.back() != test_chart().dag->update_number)
            want.push_back(test_chart().dag->update_number);
        EXPECT_EQ(list_of(v->dag), want) << c.what;
        EXPECT_EQ(list_of(d), before) << c.what;
        // The place the view hands out is what it sees under FS: the structure's labels.
        ASSERT_EQ(v->dag->headlvn->label, sym_FS()) << c.what;
        EXPECT_EQ(dag_seen_value(*test_chart().dag, v->dag, v->dag->headlvn->updptr), upd_value(v->upd))
            << c.what;
        const VALNODE* under = upd_value(v->upd);
        EXPECT_EQ(under->type, VT_DAG) << c.what;
        EXPECT_EQ(under->length, 1) << c.what;
        EXPECT_EQ(val_chain(under), d->headlvn) << c.what;
        if (!c.empty) {
            EXPECT_EQ(dag_seen_value(*test_chart().dag, v->dag, d->headlvn->updptr),
                      dag_seen_value(*test_chart().dag, d, d->headlvn->updptr))
                << c.what;
        }
    }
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
    run_settings().subject_categories = "Q";
    open(grammar("0X core THREAD-A ruledag:[EE: {GENERAL}]\n"), 'T');
    ASSERT_NE(test_chart().thread_dag, nullptr);
    EXPECT_NE(dag_path_value(*test_chart().dag, test_chart().thread_dag, {pair_label}), nullptr);
}

TEST_F(ChartTest, TheThreadSetNamesTheRunsCategories)
{
    run_settings().subject_categories = "LAW";
    open(grammar("0S core LAW\n0S core GENERAL\n0X core THREAD-2 ruledag:[EE: {X Y}]\n"), 'T');
    ASSERT_NE(test_chart().thread_dag, nullptr);
    VALNODE* v = dag_path_value(*test_chart().dag, test_chart().thread_dag, {pair_label});
    ASSERT_TRUE(v && v->type == VT_ISECT_SET && v->length == 2);
    EXPECT_EQ(val_set_atom_at(v, 0), sym("LAW"));
    EXPECT_EQ(val_set_atom_at(v, 1), fixed_label(FL_GENERAL));
}

namespace
{
// A plural noun taken apart by a word rule: the suffix "-s" is a function word whose text record
// cuts an "s" from the form, and what is left is looked up as the stem.
const char* kWordRule =
    "eR core PLN chartrule:(rule (order) (gen 0 5) (el N) (el PL (mode NUM)) (states (- - 1) (- 2 -) (0 - "
    "-)) "
    "(body (call build_edge (v N))))\n"
    "eR core NP1 chartrule:(rule (head 1) (el N) (states (- 0 -)) (body (call build_edge (v NP))))\n"
    "eX core FUNCTION-WORDS ruledag:[PL: <\"-s\">]\n"
    "eB core -s strprog:@1 cut \"s\"\n"
    "eX core -s ruledag:[CAT: PL, FS: [NUM: PLURAL]]\n"
    "eW core dog ruledag:[CAT: N, FS: [LEX: dog]]\n"
    "eW core the ruledag:[CAT: DET, FS: [LEX: the]]\n"
    "eW core UNKNOWN ruledag:[CAT: UNK, MRULES: [^1: [UNK: {$PLN}]], RULES: [^1: [UNK: {$NP1}]]]\n";

// A two-word sentence of kWordRule: "the", then `word` read as an unknown word.
void seed_the_and(const char* word)
{
    chart_begin_words(test_chart(), 2);
    lexical_seed(test_chart(), HREADKEY(run_settings().word_dictyp, "the", 0), 1, 1, "the");
    lexical_seed(test_chart(), HREADKEY(run_settings().word_dictyp, "UNKNOWN", 0), 2, 2, word);
}

// The positions of the words (of category noun) the word rule took apart.
std::vector<int> words_taken_apart(symbol_id noun)
{
    std::vector<int> words;
    for (uint16_t e = 1; e < complete_edge_count(test_chart()); ++e)
        if (cedge(test_chart(), e)->category == noun &&
            complete_edge_text(test_chart(), e).find("rule PLN") != std::string::npos)
            words.push_back(cedge(test_chart(), e)->first);
    return words;
}
} // namespace

TEST_F(ChartTest, AWordRuleTakesAFormApartIntoStemAndSuffix)
{
    open(kWordRule);
    chart_begin_words(test_chart(), 2);
    lexical_seed(test_chart(), HREADKEY(run_settings().word_dictyp, "the", 0), 1, 1, "the");
    lexical_seed(test_chart(), HREADKEY(run_settings().word_dictyp, "UNKNOWN", 0), 2, 2, "dogs");
    // The stem edge and the suffix's empty-span edge, then the word.
    std::vector<std::string> n = edges_of("N");
    ASSERT_EQ(n.size(), 2u) << chart_text(test_chart(), true);
    EXPECT_EQ(n[0], "C4 [2-2] N lexical");
    EXPECT_EQ(edges_of("PL"), std::vector<std::string>{"C3 [2-1] PL lexical"});
    EXPECT_EQ(n[1], "C5 [2-2] N rule PLN (C4 C3)");
    EXPECT_EQ(test_chart().morph_result, 1u);
    // A word the morphology completed fires no RULES of its own reading.
    EXPECT_EQ(test_chart().seeding_stats.uprule_pushed, 0u);
    // The stem names its entry, as a word read whole does.
    VALNODE* tform = dag_path_value(*test_chart().dag, cedge(test_chart(), 4)->dag, {fixed_label(FL_TFORM)});
    ASSERT_NE(tform, nullptr);
    EXPECT_EQ(val_atom(tform), HREADKEY(run_settings().word_dictyp, "dog", 0)->rid);
    EXPECT_NE(dag_path_value(*test_chart().dag, cedge(test_chart(), 4)->dag, {fixed_label(FL_SENSE)}),
              nullptr);
    VALNODE* num =
        dag_path_value(*test_chart().dag, cedge(test_chart(), 5)->dag, {sym_FS(), sym("NUM"), sym("NUM")});
    ASSERT_NE(num, nullptr);
    EXPECT_EQ(val_atom(num), sym("PLURAL"));
    // The word keeps the text it was taken apart from.
    VALNODE* text = dag_path_value(*test_chart().dag, cedge(test_chart(), 5)->dag, {fixed_label(FL_ACTFORM)});
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(val_string(text)), size_t(text->length)), "dogs");
}

// A function word's record with a sense of another category before the one the word rule takes:
// what the first sentence learns of its senses serves the sentences after it, and a dictionary
// written anew (its senses in another order and with another number) is read anew.
TEST_F(ChartTest, FunctionWordSensesAreReadAgainWhenTheDictionaryChanges)
{
    std::string rules = kWordRule;
    std::string suffix = "eX core -s ruledag:[CAT: PL, FS: [NUM: PLURAL]]\n";
    ASSERT_NE(rules.find(suffix), std::string::npos);
    struct Case {
        const char* dictionary;
        const char* senses;
        const char* number;
    } const cases[] = {
        {"alpha", "eX core -s ruledag:[CAT: PL, FS: [NUM: PLURAL]]\n", "PLURAL"},
        {"beta", "eX core -s dag:senses(OTHER: [CAT: DET], SUFFIX: [CAT: PL, FS: [NUM: PLURAL]])\n",
         "PLURAL"},
        {"gamma", "eX core -s dag:senses(SUFFIX: [CAT: PL, FS: [NUM: MANY]], OTHER: [CAT: DET])\n", "MANY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        std::string source = rules;
        source.replace(source.find(suffix), suffix.size(), c.senses);
        reopen(source, c.dictionary);
        for (int sentence = 0; sentence < 2; ++sentence) {
            SCOPED_TRACE(sentence);
            seed_the_and("dogs");
            std::vector<std::string> pl = edges_of("PL");
            ASSERT_EQ(pl.size(), 1u) << chart_text(test_chart(), true);
            std::vector<std::string> n = edges_of("N");
            ASSERT_EQ(n.size(), 2u) << chart_text(test_chart(), true);
            uint16_t word = 0;
            for (uint16_t e = 1; e < complete_edge_count(test_chart()); ++e)
                if (cedge(test_chart(), e)->category == sym("N") &&
                    complete_edge_text(test_chart(), e).find("rule PLN") != std::string::npos)
                    word = e;
            ASSERT_NE(word, 0) << chart_text(test_chart(), true);
            VALNODE* num = dag_path_value(*test_chart().dag, cedge(test_chart(), word)->dag,
                                          {sym_FS(), sym("NUM"), sym("NUM")});
            ASSERT_NE(num, nullptr);
            EXPECT_EQ(val_atom(num), sym(c.number));
            FREHPS(test_chart().dag->arena, 0, 1);
            Chartinit(test_chart());
        }
    }
}

// Two function words of one category, only one of which a form ends in, at two positions: each
// position gets an edge of the matching word's own reading, in the sentence that learns the
// senses and in the one after it that reads them from what was learnt.
TEST_F(ChartTest, EachPositionTakesTheReadingOfTheFunctionWordItMatches)
{
    std::string rules = kWordRule;
    const std::string list = "[PL: <\"-s\">]";
    ASSERT_NE(rules.find(list), std::string::npos);
    rules.replace(rules.find(list), list.size(), "[PL: <\"-es\" \"-s\" \"-ies\">]");
    rules += "eB core -es strprog:@1 cut \"es\"\n"
             "eX core -es ruledag:[CAT: PL, FS: [NUM: FEW]]\n"
             "eB core -ies strprog:@1 cut \"ies\"\n"
             "eX core -ies ruledag:[CAT: PL, FS: [NUM: SOME]]\n";
    open(rules);
    for (int sentence = 0; sentence < 2; ++sentence) {
        SCOPED_TRACE(sentence);
        chart_begin_words(test_chart(), 3);
        lexical_seed(test_chart(), HREADKEY(run_settings().word_dictyp, "the", 0), 1, 1, "the");
        lexical_seed(test_chart(), HREADKEY(run_settings().word_dictyp, "UNKNOWN", 0), 2, 2, "dogs");
        lexical_seed(test_chart(), HREADKEY(run_settings().word_dictyp, "UNKNOWN", 0), 3, 3, "dogs");
        std::vector<int> words;
        for (uint16_t e = 1; e < complete_edge_count(test_chart()); ++e) {
            const complete_edge* c = cedge(test_chart(), e);
            if (c->category == sym("PL")) {
                VALNODE* num = dag_path_value(*test_chart().dag, c->dag, {sym_FS(), sym("NUM")});
                ASSERT_NE(num, nullptr) << chart_text(test_chart(), true);
                EXPECT_EQ(val_atom(num), sym("PLURAL")) << complete_edge_text(test_chart(), e);
            }
            if (c->category == sym("N") &&
                complete_edge_text(test_chart(), e).find("rule PLN") != std::string::npos)
                words.push_back(c->first);
        }
        EXPECT_EQ(edges_of("PL").size(), 2u) << chart_text(test_chart(), true);
        EXPECT_EQ(words, (std::vector<int>{2, 3})) << chart_text(test_chart(), true);
        FREHPS(test_chart().dag->arena, 0, 1);
        Chartinit(test_chart());
    }
}

// Sentences one after another, each with words the suffix's program turns away and words it takes
// apart: a form turned away is turned away again, but a later form (or the next sentence's form of
// the same number) is run afresh.
TEST_F(ChartTest, AFormTheSuffixTurnedAwayDoesNotHideTheFormsAfterIt)
{
    std::string rules = kWordRule;
    const std::string list = "[PL: <\"-s\">]";
    ASSERT_NE(rules.find(list), std::string::npos);
    rules.replace(rules.find(list), list.size(), "[PL: <\"-s\">, PLX: <\"-s\">]");
    const std::string suffix = "eX core -s ruledag:[CAT: PL, FS: [NUM: PLURAL]]\n";
    ASSERT_NE(rules.find(suffix), std::string::npos);
    rules.replace(
        rules.find(suffix), suffix.size(),
        "eX core -s dag:senses(ONE: [CAT: PL, FS: [NUM: PLURAL]], TWO: [CAT: PLX, FS: [NUM: PLURAL]])\n");
    const std::string rule = "(el N) (el PL (mode NUM)) (states (- - 1) (- 2 -) (0 - -))";
    ASSERT_NE(rules.find(rule), std::string::npos);
    // The suffix may stand as either category in the same state: it is asked for twice a form.
    rules.replace(rules.find(rule), rule.size(),
                  "(el N) (el PL (mode NUM)) (el PLX (mode NUM)) (states (- - 1 1) (- 2 - -) (0 - - -))");
    open(rules);
    struct Case {
        std::vector<const char*> words; // after "the"
        std::vector<int> taken_apart;   // positions of the words the rules took apart
    } const cases[] = {
        {{"cat"}, {}},
        {{"dogs"}, {2, 2}},
        {{"cat", "dogs"}, {3, 3}},
        {{"dogs", "cat", "dogs"}, {2, 2, 4, 4}},
        {{"cat", "cat"}, {}},
        {{"dogs"}, {2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.size() == 1 ? c.words[0] : std::to_string(c.words.size()) + " words");
        chart_begin_words(test_chart(), int(c.words.size()) + 1);
        lexical_seed(test_chart(), HREADKEY(run_settings().word_dictyp, "the", 0), 1, 1, "the");
        for (size_t k = 0; k < c.words.size(); ++k)
            lexical_seed(test_chart(), HREADKEY(run_settings().word_dictyp, "UNKNOWN", 0), int(k) + 2,
                         int(k) + 2, c.words[k]);
        std::vector<int> words;
        for (uint16_t e = 1; e < complete_edge_count(test_chart()); ++e) {
            const std::string text = complete_edge_text(test_chart(), e);
            if (cedge(test_chart(), e)->category == sym("N") && text.find("rule PLN") != std::string::npos)
                words.push_back(cedge(test_chart(), e)->first);
        }
        EXPECT_EQ(words, c.taken_apart) << chart_text(test_chart(), true);
        FREHPS(test_chart().dag->arena, 0, 1);
        Chartinit(test_chart());
    }
}

// What a suffix's program did to a form is answered again in later sentences without running it,
// but only for the same level and dictionary: each dictionary (read anew between cases) runs the
// same word twice, once in each of two sentences, and both sentences must take it apart alike.
TEST_F(ChartTest, ASuffixAnswersAFormAgainOnlyAtItsOwnLevelAndInItsOwnDictionary)
{
    const std::string program = "eB core -s strprog:@1 cut \"s\"\n";
    const std::string mrules = "MRULES: [^1: [UNK: {$PLN}]]";
    struct Case {
        const char* dictionary;
        const char* program;
        const char* mrules;
        std::vector<int> taken_apart; // positions of the words the rules took apart
    } const cases[] = {
        {"cut", "@1 cut \"s\"", "MRULES: [^1: [UNK: {$PLN}]]", {2}},
        // The same record id in a new dictionary whose program no longer fits the form.
        {"miss", "@1 cut \"x\"", "MRULES: [^1: [UNK: {$PLN}]]", {}},
        // Turned away at level 1, taken apart at level 2.
        {"levels", "@1 cut \"x\" ; @2 cut \"s\"", "MRULES: [^1: [UNK: {$PLN}], ^2: [UNK: {$PLN}]]", {2}},
        // Two forms made from one: both come back.
        {"two", "@1 cut \"s\" | cut \"ogs\" add \"og\"", "MRULES: [^1: [UNK: {$PLN}]]", {2, 2}},
        {"none", "@1 cut \"s\" longer 9", "MRULES: [^1: [UNK: {$PLN}]]", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dictionary);
        std::string source = kWordRule;
        ASSERT_NE(source.find(program), std::string::npos);
        source.replace(source.find(program), program.size(),
                       std::string("eB core -s strprog:") + c.program + "\n");
        ASSERT_NE(source.find(mrules), std::string::npos);
        source.replace(source.find(mrules), mrules.size(), c.mrules);
        reopen(source, c.dictionary);
        for (int sentence = 0; sentence < 2; ++sentence) {
            SCOPED_TRACE(sentence);
            seed_the_and("dogs");
            EXPECT_EQ(words_taken_apart(sym("N")), c.taken_apart) << chart_text(test_chart(), true);
            FREHPS(test_chart().dag->arena, 0, 1);
            Chartinit(test_chart());
        }
    }
}

TEST_F(ChartTest, AFormFromARecordMustAgreeWithTheFormItCameFrom)
{
    // Each program makes a form from the record of its name; MPOST of the new form (in analysis;
    // MPRE in generation) must unify with MPRE (MPOST) of the form it came from.
    open("eX core NA ruledag:[MPOST: [N: a]]\n"
         "eX core NB ruledag:[MPOST: [N: b]]\n"
         "eX core GB ruledag:[MPRE: [N: b]]\n"
         "eX core PREA ruledag:[MPRE: [N: a]]\n"
         "eX core POSTA ruledag:[MPOST: [N: a]]\n"
         "eX core PLAIN ruledag:[X: a]\n"
         "eF core NA strprog:@1 form @eX:NA\n"
         "eF core NB strprog:@1 form @eX:NB\n"
         "eF core GB strprog:@1 form @eX:GB\n");
    struct Case {
        bool generation;
        const char* program;
        const char* old; // the DAG of the form the program runs on; null for none
        bool made;
        bool takes_new; // the old form said nothing of its neighbour: it takes the new DAG
    } const cases[] = {
        {false, "NA", "PREA", true, false},  {false, "NB", "PREA", false, false},
        {true, "GB", "POSTA", false, false}, {true, "GB", "PREA", true, true},
        {false, "NA", "PLAIN", true, true},  {false, "NA", nullptr, true, false},
    };
    const uint16_t saved_level = test_chart().morph_level;
    test_chart().morph_level = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " on " + (c.old ? c.old : "none"));
        symbol_id key = 0;
        DHNODE* old = c.old ? expand_entry(*test_chart().dag, dictionary(),
                                           HREADKEY(make_dictyp('e', 'X'), c.old, 1), 1, 1, key)
                            : nullptr;
        uint16_t from = form_add("dogs", old);
        run_settings().generation_mode = c.generation;
        uint16_t* made =
            word_pattern_match(test_chart(), HREADKEY(make_dictyp('e', 'F'), c.program, 1), nullptr, from);
        run_settings().generation_mode = 0;
        ASSERT_EQ(made != nullptr, c.made);
        if (!made)
            continue;
        EXPECT_EQ(made[1], 0);
        EXPECT_STREQ(form_text(made[0]), "dogs");
        EXPECT_EQ(form_record_id(made[0]), HFINDID(make_dictyp('e', 'X'), c.program, 1));
        ASSERT_NE(form_dag(made[0]), nullptr);
        EXPECT_EQ(form_dag(from) == form_dag(made[0]), c.takes_new);
        std::free(made);
    }
    test_chart().morph_level = saved_level;
}

TEST_F(ChartTest, AWordRuleWhoseStemIsNotInTheDictionaryMakesNoEdge)
{
    open(kWordRule);
    chart_begin_words(test_chart(), 2);
    lexical_seed(test_chart(), HREADKEY(run_settings().word_dictyp, "the", 0), 1, 1, "the");
    lexical_seed(test_chart(), HREADKEY(run_settings().word_dictyp, "UNKNOWN", 0), 2, 2, "cats");
    EXPECT_TRUE(edges_of("N").empty()) << chart_text(test_chart(), true);
    EXPECT_EQ(test_chart().morph_result, 0u);
    EXPECT_EQ(test_chart().seeding_stats.uprule_pushed, 1u); // the reading's own RULES instead
}

namespace
{
// Calls a built-in with a structure argument and an optional label argument.
int call_builtin(const char* name, DAGREF* s, symbol_id label = 0)
{
    FunctionCall call{};
    call.function = builtin_slot(name);
    ArgNode first{}, second{};
    first.kind = RK_DAG;
    first.value = reinterpret_cast<uintptr_t>(s);
    call.first = &first;
    if (label) {
        second.kind = RK_ATOM;
        second.value = label;
        first.next = &second;
    }
    uintptr_t v = 0;
    int k = builtin_table[call.function].function(test_rules(), &v, &call, nullptr, nullptr);
    return k == RK_BOOLEAN ? int(v) : -1;
}
} // namespace

// Conditions tested one after another on one DAG share what they read of it, but a write to the
// DAG between two tests is seen by the second.
TEST_F(ChartTest, AnElementConditionSeesTheDagAsItIsNow)
{
    open(grammar(
        "0S core M\n0S core n\n"
        "eR core IDB chartrule:(rule (head 1) (el A) (el B (mode BB) (cond (and (cmpv (p b FS L) ident "
        "(v b)) (not (cmpv (p b FS M) ident (v n)))))) (states (- - - - 1) (- - 0 - -)) "
        "(body (call build_edge (v X))))\n"));
    const rule_element* e = rule_element_at(
        rule_load(*test_chart().dag, dictionary(), HFINDID(make_dictyp('e', 'R'), "IDB", 0)), 2);
    ASSERT_NE(e, nullptr);
    DagTextNames names;
    names.symbol = [](std::string_view n) { return label_id(dictionary(), std::string(n).c_str()); };
    std::vector<uint8_t> bytes;
    std::string err;
    ASSERT_TRUE(dag_text_encode("[CAT: B, FS: [L: b]]", names, bytes, err)) << err;
    DHNODE* d = expand_level_data(*test_chart().dag, dictionary(), bytes.data() + 1, bytes.size() - 1);
    ASSERT_NE(d, nullptr);
    auto write = [&](const char* call) {
        std::vector<uint8_t> code;
        ASSERT_TRUE(expr_text_encode(call, names, code, err)) << err;
        uintptr_t v = 0;
        test_rules().descent_mode = 1;
        ASSERT_EQ(FERun(test_rules(), &v, expr_holder_new(*test_chart().dag, code.data(), code.size()),
                        dagref_new(*test_chart().dag, d, nullptr), nullptr),
                  RK_BOOLEAN);
    };
    EXPECT_EQ(test_element(test_chart(), e, d), 1);
    EXPECT_EQ(test_element(test_chart(), e, d), 1);
    write("(bool (call set_feature (p a FS) (v M) (v n)))");
    EXPECT_EQ(test_element(test_chart(), e, d), 0);
    write("(bool (call set_feature (p a FS) (v M) (v b)))");
    EXPECT_EQ(test_element(test_chart(), e, d), 1);
    write("(bool (call set_feature (p a FS) (v L) (v c)))");
    EXPECT_EQ(test_element(test_chart(), e, d), 0);
    EXPECT_EQ(test_element(test_chart(), e, d), 0);
}

TEST_F(ChartTest, SelectionMovesToTheOneParentOfAStructure)
{
    open(grammar("0S core P\n0S core Q\n0S core R\n0S core T\n0S core V\n0S core W\n"));
    DagTextNames names;
    names.symbol = [](std::string_view n) { return label_id(dictionary(), std::string(n).c_str()); };
    std::vector<uint8_t> bytes;
    std::string err;
    ASSERT_TRUE(dag_text_encode("[P: [Q: [R: V]], T: #1=[R: W], W: #1]", names, bytes, err)) << err;
    DHNODE* d = expand_level_data(*test_chart().dag, dictionary(), bytes.data() + 1, bytes.size() - 1);
    ASSERT_NE(d, nullptr);
    auto place = [&](std::initializer_list<symbol_id> path) {
        DAGREF* r = dagref_new(*test_chart().dag, d, nullptr);
        for (symbol_id l : path)
            r = dag_step(*test_chart().dag, r, l, 0, 1);
        return r;
    };
    DAGREF* q = place({sym("P"), sym("Q")});
    ASSERT_NE(q, nullptr);
    selected_word_set(test_rules(), nullptr);
    EXPECT_EQ(call_builtin("select_parent", q), 1);
    ASSERT_NE(test_rules().selected_word, nullptr);
    EXPECT_EQ(
        dag_value_text(*test_chart().dag, d, test_rules().selected_word->upd, dictionary_names(dictionary())),
        "[Q: [R: V]]");
    EXPECT_EQ(call_builtin("reached_by", q, sym("Q")), 1);
    EXPECT_EQ(call_builtin("reached_by", q, sym("P")), 0);
    // A structure held by two parents selects nothing.
    selected_word_set(test_rules(), nullptr);
    EXPECT_EQ(call_builtin("select_parent", place({sym("T")})), 0);
    EXPECT_EQ(test_rules().selected_word, nullptr);
}

TEST(Pedantic, CandidatesGetLevelsByRank)
{
    struct Case {
        std::vector<long> scores;
        std::vector<int> levels;
    } const cases[] = {
        {{10, 8, 8, 5}, {1, 3, 4, 5}},
        {{9, 8, 7, 6}, {1, 3, 5, 7}},
        {{4, 4, 4, 4}, {1, 2, 2, 2}},
        {{7}, {1}},
        {{}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pedantic_levels(c.scores), c.levels) << c.scores.size();
}

TEST_F(ChartTest, ThePedanticAgendaStopsAtTheFirstGoodParse)
{
    open("eR core SS chartrule:(rule (head 1) (el S (mode L)) (el S (mode R)) (states (- - - - 1) (- - 0 - "
         "-)) "
         "(body (and (call build_edge (v S)) (call add_edge_rules (const 1) (v {$SS})))))\n"
         "eW core x ruledag:[CAT: S, FS: [W: x], RULES: [^1: [S: {$SS}]]]\n");
    parse({"x", "x", "x", "x"});
    EXPECT_EQ(test_chart().agenda_count, 5); // every bracketing of four words
    for (uint16_t level : {1, 2}) {
        run_settings().pedantic_level = level;
        FREHPS(test_chart().dag->arena, 0, 1);
        Chartinit(test_chart());
        ASSERT_TRUE(test_chart().pedantic_on);
        parse({"x", "x", "x", "x"});
        EXPECT_EQ(test_chart().agenda_count, 1) << level;
    }
    run_settings().pedantic_level = 0;
}

TEST(EdgeBudget, GrowsWithTheReadingsWithinItsBounds)
{
    struct Case {
        int n, budget;
    } const cases[] = {{4, 2000},    {20, 5380},  {40, 11960}, {60, 15000},
                       {200, 12200}, {250, 2000}, {500, 2000}};
    for (const Case& c : cases)
        EXPECT_EQ(edge_budget_for(c.n), c.budget) << c.n;
}

TEST_F(ChartTest, ParsePriorityMarksWhatTheResultConditionsMiss)
{
    open(grammar("0S core FORM\n0S core SUBJ\n0S core OBJ\n0S core NUM\n0S core dog\n0S core cat\n"));
    DagTextNames names;
    names.symbol = [](std::string_view n) {
        return n == "PRED" ? source_start_symbol : label_id(dictionary(), std::string(n).c_str());
    };
    struct Case {
        const char* dag;
        bool result_labels;
        uint16_t priority;
    } const cases[] = {
        {"[FS: [PRED: {SUBJ}, SUBJ: [FORM: dog]]]", false, 0},
        {"[FS: [PRED: {SUBJ OBJ}, SUBJ: [FORM: dog]]]", false, 0x1000},
        {"[FS: [PRED: {SUBJ OBJ}, SUBJ: [FORM: dog], OBJ: [NUM: dog]]]", false, 0x1000},
        {"[FS: [PRED: {SUBJ}, SUBJ: [FORM: dog], OBJ: [FORM: cat]]]", true, 0x2000},
        {"[FS: [PRED: {SUBJ !OBJ}, SUBJ: [FORM: dog], OBJ: [FORM: cat]]]", true, 0},
        {"[FS: [PRED: {SUBJ}, SUBJ: [FORM: dog], NUM: ANY]]", false, 0x4000},
        {"[FS: [PRED: {SUBJ OBJ}, SUBJ: [FORM: ANY]]]", false, 0x5000},
        // Only a label's own value counts, and not at the top level.
        {"[FS: [PRED: {SUBJ}, SUBJ: [FORM: dog], NUM: <ANY dog>]]", false, 0},
        {"[FS: [PRED: {SUBJ}, SUBJ: [FORM: dog]], NUM: ANY]", false, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes;
        std::string err;
        ASSERT_TRUE(dag_text_encode(c.dag, names, bytes, err)) << err;
        DHNODE* d = expand_level_data(*test_chart().dag, dictionary(), bytes.data() + 1, bytes.size() - 1);
        ASSERT_NE(d, nullptr) << c.dag;
        test_chart().control_lists.result_labels.clear();
        if (c.result_labels)
            test_chart().control_lists.result_labels = {sym("SUBJ"), sym("OBJ")};
        EXPECT_EQ(parse_priority(test_chart(), d), c.priority) << c.dag;
    }
}

TEST_F(ChartTest, TheBestParseHasTheLowestPriorityThenTheHighestScore)
{
    open(grammar());
    chart_begin_words(test_chart(), 1);
    int16_t scores[] = {5, 7, 7, 9};
    for (int16_t s : scores)
        cedge(test_chart(), complete_edge_new(test_chart(), sym("X"), nullptr, 1, 1, 0))->score = s;
    struct Case {
        std::vector<AgendaEntry> entries;
        int best;
    } const cases[] = {
        {{{1, 0x1000}, {2, 0x2000}}, 0}, // every entry failed
        {{{1, 0}, {2, 0}}, 2},           // the higher score
        {{{2, 0}, {3, 0}}, 2},           // equal scores: the earlier entry
        {{{4, 2}, {1, 1}, {3, 1}}, 3},   // the lowest priority first
        {{{4, 300}, {1, 255}}, 1},       // 256 and above never qualify
    };
    for (const Case& c : cases) {
        agenda_reset(test_chart());
        for (const AgendaEntry& e : c.entries) {
            agenda_grow(test_chart(), test_chart().agenda_count);
            test_chart().agenda[test_chart().agenda_count++] = e;
        }
        EXPECT_EQ(best_parse(test_chart()), c.best) << c.entries.size();
    }
}

// Each chart structure a caller hands over keeps its own parses and waiting steps: a second chart
// beside the run's sees none of them.
TEST_F(ChartTest, TwoChartStructuresSideBySideKeepTheirOwnAgendas)
{
    open(grammar());
    chart_begin_words(test_chart(), 1);
    ChartState a, b;
    for (ChartState* cs : {&a, &b})
        for (int16_t s : {5, 9})
            cedge(*cs, complete_edge_new(*cs, sym("X"), nullptr, 1, 1, 0))->score = s;
    agenda_reset(a);
    agenda_reset(b);
    const AgendaEntry parses[] = {{1, 0}, {2, 0}};
    for (const AgendaEntry& e : parses) {
        agenda_grow(a, a.agenda_count);
        a.agenda[a.agenda_count++] = e;
    }
    agenda_grow(b, b.agenda_count);
    b.agenda[b.agenda_count++] = {1, 0x1000};
    EXPECT_EQ(best_parse(a), 2);
    EXPECT_EQ(best_parse(b), 0);
    EXPECT_EQ(agenda_pending(a), 1);
    EXPECT_EQ(agenda_pending(b), 0);

    // The pedantic agenda: a step queued on one chart is not taken from the other.
    run_settings().pedantic_level = 1;
    pedantic_init(a);
    pedantic_init(b);
    pedantic_push(a, 1, 3);
    EXPECT_EQ(pedantic_step(b, 1, 8), 0);
    EXPECT_NE(a.tortoise_pending, 0);
    EXPECT_EQ(b.tortoise_pending, 0);
    run_settings().pedantic_level = 0;
}

TEST_F(ChartTest, TwoChartStructuresSideBySideKeepTheirOwnSeedingQueues)
{
    open(grammar());
    chart_begin_words(test_chart(), 4);
    const rule_element* el = rule_first_element(
        rule_load(*test_chart().dag, dictionary(), HFINDID(make_dictyp('e', 'R'), "AB", 0)));
    ASSERT_NE(el, nullptr);
    ChartState a, b;
    seeding_init(a);
    seeding_init(b);
    // The same start at the same place is new on each chart, and a duplicate on its own.
    for (ChartState* cs : {&a, &b, &a})
        downrule_push(*cs, SIDE_RIGHT, 2, el, 2);
    uprule_push(a, 1, el, 1, 0);
    EXPECT_EQ(a.seeding_stats.downrule_pushed, 1u);
    EXPECT_EQ(a.seeding_stats.downrule_skipped, 1u);
    EXPECT_EQ(b.seeding_stats.downrule_pushed, 1u);
    EXPECT_EQ(b.seeding.uprule.size(), 0u);
    // A new sentence on one chart leaves the other's queue as it was.
    seeding_init(b);
    EXPECT_EQ(b.seeding.downrule.size(), 0u);
    EXPECT_EQ(a.seeding.downrule.size(), 1u);
    EXPECT_EQ(a.seeding.uprule.size(), 1u);
}

TEST_F(ChartTest, EdgesAtAPositionLeaveOutThoseThatShareAFiltersTree)
{
    open(grammar());
    parse({"a", "b", "c"});
    // a=C1 b=C2 c=C3 X=C4 [1-2] Y=C5 [1-3]
    std::vector<uint16_t> all = edges_at(test_chart(), 1, SIDE_LEFT, 0);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<uint16_t>{0, 1, 4, 5}));
    EXPECT_EQ(edges_at(test_chart(), 1, SIDE_LEFT, 4), (std::vector<uint16_t>{1, 0}));
}

TEST_F(ChartTest, PasteGivesAnEdgeADaughterOnTheRightOnly)
{
    open(grammar());
    parse({"a", "b", "c"});
    PASTE(test_chart(), 3, 1, SIDE_LEFT); // not done on the left
    EXPECT_EQ(cedge(test_chart(), 1)->derivation, 0);
    PASTE(test_chart(), 3, 1, SIDE_RIGHT);
    ASSERT_NE(cedge(test_chart(), 1)->derivation, 0);
    EXPECT_EQ(traverse(test_chart(), 1, 1), (std::vector<uint16_t>{3, 0}));
}

// The arena keeps its blocks from one sentence to the next: a new incomplete edge must still start
// empty and dead where the last sentence's edges lay.
TEST_F(ChartTest, ANewIncompleteEdgeStartsEmptyOnAReusedArena)
{
    open(grammar());
    parse({"a", "b", "c"});
    const uint16_t count = incomplete_edge_count(test_chart());
    ASSERT_GT(count, 2);
    for (uint16_t i = 1; i < count; ++i)
        std::memset(static_cast<void*>(iedge(test_chart(), i)), 0xA5, sizeof(incomplete_edge));
    FREHPS(test_chart().dag->arena, 0, 0);
    Chartinit(test_chart());
    for (uint16_t k = 1; k < count; ++k) {
        const incomplete_edge* e = iedge(test_chart(), incomplete_edge_new(test_chart()));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->element, nullptr) << k;
        EXPECT_EQ(e->daughter, 0) << k;
        EXPECT_EQ(e->previous, 0) << k;
        EXPECT_EQ(e->first, 0) << k;
        EXPECT_EQ(e->last, 0) << k;
        EXPECT_EQ(e->form, 0) << k;
        EXPECT_EQ(e->flags, 0u) << k;
        EXPECT_EQ(e->state, STATE_DEAD) << k;
    }
}

TEST_F(ChartTest, ALongApplicationListsItsDaughtersInSurfaceOrder)
{
    open(grammar());
    parse({"a", "b", "c"});
    // Steps added alternately on the right and the left of a first one, more than are kept inline.
    uint16_t newest = incomplete_edge_new(test_chart());
    iedge(test_chart(), newest)->daughter = 100;
    std::vector<uint16_t> left, right;
    for (uint16_t k = 1; k <= 41; ++k) {
        uint16_t s = incomplete_edge_new(test_chart());
        incomplete_edge* e = iedge(test_chart(), s);
        e->previous = newest;
        e->daughter = uint16_t(100 + k);
        if (k % 2) {
            e->flags |= IE_ADDED_RIGHT;
            right.push_back(e->daughter);
        } else {
            left.insert(left.begin(), e->daughter);
        }
        newest = s;
    }
    std::vector<uint16_t> expected = left;
    expected.push_back(100);
    expected.insert(expected.end(), right.begin(), right.end());
    std::vector<uint16_t> listed;
    for (const ApplicationDaughter& d : application_daughters(test_chart(), newest))
        listed.push_back(d.daughter);
    EXPECT_EQ(listed, expected);
    ApplicationDaughterList inline_list;
    application_daughters(test_chart(), newest, inline_list);
    listed.clear();
    for (const ApplicationDaughter& d : inline_list)
        listed.push_back(d.daughter);
    EXPECT_EQ(listed, expected);
}

TEST_F(ChartTest, ARuleWithoutElementsIsNeverStarted)
{
    open("eR core EMPTY chartrule:(rule)\n"
         "eW core z ruledag:[CAT: A, RULES: [^1: [A: {$EMPTY !$EMPTY}]]]\n"
         "eX core TOP-DOWN-RULES ruledag:[^1: [A: {!$EMPTY}]]\n");
    chart_begin_words(test_chart(), 2);
    ASSERT_NE(lexical_seed(test_chart(), HREADKEY(run_settings().word_dictyp, "z", 0), 1, 1, "z"), 0);
    apply_rule_list_at(test_chart(), 2, test_chart().topdown_rule_dag, 0);
    predict_top_down(test_chart(), sym("A"), 2, SIDE_RIGHT);
    EXPECT_EQ(test_chart().seeding_stats.uprule_pushed, 0u);
    EXPECT_EQ(test_chart().seeding_stats.downrule_pushed, 0u);
    test_chart().pass_number = 1;
    run_pass(test_chart());
}

// Most waiting elements meet nothing yet and are registered at once instead of queued: an edge
// made later still meets them, one registered already is met as before, and the chart, edge for
// edge, is the one the queued road builds (a watched pass queues every waiting element).
TEST_F(ChartTest, AWaitRegisteredAtOnceMeetsWhatComesLaterAndBuildsTheQueuedChart)
{
    open(grammar(
        "eR core LATE chartrule:(rule (head 1) (el C) (states (- 0 -)) (body (call build_edge (v Y))))\n"
        "eR core AY chartrule:(rule (head 1) (el A) (el Y (mode YY)) (states (- - - - 1) (- - 0 - -)) "
        "(body (call build_edge (v X))))\n"
        "eW core ay ruledag:[CAT: A, FS: [L: ay], RULES: [^1: [A: {$AY}]]]\n"
        "eW core lc ruledag:[CAT: C, FS: [L: lc], RULES: [^2: [C: {$LATE}]]]\n"));
    struct Case {
        std::vector<std::string> words;
        const char* category;
        std::vector<std::string> edges;
    } const cases[] = {
        // The Y is made in pass 2, after A's rule registered its wait in pass 1.
        {{"ay", "lc"}, "X", {"C4 [1-2] X rule AY (C1 C3)"}},
        {{"ay", "b"}, "X", {}},
        // B is registered before A's rule waits for it.
        {{"a", "b"}, "X", {"C3 [1-2] X rule AB (C1 C2)"}},
        {{"c", "b", "a"}, "Z", {"C4 [1-3] Z rule CBA (C1 C2 C3)"}},
        {{"a", "b", "c"}, "Y", {"C5 [1-3] Y rule XY (C4 C3)"}},
    };
    for (const Case& c : cases) {
        std::string queued;
        for (bool watched : {true, false}) {
            FREHPS(test_chart().dag->arena, 0, 1);
            Chartinit(test_chart());
            if (watched)
                rewire([](EngineWiring& w) { w.stack_trace = record_stack_trace; });
            parse(c.words);
            rewire_standard();
            EXPECT_EQ(edges_of(c.category), c.edges) << c.words[0] << " watched " << watched;
            if (watched)
                queued = chart_text(test_chart(), true);
            else
                EXPECT_EQ(chart_text(test_chart(), true), queued) << c.words[0];
        }
    }
}

// A step that may grow on both sides waits on the left first, then on the right (so the right is
// met first), and a side its span or flags close is not waited on: the chart, edge for edge and
// step for step.
TEST_F(ChartTest, AStepWaitsOnTheLeftThenOnTheRight)
{
    open(grammar("eR core LHR chartrule:(rule (head 2) (el L (mode LL)) (el H) (el R (mode RR)) "
                 "(states (- - 1 - - - 2) (- - - - - - 3) (- - 3 - - - -) (- - - 0 - - -)) "
                 "(body (call build_edge (v W))))\n"
                 "eW core l ruledag:[CAT: L, FS: [L: l]]\n"
                 "eW core h ruledag:[CAT: H, FS: [L: h], RULES: [^1: [H: {$LHR}]]]\n"
                 "eW core r ruledag:[CAT: R, FS: [L: r]]\n"));
    struct Case {
        std::vector<std::string> words;
        const char* chart;
    } const cases[] = {
        {{"l", "h", "r"},
         "C1 [1-1] L lexical\nC2 [2-2] H lexical\nC3 [3-3] R lexical\n"
         "C4 [1-3] W rule LHR (C1 C2 C3)\nC5 [1-3] W rule LHR (C1 C2 C3)\n"
         "I1 [2-2] LHR state 0 daughter C2 previous I0\nI2 [2-3] LHR state 2 daughter C3 previous I1\n"
         "I3 [1-3] LHR state 3 daughter C1 previous I2\nI4 [1-2] LHR state 1 daughter C1 previous I1\n"
         "I5 [1-3] LHR state 3 daughter C3 previous I4\n"},
        {{"h", "r"},
         "C1 [1-1] H lexical\nC2 [2-2] R lexical\n"
         "I1 [1-1] LHR state 0 daughter C1 previous I0\nI2 [1-2] LHR state 2 daughter C2 previous I1\n"},
        {{"l", "h"},
         "C1 [1-1] L lexical\nC2 [2-2] H lexical\n"
         "I1 [2-2] LHR state 0 daughter C2 previous I0\nI2 [1-2] LHR state 1 daughter C1 previous I1\n"},
        {{"l", "l", "h", "r", "r"},
         "C1 [1-1] L lexical\nC2 [2-2] L lexical\nC3 [3-3] H lexical\nC4 [4-4] R lexical\n"
         "C5 [5-5] R lexical\nC6 [2-4] W rule LHR (C2 C3 C4)\nC7 [2-4] W rule LHR (C2 C3 C4)\n"
         "I1 [3-3] LHR state 0 daughter C3 previous I0\nI2 [3-4] LHR state 2 daughter C4 previous I1\n"
         "I3 [2-4] LHR state 3 daughter C2 previous I2\nI4 [2-3] LHR state 1 daughter C2 previous I1\n"
         "I5 [2-4] LHR state 3 daughter C4 previous I4\n"},
    };
    for (const Case& c : cases) {
        FREHPS(test_chart().dag->arena, 0, 1);
        Chartinit(test_chart());
        parse(c.words);
        EXPECT_EQ(chart_text(test_chart(), true), c.chart) << c.words.size() << " words";
    }
}

// A sentence starts from none of the last one's queues, counts or tables: after a sentence left
// starts waiting (its passes stopped early), the next sentence's chart and numbers are those it
// has on a fresh start, with and without pressure mode.
TEST_F(ChartTest, ASentenceStartsFromNoneOfTheLastOnesQueues)
{
    struct Case {
        std::vector<std::string> before;
        int passes;
        std::vector<std::string> after;
    } const cases[] = {
        {{"la", "b"}, 2, {"a", "b"}},
        {{"a", "b", "c"}, 1, {"c", "b"}},
        {{"a", "b"}, 10, {"la", "b"}},
    };
    struct Grammar {
        const char* name;
        const char* more;
    } const grammars[] = {
        {"plain", ""},
        {"press", "eR core PRESSURE-TOP table:pressure X\neX core TOP-DOWN-RULES ruledag:[^1: [X: {$AB}, Y: "
                  "{$XY}]]\n"},
    };
    auto numbers = [](const SeedingStats& s) {
        return std::vector<unsigned>{s.uprule_pushed, s.downrule_pushed, s.downrule_skipped,
                                     s.started_top_down, s.started_bottom_up};
    };
    for (const Grammar& g : grammars) {
        open(grammar(g.more), 'P', 0, g.name);
        const bool pressure = test_chart().pressure_mode;
        for (const Case& c : cases) {
            FREHPS(test_chart().dag->arena, 0, 1);
            Chartinit(test_chart());
            parse(c.after);
            const std::string fresh = chart_text(test_chart(), true);
            const std::vector<unsigned> fresh_numbers = numbers(test_chart().seeding_stats);

            FREHPS(test_chart().dag->arena, 0, 1);
            Chartinit(test_chart());
            parse(c.before, c.passes);
            FREHPS(test_chart().dag->arena, 0, 1);
            Chartinit(test_chart());
            EXPECT_EQ(test_chart().pass_number, 1);
            EXPECT_EQ(test_chart().pressure_mode, pressure);
            EXPECT_TRUE(test_chart().seeding.uprule.empty());
            EXPECT_TRUE(test_chart().seeding.downrule.empty());
            EXPECT_FALSE(test_chart().rules_down_in_use);
            EXPECT_EQ(numbers(test_chart().seeding_stats), std::vector<unsigned>(5, 0u));
            parse(c.after);
            EXPECT_EQ(chart_text(test_chart(), true), fresh)
                << g.name << " after " << c.before.size() << " words";
            EXPECT_EQ(numbers(test_chart().seeding_stats), fresh_numbers) << g.name;
        }
        dclose();
    }
}
