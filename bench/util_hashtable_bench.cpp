// CTHashTable inserts and lookups of narrow string keys against std::unordered_map, the two sides run
// alternately in each benchmark (see paired.h), 1k to 64k keys. "Growing" lets the table add buckets
// (it grows when a new key would share a bucket) and is compared with a plain map; "Chained" caps the
// table at 16 buckets, so keys pile up in chains, and is compared with a map whose hash gives 16
// values only.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/util/hashtable.h"
#include "bench/paired.h"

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

template <class Hash> using Map = std::unordered_map<std::string, int, Hash>;

template <class Hash> void MapFill(Map<Hash>& m, const std::vector<std::string>& keys)
{
    for (size_t i = 0; i < keys.size(); ++i)
        m.emplace(keys[i], int(i));
}

template <class Hash> void Insert(benchmark::State& state, bool chained)
{
    const auto keys = Keys(size_t(state.range(0)));
    auto ours = kvbench::TimedInThread([&] {
        auto t = MakeTable(chained);
        Fill(*t, keys);
        benchmark::DoNotOptimize(t->GetBucketCount());
    });
    auto peer = kvbench::TimedInThread([&] {
        Map<Hash> m;
        MapFill(m, keys);
        benchmark::DoNotOptimize(m.size());
    });
    kvbench::RunPaired(state, ours, peer, double(keys.size()));
}

template <class Hash> void Find(benchmark::State& state, bool chained, bool hits)
{
    const auto keys = Keys(size_t(state.range(0)));
    const auto probes = hits ? keys : Keys(size_t(state.range(0)), "nope");
    auto t = MakeTable(chained);
    Fill(*t, keys);
    Map<Hash> m;
    MapFill(m, keys);
    auto ours = kvbench::TimedInThread([&] {
        for (const auto& k : probes) {
            void* value = nullptr;
            benchmark::DoNotOptimize(t->FindA(k.c_str(), &value, nullptr));
            benchmark::DoNotOptimize(value);
        }
    });
    auto peer = kvbench::TimedInThread([&] {
        for (const auto& k : probes)
            benchmark::DoNotOptimize(m.find(k));
    });
    kvbench::RunPaired(state, ours, peer, double(probes.size()));
    int longest = 0;
    for (uint32_t b = 0; b < t->GetBucketCount(); ++b)
        if (const CTBlobList* list = t->GetBucket(b); list && list->GetCount() > longest)
            longest = list->GetCount();
    state.counters["buckets"] = double(t->GetBucketCount());
    state.counters["longest_chain"] = double(longest);
}

void BM_Insert(benchmark::State& state, bool chained)
{
    chained ? Insert<CollidingHash>(state, true) : Insert<std::hash<std::string>>(state, false);
}

void BM_Find(benchmark::State& state, bool chained, bool hits)
{
    chained ? Find<CollidingHash>(state, true, hits) : Find<std::hash<std::string>>(state, false, hits);
}

} // namespace

#define KV_SIZES ->RangeMultiplier(4)->Range(1 << 10, 1 << 16) KV_PAIRED

BENCHMARK_CAPTURE(BM_Insert, Growing, false) KV_SIZES;
BENCHMARK_CAPTURE(BM_Find, GrowingHit, false, true) KV_SIZES;
BENCHMARK_CAPTURE(BM_Find, GrowingMiss, false, false) KV_SIZES;
// Chains grow with the keys (4k keys in 16 buckets), so these stop at 4k.
BENCHMARK_CAPTURE(BM_Insert, Chained, true)->RangeMultiplier(4)->Range(64, 1 << 12) KV_PAIRED;
BENCHMARK_CAPTURE(BM_Find, ChainedHit, true, true)->RangeMultiplier(4)->Range(64, 1 << 12) KV_PAIRED;
BENCHMARK_CAPTURE(BM_Find, ChainedMiss, true, false)->RangeMultiplier(4)->Range(64, 1 << 12) KV_PAIRED;

KV_BENCHMARK_MAIN()
