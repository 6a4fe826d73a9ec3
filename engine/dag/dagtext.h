// The DAG notation: text for stored-DAG records (written into the encoding of dagcode.h) and
// the printer that shows exactly what one DAG head sees, in the same notation.
//
//   record  := dag                                   one DAG
//            | "senses" "(" NAME ":" dag {"," NAME ":" dag} ")"       a sense table
//            | "symbol" "(" symitem {"," symitem} ")"                 a symbol record's items
//   symitem := dag                                   a sense item
//            | "raw" "(" HEX ")"                     an item written verbatim (marker, code, payload)
//   dag     := "[" [item {"," item}] "]"
//   item    := NAME ":" value | "+" ref               label, or include (inherit ref's top level)
//   value   := ["%" CODE] NAME                       atom (code 2; %4 or %13 pick the other codes)
//            | ["%" CODE] STRING                     string (code 3; %14)
//            | "{" elems "}" | "{+" elems "}" | "{=" elems "}"   intersection set, union set, array
//            | "<" {elem} ">"                        list
//            | dag                                   nested level
//            | "expr" "(" HEX ")"                    stored expression
//            | ref                                   reference: ref's top level, shared
//            | "#" N "=" value | "#" N               tag definition, tag reference
//   elems   := setatom {setatom};  setatom := ["!"] ["%" CODE] NAME   (! = negated, %c = coded item)
//   elem    := NAME (atom element) | value (other element) | "expr" "(" HEX ")" (expression element)
//   ref     := "@" TYPE ":" KEY | "@^" RID
//   NAME    := a run of characters other than blanks and  [ ] { } < > ( ) , : " # @ ! % + = ;
//            | "^" DIGITS                            a raw symbol id
//   STRING  := '"' ... '"' with \" \\ and \xHH escapes
//
// Example: [CAT: NP, AGR: [NUM: {SG PL}], HEAD: #1=[FORM: "dogs"], SUBJ: #1]
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dag/dagstore.h"

class Dictionary;

struct DagTextNames {
    // The id of a label or atom name; 0 refuses the name.
    std::function<symbol_id(std::string_view name)> symbol;
    // The record id of a record named by type ("0X") and key; 0 when there is none.
    std::function<uint32_t(std::string_view type, std::string_view key)> record;
};

// Encodes one record's text. False with a message naming the offset on a syntax error.
bool dag_text_encode(std::string_view text, const DagTextNames& names, std::vector<uint8_t>& out,
                     std::string& error);

// The name to print for an id; empty when unknown (printed as ^id, or !NAME for a negated atom).
using DagNameFn = std::function<std::string(symbol_id)>;

// What `dag` sees, in the notation above; values reached twice are shown as tags.
std::string dag_to_text(const DagStoreState& ds, DHNODE* dag, const DagNameFn& names);
// One value as `dag` sees it in a ring (null ring or nothing seen: "").
std::string dag_value_text(const DagStoreState& ds, DHNODE* dag, UPDNODE* ring, const DagNameFn& names);
// Names through `dict` (symbol_name).
DagNameFn dictionary_names(Dictionary& dict);
