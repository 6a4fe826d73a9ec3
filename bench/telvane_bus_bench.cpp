// Round trips of TranslateText over the session bus: what the bus, the server's threads and the
// engine context cost per call when the engine itself costs nothing (the stand-in library). With
// VYR_BENCH_FOLDER set to an installed system, the demo story goes through the real engine too.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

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
        benchmark::DoNotOptimize(host.TranslateText(engine, kOptions, "یہ ایک جملہ ہے۔"));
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
    telvane::com::Bstr options(telvane::NarrowToWide(kOptions, 65001)), text(u"x");
    for (auto _ : state) {
        telvane::com::Bstr out;
        engine->TranslateText(options.get(), text.get(), out.out());
    }
    engine = {};
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_TranslateTextInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DemoStoryRealEngine(benchmark::State& state)
{
    const char* folder = std::getenv("VYR_BENCH_FOLDER");
    if (!folder || !*folder) {
        state.SkipWithError("set VYR_BENCH_FOLDER to an installed system's program folder");
        return;
    }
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

BENCHMARK_MAIN();
