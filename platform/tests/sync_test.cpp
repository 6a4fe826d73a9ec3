/*
 * Tests the plat synchronization objects and their Win32-style results: auto- and manual-reset
 * Event, waits across several objects, the re-entrant owned Mutex, CriticalSection with the
 * interlocked counters, and the per-thread last error. A successful wait returns WAIT_OBJECT_0
 * plus the index of the object that ended it, otherwise WAIT_TIMEOUT or WAIT_FAILED. Timing checks
 * use lower bounds only. The multi-thread checks use kvtest helpers to tell when other threads are
 * asleep, so that a wrong extra wake-up has time to show.
 */
#include "platform/sync.h"

#include "base/testsupport/testsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{

using Clock = std::chrono::steady_clock;

// Whole milliseconds since `since`, truncated toward zero.
long elapsed_ms(Clock::time_point since)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// A manual-reset event stays signalled after a wait takes it, so both waits succeed. An auto-reset
// event is taken by its first wait, so the second one times out. Event's arguments are (manual,
// initially set), and reset clears a pending set for both kinds.
TEST(Event, ManualStaysSetAutoLetsOneThrough)
{
    struct Case {
        bool manual;
        uint32_t second_wait;
    };
    for (Case c : {Case{true, plat::WAIT_OBJECT_0}, Case{false, plat::WAIT_TIMEOUT}}) {
        SCOPED_TRACE(c.manual);
        plat::Event e(c.manual, false);
        EXPECT_EQ(e.wait(0), plat::WAIT_TIMEOUT);
        e.set();
        EXPECT_EQ(e.wait(0), plat::WAIT_OBJECT_0);
        EXPECT_EQ(e.wait(0), c.second_wait);
        e.set();
        e.reset();
        EXPECT_EQ(e.wait(0), plat::WAIT_TIMEOUT);
    }
    plat::Event initially(false, true);
    EXPECT_EQ(initially.wait(0), plat::WAIT_OBJECT_0);
}

TEST(Event, TimedWaitLastsItsTimeAndSetWakesAtOnce)
{
    plat::Event e(false, false);
    auto t0 = Clock::now();
    uint32_t tick0 = plat::tick_count();
    EXPECT_EQ(e.wait(60), plat::WAIT_TIMEOUT);
    // 59 rather than 60 allows for millisecond truncation. tick_count is checked the same way,
    // using unsigned difference.
    EXPECT_GE(elapsed_ms(t0), 59);
    EXPECT_GE(plat::tick_count() - tick0, 59u);

    std::thread setter([&] {
        std::this_thread::sleep_for(30ms);
        e.set();
    });
    EXPECT_EQ(e.wait(600000), plat::WAIT_OBJECT_0); // the set ends the wait, not its limit
    setter.join();
}

// Three threads wait on one auto-reset event, and each set must release exactly one of them, never
// two.
TEST(Event, AutoResetReleasesOneWaiterPerSet)
{
    plat::Event e(false, false);
    std::atomic<int> woke{0};
    std::atomic<int> tids[3] = {0, 0, 0};
    std::atomic<bool> done[3] = {false, false, false};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&, i] {
            tids[i] = kvtest::thread_id();
            if (e.wait(600000) == plat::WAIT_OBJECT_0)
                ++woke;
            done[i] = true;
        });
    // Once n have woken and every other waiter sleeps again, a wrong extra wake-up has shown.
    auto wait_for_count = [&](int n) {
        kvtest::wait_until([&] {
            if (woke.load() < n)
                return false;
            for (int i = 0; i < 3; ++i)
                if (!done[i] && !(tids[i] && kvtest::thread_asleep(tids[i])))
                    return false;
            return true;
        });
        return woke.load();
    };
    for (int n = 1; n <= 3; ++n) {
        e.set();
        EXPECT_EQ(wait_for_count(n), n);
    }
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(e.wait(0), plat::WAIT_TIMEOUT); // the last set was taken
}

