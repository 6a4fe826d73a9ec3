/*
 * Evaluates the rule language's expression trees and calls its built-ins. FERun decodes a holder
 * with FETrans and passes it to FEInt, or straight to EvlBools when it is a condition. FEInt
 * dispatches on node type, and EvlBools walks chains of test nodes. FuncInt evaluates a call's
 * arguments into its ArgNodes, then CallFunc checks their kinds against the argument-use rows and
 * calls the built-in, which reads its arguments through GetArg, NextArg, ArgType and ArgValue.
 * Failures store a negative code in rs.fe_error and return 0, and the path memo is cleared around
 * calls and argument evaluation.
 */
#include "engine/rules/interp.h"

#include <cstdio>
#include <cstring>

#include "engine/rules/Func_tab.h"
#include "engine/rules/paths.h"
#include "engine/base/messages.h"
#include "engine/dag/dagstore.h"
#include "engine/memory/memprims.h"
#include "engine/store/dict.h"

// Uses the state's own dictionary when one is set and falls back to the global dictionary()
// otherwise.
Dictionary& rules_dictionary(const RulesState& rs)
{
    return rs.dict ? *rs.dict : dictionary();
}

namespace
{

// Indexed by the negated error code. For example, CheckArgs' fail(rs, -8) maps to index 8,
// "Required argument missing.", and index 0 is the no-error text.
const char* const kErrorTexts[41] = {
    "No error.",
    "NULL argument to ArgType.",
    "NULL argument to ArgValue.",
    "CallFunc: logic error.",
    "Func_tab function table empty.",
    "Attempted to call NULL function.",
    "CheckArgs: logic error.",
    "Function number out of range.",
    "Required argument missing.",
    "First of repeated arguments missing.",
    "Func_tab argument table is missing an argument use type.",
    "Argument list too short.",
    "Argument list too long.",
    "Argument or list exhausted without argument match.",
    "Bad argument use type (evaluating or list).",
    "Premature end of argument use types (evaluating or list).",
    "Required argument missing (evaluating or list).",
    "Missing 'aut_EndOr' in argument use table.",
    "Cannot evaluate NULL boolean expression.",
    "FEInt result (first argument) is NULL.",
    "FETrans returned NULL.",
    "IfThenElse is NULL.",
    "User function did not return expected fet_Boolean.",
    "Bad expression type in FEInt.",
    "FuncInt result (first argument) is NULL.",
    "FuncInt function (second argument) is NULL.",
    "Bad function number in calling user function.",
    "Unspecified problem with argument list in FuncInt.",
    "GetFuncs returned NULL.",
    "Bad argument number (GetArg first argument).",
    "NULL function (GetArg second argument).",
    "GetArg: logic error -- bad argument use type.",
    "GetArg: logic error -- argument use table exhausted.",
    "Argument number too large (GetArg first argument).",
    "GetArg: logic error -- argument type mismatch.",
    "NextArg first argument is NULL.",
    "Missing 'aut_EndOr' in argument use types or list.",
    "NULL ValueNode in translated functional expression.",
    "Bad ValueNode type in translated functional expression.",
    "NULL Embedded IfThenElse structure in EvlBools.",
    "NULL Precedence structure in EvlBools.",
};

// Overwrites any earlier code. fail_if_clear keeps a code that is already set, so FuncInt's
// general -27 or EvlBools' -22 does not hide the more specific failure that caused it.
int fail(RulesState& rs, int code)
{
    rs.fe_error = static_cast<int16_t>(code);
    return 0;
}
int fail_if_clear(RulesState& rs, int code)
{
    if (rs.fe_error == 0)
        rs.fe_error = static_cast<int16_t>(code);
    return 0;
}

// No bounds check is made here; callers stop before a negative next index.
const ArgUseRow& row_at(int r)
{
    return arguse_table[r];
}

// An argument whose value does not depend on the context keeps its first value for the
// sentence; everything else is evaluated on every call.
bool needs_evaluation(const ArgNode* a)
{
    if (a->kind == RK_FAIL || a->kind == RK_DAG || a->kind == RK_DAG_LIST || a->kind == RK_FOUND_PLACES)
        return true;
    return arg_evaluated_per_call(a->expr);
}

// A private copy of a call's arguments, for an evaluation that starts while another one of the
// same call is still under way.
FunctionCall* private_copy(DagStoreState& ds, const FunctionCall* call)
{
    auto* c = arena_new<FunctionCall>(ds.arena);
    *c = *call;
    c->active = 0;
    ArgNode** tail = &c->first;
    for (const ArgNode* a = call->first; a; a = a->next) {
        auto* n = arena_new<ArgNode>(ds.arena);
        *n = *a;
        if (needs_evaluation(a))
            n->kind = RK_FAIL, n->value = 0;
        n->next = nullptr;
        *tail = n;
        tail = &n->next;
    }
    return c;
}

// Kinds are left as they are, so needs_evaluation still selects these arguments on the next call.
// Only list and found-place values own storage to free; a plain DAG value is just cleared.
void release_per_call(FunctionCall* call)
{
    for (ArgNode* a = call->first; a; a = a->next) {
        if (a->kind == RK_DAG || a->kind == RK_DAG_LIST || a->kind == RK_FOUND_PLACES) {
            if (a->kind == RK_DAG_LIST)
                dag_ref_list_free(reinterpret_cast<DAGREF**>(a->value));
            if (a->kind == RK_FOUND_PLACES)
                found_places_free(reinterpret_cast<FoundPlaces*>(a->value));
            a->value = 0;
        }
    }
}

// The kinds of a call's arguments in one number (a leading 1, then four bits per argument), or 0
// when there are too many to fit. Whether arguments pass depends on nothing else.
uint64_t args_signature(const FunctionCall* call)
{
    uint64_t sig = 1;
    int n = 0;
    for (const ArgNode* a = call->first; a; a = a->next) {
        if (++n > 15 || a->kind < 0 || a->kind > 15)
            return 0;
        sig = sig << 4 | static_cast<uint64_t>(a->kind);
    }
    return sig;
}

// GetArg(1): for each function and kind of its first argument, 0 not known yet, 1 that argument,
// 2 anything else (asked again); known for the rows the function had when it was found.
constexpr int kFirstKinds = 16;
// One entry per function, reset whenever arguse_table or the function's first row differs from the
// one recorded. Cached answers therefore never outlive the rows they were found with.
struct FirstArgKnown {
    const ArgUseRow* table = nullptr;
    int row = -1;
    uint8_t kind[kFirstKinds] = {};
};
FirstArgKnown first_arg_known[FUNC_TAB_SLOTS];
// GetArg past the checks.
ArgNode* find_arg(RulesState& rs, int n, FunctionCall* call);

// The value of a boolean expression (node type NT_BOOLEAN).
int boolean_value(RulesState& rs, uintptr_t* result, const ExprNode* e, DAGREF* a, DAGREF* b)
{
    int v = EvlBools(rs, reinterpret_cast<BoolNode*>(e->value), a, b);
    if (rs.fe_error)
        return 0;
    *result = static_cast<uintptr_t>(v);
    return RK_BOOLEAN;
}

// The place a path expression (node type NT_PATH) leads to; path_eval clears the path memo.
uintptr_t path_value(RulesState& rs, const ExprNode* e, DAGREF* a, DAGREF* b)
{
    int flag = 0;
    return reinterpret_cast<uintptr_t>(
        path_eval(rs, reinterpret_cast<PathSpec*>(e->value), a, b, flag, rs.descent_mode));
}

} // namespace

