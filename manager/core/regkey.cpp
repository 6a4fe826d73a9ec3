/*
 * Wraps one registry handle in key_, which is closed before each Open or Create, on
 * move-assignment and on destruction. Binary reads raw bytes, and String and Dword are built on
 * it. Every read and write checks key_ first and reports a closed key as nullopt, false or zero.
 */
#include "manager/core/regkey.h"

namespace vyr
{

using namespace plat;

RegKey& RegKey::operator=(RegKey&& o) noexcept
{
    if (this != &o) {
        Close();
        key_ = o.key_;
        o.key_ = nullptr;
    }
    return *this;
}

bool RegKey::Open(HKEY root, const std::string& path, REGSAM sam)
{
    Close();
    // On failure the comma expression nulls key_, so IsOpen stays false, and yields false.
    return RegOpenKeyEx(root, path.c_str(), 0, sam, &key_) == ERROR_SUCCESS || (key_ = nullptr, false);
}

bool RegKey::Create(HKEY root, const std::string& path, REGSAM sam, DWORD options, bool* createdNew)
{
    Close();
    DWORD disp = 0;
    if (RegCreateKeyEx(root, path.c_str(), 0, nullptr, options, sam, nullptr, &key_, &disp) !=
        ERROR_SUCCESS) {
        key_ = nullptr;
        return false;
    }
    if (createdNew)
        *createdNew = disp == REG_CREATED_NEW_KEY;
    return true;
}

void RegKey::Close()
{
    if (key_)
        RegCloseKey(key_);
    key_ = nullptr;
}

std::optional<std::string> RegKey::Binary(const char* name) const
{
    DWORD type = 0, size = 0;
    // The first query only fetches the size, and the second fills a buffer of that size. A
    // zero-length value skips the second query and gives an empty string.
    if (!key_ || RegQueryValueEx(key_, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::string data(size, '\0');
    if (size && RegQueryValueEx(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
                    ERROR_SUCCESS)
        return std::nullopt;
    data.resize(size);
    return data;
}

std::optional<std::string> RegKey::String(const char* name, size_t maxChars) const
{
    auto data = Binary(name);
    if (!data)
        return std::nullopt;
    // The text ends at the first NUL, so a stored "EN\0" gives "EN".
    size_t nul = data->find('\0');
    if (nul != std::string::npos)
        data->resize(nul);
    if (data->size() > maxChars)
        data->resize(maxChars);
    return data;
}

std::optional<uint32_t> RegKey::Dword(const char* name) const
{
    auto data = Binary(name);
    if (!data || data->size() < 4)
        return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(data->data());
    // Reads little-endian from the first four bytes and ignores any extra bytes: 01 02 00 00 gives
    // 513.
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

bool RegKey::SetString(const char* name, const std::string& value)
{
    // The size counts the terminating NUL that String cuts at.
    return key_ && RegSetValueEx(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}

bool RegKey::SetBinary(const char* name, const void* data, size_t size)
{
    return key_ && RegSetValueEx(key_, name, 0, REG_BINARY, static_cast<const BYTE*>(data),
                                 static_cast<DWORD>(size)) == ERROR_SUCCESS;
}

std::vector<std::string> RegKey::SubKeys() const
{
    std::vector<std::string> names;
    if (!key_)
        return names;
    // Indexes from 0 until the enumeration call fails. len comes back as the name's length, so the
    // name is built without scanning for a NUL.
    for (DWORD i = 0;; ++i) {
        char name[1024];
        DWORD len = sizeof name;
        if (RegEnumKeyEx(key_, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, len);
    }
    return names;
}

uint32_t RegKey::SubKeyCount() const
{
    DWORD n = 0;
    // A failed query reads as zero, the same as an empty key.
    if (!key_ || RegQueryInfoKey(key_, static_cast<char*>(nullptr), nullptr, nullptr, &n, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return 0;
    return n;
}

uint32_t RegKey::ValueCount() const
{
    DWORD n = 0;
    if (!key_ || RegQueryInfoKey(key_, static_cast<char*>(nullptr), nullptr, nullptr, nullptr, nullptr,
                                 nullptr, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return 0;
    return n;
}

} // namespace vyr
