// Segmentation of 4 MB of generated English prose by the engine's segmenter against ICU doing the
// same work on the same file: each pass reads the file, cuts it into sentences and words and looks
// every word up in the same small dictionary (ours in the dictionary file, ICU's side in a hash set,
// after converting to UTF-16). The sides run alternately after one warming pass each (paired.h):
// "ours/peer" above 1 means the segmenter is faster.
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
#include <unordered_set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/paired.h"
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

// One pass of ours: the file read, cut into sentences and tokens, each word looked up.
size_t segmenter_pass()
{
    size_t sentences = 0;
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
    return sentences;
}

// One pass of the peer doing the same work with ICU: the file read and converted to UTF-16, cut into
// sentences, each sentence into words, each word looked up in a hash set of the dictionary's words.
struct IcuPeer {
    std::unique_ptr<icu::BreakIterator> sentences, words;
    std::unordered_set<std::u16string> dictionary;
    size_t found = 0;

    bool init()
    {
        UErrorCode err = U_ZERO_ERROR;
        sentences.reset(icu::BreakIterator::createSentenceInstance(icu::Locale::getUS(), err));
        words.reset(icu::BreakIterator::createWordInstance(icu::Locale::getUS(), err));
        for (const char* w : kWords) {
            icu::UnicodeString u = icu::UnicodeString::fromUTF8(w);
            dictionary.emplace(reinterpret_cast<const char16_t*>(u.getBuffer()), size_t(u.length()));
        }
        return U_SUCCESS(err);
    }
    size_t pass()
    {
        std::ifstream in(text_path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        icu::UnicodeString u = icu::UnicodeString::fromUTF8(ss.str());
        sentences->setText(u);
        size_t n = 0;
        std::u16string word;
        for (int32_t start = sentences->first(), end = sentences->next(); end != icu::BreakIterator::DONE;
             start = end, end = sentences->next()) {
            ++n;
            icu::UnicodeString sentence(u, start, end - start);
            words->setText(sentence);
            for (int32_t a = words->first(), b = words->next(); b != icu::BreakIterator::DONE;
                 a = b, b = words->next()) {
                if (words->getRuleStatus() == UBRK_WORD_NONE)
                    continue;
                word.assign(reinterpret_cast<const char16_t*>(sentence.getBuffer()) + a, size_t(b - a));
                if (!word.empty() && word[0] >= u'A' && word[0] <= u'Z')
                    word[0] = char16_t(word[0] - u'A' + u'a');
                found += dictionary.count(word);
            }
        }
        return n;
    }
};

void BM_SegmenterVsIcu(benchmark::State& state)
{
    IcuPeer icu;
    if (!icu.init()) {
        state.SkipWithError("no ICU break iterators");
        return;
    }
    size_t ours = 0, theirs = 0;
    kvbench::RunPaired(state, kvbench::TimedInThread([&] { ours = segmenter_pass(); }),
                       kvbench::TimedInThread([&] { theirs = icu.pass(); }), double(text_size));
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
    benchmark::ConsoleReporter rep;
    std::ostringstream report;
    rep.SetOutputStream(&report);
    rep.SetErrorStream(&report);
    benchmark::RunSpecifiedBenchmarks(&rep);
    std::fputs(report.str().c_str(), out);
    std::fclose(out);
    dclose();
    std::filesystem::remove_all(dir);
    return 0;
}
