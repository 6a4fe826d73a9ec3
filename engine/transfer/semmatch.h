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
#include <vector>

#include "engine/dag/dagstore.h"

struct TransferState;

constexpr uint16_t SEM_NONE = 65535;

// What the matcher holds; each transfer structure has its own.
struct SemanticMatch {
    struct Item {
        uint16_t alt;
        uint16_t element;
        symbol_id label; // SEM, or the restriction's label
        VALNODE* value;
    };
    struct Clash {
        uint16_t head_alt;
        uint16_t dep_alt;
        uint16_t other;
    };
    struct Node {
        uint16_t alts = 0;
        uint16_t choice = SEM_NONE;
        std::vector<Clash> head_side, dep_side;
        std::vector<Item> items;
    };
    // Run.
    bool looked_up = false, no_network = false;
    // Transfer.
    bool matching_off = false, pattern_loaded = false;
    DHNODE* pattern_dag = nullptr;
    std::vector<LVNODE*> patterns;
    std::vector<Node> nodes;
    std::vector<uint16_t> element_node; // 1-based, SEM_NONE = none
};

// Collects the items of one node (parse DAG, its TFORM entry, node index, element index).
void semantic_match_node(TransferState& ts, DHNODE* parse, DHNODE* entry, uint16_t node, uint16_t element);
// Records the clashes once every node has been given.
void semantic_resolve(TransferState& ts);
// 1 when alternative alt of the current transfer node may be chosen.
int semantic_allowed(const TransferState& ts, uint16_t alt);
// Records alt as the current node's choice; true when that changed the record.
bool semantic_choose(TransferState& ts, uint16_t alt);
// Ends the transfer's match data; the pattern entry is read again next time.
void semantic_free(SemanticMatch& sm);
// Forgets the run's network flags (a new dictionary; tests).
void semantic_reset_run(SemanticMatch& sm);

// Inspection (tests): alternatives and choice of a node, clashes recorded on its head side.
uint16_t semantic_alternatives(const SemanticMatch& sm, uint16_t node);
uint16_t semantic_choice(const SemanticMatch& sm, uint16_t node);
int semantic_clash_count(const SemanticMatch& sm);
