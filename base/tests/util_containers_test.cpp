#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/testsupport/testsupport.h"
#include "base/util/hashtable.h"
#include "base/util/lock.h"
#include "base/util/ringbuffer.h"

namespace
{

// Keys that differ in one byte only, wherever that byte sits in the key, spread over the buckets
// (a hash that shifted earlier bytes out put every key of 40 bytes in one bucket).
TEST(CTHashTable, HashKeepsEveryByte)
{
    for (size_t size : {2, 8, 9, 17, 40}) {
        for (size_t at = 0; at < size; ++at) {
            std::set<uint32_t> buckets;
            std::string key(size, 'k');
            for (int c = 0; c < 256; ++c) {
                key[at] = char(c);
                buckets.insert(CTHashTable::BucketOf(key.data(), key.size(), 1024));
            }
            // 256 random draws from 1,024 buckets give about 226 distinct ones.
            EXPECT_GE(buckets.size(), 200u) << "size " << size << ", byte " << at;
        }
    }
    EXPECT_EQ(CTHashTable::BucketOf("a", 2, 1), 0u);
    EXPECT_EQ(CTHashTable::BucketOf("ab", 3, 1024), CTHashTable::HashOf("ab", 3) % 1024);
}

TEST(CTHashTable, DuplicatesAndReplace)
{
    struct Case {
        bool allowDuplicates;
        bool replace;
        int rc;
        int count;
        int firstValue;
    } cases[] = {
        {true, false, 0, 3, 1}, {false, false, 1, 2, 1}, {true, true, 0, 2, 2}, {false, true, 0, 2, 2}};
    for (const Case& c : cases) {
        CTHashTable t(8, 8, 64, 0);
        t.SetAllowDuplicates(c.allowDuplicates);
        int one = 1, two = 2, other = 9;
        ASSERT_EQ(t.InsertA("k", &one, false, sizeof one), 0);
        ASSERT_EQ(t.InsertA("z", &other, false, sizeof other), 0);
        EXPECT_EQ(t.InsertA("k", &two, c.replace, sizeof two), c.rc);
        EXPECT_EQ(t.GetCount(), c.count);
        void* v = nullptr;
        ASSERT_EQ(t.FindA("k", &v, nullptr), 0);
        EXPECT_EQ(*static_cast<int*>(v), c.firstValue);
        EXPECT_NE(v, &one); // owned copies
    }
    // A duplicate lands right after the first item of its key, and Find + GetNext visit exactly
    // the items of that key.
    CTHashTable t(1, 0, 1, 0); // one bucket, no growth: everything chains
    const char* order[] = {"a", "b", "a", "c", "a"};
    for (int i = 0; i < 5; ++i)
        t.InsertA(order[i], reinterpret_cast<void*>(intptr_t(i + 1)), false, 0);
    CTHashIterator it;
    void* v;
    std::multiset<intptr_t> seen;
    CTBlob* item;
    int rc = t.FindA("a", &v, &it);
    for (; rc == 0 && seen.size() < 6; rc = t.GetNext(&it, &item, &v))
        seen.insert(intptr_t(v));
    EXPECT_EQ(rc, 2);
    EXPECT_EQ(seen, (std::multiset<intptr_t>{1, 3, 5}));
}

TEST(CTHashTable, ErrorCodes)
{
    CTHashTable none(8, 8, 4, 0); // grow step above the maximum: no buckets
    int x = 0;
    CTHashIterator it;
    CTBlob* item;
    void* v;
    EXPECT_EQ(none.InsertA("k", &x, false, 0), -6);
    EXPECT_EQ(none.FindA("k", &v, nullptr), -6);
    EXPECT_EQ(none.RemoveA("k"), -6);
    EXPECT_EQ(none.RemoveAll(), -6);
    EXPECT_EQ(none.GetFirst(&it, &item, &v), -6);
    EXPECT_EQ(none.Grow(), -6);
    CTHashTable full(8, 8, 8, 0);
    EXPECT_EQ(full.Grow(), -10);
    EXPECT_EQ(full.Rehash(0, 1, 8), -4);
    EXPECT_EQ(full.Rehash(8, 9, 8), -4);
    EXPECT_EQ(full.RemoveA("absent"), 2);
    EXPECT_EQ(full.FindA("absent", &v, &it), 2);
    EXPECT_EQ(full.GetFirst(&it, &item, &v), 2); // empty
    CTHashIterator bad;
    bad.marker = 0;
    full.InsertA("k", &x, false, 0);
    EXPECT_EQ(full.GetFirst(&bad, &item, &v), -4);
    EXPECT_EQ(full.GetFirst(&it, nullptr, &v), -4);
}

TEST(CTHashTable, CollisionsGrowOrChain)
{
    // Four keys in buckets of their own in a table of 8, and a fifth that shares a bucket with one.
    std::vector<std::string> keys;
    std::set<uint32_t> taken;
    std::string extra;
    for (int i = 0; extra.empty(); ++i) {
        std::string c = "k" + std::to_string(i);
        uint32_t b = CTHashTable::BucketOf(c.c_str(), c.size() + 1, 8);
        if (keys.size() < 4 && taken.insert(b).second)
            keys.push_back(c);
        else if (keys.size() == 4 && taken.count(b))
            extra = c;
    }
    CTHashTable chain(8, 0, 128, 0), sparse(64, 8, 128, 0), grows(8, 8, 128, 0);
    for (CTHashTable* t : {&chain, &sparse, &grows})
        for (const std::string& k : keys)
            ASSERT_EQ(t->InsertA(k.c_str(), nullptr, false, 0), 0);
    // A grow step of 0 never grows: the new key chains.
    chain.InsertA(extra.c_str(), nullptr, false, 0);
    EXPECT_EQ(chain.GetBucketCount(), 8u);
    EXPECT_EQ(chain.GetBucket(CTHashTable::BucketOf(extra.c_str(), extra.size() + 1, 8))->GetCount(), 2);
    // Half of the buckets in use: a collision grows the table by at least a factor of two.
    uint32_t before = sparse.GetBucketCount();
    grows.InsertA(extra.c_str(), nullptr, false, 0);
    EXPECT_GE(grows.GetBucketCount(), 16u);
    EXPECT_EQ(grows.GetCount(), 5);
    // Fewer in use: collisions chain (a table that grew on every collision ended with about the
    // square of its keys in buckets).
    for (int i = 0; sparse.GetCount() < 20; ++i)
        sparse.InsertA(("s" + std::to_string(i)).c_str(), nullptr, false, 0);
    EXPECT_EQ(sparse.GetBucketCount(), before);
    for (CTHashTable* t : {&chain, &sparse, &grows}) {
        void* v;
        for (const std::string& k : keys)
            EXPECT_EQ(t->FindA(k.c_str(), &v, nullptr), 0);
        EXPECT_EQ(t->FindA(extra.c_str(), &v, nullptr), t == &sparse ? 2 : 0);
    }
}

// Filling tables with a small grow step: every growth at least doubles the table (a growth by the
// step alone rehashed the table on nearly every insert), a table of n keys ends with about n buckets
// and short chains, growth stops at the maximum, and every key stays findable. Each insert checks the
// growth, so a table that grows by too little fails at its second growth.
TEST(CTHashTable, GrowsByFactorsUpToItsMaximum)
{
    struct Case {
        unsigned buckets, step;
        int keys;
    } cases[] = {{1, 1, 1 << 10}, {16, 256, 1 << 16}, {3, 2, 5000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        CTHashTable t(c.buckets, c.step, 1u << 20, int(sizeof(int)));
        int growths = 0;
        for (int i = 0; i < c.keys; ++i) {
            uint32_t before = t.GetBucketCount();
            ASSERT_EQ(t.InsertA(("key" + std::to_string(i * 7919)).c_str(), &i, false, 0), 0);
            uint32_t after = t.GetBucketCount();
            if (after != before) {
                ++growths;
                ASSERT_GE(after, before + std::max(before, c.step)) << "after " << i << " keys";
            }
        }
        EXPECT_LE(growths, 20);
        EXPECT_GE(t.GetBucketCount(), uint32_t(c.keys) / 2);
        EXPECT_LE(t.GetBucketCount(), uint32_t(c.keys) * 4);
        int longest = 0;
        for (uint32_t b = 0; b < t.GetBucketCount(); ++b)
            if (const CTBlobList* list = t.GetBucket(b))
                longest = std::max(longest, list->GetCount());
        EXPECT_LE(longest, 10);
        EXPECT_EQ(t.GetCount(), c.keys);
        for (int i = 0; i < c.keys; i += 97) {
            void* v = nullptr;
            ASSERT_EQ(t.FindA(("key" + std::to_string(i * 7919)).c_str(), &v, nullptr), 0);
            EXPECT_EQ(*static_cast<int*>(v), i);
        }
    }
    CTHashTable capped(4, 3, 11, 0);
    for (int i = 0; i < 100; ++i)
        capped.InsertA(std::to_string(i).c_str(), nullptr, false, 0);
    EXPECT_EQ(capped.GetBucketCount(), 11u);
    EXPECT_EQ(capped.GetCount(), 100);
}

TEST(CTHashTable, IteratorAfterGrowthIsRefused)
{
    CTHashTable t(2, 2, 1024, 0);
    CTHashIterator it;
    CTBlob* item;
    void* v;
    t.InsertA("first", nullptr, false, 0);
    ASSERT_EQ(t.GetFirst(&it, &item, &v), 0);
    uint32_t before = t.GetBucketCount();
    for (int i = 0; t.GetBucketCount() == before; ++i)
        t.InsertA(("x" + std::to_string(i)).c_str(), nullptr, false, 0);
    EXPECT_EQ(t.GetNext(&it, &item, &v), -4);
    // Removing the iterator's item also makes it stale instead of reading freed memory.
    ASSERT_EQ(t.GetFirst(&it, &item, &v), 0);
    std::string key(reinterpret_cast<const char*>(item->keyData));
    t.RemoveA(key.c_str());
    EXPECT_EQ(t.GetNext(&it, &item, &v), -4);
}

TEST(CTHashTable, WideKeysAndRemoval)
{
    CTHashTable t(4, 4, 64, 0);
    int v1 = 5;
    ASSERT_EQ(t.InsertW(u"wide", &v1, false, sizeof v1), 0);
    void* v;
    EXPECT_EQ(t.FindW(u"wide", &v, nullptr), 0);
    EXPECT_EQ(t.FindA("wide", &v, nullptr), 2); // different bytes
    CTHashIterator it;
    const void* key;
    ASSERT_EQ(t.GetFirstKey(&it, &key, &v), 0);
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(key)), u"wide");
    uint32_t b = CTHashTable::BucketOf(u"wide", 10, t.GetBucketCount());
    ASSERT_NE(t.GetBucket(b), nullptr);
    EXPECT_EQ(t.RemoveW(u"wide"), 0);
    EXPECT_EQ(t.GetBucket(b), nullptr); // the emptied bucket's list is freed
    EXPECT_EQ(t.RemoveW(u"wide"), 2);
}

