// regsvr: registers or unregisters a component library through its own entry points.
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "platform/dylib.h"
#include "tools/tool_cli.h"

namespace
{
const char* const kUsage =
    "regsvr: register (or unregister) a component library that registers itself, as a setup file's\n"
    "\"Reg\" entries name them (this system's own libraries need none).\n"
    "usage: regsvr [/s] [/u] LIBRARY\n"
    "Loads LIBRARY and calls its DllRegisterServer (with /u: DllUnregisterServer).\n"
    "/s prints nothing. Exit status: 0 registered, 3 library not loaded, 4 entry point\n"
    "missing, 5 the entry point failed, 2 bad arguments (the codes callers of this tool expect).\n"
    "Example (from the repository's folder after ./run.sh; the first line makes a library that registers):\n"
    "  mkdir -p out && printf 'long DllRegisterServer(void) { return 0; }\\n' > out/reg.c\n"
    "  cc -shared -fPIC -o out/libreg.so out/reg.c\n"
    "  build/tools/regsvr out/libreg.so\n";

// "/x": a switch this tool does not know, not a library at the root of the file system (one that is
// there is taken as the library).
bool LooksLikeSwitch(const std::string& a)
{
    struct stat st {
    };
    return a.size() > 1 && a[0] == '/' && a.find_first_of("/.", 1) == std::string::npos &&
           ::stat(a.c_str(), &st) != 0;
}
} // namespace

int main(int argc, char** argv)
{
    kvtools::CheckOutputAtExit("regsvr");
    bool silent = false, unregister = false;
    std::string file;
    kvtools::OnceEach once("regsvr", {"/s", "/u"});
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if ((a == "-s" || a == "-u" || a == "/s" || a == "/u") && once.repeated("/" + a.substr(1)))
            return 2;
        if (a == "/s" || a == "-s")
            silent = true;
        else if (a == "/u" || a == "-u")
            unregister = true;
        else if (a.size() > 1 && a[0] == '-') // a library's path may start with '/', never with '-'
            return kvtools::UnknownOption("regsvr", a);
        else if (LooksLikeSwitch(a))
            return kvtools::UnknownOption("regsvr", a);
        else if (file.empty())
            file = a;
        else {
            std::fprintf(stderr, "regsvr: %s: a second library (regsvr --help shows the usage)\n", a.c_str());
            return 2;
        }
    }
    if (file.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // A bare name means the file in the working folder, never one found along a search path.
    if (file.find('/') == std::string::npos)
        file = "./" + file;
    plat::SharedLibrary lib;
    if (!lib.open(file)) {
        if (!silent)
            std::fprintf(stderr, "regsvr: cannot load %s: %s\n", file.c_str(), lib.error().c_str());
        return 3;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto fn = lib.function<long (*)()>(entry);
    if (!fn) {
        if (!silent)
            std::fprintf(stderr, "regsvr: %s has no %s\n", file.c_str(), entry);
        return 4;
    }
    long hr = fn();
    if (hr != 0) {
        if (!silent)
            std::fprintf(stderr, "regsvr: %s failed (0x%08lx)\n", entry, static_cast<unsigned long>(hr));
        return 5;
    }
    if (!silent)
        std::printf("%s succeeded in %s\n", entry, file.c_str());
    return 0;
}
