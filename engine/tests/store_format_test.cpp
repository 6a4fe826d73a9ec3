// The keyed file system's byte format: hash, geometry, and a reader checked against files made by
// a small independent writer rather than by our own write routines.
#include <gtest/gtest.h>

#include "engine/store/kfs.h"
#include "engine/tests/store_testutil.h"

namespace
{

// The hash written out again from the format's description: bytes XOR into accumulator
// positions 3, 1, 2, 0, 3, 1, ... and the accumulator is read little-endian.
uint32_t hash_by_hand(const std::string& s, uint32_t m)
{
    static const int order[4] = {3, 1, 2, 0};
    uint8_t a[4] = {};
    for (size_t i = 0; i < s.size(); ++i)
        a[order[i % 4]] ^= uint8_t(s[i]);
    uint32_t v = a[0] | a[1] << 8 | a[2] << 16 | uint32_t(a[3]) << 24;
    return m ? v % m : 0;
}

uint32_t H(const std::string& s, uint32_t m)
{
    return fs_hash(reinterpret_cast<const uint8_t*>(s.data()), s.size(), m);
}

TEST(KfsHash, MatchesHandComputedValues)
{
    struct Case {
        std::string in;
        uint32_t m, want;
    } cases[] = {
        {"", 997, 0},
        {"A", 0, 0},
        {"A", 997, 440},                   // 0x41000000 % 997
        {"ABCD", 0xFFFFFFFF, 0x41434244},  // A->byte 3, B->1, C->2, D->0
        {"ABCDE", 0xFFFFFFFF, 0x04434244}, // E folds into byte 3 again
        {std::string("\x01\x00\x00\x00", 4), 7, (0x01000000u) % 7},
    };
    for (auto& c : cases)
        EXPECT_EQ(H(c.in, c.m), c.want) << c.in;
    for (std::string s : {"house", "0123456789abcdef", "\xff\xfe\x80"})
        for (uint32_t m : {3u, 97u, 997u})
            EXPECT_EQ(H(s, m), hash_by_hand(s, m)) << s;
}

TEST(KfsGeometry, PrimeRuleAndCreationSizes)
{
    struct P {
        unsigned in, want;
    } primes[] = {{1, 3}, {9, 9}, {15, 17}, {19, 19}, {21, 23}, {25, 29}, {93, 97}, {529, 529}};
    for (auto& p : primes)
        EXPECT_EQ(fs_prime(p.in), p.want) << p.in;

    // 7 members of 100 records with 64-byte keys: 1,024-byte blocks, 97 buckets, 9 rid blocks.
    std::vector<FsKeySpec> keys(8);
    const char* names[] = {"a", "b", "c", "d", "e", "f", "g"};
    for (int i = 0; i < 7; ++i)
        keys[i] = FsKeySpec{names[i], 100, 64, {1, 2}};
    keys[7] = FsKeySpec{};
    FsGeometry g;
    ASSERT_TRUE(fs_geometry(keys.data(), g));
    EXPECT_EQ(g.blksize, 1024);
    EXPECT_EQ(g.nbuckets, 97);
    EXPECT_EQ(g.nidxblks, 9);
}

class KfsFormat : public StoreDir
{
};

TEST_F(KfsFormat, CreateWritesTheDocumentedLayout)
{
    std::vector<FsKeySpec> keys = {FsKeySpec{"Symbol.x", 100, 64, {1, 2}},
                                   FsKeySpec{"sub/cor_star", 100, 64, {2}}, FsKeySpec{}};
    std::filesystem::create_directory("sub");
    ASSERT_EQ(fscreate("UrEn.urd", keys.data()), 1);
    // Member names: cut at the first '.', then '.' and the master's first three letters, lower-cased.
    EXPECT_TRUE(std::filesystem::exists("symbol.ure"));
    EXPECT_TRUE(std::filesystem::exists("sub/cor_star.ure"));
    std::string m = read_file("UrEn.urd");
    auto u16 = [&](size_t o) { return unsigned(uint8_t(m[o]) | uint8_t(m[o + 1]) << 8); };
    auto u32 = [&](size_t o) { return u16(o) | u16(o + 2) << 16; };
    EXPECT_EQ(m.substr(0, 8), std::string("qxwhash\0", 8));
    EXPECT_EQ(u16(14), 2u); // nfiles
    unsigned B = u16(22), nb = u16(20), ni = u16(24);
    EXPECT_EQ(u32(16), 2048 + nb * B + ni * 1024); // fileend
    EXPECT_EQ(m.size(), 2048 + nb * B + ni * 1024);
    EXPECT_EQ(std::string(m.c_str() + 26), "symbol.ure");
    EXPECT_EQ(std::string(m.c_str() + 72), "cor_star.ure");
    EXPECT_EQ(u32(26 + 28), 1u);           // nextrec
    EXPECT_EQ(u32(26 + 42), 3u);           // keymask fields 1, 2
    EXPECT_EQ(u32(72 + 42), 2u);           // keymask field 2
    EXPECT_EQ(u16(2048 + 4), 6u);          // empty bucket block
    EXPECT_EQ(u16(2048 + nb * B + 4), 6u); // empty rid block

    // Refusals come before any file is made.
    struct Bad {
        FsKeySpec k;
        unsigned code;
    } bad[] = {{{"x", 10, 4091, {1}}, FSE_KEYLEN},
               {{"x", 10, 0, {1}}, FSE_KEYLEN},
               {{"x", 10, 8, {33}}, FSE_BADKEY},
               {{"x", 10, 8, {}}, FSE_BADKEY}};
    for (auto& b : bad) {
        std::vector<FsKeySpec> k = {b.k, FsKeySpec{}};
        EXPECT_EQ(fscreate("bad.fs", k.data()), 0);
        EXPECT_EQ(fs_error_code(), b.code);
        EXPECT_FALSE(std::filesystem::exists("bad.fs"));
        EXPECT_FALSE(std::filesystem::exists("x.bad"));
        fs_errlog_print(2);
    }
    EXPECT_EQ(fscreate("UrEn.urd", keys.data()), 0); // exclusive creation
    EXPECT_EQ(fs_error_code(), FSE_CREATE);
}

// Writes a file system byte by byte from the format description: three members, a key that
// members 1 and 2 share, and a rid chain whose first block stops early at a reference count of 32.
class IndependentWriter
{
  public:
    static constexpr uint16_t NB = 5, B = 1024, NI = 3;
    std::string m = std::string(2048 + NB * B + NI * 1024, '\0');

