// Sequential index and maintenance utilities.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "engine/store/kfs.h"
#include "engine/store/kfs_util.h"
#include "engine/tests/store_testutil.h"

namespace
{

class KfsUtil : public StoreDir
{
};

// Writes n records to member `member`, keyed "key" + (i*37 % n) + (i % 5) 'z's, with data "d" + i.
// For every n used here, 37 shares no factor with n, so each key number appears once and the keys
// arrive out of order. Example: with n = 400, i = 1 writes key "key37z" and data "d1".
void fill(const char* master, int n, int member = 1)
{
    // The ASSERTs in this void helper return from it early, so a failed open or write leaves the
    // caller's test to fail on its own later checks.
    int fs = fsopen(master, "w");
    ASSERT_GT(fs, 0);
    FSIOBUF b;
    for (int i = 0; i < n; ++i) {
        uint16_t m = uint16_t(member);
        set_buf(b, record({"key" + std::to_string(i * 37 % n) + std::string(i % 5, 'z'),
                           "d" + std::to_string(i)}));
        // An id of 0 asks for a new record. A nonzero return is the id it was given.
        ASSERT_NE(fswrite(m, b, 0), 0u);
    }
    // Frees the room that set_buf reserved in the buffer.
    fsiobuf_free(b);
    fsclose(fs);
}

// Checks the fixed page-size results, refuses 33 indexes with FSE_PARAM without leaving a file,
// and checks that an index name puts "index." before the base name inside the same folder.
TEST_F(KfsUtil, IndexPagesAndParameters)
{
    EXPECT_EQ(vb_leaf_page_size(100), 536);
    EXPECT_EQ(vb_leaf_page_size(300), 640);
    VbParams p;
    p.nindexes = 33;
    EXPECT_EQ(vb_create("i33", p), 0);
    EXPECT_EQ(fs_error_code(), FSE_PARAM);
    EXPECT_FALSE(std::filesystem::exists("i33"));
    EXPECT_EQ(fs_index_name("/a/b/dict.mas"), "/a/b/index.dict.mas");
}

// Writes roughly 2000 distinct keys into index 2 of 2 and checks that both walks give them in
// std::set order, which is plain byte order.
TEST_F(KfsUtil, IndexSplitsAndReadsInKeyOrder)
{
    VbParams p;
    p.nindexes = 2;
    // Tiny pages force many leaf and inner splits, so the walks below cross page boundaries many
    // times.
    p.inner = 4; // small pages: many leaf and inner splits, a root several levels up
    p.leaf = 100;
    ASSERT_EQ(vb_create("ix", p), 1);
    int id = vb_open("ix", "w");
    ASSERT_GT(id, 0);
    ASSERT_EQ(vb_select(id, 2), 1);
    std::set<std::string> keys;
    for (int i = 0; i < 2000; ++i) {
        // 2003 is prime and 7919 is not a multiple of it, so i*7919 % 2003 differs for each i
        // below 2003. The trailing 'q's give the keys mixed lengths.
        std::string k = "w" + std::to_string(i * 7919 % 2003) + std::string(i % 40, 'q');
        if (!keys.insert(k).second)
            continue;
        // Each value differs: its top byte is 2 and its low bits are i + 1.
        ASSERT_EQ(vb_insert(id, k, uint32_t(0x02000000 | (i + 1))), 1) << i;
    }
    ASSERT_EQ(vb_close(id), 1);
    id = vb_open("ix", "r");
    ASSERT_EQ(vb_select(id, 2), 1);
    std::string k;
    std::vector<std::string> seen;
    // vb_first puts the first key in k. vb_next takes the current key and writes its successor.
    // Both return a positive value while an entry exists, and -1 past the end.
    for (int64_t r = vb_first(id, &k); r > 0; r = vb_next(id, k, &k))
        seen.push_back(k);
    EXPECT_EQ(seen, std::vector<std::string>(keys.begin(), keys.end()));
    std::vector<std::string> back;
    // Walks backwards from the last key. Once reversed, this walk must match the forward one.
    for (int64_t r = vb_last(id, &k); r > 0; r = vb_prev(id, k, &k))
        back.push_back(k);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, seen);
    // A found key gives a positive value; an absent key gives -1.
    EXPECT_GT(vb_find(id, *keys.begin()), 0);
    EXPECT_EQ(vb_find(id, "nope"), -1);
    vb_close(id);
    id = vb_open("ix", "w");
    std::string victim = *std::next(keys.begin(), 500);
    // A delete returns a positive value only while the key is present, so deleting the same key
    // again gives -1.
    EXPECT_GT(vb_delete(id, victim, 2), 0);
    EXPECT_EQ(vb_delete(id, victim, 2), -1);
    EXPECT_EQ(vb_find(id, victim), -1);
    // With key 500 gone, the successor of key 499 is key 501. The check compares the value vb_next
    // returns with the value vb_find gives for key 501.
    EXPECT_EQ(vb_next(id, *std::next(keys.begin(), 499), &k), vb_find(id, *std::next(keys.begin(), 501)));
    EXPECT_GT(vb_find_prefix(id, "w100", &k), 0);
    // rfind(prefix, 0) == 0 is true only when k starts with the prefix.
    EXPECT_EQ(k.rfind("w100", 0), 0u);
    ASSERT_EQ(vb_select(id, 1), 1);
    // Nothing was inserted into index 1, so vb_first finds nothing. Called without a key pointer,
    // it only returns the value.
    EXPECT_EQ(vb_first(id), -1); // the other index stays empty
    // The index was created with nindexes = 2, so selecting index 3 fails with 0.
    EXPECT_EQ(vb_select(id, 3), 0);
    vb_close(id);
}

