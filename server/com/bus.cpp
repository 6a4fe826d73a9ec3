/*
 * Serves translation engines on the session bus. A factory object creates engines and exports each
 * one at a path of its own. Each engine method checks the caller and the request size on the bus
 * thread, then runs the engine on a detached thread. Sources and sinks named by the caller are
 * reached back over a connection of the run's own. One mutex guards the engines, the per-client
 * reference counts, the server locks and the stops of running calls, and all of these are undone
 * for a client when the bus reports its name gone. Serve sets everything up, runs the module loop,
 * and tears down only after every detached call has ended.
 */
#include "server/com/bus.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "server/com/engine_object.h"
#include "server/com/memory_pair.h"
#include "server/com/registration.h"
#include "server/com/runs.h"
#include "server/support/text.h"

namespace telvane::com
{
namespace
{
using ObjectRef = sdbus::Struct<std::string, sdbus::ObjectPath>;

std::u16string Wide(const std::string& utf8)
{
    return NarrowToWide(utf8, 65001);
}

std::string Utf8(std::u16string_view text)
{
    return WideToNarrow(text, 65001);
}

sdbus::Error Failure(HRESULT hr, const char* what)
{
    char text[80];
    // snprintf cuts a long `what` so the whole text fits in 80 bytes.
    std::snprintf(text, sizeof text, "%s failed with 0x%08X", what, unsigned(hr));
    return sdbus::Error("KerrovaEngineLib.Error.Failed", text);
}

// What one run knows of its host: once a call to its source or sink went unanswered (a timeout,
// or the host left the bus), every later one fails at once and the run fails.
struct HostState {
    // Shared by the source and the sink of one run, so a sink that timed out also stops further
    // reads from the source. It is set and never cleared.
    std::atomic<bool> silent{false};
};

// Errors that are no answer from the host itself.
bool IsNoAnswer(const sdbus::Error& e)
{
    // Only these names mark the host as silent. Any other error, such as one the host method
    // itself returns, fails just that call.
    static const char* const kNames[] = {
        "org.freedesktop.DBus.Error.NoReply",        "org.freedesktop.DBus.Error.Timeout",
        "org.freedesktop.DBus.Error.TimedOut",       "org.freedesktop.DBus.Error.ServiceUnknown",
        "org.freedesktop.DBus.Error.NameHasNoOwner", "org.freedesktop.DBus.Error.Disconnected",
    };
    for (const char* name : kNames)
        if (e.getName() == name)
            return true;
    return false;
}

// A host object reached over the bus. The connection is the run's own, used only by its worker.
class HostProxy
{
  public:
    // proxy_ is built from *connection_ after the move, which works only because connection_ is
    // declared first. The same order destroys the proxy before its connection.
    HostProxy(std::shared_ptr<sdbus::IConnection> connection, const std::string& owner,
              const std::string& path, std::shared_ptr<HostState> state)
        : connection_(std::move(connection)), proxy_(sdbus::createProxy(*connection_, owner, path)),
          state_(std::move(state))
    {
    }
    // Runs one call to the host; E_FAIL when it fails or the host is known to be silent.
    template <typename Call> HRESULT Run(Call call)
    {
        // Once the host is silent no call is attempted, so a stalled run costs one timeout, not
        // one per chunk.
        if (state_->silent)
            return E_FAIL;
        try {
            call(*proxy_);
            return S_OK;
        } catch (const sdbus::Error& e) {
            if (IsNoAnswer(e))
                state_->silent = true;
            return E_FAIL;
        } catch (...) {
            return E_FAIL;
        }
    }

