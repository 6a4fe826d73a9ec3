#include <algorithm>
#include <iterator>
#include <set>
#include <vector>

#include "engine/dag/goodulst.h"
#include "engine/dag/unify.h"
#include "engine/tests/dag_testutil.h"

namespace
{

class DagUnify : public DagTest
{
  protected:
    // Unifies the values of X in two DAGs built from text; returns the result and A's view.
    std::pair<uint16_t, std::string> unify_x(const std::string& a, const std::string& b, int mode,
                                             int both = 1)
    {
        DHNODE* da = build(a);
        DHNODE* db = build(b);
        uint16_t r = dag_unify(ds, da, db, label(da, "X")->updptr, label(db, "X")->updptr, 1, mode, both);
        return {r, show(da)};
    }
};

struct UnifyRow {
    const char* a;
    const char* b;
    uint16_t strict;         // result in strict mode
    const char* strict_view; // A after a strict unification (null: unchanged)
    const char* lax_view;    // A after a lax unification (null: unchanged)
};

TEST_F(DagUnify, ValueTableInBothModes)
{
    const UnifyRow rows[] = {
        // special atoms
        {"[X: ANY]", "[X: a]", UNIFY_OK, "[X: a]", "[X: a]"},
        {"[X: a]", "[X: ANY]", UNIFY_OK, "[X: a]", "[X: a]"},
        {"[X: OPT]", "[X: ANY]", UNIFY_OK, "[X: ANY]", "[X: ANY]"},
        {"[X: ANY]", "[X: OPT]", UNIFY_OK, "[X: ANY]", "[X: ANY]"},
        {"[X: ANY]", "[X: DELETE]", UNIFY_OK, "[X: ANY]", "[X: ANY]"},
        {"[X: DELETE]", "[X: ANY]", UNIFY_OK, "[X: DELETE]", "[X: DELETE]"},
        {"[X: DELETE]", "[X: a]", UNIFY_OK, "[X: a]", "[X: a]"},
        {"[X: NONE]", "[X: NONE]", UNIFY_OK, "[X: NONE]", "[X: NONE]"},
        {"[X: NONE]", "[X: a]", UNIFY_FAIL, nullptr, nullptr},
        {"[X: a]", "[X: NONE]", UNIFY_FAIL, nullptr, nullptr},
        {"[X: NONE]", "[X: ANY]", UNIFY_FAIL, nullptr, nullptr},
        {"[X: a]", "[X: b]", UNIFY_FAIL, nullptr, nullptr},
        {"[X: ANY]", "[X: [Y: a]]", UNIFY_OK, "[X: [Y: a]]", "[X: [Y: a]]"},
        // sets
        {"[X: {a b}]", "[X: {b c}]", UNIFY_OK, "[X: b]", "[X: b]"},
        {"[X: {a b c}]", "[X: {c b}]", UNIFY_OK, "[X: {b c}]", "[X: {b c}]"},
        {"[X: {a b}]", "[X: {c}]", UNIFY_FAIL, nullptr, nullptr},
        {"[X: a]", "[X: {a b}]", UNIFY_OK, "[X: a]", "[X: a]"},
        {"[X: {a b}]", "[X: c]", UNIFY_FAIL, nullptr, nullptr},
        {"[X: a]", "[X: {+ b c}]", UNIFY_OK, "[X: {+ b c a}]", "[X: {+ b c a}]"},
        {"[X: {+ c a}]", "[X: {+ b a}]", UNIFY_OK, "[X: {+ c b a}]", "[X: {+ c b a}]"},
        {"[X: {+ a c}]", "[X: {+ c a}]", UNIFY_OK, "[X: {+ c a}]", "[X: {+ c a}]"},
        {"[X: {= a b}]", "[X: {= a b}]", UNIFY_FAIL, nullptr, nullptr},
        {"[X: {a b}]", "[X: {+ a b}]", UNIFY_FAIL, nullptr, nullptr},
        // strings, lists, expressions
        {"[X: \"abcdef\"]", "[X: \"abcdef\"]", UNIFY_OK, nullptr, nullptr},
        {"[X: \"abc\"]", "[X: \"abd\"]", UNIFY_FAIL, nullptr, nullptr},
        {"[X: <a>]", "[X: <b>]", UNIFY_OK, "[X: <b a>]", "[X: <b a>]"},
        {"[X: expr(05 01)]", "[X: expr(05 02)]", UNIFY_FAIL, nullptr, nullptr},
        // nested levels: labels only B has come in front
        {"[X: [P: a]]", "[X: [Q: b]]", UNIFY_OK, "[X: [Q: b, P: a]]", "[X: [Q: b, P: a]]"},
        {"[X: [P: a]]", "[X: [P: b]]", UNIFY_FAIL, nullptr, nullptr},
        {"[X: [P: a]]", "[X: a]", UNIFY_FAIL, nullptr, nullptr},
    };
    for (const UnifyRow& r : rows) {
        auto [sr, sv] = unify_x(r.a, r.b, UNIFY_STRICT);
        EXPECT_EQ(sr, r.strict) << r.a << " & " << r.b;
        EXPECT_EQ(sv, r.strict_view ? r.strict_view : r.a) << "strict " << r.a << " & " << r.b;
        auto [lr, lv] = unify_x(r.a, r.b, UNIFY_LAX);
        EXPECT_EQ(lr, UNIFY_OK) << "lax " << r.a << " & " << r.b;
        EXPECT_EQ(lv, r.lax_view ? r.lax_view : r.a) << "lax " << r.a << " & " << r.b;
    }
}

TEST_F(DagUnify, TestOnlyWritesNothing)
{
    DHNODE* a = build("[X: ANY, Y: [P: a]]");
    DHNODE* b = build("[X: b, Y: [Q: c]]");
    uint16_t n = ds.update_number;
    EXPECT_EQ(dag_unify_chains(ds, a, b, nullptr, nullptr, a->headlvn, b->headlvn, 0, UNIFY_STRICT, 1),
              UNIFY_OK);
    EXPECT_EQ(ds.update_number, n);
    EXPECT_EQ(show(a), "[X: ANY, Y: [P: a]]");
}

TEST_F(DagUnify, CounterIsGivenBackOnlyWhenNothingWasWritten)
{
    DHNODE* a = build("[X: a, Y: b]");
    DHNODE* b = build("[X: a, Y: b]");
    uint16_t n = ds.update_number;
    EXPECT_EQ(dag_unify_chains(ds, a, b, nullptr, nullptr, a->headlvn, b->headlvn, 1, UNIFY_STRICT, 1),
              UNIFY_OK);
    EXPECT_EQ(ds.update_number, n);

    // X is written (ANY gives way to c), then Y conflicts: the trial's writes stay invisible.
    DHNODE* c = build("[X: ANY, Y: a]");
    DHNODE* d = build("[X: c, Y: b]");
    n = ds.update_number;
    EXPECT_EQ(dag_unify_chains(ds, c, d, nullptr, nullptr, c->headlvn, d->headlvn, 1, UNIFY_STRICT, 1),
              UNIFY_FAIL);
    EXPECT_EQ(ds.update_number, n + 1);
    EXPECT_EQ(show(c), "[X: ANY, Y: a]");
    EXPECT_EQ(show(d), "[X: c, Y: b]");
    // Later writes under new numbers do not bring them back.
    update_bump(ds, 1);
    dag_touch(ds, c);
    EXPECT_EQ(show(c), "[X: ANY, Y: a]");
}

TEST_F(DagUnify, StrictWithBothShowsTheResultToBothLaxOnlyToTheFirst)
{
    for (int mode : {UNIFY_STRICT, UNIFY_LAX}) {
        DHNODE* a = build("[X: ANY, P: a]");
        DHNODE* b = build("[X: b, Q: c]");
        int b_count = b->count;
        LVNODE* b_top = b->headlvn;
        ASSERT_EQ(dag_unify_chains(ds, a, b, nullptr, nullptr, a->headlvn, b->headlvn, 1, mode, 1), UNIFY_OK);
        EXPECT_EQ(show(a), "[Q: c, X: b, P: a]");
        if (mode == UNIFY_STRICT) {
            EXPECT_EQ(show(b), "[Q: c, X: b, P: a]");
        } else {
            EXPECT_EQ(b->count, b_count);
            EXPECT_EQ(b->headlvn, b_top);
            EXPECT_EQ(show(b), "[X: b, Q: c]");
        }
    }
}

TEST_F(DagUnify, AddedLabelsShareTheSecondDagsRing)
{
    DHNODE* a = build("[X: a]");
    DHNODE* b = build("[X: a, Y: b]");
    ASSERT_EQ(dag_unify_chains(ds, a, b, nullptr, nullptr, a->headlvn, b->headlvn, 1, UNIFY_STRICT, 1),
              UNIFY_OK);
    EXPECT_EQ(label(a, "Y")->updptr, label(b, "Y")->updptr);
    // A later write through B's ring under a number both see shows in both.
    update_bump(ds, 1);
    dag_touch(ds, a);
    dag_touch(ds, b);
    dag_add_value(ds, b, label(b, "Y")->updptr, valnode_make(ds, VT_ATOM, 1, sym.id("d")), true);
    EXPECT_EQ(show(a), "[Y: d, X: a]");
}

TEST_F(DagUnify, ValuesOfADecodersHolderAreCopiedNotShared)
{
    DHNODE* a = build("[X: a]");
    DHNODE* holder = build("[^0: b, Y: c]"); // first label id 0: a stored value's holder
    ASSERT_EQ(dag_unify_chains(ds, a, holder, nullptr, nullptr, a->headlvn, holder->headlvn, 1, UNIFY_LAX, 0),
              UNIFY_OK);
    EXPECT_EQ(show(a), "[Y: c, ^0: b, X: a]");
    EXPECT_NE(label(a, "Y")->updptr, label(holder, "Y")->updptr);
}

TEST_F(DagUnify, SharedRingsAreJoinedAndLaterWritesSeenThroughBoth)
{
    DHNODE* a = build("[FS: [X: ANY]]");
    DHNODE* b = build("[FS: [X: ANY]]");
    label(b, "FS")->updptr->flags |= UPD_SHARED;
    LVNODE* xa = val_chain(dag_seen_value(ds, a, label(a, "FS")->updptr));
    LVNODE* xb = val_chain(dag_seen_value(ds, b, label(b, "FS")->updptr));
    xb->updptr->flags |= UPD_SHARED;
    ASSERT_EQ(dag_unify(ds, a, b, xa->updptr, xb->updptr, 1, UNIFY_STRICT, 1), UNIFY_OK);
    // Both rings now forward to one free version; a write to it is seen by both.
    update_bump(ds, 1);
    dag_touch(ds, a);
    dag_touch(ds, b);
    int f = 0;
    UPDNODE* shared = dag_get_value(ds, a, xa->updptr, f);
    ASSERT_EQ(f, 1);
    dag_add_value(ds, a, shared, valnode_make(ds, VT_ATOM, 1, sym.id("c")), false);
    EXPECT_EQ(show(a), "[FS: [X: c]]");
    EXPECT_EQ(show(b), "[FS: [X: c]]");
}

TEST_F(DagUnify, SetUnionHasNoRepeatsWhateverTheOrder)
{
    DHNODE* a = build("[X: {+ a b a c}]");
    DHNODE* b = build("[X: {+ c b d}]");
    VALNODE* u = set_union(ds, dag_seen_value(ds, a, label(a, "X")->updptr),
                           dag_seen_value(ds, b, label(b, "X")->updptr));
    ASSERT_EQ(u->length, 4);
    std::set<symbol_id> atoms;
    for (int i = 0; i < u->length; ++i)
        atoms.insert(val_set_atom_at(u, i));
    EXPECT_EQ(atoms.size(), 4u);
    // Sorted (descending) inputs keep the merge order.
    DHNODE* c = build("[X: {+ d b}]");
    DHNODE* d = build("[X: {+ c b a}]");
    u = set_union(ds, dag_seen_value(ds, c, label(c, "X")->updptr),
                  dag_seen_value(ds, d, label(d, "X")->updptr));
    std::vector<symbol_id> got;
    for (int i = 0; i < u->length; ++i)
        got.push_back(val_set_atom_at(u, i));
    EXPECT_EQ(got, (std::vector<symbol_id>{sym.id("d"), sym.id("c"), sym.id("b"), sym.id("a")}));
}

TEST_F(DagUnify, Subsumption)
{
    struct Row {
        const char* g;
        const char* s;
        int expected;
    } rows[] = {
        {"[X: ANY]", "[X: a]", 1},
        {"[X: a]", "[X: ANY]", 0},
        {"[X: a]", "[X: a, Y: b]", 1},
        {"[X: a, Y: b]", "[X: a]", 0},
        {"[X: NONE]", "[X: NONE]", 1},
        {"[X: NONE]", "[X: a]", 0},
        {"[X: a]", "[X: {+ a b}]", 1},
        {"[X: {+ a}]", "[X: {+ a b}]", 1},
        {"[X: {a b c}]", "[X: {a b}]", 1},
        {"[X: {a b}]", "[X: {a b c}]", 0},
        {"[X: {a b}]", "[X: b]", 1},
        {"[X: {= a b}]", "[X: {= b a}]", 1},
        {"[X: \"ab\"]", "[X: \"ab\"]", 1},
        {"[X: [P: ANY]]", "[X: [P: a, Q: b]]", 1},
        {"[X: [P: a, Q: b]]", "[X: [P: ANY]]", 0},
        {"[X: <a ANY>]", "[X: <b a>]", 1},
        {"[X: <a a>]", "[X: <a b>]", 0},
        {"[X: <a b c>]", "[X: <a b>]", 0},
        {"[X: expr(05)]", "[X: expr(05)]", 0},
    };
    for (const auto& r : rows) {
        DHNODE* g = build(r.g);
        DHNODE* s = build(r.s);
        EXPECT_EQ(dag_subsumes(ds, g, s, 1, nullptr, nullptr, 1), r.expected) << r.g << " over " << r.s;
    }
}

TEST_F(DagUnify, StepsAndPaths)
{
    DHNODE* d = build("[X: [P: a], S: \"text\", O: OPT]");
    DAGREF top{d, nullptr};
    EXPECT_EQ(dag_step(ds, &top, sym.id("ANY"), 1, 1), nullptr); // ANY never creates
    EXPECT_EQ(dag_step(ds, &top, sym.id("Q"), 0, 1), nullptr);
    DAGREF* x = dag_step(ds, &top, sym.id("X"), 0, 1);
    ASSERT_NE(x, nullptr);
    DAGREF* q = dag_step(ds, x, sym.id("Q"), 1, 1);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(show(d), "[X: [Q: OPT, P: a], S: \"text\", O: OPT]");
    DAGREF* o = dag_step(ds, &top, sym.id("O"), 0, 1);
    ASSERT_NE(dag_step(ds, o, sym.id("P"), 1, 0), nullptr);
    EXPECT_EQ(show(d), "[X: [Q: OPT, P: a], S: \"text\", O: [P: OPT]]");

    struct PathRow {
        std::vector<const char*> path;
        int create;
        uint16_t status;
    } rows[] = {
        {{"X", "P"}, 0, UNIFY_OK},
        {{"S", "P"}, 0, PATH_BLOCKED}, // through a string
        {{"X", "Z"}, 0, PATH_MISSING}, // last label missing
        {{"Z", "P"}, 0, PATH_BLOCKED}, // missing at the top level
    };
    for (const auto& r : rows) {
        std::vector<symbol_id> ids;
        for (const char* n : r.path)
            ids.push_back(sym.id(n));
        ids.push_back(0);
        uint16_t st = 0;
        path_begin(d, ids.data());
        path_follow(ds, d->headlvn, nullptr, st, 0, r.create);
        EXPECT_EQ(st, r.status) << r.path[0] << "/" << r.path[1];
    }
    std::vector<symbol_id> path = {sym.id("X"), sym.id("Y"), sym.id("Z"), 0};
    uint16_t st = 0;
    path_begin(d, path.data());
    LVNODE* made = path_follow(ds, d->headlvn, nullptr, st, 1, 1);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(st, UNIFY_OK);
    EXPECT_EQ(show(d), "[X: [Y: [Z: <>], Q: OPT, P: a], S: \"text\", O: [P: OPT]]");
}

TEST_F(DagUnify, PathsAreCreatedBelowSoftValuesAndMissingLabels)
{
    struct Row {
        const char* dag;
        std::vector<const char*> path;
        int leaf_list;
        uint16_t status;
        const char* after;
    } rows[] = {
        {"[X: ANY]", {"X", "Y"}, 0, UNIFY_OK, "[X: [Y: ANY]]"},
        {"[X: OPT]", {"X", "Y", "Z"}, 1, UNIFY_OK, "[X: [Y: [Z: <>]]]"},
        {"[X: [P: a]]", {"X", "Y"}, 0, UNIFY_OK, "[X: [Y: ANY, P: a]]"},
        {"[X: [P: a]]", {"X", "P"}, 0, UNIFY_OK, "[X: [P: a]]"},
        {"[X: DELETE]", {"X", "Y"}, 0, PATH_BLOCKED, "[X: DELETE]"},
        {"[X: a]", {"X", "Y"}, 0, PATH_BLOCKED, "[X: a]"},
        {"[X: a]", {"Z", "Y"}, 0, PATH_BLOCKED, "[X: a]"}, // the top level is never extended
    };
    for (const Row& r : rows) {
        DHNODE* d = build(r.dag);
        std::vector<symbol_id> ids;
        for (const char* n : r.path)
            ids.push_back(sym.id(n));
        ids.push_back(0);
        uint16_t st = 0;
        path_begin(d, ids.data());
        LVNODE* got = path_follow(ds, d->headlvn, nullptr, st, r.leaf_list, 1);
        EXPECT_EQ(st, r.status) << r.dag << " " << r.path[1];
        EXPECT_EQ(got != nullptr, r.status == UNIFY_OK) << r.dag;
        if (got) {
            EXPECT_EQ(got->label, ids[ids.size() - 2]) << r.dag;
        }
        EXPECT_EQ(show(d), r.after) << r.dag << " " << r.path[1];
    }
}

TEST_F(DagUnify, PathUnifyAttachesListElements)
{
    DHNODE* a = build("[X: [L: <a>]]");
    DHNODE* b = build("[Y: c]");
    std::vector<symbol_id> pa = {sym.id("X"), sym.id("L"), 0}, pb = {sym.id("Y"), 0};
    EXPECT_EQ(path_unify(ds, a, pa.data(), b, pb.data(), 1, UNIFY_STRICT, 1, 0, 3), 1);
    EXPECT_EQ(show(a), "[X: [L: <c a>]]");
    std::vector<symbol_id> missing_last = {sym.id("X"), sym.id("Z"), 0};
    EXPECT_EQ(path_unify(ds, a, missing_last.data(), b, pb.data(), 0, UNIFY_STRICT, 0, 0, 0),
              1);                                                                       // nothing to do
    EXPECT_EQ(path_unify(ds, a, pb.data(), b, pb.data(), 0, UNIFY_STRICT, 0, 0, 0), 0); // blocked at the top
}

TEST_F(DagUnify, Identity)
{
    DHNODE* a = build("[X: \"abcdef\", Y: \"abcdef\", Z: a]");
    DAGREF top{a, nullptr};
    DAGREF* x = dag_step(ds, &top, sym.id("X"), 0, 1);
    DAGREF* y = dag_step(ds, &top, sym.id("Y"), 0, 1);
    DAGREF* z = dag_step(ds, &top, sym.id("Z"), 0, 1);
    EXPECT_EQ(value_identical(x, y), 1);
    EXPECT_EQ(value_identical(x, z), 0);
    EXPECT_EQ(value_identical(nullptr, y), 0);
}

} // namespace

