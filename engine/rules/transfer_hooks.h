// What the built-ins tell transfer while its sweeps run. Transfer lies above the rule language,
// so it installs these; outside transfer they are null or find nothing to do.
#pragma once
#include "engine/dag/dagstore.h"

// A nested structure (its label chain) was deleted by delete_features or delete_if_equal.
extern void (*transfer_structure_deleted)(LVNODE* chain);
// A value that a place of the target structure held now lies at another place (lift_feature,
// wrap_value, merge_into, push_into_list, take_from_list): the nodes transfer keeps at `from`
// (any member of its version ring) follow it to `to`.
extern void (*transfer_position_moved)(UPDNODE* from, UPDNODE* to);
// The target structure changed shape (lift_feature): its element list is built again and every
// node finds its element anew. False when the structure can no longer be ordered (a cycle).
extern bool (*transfer_elements_rebuild)();