    void p16(size_t o, unsigned v)
    {
        m[o] = char(v);
        m[o + 1] = char(v >> 8);
    }
    void p32(size_t o, uint32_t v)
    {
        p16(o, v & 0xFFFF);
        p16(o + 2, v >> 16);
    }
    size_t bucket(uint32_t h) const { return 2048 + h * B; }
    size_t ridblk(uint32_t h) const { return 2048 + NB * B + h * 1024; }

    void build(const std::string& key, uint32_t slot_pos, uint16_t slot_len, uint32_t recno)
    {
        std::memcpy(m.data(), "qxwhash", 8);
        p16(14, 3);
        p16(20, NB);
        p16(22, B);
        p16(24, NI);
        const char* names[] = {"one.dat", "two.dat", "three.dat"};
        const uint32_t dataend[] = {slot_pos + slot_len, uint32_t(key.size()), 0};
        for (int k = 0; k < 3; ++k) {
            size_t d = 26 + 46 * k;
            std::memcpy(m.data() + d, names[k], std::strlen(names[k]) + 1);
            p32(d + 24, dataend[k]);
            p32(d + 28, recno + 1);
            p16(d + 40, 32);
            p32(d + 42, 1);
        }
        for (int b = 0; b < NB; ++b)
            p16(bucket(b) + 4, 6);
        for (int b = 0; b < NI; ++b)
            p16(ridblk(b) + 4, 6);
        // Key entry: u16 k, key, count 2, then a reference for member 2 and one for member 1.
        size_t e = bucket(hash_by_hand(key, NB)) + 6;
        p16(e, key.size());
        std::memcpy(m.data() + e + 2, key.data(), key.size());
        m[e + 2 + key.size()] = 2;
        size_t r = e + 3 + key.size();
        p16(r, uint16_t(key.size())), p32(r + 2, 0), p16(r + 6, 0), p16(r + 8, 2), p32(r + 10, 0x02000001);
        r += 14;
        p16(r, slot_len), p32(r + 2, slot_pos), p16(r + 6, 0), p16(r + 8, 1), p32(r + 10, 0x01000000 | recno);
        p16(bucket(hash_by_hand(key, NB)) + 4, uint16_t(6 + 3 + key.size() + 28));
        // Rid chain: the home block holds an entry with count 32 (ending its scan) and, behind it, a
        // decoy of our record number; the real entry lies in an overflow block at the old fileend.
        std::string rn(4, '\0');
        rn[0] = char(recno), rn[1] = char(recno >> 8), rn[2] = char(recno >> 16);
        size_t home = ridblk(hash_by_hand(rn, NI));
        uint32_t over = uint32_t(m.size());
        m.resize(m.size() + 1024, '\0');
        p32(home, over);
        p32(home + 6, 99), m[home + 10] = 32;
        p32(home + 11, recno), m[home + 15] = 1;
        p16(home + 16, 1), p32(home + 18, 0), p16(home + 22, 0), p16(home + 24, 1); // decoy: 1-byte slot at 0
        p16(home + 4, 26);
        p32(over, 0);
        p32(over + 6, recno), m[over + 10] = 1;
        p16(over + 11, slot_len), p32(over + 13, slot_pos), p16(over + 17, 0), p16(over + 19, 1);
        p16(over + 4, 6 + 15);
        p32(16, uint32_t(m.size()));
    }
};

TEST_F(KfsFormat, ReaderAgreesWithIndependentWriter)
{
    std::string rec = record({"key1", "payload"});
    std::string key = record({"key1"});
    IndependentWriter w;
    w.build(key, 10, uint16_t(rec.size() + 3), 7);
    write_file("fs.mas", w.m);
    write_file("one.dat", std::string(10, 'x') + rec + "pad");
    write_file("two.dat", key); // a record that is its key alone
    write_file("three.dat", "");
    int fs = fsopen("fs.mas", "r");
    ASSERT_GT(fs, 0);
    FSIOBUF b;
    set_buf(b, key);
    uint16_t member = 1;
    EXPECT_EQ(fsread(member, b, 0), 0x01000007u);
    EXPECT_EQ(buf_str(b), rec + "pad"); // the whole slot
    member = 0;
    b.len = 0;
    EXPECT_EQ(fsread(member, b, 0x01000007), 0x01000007u);
    EXPECT_EQ(member, 1);
    EXPECT_EQ(buf_str(b), rec + "pad");
    set_buf(b, key);
    member = 2;
    EXPECT_EQ(fsread(member, b, 0), 0x02000001u);
    EXPECT_EQ(buf_str(b), key);
    set_buf(b, key);
    member = 3; // the entry exists but has no reference for member 3
    EXPECT_EQ(fsread(member, b, 0), 0u);
    EXPECT_EQ(fs_error_code(), FSE_NOTFOUND);
    EXPECT_EQ(fs_errlog_size(), 0u);
    fsiobuf_free(b);
    EXPECT_EQ(fsclose(fs), 1);
    EXPECT_EQ(read_file("fs.mas"), w.m); // a read-only close writes nothing back
}

} // namespace
