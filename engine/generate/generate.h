// Generation: the target structure (Sarpdag) after transfer and its compact copy becomes the
// target sentence. Each element gets one target-dictionary reading (seeding), the readings' form
// rules give each element its surface form under SARPFORM, and the output walk strings the forms
// together in the order the grammar gives.
//
// One sentence: Chartinit (generation mode) -> generation_seed -> emit_translation, which runs
// generation_surface_forms first. Elements are sarpdag_elements as main ordered them; element 1
// is the top chain, so words are elements 2 and up.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "engine/chart/chart.h"
#include "engine/dag/dagstore.h"
#include "engine/dag/symbols.h"
#include "engine/store/dict.h"

struct ChartState;
struct RulesState;
struct GenerationState;
struct SegmentState;
struct TransferState;

// ---- Bitpad: the bit runs of a generation sentence -------------------------------------------

constexpr uint16_t BITPAD_STEP = 4000;
// Capacity 4000 bytes, all clear; the next run starts at bit 1.
void bitpad_init(GenerationState& gs);
// A new run of n bits: the index of its first bit. The store grows by one 4000-byte step when the
// run reaches its end.
int bitpad_alloc(GenerationState& gs, int n);
// 1, or 0 for an index outside 1 .. next free bit - 1 (and past 32767).
int bitpad_set(GenerationState& gs, int bit, int value);
int bitpad_get(const GenerationState& gs, int bit);
uint32_t bitpad_capacity(const GenerationState& gs);
int bitpad_next_free(const GenerationState& gs);

// ---- the generation's state ------------------------------------------------------------------

// A function word of the target language: the string program that adds it to a form (its text
// record) and one sense of its entry, whose FS must fit the element it joins.
struct FunctionWord {
    DICTREC* text_record;
    DHNODE* dag;
};

// One part of a node in the order the output walk writes it: a label, and the condition a GRAFT
// rule's element sets on it (null: none).
struct OutputOrderItem {
    symbol_id label;
    VALNODE* condition;
};

// The generation's state of the run, handed to every call that reads or writes it. The engine run
// owns one; layer tests make their own.
struct GenerationState {
    GenerationState() = default;
    ~GenerationState();
    GenerationState(const GenerationState&) = delete;
    GenerationState& operator=(const GenerationState&) = delete;

    // The run of one bit per element taken at the start of each generation sentence. Nothing sets
    // its bits: every element reads as not yet covered.
    int element_run = 0;
    std::vector<uint8_t> pad;      // Bitpad
    int next_free = 1;             // Bitpad's next free bit
    std::vector<DHNODE*> readings; // entry k: the reading of element k (the DAGs live in the arena)
    // The senses of each function-word category as the dictionary gives them, and per side,
    // element and category those that fit the element; both for one generation pass.
    std::map<symbol_id, std::vector<FunctionWord>> function_word_senses;
    std::map<std::tuple<int, int, symbol_id>, std::vector<FunctionWord>> function_words;
    // Lists the output walk and the form rules fill anew in each sentence, kept for their room: the
    // walk's GRAFT rule orders by depth (a deque keeps outer depths' lists in place), its control
    // order, and the rule ids of one form-rule list.
    std::deque<std::vector<OutputOrderItem>> output_orders;
    std::vector<OutputOrderItem> output_control;
    std::vector<symbol_id> form_rule_ids;
    Dictionary* dict = nullptr;        // the one the generator was started on: its reads go there
    TransferState* transfer = nullptr; // the target structure and its elements, as transfer left them
    ChartState* chart = nullptr;       // the chart the form rules run on
    RulesState* rules = nullptr;       // the rules state the form rules run in
    DagStoreState* dag = nullptr;      // the run's store, where the readings and forms live
};
// The rules state the form rules and orders run in (gs.rules, which must be set).
RulesState& generation_rules(GenerationState& gs);

// ---- matching readings against elements ------------------------------------------------------

// The type of the value `dag` sees at `label` in `chain`, and the value; 65535 when absent,
// showing nothing, DELETE, or no DAG.
uint16_t dag_label_value(DagStoreState& ds, DHNODE* dag, LVNODE* chain, symbol_id label,
                         VALNODE** value = nullptr);
