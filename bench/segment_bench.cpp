// Segmentation throughput (MB/s) of the engine's segmenter on a few MB of generated English
// prose, and of ICU's sentence break iterator on the same text in the same run; prints both and
// their ratio. The segmenter's figure includes reading, tokens, word lookups in a small
// dictionary and the sentence lexicon; ICU's includes the conversion to UTF-16.
#include <benchmark/benchmark.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/shell/segment/seg_internal.h"
#include "engine/shell/segment/segment.h"
#include "engine/shell/store/dict.h"
#include "tools/dictasm.h"

namespace
{

const char* const kWords[] = {"the",    "a",       "house", "dog",  "man",     "woman",  "child",  "book",
                              "water",  "city",    "day",   "he",   "she",     "it",     "they",   "is",
                              "are",    "sees",    "reads", "runs", "has",     "drinks", "big",    "small",
                              "old",    "new",     "red",   "in",   "on",      "with",   "garden", "river",
                              "slowly", "quietly", "and",   "but",  "because", "morning"};
constexpr size_t kTextBytes = 4 << 20;

std::string dir;
std::string text_path;
size_t text_size = 0;
std::string text;

// Prose from a fixed-seed generator: sentences of 5 to 24 words, commas, abbreviations, numbers,
// sentence ends with two blanks or a line end.
std::string make_prose()
{
    std::string s;
    uint32_t x = 12345;
    auto next = [&](uint32_t n) {
        x = x * 1103515245u + 12345u;
        return (x >> 16) % n;
    };
    const size_t nwords = sizeof kWords / sizeof kWords[0];
    while (s.size() < kTextBytes) {
        uint32_t len = 5 + next(20);
        for (uint32_t i = 0; i < len; ++i) {
            std::string w = kWords[next(nwords)];
            if (i == 0)
                w[0] = static_cast<char>(w[0] - 'a' + 'A');
            if (next(40) == 0)
                w = "U.S.A.";
            else if (next(30) == 0)
                w = std::to_string(next(2000));
            s += w;
            if (i + 1 < len)
                s += next(8) == 0 ? ", " : " ";
        }
        s += next(10) == 0 ? "?" : ".";
        s += next(6) == 0 ? "\n" : "  ";
    }
    return s;
}

bool setup()
{
    char tmpl[] = "/tmp/bench_segmentXXXXXX";
    if (!mkdtemp(tmpl))
        return false;
    dir = tmpl;
    std::string src;
    for (const char* n :
         {"BOS", "BONP", "PEOS-FORCED", "PEOS-FORCED-Q", "SPCPUNC-ELL", "PASS-NUM", "PASS-PROPN", "PASS-NOUN",
          "KWAN", "KWAN-PUNC", "KWAN-NUM", "KWAN-ORD", "KWAN-HYPHENATED", "KWAN-SLASHED", "KWAN-ABBREV",
          "PEOS-PERIOD", "PEOS-QUES", "PEOS-EXCLAM", "STDPUNC-COMMA"})
        src += std::string("eX core ") + n + "\n";
    for (const char* w : kWords)
        src += std::string("eW core ") + w + "\n";
    src += "eW core U.S.A.\n";
    if (!dictasm_build(src, dir, "bench").ok)
        return false;
    std::string p = dictasm_dict_path(dir, "bench");
    std::vector<char> name(p.begin(), p.end());
    name.push_back(0);
    if (!dinit(name.data(), "r", 1))
        return false;
    text = make_prose();
    text_size = text.size();
    text_path = dir + "/prose.txt";
    std::ofstream(text_path, std::ios::binary) << text;
    run_mode = 'P';
    target_output_name = "/dev/null";
    if (!std::freopen("/dev/null", "w", stdout)) // the segmenter shows each sentence
        return false;
    return true;
}

void BM_Segmenter(benchmark::State& state)
{
    size_t sentences = 0;
    for (auto _ : state) {
        input_stream.kind = InputStream::File;
        input_stream.file = std::fopen(text_path.c_str(), "rb");
        seg_init(0, &input_stream, make_dictyp('e', 'W'));
        while (seg_get_sentence() != 0xFFFF) {
            ++sentences;
            seg_lexicon_release();
            dcache_clear();
        }
        seg_release();
        std::fclose(input_stream.file);
        input_stream = InputStream{};
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_size));
    state.counters["sentences"] = static_cast<double>(sentences) / static_cast<double>(state.iterations());
}

void BM_IcuSentences(benchmark::State& state)
{
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createSentenceInstance(icu::Locale::getUS(), err));
    if (U_FAILURE(err)) {
        state.SkipWithError("no ICU sentence iterator");
        return;
    }
    size_t sentences = 0;
    for (auto _ : state) {
        icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
        it->setText(u);
        for (int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next())
            ++sentences;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_size));
    state.counters["sentences"] = static_cast<double>(sentences) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_Segmenter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IcuSentences)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's bytes per second for the ratio line.
class RateReporter : public benchmark::ConsoleReporter
{
  public:
    RateReporter() : ConsoleReporter(OO_Tabular) {}
    double ours = 0, icu = 0;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            auto c = r.counters.find("bytes_per_second");
            if (c == r.counters.end())
                continue;
            if (r.benchmark_name().find("BM_Segmenter") == 0)
                ours = c->second;
            else if (r.benchmark_name().find("BM_IcuSentences") == 0)
                icu = c->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    int saved = dup(1);
    if (!setup()) {
        std::fprintf(stderr, "bench_segment: cannot set up the dictionary and text\n");
        return 1;
    }
    // the report goes to the real standard output
    FILE* out = fdopen(saved, "w");
    RateReporter rep;
    std::ostringstream report;
    rep.SetOutputStream(&report);
    rep.SetErrorStream(&report);
    benchmark::RunSpecifiedBenchmarks(&rep);
    std::fputs(report.str().c_str(), out);
    std::fprintf(out, "segmenter %.1f MB/s, ICU sentence iterator %.1f MB/s, ratio %.2f\n", rep.ours / 1e6,
                 rep.icu / 1e6, rep.icu > 0 ? rep.ours / rep.icu : 0.0);
    std::fclose(out);
    dclose();
    std::filesystem::remove_all(dir);
    return 0;
}