int g_allocs = 0, g_frees = 0;
void* CountingAlloc(void*, size_t n)
{
    ++g_allocs;
    return std::malloc(n);
}
void CountingFree(void*, void* p)
{
    ++g_frees;
    std::free(p);
}

TEST(CTHashTable, ValueAllocatorAndBorrowedValues)
{
    g_allocs = g_frees = 0;
    {
        CTHashTable t(8, 8, 64, 4);
        t.SetAllocator(CountingAlloc, CountingFree, nullptr);
        int x = 7;
        t.InsertA("owned", &x, false, 0); // default value size 4: copied
        t.InsertA("again", &x, false, 0);
        t.SetAllocator(nullptr, nullptr, nullptr); // ignored: buckets hold lists
        t.RemoveA("again");
        EXPECT_EQ(g_allocs, 2);
        EXPECT_EQ(g_frees, 1);
    }
    EXPECT_EQ(g_frees, 2);
    CTHashTable borrow(8, 8, 64, 0);
    int y = 3;
    borrow.InsertA("b", &y, false, 0);
    void* v;
    borrow.FindA("b", &v, nullptr);
    EXPECT_EQ(v, &y);
}

TEST(CTHashTable, CopyItemsCopiesOrMoves)
{
    CTHashTable from(4, 4, 64, int(sizeof(int)));
    for (int i = 0; i < 10; ++i)
        from.InsertA(("key" + std::to_string(i)).c_str(), &i, false, 0);
    CTHashTable copy(2, 2, 64, 0), moved(8, 0, 8, 0);
    EXPECT_EQ(copy.CopyItems(from, false), 0);
    EXPECT_EQ(from.GetCount(), 10);
    EXPECT_EQ(moved.CopyItems(from, true), 0);
    EXPECT_EQ(from.GetCount(), 0);
    for (CTHashTable* t : {&copy, &moved}) {
        EXPECT_EQ(t->GetCount(), 10);
        void* v;
        ASSERT_EQ(t->FindA("key7", &v, nullptr), 0);
        EXPECT_EQ(*static_cast<int*>(v), 7);
    }
}

