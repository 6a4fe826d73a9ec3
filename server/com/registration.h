// The server's registration: the registry entries a host uses to find and create the engine, the
// type description's entries, and the session bus activation file through which a call to the
// engine's bus name starts the server.
#pragma once
#include <string>
#include <string_view>

#include "server/com/objmodel.h"

namespace telvane::com
{

inline constexpr const char* kProgId = "BVKerrovaEnUrTranslationEngine.TranslationEngine";
inline constexpr const char* kProgIdVersioned = "BVKerrovaEnUrTranslationEngine.TranslationEngine.1";
// The engine's well-known name on the session bus: its version-independent ProgID.
inline constexpr const char* kBusName = kProgId;
inline constexpr const char* kFactoryPath = "/TranslationEngine";
inline constexpr const char* kFactoryInterface = "KerrovaEngineLib.ClassFactory";
inline constexpr const char* kEngineInterface = "KerrovaEngineLib.IBrevantTranslationEngine";
inline constexpr const char* kSourceInterface = "KerrovaEngineLib.ITranslationSource";
inline constexpr const char* kSinkInterface = "KerrovaEngineLib.ITranslationSink";

enum class ServerMode { Serve, Register, Unregister };

// The switch scan over the whole command line: after a '-' or '/', the rest of the line must be
// exactly "UnregServer" or "RegServer" (case ignored); any other line serves.
ServerMode ScanSwitches(std::string_view commandLine);

// Writes the registry entries and the activation file for the program at `modulePath`; entries
// that are all there as it would write them are left alone, so a registry that takes no writes
// serves. On failure, `why` (when given) names the file or folder that stopped it and the reason.
HRESULT RegisterServer(const std::string& modulePath, std::string* why = nullptr);
// Removes what RegisterServer wrote, keeping the shared parent keys.
HRESULT UnregisterServer(std::string* why = nullptr);

// $XDG_DATA_HOME/dbus-1/services (else ~/.local/share/dbus-1/services) and the file in it.
std::string ActivationFolder();
std::string ActivationFilePath();

} // namespace telvane::com
