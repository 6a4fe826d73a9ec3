// The engine on the session bus. The server owns the well-known name kBusName and exports the class
// factory at kFactoryPath; each CreateInstance exports one engine object at a path of its own and
// gives the caller one reference to it. References are counted per client connection: Release
// gives one back, and a client that leaves the bus gives back all of its own (and its LockServer
// locks). The engine calls the host's source and sink, which the host exports on its own connection
// and names as (bus name, object path) pairs; an empty bus name means the caller.
//
// Interfaces (KerrovaEngineLib.xml in this folder describes them):
//   ClassFactory: CreateInstance() -> o; LockServer(b)
//   IBrevantTranslationEngine: Features(s) -> s; Translate(s, (so), (so)); TranslateText(s, s) -> s;
//     AlternateWords(s, s) -> s; SetAlternateWord(s, s, s) -> s; ScanSentences(s, (so), (so));
//     Invoke(i, av) -> v (by member number); Release()
//   ITranslationSource (host): ReadText() -> s        ITranslationSink (host): WriteText(s); Finished(i)
// Calls from another user than the server's are refused with org.freedesktop.DBus.Error.AccessDenied.
#pragma once
#include <chrono>
#include <memory>
#include <string>

namespace telvane::com
{

// How long one call to the host's source or sink may take before the run counts it as failed.
inline constexpr std::chrono::seconds kHostCallTimeout{60};
// A server started on the bus that has not been asked for an object by then ends.
inline constexpr std::chrono::seconds kIdleStartTimeout{60};

// Serves until the module's lock count returns to 0. Returns the exit code: 0, or 1 when the
// bus name could not be owned.
int ServeOnSessionBus();

} // namespace telvane::com
