/*
 * Wraps external engine libraries and runs their Init calls off the caller's thread. EngineOf
 * creates an adapter for a system on first use and queues it when the library exports Init. One
 * detached thread drains the queue, and a translation that finds Init unfinished either waits for
 * it or takes the job over. Each call into the library tries the full pair id, then the short
 * form.
 */
#include "manager/core/engine_library.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace vyr
{

// Runs the engine libraries' Init calls one after another on a background thread, so that loading
// a library does not wait for its Init. A thread cannot be stopped safely, so an Init that is
// running when its library is withdrawn is left to finish: the queue holds its own reference to
// the adapter, and this library stays loaded while the thread may still run.
class EngineInitQueue
{
  public:
    static EngineInitQueue& Get()
    {
        // Never destroyed: a detached thread may still use it while the process ends.
        static EngineInitQueue* queue = new EngineInitQueue;
        // Allocated once and never freed, so the detached thread never sees it destroyed.
        return *queue;
    }

    void Add(std::shared_ptr<ExternalEngineDll> obj)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        list_.push_back(std::move(obj));
        // A single worker drains the list; when it is already running, queuing the object is
        // enough.
        if (running_)
            return;
        running_ = true;
        if (!pinned_) {
            Dl_info info;
            if (dladdr(reinterpret_cast<const void*>(&EngineOf), &info) && info.dli_fname)
                dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            pinned_ = true;
        }
        // Loop captures `this`; this is sound only because the queue is never destroyed.
        std::thread([this] { Loop(); }).detach();
    }

    void WaitReady(ExternalEngineDll* obj)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (current_.get() == obj) {
            // The object's Init is already running on the worker, so the caller blocks until Loop
            // clears current_ after that Init returns.
            ready_.wait(lock, [&] { return current_.get() != obj; });
            return;
        }
        auto it = std::find_if(list_.begin(), list_.end(), [&](const auto& p) { return p.get() == obj; });
        // Neither running nor queued: Init has already finished, or was never queued, and the
        // caller checks status itself.
        if (it == list_.end())
            return;
        std::shared_ptr<ExternalEngineDll> mine = *it;
        list_.erase(it);
        lock.unlock();
        // Init is taken off the queue and run on the caller's own thread, outside the lock,
        // instead of waiting its turn.
        mine->status_ = 2;
        mine->RunInit();
    }

    // True when the object's Init is running now (it then finishes on its own).
    bool Remove(ExternalEngineDll* obj)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        list_.erase(std::remove_if(list_.begin(), list_.end(), [&](const auto& p) { return p.get() == obj; }),
                    list_.end());
        // A running Init cannot be cancelled; the caller learns of it only so that it skips
        // Release.
        return current_.get() == obj;
    }

  private:
    void Loop()
    {
        // Below normal, like any background work of the library.
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 5);
        while (true) {
            std::shared_ptr<ExternalEngineDll> obj;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Clearing current_ and notifying at the top of each pass wakes any WaitReady
                // blocked on the Init just finished.
                current_.reset();
                ready_.notify_all();
                if (list_.empty()) {
                    // running_ is cleared under the lock before the thread exits, so a later Add
                    // starts a new thread.
                    running_ = false;
                    return;
                }
                obj = list_.front();
                list_.pop_front();
                obj->status_ = 2;
                current_ = obj;
            }
            obj->RunInit();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::shared_ptr<ExternalEngineDll>> list_;
    std::shared_ptr<ExternalEngineDll> current_;
    bool running_ = false;
    bool pinned_ = false;
};

namespace
{

int CallProgress(void* arg)
{
    // `arg` is the address of the caller's ProgressFn, passed through the library as void*.
    const ProgressFn* fn = static_cast<const ProgressFn*>(arg);
    if (!fn || !*fn)
        return 1;
    try {
        // A true result gives 1 and false gives 0; a missing function, or one that throws, gives
        // 1.
        return (*fn)() ? 1 : 0;
    } catch (...) {
        return 1;
    }
}

template <typename Call> int WithRetry(uint32_t pair, Call call)
{
    int rc = call(pair);
    // Retries only on a nonzero result: pair 0x00010009 is then tried again as 0x0109.
    return rc != 0 ? call(ShortPairId(pair)) : rc;
}

} // namespace

uint32_t ShortPairId(uint32_t pair)
{
    // The target byte stays low and the source byte moves to bits 8 to 15; only the low byte of
    // each LANGID survives.
    return (pair & 0xff) | ((pair >> 16) & 0xff) << 8;
}

