// The library's application object: the folders it works in, the settings and the table of
// translation systems read from the registry, and system registration.
//
// Lifecycle: constructed empty -> InitInstance (process attach: folders, settings, systems) ->
// exports read it -> ExitInstance (process detach: releases systems and loaded libraries). The
// table is built before any export runs and read without a lock afterwards; the gateway may add
// or remove entries later, which is why callers that keep an entry across a wait hold a
// SystemRef, not a bare index.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/dylib.h"
#include "platform/registry.h"

namespace vyr
{

constexpr size_t kMaxSystems = 128;
constexpr size_t kMaxFonts = 128;
constexpr size_t kMaxDomains = 26; // one letter each on the engine's side
constexpr size_t kMaxThreads = 26;

extern const char* const kSettingsRoot;    // "Software\Kerrova\VYR" below HKCU / HKU\.DEFAULT
extern const char* const kDefaultUserRoot; // ".DEFAULT\Software\Kerrova\VYR" below HKU

// A subject area; the same 96 bytes an external engine library fills.
struct DomainEntry {
    char key[48];  // what callers see (VyrAPI_GetDomains2)
    char name[48]; // what goes on the engine's category list
};
static_assert(sizeof(DomainEntry) == 96);

struct ThreadEntry {
    char key = 0;      // first character of the thread's key name
    std::string stack; // normalised "A , B , C", at most 255 characters
};

// The rich-edit character format, ANSI form, as stored in the "Font" values (60 bytes):
// size u32, mask u32, effects u32, height i32 (twips), offset i32, colour u32, charset u8,
// pitch and family u8, face char[32], 2 bytes of padding.
using CharFormat = std::array<uint8_t, 60>;
CharFormat DefaultCharFormat(); // 8-point Arial, default character set

struct FontEntry {
    std::string name; // a language display name such as "Urdu" or "Arabic - Egypt"
    CharFormat format{};
};

class ExternalEngineDll;

// One installed system; shared by the entries of its pairs.
struct SystemDetail {
    std::string location;   // system folder, or gateway host[:port]
    std::string systemName; // registry key name; also the dictionary file-system name
    std::string desc, lastLogin, version, vcDb, vcProject;
    uint32_t updated = 0;
    bool readOnly = false;
    bool defaultUser = false;
    std::shared_ptr<ExternalEngineDll> engine; // created on first use for "!lib" systems
};

// One language pair of one system.
struct SystemRecord {
    std::shared_ptr<SystemDetail> detail;
    std::string sourceName, targetName; // display names, at most 47 characters
    std::string letters;                // engine letters ("ye"), or the gateway pair key ("UR-EN")
    uint32_t pairId = 0;                // source LANGID << 16 | target LANGID
    std::string parms;                  // engine digits, "!library", or "" for a gateway system
    int sourceDir = 0, targetDir = 0;
    std::vector<DomainEntry> domains;
    std::vector<ThreadEntry> threads;
    char stackMark = 'A';
    std::string stack = "GENERAL";
    int sourceFont = -1, targetFont = -1; // indexes into fontTable
    uint32_t serial = 0;                  // distinguishes entries that reuse a slot

    bool IsGateway() const { return parms.empty(); }
    bool IsEngineLibrary() const { return !parms.empty() && parms[0] == '!'; }
};

// An entry as a caller keeps it across a wait: the slot and the entry's serial.
struct SystemRef {
    int index = -1;
    uint32_t serial = 0;
};

class CVyrApp
{
  public:
    CVyrApp();
    ~CVyrApp();
    CVyrApp(const CVyrApp&) = delete;
    CVyrApp& operator=(const CVyrApp&) = delete;

    // Process attach: folders, then settings. `libraryFolder` "" means the folder of this code.
    bool InitInstance(const std::string& libraryFolder = "");
    int ExitInstance();
    bool GetOSVersion();
    // The optional pre-processor library (Pellagrin in the common tools folder): its
    // PreProc_CreateObject(&object, 2, source language, common tools folder) returns 0 and an
    // object whose first field points to its operations; operation 3 (object, in, out) writes
    // `output` and returns 0, operation 0 (object, 1) releases it. True when `output` was written.
    bool LoadPreprocessor(const std::string& input, const std::string& output, int systemIndex);

