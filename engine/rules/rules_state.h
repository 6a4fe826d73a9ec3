// What the rule language keeps while expressions and rule applications run. Every function of the
// rule language takes the state it runs in; the engine run owns one (EngineRun::rules()), and
// callers that run no stage (tools, tests) make one of their own.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/release_hooks.h"
#include "engine/dag/dagstore.h"

struct RuleApplication;
struct DagElement;
struct PathSpec;
class Dictionary;
struct ChartState;

// One entry of the match table (match.h).
struct MatchEntry {
    int16_t position;
    VALNODE* value;
    symbol_id key;
};

// The discourse memory's two blocks and labels (discourse.cpp), made on its first use.
struct DiscourseMemory;
struct DiscourseMemoryFree {
    void operator()(DiscourseMemory* m) const;
};

struct RulesState {
    RulesState() = default;
    // Hooks registered on the state (the selected word is forgotten with the arena) go with it.
    ~RulesState() { release_hooks_forget(this); }
    RulesState(const RulesState&) = delete;
    RulesState& operator=(const RulesState&) = delete;

    // The interpreter's error code: 0 none; the texts are in interp_error_text.
    int16_t fe_error = 0;
    // The descent mode of paths: 1 creates missing features, 0 never does (a rule's pre-test).
    uint16_t descent_mode = 1;
    // Set by every ValueNode evaluation: 1 when its value is a decoded stored value (a DAGREF*),
    // 0 when it is inline. A value chosen at run time (if-then-else) can be either.
    uint16_t value_node_stored = 0;
    // The rule application the chart parser is working on (paths.h); none outside one.
    const RuleApplication* current_application = nullptr;
    // The selected-word DAG (reference kind 6), set by select_word_dag and several built-ins.
    DAGREF* selected_word = nullptr;
    // 1 while transfer runs its sweeps (extended unifications then stop at the first success).
    uint16_t condition_in_transfer = 0;
    // Set while a parse's run-time condition runs: each place an extended unification succeeds at
    // is kept as an alternative DAG head (head_copies), each tried from the same starting state;
    // the searched DAG is left as the first alternative.
    bool condition_alternatives = false;
    // The match table's constituent being looked at (match.h): its DAG and the ring of its
    // structure (null: top level).
    DAGREF match_constituent{nullptr, nullptr};
    // When set, every new match slot is also appended to the match indexes.
    bool match_record_indexes = false;
    // The match table; slot 0 is never used, so an empty table has one entry.
    std::vector<MatchEntry> match_table;
    // Where the last identity test's path led (paths.cpp): the tests right after it that read the
    // same path of the same context take the place from here. Anything else that runs clears it,
    // and so does the next evaluation unless its caller vouches that this DAG is as it was
    // (path_memo_carry).
    struct PathMemo {
        static constexpr int kDepth = 8;
        int count = 0; // labels held; 0: nothing held
        DHNODE* dag = nullptr;
        UPDNODE* start = nullptr;
        uint32_t labels[kDepth] = {};
        UPDNODE* places[kDepth] = {}; // where the first i + 1 labels lead; null: nowhere
    } path_memo;
    DHNODE* path_memo_carry = nullptr;
    // The last number stamp_serial gave in this sentence.
    uint32_t serial_counter = 0;
    // Carried from one sentence of the run to the next; gone at the end of the run.
    std::unique_ptr<DiscourseMemory, DiscourseMemoryFree> discourse;
    // The result labels of the dictionary-held tables (none until the parser tables load them).
    const symbol_id* result_labels = nullptr;
    int result_label_count = 0;
    // The dictionary the stage that runs the rules was started on: stored values in expressions
    // read the records they include there.
    Dictionary* dict = nullptr;
    // The chart whose rules run here, for the chart's own built-ins; this layer never reads it.
    ChartState* chart = nullptr;
    // The DAG store every expression reads and writes (the run links its own).
    DagStoreState* dag = nullptr;
    // Where select_word_dag finds target elements (set by generation; none by default).
    DHNODE* select_target = nullptr;
    DagElement** select_elements = nullptr;
    uint16_t select_count = 0;
};

// The state's dictionary; without one (layer tests and tools that run no stage), the process's.
Dictionary& rules_dictionary(const RulesState& rs);
// The state's DAG store.
inline DagStoreState& rules_dag(const RulesState& rs)
{
    return *rs.dag;
}
