// Threads with a Win32-style id and a message queue per thread, so that one thread can post to
// another by id and a thread can wait for objects and its queue at once.
//
// A thread's queue exists from the first call on that thread to current_thread_id() or any message
// function (a Thread's body has one from its start) until the thread ends; posting to a thread
// without a queue fails with ERROR_INVALID_THREAD_ID.
#pragma once
#include "platform/sync.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace plat
{

using ThreadId = uint32_t; // never 0; not reused while the process runs

constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WM_APP = 0x8000;

struct Message {
    uint32_t message = WM_NULL;
    uintptr_t wparam = 0;
    intptr_t lparam = 0;
};

ThreadId current_thread_id();

// PostThreadMessage: queues the message for the thread; false (last error ERROR_INVALID_THREAD_ID)
// when no thread with that id has a queue.
bool post_thread_message(ThreadId thread, uint32_t message, uintptr_t wparam = 0, intptr_t lparam = 0);
// PostQuitMessage: WM_QUIT with the exit code as wparam, to the calling thread; it comes after
// every message already queued or posted later.
void post_quit_message(int exit_code);
// GetMessage: waits for the next message of the calling thread; 0 for WM_QUIT, else 1.
int get_message(Message& msg);
// PeekMessage: the next message if there is one, removed from the queue when `remove`.
bool peek_message(Message& msg, bool remove = true);
// DispatchMessage: thread messages have no window, so they go to the calling thread's handler, if
// it set one; without a handler the message is dropped.
void set_message_handler(std::function<void(const Message&)> handler);
void dispatch_message(const Message& msg);

// MsgWaitForMultipleObjects: WAIT_OBJECT_0 + i for the first signalled objects[i],
// WAIT_OBJECT_0 + count when the calling thread's queue holds a message, or WAIT_TIMEOUT.
uint32_t msg_wait_for_multiple(Waitable* const* objects, size_t count, int timeout_ms);
// Waits for `object` while taking the calling thread's messages one by one and dispatching them;
// WAIT_OBJECT_0 when the object is signalled, WAIT_TIMEOUT when timeout_ms passes first.
uint32_t wait_pumping_messages(Waitable& object, int timeout_ms);

class ThreadState;

// A thread running a body (CreateThread). start() may leave it suspended until resume(). The
// object may be destroyed while the thread runs: the thread goes on and cleans up after itself.
class Thread
{
  public:
    using Body = std::function<uint32_t()>;
    Thread();
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // False (last error ERROR_NOT_ENOUGH_MEMORY) when the system refuses a new thread, or when this
    // object already started one.
    bool start(Body body, bool suspended = false);
    bool resume();
    ThreadId id() const; // 0 before start
    uint32_t wait(int timeout_ms);
    Waitable& handle();    // signalled once the body has returned
    int exit_code() const; // STILL_ACTIVE until the body returns, then what it returned
    // Changes the thread's niceness by `delta` (a below-normal thread takes a positive delta).
    // False when refused or when the thread has ended.
    bool adjust_nice(int delta);

  private:
    std::shared_ptr<ThreadState> state_;
};

} // namespace plat
