// Threads and per-thread message queues.
#include "platform/thread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <sys/resource.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace plat
{

namespace
{

// Signalled while it holds a message; a wait does not take the message. A quit asked for with
// post_quit_message waits behind every queued message, as PostQuitMessage's does.
class MessageQueue : public Waitable
{
  public:
    // Appends the message and wakes any thread waiting on the queue.
    void post(const Message& m)
    {
        std::lock_guard<std::mutex> g(lock_);
        queue_.push_back(m);
        wake_waiters_locked();
    }
    // Sets a flag instead of queueing, so the quit is given out only after every queued message. A
    // second call before the quit is taken replaces the code.
    void post_quit(int exit_code)
    {
        std::lock_guard<std::mutex> g(lock_);
        quit_pending_ = true;
        quit_code_ = exit_code;
        wake_waiters_locked();
    }
    // Queued messages come first. The pending quit is given out as WM_QUIT with its code in
    // wparam. With remove false the caller only looks, and the queue is left as it was.
    bool pop(Message& m, bool remove)
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!queue_.empty()) {
            m = queue_.front();
            if (remove)
                queue_.pop_front();
            return true;
        }
        if (!quit_pending_)
            return false;
        m = Message{WM_QUIT, static_cast<uintptr_t>(quit_code_), 0};
        if (remove)
            quit_pending_ = false;
        return true;
    }

  private:
    // A wait only checks for content and takes nothing, so the thread must still call pop
    // afterwards.
    bool try_take_locked() override { return !queue_.empty() || quit_pending_; }
    std::deque<Message> queue_; // guarded by lock_
    bool quit_pending_ = false; // guarded by lock_
    int quit_code_ = 0;
};

// Every queue by its thread's id. Never destroyed: threads may still end during static destruction.
struct QueueRegistry {
    std::mutex m;
    std::unordered_map<ThreadId, std::shared_ptr<MessageQueue>> queues;
    // Starts at 1, so an id of 0 means no queue was made.
    std::atomic<ThreadId> next_id{1};
};
QueueRegistry& registry()
{
    static QueueRegistry* r = new QueueRegistry;
    return *r;
}

// Per-thread record. Its id and queue exist only after the first call to local() on that thread.
// At thread exit the destructor removes the queue from the registry, after which posts to that id
// fail.
struct LocalThread {
    ThreadId id = 0;
    std::shared_ptr<MessageQueue> queue;
    std::function<void(const Message&)> handler;
    ~LocalThread()
    {
        if (!id)
            return;
        QueueRegistry& r = registry();
        std::lock_guard<std::mutex> g(r.m);
        r.queues.erase(id);
    }
};
thread_local LocalThread t_local;

// Creates this thread's id and queue on first use and registers it, so a thread can receive posts
// only after it has called one of these functions.
LocalThread& local()
{
    if (!t_local.id) {
        QueueRegistry& r = registry();
        t_local.id = r.next_id.fetch_add(1);
        t_local.queue = std::make_shared<MessageQueue>();
        std::lock_guard<std::mutex> g(r.m);
        r.queues.emplace(t_local.id, t_local.queue);
    }
    return t_local;
}

} // namespace

ThreadId current_thread_id()
{
    return local().id;
}

// Looks up the queue under the registry lock and keeps a shared_ptr copy. The post happens after
// that lock is released, so a queue removed meanwhile stays valid for this post.
bool post_thread_message(ThreadId thread, uint32_t message, uintptr_t wparam, intptr_t lparam)
{
    std::shared_ptr<MessageQueue> q;
    {
        QueueRegistry& r = registry();
        std::lock_guard<std::mutex> g(r.m);
        auto it = r.queues.find(thread);
        if (it != r.queues.end())
            q = it->second;
    }
    if (!q) {
        set_last_error(ERROR_INVALID_THREAD_ID);
        return false;
    }
    q->post(Message{message, wparam, lparam});
    return true;
}

void post_quit_message(int exit_code)
{
    local().queue->post_quit(exit_code);
}

// The wait does not take the message, so the loop pops again after each wake-up. Returns 0 only
// for WM_QUIT.
int get_message(Message& msg)
{
    LocalThread& l = local();
    while (!l.queue->pop(msg, true))
        wait_for_single(*l.queue, kWaitInfinite);
    return msg.message == WM_QUIT ? 0 : 1;
}