// A collation table is kept after the header and routes look-ups through the inner pages; an
// order-keeping table that folds byte pairs together still finds every key.
// Reads index `id` first to last and last to first; both must give `want`.
void expect_walks(int id, const std::set<std::string>& want, const char* what)
{
    // Each walk stops after want.size() + 1 entries. A walk that loops or repeats entries then
    // ends and fails the comparison instead of running forever.
    std::vector<std::string> fwd, back;
    std::string k;
    for (int64_t r = vb_first(id, &k); r > 0 && fwd.size() <= want.size(); r = vb_next(id, k, &k))
        fwd.push_back(k);
    for (int64_t r = vb_last(id, &k); r > 0 && back.size() <= want.size(); r = vb_prev(id, k, &k))
        back.push_back(k);
    std::reverse(back.begin(), back.end());
    std::vector<std::string> w(want.begin(), want.end());
    EXPECT_EQ(fwd, w) << what;
    EXPECT_EQ(back, w) << what;
}

// Runs once per position of the long key among the short ones, each time on a fresh file, and
// reads the keys back both before and after reopening.
TEST_F(KfsUtil, IndexKeepsEveryEntryWhenALongKeyLandsAmongShortOnes)
{
    // A leaf holds 2,024 bytes of entries: a 2,000-byte key fits only alone, so no split in two
    // of 18 short keys and the long one in their middle holds them all.
    struct Case {
        const char* what;
        // 'a' sorts before every short key and 'z' after all of them. 'b' matches the first short
        // key's first byte, but 'm' > 'k', so the long key sorts second.
        char big_first; // the long key's first byte among 'b'..'s'
    } cases[] = {{"among them", 'j'}, {"first", 'a'}, {"last", 'z'}, {"second", 'b'}};
    for (auto& c : cases) {
        // Deletes the previous case's file so each case builds its index from scratch.
        std::filesystem::remove("ix");
        VbParams p;
        ASSERT_EQ(vb_create("ix", p), 1);
        int id = vb_open("ix", "w");
        std::set<std::string> keys;
        for (int i = 0; i < 18; ++i)
            keys.insert(std::string(1, char('b' + i)) + std::string(99, 'k'));
        for (auto& k : keys)
            ASSERT_EQ(vb_insert(id, k, uint32_t(0x01000001 + keys.size())), 1);
        std::string big = std::string(1, c.big_first) + std::string(1999, 'm');
        ASSERT_EQ(vb_insert(id, big, 0x01000100), 1) << c.what;
        keys.insert(big);
        expect_walks(id, keys, c.what);
        ASSERT_EQ(vb_close(id), 1);
        id = vb_open("ix", "r");
        // Reopening for reading checks what reached the file, not just what the open handle holds.
        expect_walks(id, keys, c.what);
        vb_close(id);
    }
}

// Writes up to 600 keys that share a 40-byte run of 'p's and differ only after it, then checks
// both walks before and after reopening.
TEST_F(KfsUtil, IndexOfLongKeysSharingTheirFirst32BytesStaysInOrder)
{
    // Separators keep 32 bytes, so these keys route alike; mixed lengths force splits of every kind.
    VbParams p;
    p.inner = 4;
    ASSERT_EQ(vb_create("ix", p), 1);
    int id = vb_open("ix", "w");
    std::set<std::string> keys;
    uint32_t seed = 12345;
    // A fixed-seed linear congruential generator. The comma updates seed and then returns it
    // without its low 8 bits, so every run builds the same keys.
    auto rnd = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (int i = 0; i < 600; ++i) {
        std::string k = std::string(40, 'p') + std::to_string(rnd() % 100000);
        // About one key in 16 gets 500 to 1999 extra bytes; the rest get 0 to 119. This mixes very
        // long entries in with short ones.
        unsigned len = rnd() % 16 == 0 ? 500 + rnd() % 1500 : rnd() % 120;
        k += std::string(len, char('a' + rnd() % 3));
        // Repeated keys are skipped so the set and the index hold the same entries.
        if (!keys.insert(k).second)
            continue;
        ASSERT_EQ(vb_insert(id, k, uint32_t(0x01000001 + i)), 1) << i;
    }
    expect_walks(id, keys, "written");
    ASSERT_EQ(vb_close(id), 1);
    id = vb_open("ix", "r");
    expect_walks(id, keys, "reopened");
    vb_close(id);
}

// A 2017-byte key is refused, and the refusal leaves the index as it was.
TEST_F(KfsUtil, IndexRefusesAKeyTooLongForALeafAndChangesNothing)
{
    VbParams p;
    ASSERT_EQ(vb_create("ix", p), 1);
    int id = vb_open("ix", "w");
    ASSERT_EQ(vb_insert(id, "kept", 0x01000001), 1);
    // 0 means refused. The error code and a log entry record the reason.
    EXPECT_EQ(vb_insert(id, std::string(2017, 'x'), 0x01000002), 0);
    EXPECT_EQ(fs_error_code(), FSE_KEYLEN);
    EXPECT_GT(fs_errlog_size(), 0u);
    // The earlier entry survives, and both walks still give exactly "kept".
    expect_walks(id, {"kept"}, "after the refusal");
    vb_close(id);
}

