// The analysis chart: a bidirectional, head-driven island parser over feature DAGs.
//
// Edges are named by 16-bit indexes from 1 (0 = none), never by pointer: complete edges live in
// Knife (whose storage moves when it grows, so a complete_edge* is valid only until the next
// complete edge is made), incomplete edges are arena records reached through Cheese.
//
// A sentence: Chartinit (reset, tables) -> chart_begin_words (registry for N positions) ->
// lexical_seed per word -> run_pass per pass -> the agenda holds the whole-sentence edges. The
// arena release at the end of the sentence drops everything; Chartinit starts the next one.
//
// Sides: 0 grows to the right (a daughter whose first word follows the edge), 1 to the left.
// Kinds of registrations and stack records: 0 incomplete, 1 complete.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/util/inline_list.h"
#include "engine/chart/chartarr.h"
#include "engine/chart/tables.h"
#include "engine/dag/dagstore.h"
#include "engine/rules/paths.h"
#include "engine/rules/rulerec.h"

class Dictionary;
struct ChartState;
struct RulesState;
namespace chart_detail
{
struct RegCat; // one category of one registry list (chart.cpp)
} // namespace chart_detail

struct complete_edge {
    symbol_id category;
    DHNODE* dag;
    int16_t score;       // EDGE_FAILED marks an edge whose rule failed
    uint16_t derivation; // the incomplete edge that completed into it; 0 for lexical edges
    int16_t last;
    int16_t first;
};
constexpr int16_t EDGE_FAILED = int16_t(0x8001);

struct incomplete_edge {
    const rule_element* element; // most recently matched (or the start element); names the rule
    uint16_t daughter;           // complete edge matched by this step; 0 for a fresh start
    uint16_t previous;           // the step this one extends; 0 for the first
    int16_t last;
    int16_t first;
    uint16_t form;  // form table index; 0 none
    uint16_t state; // STATE_DEAD when dead
    uint32_t flags; // IE_*
};
constexpr uint32_t IE_GROW_LEFT = 1, IE_GROW_RIGHT = 2, IE_ADDED_RIGHT = 4;
constexpr uint16_t STATE_DEAD = 65535;
constexpr int SIDE_RIGHT = 0, SIDE_LEFT = 1;
constexpr int KIND_INCOMPLETE = 0, KIND_COMPLETE = 1;

// The largest chart position a sentence may have (positions are 1..255).
constexpr int kMaxPositions = 255;
// A category stack may not hold more records than this (its 16-bit capacity stays below 32,767).
constexpr int kCategoryStackLimit = 32400;
constexpr int kFncwrdLimit = 32600;
constexpr int kCategoryStackStep = 400;
constexpr int kFncwrdStep = 200;

// The chart's edges (inline below, after ChartState): null for 0 or an index not handed out.
inline complete_edge* cedge(const ChartState& cs, uint16_t i);
inline incomplete_edge* iedge(const ChartState& cs, uint16_t i);
inline uint16_t complete_edge_count(const ChartState& cs); // edges 1 .. count - 1 exist
inline uint16_t incomplete_edge_count(const ChartState& cs);
uint16_t complete_edge_new(ChartState& cs, symbol_id category, DHNODE* dag, int first, int last,
                           uint16_t derivation);
// A fresh incomplete edge (dead state, no element; inline below).
inline uint16_t incomplete_edge_new(ChartState& cs);

// ---- sentence state --------------------------------------------------------------------------

// Sizes the registry and the function-word cache for N words (positions 0..N+3), N <= 255.
void chart_begin_words(ChartState& cs, int n);
// Adds one position (generation); the 256th ends the run ("NEWLEAF").
int NEWLEAF(ChartState& cs);

// ---- registry --------------------------------------------------------------------------------

int register_edge(ChartState& cs, int kind, int side, int position, symbol_id category,
                  const rule_element* element, uint16_t edge);
