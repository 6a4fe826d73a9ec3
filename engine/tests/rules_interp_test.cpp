// The interpreter: error codes and their box, argument checking, argument caching and re-entry,
// booleans, conditions in both descent modes, and the feature-assignment built-ins.
#include <map>
#include <string>
#include <vector>

#include "engine/dag/goodulst.h"
#include "engine/dag/kept.h"
#include "engine/base/settings.h"
#include "engine/memory/memprims.h"
#include "engine/tests/rules_testutil.h"

namespace
{

// Test built-ins go into two slots that accept any arguments and are empty in this build.
constexpr const char* kProbe = "adjacent_agree";
constexpr const char* kToggle = "forget_discourse";

struct Probe {
    std::vector<std::vector<std::pair<int, uintptr_t>>> calls; // kinds and values seen per call
    std::vector<std::vector<std::pair<int, uintptr_t>>> after_reentry;
    VALNODE* reenter = nullptr; // when set, the first call runs this holder again
    DAGREF* reenter_ctx = nullptr;
    int toggles = 0;
};
Probe probe;

std::vector<std::pair<int, uintptr_t>> args_of(RulesState& rs, FunctionCall* c)
{
    std::vector<std::pair<int, uintptr_t>> out;
    for (ArgNode* a = c->first; a; a = a->next)
        out.emplace_back(ArgType(rs, a), ArgValue(rs, a));
    return out;
}
int probe_fn(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    probe.calls.push_back(args_of(rs, call));
    if (probe.reenter) {
        VALNODE* h = probe.reenter;
        probe.reenter = nullptr;
        uintptr_t v;
        FERun(rs, &v, h, probe.reenter_ctx, nullptr);
        probe.after_reentry.push_back(args_of(rs, call));
    }
    *result = 1;
    return RK_BOOLEAN;
}
int toggle_fn(RulesState&, uintptr_t* result, FunctionCall*, DAGREF*, DAGREF*)
{
    *result = (probe.toggles++ % 2) == 0;
    return RK_BOOLEAN;
}
int dag_fn(RulesState&, uintptr_t* result, FunctionCall*, DAGREF* a, DAGREF*)
{
    *result = reinterpret_cast<uintptr_t>(a);
    return RK_DAG;
}

class RulesInterp : public RulesTest
{
  protected:
    void SetUp() override
    {
        RulesTest::SetUp();
        probe = Probe{};
        builtin_install(builtin_slot(kProbe), probe_fn);
        builtin_install(builtin_slot(kToggle), toggle_fn);
    }
    void TearDown() override
    {
        builtin_install(builtin_slot(kProbe), nullptr);
        builtin_install(builtin_slot(kToggle), nullptr);
        builtin_install(builtin_slot("load_record_dag"), nullptr);
        run_settings().generation_mode = 0;
        RulesTest::TearDown();
    }
};

std::string expected_box(int code, const std::string& text)
{
    std::string bar(text.size(), '\xCD');
    std::string num = " " + std::to_string(code) + ":";
    num.resize(text.size(), ' ');
    return "\n\xC9" + bar + "\xBB\n\xBA" + num + "\xBA\n\xCC" + bar + "\xB9\n\xBA" + text + "\xBA\n\xC8" +
           bar + "\xBC";
}

TEST_F(RulesInterp, ErrorBoxBytes)
{
    struct Row {
        int code;
        const char* text;
    } rows[] = {
        {-20, "FETrans returned NULL."},
        {-12, "Argument list too long."},
        {-5, "Attempted to call NULL function."},
        {-8, "Required argument missing."},
        {-40, "NULL Precedence structure in EvlBools."},
        {-41, "Undocumented error."},
        {-300, "Undocumented error."},
        {3, "User-defined error."},
    };
    for (const Row& r : rows) {
        EXPECT_STREQ(interp_error_text(r.code), r.text) << r.code;
        EXPECT_EQ(interp_error_box(r.code), expected_box(r.code, r.text)) << r.code;
    }
    // The box of -20, byte for byte.
    std::string b = interp_error_box(-20);
    EXPECT_EQ(b.substr(0, 3), "\n\xC9\xCD");
    EXPECT_NE(b.find("\xBA -20:                 \xBA"), std::string::npos);
}

TEST_F(RulesInterp, FailuresShowTheBoxFromDebugLevelFour)
{
    uint16_t saved = run_settings().debug_level;
    for (uint16_t level : {3, 4, 7, 8}) {
        run_settings().debug_level = level;
        testing::internal::CaptureStdout();
        uintptr_t v = 0;
        EXPECT_EQ(FERun(rs, &v, holder("(hex 05 03 07)"), nullptr, nullptr), RK_FAIL);
        std::string out = testing::internal::GetCapturedStdout();
        bool shown = out.find("\xBA -20:") != std::string::npos &&
                     out.find("\xBA"
                              "FETrans returned NULL.\xBA") != std::string::npos;
        EXPECT_EQ(shown, level >= 4 && level < 8) << level;
        // Success shows nothing.
        testing::internal::CaptureStdout();
        EXPECT_EQ(FERun(rs, &v, holder("(const 1)"), nullptr, nullptr), RK_CONSTANT);
        EXPECT_EQ(testing::internal::GetCapturedStdout().find("\xBA"), std::string::npos);
    }
    run_settings().debug_level = saved;
}

TEST_F(RulesInterp, ArgumentAndCallErrors)
{
    DHNODE* d = build("[X: a, L: <a>]");
    struct Row {
        const char* text;
        int error;
    } rows[] = {
        {"(bool (call set_feature (p a) (v CAT) (v S) (v NP)))", -12},
        {"(bool (call list_length_is (p a) (v L)))", -11},
        {"(bool (call list_length_is (const 1) (v L) (v ^0)))", -8},
        {"(bool (call set_feature (p a)))", -16},
        {"(bool (call select_dag (const 1)))", -13},
        {"(bool (call add_score (const 1)))", -8},
        {"(bool (call 70))", -7},
        {"(bool (call 200 (const 1)))", -7},
        {"(bool (call word_choice (p a) (v X)))", -5},
        {"(bool (call always_true (call word_choice (p a) (v X))))", -5},
        {"(hex 05 03 07)", -20},
    };
    for (const Row& r : rows) {
        uintptr_t v = 0;
        EXPECT_EQ(run(r.text, top(d), nullptr, v), RK_FAIL) << r.text;
        EXPECT_EQ(rs.fe_error, r.error) << r.text;
    }
    uintptr_t v = 0;
    EXPECT_EQ(FERun(rs, nullptr, holder("(const 1)"), nullptr, nullptr), RK_FAIL);
    EXPECT_EQ(rs.fe_error, -19);
    // A function that accepts anything takes none or many.
    EXPECT_EQ(truth("(bool (call always_true))", top(d)), 1);
    EXPECT_EQ(truth("(bool (call always_true (const 1) (v X) (p a) (v \"s\")))", top(d)), 1);
    EXPECT_EQ(truth("(bool (call ignore_arguments (v ^3) (v \"s\")))", top(d)), 1);
    // A call in a test must give a boolean.
    builtin_install(builtin_slot("load_record_dag"), dag_fn);
    EXPECT_EQ(run("(bool (call load_record_dag (const 1) (const 2)))", top(d), nullptr, v), RK_FAIL);
    EXPECT_EQ(rs.fe_error, -22);
    EXPECT_EQ(run("(call load_record_dag (const 1) (const 2))", top(d), nullptr, v), RK_DAG);
    EXPECT_EQ(reinterpret_cast<DAGREF*>(v)->dag, d);
}

// A condition run on its own gives a boolean, or fails with its result cleared and its error kept.
TEST_F(RulesInterp, AConditionGivesItsTruthOrFailsWithNothing)
{
    DHNODE* d = build("[X: a]");
    builtin_install(builtin_slot("load_record_dag"), dag_fn);
    struct Row {
        const char* text;
        int kind;
        uintptr_t value;
        int error;
    } rows[] = {
        {"(bool (call always_true))", RK_BOOLEAN, 1, 0},
        {"(bool (not (call always_true)))", RK_BOOLEAN, 0, 0},
        {"(bool (cmpv (p a X) ident (v a)))", RK_BOOLEAN, 1, 0},
        {"(bool (call load_record_dag (const 1) (const 2)))", RK_FAIL, 0, -22},
        {"(bool (and (call always_true) (call set_feature (p a))))", RK_FAIL, 0, -16},
    };
    for (const Row& r : rows) {
        uintptr_t v = 7;
        EXPECT_EQ(run(r.text, top(d), nullptr, v), r.kind) << r.text;
        EXPECT_EQ(v, r.value) << r.text;
        EXPECT_EQ(rs.fe_error, r.error) << r.text;
    }
}

// A path argument is the place it leads to in its context, null where it leads nowhere; only a
// body's path makes the features it lacks.
TEST_F(RulesInterp, PathArgumentsAreThePlacesTheirContextsGive)
{
    struct Row {
        const char* path;
        bool with_b;
        int mode;
        bool place;
    } rows[] = {
        {"(p a X)", false, 0, true},    {"(p a)", false, 0, false},   {"(p a NEW)", false, 0, false},
        {"(p a NEW)", false, 1, true},  {"(p b X)", false, 0, false}, {"(p b X)", true, 0, true},
        {"(p a X Q)", false, 0, false},
    };
    for (const Row& r : rows) {
        FREHPS(ds.arena, 0, 1);
        probe = Probe{};
        DHNODE* a = build("[X: a]");
        DHNODE* b = build("[X: c]");
        rs.descent_mode = static_cast<uint16_t>(r.mode);
        DAGREF* ctx_b = r.with_b ? dagref_new(ds, b, nullptr) : nullptr;
        uintptr_t v = 0;
        ASSERT_EQ(run(std::string("(bool (call adjacent_agree ") + r.path + "))", top(a), ctx_b, v),
                  RK_BOOLEAN)
            << r.path << " " << rs.fe_error;
        ASSERT_EQ(probe.calls.size(), 1u) << r.path;
        ASSERT_EQ(probe.calls[0].size(), 1u) << r.path;
        EXPECT_EQ(probe.calls[0][0].first, RK_DAG) << r.path;
        auto* place = reinterpret_cast<DAGREF*>(probe.calls[0][0].second);
        // The top of a context is a place too (no version: the top level).
        bool top_level = std::string(r.path) == "(p a)";
        EXPECT_EQ(place != nullptr && (place->upd != nullptr || top_level), r.place || top_level)
            << r.path << " mode " << r.mode;
        if (r.place) {
            EXPECT_EQ(place->dag, r.with_b ? b : a) << r.path;
        }
    }
    rs.descent_mode = 0;
}

TEST_F(RulesInterp, GetArgPositions)
{
    uint16_t st;
    FunctionCall* c = GetFuncs(rs, holder("(call replace_feature (p a) (v X) (v Y) (v Z) (v W))"), st);
    ASSERT_NE(c, nullptr);
    int kinds[] = {RK_DAG, RK_ATOM, RK_ATOM, RK_ATOM, RK_ATOM};
    int i = 0;
    for (ArgNode* a = c->first; a; a = a->next)
        a->kind = kinds[i++];
    EXPECT_EQ(GetArg(rs, 1, c), c->first);
    EXPECT_EQ(NextArg(rs, GetArg(rs, 1, c)), c->first->next);
    rs.fe_error = 0;
    EXPECT_EQ(GetArg(rs, 2, c), nullptr); // an or-list above position 1
    EXPECT_EQ(rs.fe_error, -34);
    EXPECT_EQ(GetArg(rs, -1, c), nullptr);
    EXPECT_EQ(rs.fe_error, -29);
    EXPECT_EQ(GetArg(rs, 1, nullptr), nullptr);
    EXPECT_EQ(rs.fe_error, -30);
    EXPECT_EQ(NextArg(rs, nullptr), nullptr);
    EXPECT_EQ(rs.fe_error, -35);
    EXPECT_EQ(ArgType(rs, nullptr), 0);
    EXPECT_EQ(rs.fe_error, -1);
    EXPECT_EQ(ArgValue(rs, nullptr), 0u);
    EXPECT_EQ(rs.fe_error, -2);

    FunctionCall* s = GetFuncs(rs, holder("(call select_dag (p a))"), st);
    s->first->kind = RK_DAG;
    EXPECT_EQ(GetArg(rs, 1, s), s->first); // an or-list at position 1 that accepts the argument
    s->first->kind = RK_CONSTANT;
    EXPECT_EQ(GetArg(rs, 1, s), nullptr);

    FunctionCall* l = GetFuncs(rs, holder("(call list_length_is (p a) (v L))"), st);
    l->first->kind = RK_DAG;
    l->first->next->kind = RK_ATOM;
    EXPECT_EQ(GetArg(rs, 3, l), nullptr);
    EXPECT_EQ(rs.fe_error, -33);
}

// Which argument is a built-in's first follows the kind the argument has at each call, and the
// function's rows as they are at the time.
TEST_F(RulesInterp, TheFirstArgumentFollowsItsKindAtEveryCall)
{
    uint16_t st;
    FunctionCall* select = GetFuncs(rs, holder("(call select_dag (p a))"), st);
    FunctionCall* replace = GetFuncs(rs, holder("(call replace_feature (p a) (v X) (v Y) (v Z) (v W))"), st);
    auto* probe_call = arena_new<FunctionCall>(ds.arena);
    probe_call->function = builtin_slot(kProbe);
    probe_call->first = arena_new<ArgNode>(ds.arena);
    static ArgUseRow only_a_constant[] = {{RK_CONSTANT, aut_Required, -1}};
    ArgUseRow* saved_rows = arguse_table;
    int saved_first = builtin_table[probe_call->function].first_row;
    struct Row {
        FunctionCall* call;
        int kind;
        bool own_rows; // the probe slot with rows of its own
        bool first;    // else null with error -34
    } rows[] = {
        {select, RK_DAG, false, true},          {select, RK_CONSTANT, false, false},
        {select, RK_DAG, false, true},          {select, RK_CONSTANT, false, false},
        {replace, RK_DAG, false, true},         {replace, RK_ATOM, false, false},
        {replace, RK_DAG, false, true},         {probe_call, RK_DAG, false, true},
        {probe_call, RK_DAG, true, false},      {probe_call, RK_CONSTANT, true, true},
        {probe_call, RK_CONSTANT, false, true}, {probe_call, RK_DAG, false, true},
    };
    for (const Row& r : rows) {
        arguse_table = r.own_rows ? only_a_constant : saved_rows;
        builtin_table[probe_call->function].first_row = r.own_rows ? 0 : saved_first;
        r.call->first->kind = r.kind;
        rs.fe_error = 0;
        ArgNode* got = GetArg(rs, 1, r.call);
        EXPECT_EQ(got, r.first ? r.call->first : nullptr)
            << builtin_table[r.call->function].name << " " << r.kind;
        EXPECT_EQ(rs.fe_error, r.first ? 0 : -34) << builtin_table[r.call->function].name << " " << r.kind;
    }
    arguse_table = saved_rows;
    builtin_table[probe_call->function].first_row = saved_first;
}

TEST_F(RulesInterp, ConstantsStayCachedContextDependentArgumentsDoNot)
{
    DHNODE* d = build("[X: a]");
    VALNODE* h = holder("(bool (call adjacent_agree (const 5) (v b) (ifte (call forget_discourse) (const 1) "
                        "(const 2)) (p a X)))");
    uintptr_t v = 0;
    ASSERT_EQ(FERun(rs, &v, h, top(d), nullptr), RK_BOOLEAN) << rs.fe_error;
    // Change the decoded constant: a cached argument does not see it.
    uint16_t st;
    ExprNode* e = FETrans(rs, h, st);
    auto* b = reinterpret_cast<BoolNode*>(e->value);
    FunctionCall* call = GetFuncs(rs, reinterpret_cast<VALNODE*>(b->operand), st);
    call->first->expr->value = 6;
    ASSERT_EQ(FERun(rs, &v, h, top(d), nullptr), RK_BOOLEAN) << rs.fe_error;
    ASSERT_EQ(probe.calls.size(), 2u);
    for (auto& c : probe.calls) {
        ASSERT_EQ(c.size(), 4u);
        EXPECT_EQ(c[0], std::make_pair(int(RK_CONSTANT), uintptr_t(5)));
        EXPECT_EQ(c[1].first, RK_ATOM);
        EXPECT_EQ(c[3].first, RK_DAG);
        EXPECT_NE(c[3].second, 0u);
    }
    EXPECT_EQ(probe.calls[0][2], std::make_pair(int(RK_CONSTANT), uintptr_t(1)));
    EXPECT_EQ(probe.calls[1][2], std::make_pair(int(RK_CONSTANT), uintptr_t(2)));
    // The path's value belongs to one call and is released after it.
    EXPECT_EQ(call->first->next->next->next->value, 0u);
}

TEST_F(RulesInterp, ReenteringACallKeepsTheOuterArguments)
{
    DHNODE* outer = build("[X: a]");
    DHNODE* inner = build("[X: b]");
    VALNODE* h = holder("(bool (call adjacent_agree (p a X)))");
    probe.reenter = h;
    probe.reenter_ctx = top(inner);
    uintptr_t v = 0;
    ASSERT_EQ(FERun(rs, &v, h, top(outer), nullptr), RK_BOOLEAN) << rs.fe_error;
    ASSERT_EQ(probe.calls.size(), 2u);
    ASSERT_EQ(probe.after_reentry.size(), 1u);
    auto* before = reinterpret_cast<DAGREF*>(probe.calls[0][0].second);
    auto* inner_ref = reinterpret_cast<DAGREF*>(probe.calls[1][0].second);
    auto* after = reinterpret_cast<DAGREF*>(probe.after_reentry[0][0].second);
    ASSERT_NE(before, nullptr);
    ASSERT_NE(inner_ref, nullptr);
    EXPECT_EQ(before->dag, outer);
    EXPECT_EQ(inner_ref->dag, inner);
    EXPECT_EQ(after, before);
}

TEST_F(RulesInterp, BooleansNegationAndEmbeddedIf)
{
    DHNODE* d = build("[X: a]");
    run_settings().generation_mode = 0;
    struct Row {
        const char* text;
        int truth;
    } rows[] = {
        {"(bool (call always_true))", 1},
        {"(bool (not (call always_true)))", 0},
        {"(bool (and (call always_true) (call in_generation)))", 0},
        {"(bool (and (call always_true) (not (call in_generation))))", 1},
        {"(bool (or (call in_generation) (call always_true)))", 1},
        {"(bool (or (call in_generation) (not (call always_true))))", 0},
        {"(bool (or (and (call always_true) (call in_generation)) (call always_true)))", 1},
        {"(bool (and (or (call in_generation) (call always_true)) (not (call in_generation))))", 1},
        {"(bool (when (call in_generation) (not (call always_true))))", 1},
        {"(bool (when (call always_true) (not (call always_true))))", 0},
        {"(bool (when (call in_generation) (call always_true) (call in_generation)))", 0},
        {"(bool (not (when (call in_generation) (call always_true) (call in_generation))))", 1},
        {"(bool (and (call always_true) (when (call always_true) (call always_true))))", 1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(truth(r.text, top(d)), r.truth) << r.text;
    // Evaluation stops at the first false operand of an and.
    EXPECT_EQ(truth("(bool (and (call in_generation) (call forget_discourse)))", top(d)), 0);
    EXPECT_EQ(probe.toggles, 0);
    // If-then-else gives the value of the branch taken.
    uintptr_t v = 0;
    EXPECT_EQ(run("(ifte (call in_generation) (const 1) (v \"else\"))", top(d), nullptr, v), RK_STRING);
    // Branch values are stored values, never inline ones.
    auto* r = reinterpret_cast<DAGREF*>(v);
    EXPECT_EQ(dag_value_text(ds, r->dag, r->upd, sym.namer()), "\"else\"");
}

TEST_F(RulesInterp, ValueKindsFollowTheValueCode)
{
    struct Row {
        const char* text;
        int kind;
    } rows[] = {
        {"(v NP)", RK_ATOM},          {"(v %13 NP)", RK_ATOM},       {"(v \"s\")", RK_STRING},
        {"(v %14 \"s\")", RK_STRING}, {"(v %4 NP)", RK_NUMBER},      {"(v {a b})", RK_ISECT},
        {"(v {+ a b})", RK_UNION},    {"(v {= a b})", RK_ARRAY},     {"(v <a>)", RK_LIST},
        {"(v [X: a])", RK_STRUCT},    {"(v expr(05 00))", RK_EXPR},  {"(const 9)", RK_CONSTANT},
        {"(p a X)", RK_DAG},          {"(bool (none))", RK_BOOLEAN},
    };
    DHNODE* d = build("[X: a]");
    for (const Row& r : rows) {
        uintptr_t v = 0;
        EXPECT_EQ(run(r.text, top(d), nullptr, v), r.kind) << r.text;
    }
}

class RulesConditions : public RulesTest
{
};

TEST_F(RulesConditions, OperatorsOnPresentAndMissingPathsInBothModes)
{
    struct Row {
        const char* test;
        int pre;  // descent mode 0
        int body; // descent mode 1
    } rows[] = {
        {"(cmp (p a X) unify (p b X))", 1, 1},
        {"(cmp (p a X) unify (p b Z))", 0, 0},
        {"(cmp (p a X) lax (p b Z))", 1, 1},
        {"(cmp (p a X Q) unify (p b X))", 1, 0}, // leads nowhere: through an atom
        {"(cmp (p a X) unify (p b X Q))", 1, 0},
        {"(cmp (p a X Q) lax (p b X))", 1, 0},
        {"(cmp (p a X Q) ident (p b X))", 0, 0},
        {"(cmp (p a X Q) subsumes (p b X))", 0, 0},
        {"(cmp (p a X) ident (p a X))", 1, 1},
        {"(cmp (p a Y) ident (p b Y))", 0, 0},
        {"(cmp (p a Y) subsumes (p a Y))", 1, 1},
        {"(cmp (p a X) 2 (p b X))", 0, 0},
        {"(cmpv (p a X) unify (v a))", 1, 1},
        {"(cmpv (p a X) unify (v b))", 0, 0},
        {"(cmpv (p a X) lax (v b))", 1, 1},
        {"(not (cmpv (p a X) unify (v b)))", 1, 1},
        {"(cmpv (p a Y) subsumes (v [P: b]))", 1, 1},
        {"(cmpv (p a Y) subsumes (v [P: b, Q: c]))", 0, 0},
        {"(cmpv (p a X Q) unify (v b))", 1, 0},
        {"(cmpv (p a X Q) ident (v b))", 0, 0},
    };
    for (int mode : {0, 1}) {
        for (const Row& r : rows) {
            FREHPS(ds.arena, 0, 1);
            DHNODE* a = build("[X: a, Y: [P: b]]");
            DHNODE* b = build("[X: a, Z: c, Y: [P: b]]");
            rs.descent_mode = static_cast<uint16_t>(mode);
            EXPECT_EQ(truth(std::string("(bool ") + r.test + ")", top(a), top(b)), mode ? r.body : r.pre)
                << r.test << " mode " << mode;
        }
    }
}

TEST_F(RulesConditions, OnlyTheBodyWritesAndIdentityNeverCreates)
{
    struct Row {
        const char* test;
        int mode;
        int truth;
        const char* after;
    } rows[] = {
        {"(cmpv (p a NEW) unify (v c))", 1, 1, "[NEW: c, X: a]"},
        {"(cmpv (p a NEW) unify (v c))", 0, 1, "[X: a]"},
        {"(cmp (p a NEW) ident (p a NEW))", 1, 0, "[X: a]"},
        {"(cmp (p a ANY) unify (p a X))", 1, 0, "[X: a]"},
        {"(cmpv (p a X) lax (v c))", 1, 1, "[X: a]"},
    };
    for (const Row& r : rows) {
        FREHPS(ds.arena, 0, 1);
        DHNODE* a = build("[X: a]");
        rs.descent_mode = static_cast<uint16_t>(r.mode);
        EXPECT_EQ(truth(std::string("(bool ") + r.test + ")", top(a)), r.truth) << r.test;
        EXPECT_EQ(show(a), r.after) << r.test << " mode " << r.mode;
    }
}

// A rule body's unification of two structures where one shares a place the other keeps apart:
// true only when the two sides agree, whichever comes first; a false one leaves the first as it was.
TEST_F(RulesConditions, UnifyingTaggedPlacesHoldsOnlyWhenBothSidesAgree)
{
    const char* twc = "[X: [P: a], Y: [P: b]]";
    const char* twe = "[X: #1=[P: ANY], Y: #1]";
    const char* twa = "[X: #1=[P: a], Y: #1]";
    const char* twb = "[X: [Q: b], Y: [R: c]]";
    struct Row {
        const char* a;
        const char* b;
        int truth;
        const char* after; // what A sees then
    } rows[] = {
        {twc, twe, 0, twc},
        {twe, twc, 0, twe},
        {twa, twb, 1, "[X: #1=[R: c, Q: b, P: a], Y: #1]"},
        {twb, twa, 1, "[X: #1=[Q: b, P: a, R: c], Y: #1]"},
    };
    for (const Row& r : rows) {
        FREHPS(ds.arena, 0, 1);
        DHNODE* a = build(r.a);
        DHNODE* b = build(r.b);
        rs.descent_mode = 1;
        EXPECT_EQ(truth("(bool (cmp (p a) unify (p b)))", top(a), top(b)), r.truth) << r.a << " & " << r.b;
        EXPECT_EQ(show(a), r.after) << r.a << " & " << r.b;
    }
}

// Identity tests in a row that read one path take its place once; whatever runs between them
// (a call, a committing test) and a change of context make them look again.
TEST_F(RulesConditions, IdentityTestsInARowSeeWhatRunsBetweenThem)
{
    struct Row {
        const char* test;
        int pre;  // descent mode 0
        int body; // descent mode 1
    } rows[] = {
        {"(and (cmpv (p a X) ident (v a)) (cmpv (p a X) ident (v a)))", 1, 1},
        {"(and (cmpv (p a X) ident (v a)) (not (cmpv (p a X) ident (v b))))", 1, 1},
        {"(and (cmpv (p a X) ident (v a)) (cmpv (p b X) ident (v c)))", 1, 1},
        {"(and (cmpv (p a Y P) ident (v b)) (cmpv (p a Y P) ident (v b)))", 1, 1},
        {"(or (cmpv (p a Y P) ident (v c)) (cmpv (p a Y Q) ident (v b)))", 0, 0},
        {"(and (cmpv (p a X) ident (v a)) (and (call set_feature (p a) (v X) (v b)) (cmpv (p a X) ident (v "
         "b))))",
         0, 1},
        {"(and (not (cmpv (p a NEW) ident (v c))) (and (call set_feature (p a) (v NEW) (v c)) "
         "(cmpv (p a NEW) ident (v c))))",
         0, 1},
        {"(and (not (cmpv (p a NEW) ident (v c))) (and (cmpv (p a NEW) unify (v c)) (cmpv (p a NEW) ident (v "
         "c))))",
         0, 1},
        {"(cmpv (p a S) ident (v \"long text\"))", 1, 1},
        {"(cmpv (p a S) ident (v \"long texts\"))", 0, 0},
        {"(cmpv (p a T) ident (v {= a b}))", 1, 1},
        {"(cmpv (p a T) ident (v {= a c}))", 0, 0},
        // Values of other types are not the atom, whatever their bits.
        {"(cmpv (p a U) ident (v {a}))", 1, 1},
        {"(cmpv (p a U) ident (v a))", 0, 0},
        {"(cmpv (p a X) ident (v {a}))", 0, 0},
        {"(cmpv (p a X) ident (v \"a\"))", 0, 0},
        {"(cmpv (p a Y) ident (v [P: b]))", 0, 0}, // structures are identical only as one place
        {"(cmpv (p a) ident (v a))", 0, 0},
        {"(cmpv (p a X Q) ident (v a))", 0, 0},
    };
    for (int mode : {0, 1}) {
        for (const Row& r : rows) {
            FREHPS(ds.arena, 0, 1);
            DHNODE* a = build("[X: a, Y: [P: b], S: \"long text\", T: {= a b}, U: {a}]");
            DHNODE* b = build("[X: c]");
            rs.descent_mode = static_cast<uint16_t>(mode);
            for (int twice = 0; twice < 2 && (twice == 0 || mode == 0); ++twice)
                EXPECT_EQ(truth(std::string("(bool ") + r.test + ")", top(a), top(b)), mode ? r.body : r.pre)
                    << r.test << " mode " << mode;
        }
    }
}

// A path read takes each place's value from the step before it. A DAG that sees an older version
// than the newest of a ring (a copy made before writes, or one that never saw a unification's
// forwards) reads what it sees at every depth, and a body's path that must make a feature below
// places it read makes it there.
TEST_F(RulesConditions, PathsReadTheVersionsTheirDagSees)
{
    struct Row {
        bool copy; // read the copy made before the writes
        const char* test;
        int pre;  // descent mode 0
        int body; // descent mode 1
    } rows[] = {
        {false, "(cmpv (p a Y P) ident (v d))", 1, 1},
        {true, "(cmpv (p a Y P) ident (v b))", 1, 1},
        {true, "(cmpv (p a Y P) ident (v d))", 0, 0},
        {false, "(cmpv (p a Y Q R) ident (v e))", 1, 1},
        {true, "(cmpv (p a Y Q R) ident (v c))", 1, 1},
        {false, "(cmpv (p a Y Q S) ident (v f))", 1, 1}, // through the unification's forwards
        {true, "(cmpv (p a Y Q S) ident (v f))", 0, 0},
        {false, "(cmpv (p a Y Q R) unify (v e))", 1, 1},
        {true, "(cmpv (p a Y Q R) unify (v e))", 0, 0},
        {true, "(cmpv (p a Y Q R) unify (v c))", 1, 1},
        {false, "(cmpv (p a Y Q S) unify (v f))", 1, 1},
        {false, "(cmpv (p a Y Q S) unify (v g))", 0, 0},
        {true, "(cmpv (p a Y Q S) unify (v g))", 1, 1}, // not there in the copy
        {false, "(cmpv (p a Y P) unify (v b))", 0, 0},
        {true, "(cmpv (p a Y P) unify (v d))", 0, 0},
        {false, "(and (cmpv (p a Y P) ident (v d)) (cmpv (p a Y Q R) ident (v e)))", 1, 1},
        {true, "(and (cmpv (p a Y Q R) ident (v c)) (cmpv (p a Y P) ident (v b)))", 1, 1},
        {false, "(cmp (p a Y Q S) ident (p a Y Q S))", 1, 1},
        {true, "(cmp (p a Y Q S) ident (p a Y Q S))", 0, 0},
        // A write between two reads of one path, below places the first read found.
        {false,
         "(and (cmpv (p a Y Q R) ident (v e)) "
         "(and (call set_feature (p a Y Q) (v R) (v h)) (cmpv (p a Y Q R) ident (v h))))",
         0, 1},
        {false,
         "(and (cmp (p a Y Q R) ident (p a Y Q R)) "
         "(and (call set_feature (p a Y) (v Q) (v [T: h])) (cmpv (p a Y Q T) ident (v h))))",
         0, 1},
    };
    auto fixture = [&](DHNODE*& a, DHNODE*& copy) {
        FREHPS(ds.arena, 0, 1);
        head_copies_reset();
        a = build("[Y: [P: b, Q: [R: c]]]");
        copy = head_copies_get(head_copy(ds, a));
        DHNODE* b = build("[Y: [Q: [S: f]]]");
        rs.descent_mode = 1;
        ASSERT_EQ(truth("(bool (and (call set_feature (p a Y) (v P) (v d)) (and (call set_feature (p a Y Q) "
                        "(v R) (v e)) (cmp (p a Y) unify (p b Y)))))",
                        top(a), top(b)),
                  1);
        ASSERT_EQ(show(a), "[Y: [P: d, Q: [S: f, R: e]]]");
        ASSERT_EQ(show(copy), "[Y: [P: b, Q: [R: c]]]");
    };
    for (int mode : {0, 1}) {
        for (const Row& r : rows) {
            DHNODE *a, *copy;
            fixture(a, copy);
            rs.descent_mode = static_cast<uint16_t>(mode);
            for (int twice = 0; twice < 2 && (twice == 0 || mode == 0); ++twice)
                EXPECT_EQ(truth(std::string("(bool ") + r.test + ")", top(r.copy ? copy : a)),
                          mode ? r.body : r.pre)
                    << r.test << (r.copy ? " on the copy" : "") << " mode " << mode;
        }
    }
    // Made below two places that were read on the way.
    DHNODE *a, *copy;
    fixture(a, copy);
    EXPECT_EQ(truth("(bool (and (cmpv (p a Y Q N) unify (v g)) (cmpv (p a Y Q N) ident (v g))))", top(a)), 1);
    EXPECT_EQ(show(a), "[Y: [P: d, Q: [N: g, S: f, R: e]]]");
    EXPECT_EQ(show(copy), "[Y: [P: b, Q: [R: c]]]");
}

// A condition kept across sentences answers as one decoded afresh in the sentence: in the sentence
// it was first decoded in, in the sentences after (its values from the code decoded again), and
// once everything kept was dropped and it is decoded again, as when the dictionary changes.
TEST_F(RulesConditions, KeptConditionsAnswerAsFreshOnes)
{
    const char* tests[] = {
        "(cmpv (p a X) ident (v a))",
        "(cmpv (p a X) ident (v b))",
        "(not (cmpv (p a X) ident (v a)))",
        "(cmpv (p b X) ident (v c))",
        "(cmpv (p a Y P) ident (v b))",
        "(cmpv (p a MISSING) ident (v a))",
        "(cmpv (p a S) ident (v \"long text\"))",
        "(cmpv (p a S) ident (v \"long texts\"))",
        "(cmpv (p a U) ident (v \"four\"))",
        "(cmpv (p a U) ident (v \"fou\"))",
        "(cmpv (p a D E F G H) ident (v x))",       // more labels than a test holds
        "(not (cmpv (p a D E F G H) ident (v y)))", // ... and negated
        "(cmpv (p a D E F G) ident (v x))",         // a structure there, not the value
        "(cmpv (p a K L M N) ident (v w))",         // as many labels as a test holds
        "(cmpv (p a K L M N) ident (v x))",
        "(cmpv (p a D E F G W) ident (v x))", // missing under a path that exists
        "(cmpv (p b) ident (v c))",           // no labels
        "(cmpv (p a U) ident (v [U: four]))", // not one plain value at all
        // Two tests of one path in a row: the second takes the place the first found.
        "(and (cmpv (p a D E F G H) ident (v x)) (cmpv (p a D E F G H) ident (v y)))",
        "(or (cmpv (p a D E X) ident (v z)) (cmpv (p a D E F G H) ident (v x)))",
        "(cmpv (p a T) ident (v {= a b}))",
        "(cmpv (p a Y) ident (v [P: b]))", // not one plain value
        "(cmpv (p a X) unify (v a))",
        "(cmpv (p a X) unify (v b))",
        "(cmpv (p a Y) subsumes (v [P: b]))",
        "(cmpv (px A ANY P) ident (v b))",
        "(and (cmpv (p a X) ident (v a)) (cmpv (p a Y P) ident (v b)))",
        "(or (cmpv (p a X) ident (v b)) (cmpv (p b X) ident (v c)))",
        // Calls: arguments from the code are the sentence's own.
        "(and (call set_feature (p a) (v X) (v b)) (cmpv (p a X) ident (v b)))",
        "(and (call set_feature (p a) (v NEW) (v [P: d])) (cmpv (p a NEW P) ident (v d)))",
    };
    // Identity tests write nothing, so they answer alike in both descent modes.
    const std::map<std::string, int> truths = {
        {"(cmpv (p a X) ident (v a))", 1},
        {"(cmpv (p a X) ident (v b))", 0},
        {"(not (cmpv (p a X) ident (v a)))", 0},
        {"(cmpv (p b X) ident (v c))", 1},
        {"(cmpv (p a Y P) ident (v b))", 1},
        {"(cmpv (p a MISSING) ident (v a))", 0},
        {"(cmpv (p a S) ident (v \"long text\"))", 1},
        {"(cmpv (p a S) ident (v \"long texts\"))", 0},
        {"(cmpv (p a U) ident (v \"four\"))", 1},
        {"(cmpv (p a U) ident (v \"fou\"))", 0},
        {"(cmpv (p a D E F G H) ident (v x))", 1},
        {"(not (cmpv (p a D E F G H) ident (v y)))", 1},
        {"(cmpv (p a D E F G) ident (v x))", 0},
        {"(cmpv (p a K L M N) ident (v w))", 1},
        {"(cmpv (p a K L M N) ident (v x))", 0},
        {"(cmpv (p a D E F G W) ident (v x))", 0},
        {"(cmpv (p b) ident (v c))", 0},
        {"(cmpv (p a U) ident (v [U: four]))", 0},
        {"(and (cmpv (p a D E F G H) ident (v x)) (cmpv (p a D E F G H) ident (v y)))", 0},
        {"(or (cmpv (p a D E X) ident (v z)) (cmpv (p a D E F G H) ident (v x)))", 1},
    };
    std::vector<std::vector<uint8_t>> codes; // a kept holder's code lives as long as the holder
    for (const char* t : tests)
        codes.push_back(code(std::string("(bool ") + t + ")"));
    std::vector<VALNODE*> kept_holders;
    auto keep_all = [&] {
        kept_holders.clear();
        for (const auto& c : codes)
            kept_holders.push_back(expr_holder_kept(c.data(), c.size()));
    };
    auto check = [&](const char* when) {
        for (int mode : {0, 1}) {
            for (size_t i = 0; i < codes.size(); ++i) {
                FREHPS(ds.arena, 0, 0); // the next sentence: what is kept stays
                rs.descent_mode = static_cast<uint16_t>(mode);
                auto answer = [&](VALNODE* h) {
                    DHNODE* a = build("[X: a, Y: [P: b], S: \"long text\", T: {= a b}, U: \"four\", "
                                      "D: [E: [F: [G: [H: x]], X: z]], K: [L: [M: [N: w]]]]");
                    DHNODE* b = build("[X: c]");
                    uintptr_t v = 0;
                    int k = FERun(rs, &v, h, top(a), top(b));
                    return std::make_pair(k, k == RK_BOOLEAN ? int(v) : -1);
                };
                const auto fresh = answer(holder_bytes(codes[i]));
                EXPECT_EQ(fresh.first, RK_BOOLEAN) << tests[i];
                if (auto t = truths.find(tests[i]); t != truths.end()) {
                    EXPECT_EQ(fresh.second, t->second) << tests[i];
                }
                EXPECT_EQ(answer(kept_holders[i]), fresh) << tests[i] << " mode " << mode << when;
                EXPECT_EQ(answer(kept_holders[i]), fresh)
                    << tests[i] << " mode " << mode << when << ", again";
            }
        }
    };
    keep_all();
    check(" (first sentence)");
    check(" (later sentences)");
    kept::drop();
    keep_all();
    check(" (decoded again)");
    kept::drop();
}

// A call kept across sentences writes what a call decoded afresh in the sentence writes: a value
// written in its code is the same in every sentence, while a path is read in the sentence's own
// contexts and a value decoded into the sentence arena is decoded again.
TEST_F(RulesConditions, KeptCallsTakeEachSentencesArguments)
{
    const char* values[] = {
        "(v b)",
        "(v \"ab\")",
        "(v \"long text\")",
        "(v {a b})",
        "(v [P: d])",
        "(p b X)",
        "(p b)",
        "(ifte (cmpv (p b X) ident (v c)) (v \"long text\") (v b))",
    };
    for (const char* value : values) {
        std::vector<uint8_t> c = code(std::string("(call set_feature (p a) (v NEW) ") + value + ")");
        VALNODE* kept_call = expr_holder_kept(c.data(), c.size());
        for (int round = 0; round < 2; ++round) {
            for (const char* sentence : {"[X: c]", "[X: e, Y: g]", "[X: [Q: f]]", "[X: c]"}) {
                FREHPS(ds.arena, 0, 0); // the next sentence: what is kept stays
                rs.descent_mode = 1;
                auto written = [&](VALNODE* h) {
                    DHNODE* a = build("[X: a]");
                    DHNODE* b = build(sentence);
                    uintptr_t r = 0;
                    int k = FERun(rs, &r, h, top(a), top(b));
                    return std::to_string(k) + " " + show(a);
                };
                const std::string fresh = written(holder_bytes(c));
                EXPECT_EQ(written(kept_call), fresh) << value << " in " << sentence << " round " << round;
                EXPECT_EQ(written(kept_call), fresh) << value << " in " << sentence << " again";
            }
            kept::drop(); // as when the dictionary changes: decoded again
            kept_call = expr_holder_kept(c.data(), c.size());
        }
    }
    kept::drop();
}

// A unification test with one value in descent mode 0 writes nothing and answers as the
// unification itself (descent mode 1) does, for a condition decoded in the sentence and for one
// kept across sentences, whose value is not decoded again.
TEST_F(RulesConditions, UnificationTestsWithAValueAnswerAsTheUnification)
{
    struct Row {
        const char* place; // the feature X of the tested DAG, if any
        const char* test;
        int truth;
    } rows[] = {
        {"X: a", "(cmpv (p a X) unify (v a))", 1},
        {"X: a", "(cmpv (p a X) unify (v b))", 0},
        {"X: a", "(cmpv (p a X) lax (v b))", 1},
        {"X: a", "(cmpv (p a X) unify (v {a b}))", 1},
        {"X: a", "(cmpv (p a X) unify (v {b c}))", 0},
        {"X: a", "(cmpv (p a X) lax (v {b c}))", 1},
        {"X: a", "(cmpv (p a X) unify (v {+ b c}))", 1},
        {"X: {a b}", "(cmpv (p a X) unify (v {b c}))", 1},
        {"X: {a b}", "(cmpv (p a X) unify (v {c d}))", 0},
        {"X: {a b}", "(cmpv (p a X) unify (v b))", 1},
        {"X: {a b}", "(cmpv (p a X) unify (v c))", 0},
        {"X: {a b}", "(cmpv (p a X) unify (v {+ c d}))", 0},
        {"X: {+ a b}", "(cmpv (p a X) unify (v c))", 1},
        {"X: {+ a b}", "(cmpv (p a X) unify (v {+ c d}))", 1},
        {"X: ANY", "(cmpv (p a X) unify (v b))", 1},
        {"X: OPT", "(cmpv (p a X) unify (v {b c}))", 1},
        {"X: NONE", "(cmpv (p a X) unify (v a))", 0},
        {"X: NONE", "(cmpv (p a X) lax (v a))", 1},
        {"X: a", "(cmpv (p a X) unify (v NONE))", 0},
        {"X: \"long text\"", "(cmpv (p a X) unify (v \"long text\"))", 1},
        {"X: \"long text\"", "(cmpv (p a X) unify (v \"long texts\"))", 0},
        {"X: \"long text\"", "(cmpv (p a X) lax (v \"long texts\"))", 1},
        {"X: \"four\"", "(cmpv (p a X) unify (v \"four\"))", 1},
        {"X: \"four\"", "(cmpv (p a X) unify (v \"fous\"))", 0},
        {"X: \"four\"", "(cmpv (p a X) unify (v four))", 0},
        {"X: [P: b]", "(cmpv (p a X) unify (v a))", 0},
        {"X: [P: b]", "(cmpv (p a X) lax (v a))", 1},
        {"X: <a>", "(cmpv (p a X) unify (v a))", 0},
        {"X: {= a b}", "(cmpv (p a X) unify (v {= a b}))", 0},
        {"X: [P: b]", "(cmpv (p a X P) unify (v {b c}))", 1},
        {"X: [P: b]", "(cmpv (p a X P) unify (v c))", 0},
        {"Z: a", "(cmpv (p a X) unify (v a))", 1}, // nothing there yet
        {"X: a", "(not (cmpv (p a X) unify (v b)))", 1},
        // Tests in a row along paths that begin alike: each reads its own place.
        {"X: [P: b, Q: d]", "(and (cmpv (p a X P) unify (v b)) (cmpv (p a X Q) unify (v c)))", 0},
        {"X: [P: b, Q: d]", "(or (cmpv (p a X Q) unify (v b)) (cmpv (p a X P) unify (v {b c})))", 1},
        {"X: [P: b, Q: d]", "(and (cmpv (p a X P) ident (v b)) (cmpv (p a X P) unify (v c)))", 0},
        {"X: [P: b, Q: d]", "(and (cmpv (p a X Q) unify (v d)) (cmpv (p a X Q) ident (v d)))", 1},
        {"X: [P: [R: e]]", "(and (cmpv (p a X P R) unify (v e)) (cmpv (p a X P) unify (v e)))", 0},
    };
    for (const Row& r : rows) {
        const std::vector<uint8_t> c = code(std::string("(bool ") + r.test + ")");
        VALNODE* kept_holder = expr_holder_kept(c.data(), c.size());
        for (int sentence = 0; sentence < 2; ++sentence) {
            FREHPS(ds.arena, 0, 0); // the next sentence: what is kept stays
            for (int mode : {1, 0}) {
                for (bool kept : {false, true}) {
                    DHNODE* a = build(std::string("[Y: b, ") + r.place + "]");
                    const std::string before = show(a);
                    rs.descent_mode = static_cast<uint16_t>(mode);
                    uintptr_t v = 0;
                    EXPECT_EQ(FERun(rs, &v, kept ? kept_holder : holder_bytes(c), top(a), nullptr),
                              RK_BOOLEAN);
                    EXPECT_EQ(int(v), r.truth) << r.place << " " << r.test << " mode " << mode
                                               << (kept ? " kept" : "") << " sentence " << sentence;
                    if (mode == 0) {
                        EXPECT_EQ(show(a), before) << r.test;
                    }
                }
            }
        }
    }
    kept::drop();
}

// A comparison with a value reads its path from where the path starts (the place a context
// stands at, or the top of its DAG), however long the path, in both descent modes.
TEST_F(RulesConditions, ValueComparisonsReadTheirPathsWhereTheyStart)
{
    struct Row {
        const char* test;
        int pre;  // descent mode 0
        int body; // descent mode 1
    } rows[] = {
        {"(cmpv (p a X) unify (v e))", 1, 1},
        {"(cmpv (p a X) unify (v a))", 0, 0},
        {"(cmpv (p A X) unify (v a))", 1, 1},
        {"(cmpv (p A X) unify (v e))", 0, 0},
        {"(cmpv (p b Z) unify (v d))", 0, 0},
        {"(cmpv (p b Z) lax (v c))", 1, 1},
        {"(cmpv (p B Z) unify (v c))", 1, 1},
        {"(cmpv (p a Q) unify (v e))", 1, 1},   // missing: made in the body
        {"(cmpv (p a X Q) unify (v e))", 1, 0}, // through an atom
        {"(cmpv (p a P) subsumes (v [R: f]))", 1, 1},
        {"(cmpv (p A P) subsumes (v [R: f]))", 0, 0},
        {"(cmpv (p a P) ident (v [R: f]))", 0, 0},
        {"(cmpv (p A L1 L2 L3 L4 L5 L6 L7 L8 L9) unify (v k))", 1, 1},
        {"(cmpv (p A L1 L2 L3 L4 L5 L6 L7 L8 L9) unify (v j))", 0, 0},
        {"(not (cmpv (p a X) unify (v e)))", 0, 0},
        // The value read for one comparison is not taken for the next.
        {"(and (cmpv (p a X) unify (v e)) (cmpv (p a X) ident (v e)))", 1, 1},
        {"(and (cmpv (p b Z) unify (v c)) (cmpv (p a X) unify (v c)))", 0, 0},
    };
    for (int mode : {0, 1}) {
        for (const Row& r : rows) {
            FREHPS(ds.arena, 0, 1);
            DHNODE* a =
                build("[X: a, Y: [X: e, P: [R: f]], L1: [L2: [L3: [L4: [L5: [L6: [L7: [L8: [L9: k]]]]]]]]]");
            DHNODE* b = build("[Z: c]");
            rs.descent_mode = 0;
            uintptr_t y = 0;
            ASSERT_EQ(run("(p a Y)", top(a), nullptr, y), RK_DAG);
            rs.descent_mode = static_cast<uint16_t>(mode);
            EXPECT_EQ(truth(std::string("(bool ") + r.test + ")", reinterpret_cast<DAGREF*>(y), top(b)),
                      mode ? r.body : r.pre)
                << r.test << " mode " << mode;
        }
    }
}

TEST_F(RulesConditions, FeatureAssignmentFamily)
{
    const char* start = "[X: a, O: OPT, N: [P: b], L: <a>]";
    struct Row {
        const char* call;
        int truth;
        const char* after; // in descent mode 1; mode 0 leaves the start unchanged
    } rows[] = {
        {"(call set_if_open (p a) (v O) (v c))", 1, "[X: a, O: c, N: [P: b], L: <a>]"},
        {"(call set_if_open (p a) (v NEW) (v c))", 1, "[X: a, O: OPT, N: [P: b], L: <a>, NEW: c]"},
        {"(call set_if_open (p a) (v N) (v c))", 0, nullptr},
        {"(call set_if_open (p a) (v X) (v c))", 0, nullptr},
        {"(call set_feature (p a) (v X) (v \"text\"))", 1, "[X: \"text\", O: OPT, N: [P: b], L: <a>]"},
        {"(call set_feature (p a N) (v P) (p a X))", 1, "[X: a, O: OPT, N: [P: a], L: <a>]"},
        {"(call delete_if_equal (p a) (v X) (v a))", 1, "[X: DELETE, O: OPT, N: [P: b], L: <a>]"},
        {"(call delete_if_equal (p a) (v X) (v b))", 0, nullptr},
        {"(call delete_if_equal (p a) (v NEW) (v b))", 1, "[X: a, O: OPT, N: [P: b], L: <a>]"},
        {"(call add_to_list (p a) (v L) (v c))", 1, "[X: a, O: OPT, N: [P: b], L: <c a>]"},
        {"(call add_to_list (p a) (v O) (v c))", 1, "[X: a, O: <c>, N: [P: b], L: <a>]"},
        {"(call add_to_list (p a) (v X) (v c))", 0, nullptr},
        {"(call replace_feature (p a) (v X) (v a) (v Y) (v d))", 1,
         "[X: DELETE, O: OPT, N: [P: b], L: <a>, Y: d]"},
        {"(call replace_feature (p a) (v X) (v b) (v Y) (v d))", 0, nullptr},
        {"(call delete_features (p a) (v {= X N Q}))", 1, "[X: DELETE, O: OPT, N: DELETE, L: <a>]"},
        {"(call has_any_feature (p a) (v {= Q N}))", 1, "[X: a, O: OPT, N: [P: b], L: <a>]"},
        {"(call has_any_feature (p a) (v Q))", 0, nullptr},
        {"(call has_any_feature (p a) (v {= Q R}))", 0, nullptr},
        {"(call has_any_feature (p a) (v X))", 1, "[X: a, O: OPT, N: [P: b], L: <a>]"},
        {"(call list_length_is (p a) (v L) (v ^1))", 1, "[X: a, O: OPT, N: [P: b], L: <a>]"},
        {"(call list_length_is (p a) (v Q) (v ^0))", 1, "[X: a, O: OPT, N: [P: b], L: <a>]"},
        // Values chosen by an if-then-else come decoded from their branch, not inline.
        {"(call set_feature (p a) (v X) (ifte (bool (cmpv (p a X) ident (v a))) (v c) (v d)))", 1,
         "[X: c, O: OPT, N: [P: b], L: <a>]"},
        {"(call set_feature (p a) (ifte (bool (none)) (v X) (v Y)) (v c))", 1,
         "[X: a, O: OPT, N: [P: b], L: <a>, Y: c]"},
        {"(call list_length_is (p a) (v L) (ifte (bool (cmpv (p a X) ident (v a))) (v ^1) (v ^2)))", 1,
         "[X: a, O: OPT, N: [P: b], L: <a>]"},
        {"(call list_length_is (p a) (v L) (ifte (bool (none)) (v ^1) (v ^2)))", 0, nullptr},
        // New features of a nested structure: each write adds to what the last one left.
        {"(and (call set_feature (p a N) (v Q) (v c)) (call set_feature (p a N) (v R) (v d)))", 1,
         "[X: a, O: OPT, N: [R: d, Q: c, P: b], L: <a>]"},
        {"(and (call set_feature (p a N) (v Q) (v c)) (call set_feature (p a N) (v Q) (v d)))", 1,
         "[X: a, O: OPT, N: [Q: d, P: b], L: <a>]"},
        {"(and (call set_feature (p a O) (v Q) (v c)) (call set_feature (p a O) (v R) (v d)))", 1,
         "[X: a, O: [R: d, Q: c], N: [P: b], L: <a>]"},
        {"(call set_feature (p a X) (v Q) (v c))", 1, "[X: a, O: OPT, N: [P: b], L: <a>]"},
        // A structure from the other context: its versions join the written DAG's.
        {"(and (call set_feature (p a N) (v Q) (p b Y)) (call set_feature (p a N) (v R) (p b Y)))", 1,
         "[X: a, O: OPT, N: [R: [S: #1=e], Q: [S: #1], P: b], L: <a>]"},
    };
    for (int mode : {0, 1}) {
        for (const Row& r : rows) {
            FREHPS(ds.arena, 0, 1);
            DHNODE* b = build("[Y: [S: e]]"); // before a, which stays the newest DAG
            DHNODE* a = build(start);
            rs.descent_mode = static_cast<uint16_t>(mode);
            EXPECT_EQ(truth(std::string("(bool ") + r.call + ")", top(a), top(b)), r.truth)
                << r.call << " mode " << mode;
            const char* want = mode == 1 && r.after ? r.after : start;
            EXPECT_EQ(show(a), want) << r.call << " mode " << mode;
        }
    }
}

TEST_F(RulesConditions, AddToListIsSeenFromADagThatIsNotTheNewest)
{
    for (bool other_dag_newer : {false, true}) {
        FREHPS(ds.arena, 0, 1);
        DHNODE* a = build("[L: <a>, O: OPT]");
        if (other_dag_newer)
            build("[X: b]");
        rs.descent_mode = 1;
        EXPECT_EQ(truth("(bool (call add_to_list (p a) (v L) (v c)))", top(a)), 1);
        EXPECT_EQ(truth("(bool (call add_to_list (p a) (v O) (v d)))", top(a)), 1);
        EXPECT_EQ(show(a), "[L: <c a>, O: <d>]") << "another DAG newer: " << other_dag_newer;
    }
}

TEST_F(RulesConditions, WritesOfOneRuleFoldIntoOneNumber)
{
    DHNODE* a = build("[X: a]");
    uint16_t before = ds.update_number;
    EXPECT_EQ(
        truth("(bool (and (call set_feature (p a) (v X) (v b)) (and (call set_feature (p a) (v Y) (v c)) "
              "(call delete_if_equal (p a) (v X) (v b)))))",
              top(a)),
        1);
    EXPECT_GT(ds.update_number, before + 2);
    update_collapse(ds);
    EXPECT_EQ(show(a), "[X: DELETE, Y: c]");
    // Everything the rule wrote is now seen under one number.
    const uint16_t* list = goodulst_get(ds, a->updnos);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[a->count - 1], ds.update_number);
    EXPECT_LE(a->count, 3);
}

TEST_F(RulesConditions, SerialNumbersPerSentence)
{
    for (int sentence = 0; sentence < 2; ++sentence) {
        FREHPS(ds.arena, 0, 0);
        DHNODE* a = build("[X: a, Y: b]");
        EXPECT_EQ(truth("(bool (call stamp_serial (p a X)))", top(a)), 1);
        EXPECT_EQ(truth("(bool (call stamp_serial (p a Y)))", top(a)), 1);
        EXPECT_EQ(show(a), "[X: ^1, Y: ^2]");
    }
    // Another rules state numbers its own structures from 1.
    RulesState other;
    other.dag = &ds;
    DHNODE* b = build("[Z: c]");
    uintptr_t v = 0;
    EXPECT_EQ(FERun(other, &v, holder("(bool (call stamp_serial (p a Z)))"), top(b), nullptr), RK_BOOLEAN);
    EXPECT_EQ(show(b), "[Z: ^1]");
}

// Use types that the built-in table itself does not use, through a table of the test's own.
TEST_F(RulesInterp, ArgumentUseRowsOfEveryKind)
{
    static ArgUseRow rows[] = {
        /* 0: 2 4* 1       */ {2, aut_Required, 1},
        {4, aut_Repeated, 2},
        {1, aut_Required, -1},
        /* 3: 4+           */ {4, aut_OneOrMore, -1},
        /* 4: 1? 2         */ {1, aut_Optional, 5},
        {2, aut_Required, -1},
        /* 6: (1? 4*)      */ {0, aut_Or, 7},
        {1, aut_Optional, 8},
        {4, aut_Repeated, 9},
        {0, aut_EndOr, -1},
        /* 10: (1? without end */ {0, aut_Or, 11},
        {1, aut_Optional, -1},
        /* 12: bad use     */ {1, 7, -1},
        /* 13: nested or   */ {0, aut_Or, 14},
        {0, aut_Or, 15},
        {0, aut_EndOr, -1},
        /* 16: (1)         */ {0, aut_Or, 17},
        {1, aut_Required, 18},
        {0, aut_EndOr, -1},
    };
    struct Row {
        int first;
        std::vector<int> kinds;
        int error; // 0: accepted
    } cases[] = {
        {0, {2, 4, 4, 1}, 0}, {0, {2, 1}, 0},   {0, {2, 4}, -11}, {0, {2, 4, 5}, -8}, {0, {1}, -8},
        {3, {}, -11},         {3, {1}, -9},     {3, {4, 4}, 0},   {3, {4, 1}, -12},   {4, {2}, 0},
        {4, {1, 2}, 0},       {4, {}, -11},     {6, {}, 0},       {6, {4, 4}, 0},     {6, {1}, 0},
        {6, {5}, -12},        {6, {1, 4}, -12}, {10, {}, -17},    {10, {1}, -36},     {10, {4}, -15},
        {12, {1}, -10},       {13, {1}, -14},   {16, {}, -16},    {16, {4}, -13},     {16, {1}, 0},
    };
    ArgUseRow* saved_rows = arguse_table;
    int slot = builtin_slot(kProbe);
    int saved_first = builtin_table[slot].first_row;
    arguse_table = rows;
    for (const Row& c : cases) {
        builtin_table[slot].first_row = c.first;
        auto* call = arena_new<FunctionCall>(ds.arena);
        call->function = slot;
        ArgNode** tail = &call->first;
        for (int k : c.kinds) {
            auto* a = arena_new<ArgNode>(ds.arena);
            a->kind = k;
            *tail = a;
            tail = &a->next;
        }
        rs.fe_error = 0;
        EXPECT_EQ(CheckArgs(rs, call), c.error == 0 ? 1 : 0)
            << "row " << c.first << " args " << c.kinds.size();
        EXPECT_EQ(rs.fe_error, c.error) << "row " << c.first << " args " << c.kinds.size();
        if (c.first == 0 && c.error == 0 && c.kinds.size() == 4) {
            EXPECT_EQ(GetArg(rs, 2, call), call->first->next); // the first of a repeated run
            EXPECT_EQ(GetArg(rs, 3, call), call->first->next->next->next);
        }
    }
    arguse_table = saved_rows;
    builtin_table[slot].first_row = saved_first;
}

} // namespace
