// CTLock: a recursive lock with a flag saying whether it was set up. The owning thread may take it
// again; every Lock that returned true is matched by one Unlock on the same thread.
#pragma once
#include <mutex>

class CTLock
{
  public:
    explicit CTLock(bool lockNow = false) : ready_(true)
    {
        if (lockNow)
            mutex_.lock();
    }
    // A lock that was never set up: Lock returns false at once and Unlock does nothing.
    struct NotSetUp {
    };
    explicit CTLock(NotSetUp) : ready_(false) {}
    CTLock(const CTLock&) = delete;
    CTLock& operator=(const CTLock&) = delete;
    ~CTLock() = default;

    // The time-out is accepted for the callers' sake and not used: the wait has no limit.
    bool Lock(int timeoutMs = -1)
    {
        (void)timeoutMs;
        if (!ready_)
            return false;
        mutex_.lock();
        return true;
    }
    void Unlock()
    {
        if (ready_)
            mutex_.unlock();
    }
    bool IsReady() const { return ready_; }

  private:
    bool ready_;
    std::recursive_mutex mutex_;
};