struct RegisteredEdge {
    uint16_t edge;
    const rule_element* element; // the waiting element (incomplete kind)
};
// A copy of one list's registrations: the parser walks one while it registers more. Short lists,
// nearly all of them, stay off the heap.
using RegisteredEdges = InlineList<RegisteredEdge, 32>;
// Registers as register_edge does and gives the registrations the edge meets: those of the other
// kind on the other side at the same position and category, as `registered` lists them.
int register_and_meet(ChartState& cs, int kind, int side, int position, symbol_id category,
                      const rule_element* element, uint16_t edge, RegisteredEdges& meeting);
// The registrations of one list, in list order.
RegisteredEdges registered(const ChartState& cs, int kind, int side, int position, symbol_id category);
// The categories registered at a position for a kind and side, ascending.
std::vector<symbol_id> registered_categories(const ChartState& cs, int kind, int side, int position);

// ---- category stacks -------------------------------------------------------------------------

// A debugger's view of the parser's stacks: every push and pop of the category, function-word and
// seeding stacks is reported with its tag ("KITTEN+", "CAT+", "FNCWRD+", "FNCWRD-", "DOWNRULE+",
// "DOWNRULE-", "UPRULE+", "UPRULE-"), the record's index in its stack, its signed position (or
// edge) and its category, to the wiring's stack_trace observer when one is set. The observer is
// read once per sentence (chart_begin_words): every seeded rule passes here.
inline void chart_stack_trace(const ChartState& cs, const char* tag, int index, int value,
                              symbol_id category);

struct ChartStackRecord {
    int16_t position; // negated for side 1
    uint16_t edge;
    symbol_id category;
    const rule_element* element; // 0 for a complete edge
    uint16_t* forms;             // FNCWRD only: a 0-terminated form list (malloc), or null
};
void category_push(ChartState& cs, int kind, int side, int position, symbol_id category,
                   const rule_element* element, uint16_t edge);
void fncwrd_push(ChartState& cs, uint16_t incomplete, const rule_element* element, uint16_t complete,
                 int side, uint16_t* forms);
int fncwrd_pop(ChartState& cs);

// ---- the parser ------------------------------------------------------------------------------

void run_pass(ChartState& cs);
void drain_pending(ChartState& cs);
void process_incomplete_edge(ChartState& cs, uint16_t i);
// The same for a caller that has just looked up the rule of the edge's element.
void process_incomplete_edge(ChartState& cs, uint16_t i, const rule_descriptor* rule);
void extend_edge(ChartState& cs, uint16_t i, const rule_element* e, uint16_t c, int side, uint16_t* forms,
                 int level);
int test_element(ChartState& cs, const rule_element* e, DHNODE* dag);
// The same for a caller that has looked up e's rule already.
int test_element(ChartState& cs, const rule_element* e, DHNODE* dag, const rule_descriptor* rule);
int state_is_final(const rule_descriptor* rule, uint16_t state);
uint16_t next_state(const rule_descriptor* rule, int side, uint16_t state, int element);
const rule_element* element_by_category(const rule_descriptor* rule, symbol_id category, int k);
// The daughters of an application (the chain ending at incomplete edge i), in surface order:
// pairs {incomplete step, complete daughter}.
struct ApplicationDaughter {
    uint16_t step;
    uint16_t daughter;
};
std::vector<ApplicationDaughter> application_daughters(const ChartState& cs, uint16_t i);
// The same kept inline for the usual few, for the parser's hot paths (each caller its own list,
// so a walk down the tree may hold one per level).
using ApplicationDaughterList = InlineList<ApplicationDaughter, 16>;
void application_daughters(const ChartState& cs, uint16_t i, ApplicationDaughterList& out);
// The edges of the parse tree under a complete edge, 0-terminated: pre-order (the edge itself
// first unless skip_self) and post-order.
std::vector<uint16_t> traverse(const ChartState& cs, uint16_t edge, int skip_self,
                               std::vector<uint16_t>* post = nullptr);
