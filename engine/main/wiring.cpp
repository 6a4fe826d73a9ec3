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
#include "engine/dag/dagstore.h"
#include "engine/memory/memprims.h"
#include "engine/transfer/transfer.h"

EngineWiring engine_wiring()
{
    EngineWiring w;
    w.chart_release = [] {
        if (ChartState* cs = run_chart())
            chart_arrays_release(*cs);
    };
    // The run's chart names the store whose arena is released; without one nothing was allocated.
    w.arena_release = [](uint16_t report, uint16_t freeit) -> uint16_t {
        ChartState* cs = run_chart();
        return cs && cs->dag ? FREHPS(cs->dag->arena, report, freeit) : 1;
    };
    // The trace names symbols through the run's dictionary.
    w.symbol_name = [](uint32_t id) -> const char* {
        WiringContext* run = wiring().context;
        return run && run->dictionary ? symbol_name(*run->dictionary, id) : nullptr;
    };
    w.seg_fatal = fatal_exit;
    w.map_lower = alphabet_map_lower;
    w.parse_tree = [](int edge, std::vector<DHNODE*>& out) {
        ChartState* cs = run_chart();
        return cs && chart_parse_tree(*cs, edge, out);
    };
    w.choice_menu = choose_use_menu;
    w.fragment_parse = engine_fragment_parse;
    w.dict_open = dict_open_named;
    // The built-ins change the run's target structure; outside a run there is no transfer to tell.
    w.structure_deleted = [](LVNODE* chain) {
        if (TransferState* ts = run_transfer())
            transfer_structure_deleted(*ts, chain);
    };
    w.position_moved = [](UPDNODE* from, UPDNODE* to) {
        if (TransferState* ts = run_transfer())
            transfer_position_moved(*ts, from, to);
    };
    w.elements_rebuild = [] {
        TransferState* ts = run_transfer();
        return ts ? transfer_elements_rebuild(*ts) : true;
    };
    w.control_labels = []() -> DHNODE* {
        ChartState* cs = run_chart();
        return cs ? cs->control_dag : nullptr;
    };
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
