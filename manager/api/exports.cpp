// The configuration exports, and the hooks that start and end the application object with the
// library.
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "base/lang/langtable.h"
#include "base/util/infofile.h"
#include "manager/core/app.h"
#include "manager/core/regkey.h"
#include "manager/api/text_services.h"
#include "manager/langid/langid_guess.h"
#include "manager/tm/tm_passes.h"
#include "manager/api/vyrapi.h"

using namespace vyr;

// The records and the domain entry cross the C boundary by layout. Their sizes and the flags
// offsets are pinned here, so a field change that moves them stops the build.
static_assert(sizeof(VyrTranslateFileRequest) == VYR_REQUEST_SIZE);
static_assert(sizeof(VyrTranslateFileRequestV1) == VYR_REQUEST_V1_SIZE);
static_assert(offsetof(VyrTranslateFileRequest, flags) == 624);
static_assert(offsetof(VyrTranslateFileRequestV1, flags) == 620);
static_assert(sizeof(VyrDomainInfo) == 49);

namespace
{

// Process attach and detach: the application object lives exactly as long as the library.
struct LibraryLifetime {
    // Runs when the library's statics are initialised: the application starts before the text
    // services and TM passes are installed.
    LibraryLifetime()
    {
        App().InitInstance();
        InstallTextServices();
        InstallTMPasses();
    }
    ~LibraryLifetime()
    {
        App().ExitInstance();
        langid::ResetGlobalLangIdGuesser();
        // This library carries its own copy of the registry store.
        plat::registry_close_all();
    }
} g_lifetime;

// The product's main program, whichever of its two names the installation carries.
bool HasMainProgram(const std::string& folder)
{
    // A missing or empty file passes on to the next name, but the first non-empty one decides
    // alone. It counts only if all its bytes can be read, so an unreadable first file gives false
    // even when the second exists.
    for (const char* name : {"vyr", "belk"}) {
        std::string path = folder + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || st.st_size == 0)
            continue;
        std::ifstream in(path, std::ios::binary);
        std::string bytes(static_cast<size_t>(st.st_size), '\0');
        return static_cast<bool>(in.read(bytes.data(), st.st_size));
    }
    return false;
}

// Returns -100 for an unknown pair and -2 for a null count or too little room. For a known pair,
// *count goes in as the room and comes back as the domain count: room 3 with 5 domains gives -2
// and *count 5, ready for a retry.
int GetDomainsOf(uint32_t pairId, VyrDomainInfo* domains, int* count)
{
    int index = App().LookupSystem(pairId, false);
    if (index < 0)
        return -100;
    if (App().systems[index].IsEngineLibrary())
        App().LoadEngineDllDomains(index);
    const SystemRecord& s = App().systems[index];
    int n = static_cast<int>(s.domains.size());
    if (!count)
        return -2;
    int room = *count;
    *count = n;
    if (room < n || (n > 0 && !domains))
        return -2;
    for (int i = 0; i < n; ++i) {
        // The index is the list position cut to one byte. The key's last byte is forced to zero,
        // so a key that fills the field loses its final character.
        domains[i].index = static_cast<uint8_t>(i);
        std::memcpy(domains[i].key, s.domains[i].key, sizeof domains[i].key);
        domains[i].key[sizeof domains[i].key - 1] = 0;
    }
    return 0;
}

} // namespace

