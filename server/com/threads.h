// Worker threads and waiting. A Thread is created suspended with one reference that belongs to its
// procedure; a ThreadRef takes a second reference and resumes it; whichever side drops the last
// reference deletes the object, so it outlives both the wait and the worker.
//
// States: 0 created -> 1 running (the procedure began Run) -> 2 finished, or 3 when Run raised an
// exception or Cancel was called during the run.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace telvane::com
{

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

class AutoResetEvent
{
  public:
    AutoResetEvent() = default;
    void Set();
    void Reset();
    // Waits for the event and consumes it; false at the timeout (kInfinite waits for ever).
    bool Wait(uint32_t timeoutMs = kInfinite);

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
};

class Thread
{
  public:
    // Raises HResultException(E_FAIL) when no thread can be made.
    Thread();
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void AddRef() { ++refs_; }
    void Release();
    void Resume();
    virtual void Cancel();
    int State() const { return state_.load(); }

  protected:
    virtual void Run() = 0;
    virtual void OnStop() {}
    virtual void OnStart() {}
    virtual void OnFinish();

  private:
    struct Gate;
    static void Procedure(std::shared_ptr<Gate> gate, Thread* self);

    std::shared_ptr<Gate> gate_;
    std::atomic<int32_t> refs_{0};
    std::atomic<int> state_{0};
};

// A worker that signals its completion event once Run is over, whatever happened in it.
class OLECallThread : public Thread
{
  public:
    explicit OLECallThread(uint32_t timeoutMs) : timeoutMs_(timeoutMs) {}
    // Waits for the completion event; a finite timeout only restarts the wait.
    void WaitPumpingMessages();
    AutoResetEvent& Completion() { return completion_; }

  protected:
    void OnStart() override;
    void OnFinish() override;

  private:
    AutoResetEvent completion_;
    uint32_t timeoutMs_;
};

class ThreadRef
{
  public:
    explicit ThreadRef(Thread* t);
    ~ThreadRef();
    ThreadRef(const ThreadRef&) = delete;
    ThreadRef& operator=(const ThreadRef&) = delete;
    Thread* get() const { return t_; }

  private:
    Thread* t_;
};

// Returns when the event is set or at the timeout.
void WaitAlertable(AutoResetEvent& event, uint32_t timeoutMs);

} // namespace telvane::com