// Stops the sentence when the chart has grown past its budget or the update numbers run short.
int edge_budget_stop(ChartState& cs);
void edge_budget_reset(ChartState& cs);
// The incomplete edges a sentence of n lexical readings may make.
int32_t edge_budget_for(int32_t n);
// ---- the pedantic agenda (thousands digit 1 or 2 of the debug number, analysis only) ---------

void pedantic_init(ChartState& cs);
// Processes a new step at once (agenda off) or queues it; levels outside 1..8 are dropped. `rule`,
// when given, is the step's rule, so processing it at once does not look it up again.
void pedantic_push(ChartState& cs, uint16_t incomplete, int level, const rule_descriptor* rule = nullptr);
// Processes the newest queued step; 0 when there was none (or the agenda is off).
int pedantic_step(ChartState& cs, int from_level, int to_level);
// The levels of the best candidates of one combination, by rank (scores descending).
std::vector<int> pedantic_levels(const std::vector<long>& scores);
void pedantic_combine(ChartState& cs, int kind, const ChartStackRecord& popped, int side, int position);

// A whole-sentence edge: its run-time conditions are gathered and it is queued for them.
void collect_parse(ChartState& cs, uint16_t edge);

// ---- run-time conditions of whole-sentence parses ---------------------------------------------

// Gathers the TCND conditions of the parse tree under a whole-sentence edge and queues it.
void collect_conditions(ChartState& cs, uint16_t edge);
// Evaluates the newest queued parse; 1 when it passed and went to the agenda.
int rtcond_step(ChartState& cs);
// 1 while a parse waits for its conditions (inline below: the parse loop asks before every step).
inline int rtcond_pending(const ChartState& cs);
void rtcond_reset(ChartState& cs); // per sentence (Chartinit)

// ---- label paths ------------------------------------------------------------------------------

// A handle that sees `dag` under FS (a rule expression's second context).
DAGREF* fs_view(DagStoreState& ds, DHNODE* dag);
// The same view of `inner`'s structure as `outer` sees it (its versions); none when `outer`
// sees none of it.
DAGREF* fs_view_in(DagStoreState& ds, DHNODE* outer, DHNODE* inner);
// The labels under the structure at a path whose values are visible; at most 500 are walked.
std::vector<symbol_id> dag_get_labels(DagStoreState& ds, DHNODE* dag, const symbol_id* path, int n);
// The visible member values of the list at a path.
std::vector<VALNODE*> dag_get_list(DagStoreState& ds, DHNODE* dag, const symbol_id* path, int n);
// The atom at a path (found false when the value there is not an atom).
symbol_id dag_get_atom(DagStoreState& ds, DHNODE* dag, const symbol_id* path, int n, bool& found);
// The string at a path (found false when there is none).
std::string dag_get_text(DagStoreState& ds, DHNODE* dag, const symbol_id* path, int n, bool& found);
// The atoms of an atom or atom-set value at a path.
std::vector<symbol_id> dag_get_atoms(DagStoreState& ds, DHNODE* dag, const symbol_id* path, int n);
// The value at a path unless it is an expression.
VALNODE* dag_get_nonexpr(DagStoreState& ds, DHNODE* dag, const symbol_id* path, int n);
// A handle that holds `dag` under `label`.
DAGREF* label_view(DagStoreState& ds, DHNODE* dag, symbol_id label);

// ---- seeding and prediction ------------------------------------------------------------------

void seeding_init(ChartState& cs);
void topdown_reset(ChartState& cs, int keep_slot0);
void predict_top_down(ChartState& cs, symbol_id category, int position, int side);
void downrule_push(ChartState& cs, int side, int position, const rule_element* element, int level);
// `rule`, when given, is the element's rule: the start then does not look it up again. Inline
// (below): every listed rule of every new edge is queued here.
inline void uprule_push(ChartState& cs, int level, const rule_element* element, uint16_t edge, int flag,
                        const rule_descriptor* rule = nullptr);