// Tables take their items' memory from slabs that a dropped table leaves for the next one: a table
// living beside others that are made and dropped keeps every item, short keys and long ones alike
// (the long ones do not fit a slab's size classes), and removed items' room is reused.
TEST(CTHashTable, ItemsSurviveOtherTablesComingAndGoing)
{
    auto key = [](int i) {
        std::string k = "key" + std::to_string(i);
        return i % 7 == 0 ? k + std::string(600, 'x') : k;
    };
    auto fill = [&](CTHashTable& t, int n, int base) {
        for (int i = 0; i < n; ++i) {
            int v = base + i;
            ASSERT_EQ(t.InsertA(key(i).c_str(), &v, false, 0), 0);
        }
    };
    CTHashTable kept(16, 256, 1u << 20, int(sizeof(int)));
    fill(kept, 3000, 0);
    for (int round = 0; round < 3; ++round) {
        CTHashTable other(16, 256, 1u << 20, int(sizeof(int)));
        fill(other, 5000, 100000);
        for (int i = 0; i < 3000; i += 2)
            ASSERT_EQ(kept.RemoveA(key(i).c_str()), 0);
        for (int i = 0; i < 3000; i += 2) {
            int v = i;
            ASSERT_EQ(kept.InsertA(key(i).c_str(), &v, false, 0), 0);
        }
        ASSERT_EQ(kept.GetCount(), 3000);
        void* v = nullptr;
        ASSERT_EQ(other.FindA(key(4999).c_str(), &v, nullptr), 0);
        EXPECT_EQ(*static_cast<int*>(v), 104999);
    }
    for (int i = 0; i < 3000; ++i) {
        void* v = nullptr;
        CTHashIterator it;
        ASSERT_EQ(kept.FindA(key(i).c_str(), &v, &it), 0) << i;
        EXPECT_EQ(*static_cast<int*>(v), i);
        CTBlob* item = nullptr;
        EXPECT_EQ(kept.GetNext(&it, &item, &v), KV_LIST_NOT_FOUND) << i;
    }
    CTHashTable empty(4, 4, 64, 0);
    int z = 5;
    ASSERT_EQ(empty.Insert(nullptr, &z, false, 0), KV_LIST_ITEM_FAILED);
    CTBlob none;
    ASSERT_EQ(empty.Insert(&none, &z, false, 0), 0); // an empty key is a key too
    void* v = nullptr;
    EXPECT_EQ(empty.Find(&none, &v, nullptr), 0);
    EXPECT_EQ(v, &z);
}

