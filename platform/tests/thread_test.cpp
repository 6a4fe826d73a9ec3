/*
 * Tests plat::Thread and the per-thread message queues: starting a thread, optionally suspended,
 * posting to it by id, get and peek with WM_QUIT, waits that watch objects and the queue together,
 * pumping messages while waiting, and changing a thread's nice value. A Thread's exit code is what
 * its body returns, which these tests use to carry results back.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace
{

// The body sums wparam over 1..10 to get 55, then gets the quit, whose wparam is 4, so it returns
// 55 × 100 + 4 = 5504.
TEST(Thread, PostsByIdUntilQuit)
{
    plat::Thread worker;
    ASSERT_TRUE(worker.start([] {
        plat::Message m;
        uint32_t sum = 0;
        while (plat::get_message(m))
            sum += static_cast<uint32_t>(m.wparam);
        return sum * 100 + static_cast<uint32_t>(m.wparam); // m is the quit message here
    }));
    ASSERT_NE(worker.id(), 0u);
    EXPECT_NE(worker.id(), plat::current_thread_id());
    for (uintptr_t i = 1; i <= 10; ++i)
        EXPECT_TRUE(plat::post_thread_message(worker.id(), plat::WM_USER, i));
    EXPECT_TRUE(plat::post_thread_message(worker.id(), plat::WM_QUIT, 4));
    EXPECT_EQ(worker.wait(plat::kWaitInfinite), plat::WAIT_OBJECT_0);
    EXPECT_EQ(worker.exit_code(), 5504);
}

// A suspended thread does not run its body and reports STILL_ACTIVE until resumed and finished.
TEST(Thread, SuspendedUntilResumed)
{
    std::atomic<bool> ran{false};
    plat::Thread t;
    ASSERT_TRUE(t.start(
        [&] {
            ran = true;
            return 3u;
        },
        true));
    EXPECT_EQ(t.wait(50), plat::WAIT_TIMEOUT);
    EXPECT_FALSE(ran);
    EXPECT_EQ(t.exit_code(), plat::STILL_ACTIVE);
    EXPECT_TRUE(t.resume());
    EXPECT_EQ(t.wait(plat::kWaitInfinite), plat::WAIT_OBJECT_0);
    EXPECT_TRUE(ran);
    EXPECT_EQ(t.exit_code(), 3);
    EXPECT_FALSE(t.start([] { return 0u; })); // one thread per object
}

// Id 0 is never given to a thread, so posting to it fails with ERROR_INVALID_THREAD_ID.
TEST(Thread, PostingToAThreadWithoutQueueFails)
{
    plat::set_last_error(0);
    EXPECT_FALSE(plat::post_thread_message(0, plat::WM_USER));
    EXPECT_EQ(plat::get_last_error(), plat::ERROR_INVALID_THREAD_ID);
    EXPECT_FALSE(plat::post_thread_message(0x7FFFFFF0, plat::WM_USER));

    plat::Thread t;
    ASSERT_TRUE(t.start([] { return 0u; }));
    ASSERT_EQ(t.wait(plat::kWaitInfinite), plat::WAIT_OBJECT_0);
    // The queue goes when the thread's last clean-up has run, just after the wait ends.
    while (plat::post_thread_message(t.id(), plat::WM_USER))
        std::this_thread::sleep_for(2ms);
}

// The quit is posted first but comes after the queued message. Peeking with false leaves that
// message in place. get_message returns 1 for it and then 0 for WM_QUIT, with the exit code in
// wparam.
TEST(Messages, QuitAndPeek)
{
    plat::Message m;
    EXPECT_FALSE(plat::peek_message(m));
    plat::post_quit_message(3);
    plat::post_thread_message(plat::current_thread_id(), plat::WM_APP + 1, 9, -2);
    EXPECT_TRUE(plat::peek_message(m, false));
    EXPECT_EQ(m.message, plat::WM_APP + 1);
    EXPECT_EQ(plat::get_message(m), 1);
    EXPECT_EQ(m.wparam, 9u);
    EXPECT_EQ(m.lparam, -2);
    EXPECT_EQ(plat::get_message(m), 0);
    EXPECT_EQ(m.wparam, 3u);
    EXPECT_FALSE(plat::peek_message(m));
}

// The queue counts as one extra object after the given ones, here at index 1. When both are
// signalled, the event at index 0 wins.
TEST(Messages, MsgWaitSeesObjectsThenQueue)
{
    plat::Event e(true, false);
    plat::Waitable* objs[] = {&e};
    EXPECT_EQ(plat::msg_wait_for_multiple(objs, 1, 10), plat::WAIT_TIMEOUT);
    plat::post_thread_message(plat::current_thread_id(), plat::WM_USER);
    EXPECT_EQ(plat::msg_wait_for_multiple(objs, 1, 0), plat::WAIT_OBJECT_0 + 1);
    e.set();
    EXPECT_EQ(plat::msg_wait_for_multiple(objs, 1, 0), plat::WAIT_OBJECT_0);
    plat::Message m;
    EXPECT_TRUE(plat::peek_message(m)); // the wait did not take the message
    EXPECT_FALSE(plat::peek_message(m));
}

TEST(Messages, WaitPumpingMessagesDispatchesWhileWaiting)
{
    // The worker needs each message handled before it goes on, so the wait must pump to end.
    plat::Event ack(false, false), done(true, false);
    int handled = 0;
    plat::set_message_handler([&](const plat::Message& m) {
        if (m.message == plat::WM_USER + 7) {
            ++handled;
            ack.set();
        }
    });
    plat::ThreadId self = plat::current_thread_id();
    plat::Thread worker;
    ASSERT_TRUE(worker.start([&] {
        for (int i = 0; i < 3; ++i) {
            plat::post_thread_message(self, plat::WM_USER + 7);
            if (ack.wait(plat::kWaitInfinite) != plat::WAIT_OBJECT_0)
                return 1u;
        }
        done.set();
        return 0u;
    }));
    // Each posted message reaches the handler during this wait, which sets ack and lets the worker
    // post the next one.
    EXPECT_EQ(plat::wait_pumping_messages(done, plat::kWaitInfinite), plat::WAIT_OBJECT_0);
    EXPECT_EQ(handled, 3);
    EXPECT_EQ(worker.wait(plat::kWaitInfinite), plat::WAIT_OBJECT_0);
    EXPECT_EQ(worker.exit_code(), 0);
    plat::set_message_handler(nullptr);

    plat::Event never(true, false);
    EXPECT_EQ(plat::wait_pumping_messages(never, 20), plat::WAIT_TIMEOUT);
}

// The body returns its own nice value. It was raised by 4 while the thread was suspended, and the
// expected value is capped at 19.
TEST(Thread, HandleJoinsOtherWaitsAndNiceApplies)
{
    plat::Thread t;
    ASSERT_TRUE(t.start(
        [] { return static_cast<uint32_t>(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()))); }, true));
    int ours = getpriority(PRIO_PROCESS, 0);
    EXPECT_TRUE(t.adjust_nice(4));
    plat::Event e(true, false);
    t.resume();
    EXPECT_EQ(plat::wait_for_any({&e, &t.handle()}, 10000), plat::WAIT_OBJECT_0 + 1);
    EXPECT_EQ(t.exit_code(), std::min(ours + 4, 19));
    // adjust_nice fails once the thread has finished.
    EXPECT_FALSE(t.adjust_nice(1));
}

} // namespace