  private:
    std::shared_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IProxy> proxy_;
    std::shared_ptr<HostState> state_;
};

std::chrono::milliseconds HostCallTimeout()
{
    // An administrator (or a test) may shorten the wait for a host.
    const char* ms = std::getenv("TELVANE_HOST_CALL_TIMEOUT_MS");
    // A value atol cannot read gives 0, and 0 or less falls back to kHostCallTimeout. For example,
    // "250" gives 250 ms. The variable is read again on every host call.
    long v = ms ? std::atol(ms) : 0;
    return v > 0 ? std::chrono::milliseconds(v) : std::chrono::milliseconds(kHostCallTimeout);
}

// What one request may carry: the engine takes no more, and a caller cannot make the server hold
// more on its behalf.
constexpr size_t kMaxOptionsBytes = 64 * 1024;
constexpr size_t kMaxTextBytes = 32 * 1024 * 1024;
constexpr size_t kMaxInvokeArguments = 8;

void CheckSize(const char* what, size_t size, size_t limit)
{
    // The check runs in the handler, so an oversized request is refused before any thread or
    // engine work starts.
    if (size > limit)
        throw sdbus::Error("KerrovaEngineLib.Error.TooLarge",
                           std::string(what) + " holds " + std::to_string(size) +
                               " bytes; a request takes at most " + std::to_string(limit));
}

template <typename Base> class BusHostObject : public UndescribedDispatch<Base>
{
  public:
    // refs_ starts at 0, so whoever creates the object must AddRef it. HostObject does this before
    // handing it out.
    BusHostObject(std::shared_ptr<HostProxy> proxy, const IID& own) : proxy_(std::move(proxy)), own_(own) {}
    virtual ~BusHostObject() = default;
    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        // Every accepted IID gets the same Base pointer, because the object implements only one
        // interface besides IUnknown and IDispatch.
        if (!(iid == IID_IUnknown) && !(iid == IID_IDispatch) && !(iid == own_))
            return E_NOINTERFACE;
        this->AddRef();
        *object = static_cast<Base*>(this);
        return S_OK;
    }
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override
    {
        uint32_t n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }

  protected:
    std::shared_ptr<HostProxy> proxy_;

  private:
    IID own_;
    std::atomic<uint32_t> refs_{0};
};

class BusSource final : public BusHostObject<ITranslationSource>
{
  public:
    explicit BusSource(std::shared_ptr<HostProxy> p) : BusHostObject(std::move(p), IID_ITranslationSource) {}
    HRESULT ReadText(BSTR* text) override
    {
        if (!text)
            return E_POINTER;
        // The host sends UTF-8. It is widened before it goes into the BSTR.
        std::string chunk;
        HRESULT hr = proxy_->Run([&](sdbus::IProxy& p) {
            p.callMethod("ReadText")
                .onInterface(kSourceInterface)
                .withTimeout(HostCallTimeout())
                .storeResultsTo(chunk);
        });
        if (Failed(hr))
            return hr; // an error, a timeout, or a host that left the bus
        *text = SysAllocString(Wide(chunk));
        // A null BSTR from the allocation is reported as E_OUTOFMEMORY.
        return *text ? S_OK : E_OUTOFMEMORY;
    }
};

class BusSink final : public BusHostObject<ITranslationSink>
{
  public:
    explicit BusSink(std::shared_ptr<HostProxy> p) : BusHostObject(std::move(p), IID_ITranslationSink) {}
    HRESULT WriteText(BSTR text) override
    {
        return proxy_->Run([&](sdbus::IProxy& p) {
            p.callMethod("WriteText")
                .onInterface(kSinkInterface)
                .withTimeout(HostCallTimeout())
                .withArguments(Utf8(BstrText(text)));
        });
    }
    HRESULT Finished(int32_t ok) override
    {
        return proxy_->Run([&](sdbus::IProxy& p) {
            p.callMethod("Finished")
                .onInterface(kSinkInterface)
                .withTimeout(HostCallTimeout())
                .withArguments(ok);
        });
    }
};

class Server
{
  public:
    int Serve();

  private:
    struct Engine {
        ComPtr<IBrevantTranslationEngine> object;
        std::unique_ptr<sdbus::IObject> bus;
        // The engine is dropped once this map is empty, whether through Release or because its
        // clients left the bus.
        std::map<std::string, int> refs; // client unique name -> references it holds
    };

