// The structure, list, set and string built-ins on one DAG: the truth value in both descent
// modes, and what the body (mode 1) leaves behind; mode 0 never changes anything.
#include <gtest/gtest.h>

#include "engine/dag/unify.h"
#include "engine/rules/builtins.h"
#include "engine/base/settings.h"
#include "engine/tests/rules_testutil.h"
#include "engine/tests/wiring_testutil.h"

namespace
{

const char* kStart =
    "[X: a, S: {+ a b c}, I: {a b}, T: \"hello\", D: \"42\", L: <[N: a, G: x] [N: b, G: x]>, "
    "F: [P: p, Q: q]]";

// An empty fixture that gives these tests their own name. The arena `ds`, the rules state `rs` and
// the helpers come from RulesTest.
class RulesBuiltins : public RulesTest
{
};

} // namespace

// Every row runs against a freshly built kStart, once per descent mode. The expected truth is the
// same in both modes, so mode 0 must answer what mode 1 would do without doing it.
TEST_F(RulesBuiltins, EachBuiltinInBothDescentModes)
{
    // One built-in call and its expected outcome.
    struct Row {
        const char* call;
        // The truth expected in both descent modes. For example, move_feature of X onto the
        // existing T is true and still leaves the DAG unchanged.
        int truth;
        const char* after; // mode 1; null: unchanged
    } rows[] = {
        {"(call move_feature (p a) (v X) (v Y))", 1,
         "[Y: a, S: {+ a b c}, I: {a b}, T: \"hello\", D: \"42\", L: <[N: a, G: x] [N: b, G: x]>, F: [P: p, "
         "Q: q]]"},
        {"(call move_feature (p a) (v Q) (v R))", 1, nullptr},
        {"(call move_feature (p a) (v X) (v T))", 1, nullptr},
        {"(call move_feature (p a F) (v P) (v Q))", 1, nullptr},
        {"(call gather_features (p a) (v {= X T Z}) (v G))", 1,
         "[X: DELETE, S: {+ a b c}, I: {a b}, T: DELETE, D: \"42\", L: <[N: a, G: x] [N: b, G: x]>, F: [P: "
         "p, Q: q], G: [X: a, T: \"hello\"]]"},
        {"(call gather_features (p a) (v {= Z}) (v G))", 1, nullptr},
        {"(call unifies_with (p a X) (v a))", 1, nullptr},
        {"(call unifies_with (p a X) (v b))", 0, nullptr},
        {"(call list_unify (p a L) (v NONE) (v [H: y]))", 1,
         "[X: a, S: {+ a b c}, I: {a b}, T: \"hello\", D: \"42\", L: <[H: y, N: a, G: x] [H: y, N: b, G: "
         "x]>, F: [P: p, Q: q]]"},
        {"(call list_unify (p a L) (v N) (v a))", 0, nullptr},
        {"(call list_unify_test (p a L) (v G) (v x))", 1, nullptr},
        {"(call list_unify_lax (p a L) (v G) (v x))", 1, nullptr},
        {"(call list_all_identical (p a L) (v G) (v x))", 1, nullptr},
        {"(call list_all_identical (p a L) (v N) (v a))", 0, nullptr},
        {"(call list_all_subsumed (p a L) (v NONE) (v [G: x]))", 1, nullptr},
        {"(call list_all_have (p a L) (v NONE) (v {= N Z}))", 1, nullptr},
        {"(call list_all_have (p a L) (v NONE) (v Z))", 0, nullptr},
        {"(call list_unify (p a X) (v NONE) (v a))", 0, nullptr},
        {"(call take_from_list (p a L) (v [N: b]) (v %4 NONE))", 1,
         "[X: a, S: {+ a b c}, I: {a b}, T: \"hello\", D: \"42\", L: <[N: a, G: x] DELETE>, F: [P: p, Q: "
         "q]]"},
        {"(call take_from_list (p a L) (v [N: c]) (v %4 NONE))", 0, nullptr},
        {"(call take_from_list (p a L) (v [N: b]) (v %4 X))", 0, nullptr},
        {"(call take_from_list (p a L) (v [N: b]) (p a F))", 1,
         "[X: a, S: {+ a b c}, I: {a b}, T: \"hello\", D: \"42\", L: <[N: a, G: x] DELETE>, F: [N: b, G: "
         "x]]"},
        {"(call sets_intersect (p a S) (v {+ c d}))", 1, nullptr},
        {"(call sets_intersect (p a S) (v {+ d e}))", 0, nullptr},
        {"(call sets_intersect (p a I) (v a))", 0, nullptr},
        {"(call intersect_into (p a S) (v {+ b c d}))", 1,
         "[X: a, S: {+ b c}, I: {a b}, T: \"hello\", D: \"42\", L: <[N: a, G: x] [N: b, G: x]>, F: [P: p, Q: "
         "q]]"},
        {"(call intersect_into (p a S) (v {+ d e}))", 0, nullptr},
        {"(call union_into (p a I) (v c))", 1,
         "[X: a, S: {+ a b c}, I: {a b c}, T: \"hello\", D: \"42\", L: <[N: a, G: x] [N: b, G: x]>, F: [P: "
         "p, Q: q]]"},
        {"(call remove_atoms (p a S) (v {a b c}))", 0, nullptr},
        {"(call remove_atoms (p a S) (v {d e}))", 1, nullptr},
        {"(call remove_atoms (p a S) (v a))", 1,
         "[X: a, S: {+ b c}, I: {a b}, T: \"hello\", D: \"42\", L: <[N: a, G: x] [N: b, G: x]>, F: [P: p, Q: "
         "q]]"},
        {"(call remove_atoms (p a I) (v {a d}))", 1,
         "[X: a, S: {+ a b c}, I: b, T: \"hello\", D: \"42\", L: <[N: a, G: x] [N: b, G: x]>, F: [P: p, Q: "
         "q]]"},
        {"(call map_atoms (p a S) (v {= a b}) (v {= x y}))", 1,
         "[X: a, S: {+ x y c}, I: {a b}, T: \"hello\", D: \"42\", L: <[N: a, G: x] [N: b, G: x]>, F: [P: p, "
         "Q: q]]"},
        {"(call map_atoms (p a S) (v {= a b}) (v {= x}))", 0, nullptr},
        {"(call string_length_is (p a T) (v \"<\") (v ^5))", 0, nullptr},
        {"(call string_length_is (p a T) (v \"<=\") (v ^5))", 1, nullptr},
        {"(call string_length_is (p a T) (v \"<x\") (v ^5))", 1, nullptr},
        {"(call string_length_is (p a T) (v \"=\") (v ^5))", 1, nullptr},
        {"(call string_length_is (p a T) (v \">\") (v ^4))", 1, nullptr},
        {"(call string_length_is (p a T) (v \">=\") (v ^6))", 0, nullptr},
        {"(call string_length_is (p a T) (v \"!\") (v ^5))", 0, nullptr},
        {"(call begins_with (p a T) (v \"xh\"))", 1, nullptr},
        {"(call begins_with (p a T) (v \"o\"))", 0, nullptr},
        {"(call ends_with (p a T) (v \"o\"))", 1, nullptr},
        {"(call ends_with (p a T) (v <\"x\" \"llo\">))", 1, nullptr},
        {"(call ends_with (p a T) (v <\"hello!\" \"hel\">))", 0, nullptr},
        {"(call concat_strings (p a) (v W) (v {= T D}))", 1,
         "[X: a, S: {+ a b c}, I: {a b}, T: \"hello\", D: \"42\", L: <[N: a, G: x] [N: b, G: x]>, F: [P: p, "
         "Q: q], W: \"hello42\"]"},
        {"(call concat_strings (p a) (v W) (v {= T X}))", 0, nullptr},
        {"(call copy_features (v NOPE) (p a F) (p a))", 1, nullptr},
        {"(call copy_features (v {= P Z}) (p a F) (p a))", 1,
         "[X: a, S: {+ a b c}, I: {a b}, T: \"hello\", D: \"42\", L: <[N: a, G: x] [N: b, G: x]>, F: [P: p, "
         "Q: q], P: p]"},
        {"(call push_into_list (p a F) (p a L))", 1,
         "[X: a, S: {+ a b c}, I: {a b}, T: \"hello\", D: \"42\", L: <[P: p, Q: q] [N: a, G: x] [N: b, G: "
         "x]>, F: DELETE]"},
        {"(call push_into_list (p a F) (p a X))", 0, nullptr},
        {"(call lift_feature (p a) (v F))", 1,
         "[P: p, Q: q, X: a, S: {+ a b c}, I: {a b}, T: \"hello\", D: \"42\", L: <[N: a, G: x] [N: b, G: "
         "x]>, F: DELETE]"},
        {"(call lift_feature (p a) (v X))", 0, nullptr},
        {"(call lift_feature (p a) (v Z))", 0, nullptr},
        {"(call wrap_value (p a X) (v W))", 1,
         "[X: [W: a], S: {+ a b c}, I: {a b}, T: \"hello\", D: \"42\", L: <[N: a, G: x] [N: b, G: x]>, F: "
         "[P: p, Q: q]]"},
        {"(call select_list_element (p a L) (v [N: b]))", 1, nullptr},
        {"(call select_list_element (p a L) (v [N: z]))", 0, nullptr},
    };
    // Modes form the outer loop: all rows run in mode 0 first, then all again in mode 1.
    for (int mode : {0, 1}) {
        for (const Row& r : rows) {
            // Empties the arena so each row builds its DAG afresh and sees nothing an earlier row
            // wrote.
            FREHPS(ds.arena, 0, 1);
            DHNODE* a = build(kStart);
            // The descent mode decides whether a call may write. Mode 0 only tests.
            rs.descent_mode = static_cast<uint16_t>(mode);
            // Wrapping the call in (bool ...) makes the run give a truth value rather than the
            // call's raw result.
            EXPECT_EQ(truth(std::string("(bool ") + r.call + ")", top(a)), r.truth)
                << r.call << " mode " << mode;
            // Mode 0 always expects kStart untouched. Mode 1 expects r.after, or kStart when the
            // row has none, as for unifies_with, which writes nothing even in mode 1.
            const char* want = mode == 1 && r.after ? r.after : kStart;
            EXPECT_EQ(show(a), want) << r.call << " mode " << mode;
        }
    }
}

