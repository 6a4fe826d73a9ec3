// The compact copy of the target structure: what one DAG sees, copied into a fixed block that
// outlives the sentence arena, one version per label, all numbered 1, seen through GOODULST
// list 1 = [1]. One copy exists at a time; each copy replaces the previous one.
//
// Nodes keep their native 64-bit layout; the block's 32,000-byte limit is charged with each
// node's nominal 32-bit size, so whether a structure fits does not depend on the pointer width.
#pragma once
#include <cstddef>

#include "engine/dag/dagstore.h"

constexpr int KOP_BLOCK_SIZE = 32000;

// The copied head, or null when no top-level label has a value worth copying or when the
// structure does not fit into the block (kop_copy_too_large); then the arena stays. Otherwise
// the sentence arena is released and update_number is 1.
DHNODE* kop_copy_dag(DagStoreState& ds, DHNODE* dag);
// Whether the last kop_copy_dag gave up because the structure did not fit.
bool kop_copy_too_large();
// Frees the block and list 1 (end of run); returns 1.
int kop_release(DagStoreState& ds);
// Charges n nominal bytes to the block. When the block is full, a running copy gives up; outside
// a copy the process ends.
void KOPMEMRY(int n);
// Nominal bytes charged so far by the current copy.
int kop_fill();
