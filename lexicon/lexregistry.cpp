/*
 * Maps lexicon files to registry entries and back. ResolveLexiconPath builds a 16-bit pair id from
 * source and target. It searches the user root and then the default-user mirror for a matching
 * language key, picks a version subkey whose Filename names an existing file, and keeps the result
 * in a one-entry cache guarded by a mutex. Registration opens the file to read its Version,
 * Language and TLanguage, can first delete an older version of the same pair, and writes Filename
 * under both roots. Unregistration deletes the matching Filename under both roots and prunes a key
 * it leaves empty; every change clears the cache.
 */
#include "lexicon/lexregistry.h"

#include <sys/stat.h>
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "lexicon/lexstore.h"
#include "platform/files.h"
#include "platform/registry.h"

namespace lex
{

using namespace plat;

namespace
{

constexpr const char* kUserRoot = "Software\\Kerrova\\Lex";
constexpr const char* kMirrorRoot = ".DEFAULT\\Software\\Kerrova\\Lex";
constexpr size_t kMaxCandidates = 16;

// Owns one registry handle and closes it when the Key goes out of scope; callers use h only after
// open returns true.
struct Key {
    HKEY h = nullptr;
    ~Key()
    {
        if (h)
            RegCloseKey(h);
    }
    bool open(HKEY root, const std::string& path, REGSAM sam = KEY_READ)
    {
        return RegOpenKeyEx(root, path.c_str(), 0, sam, &h) == ERROR_SUCCESS;
    }
};

// A one-entry cache of the last resolved path, keyed by the masked pair id and the exact float
// version asked for; `lock` guards every field.
struct PathCache {
    std::mutex lock;
    bool valid = false;
    unsigned id = 0;
    float version = 0;
    std::string path;
} g_cache;

void ClearCache()
{
    std::lock_guard<std::mutex> g(g_cache.lock);
    g_cache.valid = false;
}

bool FileExists(const std::string& path)
{
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

std::string ReadFilename(HKEY key)
{
    DWORD type = 0, size = 0;
    // The first call only asks for the size; a missing value, or one that is not REG_SZ, reads as
    // an empty path.
    if (RegQueryValueEx(key, "Filename", nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
        return {};
    std::string value(size, '\0');
    if (RegQueryValueEx(key, "Filename", nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) !=
        ERROR_SUCCESS)
        return {};
    // size now holds the bytes written; the stored text ends with a NUL, which is cut along with
    // anything after it.
    value.resize(size);
    size_t nul = value.find('\0');
    if (nul != std::string::npos)
        value.resize(nul);
    return value;
}

std::vector<std::string> SubkeyNames(HKEY key)
{
    std::vector<std::string> names;
    char name[256];
    for (DWORD i = 0;; ++i) {
        DWORD len = sizeof name;
        LSTATUS rc = RegEnumKeyEx(key, i, name, &len, nullptr, nullptr, nullptr, nullptr);
        // A name longer than the 256-byte buffer is skipped, and enumeration moves on to the next
        // index.
        if (rc == ERROR_MORE_DATA)
            continue;
        if (rc != ERROR_SUCCESS)
            break;
        names.emplace_back(name, len);
    }
    return names;
}

std::string LanguageKeyName(int language, int tlanguage)
{
    char buf[32];
    // A one-language lexicon gets a two-digit key: language 0x0c gives "0x0c" with tlanguage 255,
    // and "0x0c09" with tlanguage 9.
    if (tlanguage == 255 || tlanguage == -1)
        std::snprintf(buf, sizeof buf, "0x%02x", static_cast<unsigned>(language));
    else
        std::snprintf(buf, sizeof buf, "0x%02x%02x", static_cast<unsigned>(language),
                      static_cast<unsigned>(tlanguage));
    return buf;
}

std::string VersionKeyName(int version)
{
    char buf[32];
    // Version 0x00020003 becomes "2.3".
    std::snprintf(buf, sizeof buf, "%d.%d", (version >> 16) & 0xffff, version & 0xffff);
    return buf;
}

// Step 4 of the lookup in one language key; `version` -1 asks for the newest.
bool SearchLanguageKey(HKEY root, const std::string& keyPath, float version, std::string& path)
{
    Key lang;
    if (!lang.open(root, keyPath))
        return false;
    bool newest = version == -1.0f;
    bool haveBest = false, haveExact = false;
    float best = 0;
    std::string bestName, exactName;
    for (const std::string& name : SubkeyNames(lang.h)) {
        float v = 0;
        // Subkeys whose names do not start with a number are ignored, and so are versions whose
        // Filename names no existing file.
        if (std::sscanf(name.c_str(), "%f", &v) != 1)
            continue;
        Key k;
        if (!k.open(lang.h, name))
            continue;
        if (!FileExists(ReadFilename(k.h)))
            continue;
        // An exact match ends the scan; otherwise the highest version with an existing file is
        // remembered for a newest request.
        if (!newest && v == version) {
            haveExact = true;
            exactName = name;
            break;
        }
        if (!haveBest || v > best) {
            haveBest = true;
            best = v;
            bestName = name;
        }
    }
    if (newest) {
        // No usable version subkey, so fall back to a Filename stored directly in the language
        // key, the version-0 form.
        if (!haveBest) {
            path = ReadFilename(lang.h);
            return FileExists(path);
        }
        version = best;
    }
    if (version > 0) {
        // Open the key by the name it was found under, so "1.10" is not mistaken for "1.1".
        std::string name = haveExact ? exactName : newest ? bestName : std::string();
        // Reached only for a specific version with no matching subkey; the name is rebuilt with
        // one decimal, so 1.5 opens "1.5".
        if (name.empty()) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%1.1f", static_cast<double>(version));
            name = buf;
        }
        Key k;
        if (!k.open(lang.h, name))
            return false;
        path = ReadFilename(k.h);
    } else {
        // A version of 0 or below reads the language key's own Filename.
        path = ReadFilename(lang.h);
    }
    return !path.empty();
}

bool SearchRoot(HKEY root, const char* rootPath, unsigned id, int source, bool sourceOnly, float version,
                std::string& path)
{
    Key r;
    if (!r.open(root, rootPath))
        return false;
    bool chosen = false;
    unsigned chosenValue = 0;
    std::vector<unsigned> candidates;
    for (const std::string& name : SubkeyNames(r.h)) {
        int value = 0;
        if (std::sscanf(name.c_str(), "%i", &value) != 1)
            continue;
        unsigned v = static_cast<unsigned>(value);
        // %i reads "0x.." names as hex. Only the low 16 bits are compared with the pair id, and
        // the first key that matches wins at once.
        if ((v & 0xffff) == (id & 0xffff)) {
            chosen = true;
            chosenValue = v;
            break;
        }
        // A source-only request also accepts the one-byte key equal to the source. It also
        // collects up to 16 pair keys whose high byte is the source, and these are tried from the
        // last one collected back to the first.
        if (sourceOnly) {
            if (v == static_cast<unsigned>(source)) {
                chosen = true;
                chosenValue = v;
            } else if (v / 256 == static_cast<unsigned>(source) && candidates.size() < kMaxCandidates) {
                candidates.push_back(v);
            }
        }
    }
    if (!chosen && candidates.empty())
        return false;
    if (!chosen) {
        chosenValue = candidates.back();
        candidates.pop_back();
    }
    for (;;) {
        char name[300];
        // Values above 255 get four hex digits and the others get two, matching LanguageKeyName:
        // 0x0c09 opens "...\0x0c09" and 0x0c opens "...\0x0c".
        std::snprintf(name, sizeof name, chosenValue > 255 ? "%s\\0x%04x" : "%s\\0x%02x", rootPath,
                      chosenValue);
        path.clear();
        if (SearchLanguageKey(root, name, version, path))
            return true;
        if (candidates.empty())
            return false;
        chosenValue = candidates.back();
        candidates.pop_back();
    }
}

bool ResolveUncached(int source, int target, float version, std::string& path)
{
    // Target 255 contributes 0, so source 0x0c with target 255 or 0 gives id 0x0c00 and a
    // source-only search.
    unsigned id = (static_cast<unsigned>(source) << 8) + (target != 255 ? static_cast<unsigned>(target) : 0u);
    bool sourceOnly = target == 0 || target == 255;
    // The mirror root is searched only when the user root yields nothing.
    return SearchRoot(HKEY_CURRENT_USER, kUserRoot, id, source, sourceOnly, version, path) ||
           SearchRoot(HKEY_USERS, kMirrorRoot, id, source, sourceOnly, version, path);
}

// Deletes a version key; a key that is not there counts as removed.
bool RemoveVersionKey(HKEY root, const std::string& path)
{
    LSTATUS rc = RegDeleteKey(root, path.c_str());
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

bool SetFilename(HKEY root, const std::string& keyPath, const char* path)
{
    HKEY k = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyEx(root, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                       &k, &disposition) != ERROR_SUCCESS)
        return false;
    LSTATUS rc = RegSetValueEx(k, "Filename", 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                               static_cast<DWORD>(std::strlen(path) + 1));
    RegCloseKey(k);
    // A key that this call created is removed again when its value cannot be written, so a failed
    // register leaves no empty key.
    if (rc != ERROR_SUCCESS && disposition == REG_CREATED_NEW_KEY)
        RegDeleteKey(root, keyPath.c_str());
    return rc == ERROR_SUCCESS;
}

// The registry is read by other processes with other working folders: a relative path is
// kept as the full path it names now.
std::string FullPath(const char* path)
{
    // A path starting with '/' is kept as given, and if absolute() fails the relative path is
    // kept.
    if (path[0] == '/')
        return path;
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(path, ec);
    return ec ? std::string(path) : full.lexically_normal().string();
}

struct FileInfo {
    int version, language, tlanguage;
};

bool ReadFileInfo(const char* path, FileInfo& info)
{
    if (!path)
        return false;
    CLexicon lexicon;
    // Opening the file is the test that it is a lexicon, and the header values are read from the
    // opened file.
    if (!lexicon.Open(path, 255, false)) {
        // Registered paths compare without regard to case, so the file may be named in another case.
        std::string actual = plat::resolve_ci(path);
        if (actual.empty() || !lexicon.Open(actual, 255, false))
            return false;
    }
    info.version = lexicon.GetVersion();
    info.language = lexicon.GetLanguage();
    info.tlanguage = lexicon.GetTLanguage();
    return true;
}

// Removes the registration of `path` below one root; true when a "Filename" was deleted.
bool UnregisterUnder(HKEY root, const char* rootPath, const FileInfo& info, const char* path)
{
    std::string langPath = std::string(rootPath) + "\\" + LanguageKeyName(info.language, info.tlanguage);
    Key lang;
    if (!lang.open(root, langPath, KEY_ALL_ACCESS))
        return false;
    bool removed = false;
    std::string lastPath = langPath;
    HKEY last = lang.h;
    Key ver;
    // A Filename directly in the language key is matched first; only otherwise is the version
    // subkey named by the file's Version tried. Paths are compared without regard to case.
    if (strcasecmp(ReadFilename(lang.h).c_str(), path) == 0) {
        removed = RegDeleteValue(lang.h, "Filename") == ERROR_SUCCESS;
    } else if (ver.open(lang.h, VersionKeyName(info.version), KEY_ALL_ACCESS)) {
        lastPath = langPath + "\\" + VersionKeyName(info.version);
        last = ver.h;
        if (strcasecmp(ReadFilename(ver.h).c_str(), path) == 0)
            removed = RegDeleteValue(ver.h, "Filename") == ERROR_SUCCESS;
    }
    // Both counts start at 1, so a failed query counts as not empty and nothing is deleted.
    DWORD subkeys = 1, values = 1;
    if (RegQueryInfoKey(last, static_cast<char*>(nullptr), nullptr, nullptr, &subkeys, nullptr, nullptr,
                        &values, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
        subkeys == 0 && values == 0) {
        // ver's handle is closed before its key is deleted, and set to null so Key's destructor
        // does not close it a second time.
        if (ver.h) {
            RegCloseKey(ver.h);
            ver.h = nullptr;
        }
        RegDeleteKey(root, lastPath.c_str());
    }
    return removed;
}

} // namespace

bool ResolveLexiconPath(int source, int target, float version, std::string& path)
{
    // The same id as ResolveUncached, masked to 16 bits.
    unsigned id =
        ((static_cast<unsigned>(source) << 8) + (target != 255 ? static_cast<unsigned>(target) : 0u)) &
        0xffff;
    std::lock_guard<std::mutex> g(g_cache.lock);
    // The version is compared as an exact float, so -1.0 and each specific version are cached
    // apart.
    if (g_cache.valid && g_cache.id == id && g_cache.version == version) {
        path = g_cache.path;
        return true;
    }
    // Invalidated before the search, so a failed lookup leaves no stale entry.
    g_cache.valid = false;
    if (!ResolveUncached(source, target, version, path))
        return false;
    g_cache.valid = true;
    g_cache.id = id;
    g_cache.version = version;
    g_cache.path = path;
    return true;
}

void ForgetResolvedPath()
{
    ClearCache();
}

int RegisterLexicon(const char* given, bool replaceOlder)
{
    FileInfo info{};
    if (!ReadFileInfo(given, info))
        return kRegisterNotALexicon;
    const std::string full = FullPath(given);
    const char* path = full.c_str();
    const std::string langKey = LanguageKeyName(info.language, info.tlanguage);
    const std::string versionKey = VersionKeyName(info.version);

    std::string registered;
    // A lexicon without TLanguage looks up the source-only registration; the newest existing
    // version is fetched so it can be compared.
    int target = info.tlanguage == -1 ? 255 : info.tlanguage;
    FileInfo other{};
    // Compare only with a registration of the same pair: the source-only lookup may also
    // return a pair lexicon of the language.
    if (ResolveUncached(info.language, target, -1.0f, registered) &&
        ReadFileInfo(registered.c_str(), other) && other.language == info.language &&
        LanguageKeyName(other.language, other.tlanguage) == langKey) {
        // An equal version is not refused; it is written over.
        if (other.version > info.version)
            return kRegisterNewerExists;
        if (replaceOlder) {
            std::string old = langKey + "\\" + VersionKeyName(other.version);
            // Both roots are attempted even when the first fails, and a missing key counts as
            // removed.
            bool a = RemoveVersionKey(HKEY_CURRENT_USER, std::string("Software\\Kerrova\\lex\\") + old);
            bool b = RemoveVersionKey(HKEY_USERS, std::string(".DEFAULT\\Software\\Kerrova\\lex\\") + old);
            ClearCache();
            if (!a || !b)
                return kRegisterRemoveOlderFailed;
        }
    }
    const std::string keyPath = "Software\\Kerrova\\lex\\" + langKey + "\\" + versionKey;
    const std::string mirrorPath = ".DEFAULT\\Software\\Kerrova\\lex\\" + langKey + "\\" + versionKey;
    ClearCache();
    if (!SetFilename(HKEY_CURRENT_USER, keyPath, path))
        return kRegisterWriteFailed;
    // The default user's mirror is kept on every system we run on.
    HKEY probe = nullptr;
    // If the mirror key cannot be created, the registration still succeeds with the user root
    // alone.
    if (RegCreateKeyEx(HKEY_USERS, mirrorPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                       nullptr, &probe, nullptr) != ERROR_SUCCESS)
        return kRegistered;
    RegCloseKey(probe);
    return SetFilename(HKEY_USERS, mirrorPath, path) ? kRegistered : kRegisterWriteFailed;
}

int UnregisterLexicon(const char* path)
{
    FileInfo info{};
    // A file that no longer opens as a lexicon cannot be unregistered, because its language and
    // version are what locate the key.
    if (!ReadFileInfo(path, info))
        return 0;
    // Both roots: the lookup falls back to the mirror, so leaving it would keep the file found.
    // A relative path was registered as its full path.
    const std::string full = FullPath(path);
    bool a = UnregisterUnder(HKEY_CURRENT_USER, kUserRoot, info, full.c_str());
    bool b = UnregisterUnder(HKEY_USERS, kMirrorRoot, info, full.c_str());
    ClearCache();
    // Removal under either root counts as success.
    return a || b ? 1 : 0;
}

} // namespace lex
