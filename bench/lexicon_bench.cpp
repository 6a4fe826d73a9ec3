// Word lookups through the lexicon exports against raw database gets on the same 100,000-word
// file, and affix analyses per second. Both lookup sides use an 8 MiB cache like the library's and
// read every word once before timing, so both run warm. Prints at the end how many times as long
// a lookup through the exports takes as a raw get (above 1: the exports cost more).
#include <benchmark/benchmark.h>
#include <db_cxx.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "lexicon/kvlexicon.h"
#include "lexicon/lexsource.h"
#include "lexicon/lexstore.h"
#include "platform/codepage.h"

namespace
{

constexpr int kWords = 100000;

struct Fixture {
    std::string dir, big, arabic;
    std::vector<std::string> order; // lookup order: shuffled, so no two neighbours repeat
    std::vector<std::string> arabicWords;

    Fixture()
    {
        char tmpl[] = "/tmp/kv-lexbench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        ::setenv("KERROVA_REGISTRY_DIR", dir.c_str(), 1);
        big = dir + "/big.lex";
        lex::CLexicon lexicon;
        lexicon.Create(big, 254);
        std::string attrib = lex::Int32Bytes(lex::kAttrNoun);
        char word[32];
        for (int i = 0; i < kWords; ++i) {
            std::snprintf(word, sizeof word, "w%06dx", (i * 7919) % kWords);
            order.push_back(word);
            lexicon.SetField(word, 0, lex::kAttrib, attrib.data(), 4);
            std::string meaning = lex::Int32Bytes(0) + "meaning of " + word + std::string(1, '\0');
            lexicon.SetField(word, lex::kNoun, lex::kDefaultMeaning, meaning.data(),
                             static_cast<int>(meaning.size()));
        }
        lexicon.Close();
        std::shuffle(order.begin(), order.end(), std::mt19937(42));

        const char* source = "!language 1\nكتاب | ATTRIB | Noun\nكتب | ATTRIB | Verb\nقلم | ATTRIB | Noun\n"
                             "مدرسة | ATTRIB | Noun\nأكل | ATTRIB | Verb\nجميل | ATTRIB | Adjective\n";
        arabic = dir + "/ar.lex";
        lex::BuildLexiconFromText(source, arabic, nullptr);
        for (const char* w :
             {"والكتاب", "كتابهم", "وكتابهم", "فكتب", "بالقلم", "اكل", "قلم", "زخرف", "مدرستهم", "الجميل"})
            arabicWords.push_back(plat::from_utf16(1256, plat::utf8_to_utf16(w)));
    }
    ~Fixture()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Fixture& F()
{
    static Fixture f;
    return f;
}

void BM_KvlxExists(benchmark::State& state)
{
    Fixture& f = F();
    LexHandle h = kvlx_CreateInstance();
    kvlx_Open(h, f.big.c_str(), 254, 0);
    for (const std::string& w : f.order) // warm, as the raw side is
        kvlx_Exists(h, w.c_str());
    size_t i = 0, found = 0;
    for (auto _ : state) {
        found += kvlx_Exists(h, f.order[i].c_str()) == 0;
        if (++i == f.order.size())
            i = 0;
    }
    kvlx_ReleaseInstance(h);
    if (found == 0)
        state.SkipWithError("no word found");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_KvlxExists);

void BM_RawDbGet(benchmark::State& state)
{
    Fixture& f = F();
    DbEnv env(DB_CXX_NO_EXCEPTIONS);
    env.set_cachesize(0, 8 * 1024 * 1024, 1);
    env.open(nullptr, DB_CREATE | DB_INIT_MPOOL | DB_PRIVATE | DB_THREAD, 0);
    Db db(&env, DB_CXX_NO_EXCEPTIONS);
    db.open(nullptr, f.big.c_str(), nullptr, DB_BTREE, DB_RDONLY, 0);
    std::vector<char> buf(4096);
    auto get = [&](const std::string& w) {
        Dbt key(const_cast<char*>(w.data()), static_cast<u_int32_t>(w.size())), data;
        data.set_data(buf.data());
        data.set_ulen(static_cast<u_int32_t>(buf.size()));
        data.set_flags(DB_DBT_USERMEM);
        return db.get(nullptr, &key, &data, 0) == 0;
    };
    for (const std::string& w : f.order) // warm, as the exports' side is
        get(w);
    size_t i = 0, found = 0;
    for (auto _ : state) {
        found += get(f.order[i]);
        if (++i == f.order.size())
            i = 0;
    }
    db.close(0);
    env.close(0);
    if (found == 0)
        state.SkipWithError("no word found");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_RawDbGet);

void BM_CheckWord(benchmark::State& state)
{
    Fixture& f = F();
    LexHandle h = kvlx_CreateInstance();
    kvlx_Open(h, f.arabic.c_str(), 1, 0);
    kvps_Initialize(h, 1, nullptr, 1);
    char stem[KVPS_STEM_SIZE], prefix[KVPS_AFFIX_SIZE], suffix[KVPS_AFFIX_SIZE];
    int info = 0;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kvps_CheckWord(h, f.arabicWords[i].c_str(), stem, prefix, suffix, &info,
                                                static_cast<int>(state.range(0))));
        if (++i == f.arabicWords.size())
            i = 0;
    }
    kvlx_ReleaseInstance(h);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_CheckWord)->Arg(0)->Arg(1);

// Keeps the rates to print the wrapper's cost.
class RateReporter : public benchmark::ConsoleReporter
{
  public:
    std::map<std::string, double> rates;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end())
                rates[r.benchmark_name()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double wrapped = reporter.rates["BM_KvlxExists"], raw = reporter.rates["BM_RawDbGet"];
    if (wrapped > 0 && raw > 0)
        std::printf("kvlx_Exists %.0f lookups/s, raw get %.0f lookups/s: a lookup through the exports takes "
                    "%.2f times as long\n",
                    wrapped, raw, raw / wrapped);
    benchmark::Shutdown();
    return 0;
}
