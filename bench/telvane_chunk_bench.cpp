// Per-chunk cost of the server's road (context, preparation, work files, request, markup) against
// calling VyrAPI_TranslateFile2 on the same text directly. The difference is what the server adds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/dylib.h"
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
        const char* real = std::getenv("VYR_BENCH_FOLDER");
        if (real && *real) {
            folder = real;
        } else {
            folder = root + "/program";
            std::filesystem::create_directories(folder + "/UrEn");
            std::ofstream(folder + "/UrEn/UR-EN.din") << "[FS]\nName=vada\n";
            std::filesystem::create_symlink(STANDIN_VYR_PATH, folder + "/libVyr.so");
        }
        ::setenv("KERROVA_REGISTRY_DIR", (root + "/registry").c_str(), 0);
        ::setenv("TELVANE_DATA_DIR", (root + "/data").c_str(), 1);
        ::unsetenv("STANDIN_VYR_LOG");
        telvane::VyrApiBinding::Instance().SetProgramFolder(folder);
    }
    ~Setup() { std::filesystem::remove_all(root); }
};

Setup& Env()
{
    static Setup setup;
    return setup;
}

void BM_ServerChunk(benchmark::State& state)
{
    Env();
    telvane::TranslationOptions options;
    options.SetText(u"<t:Option Name=\"SourceLanguage\">ur</t:Option>"
                    u"<t:Option Name=\"TranslationLanguage\">en</t:Option>");
    for (auto _ : state) {
        telvane::EngineContextLock lock(options);
        benchmark::DoNotOptimize(lock.TranslateChunk(kChunk));
    }
}
BENCHMARK(BM_ServerChunk)->Unit(benchmark::kMillisecond);

void BM_DirectTranslateFile2(benchmark::State& state)
{
    Setup& env = Env();
    plat::SharedLibrary library;
    if (!library.open(env.folder + "/" + plat::library_file_name("Vyr.dll"))) {
        state.SkipWithError("engine library not found");
        return;
    }
    auto translate = library.function<telvane::VyrTranslateFile2Fn>("VyrAPI_TranslateFile2");
    if (!translate) {
        state.SkipWithError("VyrAPI_TranslateFile2 missing");
        return;
    }
    std::string in = env.root + "/direct_in.txt", out = env.root + "/direct_out.txt";
    std::ofstream(in, std::ios::binary) << "\xDB\x8C\xDB\x81 \xD8\xA7\xDB\x8C\xDA\xA9";
    for (auto _ : state) {
        telvane::TranslateFileRequest r;
        r.SetU16(telvane::request::kSizeOffset, telvane::request::kSize);
        r.SetU16(telvane::request::kSourceLanguage, 32);
        r.SetU16(telvane::request::kTargetLanguage, 9);
        r.SetText(telvane::request::kInputPath, telvane::request::kPathLength, in);
        r.SetText(telvane::request::kOutputPath, telvane::request::kPathLength, out);
        r.SetText(telvane::request::kInputEncoding, 32, "utf-8");
        r.SetText(telvane::request::kOutputEncoding, 32, "utf-8");
        r.bytes[telvane::request::kDomains] = 255;
        r.SetU32(telvane::request::kFlags, telvane::request::kServerFlags);
        ::unlink(out.c_str()); // as the server does: truncating a file flushes it on some file systems
        benchmark::DoNotOptimize(translate(&r));
    }
}
BENCHMARK(BM_DirectTranslateFile2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