    void CheckCaller(sdbus::IObject& object);
    sdbus::ObjectPath CreateInstance();
    void LockServer(bool lock);
    void Release(const std::string& path);
    void ClientLeft(const std::string& name);
    void DropEngine(std::map<std::string, Engine>::iterator it);
    void ExportEngine(const std::string& path);
    ComPtr<IBrevantTranslationEngine> Find(const std::string& path);
    // Runs `work` on a thread of its own, so the bus keeps serving while the engine works; the
    // engine runs it starts end when `stop` is set.
    template <typename... R, typename Work>
    void Detach(sdbus::Result<R...>&& result, Work work, CallStop stop = nullptr);
    // A stop for a call of `caller`, set when the caller leaves the bus. Called in the call's
    // handler, before the bus can tell of the caller's leaving.
    CallStop StopWhenGone(const std::string& caller);
    IDispatch* HostObject(const ObjectRef& ref, const std::string& caller, bool source,
                          std::shared_ptr<sdbus::IConnection>& connection,
                          const std::shared_ptr<HostState>& state);

    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> factory_;
    std::mutex mutex_; // guards engines_, locks_, graveyard_, calls_
    std::map<std::string, Engine> engines_;
    std::map<std::string, int> locks_;
    std::vector<std::unique_ptr<sdbus::IObject>> graveyard_; // unexported outside their own handlers
    // Unexports the dropped objects once no call is at work: a call's reply still reads its
    // object. Called with mutex_ held.
    void BuryDropped()
    {
        // Called from CreateInstance and ClientLeft. While any detached call runs, dropped objects
        // stay in the graveyard until a later call of either.
        if (calls_ == 0)
            graveyard_.clear();
    }
    // Held weakly, so the stop of a finished call simply expires. StopWhenGone prunes such
    // entries.
    std::multimap<std::string, std::weak_ptr<std::atomic<bool>>> stops_; // by caller; guarded by mutex_
    std::condition_variable callsDone_;
    int calls_ = 0;
    // Only ever increases, so an engine path is not reused while the server runs.
    uint64_t next_ = 0;
    // Also forced to true at shutdown, which releases the idle thread from its wait.
    bool everCreated_ = false;
};

void Server::CheckCaller(sdbus::IObject& object)
{
    // The current message exists only inside a handler on the bus thread, so every method checks
    // its caller before it calls Detach.
    const sdbus::Message* message = object.getCurrentlyProcessedMessage();
    uid_t uid;
    try {
        uid = message->getCredsUid();
    } catch (const sdbus::Error&) {
        // A caller whose credentials cannot be read is refused, not let through.
        throw sdbus::Error("org.freedesktop.DBus.Error.AccessDenied", "the caller's user is unknown");
    }
    if (uid != ::geteuid())
        throw sdbus::Error("org.freedesktop.DBus.Error.AccessDenied",
                           "only the server's own user may call it");
}

ComPtr<IBrevantTranslationEngine> Server::Find(const std::string& path)
{
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = engines_.find(path);
    if (it == engines_.end())
        throw sdbus::Error("org.freedesktop.DBus.Error.UnknownObject", "the object was released");
    // A copy of the reference is returned, so a detached call keeps the engine alive even if
    // Release drops it meanwhile.
    return it->second.object;
}

CallStop Server::StopWhenGone(const std::string& caller)
{
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard<std::mutex> guard(mutex_);
    // Expired stops are pruned on each call, so stops_ does not grow with every request from a
    // long-lived client.
    for (auto it = stops_.begin(); it != stops_.end();)
        it = it->second.expired() ? stops_.erase(it) : std::next(it);
    stops_.emplace(caller, stop);
    return stop;
}

template <typename... R, typename Work>
void Server::Detach(sdbus::Result<R...>&& result, Work work, CallStop stop)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Counted before the thread starts, so Serve's wait for calls_ == 0 cannot miss a call
        // that is about to begin.
        ++calls_;
    }
    std::thread([this, result = std::move(result), work = std::move(work), stop = std::move(stop)]() mutable {
        // The stop is set as the current call of the worker thread and cleared again before the
        // count drops.
        SetCurrentCall(std::move(stop));
        {
            // The call's message and the work's objects go before the count does: once it is
            // zero the server may close its connection, and a message freed after that crashes.
            sdbus::Result<R...> call = std::move(result);
            Work job = std::move(work);
            // A reply that cannot be sent (the bus or the caller went away) has nobody to tell.
            try {
                // The job sends its own reply. A thrown sdbus::Error becomes the error reply, and
                // any other exception becomes a generic failure.
                job(call);
            } catch (const sdbus::Error& e) {
                try {
                    call.returnError(e);
                } catch (...) {
                }
            } catch (...) {
                try {
                    call.returnError(Failure(E_FAIL, "the call"));
                } catch (...) {
                }
            }
        }
        SetCurrentCall(nullptr);
        std::lock_guard<std::mutex> guard(mutex_);
        // The last call to finish wakes Serve's shutdown wait.
        if (--calls_ == 0)
            callsDone_.notify_all();
    }).detach();
}