// merge_into unifies the source into the target and deletes the source. A clash leaves the DAG as
// built.
TEST_F(RulesBuiltins, MergeIntoUnifiesIntoTheTargetAndDeletesTheSource)
{
    struct Row {
        const char* call;
        int truth;
        const char* after;
    } const rows[] = {
        {"(call merge_into (p a A) (p a B))", 1, "[A: DELETE, B: [P: p, Q: q], C: [P: z]]"},
        {"(call merge_into (p a A) (p a C))", 0, nullptr},
        {"(call merge_into (p a A) (px a {C B}))", 1, "[A: DELETE, B: [P: p, Q: q], C: [P: z]]"},
    };
    // A and C clash on P (p against z). A and B share no label, so they unify.
    const char* start = "[A: [P: p], B: [Q: q], C: [P: z]]";
    for (const Row& r : rows) {
        FREHPS(ds.arena, 0, 1);
        DHNODE* a = build(start);
        EXPECT_EQ(truth(std::string("(bool ") + r.call + ")", top(a)), r.truth) << r.call;
        // A null after-text means the start text must come back unchanged. For example, merging
        // into C fails and writes nothing.
        EXPECT_EQ(show(a), r.after ? r.after : start) << r.call;
    }
}

// A context and the selected-word DAG that looked at the moved value look at its new place.
TEST_F(RulesBuiltins, MovedValuesTakeTheContextsThatLookedAtThem)
{
    // After a move, a context that pointed at the moved value's old place must point at its new
    // place.
    struct Row {
        const char* call;
        const char* label; // a label of the new place that the old value lacked
    } const rows[] = {
        {"(call merge_into (p a A) (p a B))", "Q"},
        {"(call push_into_list (p a A) (p a L))", nullptr},
    };
    for (const Row& r : rows) {
        FREHPS(ds.arena, 0, 1);
        // L starts as an empty list so push_into_list has a target. B carries Q, which A lacks.
        DHNODE* a = build("[A: [P: p], B: [Q: q], L: <>]");
        rs.descent_mode = 1;
        // The update node of A's value before the move. The checks below compare against its ring.
        UPDNODE* old_place = label(a, "A")->updptr;
        // A separate context at the old place, passed into the run as the second context.
        DAGREF* b = dagref_new(ds, a, old_place);
        // The selected word gets its own reference to the same old place, so both kinds of holder
        // are checked.
        selected_word_set(rs, dagref_new(ds, a, old_place));
        ASSERT_EQ(truth(std::string("(bool ") + r.call + ")", top(a), b), 1) << r.call;
        for (DAGREF* ref : {b, rs.selected_word}) {
            ASSERT_NE(ref, nullptr) << r.call;
            // The reference's ring anchor must differ from the old place's, which shows it was
            // carried to the new place.
            EXPECT_NE(ring_anchor(ref->upd), ring_anchor(old_place)) << r.call;
            LVNODE* chain = dag_subdag(ds, ref->dag, ref->upd);
            // P is the moved value's own label, so it must be readable at the new place.
            EXPECT_NE(lv_find(chain, sym.id("P")), nullptr) << r.call;
            // Only merge_into has such a label. After merging into B, the place must also show B's
            // Q.
            if (r.label) {
                EXPECT_NE(lv_find(chain, sym.id(r.label)), nullptr) << r.call;
            }
        }
        // Clears the selected word before the next row empties the arena its reference lives in.
        selected_word_set(rs, nullptr);
    }
}