TEST_F(KfsUtil, IndexWithACollationTable)
{
    // coll[i] = i / 2 keeps byte order but folds each pair together. For example 'b' (98) and 'c'
    // (99) both map to 49, so "ab" and "ac" collate alike.
    uint8_t coll[256];
    for (int i = 0; i < 256; ++i)
        coll[i] = uint8_t(i / 2);
    VbParams p;
    p.inner = 4;
    p.leaf = 100;
    ASSERT_EQ(vb_create("cx", p, coll, 256), 1);
    std::string file = read_file("cx");
    // The file must hold at least the bytes up to the end of the table at offset 404.
    ASSERT_GT(file.size(), 404u + 256u);
    // The table length is stored little-endian at bytes 8 and 9.
    EXPECT_EQ(uint8_t(file[8]) | uint8_t(file[9]) << 8, 256);
    // The table is stored byte for byte, starting at offset 404.
    EXPECT_EQ(file.substr(404, 256), std::string(reinterpret_cast<char*>(coll), 256));
    int id = vb_open("cx", "w");
    ASSERT_GT(id, 0);
    std::set<std::string> keys;
    for (int i = 0; i < 600; ++i) {
        // neighbours such as "ab"/"ac" collate alike
        std::string k = std::string(1, char('a' + i % 26)) + char('a' + i / 26 % 26) + std::to_string(i % 7);
        if (keys.insert(k).second) {
            ASSERT_EQ(vb_insert(id, k, uint32_t(i + 1)), 1) << k;
        }
    }
    vb_close(id);
    id = vb_open("cx", "r");
    ASSERT_GT(id, 0);
    // Every key must be found by its exact bytes, even where folding makes neighbouring keys
    // collate alike.
    for (auto& k : keys)
        EXPECT_GT(vb_find(id, k), 0) << k;
    std::string k;
    std::vector<std::string> seen;
    for (int64_t r = vb_first(id, &k); r > 0; r = vb_next(id, k, &k))
        seen.push_back(k);
    std::set<std::string> all(seen.begin(), seen.end());
    EXPECT_EQ(all, keys);
    // A set equal to keys, built from a walk of the same size, means the walk gave each key
    // exactly once.
    EXPECT_EQ(all.size(), seen.size());
    // "bi" collates like "bh": a prefix search passes over the "bh" keys to the first "bi" one.
    EXPECT_GT(vb_find_prefix(id, "bi", &k), 0);
    // The only key starting with "bi" comes from i = 8*26 + 1 = 209, whose digit is 209 % 7 = 6,
    // so the expected key is "bi6".
    EXPECT_EQ(k, *keys.lower_bound("bi"));
    // Digits run only from 0 to 6, so no key starts with "bi9".
    EXPECT_EQ(vb_find_prefix(id, "bi9"), -1);
    vb_close(id);

    // Keys of mixed lengths that collate alike ("q" and "p", "qa" and "pb" differ only after
    // folding): every prefix search ends, and finds a key with those bytes exactly when one exists.
    std::filesystem::remove("cx");
    ASSERT_EQ(vb_create("cx", p, coll, 256), 1);
    id = vb_open("cx", "w");
    std::set<std::string> mixed;
    for (const char* a : {"p", "q"})
        for (const char* b : {"", "a", "b", "ab", "ba"})
            mixed.insert(std::string(a) + b);
    // Values run from 1 to 10, one per key, so none is 0.
    uint32_t n = 0;
    for (auto& m : mixed)
        ASSERT_EQ(vb_insert(id, m, ++n), 1) << m;
    for (auto& m : mixed)
        EXPECT_GT(vb_find(id, m), 0) << m;
    // Searches for prefixes that exist and prefixes that don't.
    for (const char* pre : {"p", "q", "pa", "qb", "pab", "qba", "pbb", "qaa"}) {
        // The first key at or after the prefix starts with it exactly when some key does. Example:
        // "qaa" lands on "qab", so no key exists and the search must fail.
        auto it = mixed.lower_bound(pre);
        bool exists = it != mixed.end() && it->rfind(pre, 0) == 0;
        int64_t r = vb_find_prefix(id, pre, &k);
        EXPECT_EQ(r > 0, exists) << pre;
        if (r > 0) {
            EXPECT_EQ(k.rfind(pre, 0), 0u) << pre << " gave " << k;
        }
    }
    vb_close(id);
}

// Tries each page-size parameter at its largest accepted value and one past it. A refused case
// must leave FSE_PARAM. An accepted case must still take and return an entry.
TEST_F(KfsUtil, IndexParametersBeyondTheirFieldsAreRefused)
{
    struct Case {
        const char* what;
        uint16_t inner, leaf;
        int ok;
    } cases[] = {
        {"largest inner page", 1800, 100, 1},
        {"inner page size past 16 bits", 1821, 100, 0},
        {"largest leaf page", 100, 32747, 1},
        {"leaf page size wraps to 0", 100, 32748, 0},
    };
    for (auto& c : cases) {
        VbParams p;
        p.inner = c.inner;
        p.leaf = c.leaf;
        std::filesystem::remove("ip");
        EXPECT_EQ(vb_create("ip", p), c.ok) << c.what;
        if (!c.ok) {
            EXPECT_EQ(fs_error_code(), FSE_PARAM) << c.what;
            continue;
        }
        int id = vb_open("ip", "w");
        ASSERT_GT(id, 0) << c.what;
        EXPECT_EQ(vb_insert(id, "k", 7), 1) << c.what;
        // vb_first returns the stored value of the first entry, here the 7 just inserted.
        EXPECT_EQ(vb_first(id), 7) << c.what;
        vb_close(id);
    }
}

