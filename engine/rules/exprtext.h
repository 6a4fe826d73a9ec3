// A text notation for expression code and rule records (written by dictasm, read back by the
// tree printer), so that tests and demo data need no hand-made bytes.
//
//   expr  := (const N) | (v VALUE) | (call FN expr...) | PATH | (bool BOOL) | (ifte BOOL expr expr)
//            | (hex HEX)                       bytes written verbatim (type byte included)
//   VALUE := a value of the DAG notation (dagtext.h): NAME, %4 NAME, "text", [..], {..}, <..>
//   FN    := a built-in's name or its slot number
//   PATH  := (p REF LABEL...)                  simple path (no labels: the place itself)
//          | (px REF ITEM...)                  extended path
//   REF   := a | b (the contexts' places) | A | B (their tops) | w (selected word)
//          | (c CAT [OCC] K)                   constituents of the OCC-th element of category CAT,
//                                              K one of a b A B w
//   ITEM  := NAME[*|+|?] | [ITEM...][*|+|?] (a group) | {ITEM...}[*|+|?] (alternatives)
//          | ^ (following items go up) | _ (following items go down)
//   BOOL  := (and BOOL BOOL) | (or BOOL BOOL) | (none) | TEST | (not TEST)
//   TEST  := (call FN expr...) | (cmp PATH OP PATH) | (cmpv PATH OP expr)
//          | (when BOOL BOOL [BOOL]) | (prec EL OP EL)        EL := CAT | (CAT OCC)
//   OP    := unify | lax | ident | subsumes | 0..7 (precedence: 0..3)
//
//   rule  := (rule CLAUSE...) with clauses (order) (gen N N) (ana N N) (head N) (pre BOOL)
//            (body BOOL) (el CAT [(mode M)] [(flags N)] [(cond BOOL)]) (states (N...)...)
//            (N may be "-" for 65535 in states; M a number or a name)
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dag/dagtext.h"
#include "engine/rules/expr.h"

// One expression with its type byte.
bool expr_text_encode(std::string_view text, const DagTextNames& names, std::vector<uint8_t>& out,
                      std::string& error);
// A stored expression: u16 L, then the code of (bool BOOL) (text is a BOOL or (bool BOOL)).
bool stored_expr_text_encode(std::string_view text, const DagTextNames& names, std::vector<uint8_t>& out,
                             std::string& error);
// A rule record.
bool rule_text_encode(std::string_view text, const DagTextNames& names, std::vector<uint8_t>& out,
                      std::string& error);

// The decoded tree in the notation above (calls are decoded to be printed).
std::string expr_to_text(DagStoreState& ds, ExprNode* e, const DagNameFn& names);
std::string bool_to_text(DagStoreState& ds, BoolNode* b, const DagNameFn& names);
std::string path_to_text(DagStoreState& ds, const PathSpec* p, const DagNameFn& names);
