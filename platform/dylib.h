// Shared libraries loaded at run time, and the folders of the program and of loaded code.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace plat
{

constexpr uint32_t ERROR_MOD_NOT_FOUND = 126;  // last error when a library does not load
constexpr uint32_t ERROR_PROC_NOT_FOUND = 127; // last error when a symbol is not there

// The one mapping from the Windows library names the callers use to ours: "Vyr.dll" and "Vyr"
// become "libVyr.so"; a folder in front is kept and '\' in it becomes '/'; a name that already
// ends in ".so" is left alone. Case is kept.
std::string library_file_name(std::string_view windows_name);

// One loaded library (LoadLibrary / GetProcAddress / FreeLibrary). Loading binds every symbol at
// once and keeps the library's symbols to itself. Move-only; the destructor unloads.
class SharedLibrary
{
  public:
    SharedLibrary() = default;
    ~SharedLibrary() { close(); }
    SharedLibrary(SharedLibrary&& o) noexcept;
    SharedLibrary& operator=(SharedLibrary&& o) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Loads the library at `path` as given (callers join a folder and library_file_name).
    // False with the last error ERROR_MOD_NOT_FOUND and error() telling why.
    bool open(const std::string& path);
    // Loads a library named the Windows way ("KerrovaLexicon.dll") as LoadLibrary finds one: from
    // each of `folders` in turn, then the program's folder, then the system's library path.
    bool open_by_name(std::string_view windows_name, std::initializer_list<std::string> folders = {});
    // The address of an exported symbol, or nullptr with the last error ERROR_PROC_NOT_FOUND.
    void* symbol(const char* name) const;
    template <typename Fn> Fn function(const char* name) const { return reinterpret_cast<Fn>(symbol(name)); }
    void close();
    bool is_open() const { return handle_ != nullptr; }
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }

    // Whether the library at `path` is loaded in this process now (GetModuleHandle).
    static bool loaded(const std::string& path);

  private:
    void* handle_ = nullptr;
    std::string path_;
    mutable std::string error_;
};

// The running program's file (GetModuleFileName of the program) and its folder, without a
// trailing '/'.
std::string program_path();
std::string program_folder();
// The file of the library or program that holds `address` (a function or object in it), and its
// folder; "" when the address is in no loaded file.
std::string module_path_of(const void* address);
std::string module_folder_of(const void* address);

} // namespace plat
