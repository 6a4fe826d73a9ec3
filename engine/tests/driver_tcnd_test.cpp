// Run-time conditions of whole-sentence parses: a parse reaches the agenda only when every
// condition its tree carries holds, and a condition that unifies in several places splits the
// parse into alternatives that each meet the remaining conditions.
#include <gtest/gtest.h>

#include "engine/grammar/chart/driver.h"
#include "engine/grammar/dag/dagtext.h"
#include "engine/tests/chart_testutil.h"

namespace
{

// Rule ABn (A B -> X) leaves the conditions of case n under labels K1 and K2 (K1 sorts first:
// its symbol is made first); word an starts it. The edge holds FS: [P: [Q: 1], R: [Q: 2]].
std::string rule(int n, const std::string& k1, const std::string& k2)
{
    std::string body = "(and (call build_edge (v X)) (and (cmpv (p a P) unify (v [Q: 1])) (cmpv (p a R) unify (v [Q: 2]))))";
    for (const std::string* c : {&k1, &k2})
        if (!c->empty())
            body = "(and " + body + " (call add_runtime_condition (v " + (c == &k1 ? "K1" : "K2") + ") (v code(" +
                   *c + "))))";
    std::string name = "AB" + std::to_string(n);
    return "eR core " + name + " chartrule:(rule (head 1) (el A) (el B (mode BB)) (states (- - - - 1) (- - 0 - -)) (body " +
           body + "))\n" + "eW core a" + std::to_string(n) + " ruledag:[CAT: A, FS: [L: a], RULES: [^1: [A: {$" +
           name + "}]]]\n";
}

std::string agenda_text()
{
    std::string out;
    for (int i = 0; i < agenda_count; ++i) {
        DHNODE* d = cedge(agenda[i].edge)->dag;
        VALNODE* p = dag_path_value(d, {label_id("FS"), label_id("P"), label_id("M")});
        VALNODE* r = dag_path_value(d, {label_id("FS"), label_id("R"), label_id("M")});
        out += "C" + std::to_string(agenda[i].edge) + (p ? " P.M" : "") + (r ? " R.M" : "") + ";";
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
        FREHPS(0, 1);
        Chartinit();
        parse({"a" + std::to_string(n), "b"});
        EXPECT_EQ(agenda_text(), cases[n].agenda) << cases[n].name;
    }
}