IDispatch* Server::HostObject(const ObjectRef& ref, const std::string& caller, bool source,
                              std::shared_ptr<sdbus::IConnection>& connection,
                              const std::shared_ptr<HostState>& state)
{
    // An empty bus name means the object belongs to the caller itself.
    const std::string& owner = std::get<0>(ref).empty() ? caller : std::get<0>(ref);
    const std::string& path = std::get<1>(ref);
    // An empty path or "/" names no host object, and the engine is given a null pointer.
    if (path.empty() || path == "/")
        return nullptr;
    // The connection is created on first use and returned through the reference, so the source and
    // sink of one run share it.
    if (!connection)
        connection = sdbus::createSessionBusConnection();
    auto proxy = std::make_shared<HostProxy>(connection, owner, path, state);
    IDispatch* object = source ? static_cast<IDispatch*>(new BusSource(proxy)) : new BusSink(proxy);
    object->AddRef();
    return object;
}

// Called only from CreateInstance, which holds mutex_; that lock covers the write to engines_ at
// the end.
void Server::ExportEngine(const std::string& path)
{
    auto object = sdbus::createObject(*connection_, path);
    sdbus::IObject* bus = object.get();

    bus->registerMethod("Features")
        .onInterface(kEngineInterface)
        .withInputParamNames("curOptions")
        .withOutputParamNames("features")
        .implementedAs([this, bus, path](sdbus::Result<std::string>&& result, std::string options) {
            CheckCaller(*bus);
            CheckSize("the options text", options.size(), kMaxOptionsBytes);
            auto engine = Find(path);
            // The work captures the engine and options by value, because after Detach the
            // handler's arguments and bus message are gone. Features gets no stop, so it runs to
            // its end even if the caller leaves.
            Detach(std::move(result), [engine, options](sdbus::Result<std::string>& r) {
                Bstr in(Wide(options)), out;
                HRESULT hr = engine->get_Features(in.get(), out.out());
                if (Failed(hr))
                    throw Failure(hr, "Features");
                r.returnResults(Utf8(out.text()));
            });
        });
    // One handler is built for each method. `name` is a string literal, so the captured pointer
    // stays valid in the detached work.
    auto translate = [this, bus, path](const char* name, bool scan) {
        return [this, bus, path, name, scan](sdbus::Result<>&& result, std::string options, ObjectRef source,
                                             ObjectRef sink) {
            CheckCaller(*bus);
            CheckSize("the options text", options.size(), kMaxOptionsBytes);
            auto engine = Find(path);
            // The sender is read here, because the detached work has no current message to ask.
            std::string caller = bus->getCurrentlyProcessedMessage()->getSender();
            CallStop stop = StopWhenGone(caller);
            Detach(
                std::move(result),
                [this, engine, options, source, sink, caller, name, scan](sdbus::Result<>& r) {
                    std::shared_ptr<sdbus::IConnection> connection;
                    auto host = std::make_shared<HostState>();
                    // The sink's call reuses the connection that the source's call created, and
                    // both report to the same `host`.
                    ComPtr<IDispatch> src(HostObject(source, caller, true, connection, host), false);
                    ComPtr<IDispatch> snk(HostObject(sink, caller, false, connection, host), false);
                    Bstr in(Wide(options));
                    HRESULT hr = scan ? engine->ScanSentences(in.get(), src.get(), snk.get())
                                      : engine->Translate(in.get(), src.get(), snk.get());
                    if (Failed(hr))
                        throw Failure(hr, name);
                    // The run ended early: what the sink holds is not the whole translation.
                    if (host->silent)
                        throw sdbus::Error("KerrovaEngineLib.Error.HostNotAnswering",
                                           "the caller's source or sink did not answer; the run was stopped");
                    r.returnResults();
                },
                stop);
        };
    };
    bus->registerMethod("Translate")
        .onInterface(kEngineInterface)
        .withInputParamNames("options", "translationSource", "translationSink")
        .implementedAs(translate("Translate", false));
    bus->registerMethod("ScanSentences")
        .onInterface(kEngineInterface)
        .withInputParamNames("options", "translationSource", "translationSink")
        .implementedAs(translate("ScanSentences", true));
    bus->registerMethod("TranslateText")
        .onInterface(kEngineInterface)
        .withInputParamNames("options", "source")
        .withOutputParamNames("translation")
        .implementedAs(
            [this, bus, path](sdbus::Result<std::string>&& result, std::string options, std::string text) {
                CheckCaller(*bus);
                CheckSize("the options text", options.size(), kMaxOptionsBytes);
                CheckSize("the source text", text.size(), kMaxTextBytes);
                auto engine = Find(path);
                CallStop stop = StopWhenGone(bus->getCurrentlyProcessedMessage()->getSender());
                Detach(
                    std::move(result),
                    [engine, options, text](sdbus::Result<std::string>& r) {
                        Bstr in(Wide(options)), source(Wide(text)), out;
                        HRESULT hr = engine->TranslateText(in.get(), source.get(), out.out());
                        if (Failed(hr))
                            throw Failure(hr, "TranslateText");
                        r.returnResults(Utf8(out.text()));
                    },
                    stop);
            });
    bus->registerMethod("AlternateWords")
        .onInterface(kEngineInterface)
        .withInputParamNames("options", "currentTranslation")
        .withOutputParamNames("alternates")
        .implementedAs([this, bus, path](std::string, std::string) {
            CheckCaller(*bus);
            // Find only confirms that the object still exists; the result is always an empty
            // string.
            Find(path);
            return std::string();
        });
    bus->registerMethod("SetAlternateWord")
        .onInterface(kEngineInterface)
        .withInputParamNames("options", "currentTranslation", "alternativeToUse")
        .withOutputParamNames("newTranslation")
        .implementedAs([this, bus, path](std::string, std::string, std::string) {
            CheckCaller(*bus);
            Find(path);
            return std::string();
        });
    bus->registerMethod("Invoke")
        .onInterface(kEngineInterface)
        .withInputParamNames("dispid", "arguments")
        .withOutputParamNames("result")
        .implementedAs([this, bus, path](sdbus::Result<sdbus::Variant>&& result, int32_t dispid,
                                         std::vector<sdbus::Variant> args) {
            CheckCaller(*bus);
            auto engine = Find(path);
            // The argument count is checked before any conversion, and the total size once all
            // arguments are known strings.
            if (args.size() > kMaxInvokeArguments)
                throw sdbus::Error("KerrovaEngineLib.Error.TooManyArguments",
                                   std::to_string(args.size()) + " arguments; a member takes at most " +
                                       std::to_string(kMaxInvokeArguments));
            // Only members whose arguments are all strings can be reached this way.
            std::vector<std::string> texts;
            size_t total = 0;
            for (const sdbus::Variant& v : args) {
                if (!v.containsValueOfType<std::string>())
                    throw Failure(DISP_E_TYPEMISMATCH, "Invoke");
                texts.push_back(v.get<std::string>());
                total += texts.back().size();
            }
            CheckSize("the arguments", total, kMaxTextBytes + kMaxOptionsBytes);
            CallStop stop = StopWhenGone(bus->getCurrentlyProcessedMessage()->getSender());
            Detach(
                std::move(result),
                [engine, dispid, texts](sdbus::Result<sdbus::Variant>& r) {
                    std::vector<VARIANT> params(texts.size());
                    for (size_t i = 0; i < texts.size(); ++i) {
                        // DISPPARAMS holds arguments last to first. For texts {"a","b"}, params[1]
                        // is "a" and params[0] is "b".
                        params[texts.size() - 1 - i].vt = VT_BSTR;
                        params[texts.size() - 1 - i].bstrVal = SysAllocString(Wide(texts[i]));
                    }
                    DISPPARAMS dp{params.data(), uint32_t(params.size())};
                    VARIANT out;
                    const MemberInfo* member = EngineTypeInfo()->GetMember(dispid);
                    // The dispatch kind comes from the type info; an unknown dispid is tried as a
                    // method.
                    HRESULT hr = engine->Invoke(dispid, member ? member->kind : DISPATCH_METHOD, &dp, &out);
                    for (VARIANT& v : params)
                        VariantClear(v);
                    // Only a BSTR result is passed back; any other type becomes an empty string.
                    std::string text = out.vt == VT_BSTR ? Utf8(BstrText(out.bstrVal)) : std::string();
                    VariantClear(out);
                    if (Failed(hr))
                        throw Failure(hr, "Invoke");
                    r.returnResults(sdbus::Variant(text));
                },
                stop);
        });
    bus->registerMethod("Release").onInterface(kEngineInterface).implementedAs([this, bus, path]() {
        CheckCaller(*bus);
        std::string caller = bus->getCurrentlyProcessedMessage()->getSender();
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = engines_.find(path);
        // A caller that holds no reference to this engine cannot release it for another client.
        if (it == engines_.end() || it->second.refs[caller] == 0)
            throw sdbus::Error("org.freedesktop.DBus.Error.UnknownObject",
                               "the caller holds no reference to it");
        if (--it->second.refs[caller] == 0)
            it->second.refs.erase(caller);
        // The last reference from any client drops the engine.
        if (it->second.refs.empty())
            DropEngine(it);
    });
    object->finishRegistration();
    // This creates the map entry; CreateInstance fills in the engine and the first reference right
    // after.
    engines_[path].bus = std::move(object);
}

