// Round trips of TranslateText over the session bus: what the bus, the server's threads and the
// engine context cost per call when the engine itself costs nothing (the stand-in library), next to
// the same call without the bus on the same sentence. With VYR_BENCH_FOLDER set to an installed
// system, BM_BusVersusLibraryCall puts one sentence through the bus and through the library call
// VyrAPI_TranslateFile2 on the real engine, the two taking turns (paired.h, wall time: the bus
// call's time is spent in the server), and the demo story goes through the real engine too.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "bench/direct_call.h"
#include "bench/paired.h"
#include "platform/dylib.h"
#include "platform/process.h"
#include "server/com/bus_host.h"
#include "server/com/engine_object.h"
#include "server/engine/vyr_binding.h"
#include "server/support/text.h"
#include "server/com/registration.h"

namespace
{

const std::string kOptions = "<t:Option Name=\"SourceLanguage\">ur</t:Option>"
                             "<t:Option Name=\"TranslationLanguage\">en</t:Option>";
const std::string kSentence = "یہ ایک جملہ ہے۔";

// A private bus whose activation folder holds the server of `programFolder`.
struct Bus {
    std::string root;
    plat::Process daemon;
    explicit Bus(const std::string& programFolder)
    {
        char tmpl[] = "/tmp/telvane-busbench-XXXXXX";
        root = ::mkdtemp(tmpl);
        auto set = [](const char* n, const std::string& v) {
            plat::set_env(n, v);
            ::setenv(n, v.c_str(), 1);
        };
        set("XDG_DATA_HOME", root + "/xdg");
        if (!std::getenv("KERROVA_REGISTRY_DIR"))
            set("KERROVA_REGISTRY_DIR", root + "/registry");
        set("TELVANE_DATA_DIR", root + "/data");
        plat::unset_env("STANDIN_VYR_LOG");
        plat::ProcessOptions o;
        o.stdout_path = root + "/address";
        o.stderr_path = root + "/daemon.log";
        daemon.start({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, o);
        std::string address;
        for (int i = 0; i < 500 && address.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::ifstream in(root + "/address");
            std::getline(in, address);
        }
        set("DBUS_SESSION_BUS_ADDRESS", address);
        plat::Process reg;
        reg.start({programFolder + "/Telvane", "-RegServer"});
        reg.wait(plat::kWaitInfinite);
    }
    ~Bus()
    {
        daemon.kill();
        daemon.wait(5000);
        std::filesystem::remove_all(root);
    }
};

std::string StandinProgram(const std::string& root)
{
    std::string folder = root + "/program";
    std::filesystem::create_directories(folder + "/UrEn");
    std::ofstream(folder + "/UrEn/UR-EN.din") << "[FS]\nName=vada\n";
    std::filesystem::copy_file(TELVANE_PATH, folder + "/Telvane",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::create_symlink(STANDIN_VYR_PATH, folder + "/libVyr.so");
    return folder;
}

void BM_TranslateTextRoundTrip(benchmark::State& state)
{
    char tmpl[] = "/tmp/telvane-busprog-XXXXXX";
    std::string root = ::mkdtemp(tmpl);
    Bus bus(StandinProgram(root));
    telvane::com::BusHost host;
    std::string engine = host.CreateEngine();
    for (auto _ : state)
        benchmark::DoNotOptimize(host.TranslateText(engine, kOptions, kSentence));
    state.counters["calls/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    host.Release(engine);
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_TranslateTextRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same call without the bus: the engine object, its run thread and the in-memory pair.
void BM_TranslateTextInProcess(benchmark::State& state)
{
    char tmpl[] = "/tmp/telvane-busprog-XXXXXX";
    std::string root = ::mkdtemp(tmpl);
    std::string folder = StandinProgram(root);
    ::setenv("TELVANE_DATA_DIR", (root + "/data").c_str(), 1);
    telvane::VyrApiBinding::Instance().SetProgramFolder(folder);
    telvane::com::ComPtr<telvane::com::IBrevantTranslationEngine> engine;
    telvane::com::TranslationEngine::Create(telvane::com::IID_IBrevantTranslationEngine, engine.out());
    telvane::com::Bstr options(telvane::NarrowToWide(kOptions, 65001)),
        text(telvane::NarrowToWide(kSentence, 65001));
    for (auto _ : state) {
        telvane::com::Bstr out;
        engine->TranslateText(options.get(), text.get(), out.out());
    }
    engine = {};
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_TranslateTextInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

// The installed program folder VYR_BENCH_FOLDER names, or "" with the benchmark skipped and, when
// the folder is set but holds no server to start, the program's run counted as failed.
std::string ServerFolder(benchmark::State& state)
{
    const std::string folder = kvbench::InstalledFolder();
    if (folder.empty()) {
        state.SkipWithError("set VYR_BENCH_FOLDER to an installed system's program folder");
    } else if (::access((folder + "/Telvane").c_str(), X_OK) != 0) {
        kvbench::SideFailed() = true;
        state.SkipWithError("no server (Telvane) in VYR_BENCH_FOLDER");
        return "";
    }
    return folder;
}

// Wall seconds of one call, or -1 when it failed.
kvbench::Side WallTimed(std::function<bool()> work)
{
    return [work = std::move(work)] {
        auto t0 = std::chrono::steady_clock::now();
        bool ok = work();
        return ok ? std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() : -1.0;
    };
}

void BM_BusVersusLibraryCall(benchmark::State& state)
{
    const std::string folder = ServerFolder(state);
    if (folder.empty())
        return;
    Bus bus(folder);
    kvbench::RegisterInstalledSystem(folder);
    telvane::com::BusHost host;
    std::string engine = host.CreateEngine();
    auto viaBus = WallTimed([&] {
        std::string out = host.TranslateText(engine, kOptions, kSentence);
        benchmark::DoNotOptimize(out);
        return !out.empty() && out.find("<Errors>") == std::string::npos;
    });
    plat::SharedLibrary library;
    auto translate = kvbench::OpenDirect(library, std::string(folder), state);
    if (!translate)
        return;
    std::string in = bus.root + "/direct_in.txt", out = bus.root + "/direct_out.txt";
    std::ofstream(in, std::ios::binary) << kSentence;
    auto direct = WallTimed([&] { return kvbench::DirectTranslate(translate, in, out); });
    kvbench::RunPaired(state, viaBus, direct);
    state.counters["bus_overhead_ms"] = (state.counters["ours_s"] - state.counters["peer_s"]) * 1000;
    host.Release(engine);
}
BENCHMARK(BM_BusVersusLibraryCall)->Unit(benchmark::kMillisecond)->Iterations(20) KV_PAIRED;

void BM_DemoStoryRealEngine(benchmark::State& state)
{
    const std::string folder = ServerFolder(state);
    if (folder.empty())
        return;
    std::ifstream in(DEMO_STORY);
    std::string story((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Bus bus(folder);
    telvane::com::BusHost host;
    std::string engine = host.CreateEngine();
    for (auto _ : state)
        benchmark::DoNotOptimize(host.TranslateText(engine, kOptions, story));
    host.Release(engine);
}
BENCHMARK(BM_DemoStoryRealEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

KV_BENCHMARK_MAIN()
