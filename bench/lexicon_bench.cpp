// Word lookups through the lexicon exports (kvlx_Exists) against raw database gets on the same
// 100,000-word file (about 12 MB), and affix analyses per second. Both lookup sides use caches that
// hold the whole file, are warmed by one pass each and then run alternately (paired.h):
// "ours/peer" above 1 means the exports are faster than a raw get.
#include <benchmark/benchmark.h>
#include <db_cxx.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/paired.h"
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

// One pass looks up every word once, in the shuffled order. Both sides stay open across passes
// and RunPaired warms each with one pass. The peer's database opens in `env`, which is closed and deleted
// here.
void ExistsAgainstRawGet(benchmark::State& state, DbEnv* env)
{
    Fixture& f = F();
    LexHandle h = kvlx_CreateInstance();
    kvlx_Open(h, f.big.c_str(), 254, 0);
    Db db(env, DB_CXX_NO_EXCEPTIONS);
    db.open(nullptr, f.big.c_str(), nullptr, DB_BTREE, DB_RDONLY, 0);
    std::vector<char> buf(4096);
    size_t found = 0;
    auto ours = kvbench::TimedInThread([&] {
        for (const std::string& w : f.order)
            found += kvlx_Exists(h, w.c_str()) == 0;
    });
    auto peer = kvbench::TimedInThread([&] {
        for (const std::string& w : f.order) {
            Dbt key(const_cast<char*>(w.data()), static_cast<u_int32_t>(w.size())), data;
            data.set_data(buf.data());
            data.set_ulen(static_cast<u_int32_t>(buf.size()));
            data.set_flags(DB_DBT_USERMEM);
            found += db.get(nullptr, &key, &data, 0) == 0;
        }
    });
    kvbench::RunPaired(state, ours, peer, double(f.order.size()));
    db.close(0);
    env->close(0);
    delete env;
    kvlx_ReleaseInstance(h);
    if (found == 0)
        state.SkipWithError("no word found");
}

// The peer: a free-threaded environment with a cache of the library's largest size, which holds
// the whole file.
void BM_KvlxExistsVsRawGet(benchmark::State& state)
{
    auto* env = new DbEnv(DB_CXX_NO_EXCEPTIONS);
    env->set_cachesize(0, lex::kLexiconCacheBytes, 1);
    env->open(nullptr, DB_CREATE | DB_INIT_MPOOL | DB_PRIVATE | DB_THREAD, 0);
    ExistsAgainstRawGet(state, env);
}
BENCHMARK(BM_KvlxExistsVsRawGet) KV_PAIRED;

// The peer gets the very environment the library opens for the file (cache, hash table, flags):
// what is left between the two is the cost of the exports and the record decoding.
void BM_KvlxExistsVsSameEnvironmentGet(benchmark::State& state)
{
    DbEnv* env = lex::OpenLexiconEnvironment(std::filesystem::file_size(F().big));
    if (!env) {
        state.SkipWithError("no environment");
        return;
    }
    ExistsAgainstRawGet(state, env);
}
BENCHMARK(BM_KvlxExistsVsSameEnvironmentGet) KV_PAIRED;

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

} // namespace

KV_BENCHMARK_MAIN()