bool peek_message(Message& msg, bool remove)
{
    return local().queue->pop(msg, remove);
}

void set_message_handler(std::function<void(const Message&)> handler)
{
    local().handler = std::move(handler);
}

void dispatch_message(const Message& msg)
{
    LocalThread& l = local();
    if (l.handler)
        l.handler(msg);
}

// The calling thread's queue is appended after the given objects, so WAIT_OBJECT_0 + count means a
// message is waiting.
uint32_t msg_wait_for_multiple(Waitable* const* objects, size_t count, int timeout_ms)
{
    if (count && !objects) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<Waitable*> all(objects, objects + count);
    all.push_back(local().queue.get());
    return wait_for_multiple(all.data(), all.size(), timeout_ms);
}

// A negative timeout means no limit, passed on as -1. Otherwise the time left is worked out again
// on each pass: with 20 ms and a message dispatched after 5 ms, the next wait gets about 15. One
// message is taken and dispatched for each wake-up the queue causes.
uint32_t wait_pumping_messages(Waitable& object, int timeout_ms)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    Waitable* obj = &object;
    while (true) {
        int left = -1;
        if (timeout_ms >= 0) {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            left = static_cast<int>(std::max<long long>(ms, 0));
        }
        uint32_t r = msg_wait_for_multiple(&obj, 1, left);
        if (r != WAIT_OBJECT_0 + 1)
            return r;
        Message m;
        if (peek_message(m, true))
            dispatch_message(m);
    }
}

// Shared by the Thread object and the running thread; whichever lets go last frees it.
class ThreadState : public Waitable
{
  public:
    Thread::Body body;
    std::atomic<ThreadId> id{0};
    std::atomic<pid_t> tid{0};
    Event started{true, false};
    Event resumed{true, false};
    bool launched = false;
    bool done = false;       // guarded by lock_
    int exit = STILL_ACTIVE; // guarded by lock_

    void finish(uint32_t code)
    {
        std::lock_guard<std::mutex> g(lock_);
        exit = static_cast<int>(code);
        done = true;
        wake_waiters_locked();
    }
    bool finished() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return done;
    }
    int exit_code() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return exit;
    }

  private:
    bool try_take_locked() override { return done; }
};

Thread::Thread() : state_(std::make_shared<ThreadState>()) {}
Thread::~Thread() = default;

// Refuses a second start or an empty body. The new thread holds its own reference to the state, so
// the state outlives this object if needed. It records its ids, signals started, then blocks on
// resumed before running the body. A failure to create the thread becomes ERROR_NOT_ENOUGH_MEMORY.
bool Thread::start(Body body, bool suspended)
{
    if (state_->launched || !body) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return false;
    }
    state_->body = std::move(body);
    try {
        std::thread t([st = state_] {
            st->id = current_thread_id();
            st->tid = ::gettid();
            st->started.set();
            st->resumed.wait(kWaitInfinite);
            uint32_t code = st->body();
            st->body = nullptr; // what the body captured goes now, not with the last reference
            st->finish(code);
        });
        t.detach();
    } catch (const std::system_error&) {
        state_->body = nullptr;
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    state_->launched = true;
    state_->started.wait(kWaitInfinite); // so that id() is known when start returns
    if (!suspended)
        state_->resumed.set();
    return true;
}

// resumed is manual-reset, so calling resume again is harmless.
bool Thread::resume()
{
    if (!state_->launched)
        return false;
    state_->resumed.set();
    return true;
}

ThreadId Thread::id() const
{
    return state_->id;
}

uint32_t Thread::wait(int timeout_ms)
{
    if (!state_->launched)
        return WAIT_FAILED;
    return wait_for_single(*state_, timeout_ms);
}

Waitable& Thread::handle()
{
    return *state_;
}

int Thread::exit_code() const
{
    return state_->exit_code();
}

// getpriority may rightly return -1, so errno is cleared first and checked afterwards to tell a
// failure apart. PRIO_PROCESS with a thread id acts on that one thread.
bool Thread::adjust_nice(int delta)
{
    pid_t tid = state_->tid;
    if (!tid || state_->finished())
        return false;
    errno = 0;
    int cur = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno)
        return false;
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), cur + delta) == 0;
}

} // namespace plat