// wait_for_any reports the lowest-index signalled object and takes only that one. Auto-reset b is
// used up, while c, which was not chosen, keeps its signal. Manual a is not used up by being
// reported.
TEST(WaitAny, ReportsLowestSignalledAndTakesOnlyThat)
{
    plat::Event a(true, false), b(false, true), c(false, true);
    EXPECT_EQ(plat::wait_for_any({&a, &b, &c}, 0), plat::WAIT_OBJECT_0 + 1);
    EXPECT_EQ(plat::wait_for_any({&a, &b, &c}, 0), plat::WAIT_OBJECT_0 + 2); // b was taken, c was not
    EXPECT_EQ(plat::wait_for_any({&a, &b, &c}, 0), plat::WAIT_TIMEOUT);
    a.set();
    EXPECT_EQ(plat::wait_for_any({&a, &b}, 0), plat::WAIT_OBJECT_0);
    // A null list with a count of zero is a failure, not a timeout.
    EXPECT_EQ(plat::wait_for_multiple(nullptr, 0, 0), plat::WAIT_FAILED);

    std::thread later([&] {
        std::this_thread::sleep_for(20ms);
        c.set();
    });
    a.reset();
    // The infinite wait ends when the other thread sets c, reported at index 2.
    EXPECT_EQ(plat::wait_for_any({&a, &b, &c}, plat::kWaitInfinite), plat::WAIT_OBJECT_0 + 2);
    later.join();
}

// The Mutex counts re-entries by its owner and stays held until there is a release for each one.
// Another thread neither gets it nor may release it, failing with ERROR_NOT_OWNER. A release
// beyond the count returns false. Mutex(true) starts owned by the creating thread.
TEST(Mutex, OwnerMayReenterOthersWait)
{
    plat::Mutex m;
    EXPECT_EQ(m.wait(0), plat::WAIT_OBJECT_0);
    EXPECT_EQ(m.wait(0), plat::WAIT_OBJECT_0);
    uint32_t other_first = 0, other_err = 0;
    bool other_release = true;
    std::thread t([&] {
        other_first = m.wait(20);
        other_release = m.release();
        other_err = plat::get_last_error();
    });
    t.join();
    EXPECT_EQ(other_first, plat::WAIT_TIMEOUT);
    EXPECT_FALSE(other_release);
    EXPECT_EQ(other_err, plat::ERROR_NOT_OWNER);

    EXPECT_TRUE(m.release());
    uint32_t still_held = 0;
    std::thread t2([&] { still_held = m.wait(0); });
    t2.join();
    EXPECT_EQ(still_held, plat::WAIT_TIMEOUT); // entered twice, released once
    EXPECT_TRUE(m.release());
    EXPECT_FALSE(m.release());

    uint32_t taken = 0;
    std::thread t3([&] {
        taken = m.wait(1000);
        m.release();
    });
    t3.join();
    EXPECT_EQ(taken, plat::WAIT_OBJECT_0);

    plat::Mutex owned(true);
    EXPECT_TRUE(owned.release());
}

// Each of 4 threads runs 5000 rounds of +1 +2 -1, that is +2, so the counter reaches 4 × 5000 × 2
// = 40000 and guarded reaches 20000.
TEST(Locks, CriticalSectionAndInterlockedKeepCounts)
{
    plat::CriticalSection cs;
    int guarded = 0;
    int32_t counter = 0;
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i)
        ts.emplace_back([&] {
            for (int k = 0; k < 5000; ++k) {
                plat::CsLock outer(cs);
                plat::CsLock inner(cs); // re-entry by the owner
                ++guarded;
                plat::interlocked_increment(counter);
                plat::interlocked_add(counter, 2);
                plat::interlocked_decrement(counter);
            }
        });
    for (auto& t : ts)
        t.join();
    EXPECT_EQ(guarded, 20000);
    EXPECT_EQ(counter, 40000);
    // The arguments are (target, exchange, comparand), and the old value is returned whether or
    // not it was replaced.
    EXPECT_EQ(plat::interlocked_compare_exchange(counter, 7, 1), 40000); // no match, no change
    EXPECT_EQ(plat::interlocked_compare_exchange(counter, 7, 40000), 40000);
    EXPECT_EQ(plat::interlocked_exchange(counter, 9), 7);
    EXPECT_EQ(counter, 9);
}

// A new thread starts with last error 0, and its own set does not change the main thread's value.
TEST(LastError, IsPerThread)
{
    plat::set_last_error(5);
    uint32_t seen = 99;
    std::thread t([&] {
        seen = plat::get_last_error();
        plat::set_last_error(7);
    });
    t.join();
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(plat::get_last_error(), 5u);
}

} // namespace
