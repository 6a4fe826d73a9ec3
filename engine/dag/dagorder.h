// The ordering of a DAG into its elements: one element per distinct nested structure, linked to
// its children and parents by label, ordered by depth (element 1 is the top level). A DAG whose
// structures form a cycle has no order.
#pragma once
#include <cstdint>

#include "engine/dag/dagstore.h"

struct DagElement;
struct DagLink {
    LVNODE* key; // the other element's chain
    symbol_id label;
    uint16_t member; // list member number (1-based) for members of a list value, else 0
    uint16_t index;  // the other element's position in the ordered array
    DagLink* next;
};
struct DagElement {
    LVNODE* key; // the chain that is this structure (element 1: the DAG's top chain)
    DagLink* children;
    DagLink* parents;
    uint16_t level; // after ordering: the number of child links
    uint16_t slot;  // while ordering: its entry in the table of structures met
    bool open;      // a label of the structure holds ANY, as the ordered DAG sees it
    UPDNODE* ring;  // the ring through which the structure was first reached (null for 1)
};

// Fills `elements` (count + 1 entries, entry 0 empty; malloc'd) and `count`. Returns 1, or 0 for
// no DAG or a DAG with a cycle (then nothing is left allocated and count is 0).
uint16_t order_dag_elements(DagStoreState& ds, DHNODE* dag, DagElement**& elements, uint16_t& count);
// Releases an element array made by order_dag_elements (elements and links live in the arena).
void dag_elements_free(DagElement**& elements, uint16_t& count);
// The element whose chain is `key`, or 0.
int dag_element_find(DagElement* const* elements, uint16_t count, const LVNODE* key);