// Damaged index files give an error or "nothing found", never a crash or an endless walk.
TEST_F(KfsUtil, DamagedIndexIsRefused)
{
    // Builds a small valid index, then writes one damaged copy of it per case. Each case must
    // either fail to open or let walks and look-ups return.
    VbParams p;
    p.inner = 4;
    p.leaf = 100;
    ASSERT_EQ(vb_create("dx", p), 1);
    int id = vb_open("dx", "w");
    for (const char* k : {"alpha", "beta", "gamma"})
        ASSERT_EQ(vb_insert(id, k, 1), 1);
    vb_close(id);
    std::string good = read_file("dx");
    // Little-endian writers and reader for editing the file's bytes in place.
    auto put16 = [](std::string& s, size_t o, unsigned v) {
        s[o] = char(v);
        s[o + 1] = char(v >> 8);
    };
    auto get32 = [](const std::string& s, size_t o) {
        return uint32_t(uint8_t(s[o])) | uint32_t(uint8_t(s[o + 1])) << 8 |
               uint32_t(uint8_t(s[o + 2])) << 16 | uint32_t(uint8_t(s[o + 3])) << 24;
    };
    auto put32 = [&](std::string& s, size_t o, uint32_t v) {
        put16(s, o, v & 0xFFFF);
        put16(s, o + 2, v >> 16);
    };
    // The header holds the root page's position at offset 20 and the first leaf's position at
    // offset 148, as the case edits below rely on.
    uint32_t root = get32(good, 20), leaf = get32(good, 148);
    struct Case {
        const char* what;
        std::function<void(std::string&)> edit;
        bool open_fails;
        unsigned find_code = 0; // the code a look-up leaves, when it matters
    } cases[] = {
        // 36 x 2000 + 4 wraps to 6468 in 16 bits: pages would be read short and walked long.
        {"inner entries past the page size field",
         [&](std::string& s) {
             put16(s, 10, 2000);
             put16(s, 14, uint16_t(36 * 2000 + 4));
         },
         true},
        {"leaf linked to itself",
         [&](std::string& s) {
             // Points both of the leaf's neighbour links back at the leaf itself.
             put32(s, leaf + 12, leaf);
             put32(s, leaf + 8, leaf);
         },
         false},
        {"root inside the header", [&](std::string& s) { put32(s, 20, 100); }, false},
        {"root count past its maximum", [&](std::string& s) { put16(s, root + 2, 9); }, false},
        {"leaf entry longer than its page", [&](std::string& s) { put16(s, leaf + 16 + 4, 3000); }, false},
        {"inner page that is its own child",
         [&](std::string& s) {
             // Gives the root three entries and makes its first child the root itself. The look-up
             // must stop and report FSE_LEVELS.
             put16(s, root, 3);
             put32(s, root + 4, root);
         },
         false, FSE_LEVELS},
        // The leaf is read as a leaf first (by the walks), then named as the root.
        {"root is the first leaf", [&](std::string& s) { put32(s, 20, leaf); }, false, FSE_INTERNAL},
        {"first leaf is the root", [&](std::string& s) { put32(s, 148, root); }, false},
    };
    for (auto& c : cases) {
        // Each case edits a fresh copy of the good file, so the damage never builds up across
        // cases.
        std::string bad = good;
        c.edit(bad);
        write_file("dx", bad);
        fs_errlog_print(2);
        id = vb_open("dx", "r");
        if (c.open_fails) {
            EXPECT_EQ(id, 0) << c.what;
            continue;
        }
        ASSERT_GT(id, 0) << c.what;
        std::string k;
        // These results are not checked; the walks only have to come back.
        vb_first(id, &k);
        vb_last(id, &k);
        // "zzz" sorts after every key and "a" before every key, so there is no next or previous
        // entry whatever the damage.
        EXPECT_EQ(vb_next(id, "zzz"), -1) << c.what;
        EXPECT_EQ(vb_prev(id, "a"), -1) << c.what;
        fs_errlog_print(2);
        int64_t found = vb_find(id, "beta");
        // The look-up's result is checked only for cases that name the code it must leave.
        if (c.find_code) {
            EXPECT_EQ(found, -1) << c.what;
            EXPECT_EQ(fs_error_code(), c.find_code) << c.what;
        }
        vb_close(id);
    }
}

