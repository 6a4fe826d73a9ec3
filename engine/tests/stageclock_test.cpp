// Stage clocks: nested clocks count each CPU second once, in the innermost stage, and the report
// goes to the file the environment names.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/testsupport/testsupport.h"
#include "engine/base/stageclock.h"

namespace
{

// Spins until this process's CPU time, not wall time, has grown by `seconds`, since the stage
// clocks count CPU seconds. volatile keeps the loop from being optimized away.
void burn(double seconds)
{
    timespec t0{}, t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
    volatile double x = 0;
    do {
        for (int i = 0; i < 10000; ++i)
            x = x + 1.0 / (i + 1);
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    } while (double(t.tv_sec - t0.tv_sec) + double(t.tv_nsec - t0.tv_nsec) * 1e-9 < seconds);
}

// Totals are process-wide, so each stage is read as a difference from its value before the clocks
// ran.
TEST(StageClock, NestedTimeCountsOnceInTheInnerStage)
{
    kvtest::TempDir dir{"stageclock"};
    kvtest::ScopedEnv env("MORVEL_STAGE_TIMES", dir.file("times"));
    double parse0 = stage_seconds(Stage::Parsing), seg0 = stage_seconds(Stage::Segmentation);
    {
        StageClock outer(Stage::Parsing);
        burn(0.05);
        {
            StageClock inner(Stage::Segmentation);
            burn(0.1);
        }
    }
    double parse = stage_seconds(Stage::Parsing) - parse0, seg = stage_seconds(Stage::Segmentation) - seg0;
    EXPECT_GE(seg, 0.1);
    EXPECT_LT(seg, 0.14);
    EXPECT_GE(parse, 0.05);
    // Parsing gets about 0.05 s; if the inner 0.1 s were also counted here it would exceed 0.09.
    EXPECT_LT(parse, 0.09) << "the inner stage's time is not the outer one's";

    // The report lists each of the four stages in this order, each name followed by a number.
    stage_clock_report();
    std::ifstream in(dir.file("times"));
    std::string name;
    double value = 0;
    std::vector<std::string> names;
    while (in >> name >> value)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"segmentation", "parsing", "transfer", "generation"}));
}

// Nobody asked for the figures: the clocks read nothing and count nothing.
TEST(StageClock, WithoutTheVariableNothingIsCounted)
{
    // nullopt unsets the variable for this test's scope.
    kvtest::ScopedEnv env("MORVEL_STAGE_TIMES", std::nullopt);
    double seg0 = stage_seconds(Stage::Segmentation);
    {
        StageClock clock(Stage::Segmentation);
        burn(0.02);
    }
    EXPECT_EQ(stage_seconds(Stage::Segmentation), seg0);
}

} // namespace
