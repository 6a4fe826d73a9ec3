// Segmentation of 4 MB of generated English prose by the engine's segmenter against ICU doing the
// same work on the same file: each pass reads the file, cuts it into sentences and words and looks
// every word up in the same small dictionary (ours in the dictionary file, ICU's side in a hash set,
// after converting to UTF-16). The sides run alternately after one warming pass each (paired.h):
// "ours/peer" above 1 means the segmenter is faster.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/paired.h"
#include "bench/prose.h"
#include "engine/segment/seg_internal.h"
#include "engine/segment/segment.h"
#include "engine/store/dict.h"
#include "tools/dictasm.h"
#include "engine/base/wiring.h"
#include "engine/main/engine.h"

namespace
{

using kvbench::kWords;
constexpr size_t kTextBytes = 4 << 20;

std::string dir;
std::string text_path;
size_t text_size = 0;
std::string text;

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
    text = kvbench::make_prose(kTextBytes);
    text_size = text.size();
    text_path = dir + "/prose.txt";
    std::ofstream(text_path, std::ios::binary) << text;
    if (!wiring_install(engine_wiring()).empty())
        return false;
    run_settings().run_mode = 'P';
    run_settings().target_output_name = "/dev/null";
    if (!std::freopen("/dev/null", "w", stdout)) // the segmenter shows each sentence
        return false;
    return true;
}

// One pass of ours: the file read, cut into sentences and tokens, each word looked up.
size_t segmenter_pass()
{
    SegmentState seg;
    size_t sentences = 0;
    run_settings().input_stream.kind = InputStream::File;
    run_settings().input_stream.file = std::fopen(text_path.c_str(), "rb");
    seg_init(seg, 0, &run_settings().input_stream, make_dictyp('e', 'W'), dictionary());
    while (seg_get_sentence(seg) != 0xFFFF) {
        ++sentences;
        seg_lexicon_release(seg);
        dcache_clear();
    }
    seg_release(seg);
    std::fclose(run_settings().input_stream.file);
    run_settings().input_stream = InputStream{};
    return sentences;
}

void BM_SegmenterVsIcu(benchmark::State& state)
{
    kvbench::IcuPeer icu;
    if (!icu.init()) {
        state.SkipWithError("no ICU break iterators");
        return;
    }
    size_t ours = 0, theirs = 0;
    kvbench::RunPaired(state, kvbench::TimedInThread([&] { ours = segmenter_pass(); }),
                       kvbench::TimedInThread([&] { theirs = icu.pass(text_path); }), double(text_size));
    state.counters["sentences"] = double(ours);
    state.counters["icu_sentences"] = double(theirs);
}
BENCHMARK(BM_SegmenterVsIcu)->Unit(benchmark::kMillisecond) KV_PAIRED;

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
    // Colours only for a terminal: a report kept in a file is read as text.
    benchmark::ConsoleReporter rep(isatty(saved) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                 : benchmark::ConsoleReporter::OO_Tabular);
    std::ostringstream report;
    rep.SetOutputStream(&report);
    rep.SetErrorStream(&report);
    benchmark::RunSpecifiedBenchmarks(&rep);
    std::fputs(report.str().c_str(), out);
    std::fclose(out);
    dclose();
    std::filesystem::remove_all(dir);
    return kvbench::ExitStatus();
}
