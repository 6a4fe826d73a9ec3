// The server's registry accessors: typed reads, writes, deletions and enumerations of one key's
// values. Keys open lazily: reads open for reading and never raise; writes and deletions open for
// writing (creating every component but the first) and raise RegistryKeyMissing when they cannot.
//
// States of a Registry: closed (no handle) -> open for reading (first read; a failed open stays
// closed) -> open for writing (first write or delete; a read handle is closed first). Close() or
// destruction goes back to closed.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace telvane
{

class Registry_Base
{
  public:
    virtual ~Registry_Base() = default;
    // Reads answer true and write their out argument only when the value is there with its type.
    virtual bool GetBinary(const char* name, uint32_t& size, std::unique_ptr<uint8_t[]>& data) = 0;
    virtual bool GetString(const char* name, std::string& text) = 0;
    virtual bool GetDword(const char* name, uint32_t& value) = 0;
    virtual bool GetBool(const char* name, bool& value) = 0;
    virtual void SetStringC(const char* name, const char* text) = 0;
    virtual void SetBinary(const char* name, uint32_t size, const uint8_t* data) = 0;
    virtual void SetString(const char* name, const std::string& text) = 0;
    virtual void SetDword(const char* name, uint32_t value) = 0;
    virtual void SetBool(const char* name, bool value) = 0;
    virtual bool DeleteValue(const char* name) = 0;
    virtual bool DeleteKey(const char* subKey) = 0;
    // Names whose first prefix-length characters equal the prefix, ASCII case ignored.
    virtual std::vector<std::string> EnumValues(std::string prefix) = 0;
    virtual std::vector<std::string> EnumValueNames() = 0;
    virtual std::vector<std::string> EnumSubkeys() = 0;

    bool GetBoolOr(const char* name, bool defaultValue);
    uint32_t GetDwordOr(const char* name, uint32_t defaultValue);
    std::string GetStringOr(const char* name, const std::string& defaultValue);
    std::string GetStringOr(const char* name, const char* defaultValue);
};

class Registry : public Registry_Base
{
  public:
    Registry(plat::HKEY root, std::string keyPath) : root_(root), path_(std::move(keyPath)) {}
    Registry(const Registry& other) : Registry_Base(), root_(other.root_), path_(other.path_) {}
    Registry& operator=(const Registry&) = delete;
    ~Registry() override { Close(); }

    bool GetBinary(const char* name, uint32_t& size, std::unique_ptr<uint8_t[]>& data) override;
    bool GetString(const char* name, std::string& text) override;
    bool GetDword(const char* name, uint32_t& value) override;
    bool GetBool(const char* name, bool& value) override;
    void SetStringC(const char* name, const char* text) override;
    void SetBinary(const char* name, uint32_t size, const uint8_t* data) override;
    void SetString(const char* name, const std::string& text) override;
    void SetDword(const char* name, uint32_t value) override;
    void SetBool(const char* name, bool value) override;
    bool DeleteValue(const char* name) override;
    bool DeleteKey(const char* subKey) override;
    std::vector<std::string> EnumValues(std::string prefix) override;
    std::vector<std::string> EnumValueNames() override;
    std::vector<std::string> EnumSubkeys() override;

    void OpenForRead();
    void OpenForWrite();
    void Close();
    std::string GetPath() const { return path_; }
    plat::HKEY Root() const { return root_; }
    bool IsOpen() const { return key_ != nullptr; }
    bool IsOpenForWrite() const { return forWrite_; }

  private:
    bool EnsureRead();
    void EnsureWrite();
    std::vector<std::string> EnumNames(bool values, const std::string* prefix);

    plat::HKEY root_;
    plat::HKEY key_ = nullptr;
    std::string path_;
    bool forWrite_ = false;
};

class SubKey : public Registry
{
  public:
    SubKey(const Registry& parent, const std::string& name)
        : Registry(parent.Root(), parent.GetPath() + "\\" + name)
    {
    }
};

class RunAtStartupRegistry : public Registry
{
  public:
    RunAtStartupRegistry()
        : Registry(plat::HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Run")
    {
    }
};

// Opens the key for reading and closes it again; creates nothing.
bool RegistryKeyExists(plat::HKEY root, const std::string& keyPath);

// The program file's name without folder and extension; "" for a path without '/' (or '\').
std::string RunAtStartupValueName(const std::string& programPath);
bool IsRunAtStartup(const std::string& programPath);
void SetRunAtStartup(const std::string& programPath, bool on);
std::string GetModulePath();
// Makes a missing key path by the write walk; true when a step failed.
bool CreateKeyPath(plat::HKEY root, const std::string& keyPath);
// Deletes prefix0, prefix1, ... up to the first one that is not there.
void DeleteNumberedValues(Registry_Base& accessor, const std::string& prefix);

} // namespace telvane
