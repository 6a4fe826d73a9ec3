// The engine's own wiring: every call that goes up the chain, filled in one place.
#include <string>

#include "engine/base/failure.h"
#include "engine/base/wiring.h"
#include "engine/chart/chart.h"
#include "engine/chart/chartarr.h"
#include "engine/dag/symbols.h"
#include "engine/main/chart_stage.h"
#include "engine/main/engine.h"
#include "engine/main/selection.h"
#include "engine/memory/memprims.h"
#include "engine/transfer/transfer.h"

EngineWiring engine_wiring()
{
    EngineWiring w;
    w.chart_release = chart_arrays_release;
    w.arena_release = FREHPS;
    // The trace names symbols through the run's dictionary.
    w.symbol_name = [](uint32_t id) { return symbol_name(dictionary(), id); };
    w.seg_fatal = fatal_exit;
    w.map_lower = alphabet_map_lower;
    w.parse_tree = chart_parse_tree;
    w.choice_menu = choose_use_menu;
    w.fragment_parse = engine_fragment_parse;
    w.dict_open = dict_open_named;
    w.structure_deleted = transfer_structure_deleted;
    w.position_moved = transfer_position_moved;
    w.elements_rebuild = transfer_elements_rebuild;
    w.control_labels = [] { return chart_state().control_dag; };
    return w;
}

std::string engine_wire(const EngineWiring& w)
{
    std::string missing = wiring_install(w);
    if (!missing.empty())
        return missing;
    chart_install();
    transfer_install();
    return {};
}
