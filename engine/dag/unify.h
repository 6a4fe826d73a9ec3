// Unification and the other operations that combine, compare and walk feature DAGs.
//
// A unification never copies: it adds versions under a raised update number and makes that
// number visible to the DAGs involved only when it succeeds. Modes: UNIFY_STRICT (a conflict
// fails) and any other value lax (a conflict is passed over, the first side keeps its value).
// `commit` 0 only tests; `both` (strict only) makes the second DAG see the result too.
#pragma once
#include <cstdint>

#include "engine/dag/dagstore.h"

constexpr int UNIFY_STRICT = 4;
constexpr int UNIFY_LAX = 5;
constexpr uint16_t UNIFY_OK = 1;
constexpr uint16_t UNIFY_FAIL = 65535;

// path_follow statuses besides UNIFY_OK.
constexpr uint16_t PATH_BLOCKED = 65535;
constexpr uint16_t PATH_MISSING = 65527;

uint16_t dag_unify(DagStoreState& ds, DHNODE* a, DHNODE* b, UPDNODE* ring_a, UPDNODE* ring_b, int commit,
                   int mode, int both);
// Two label chains; a null ring marks its chain as that DAG's top level.
uint16_t dag_unify_chains(DagStoreState& ds, DHNODE* a, DHNODE* b, UPDNODE* ring_a, UPDNODE* ring_b,
                          LVNODE* chain_a, LVNODE* chain_b, int commit, int mode, int both);
uint16_t unify_values(DagStoreState& ds, DHNODE* a, DHNODE* b, UPDNODE* ring_a, UPDNODE* ring_b, int commit,
                      int mode, int both);
// What unify_values answers without committing for two values seen, not both structures.
uint16_t unify_test_values(DagStoreState& ds, const VALNODE* x, const VALNODE* y, int mode);
uint16_t unify_lv_chains(DagStoreState& ds, DHNODE* a, DHNODE* b, UPDNODE* ring_a, UPDNODE* ring_b,
                         LVNODE* chain_a, LVNODE* chain_b, int commit, int mode, int both);

int merge_update_lists(DagStoreState& ds, DHNODE* a, DHNODE* b, int mode, int both, int touch);
void value_share(DagStoreState& ds, UPDNODE* node_a, UPDNODE* node_b, void* value, bool same);

// Atom-set operations; an atom counts as a set of one.
VALNODE* set_intersect(DagStoreState& ds, const VALNODE* a, const VALNODE* b, uint16_t& status, bool build);
VALNODE* set_union(DagStoreState& ds, const VALNODE* a, const VALNODE* b);
bool set_includes(const VALNODE* x, const VALNODE* y);
uint16_t value_strcmp(const VALNODE* a, const VALNODE* b);

int value_identical(const DAGREF* a, const DAGREF* b);
int dag_subsumes(DagStoreState& ds, DHNODE* g, DHNODE* s, int top, UPDNODE* g_ring, UPDNODE* s_ring,
                 int by_label);
int value_subsumes(DagStoreState& ds, DHNODE* g, DHNODE* s, UPDNODE* g_version, UPDNODE* s_version);
// The nested chain a DAG sees in a ring (a VT_DAG value), or null.
LVNODE* dag_subdag(DagStoreState& ds, DHNODE* dag, UPDNODE* ring);

DAGREF* dag_step(DagStoreState& ds, DAGREF* ref, symbol_id label, int create, int new_cell);
UPDNODE* dag_give_opt(DagStoreState& ds, DHNODE* dag, UPDNODE* ring);

// The path state of path_follow: the DAG, its labels ended by 0, the position (reset to 0).
void path_begin(DHNODE* dag, const symbol_id* labels);
LVNODE* path_follow(DagStoreState& ds, LVNODE* chain, LVNODE* parent, uint16_t& status, int leaf_list,
                    int create);
int path_unify(DagStoreState& ds, DHNODE* dag_a, const symbol_id* path_a, DHNODE* dag_b,
               const symbol_id* path_b, int create, int mode, int list, int both, uint16_t index);
uint16_t list_attach(DagStoreState& ds, DHNODE* a, DHNODE* b, LVNODE* node_a, LVNODE* node_b, uint16_t index);
