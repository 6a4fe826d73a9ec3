// Helpers shared by the built-in functions, and the built-ins of the rule language itself.
#pragma once
#include <cstdint>

#include "engine/rules/expr.h"

// Fills the slots whose functions live here (run once by func_tab_init).
void builtins_install_core();
// The structure, list, set and string built-ins, and the discourse memory.
void builtins_install_struct();
void builtins_install_discourse();
// Once per sentence: after a sentence that stored discourse values, they become the previous
// discourse and the other block takes the next sentence's.
void discourse_turn_over(RulesState& rs);
// End of run: both blocks and the labels go (also with the state).
void free_disk_buffers(RulesState& rs);
// The CONTROL-LABELS table of the sentence (the wiring's control_labels; null without one).
DHNODE* control_labels_dag();
// Raises the update number and makes it visible to a DAG about to be written.
void builtin_before_write(DagStoreState& ds, DHNODE* dag);

// The structure a kind-2 argument names (null for a missing argument or place).
DAGREF* arg_structure(ArgNode* a);
// A label or atom argument (kinds 1, 4, 6) as a symbol id; 0 when it is none.
symbol_id arg_symbol(DagStoreState& ds, ArgNode* a);
// A value argument made into a value node; `from` receives the DAG it came from (kinds 2 and
// stored values), else null.
VALNODE* arg_value(DagStoreState& ds, ArgNode* a, DHNODE*& from);
// The label chain of a structure (top level or nested); null when its value is not a structure.
LVNODE* structure_chain(DagStoreState& ds, const DAGREF* s);
// The feature L of structure S, or null.
LVNODE* structure_feature(DagStoreState& ds, const DAGREF* s, symbol_id label);
// The value the structure's DAG sees for a feature (null when absent or DELETE).
VALNODE* feature_value(DagStoreState& ds, const DAGREF* s, LVNODE* f);
// Writes (descent mode 1): L := v as a new version, or a new feature when absent. True on success.
bool feature_write(DagStoreState& ds, DAGREF* s, symbol_id label, LVNODE* f, VALNODE* v);
// feature_write for a caller that has read the structure's value (structure_value) with nothing
// written to its DAG since: a new feature is added to that value without reading it again.
bool feature_write_seen(DagStoreState& ds, DAGREF* s, symbol_id label, LVNODE* f, VALNODE* v,
                        const VALNODE* seen);
// The value a nested structure's DAG sees at its place (null at the top level or for none).
const VALNODE* structure_value(DagStoreState& ds, const DAGREF* s);
// Gives a feature the sentence's one DELETE value.
void feature_delete(DagStoreState& ds, DAGREF* s, LVNODE* f);
// The sentence's DELETE value node.
VALNODE* delete_value(DagStoreState& ds);
// Selects a DAGREF as the selected-word DAG.
void select_word_ref(RulesState& rs, DAGREF* r);
