// kfstool as an operator meets it: killed at any of its writes, or held before it takes its lock
// while another writer replaces the files, and the reader and writer that come next.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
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

uint32_t le(const std::string& b, size_t at, int width)
{
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = v << 8 | uint8_t(b[at + size_t(i)]);
    return v;
}

// The bytes of a master file past its header's end or in overflow blocks that no chain reaches:
// space that no search uses.
size_t unreachable_bytes(const std::string& m)
{
    const size_t nb = le(m, 20, 2), bs = le(m, 22, 2), ni = le(m, 24, 2), fileend = le(m, 16, 4);
    const size_t base = 2048 + nb * bs + ni * 1024;
    size_t linked = 0;
    auto walk = [&](size_t head, size_t size) {
        for (size_t pos = le(m, head, 4), steps = 0; pos && pos + 4 <= m.size() && steps < m.size() / 1024;
             pos = le(m, pos, 4), ++steps)
            linked += size;
    };
    for (size_t i = 0; i < nb; ++i)
        walk(2048 + i * bs, bs);
    for (size_t i = 0; i < ni; ++i)
        walk(2048 + nb * bs + i * 1024, 1024);
    return (m.size() - std::min(m.size(), fileend)) + (fileend - std::min(fileend, base + linked));
}

// The block of a master file whose key entries hold `key` (in the form with field lengths),
// by walking the bucket chains; 0 when none does.
size_t key_block(const std::string& m, const std::string& key)
{
    const size_t nb = le(m, 20, 2), bs = le(m, 22, 2);
    for (size_t i = 0; i < nb; ++i)
        for (size_t pos = 2048 + i * bs, steps = 0; pos && pos + bs <= m.size() && steps < m.size() / 1024;
             pos = le(m, pos, 4), ++steps)
            for (size_t off = 6, used = le(m, pos + 4, 2); off + 2 < used;) {
                size_t k = le(m, pos + off, 2);
                if (k == 0 || off + 3 + k > used)
                    break;
                if (k == key.size() && m.compare(pos + off + 2, k, key) == 0)
                    return pos;
                off += 3 + k + 14 * size_t(uint8_t(m[pos + off + 2 + k]));
            }
    return 0;
}

// A record's image: each field's u16 length and bytes.
std::string record(const std::vector<std::string>& fields)
{
    std::string r;
    for (const std::string& f : fields)
        r += std::string(1, char(f.size() & 0xFF)) + char(f.size() >> 8) + f;
    return r;
}

// Records put in this process, in one opening (many kfstool runs would take long): each is the
// member and its fields.
void put_all(const std::string& dir, const std::string& master,
             const std::vector<std::pair<int, std::vector<std::string>>>& records)
{
    const std::string folder = dir + "/";
    std::vector<const char*> prefixes(32, folder.c_str());
    int fs = fsopen(master.c_str(), "w", prefixes.data(), 32);
    ASSERT_GT(fs, 0) << fs_errtext(fs_error_code());
    FSIOBUF b;
    for (const auto& [member, fields] : records) {
        const std::string rec = record(fields);
        ASSERT_TRUE(fsiobuf_reserve(b, rec.size()));
        std::copy(rec.begin(), rec.end(), b.data);
        b.len = uint16_t(rec.size());
        uint16_t m = uint16_t(member);
        EXPECT_NE(fswrite(m, b, 0), 0u) << fs_errtext(fs_error_code());
    }
    fsiobuf_free(b);
    EXPECT_EQ(fsclose(fs), 1);
}

