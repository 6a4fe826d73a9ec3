/*
 * Keeps the server's settings in two places, a machine key and a user key. ConfigPrefs reads the
 * user key first and the machine key second, writes to the user key only and deletes from both.
 * Free functions build the registry key paths and test server names and file extensions. Values
 * computed once per process (config name, host capability flags, package name, product key name,
 * limited-user probe, image list) live in one ConfigState behind a single mutex. Each getter locks
 * that mutex and computes its value on first use, and the reset functions make the values be
 * computed again.
 */
#include "server/engine/config.h"

#include <algorithm>
#include <mutex>

#include "server/support/exceptions.h"
#include "server/support/files.h"
#include "server/support/names.h"
#include "server/support/text.h"

namespace telvane
{
namespace
{
// computed says whether value has been read. A default-constructed flag makes the next HostFlag
// read the registry.
struct OnceFlag {
    bool computed = false;
    bool value = false;
};

// Process-wide values computed on first use. The server reads them under the engine context lock;
// the mutex keeps other callers (tools, tests) from racing the first computation.
struct ConfigState {
    std::mutex lock;
    bool configNameComputed = false;
    std::string configName;
    OnceFlag userDictionaries, creatingUserDictionaries, technicalDictionaries;
    std::string productKeyName;
    // The sentinel means "not read yet". PackageNameLocked replaces it with the package file's
    // text, or with empty text when there is no such file.
    std::string packageName = "BOGUS";
    // -1 means not probed, 0 means the machine key could be written, and 1 means it could not.
    int limitedUser = -1;
    std::vector<std::string> imageExtensions;
};

ConfigState& State()
{
    static ConfigState state;
    return state;
}

// Reads the named value from the host server's machine key on the first call only, passing
// defaultValue to GetBoolOr. Every caller holds the state lock.
bool HostFlag(OnceFlag& flag, const char* name, bool defaultValue)
{
    if (!flag.computed) {
        Registry host(plat::HKEY_LOCAL_MACHINE, kHostServerKeyPath);
        flag.value = host.GetBoolOr(name, defaultValue);
        flag.computed = true;
    }
    return flag.value;
}

// Lowers ASCII A to Z only, whatever the locale.
std::string Lowered(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

std::string PackageNameLocked(ConfigState& s)
{
    if (s.packageName == "BOGUS") {
        // Clearing first means a failed read leaves empty text rather than the sentinel. The file
        // is then not tried again until a reset puts the sentinel back.
        s.packageName.clear();
        try {
            s.packageName = WideToAnsi(ReadWholeFile(GetModuleFolder() + "/package.xxx"));
        } catch (...) {
            // A missing or unreadable package file means no package.
        }
    }
    return s.packageName;
}
} // namespace

// The user path is the machine path with each kProductFamily replaced by kMakerShortName. For
// example, Software\Brevant\Configuration\X becomes Software\Vantrel\Configuration\X.
ConfigPrefs::ConfigPrefs(const std::string& machinePath)
    : machine_(plat::HKEY_LOCAL_MACHINE, machinePath),
      user_(plat::HKEY_CURRENT_USER, UserConfigKeyPath(machinePath))
{
}

ConfigPrefs::ConfigPrefs() : ConfigPrefs(ProductConfigRootPath()) {}

bool ConfigPrefs::GetBinary(const char* name, uint32_t& size, std::unique_ptr<uint8_t[]>& data)
{
    // The user value wins, and the machine key is asked only when the user key lacks the value.
    return user_.GetBinary(name, size, data) || machine_.GetBinary(name, size, data);
}

bool ConfigPrefs::GetString(const char* name, std::string& text)
{
    return user_.GetString(name, text) || machine_.GetString(name, text);
}

bool ConfigPrefs::GetDword(const char* name, uint32_t& value)
{
    return user_.GetDword(name, value) || machine_.GetDword(name, value);
}

bool ConfigPrefs::GetBool(const char* name, bool& value)
{
    return user_.GetBool(name, value) || machine_.GetBool(name, value);
}

void ConfigPrefs::SetStringC(const char* name, const char* text)
{
    // Each setter writes the user key alone, so the value shadows the machine's on later reads
    // without changing it.
    user_.SetStringC(name, text);
}

void ConfigPrefs::SetBinary(const char* name, uint32_t size, const uint8_t* data)
{
    user_.SetBinary(name, size, data);
}

void ConfigPrefs::SetString(const char* name, const std::string& text)
{
    user_.SetString(name, text);
}

void ConfigPrefs::SetDword(const char* name, uint32_t value)
{
    user_.SetDword(name, value);
}

void ConfigPrefs::SetBool(const char* name, bool value)
{
    user_.SetBool(name, value);
}

bool ConfigPrefs::DeleteValue(const char* name)
{
    bool machine = false;
    try {
        machine = machine_.DeleteValue(name);
    } catch (...) {
        // A limited user cannot open the machine key for writing.
    }
    // The user value is deleted even when the machine delete threw. The result is true when either
    // key held the value.
    bool user = user_.DeleteValue(name);
    return machine || user;
}

bool ConfigPrefs::DeleteKey(const char* subKey)
{
    bool machine = false;
    try {
        machine = machine_.DeleteKey(subKey);
    } catch (...) {
    }
    bool user = user_.DeleteKey(subKey);
    return machine || user;
}

std::vector<std::string> ConfigPrefs::EnumValues(std::string prefix)
{
    std::vector<std::string> names = user_.EnumValues(prefix);
    // The lists are not merged: the machine's names are used only when the user key lists none.
    return names.empty() ? machine_.EnumValues(prefix) : names;
}

std::vector<std::string> ConfigPrefs::EnumValueNames()
{
    std::vector<std::string> names = user_.EnumValueNames();
    return names.empty() ? machine_.EnumValueNames() : names;
}

std::vector<std::string> ConfigPrefs::EnumSubkeys()
{
    std::vector<std::string> names = user_.EnumSubkeys();
    return names.empty() ? machine_.EnumSubkeys() : names;
}

// The machine hive is used only for a localhost server and a user who can write the machine key;
// otherwise the user's hive is used.
ServerCachePrefs::ServerCachePrefs(const std::string& pair, const std::string& server)
    : Registry(UseMachineServerCache(server) ? plat::HKEY_LOCAL_MACHINE : plat::HKEY_CURRENT_USER,
               ServerCacheKeyPath(pair, server))
{
}

EngineConfig CreateEngineConfig()
{
    return EngineConfig(ConfigKeyPath(GetConfigName().c_str()));
}

std::string GetConfigName()
{
    ConfigState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.configNameComputed) {
        s.configName = GetModuleBaseName();
        s.configNameComputed = true;
    }
    return s.configName;
}

std::string ConfigKeyPath(const char* name)
{
    // ConfigKeyPath("Shared") gives Software\Brevant\Configuration\Shared. A null or empty name
    // gives the root with no trailing separator.
    std::string path = std::string("Software\\") + kProductFamily + "\\Configuration";
    if (name && *name)
        path += std::string("\\") + name;
    return path;
}

std::string UserConfigKeyPath(const std::string& machinePath)
{
    std::string path = machinePath;
    const std::string from = kProductFamily, to = kMakerShortName;
    // The search restarts at the start after each replacement. This ends because kMakerShortName
    // does not contain kProductFamily.
    for (size_t at = path.find(from); at != std::string::npos; at = path.find(from))
        path.replace(at, from.size(), to);
    return path;
}

std::string ProductConfigKeyPath(const char* name)
{
    // A null or empty name still leaves the trailing separator after Configuration.
    return std::string("Software\\") + ProductKeyName() + "\\Configuration\\" + (name ? name : "");
}

std::string ProductConfigRootPath()
{
    return std::string("Software\\") + ProductKeyName() + "\\Configuration";
}

std::string PreferencesKeyPath(const char* name)
{
    return std::string("Software\\") + ProductKeyName() + "\\" + (name ? name : "") + "\\Preferences";
}

std::string ProductPreferencesKeyPath()
{
    return std::string("Software\\") + ProductKeyName() + "\\Preferences";
}

std::string ServerCacheKeyPath(const std::string& pair, const std::string& server)
{
    return std::string("Software\\") + kMakerShortName + "\\ServerCache\\" + NormalizeServerName(server) +
           "\\" + pair;
}

bool ServiceSupportsTechnicalDictionaries()
{
    ConfigState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return HostFlag(s.technicalDictionaries, "SupportsTechnicalDictionaries", false);
}

bool ServiceSupportsUserDictionaries()
{
    ConfigState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return HostFlag(s.userDictionaries, "SupportsUserDictionaries", false);
}

bool ServiceSupportsCreatingUserDictionaries()
{
    ConfigState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // Creating user dictionaries needs user dictionaries. When that flag is false, the creating
    // flag is not read at all; otherwise it defaults to true.
    if (!HostFlag(s.userDictionaries, "SupportsUserDictionaries", false))
        return false;
    return HostFlag(s.creatingUserDictionaries, "SupportsCreatingUserDictionaries", true);
}

const char* ProductKeyName()
{
    ConfigState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // Gives Brevant alone, or Brevant\<package> when the package file names one. PackageNameLocked
    // is used because PackageName would lock the mutex that is already held.
    if (s.productKeyName.empty()) {
        s.productKeyName = kProductFamily;
        std::string package = PackageNameLocked(s);
        if (!package.empty())
            s.productKeyName += "\\" + package;
    }
    // The pointer stays valid until ResetProductKeyName or ResetConfigStateForTesting clears the
    // cached string.
    return s.productKeyName.c_str();
}

std::string PackageName()
{
    ConfigState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return PackageNameLocked(s);
}

void ResetProductKeyName()
{
    ConfigState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.packageName = "BOGUS";
    s.productKeyName.clear();
}

bool PackageNameIsEmpty()
{
    return PackageName().empty();
}

bool IsLimitedUser()
{
    ConfigState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // Probes by writing limitedUser = 0 under Software\Brevant on the machine hive. Any exception
    // marks the user as limited for the rest of the process.
    if (s.limitedUser == -1) {
        s.limitedUser = 0;
        try {
            Registry probe(plat::HKEY_LOCAL_MACHINE, std::string("Software\\") + kProductFamily);
            probe.SetDword("limitedUser", 0);
        } catch (...) {
            s.limitedUser = 1;
        }
    }
    return s.limitedUser != 0;
}

std::string NormalizeServerName(const std::string& server)
{
    std::string name = server;
    if (name.rfind("http://", 0) == 0)
        name.erase(0, 7);
    if (name.rfind("localhost", 0) == 0 || name.rfind("127.0.0.1", 0) == 0)
        name = "localhost";
    for (const char* suffix : {kProductDomainSuffix, kMakerDomainSuffix}) {
        // Each domain suffix is cut together with everything after it. For example,
        // mt.brevant.net/api becomes mt, and a.b.vantrel.com becomes a.b, which the replacement
        // below turns into "a b".
        size_t at = name.find(suffix);
        if (at != std::string::npos)
            name.erase(at);
    }
    std::replace_if(
        name.begin(), name.end(), [](char c) { return c == '.' || c == '/' || c == '\\'; }, ' ');
    return name;
}

bool UseMachineServerCache(const std::string& server)
{
    return !IsLimitedUser() && NormalizeServerName(server) == "localhost";
}

std::string ServerCachePairName(std::u16string_view first, std::u16string_view second, bool variant,
                                std::u16string_view suffix)
{
    std::string pair = WideToAnsi(FormatLanguagePair(first, second));
    // Only the pairs "en to zh" and "zh to en" get a variant mark, _s when variant is true and _t
    // otherwise, placed before the _suffix.
    if (pair == "en to zh" || pair == "zh to en")
        pair += variant ? "_s" : "_t";
    return pair + "_" + WideToAnsi(suffix);
}

bool IsLocalInstallation()
{
    ConfigPrefs prefs;
    return prefs.GetBoolOr("Local Installation", false);
}

std::string GetUserDictionaryBackupDirectory()
{
    ConfigPrefs prefs(ConfigKeyPath("Shared"));
    std::string folder = prefs.GetStringOr("UserDictionaryBackupDirectory", "");
    // An empty folder stays empty; any other folder gets a trailing backslash, so callers can
    // append a file name.
    if (!folder.empty() && folder.back() != '\\')
        folder += '\\';
    return folder;
}

void SetUserDictionaryBackupDirectory(const std::string& folder)
{
    ConfigPrefs prefs(ConfigKeyPath("Shared"));
    prefs.SetString("UserDictionaryBackupDirectory", folder);
}

std::string GetSharedUserDictionaryPath()
{
    ConfigPrefs prefs(ConfigKeyPath("Shared"));
    return prefs.GetStringOr("SharedUserDictionaryPath", "");
}

void SetSharedUserDictionaryPath(const std::string& path)
{
    ConfigPrefs prefs(ConfigKeyPath("Shared"));
    prefs.SetString("SharedUserDictionaryPath", path);
}

std::string ApplyResModifier(const std::string& base)
{
    ConfigPrefs prefs;
    std::string modifier = prefs.GetStringOr("ResModifier", "");
    // For example, base "ui" with ResModifier "lg" gives "ui_lg"; with no modifier the base comes
    // back unchanged.
    return modifier.empty() ? base : base + "_" + modifier;
}

bool IsClassicDocumentExtension(std::string extension)
{
    extension = Lowered(std::move(extension));
    return extension == "doc" || extension == "wpd" || extension == "wps";
}

bool IsXmlDocumentExtension(std::string extension)
{
    extension = Lowered(std::move(extension));
    return extension == "docx" || extension == "dotx" || extension == "sxw" || extension == "odt";
}

std::vector<std::string> ImageExtensions()
{
    ConfigState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // The list is filled on the first call, and each call returns its own copy made under the
    // lock.
    if (s.imageExtensions.empty())
        s.imageExtensions = {".bmp",  ".dcx", ".djvu", ".djv", ".gif", ".jb2", ".jfif", ".jpg",
                             ".jpeg", ".jp2", ".jpc",  ".pcx", ".png", ".tif", ".tiff"};
    return s.imageExtensions;
}

bool IsImageExtension(std::string extension)
{
    extension = Lowered(std::move(extension));
    // The dot is optional and case is ignored, so "PNG" becomes ".png" and matches. Empty text
    // stays empty and matches nothing.
    if (!extension.empty() && extension[0] != '.')
        extension.insert(0, 1, '.');
    std::vector<std::string> list = ImageExtensions();
    return std::find(list.begin(), list.end(), extension) != list.end();
}

void ResetConfigStateForTesting()
{
    ConfigState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.configNameComputed = false;
    s.configName.clear();
    // Back to the first-use state, so the config name, the flags, the package and product key
    // names and the limited-user probe are computed again on next use.
    s.userDictionaries = s.creatingUserDictionaries = s.technicalDictionaries = OnceFlag{};
    s.productKeyName.clear();
    s.packageName = "BOGUS";
    s.limitedUser = -1;
}

} // namespace telvane
