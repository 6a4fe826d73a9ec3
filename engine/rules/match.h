// The match table of the condition evaluator: one entry per distinct {constituent position,
// label} whose value a rule condition looked at, so that equal values share a slot.
#pragma once
#include <cstdint>

#include "engine/dag/dagstore.h"
#include "engine/rules/rules_state.h"

// The constituent looked at, the index switch and the result labels are the rules state's
// match_constituent, match_record_indexes and result_labels (rules_state.h).

void match_table_reset(RulesState& rs);
// The slot (1-based) of the entry for (position, key); 0 when the result-label filter refuses it.
int match_find_or_add(RulesState& rs, int16_t position, symbol_id key);
const MatchEntry* match_entry(const RulesState& rs, int slot);
int match_table_count(const RulesState& rs);