namespace chart_detail
{
// The pushes the inline one leaves: pressure chains, a watched stack, a lower level on top, growth.
void uprule_push_slow(ChartState& cs, int level, const rule_element* element, uint16_t edge, int flag,
                      const rule_descriptor* rule);
} // namespace chart_detail
int seed_pop(ChartState& cs);
int topdown_seen(const ChartState& cs, int position, const rule_element* element, int side);
void start_top_down(ChartState& cs, const rule_element* element, int signed_position);
int start_bottom_up(ChartState& cs, const rule_element* element, uint16_t edge, int flag,
                    const rule_descriptor* rule = nullptr);
void build_prediction_index(ChartState& cs);
// The categories of the lexical edges the index holds at a position, for the registry side `side`
// (SIDE_LEFT: the edges that begin there, SIDE_RIGHT: those that end there); empty without it.
std::vector<symbol_id> lexical_categories(const ChartState& cs, int side, int position);

// Numbers of the last sentence, for traces, tests and benchmarks.
struct SeedingStats {
    unsigned uprule_pushed, downrule_pushed, downrule_skipped, started_top_down, started_bottom_up;
};

// ---- word rules, function words, edge operations ---------------------------------------------

uint16_t form_add(const char* text, DHNODE* dag, uint32_t rid = 0);
const char* form_text(uint16_t form);
DHNODE* form_dag(uint16_t form);
void form_dag_set(uint16_t form, DHNODE* dag);
uint32_t form_record_id(uint16_t form);
// A form made from form i with a record's DAG: the DAG's MPRE (generation) or MPOST (analysis)
// must unify strictly with form i's MPOST or MPRE; 0 when it does not.
uint16_t form_from_dag(DagStoreState& ds, DHNODE* dag, uint16_t i, const char* text, uint32_t rid);
void form_table_reset();
// The surface text of an application ending at incomplete edge i; `allocated` tells whether the
// caller owns (must free) it.
const char* edge_text(const ChartState& cs, uint16_t i, bool& allocated);
// The string a DAG sees at FS.label, if any.
bool fs_text(DagStoreState& ds, DHNODE* dag, symbol_id label, std::string& out);
void word_element_step(ChartState& cs, int side, const rule_element* e, uint16_t i);
void function_words(ChartState& cs, int side, int position, symbol_id category, const rule_element* e,
                    uint16_t i);
int start_word_rule(ChartState& cs, const rule_element* e, uint16_t c);
// `known`, when given, is the chain's daughter list already listed.
DHNODE* assemble_daughters(const ChartState& cs, DHNODE* context, uint16_t chain, int16_t& score,
                           const ApplicationDaughterList* known = nullptr);
void PASTE(ChartState& cs, uint16_t daughter, uint16_t edge, int side);
std::vector<uint16_t> edges_at(const ChartState& cs, int position, int side, uint16_t filter);
// The string-pattern operation of word rules: the forms left when a function word's text record
// (a string program) is applied to a form, or the form itself for a stem entry; a 0-terminated
// list (malloc), or null for none.
uint16_t* word_pattern_match(ChartState& cs, DICTREC* text_record, DHNODE* entry, uint16_t form);

// ---- lexical edges and rule lists ------------------------------------------------------------

