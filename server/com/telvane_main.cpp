// Telvane: the translation engine server. With "-RegServer" or "-UnregServer" ending the command
// line it updates its registration and exits; otherwise it serves on the session bus until the last
// reference to its objects is gone.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dylib.h"
#include "platform/process.h"
#include "platform/stdout_at_exit.h"
#include "server/com/bus.h"
#include "server/com/objmodel.h"
#include "server/com/registration.h"

namespace
{
const char kUsage[] =
    "Telvane: the translation server: client programs translate through it on the session bus.\n"
    "usage: Telvane [-RegServer | -UnregServer | -Embedding]\n"
    "It owns BVKerrovaEnUrTranslationEngine.TranslationEngine on the session bus and\n"
    "translates for the hosts that call it, until the last reference to its objects is gone.\n"
    "  -RegServer    write its registry entries and the bus activation file, then exit\n"
    "  -UnregServer  remove them again, then exit\n"
    "  -Embedding    how the bus starts it on the first call (the same as no switch)\n"
    "Hosts call it through the bus; telvane-host FILE translates a file through it.\n"
    "Exit status: 0 after serving or registering, 1 when registration or the bus failed, 2 the\n"
    "command line is wrong.\n"
    "Example (from the repository's folder after ./run.sh, on a bus of its own):\n"
    "  cmake --install build --prefix inst   # the installed system, once\n"
    "  dbus-run-session -- inst/tools/telvane-host data/ye/demo/story.ur   # registers and starts it\n";

// A switch of its own, after either switch character in any letter case (blanks after it are left to
// the scan, which then serves).
bool KnownSwitch(const char* arg)
{
    std::string name(arg + 1);
    name.erase(name.find_last_not_of(' ') + 1);
    for (const char* known : {"RegServer", "UnregServer", "Embedding"})
        if (strcasecmp(name.c_str(), known) == 0)
            return true;
    return false;
}
} // namespace

int main(int argc, char** argv)
{
    kvtools::CheckOutputAtExit("Telvane");
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    // The switch scan below passes over what it does not know, and the server would start serving
    // on a mistyped switch: one that is none of its own is named instead.
    for (int i = 1; i < argc; ++i)
        if ((argv[i][0] == '-' || argv[i][0] == '/') && !KnownSwitch(argv[i])) {
            std::fprintf(stderr, "Telvane: %s: an unknown option (Telvane --help shows the usage)\n",
                         argv[i]);
            return 2;
        }
    std::string line = plat::own_command_line();
    if (line.empty()) // no /proc: rebuild it from what we were given
        line = plat::command_line_from_argv(std::vector<std::string>(argv, argv + argc));
    using telvane::com::ServerMode;
    telvane::com::HRESULT hr = telvane::com::S_OK;
    switch (telvane::com::ScanSwitches(line)) {
    case ServerMode::Register:
        hr = telvane::com::RegisterServer(plat::program_path());
        break;
    case ServerMode::Unregister:
        hr = telvane::com::UnregisterServer();
        break;
    case ServerMode::Serve:
        return telvane::com::ServeOnSessionBus();
    }
    if (telvane::com::Failed(hr)) {
        std::fprintf(stderr, "Telvane: registration failed (0x%08X)\n", unsigned(hr));
        return 1; // an exit code holds 8 bits, too few for the HRESULT
    }
    return 0;
}