ExternalEngineDll::ExternalEngineDll(const std::string& folder, const std::string& fileName) : folder_(folder)
{
    if (!module_.open(folder + "/" + plat::library_file_name(fileName))) {
        status_ = 1001;
        return;
    }
    using namespace std;
    translateFile_ = module_.function<decltype(translateFile_)>("TranslateFile");
    translateFileEx_ = module_.function<decltype(translateFileEx_)>("TranslateFileEx");
    getAvailDomains_ = module_.function<decltype(getAvailDomains_)>("GetAvailDomains");
    translateFileEx2_ = module_.function<decltype(translateFileEx2_)>("TranslateFileEx2");
    setStatusCB_ = module_.function<decltype(setStatusCB_)>("SetStatusCB");
    release_ = module_.function<decltype(release_)>("Release");
    // Without TranslateFile the library is closed at once, so the exports looked up above are not
    // used: Translate and Close test status first.
    if (!translateFile_) {
        module_.close();
        status_ = 1002;
        return;
    }
    init_ = module_.function<decltype(init_)>("Init");
    // No Init means the adapter is ready (3) at once; 1 asks EngineOf to queue it.
    status_ = init_ ? 1 : 3;
}

ExternalEngineDll::~ExternalEngineDll() = default;

void ExternalEngineDll::RunInit()
{
    int rc = 1;
    try {
        rc = init_ ? init_(folder_.c_str()) : 0;
    } catch (...) {
        rc = 1;
    }
    // An Init that threw counts as failed, the same as a nonzero result.
    status_ = rc == 0 ? 3 : 1003;
}

int ExternalEngineDll::Translate(uint32_t pair, const std::string& charset, const std::string& input,
                                 const std::string& output, const std::string& domains,
                                 const ProgressFn& progress)
{
    // Statuses 1001 to 1003 are final, so these adapters are refused without waiting.
    if (!translateFile_ || status_ >= 1000)
        return -90;
    // Status 1 or 2 means Init is queued or running; after WaitReady the status is rechecked,
    // because Init may have failed.
    if (status_ != 3) {
        EngineInitQueue::Get().WaitReady(this);
        if (status_ >= 1000)
            return -90;
    }
    void* arg = const_cast<ProgressFn*>(&progress);
    const char *cs = charset.c_str(), *in = input.c_str(), *out = output.c_str(), *dom = domains.c_str();
    try {
        // The richest export wins: Ex2 takes the progress callback per call, Ex takes it through
        // SetStatusCB, and plain TranslateFile takes neither domains nor progress.
        if (translateFileEx2_)
            return WithRetry(
                pair, [&](uint32_t p) { return translateFileEx2_(p, cs, in, out, dom, CallProgress, arg); });
        if (translateFileEx_) {
            if (setStatusCB_)
                setStatusCB_(CallProgress, arg);
            return WithRetry(pair, [&](uint32_t p) { return translateFileEx_(p, cs, in, out, dom); });
        }
        return WithRetry(pair, [&](uint32_t p) { return translateFile_(p, cs, in, out); });
    } catch (...) {
        return -911;
    }
}

int ExternalEngineDll::GetAvailDomains(uint32_t pair, std::vector<DomainEntry>& domains)
{
    if (!getAvailDomains_)
        return -90;
    constexpr int kCapacity = 64;
    std::vector<DomainEntry> buf(kCapacity);
    int count = 0;
    int rc = WithRetry(pair, [&](uint32_t p) {
        // count is reset before each attempt, because the first attempt may have changed it.
        count = kCapacity;
        return getAvailDomains_(p, buf.data(), &count);
    });
    // Any non-negative result is taken as success and replaces `domains`; on failure the caller's
    // vector is left untouched.
    if (rc >= 0) {
        // A library that claims more than it was given room for is held to the room.
        count = std::clamp(count, 0, kCapacity);
        buf.resize(static_cast<size_t>(count));
        for (DomainEntry& d : buf) {
            // Forces a terminator in case the library filled a field to the end.
            d.key[sizeof d.key - 1] = 0;
            d.name[sizeof d.name - 1] = 0;
        }
        domains = std::move(buf);
    }
    return rc;
}

void ExternalEngineDll::Close()
{
    if (closed_)
        return;
    // Set first, so a second Close does nothing, even when the first returned early.
    closed_ = true;
    if (EngineInitQueue::Get().Remove(this))
        return; // Init still running: the library goes when the thread lets go of it
    // Release is called only after a successful Init, or when there was no Init; adapters in other
    // states are left unreleased.
    if (release_ && status_ == 3)
        release_();
}

ExternalEngineDll& EngineOf(SystemRecord& s)
{
    if (!s.detail->engine) {
        auto engine = std::make_shared<ExternalEngineDll>(s.detail->location, s.parms.substr(1));
        // Only status 1 (Init pending) is queued; ready or failed adapters are stored as they are.
        if (engine->status() == 1)
            EngineInitQueue::Get().Add(engine);
        // The adapter sits in the shared SystemDetail, so every pair of the system uses the same
        // library.
        s.detail->engine = engine;
    }
    return *s.detail->engine;
}

void CVyrApp::LoadEngineDllDomains(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= systems.size())
        return;
    SystemRecord& s = systems[index];
    std::vector<DomainEntry> domains;
    // On failure the entry keeps its previous domains.
    if (EngineOf(s).GetAvailDomains(s.pairId, domains) >= 0)
        s.domains = std::move(domains);
}

} // namespace vyr