extern "C" {

// The folder comes from the user's key, else the default user's. It is set before the program
// check, so a -1 for a missing program still leaves it set.
VYRAPI int VyrAPI_CoInit(void)
{
    RegKey key;
    if (!key.Open(plat::HKEY_CURRENT_USER, "Software\\Kerrova\\Vyr\\API", plat::KEY_READ) &&
        !key.Open(plat::HKEY_USERS, ".DEFAULT\\Software\\Kerrova\\Vyr\\API", plat::KEY_READ))
        return -1;
    auto folder = key.String("System", 259);
    if (!folder)
        return -1;
    VyrAPI_SetWorkingFolder(folder->c_str());
    if (!HasMainProgram(*folder))
        return -1;
    App().jobLimit = 1;
    return 0;
}

VYRAPI void VyrAPI_SetWorkingFolder(const char* folder)
{
    App().installFolder = folder ? folder : "";
}

// Only pairs whose two ids each fit in one byte are written, two bytes apiece: 0x00090001 gives 1
// then 9. Room is checked against all systems, so *count after success can be smaller than the
// count a failed call reported.
VYRAPI int VyrAPI_GetLanguages(uint8_t* pairs, int* count)
{
    int n = static_cast<int>(App().systems.size());
    if (!count)
        return -1;
    if (*count < n || (n > 0 && !pairs)) {
        *count = n;
        return -1;
    }
    int written = 0;
    for (const SystemRecord& s : App().systems) {
        if ((s.pairId & 0xff00ff00u) != 0)
            continue;
        pairs[2 * written] = static_cast<uint8_t>(s.pairId);
        pairs[2 * written + 1] = static_cast<uint8_t>(s.pairId >> 16);
        ++written;
    }
    *count = written;
    return 0;
}

VYRAPI int VyrAPI_GetLanguages2(VyrLanguagePairId* pairs, int* count)
{
    int n = static_cast<int>(App().systems.size());
    if (!count)
        return -1;
    if (*count < n || (n > 0 && !pairs)) {
        *count = n;
        return -1;
    }
    for (int i = 0; i < n; ++i)
        pairs[i] = App().systems[i].pairId;
    *count = n;
    return 0;
}

VYRAPI int VyrAPI_GetDomains2(VyrLanguagePairId pair, VyrDomainInfo* domains, int* count)
{
    return GetDomainsOf(pair, domains, count);
}

VYRAPI int VyrAPI_GetDomains(uint16_t shortPair, VyrDomainInfo* domains, int* count)
{
    // The high byte moves to bits 16 to 23: 0x0901 widens to 0x00090001.
    uint32_t pair = (shortPair & 0xffu) | static_cast<uint32_t>(shortPair >> 8) << 16;
    return GetDomainsOf(pair, domains, count);
}

// Returns -2 unless the buffer holds the folder and its terminating zero, so a 10-character folder
// needs size 11. Nothing is truncated and no needed size is reported.
VYRAPI int VyrAPI_GetDictionaryFolder(VyrLanguagePairId pair, char* buffer, int size)
{
    int index = App().LookupSystem(pair, false);
    if (index < 0)
        return -100;
    const std::string& location = App().systems[index].detail->location;
    if (!buffer || size < 0 || static_cast<size_t>(size) < location.size() + 1)
        return -2;
    std::memcpy(buffer, location.c_str(), location.size() + 1);
    return 0;
}

// Returns -1 for no path, -2 when stat fails, -3 without a readable file naming FS/Name, -7 when
// the locale's section lacks Locale, and -10 when registration fails.
VYRAPI int VyrAPI_RegisterDictionary(const char* infoFile, const char* locale, int defaultUser)
{
    if (!infoFile || !*infoFile)
        return -1;
    struct stat st;
    if (stat(infoFile, &st) != 0)
        return -2;
    // The system folder becomes the engine's working folder, so it is kept absolute.
    std::error_code ec;
    std::string folder = std::filesystem::absolute(infoFile, ec).parent_path().string();

    InfoFile info;
    if (!info.Open(infoFile, true))
        return -3;
    char name[32] = {};
    if (!info.GetValue("FS", "Name", name, sizeof name) || !name[0])
        return -3;

    std::string suffix = "English";
    if (locale && *locale) {
        std::string loc = locale, code = loc, sub;
        // A dash splits the locale, else a colon. Without either, more than two characters split
        // after the second: "pt-BR" and "ptBR" both give code PT and sub BR.
        size_t sep = loc.find('-');
        if (sep == std::string::npos)
            sep = loc.find(':');
        if (sep != std::string::npos) {
            code = loc.substr(0, sep);
            sub = loc.substr(sep + 1);
        } else if (loc.size() > 2) {
            code = loc.substr(0, 2);
            sub = loc.substr(2);
        }
        if (code.size() > 9)
            code.resize(9);
        for (char& c : code)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const kv::LanguageEntry* row = kv::FindLanguageByCode(code.c_str());
        std::string display = row->name ? row->name : "";
        if (!sub.empty())
            if (const kv::SubLanguageEntry* s = kv::FindSubLanguage(row, sub.c_str()))
                display += std::string(" - ") + s->name;
        char value[InfoFile::kValueSize + 1] = {};
        std::string section = std::string(name) + ":" + display;
        if (!info.GetValue(section.c_str(), "Locale", value, sizeof value) || !value[0])
            return -7;
        suffix = value;
    }
    info.Close();
    // Without a locale, the entry is the dictionary's name, a tab and ":English".
    return App().RegisterSystem(std::string(name) + "\t:" + suffix, infoFile, folder, defaultUser != 0) ? 0
                                                                                                        : -10;
}

VYRAPI int VyrAPI_RegisterTMDatabase(const char* path, int ignored, int value)
{
    return App().RegisterTM(path, ignored, value);
}

} // extern "C"