uint16_t lexical_seed(ChartState& cs, DICTREC* entry, int from, int to, const char* text);
uint16_t lexical_edge(ChartState& cs, int from, int to, const char* text, DHNODE* reading);
// Names the entry and sense a reading comes from (TFORM, SENSE), so that transfer finds its entry.
void reading_mark(DagStoreState& ds, DHNODE* reading, const DICTREC* entry, symbol_id sense);
void set_form_text(DagStoreState& ds, DHNODE* reading, const char* text);
symbol_id edge_category(DagStoreState& ds, DHNODE* dag);
// Restricted firing from an edge: MRULES start word rules, SMRULES form rules, other labels queue
// bottom-up starts; only the edge's own category is read.
void apply_rule_list_edge(ChartState& cs, uint16_t edge, DHNODE* dag, symbol_id label);
// Unrestricted firing at a signed position (negative grows to the left): only negative ids fire,
// as top-down starts.
void apply_rule_list_at(ChartState& cs, int signed_position, DHNODE* dag, symbol_id label);
void apply_edge_rules(ChartState& cs, DHNODE* extra, uint16_t edge);
int edge_trees_share(const ChartState& cs, uint16_t a, uint16_t b, int whole_b);
int edge_tree_repeats(const ChartState& cs, uint16_t edge);

// ---- set-up ----------------------------------------------------------------------------------

// The per-sentence reset, in its fixed order (also loads the sentence's control tables).
void Chartinit(ChartState& cs);
// The dictionary key of the thread record for the subject categories (comma-separated), and the
// categories as they are then used (one long category gets "GENERAL" appended). `fallback` is
// set when a missing record falls back to "THREAD-A".
std::string thread_key(const std::string& subject_categories, std::vector<std::string>& categories,
                       bool& fallback);

// ---- printing --------------------------------------------------------------------------------

// One line per edge: number, span, category, score, rule and daughters; incomplete edges too
// when asked.
std::string chart_text(const ChartState& cs, bool with_incomplete = false);
std::string complete_edge_text(const ChartState& cs, uint16_t edge);

// The seeding queues of one sentence (seeding.cpp).
struct Seeding {
    struct Record {
        int16_t value; // DOWNRULE: signed position; UPRULE: edge (negated when the flag is set)
        const rule_element* element;
        uint16_t level;
        const rule_descriptor* rule = nullptr; // the element's rule when the pusher knew it
    };
    // The up queue: every listed rule of every new edge is pushed here, so a push is a few
    // stores into kept room; growth and the ordered insert are out of line.
    struct UpQueue {
        std::vector<Record> room; // records [0, n) are queued
        uint32_t n = 0;
        bool empty() const { return n == 0; }
        size_t size() const { return n; }
        const Record& back() const { return room[n - 1]; }
        Record pop() { return room[--n]; }
        void clear() { n = 0; }
        const Record* begin() const { return room.data(); }
        const Record* end() const { return room.data() + n; }
    };
    // Back is the top: lower levels nearer the top, the newest of one level on top.
    std::vector<Record> downrule;
    UpQueue uprule;
    // Pressure mode: one LIFO chain per kind and level (back is the first node).
    std::vector<Record> down_chain[11], up_chain[11];
    std::vector<uint8_t> pressure_seen; // two bits per (key, position)
    struct TopdownEntry {
        const rule_element* element;
        uint16_t side;
    };
    // The rules predicted at each position, so that none is predicted there twice.
    std::vector<std::vector<TopdownEntry>> topdown = std::vector<std::vector<TopdownEntry>>(256);
    size_t topdown_used = 0; // positions at and above this hold no entries: a reset stops here
    // Categories of the lexical edges per position: [0] those that begin there, [1] those that end.
    std::vector<std::vector<symbol_id>> prediction_index[2];
};

// The run-time conditions of the sentence's whole parses (rtcond.cpp).
struct RunTimeConditions {
    struct Node {
        symbol_id label;
        uint16_t edge; // the edge of the parse tree that carries the condition
        VALNODE* expr; // the stored condition expression
    };
    using Chain = std::vector<Node>; // ascending by label, equal labels in arrival order
    struct Waiting {
        uint32_t chain;
        uint32_t next; // first node still to be evaluated
        uint16_t edge;
    };
    std::vector<Chain> locomtiv; // one chain per parse
    std::vector<Waiting> queue;  // parses whose conditions are still to run
};

