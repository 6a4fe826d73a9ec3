// The match table of the condition evaluator: one entry per distinct {constituent position,
// label} whose value a rule condition looked at, so that equal values share a slot.
#pragma once
#include <cstdint>

#include "engine/dag/dagstore.h"

struct MatchEntry {
    int16_t position;
    VALNODE* value;
    symbol_id key;
};

// The constituent being looked at: its DAG and the ring of its structure (null: top level).
extern DAGREF match_constituent;
// When set, every new slot is also appended to the match indexes.
extern bool match_record_indexes;
// The result labels of the dictionary-held tables (none until the parser tables load them).
extern const symbol_id* result_labels;
extern int result_label_count;

void match_table_reset();
// The slot (1-based) of the entry for (position, key); 0 when the result-label filter refuses it.
int match_find_or_add(int16_t position, symbol_id key);
const MatchEntry* match_entry(int slot);
int match_table_count();