// Builds a sequential index over a two-member file system, walks member 2 in key order, and tries
// a prefix look-up.
TEST_F(KfsUtil, BuildSequentialIndexAndReadMembersInOrder)
{
    ASSERT_EQ(make_fs("sq.mas", 100, {1}, 2), 1);
    // Only member 2 gets records, so member 1 stays empty.
    fill("sq.mas", 400, 2);
    ASSERT_EQ(fsbldseq("sq.mas"), 0);
    int fs = fsopen("sq.mas", "r");
    // Attaches the index built just above to the open handle.
    ASSERT_EQ(fsrseq_attach(fs, "sq.mas"), 1);
    FSIOBUF b;
    uint16_t m = 2;
    std::vector<std::string> keys;
    for (uint32_t rid = fsrseq(FSRSEQ_FIRST, m, b); rid; rid = fsrseq(FSRSEQ_NEXT, m, b)) {
        // Each record starts with the u16 little-endian length of its key field, then the key
        // bytes, as record() lays them out.
        uint16_t L = uint16_t(b.data[0] | b.data[1] << 8);
        keys.push_back(std::string(reinterpret_cast<char*>(b.data) + 2, L));
    }
    EXPECT_EQ(keys.size(), 400u);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // The walk ends with FSE_NOTFOUND.
    EXPECT_EQ(fs_error_code(), FSE_NOTFOUND);
    m = 1;
    // Member 1 has no records, so its first look-up gives no id.
    EXPECT_EQ(fsrseq(FSRSEQ_FIRST, m, b), 0u);
    m = 2;
    set_buf(b, record({"key1"}));
    ASSERT_NE(fsrseq(FSRSEQ_PREFIX, m, b), 0u);
    // Byte 0 and 1 hold the field length, so bytes 2 to 5 hold the key "key1".
    EXPECT_EQ(buf_str(b).substr(2, 4), "key1");
    fsiobuf_free(b);
}

// Checks that the sequential index holds every record, including one whose 2000-byte key is
// written last and sorts among 18 short keys.
TEST_F(KfsUtil, SequentialIndexReturnsEveryRecordOfAMemberWithALongKey)
{
    FsKeySpec k;
    k.name = "m1";
    k.expected = 50;
    k.keylen = 2100;
    k.fields = {1};
    FsKeySpec keys[2] = {k, FsKeySpec{}};
    ASSERT_EQ(fscreate("lk.mas", keys), 1);
    int fs = fsopen("lk.mas", "w");
    FSIOBUF b;
    std::set<std::string> want;
    for (int i = 0; i < 19; ++i) {
        // the long key is written last and sorts among the others
        std::string key =
            i < 18 ? std::string(1, char('a' + i)) + std::string(99, 'k') : "j" + std::string(1999, 'm');
        want.insert(key);
        uint16_t m = 1;
        set_buf(b, record({key, "data"}));
        ASSERT_NE(fswrite(m, b, 0), 0u);
    }
    fsclose(fs);
    ASSERT_EQ(fsbldseq("lk.mas"), 0);
    // The build reports "fsbrider.log" as its log file, so the file's absence means this build
    // wrote no log.
    EXPECT_FALSE(std::filesystem::exists("fsbrider.log"));
    fs = fsopen("lk.mas", "r");
    ASSERT_EQ(fsrseq_attach(fs, "lk.mas"), 1);
    std::vector<std::string> got;
    uint16_t m = 1;
    // The cap of 40 ends a walk that repeats records, so the test fails instead of hanging.
    for (uint32_t rid = fsrseq(FSRSEQ_FIRST, m, b); rid && got.size() < 40; rid = fsrseq(FSRSEQ_NEXT, m, b)) {
        uint16_t L = uint16_t(b.data[0] | b.data[1] << 8);
        got.push_back(std::string(reinterpret_cast<char*>(b.data) + 2, L));
    }
    EXPECT_EQ(got, std::vector<std::string>(want.begin(), want.end()));
    fsiobuf_free(b);
}

// Copies a file system with deleted records into a new one and checks that every remaining record
// keeps its id and bytes.
TEST_F(KfsUtil, RehashCopiesUnderTheSameIds)
{
    ASSERT_EQ(make_fs("old.mas", 2000, {1}, 2), 1);
    ASSERT_EQ(make_fs("new.mas", 2000, {1}, 2), 1);
    fill("old.mas", 1500, 1);
    fill("old.mas", 700, 2);
    { // delete a few so the copy has holes
        int fs = fsopen("old.mas", "w");
        FSIOBUF b;
        // The records are named by plain record numbers. A nonzero return means the delete
        // succeeded.
        for (uint32_t r : {3u, 50u, 700u}) {
            uint16_t m = 1;
            ASSERT_NE(fsdelete(m, b, r), 0u);
        }
        fsiobuf_free(b);
        fsclose(fs);
    }
    int a = fsopen("old.mas", "r"), n = fsopen("new.mas", "w");
    EXPECT_EQ(fs_rehash(a, n, "old.mas", "new.mas"), 0);
    fscloseall();
    auto dump = [](const char* master) {
        std::map<uint32_t, std::string> out;
        int fs = fsopen(master, "r");
        FSIOBUF b;
        for (uint16_t k = 1; k <= 2; ++k)
            for (uint32_t r = 1; r < 1600; ++r) {
                uint16_t m = k;
                uint32_t rid = fsread(m, b, r);
                // The map is keyed by the id fsread returns, so matching maps mean matching ids as
                // well as matching contents.
                if (rid)
                    out[rid] = buf_str(b);
            }
        fs_errlog_print(2);
        fsiobuf_free(b);
        fsclose(fs);
        return out;
    };
    auto x = dump("old.mas"), y = dump("new.mas");
    // 1500 + 700 records, minus the 3 deleted.
    EXPECT_EQ(x.size(), 1500u + 700u - 3u);
    EXPECT_EQ(x, y);
    // No error log was produced, so the copy reported no errors.
    EXPECT_FALSE(std::filesystem::exists("rehash.err"));
}

