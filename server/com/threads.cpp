/*
 * Each Thread starts a detached system thread when it is built, and that thread waits on a shared
 * gate until Resume opens it or the destructor abandons it. Once the gate is open, the procedure
 * runs OnStart, Run and OnFinish, then drops its own reference. OLECallThread sets its completion
 * event in OnFinish, and WaitPumpingMessages waits for that event. ThreadRef takes an extra
 * reference and resumes the thread.
 */
#include "server/com/threads.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "server/com/objmodel.h"
#include "server/support/exceptions.h"

namespace telvane::com
{

void AutoResetEvent::Set()
{
    std::lock_guard<std::mutex> guard(mutex_);
    set_ = true;
    cv_.notify_one();
}

void AutoResetEvent::Reset()
{
    std::lock_guard<std::mutex> guard(mutex_);
    set_ = false;
}

bool AutoResetEvent::Wait(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> guard(mutex_);
    if (timeoutMs == kInfinite)
        cv_.wait(guard, [this] { return set_; });
    else if (!cv_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return set_; }))
        return false;
    // Clearing the flag here makes each Set release one wait, and a Set made while nobody waits is
    // kept for the next Wait.
    set_ = false;
    return true;
}

// The start gate lives apart from the object, so a thread whose object was never resumed (its
// constructor failed further down) can end without touching it.
struct Thread::Gate {
    std::mutex mutex;
    std::condition_variable cv;
    enum { Waiting, Go, Abandoned } state = Waiting;
};

Thread::Thread() : gate_(std::make_shared<Gate>())
{
    try {
        std::thread(Procedure, gate_, this).detach();
    } catch (const std::system_error&) {
        throw HResultException(E_FAIL);
    }
    // The count is set only after the worker exists. This one reference belongs to the procedure,
    // which releases it after OnFinish.
    refs_ = 1;
}

Thread::~Thread()
{
    std::lock_guard<std::mutex> guard(gate_->mutex);
    if (gate_->state == Gate::Waiting) {
        gate_->state = Gate::Abandoned;
        gate_->cv.notify_all();
    }
}

void Thread::Release()
{
    if (--refs_ == 0)
        delete this;
}

void Thread::Resume()
{
    std::lock_guard<std::mutex> guard(gate_->mutex);
    if (gate_->state == Gate::Waiting) {
        gate_->state = Gate::Go;
        gate_->cv.notify_all();
    }
}

void Thread::Cancel()
{
    state_ = 3;
    OnStop();
}

void Thread::OnFinish()
{
    int running = 1;
    // Only state 1 becomes 2, so a 3 left by a raised exception or by Cancel stays 3.
    state_.compare_exchange_strong(running, 2);
}

void Thread::Procedure(std::shared_ptr<Gate> gate, Thread* self)
{
    {
        std::unique_lock<std::mutex> guard(gate->mutex);
        gate->cv.wait(guard, [&] { return gate->state != Gate::Waiting; });
        // Abandoned means the object is being destroyed, so self must not be touched.
        if (gate->state == Gate::Abandoned)
            return;
    }
    self->OnStart();
    self->state_ = 1;
    try {
        self->Run();
    } catch (...) {
        self->state_ = 3;
    }
    self->OnFinish();
    self->Release();
}

void OLECallThread::OnStart()
{
    Thread::OnStart();
}

void OLECallThread::OnFinish()
{
    completion_.Set();
    Thread::OnFinish();
}

void OLECallThread::WaitPumpingMessages()
{
    while (!completion_.Wait(timeoutMs_)) {
    }
}

ThreadRef::ThreadRef(Thread* t) : t_(t)
{
    t_->AddRef();
    t_->Resume();
}

ThreadRef::~ThreadRef()
{
    t_->Release();
    t_ = nullptr;
}

void WaitAlertable(AutoResetEvent& event, uint32_t timeoutMs)
{
    event.Wait(timeoutMs);
}

} // namespace telvane::com
