#include "engine/base/stageclock.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace
{

double seconds[int(Stage::Count)] = {};
double inner = 0; // time of clocks that ended inside the running ones

double cpu_now()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The CPU clock is a system call: it is read only when someone asked for the figures.
bool wanted()
{
    const char* path = std::getenv("MORVEL_STAGE_TIMES");
    return path && *path;
}

} // namespace

StageClock::StageClock(Stage s) : stage_(s), on_(wanted())
{
    if (!on_)
        return;
    start_ = cpu_now();
    inner_before_ = inner;
}

StageClock::~StageClock()
{
    if (!on_)
        return;
    double spent = cpu_now() - start_;
    double nested = inner - inner_before_;
    seconds[int(stage_)] += spent - nested;
    inner = inner_before_ + spent;
}

double stage_seconds(Stage s)
{
    return seconds[int(s)];
}

void stage_clock_report()
{
    const char* path = std::getenv("MORVEL_STAGE_TIMES");
    if (!path || !*path)
        return;
    FILE* f = std::fopen(path, "w");
    if (!f)
        return;
    std::fprintf(f, "segmentation %.6f\nparsing %.6f\ntransfer %.6f\ngeneration %.6f\n",
                 seconds[int(Stage::Segmentation)], seconds[int(Stage::Parsing)],
                 seconds[int(Stage::Transfer)], seconds[int(Stage::Generation)]);
    std::fclose(f);
}