// The same for `found`, the label's first node in its chain (null when absent), for a caller
// that has found it already. Inline: labels are read by the million.
inline uint16_t dag_found_value(DagStoreState& ds, DHNODE* dag, const LVNODE* found,
                                VALNODE** value = nullptr)
{
    if (value)
        *value = nullptr;
    if (!dag)
        return 65535;
    VALNODE* v = found ? dag_seen_value(ds, dag, found->updptr) : nullptr;
    if (!v || (v->type == VT_ATOM && val_atom(v) == sym_DELETE()))
        return 65535;
    if (value)
        *value = v;
    return v->type;
}
// A label's place in a 64-bit filter of the labels of a chain: a clear bit says the label is
// absent.
inline unsigned label_filter_place(symbol_id label)
{
    return label * 0x9E3779B1u >> 26;
}
inline uint64_t label_filter_bit(symbol_id label)
{
    return uint64_t(1) << label_filter_place(label);
}
// The first node of each label of a chain, found by one pass over it instead of a walk per label:
// the chain's label filter and, per filter place, the first node there. Nodes before that one
// have other places, so a label sharing its place is looked for from there on. Holds while the
// chain's links stay as they were.
class ChainIndex
{
  public:
    explicit ChainIndex(LVNODE* chain)
    {
        for (LVNODE* l = chain; l; l = l->lvlink) {
            const unsigned at = label_filter_place(l->label);
            if (!(present_ >> at & 1)) {
                first_[at] = l;
                present_ |= uint64_t(1) << at;
            }
        }
    }
    bool may_hold(symbol_id label) const { return present_ >> label_filter_place(label) & 1; }
    // lv_find(chain, label)
    LVNODE* find(symbol_id label) const
    {
        const unsigned at = label_filter_place(label);
        if (!(present_ >> at & 1))
            return nullptr;
        LVNODE* l = first_[at];
        return l->label == label ? l : lv_find(l->lvlink, label);
    }

  private:
    uint64_t present_ = 0;
    LVNODE* first_[64]; // read only where present_ has the bit
};
// 0 for a label of the ERONGI list (never compared), else 1.
int label_listed(const ChartState& cs, symbol_id label);
// How far two label chains differ (0: they fit). Lax mode lets ANY/OPT and subset sets match and
// does not charge listed labels missing in B. Counting stops once the distance reaches `enough`:
// a caller asking only whether the chains fit stops at the first difference.
uint16_t dag_distance(const ChartState& cs, DHNODE* a, LVNODE* chain_a, DHNODE* b, LVNODE* chain_b,
                      bool strict, uint32_t enough = UINT32_MAX);
// 1 when X's FS value fits element k of the Sarpdag (an absent FS or ANY fits everything).
int gen_fs_check(const GenerationState& gs, int k, DHNODE* x);
// What decides whether a reading fits an element, taken from the reading once: its FS, as none
// or ANY (fits every element), a value that is no structure (fits none), or the structure's
// features, each label's first value copied with what it points to. It owns no arena memory, so
// it outlives the sentence.
struct SenseFit {
    enum Kind : uint8_t { NoSense, FitsAll, FitsNone, Features } kind = NoSense;
    struct Feature {
        symbol_id label;
        VALNODE value; // strings and sets point into `words`
    };
    std::vector<Feature> features;
    std::vector<uint32_t> words;
};
// The fit of reading x (NoSense for null).
void sense_fit_take(DagStoreState& ds, DHNODE* x, SenseFit& out);
// gen_fs_check's answer for the reading the fit was taken from.
int sense_fit_check(const GenerationState& gs, int k, const SenseFit& fit);
// The same with element k's key chain indexed by the caller, who checks many fits against it.
int sense_fit_check(const GenerationState& gs, int k, const SenseFit& fit, const ChainIndex& element);
// 0 when X would give a form to an element (k or below it) that the run marks as covered.
int coverage_conflict_free(const GenerationState& gs, DHNODE* x, int run, int k);

// ---- seeding -------------------------------------------------------------------------------

