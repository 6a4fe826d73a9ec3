// kfstool as an operator meets it: killed at any of its writes, or held before it takes its lock
// while another writer replaces the files, and the reader and writer that come next.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/testsupport/testsupport.h"
#include "engine/store/kfs.h"

namespace
{

std::string kfstool()
{
    return std::string(KV_BINARY_DIR) + "/tools/kfstool";
}

kvtest::RunResult run(const std::vector<std::string>& argv, std::vector<std::string> env = {})
{
    kvtest::RunOptions o;
    o.env = std::move(env);
    o.stderr_mode = kvtest::Stderr::separate;
    return kvtest::run_program(argv, o);
}

// kfstool list's lines: record id and the first two fields.
struct Listed {
    std::string key, value;
};
std::map<uint32_t, Listed> parse_list(const std::string& out)
{
    std::map<uint32_t, Listed> recs;
    static const std::regex line(R"re(rid=0x([0-9a-f]{8}) member=\d+ 1="([^"]*)" 2="([^"]*)")re");
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
        uint32_t rid = uint32_t(std::stoul((*it)[1].str(), nullptr, 16));
        EXPECT_EQ(recs.count(rid), 0u) << "record id listed twice: " << (*it)[0].str();
        recs[rid] = {(*it)[2].str(), (*it)[3].str()};
    }
    return recs;
}

uint32_t stored_rid(const std::string& out)
{
    std::smatch m;
    return std::regex_search(out, m, std::regex("stored rid=0x([0-9a-f]{8})"))
               ? uint32_t(std::stoul(m[1].str(), nullptr, 16))
               : 0;
}

