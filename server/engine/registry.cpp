/*
 * Implements the registry accessors over the platform registry calls, with one lazily opened
 * handle per Registry. Reads go through EnsureRead, which opens for reading once and reports
 * failure instead of raising. Writes and deletions go through EnsureWrite, which reopens the key
 * for writing by WriteWalk and raises RegistryKeyMissing when that fails. Registry_Base adds
 * defaulting getters on top of any implementation's typed reads. Free helpers cover key existence,
 * the per-user run-at-startup entry, key creation and deletion of numbered values.
 */
#include "server/engine/registry.h"

#include <cstring>

#include "platform/dylib.h"
#include "server/support/exceptions.h"
#include "server/support/text.h"

namespace telvane
{
namespace
{
constexpr plat::REGSAM kWriteAccess = plat::KEY_READ | plat::KEY_SET_VALUE | plat::KEY_CREATE_SUB_KEY;
// Names longer than 259 characters end an enumeration, as the fixed name buffer did.
constexpr plat::DWORD kNameBuffer = 260;

// Walks the path creating every component but the first. Returns the key's handle or null; the
// intermediate handles are closed whatever happens.
plat::HKEY WriteWalk(plat::HKEY root, const std::string& path)
{
    std::vector<plat::HKEY> intermediate;
    plat::HKEY parent = root;
    plat::HKEY result = nullptr;
    size_t start = 0;
    bool ok = true;
    while (ok) {
        size_t slash = path.find('\\', start);
        std::string component =
            path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (slash == std::string::npos && component.empty())
            break; // a path ending in a backslash has no key of its own
        plat::HKEY h = nullptr;
        // The first component is only opened, never created, so the top-level key under root must
        // already exist. For example, Software\A\B opens Software, creates or opens A and then B,
        // returns B's handle and closes the handles of Software and A.
        plat::LSTATUS rc = start == 0 ? plat::RegOpenKeyEx(parent, component.c_str(), 0, kWriteAccess, &h)
                                      : plat::RegCreateKeyEx(parent, component.c_str(), 0, nullptr,
                                                             plat::REG_OPTION_NON_VOLATILE, kWriteAccess,
                                                             nullptr, &h, nullptr);
        // An empty component, as from a doubled or leading backslash, ends the walk with null. A
        // handle obtained for it is closed here because nothing else keeps it.
        if (rc != plat::ERROR_SUCCESS || component.empty()) {
            if (rc == plat::ERROR_SUCCESS)
                plat::RegCloseKey(h);
            ok = false;
            break;
        }
        if (slash == std::string::npos) {
            result = h;
            break;
        }
        intermediate.push_back(h);
        parent = h;
        start = slash + 1;
    }
    for (plat::HKEY h : intermediate)
        plat::RegCloseKey(h);
    return result;
}
} // namespace

bool Registry_Base::GetBoolOr(const char* name, bool defaultValue)
{
    // The reads write their out argument only on success, so a missing or wrongly typed value
    // leaves the default in place.
    bool value = defaultValue;
    GetBool(name, value);
    return value;
}

uint32_t Registry_Base::GetDwordOr(const char* name, uint32_t defaultValue)
{
    uint32_t value = defaultValue;
    GetDword(name, value);
    return value;
}

std::string Registry_Base::GetStringOr(const char* name, const std::string& defaultValue)
{
    std::string value = defaultValue;
    GetString(name, value);
    return value;
}

std::string Registry_Base::GetStringOr(const char* name, const char* defaultValue)
{
    // A null default is read as the empty string.
    return GetStringOr(name, std::string(defaultValue ? defaultValue : ""));
}

void Registry::OpenForRead()
{
    forWrite_ = false;
    plat::HKEY h = nullptr;
    if (plat::RegOpenKeyEx(root_, path_.c_str(), 0, plat::KEY_READ, &h) == plat::ERROR_SUCCESS)
        key_ = h;
}

void Registry::OpenForWrite()
{
    // Any read handle is closed first, since it lacks write access.
    Close();
    key_ = WriteWalk(root_, path_);
    if (!key_)
        throw RegistryKeyMissing(path_);
    forWrite_ = true;
}

void Registry::Close()
{
    if (key_)
        plat::RegCloseKey(key_);
    key_ = nullptr;
    forWrite_ = false;
}

bool Registry::EnsureRead()
{
    if (!key_)
        OpenForRead();
    return key_ != nullptr;
}

void Registry::EnsureWrite()
{
    // A key opened only for reading is reopened for writing, so the first write after some reads
    // swaps the handle.
    if (!forWrite_)
        OpenForWrite();
}

bool Registry::GetDword(const char* name, uint32_t& value)
{
    if (!EnsureRead())
        return false;
    uint8_t buffer[4];
    plat::DWORD type = 0, size = sizeof buffer;
    if (plat::RegQueryValueEx(key_, name, nullptr, &type, buffer, &size) != plat::ERROR_SUCCESS ||
        type != plat::REG_DWORD || size != 4)
        return false;
    // The four bytes are joined little-endian explicitly, so the result does not depend on host
    // byte order. Another type or a stored size other than 4 is refused.
    value = uint32_t(buffer[0]) | uint32_t(buffer[1]) << 8 | uint32_t(buffer[2]) << 16 |
            uint32_t(buffer[3]) << 24;
    return true;
}

bool Registry::GetBool(const char* name, bool& value)
{
    uint32_t dword = 0;
    if (!GetDword(name, dword))
        return false;
    value = dword != 0;
    return true;
}

bool Registry::GetString(const char* name, std::string& text)
{
    if (!EnsureRead())
        return false;
    plat::DWORD type = 0, size = 0;
    if (plat::RegQueryValueEx(key_, name, nullptr, &type, nullptr, &size) != plat::ERROR_SUCCESS ||
        type != plat::REG_SZ)
        return false;
    // The first query only learns the type and byte size, and the buffer is sized from it before
    // the second query fills it.
    std::string buffer(size, '\0');
    if (plat::RegQueryValueEx(key_, name, nullptr, &type, reinterpret_cast<uint8_t*>(buffer.data()), &size) !=
        plat::ERROR_SUCCESS)
        return false;
    // The stored size counts the terminating NUL; a value stored without any bytes reads as "".
    buffer.resize(size);
    if (!buffer.empty())
        buffer.pop_back();
    text = std::move(buffer);
    return true;
}

bool Registry::GetBinary(const char* name, uint32_t& size, std::unique_ptr<uint8_t[]>& data)
{
    if (!EnsureRead())
        return false;
    plat::DWORD type = 0, stored = 0;
    if (plat::RegQueryValueEx(key_, name, nullptr, &type, nullptr, &stored) != plat::ERROR_SUCCESS ||
        stored == 0 || type != plat::REG_BINARY)
        return false;
    auto buffer = std::make_unique<uint8_t[]>(stored);
    if (plat::RegQueryValueEx(key_, name, nullptr, &type, buffer.get(), &stored) != plat::ERROR_SUCCESS)
        return false;
    size = stored;
    data = std::move(buffer);
    return true;
}

void Registry::SetDword(const char* name, uint32_t value)
{
    EnsureWrite();
    // Bytes are laid out little-endian to match GetDword's decoding; for example 0x01020304 is
    // stored as 04 03 02 01.
    uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    plat::RegSetValueEx(key_, name, 0, plat::REG_DWORD, bytes, 4);
}

void Registry::SetBool(const char* name, bool value)
{
    SetDword(name, value ? 1 : 0);
}

void Registry::SetString(const char* name, const std::string& text)
{
    EnsureWrite();
    // The size passed counts the terminating NUL, which GetString strips again.
    plat::RegSetValueEx(key_, name, 0, plat::REG_SZ, reinterpret_cast<const uint8_t*>(text.c_str()),
                        plat::DWORD(text.size() + 1));
}

void Registry::SetStringC(const char* name, const char* text)
{
    SetString(name, std::string(text ? text : ""));
}

void Registry::SetBinary(const char* name, uint32_t size, const uint8_t* data)
{
    EnsureWrite();
    plat::RegSetValueEx(key_, name, 0, plat::REG_BINARY, data, size);
}

bool Registry::DeleteValue(const char* name)
{
    EnsureWrite();
    return plat::RegDeleteValue(key_, name) == plat::ERROR_SUCCESS;
}

bool Registry::DeleteKey(const char* subKey)
{
    EnsureWrite();
    // The write open runs before this check, so even a rejected name can raise RegistryKeyMissing.
    if (!subKey || !*subKey)
        return false; // an empty name would empty this key itself
    // RegDeleteTree removes the subkey together with everything under it.
    return plat::RegDeleteTree(key_, subKey) == plat::ERROR_SUCCESS;
}

std::vector<std::string> Registry::EnumNames(bool values, const std::string* prefix)
{
    std::vector<std::string> names;
    if (!EnsureRead())
        return names;
    for (plat::DWORD index = 0;; ++index) {
        // Name and length are reset on each pass because the enumeration call overwrites length
        // with the size it returned.
        char name[kNameBuffer] = "";
        plat::DWORD length = kNameBuffer;
        plat::LSTATUS rc =
            values ? plat::RegEnumValue(key_, index, name, &length, nullptr, nullptr, nullptr, nullptr)
                   : plat::RegEnumKeyEx(key_, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        // Value enumeration ends at the first empty name, whatever the status; key enumeration
        // ends at the first failing call.
        if (values ? name[0] == '\0' : rc != plat::ERROR_SUCCESS)
            break;
        // The prefix is compared case-insensitively over its own length only, so the prefix UDs_
        // keeps uds_0 and UDS_12 but not UD.
        if (prefix && !EqualNoCaseN(*prefix, name, prefix->size()))
            continue;
        names.emplace_back(name);
    }
    return names;
}

std::vector<std::string> Registry::EnumValues(std::string prefix)
{
    return EnumNames(true, &prefix);
}

std::vector<std::string> Registry::EnumValueNames()
{
    return EnumNames(true, nullptr);
}

std::vector<std::string> Registry::EnumSubkeys()
{
    return EnumNames(false, nullptr);
}

bool RegistryKeyExists(plat::HKEY root, const std::string& keyPath)
{
    plat::HKEY h = nullptr;
    if (plat::RegOpenKeyEx(root, keyPath.c_str(), 0, plat::KEY_READ, &h) != plat::ERROR_SUCCESS)
        return false;
    plat::RegCloseKey(h);
    return true;
}

std::string RunAtStartupValueName(const std::string& programPath)
{
    // Both separators count, so C:\Apps\tool.exe and /opt/tool.exe both give tool. Only the last
    // dot of the file name is cut, so a dotted folder name is never touched.
    size_t slash = programPath.find_last_of("/\\");
    if (slash == std::string::npos)
        return "";
    std::string name = programPath.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name;
}

bool IsRunAtStartup(const std::string& programPath)
{
    RunAtStartupRegistry run;
    std::string value;
    // Only whether a string value exists under the derived name is checked; its contents are
    // ignored.
    return run.GetString(RunAtStartupValueName(programPath).c_str(), value);
}

void SetRunAtStartup(const std::string& programPath, bool on)
{
    RunAtStartupRegistry run;
    std::string name = RunAtStartupValueName(programPath);
    if (on)
        run.SetString(name.c_str(), programPath);
    else
        run.DeleteValue(name.c_str());
}

std::string GetModulePath()
{
    return plat::program_path();
}

bool CreateKeyPath(plat::HKEY root, const std::string& keyPath)
{
    // An existing key returns false without being opened for writing.
    if (RegistryKeyExists(root, keyPath))
        return false;
    plat::HKEY h = WriteWalk(root, keyPath);
    if (!h)
        return true;
    // The walk's handle is needed only to prove that the key now exists, so it is closed at once.
    plat::RegCloseKey(h);
    return false;
}

void DeleteNumberedValues(Registry_Base& accessor, const std::string& prefix)
{
    // Stops at the first delete that fails, so with prefix UDs_ and values UDs_0, UDs_1 and UDs_3,
    // only the first two are removed. Each delete goes through the accessor's write open and can
    // raise.
    for (int n = 0;; ++n)
        if (!accessor.DeleteValue((prefix + std::to_string(n)).c_str()))
            break;
}

} // namespace telvane
