// Run-time conditions of whole-sentence parses: a parse reaches the agenda only when every
// condition its tree carries holds, and a condition that unifies in several places splits the
// parse into alternatives that each meet the remaining conditions.
#include <gtest/gtest.h>

#include "engine/chart/driver.h"
#include "engine/dag/dagtext.h"
#include "engine/dag/expand.h"
#include "engine/tests/chart_testutil.h"
#include "engine/tests/shell_testutil.h"
#include "engine/tests/wiring_env.h"

namespace
{

// Rule ABn (A B -> X) leaves the conditions of case n under labels K1 and K2 (K1 sorts first:
// its symbol is made first); word an starts it. The edge holds FS: [P: [Q: 1], R: [Q: 2]].
std::string rule(int n, const std::string& k1, const std::string& k2)
{
    std::string body =
        "(and (call build_edge (v X)) (and (cmpv (p a P) unify (v [Q: 1])) (cmpv (p a R) unify (v [Q: 2]))))";
    for (const std::string* c : {&k1, &k2})
        if (!c->empty())
            body = "(and " + body + " (call add_runtime_condition (v " + (c == &k1 ? "K1" : "K2") +
                   ") (v code(" + *c + "))))";
    std::string name = "AB" + std::to_string(n);
    return "eR core " + name +
           " chartrule:(rule (head 1) (el A) (el B (mode BB)) (states (- - - - 1) (- - 0 - -)) (body " +
           body + "))\n" + "eW core a" + std::to_string(n) +
           " ruledag:[CAT: A, FS: [L: a], RULES: [^1: [A: {$" + name + "}]]]\n";
}

std::string agenda_text()
{
    std::string out;
    for (int i = 0; i < test_chart().agenda_count; ++i) {
        DHNODE* d = cedge(test_chart(), test_chart().agenda[i].edge)->dag;
        VALNODE* p = dag_path_value(
            *test_chart().dag, d,
            {label_id(dictionary(), "FS"), label_id(dictionary(), "P"), label_id(dictionary(), "M")});
        VALNODE* r = dag_path_value(
            *test_chart().dag, d,
            {label_id(dictionary(), "FS"), label_id(dictionary(), "R"), label_id(dictionary(), "M")});
        out +=
            "C" + std::to_string(test_chart().agenda[i].edge) + (p ? " P.M" : "") + (r ? " R.M" : "") + ";";
    }
    return out;
}

} // namespace

TEST_F(ChartTest, RuntimeConditionsDecideWhichParsesReachTheAgenda)
{
    const char* everywhere = "(cmpv (px a FS {P R}) unify (v [M: m]))";
    struct Case {
        const char* name;
        std::string k1, k2;
        std::string agenda;
    } const cases[] = {
        {"no condition", "", "", "C3;"},
        {"a condition that holds", "(cmpv (p a CAT) ident (v X))", "", "C3;"},
        {"a condition that fails", "(cmpv (p a CAT) ident (v Y))", "", ""},
        {"the second of two fails", "(cmpv (p a CAT) ident (v X))", "(cmpv (p a FS P Q) ident (v 2))", ""},
        // Two places unify: the parse itself takes the first, a new edge (queued after it) the second.
        {"two alternatives", everywhere, "", "C3 P.M;C4 R.M;"},
        // The second condition is tested once per alternative; only the one through R passes.
        {"an alternative fails later", everywhere, "(cmpv (p a FS R M) ident (v m))", "C4 R.M;"},
        {"later conditions run in label order", "(cmpv (p a FS R M) ident (v m))", everywhere, ""},
    };
    std::string source = "0S core K1\n0S core K2\n0S core P\n0S core R\n0S core M\n"
                         "eW core b ruledag:[CAT: B, FS: [L: b]]\n";
    for (size_t n = 0; n < std::size(cases); ++n)
        source += rule(int(n), cases[n].k1, cases[n].k2);
    open(source);
    for (size_t n = 0; n < std::size(cases); ++n) {
        FREHPS(test_chart().dag->arena, 0, 1);
        Chartinit(test_chart());
        parse({"a" + std::to_string(n), "b"});
        EXPECT_EQ(agenda_text(), cases[n].agenda) << cases[n].name;
    }
}

TEST_F(ChartTest, EachChartRunsTheConditionsItQueued)
{
    open("0S core K1\n0S core K2\n0S core P\n0S core R\n0S core M\neW core b ruledag:[CAT: B, FS: [L: b]]\n" +
         rule(0, "(cmpv (p a CAT) ident (v X))", ""));
    parse({"a0", "b"});
    ASSERT_EQ(agenda_text(), "C3;");
    // The parse's edges are the run's chart's own: the conditions queued there run there alone.
    ChartState other;
    other.dag = test_chart().dag;
    other.dict = test_chart().dict;
    other.rules = test_chart().rules;
    collect_conditions(test_chart(), 3);
    EXPECT_EQ(rtcond_pending(test_chart()), 1);
    EXPECT_EQ(rtcond_pending(other), 0);
    EXPECT_EQ(rtcond_step(other), 0);
    EXPECT_EQ(rtcond_step(test_chart()), 1);
    ASSERT_EQ(test_chart().agenda_count, 2);
    EXPECT_EQ(test_chart().agenda[1].edge, 3);
    EXPECT_EQ(other.agenda_count, 0) << "the other chart's agenda is left alone";
}

