// Every engine test starts with the engine's own wiring, as a run does, and its chart and transfer
// read the dictionary the test opens (the process's own), as a run's read the run's. The wiring's
// context is the tests' own until a test starts a run, which lends its own while it lives.
#include "engine/tests/wiring_env.h"

#include <gtest/gtest.h>

#include "engine/base/wiring.h"
#include "engine/tests/dag_testutil.h"
#include "engine/main/engine.h"

namespace
{
[[maybe_unused]] const bool wired = wiring_install(engine_wiring()).empty();

// Never destroyed: hooks on them may outlive main.
TransferState& tests_transfer()
{
    static TransferState* ts = new TransferState;
    return *ts;
}

ChartState& tests_chart()
{
    static ChartState* cs = new ChartState;
    return *cs;
}

RulesState& tests_rules()
{
    static RulesState* rs = new RulesState;
    return *rs;
}

// Set once every file's static set-up is done.
class ChartReadsTheTestsDictionary : public ::testing::Environment
{
  public:
    void SetUp() override
    {
        ChartState& cs = tests_chart();
        RulesState& rs = tests_rules();
        TransferState& ts = tests_transfer();
        // The DAG tests' store: an abort's clean-up releases the arena the tests allocate from.
        run_structures_link(test_dag_store(), cs, rs, ts);
        cs.dict = &dictionary();
        ts.dict = &dictionary();
        static WiringContext context;
        context.transfer = &ts;
        context.chart = &cs;
        context.dictionary = &dictionary();
        wiring_set_context(&context);
    }
};
[[maybe_unused]] ::testing::Environment* const chart_reads =
    ::testing::AddGlobalTestEnvironment(new ChartReadsTheTestsDictionary);
} // namespace

TransferState& test_transfer()
{
    return tests_transfer();
}

ChartState& test_chart()
{
    return tests_chart();
}

RulesState& test_rules()
{
    return tests_rules();
}
