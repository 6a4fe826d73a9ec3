/*
 * Builds the list of registry keys a host uses to find and create the engine, writes or deletes
 * them through the platform registry layer, and writes the session bus activation file that starts
 * the program with -Embedding. RegisterServer first asks Registered whether every key already
 * holds its values; if so, no key is written and it goes straight to the activation file. Keys are
 * listed parents before children, so writing in order creates parents first, and UnregisterServer
 * walks the same list backwards, keeping the NoRemove keys. ScanSwitches picks the run mode from
 * the command line.
 */
#include "server/com/registration.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "platform/files.h"
#include "platform/registry.h"
#include "server/com/engine_object.h"
#include "server/engine/config.h"
#include "server/support/files.h"
#include "server/support/text.h"

namespace telvane::com
{
namespace
{
// NoRemove keys are shared parents that unregistration leaves in place; ForceRemove keys lose
// their whole subtree before registration rewrites them; unregistration removes both ForceRemove
// and None keys.
enum class Mark { None, NoRemove, ForceRemove };

// One key: its root, its path below the root, its mark, an optional default (unnamed) value and
// named string values.
struct Entry {
    plat::HKEY root;
    std::string path;
    Mark mark;
    std::optional<std::string> defaultValue;
    std::vector<std::pair<std::string, std::string>> values;
};

// HasString compares bytes, so these texts are matched exactly as written, mixed case included.
const std::string kAppId = "{F0CCE11D-4D5A-4a95-99FA-A712A372B249}";
const std::string kClsidText = "{0C70A17E-A553-4b54-9AE4-596E9F2BCBED}";
const std::string kClasses = "Software\\Classes\\";
const std::string kEngineEntry = "Vantrel Ur to En Translation Engine 1.0";

// The keys in the order they are written; HKEY_CLASSES_ROOT is HKLM\Software\Classes.
std::vector<Entry> Entries(const std::string& module)
{
    const std::string engines = std::string(kHostServerKeyPath) + "\\Translation Engines";
    const std::string clsidKey = kClasses + "CLSID\\" + kClsidText;
    // The type library and interface key names use the upper-case ToString form of these GUIDs.
    const std::string libid = LIBID_KerrovaEngineLib.ToString();
    const std::string iid = IID_IBrevantTranslationEngine.ToString();
    return {
        {plat::HKEY_LOCAL_MACHINE, kClasses + "AppID", Mark::NoRemove, std::nullopt, {}},
        {plat::HKEY_LOCAL_MACHINE,
         kClasses + "AppID\\" + kAppId,
         Mark::None,
         "BVKerrovaEnUrTranslationEngine",
         {}},
        {plat::HKEY_LOCAL_MACHINE,
         kClasses + "AppID\\Telvane.exe",
         Mark::None,
         std::nullopt,
         {{"AppID", kAppId}}},
        {plat::HKEY_LOCAL_MACHINE, "Software", Mark::NoRemove, std::nullopt, {}},
        {plat::HKEY_LOCAL_MACHINE, "Software\\Brevant", Mark::NoRemove, std::nullopt, {}},
        {plat::HKEY_LOCAL_MACHINE, kHostServerKeyPath, Mark::NoRemove, std::nullopt, {}},
        {plat::HKEY_LOCAL_MACHINE, engines, Mark::NoRemove, std::nullopt, {}},
        {plat::HKEY_LOCAL_MACHINE,
         engines + "\\" + kEngineEntry,
         Mark::ForceRemove,
         std::nullopt,
         {{"ProgID", kProgIdVersioned},
          {"SourceLanguage", "ur"},
          {"TranslationLanguage", "en"},
          {"Version", "1.0.0.1"}}},
        {plat::HKEY_LOCAL_MACHINE, kClasses + kProgIdVersioned, Mark::None, "Telvane Class", {}},
        {plat::HKEY_LOCAL_MACHINE, kClasses + kProgIdVersioned + "\\CLSID", Mark::None, kClsidText, {}},
        {plat::HKEY_LOCAL_MACHINE, kClasses + kProgId, Mark::None, "Telvane Class", {}},
        {plat::HKEY_LOCAL_MACHINE, kClasses + kProgId + "\\CLSID", Mark::None, kClsidText, {}},
        {plat::HKEY_LOCAL_MACHINE, kClasses + "CLSID", Mark::NoRemove, std::nullopt, {}},
        {plat::HKEY_LOCAL_MACHINE, clsidKey, Mark::ForceRemove, "Telvane Class", {{"AppID", kAppId}}},
        {plat::HKEY_LOCAL_MACHINE, clsidKey + "\\ProgID", Mark::None, kProgIdVersioned, {}},
        {plat::HKEY_LOCAL_MACHINE, clsidKey + "\\VersionIndependentProgID", Mark::None, kProgId, {}},
        {plat::HKEY_LOCAL_MACHINE, clsidKey + "\\LocalServer32", Mark::None, "\"" + module + "\"", {}},
        // The type description: the interface is carried by the session bus binding.
        {plat::HKEY_LOCAL_MACHINE, kClasses + "TypeLib", Mark::NoRemove, std::nullopt, {}},
        {plat::HKEY_LOCAL_MACHINE, kClasses + "TypeLib\\" + libid, Mark::ForceRemove, std::nullopt, {}},
        {plat::HKEY_LOCAL_MACHINE,
         kClasses + "TypeLib\\" + libid + "\\3.0",
         Mark::None,
         "Telvane Type Library",
         {{"BusInterfaces", "KerrovaEngineLib.xml"}}},
        {plat::HKEY_LOCAL_MACHINE, kClasses + "Interface", Mark::NoRemove, std::nullopt, {}},
        {plat::HKEY_LOCAL_MACHINE,
         kClasses + "Interface\\" + iid,
         Mark::ForceRemove,
         "IBrevantTranslationEngine",
         {{"BusInterface", kEngineInterface}}},
        {plat::HKEY_LOCAL_MACHINE,
         kClasses + "Interface\\" + iid + "\\TypeLib",
         Mark::None,
         libid,
         {{"Version", "3.0"}}},
    };
}

// The REG_SZ value as SetString writes it, when the key has it.
bool HasString(plat::HKEY key, const char* name, const std::string& value)
{
    // The buffer is sized for exactly the expected value and its NUL; a match needs success,
    // REG_SZ type, a returned size of that length and identical bytes.
    std::string data(value.size() + 1, '\0');
    plat::DWORD type = 0, size = plat::DWORD(data.size());
    return plat::RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<plat::BYTE*>(data.data()),
                                 &size) == plat::ERROR_SUCCESS &&
           type == plat::REG_SZ && size == data.size() && data == value + '\0';
}

// Every key there with the values it would be given: a registry that takes no writes then serves
// as it stands.
bool Registered(const std::vector<Entry>& entries)
{
    // Stops at the first key that is missing or differs; an entry with no default and no named
    // values only has to exist.
    for (const Entry& e : entries) {
        plat::HKEY key = nullptr;
        if (plat::RegOpenKeyEx(e.root, e.path.c_str(), 0, plat::KEY_READ, &key) != plat::ERROR_SUCCESS)
            return false;
        // Only the listed values are checked, so extra values on a key still count as registered.
        bool same = !e.defaultValue || HasString(key, nullptr, *e.defaultValue);
        for (const auto& [name, value] : e.values)
            same = same && HasString(key, name.c_str(), value);
        plat::RegCloseKey(key);
        if (!same)
            return false;
    }
    return true;
}

void SetString(plat::HKEY key, const char* name, const std::string& value)
{
    // The size counts the terminating NUL, which HasString expects to read back.
    plat::RegSetValueEx(key, name, 0, plat::REG_SZ, reinterpret_cast<const plat::BYTE*>(value.c_str()),
                        plat::DWORD(value.size() + 1));
}

// Exec= takes shell-like quoting: double quotes, with \ " $ ` escaped inside them.
std::string QuoteForExec(const std::string& path)
{
    // For /opt/a$b this gives "/opt/a\$b" with the quotes.
    std::string out = "\"";
    for (char c : path) {
        if (c == '\\' || c == '"' || c == '$' || c == '`')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string CaseFolded(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}
// Why the registry takes no keys: its files this user cannot write, or cannot open at all.
std::string RegistryProblem()
{
    // Write access is checked for HKLM and then HKCU, and the first reason found wins; then a
    // general registry problem; otherwise only the registry folder is named.
    for (plat::HKEY root : {plat::HKEY_LOCAL_MACHINE, plat::HKEY_CURRENT_USER})
        if (std::string why = plat::registry_write_problem(root); !why.empty())
            return "the registry cannot be written: " + why;
    if (std::string why = plat::registry_problem(); !why.empty())
        return "the registry cannot be used: " + why;
    return "the registry in " + plat::registry_dir() + " takes no keys";
}
} // namespace

ServerMode ScanSwitches(std::string_view line)
{
    ServerMode mode = ServerMode::Serve;
    // Every '-' or '/' starts a try, and the rest of the line must match whole: "x -RegServer"
    // gives Register, "-RegServer x" serves, and a dash inside a path is tried and simply fails.
    for (size_t at = line.find_first_of("-/"); at != std::string_view::npos;
         at = line.find_first_of("-/", at + 1)) {
        std::string rest = CaseFolded(line.substr(at + 1));
        // "unregserver" is tested separately from "regserver", so "/UnregServer" gives Unregister.
        if (rest == "unregserver")
            return ServerMode::Unregister;
        if (rest == "regserver")
            return ServerMode::Register;
    }
    return mode;
}

std::string ActivationFolder()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string base;
    // An unset or empty XDG_DATA_HOME falls back to $HOME/.local/share, and without HOME to
    // UserDataFolder().
    if (data && *data)
        base = data;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.local/share";
    else
        base = UserDataFolder();
    return base + "/dbus-1/services";
}

std::string ActivationFilePath()
{
    return ActivationFolder() + "/" + kBusName + ".service";
}

HRESULT RegisterServer(const std::string& modulePath, std::string* why)
{
    // Only the first reason is kept, so a later failure cannot replace the one reported first.
    auto say = [why](std::string text) {
        if (why && why->empty())
            *why = std::move(text);
    };
    HRESULT result = S_OK;
    const std::vector<Entry> entries = Entries(modulePath);
    // When every key already matches, the loop runs over an empty list and the registry is never
    // written; otherwise all entries are written again.
    for (const Entry& e : Registered(entries) ? std::vector<Entry>{} : entries) {
        // Deleting first removes stale values and subkeys; the result is ignored because the key
        // may not exist yet.
        if (e.mark == Mark::ForceRemove)
            plat::RegDeleteTree(e.root, e.path.c_str());
        plat::HKEY key = nullptr;
        if (plat::RegCreateKeyEx(e.root, e.path.c_str(), 0, nullptr, plat::REG_OPTION_NON_VOLATILE,
                                 plat::KEY_ALL_ACCESS, nullptr, &key, nullptr) != plat::ERROR_SUCCESS) {
            // A key that cannot be created marks the call failed, but the remaining keys and the
            // activation file are still attempted.
            result = E_ACCESSDENIED;
            say(RegistryProblem());
            continue;
        }
        if (e.defaultValue)
            SetString(key, nullptr, *e.defaultValue);
        for (const auto& [name, value] : e.values)
            SetString(key, name.c_str(), value);
        plat::RegCloseKey(key);
    }
    std::string folder = ActivationFolder();
    // Its result is not checked; a folder that is still missing shows up when the temporary file
    // cannot be opened.
    CreateFolderPath(folder + "/");
    std::string path = ActivationFilePath();
    // The file is written under a .new name and renamed over the final path, so the final path
    // never holds a partly written file.
    std::string temp = path + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        if (!out) {
            // errno is saved before write_problem runs, since that call may change it.
            int err = errno;
            std::string more = plat::write_problem(temp);
            say("the activation file " + temp +
                " cannot be created: " + (more.empty() ? std::strerror(err) : more));
            return E_FAIL;
        }
        // Exec passes -Embedding, which ScanSwitches reads as neither switch, so a bus-started
        // process serves.
        out << "[D-BUS Service]\nName=" << kBusName << "\nExec=" << QuoteForExec(modulePath)
            << " -Embedding\n";
        if (!out.flush()) {
            say("the activation file " + temp + " cannot be written: " + plat::write_error_text(errno));
            return E_FAIL;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        say("the activation file " + path + " cannot be put in place: " + std::strerror(errno));
        return E_FAIL;
    }
    // E_ACCESSDENIED from a key that could not be created is still returned when the file
    // succeeded.
    return result;
}

HRESULT UnregisterServer(std::string* why)
{
    // The module path only feeds LocalServer32's default value, which deletion does not need.
    std::vector<Entry> entries = Entries("");
    // Children before parents; the shared parents stay.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->mark == Mark::NoRemove)
            continue;
        // Results are ignored, so keys that are already gone do not fail unregistration.
        plat::RegDeleteTree(it->root, it->path.c_str());
    }
    // A missing activation file counts as removed.
    if (::unlink(ActivationFilePath().c_str()) != 0 && errno != ENOENT) {
        if (why)
            *why =
                "the activation file " + ActivationFilePath() + " cannot be removed: " + std::strerror(errno);
        return E_FAIL;
    }
    return S_OK;
}

} // namespace telvane::com
