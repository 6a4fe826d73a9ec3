// Symbols: every label, atom and category name is the record id of its "0S" record; the engine
// never compares label names as text. The fixed labels are looked up once per run.
#pragma once
#include <cstdint>

#include "engine/dag/dagstore.h"

class Dictionary;

// The fixed labels, in the order they are looked up (FFORM and FCAT only in run modes T and S).
// clang-format off
#define KV_FIXED_LABELS(X)                                                                           \
    X(ANY) X(OPT) X(NONE) X(DELETE) X(MPRE) X(MPOST) X(ACTFORM) X(ADJUNCTS) X(ALTFORM) X(BFR) X(CAT) \
    X(CHLORO) X(CND) X(COND) X(DISCOURSE) X(ECND) X(ERONGI) X(EXPLAIN) X(FE) X(FIRE) X(FORM) X(FS)   \
    X(GRAFT) X(HEAD) X(IDIOT) X(INF) X(IFORM) X(INFCLS) X(INFRUL) X(GENERAL) X(GERBAL) X(MATCH)      \
    X(MRULES) X(NOSENSE) X(NIMNAL) X(PIVOT) X(POKEY) X(PREF) X(PREPAS) X(PRESTRING) X(POSTPAS)       \
    X(POSTSTRING) X(RACT) X(RULES) X(SARPFORM) X(SEM) X(SENSE) X(SMOKEY) X(SMRULES) X(SPARKEY)       \
    X(SPOST) X(SPRE) X(TCND) X(TECH) X(TFORM) X(TILT) X(TNOD) X(UFO) X(CHESHIRE) X(WORT) X(FFORM)    \
    X(FCAT)
// clang-format on

enum FixedLabel : int {
#define KV_FL_ENUM(name) FL_##name,
    KV_FIXED_LABELS(KV_FL_ENUM)
#undef KV_FL_ENUM
        FL_COUNT
};
static_assert(FL_COUNT == 62, "the fixed label table has 62 slots");

// Tables loaded once from the open dictionary (init_label_ids), read-only afterwards.
extern symbol_id fixed_labels[FL_COUNT]; // 0 for a label the dictionary lacks
extern const char* const fixed_label_names[FL_COUNT];
extern symbol_id pair_label;          // e.g. "UE": source and target letters, upper-cased
extern symbol_id target_label;        // "T" and the upper-cased target letter
extern symbol_id source_start_symbol; // "PRED" under the source language's 'S' type
extern symbol_id target_start_symbol; // "PRED" under the target language's 'S' type

inline symbol_id fixed_label(FixedLabel f)
{
    return fixed_labels[f];
}
inline symbol_id sym_ANY()
{
    return fixed_labels[FL_ANY];
}
inline symbol_id sym_OPT()
{
    return fixed_labels[FL_OPT];
}
inline symbol_id sym_NONE()
{
    return fixed_labels[FL_NONE];
}
inline symbol_id sym_DELETE()
{
    return fixed_labels[FL_DELETE];
}
inline symbol_id sym_FS()
{
    return fixed_labels[FL_FS];
}
inline symbol_id sym_NOSENSE()
{
    return fixed_labels[FL_NOSENSE];
}
// ANY, OPT or DELETE: the atoms that give way to any value in unification.
inline bool is_soft_atom(symbol_id a)
{
    return a == sym_ANY() || a == sym_OPT() || a == sym_DELETE();
}

// Names are read from the dictionary given (the stage's own).
// The id of a name under a record type (HFINDID at level 0); 0 when the dictionary lacks it.
symbol_id symbol_lookup(Dictionary& dict, const char* name, uint16_t dictyp);
// The id of a label or atom name (record type "0S").
symbol_id label_id(Dictionary& dict, const char* name);
// The printable name of a symbol (or of any record id whose key is a name). The text stays valid
// for the run, whatever is asked later; "*NULL*" for 0, "*UNFOUND*" when the dictionary has no
// such record, null for a key that is empty or of 96 characters or more.
const char* symbol_name(Dictionary& dict, symbol_id id);
// Fills the fixed label table, the language labels and both start symbols from `dict`, using the run settings
// (run mode, language letters). Sets start_symbol to the source start symbol.
void init_label_ids(Dictionary& dict);
// The same with explicit settings (tests, tools).
void init_label_ids_for(Dictionary& dict, char run_mode, char source_letter, char target_letter);
// 1 when the debug level is at least n and below 8.
int debug_level_at(int n);