TEST(CTBlobList, ItemOperations)
{
    CTBlobList l;
    CTBlob k1, k2;
    k1.SetKeyBytes("one", 4);
    k2.SetKeyBytes("two", 4);
    EXPECT_EQ(l.AddItem(&k1, reinterpret_cast<void*>(1), 0), 0);
    EXPECT_EQ(l.AddItem(&k2, reinterpret_cast<void*>(2), 0), 0);
    EXPECT_EQ(l.ReplaceItem(&k1, reinterpret_cast<void*>(3), 0), 0);
    CTBlob k3;
    k3.SetKeyBytes("three", 6);
    EXPECT_EQ(l.ReplaceItem(&k3, nullptr, 0), 2);
    CTBlob* item;
    void* v;
    ASSERT_EQ(l.FirstItem(&item, &v), 0);
    EXPECT_EQ(v, reinterpret_cast<void*>(3)); // the replacement took the old item's place
    EXPECT_EQ(l.RemoveKey(k2), 0);
    EXPECT_EQ(l.RemoveKey(k2), 2);
    EXPECT_EQ(l.GetCount(), 1);
    // A transferable owned key is taken over, not copied.
    CTBlob t;
    t.SetKeyBytes("tk", 3);
    t.keyTransferable = true;
    unsigned char* bytes = t.keyData;
    l.AddItem(&t, nullptr, 0);
    EXPECT_EQ(t.keyData, nullptr);
    EXPECT_EQ(l.GetTail()->item->keyData, bytes);
}

