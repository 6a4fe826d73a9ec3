// Runs our side and a peer side on the same input in one benchmark: both are warmed once, then each
// iteration runs them alternately (the order swapping every iteration), each timed by the CPU time it
// spends. The benchmark's time is ours; the counters give both sides' seconds per pass and
// "ours/peer", the peer's time divided by ours (above 1: ours is faster). Register with
// KV_PAIRED so repetitions print the medians.
#pragma once
#include <benchmark/benchmark.h>
#include <time.h>

#include <functional>

namespace kvbench
{

// CPU seconds of the calling thread.
inline double ThreadCpu()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// One side's pass; returns the CPU seconds it took, or a negative value on failure. Sides that run a
// child process measure the child's CPU themselves; TimedInThread measures the calling thread.
using Side = std::function<double()>;

inline Side TimedInThread(std::function<void()> work)
{
    return [work = std::move(work)] {
        double start = ThreadCpu();
        work();
        return ThreadCpu() - start;
    };
}

// Whether a side of a paired benchmark failed in this run: the program then ends with status 1, so
// a run that gave no figure is not read as a measurement.
inline bool& SideFailed()
{
    static bool failed = false;
    return failed;
}

// `items` is what one pass processes (words, bytes, keys): the counters then also give items per
// CPU-second of each side.
inline void RunPaired(benchmark::State& state, const Side& ours, const Side& peer, double items = 0)
{
    if (ours() < 0 || peer() < 0) {
        SideFailed() = true;
        state.SkipWithError("a side failed");
        return;
    }
    double oursTotal = 0, peerTotal = 0;
    // The side that starts also alternates from one run to the next, so that repetitions of one
    // iteration each still take turns.
    static bool peerStarts = false;
    bool peerFirst = peerStarts;
    peerStarts = !peerStarts;
    for (auto _ : state) {
        double a = peerFirst ? peer() : ours();
        double b = peerFirst ? ours() : peer();
        double o = peerFirst ? b : a, p = peerFirst ? a : b;
        if (o < 0 || p < 0) {
            SideFailed() = true;
            state.SkipWithError("a side failed");
            return;
        }
        state.SetIterationTime(o);
        oursTotal += o;
        peerTotal += p;
        peerFirst = !peerFirst;
    }
    double n = double(state.iterations());
    state.counters["ours_s"] = oursTotal / n;
    state.counters["peer_s"] = peerTotal / n;
    state.counters["ours/peer"] = oursTotal > 0 ? peerTotal / oursTotal : 0;
    if (items > 0) {
        state.counters["ours_per_cpu_s"] = oursTotal > 0 ? items * n / oursTotal : 0;
        state.counters["peer_per_cpu_s"] = peerTotal > 0 ? items * n / peerTotal : 0;
    }
}

// The program's exit status after its benchmarks ran: 1 when a side failed.
inline int ExitStatus()
{
    return SideFailed() ? 1 : 0;
}

} // namespace kvbench

// BENCHMARK_MAIN, ending with kvbench::ExitStatus().
#define KV_BENCHMARK_MAIN()                                                                                  \
    int main(int argc, char** argv)                                                                          \
    {                                                                                                        \
        benchmark::Initialize(&argc, argv);                                                                  \
        if (benchmark::ReportUnrecognizedArguments(argc, argv))                                              \
            return 1;                                                                                        \
        benchmark::RunSpecifiedBenchmarks();                                                                 \
        benchmark::Shutdown();                                                                               \
        return kvbench::ExitStatus();                                                                        \
    }

// Manual (CPU) time, five repetitions by default so that the median rows carry the ratio.
#define KV_PAIRED ->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true)