// What reads by key in this process find: for each member and key, the record's second field, or
// "(none)".
std::map<std::pair<int, std::string>, std::string> read_by_keys(const std::string& dir,
                                                                const std::string& master,
                                                                const std::vector<int>& members,
                                                                const std::vector<std::string>& keys)
{
    std::map<std::pair<int, std::string>, std::string> got;
    const std::string folder = dir + "/";
    std::vector<const char*> prefixes(32, folder.c_str());
    int fs = fsopen(master.c_str(), "r", prefixes.data(), 32);
    EXPECT_GT(fs, 0) << fs_errtext(fs_error_code());
    if (fs <= 0)
        return got;
    FSIOBUF b;
    for (int member : members)
        for (const std::string& key : keys) {
            const std::string rec = record({key});
            EXPECT_TRUE(fsiobuf_reserve(b, rec.size()));
            std::copy(rec.begin(), rec.end(), b.data);
            b.len = uint16_t(rec.size());
            uint16_t m = uint16_t(member);
            std::string& value = got[{member, key}];
            value = "(none)";
            if (!fsread(m, b, 0))
                continue;
            const std::string data(reinterpret_cast<const char*>(b.data), b.len);
            size_t second = 2 + le(data, 0, 2);
            if (second + 2 <= data.size())
                value = data.substr(second + 2, le(data, second, 2));
        }
    fsiobuf_free(b);
    fs_errlog_print(2);
    fsclose(fs);
    return got;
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

// A put that gives a key a further member where the key's entry no longer fits its block moves the
// entry to another block. Killed at any of its writes, the key's other members read back by key
// before the next writer and after it, the next writer stores its own record, every record lists
// once, and no block is left past the chains.
TEST(KfstoolKilled, APutThatMovesAKeysEntryKeepsTheKeysOtherMembersAtEveryKill)
{
    struct Case {
        const char* what;
        std::vector<std::string> members; // kfstool create's descriptions
        std::vector<int> holders;         // the members every key has a record in
        int added;                        // the member the put gives the first key
        int keys;
        size_t pad; // of each key
    } cases[] = {
        {"keys of 34 bytes in members 1 and 2, member 3 added",
         {"A:1:40:1", "B:1:40:1", "C:1:40:1"},
         {1, 2},
         3,
         90,
         26},
        {"keys of 304 bytes in members 3 and 7, member 5 added",
         {"A:1:400:1", "B:1:400:1", "C:1:400:1", "D:1:400:1", "E:1:400:1", "F:1:400:1", "G:1:400:1"},
         {3, 7},
         5,
         24,
         296},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvtest::TempDir fixture("kfstool_moved");
        std::vector<std::string> create = {kfstool(), "create", fixture.file("t.mas")};
        create.insert(create.end(), c.members.begin(), c.members.end());
        ASSERT_EQ(run(create).exit_code, 0);
        std::vector<std::string> keys;
        std::map<std::pair<int, std::string>, std::string> want;
        std::vector<std::pair<int, std::vector<std::string>>> records;
        for (int i = 1; i <= c.keys; ++i) {
            char n[16];
            std::snprintf(n, sizeof n, "%02d", i);
            keys.push_back("word-" + std::string(n) + "-" + std::string(c.pad, 'x'));
            for (int member : c.holders) {
                want[{member, keys.back()}] = std::string(1, char('a' + member)) + n;
                records.push_back({member, {keys.back(), want[{member, keys.back()}]}});
            }
        }
        put_all(fixture.path(), "t.mas", records);
        std::vector<int> all = c.holders;
        all.push_back(c.added);
        bool finished = false, moved = false;
        int at = 1;
        for (; at < 200 && !finished; ++at) {
            SCOPED_TRACE("killed before call " + std::to_string(at));
            kvtest::TempDir dir("kfstool_moved_killed");
            for (const auto& e : std::filesystem::directory_iterator(fixture.path()))
                std::filesystem::copy_file(e.path(), dir.file(e.path().filename().string()));
            const std::string fs = dir.file("t.mas");
            const size_t block_before = key_block(kvtest::read_file(fs), record({keys[0]}));
            ASSERT_NE(block_before, 0u);
            kvtest::RunResult killed =
                run({kfstool(), "put", fs, std::to_string(c.added), "text:" + keys[0], "text:THIRD"},
                    kvtest::call_faults_env({"KV_FAULT_KILL_AT_CALL=" + std::to_string(at)}));
            if (killed.signal == 0) {
                ASSERT_EQ(killed.exit_code, 0) << killed.out << killed.err;
                finished = true;
                moved = key_block(kvtest::read_file(fs), record({keys[0]})) != block_before;
            } else {
                ASSERT_EQ(killed.signal, SIGKILL);
            }
            auto check = [&](const char* when) {
                SCOPED_TRACE(when);
                auto got = read_by_keys(dir.path(), "t.mas", all, keys);
                for (const auto& [mk, v] : want)
                    EXPECT_EQ(got[mk], v) << "member " << mk.first << ", " << mk.second;
                const std::string added = got[{c.added, keys[0]}];
                EXPECT_TRUE(added == "THIRD" || (!finished && added == "(none)")) << added;
                for (size_t i = 1; i < keys.size(); ++i)
                    EXPECT_EQ(got[std::make_pair(c.added, keys[i])], "(none)") << keys[i];
                return added == "THIRD";
            };
            check("before the next writer");
            const int holder = c.holders[0];
            kvtest::RunResult get = run({kfstool(), "kget", fs, std::to_string(holder), "text:" + keys[0]});
            EXPECT_EQ(get.exit_code, 0) << get.err;
            EXPECT_NE(get.out.find("2=\"" + want[{holder, keys[0]}] + "\""), std::string::npos) << get.out;

            kvtest::RunResult next = run({kfstool(), "put", fs, "1", "text:zz", "text:zz"});
            ASSERT_EQ(next.exit_code, 0) << next.out << next.err;
            const bool stored = check("after the next writer");
            kvtest::RunResult list = run({kfstool(), "list", fs});
            EXPECT_EQ(list.exit_code, 0) << list.err;
            EXPECT_EQ(parse_list(list.out).size(), want.size() + 1 + (stored ? 1 : 0)) << list.out;
            const std::string master = kvtest::read_file(fs);
            EXPECT_EQ(unreachable_bytes(master), 0u) << "bytes of the master that no chain reaches";
        }
        EXPECT_TRUE(finished) << "the put ends within 199 calls";
        EXPECT_TRUE(moved) << "the put moved the key's entry to another block";
        EXPECT_GT(at, 8) << "the counter saw the put's writes";
    }
}

// A put refused for a full disk leaves the master as it was: every record lists, also once space is
// freed, and the same put stored afterwards reads back.
TEST(KfstoolFull, APutRefusedForAFullDiskLeavesTheMasterAsItWas)
{
    struct Case {
        const char* what;
        const char* member; // kfstool create's description
        std::string pad;    // of each key: 900 bytes take a block each, so a new key appends one
        std::string value;  // of the refused record
    } cases[] = {
        {"a record longer than the room left", "Words:100:40:1", "", std::string(30000, 'v')},
        {"a key whose chain needs a block the disk has no room for", "Words:1:940:1", std::string(900, 'p'),
         "v"},
    };
    kvtest::TempDir dir("kfstool_full");
    const std::string disk = dir.file("disk");
    ASSERT_EQ(mkdir(disk.c_str(), 0700), 0);
    kvtest::SmallDisk small(disk, 1u << 20);
    KV_SMALL_DISK_OR_SKIP(small);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = disk + "/d";
        std::filesystem::remove_all(folder);
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        const std::string fs = folder + "/t.mas";
        ASSERT_EQ(run({kfstool(), "create", fs, c.member}).exit_code, 0);
        for (int i = 1; i <= 3; ++i)
            ASSERT_EQ(run({kfstool(), "put", fs, "1", "text:" + c.pad + "k" + std::to_string(i), "text:v"})
                          .exit_code,
                      0);
        const std::string master = kvtest::read_file(fs);
        ASSERT_TRUE(small.leave_free("fill", 0));
        const std::vector<std::string> put = {kfstool(),        "put", fs, "1", "text:" + c.pad + "new",
                                              "text:" + c.value};
        kvtest::RunResult refused = run(put);
        EXPECT_EQ(refused.exit_code, 1) << refused.out;
        EXPECT_NE((refused.out + refused.err).find("No space left on device"), std::string::npos)
            << refused.out << refused.err;
        EXPECT_TRUE(kvtest::read_file(fs) == master) << "the refused put changed the master";
        for (int freed = 0; freed < 2; ++freed) {
            SCOPED_TRACE(freed ? "space freed" : "the disk full");
            kvtest::RunResult list = run({kfstool(), "list", fs});
            EXPECT_EQ(list.exit_code, 0) << list.err;
            EXPECT_EQ(parse_list(list.out).size(), 3u) << list.out;
            std::filesystem::remove(disk + "/fill");
        }
        kvtest::RunResult stored = run(put);
        EXPECT_EQ(stored.exit_code, 0) << stored.out << stored.err;
        kvtest::RunResult got = run({kfstool(), "kget", fs, "1", "text:" + c.pad + "new"});
        EXPECT_EQ(got.exit_code, 0) << got.err;
        EXPECT_NE(got.out.find("2=\"" + c.value + "\""), std::string::npos);
        EXPECT_EQ(run({kfstool(), "list", fs}).exit_code, 0);
    }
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