TEST(CTRingBuffer, Cases)
{
    CTRingBuffer fixed(8);
    unsigned char data[32];
    for (int i = 0; i < 32; ++i)
        data[i] = static_cast<unsigned char>('a' + i % 26);
    EXPECT_EQ(fixed.Write(data, 7), 1);
    EXPECT_EQ(fixed.Write(data, 1), 0); // one slot always stays empty
    EXPECT_EQ(fixed.GetFreeSpace(), 0u);

    CTRingBuffer grow(8);
    grow.SetGrowStep(16);
    EXPECT_EQ(grow.Write(data, 20), 1);
    EXPECT_EQ(grow.GetSize(), 25u);

    // Wrapped contents keep their order when the storage grows.
    CTRingBuffer wrap(8);
    wrap.SetGrowStep(4);
    unsigned char out[32];
    wrap.Write(data, 6);
    wrap.Read(out, 5);
    wrap.Write(data + 6, 5); // wraps
    ASSERT_LT(wrap.GetWritePos(), wrap.GetReadPos());
    wrap.Write(data + 11, 6); // grows while wrapped
    EXPECT_EQ(wrap.Read(out, 32), 12u);
    EXPECT_EQ(std::string(out, out + 12), std::string(data + 5, data + 17));

    CTRingBuffer b(8);
    b.Write("xyzw", 4);
    EXPECT_EQ(b.Read(out, 2, true), 2u);
    EXPECT_EQ(b.Read(out + 2, 2, true), 2u);
    EXPECT_EQ(std::memcmp(out, "xyxy", 4), 0);
    EXPECT_EQ(b.PushBack("12", 2), 1);
    EXPECT_EQ(b.Read(out, 6), 6u);
    EXPECT_EQ(std::string(out, out + 6), "12xyzw");
    b.Skip(-3);
    EXPECT_EQ(b.Read(out, 8), 3u);
    EXPECT_EQ(std::string(out, out + 3), "yzw");
    // A sequence straddling the end of the storage.
    CTRingBuffer f(8);
    f.Write("......", 6);
    f.Read(out, 6);
    f.Write("abCDef", 6); // C at index 0..: 6,7 hold "ab", "CD" at 0,1
    EXPECT_EQ(f.Find("bC", 2, 0), 1);
    EXPECT_EQ(f.Find("bC", 2, 2), -1);
    EXPECT_EQ(f.FindByte('f'), 5);
    EXPECT_EQ(*f.At(0), 'a');
    EXPECT_EQ(*f.At(3), 'D');
    try {
        f.At(f.GetCount());
        FAIL();
    } catch (CKerrovaException* e) {
        EXPECT_EQ(e->code, 2);
        delete e;
    }
    CTRingBuffer empty;
    EXPECT_EQ(empty.Write("a", 1), 0);
    EXPECT_EQ(empty.Find("a", 1, 0), -1);
    EXPECT_EQ(empty.Allocate(4), 1);
    EXPECT_EQ(empty.Allocate(4), 0);
    EXPECT_EQ(empty.Write("abc", 3), 1);
}

