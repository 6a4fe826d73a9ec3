// Random point reads on a 100,000-record keyed file system, by key and by record id, against the
// same keys and data in Berkeley DB's hash access method (both are hash stores), each side opened
// read-only once loaded. Prints reads per second of each and how many times as fast ours is
// (above 1: ours is faster). KFS_BENCH_SEED fixes the order.
#include <benchmark/benchmark.h>
#include <db_cxx.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <tuple>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include "engine/shell/store/kfs.h"

namespace
{

constexpr int N = 100000;
std::string g_dir;
std::vector<std::string> g_keys; // record images holding just the key field
std::vector<uint32_t> g_rids;
std::vector<int> g_order; // random read order
Db* g_bdb_key = nullptr;
Db* g_bdb_rid = nullptr;
int g_fs = 0;

std::string field(const std::string& s)
{
    std::string r;
    r.push_back(char(s.size()));
    r.push_back(char(s.size() >> 8));
    return r + s;
}

[[noreturn]] void die(const char* what)
{
    std::fprintf(stderr, "bench_kfs: %s: %s (%u)\n", what, fs_errtext(fs_error_code), fs_error_code);
    std::exit(1);
}

void setup()
{
    char tmpl[] = "/tmp/kfsbench.XXXXXX";
    if (!mkdtemp(tmpl))
        die("mkdtemp");
    g_dir = tmpl;
    unsigned seed =
        std::getenv("KFS_BENCH_SEED") ? unsigned(std::atoi(std::getenv("KFS_BENCH_SEED"))) : 12345u;
    std::printf("KFS_BENCH_SEED=%u, %d records, folder %s\n", seed, N, g_dir.c_str());
    std::mt19937 rng(seed);
    std::string master = g_dir + "/bench.kfs", member = g_dir + "/words";
    std::vector<FsKeySpec> keys = {FsKeySpec{member.c_str(), N, 24, {1}}, FsKeySpec{}};
    if (!fscreate(master.c_str(), keys.data()))
        die("create");
    std::string pfx = g_dir + "/";
    const char* prefixes[1] = {pfx.c_str()};
    g_fs = fsopen("bench.kfs", "w", prefixes, 1);
    if (!g_fs)
        die("open");
    g_bdb_key = new Db(nullptr, 0);
    g_bdb_rid = new Db(nullptr, 0);
    g_bdb_key->set_cachesize(0, 64 << 20, 1);
    g_bdb_rid->set_cachesize(0, 64 << 20, 1);
    g_bdb_key->open(nullptr, (g_dir + "/key.db").c_str(), nullptr, DB_HASH, DB_CREATE, 0600);
    g_bdb_rid->open(nullptr, (g_dir + "/rid.db").c_str(), nullptr, DB_HASH, DB_CREATE, 0600);
    FSIOBUF b;
    for (int i = 0; i < N; ++i) {
        std::string k = "word" + std::to_string(rng() % 1000000000u) + "_" + std::to_string(i);
        std::string data = std::string(16 + rng() % 48, char('a' + i % 26));
        std::string rec = field(k) + field(data);
        fsiobuf_reserve(b, rec.size());
        std::copy(rec.begin(), rec.end(), b.data);
        b.len = uint16_t(rec.size());
        uint16_t m = 1;
        uint32_t rid = fswrite(m, b, 0);
        if (!rid)
            die("write");
        g_keys.push_back(field(k));
        g_rids.push_back(rid);
        Dbt dk(const_cast<char*>(k.data()), u_int32_t(k.size())), dv(rec.data(), u_int32_t(rec.size()));
        g_bdb_key->put(nullptr, &dk, &dv, 0);
        Dbt rk(&rid, sizeof rid);
        g_bdb_rid->put(nullptr, &rk, &dv, 0);
    }
    fsiobuf_free(b);
    fsclose(g_fs);
    g_fs = fsopen("bench.kfs", "r", prefixes, 1);
    if (!g_fs)
        die("reopen");
    // Both sides read-only, with the same cache they were loaded with.
    for (auto [db, file] : {std::pair{&g_bdb_key, "/key.db"}, std::pair{&g_bdb_rid, "/rid.db"}}) {
        (*db)->close(0);
        delete *db;
        *db = new Db(nullptr, 0);
        (*db)->set_cachesize(0, 64 << 20, 1);
        if ((*db)->open(nullptr, (g_dir + file).c_str(), nullptr, DB_HASH, DB_RDONLY, 0) != 0)
            die("reopen Berkeley DB");
    }
    for (int i = 0; i < 1 << 20; ++i)
        g_order.push_back(int(rng() % N));
}

void BM_KfsByKey(benchmark::State& st)
{
    FSIOBUF b;
    fsiobuf_reserve(b, 256);
    size_t i = 0;
    for (auto _ : st) {
        const std::string& k = g_keys[size_t(g_order[i++ & (g_order.size() - 1)])];
        std::copy(k.begin(), k.end(), b.data);
        b.len = uint16_t(k.size());
        uint16_t m = 1;
        if (!fsread(m, b, 0))
            st.SkipWithError("miss");
        benchmark::DoNotOptimize(b.data);
    }
    st.SetItemsProcessed(st.iterations());
    fsiobuf_free(b);
}

void BM_KfsByRid(benchmark::State& st)
{
    FSIOBUF b;
    size_t i = 0;
    for (auto _ : st) {
        uint16_t m = 0;
        if (!fsread(m, b, g_rids[size_t(g_order[i++ & (g_order.size() - 1)])]))
            st.SkipWithError("miss");
        benchmark::DoNotOptimize(b.data);
    }
    st.SetItemsProcessed(st.iterations());
    fsiobuf_free(b);
}

void BM_BdbByKey(benchmark::State& st)
{
    char buf[4096];
    size_t i = 0;
    for (auto _ : st) {
        const std::string& k = g_keys[size_t(g_order[i++ & (g_order.size() - 1)])];
        Dbt dk(const_cast<char*>(k.data() + 2), u_int32_t(k.size() - 2)), dv;
        dv.set_data(buf);
        dv.set_ulen(sizeof buf);
        dv.set_flags(DB_DBT_USERMEM);
        if (g_bdb_key->get(nullptr, &dk, &dv, 0) != 0)
            st.SkipWithError("miss");
        benchmark::DoNotOptimize(buf);
    }
    st.SetItemsProcessed(st.iterations());
}

void BM_BdbByRid(benchmark::State& st)
{
    char buf[4096];
    size_t i = 0;
    for (auto _ : st) {
        uint32_t rid = g_rids[size_t(g_order[i++ & (g_order.size() - 1)])];
        Dbt dk(&rid, sizeof rid), dv;
        dv.set_data(buf);
        dv.set_ulen(sizeof buf);
        dv.set_flags(DB_DBT_USERMEM);
        if (g_bdb_rid->get(nullptr, &dk, &dv, 0) != 0)
            st.SkipWithError("miss");
        benchmark::DoNotOptimize(buf);
    }
    st.SetItemsProcessed(st.iterations());
}

BENCHMARK(BM_KfsByKey);
BENCHMARK(BM_BdbByKey);
BENCHMARK(BM_KfsByRid);
BENCHMARK(BM_BdbByRid);

// Keeps each run's reads per second so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter
{
  public:
    std::map<std::string, double> rate;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (auto& r : runs) {
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end())
                rate[r.benchmark_name()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    setup();
    RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    for (auto [ours, theirs, what] : {std::tuple{"BM_KfsByKey", "BM_BdbByKey", "by key"},
                                      std::tuple{"BM_KfsByRid", "BM_BdbByRid", "by record id"}}) {
        double a = rep.rate[ours], b = rep.rate[theirs];
        if (a > 0 && b > 0)
            std::printf(
                "reads %-12s: keyed file system %.0f/s, Berkeley DB hash %.0f/s: ours %.2f times as fast\n",
                what, a, b, a / b);
    }
    g_bdb_key->close(0);
    g_bdb_rid->close(0);
    delete g_bdb_key;
    delete g_bdb_rid;
    fscloseall();
    std::filesystem::remove_all(g_dir);
    return 0;
}
