// Every engine test starts with the engine's own wiring, as a run does, and its chart and transfer
// read the dictionary the test opens (the process's own), as a run's read the run's.
#include <gtest/gtest.h>

#include "engine/base/wiring.h"
#include "engine/main/engine.h"

namespace
{
[[maybe_unused]] const bool wired = wiring_install(engine_wiring()).empty();

// Set once every file's static set-up is done, so that the chart's own state has been built.
class ChartReadsTheTestsDictionary : public ::testing::Environment
{
  public:
    void SetUp() override
    {
        chart_state().dict = &dictionary();
        transfer_state().dict = &dictionary();
    }
};
[[maybe_unused]] ::testing::Environment* const chart_reads =
    ::testing::AddGlobalTestEnvironment(new ChartReadsTheTestsDictionary);
} // namespace
