// main's own entry and the dictionary opener it calls.
#pragma once
#include <cstdint>

#include <string>

#include "engine/base/release_hooks.h"
#include "engine/base/settings.h"
#include "engine/base/wiring.h"
#include "engine/chart/chart.h"
#include "engine/generate/generate.h"
#include "engine/main/stages.h"
#include "engine/dag/dagstore.h"
#include "engine/memory/memprims.h"
#include "engine/rules/rules_state.h"
#include "engine/segment/segment.h"
#include "engine/store/dict.h"
#include "engine/transfer/transfer.h"

// Links a chart, rules state and transfer structure as one run's, over the store ds: the chart's and
// transfer's expressions run in rs, the built-ins act on cs and transfer reads cs's thread table. The
// run links its own; tests and benchmarks that drive the layers without a run link theirs.
inline void run_structures_link(DagStoreState& ds, ChartState& cs, RulesState& rs, TransferState& ts)
{
    cs.rules = &rs;
    rs.chart = &cs;
    ts.chart = &cs;
    ts.rules = &rs;
    cs.dag = &ds;
    rs.dag = &ds;
    ts.dag = &ds;
}
// As above, and the generator reads what they leave.
inline void run_structures_link(DagStoreState& ds, ChartState& cs, RulesState& rs, TransferState& ts,
                                GenerationState& gs)
{
    run_structures_link(ds, cs, rs, ts);
    gs.rules = &rs;
    gs.chart = &cs;
    gs.transfer = &ts;
    gs.dag = &ds;
}

// One engine run: it owns the run's state. The stages are handed its structures (segment(), ...);
// while it lives the other layers reach theirs through their accessors (run_settings(),
// dictionary()) or the structures it links to its store, and the call-backs and built-ins through
// the wiring's context. Its settings start as the ones set before it (tests set some); every other
// structure starts afresh.
class EngineRun
{
  public:
    EngineRun() : settings_(run_settings())
    {
        run_settings_bind(&settings_);
        dictionary_bind(&dictionary_);
        run_structures_link(dag_, chart_, rules_, transfer_, generation_);
        segment_.dag = &dag_;
        context_.transfer = &transfer_;
        context_.chart = &chart_;
        context_.dictionary = &dictionary_;
        outer_context_ = wiring().context;
        wiring_set_context(&context_);
    }
    ~EngineRun()
    {
        wiring_set_context(outer_context_);
        release_hooks_forget(&dictionary_);
        dictionary_bind(nullptr);
        run_settings_bind(nullptr);
    }
    EngineRun(const EngineRun&) = delete;
    EngineRun& operator=(const EngineRun&) = delete;

    // The run's dictionary, for the stages that are handed it.
    Dictionary& dictionary() { return dictionary_; }
    SegmentState& segment() { return segment_; }
    GenerationState& generation() { return generation_; }
    TransferState& transfer() { return transfer_; }
    ChartState& chart() { return chart_; }
    RulesState& rules() { return rules_; }

  private:
    RunSettings settings_;
    DagStoreState dag_; // first in, last out: its arena holds every sentence node
    ChartState chart_;
    TransferState transfer_;
    GenerationState generation_;
    RulesState rules_;
    SegmentState segment_;
    Dictionary dictionary_;
    WiringContext context_;
    WiringContext* outer_context_ = nullptr; // a test's, given back when the run ends
};

// The engine's own wiring (engine/base/wiring.h): the entries a run uses unless a test, benchmark
// or fuzz target changes one.
EngineWiring engine_wiring();
// Wires the engine once before it runs: the wiring w and the built-in table. The names of w's
// missing entries ("" when wired); nothing is changed when any is missing.
std::string engine_wire(const EngineWiring& w);
// The dictionary interface's dinit(name, mode, letters); the run's dictionary name becomes the
// base name dinit leaves. 1 on success (the interface prints why it failed). The engine's
// dict_open wiring.
uint16_t dict_open_named(Dictionary& dict, const char* name, const char* mode, uint16_t letters);

// main's work: wires the engine with w (a missing entry ends the start with exit code 1), reads
// the command line (prompting for missing leading arguments), starts up, runs the loop over the
// four stages (none may be null) and ends the process with its exit code.
[[noreturn]] void engine_main(int argc, char** argv, const EngineStages& stages, const EngineWiring& w);
