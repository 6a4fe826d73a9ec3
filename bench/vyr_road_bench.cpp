// The translation road against the engine alone. The road's share is the difference between the
// two: conversions in and out, the job count, the private folder and the process start-up around
// the same morvel run. BM_RoadOverhead times both on the same sentence in one run and reports the
// road's time as a ratio to the engine's, for vyrctl (a process per call, as a user runs it) and
// for the library call a server makes. BM_RoadPeakMemory gives the road's peak memory for 1 MB and
// 100 MB of Urdu, which stay within 1.5 times of each other.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/paired.h"
#include "manager/api/jobs.h"
#include "manager/api/vyrapi.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace fs = std::filesystem;

namespace
{

const std::string kSentenceUtf8 = "\xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8 \xDB\x81\xDB\x92.\n";
const std::string kSentence1256 = "\x98\xCA\xC7\xC8 \xC0\xFF.\n";

struct Setup {
    std::string dir;
    std::string library = VYR_LIBRARY, vyrctl = VYR_VYRCTL, morvel = VYR_MORVEL;
    std::string pair;
    void* lib = nullptr;
    int (*translate)(void*) = nullptr;

    // VYR_BENCH_FOLDER names an installed program folder whose pair is registered (vyrctl register
    // UrEn/UR-EN.din) in the registry the environment names: both sides run what is installed there.
    // Without it, the build's programs and pair, registered in a private registry.
    Setup()
    {
        char tmpl[] = "/tmp/kv-vyrbench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        for (const char* d : {"/prog/tools", "/tmp", "/files"})
            fs::create_directories(dir + d);
        ::setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
        if (const char* installed = std::getenv("VYR_BENCH_FOLDER"); installed && *installed) {
            std::string prefix = fs::absolute(installed).string();
            library = prefix + "/libVyr.so";
            vyrctl = prefix + "/vyrctl";
            morvel = prefix + "/tools/morvel";
            pair = prefix + "/UrEn";
        } else {
            pair = dir + "/UrEn";
            fs::create_symlink(VYR_MORVEL, dir + "/prog/tools/morvel");
            fs::copy(VYR_PAIR, pair);
            fs::copy_file(VYR_PAIR_DIN, pair + "/UR-EN.din", fs::copy_options::overwrite_existing);
            ::setenv("KERROVA_REGISTRY_DIR", (dir + "/registry").c_str(), 1);
            std::string error;
            plat::reg_import_text("[HKCU\\Software\\Kerrova\\VYR\\Systems\\vada]\n\"Location\" = sz:\"" +
                                      pair +
                                      "\"\n[HKCU\\Software\\Kerrova\\VYR\\Systems\\vada\\ye]\n"
                                      "\"LangNames\" = sz:\"Urdu-English\"\n\"LangDirs\" = sz:\"10\"\n"
                                      "\"Parms\" = sz:\"1000\"\n",
                                  &error);
            // The library finds its tools beside it.
            fs::create_symlink(VYR_LIBRARY, dir + "/prog/libVyr.so");
            library = dir + "/prog/libVyr.so";
        }
        lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return; // every road fails, and says so
        reinterpret_cast<void (*)(const char*)>(dlsym(lib, "VyrAPI_SetWorkingFolder"))(
            fs::path(library).parent_path().c_str());
        translate = reinterpret_cast<int (*)(void*)>(dlsym(lib, "VyrAPI_TranslateFile2"));
    }
    ~Setup()
    {
        if (lib)
            dlclose(lib);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void Write(const std::string& name, const std::string& text, size_t bytes)
    {
        std::ofstream out(dir + "/files/" + name, std::ios::binary);
        for (size_t n = 0; n < bytes; n += text.size())
            out << text;
    }
    int Road(const std::string& input, uint32_t flags)
    {
        VyrTranslateFileRequest r;
        std::memset(&r, 0, sizeof r);
        r.size = VYR_REQUEST_SIZE;
        r.targetLanguage = 9;
        r.sourceLanguage = 32;
        std::strcpy(r.inputPath, (dir + "/files/" + input).c_str());
        std::strcpy(r.outputPath, (dir + "/files/out.txt").c_str());
        std::strcpy(r.inputEncoding, "utf-8");
        std::strcpy(r.outputEncoding, "utf-8");
        std::memset(r.domainIndexes, 255, sizeof r.domainIndexes);
        r.flags = flags;
        return translate ? translate(&r) : -1;
    }
    // vyrctl translate, a process of its own that loads the library, as a user runs it.
    int Vyrctl(const std::string& input)
    {
        plat::Process p;
        plat::ProcessOptions opt;
        opt.stdout_path = dir + "/files/vyrctl.out";
        p.start({vyrctl, "--lib", library, "translate", "--pair", "ur-en", "--in", dir + "/files/" + input,
                 "--out", dir + "/files/out.txt", "--ienc", "utf-8", "--oenc", "utf-8", "--flags", "1"},
                opt);
        p.wait(plat::kWaitInfinite);
        return p.exit_code();
    }
    int Engine(const std::string& input)
    {
        plat::Process p;
        plat::ProcessOptions opt;
        opt.working_dir = pair;
        opt.stdout_path = dir + "/files/engine.sh";
        opt.env.emplace_back("MORVEL_MAXWCNT", "30");
        p.start({morvel, "vada", "tye", dir + "/files/" + input, "1000", "1", "0", "GENERAL",
                 dir + "/files/engine.out"},
                opt);
        p.wait(plat::kWaitInfinite);
        return p.exit_code();
    }
};

Setup& S()
{
    static Setup s;
    return s;
}

// A side whose run failed (a result other than 0) is reported and fails the program: the time of a
// failure is no figure. `result` is the last failing result, or 0.
void Check(benchmark::State& state, const char* side, int result)
{
    if (result == 0)
        return;
    kvbench::SideFailed() = true;
    state.SkipWithError((std::string(side) + " failed with " + std::to_string(result)).c_str());
}

// Argument: the request's priority bits (0 idle, as the server asks; 1 normal, as the engine alone).
void BM_RoadShortSentence(benchmark::State& state)
{
    S().Write("short.txt", kSentenceUtf8, 1);
    int failed = 0;
    for (auto _ : state)
        if (int rc = S().Road("short.txt", static_cast<uint32_t>(state.range(0))))
            failed = rc;
    Check(state, "the road", failed);
}
BENCHMARK(BM_RoadShortSentence)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_EngineShortSentence(benchmark::State& state)
{
    S().Write("short.ic", kSentence1256, 1);
    int failed = 0;
    for (auto _ : state)
        if (int rc = S().Engine("short.ic"))
            failed = rc;
    Check(state, "morvel", failed);
}
BENCHMARK(BM_EngineShortSentence)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_RoadOneMegabyte(benchmark::State& state)
{
    S().Write("big.txt", kSentenceUtf8, 1 << 20);
    int failed = 0;
    for (auto _ : state)
        if (int rc = S().Road("big.txt", 1))
            failed = rc;
    Check(state, "the road", failed);
    state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_RoadOneMegabyte)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EngineOneMegabyte(benchmark::State& state)
{
    S().Write("big.ic", kSentence1256, 1 << 20);
    int failed = 0;
    for (auto _ : state)
        if (int rc = S().Engine("big.ic"))
            failed = rc;
    Check(state, "morvel", failed);
    state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_EngineOneMegabyte)->Unit(benchmark::kMillisecond)->Iterations(3);

// One short sentence through the engine alone and through the road, the two taking turns at going
// first; argument 0 goes through vyrctl, 1 through the library call. Wall time, as a user waits for
// it. Counters: the median milliseconds of each side, the road's overhead (the median of the
// differences of the two runs of an iteration) and "engine/road", the engine's median divided by
// the road's.
void BM_RoadOverhead(benchmark::State& state)
{
    S().Write("short.txt", kSentenceUtf8, 1);
    S().Write("short.ic", kSentence1256, 1);
    using Clock = std::chrono::steady_clock;
    int engineFailed = 0, roadFailed = 0;
    auto engine = [&engineFailed] {
        auto t0 = Clock::now();
        if (int rc = S().Engine("short.ic"))
            engineFailed = rc;
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    };
    auto road = [&state, &roadFailed] {
        auto t0 = Clock::now();
        if (int rc = state.range(0) == 0 ? S().Vyrctl("short.txt") : S().Road("short.txt", 1))
            roadFailed = rc;
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    };
    engine(); // warm both once
    road();
    std::vector<double> engineMs, roadMs, overMs;
    bool roadFirst = false;
    for (auto _ : state) {
        double r = roadFirst ? road() : 0;
        double e = engine();
        if (!roadFirst)
            r = road();
        roadFirst = !roadFirst;
        engineMs.push_back(e);
        roadMs.push_back(r);
        overMs.push_back(r - e);
        state.SetIterationTime(r / 1000);
    }
    auto median = [](std::vector<double> v) {
        if (v.empty())
            return 0.0;
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const double e = median(engineMs), r = median(roadMs);
    state.counters["engine_ms"] = e;
    state.counters["road_ms"] = r;
    state.counters["overhead_ms"] = median(overMs);
    state.counters["engine/road"] = r > 0 ? e / r : 0;
    Check(state, "morvel", engineFailed);
    Check(state, state.range(0) == 0 ? "vyrctl" : "the road", roadFailed);
}
BENCHMARK(BM_RoadOverhead)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// The most memory this process held at once during one library call of the road on `input`, in
// KiB (the engine runs in a process of its own and is not counted), or -1 when the call failed.
long RoadPeakKib(const std::string& input)
{
    // Writing 5 to clear_refs starts the peak afresh.
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
    if (S().Road(input, 1) != 0)
        return -1;
    long kib = -1;
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmHWM: %ld", &kib) == 1)
                break;
        std::fclose(f);
    }
    return kib;
}

// The road's peak memory on 1 MB and on 100 MB of Urdu, in MiB (counters peak_1MB, peak_100MB and
// 100MB/1MB, which stays within 1.5: the road holds a block or a line, not the file). Argument 1:
// every line holds a character the engine's page lacks, which goes round the engine; 0: none does.
void BM_RoadPeakMemory(benchmark::State& state)
{
    const std::string line = state.range(0)
                                 ? "\xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8 \xDB\x81\xDB\x92. \xF0\x9F\x98\x80\n"
                                 : kSentenceUtf8;
    S().Write("small.txt", line, 1 << 20);
    S().Write("large.txt", line, 100 << 20);
    long small = 0, large = 0;
    for (auto _ : state) {
        small = RoadPeakKib("small.txt");
        large = RoadPeakKib("large.txt");
    }
    fs::remove(S().dir + "/files/large.txt");
    state.counters["peak_1MB"] = double(small) / 1024;
    state.counters["peak_100MB"] = double(large) / 1024;
    state.counters["100MB/1MB"] = small > 0 ? double(large) / double(small) : 0;
    Check(state, "the road", small < 0 || large < 0 ? -1 : 0);
    if (small > 0 && large > small * 3 / 2) {
        kvbench::SideFailed() = true;
        state.SkipWithError("the road's peak memory grows with the input");
    }
}
BENCHMARK(BM_RoadPeakMemory)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

// The machine-wide job count: one raise and one lower, as every translation makes them.
void BM_JobCountRaiseLower(benchmark::State& state)
{
    S();
    for (auto _ : state) {
        vyr::RunningJob job;
        benchmark::DoNotOptimize(job.Raise(0xFFFFFFFFu));
    }
}
BENCHMARK(BM_JobCountRaiseLower)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

KV_BENCHMARK_MAIN()
