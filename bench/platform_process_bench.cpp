// Reap latency: the time from the child's last act (it prints the monotonic clock) to the return
// of the wait, reported as the counter "reap_us". Start-up time is not counted.
#include "platform/process.h"

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace
{

int64_t NowUs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void BM_ReapLatency(benchmark::State& state)
{
    char folder[] = "/tmp/kv-bench-reap-XXXXXX";
    if (!::mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string out = std::string(folder) + "/stamp";
    const int timeout = state.range(0) ? 20000 : plat::kWaitInfinite;
    double total = 0;
    for (auto _ : state) {
        plat::Process p;
        plat::ProcessOptions opt;
        opt.stdout_path = out;
        if (p.start({KV_TEST_CHILD, "stamp", "exit:0"}, opt) != 0) {
            state.SkipWithError("child did not start");
            break;
        }
        p.wait(timeout);
        int64_t returned = NowUs();
        std::ifstream in(out);
        int64_t ended = 0;
        in >> ended;
        total += static_cast<double>(returned - ended);
    }
    state.counters["reap_us"] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
    ::unlink(out.c_str());
    ::rmdir(folder);
}
BENCHMARK(BM_ReapLatency)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
