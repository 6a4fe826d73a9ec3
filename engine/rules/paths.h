// Paths and rule conditions: where a path leads in the contexts, the selected-word DAG or the
// constituents of the rule being applied, and how comparisons, precedence tests and extended
// (pattern) paths decide.
#pragma once
#include <cstdint>

#include "engine/rules/expr.h"
#include "engine/rules/rulerec.h"

// One constituent of the current rule application: the edge's DAG, the ring of its FS
// structure, its surface span, and the rule element (1-based) it was matched for.
struct Constituent {
    DHNODE* dag;
    UPDNODE* fs;
    uint16_t first;
    uint16_t last;
    uint16_t element;
};

// The rule application the chart parser is working on; tests fill it directly.
struct RuleApplication {
    rule_descriptor* rule;
    // The constituents matched so far, in surface order.
    const Constituent* constituents;
    int count;
    // The FS ring of the edge under construction (seen from context A's DAG).
    UPDNODE* edge_fs;
};
// The one under way is the rules state's current_application (rules_state.h).

// Operators of comparisons: 4 strict unification, 5 lax, 6 identity, 7 subsumption.
DAGREF* path_eval(RulesState& rs, const PathSpec* p, DAGREF* a, DAGREF* b, int& context_flag, int mode);
int condition_eval(RulesState& rs, DAGREF* a, DAGREF* b, int kind, uintptr_t operand);
// Forgets where the last identity test's path led: whatever may change a DAG or the contexts
// clears it first.
inline void path_memo_clear(RulesState& rs)
{
    rs.path_memo.count = 0;
}
// The next evaluation (FERun) may take a place found in `dag` by the last one: its caller has seen
// that nothing was written since.
inline void path_memo_carry(RulesState& rs, DHNODE* dag)
{
    rs.path_memo_carry = dag;
}
int dag_compare(RulesState& rs, DAGREF* left, DAGREF* right, int op, int swap);
DAGREF* rhs_value(RulesState& rs, ExprNode* e, DAGREF* a, DAGREF* b);
int precedence_test(RulesState& rs, const Precedence* p);
// The element (1-based) of the applied rule that is the occurrence-th of its category; 0 none.
int application_element(RulesState& rs, uint32_t category, uint32_t occurrence);

// A constituent path as an expression: kind 2 (one DAGREF) or 13 (list), value in *result.
int constituent_path_value(RulesState& rs, const PathSpec* p, DAGREF* a, DAGREF* b, uintptr_t* result);

// The places an extended path found (kind 14 as an argument).
struct FoundPlace {
    uint16_t element; // 1-based index into elements
    uint32_t label;   // final label to descend by (0: the element itself)
    DAGREF* place;    // the element's structure
};
// The entries are heap memory, not arena: a big DAG can have more places than one arena block
// holds. They are released by found_places_free, or at the latest with the sentence arena.
struct FoundPlaces {
    FoundPlace* entries;
    int count;
    int capacity;
    DHNODE* dag;
};
FoundPlaces* extended_path_value(RulesState& rs, const PathSpec* p, DAGREF* a, DAGREF* b);
// Gives back a found-places table's entries (the table itself stays, empty).
void found_places_free(FoundPlaces* f);
// The DAGREF of a found place (descending by its label in the current descent mode).
DAGREF* found_place_ref(RulesState& rs, const FoundPlace& f, DHNODE* dag);
int extended_compare(RulesState& rs, const PathSpec* ext, const PathSpec* other_path, DAGREF* other_value,
                     int op, DAGREF* a, DAGREF* b, int swap);

int select_word_dag(RulesState& rs, int element);
// Sets the selected-word DAG (forgotten when the sentence arena is released).
void selected_word_set(RulesState& rs, DAGREF* r);
void dag_ref_list_free(DAGREF** list);

// Steps of an extended search before it gives up (a pattern that could run forever).
constexpr long kExtendedSearchBudget = 200000;

struct DagElement;
// Where select_word_dag finds target elements (set by generation; none by default).
void select_word_dag_source(RulesState& rs, DHNODE* target, DagElement** elements, uint16_t count);
