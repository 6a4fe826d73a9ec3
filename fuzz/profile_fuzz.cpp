// A system's setup file (.din) of any bytes: the profile reader asked for the keys the
// registration reads and for a name of the input's own, and the registration of the system it
// describes into a private registry, which each input leaves empty again. A setup file that
// names programs to run is not registered: running them is its purpose, not the reader's.
// Layout: byte 0 the value limit, then the name to register (up to a line feed), then the file.
// Properties: a value is never longer than asked for, and a registration that fails leaves no key.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_dir.h"
#include "fuzz/fuzz_registry.h"
#include "manager/core/app.h"
#include "manager/core/profile.h"
#include "manager/core/regkey.h"
#include "platform/registry.h"

using namespace vyr;

namespace
{

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

bool HasKey(plat::HKEY root, const std::string& path)
{
    RegKey k;
    return k.Open(root, path, plat::KEY_READ);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_private_registry();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 32 * 1024)
        return 0;
    static const std::string dir = fuzz_dir();
    const size_t limit = data[0] * 5;
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t nl = rest.find('\n');
    std::string name = nl == std::string::npos ? std::string() : rest.substr(0, nl);
    std::string file = nl == std::string::npos ? rest : rest.substr(nl + 1);
    const std::string path = dir + "/setup.din";
    FILE* f = std::fopen(path.c_str(), "wb");
    Check(f && std::fwrite(file.data(), 1, file.size(), f) == file.size());
    std::fclose(f);

    for (const char* section : {"install", "uninstall", "FS", "vada", "vada:ye", "vada:ye:English"})
        for (const char* key : {"Run", "Reg", "Name", "LangPairs", "Version", "Desc", "Domains", "Threads"})
            Check(GetProfileString(path, section, key, limit).size() <= limit);
    Check(GetProfileString(path, name, name, limit).size() <= limit);

    bool runs = false;
    for (const char* section : {"install", "uninstall"})
        for (const char* key : {"Run", "Reg"})
            runs |= !GetProfileString(path, section, key, 1023).empty();
    if (!runs && name.find('\\') == std::string::npos) {
        CVyrApp app;
        for (bool defaultUser : {false, true}) {
            const plat::HKEY root = defaultUser ? plat::HKEY_USERS : plat::HKEY_CURRENT_USER;
            const std::string systems =
                std::string(defaultUser ? kDefaultUserRoot : kSettingsRoot) + "\\Systems";
            int rc = app.RegisterSystem(name + "\t:English", path, dir, defaultUser);
            Check(rc == 0 || rc == 1);
            if (rc == 0 && !name.empty())
                Check(!HasKey(root, systems + "\\" + name));
            plat::RegDeleteTree(root, systems.c_str());
        }
    }
    std::remove(path.c_str());
    return 0;
}
