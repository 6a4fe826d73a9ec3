// Shared libraries over dlopen.
#include "platform/dylib.h"

#include "platform/sync.h"

#include <climits>
#include <dlfcn.h>
#include <unistd.h>
#include <utility>

namespace plat
{

namespace
{

// Everything before the last '/': "/a" gives "/" and a name with no slash gives "", so
// program_folder is "" when program_path is.
std::string folder_of(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The tail of s is lowercased before comparing, so suffix must already be lowercase.
bool ends_with_ci(std::string_view s, std::string_view suffix)
{
    if (s.size() < suffix.size())
        return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        char a = s[s.size() - suffix.size() + i];
        if (a >= 'A' && a <= 'Z')
            a += 'a' - 'A';
        if (a != suffix[i])
            return false;
    }
    return true;
}

} // namespace

std::string library_file_name(std::string_view windows_name)
{
    std::string name(windows_name);
    for (char& c : name)
        if (c == '\\')
            c = '/';
    size_t slash = name.find_last_of('/');
    std::string dir = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    // A name ending in a separator comes back as it is, with '\' already turned into '/'.
    if (base.empty())
        return name;
    // Names carrying a version, such as "libz.so.1", pass through unchanged too.
    if (ends_with_ci(base, ".so") || base.find(".so.") != std::string::npos)
        return dir + base;
    if (ends_with_ci(base, ".dll"))
        base.resize(base.size() - 4);
    // "sub\Vyr.DLL" becomes "sub/libVyr.so".
    return dir + "lib" + base + ".so";
}

// handle_ starts null from its initializer, so the close inside the assignment does nothing here.
SharedLibrary::SharedLibrary(SharedLibrary&& o) noexcept
{
    *this = std::move(o);
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& o) noexcept
{
    if (this != &o) {
        // Any library this object held is unloaded before it takes over o's.
        close();
        handle_ = std::exchange(o.handle_, nullptr);
        path_ = std::move(o.path_);
        error_ = std::move(o.error_);
    }
    return *this;
}

bool SharedLibrary::open(const std::string& path)
{
    // Closing first means a failed open leaves the object empty, not holding the old library.
    close();
    error_.clear();
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = ::dlerror();
        error_ = e ? e : "cannot load " + path;
        set_last_error(ERROR_MOD_NOT_FOUND);
        return false;
    }
    handle_ = h;
    path_ = path;
    return true;
}

bool SharedLibrary::open_by_name(std::string_view windows_name, std::initializer_list<std::string> folders)
{
    std::string file = library_file_name(windows_name);
    // A name with a folder is opened as it is, without searching.
    if (file.find('/') != std::string::npos)
        return open(file);
    for (const std::string& dir : folders)
        if (!dir.empty() && open(dir + "/" + file))
            return true;
    if (open(program_folder() + "/" + file))
        return true;
    // A bare name is left to dlopen's own search of the system's library path.
    return open(file);
}

void* SharedLibrary::symbol(const char* name) const
{
    if (!handle_ || !name) {
        set_last_error(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    ::dlerror();
    void* p = ::dlsym(handle_, name);
    if (!p) {
        const char* e = ::dlerror();
        error_ = e ? e : std::string("no symbol ") + name;
        set_last_error(ERROR_PROC_NOT_FOUND);
    }
    return p;
}

void SharedLibrary::close()
{
    if (handle_)
        ::dlclose(handle_);
    handle_ = nullptr;
    path_.clear();
}

bool SharedLibrary::loaded(const std::string& path)
{
    // RTLD_NOLOAD gives a handle only when the library is already resident and never loads it.
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h)
        return false;
    ::dlclose(h); // NOLOAD took a reference
    return true;
}

std::string program_path()
{
    char buf[PATH_MAX];
    // readlink adds no terminator, so n is the whole length of the path.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    return std::string(buf, static_cast<size_t>(n));
}

std::string program_folder()
{
    return folder_of(program_path());
}

std::string module_path_of(const void* address)
{
    Dl_info info{};
    // dladdr returns 0 when the address lies in no loaded file.
    if (!address || !::dladdr(address, &info) || !info.dli_fname)
        return {};
    std::string file = info.dli_fname;
    // Libraries are reported by the path they were loaded from; only the program itself comes
    // back as the (maybe relative) name it was started with, which the cwd may no longer resolve.
    if (!file.empty() && file[0] == '/')
        return file;
    return program_path();
}

std::string module_folder_of(const void* address)
{
    return folder_of(module_path_of(address));
}

} // namespace plat