// Called with mutex_ held. The bus object may be the one whose handler runs now, so it is
// unexported later; the engine's reference goes now (a running call keeps its own).
void Server::DropEngine(std::map<std::string, Engine>::iterator it)
{
    // The bus object is moved to the graveyard and not destroyed, because the handler running now
    // may belong to it.
    graveyard_.push_back(std::move(it->second.bus));
    // The engine reference moves to a local, so it is released when this function returns, after
    // the erase.
    ComPtr<IBrevantTranslationEngine> object = std::move(it->second.object);
    engines_.erase(it);
}

sdbus::ObjectPath Server::CreateInstance()
{
    CheckCaller(*factory_);
    std::string caller = factory_->getCurrentlyProcessedMessage()->getSender();
    std::lock_guard<std::mutex> guard(mutex_);
    // Each new request is a chance to unexport objects dropped earlier.
    BuryDropped();
    ComPtr<IBrevantTranslationEngine> engine;
    // The engine is created before anything is exported, so a failure leaves no entry and no path.
    HRESULT hr = ExeModule::Instance().CreateInstance(CLSID_TranslationEngine, IID_IBrevantTranslationEngine,
                                                      engine.out());
    if (Failed(hr))
        throw Failure(hr, "CreateInstance");
    everCreated_ = true;
    // The first engine gets kFactoryPath + "/1", the next "/2", and so on.
    std::string path = std::string(kFactoryPath) + "/" + std::to_string(++next_);
    ExportEngine(path);
    Engine& entry = engines_[path];
    entry.object = std::move(engine);
    entry.refs[caller] = 1;
    return sdbus::ObjectPath(path);
}