TEST_F(RulesBuiltins, ListTestsOnAnEmptyList)
{
    DHNODE* a = build("[E: <>]");
    // Every list test here is false on an empty list. list_all_have, checked next, is the one true
    // on <>.
    for (const char* f :
         {"list_unify", "list_unify_lax", "list_unify_test", "list_all_identical", "list_all_subsumed"})
        EXPECT_EQ(truth(std::string("(bool (call ") + f + " (p a E) (v NONE) (v x)))", top(a)), 0) << f;
    EXPECT_EQ(truth("(bool (call list_all_have (p a E) (v NONE) (v N)))", top(a)), 1);
}

// wide_digits rewrites a digit string according to the target letter. Each row fixes the bytes D
// must hold afterwards.
TEST_F(RulesBuiltins, WideDigitsForTheDoubleByteTargets)
{
    struct Row {
        char target;
        const char* digits;
        int truth;
        // The raw bytes D must hold after the call. Rows whose truth is 0 expect the bytes as
        // written.
        std::vector<uint8_t> bytes;
    } const rows[] = {
        {'k', "42", 1, {0xA3, 0xB4, 0xA3, 0xB2}},
        {'j', "09", 1, {0xA2, 0xAF, 0xA2, 0xB8}},
        {'c', "4x", 0, {'4', 'x'}},
        {'e', "42", 0, {'4', '2'}},
    };
    for (const Row& r : rows) {
        FREHPS(ds.arena, 0, 1);
        // The target letter is a run-wide setting, so it changes before the DAG is built and the
        // call made.
        run_settings().target_letter = r.target;
        DHNODE* a = build(std::string("[D: \"") + r.digits + "\"]");
        EXPECT_EQ(truth("(bool (call wide_digits (p a D)))", top(a)), r.truth) << r.target;
        // Reads D's value as the DAG now sees it, after any write the call made.
        VALNODE* v = dag_seen_value(ds, a, label(a, "D")->updptr);
        ASSERT_EQ(v->type, VT_STRING);
        const uint8_t* s = val_string(v);
        // Compares the whole string, length included, with the expected bytes.
        EXPECT_EQ(std::vector<uint8_t>(s, s + v->length), r.bytes) << r.target;
    }
    // Sets the target back to 'e' so tests that follow run with it.
    run_settings().target_letter = 'e';
}