// Progress goes to the caller's function: a start, one call per 256 record numbers, an end.
TEST_F(KfsUtil, ProgressOfIndexBuildAndRehash)
{
    ASSERT_EQ(make_fs("pg.mas", 1000, {1}, 2), 1);
    ASSERT_EQ(make_fs("pn.mas", 1000, {1}, 2), 1);
    fill("pg.mas", 600, 1);
    fill("pg.mas", 100, 2);
    // A lambda without captures converts to the plain function pointer the utilities take. ctx
    // carries the vector that collects each call.
    auto record_call = [](const FsProgress& p, void* ctx) {
        static_cast<std::vector<FsProgress>*>(ctx)->push_back(p);
    };
    struct Run {
        const char* what;
        std::function<long(FsProgressFn, void*)> run;
        const char* log;
        unsigned long processed; // record numbers looked at
    } runs[] = {
        {"index build", [](FsProgressFn f, void* c) { return fsbldseq("pg.mas", nullptr, 0, f, c); },
         "fsbrider.log", 600},
        {"rehash",
         [](FsProgressFn f, void* c) {
             // The rehash needs the source open for reading and the target open for writing. Both
             // are closed before the result returns.
             int a = fsopen("pg.mas", "r"), n = fsopen("pn.mas", "w");
             long e = fs_rehash(a, n, "pg.mas", "pn.mas", f, c);
             fscloseall();
             return e;
         },
         "rehash.err", 700},
    };
    for (auto& r : runs) {
        std::vector<FsProgress> calls;
        EXPECT_EQ(r.run(record_call, &calls), 0) << r.what;
        // One start call, one end call, and one call per FS_PROGRESS_STEP record numbers. Example:
        // for the build, 600 / 256 = 2, so 4 calls in all.
        ASSERT_EQ(calls.size(), 2u + r.processed / FS_PROGRESS_STEP) << r.what;
        EXPECT_EQ(calls.front().processed, 0u) << r.what;
        EXPECT_FALSE(calls.front().finished) << r.what;
        const FsProgress& end = calls.back();
        EXPECT_TRUE(end.finished) << r.what;
        // Both runs count and write all 700 records, 600 in member 1 and 100 in member 2. They
        // differ only in how many record numbers they look at.
        EXPECT_EQ(end.total, 700u) << r.what;
        EXPECT_EQ(end.written, 700u) << r.what;
        EXPECT_EQ(end.processed, r.processed) << r.what;
        EXPECT_EQ(end.errors, 0u) << r.what;
        EXPECT_STREQ(end.log, r.log) << r.what;
        EXPECT_STREQ(end.fs_name, "pg.mas") << r.what;
    }
}

// Covers registering an existing slot under another member's key and id, key-less records, looking
// up members by name, and emptying one member.
TEST_F(KfsUtil, KeylessWritesRegisteredSlotsAndEmptyMembers)
{
    ASSERT_EQ(make_fs("u.mas", 50, {1}, 2), 1);
    int fs = fsopen("u.mas", "w");
    FSIOBUF b;
    uint16_t m = 1;
    set_buf(b, record({"alpha", "1"}));
    uint32_t rid = fswrite(m, b, 0);
    uint16_t len;
    uint32_t pos;
    m = 1;
    // Gets the length and position of the record just written, so member 2 can register that same
    // slot.
    ASSERT_EQ(fs_slot(m, b, rid, len, pos), 1);
    // Member 2 registers member 1's slot position under its own key and id.
    m = 2;
    // Member 2 registers the slot under the key in b ("alpha") with the id it was given, and
    // returns that id.
    EXPECT_EQ(fswndat(m, b, 0x02000009, len, pos), 0x02000009u);
    m = 2;
    // The same key again with a different id is refused with FSE_KEYEXISTS2.
    EXPECT_EQ(fswndat(m, b, 0x0200000A, len, pos), 0u);
    EXPECT_EQ(fs_error_code(), FSE_KEYEXISTS2);
    m = 2;
    set_buf(b, record({"beta", "1"}));
    // A new key with an id already in use is refused with FSE_RIDEXISTS.
    EXPECT_EQ(fswndat(m, b, 0x02000009, len, pos), 0u);
    EXPECT_EQ(fs_error_code(), FSE_RIDEXISTS);
    set_buf(b, record({"beta"}));
    m = 2;
    // The refused "beta" registration left no entry behind, so the read fails.
    EXPECT_EQ(fsread(m, b, 0), 0u); // the refused call changed nothing

    m = 1;
    set_buf(b, record({"nokey"}));
    uint32_t nk = fswnokey(m, b, 0);
    ASSERT_NE(nk, 0u);
    m = 1;
    // A key-less write must not reuse an id that carries a key.
    EXPECT_EQ(fswnokey(m, b, rid), 0u); // a keyed id cannot take a key-less write
    EXPECT_EQ(fs_error_code(), FSE_KEYEDRID);
    m = 1;
    set_buf(b, record({"alpha", "2"}));
    // A keyed write must not reuse a key-less id.
    EXPECT_EQ(fswrite(m, b, nk), 0u); // nor the other way round
    EXPECT_EQ(fs_error_code(), FSE_NOKEYRID);
    m = 0;
    // Member 0 with the key-less id reads that record back.
    ASSERT_EQ(fsread(m, b, nk), nk);
    EXPECT_EQ(buf_str(b), record({"nokey"}));
    // Three records: "alpha", its registration under member 2, and the key-less record.
    EXPECT_EQ(fs_total_records(), 3u);
    EXPECT_EQ(fs_member_number("m2.u.m"), 2);
    EXPECT_EQ(fs_member_number("none"), 0);
    fsclose(fs);
    // This look-up works on the file by name after it is closed.
    EXPECT_EQ(fs_member_number_in("u.mas", "m2.u.m"), 2);
    EXPECT_EQ(fs_member_number_in("u.mas", "none"), 0);
    fsiobuf_free(b);

    const char* step = nullptr;
    // Emptying member 1 resets its record count, next number and data end. Member 2 keeps its one
    // record.
    ASSERT_EQ(fs_empty_member("u.mas", 1, nullptr, 0, &step), 1);
    auto st = FSSTATNM("u.mas");
    EXPECT_EQ(st->dir[0].nrecs, 0u);
    EXPECT_EQ(st->dir[0].nextrec, 1u);
    EXPECT_EQ(st->dir[0].dataend, 0u);
    EXPECT_EQ(st->dir[1].nrecs, 1u);
}

