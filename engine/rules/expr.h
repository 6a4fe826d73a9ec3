// Expression code of rules, word entries and transfer data, and the tree it decodes into.
//
// Code is little-endian and unaligned; single bytes that choose a form are read signed. An
// expression is a type byte and its body:
// | type | body                                                    | node type                |
// |------|---------------------------------------------------------|--------------------------|
// | 1    | u32 constant                                            | 1                        |
// | 2    | value code (below)                                      | 2, a ValueNode           |
// | 3    | u16 L, L bytes: u32 function number, arguments, 0       | 3, a call holder         |
// | 4    | path code (below)                                       | 4; 7 for kinds 7 and 8;  |
// |      |                                                         | 8 for form 3 in arguments|
// | 5    | boolean code (below)                                    | 5                        |
// | 6    | boolean code, type + expression, type + expression      | 6, an IfThenElse         |
// Arguments: type byte + expression, repeated; a type byte 0 ends the list.
//
// Value code: u8 v (2..11, 13, 14). Where inline values are allowed (top level, arguments):
// v 2, 13, 4 are followed by a u32 and v 3, 14 by u16 n and n bytes. Otherwise (other codes, or
// inside if-then-else branches and comparison right sides) the bytes from v on are a stored DAG
// value (engine/dag/dagcode.h).
//
// Path code: u8 form (1 none, 2 simple labels, 3 extended labels), u8 kind (1..8), then
// | kind       | bytes                                 |
// |------------|---------------------------------------|
// | 5          | u16 L, L bytes (an expression holder) |
// | 7          | u32 category, u8 c (1, 2, 3, 4 or 6)  |
// | 8          | u32 category, u32 occurrence, u8 c    |
// | others     | none                                  |
// and for forms 2 and 3 a label list: [u8 connector (1 once, 2 *, 3 +, 4 ?), u8 item kind,
// payload]... u8 0; item kinds: 1 u32 label, 2 nested list, 3 up (no payload, extended only),
// 4 down (no payload), 5 alternatives list (extended only). Simple lists allow connector 1 only.
//
// Boolean code: 0 (nothing) | 1 bool bool (and) | 2 bool bool (or) | 3 test. Test: u8 kind,
// | kind   | operand                                                       |
// |--------|---------------------------------------------------------------|
// | 0      | none: the test is left empty                                  |
// | 1, 2   | call code (u16 L, L bytes), must give a boolean               |
// | 3, 4   | path, u8 operator 0..7, path                                  |
// | 5, 6   | path, u8 operator 4..7, type byte, expression (not inline)    |
// | 7, 8   | bool (condition), bool (then), then 9 bool (else) 10, or 10   |
// | 11, 12 | u8 1|2, u32 x1, [u32 y1], u8 operator 0..3, u8 1|2, u32 x2, [u32 y2] |
// An even kind negates the odd kind below it. Operators: 4 strict unification, 5 lax, 6
// identity, 7 subsumption.
//
// Decoding is lazy: FETrans / GetFuncs decode a holder's code once and cache the tree in the
// holder. Every read is bounded by the holder's length; code that runs past it is malformed.
// Nodes live in the sentence arena.
#pragma once
#include <cstdint>

#include "engine/dag/dagstore.h"
#include "engine/rules/rules_state.h"

// An expr_holder is a VT_EXPR VALNODE: length = code bytes while undecoded, then one of these
// states with the word pointing at the decoded node.
constexpr int16_t HOLDER_DECODED_EXPR = int16_t(0xFFFD);
constexpr int16_t HOLDER_DECODED_CALL = int16_t(0xFFFC);
// A kept holder: the word points at its KeptTree (exprdecode.cpp), decoded or not.
constexpr int16_t HOLDER_KEPT = int16_t(0xFFFB);

constexpr uint16_t DECODE_OK = 1;
constexpr uint16_t DECODE_FAIL = 65535;

// Expression node types.
enum : int32_t {
    NT_CONSTANT = 1,
    NT_VALUE = 2,
    NT_CALL = 3,
    NT_PATH = 4,
    NT_BOOLEAN = 5,
    NT_IF = 6,
    NT_CONSTITUENT_PATH = 7,
    NT_EXTENDED_ARG = 8,
};

struct ExprNode {
    int32_t type;
    uintptr_t value; // number, ValueNode*, holder VALNODE*, PathSpec*, BoolNode*, IfThenElse*
};

// A value from the code: an inline number (codes 2, 13, 4), an arena string (3, 14), or a
// stored DAG value (pointer to a DAGREF of the one-label DAG that holds it).
// Where a kept tree's stored value lies in its code, and the sentence arena it was last decoded
// into (kept::epoch()).
struct StoredCode {
    const uint8_t* start;
    const uint8_t* end;
    uint64_t epoch;
};
struct ValueNode {
    int32_t type; // the value code
    uintptr_t value;
    int32_t stored;   // 1: value is a DAGREF* to the decoded stored value
    StoredCode* kept; // a kept tree's stored value: read it through value_node_value
    // A kept tree's stored value that is one plain value (value_node_plain): 0 not yet looked at,
    // 1 `plain` holds a kept copy of it, 2 it is not plain.
    int32_t plain_state;
    const VALNODE* plain;
};
uintptr_t value_node_refresh(const RulesState& rs, const ValueNode* v);
// The value a stored value holds when it is one plain value (an atom, a string or a set): what an
// identity test compares with, so a kept tree's copy serves every sentence without the stored
// value being decoded again. Null for any other value.
const VALNODE* value_node_plain(const RulesState& rs, ValueNode* v);
// value_node_plain without a call once a kept tree's value has been looked at.
inline const VALNODE* value_node_plain_kept(const RulesState& rs, ValueNode* v)
{
    return v->kept && v->plain_state ? v->plain : value_node_plain(rs, v);
}
// The value of v. A kept tree's stored value lives in the sentence arena: it is decoded again on
// its first read in a sentence, so a sentence decodes only the values its conditions reach.
inline uintptr_t value_node_value(const RulesState& rs, const ValueNode* v)
{
    return v->kept ? value_node_refresh(rs, v) : v->value;
}
inline bool value_code_inline_number(int32_t v)
{
    return v == 2 || v == 13 || v == 4;
}
inline bool value_code_inline_string(int32_t v)
{
    return v == 3 || v == 14;
}

