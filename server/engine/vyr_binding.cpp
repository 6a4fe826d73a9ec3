#include "server/engine/vyr_binding.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/registry.h"
#include "server/engine/registry.h"
#include "server/support/exceptions.h"
#include "server/support/files.h"
#include "server/support/uilang.h"

namespace telvane
{
namespace
{
// Columns as UiTextColumn numbers them.
constexpr const char* kMissingLibrary[8] = {
    "Cannot find needed DLLs",
    "不能发现需要 DLLs",
    "Kan benodige DLL's niet vinden",
    "DLL nécessaires introuvables",
    "Benötigte DLLs wurden nicht gefunden",
    "Impossibile trovare le DLL necessarie",
    "Não foi possível encontrar as DLLs necessárias",
    "No se encuentran los archivos DLL necesarios",
};
} // namespace

std::string FolderTooLongMessage(const std::string& folder)
{
    return "the program folder " + folder + " is " + std::to_string(folder.size()) +
           " bytes long; the server takes one of at most " + std::to_string(VyrApiBinding::kMaxFolder) +
           " bytes";
}

std::string MissingLibraryMessage()
{
    int ui = UiLanguageNumber.load();
    return UiTextBytes(ui, kMissingLibrary[UiTextColumn(ui)]);
}

void ThrowIfEngineError(int32_t code)
{
    if (code != 0)
        throw KerrovaErrorException(code, UiLanguageNumber.load());
}

VyrApiBinding& VyrApiBinding::Instance()
{
    static VyrApiBinding binding;
    return binding;
}

void VyrApiBinding::ThrowMissing()
{
    library_.close();
    translateFile2_ = nullptr;
    getDomains2_ = nullptr;
    throw StringException(MissingLibraryMessage());
}

void VyrApiBinding::Load()
{
    folder_ = programFolder_.empty() ? GetModuleFolder() : programFolder_;
    if (translateFile2_)
        return;
    // A library left open by an earlier failed load is loaded afresh, so it registers again.
    library_.close();
    std::string path = folder_ + "/" + plat::library_file_name("Vyr.dll");
    bool reloaded = false;
    for (;;) {
        if (!library_.open(path))
            ThrowMissing();
        bool wasMissing;
        try {
            wasMissing = RegisterDictionary();
        } catch (...) {
            library_.close();
            throw;
        }
        if (!wasMissing || reloaded)
            break;
        // The library reads its systems when it loads: load it again to see the new one.
        library_.close();
        reloaded = true;
    }
    // A longer folder would reach the library cut short: the cause is its length, not the library,
    // and a host shows the message as it stands.
    if (folder_.size() > kMaxFolder) {
        library_.close();
        throw StringException(FolderTooLongMessage(folder_));
    }
    auto setFolder = library_.function<VyrSetWorkingFolderFn>("VyrAPI_SetWorkingFolder");
    auto translate = library_.function<VyrTranslateFile2Fn>("VyrAPI_TranslateFile2");
    if (!setFolder || !translate)
        ThrowMissing();
    setFolder(folder_.c_str());
    translateFile2_ = translate;
    getDomains2_ = library_.function<VyrGetDomains2Fn>("VyrAPI_GetDomains2");
}

int VyrApiBinding::DomainCount(uint32_t pairId) const
{
    if (!getDomains2_)
        return -1;
    std::vector<VyrDomainInfo> domains(256);
    int32_t count = int32_t(domains.size());
    return getDomains2_(pairId, domains.data(), &count) == 0 ? count : -1;
}

bool VyrApiBinding::RegisterDictionary()
{
    auto reg = library_.function<VyrRegisterDictionaryFn>("VyrAPI_RegisterDictionary");
    if (!reg)
        ThrowMissing();
    const std::string system = folder_ + "/UrEn";
    // A registration of this folder that is there already serves as it stands, for this user or for
    // every user: a registry that takes no writes is read, not written.
    for (const auto& [root, key] : {std::pair{plat::HKEY_CURRENT_USER, std::string(kUserSystemKey)},
                                    std::pair{plat::HKEY_USERS, std::string(kEngineSystemKey)}}) {
        Registry registered(root, key);
        std::string location;
        std::error_code ec;
        if (registered.GetString("Location", location) && !registered.EnumSubkeys().empty() &&
            std::filesystem::equivalent(location, system, ec))
            return false;
    }
    bool wasMissing = !RegistryKeyExists(plat::HKEY_USERS, kEngineSystemKey);
    std::string path = system + "/UR-EN.din";
    if (int32_t code = reg(path.c_str(), "EN", 1); code != 0) {
        // Its codes are not a translation's (-10 is a registry that takes no writes, not an
        // unknown encoding): the host is told what failed.
        std::string why = plat::registry_write_problem(plat::HKEY_USERS);
        throw StringException("the system " + path + " cannot be registered: " +
                              (code == -10 ? "the registration failed" : "the engine manager refused it") +
                              " (error " + std::to_string(code) + ")" + (why.empty() ? "" : ": " + why));
    }
    return wasMissing;
}

void VyrApiBinding::Unload()
{
    translateFile2_ = nullptr;
    getDomains2_ = nullptr;
    library_.close();
}

} // namespace telvane