void Server::LockServer(bool lock)
{
    CheckCaller(*factory_);
    std::string caller = factory_->getCurrentlyProcessedMessage()->getSender();
    std::lock_guard<std::mutex> guard(mutex_);
    if (lock) {
        // Each lock is counted per caller, so ClientLeft can undo exactly the locks of a client
        // that left.
        ExeModule::Instance().Lock();
        ++locks_[caller];
    } else if (locks_[caller] > 0) {
        if (--locks_[caller] == 0)
            locks_.erase(caller);
        ExeModule::Instance().Unlock();
    }
}

void Server::ClientLeft(const std::string& name)
{
    std::lock_guard<std::mutex> guard(mutex_);
    BuryDropped();
    // Its calls have nobody to answer: their engine runs end and their chunks go.
    auto [first, last] = stops_.equal_range(name);
    // The stops are set first, so the client's running engine calls can end while its engines are
    // dropped below.
    for (auto it = first; it != last; ++it)
        if (auto stop = it->second.lock())
            *stop = true;
    stops_.erase(first, last);
    for (auto it = engines_.begin(); it != engines_.end();) {
        // The next iterator is taken first, because DropEngine erases the current one.
        auto next = std::next(it);
        it->second.refs.erase(name);
        if (it->second.refs.empty())
            DropEngine(it);
        it = next;
    }
    auto lock = locks_.find(name);
    if (lock != locks_.end()) {
        int n = lock->second;
        locks_.erase(lock);
        // One Unlock for each lock still held. For example, a client that locked twice and left
        // without unlocking gives two.
        while (n-- > 0)
            ExeModule::Instance().Unlock();
    }
}

