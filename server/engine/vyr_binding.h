// The one link to the engine library: loaded from the program folder when the first chunk needs
// it, its dictionary system registered at every load, told its working folder, and its translate
// entry point kept.
//
// States: unloaded -> loaded (Load returned: the library is open and TranslateFile2 is resolved).
// A Load that fails after opening the library closes it again, so the binding is never taken as
// loaded without its entry point and the next Load starts over. Used only under the engine
// context lock; it has no lock of its own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dylib.h"
#include "server/engine/request.h"

namespace telvane
{

// The key whose absence before registration makes the first load load the library once more.
inline constexpr const char* kEngineSystemKey = ".DEFAULT\\Software\\Kerrova\\Vyr\\Systems\\vada";
// The same system registered for this user alone (as `vyrctl register` does).
inline constexpr const char* kUserSystemKey = "Software\\Kerrova\\Vyr\\Systems\\vada";

class VyrApiBinding
{
  public:
    static VyrApiBinding& Instance();
    // The longest program folder the library is told: its callers hand it the folder in 1,000 bytes.
    static constexpr size_t kMaxFolder = 999;

    // Raises StringException (the localised "Cannot find needed DLLs") when the library or one of
    // its entry points is missing, StringException naming the system when registration fails, and
    // StringException (FolderTooLongMessage) for a folder longer than kMaxFolder.
    void Load();
    // Registers the dictionary system unless a registration of this folder is there already; true
    // when the system's key was missing before.
    bool RegisterDictionary();
    // How many technical dictionaries (domains) the library's pair has; -1 when it cannot say.
    int DomainCount(uint32_t pairId) const;
    bool IsLoaded() const { return translateFile2_ != nullptr; }
    // The folder the library is loaded from: the program folder unless one was set.
    const std::string& Folder() const { return folder_; }
    VyrTranslateFile2Fn TranslateFile2() const { return translateFile2_; }

    // Tools and tests load the library of another installation; "" goes back to the program folder.
    void SetProgramFolder(std::string folder) { programFolder_ = std::move(folder); }
    // Drops the library (process exit; tests).
    void Unload();

  private:
    VyrApiBinding() = default;
    [[noreturn]] void ThrowMissing();

    std::string folder_;
    std::string programFolder_;
    plat::SharedLibrary library_;
    VyrTranslateFile2Fn translateFile2_ = nullptr;
    VyrGetDomains2Fn getDomains2_ = nullptr;
};

// The localised text of the missing-library failure, in the current UiLanguageNumber.
std::string MissingLibraryMessage();
// Why a program folder longer than kMaxFolder fails: its length and the limit, in English.
std::string FolderTooLongMessage(const std::string& folder);
// Raises KerrovaErrorException(code, UiLanguageNumber) for a non-zero code.
void ThrowIfEngineError(int32_t code);

} // namespace telvane
