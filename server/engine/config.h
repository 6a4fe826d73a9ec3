// Where the server's settings live and how they are looked up: a preferences object reads the
// current user's key first and the machine's second, writes the user's key only and deletes from
// both; the host server's capability flags are read once per process.
#pragma once
#include <string>
#include <vector>

#include "server/engine/registry.h"

#ifndef TELVANE_HOST_PRODUCT_KEY
// The host translation server's own key name under Software\Brevant (a build setting).
#define TELVANE_HOST_PRODUCT_KEY "TranslationServer"
#endif

namespace telvane
{

inline constexpr const char* kProductFamily = "Brevant";
inline constexpr const char* kMakerShortName = "Vantrel";
inline constexpr const char* kHostServerKeyPath = "Software\\Brevant\\" TELVANE_HOST_PRODUCT_KEY;
// Cut from server addresses in server-cache key names.
inline constexpr const char* kProductDomainSuffix = ".brevant.net";
inline constexpr const char* kMakerDomainSuffix = ".vantrel.com";

class ConfigPrefs : public Registry_Base
{
  public:
    explicit ConfigPrefs(const std::string& machinePath);
    ConfigPrefs();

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

    std::string GetPath() const { return machine_.GetPath(); }

  protected:
    Registry machine_;
    Registry user_;
};

// This program's preferences: Software\Brevant\Configuration\<program> (machine) and
// Software\Vantrel\Configuration\<program> (user).
class EngineConfig : public ConfigPrefs
{
  public:
    using ConfigPrefs::ConfigPrefs;
};

class SubKey_Config : public ConfigPrefs
{
  public:
    SubKey_Config(const ConfigPrefs& parent, const std::string& name)
        : ConfigPrefs(parent.GetPath() + "\\" + name)
    {
    }
};

class ServerCachePrefs : public Registry
{
  public:
    ServerCachePrefs(const std::string& pair, const std::string& server);
};

EngineConfig CreateEngineConfig();
std::string GetConfigName();
std::string ConfigKeyPath(const char* name);
std::string UserConfigKeyPath(const std::string& machinePath);
std::string ProductConfigKeyPath(const char* name);
std::string ProductConfigRootPath();
std::string PreferencesKeyPath(const char* name);
std::string ProductPreferencesKeyPath();
std::string ServerCacheKeyPath(const std::string& pair, const std::string& server);

// Read once per process.
bool ServiceSupportsTechnicalDictionaries();
bool ServiceSupportsUserDictionaries();
bool ServiceSupportsCreatingUserDictionaries();

const char* ProductKeyName();
std::string PackageName();
void ResetProductKeyName();
bool PackageNameIsEmpty();
bool IsLimitedUser();

std::string NormalizeServerName(const std::string& server);
bool UseMachineServerCache(const std::string& server);
std::string ServerCachePairName(std::u16string_view first, std::u16string_view second, bool variant,
                                std::u16string_view suffix);

bool IsLocalInstallation();
std::string GetUserDictionaryBackupDirectory();
void SetUserDictionaryBackupDirectory(const std::string& folder);
std::string GetSharedUserDictionaryPath();
void SetSharedUserDictionaryPath(const std::string& path);
std::string ApplyResModifier(const std::string& base);

bool IsClassicDocumentExtension(std::string extension);
bool IsXmlDocumentExtension(std::string extension);
bool IsImageExtension(std::string extension);
std::vector<std::string> ImageExtensions();

// Forgets the values read once per process (tests).
void ResetConfigStateForTesting();

} // namespace telvane