// Freed storage holds nothing; positions left from it never address the new storage's outside.
TEST(CTRingBuffer, FreedStorageHoldsNothing)
{
    unsigned char out[16];
    CTRingBuffer b(16);
    b.Write("abcdefghij", 10);
    b.Free();
    EXPECT_EQ(b.GetCount(), 0u);
    EXPECT_EQ(b.Read(out, 4), 0u);
    try {
        b.At(0);
        FAIL();
    } catch (CKerrovaException* e) {
        EXPECT_EQ(e->code, 2);
        delete e;
    }
    EXPECT_EQ(b.Allocate(4), 1); // smaller than the old write position
    EXPECT_EQ(b.Write("xyz", 3), 1);
    EXPECT_EQ(b.Read(out, 16), 3u);
    EXPECT_EQ(std::string(out, out + 3), "xyz");

    // Freed while the held bytes wrapped, then grown from nothing by a write.
    CTRingBuffer w(8);
    w.SetGrowStep(4);
    w.Write("abcdef", 6);
    w.Read(out, 5);
    w.Write("ghij", 4);
    ASSERT_LT(w.GetWritePos(), w.GetReadPos());
    w.Free();
    EXPECT_EQ(w.Write("klm", 3), 1);
    EXPECT_EQ(w.Read(out, 16), 3u);
    EXPECT_EQ(std::string(out, out + 3), "klm");
}

TEST(CTRingBuffer, SkipIsClampedBothWays)
{
    struct Case {
        long skip;
        uint32_t count; // held afterwards; 4 written, 3 of them read, into 8 bytes of storage
    } cases[] = {{1, 0},  {5, 0},  {LONG_MAX, 0}, {(1L << 32) + 1, 0}, {-2, 3},
                 {-3, 4}, {-7, 7}, {-100, 7},     {LONG_MIN, 7},       {-(1L << 32) - 1, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.skip);
        CTRingBuffer b(8);
        unsigned char out[8];
        b.Write("abcd", 4);
        b.Read(out, 3);
        b.Skip(c.skip);
        EXPECT_EQ(b.GetCount(), c.count);
    }
}

TEST(CTLock, RecursiveAndExclusive)
{
    CTLock lock;
    ASSERT_TRUE(lock.Lock());
    ASSERT_TRUE(lock.Lock());
    std::atomic<bool> got{false};
    std::atomic<int> tid{0};
    lock.Unlock();
    std::thread other([&] {
        tid = kvtest::thread_id();
        lock.Lock();
        got = true;
        lock.Unlock();
    });
    kvtest::wait_until([&] { return got || (tid && kvtest::thread_asleep(tid)); });
    EXPECT_FALSE(got); // still held once
    lock.Unlock();
    other.join();
    EXPECT_TRUE(got);
    CTLock unset{CTLock::NotSetUp{}};
    EXPECT_FALSE(unset.Lock());
    unset.Unlock();
}

} // namespace
