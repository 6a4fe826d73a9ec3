// A registry key handle that closes itself, with the few typed reads the manager makes.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace vyr
{

class RegKey
{
  public:
    RegKey() = default;
    ~RegKey() { Close(); }
    RegKey(RegKey&& o) noexcept : key_(o.key_) { o.key_ = nullptr; }
    RegKey& operator=(RegKey&& o) noexcept;
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    bool Open(plat::HKEY root, const std::string& path, plat::REGSAM sam);
    bool Create(plat::HKEY root, const std::string& path, plat::REGSAM sam = plat::KEY_ALL_ACCESS,
                plat::DWORD options = plat::REG_OPTION_NON_VOLATILE, bool* createdNew = nullptr);
    void Close();
    bool IsOpen() const { return key_ != nullptr; }
    plat::HKEY Get() const { return key_; }

    // A text value without its NUL, cut to maxChars; nullopt when missing.
    std::optional<std::string> String(const char* name, size_t maxChars = 1023) const;
    std::optional<uint32_t> Dword(const char* name) const;
    std::optional<std::string> Binary(const char* name) const;
    bool SetString(const char* name, const std::string& value);
    bool SetBinary(const char* name, const void* data, size_t size);

    std::vector<std::string> SubKeys() const;
    uint32_t SubKeyCount() const;
    uint32_t ValueCount() const;

  private:
    plat::HKEY key_ = nullptr;
};

} // namespace vyr