// 0 down to -40 index kErrorTexts, positive codes are treated as user-defined, and anything below
// -40 gets a generic text.
const char* interp_error_text(int code)
{
    if (code > 0)
        return "User-defined error.";
    if (code < -40)
        return "Undocumented error.";
    return kErrorTexts[-code];
}

// Draws a box of border bytes around two rows: the code, padded with blanks to the text's length,
// and the text. For code -8 the text has 26 characters, so " -8:" is padded to 26 and each border
// is 26 bytes long. The whole string is cut to 399 bytes.
std::string interp_error_box(int code)
{
    const char* text = interp_error_text(code);
    size_t L = std::strlen(text);
    std::string border(L, '\xCD');
    char num[32];
    std::snprintf(num, sizeof num, " %d:", code);
    std::string codeline = num;
    if (codeline.size() < L)
        codeline.append(L - codeline.size(), ' ');
    std::string out = "\n";
    out += '\xC9' + border + '\xBB' + "\n";
    out += '\xBA' + codeline + '\xBA' + "\n";
    out += '\xCC' + border + '\xB9' + "\n";
    out += '\xBA' + std::string(text) + '\xBA' + "\n";
    out += '\xC8' + border + '\xBC';
    if (out.size() > 399)
        out.resize(399);
    return out;
}