// Discourse tests share a control-label table that names the labels the discourse memory keeps.
class Discourse : public RulesBuiltins
{
  protected:
    // Static, so the capture-less lambda installed in SetUp can reach it. A test that assigns a
    // new DAG here changes what that lambda returns.
    static inline DHNODE* table = nullptr;
    void SetUp() override
    {
        RulesBuiltins::SetUp();
        // Generation mode is switched off before the discourse built-ins run.
        run_settings().generation_mode = 0;
        // Called in both SetUp and TearDown, so each test starts and ends with the buffers freed.
        free_disk_buffers(rs);
        // Only TOPIC and NUM are discourse labels. Later tests show OTHER is neither stored nor
        // tested.
        table = build("[DISCOURSE: {= TOPIC NUM}]");
        // Replaces the control-label hook with one that returns `table`. TearDown puts the
        // standard wiring back.
        rewire([](EngineWiring& w) { w.control_labels = [] { return table; }; });
    }
    void TearDown() override
    {
        free_disk_buffers(rs);
        rewire_standard();
        RulesBuiltins::TearDown();
    }
    // The next sentence: the memory turns over and the arena is emptied.
    void next_sentence()
    {
        // Turns the memory over first, then empties the arena, as happens between two sentences.
        discourse_turn_over(rs);
        FREHPS(ds.arena, 0, 1);
    }
    int call(const std::string& c, const std::string& dag)
    {
        // Builds the DAG in the current arena, wraps the call in (bool ...) and returns its truth.
        return truth("(bool " + c + ")", top(build(dag)));
    }
};