// Every element becomes a chart position with the first fitting reading of its target word.
void generation_seed(GenerationState& gs);
// The target word record of a text; else the WALANG record with found = 0 (null when that too is
// missing).
DICTREC* target_word_lookup(GenerationState& gs, const char* text, int& found);
// The reading kept for element k, or null.
DHNODE* element_reading(const GenerationState& gs, int k);
// Installs readings directly (tests): entry k for element k, entry 0 unused.
void element_readings_set(GenerationState& gs, std::vector<DHNODE*> readings);
void element_readings_free(GenerationState& gs);

// ---- surface forms ---------------------------------------------------------------------------

// ACTFORM -> SARPFORM, readings unified into their elements, then the form rules; 1.
int generation_surface_forms(GenerationState& gs);
// The place of element k: {Sarpdag, the ring it was reached through}; null without one.
DAGREF* element_reference(const GenerationState& gs, int k);
// Stores text under SARPFORM of the structure at ref, replacing a value it had.
void set_sarpform(DagStoreState& ds, DAGREF* ref, const char* text);
// One form rule on element k: 1 when it produced and stored a form.
int form_rule(GenerationState& gs, const rule_element* first, int k);
// The function words of a category that may join the element at `position` (generation takes
// side 0): those whose entry's FS fits that element. Built on first use in a generation pass.
const std::vector<FunctionWord>& function_word_list(GenerationState& gs, int side, int position,
                                                    symbol_id category);
// A state table may loop: a path deeper than this is given up, and one form rule tries at most
// FORM_SEARCH_BUDGET function words in all.
constexpr int FORM_SEARCH_DEPTH = 32;
constexpr int FORM_SEARCH_BUDGET = 2000;
// The walk of a form rule's state table from state s on form f; false when no final state is
// reached. `result` is the form's text with the reading's PRESTRING and POSTSTRING.
bool form_search(GenerationState& gs, uint16_t f, const rule_descriptor* rule, uint16_t s, int k, DAGREF* ctx,
                 std::string& result, int depth = 0);

// ---- output ---------------------------------------------------------------------------------

// Surface forms, then the walk over FS: writes the sentence to ss's target stream and the console.
void emit_translation(GenerationState& gs, SegmentState& ss);
// The sentence text the walk makes (surface forms not run, nothing written); empty when the
// Sarpdag or the control DAG is missing.
std::string emit_text(GenerationState& gs);
// Spacing of one token after another (exposed for tests): the text the tokens join into.
std::string join_tokens(const std::vector<std::string>& tokens, char target);
// A CHLORO value quoted for a target letter.
std::string chloro_text(const std::vector<std::string>& items, char target);

// ---- fragments -----------------------------------------------------------------------------

// The TILT edge over positions 1..n with FS = OPT, and a reference to its FS value.
uint16_t fragment_result_edge(ChartState& cs, int n, DAGREF*& fs);
// Appends a fragment's FS value (seen by its DAG) to the result's FS list.
uint16_t fragment_append_fs(DagStoreState& ds, DAGREF* result_fs, DAGREF* fragment_fs);
// Attaches edge f to the result when its DAG has an FS structure; 1 when attached.
int fragment_attach(ChartState& cs, uint16_t result, DAGREF* result_fs, uint16_t f);
// The complete edges that begin at position p (the edge numbers, no 0 at the end).
std::vector<uint16_t> edges_beginning_at(const ChartState& cs, int p);
// The greedy cover of the whole sentence: the longest edge at each position, left to right.
uint16_t fragment_greedy(ChartState& cs, Dictionary& dict);
// Puts a cover's fragments (in sentence order) in the order the pair's control table declares
// under FRAGORDER, a list of slots, each the set of categories it takes: a fragment goes to the
// first empty slot that takes its category, else to the last slot that takes it; a fragment no
// slot takes stays behind the one before it. A fragment whose category is in the FRAGBREAK set
// (sentence ends, punctuation, conjunctions) keeps its place, and the stretches between such
// fragments are ordered each on its own. Without FRAGORDER the order is kept.
void fragment_target_order(const ChartState& cs, Dictionary& dict, std::vector<uint16_t>& fragments);
// Attaches the fragments, in the order above, to a new TILT edge over positions 1..n.
uint16_t fragment_build(ChartState& cs, Dictionary& dict, int n, std::vector<uint16_t> fragments);
