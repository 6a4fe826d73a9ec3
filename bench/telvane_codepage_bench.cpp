// Conversion throughput of the server's own converter against raw iconv on the same text.
// After the usual table, prints each pair and the ratio own/iconv (above 1: ours is slower).
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <map>
#include <string>

#include "server/support/text.h"

namespace
{

// About 64 KiB of mixed Latin text: mostly ASCII with accented letters, as translation input is.
std::string SampleUtf8()
{
    std::string line = "Caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
                       "e costs 5 \xE2\x82\xAC at the na\xC3\xAF"
                       "ve "
                       "place; translation engines read sentences like this one all day long.\r\n";
    std::string text;
    while (text.size() < 64 * 1024)
        text += line;
    return text;
}

const std::string& Utf8Text()
{
    static const std::string text = SampleUtf8();
    return text;
}
const std::u16string& WideText()
{
    static const std::u16string text = telvane::NarrowToWide(Utf8Text(), 65001);
    return text;
}
const std::string& Cp1252Text()
{
    static const std::string text = telvane::WideToNarrow(WideText(), 1252);
    return text;
}

void RunIconv(benchmark::State& state, const char* to, const char* from, const char* in, size_t inSize,
              size_t outSize)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    std::string out(outSize, '\0');
    for (auto _ : state) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char* src = const_cast<char*>(in);
        size_t srcLeft = inSize, dstLeft = out.size();
        char* dst = out.data();
        iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        benchmark::DoNotOptimize(dst);
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * inSize));
}

void Utf8ToUtf16_Own(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(telvane::NarrowToWide(Utf8Text(), 65001));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Utf8Text().size()));
}
void Utf8ToUtf16_Iconv(benchmark::State& state)
{
    RunIconv(state, "UTF-16LE", "UTF-8", Utf8Text().data(), Utf8Text().size(), Utf8Text().size() * 2 + 16);
}

void Cp1252ToUtf16_Own(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(telvane::NarrowToWide(Cp1252Text(), 1252));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Cp1252Text().size()));
}
void Cp1252ToUtf16_Iconv(benchmark::State& state)
{
    RunIconv(state, "UTF-16LE", "WINDOWS-1252", Cp1252Text().data(), Cp1252Text().size(),
             Cp1252Text().size() * 2 + 16);
}

void Utf16ToCp1252_Own(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(telvane::WideToNarrow(WideText(), 1252));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * WideText().size() * 2));
}
void Utf16ToCp1252_Iconv(benchmark::State& state)
{
    RunIconv(state, "WINDOWS-1252", "UTF-16LE", reinterpret_cast<const char*>(WideText().data()),
             WideText().size() * 2, WideText().size() + 16);
}

void Utf16ToUtf8_Own(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(telvane::WideToNarrow(WideText(), 65001));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * WideText().size() * 2));
}
void Utf16ToUtf8_Iconv(benchmark::State& state)
{
    RunIconv(state, "UTF-8", "UTF-16LE", reinterpret_cast<const char*>(WideText().data()),
             WideText().size() * 2, WideText().size() * 4 + 16);
}

BENCHMARK(Utf8ToUtf16_Own);
BENCHMARK(Utf8ToUtf16_Iconv);
BENCHMARK(Cp1252ToUtf16_Own);
BENCHMARK(Cp1252ToUtf16_Iconv);
BENCHMARK(Utf16ToCp1252_Own);
BENCHMARK(Utf16ToCp1252_Iconv);
BENCHMARK(Utf16ToUtf8_Own);
BENCHMARK(Utf16ToUtf8_Iconv);

// The console table, then one line per pair with the ratio of the mean times.
class RatioReporter : public benchmark::ConsoleReporter
{
  public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-16s %14s %14s %8s\n", "conversion", "own (ns)", "iconv (ns)", "own/iconv");
        for (const auto& [name, own] : times_) {
            size_t at = name.rfind("_Own");
            if (at == std::string::npos)
                continue;
            std::string base = name.substr(0, at);
            auto it = times_.find(base + "_Iconv");
            if (it == times_.end() || it->second <= 0)
                continue;
            std::printf("%-16s %14.0f %14.0f %8.2f\n", base.c_str(), own, it->second, own / it->second);
        }
    }

  private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
