// Paths over contexts, constituents and element graphs: extended patterns, constituent paths,
// precedence tests and the ordering of a DAG into elements.
#include <algorithm>
#include <set>

#include "engine/dag/dagorder.h"
#include "engine/dag/goodulst.h"
#include "engine/dag/unify.h"
#include "engine/rules/match.h"
#include "engine/rules/rulerec.h"
#include "engine/base/settings.h"
#include "engine/segment/segment.h"
#include "engine/segment/vocab.h"
#include "engine/tests/rules_testutil.h"

namespace
{

// Fixture that adds two helpers to RulesTest: found translates a px expression and collects the
// text of every place it reaches, and place runs a plain path and hands back the DAG reference it
// lands on, to be used as a starting point for found.
class RulesPaths : public RulesTest
{
  protected:
    // The values an extended path finds, as text, sorted.
    std::set<std::string> found(const std::string& path, DAGREF* a)
    {
        uint16_t st;
        // The status written into st is not checked here; a failed translation shows up only as a
        // null expression.
        ExprNode* e = FETrans(rs, holder(path), st);
        // EXPECT rather than ASSERT, because the helper returns a value; on failure an empty set
        // comes back, so the caller's comparison fails instead of dereferencing null.
        EXPECT_NE(e, nullptr) << path;
        std::set<std::string> out;
        if (!e)
            return out;
        // The translated expression carries its path spec in value; the search starts at a, and
        // the last argument is left null.
        FoundPlaces* f = extended_path_value(rs, reinterpret_cast<PathSpec*>(e->value), a, nullptr);
        // Results go into a set, so a value reached at several places appears once; with 800
        // places all holding NP, the set is just {NP}.
        for (int i = 0; i < f->count; ++i) {
            DAGREF* r = found_place_ref(rs, f->entries[i], f->dag);
            // A found entry that resolves to no reference is recorded as "none", so such a place
            // still shows up in the expected set.
            out.insert(r ? dag_value_text(ds, r->dag, r->upd, sym.namer()) : "none");
        }
        return out;
    }
    DAGREF* place(DHNODE* d, const std::string& path)
    {
        uintptr_t v = 0;
        // v is reinterpreted as a DAG reference even if the kind check fails, so a failing test
        // may go on with a bad pointer.
        EXPECT_EQ(run(path, top(d), nullptr, v), RK_DAG);
        return reinterpret_cast<DAGREF*>(v);
    }
};

// Top S with X (an NP whose Y is an AP whose Y is an ADV) and Z (a VP whose X is a PP); from the
// top, "X Y* CAT" takes zero, one and two Y steps to give NP, AP and ADV.
const char* kTree = "[CAT: S, X: [CAT: NP, Y: [CAT: AP, Y: [CAT: ADV]]], Z: [CAT: VP, X: [CAT: PP]]]";

TEST_F(RulesPaths, ExtendedPatternsFromTheTop)
{
    // These category names get symbol ids before the tree text is built.
    for (const char* n : {"AP", "ADV", "PP"})
        sym.id(n);
    DHNODE* d = build(kTree);
    using S = std::set<std::string>;
    struct Row {
        const char* pattern;
        S values;
    } rows[] = {
        {"X CAT", {"NP"}},
        {"X* CAT", {"S", "NP"}},
        {"X+ CAT", {"NP"}},
        {"Z? X CAT", {"NP", "PP"}},
        {"X Y* CAT", {"NP", "AP", "ADV"}},
        {"X Y+ CAT", {"AP", "ADV"}},
        {"X Y? CAT", {"NP", "AP"}},
        {"{X Z} CAT", {"NP", "VP"}},
        {"{X Z}+ CAT", {"NP", "VP", "PP"}},
        {"ANY CAT", {"NP", "VP"}},
        {"ANY* CAT", {"S", "NP", "AP", "ADV", "VP", "PP"}},
        {"[X Y]* CAT", {"S", "AP"}},
        {"[X*]* CAT", {"S", "NP"}},
        {"Q CAT", {}},
        {"X Q", {"OPT"}}, // the final label is made in descent mode 1
    };
    // Each pattern is wrapped as (px A ...) and searched from the top; for example "[X Y]* CAT"
    // gives S for zero repeats and AP for one, and a second X Y from AP finds no X, so nothing
    // more.
    for (const Row& r : rows)
        EXPECT_EQ(found(std::string("(px A ") + r.pattern + ")", top(d)), r.values) << r.pattern;
}

TEST_F(RulesPaths, ExtendedPatternsUpwardAndLoopsEnd)
{
    for (const char* n : {"AP", "ADV", "PP"})
        sym.id(n);
    DHNODE* d = build(kTree);
    // xy is the AP node and xyy the ADV node below it, used as starting places for searches that
    // climb.
    DAGREF* xy = place(d, "(p A X Y)");
    DAGREF* xyy = place(d, "(p A X Y Y)");
    using S = std::set<std::string>;
    EXPECT_EQ(found("(px a CAT)", xy), S{"AP"});
    // As the expected sets show, ^ Y climbs over an edge labelled Y to its parent: from the AP
    // this reaches the NP.
    EXPECT_EQ(found("(px a ^ Y CAT)", xy), S{"NP"});
    // From the ADV, one climb over Y reaches the AP and two reach the NP; _ then turns the search
    // downward again for CAT.
    EXPECT_EQ(found("(px a ^ Y+ _ CAT)", xyy), (S{"AP", "NP"}));
    // Climbing any edges from the AP reaches the NP and then S; only S has a Z, so the single
    // result is VP.
    EXPECT_EQ(found("(px a ^ ANY+ _ Z CAT)", xy), S{"VP"});
    // The AP hangs under Y, not X, so the very first upward step fails and nothing is found.
    EXPECT_EQ(found("(px a ^ X _ Z CAT)", xy), S{});
    // Up and down again for ever would never end without remembering where the search was.
    EXPECT_EQ(found("(px a [^ ANY _ ANY]* CAT)", xy), S{"AP"});
    // From the top, any mix of downward and upward steps reaches every node of the tree, each
    // value once.
    EXPECT_EQ(found("(px A [ANY* ^ ANY*]* CAT)", top(d)), (S{"S", "NP", "AP", "ADV", "VP", "PP"}));
}

TEST_F(RulesPaths, SharedStructureIsOneElementAndFoundOnce)
{
    // A and B share one node, so ANY reaches it twice; the count of 1 shows it is kept as a single
    // place.
    DHNODE* d = build("[A: #1=[CAT: NP], B: #1]");
    uint16_t st;
    ExprNode* e = FETrans(rs, holder("(px A ANY CAT)"), st);
    FoundPlaces* f = extended_path_value(rs, reinterpret_cast<PathSpec*>(e->value), top(d), nullptr);
    EXPECT_EQ(f->count, 1);
}

// A condition with one extended path holds if any found place satisfies it; both X and Z give
// places here.
TEST_F(RulesPaths, ExtendedPathsInConditions)
{
    DHNODE* d = build("[X: [CAT: NP], Z: [CAT: VP]]");
    struct Row {
        const char* test;
        int truth;
    } rows[] = {
        {"(cmpv (px A ANY CAT) unify (v NP))", 1},
        {"(cmpv (px A ANY CAT) unify (v PP))", 0},
        {"(cmpv (px A ANY CAT) ident (v VP))", 1},
        {"(cmp (px A X CAT) ident (px A Z CAT))", 0}, // two extended paths never compare
        {"(cmp (p a X CAT) unify (px A ANY CAT))", 1},
        {"(cmp (px A Q CAT) unify (p a X CAT))", 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(truth(std::string("(bool ") + r.test + ")", top(d)), r.truth) << r.test;
    // Outside transfer a unification is tried on every place found; in transfer the first wins.
    FREHPS(ds.arena, 0, 1);
    // The tree is built again because releasing the arena above leaves d behind.
    d = build("[X: [CAT: NP], Z: [CAT: VP]]");
    EXPECT_EQ(truth("(bool (cmpv (px A ANY NEW) unify (v q)))", top(d)), 1);
    // NEW: q appears under both X and Z, so the unification was applied to every place found, not
    // just the first.
    EXPECT_EQ(show(d), "[X: [NEW: q, CAT: NP], Z: [NEW: q, CAT: VP]]");
}

TEST_F(RulesPaths, MorePlacesThanOneArenaBlockHolds)
{
    // 800 places are more than one arena block of found-place entries could hold.
    std::string text = "[";
    // Labels F0 to F799, each with [CAT: NP], comma separated from the second on.
    for (int i = 0; i < 800; ++i)
        text += (i ? ", F" : "F") + std::to_string(i) + ": [CAT: NP]";
    DHNODE* d = build(text + "]");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(found("(px A ANY CAT)", top(d)), std::set<std::string>{"NP"});
    EXPECT_EQ(truth("(bool (cmpv (px A ANY NEW) unify (v q)))", top(d)), 1);
    // F0 and F799, the first and last places, both got NEW, so the unification reached past the
    // first block of entries.
    EXPECT_EQ(truth("(bool (cmpv (p a F0 NEW) ident (v q)))", top(d)), 1);
    EXPECT_EQ(truth("(bool (cmpv (p a F799 NEW) ident (v q)))", top(d)), 1);
    EXPECT_EQ(truth("(bool (call select_found_place (px A ANY CAT)))", top(d)), 1);
}

TEST_F(RulesPaths, FoundPlacesAsArguments)
{
    DHNODE* d = build("[X: [CAT: NP], Z: [CAT: VP]]");
    // Q is not a label here, and the pattern still selects X as the word, so w CAT is NP.
    EXPECT_EQ(
        truth("(bool (and (call select_found_place (px A {X Q})) (cmpv (p w CAT) ident (v NP))))", top(d)),
        1);
    EXPECT_EQ(truth("(bool (and (call select_found_place (px A Z)) (cmpv (p w CAT) ident (v VP))))", top(d)),
              1);
    // No place is found, so select_found_place is false.
    EXPECT_EQ(truth("(bool (call select_found_place (px A Q R)))", top(d)), 0);
    // select_dag takes a plain path and sets w the same way select_found_place does.
    EXPECT_EQ(truth("(bool (and (call select_dag (p a Z)) (cmpv (p w CAT) ident (v VP))))", top(d)), 1);
}

// A rule NP VP NP AP, with constituents for the first three elements (two for VP).
class RulesApplication : public RulesPaths
{
  protected:
    SegmentState no_words_; // the word-status table only
    DICTREC* rec = nullptr;
    DHNODE* d = nullptr;
    // Each entry gives the DAG, the ring of its feature, then as the tests read them the first
    // word, the last word and the 1-based rule element: D1 is the first NP, D2 and D4 the two VPs,
    // and D3 the second NP.
    std::vector<Constituent> cs;
    // Holds the rule, the constituent array and count, and the FS ring, which (c ... a) paths
    // treat as the edge under construction.
    RuleApplication app{};

    void SetUp() override
    {
        RulesPaths::SetUp();
        sym.id("AP");
        std::vector<uint8_t> bytes;
        std::string err;
        // The rule text is encoded into bytes, stored in a dictionary record with id 77, and
        // turned into a rule descriptor; an ASSERT failure here ends SetUp early.
        ASSERT_TRUE(rule_text_encode("(rule (el NP) (el VP) (el NP) (el AP))", sym.text_names(), bytes, err))
            << err;
        rec = dict_newrec();
        ASSERT_TRUE(
            dict_set(rec, make_dictyp('e', 'R'), "R", bytes.data(), static_cast<uint16_t>(bytes.size())));
        rec->rid = 77;
        rule_descriptor* r = rule_from_record(ds, rec);
        ASSERT_NE(r, nullptr);
        d = build("[FS: [CAT: S], D1: [NUM: SG], D2: [NUM: PL], D3: [NUM: SG], D4: [NUM: PL]]");
        // Each constituent is given by the update pointer of the labelled feature in d.
        auto ring = [&](const char* l) { return label(d, l)->updptr; };
        cs = {{d, ring("D1"), 1, 1, 1},
              {d, ring("D2"), 2, 2, 2},
              {d, ring("D4"), 3, 3, 2},
              {d, ring("D3"), 4, 4, 3}};
        app = {r, cs.data(), static_cast<int>(cs.size()), ring("FS")};
        // Constituent paths, prec and the element_ calls read this application; Precedence clears
        // it to show that.
        rs.current_application = &app;
    }
    void TearDown() override
    {
        // The application is a fixture member, so the state stops pointing at it before the
        // fixture goes away.
        rs.current_application = nullptr;
        FREHPS(ds.arena, 0, 1);
        dict_free(rec);
        RulesPaths::TearDown();
    }
};

TEST_F(RulesApplication, ConstituentPaths)
{
    struct Row {
        const char* test;
        int truth;
    } rows[] = {
        {"(cmp (p (c NP b) NUM) unify (p (c NP 2 b) NUM))", 1},
        {"(cmpv (p (c NP b) NUM) unify (v SG))", 1},
        {"(cmpv (p (c NP 2 b) NUM) unify (v PL))", 0},
        {"(cmpv (p (c VP b) NUM) unify (v PL))", 1}, // both VP constituents
        {"(cmpv (p (c VP b) NUM) ident (v SG))", 0},
        {"(cmpv (p (c NP a) CAT) unify (v S))", 1},  // the edge under construction
        {"(cmpv (p (c AP b) NUM) unify (v SG))", 1}, // no constituent: unification holds
        {"(cmpv (p (c AP b) NUM) ident (v SG))", 0},
        {"(cmpv (p (c AP b) NUM) subsumes (v SG))", 0},
        {"(cmp (p a FS CAT) unify (p (c NP b) NUM))", 0},
        {"(call element_matched (v NP) (const 2))", 1},
        {"(call element_matched (v AP) (const 1))", 0},
        {"(call element_matched (v NP) (const 3))", 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(truth(std::string("(bool ") + r.test + ")", top(d)), r.truth) << r.test;
    uintptr_t v = 0;
    EXPECT_EQ(run("(p (c NP b) NUM)", top(d), nullptr, v), RK_DAG);
    // Two VP constituents give a null-terminated list of DAG references instead of a single DAG.
    EXPECT_EQ(run("(p (c VP b) NUM)", top(d), nullptr, v), RK_DAG_LIST);
    auto** list = reinterpret_cast<DAGREF**>(v);
    ASSERT_NE(list[0], nullptr);
    ASSERT_NE(list[1], nullptr);
    EXPECT_EQ(list[2], nullptr);
    // The second VP constituent is D4, whose NUM is PL.
    EXPECT_EQ(dag_value_text(ds, list[1]->dag, list[1]->upd, sym.namer()), "PL");
    // The first DAG of a list can be selected.
    EXPECT_EQ(truth("(bool (and (call select_dag (p (c VP b))) (cmpv (p w NUM) ident (v PL))))", top(d)), 1);
}

TEST_F(RulesApplication, Precedence)
{
    // Surface order: NP VP VP NP.
    struct Row {
        const char* test;
        int truth;
    } rows[] = {
        {"(prec NP 0 VP)", 1},       {"(prec VP 0 NP)", 0},     {"(prec NP 1 VP)", 0},
        {"(prec VP 1 NP)", 1},       {"(prec NP 2 VP)", 1},     {"(prec NP 2 (NP 2))", 0},
        {"(prec (NP 2) 3 VP)", 1},   {"(prec (NP 2) 3 NP)", 0}, {"(prec NP 0 AP)", 0},
        {"(not (prec VP 0 NP))", 1}, {"(prec (NP 3) 0 VP)", 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(truth(std::string("(bool ") + r.test + ")", top(d)), r.truth) << r.test;
    // Without a current application there are no constituents, so even a precedence that held
    // above is false.
    rs.current_application = nullptr;
    EXPECT_EQ(truth("(bool (prec NP 0 VP))", top(d)), 0);
}

TEST_F(RulesApplication, CoverageAndWordStatusOfElements)
{
    // Words 1 and 2 covered, 3 and 4 not. Status 3 on words 1 and 3 (a covered word does not
    // count), status 1 on word 4.
    ASSERT_EQ(vocab_init(no_words_, 5), 1);
    vocab_mark_span(1, 2);
    vocab_note("w1", 0, "x");
    vocab_note("w3", 2, "n");
    vocab_note("w3", 2, "b");
    vocab_note("w4", 3, "n");
    struct Row {
        const char* call;
        int truth;
    } rows[] = {
        {"element_uncovered (v NP) (v ^1)", 0}, // its one word is covered
        {"element_uncovered (v VP) (v ^1)", 1}, // the second of its constituents is not
        {"element_uncovered (v NP) (const 2)", 1},
        {"element_uncovered (v AP) (v ^1)", 0}, // no constituent
        {"element_uncovered (v PP) (v ^1)", 1}, // no such element
        {"element_word_status (v NP) (v ^1)", 0},
        {"element_word_status (v VP) (v ^1)", 1}, // its second word has status 3
        {"element_word_status (v NP) (v ^2)", 0},
        {"element_word_status (v AP) (v ^1)", 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(truth(std::string("(bool (call ") + r.call + "))", top(d)), r.truth) << r.call;
    // A constituent of more than one word ends the search for a word with status 3.
    cs[1].last = 3;
    EXPECT_EQ(truth("(bool (call element_word_status (v VP) (v ^1)))", top(d)), 0);
    // The table is set back to zero words once the checks are done.
    vocab_init(no_words_, 0);
}

class RulesOrder : public RulesTest
{
};

// Ordering numbers elements from 1: the top is element 1 and A.B, the deepest, is element 6; atoms
// like x, y and the list's b are not elements.
TEST_F(RulesOrder, ElementsByDepthWithLinks)
{
    DHNODE* d = build("[A: [B: [C: x]], D: [E: y], L: <[P: a] b [Q: c]>]");
    DagElement** el = nullptr;
    uint16_t n = 0;
    ASSERT_EQ(order_dag_elements(ds, d, el, n), 1);
    ASSERT_EQ(n, 6);
    EXPECT_EQ(el[1]->key, d->headlvn);
    // Levels: top; A, D and two list members; A.B.
    auto child_labels = [&](int i) {
        std::multiset<std::string> out;
        for (DagLink* l = el[i]->children; l; l = l->next)
            out.insert(sym.names[l->label] + ":" + std::to_string(l->member));
        return out;
    };
    EXPECT_EQ(child_labels(1), (std::multiset<std::string>{"A:0", "D:0", "L:1", "L:3"}));
    EXPECT_EQ(el[1]->level, 4); // after ordering: the number of child links
    EXPECT_EQ(el[6]->level, 0);
    EXPECT_EQ(el[6]->key->label, sym.id("C"));
    for (int i = 2; i <= 5; ++i) {
        ASSERT_NE(el[i]->parents, nullptr);
        EXPECT_EQ(el[i]->parents->index, 1);
    }
    // Freeing also clears the caller's pointer and count.
    dag_elements_free(el, n);
    EXPECT_EQ(el, nullptr);
    EXPECT_EQ(n, 0);
}

TEST_F(RulesOrder, SharedStructureHasTwoParentLinks)
{
    // A and B share one node, so there are two elements and the shared one has a parent link from
    // each label.
    DHNODE* d = build("[A: #1=[X: a], B: #1]");
    DagElement** el = nullptr;
    uint16_t n = 0;
    ASSERT_EQ(order_dag_elements(ds, d, el, n), 1);
    ASSERT_EQ(n, 2);
    int parents = 0;
    for (DagLink* l = el[2]->parents; l; l = l->next)
        ++parents;
    EXPECT_EQ(parents, 2);
    // The top has two child links, A and B, even though both lead to the same element.
    EXPECT_EQ(el[1]->level, 2);
    dag_elements_free(el, n);
}

TEST_F(RulesOrder, CycleHasNoOrder)
{
    // A value pointing back at the top head is added under A, making the graph cyclic.
    DHNODE* d = build("[A: [B: x]]");
    LVNODE* b = dag_subdag(ds, d, label(d, "A")->updptr);
    ASSERT_NE(b, nullptr);
    VALNODE* back = valnode_make(ds, VT_DAG, 1, 0);
    val_set_ptr(back, d->headlvn);
    // The update counter is bumped and the DAG touched before the back value is added to A's node.
    update_bump(ds, 1);
    dag_touch(ds, d);
    dag_add_value(ds, d, b->updptr, back, true);
    // el and n start as junk to show that a failed ordering resets them to null and zero.
    DagElement** el = reinterpret_cast<DagElement**>(1);
    uint16_t n = 9;
    EXPECT_EQ(order_dag_elements(ds, d, el, n), 0);
    EXPECT_EQ(el, nullptr);
    EXPECT_EQ(n, 0);
    // A null DAG is refused the same way.
    EXPECT_EQ(order_dag_elements(ds, nullptr, el, n), 0);
    // An extended path over it has no places rather than running for ever.
    EXPECT_EQ(truth("(bool (cmpv (px A ANY* B) unify (v x)))", top(d)), 0);
}

class RulesMatch : public RulesTest
{
  protected:
    // Every rs field the match tests set is reset along with the table, so none of it carries into
    // the next test on rs.
    void TearDown() override
    {
        rs.match_constituent = {nullptr, nullptr};
        rs.result_labels = nullptr;
        rs.result_label_count = 0;
        rs.match_record_indexes = false;
        match_table_reset(rs);
        RulesTest::TearDown();
    }
};

TEST_F(RulesMatch, FindOrAddSharesEqualValues)
{
    // PRED lists K1 and a negated K2, which the result-label checks at the end read; B and E share
    // one node, and D has the same first label, C, as B.
    DHNODE* d =
        build("[PRED: {K1 !K2}, A: x, B: #1=[C: y], E: #1, D: [C: z], F: [G: w], K1: a, K2: b, K3: c]");
    rs.match_constituent = {d, nullptr};
    match_table_reset(rs);
    match_indexes_reset();
    rs.match_record_indexes = true;
    int a = match_find_or_add(rs, 1, sym.id("A"));
    // Table indexes start at 1; entry 0 is always null.
    EXPECT_EQ(a, 1);
    EXPECT_EQ(match_find_or_add(rs, 1, sym.id("A")), a);
    int b = match_find_or_add(rs, 2, sym.id("B"));
    EXPECT_EQ(b, 2);
    EXPECT_EQ(match_find_or_add(rs, 3, sym.id("E")), b); // the same nested structure
    EXPECT_EQ(match_find_or_add(rs, 3, sym.id("D")), b); // a structure with the same first label
    EXPECT_EQ(match_find_or_add(rs, 3, sym.id("F")), 3);
    // Sharing follows the value found, not the first argument: A under a different number still
    // gives entry 1.
    EXPECT_EQ(match_find_or_add(rs, 2, sym.id("A")), a); // the same value node
    // A missing label still gets a new entry, with a null value.
    int missing = match_find_or_add(rs, 4, sym.id("NOPE"));
    EXPECT_EQ(missing, 4);
    EXPECT_EQ(match_entry(rs, missing)->value, nullptr);
    EXPECT_EQ(match_table_count(rs), 4);
    EXPECT_EQ(match_indexes_count(), 4);
    EXPECT_EQ(match_entry(rs, 0), nullptr);

    // With result labels, the start symbol's atoms must name the key (or its negation).
    uint32_t saved = run_settings().start_symbol;
    run_settings().start_symbol = sym.id("PRED");
    const symbol_id labels[] = {sym.id("K1"), sym.id("K2"), sym.id("K3")};
    rs.result_labels = labels;
    rs.result_label_count = 3;
    EXPECT_GT(match_find_or_add(rs, 5, sym.id("K1")), 0);
    EXPECT_GT(match_find_or_add(rs, 5, sym.id("K2")), 0);
    // K3 is not named in PRED's atoms, so no entry is made and 0 comes back.
    EXPECT_EQ(match_find_or_add(rs, 5, sym.id("K3")), 0);
    run_settings().start_symbol = saved;
}

TEST_F(RulesMatch, EachRulesStateKeepsItsOwnTable)
{
    // other uses the same DAG store as rs but a separate match table.
    RulesState other;
    other.dag = &ds;
    DHNODE* d = build("[A: x, B: y]");
    DHNODE* e = build("[A: z]");
    rs.match_constituent = {d, nullptr};
    other.match_constituent = {e, nullptr};
    match_table_reset(rs);
    EXPECT_EQ(match_find_or_add(rs, 1, sym.id("A")), 1);
    EXPECT_EQ(match_find_or_add(rs, 2, sym.id("B")), 2);
    EXPECT_EQ(match_find_or_add(other, 1, sym.id("A")), 1);
    EXPECT_EQ(match_table_count(rs), 2);
    EXPECT_EQ(match_table_count(other), 1);
    ASSERT_NE(match_entry(other, 1), nullptr);
    // Each entry holds the value seen at A in its own constituent: z for other, x for rs.
    EXPECT_EQ(match_entry(other, 1)->value, dag_seen_value(ds, e, label(e, "A")->updptr));
    EXPECT_EQ(match_entry(rs, 1)->value, dag_seen_value(ds, d, label(d, "A")->updptr));
    // Resetting one state's table leaves the other's two entries.
    match_table_reset(other);
    EXPECT_EQ(match_table_count(other), 0);
    EXPECT_EQ(match_table_count(rs), 2);
}

TEST_F(RulesMatch, SelectWordDagOnlyInGeneration)
{
    DHNODE* d = build("[A: [CAT: NP], B: [CAT: VP]]");
    DagElement** el = nullptr;
    uint16_t n = 0;
    ASSERT_EQ(order_dag_elements(ds, d, el, n), 1);
    select_word_dag_source(rs, d, el, n);
    // Outside generation mode select_word_dag refuses even a valid element.
    run_settings().generation_mode = 0;
    EXPECT_EQ(select_word_dag(rs, 2), 0);
    run_settings().generation_mode = 1;
    EXPECT_EQ(select_word_dag(rs, 0), 0);
    // Element numbers run from 1 to n, so 0 and n + 1 are refused.
    EXPECT_EQ(select_word_dag(rs, n + 1), 0);
    ASSERT_EQ(select_word_dag(rs, 2), 1);
    // Element 2 hangs under A or B; the selected word is that structure.
    bool under_a = el[2]->parents->label == sym.id("A");
    EXPECT_EQ(truth("(bool (cmpv (p w CAT) ident (v NP)))", top(d)), under_a ? 1 : 0);
    EXPECT_EQ(truth("(bool (cmpv (p w CAT) ident (v VP)))", top(d)), under_a ? 0 : 1);
    run_settings().generation_mode = 0;
    // The source is cleared and the generation mode restored so later tests see neither.
    select_word_dag_source(rs, nullptr, nullptr, 0);
    dag_elements_free(el, n);
}

// Two rules states side by side: each keeps its own selected word, descent mode and error, and
// the arena's release forgets each one's selection; a state that goes takes its hook along.
TEST_F(RulesPaths, EachRulesStateKeepsItsOwnSelectionModeAndError)
{
    DHNODE* d = build("[A: [CAT: NP], B: [CAT: VP]]");
    RulesState other;
    other.dag = &ds;
    selected_word_set(rs, place(d, "(p a A)"));
    selected_word_set(other, place(d, "(p a B)"));
    // With descent mode 0, other does not make missing features; rs keeps its own mode.
    other.descent_mode = 0;
    {
        // gone sets a selection and is destroyed at the end of this block, before the arena is
        // released below.
        RulesState gone;
        gone.dag = &ds;
        selected_word_set(gone, place(d, "(p a A)"));
    }
    struct Row {
        RulesState* state;
        const char* category;
    } const rows[] = {{&rs, "NP"}, {&other, "VP"}};
    for (const Row& r : rows) {
        uintptr_t v = 0;
        std::string test = std::string("(bool (cmpv (p w CAT) ident (v ") + r.category + ")))";
        EXPECT_EQ(FERun(*r.state, &v, holder(test), top(d), nullptr), RK_BOOLEAN) << r.category;
        EXPECT_EQ(v, 1u) << r.category;
    }
    // A missing feature is made only where the descent mode says so.
    uintptr_t v = 0;
    ASSERT_EQ(FERun(other, &v, holder("(p w NEW)"), top(d), nullptr), RK_DAG);
    // The label B is checked before its subdag is searched; NEW must not have been made there.
    EXPECT_EQ(label(d, "B") ? lv_find(dag_subdag(ds, d, label(d, "B")->updptr), sym.id("NEW")) : nullptr,
              nullptr);
    ASSERT_EQ(FERun(rs, &v, holder("(p w NEW)"), top(d), nullptr), RK_DAG);
    EXPECT_NE(lv_find(dag_subdag(ds, d, label(d, "A")->updptr), sym.id("NEW")), nullptr);
    // An error stays with the state it happened in.
    EXPECT_EQ(FERun(other, nullptr, holder("(const 1)"), nullptr, nullptr), RK_FAIL);
    // Running with null pointers fails, and the error code is recorded in other only.
    EXPECT_EQ(other.fe_error, -19);
    EXPECT_EQ(rs.fe_error, 0);
    // Releasing the arena clears the selected word of both states still alive.
    FREHPS(ds.arena, 0, 1);
    EXPECT_EQ(rs.selected_word, nullptr);
    EXPECT_EQ(other.selected_word, nullptr);
}

} // namespace