// A put or del killed before any one of its writes leaves a file the next writer takes over: that
// writer's own record goes where no other record lies and gets an id of its own, and every record
// reads back whole, the killed one as it was before or as it was written (or deleted).
TEST(KfstoolKilled, APutKilledAtAnyWriteIsFinishedOrUndoneByTheNextWriter)
{
    const std::string grown(300, 'n'), kept(300, 'o');
    struct Case {
        const char* what;
        const char* before; // key7's value before the put, null: none
        std::string put;    // "": the record is deleted
        size_t pad = 0;     // keys this long take a block each: a new one appends a block to its chain
    } cases[] = {
        {"a record grown into a new slot", "old", grown},
        {"a new key", nullptr, "new"},
        {"a record rewritten in its own slot", kept.c_str(), "new"},
        {"a new key whose chain grows by a block", nullptr, "new", 900},
        {"a record deleted", "old", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string pad(c.pad, 'x');
        std::map<std::string, std::string> before;
        for (int i = 1; i <= 5; ++i)
            before[pad + "k" + std::to_string(i)] = "v" + std::to_string(i);
        // With three buckets (one expected record), the key is put where another one is already.
        std::string key7 = pad + "key7";
        auto bucket = [](const std::string& k) {
            std::string image = std::string(1, char(k.size() & 0xFF)) + char(k.size() >> 8) + k;
            return fs_hash(reinterpret_cast<const uint8_t*>(image.data()), image.size(), 3);
        };
        while (c.pad && std::none_of(before.begin(), before.end(),
                                     [&](const auto& kv) { return bucket(kv.first) == bucket(key7); }))
            key7 += "7";
        if (c.before)
            before[key7] = c.before;
        kvtest::TempDir fixture("kfstool_fixture");
        ASSERT_EQ(run({kfstool(), "create", fixture.file("t.mas"), c.pad ? "Words:1:40:1" : "Words:100:40:1"})
                      .exit_code,
                  0);
        for (const auto& [k, v] : before)
            ASSERT_EQ(run({kfstool(), "put", fixture.file("t.mas"), "1", "text:" + k, "text:" + v}).exit_code,
                      0)
                << k;
        const std::string shape = run({kfstool(), "stat", fixture.file("t.mas")}).out;
        bool finished = false;
        for (int at = 1; at < 64 && !finished; ++at) {
            SCOPED_TRACE("killed before call " + std::to_string(at));
            kvtest::TempDir dir("kfstool_killed");
            for (const auto& e : std::filesystem::directory_iterator(fixture.path()))
                std::filesystem::copy_file(e.path(), dir.file(e.path().filename().string()));
            const std::string fs = dir.file("t.mas");
            const std::map<std::string, std::string>& want = before;

            std::vector<std::string> write = {kfstool(), "put", fs, "1", "text:" + key7, "text:" + c.put};
            if (c.put.empty())
                write = {kfstool(), "del", fs, "1", "text:" + key7};
            kvtest::RunResult killed =
                run(write, kvtest::call_faults_env({"KV_FAULT_KILL_AT_CALL=" + std::to_string(at)}));
            if (killed.signal == 0) {
                ASSERT_EQ(killed.exit_code, 0) << killed.out << killed.err;
                ASSERT_GT(at, 3) << "the counter saw the put's writes";
                finished = true;
                auto fileend = [](const std::string& stat) {
                    std::smatch m;
                    return std::regex_search(stat, m, std::regex("fileend=(\\d+)")) ? std::stoul(m[1].str())
                                                                                    : 0;
                };
                EXPECT_EQ(fileend(run({kfstool(), "stat", fs}).out) > fileend(shape), c.pad > 0)
                    << "whether the put appended a block";
            } else {
                ASSERT_EQ(killed.signal, SIGKILL);
            }

            // Before the next writer: listed without damage, each record as a read by key reads it.
            {
                kvtest::RunResult early = run({kfstool(), "list", fs});
                EXPECT_EQ(early.exit_code, 0) << early.err;
                EXPECT_EQ(early.err, "");
                std::map<std::string, std::string> listed;
                for (const auto& [rid, r] : parse_list(early.out))
                    listed[r.key] = r.value;
                for (const auto& [k, v] : want) {
                    if (k != key7) {
                        EXPECT_EQ(listed.count(k) ? listed.at(k) : "(none)", v) << k;
                    }
                }
                // The killed write's key: as it was, or as written (a deletion finished: not listed).
                if (listed.count(key7)) {
                    EXPECT_TRUE(listed[key7] == c.put || (c.before && listed[key7] == c.before))
                        << listed[key7];
                }
            }

            kvtest::RunResult next = run({kfstool(), "put", fs, "1", "text:zz", "text:zz"});
            ASSERT_EQ(next.exit_code, 0) << next.out << next.err;
            uint32_t zz = stored_rid(next.out);
            ASSERT_NE(zz, 0u) << next.out;

            kvtest::RunResult list = run({kfstool(), "list", fs});
            EXPECT_EQ(list.exit_code, 0) << list.err;
            EXPECT_EQ(list.err, "");
            std::map<uint32_t, Listed> recs = parse_list(list.out);
            std::map<std::string, std::string> seen;
            for (const auto& [rid, r] : recs) {
                EXPECT_EQ(seen.count(r.key), 0u) << r.key << " listed twice";
                seen[r.key] = r.value;
            }
            EXPECT_EQ(recs.count(zz) ? recs[zz].key : "", "zz") << "the id the next writer handed out";
            EXPECT_EQ(seen["zz"], "zz");
            for (const auto& [k, v] : want) {
                if (k != key7) {
                    EXPECT_EQ(seen.count(k) ? seen.at(k) : "(none)", v) << k;
                }
            }
            kvtest::RunResult get = run({kfstool(), "kget", fs, "1", "text:" + key7});
            if (seen.count(key7)) {
                EXPECT_TRUE(seen[key7] == c.put || (c.before && seen[key7] == c.before)) << seen[key7];
                EXPECT_EQ(get.exit_code, 0) << get.err;
                EXPECT_NE(get.out.find("2=\"" + seen[key7] + "\""), std::string::npos) << get.out;
            } else {
                EXPECT_TRUE(c.before == nullptr || c.put.empty()) << "a record that was there is gone";
                EXPECT_EQ(get.exit_code, 1) << get.out << get.err;
                EXPECT_NE(get.err.find("no record"), std::string::npos) << get.err;
            }
            if (finished) {
                EXPECT_EQ(seen.count(key7) ? seen[key7] : "", c.put);
            }
            // And the writer after that finds nothing left to take over.
            kvtest::RunResult third = run({kfstool(), "put", fs, "1", "text:k1", "text:again"});
            EXPECT_EQ(third.exit_code, 0) << third.err;
            EXPECT_EQ(run({kfstool(), "list", fs}).exit_code, 0);
        }
        EXPECT_TRUE(finished) << "a write ends within 63 calls";
    }
}

uint32_t le(const std::string& b, size_t at, int width)
{
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = v << 8 | uint8_t(b[at + size_t(i)]);
    return v;
}

// Where each entry of the rid index's first blocks lies in a master file, and its size.
std::vector<std::pair<size_t, size_t>> rid_entries(const std::string& master)
{
    std::vector<std::pair<size_t, size_t>> out;
    size_t nbuckets = le(master, 20, 2), blksize = le(master, 22, 2), nidx = le(master, 24, 2);
    for (size_t i = 0; i < nidx; ++i) {
        size_t blk = 2048 + nbuckets * blksize + i * 1024, used = le(master, blk + 4, 2);
        for (size_t off = 6; off + 5 <= used;) {
            size_t size = 5 + 10 * size_t(uint8_t(master[blk + off + 4]));
            out.emplace_back(blk + off, size);
            off += size;
        }
    }
    return out;
}

// With one entry of the rid index zeroed, the records behind it are out of every scan's reach: a
// listing says so and fails, and a write either is refused before anything is written or reads back
// by its key and by its id.
TEST(KfstoolDamaged, AZeroedRidEntryIsReportedAndNeverTakesAWrite)
{
    kvtest::TempDir dir("kfstool_damaged");
    const std::string fs = dir.file("t.mas");
    ASSERT_EQ(run({kfstool(), "create", fs, "Words:100:40:1"}).exit_code, 0);
    for (int i = 1; i <= 40; ++i)
        ASSERT_EQ(run({kfstool(), "put", fs, "1", "text:k" + std::to_string(i), "text:v"}).exit_code, 0);
    std::map<std::string, std::string> good;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        good[e.path().string()] = kvtest::read_file(e.path().string());
    const std::vector<std::pair<size_t, size_t>> entries = rid_entries(good[fs]);
    ASSERT_EQ(entries.size(), 40u) << "the fixture's records each have an entry";
    int refused = 0, stored = 0;
    for (const auto& [at, size] : entries) {
        SCOPED_TRACE("entry at " + std::to_string(at));
        std::map<std::string, std::string> files = good;
        std::fill(files[fs].begin() + long(at), files[fs].begin() + long(at + size), '\0');
        for (const auto& [path, bytes] : files)
            ASSERT_TRUE(kvtest::write_file(path, bytes));

        kvtest::RunResult list = run({kfstool(), "list", fs});
        EXPECT_EQ(list.exit_code, 1) << list.out;
        EXPECT_NE(list.err.find(fs + ": cannot list a member: damaged: " + fs), std::string::npos)
            << list.err;

        kvtest::RunResult put = run({kfstool(), "put", fs, "1", "text:new", "text:n"});
        if (put.exit_code == 0) {
            ++stored;
            uint32_t rid = stored_rid(put.out);
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08x", rid);
            kvtest::RunResult by_id = run({kfstool(), "rget", fs, hex});
            EXPECT_EQ(by_id.exit_code, 0) << hex << by_id.err;
            EXPECT_NE(by_id.out.find("1=\"new\" 2=\"n\""), std::string::npos) << by_id.out;
            kvtest::RunResult by_key = run({kfstool(), "kget", fs, "1", "text:new"});
            EXPECT_EQ(by_key.exit_code, 0) << by_key.err;
            EXPECT_NE(by_key.out.find(std::string("rid=") + hex), std::string::npos) << by_key.out;
        } else {
            ++refused;
            EXPECT_EQ(put.exit_code, 1) << put.out << put.err;
            EXPECT_NE(put.err.find("damaged: " + fs), std::string::npos) << put.err;
            for (const auto& [path, bytes] : files)
                EXPECT_EQ(kvtest::read_file(path), bytes) << path << ": a refused write wrote nothing";
        }
    }
    EXPECT_GT(refused, 0) << "the next id's chain was among those damaged";
    EXPECT_GT(stored, 0) << "a write beside the damage goes on";
}

// With the directory's next record number set back below records it has handed out, a listing
// would leave those records out and a new record would take one of their ids: the listing fails
// naming the damage, and the write is refused before anything is written.
TEST(KfstoolDamaged, ANextRecordNumberSetBackIsReportedAndNeverReusesAnId)
{
    kvtest::TempDir dir("kfstool_nextrec");
    const std::string fs = dir.file("t.mas");
    ASSERT_EQ(run({kfstool(), "create", fs, "Words:100:40:1"}).exit_code, 0);
    for (int i = 1; i <= 8; ++i)
        ASSERT_EQ(run({kfstool(), "put", fs, "1", "text:k" + std::to_string(i), "text:v"}).exit_code, 0);
    std::string master = kvtest::read_file(fs);
    ASSERT_EQ(le(master, 26 + 28, 4), 9u) << "member 1's next record number";
    master[26 + 28] = 5;
    ASSERT_TRUE(kvtest::write_file(fs, master));
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        files[e.path().string()] = kvtest::read_file(e.path().string());

    kvtest::RunResult list = run({kfstool(), "list", fs});
    EXPECT_EQ(list.exit_code, 1) << list.out;
    EXPECT_NE(list.err.find("damaged: " + fs), std::string::npos) << list.err;
    kvtest::RunResult put = run({kfstool(), "put", fs, "1", "text:new", "text:n"});
    EXPECT_EQ(put.exit_code, 1) << put.out;
    EXPECT_NE(put.err.find("damaged: "), std::string::npos) << put.err;
    for (const auto& [path, bytes] : files)
        EXPECT_EQ(kvtest::read_file(path), bytes) << path << ": a refused write wrote nothing";
}

// Reading a whole dictionary that has lost records from its reach fails naming the damage, and a
// record asked for by an id that no record has is named as missing.
TEST(KfstoolDamaged, DumpAndGetidSayWhatTheyCannotGive)
{
    kvtest::TempDir dir("kfstool_dump");
    std::string src;
    for (int i = 1; i <= 40; ++i)
        src += "eW core w" + std::to_string(i) + " text:x\n";
    const std::string dict = dir.file("demo");
    kvtest::RunResult made =
        run({std::string(KV_BINARY_DIR) + "/tools/dictasm", dir.write("demo.src", src), dir.path(), "demo"});
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;

    kvtest::RunResult missing = run({kfstool(), "getid", dict, "0x01000fff"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.err.find(dict + ": no record 0x01000fff"), std::string::npos) << missing.err;

    const std::string master = dict + ".dem";
    std::string bytes = kvtest::read_file(master);
    const auto entries = rid_entries(bytes);
    ASSERT_GT(entries.size(), 2u);
    // The id of the record whose entry is zeroed: asked for, it lies behind the damage.
    char lost[16];
    std::snprintf(lost, sizeof lost, "0x%02x%06x", le(bytes, entries[1].first + 5 + 8, 2),
                  le(bytes, entries[1].first, 4));
    std::fill(bytes.begin() + long(entries[1].first),
              bytes.begin() + long(entries[1].first + entries[1].second), '\0');
    ASSERT_TRUE(kvtest::write_file(master, bytes));
    kvtest::RunResult dump = run({kfstool(), "dump", dict});
    EXPECT_EQ(dump.exit_code, 1) << dump.out;
    EXPECT_NE(dump.err.find(": damaged: " + master), std::string::npos) << dump.err;
    kvtest::RunResult getid = run({kfstool(), "getid", dict, lost});
    EXPECT_EQ(getid.exit_code, 1) << getid.out;
    EXPECT_NE(getid.err.find("damaged: " + master), std::string::npos) << getid.err;
    EXPECT_EQ(getid.err.find("INTERFACE ERROR"), std::string::npos) << getid.err;
}

// Emptying a member (the README's example) leaves its record-number entries marked absent for the
// numbers handed out again: no record, so every reader goes on.
TEST(KfstoolDamaged, AnEmptiedMemberIsNoDamage)
{
    kvtest::TempDir dir("kfstool_emptied");
    const std::string dict = dir.file("demo");
    kvtest::RunResult made = run({std::string(KV_BINARY_DIR) + "/tools/dictasm",
                                  std::string(KV_SOURCE_DIR) + "/data/demo/demo.src", dir.path(), "demo"});
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    const std::string before = run({kfstool(), "dump", dict}).out;
    ASSERT_EQ(run({kfstool(), "empty", dict + ".dem", "6"}).exit_code, 0);
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{kfstool(), "list", dict + ".dem"}, {kfstool(), "dump", dict}}) {
        SCOPED_TRACE(argv[1]);
        kvtest::RunResult r = run(argv);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.find("member=6"), std::string::npos) << r.out;
    }
    const std::string after = run({kfstool(), "dump", dict}).out;
    EXPECT_LT(after.size(), before.size()) << "member 6's records are gone from the dump";
}

