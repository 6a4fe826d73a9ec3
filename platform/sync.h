// Kernel-object stand-ins: the thread-local last error, critical sections, mutexes, events,
// waits on several objects, and interlocked counters.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

namespace plat
{

// Win32 error numbers that this layer's calls leave as the last error. The registry has its own
// result codes in its header.
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
constexpr uint32_t ERROR_NOT_OWNER = 288;
constexpr uint32_t ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr uint32_t ERROR_INVALID_THREAD_ID = 1444;

// The calling thread's last error (GetLastError / SetLastError); 0 at thread start.
uint32_t get_last_error();
void set_last_error(uint32_t code);

// Milliseconds since an arbitrary start, wrapping after about 49.7 days (GetTickCount).
uint32_t tick_count();

// Timeouts are in milliseconds; kWaitInfinite waits without limit. Results of waits on events,
// mutexes, threads, message queues and processes (Win32 numbers).
constexpr int kWaitInfinite = -1;
constexpr uint32_t WAIT_OBJECT_0 = 0;
constexpr uint32_t WAIT_ABANDONED = 0x80;
constexpr uint32_t WAIT_TIMEOUT = 258;
constexpr uint32_t WAIT_FAILED = 0xFFFFFFFF;
// What an exit code reads while a thread or process still runs.
constexpr int STILL_ACTIVE = 259;

// A recursive lock for one process (CRITICAL_SECTION). The owner may enter again; each enter needs
// its leave.
class CriticalSection
{
  public:
    void enter() { m_.lock(); }
    bool try_enter() { return m_.try_lock(); }
    void leave() { m_.unlock(); }

  private:
    std::recursive_mutex m_;
};

class CsLock
{
  public:
    explicit CsLock(CriticalSection& cs) : cs_(cs) { cs_.enter(); }
    ~CsLock() { cs_.leave(); }
    CsLock(const CsLock&) = delete;
    CsLock& operator=(const CsLock&) = delete;

  private:
    CriticalSection& cs_;
};

struct WaitNode;

// Something a thread can wait for: an Event, a Mutex, a thread's end, a message queue. A wait
// registers a node with each object it waits on; signalling an object wakes the registered nodes.
// Lock order: an object's lock, then a node's lock.
class Waitable
{
  public:
    Waitable() = default;
    Waitable(const Waitable&) = delete;
    Waitable& operator=(const Waitable&) = delete;
    virtual ~Waitable() = default;

  protected:
    friend uint32_t wait_for_multiple(Waitable* const* objects, size_t count, int timeout_ms);
    // Under lock_: whether the object is signalled; a successful wait consumes what it takes
    // (an auto-reset event's signal, a mutex's ownership).
    virtual bool try_take_locked() = 0;
    // Under lock_: wakes every registered wait so that it looks again.
    void wake_waiters_locked();

    mutable std::mutex lock_;

  private:
    std::vector<WaitNode*> waiters_;
};

// WaitForSingleObject / WaitForMultipleObjects (wait for any): WAIT_OBJECT_0 + index of the first
// signalled object (lowest index when several are), WAIT_TIMEOUT, or WAIT_FAILED for no objects.
uint32_t wait_for_single(Waitable& object, int timeout_ms);
uint32_t wait_for_multiple(Waitable* const* objects, size_t count, int timeout_ms);
uint32_t wait_for_any(std::initializer_list<Waitable*> objects, int timeout_ms);

// An event (CreateEvent): manual-reset stays set until reset(); auto-reset lets one wait through
// and resets itself.
class Event : public Waitable
{
  public:
    Event(bool manual_reset, bool initially_set) : manual_(manual_reset), set_(initially_set) {}
    void set();
    void reset();
    bool is_set() const;
    uint32_t wait(int timeout_ms) { return wait_for_single(*this, timeout_ms); }

  private:
    bool try_take_locked() override;
    const bool manual_;
    bool set_;
};

// A mutex (CreateMutex, unnamed): owned by one thread, which may take it again; release() by
// another thread fails with ERROR_NOT_OWNER. A thread that ends while owning it does not free it.
class Mutex : public Waitable
{
  public:
    explicit Mutex(bool initially_owned = false);
    uint32_t wait(int timeout_ms) { return wait_for_single(*this, timeout_ms); }
    bool release();

  private:
    bool try_take_locked() override;
    std::thread::id owner_;
    unsigned count_ = 0;
};

// Interlocked operations on plain 32-bit fields; each returns the new value, exchange and
// compare_exchange the old one.
inline int32_t interlocked_increment(int32_t& v)
{
    return std::atomic_ref<int32_t>(v).fetch_add(1) + 1;
}
inline int32_t interlocked_decrement(int32_t& v)
{
    return std::atomic_ref<int32_t>(v).fetch_sub(1) - 1;
}
inline int32_t interlocked_add(int32_t& v, int32_t d)
{
    return std::atomic_ref<int32_t>(v).fetch_add(d) + d;
}
inline int32_t interlocked_exchange(int32_t& v, int32_t n)
{
    return std::atomic_ref<int32_t>(v).exchange(n);
}
inline int32_t interlocked_compare_exchange(int32_t& v, int32_t n, int32_t expected)
{
    std::atomic_ref<int32_t>(v).compare_exchange_strong(expected, n);
    return expected;
}

} // namespace plat
