// Detections per second by snippet length: the guessing front (UTF-8 and each language's Windows
// page) next to CLD2 on the same UTF-8 snippets of every language. BM_PairedUtf8 runs both over all
// the snippets of one length, alternately (paired.h), and prints the ratio. Uses the model qolt-build made in
// the build's tools folder.
#include "manager/langid/langid_guess.h"
#include "manager/langid/qolt_scripts.h"
#include "tools/qolt_corpus.h"

#include <benchmark/benchmark.h>
#include <cld2/public/compact_lang_det.h>

#include "bench/paired.h"

#include <map>
#include <string>
#include <vector>

namespace
{

// Every language's declaration of human rights (held-out training files where it is missing), cut
// into the same number of snippets of each length.
const std::vector<std::string>& Snippets(size_t len)
{
    static std::map<size_t, std::vector<std::string>> cache;
    auto& v = cache[len];
    if (!v.empty())
        return v;
    for (const qolt::LanguageSource& lang : qolt::Languages()) {
        std::string text;
        for (const char* name : qolt::UdhrFiles(lang.iso))
            text += qolt::ReadUdhr(std::string(KV_UDHR_DIR) + "/" + name + ".html") + " ";
        if (text.size() < len * 4)
            for (const qolt::TextFile& f : qolt::Collect(lang, {}))
                if (f.heldOut)
                    text += f.text;
        std::string clean;
        langid::EncodeToPage("UTF-8", langid::Utf8ToUtf32(text), clean);
        for (std::string& s : qolt::Snippets(clean, len, 50, true)) {
            const size_t n = s.size();
            s += std::string(32, '\0'); // CLD2 reads past the end
            s.resize(n);
            v.push_back(std::move(s));
        }
    }
    return v;
}

langid::LangIdGuesser& Guesser()
{
    static langid::LangIdGuesser* g = [] {
        auto* guesser = new langid::LangIdGuesser();
        guesser->Open(KV_MODEL_PATH, nullptr, 0);
        return guesser;
    }();
    return *g;
}

void BM_OursUtf8(benchmark::State& state)
{
    const auto& snippets = Snippets(size_t(state.range(0)));
    size_t i = 0;
    for (auto _ : state) {
        const std::string& s = snippets[i++ % snippets.size()];
        benchmark::DoNotOptimize(
            Guesser().DetectLanguage(reinterpret_cast<const uint8_t*>(s.data()), s.size(), nullptr));
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_OursLegacy(benchmark::State& state)
{
    // The same snippets in each language's Windows page (Japanese stays UTF-8).
    static std::map<int64_t, std::vector<std::string>> legacy;
    auto& v = legacy[state.range(0)];
    if (v.empty())
        for (const std::string& s : Snippets(size_t(state.range(0)))) {
            std::string out;
            const std::u32string u = langid::Utf8ToUtf32(s);
            for (const char* page :
                 {"CP1252", "CP1250", "CP1251", "CP1256", "CP1253", "CP1255", "CP1254", "CP1257"})
                if (langid::EncodeToPage(page, u, out) && out.size() * 3 > s.size())
                    break;
            v.push_back(out.empty() ? s : out);
        }
    size_t i = 0;
    for (auto _ : state) {
        const std::string& s = v[i++ % v.size()];
        benchmark::DoNotOptimize(
            Guesser().DetectLanguage(reinterpret_cast<const uint8_t*>(s.data()), s.size(), nullptr));
        benchmark::DoNotOptimize(Guesser().GetCharset());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_Cld2Utf8(benchmark::State& state)
{
    const auto& snippets = Snippets(size_t(state.range(0)));
    size_t i = 0;
    bool reliable;
    for (auto _ : state) {
        const std::string& s = snippets[i++ % snippets.size()];
        benchmark::DoNotOptimize(CLD2::DetectLanguage(s.c_str(), int(s.size()), true, &reliable));
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_PairedUtf8(benchmark::State& state)
{
    const auto& snippets = Snippets(size_t(state.range(0)));
    auto ours = kvbench::TimedInThread([&] {
        for (const std::string& s : snippets)
            benchmark::DoNotOptimize(
                Guesser().DetectLanguage(reinterpret_cast<const uint8_t*>(s.data()), s.size(), nullptr));
    });
    auto peer = kvbench::TimedInThread([&] {
        bool reliable;
        for (const std::string& s : snippets)
            benchmark::DoNotOptimize(CLD2::DetectLanguage(s.c_str(), int(s.size()), true, &reliable));
    });
    kvbench::RunPaired(state, ours, peer, double(snippets.size()));
}

BENCHMARK(BM_PairedUtf8)->Arg(32)->Arg(64)->Arg(128)->Arg(256)->Arg(512) KV_PAIRED;
BENCHMARK(BM_OursUtf8)->Arg(32)->Arg(64)->Arg(128)->Arg(256)->Arg(512);
BENCHMARK(BM_Cld2Utf8)->Arg(32)->Arg(64)->Arg(128)->Arg(256)->Arg(512);
BENCHMARK(BM_OursLegacy)->Arg(32)->Arg(64)->Arg(128)->Arg(256)->Arg(512);

} // namespace

KV_BENCHMARK_MAIN()