// A writer that opened the master just before another writer renamed new files over it, and takes
// its lock only after that writer has gone, writes into the files the name leads to now: the
// records of both are there.
TEST(KfstoolLocked, AWriterWhoseMasterWasReplacedBeforeItsLockWritesTheNewOne)
{
    kvtest::TempDir dir("kfstool_locked");
    const std::string fs = dir.file("t.mas");
    ASSERT_EQ(run({kfstool(), "create", fs, "Words:100:40:1"}).exit_code, 0);
    ASSERT_EQ(run({kfstool(), "put", fs, "1", "text:first", "text:f"}).exit_code, 0);
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    kvtest::RunResult late;
    std::thread held([&] {
        late = run({kfstool(), "put", fs, "1", "text:late", "text:l"},
                   kvtest::call_faults_env(
                       {"KV_FAULT_FLOCK_GATE=" + std::to_string(ready[1]) + "," + std::to_string(go[0])}));
        (void)!::write(ready[1], "x", 1); // in case it ended before its lock
    });
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1); // kfstool holds the master open, not yet locked
    {
        std::string folder = dir.path() + "/";
        std::vector<const char*> prefixes(32, folder.c_str());
        int w = fsopen("t.mas", "t", prefixes.data(), 32);
        EXPECT_GT(w, 0) << fs_errtext(fs_error_code());
        FSIOBUF b;
        const std::string rec = std::string("\x05\0early\x01\0e", 10);
        uint16_t m = 1;
        EXPECT_TRUE(fsiobuf_reserve(b, rec.size()));
        std::copy(rec.begin(), rec.end(), b.data);
        b.len = uint16_t(rec.size());
        EXPECT_NE(fswrite(m, b, 0), 0u);
        EXPECT_EQ(fsclose(w), 1); // renames the new files over the old, and lets go of the lock
        fsiobuf_free(b);
    }
    EXPECT_EQ(::write(go[1], "g", 1), 1);
    held.join();
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        ::close(fd);
    EXPECT_EQ(late.exit_code, 0) << late.out << late.err;
    for (const char* key : {"first", "early", "late"}) {
        kvtest::RunResult got = run({kfstool(), "kget", fs, "1", std::string("text:") + key});
        EXPECT_EQ(got.exit_code, 0) << key << ": " << got.err;
    }
}

} // namespace
