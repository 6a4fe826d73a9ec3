// regtool dump of one key holding 2,000 to 100,000 values, run as a user runs it (its output to
// /dev/null). The complexity line of the report gives how its time grows with the values.
#include "platform/process.h"
#include "platform/registry.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

namespace
{

// A store holding one key with `values` values, in a private folder; "" when it cannot be made.
std::string MakeStore(int values)
{
    char folder[] = "/tmp/kv-bench-regtool-XXXXXX";
    if (!::mkdtemp(folder))
        return {};
    ::setenv("KERROVA_REGISTRY_DIR", folder, 1);
    plat::registry_reset();
    std::string text = "[HKCU\\Software\\Many]\n";
    for (int i = 0; i < values; ++i)
        text += "\"value" + std::to_string(i) + "\" = sz:\"text of value " + std::to_string(i) + "\"\n";
    std::string error;
    const bool made = plat::reg_import_text(text, &error) == plat::ERROR_SUCCESS;
    plat::registry_close_all();
    if (!made) {
        std::filesystem::remove_all(folder);
        return {};
    }
    return folder;
}

// The stores made so far, by their number of values: the benchmark runs a size more than once while
// it finds its number of iterations. Removed as the program ends.
struct Stores {
    std::map<int, std::string> made;
    const std::string& Get(int values)
    {
        auto it = made.find(values);
        return it != made.end() ? it->second : made[values] = MakeStore(values);
    }
    ~Stores()
    {
        std::error_code ec;
        for (const auto& [values, folder] : made)
            std::filesystem::remove_all(folder, ec);
    }
} g_stores;

void BM_RegtoolDumpOneKey(benchmark::State& state)
{
    const int values = static_cast<int>(state.range(0));
    const std::string& folder = g_stores.Get(values);
    if (folder.empty()) {
        state.SkipWithError("the store cannot be made");
        return;
    }
    plat::ProcessOptions opt;
    opt.stdout_path = "/dev/null";
    opt.env.emplace_back("KERROVA_REGISTRY_DIR", folder);
    for (auto _ : state) {
        plat::Process p;
        if (p.start({KV_REGTOOL, "dump", "HKCU\\Software\\Many"}, opt) != 0 ||
            p.wait(plat::kWaitInfinite) != plat::WAIT_OBJECT_0 || p.exit_code() != 0) {
            state.SkipWithError("regtool dump failed");
            break;
        }
    }
    state.SetComplexityN(values);
}
BENCHMARK(BM_RegtoolDumpOneKey)
    ->Arg(2000)
    ->Arg(16000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime() // the work is the child's: this process only waits
    ->Complexity(benchmark::oN);

} // namespace