TEST_F(Discourse, SentencesTestAgainstTheLastSentenceThatStored)
{
    EXPECT_EQ(call("(call discourse_unifies (p a))", "[TOPIC: b]"), 1); // nothing stored yet
    // Storing keeps TOPIC and NUM. OTHER is not a discourse label, so it is dropped.
    EXPECT_EQ(call("(call store_discourse (p a))", "[TOPIC: a, NUM: sg, OTHER: x]"), 1);
    next_sentence();
    EXPECT_EQ(call("(call discourse_unifies (p a))", "[TOPIC: a]"), 1);
    EXPECT_EQ(call("(call discourse_unifies (p a))", "[TOPIC: b]"), 0);
    EXPECT_EQ(call("(call discourse_unifies (p a))", "[OTHER: y]"), 1); // not a discourse label
    // A sentence that stores nothing leaves the previous discourse for the next one.
    EXPECT_EQ(call("(call store_discourse (p a))", "[TOPIC: [X: y], NUM: <a>]"), 0);
    next_sentence();
    // The failed store left the discourse of the first sentence: TOPIC a with NUM sg.
    EXPECT_EQ(call("(call discourse_unifies (p a))", "[TOPIC: a, NUM: sg]"), 1);
    EXPECT_EQ(call("(call store_discourse (p a))", "[TOPIC: \"a long topic\"]"), 1);
    next_sentence();
    EXPECT_EQ(call("(call discourse_unifies (p a))", "[TOPIC: \"a long topic\"]"), 1);
    EXPECT_EQ(call("(call discourse_unifies (p a))", "[TOPIC: a]"), 0);
    EXPECT_EQ(call("(call discourse_unifies (p a))", "[NUM: pl]"), 1); // NUM was not stored this time
    // A union set can be stored. In the next sentence, NUM pl unifies with {+ sg pl}.
    EXPECT_EQ(call("(call store_discourse (p a))", "[NUM: {+ sg pl}]"), 1);
    next_sentence();
    // TOPIC b unifies because only NUM was stored in the last sentence.
    EXPECT_EQ(call("(call discourse_unifies (p a))", "[NUM: pl, TOPIC: b]"), 1);
}

TEST_F(Discourse, SubsumptionTakesTheStructureOnEitherSide)
{
    EXPECT_EQ(call("(call discourse_subsumes (p a) (v %4 x))", "[TOPIC: a]"), 1); // no previous: X side true
    // With nothing stored, the side that names the previous discourse has nothing to subsume and
    // is false.
    EXPECT_EQ(call("(call discourse_subsumes (v %4 x) (p a))", "[TOPIC: a]"), 0);
    EXPECT_EQ(call("(call store_discourse (p a))", "[TOPIC: a, NUM: sg]"), 1);
    next_sentence();
    int general = call("(call discourse_subsumes (p a S) (v %4 x))", "[S: [TOPIC: a]]");
    int specific = call("(call discourse_subsumes (v %4 x) (p a S))", "[S: [TOPIC: a]]");
    // The right operand must subsume the left: [TOPIC: a] subsumes what was stored, not the reverse.
    EXPECT_EQ(general, 0);
    EXPECT_EQ(specific, 1);
    // TOPIC b clashes with the stored TOPIC a, so neither direction holds.
    EXPECT_EQ(call("(call discourse_subsumes (p a S) (v %4 x))", "[S: [TOPIC: b]]"), 0);
    EXPECT_EQ(call("(call discourse_subsumes (v %4 x) (p a S))", "[S: [TOPIC: b]]"), 0);
}

