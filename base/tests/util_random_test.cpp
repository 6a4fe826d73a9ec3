// Randomized comparison of the containers against the standard ones. The seed is printed; set
// KV_TEST_SEED to replay a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <iterator>
#include <list>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/util/array.h"
#include "base/util/hashtable.h"
#include "base/util/list.h"
#include "base/util/ringbuffer.h"

namespace
{

// Draws a fresh seed unless KV_TEST_SEED is set; the value is parsed as decimal and printed to
// stderr either way, so any failing run can be replayed exactly.
unsigned Seed()
{
    unsigned seed = std::random_device{}();
    if (const char* s = std::getenv("KV_TEST_SEED"))
        seed = unsigned(std::strtoul(s, nullptr, 10));
    std::cerr << "KV_TEST_SEED=" << seed << "\n";
    return seed;
}

// Operations per test; the hash table and ring buffer tests split this over rounds, giving 4
// rounds of 1000 and 8 rounds of 500 steps.
constexpr int kSteps = 4000;

TEST(RandomCompare, ArrayAgainstVector)
{
    unsigned seed = Seed();
    SCOPED_TRACE("KV_TEST_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    int tmpl = -1;
    // tmpl is the value Extend fills new slots with, as the model's insert of tmpl shows; the two
    // random arguments vary the array's construction between runs.
    CTArray<int> a(nullptr, nullptr, &tmpl, rng() % 4, rng() % 3);
    std::vector<int> m;
    for (int step = 0; step < kSteps; ++step) {
        // Cases 0 to 2 add, so 3 in 8 steps grow the array; 3 and 4 pop from each end, 5 extends,
        // 6 clears or resizes, and 7 reads.
        switch (rng() % 8) {
        case 0:
        case 1:
        case 2: {
            int v = int(rng() % 1000);
            // Add returns the index of the new item, which is the old count.
            ASSERT_EQ(a.Add(v), m.size());
            m.push_back(v);
            break;
        }
        case 3:
            if (m.empty())
                break;
            ASSERT_EQ(a.Pop(true), m.front());
            m.erase(m.begin());
            break;
        case 4:
            if (m.empty())
                break;
            ASSERT_EQ(a.Pop(false), m.back());
            m.pop_back();
            break;
        case 5: {
            unsigned n = rng() % 4;
            if (n == 0)
                break;
            // Extend returns the index of the last new slot: with 5 items and n = 3 it returns 7.
            // n = 0 is skipped because it would give 4, one below the count.
            ASSERT_EQ(a.Extend(n), m.size() + n - 1);
            m.insert(m.end(), n, tmpl);
            break;
        }
        case 6:
            if (rng() % 20 == 0) {
                a.Clear();
                m.clear();
            } else if (rng() % 10 == 0) {
                // The target is half the count plus 0 to 3, so with 10 items it is 5 to 8 and the
                // array is truncated; the model drops the same tail. Capacity must then equal the
                // target exactly.
                unsigned n = unsigned(m.size()) / 2 + rng() % 4;
                a.SetCapacity(n);
                if (m.size() > n)
                    m.resize(n);
                ASSERT_EQ(a.GetCapacity(), n);
            }
            break;
        default:
            if (!m.empty()) {
                unsigned i = rng() % m.size();
                ASSERT_EQ(*a.GetAt(i), m[i]);
            }
            // The index equal to the count must throw, even on an empty array, where that index is
            // 0.
            ASSERT_THROW(a.GetAt(unsigned(m.size())), CTArrayException);
        }
        ASSERT_EQ(a.GetCount(), m.size()) << "step " << step;
        ASSERT_GE(a.GetCapacity(), a.GetCount());
    }
    for (unsigned i = 0; i < m.size(); ++i)
        ASSERT_EQ(*a.GetAt(i), m[i]);
}

TEST(RandomCompare, ListAgainstStdList)
{
    unsigned seed = Seed();
    SCOPED_TRACE("KV_TEST_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    CTList<int> l;
    std::list<int> m;
    // Walks from the head, so each lookup costs i steps.
    auto nodeAt = [&](size_t i) {
        auto* n = l.GetHead();
        while (i--)
            n = l.GetNext(n);
        return n;
    };
    for (int step = 0; step < kSteps; ++step) {
        int v = int(rng() % 1000);
        // Values 0 to 3 are passed straight as the insert type; 4 and 5 remove, a third of the
        // steps. Types at or above KV_INSERT_BEFORE need a reference node, so on an empty list
        // they fall back to a tail insert.
        unsigned op = rng() % 6;
        if (op < 4) {
            int type = int(op);
            if (type >= KV_INSERT_BEFORE && m.empty())
                type = KV_INSERT_TAIL;
            size_t i = m.empty() ? 0 : rng() % m.size();
            ASSERT_EQ(l.InsertItem(type, v, type >= KV_INSERT_BEFORE ? nodeAt(i) : nullptr), 0);
            auto it = m.begin();
            std::advance(it, i);
            if (type == KV_INSERT_TAIL)
                m.push_back(v);
            else if (type == KV_INSERT_HEAD)
                m.push_front(v);
            else if (type == KV_INSERT_BEFORE)
                m.insert(it, v);
            else
                m.insert(std::next(it), v);
        } else if (!m.empty()) {
            size_t i = rng() % m.size();
            ASSERT_EQ(l.RemoveNode(nodeAt(i)), 1);
            auto it = m.begin();
            std::advance(it, i);
            m.erase(it);
        }
        ASSERT_EQ(size_t(l.GetCount()), m.size());
        ASSERT_EQ(l.IsEmpty(), m.empty() ? 1 : 0);
        // Every 50 steps and at the end, both walks are compared with the model, so next and prev
        // links must agree.
        if (step % 50 == 0 || step == kSteps - 1) {
            std::vector<int> fwd, back;
            for (auto* n = l.GetHead(); n; n = l.GetNext(n))
                fwd.push_back(*n->item);
            for (auto* n = l.GetTail(); n; n = l.GetPrev(n))
                back.push_back(*n->item);
            ASSERT_EQ(fwd, std::vector<int>(m.begin(), m.end()));
            ASSERT_EQ(back, std::vector<int>(m.rbegin(), m.rend()));
        }
    }
}

TEST(RandomCompare, HashTableAgainstMap)
{
    unsigned seed = Seed();
    SCOPED_TRACE("KV_TEST_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int round = 0; round < 4; ++round) {
        uint32_t step = rng() % 3; // 0: chains without growing
        // The value size is sizeof(int) and v is a loop local that changes every step, so the
        // later reads of stored values rely on the table holding its own copy of each value.
        CTHashTable t(1 + rng() % 4, step, 64, int(sizeof(int)));
        bool dups = rng() % 2;
        t.SetAllowDuplicates(dups);
        // Items of one key, in the table's order.
        std::map<std::string, std::vector<int>> m;
        // A rehash relinks a key's items in order, each after the first of its key: v0, vn-1, ..., v1.
        auto rehashed = [&](int times) {
            for (int r = 0; r < times; ++r)
                for (auto& [k, vs] : m)
                    if (vs.size() > 2)
                        std::reverse(vs.begin() + 1, vs.end());
        };
        for (int i = 0; i < kSteps / 4; ++i) {
            // Only 40 keys, so repeats are frequent and both the duplicate and replace paths run
            // often.
            std::string key = "k" + std::to_string(rng() % 40);
            int v = int(rng() % 100000);
            unsigned op = rng() % 5;
            if (op < 3) {
                bool replace = op == 0;
                uint32_t before = t.GetBucketCount();
                // Return 0 means stored or replaced; 1 means the key exists and duplicates are
                // off. A replace overwrites the first item of the key.
                int rc = t.InsertA(key.c_str(), &v, replace, 0);
                auto& vs = m[key];
                if (!vs.empty() && replace) {
                    ASSERT_EQ(rc, 0);
                    vs[0] = v;
                } else if (!vs.empty() && !dups) {
                    ASSERT_EQ(rc, 1);
                } else {
                    ASSERT_EQ(rc, 0);
                    uint32_t after = t.GetBucketCount();
                    // The model only handles growth while adding a key's first item, which it
                    // asserts before reordering chains once.
                    if (after != before) { // one growth, one rehash
                        ASSERT_TRUE(vs.empty());
                        rehashed(1);
                    }
                    if (vs.empty())
                        vs.push_back(v);
                    else
                        vs.insert(vs.begin() + 1, v);
                }
                if (vs.empty())
                    m.erase(key);
            } else if (op == 3) {
                auto it = m.find(key);
                // RemoveA drops only the first item of the key and returns 2 when the key is
                // absent.
                int rc = t.RemoveA(key.c_str());
                if (it == m.end()) {
                    ASSERT_EQ(rc, 2);
                } else {
                    ASSERT_EQ(rc, 0);
                    it->second.erase(it->second.begin());
                    if (it->second.empty())
                        m.erase(it);
                }
            } else {
                void* value = nullptr;
                CTHashIterator it;
                // FindA yields the first item and positions the iterator; GetNext then yields the
                // rest of that key's items and returns 2 after the last.
                int rc = t.FindA(key.c_str(), &value, &it);
                auto mi = m.find(key);
                if (mi == m.end()) {
                    ASSERT_EQ(rc, 2);
                } else {
                    ASSERT_EQ(rc, 0);
                    std::vector<int> seen;
                    CTBlob* item;
                    for (; rc == 0; rc = t.GetNext(&it, &item, &value))
                        seen.push_back(*static_cast<int*>(value));
                    ASSERT_EQ(rc, 2);
                    ASSERT_EQ(seen, mi->second) << key;
                }
            }
            size_t total = 0;
            for (auto& [k, vs] : m)
                total += vs.size();
            ASSERT_EQ(size_t(t.GetCount()), total) << "step " << i;
        }
        // Multisets, since the key walk's order is not checked and duplicate keys may repeat
        // pairs.
        std::multiset<std::pair<std::string, int>> want, got;
        for (auto& [k, vs] : m)
            for (int v : vs)
                want.insert({k, v});
        CTHashIterator it;
        const void* key;
        void* value;
        for (int rc = t.GetFirstKey(&it, &key, &value); rc == 0; rc = t.GetNextKey(&it, &key, &value))
            got.insert({static_cast<const char*>(key), *static_cast<int*>(value)});
        ASSERT_EQ(got, want);
    }
}

TEST(RandomCompare, RingBufferAgainstDeque)
{
    unsigned seed = Seed();
    SCOPED_TRACE("KV_TEST_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int round = 0; round < 8; ++round) {
        // Size 2 to 11; with a grow step of 0 the buffer cannot grow, so writes that do not fit
        // must fail.
        CTRingBuffer r(2 + rng() % 10);
        uint32_t step = rng() % 4;
        r.SetGrowStep(step);
        std::deque<unsigned char> m;
        for (int i = 0; i < kSteps / 8; ++i) {
            unsigned char buf[64];
            uint32_t n = 1 + rng() % 12;
            for (uint32_t k = 0; k < n; ++k)
                buf[k] = static_cast<unsigned char>('a' + rng() % 3);
            switch (rng() % 6) {
            case 0:
            case 1: {
                // A write succeeds when it fits, or whenever a grow step lets the buffer grow.
                bool fits = r.GetFreeSpace() >= n || step > 0;
                ASSERT_EQ(r.Write(buf, n), fits ? 1 : 0);
                if (fits)
                    m.insert(m.end(), buf, buf + n);
                break;
            }
            case 2: {
                bool peek = rng() % 3 == 0;
                // Read returns min(n, count) bytes; a peek leaves them in the buffer.
                uint32_t got = r.Read(buf, n, peek);
                ASSERT_EQ(got, std::min<size_t>(n, m.size()));
                ASSERT_TRUE(std::equal(buf, buf + got, m.begin()));
                if (!peek)
                    m.erase(m.begin(), m.begin() + got);
                break;
            }
            case 3: {
                bool fits = r.GetFreeSpace() >= n || step > 0;
                // PushBack places the bytes before the existing data, as the model's insert at the
                // front shows.
                ASSERT_EQ(r.PushBack(buf, n), fits ? 1 : 0);
                if (fits)
                    m.insert(m.begin(), buf, buf + n);
                break;
            }
            case 4: {
                // Find returns the first offset at or after from where the len bytes match, or -1;
                // a from past the data gives -1.
                uint32_t len = 1 + rng() % 3, from = rng() % 8;
                long want = -1;
                for (size_t s = from; want < 0 && s + len <= m.size(); ++s)
                    if (std::equal(buf, buf + len, m.begin() + long(s)))
                        want = long(s);
                ASSERT_EQ(r.Find(buf, len, from), want);
                break;
            }
            default:
                if (!m.empty()) {
                    // At indexes from the read position, and Skip drops that many bytes from the
                    // front.
                    uint32_t at = rng() % uint32_t(m.size());
                    ASSERT_EQ(*r.At(at), m[at]);
                    r.Skip(long(at));
                    m.erase(m.begin(), m.begin() + at);
                }
            }
            ASSERT_EQ(r.GetCount(), m.size()) << "step " << i;
            // The count must stay strictly below GetSize after every step, so a buffer of size 5
            // holds at most 4 bytes.
            ASSERT_LT(r.GetCount(), r.GetSize());
        }
    }
}

} // namespace
