// The table of the 70 built-in functions and the argument-use rows of their signatures.
//
// A built-in gets the rules state it runs in, the result pointer, its decoded call and the two contexts,
// writes its value and returns a result kind (0 for failure). It reads its arguments with GetArg (position 1)
// and NextArg. Slots whose functions come with other parts of the engine stay empty until those parts install
// them; calling an empty slot fails with error -5.
#pragma once
#include <cstdint>

#include "engine/rules/expr.h"

constexpr int FUNC_TAB_SLOTS = 70;

enum ArgUse : int32_t {
    aut_Required = 0,
    aut_Optional = 1,
    aut_Repeated = 2,
    aut_OneOrMore = 3,
    aut_Or = 4,
    aut_EndOr = 5,
};

struct ArgUseRow {
    int32_t kind; // result kind the argument must have
    int32_t use;  // ArgUse
    int32_t next; // next row, -1 ends
};

using BuiltinFn = int (*)(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF* a, DAGREF* b);

struct BuiltinSlot {
    BuiltinFn function; // null: empty slot
    int32_t first_row;  // -1 accepts any arguments
    const char* name;
};

// Tables filled once before the engine runs (func_tab_init, then the layers' installers),
// read-only afterwards.
extern BuiltinSlot builtin_table[FUNC_TAB_SLOTS];
extern ArgUseRow* arguse_table;
extern int arguse_rows;
// Set when the table has been filled (CallFunc's -4 when it has not). Filled on first use.
void func_tab_init();
// Installs a function in a slot (later parts of the engine); the signature stays the table's.
void builtin_install(int slot, BuiltinFn fn);
// The slot of a name, or -1.
int builtin_slot(const char* name);