TEST_F(Discourse, ForgettingAfterAStoreStopsStoresUntilTheNextSentence)
{
    EXPECT_EQ(call("(call store_discourse (p a))", "[TOPIC: a]"), 1);
    EXPECT_EQ(call("(call forget_discourse)", "[Z: z]"), 1);
    EXPECT_EQ(call("(call store_discourse (p a))", "[TOPIC: b]"), 0);
    next_sentence();
    EXPECT_EQ(call("(call discourse_unifies (p a))", "[TOPIC: a]"), 1);
    EXPECT_EQ(call("(call store_discourse (p a))", "[TOPIC: c]"), 1);
    // Forgetting before anything is stored drops the previous discourse instead.
    next_sentence();
    EXPECT_EQ(call("(call forget_discourse)", "[Z: z]"), 1);
    EXPECT_EQ(call("(call discourse_unifies (p a))", "[TOPIC: zzz]"), 1);
}

TEST_F(Discourse, WithoutDiscourseLabelsNothingIsStored)
{
    // The SetUp lambda returns `table`, so assigning a table without a DISCOURSE label takes
    // effect at once.
    table = build("[OTHER: x]");
    EXPECT_EQ(call("(call store_discourse (p a))", "[TOPIC: a]"), 0);
    next_sentence();
    // Nothing was stored, so any TOPIC unifies in the next sentence.
    EXPECT_EQ(call("(call discourse_unifies (p a))", "[TOPIC: b]"), 1);
}

TEST_F(Discourse, EachRulesStateKeepsItsOwnMemoryUntilItsRunEnds)
{
    // Runs the expression on the given state and gives its truth, or -1 when the run gives no
    // boolean.
    auto in = [&](RulesState& state, const std::string& c, const std::string& dag) {
        uintptr_t v = 0;
        int k = FERun(state, &v, holder("(bool " + c + ")"), top(build(dag)), nullptr);
        return k == RK_BOOLEAN ? int(v) : -1;
    };
    RulesState other;
    // A second state on the same DAG arena, with a discourse memory of its own.
    other.dag = &ds;
    {
        // A state that goes before the run ends takes its memory and its release along.
        RulesState gone;
        // A state destroyed inside this block after storing. The test checks that its going leaves
        // the other states' memories intact.
        gone.dag = &ds;
        EXPECT_EQ(in(gone, "(call store_discourse (p a))", "[TOPIC: c]"), 1);
    }
    EXPECT_EQ(in(rs, "(call store_discourse (p a))", "[TOPIC: a]"), 1);
    EXPECT_EQ(in(other, "(call store_discourse (p a))", "[TOPIC: b]"), 1);
    // next_sentence turns over only `rs`, so the second state must be turned over by hand.
    discourse_turn_over(other);
    next_sentence();
    const struct {
        RulesState* state;
        const char* topic;
        int unifies;
    } rows[] = {{&rs, "a", 1}, {&rs, "b", 0}, {&other, "a", 0}, {&other, "b", 1}};
    for (const auto& r : rows)
        EXPECT_EQ(in(*r.state, "(call discourse_unifies (p a))", std::string("[TOPIC: ") + r.topic + "]"),
                  r.unifies)
            << (r.state == &rs ? "first " : "second ") << r.topic;
    // The end of the run drops what every live state remembers.
    release_hooks_run(ReleaseStep::EndDiscourseMemory);
    // The release step must clear every live state's memory, not only that of `rs`.
    EXPECT_EQ(rs.discourse, nullptr);
    EXPECT_EQ(other.discourse, nullptr);
    // With its memory gone, the second state has nothing to clash with, so TOPIC a unifies again.
    EXPECT_EQ(in(other, "(call discourse_unifies (p a))", "[TOPIC: a]"), 1);
}

TEST_F(Discourse, ABlockThatRunsOutEndsTheRun)
{
    // A 300-character topic is stored 20 times in one sentence. The test expects the process to
    // end with exit code 1 before the loop finishes.
    std::string text(300, 'x');
    EXPECT_EXIT(
        {
            for (int i = 0; i < 20; ++i)
                call("(call store_discourse (p a))", "[TOPIC: \"" + text + "\"]");
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "");
}
