// Per-chunk cost of the server's road (context, preparation, work files, request, markup) against
// calling VyrAPI_TranslateFile2 directly on the same 12-word sentence (written as UTF-8, as the
// server hands it over). It runs an installed system: VYR_BENCH_FOLDER names its program folder
// (the folder holding libVyr.so and UrEn/ after cmake --install); VYR_BENCH_STANDIN=1 runs the
// stand-in library instead, to time the road alone. The two sides run alternately after one
// warming chunk each (paired.h); CPU time counts this process and the engine children it waited
// for. Ours is the server's road, the peer the direct call: "ours/peer", the direct call's time
// divided by the road's, is the share of a chunk's cost that is the engine's own.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench/direct_call.h"
#include "bench/paired.h"
#include "platform/dylib.h"
#include "platform/codepage.h"
#include "server/engine/engine_context.h"
#include "server/engine/vyr_binding.h"

namespace
{

const std::u16string kChunk = u"یہ ایک چھوٹا سا جملہ ہے جو ترجمے کے لیے بھیجا جاتا ہے۔";

struct Setup {
    std::string root, folder;
    Setup()
    {
        char tmpl[] = "/tmp/telvane-bench-XXXXXX";
        root = ::mkdtemp(tmpl);
        const std::string real = kvbench::InstalledFolder();
        const char* standin = std::getenv("VYR_BENCH_STANDIN");
        if (!real.empty()) {
            folder = real;
        } else if (standin && std::string(standin) == "1") {
            folder = root + "/program";
            std::filesystem::create_directories(folder + "/UrEn");
            std::ofstream(folder + "/UrEn/UR-EN.din") << "[FS]\nName=vada\n";
            std::filesystem::create_symlink(STANDIN_VYR_PATH, folder + "/libVyr.so");
        } else {
            return; // no system to run
        }
        ::setenv("KERROVA_REGISTRY_DIR", (root + "/registry").c_str(), 0);
        ::setenv("TELVANE_DATA_DIR", (root + "/data").c_str(), 1);
        ::unsetenv("STANDIN_VYR_LOG");
        telvane::VyrApiBinding::Instance().SetProgramFolder(folder);
        if (!real.empty())
            kvbench::RegisterInstalledSystem(folder);
    }
    ~Setup() { std::filesystem::remove_all(root); }
};

Setup& Env()
{
    static Setup setup;
    return setup;
}

// CPU seconds of this process and of the children it has waited for.
double ProcessCpu()
{
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage ru{};
        getrusage(who, &ru);
        total += double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    }
    return total;
}

kvbench::Side Timed(std::function<bool()> work)
{
    return [work = std::move(work)] {
        double start = ProcessCpu();
        bool ok = work();
        return ok ? ProcessCpu() - start : -1.0;
    };
}

void BM_ServerChunkVsDirectCall(benchmark::State& state)
{
    Setup& env = Env();
    if (env.folder.empty()) {
        state.SkipWithError("set VYR_BENCH_FOLDER to an installed program folder (or VYR_BENCH_STANDIN=1)");
        return;
    }
    telvane::TranslationOptions options;
    options.SetText(u"<t:Option Name=\"SourceLanguage\">ur</t:Option>"
                    u"<t:Option Name=\"TranslationLanguage\">en</t:Option>");
    auto server = Timed([&] {
        telvane::EngineContextLock lock(options);
        auto markup = lock.TranslateChunk(kChunk);
        benchmark::DoNotOptimize(markup);
        return markup.find(u"<Errors>") == std::u16string::npos;
    });

    plat::SharedLibrary library;
    auto translate = kvbench::OpenDirect(library, env.folder, state);
    if (!translate)
        return;
    std::string in = env.root + "/direct_in.txt", out = env.root + "/direct_out.txt";
    std::ofstream(in, std::ios::binary) << plat::utf16_to_utf8(kChunk);
    auto direct = Timed([&] { return kvbench::DirectTranslate(translate, in, out); });
    kvbench::RunPaired(state, server, direct);
}
BENCHMARK(BM_ServerChunkVsDirectCall)->Unit(benchmark::kMillisecond) KV_PAIRED;

} // namespace

KV_BENCHMARK_MAIN()