// A cache of the run: the category of each sense of a function word's record, by record id, and the
// function words found for a category (by record id and sense), so that a later sentence neither
// looks their texts up again nor expands senses of another category. Good while the dictionary it
// was read from is the same and unchanged (dict_generation).
struct FunctionWordSenses {
    struct Source {
        uint32_t text_rid; // 0 for none
        uint32_t dag_rid;
        int sense;
    };
    const void* dict = nullptr;
    uint64_t generation = 0;
    std::unordered_map<uint32_t, std::vector<symbol_id>> categories;
    std::unordered_map<uint64_t, std::vector<Source>> sources; // by the sources' key (wordrules.cpp)
};

// ---- the chart's state ----------------------------------------------------------------------
// The sentence's chart: its counters, stacks, agenda and the grammar's tables read for it.
struct ChartState {
    ChartState() = default;
    ~ChartState(); // drops the release hooks that act on it and frees what it still holds
    ChartState(const ChartState&) = delete;
    ChartState& operator=(const ChartState&) = delete;

    int16_t chart_words = 0;  // N, the sentence's word count (positions 1..N)
    uint16_t pass_number = 1; // 1..10
    uint16_t current_incomplete = 0;
    uint16_t current_complete = 0;
    uint16_t rule_fired = 0;
    DHNODE* additional_rule_dag = nullptr; // rules a body names for its new edge
    uint16_t lexical_readings = 0;         // readings made for the sentence (read by the edge budget)
    uint16_t morph_level = 0;              // current MRULES/SMRULES level
    uint32_t morph_result = 0;             // set when a morphological rule completes a word
    bool pedantic_on = false;
    uint16_t good_parses = 0; // whole-sentence parses without a failure bit
    // Set while a pass runs with nothing that needs every waiting element on KITTEN (no pedantic
    // agenda, no top-down table, nobody watching the stacks): a pass registers no complete edge
    // until KITTEN is empty, so an element that meets nothing at its push would meet nothing at
    // its pop either, and is registered at once instead.
    bool waits_register_at_push = false;
    // The FS view test_element made last (fs_view): the next test of the same DAG takes it again
    // while the DAG sees what it saw then, no number has been given since and the arena is the
    // same (epoch).
    struct ElementView {
        DHNODE* dag = nullptr;
        DHNODE* view = nullptr;
        UPDNODE* place = nullptr;
        DAGREF* ref = nullptr; // the handle of the view, in the same arena
        uint16_t updnos = 0;
        int16_t count = 0;
        uint16_t number = 0;
        uint64_t epoch = 0;
    } element_view;
    bool pressure_mode = false;
    bool rules_down_in_use = false;
    SeedingStats seeding_stats{};
    Seeding seeding;
    RunTimeConditions conditions;
    DHNODE* thread_dag = nullptr;
    DHNODE* topdown_rule_dag = nullptr;
    DHNODE* control_dag = nullptr;
    DHNODE* function_word_dag = nullptr;
    FunctionWordSenses function_word_senses;
    ControlLists control_lists;
    AgendaEntry* agenda = nullptr; // entries 0 .. agenda_count - 1
    int16_t agenda_count = 0;      // kept by the parse driver
    int16_t agenda_capacity = 0;
    CategoryStack complete_categories{}, KITTEN{}, FNCWRD{};
    int perfect_parse_count = 0;  // perfect parses found since the count was last set to 0
    long chart_word_total = 0;    // words read over the run (positions less the start and end marks)
    Dictionary* dict = nullptr;   // the one the parser was started on: the chart reads it alone
    RulesState* rules = nullptr;  // the run's rules state, which conditions and rule bodies run in
    DagStoreState* dag = nullptr; // the run's store: the chart's DAGs live in its arena
    bool generation_done = false; // the generation pass of the current sentence has run
    // The pedantic agenda's steps: entry 0 is never used, entries are numbered from 1.
    struct TortoiseEntry {
        uint16_t edge;
        uint16_t next;
    };
    std::vector<TortoiseEntry> tortoise;
    uint16_t tortoise_pending = 0; // first entry of the pending list
    uint16_t tortoise_free = 0;    // first freed entry
    uint16_t tortoise_next = 1;
    ChartEdges edges; // the sentence's edges and links
    // The per-position registry of the sentence: (position * 2 + kind) * 2 + side.
    std::vector<chart_detail::RegCat*> registry;
    // Where a category of a registry list was last found: a list's nodes stay while the registry
    // does, and the generation moves on whenever the registry is made again, grows or is forgotten.
    struct CategoryHint {
        chart_detail::RegCat* const* head;
        chart_detail::RegCat* node;
        symbol_id category;
        uint32_t generation;
    };
    mutable CategoryHint category_hints[256] = {};
    uint32_t registry_generation = 1;
    // The rule application under way, as the rule expressions see it.
    std::vector<Constituent> app_constituents;
    RuleApplication app{};
    // The daughters of the step app was begun for (app_step), handed on to the edge it builds.
    ApplicationDaughterList app_daughters;
    uint16_t app_step = 0;
    int32_t edge_budget = 0; // 0 until the sentence's first budget check
    // The wiring's stack_trace observer as the sentence began (null: nobody watches).
    void (*stack_watch)(const char* tag, int index, int value, uint32_t category) = nullptr;
};
inline void chart_stack_trace(const ChartState& cs, const char* tag, int index, int value, symbol_id category)
{
    if (cs.stack_watch) [[unlikely]]
        cs.stack_watch(tag, index, value, category);
}
inline int rtcond_pending(const ChartState& cs)
{
    return !cs.conditions.queue.empty();
}

