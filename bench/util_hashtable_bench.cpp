// CTHashTable inserts and lookups of narrow string keys against std::unordered_map. "Chained" caps
// the table at 16 buckets, so keys pile up in chains; "Growing" lets it add buckets (a rehash each
// time a new key would share a bucket). The map's yardstick for chains hashes to 16 values only.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/util/hashtable.h"

namespace
{

constexpr unsigned kChainBuckets = 16;

std::vector<std::string> Keys(size_t n, const char* prefix = "key")
{
    std::vector<std::string> keys;
    keys.reserve(n);
    char buf[32];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%s%07zu", prefix, i * 7919 % 10000019);
        keys.emplace_back(buf);
    }
    return keys;
}

struct CollidingHash {
    size_t operator()(const std::string& s) const { return std::hash<std::string>{}(s) % kChainBuckets; }
};

std::unique_ptr<CTHashTable> MakeTable(bool chained)
{
    return chained
               ? std::make_unique<CTHashTable>(kChainBuckets, kChainBuckets, kChainBuckets, int(sizeof(int)))
               : std::make_unique<CTHashTable>(kChainBuckets, 256, 1u << 20, int(sizeof(int)));
}

void Fill(CTHashTable& t, const std::vector<std::string>& keys)
{
    for (size_t i = 0; i < keys.size(); ++i) {
        int v = int(i);
        if (t.InsertA(keys[i].c_str(), &v, false, sizeof v) != KV_LIST_OK)
            std::abort();
    }
}

void BM_TableInsert(benchmark::State& state, bool chained)
{
    const auto keys = Keys(size_t(state.range(0)));
    for (auto _ : state) {
        auto t = MakeTable(chained);
        Fill(*t, keys);
        benchmark::DoNotOptimize(t->GetBucketCount());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_TableFind(benchmark::State& state, bool chained, bool hits)
{
    const auto keys = Keys(size_t(state.range(0)));
    const auto probes = hits ? keys : Keys(size_t(state.range(0)), "nope");
    auto t = MakeTable(chained);
    Fill(*t, keys);
    for (auto _ : state) {
        for (const auto& k : probes) {
            void* value = nullptr;
            benchmark::DoNotOptimize(t->FindA(k.c_str(), &value, nullptr));
            benchmark::DoNotOptimize(value);
        }
    }
    int longest = 0;
    for (uint32_t b = 0; b < t->GetBucketCount(); ++b)
        if (const CTBlobList* list = t->GetBucket(b); list && list->GetCount() > longest)
            longest = list->GetCount();
    state.counters["buckets"] = double(t->GetBucketCount());
    state.counters["longest_chain"] = double(longest);
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

template <class Hash> void MapInsert(benchmark::State& state)
{
    const auto keys = Keys(size_t(state.range(0)));
    for (auto _ : state) {
        std::unordered_map<std::string, int, Hash> m;
        for (size_t i = 0; i < keys.size(); ++i)
            m.emplace(keys[i], int(i));
        benchmark::DoNotOptimize(m.size());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

template <class Hash> void MapFind(benchmark::State& state, bool hits)
{
    const auto keys = Keys(size_t(state.range(0)));
    const auto probes = hits ? keys : Keys(size_t(state.range(0)), "nope");
    std::unordered_map<std::string, int, Hash> m;
    for (size_t i = 0; i < keys.size(); ++i)
        m.emplace(keys[i], int(i));
    for (auto _ : state)
        for (const auto& k : probes)
            benchmark::DoNotOptimize(m.find(k));
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_MapInsert(benchmark::State& state, bool colliding)
{
    colliding ? MapInsert<CollidingHash>(state) : MapInsert<std::hash<std::string>>(state);
}

void BM_MapFind(benchmark::State& state, bool colliding, bool hits)
{
    colliding ? MapFind<CollidingHash>(state, hits) : MapFind<std::hash<std::string>>(state, hits);
}

} // namespace

#define KV_SIZES ->RangeMultiplier(8)->Range(64, 4096)

BENCHMARK_CAPTURE(BM_TableInsert, Chained, true) KV_SIZES;
BENCHMARK_CAPTURE(BM_TableInsert, Growing, false) KV_SIZES;
BENCHMARK_CAPTURE(BM_MapInsert, Colliding, true) KV_SIZES;
BENCHMARK_CAPTURE(BM_MapInsert, Plain, false) KV_SIZES;

BENCHMARK_CAPTURE(BM_TableFind, ChainedHit, true, true) KV_SIZES;
BENCHMARK_CAPTURE(BM_TableFind, ChainedMiss, true, false) KV_SIZES;
BENCHMARK_CAPTURE(BM_TableFind, GrowingHit, false, true) KV_SIZES;
BENCHMARK_CAPTURE(BM_TableFind, GrowingMiss, false, false) KV_SIZES;
BENCHMARK_CAPTURE(BM_MapFind, CollidingHit, true, true) KV_SIZES;
BENCHMARK_CAPTURE(BM_MapFind, CollidingMiss, true, false) KV_SIZES;
BENCHMARK_CAPTURE(BM_MapFind, PlainHit, false, true) KV_SIZES;
BENCHMARK_CAPTURE(BM_MapFind, PlainMiss, false, false) KV_SIZES;