TEST_F(ChartTest, AParsesPriorityIsTakenFromItsStructureAfterItsConditionsWrote)
{
    // The condition adds a structure the parse did not have when it was first ordered; the
    // priority must see its open value.
    struct Case {
        const char* name;
        std::string k1;
        uint16_t priority;
    } const cases[] = {
        {"no condition", "", 0},
        {"a condition that adds an open value", "(cmpv (p a FS) unify (v [S: [M: ANY]]))",
         PRIORITY_OPEN_VALUE},
    };
    std::string source = "0S core K1\n0S core K2\n0S core P\n0S core R\n0S core M\n0S core S\n"
                         "eW core b ruledag:[CAT: B, FS: [L: b]]\n";
    for (size_t n = 0; n < std::size(cases); ++n)
        source += rule(int(n), cases[n].k1, "");
    open(source);
    for (size_t n = 0; n < std::size(cases); ++n) {
        FREHPS(test_chart().dag->arena, 0, 1);
        Chartinit(test_chart());
        parse({"a" + std::to_string(n), "b"});
        ASSERT_EQ(test_chart().agenda_count, 1) << cases[n].name;
        EXPECT_EQ(test_chart().agenda[0].priority, cases[n].priority) << cases[n].name;
    }
}

TEST_F(ChartTest, APathologicalSentenceStopsAtItsBudget)
{
    open("eR core SS chartrule:(rule (head 1) (el S (mode L)) (el S (mode R)) (states (- - - - 1) (- - 0 - "
         "-)) "
         "(body (and (call build_edge (v S)) (call add_edge_rules (const 1) (v {$SS})))))\n"
         "eW core x ruledag:[CAT: S, FS: [W: x], RULES: [^1: [S: {$SS}]]]\n");
    for (int n : {30, 40}) {
        FREHPS(test_chart().dag->arena, 0, 1);
        Chartinit(test_chart());
        parse(std::vector<std::string>(size_t(n), "x"));
        int32_t budget = edge_budget_for(n);
        // The check runs between steps: one step may overshoot by the edges it makes.
        EXPECT_GT(incomplete_edge_count(test_chart()), budget) << n;
        EXPECT_LT(incomplete_edge_count(test_chart()), budget + 200) << n;
    }
}

TEST_F(ChartTest, LabelPathsReadWhatTheDagSees)
{
    std::string labels;
    for (int i = 0; i < 600; ++i)
        labels += (i ? ", " : "") + std::string("L") + std::to_string(i) + ": x";
    open("0S core T\n0S core S\n0S core N\n0S core E\n"
         "eW core a ruledag:[CAT: A, T: [" +
         labels + "], S: \"text\", N: {= p q}, E: expr(0501)]\n");
    DICTREC* rec = HREADKEY(run_settings().word_dictyp, "a", 0);
    ASSERT_NE(rec, nullptr);
    symbol_id key = 0;
    DHNODE* d = expand_entry(*test_chart().dag, dictionary(), rec, 1, 0, key);
    ASSERT_NE(d, nullptr);
    symbol_id t = sym("T"), s = sym("S"), n = sym("N"), e = sym("E"), cat = fixed_label(FL_CAT);
    bool found = false;
    EXPECT_EQ(dag_get_atom(*test_chart().dag, d, &cat, 1, found), sym("A"));
    EXPECT_TRUE(found);
    dag_get_atom(*test_chart().dag, d, &s, 1, found);
    EXPECT_FALSE(found);
    EXPECT_EQ(dag_get_text(*test_chart().dag, d, &s, 1, found), "text");
    EXPECT_EQ(dag_get_atoms(*test_chart().dag, d, &n, 1), (std::vector<symbol_id>{sym("p"), sym("q")}));
    EXPECT_EQ(dag_get_nonexpr(*test_chart().dag, d, &e, 1), nullptr);
    EXPECT_NE(dag_get_nonexpr(*test_chart().dag, d, &s, 1), nullptr);
    DAGREF* v = label_view(*test_chart().dag, d, s);
    EXPECT_EQ(v->dag->headlvn->label, s);
    // A structure of 600 labels: the walk stops after 500 and says so.
    run_settings().debug_level = 0;
    shelltest::StdoutCapture out;
    std::vector<symbol_id> got = dag_get_labels(*test_chart().dag, d, &t, 1);
    EXPECT_NE(out.text().find("Goodlab>500 loops is too many"), std::string::npos);
    EXPECT_EQ(got.size(), 500u);
    EXPECT_EQ(got.front(), sym("L0"));
    EXPECT_EQ(got.back(), sym("L499"));
}
