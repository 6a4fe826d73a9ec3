// Every engine test starts with the engine's own wiring, as a run does, and its chart and transfer
// read the dictionary the test opens (the process's own), as a run's read the run's. The wiring's
// context is the tests' own until a test starts a run, which lends its own while it lives.
#include "engine/tests/wiring_env.h"

#include <gtest/gtest.h>

#include "engine/base/wiring.h"
#include "engine/main/engine.h"

namespace
{
[[maybe_unused]] const bool wired = wiring_install(engine_wiring()).empty();

TransferState& tests_transfer()
{
    static TransferState* ts = new TransferState; // never destroyed: hooks on it may outlive main
    return *ts;
}

// Set once every file's static set-up is done, so that the chart's own state has been built.
class ChartReadsTheTestsDictionary : public ::testing::Environment
{
  public:
    void SetUp() override
    {
        chart_state().dict = &dictionary();
        static WiringContext context;
        context.transfer = &tests_transfer();
        context.dictionary = &dictionary();
        tests_transfer().dict = &dictionary();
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