// Checks that after emptying, old keys, deleted keys and new keys each get their own id and data.
TEST_F(KfsUtil, AnEmptiedMemberTakesOldAndNewKeysWithoutSharingSlots)
{
    ASSERT_EQ(make_fs("e.mas", 50, {1}), 1);
    int fs = fsopen("e.mas", "w");
    FSIOBUF b;
    auto put = [&](const std::string& key, const std::string& data) {
        uint16_t m = 1;
        set_buf(b, record({key, data}));
        return fswrite(m, b, 0);
    };
    ASSERT_NE(put("old1", "aaaaaaaaaaaaaaaa"), 0u);
    ASSERT_NE(put("old2", "bbbbbbbbbbbbbbbb"), 0u);
    ASSERT_NE(put("gone", "cccccccccccccccc"), 0u);
    uint16_t m = 1;
    set_buf(b, record({"gone"}));
    // Deletes "gone" by key (id 0) before the member is emptied.
    ASSERT_NE(fsdelete(m, b, 0), 0u); // deleted before the emptying: its reference stays behind
    fsclose(fs);
    const char* step = nullptr;
    ASSERT_EQ(fs_empty_member("e.mas", 1, nullptr, 0, &step), 1);

    fs = fsopen("e.mas", "w");
    std::vector<std::pair<std::string, std::string>> recs = {
        {"gone", "1111"}, {"old2", "22222222"}, {"new1", "3333333333333333"}, {"new2", "44444444"}};
    std::set<uint32_t> rids;
    for (auto& [k, d] : recs) {
        uint32_t rid = put(k, d);
        ASSERT_NE(rid, 0u) << k;
        // A repeated id would mean two records share one slot.
        EXPECT_TRUE(rids.insert(rid).second) << k << " took an id in use";
    }
    for (auto& [k, d] : recs) {
        m = 1;
        set_buf(b, record({k}));
        ASSERT_NE(fsread(m, b, 0), 0u) << k;
        EXPECT_EQ(buf_str(b), record({k, d})) << k;
    }
    m = 1;
    set_buf(b, record({"old1"}));
    // "old1" was not rewritten after the emptying, so it must not be found.
    EXPECT_EQ(fsread(m, b, 0), 0u);
    EXPECT_EQ(fs_error_code(), FSE_NOTFOUND);
    fsiobuf_free(b);
    auto st = fs_status();
    EXPECT_EQ(st->dir[0].nrecs, 4u);
    // Each of the four records adds 8 bytes besides its data of 4, 8, 16 and 8 bytes: 32 + 36 =
    // 68.
    EXPECT_EQ(st->dir[0].dataend, 4 * 8u + 4 + 8 + 16 + 8);
}