namespace
{

class DagCycles : public DagTest
{
};

TEST_F(DagCycles, CyclicStructuresUnifyAndCompareWithoutEnd)
{
    DHNODE* a = build("[X: #1=[P: #1, Q: ANY]]");
    DHNODE* b = build("[X: #2=[P: #2, Q: b]]");
    EXPECT_EQ(dag_unify(ds, a, b, label(a, "X")->updptr, label(b, "X")->updptr, 0, UNIFY_STRICT, 1),
              UNIFY_OK);
    EXPECT_EQ(dag_subsumes(ds, a, b, 1, nullptr, nullptr, 1), 1);
    EXPECT_EQ(dag_subsumes(ds, b, a, 1, nullptr, nullptr, 1), 0);
    EXPECT_EQ(dag_unify(ds, a, b, label(a, "X")->updptr, label(b, "X")->updptr, 1, UNIFY_STRICT, 1),
              UNIFY_OK);
    EXPECT_EQ(show(a), "[X: #1=[P: #1, Q: b]]");
}

// Each level reaches the next through two labels that share it, so the number of paths to the
// deepest level doubles with every level; each pair of places is still compared once.
TEST_F(DagCycles, SharedLevelsAreComparedOnceWhateverTheNumberOfPaths)
{
    auto ladder = [](int levels, const char* leaf) {
        std::string s = "[X: ";
        for (int i = 1; i < levels; ++i)
            s += "#" + std::to_string(i) + "=[P: ";
        s += "#" + std::to_string(levels) + "=" + leaf;
        for (int i = levels - 1; i >= 1; --i)
            s += ", Q: #" + std::to_string(i + 1) + "]";
        return s + "]";
    };
    DHNODE* a = build(ladder(40, "ANY"));
    DHNODE* b = build(ladder(40, "b"));
    DHNODE* c = build(ladder(40, "c"));
    EXPECT_EQ(dag_subsumes(ds, a, b, 1, nullptr, nullptr, 1), 1);
    EXPECT_EQ(dag_subsumes(ds, b, a, 1, nullptr, nullptr, 1), 0);
    EXPECT_EQ(dag_unify_chains(ds, b, c, nullptr, nullptr, b->headlvn, c->headlvn, 0, UNIFY_STRICT, 1),
              UNIFY_FAIL);
    EXPECT_EQ(dag_unify_chains(ds, a, b, nullptr, nullptr, a->headlvn, b->headlvn, 0, UNIFY_STRICT, 1),
              UNIFY_OK);
    EXPECT_EQ(dag_unify_chains(ds, a, b, nullptr, nullptr, a->headlvn, b->headlvn, 1, UNIFY_STRICT, 1),
              UNIFY_OK);
    EXPECT_EQ(show(a), show(build(ladder(40, "b"))));
}

// A pair's settled result belongs to that pair alone (a shared level met with two different
// partners, on either side, many pairs in one comparison) and to the comparison that settled it.
TEST_F(DagCycles, SettledPairsAnswerOnlyTheirOwnPairAndOnlyOnce)
{
    auto many = [](int n, const char* last_g, const char* last_s) {
        std::string g = "[X: [", s = "[X: [";
        for (int i = 1; i <= n; ++i) {
            std::string l = "L" + std::to_string(i);
            g += (i > 1 ? ", " : "") + l +
                 (i == 1   ? ": #1=[P: ANY]"
                  : i == n ? std::string(": [P: ") + last_g + "]"
                           : ": #1");
            s += (i > 1 ? ", " : "") + l + ": [P: " + (i == n ? last_s : "a") + ", Q: " + l + "]";
        }
        return std::pair{g + "]]", s + "]]"};
    };
    struct Row {
        std::string g, s;
        int expected;
    } rows[] = {
        {"[X: [L1: #1=[P: a], L2: #1]]", "[X: [L1: [P: a], L2: [P: b]]]", 0},
        {"[X: [L1: [P: ANY], L2: [P: b]]]", "[X: [L1: #1=[P: a], L2: #1]]", 0},
        {"[X: [L1: #1=[P: a], L2: #1]]", "[X: [L1: [P: a], L2: [P: a]]]", 1},
        {many(200, "a", "b").first, many(200, "a", "b").second, 0},
        {many(200, "ANY", "b").first, many(200, "ANY", "b").second, 1},
    };
    for (const Row& r : rows) {
        DHNODE* g = build(r.g);
        DHNODE* s = build(r.s);
        EXPECT_EQ(dag_subsumes(ds, g, s, 1, nullptr, nullptr, 1), r.expected) << r.g << " over " << r.s;
    }

    // The same versions compared again after a write below them: the first answer no longer holds.
    DHNODE* g = build("[X: [P: b]]");
    DHNODE* s = build("[X: [P: a]]");
    EXPECT_EQ(dag_subsumes(ds, g, s, 1, nullptr, nullptr, 1), 0);
    VALNODE* level = dag_seen_value(ds, s, label(s, "X")->updptr);
    ASSERT_TRUE(level && level->type == VT_DAG);
    update_bump(ds, 1);
    dag_touch(ds, s);
    dag_add_value(ds, s, lv_find(val_chain(level), sym.id("P"))->updptr,
                  valnode_make(ds, VT_ATOM, 1, sym.id("b")), true);
    ASSERT_EQ(show(s), "[X: [P: b]]");
    EXPECT_EQ(dag_seen_value(ds, s, label(s, "X")->updptr), level);
    EXPECT_EQ(dag_subsumes(ds, g, s, 1, nullptr, nullptr, 1), 1);
}

// A list that holds itself as an element (a tag inside its own definition).
TEST_F(DagCycles, ListsThatHoldThemselvesCompareWithoutEnd)
{
    DHNODE* a = build("[X: #1=<ANY #1>]");
    DHNODE* b = build("[X: #2=<b #2>]");
    EXPECT_EQ(show(a), "[X: #1=<ANY #1>]");
    EXPECT_EQ(dag_subsumes(ds, a, b, 1, nullptr, nullptr, 1), 1);
    EXPECT_EQ(dag_subsumes(ds, b, a, 1, nullptr, nullptr, 1), 0);
    EXPECT_EQ(dag_unify(ds, a, b, label(a, "X")->updptr, label(b, "X")->updptr, 0, UNIFY_STRICT, 1),
              UNIFY_OK);
}

// Merging two heads' visible lists gives both numbers of each, ascending, once: whether the lists
// lie one below the other, interleave, share numbers, come in runs, or one is far longer.
TEST_F(DagUnify, MergedVisibleListsHoldTheUnionOfBoth)
{
    auto range = [](int from, int to, int step) {
        std::vector<uint16_t> v;
        for (int k = from; k <= to; k += step)
            v.push_back(static_cast<uint16_t>(k));
        return v;
    };
    auto join = [](std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    auto head = [&](const std::vector<uint16_t>& list) {
        DHNODE* d = dhnode_new(ds, 0);
        d->count = static_cast<int16_t>(list.size());
        d->updnos = goodulst_set(ds, 65535, d->count, 0, 0);
        std::copy(list.begin(), list.end(), goodulst_get(ds, d->updnos));
        return d;
    };
    auto listed = [&](DHNODE* d) {
        const uint16_t* l = goodulst_get(ds, d->updnos);
        return std::vector<uint16_t>(l, l + d->count);
    };
    struct Row {
        std::vector<uint16_t> a, b;
    };
    const Row rows[] = {
        {{1, 2, 3}, {5, 6}},
        {{5, 6, 9}, {1, 2}},
        {{1, 4, 6}, {2, 4, 7, 9}},
        {{1, 2, 3, 7}, {3, 8}},
        {{2, 3}, {2, 3}},
        {{4}, range(1, 30, 1)},
        {range(2, 40, 2), range(41, 60, 1)},
        {range(41, 60, 1), range(2, 40, 2)},
        {range(2, 40, 2), range(1, 39, 2)},
        {range(1, 50, 1), {3, 17, 51}},
        // long runs left after the first one, of every length, ending at either list's end
        {join(range(1, 10, 1), {50}), range(11, 49, 1)},
        {join(range(11, 49, 1), {60}), join(range(1, 10, 1), range(50, 59, 1))},
        {{1, 3, 4, 8, 9, 10, 15, 16, 17, 18, 24, 25, 26, 27, 28, 40},
         {2, 5, 6, 7, 11, 12, 13, 14, 19, 20, 21, 22, 23, 29}},
        {range(1, 90, 3), range(1, 90, 2)},
        {join({1}, range(3, 70, 1)), {2, 70}},
    };
    for (const Row& r : rows) {
        std::vector<uint16_t> want;
        std::set_union(r.a.begin(), r.a.end(), r.b.begin(), r.b.end(), std::back_inserter(want));
        for (int mode : {UNIFY_LAX, UNIFY_STRICT}) {
            DHNODE* a = head(r.a);
            DHNODE* b = head(r.b);
            ASSERT_EQ(merge_update_lists(ds, a, b, mode, 1, 0), 1);
            EXPECT_EQ(listed(a), want)
                << "mode " << mode << ", lists of " << r.a.size() << " and " << r.b.size();
            EXPECT_EQ(listed(b), mode == UNIFY_STRICT ? want : r.b);
        }
    }
}

// Labels only the second DAG has join the first's level only when the second DAG sees a version
// of them; a label whose ring holds a number that only the first DAG lists stays out.
TEST_F(DagUnify, LabelsJoinedAreThoseTheSecondDagSees)
{
    enum Lister { NOBODY, SECOND, FIRST };
    struct Row {
        Lister lists_q;   // who lists the number Q was added under
        const char* view; // the first DAG after a strict unification of X
    };
    const Row rows[] = {
        {NOBODY, "[X: [P: a, R: c]]"},
        {SECOND, "[X: [P: a, Q: d, R: c]]"},
        {FIRST, "[X: [P: a, R: c]]"},
    };
    for (const Row& r : rows) {
        DHNODE* a = build("[X: [R: c]]");
        DHNODE* b = build("[X: [P: a]]");
        // Q goes into B's level under a number of its own, as a label shared from a DAG whose
        // writes only some heads list.
        update_bump(ds, 1);
        VALNODE* level = dag_seen_value(ds, b, label(b, "X")->updptr);
        LVNODE* q = lvnode_new(ds, sym.id("Q"), sym.id("d"));
        q->lvlink = val_chain(level);
        val_set_ptr(level, q);
        level->length = static_cast<int16_t>(level->length + 1);
        if (r.lists_q == SECOND)
            dag_touch(ds, b);
        if (r.lists_q == FIRST)
            dag_touch(ds, a);
        update_bump(ds, 1);
        ASSERT_EQ(dag_unify(ds, a, b, label(a, "X")->updptr, label(b, "X")->updptr, 1, UNIFY_STRICT, 0),
                  UNIFY_OK);
        EXPECT_EQ(show(a), r.view) << "Q listed by " << r.lists_q;
    }
}

// A unification that succeeds keeps every feature of both sides, also when one write of a trial
// goes to a place an earlier write of the same trial made: a level unified into a place it holds
// itself (on either side, shared or not, nested), or one tagged place reached through two labels.
// A head that saw the place before still sees it as it was.
TEST_F(DagCycles, EveryFeatureOfBothSidesSurvivesASecondWriteToOnePlace)
{
    struct Row {
        const char* a;
        const char* b;
        bool b_shared; // B's X place is marked shared
        bool top;      // the top levels are unified, not the values of X
        const char* after_a;
        const char* after_b; // B seeing the result
    };
    const Row rows[] = {
        {"[X: #1=[P: #1]]", "[X: [P: [Q: b], R: c]]", true, false, "[X: #1=[R: c, Q: b, P: #1]]",
         "[X: #1=[R: c, Q: b, P: #1]]"},
        {"[X: #1=[P: #1]]", "[X: [P: [Q: b], R: c]]", false, false, "[X: #1=[R: c, Q: b, P: #1]]",
         "[X: [P: [Q: b], R: c]]"},
        {"[X: #1=[P: #1, S: a]]", "[X: [P: [Q: b], R: c]]", true, false, "[X: #1=[R: c, Q: b, P: #1, S: a]]",
         "[X: #1=[R: c, Q: b, P: #1, S: a]]"},
        {"[X: #1=[S: a, P: #1]]", "[X: [R: c, P: [Q: b]]]", true, false, "[X: #1=[R: c, Q: b, S: a, P: #1]]",
         "[X: #1=[R: c, Q: b, S: a, P: #1]]"},
        {"[X: [Y: #1=[P: #1]]]", "[X: [Y: [P: [Q: b], R: c]]]", false, false,
         "[X: [Y: #1=[R: c, Q: b, P: #1]]]", "[X: [Y: [P: [Q: b], R: c]]]"},
        {"[X: [P: [Q: b], R: c]]", "[X: #1=[P: #1]]", false, false, "[X: #1=[Q: b, P: #1, R: c]]",
         "[X: #1=[Q: b, P: #1, R: c]]"},
        {"[X: #1=[P: #1]]", "[X: #2=[P: [Q: b, P: #2], R: c]]", false, false, "[X: #1=[R: c, Q: b, P: #1]]",
         "[X: #1=[R: c, Q: b, P: #1]]"},
        {"[X: #1=[P: a], Y: #1]", "[X: [Q: b], Y: [R: c]]", false, true, "[X: #1=[R: c, Q: b, P: a], Y: #1]",
         "[X: [Q: b], Y: [R: c]]"},
        {"[X: [X: #1=[P: a], Y: #1]]", "[X: [X: [Q: b], Y: [R: c]]]", false, false,
         "[X: [X: #1=[R: c, Q: b, P: a], Y: #1]]", "[X: [X: [Q: b], Y: [R: c]]]"},
    };
    for (const Row& r : rows) {
        DHNODE* a = build(r.a);
        DHNODE* b = build(r.b);
        if (r.b_shared)
            label(b, "X")->updptr->flags |= UPD_SHARED;
        DHNODE* before = head_copies_get(head_copy(ds, a));
        const std::string was = show(a);
        const uint16_t res =
            r.top ? dag_unify_chains(ds, a, b, nullptr, nullptr, a->headlvn, b->headlvn, 1, UNIFY_STRICT, 1)
                  : dag_unify(ds, a, b, label(a, "X")->updptr, label(b, "X")->updptr, 1, UNIFY_STRICT, 1);
        ASSERT_EQ(res, UNIFY_OK) << r.a << " & " << r.b;
        EXPECT_EQ(show(a), r.after_a) << r.a << " & " << r.b;
        EXPECT_EQ(show(b), r.after_b) << r.a << " & " << r.b;
        EXPECT_EQ(show(before), was) << r.a << " & " << r.b;
    }
}

// Places one side shares (a tag) and the other keeps apart: the unification holds only when what
// the other side keeps apart agrees, and then the shared place carries every feature of both. The
// answer and the features are the same whichever side comes first, at the top level or below it.
TEST_F(DagCycles, TaggedPlacesUnifyAlikeWhicheverSideComesFirst)
{
    struct Row {
        const char* a;
        const char* b;
        const char* a_then_b; // null: the unification fails
        const char* b_then_a;
    };
    const Row rows[] = {
        {"[X: [P: a], Y: [P: b]]", "[X: #1=[P: ANY], Y: #1]", nullptr, nullptr},
        {"[X: #1=[P: a], Y: #1]", "[X: [Q: b], Y: [R: c]]", "[X: #1=[R: c, Q: b, P: a], Y: #1]",
         "[X: #1=[Q: b, P: a, R: c], Y: #1]"},
        {"[X: #1=[P: ANY], Y: #1]", "[X: [Q: a], Y: [Q: b]]", nullptr, nullptr},
        {"[X: #1=[P: a], Y: #1]", "[X: [Q: b], Y: [P: b]]", nullptr, nullptr},
        {"[X: [P: a], Y: [P: a]]", "[X: #1=[P: ANY], Y: #1]", "[X: #1=[P: a], Y: #1]",
         "[X: #1=[P: a], Y: #1]"},
        {"[X: #1=[P: a], Y: #1]", "[X: #2=[Q: b], Y: #2]", "[X: #1=[Q: b, P: a], Y: #1]",
         "[X: #1=[P: a, Q: b], Y: #1]"},
        {"[X: #1=[P: ANY], Y: #1, Z: #1]", "[X: [P: a], Y: [Q: b], Z: [P: c]]", nullptr, nullptr},
        {"[X: #1=[P: ANY], Y: #1, Z: #1]", "[X: [P: a], Y: [Q: b], Z: [R: c]]",
         "[X: #1=[R: c, Q: b, P: a], Y: #1, Z: #1]", "[X: #1=[Q: b, P: a, R: c], Y: #1, Z: #1]"},
        {"[X: #1=[P: [Q: a]], Y: #1]", "[X: [P: [R: c]], Y: [P: [Q: b]]]", nullptr, nullptr},
    };
    for (const Row& r : rows) {
        for (bool swapped : {false, true}) {
            for (bool top : {true, false}) {
                auto nest = [top](std::string t) { return top ? t : "[W: " + t + "]"; };
                const std::string ta = nest(swapped ? r.b : r.a), tb = nest(swapped ? r.a : r.b);
                const char* want = swapped ? r.b_then_a : r.a_then_b;
                DHNODE* a = build(ta);
                DHNODE* b = build(tb);
                const uint16_t res = top ? dag_unify_chains(ds, a, b, nullptr, nullptr, a->headlvn,
                                                            b->headlvn, 1, UNIFY_STRICT, 1)
                                         : dag_unify(ds, a, b, label(a, "W")->updptr, label(b, "W")->updptr,
                                                     1, UNIFY_STRICT, 1);
                EXPECT_EQ(res, want ? UNIFY_OK : UNIFY_FAIL) << ta << " & " << tb;
                EXPECT_EQ(show(a), want ? nest(want) : ta) << ta << " & " << tb;
                if (!want) {
                    EXPECT_EQ(show(b), tb) << ta << " & " << tb;
                }
            }
        }
    }
}

} // namespace
