#include "engine/dag/symbols.h"

// Kept apart from the dictionary look-ups so that code using only the ids links without them.
symbol_id fixed_labels[FL_COUNT] = {};
const char* const fixed_label_names[FL_COUNT] = {
#define KV_FL_NAME(name) #name,
    KV_FIXED_LABELS(KV_FL_NAME)
#undef KV_FL_NAME
};
symbol_id pair_label = 0;
symbol_id target_label = 0;
symbol_id source_start_symbol = 0;
symbol_id target_start_symbol = 0;
