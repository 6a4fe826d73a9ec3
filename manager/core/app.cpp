/*
 * Holds the library's one application object. InitInstance sets the folders: common tools come
 * from KERROVA_COMMON_TOOLS or a fixed default, the install folder from the caller or from the
 * module holding this code, plus the temp folder and the PATH given to children. It then loads the
 * settings. ExitInstance closes every engine adapter before it drops the system table, the fonts
 * and the loaded libraries. Systems live in a vector addressed by index, and each entry takes a
 * serial from a private counter, so a SystemRef taken earlier stops resolving once its slot holds
 * another entry. Tool lookup and the translation-memory library search the tools folder first,
 * then the common tools folder; the pre-processor is loaded only from the common tools folder.
 */
#include "manager/core/app.h"

#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "manager/core/engine_library.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/process.h"

namespace vyr
{

const char* const kSettingsRoot = "Software\\Kerrova\\VYR";
const char* const kDefaultUserRoot = ".DEFAULT\\Software\\Kerrova\\VYR";

namespace
{

// Where the machine keeps tools shared by several installations (no program-files folder here).
const char* const kDefaultCommonTools = "/opt/kerrova/common/tools";

// This system reports itself as a late NT version, so the default-user systems are read.
constexpr int kOsVersion = 10601;

// Strips every trailing slash but keeps a lone root: "a//" becomes "a", and "/" stays "/".
std::string WithoutTrailingSlash(std::string s)
{
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

bool IsFile(const std::string& path)
{
    // An empty path counts as absent, so an empty folder name never probes the current directory.
    return !path.empty() && access(path.c_str(), F_OK) == 0;
}

} // namespace

// Fills a zeroed 60-byte CharFormat field by field, so any byte not written stays 0.
CharFormat DefaultCharFormat()
{
    CharFormat f{};
    // Writes v little-endian at byte offset `at`: put32(12, 160) stores A0 00 00 00 in bytes 12 to
    // 15.
    auto put32 = [&f](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            f[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put32(0, 60);                        // size
    put32(4, 0xD800001Fu | 0x20000000u); // bold..strike-out, protected, size, colour, face, offset, charset
    put32(8, 0x40000000u);               // automatic colour
    put32(12, 160);                      // 8 points in twips
    f[24] = 1;                           // DEFAULT_CHARSET
    // Copies only the five letters, with no terminator; the zero after them comes from the
    // zero-initialised array.
    std::memcpy(&f[26], "Arial", 5);
    return f;
}

CVyrApp::CVyrApp()
{
    windowOps[4] = 2;
    windowOps[6] = 1;
}

CVyrApp::~CVyrApp() = default;

bool CVyrApp::GetOSVersion()
{
    // Fixed, not queried, and the method returns true every time.
    osVersion = kOsVersion;
    return true;
}

bool CVyrApp::InitInstance(const std::string& libraryFolder)
{
    GetOSVersion();
    auto common = plat::get_env("KERROVA_COMMON_TOOLS");
    // An unset or empty variable falls back to the default, so commonToolsFolder is never empty.
    commonToolsFolder = WithoutTrailingSlash(common && !common->empty() ? *common : kDefaultCommonTools);
    // With no folder given, the folder is that of the module containing App, which is the module
    // holding this code.
    installFolder = WithoutTrailingSlash(
        libraryFolder.empty() ? plat::module_folder_of(reinterpret_cast<const void*>(&App)) : libraryFolder);
    // The host's own PATH stays as it is; children get the search order through ChildEnvironment.
    childPath = commonToolsFolder + ":" + ToolsFolder();
    if (auto old = plat::get_env("PATH"); old && !old->empty())
        childPath += ":" + *old;
    tempFolder = WithoutTrailingSlash(plat::temp_dir());
    // Runs last, because the settings and systems it reads may rely on the folders set above.
    LoadSettings();
    return true;
}

int CVyrApp::ExitInstance()
{
    // Adapters are closed before the table is cleared, so an Init still running on the background
    // thread is withdrawn, not released.
    exiting = true;
    for (SystemRecord& s : systems)
        if (s.detail && s.detail->engine)
            s.detail->engine->Close();
    // Shared details (and with them each engine library) go once, with their last entry.
    systems.clear();
    fontTable.clear();
    resourceLibrary.close();
    tmLibrary.close();
    // Resetting to untried lets a later LoadTMLibrary try the library again.
    tmState = LibState::untried;
    return 0;
}

std::string CVyrApp::FindTool(const std::string& name) const
{
    std::string file = name;
    // Only names longer than four characters that end in ".dll" (any case) go through
    // library_file_name; other names are searched as given.
    if (file.size() > 4 && strcasecmp(file.c_str() + file.size() - 4, ".dll") == 0)
        file = plat::library_file_name(file);
    // The install tools folder wins when both folders hold the file.
    for (const std::string& folder : {ToolsFolder(), commonToolsFolder}) {
        std::string path = folder + "/" + file;
        if (IsFile(path))
            return path;
    }
    return {};
}

std::vector<std::pair<std::string, std::string>> CVyrApp::ChildEnvironment() const
{
    return {{"PATH", childPath}};
}

int CVyrApp::FindSystem(uint32_t pairId) const
{
    for (size_t i = 0; i < systems.size(); ++i)
        if (systems[i].pairId == pairId)
            return static_cast<int>(i);
    return -1;
}

int CVyrApp::LookupSystem(uint32_t pairId, bool remote) const
{
    for (size_t i = 0; i < systems.size(); ++i)
        if (systems[i].pairId == pairId && (!remote || systems[i].IsGateway()))
            return static_cast<int>(i);
    // Returns -100, not -1 as FindSystem does, when no entry matches.
    return -100;
}

bool CVyrApp::IsRemoteOnlyPair(uint32_t pairId) const
{
    // True only when the pair has at least one entry and every one of them is a gateway; a pair
    // with no entries gives false.
    bool any = false;
    for (const SystemRecord& s : systems) {
        if (s.pairId != pairId)
            continue;
        if (!s.IsGateway())
            return false;
        any = true;
    }
    return any;
}

SystemRef CVyrApp::Ref(int index) const
{
    // An index out of range yields the default {-1, 0}, which Resolve always rejects.
    if (index < 0 || static_cast<size_t>(index) >= systems.size())
        return {};
    return {index, systems[index].serial};
}

SystemRecord* CVyrApp::Resolve(const SystemRef& ref)
{
    if (ref.index < 0 || static_cast<size_t>(ref.index) >= systems.size())
        return nullptr;
    SystemRecord& s = systems[ref.index];
    // A serial mismatch means the slot now holds a different entry, either after RemoveSystem
    // shifted it or after the table was rebuilt.
    return s.serial == ref.serial ? &s : nullptr;
}

SystemRecord* CVyrApp::AddSystem(SystemRecord entry)
{
    if (systems.size() >= kMaxSystems)
        return nullptr;
    // Serials start at 1, so a default SystemRef's serial 0 never matches an added entry.
    entry.serial = nextSerial_++;
    // push_back may reallocate, so pointers returned by earlier calls do not survive this one.
    systems.push_back(std::move(entry));
    return &systems.back();
}

void CVyrApp::RemoveSystem(int index)
{
    if (index >= 0 && static_cast<size_t>(index) < systems.size())
        systems.erase(systems.begin() + index);
}

plat::SharedLibrary* CVyrApp::LoadTMLibrary()
{
    if (tmState == LibState::untried) {
        // The state is marked unusable before the attempt, so a failed load is not retried on each
        // call.
        tmState = LibState::unusable;
        std::string file = plat::library_file_name("KerrovaTM2.dll");
        for (const std::string& folder : {ToolsFolder(), commonToolsFolder})
            if (tmLibrary.open(folder + "/" + file)) {
                tmState = LibState::loaded;
                break;
            }
    }
    return tmState == LibState::loaded ? &tmLibrary : nullptr;
}

int CVyrApp::RegisterTM(const char* path, int, int value)
{
    plat::SharedLibrary* lib = LoadTMLibrary();
    // -100 means the library is not loaded, -101 that it lacks the export; anything else is the
    // library's own result.
    if (!lib)
        return -100;
    using RegisterFn = int (*)(const char16_t*, int, int);
    auto fn = lib->function<RegisterFn>("TMAPI_RegisterTM");
    if (!fn)
        return -101;
    std::u16string wide = plat::utf8_to_utf16(path ? path : "");
    // The second parameter is ignored; the library receives `value` and then a constant 1.
    return fn(wide.c_str(), value, 1);
}

bool CVyrApp::LoadPreprocessor(const std::string& input, const std::string& output, int systemIndex)
{
    if (systemIndex < 0 || static_cast<size_t>(systemIndex) >= systems.size())
        return false;
    // Loaded once and kept until this library unloads.
    static std::unique_ptr<plat::SharedLibrary> library;
    // A failed open leaves `library` empty, so the next call tries again.
    if (!library) {
        auto lib = std::make_unique<plat::SharedLibrary>();
        if (!lib->open(commonToolsFolder + "/" + plat::library_file_name("Pellagrin.dll")))
            return false;
        library = std::move(lib);
    }
    struct PreProcObject {
        void* const* ops; // [0] release(obj, int), [3] process(obj, in, out)
    };
    using CreateFn = int (*)(PreProcObject**, int, int, const char*);
    auto create = library->function<CreateFn>("PreProc_CreateObject");
    PreProcObject* obj = nullptr;
    if (!create ||
        create(&obj, 2, static_cast<int>(systems[systemIndex].pairId >> 16 & 0xff),
               commonToolsFolder.c_str()) != 0 ||
        !obj || !obj->ops)
        return false;
    auto process = reinterpret_cast<int (*)(PreProcObject*, const char*, const char*)>(obj->ops[3]);
    auto release = reinterpret_cast<void (*)(PreProcObject*, int)>(obj->ops[0]);
    int rc = process ? process(obj, input.c_str(), output.c_str()) : -1;
    // The object is released whether or not processing succeeded.
    if (release)
        release(obj, 1);
    return rc == 0;
}

CVyrApp& App()
{
    // A function-local static, so it is built on first call and shared by every caller.
    static CVyrApp app;
    return app;
}

} // namespace vyr
