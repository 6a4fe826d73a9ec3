// What the built-ins tell transfer while its sweeps run. Transfer lies above the rule language,
// so it installs these; outside transfer they are null or find nothing to do.
#pragma once
#include "engine/grammar/dag/dagstore.h"

// A nested structure (its label chain) was deleted by delete_features or delete_if_equal.
extern void (*transfer_structure_deleted)(LVNODE* chain);