[[gnu::always_inline]] inline void uprule_push(ChartState& cs, int level, const rule_element* element,
                                               uint16_t edge, int flag, const rule_descriptor* rule)
{
    Seeding::UpQueue& up = cs.seeding.uprule;
    const uint32_t n = up.n;
    if (!cs.pressure_mode && !cs.stack_watch && n < up.room.size() &&
        (n == 0 || up.room[n - 1].level >= uint16_t(level))) [[likely]] {
        ++cs.seeding_stats.uprule_pushed;
        Seeding::Record& r = up.room[n];
        r.value = int16_t(flag ? -int(edge) : int(edge));
        r.element = element;
        r.level = uint16_t(level);
        r.rule = rule;
        up.n = n + 1;
        return;
    }
    chart_detail::uprule_push_slow(cs, level, element, edge, flag, rule);
}

inline complete_edge* cedge(const ChartState& cs, uint16_t i)
{
    const ChartArray& knife = cs.edges.knife;
    return i && i < knife.next ? reinterpret_cast<complete_edge*>(knife.base) + i : nullptr;
}
inline incomplete_edge* iedge(const ChartState& cs, uint16_t i)
{
    const ChartArray& cheese = cs.edges.cheese;
    return i && i < cheese.next ? reinterpret_cast<incomplete_edge**>(cheese.base)[i] : nullptr;
}
inline uint16_t incomplete_edge_new(ChartState& cs)
{
    // cheese_get's record comes from the arena zeroed and marked dead: nothing to clear again.
    return uint16_t(cheese_get(cs.dag->arena, cs.edges));
}
inline uint16_t complete_edge_count(const ChartState& cs)
{
    return cs.edges.knife.next;
}
inline uint16_t incomplete_edge_count(const ChartState& cs)
{
    return cs.edges.cheese.next;
}

// The rules state the chart runs its expressions in (cs.rules, which must be set).
RulesState& chart_rules(ChartState& cs);
// The dictionary the chart reads (cs.dict, which must be set).
Dictionary& chart_dictionary(const ChartState& cs);