// A label list item. Connectors: 1 once, 2 zero or more, 3 one or more, 4 zero or one.
enum : int32_t { LI_LABEL = 1, LI_NESTED = 2, LI_UP = 3, LI_DOWN = 4, LI_ALTERNATIVES = 5 };
struct LabelItem {
    int32_t connector;
    int32_t kind;    // LI_LABEL, LI_NESTED or LI_ALTERNATIVES (3 and 4 only set the flag)
    uint16_t upward; // 1: follow links to parents
    uintptr_t value; // symbol id, or the first LabelItem of a nested list
    LabelItem* next;
};

// Path reference kinds: 1 context A's place, 2 context B's place, 3 top of A, 4 top of B,
// 5 (an expression; never evaluated), 6 the selected-word DAG, 7/8 constituents of a rule element.
struct PathSpec {
    int32_t form; // 1 no labels, 2 simple, 3 extended
    int32_t kind;
    uintptr_t a; // category (7, 8) or the holder of kind 5
    uint32_t b;  // occurrence (8; 1 for 7)
    int32_t c;   // effective kind for 7 and 8
    LabelItem* labels;
    // A simple path's labels in order, nested lists flattened (null for other forms).
    const uint32_t* flat;
    int32_t flat_count;
};

struct BoolNode;
struct PathCompare { // test kinds 3, 4
    PathSpec* left;
    int32_t op;
    PathSpec* right;
};
// An identity test's left path keeps at most this many labels in the test itself.
constexpr int kIdentLabels = 4;
struct ValueCompare { // test kinds 5, 6
    PathSpec* left;
    ExprNode* right;
    int32_t op;
    // Identity of a simple or plain path with a value from the code: may compare the value seen
    // at the place directly (value_node_plain). Set when decoded.
    bool ident_value;
    // What such a test reads each time it runs, in the test itself: one cache line (a kept test
    // is laid on a line of its own) instead of the path's, the expression's and the value's,
    // which are cold by the time a rule element is tested again. The left path's reference kind
    // and form, and its labels when they fit (label_count -1: read the path); the kept tree's
    // plain value once looked at (want_state 1).
    int8_t path_kind;
    int8_t path_form;
    int8_t label_count;
    int8_t want_state;
    uint32_t labels[kIdentLabels];
    VALNODE want;
};
static_assert(sizeof(ValueCompare) <= 64, "a value comparison fits one cache line");
struct EmbeddedIf { // test kinds 7, 8
    BoolNode* condition;
    ExprNode* then_part; // type-5 expressions
    ExprNode* else_part; // null when there is no else part
};
struct Precedence { // test kinds 11, 12
    uint32_t x1, y1;
    int32_t op;
    uint32_t x2, y2;
};
struct BoolNode {
    int32_t kind;      // test kind 1..12; 0 for a node left empty
    uintptr_t operand; // holder VALNODE*, PathCompare*, ValueCompare*, EmbeddedIf* or Precedence*
    BoolNode* on_true;
    BoolNode* on_false;
};
struct IfThenElse {
    BoolNode* condition;
    ExprNode* then_part;
    ExprNode* else_part;
};

struct ArgNode {
    int32_t kind; // result kind, 0 until evaluated
    uintptr_t value;
    ExprNode* expr;
    ArgNode* next;
    int32_t stored; // kinds 4 to 12: 1 when value is a DAGREF* to a decoded stored value
    // 1: a constant or a value written in the call's code; what it evaluates to is the same in
    // every sentence.
    int32_t in_code;
};
// An argument of this expression is evaluated at every call; any other (a constant, a value) keeps
// its first value for the sentence.
inline bool arg_evaluated_per_call(const ExprNode* e)
{
    return !e || (e->type != NT_CONSTANT && e->type != NT_VALUE);
}
struct FunctionCall {
    uint16_t reserved;
    uint16_t active; // evaluations of this call under way (re-entry gets its own arguments)
    int32_t function;
    ArgNode* first;
    uint64_t checked; // the argument kinds that last passed CheckArgs (args_signature), 0 none
};

// The decoded expression of a holder (cached), or null with status DECODE_FAIL.
// Stored values are decoded from rs's dictionary (rules_dictionary).
ExprNode* FETrans(const RulesState& rs, VALNODE* holder, uint16_t& status);
// The decoded call of a call holder (first code byte 3), cached; null with DECODE_FAIL.
FunctionCall* GetFuncs(const RulesState& rs, VALNODE* holder, uint16_t& status);
// A new holder over an arena copy of n code bytes.
VALNODE* expr_holder_new(DagStoreState& ds, const uint8_t* code, size_t n);
// A holder kept across sentences (kept.h) over n code bytes that live as long. What it decodes
// into is kept with it; the stored values in it, which live in the sentence arena, are decoded
// again on their first read in each sentence, and call arguments start unevaluated again.
VALNODE* expr_holder_kept(const uint8_t* code, size_t n);
