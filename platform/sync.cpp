// Events, mutexes and waits on several objects.
#include "platform/sync.h"

#include <algorithm>
#include <chrono>

namespace plat
{

uint32_t tick_count()
{
    // steady_clock's epoch is unspecified, so only differences between readings mean anything; the
    // cast keeps the low 32 bits, so the count wraps.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<uint32_t>(ms.count());
}

// One node per wait call, on the waiting thread's stack; objects hold its address only while the
// wait is registered, and woken is touched only under m.
struct WaitNode {
    std::mutex m;
    std::condition_variable cv;
    bool woken = false;
};

void Waitable::wake_waiters_locked()
{
    // All registered waits are woken, not one: each looks again, and for an auto-reset event or a
    // mutex only the first to take it succeeds.
    for (WaitNode* n : waiters_) {
        std::lock_guard<std::mutex> g(n->m);
        n->woken = true;
        n->cv.notify_one();
    }
}

uint32_t wait_for_multiple(Waitable* const* objects, size_t count, int timeout_ms)
{
    if (!objects || count == 0 || std::find(objects, objects + count, nullptr) != objects + count) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    WaitNode node;
    // Removes the node from objects[0, upto); this must run before returning, since the node dies
    // with this frame.
    auto unregister = [&](size_t upto) {
        for (size_t i = 0; i < upto; ++i) {
            std::lock_guard<std::mutex> g(objects[i]->lock_);
            std::erase(objects[i]->waiters_, &node);
        }
    };
    while (true) {
        // Look at each object and register with it under its lock, so that no signal can fall
        // between the look and the registration.
        for (size_t i = 0; i < count; ++i) {
            bool taken;
            {
                std::lock_guard<std::mutex> g(objects[i]->lock_);
                taken = objects[i]->try_take_locked();
                if (!taken)
                    objects[i]->waiters_.push_back(&node);
            }
            if (taken) {
                // Objects 0 to i-1 hold the node, while object i was taken instead of registered
                // with.
                unregister(i);
                return WAIT_OBJECT_0 + static_cast<uint32_t>(i);
            }
        }
        bool timed_out = false;
        {
            // Only the node's lock is held while sleeping. Any negative timeout waits without
            // limit, and a wake that lands at the deadline counts as woken, not as timed out.
            std::unique_lock<std::mutex> l(node.m);
            if (timeout_ms < 0)
                node.cv.wait(l, [&] { return node.woken; });
            else
                timed_out = !node.cv.wait_until(l, deadline, [&] { return node.woken; });
            node.woken = false;
        }
        // After a wake another thread may have taken the object, so the registrations are dropped
        // and the loop looks again from index 0.
        unregister(count);
        if (timed_out)
            return WAIT_TIMEOUT;
    }
}

uint32_t wait_for_single(Waitable& object, int timeout_ms)
{
    Waitable* one = &object;
    return wait_for_multiple(&one, 1, timeout_ms);
}

uint32_t wait_for_any(std::initializer_list<Waitable*> objects, int timeout_ms)
{
    return wait_for_multiple(objects.begin(), objects.size(), timeout_ms);
}

void Event::set()
{
    std::lock_guard<std::mutex> g(lock_);
    set_ = true;
    wake_waiters_locked();
}

void Event::reset()
{
    std::lock_guard<std::mutex> g(lock_);
    set_ = false;
}

bool Event::is_set() const
{
    std::lock_guard<std::mutex> g(lock_);
    return set_;
}

bool Event::try_take_locked()
{
    if (!set_)
        return false;
    if (!manual_)
        set_ = false;
    return true;
}

Mutex::Mutex(bool initially_owned)
{
    if (initially_owned) {
        owner_ = std::this_thread::get_id();
        count_ = 1;
    }
}

bool Mutex::try_take_locked()
{
    auto self = std::this_thread::get_id();
    // Free (count 0) or already held by this thread: the count rises, so two takes need two
    // release() calls, and only the second one wakes waiters.
    if (count_ && owner_ != self)
        return false;
    owner_ = self;
    ++count_;
    return true;
}

bool Mutex::release()
{
    std::lock_guard<std::mutex> g(lock_);
    if (!count_ || owner_ != std::this_thread::get_id()) {
        set_last_error(ERROR_NOT_OWNER);
        return false;
    }
    if (--count_ == 0) {
        owner_ = {};
        wake_waiters_locked();
    }
    return true;
}

} // namespace plat
