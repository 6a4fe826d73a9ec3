/*
 * Tests HandleTable on a four-slot table of Counted objects, whose static counter tracks how many
 * are built and not yet destroyed. The tests check four things: each handle names one object until
 * Remove, a reused slot gives a new handle, and a lease from Acquire keeps a removed object alive
 * until the lease ends. They also check that Acquire calls racing Remove and Insert leave no
 * object alive at the end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/util/handle_table.h"

namespace
{

struct Counted {
    // It is atomic because objects may be built and destroyed on several threads in the
    // concurrency test, and it is shared by all tests.
    static inline std::atomic<int> alive{0};
    int value;
    explicit Counted(int v) : value(v) { ++alive; }
    ~Counted() { --alive; }
};

using Table = HandleTable<Counted, 2>; // 4 slots

TEST(HandleTable, HandlesNameOneLiveObjectEach)
{
    Table t;
    int a = t.Insert(new Counted(1)), b = t.Insert(new Counted(2));
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(t.Acquire(a)->value, 1);
    EXPECT_EQ(t.Acquire(b)->value, 2);
    EXPECT_TRUE(t.Remove(a));
    EXPECT_FALSE(t.Acquire(a));
    EXPECT_FALSE(t.Remove(a)); // twice
    int c = t.Insert(new Counted(3));
    EXPECT_NE(c, a) << "a reused slot takes a new generation";
    EXPECT_FALSE(t.Acquire(a));
    EXPECT_EQ(t.Acquire(c)->value, 3);
    // Values that Insert never returned must all give an empty lease.
    for (int bad : {0, -1, b + 4, b ^ 0x40000000, b + (1 << 2)})
        EXPECT_FALSE(t.Acquire(bad)) << bad;
    EXPECT_EQ(t.Insert(new Counted(4)) > 0, true);
    EXPECT_EQ(t.Insert(new Counted(5)) > 0, true);
    EXPECT_EQ(t.Insert(new Counted(6)), -1); // full: the object is not kept
    EXPECT_EQ(t.Count(), 4u);
    // alive matches Count only because the object that Insert refused was destroyed rather than
    // kept.
    EXPECT_EQ(Counted::alive, 4);
    Table three(3);
    for (int i = 0; i < 3; ++i)
        EXPECT_GT(three.Insert(new Counted(i)), 0);
    EXPECT_EQ(three.Insert(new Counted(9)), -1) << "a table limited below its slots";
}

TEST(HandleTable, ALeaseKeepsARemovedObjectAliveUntilItEnds)
{
    Table t;
    int deleted = 0;
    int h = t.Insert(new Counted(7), [&](Counted* c) {
        ++deleted;
        delete c;
    });
    {
        auto lease = t.Acquire(h);
        ASSERT_TRUE(lease);
        EXPECT_TRUE(t.Remove(h));
        EXPECT_FALSE(t.Acquire(h)) << "no new lease after the removal";
        EXPECT_EQ(deleted, 0) << "freed while in use";
        EXPECT_EQ(lease->value, 7);
    }
    EXPECT_EQ(deleted, 1);
    int g = t.Insert(new Counted(8));
    EXPECT_FALSE(t.RemoveIf(g, nullptr));
    // RemoveIf removes only when the given pointer is the handle's current object, so nullptr is
    // refused and the pointer from a fresh lease is accepted.
    EXPECT_TRUE(t.RemoveIf(g, t.Acquire(g).get()));
}

TEST(HandleTable, ConcurrentCallsAndReleasesNeverSeeAFreedObject)
{
    Table t;
    std::atomic<bool> stop{false};
    std::atomic<int> handle{t.Insert(new Counted(42))};
    std::vector<std::thread> callers;
    for (int i = 0; i < 3; ++i)
        callers.emplace_back([&] {
            while (!stop) {
                if (auto lease = t.Acquire(handle)) {
                    EXPECT_EQ(lease->value, 42); // a freed object would be caught by the sanitizers
                }
            }
        });
    // Each round removes the handle the readers are using and publishes a new one, so the readers
    // race both the removal and the slot's reuse.
    for (int i = 0; i < 2000; ++i) {
        int h = handle;
        t.Remove(h);
        handle = t.Insert(new Counted(42));
    }
    stop = true;
    for (auto& c : callers)
        c.join();
    // The readers have joined by now, so removing the last handle must bring alive to 0; that
    // proves every removed object was destroyed once its leases ended.
    t.Remove(handle);
    EXPECT_EQ(Counted::alive, 0);
}

} // namespace