// Out of line: only a failure prints, and every evaluation would otherwise pay its frame.
[[gnu::cold, gnu::noinline]] static void print_error_box(int code)
{
    std::string box = interp_error_box(code);
    size_t start = 0;
    for (int piece = 0; piece < 6 && start <= box.size(); ++piece) {
        size_t nl = box.find('\n', start);
        std::string line = box.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        trace_values(4, 0, "s", reinterpret_cast<intptr_t>(line.c_str()));
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
}

// Two type codes can share a result kind (2 and 13, 3 and 14, 9 and 11). Any other code gives 0,
// which EvalValueNode reports as error -38.
int value_code_kind(int code)
{
    switch (code) {
    case 2:
    case 13:
        return RK_ATOM;
    case 3:
    case 14:
        return RK_STRING;
    case 4:
        return RK_NUMBER;
    case 5:
        return RK_ISECT;
    case 6:
        return RK_UNION;
    case 7:
        return RK_ARRAY;
    case 8:
        return RK_LIST;
    case 9:
    case 11:
        return RK_STRUCT;
    case 10:
        return RK_EXPR;
    default:
        return 0;
    }
}

// The path memo survives only when a carry was requested for the DAG it already holds, and the
// request is used up by this run. fe_error is reset after FETrans, so a decoding problem shows
// only as a null tree, which FEInt reports as -20. A failed result prints the error box.
int FERun(RulesState& rs, uintptr_t* result, VALNODE* holder, DAGREF* a, DAGREF* b)
{
    if (!rs.path_memo_carry || rs.path_memo.dag != rs.path_memo_carry)
        path_memo_clear(rs);
    rs.path_memo_carry = nullptr;
    uint16_t status;
    ExprNode* e = FETrans(rs, holder, status);
    rs.fe_error = 0;
    if (!result)
        return fail(rs, -19);
    *result = 0;
    // A condition is a boolean expression: it goes to EvlBools without FEInt's set-up.
    int kind = e && e->type == NT_BOOLEAN ? boolean_value(rs, result, e, a, b) : FEInt(rs, result, e, a, b);
    if (kind == RK_FAIL)
        print_error_box(rs.fe_error);
    return kind;
}

// Records in rs.value_node_stored whether the value was stored. FuncInt copies that flag into the
// argument only for kinds RK_ATOM..RK_EXPR.
int EvalValueNode(RulesState& rs, uintptr_t* result, ValueNode* v)
{
    if (!v)
        return fail(rs, -37);
    int kind = value_code_kind(v->type);
    if (!kind)
        return fail(rs, -38);
    *result = value_node_value(rs, v);
    rs.value_node_stored = v->stored ? 1 : 0;
    return kind;
}

// Dispatches on node type. For NT_IF only the chosen branch is evaluated, and constituent and
// extended paths clear the path memo before they are evaluated.
int FEInt(RulesState& rs, uintptr_t* result, ExprNode* e, DAGREF* a, DAGREF* b)
{
    if (!e)
        return fail(rs, -20);
    *result = 0;
    switch (e->type) {
    case NT_CONSTANT:
        *result = e->value;
        return RK_CONSTANT;
    case NT_VALUE:
        return EvalValueNode(rs, result, reinterpret_cast<ValueNode*>(e->value));
    case NT_CALL:
        return FuncInt(rs, result, reinterpret_cast<VALNODE*>(e->value), a, b);
    case NT_PATH:
        *result = path_value(rs, e, a, b);
        return RK_DAG;
    case NT_BOOLEAN:
        return boolean_value(rs, result, e, a, b);
    case NT_IF: {
        auto* t = reinterpret_cast<IfThenElse*>(e->value);
        if (!t)
            return fail(rs, -21);
        int c = EvlBools(rs, t->condition, a, b);
        return FEInt(rs, result, c ? t->then_part : t->else_part, a, b);
    }
    case NT_CONSTITUENT_PATH:
        path_memo_clear(rs);
        return constituent_path_value(rs, reinterpret_cast<PathSpec*>(e->value), a, b, result);
    case NT_EXTENDED_ARG:
        path_memo_clear(rs);
        *result =
            reinterpret_cast<uintptr_t>(extended_path_value(rs, reinterpret_cast<PathSpec*>(e->value), a, b));
        return RK_FOUND_PLACES;
    default:
        return fail(rs, -23);
    }
}

// Follows a chain of tests, taking on_true or on_false from each node's value until a null link.
// Kinds come in pairs that share a handler, such as 1/2, 7/8 and 11/12. If the last node visited
// has an even nonzero kind, its final value is inverted, while branching along the chain uses the
// value before inversion. A kind-2 call that returns true with no on_true link therefore yields 0.
int EvlBools(RulesState& rs, BoolNode* n, DAGREF* a, DAGREF* b)
{
    if (!n)
        return fail(rs, -18);
    int value = 0;
    BoolNode* last = n;
    while (n) {
        last = n;
        switch (n->kind) {
        case 1:
        case 2: {
            uintptr_t r = 0;
            int k = FuncInt(rs, &r, reinterpret_cast<VALNODE*>(n->operand), a, b);
            if (k != RK_BOOLEAN)
                return fail_if_clear(rs, -22);
            value = r != 0;
            break;
        }
        case 7:
        case 8: {
            auto* t = reinterpret_cast<EmbeddedIf*>(n->operand);
            if (!t)
                return fail(rs, -39);
            // A missing then or else part counts as true.
            auto eval_part = [&](ExprNode* part) {
                return part ? EvlBools(rs, reinterpret_cast<BoolNode*>(part->value), a, b) : 1;
            };
            value = EvlBools(rs, t->condition, a, b) ? eval_part(t->then_part) : eval_part(t->else_part);
            break;
        }
        case 11:
        case 12: {
            auto* p = reinterpret_cast<Precedence*>(n->operand);
            if (!p)
                return fail(rs, -40);
            value = precedence_test(rs, p);
            break;
        }
        default:
            value = condition_eval(rs, a, b, n->kind, n->operand);
            break;
        }
        n = value ? n->on_true : n->on_false;
    }
    if (last->kind % 2 == 0 && last->kind != 0)
        value = !value;
    return value;
}

// The call counts as active while its arguments and built-in run, and a nested entry works on a
// private copy. Arguments are evaluated in order, and the first failure stops evaluation with -27
// unless a more specific code is set; then the built-in is skipped. The path memo is cleared
// before the arguments, before the built-in and after it.
int FuncInt(RulesState& rs, uintptr_t* result, VALNODE* holder, DAGREF* a, DAGREF* b)
{
    DagStoreState& ds = rules_dag(rs);
    rs.fe_error = 0;
    if (!result)
        return fail(rs, -24);
    if (!holder)
        return fail(rs, -25);
    uint16_t status;
    FunctionCall* call = GetFuncs(rs, holder, status);
    if (!call)
        return fail(rs, -28);
    FunctionCall* use = call->active ? private_copy(ds, call) : call;
    ++call->active;
    path_memo_clear(rs);
    int kind = RK_FAIL;
    bool args_ok = true;
    for (ArgNode* arg = use->first; arg; arg = arg->next) {
        if (!needs_evaluation(arg))
            continue;
        uintptr_t v = 0;
        rs.value_node_stored = 0;
        // Most evaluated arguments are paths: they are read without FEInt's set-up.
        int k = RK_DAG;
        if (arg->expr && arg->expr->type == NT_PATH)
            v = path_value(rs, arg->expr, a, b);
        else
            k = FEInt(rs, &v, arg->expr, a, b);
        arg->kind = k;
        arg->value = v;
        arg->stored = k >= RK_ATOM && k <= RK_EXPR ? rs.value_node_stored : 0;
        if (k == RK_FAIL) {
            fail_if_clear(rs, -27);
            args_ok = false;
            break;
        }
    }
    path_memo_clear(rs);
    if (args_ok)
        kind = CallFunc(rs, result, use, a, b);
    release_per_call(use);
    --call->active;
    path_memo_clear(rs);
    return kind;
}

// The kinds are checked again only when their signature differs from the last one that passed. A
// signature of 0, from more than 15 arguments or an out-of-range kind, is checked on every call.
int CallFunc(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF* a, DAGREF* b)
{
    if (!call)
        return fail(rs, -3);
    func_tab_init();
    if (!arguse_table)
        return fail(rs, -4);
    // A call's arguments mostly come with the same kinds each time: check each combination once.
    uint64_t sig = args_signature(call);
    if (!sig || sig != call->checked) {
        if (!CheckArgs(rs, call))
            return 0;
        call->checked = sig;
    }
    if (call->function < 0 || call->function >= FUNC_TAB_SLOTS)
        return fail(rs, -26);
    BuiltinFn fn = builtin_table[call->function].function;
    if (!fn)
        return fail(rs, -5);
    return fn(rs, result, call, a, b);
}

// Entered with row at an Or row and arg at the argument to match. The first alternative whose kind
// matches consumes one argument, or a run of that kind for Repeated and OneOrMore rows. row is
// then moved to the group's EndOr, so the caller's step to next leaves the group. With "(2 14)"
// and an argument of kind 14, row 2 misses, row 14 matches, and arg advances. With kind 5 the last
// alternative is Required, giving -13.
int CheckOrArgs(RulesState& rs, int& row, ArgNode*& arg)
{
    int r = row_at(row).next;
    int last_use = -1;
    if (!arg)
        return fail(rs, -15);
    for (;;) {
        if (r < 0)
            return fail(rs, -15);
        int use = row_at(r).use;
        if (use == aut_EndOr)
            break;
        if (use > aut_EndOr || use == aut_Or || use < 0)
            return fail(rs, -14);
        if (arg && arg->kind == row_at(r).kind) {
            if (use == aut_Required || use == aut_Optional) {
                arg = arg->next;
            } else {
                int k = arg->kind;
                while (arg && arg->kind == k)
                    arg = arg->next;
            }
            while (r >= 0 && row_at(r).use != aut_EndOr)
                r = row_at(r).next;
            if (r < 0)
                return fail(rs, -36);
            row = r;
            return 1;
        }
        last_use = use;
        r = row_at(r).next;
    }
    if (last_use == aut_Required || last_use == aut_OneOrMore)
        return fail(rs, -13);
    row = r;
    return 1;
}

// Walks arguments and rows together. Arguments left over after the rows end give -12. Rows left
// over after the arguments end must be Optional, Repeated or or-groups without Required and
// OneOrMore members. Because add_signature makes every or-member Required, "2 (1 6 4)" called with
// one argument of kind 2 fails with -16.
int CheckArgs(RulesState& rs, FunctionCall* call)
{
    if (!call)
        return fail(rs, -6);
    if (call->function < 0 || call->function >= FUNC_TAB_SLOTS)
        return fail(rs, -7);
    int row = builtin_table[call->function].first_row;
    if (row == -1)
        return 1;
    ArgNode* arg = call->first;
    while (arg) {
        if (row < 0)
            return fail(rs, -12);
        const ArgUseRow& r = row_at(row);
        switch (r.use) {
        case aut_Required:
            if (arg->kind != r.kind)
                return fail(rs, -8);
            arg = arg->next;
            break;
        case aut_Optional:
            if (arg->kind == r.kind)
                arg = arg->next;
            break;
        case aut_OneOrMore:
            if (arg->kind != r.kind)
                return fail(rs, -9);
            [[fallthrough]];
        case aut_Repeated:
            while (arg && arg->kind == r.kind)
                arg = arg->next;
            break;
        case aut_Or:
            if (!CheckOrArgs(rs, row, arg))
                return 0;
            break;
        default:
            return fail(rs, -10);
        }
        row = row_at(row).next;
    }
    while (row >= 0) {
        const ArgUseRow& r = row_at(row);
        if (r.use == aut_Optional || r.use == aut_Repeated) {
            row = r.next;
            continue;
        }
        if (r.use != aut_Or)
            return fail(rs, -11);
        int x = r.next;
        while (x >= 0 && row_at(x).use != aut_EndOr) {
            if (row_at(x).use == aut_Required || row_at(x).use == aut_OneOrMore)
                return fail(rs, -16);
            x = row_at(x).next;
        }
        if (x < 0)
            return fail(rs, -17);
        row = row_at(x).next;
    }
    return 1;
}

// n counts from 1. The cache answers only position 1: a recorded 1 returns the first argument
// without walking the rows, and a recorded 2 still asks find_arg each time.
ArgNode* GetArg(RulesState& rs, int n, FunctionCall* call)
{
    if (n < 0) {
        fail(rs, -29);
        return nullptr;
    }
    if (!call) {
        fail(rs, -30);
        return nullptr;
    }
    func_tab_init();
    // Whether the first argument is the first one a function takes depends on the function's rows
    // and that argument's kind alone: found once for each, as the built-ins ask at every call.
    ArgNode* first = call->first;
    bool first_known = n == 1 && first && call->function >= 0 && call->function < FUNC_TAB_SLOTS &&
                       first->kind >= 0 && first->kind < kFirstKinds;
    uint8_t* known = nullptr;
    if (first_known) {
        FirstArgKnown& f = first_arg_known[call->function];
        if (f.table != arguse_table || f.row != builtin_table[call->function].first_row)
            f = FirstArgKnown{arguse_table, builtin_table[call->function].first_row, {}};
        known = &f.kind[first->kind];
        if (*known == 1)
            return first;
    }
    ArgNode* found = find_arg(rs, n, call);
    if (known)
        *known = found == first ? 1 : 2;
    return found;
}

namespace
{
// Walks the rows as CheckArgs does, up to position n. There it returns the argument if the current
// row is a plain row of the same kind. At position 1 only, an or-group also accepts the argument
// when some alternative consumes it, and rs.fe_error is restored after that probe. Any other case
// at position n gives -34.
ArgNode* find_arg(RulesState& rs, int n, FunctionCall* call)
{
    int row =
        call->function >= 0 && call->function < FUNC_TAB_SLOTS ? builtin_table[call->function].first_row : -1;
    ArgNode* arg = call->first;
    if (row == -1) { // a function that accepts anything: plain positions
        for (int pos = 1; arg && pos < n; ++pos)
            arg = arg->next;
        if (!arg)
            fail(rs, -33);
        return arg;
    }
    for (int pos = 1;; ++pos) {
        if (row < 0) {
            fail(rs, -32);
            return nullptr;
        }
        if (!arg) {
            fail(rs, -33);
            return nullptr;
        }
        const ArgUseRow& r = row_at(row);
        if (r.use > aut_EndOr || r.use < 0) {
            fail(rs, -31);
            return nullptr;
        }
        if (pos == n) {
            if (r.use != aut_Or && r.use != aut_EndOr && arg->kind == r.kind)
                return arg;
            if (pos == 1 && r.use == aut_Or) {
                int rr = row;
                ArgNode* aa = arg;
                int16_t saved = rs.fe_error;
                if (CheckOrArgs(rs, rr, aa) && aa != arg)
                    return arg;
                rs.fe_error = saved;
            }
            fail(rs, -34);
            return nullptr;
        }
        switch (r.use) {
        case aut_Required:
            arg = arg->next;
            break;
        case aut_Optional:
            if (arg->kind == r.kind)
                arg = arg->next;
            break;
        case aut_Repeated:
        case aut_OneOrMore:
            while (arg && arg->kind == r.kind)
                arg = arg->next;
            break;
        case aut_Or:
            if (!CheckOrArgs(rs, row, arg))
                return nullptr;
            break;
        default:
            break;
        }
        row = row_at(row).next;
    }
}
} // namespace

// Gives null both at the end of the list and for a null argument, and only the null argument sets
// -35.
ArgNode* NextArg(RulesState& rs, ArgNode* arg)
{
    if (!arg) {
        fail(rs, -35);
        return nullptr;
    }
    return arg->next;
}

// Returns 0 for a null argument after recording error -1.
int ArgType(RulesState& rs, ArgNode* arg)
{
    if (!arg)
        return fail(rs, -1);
    return arg->kind;
}

// Returns 0 for a null argument after recording error -2, so the caller must check fe_error to
// tell this apart from a stored 0.
uintptr_t ArgValue(RulesState& rs, ArgNode* arg)
{
    if (!arg)
        return static_cast<uintptr_t>(fail(rs, -2));
    return arg->value;
}
