// The semantic matcher: during transfer, alternatives of a node that name a class (SEM) or
// restrict a neighbour's class (PREF) are matched up through the "TARNWILLOW" patterns, and every
// pair of alternatives whose classes do not fit (semantic network) is recorded as a clash, on
// both nodes. Word choice then refuses an alternative that clashes with the neighbour's choice,
// or with every alternative the neighbour has.
//
// Per transfer: the node table, match items, clashes and the element-to-node array are made
// during the node-table set-up and freed by semantic_free. Per run: whether the dictionary has a
// network at all (looked up once). Off (everything allowed) without network or patterns.
#pragma once
#include <cstdint>

#include "engine/dag/dagstore.h"

struct TransferState;

constexpr uint16_t SEM_NONE = 65535;

// Collects the items of one node (parse DAG, its TFORM entry, node index, element index).
void semantic_match_node(const TransferState& ts, DHNODE* parse, DHNODE* entry, uint16_t node,
                         uint16_t element);
// Records the clashes once every node has been given.
void semantic_resolve(const TransferState& ts);
// 1 when alternative alt of the current transfer node may be chosen.
int semantic_allowed(const TransferState& ts, uint16_t alt);
// Records alt as the current node's choice.
void semantic_choose(const TransferState& ts, uint16_t alt);
// Ends the transfer's match data; the pattern entry is read again next time.
void semantic_free();
// Forgets the run's network flags (a new dictionary; tests).
void semantic_reset_run();

// Inspection (tests): alternatives and choice of a node, clashes recorded on its head side.
uint16_t semantic_alternatives(uint16_t node);
uint16_t semantic_choice(uint16_t node);
int semantic_clash_count();