// Sets member 1's next record number to 0xFFFFFF in the file and checks that scans still visit
// only the records that exist.
TEST_F(KfsUtil, AHugeNextRecordNumberDoesNotStretchScans)
{
    ASSERT_EQ(make_fs("h.mas", 50, {1}, 2), 1);
    fill("h.mas", 5, 1);
    std::string bytes = read_file("h.mas");
    // Member 1's next-record field sits at byte 26 + 28. Its low three bytes are overwritten.
    const size_t nextrec_at = 26 + 28; // member 1's directory entry
    bytes[nextrec_at] = char(0xFF), bytes[nextrec_at + 1] = char(0xFF), bytes[nextrec_at + 2] = char(0xFF);
    write_file("h.mas", bytes);
    int fs = fsopen("h.mas", "r");
    std::vector<uint32_t> recnos;
    ASSERT_EQ(fs_member_recnos(1, recnos), 1);
    EXPECT_EQ(recnos, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    ASSERT_EQ(fs_member_recnos(2, recnos), 1);
    EXPECT_TRUE(recnos.empty());
    fsclose(fs);
    unsigned calls = 0;
    auto count = [](const FsProgress&, void* c) { ++*static_cast<unsigned*>(c); };
    EXPECT_EQ(fsbldseq("h.mas", nullptr, 0, count, &calls), 0);
    // Only the start and end calls happen, so the build looked at fewer than 256 record numbers
    // despite the huge next number.
    EXPECT_EQ(calls, 2u);
    const char* step = nullptr;
    EXPECT_EQ(fs_empty_member("h.mas", 1, nullptr, 0, &step), 1);
    EXPECT_EQ(FSSTATNM("h.mas")->dir[0].nrecs, 0u);
}

// A scan over a member's record numbers reports a record at or past the directory's next number,
// which a writer would hand out again, and nothing else: not an entry marked absent (a deleted
// record, an emptied member's), nor a record a writer at work or dead has filed but not yet
// counted in the directory (its write flag is set).
TEST_F(KfsUtil, AScanReportsARecordAtOrPastTheNextNumberOnly)
{
    // Each case rewrites member 1's next number at byte 26 + 28 and may also set bit 0x08 of
    // header byte 8, the write flag.
    const size_t nextrec_at = 26 + 28, flags_at = 8; // member 1's directory entry; the header
    struct Case {
        const char* what;
        uint32_t nextrec;  // written over the directory's (6 after five records)
        bool delete_fifth; // record 5 deleted first
        bool empty;        // the member emptied first
        bool writing;      // the header's write flag set
        int status;
        std::vector<uint32_t> recnos;
    } const cases[] = {
        {"as written", 6, false, false, false, 1, {1, 2, 3, 4, 5}},
        {"the next number set back to the highest record's", 5, false, false, false, 0, {}},
        {"set back below it", 3, false, false, false, 0, {}},
        {"set back to a deleted record's", 5, true, false, false, 1, {1, 2, 3, 4, 5}},
        {"an emptied member", 1, false, true, false, 1, {1, 2, 3, 4, 5}},
        {"set back while a writer is at work", 5, false, false, true, 1, {1, 2, 3, 4, 5}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own master file so that no case depends on another.
        const std::string name = "h" + std::to_string(n++) + ".mas";
        const char* master = name.c_str();
        ASSERT_EQ(make_fs(master, 50, {1}, 1), 1);
        fill(master, 5, 1);
        const char* step = nullptr;
        if (c.empty) {
            ASSERT_EQ(fs_empty_member(master, 1, nullptr, 0, &step), 1);
        }
        if (c.delete_fifth) {
            int fs = fsopen(master, "w");
            FSIOBUF b;
            uint16_t m = 1;
            ASSERT_EQ(fsdelete(m, b, kfs::make_rid(1, 5)), kfs::make_rid(1, 5));
            fsiobuf_free(b);
            fsclose(fs);
        }
        std::string bytes = read_file(master);
        // Writes only the low byte. The next two bytes are zeroed, so the next number is nextrec.
        bytes[nextrec_at] = char(c.nextrec), bytes[nextrec_at + 1] = 0, bytes[nextrec_at + 2] = 0;
        if (c.writing)
            bytes[flags_at] = char(bytes[flags_at] | 0x08);
        write_file(master, bytes);
        int fs = fsopen(master, "r");
        ASSERT_GT(fs, 0);
        std::vector<uint32_t> recnos;
        // On a status of 0, fs_damage() must name the record that lies past the next number.
        EXPECT_EQ(fs_member_recnos(1, recnos), c.status) << fs_damage();
        if (c.status) {
            EXPECT_EQ(recnos, c.recnos);
        } else {
            // Record 5 exists, so a next number of 5 or 3 leaves it at or past the next one. The
            // message must name 5 and the value written.
            EXPECT_NE(std::string(fs_damage())
                          .find("record number 5 of member 1 lies past the directory's next "
                                "one (" +
                                std::to_string(c.nextrec) + ")"),
                      std::string::npos)
                << fs_damage();
        }
        fs_errlog_print(2);
        fsclose(fs);
    }
}

// Merges source member 1 into target member 2, then checks its records can be read there and that
// a second merge into it is refused.
TEST_F(KfsUtil, MergeRegistersAMemberWithoutCopying)
{
    ASSERT_EQ(make_fs("src.mas", 50, {1}, 1), 1);
    fill("src.mas", 30, 1);
    // The target has an empty second member slot that takes the source's member file.
    std::vector<FsKeySpec> keys = {FsKeySpec{"t1", 50, 64, {1}}, FsKeySpec{"t2", 50, 64, {1}}, FsKeySpec{}};
    ASSERT_EQ(fscreate("tgt.mas", keys.data()), 1);
    const char* step = nullptr;
    // The step name is shown only if the merge fails, to tell which step broke.
    ASSERT_EQ(fs_merge("src.mas", 1, nullptr, 0, "tgt.mas", 2, nullptr, 0, nullptr, 0, &step), 1)
        << (step ? step : "");
    int fs = fsopen("tgt.mas", "r");
    ASSERT_GT(fs, 0);
    FSIOBUF b;
    set_buf(b, record({"key5"}));
    uint16_t m = 2;
    uint32_t rid = fsread(m, b, 0);
    // The id's top byte is the target member number, 2, not the source's 1.
    EXPECT_EQ(rid >> 24, 2u);
    // record({"key5"}) is 6 bytes: the 2-byte length and "key5".
    EXPECT_EQ(buf_str(b).substr(0, 6), record({"key5"}));
    fsiobuf_free(b);
    fsclose(fs);
    // A second merge into the now used member is refused.
    EXPECT_EQ(fs_merge("src.mas", 1, nullptr, 0, "tgt.mas", 2, nullptr, 0, nullptr, 0, &step), 0);
    // The refusal reports the step it stopped at and FSE_MEMBEREXISTS.
    EXPECT_STREQ(step, "adding file");
    EXPECT_EQ(fs_error_code(), FSE_MEMBEREXISTS);
}

} // namespace