    // ---- Folders (one path policy) ----
    // installFolder/tools: the engine, its tools and the libraries the manager loads.
    std::string ToolsFolder() const { return installFolder + "/tools"; }
    // The absolute path of a program or library in the tools folder, else in the common tools
    // folder; "" when neither has it. Windows names ("KerrovaLexicon.dll") are mapped.
    std::string FindTool(const std::string& name) const;
    // Variables every child process gets: PATH = common tools, install tools, the old PATH.
    std::vector<std::pair<std::string, std::string>> ChildEnvironment() const;

    // ---- Settings and systems ----
    void LoadSettings();
    int LoadSystem(plat::HKEY root, const std::string& keyPath, const std::string& name, bool readOnly,
                   bool defaultUser);
    bool ParseRemotePair(SystemRecord& entry) const;
    void LoadDomains(SystemRecord& entry, plat::HKEY root, const std::string& pairPath, bool readOnly);
    void LoadThreads(SystemRecord& entry, plat::HKEY root, const std::string& pairPath, bool readOnly);
    void ResolveStackMarks();
    int FindFont(const std::string& displayName); // index into fontTable, -1 when full
    int FindSystem(uint32_t pairId) const;
    // The first entry of the pair (any kind, or with `remote` a gateway one); -100 when none.
    int LookupSystem(uint32_t pairId, bool remote) const;
    bool IsRemoteOnlyPair(uint32_t pairId) const;
    SystemRef Ref(int index) const;
    // The entry a reference names, or nullptr when its slot was emptied or reused since.
    SystemRecord* Resolve(const SystemRef& ref);
    // Appends an entry (nullptr when the table is full); the entry gets a fresh serial.
    SystemRecord* AddSystem(SystemRecord entry);
    // Removes an entry and closes the gap; references to later entries stop resolving.
    void RemoveSystem(int index);
    size_t systemCount() const { return systems.size(); }

    // ---- Setup and registration ----
    int RegisterSystem(const std::string& nameAndSuffix, const std::string& setupFile,
                       const std::string& folder, bool defaultUser);
    int RunSetupCommands(const std::string& setupFile, const std::string& folder, bool install);
    int CopyProfileValue(const std::string& setupFile, const std::string& section, const std::string& key,
                         plat::HKEY regKey, const char* valueName);
    int CopyDmuFile(int systemIndex, const std::string& targetPath);

    // ---- External engine libraries ----
    // Refreshes an engine-library system's domains from its library.
    void LoadEngineDllDomains(int index);

    // ---- Engine encodings ----
    std::string GetSystemEncoding(uint32_t pairId, bool targetSide) const;

    // ---- Translation memory ----
    // KerrovaTM2 from the tools folder, else the common tools folder; tried once per process.
    // nullptr when it cannot be loaded.
    plat::SharedLibrary* LoadTMLibrary();
    int RegisterTM(const char* path, int ignored, int value);

    int osVersion = 0;
    std::vector<SystemRecord> systems;
    std::vector<FontEntry> fontTable;
    std::array<uint8_t, 20> windowOps{};
    int unmappedWordsThreshold = 10;
    std::string uiLanguage = "EN";
    plat::SharedLibrary resourceLibrary;

    std::string installFolder;
    std::string tempFolder;
    std::string commonToolsFolder;
    std::string childPath; // PATH for children, fixed at start
    bool exiting = false;

    // The machine-wide limit of running translations; all ones until VyrAPI_CoInit.
    uint32_t jobLimit = 0xFFFFFFFFu;
    // How long one setup command may run.
    int setupCommandTimeoutMs = 10000;

    enum class LibState { untried, unusable, loaded };
    LibState tmState = LibState::untried;
    plat::SharedLibrary tmLibrary;

  private:
    uint32_t nextSerial_ = 1;
};

// The library's one application object.
CVyrApp& App();

} // namespace vyr