int Server::Serve()
{
    ExeModule& module = ExeModule::Instance();
    ClassFactory factory(&TranslationEngine::Create);
    // The class object is registered before the bus name is taken, so a CreateInstance that
    // arrives at once can be served.
    module.RegisterClassObject(CLSID_TranslationEngine, &factory);
    try {
        connection_ = sdbus::createSessionBusConnection(kBusName);
    } catch (const sdbus::Error& e) {
        std::fprintf(stderr, "Telvane: cannot own %s on the session bus: %s\n", kBusName,
                     e.getMessage().c_str());
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            std::fprintf(stderr,
                         "Telvane: there is no session bus here (DBUS_SESSION_BUS_ADDRESS is not set): start "
                         "it inside a desktop session or under dbus-run-session\n");
        module.RevokeClassObjects();
        return 1;
    }
    // The bus can go away while we set up as much as later (the name is already ours, so a caller
    // may be watching): that ends the server the same quiet way.
    try {
        factory_ = sdbus::createObject(*connection_, kFactoryPath);
        factory_->registerMethod("CreateInstance")
            .onInterface(kFactoryInterface)
            .withOutputParamNames("object")
            .implementedAs([this]() { return CreateInstance(); });
        factory_->registerMethod("LockServer")
            .onInterface(kFactoryInterface)
            .withInputParamNames("lock")
            .implementedAs([this](bool lock) { LockServer(lock); });
        factory_->finishRegistration();
        connection_->addMatch(
            "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
            "member='NameOwnerChanged'",
            [this](sdbus::Message& message) {
                std::string name, oldOwner, newOwner;
                message >> name >> oldOwner >> newOwner;
                // An empty new owner after a non-empty old one means the name lost its owner.
                // Names that gain an owner are ignored.
                if (newOwner.empty() && !oldOwner.empty())
                    ClientLeft(name);
            },
            sdbus::floating_slot);
    } catch (const sdbus::Error&) {
        // The factory object is reset before the connection it was created on.
        factory_.reset();
        connection_.reset();
        module.RevokeClassObjects();
        return 0;
    }
    // A bus that goes away (its daemon ended) ends the loop with an error: then nobody can call us
    // any more, so the server stops instead of dying on an uncaught exception.
    std::thread loop([this, &module] {
        try {
            connection_->enterEventLoop();
        } catch (const sdbus::Error&) {
            module.PostQuit();
        }
    });

    // Started by activation but never asked for an object: nothing would ever end it.
    std::thread idle([this, &module] {
        std::unique_lock<std::mutex> guard(mutex_);
        // Returns false only when kIdleStartTimeout passes with no engine ever created.
        if (!callsDone_.wait_for(guard, kIdleStartTimeout, [this] { return everCreated_; }))
            module.PostQuit();
    });
    module.RunServeLoop();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Forced to true so the idle thread leaves its wait at once rather than at its timeout.
        everCreated_ = true;
        callsDone_.notify_all();
    }
    idle.join();
    try {
        // The name is released first, so new callers cannot reach the server by name while running
        // calls finish.
        connection_->releaseName(kBusName);
    } catch (const sdbus::Error&) {
    }
    {
        std::unique_lock<std::mutex> guard(mutex_);
        // Detached calls use connection_ and their engines, so nothing is torn down until every
        // one has ended.
        callsDone_.wait(guard, [this] { return calls_ == 0; });
    }
    try {
        connection_->leaveEventLoop();
    } catch (const sdbus::Error&) {
    }
    // leaveEventLoop makes the loop thread return, so this join completes.
    loop.join();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Dropped bus objects go first, then the remaining engines and their bus objects, all
        // before the factory and the connection are reset.
        graveyard_.clear();
        engines_.clear();
        locks_.clear();
    }
    factory_.reset();
    connection_.reset();
    module.RevokeClassObjects();
    return 0;
}
} // namespace

int ServeOnSessionBus()
{
    // Serve returns only after every detached call has ended, so the Server can live on the stack.
    Server server;
    return server.Serve();
}

} // namespace telvane::com
