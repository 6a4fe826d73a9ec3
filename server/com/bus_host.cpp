/*
 * Implements the host side of the bus. Blocking calls to the factory and to engine objects go out
 * on calls_, while objects_ runs its own event loop to answer the source and sink objects that
 * Translate exports for the length of one engine call. Every call builds a fresh proxy to the
 * server's well-known name. Translate gives each run its own paths and collects what the engine
 * writes into a Run under one mutex.
 */
#include "server/com/bus_host.h"

#include <chrono>

#include <sdbus-c++/sdbus-c++.h>

#include "server/com/registration.h"

namespace telvane::com
{
namespace
{
using ObjectRef = sdbus::Struct<std::string, sdbus::ObjectPath>;
// A whole document may take the engine a while.
constexpr std::chrono::hours kLongCall{1};

std::unique_ptr<sdbus::IProxy> Proxy(sdbus::IConnection& c, const std::string& path)
{
    return sdbus::createProxy(c, kBusName, path);
}
} // namespace

BusHost::BusHost()
    : objects_(sdbus::createSessionBusConnection()), calls_(sdbus::createSessionBusConnection())
{
    // Only objects_ gets an event loop, on its own thread, so the engine's ReadText and WriteText
    // calls are answered while a call on calls_ blocks.
    objects_->enterEventLoopAsync();
}

BusHost::~BusHost()
{
    objects_->leaveEventLoop();
}

std::string BusHost::UniqueName() const
{
    return calls_->getUniqueName();
}

std::string BusHost::CreateEngine()
{
    sdbus::ObjectPath path;
    // The call that starts the server waits for its start too, which on a loaded machine can
    // outlast the bus's default of 25 seconds.
    Proxy(*calls_, kFactoryPath)
        ->callMethod("CreateInstance")
        .onInterface(kFactoryInterface)
        .withTimeout(kLongCall)
        .storeResultsTo(path);
    return path;
}

void BusHost::Release(const std::string& engine)
{
    Proxy(*calls_, engine)->callMethod("Release").onInterface(kEngineInterface);
}

std::string BusHost::Features(const std::string& engine, const std::string& options)
{
    std::string text;
    Proxy(*calls_, engine)
        ->callMethod("Features")
        .onInterface(kEngineInterface)
        .withTimeout(kLongCall)
        .withArguments(options)
        .storeResultsTo(text);
    return text;
}

std::string BusHost::TranslateText(const std::string& engine, const std::string& options,
                                   const std::string& text)
{
    std::string translation;
    Proxy(*calls_, engine)
        ->callMethod("TranslateText")
        .onInterface(kEngineInterface)
        .withTimeout(kLongCall)
        .withArguments(options, text)
        .storeResultsTo(translation);
    return translation;
}

BusHost::Run BusHost::Translate(const std::string& engine, const std::string& options,
                                const std::vector<std::string>& chunks, int failWriteAt,
                                std::function<void(int)> onRead)
{
    // A fresh number per run keeps object paths apart between runs on this host; the first run
    // exports /host/source1 and /host/sink1.
    int n = ++next_;
    std::string sourcePath = "/host/source" + std::to_string(n), sinkPath = "/host/sink" + std::to_string(n);
    Run run;
    std::mutex mutex;
    size_t nextChunk = 0;
    auto source = sdbus::createObject(*objects_, sourcePath);
    source->registerMethod("ReadText")
        .onInterface(kSourceInterface)
        .withOutputParamNames("text")
        .implementedAs([&]() {
            int index;
            {
                std::lock_guard<std::mutex> guard(mutex);
                // The index is read under the lock but onRead runs without it, so a slow onRead
                // does not hold up WriteText or Finished.
                index = int(nextChunk);
            }
            if (onRead)
                onRead(index);
            std::lock_guard<std::mutex> guard(mutex);
            // Once every chunk is served, each further read gets an empty string; with chunks
            // {"a","b"} reads return "a", "b", then "" onward.
            return nextChunk < chunks.size() ? chunks[nextChunk++] : std::string();
        });
    source->finishRegistration();
    auto sink = sdbus::createObject(*objects_, sinkPath);
    sink->registerMethod("WriteText")
        .onInterface(kSinkInterface)
        .withInputParamNames("text")
        .implementedAs([&](std::string text) {
            std::lock_guard<std::mutex> guard(mutex);
            // The engine gets an error reply and the text is not kept. With failWriteAt 2 the
            // first write is stored (0+1 != 2) and the second refused (1+1 == 2); the default -1,
            // or 0, never matches.
            if (int(run.written.size()) + 1 == failWriteAt)
                throw sdbus::Error("KerrovaEngineLib.Error.Failed", "the sink refuses the text");
            run.written.push_back(std::move(text));
        });
    sink->registerMethod("Finished")
        .onInterface(kSinkInterface)
        .withInputParamNames("ok")
        .implementedAs([&](int32_t ok) {
            std::lock_guard<std::mutex> guard(mutex);
            run.finished.push_back(ok);
        });
    sink->finishRegistration();

    // The source and sink live on objects_, not on the calling connection, so they are named by
    // objects_'s unique name rather than the empty name that means the caller.
    std::string me = objects_->getUniqueName();
    Proxy(*calls_, engine)
        ->callMethod("Translate")
        .onInterface(kEngineInterface)
        .withTimeout(kLongCall)
        .withArguments(options, ObjectRef(me, sdbus::ObjectPath(sourcePath)),
                       ObjectRef(me, sdbus::ObjectPath(sinkPath)));
    // The handlers capture this function's locals by reference, so they come off the bus before
    // those locals go away.
    source->unregister();
    sink->unregister();
    // Taking the lock waits out any handler still inside it before run is copied out.
    std::lock_guard<std::mutex> guard(mutex);
    return run;
}

} // namespace telvane::com
