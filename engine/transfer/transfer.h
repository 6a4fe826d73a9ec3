// Transfer: the chosen parse's DAG becomes the target structure (the Sarpdag), changed in place
// by the expressions that the transfer dictionary and the grammar attach to the nodes of the
// parse tree.
//
// One transfer (transfer_tree, or build_sarpdag once the parser supplies the tree):
//   order the Sarpdag into elements -> node table in post-order (TFORM/IFORM entries, memo keys,
//   the semantic matcher's items) -> 6 sweeps, each over the elements from the deepest to element
//   2, each element in two sub-passes (IFORM entry's FIRE, then TFORM entry's FIRE or the node's
//   own pair-label expression) -> everything per-transfer released.
// Every step takes the transfer structure it works on; the built-ins (word choice above all), which
// the rules layer calls without one, read the run's through the wiring's context.
//
// Transfer entries: record type source letter + target letter ("ye"), read by the key of the
// node's TFORM record (an atom: the word record's id; HREADKEY at level f + 1 for a word in
// member f, 3 for member 1) or by the TFORM/IFORM string (level -1).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/dag/dagstore.h"
#include "engine/transfer/semmatch.h"

class Dictionary;

struct ChartState;
struct DagElement;
struct RulesState;

// One node of the transfer's node table (post-order, the root last).
struct TransferNode {
    DHNODE* dag = nullptr;       // the node's parse DAG
    uint16_t element = 0;        // the Sarpdag element its FS structure is (0: none)
    UPDNODE* position = nullptr; // the version through which the Sarpdag sees its FS value
    DHNODE* entry_a = nullptr;   // expanded TFORM entry
    DHNODE* entry_b = nullptr;   // expanded IFORM entry
    uint16_t parents = 0;        // parent links of its element
    uint32_t memo_key1 = 0;      // record id of the TFORM entry (choice memo on)
    uint32_t memo_key2 = 0;      // the sense atom used for it
};

// The choice memo's records (choice_memo.cpp), made at start-up when the run asks for it.
struct ChoiceMemoTable;
struct ChoiceMemoTableFree {
    void operator()(ChoiceMemoTable* m) const;
};

// The HBIAS model of the transfer under way: its id and context vector, on while one is loaded.
struct PreferenceModel {
    bool on = false;
    uint32_t id = 0;
    std::vector<float> context;
};

// ---- the transfer's state ------------------------------------------------------------------
// The target structure of the sentence and what the built-ins see while an expression runs.
struct TransferState {
    DHNODE* Sarpdag = nullptr;           // target structure of the sentence
    uint16_t transfer_running = 0;       // 1 during the sweeps
    uint16_t transfer_node_index = 0;    // the node whose expression runs (0-based)
    DHNODE* transfer_owner = nullptr;    // entry B or A of that node, or null
    symbol_id transfer_target_label = 0; // WORT for an entry's FIRE, target_label for a node's own
    uint32_t transfer_memo_key1 = 0;     // the node's memo keys while its expression runs, else 0
    uint32_t transfer_memo_key2 = 0;
    std::vector<TransferNode> transfer_nodes; // the table of the transfer under way
    DagElement** sarpdag_elements = nullptr;  // elements of the Sarpdag during transfer
    uint16_t sarpdag_element_count = 0;
    uint32_t transfer_nodes_moved = 0; // counts changes of the nodes' elements and positions
    // Word choice's flags (wordchoice.h).
    uint16_t choice_writes_allowed = 1; // 0 while a MATCH test runs
    uint16_t choice_apply = 1;          // cleared by a match rule that placed the word itself
    uint16_t choice_form_fixed = 0;     // set by set_choice_number; cleared when a choice starts
    uint16_t choice_form_number = 0;    // 1-based form in a FORM list; kept from call to call
    Dictionary* dict = nullptr;         // the one transfer was started on: its reads go there
    RulesState* rules = nullptr;        // the run's rules state, which its expressions run in
    ChartState* chart = nullptr;        // the run's chart, whose thread table word choice reads
    DagStoreState* dag = nullptr;       // the run's store, where the target structure lives
    // Word choice over the run: GENERAL's place among the subjects once found, and whether the
    // word trace file was begun.
    uint16_t choice_general_priority = 0;
    bool choice_trace_started = false;
    // What word choice did, counted over the run: the words it put on places (the last one's
    // ring), those of them another word than the place showed, and anything beyond putting a word
    // (extras, match rules, the memo, the preference model, a sense record that the filter reads).
    // From these a sweep knows whether it changed nothing, or changed only words, each on a place
    // of its own, that the next sweep would put again.
    uint32_t choice_places = 0;
    uint32_t choice_new_words = 0;
    uint32_t choice_effects = 0;
    UPDNODE* choice_ring = nullptr;
    // The semantic matcher's nodes and clashes (semmatch.h), and the preference model.
    SemanticMatch semantic;
    PreferenceModel hbias;
    // The source words that TFORM atoms (word record ids) name, kept over sentences while the
    // same dictionary reads the same (dict_generation); an empty name: the id names none.
    std::unordered_map<symbol_id, std::string> tform_names;
    const Dictionary* tform_names_dict = nullptr;
    uint64_t tform_names_generation = 0;
    // The word choices remembered over the run's sentences, and whether remembering is on.
    std::unique_ptr<ChoiceMemoTable, ChoiceMemoTableFree> memo;
    bool memo_on = false;

