// Word choice (built-in slot 2): puts a target word into a place of the Sarpdag, chosen among the
// alternatives of the running expression's owner (the transfer entry's WORT list, or a parse
// node's target-word list) by the remembered choice, match rules, subject priority, the semantic
// matcher, the HBIAS model or the menu, in that order of consultation.
//
// Its flags are the transfer structure's choice_* (transfer.h), only meaningful while one transfer
// runs; match and fire expressions change them through slots 13 (set_choice_number) and 33
// (clear_choice_flag). The built-ins act on the run's structure (the wiring's context) and give
// false outside a run.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/dag/dagstore.h"
#include "engine/rules/expr.h"

struct TransferState;

// The trace file of chosen words (switch bit 0x40).
constexpr const char* WORD_TRACE_FILE = "wrdtrn.prn";

// The subject categories: the thread DAG's set under the pair label (the chart set-up's), else
// the command line's category names.
std::vector<symbol_id> word_choice_subjects(const TransferState& ts);

// The interactive menu of a word's uses: `word` is the source form, each text an EXPLAIN text of
// an eligible alternative. The chosen index among `texts`; kMenuLeft when the user left the menu
// (nothing is chosen); kMenuUnasked when no one can be asked. Without a menu, or unasked, the
// first eligible alternative with a FORM is taken. The menu is the wiring's choice_menu.
constexpr int kMenuLeft = -1;
constexpr int kMenuUnasked = -2;

// Slot 2, and slots 13 and 33 that steer it.
int word_choice(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF* x0, DAGREF* x1);
int set_choice_number(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF* x0, DAGREF* x1);
// Slot 22: word choice again for the word at (S, L), among the owner's IDIOT alternatives, without
// the sense filter; false when L is deleted, true in a pre-test.
int rechoose_word(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF* x0, DAGREF* x1);
int clear_choice_flag(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF* x0, DAGREF* x1);

// The ordered search over the alternatives at `alternatives` of `owner` for the place (S, L);
// 1 placed or decided, 0 nothing found, 65535 failure. `chosen` gets the list position.
uint16_t word_search(RulesState& rs, TransferState& ts, DHNODE* owner, symbol_id alternatives, DAGREF* x0,
                     DAGREF* place, symbol_id label, uint16_t& chosen, bool use_sense_filter);

// Forgets what lives for the run: the GENERAL priority, the trace file's first line and ts's
// choice flags (tests).
void word_choice_reset_run(TransferState& ts);
