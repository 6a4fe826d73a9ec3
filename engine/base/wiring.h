// The calls that go up the chain. A lower layer that needs a routine owned by a layer above it
// reaches it through the engine's one wiring table, filled once before the engine starts
// (engine_wiring in engine/main). A required entry left empty is a start-up error; the observers
// at the end may stay empty (nobody watching).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class Dictionary;
struct DHNODE;
struct LVNODE;
struct UPDNODE;
struct TransferState;
struct ChartState;

// The structures of the run under way that the call-backs below and the built-ins reach: the rules
// layer calls them without one. The run lends its own for its lifetime (wiring_set_context).
struct WiringContext {
    TransferState* transfer = nullptr;
    ChartState* chart = nullptr;
    Dictionary* dictionary = nullptr;
};

struct EngineWiring {
    // base: the clean-up steps of the chart arrays (first) and the arena (FREHPS, after the
    // vocabulary step), run on every clean-up whether or not their state was used.
    void (*chart_release)() = nullptr;
    uint16_t (*arena_release)(uint16_t report, uint16_t freeit) = nullptr;
    // base: printable name of a symbol id for the trace's 'r' letter (nullptr: the number).
    const char* (*symbol_name)(uint32_t id) = nullptr;
    // segment: the segmenter's fatal stop (must not return).
    void (*seg_fatal)(const char* text) = nullptr;
    // segment: the second look-up's fold of a word not found (1 when anything changed).
    int (*map_lower)(const char* text, std::string& out) = nullptr;
    // transfer: the parse tree of an edge in post-order; false when there is none.
    bool (*parse_tree)(int edge, std::vector<DHNODE*>& postorder) = nullptr;
    // transfer: asks which use of a word to take (index, kMenuLeft or kMenuUnasked).
    int (*choice_menu)(const std::string& word, const std::vector<std::string>& texts) = nullptr;
    // main: the fragment parse of a sentence without a complete parse (edge or 0).
    int (*fragment_parse)() = nullptr;
    // main: opens the run's dictionary (name, mode, language letters); 1 on success.
    uint16_t (*dict_open)(Dictionary& dict, const char* name, const char* mode, uint16_t letters) = nullptr;

    // What the built-ins tell the layer that works on their structures; empty: nobody to tell.
    // transfer: a nested structure (its label chain) was deleted by delete_features or
    // delete_if_equal; the nodes placed in it lose that place.
    void (*structure_deleted)(LVNODE* chain) = nullptr;
    // transfer: a value that a place of the target structure held now lies at another place
    // (lift_feature, wrap_value, merge_into, push_into_list, take_from_list): the nodes kept at
    // `from` (any member of its version ring) follow it to `to`.
    void (*position_moved)(UPDNODE* from, UPDNODE* to) = nullptr;
    // transfer: the target structure changed shape (lift_feature): its element list is built again
    // and every node finds its element anew. False when it can no longer be ordered (a cycle).
    bool (*elements_rebuild)() = nullptr;
    // chart: the CONTROL-LABELS table of the sentence (null without one).
    DHNODE* (*control_labels)() = nullptr;

    // Observers (tests watch the engine through them); empty when nobody watches.
    void (*stack_trace)(const char* tag, int index, int value, uint32_t category) = nullptr;
    void (*transfer_step)(int sweep, int element, int subpass, int node) = nullptr;
    void (*browser_key)() = nullptr;
    void (*menu_prompt)() = nullptr;

    // The run under way (null outside one): set by the run, not by wiring_install.
    WiringContext* context = nullptr;
    // How the engine's exit ends the process (empty: std::exit); a host that goes on running, a fuzz
    // target, throws instead. Set by the host, not by wiring_install.
    void (*exit_hook)(int code) = nullptr;
};

// The names of the required entries that are empty, separated by spaces ("" when complete).
std::string wiring_missing(const EngineWiring& w);
// Makes w the engine's wiring when it is complete; otherwise keeps the one installed and returns
// the missing names.
std::string wiring_install(const EngineWiring& w);
// The installed wiring. Before any is installed (tools that use the lower layers without running
// the engine), the clean-up steps do nothing, symbols have no names and every other entry stops
// the process as a fatal error.
const EngineWiring& wiring();
// The installed wiring's context becomes `context` (null: no run); installing keeps it.
void wiring_set_context(WiringContext* context);
// The installed wiring's exit hook becomes `hook`; installing keeps it.
void wiring_set_exit_hook(void (*hook)(int code));