    TransferState() = default;
    TransferState(const TransferState&) = delete;
    TransferState& operator=(const TransferState&) = delete;
    ~TransferState(); // takes its release hooks and its element array along
};
// The transfer structure of the run under way (the wiring's context), null outside a run: for the
// built-ins and call-backs that the rules layer calls without one.
TransferState* run_transfer();

// Every expression run (sweep 0..5, element, sub-pass, node) is shown to the wiring's
// transfer_step observer when one is set (tests and tracing).

// Transfers a parse tree given as its nodes' DAGs in post-order; the last one (the root) is the
// Sarpdag. 1 when the Sarpdag is ready, 0 when it has a cycle or no nodes were given. While its
// expressions run, ts is the run's structure that the built-ins act on.
uint16_t transfer_tree(TransferState& ts, DHNODE* const* nodes, int count);

// What the built-ins tell transfer (the wiring's structure_deleted, position_moved and
// elements_rebuild); outside the sweeps they do nothing (elements_rebuild gives true).
void transfer_structure_deleted(TransferState& ts, LVNODE* chain);
void transfer_position_moved(TransferState& ts, UPDNODE* from, UPDNODE* to);
bool transfer_elements_rebuild(TransferState& ts);

// The chart's parse tree under a complete edge, post-order with the root last; false when the
// edge is not a complete one. The engine's parse_tree wiring over the run's chart (tests put
// another tree there).
bool chart_parse_tree(const ChartState& cs, int edge, std::vector<DHNODE*>& postorder);
// The per-sentence entry of main: the chosen complete edge's parse transferred. 0 on failure
// (no tree source, no listing, a cycle).
uint16_t build_sarpdag(TransferState& ts, int edge);

// Main's steps around generation. The target structure is copied out of the sentence arena
// (compact copy; Sarpdag becomes null when nothing is worth copying), then ordered again into
// sarpdag_elements (released by sarpdag_elements_release, or with the sentence arena). False
// when the structure is too large for the copy: Sarpdag is then null and the arena stays.
bool sarpdag_copy(TransferState& ts);
// The element count, or -1 for no target structure or a cycle.
int sarpdag_order(TransferState& ts);
void sarpdag_elements_release(TransferState& ts);
// Mode S: the target structure from the record <target letter>X keyed by the input name, ordered.
// 1, or 0 when it cannot be read or ordered.
uint16_t sarpdag_load_stored(TransferState& ts);

// Runs an expression with two contexts; the low 16 bits of its result, 0 for null or failure.
uint16_t expr_test(RulesState& rs, DAGREF* a, DAGREF* b, VALNODE* expression);

// ---- the choice memo: remembered word choices, 200 records, oldest forgotten first -----------
constexpr int CHOICE_MEMO_SIZE = 200;
constexpr uint16_t CHOICE_MEMO_NONE = 65535;
void choice_memo_init(TransferState& ts);
// The memo's start-up step (option bit 0x40): initialised and switched on.
void choice_memo_create(TransferState& ts);
// True from choice_memo_create until the memo is freed.
bool choice_memo_active(const TransferState& ts);
void choice_memo_free(TransferState& ts);
// Index in the sorted array of (key 1, key 2), or CHOICE_MEMO_NONE.
uint16_t choice_memo_find(const TransferState& ts, uint32_t k1, uint32_t k2);
// Stores a choice under the current memo key pair.
void choice_memo_store(TransferState& ts, uint16_t choice);
// The choice of sorted position i; count of records held.
uint16_t choice_memo_choice(const TransferState& ts, uint16_t i);
uint16_t choice_memo_count(const TransferState& ts);

// ---- HBIAS: a logistic preference between target words ----------------------------------------
constexpr float HBIAS_CLAMP = 11.5129f;
float hbias_logistic(float x);
// Starts the context (option bit 0x100; also sets bit 0x08) and adds source words to it.
void hbias_start(PreferenceModel& model, Dictionary& dict);
void hbias_add_source(PreferenceModel& model, Dictionary& dict, const char* word);
void hbias_squash(PreferenceModel& model);
void hbias_free(PreferenceModel& model);
// The index of the preferred word among k texts (null entries skipped); 0 when no word has a
// record of the model. Ties go to the earlier word.
uint16_t hbias_pick(const PreferenceModel& model, Dictionary& dict, int k, const char* const* words);

// Installs the built-ins that belong to word choice (main installs build_sarpdag and
// choice_memo_create as its steps).
void transfer_install();
