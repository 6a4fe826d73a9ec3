// The expression interpreter: evaluates decoded expressions against two contexts (DAG places)
// and calls the built-in functions of Func_tab after checking their arguments.
//
// Every evaluation writes a value through a result pointer and returns a result kind (0 is a
// failure, and the rules state's error code says why). FERun prints a failure in a box at debug
// levels 4 to 7.
#pragma once
#include <cstdint>
#include <string>

#include "engine/rules/expr.h"

// Result kinds.
enum : int {
    RK_FAIL = 0,
    RK_CONSTANT = 1,
    RK_DAG = 2,
    RK_BOOLEAN = 3,
    RK_ATOM = 4,
    RK_STRING = 5,
    RK_NUMBER = 6,
    RK_ISECT = 7,
    RK_UNION = 8,
    RK_ARRAY = 9,
    RK_LIST = 10,
    RK_STRUCT = 11,
    RK_EXPR = 12,
    RK_DAG_LIST = 13,
    RK_FOUND_PLACES = 14,
};

const char* interp_error_text(int code);
// The lines of the error box for a code, as FERun prints them (code-page-437 frame bytes),
// starting with the empty piece before the first line break.
std::string interp_error_box(int code);

int FERun(RulesState& rs, uintptr_t* result, VALNODE* holder, DAGREF* a, DAGREF* b);
int FEInt(RulesState& rs, uintptr_t* result, ExprNode* e, DAGREF* a, DAGREF* b);
int EvalValueNode(RulesState& rs, uintptr_t* result, ValueNode* v);
int EvlBools(RulesState& rs, BoolNode* first, DAGREF* a, DAGREF* b);
int FuncInt(RulesState& rs, uintptr_t* result, VALNODE* holder, DAGREF* a, DAGREF* b);
int CallFunc(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF* a, DAGREF* b);
int CheckArgs(RulesState& rs, FunctionCall* call);
int CheckOrArgs(RulesState& rs, int& row, ArgNode*& arg);
ArgNode* GetArg(RulesState& rs, int n, FunctionCall* call);
ArgNode* NextArg(RulesState& rs, ArgNode* arg);
int ArgType(RulesState& rs, ArgNode* arg);
uintptr_t ArgValue(RulesState& rs, ArgNode* arg);

// The result kind of a value code (2..14), 0 for none.
int value_code_kind(int code);
// A list of DAGREFs (kind 13): an arena array ended by null.
using DagRefList = DAGREF**;
