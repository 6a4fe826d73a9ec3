// Telvane: the translation engine server. With "-RegServer" or "-UnregServer" ending the command
// line it updates its registration and exits; otherwise it serves on the session bus until the last
// reference to its objects is gone.
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dylib.h"
#include "platform/files.h"
#include "platform/process.h"
#include "server/com/bus.h"
#include "server/com/objmodel.h"
#include "server/com/registration.h"

namespace
{
const char kUsage[] =
    "Telvane: the translation server: client programs translate through it on the session bus.\n"
    "usage: Telvane [-RegServer | -UnregServer | -Embedding | -Automation]\n"
    "It owns BVKerrovaEnUrTranslationEngine.TranslationEngine on the session bus and\n"
    "translates for the hosts that call it, until the last reference to its objects is gone.\n"
    "  -RegServer    write its registry entries and the bus activation file, then exit\n"
    "  -UnregServer  remove them again, then exit\n"
    "  -Embedding    how the bus starts it on the first call (the same as no switch)\n"
    "  -Automation   the same\n"
    "Either switch character (- or /) and any letter case will do; -RegServer and -UnregServer\n"
    "count only as the last word of the command line. Anything else is passed over (it says so)\n"
    "and it serves.\n"
    "Hosts call it through the bus; telvane-host FILE translates a file through it.\n"
    "Exit status: 0 after serving or registering, 1 when registration or the bus failed.\n"
    "Example (from the repository's folder after ./run.sh, on a bus of its own):\n"
    "  cmake --install build --prefix inst   # the installed system, once\n"
    "  dbus-run-session -- inst/tools/telvane-host data/ye/demo/story.ur   # registers and starts it\n";

// The switches with which a local server is started to serve: the scan passes over them as over
// anything else, but they are no mistake to name.
bool ServeSwitch(const char* arg)
{
    if (arg[0] != '-' && arg[0] != '/')
        return false;
    return strcasecmp(arg + 1, "Embedding") == 0 || strcasecmp(arg + 1, "Automation") == 0;
}
// -RegServer or -UnregServer, as the scan takes them when they end the line.
bool RegistrationSwitch(const char* arg)
{
    if (arg[0] != '-' && arg[0] != '/')
        return false;
    return strcasecmp(arg + 1, "RegServer") == 0 || strcasecmp(arg + 1, "UnregServer") == 0;
}
} // namespace

int main(int argc, char** argv)
{
    // The words it takes besides its switches, alone, as every tool here does: no host starts a
    // server with them.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        if (std::fflush(stdout) != 0) {
            std::fprintf(stderr, "Telvane: cannot write standard output: %s\n",
                         plat::write_error_text(errno).c_str());
            return 1;
        }
        return 0;
    }
    std::string line = plat::own_command_line();
    if (line.empty()) // no /proc: rebuild it from what we were given
        line = plat::command_line_from_argv(std::vector<std::string>(argv, argv + argc));
    using telvane::com::ServerMode;
    const ServerMode mode = telvane::com::ScanSwitches(line);
    // The scan acts on the line's last word alone and serves on anything else: what it passes over
    // is named, so a mistyped switch does not start a server unnoticed.
    const int acted = mode == ServerMode::Serve ? argc : argc - 1;
    for (int i = 1; i < acted; ++i) {
        if (ServeSwitch(argv[i]))
            continue;
        std::string reason = "only the last word counts";
        if (mode == ServerMode::Serve)
            reason = RegistrationSwitch(argv[i])
                         ? "a registration switch counts only as the last word, and \"" +
                               std::string(argv[argc - 1]) + "\" ends the line; serving"
                         : "no switch this server takes; serving";
        std::fprintf(stderr, "Telvane: passing over \"%s\": %s\n", argv[i], reason.c_str());
    }
    telvane::com::HRESULT hr = telvane::com::S_OK;
    std::string why;
    switch (mode) {
    case ServerMode::Register:
        hr = telvane::com::RegisterServer(plat::program_path(), &why);
        break;
    case ServerMode::Unregister:
        hr = telvane::com::UnregisterServer(&why);
        break;
    case ServerMode::Serve:
        return telvane::com::ServeOnSessionBus();
    }
    if (telvane::com::Failed(hr)) {
        std::fprintf(stderr, "Telvane: registration failed (0x%08X)%s%s\n", unsigned(hr),
                     why.empty() ? "" : ": ", why.c_str());
        return 1; // an exit code holds 8 bits, too few for the HRESULT
    }
    return 0;
}
