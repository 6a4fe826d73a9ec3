// Random point reads on a 100,000-record keyed file system, by key and by record id, against the
// same keys and data in Berkeley DB: by key its hash access method (both are hash stores), by record
// id its record-number access method holding the records in the order they were written (record
// number i + 1 for the i-th record, as our record ids number them in writing order), each side opened
// read-only once loaded, with a 64 MiB cache that holds the whole file. The two sides read the same
// keys in the same random order, alternately, after one warming pass each (paired.h); "ours/peer"
// above 1 means ours is faster. KFS_BENCH_SEED fixes the order.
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

#include "bench/paired.h"
#include "engine/store/kfs.h"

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
    std::fprintf(stderr, "bench_kfs: %s: %s (%u)\n", what, fs_errtext(fs_error_code()), fs_error_code());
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
    g_bdb_rid->open(nullptr, (g_dir + "/rid.db").c_str(), nullptr, DB_RECNO, DB_CREATE, 0600);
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
        db_recno_t recno = db_recno_t(i + 1);
        Dbt rk(&recno, sizeof recno);
        g_bdb_rid->put(nullptr, &rk, &dv, 0);
    }
    fsiobuf_free(b);
    fsclose(g_fs);
    g_fs = fsopen("bench.kfs", "r", prefixes, 1);
    if (!g_fs)
        die("reopen");
    // Both sides read-only, with the same cache they were loaded with.
    for (auto [db, file, method] :
         {std::tuple{&g_bdb_key, "/key.db", DB_HASH}, std::tuple{&g_bdb_rid, "/rid.db", DB_RECNO}}) {
        (*db)->close(0);
        delete *db;
        *db = new Db(nullptr, 0);
        (*db)->set_cachesize(0, 64 << 20, 1);
        if ((*db)->open(nullptr, (g_dir + file).c_str(), nullptr, method, DB_RDONLY, 0) != 0)
            die("reopen Berkeley DB");
    }
    for (int i = 0; i < 1 << 20; ++i)
        g_order.push_back(int(rng() % N));
}

// One pass: kPass reads in the random order, from `from` on.
constexpr size_t kPass = 1 << 16;

void kfs_by_key(size_t from)
{
    static FSIOBUF b;
    fsiobuf_reserve(b, 256);
    for (size_t i = from; i < from + kPass; ++i) {
        const std::string& k = g_keys[size_t(g_order[i & (g_order.size() - 1)])];
        std::copy(k.begin(), k.end(), b.data);
        b.len = uint16_t(k.size());
        uint16_t m = 1;
        if (!fsread(m, b, 0))
            die("kfs miss");
        benchmark::DoNotOptimize(b.data);
    }
}

void kfs_by_rid(size_t from)
{
    static FSIOBUF b;
    for (size_t i = from; i < from + kPass; ++i) {
        uint16_t m = 0;
        if (!fsread(m, b, g_rids[size_t(g_order[i & (g_order.size() - 1)])]))
            die("kfs miss");
        benchmark::DoNotOptimize(b.data);
    }
}

void bdb_get(Db* db, Dbt& dk)
{
    static char buf[4096];
    Dbt dv;
    dv.set_data(buf);
    dv.set_ulen(sizeof buf);
    dv.set_flags(DB_DBT_USERMEM);
    if (db->get(nullptr, &dk, &dv, 0) != 0)
        die("Berkeley DB miss");
    benchmark::DoNotOptimize(buf);
}

void bdb_by_key(size_t from)
{
    for (size_t i = from; i < from + kPass; ++i) {
        const std::string& k = g_keys[size_t(g_order[i & (g_order.size() - 1)])];
        Dbt dk(const_cast<char*>(k.data() + 2), u_int32_t(k.size() - 2));
        bdb_get(g_bdb_key, dk);
    }
}

void bdb_by_rid(size_t from)
{
    for (size_t i = from; i < from + kPass; ++i) {
        db_recno_t recno = db_recno_t(g_order[i & (g_order.size() - 1)] + 1);
        Dbt dk(&recno, sizeof recno);
        bdb_get(g_bdb_rid, dk);
    }
}

// Each iteration reads the next stretch of the order on both sides: the same keys, alternately.
void Paired(benchmark::State& st, void (*ours)(size_t), void (*peer)(size_t))
{
    size_t from = 0, peer_from = 0;
    kvbench::RunPaired(st, kvbench::TimedInThread([&] {
                           ours(from);
                           from += kPass;
                       }),
                       kvbench::TimedInThread([&] {
                           peer(peer_from);
                           peer_from += kPass;
                       }),
                       double(kPass));
}

void BM_ReadsByKey(benchmark::State& st)
{
    Paired(st, kfs_by_key, bdb_by_key);
}
void BM_ReadsByRecordId(benchmark::State& st)
{
    Paired(st, kfs_by_rid, bdb_by_rid);
}

BENCHMARK(BM_ReadsByKey) KV_PAIRED;
BENCHMARK(BM_ReadsByRecordId) KV_PAIRED;

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    setup();
    benchmark::RunSpecifiedBenchmarks();
    g_bdb_key->close(0);
    g_bdb_rid->close(0);
    delete g_bdb_key;
    delete g_bdb_rid;
    fscloseall();
    std::filesystem::remove_all(g_dir);
    return kvbench::ExitStatus();
}
