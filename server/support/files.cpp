/*
 * Wraps Linux file-system calls for the server: whole-file reads and writes, uniquely named files
 * and folders made from a pattern with %d, listing, copying, moving and deleting of trees, folders
 * found from environment variables, and starting child programs. Every tree walk goes through
 * ReadFolder, whose entries come sorted and mark symbolic links, so recursion never follows a
 * link. ReadBytes and WriteBytes throw SystemErrorException on failure, while many of the other
 * functions report failure through false or an empty string. Static mutexes serialize each
 * unique-name maker and the random source, and one more guards the remembered file-name list.
 */
#include "server/support/files.h"

#include <dirent.h>
#include <spawn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>

#include "server/support/exceptions.h"
#include "server/support/text.h"

// The server's own environment, handed unchanged to each child started by RunProgram.
extern char** environ;

namespace telvane
{
namespace
{

// Windows-style wildcards: '*' any run, '?' any one character; no brackets, no escapes.
bool WildcardMatch(std::string_view pattern, std::string_view name)
{
    // starP and starN remember the last '*' and where in the name it began matching. On a mismatch
    // the star takes one more character and matching resumes after it: "a*c" against "abbc"
    // retries at n=2 and n=3 before 'c' matches.
    size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p, ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++, starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1, n = ++starN;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest, so "abc*" matches "abc"; matching is case-sensitive.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::string WithSlash(std::string folder)
{
    // An empty folder stays empty, so joined names stay relative to the current folder.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

bool IsFolder(const std::string& path)
{
    struct stat st;
    // stat follows links, so a link to a folder counts as a folder.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct Entry {
    std::string name;
    bool folder; // a folder, or a link to one
    bool link;   // a symbolic link: never descended into, so walks stay inside the tree and end
};

// Entries other than "." and "..", sorted by name so listings do not depend on the file system.
std::vector<Entry> ReadFolder(const std::string& folder)
{
    std::vector<Entry> entries;
    // An unopenable folder gives an empty list, the same result as an empty folder.
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return entries;
    while (dirent* d = ::readdir(dir)) {
        std::string name = d->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = WithSlash(folder) + name;
        struct stat st;
        // lstat sees the link itself while IsFolder follows it. A link to a folder therefore gets
        // both flags, and a dangling link gets only link.
        bool link = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        entries.push_back({name, IsFolder(path), link});
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

// A number from 0 to 32767 from the system's random source; names must not be guessable.
int RandomNameNumber()
{
    // The engine is seeded once and shared, and mt19937 is not safe for concurrent use, hence the
    // lock.
    static std::mutex m;
    static std::mt19937 engine{std::random_device{}()};
    std::lock_guard<std::mutex> lock(m);
    return static_cast<int>(std::uniform_int_distribution<int>(0, 32767)(engine));
}

// Only the first %d is replaced: "/tmp/F%d" with 417 gives "/tmp/F417". A pattern without %d gives
// the same name on every try.
std::string FillNumber(const std::string& pattern, int number)
{
    std::string name = pattern;
    size_t at = name.find("%d");
    if (at != std::string::npos)
        name.replace(at, 2, std::to_string(number));
    return name;
}

// Reads to end of file in 64 KiB chunks, retrying reads cut short by signals; failures throw
// SystemErrorException carrying errno.
std::string ReadBytes(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw SystemErrorException("CFile::Open", static_cast<uint32_t>(errno));
    std::string data;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // errno is saved before close, which may overwrite it.
            int err = errno;
            ::close(fd);
            throw SystemErrorException("read", static_cast<uint32_t>(err));
        }
        if (n == 0)
            break;
        data.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return data;
}

void WriteBytes(const std::string& path, std::string_view data)
{
    // Creates or truncates the file with mode 0644 before the umask; a partial write resumes where
    // the last one stopped.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw SystemErrorException("CFile::Open", static_cast<uint32_t>(errno));
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            throw SystemErrorException("write", static_cast<uint32_t>(err));
        }
        done += static_cast<size_t>(n);
    }
    // Write errors that surface only at close are reported too.
    if (::close(fd) != 0)
        throw SystemErrorException("close", static_cast<uint32_t>(errno));
}

bool ModificationTime(const std::string& path, struct timespec& t)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    t = st.st_mtim;
    return true;
}

bool Later(const struct timespec& a, const struct timespec& b)
{
    // Seconds are compared first, then nanoseconds; equal times are not later.
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Names kept by RememberFileName, each once and in first-seen order, touched only under
// gRememberedMutex.
std::mutex gRememberedMutex;
std::vector<std::string> gRememberedFileNames;

} // namespace

bool FileExists(const std::string& path)
{
    size_t slash = path.rfind('/');
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    // Only the last component may hold wildcards. Without any, lstat also counts a dangling link
    // as existing.
    if (last.find_first_of("*?") == std::string::npos) {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0;
    }
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    for (const Entry& e : ReadFolder(folder))
        if (WildcardMatch(last, e.name))
            return true;
    return false;
}

std::string MakeUniqueFileName(const std::string& pattern)
{
    static std::mutex uniqueNameSection;
    std::lock_guard<std::mutex> lock(uniqueNameSection);
    size_t slash = pattern.rfind('/');
    // Parent folders are created first, so a missing folder does not end every try.
    if (slash != std::string::npos)
        CreateFolderPath(pattern.substr(0, slash + 1));
    // Stays EEXIST when every try collides, so that is the error thrown in that case.
    int lastError = EEXIST;
    for (int attempt = 0; attempt < kMaxUniqueNameTries; ++attempt) {
        std::string name = FillNumber(pattern, RandomNameNumber());
        // A name over kMaxUniqueNameLength throws ENAMETOOLONG before anything is created.
        if (name.size() > kMaxUniqueNameLength)
            throw SystemErrorException("open", ENAMETOOLONG);
        // O_EXCL claims the name atomically, even against other processes. The caller gets the
        // name of an empty file with mode 0600.
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        lastError = errno;
        if (lastError != EEXIST)
            break; // a missing or unwritable folder will not get better
    }
    throw SystemErrorException("open", static_cast<uint32_t>(lastError));
}

static bool MakeFolders(const std::string& path, bool includeLast, bool* lastExisted)
{
    if (lastExisted)
        *lastExisted = false;
    // Without includeLast, the part after the final '/' is taken as a file name: "a/b/c.txt"
    // creates a and a/b, and a path without '/' creates nothing.
    size_t end = includeLast ? path.size() : path.rfind('/');
    if (end == std::string::npos)
        return true;
    std::string made = path[0] == '/' ? "/" : "";
    size_t pos = 0;
    while (pos < end) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos || next > end)
            next = end;
        std::string component = path.substr(pos, next - pos);
        pos = next + 1;
        // Empty components from "//" or a trailing '/' are skipped.
        if (component.empty())
            continue;
        made += component;
        errno = 0;
        bool existed = ::mkdir(made.c_str(), 0700) != 0;
        // EEXIST counts as success; lastExisted ends up reporting the final component only.
        if (existed && errno != EEXIST)
            return false;
        if (lastExisted)
            *lastExisted = existed;
        made += '/';
    }
    return true;
}

bool CreateFolderPath(const std::string& path)
{
    return MakeFolders(path, false, nullptr);
}

bool CreateFolderPathCrt(const std::string& path, bool* lastExisted)
{
    // Trailing slashes are removed (a lone "/" stays) and the last component is created too:
    // "/a/b/" makes /a and /a/b.
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    return MakeFolders(trimmed, true, lastExisted);
}

static std::string ProgramPath()
{
    std::string buffer(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink writes no terminator, and a result that fills the buffer may be cut off. Both that
    // case and failure give an empty path.
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size())
        return {};
    buffer.resize(static_cast<size_t>(n));
    return buffer;
}

std::string GetModuleFolder()
{
    // Computed once, thread-safely by static initialization; the value is empty when the program
    // path could not be read.
    static const std::string cache = [] {
        std::string path = ProgramPath();
        size_t slash = path.rfind('/');
        return slash == std::string::npos ? path : path.substr(0, slash);
    }();
    return cache;
}

std::string GetModuleBaseName()
{
    std::string path = ProgramPath();
    size_t slash = path.rfind('/');
    if (slash != std::string::npos)
        path.erase(0, slash + 1);
    // Only the last extension goes: "/opt/x/app.bin" gives "app".
    size_t dot = path.rfind('.');
    if (dot != std::string::npos)
        path.erase(dot);
    return path;
}

std::string UserDataFolder()
{
    auto env = [](const char* name) -> std::string {
        const char* v = std::getenv(name);
        return v ? v : "";
    };
    // Tried in order: TELVANE_DATA_DIR, then XDG_DATA_HOME and HOME with fixed subfolders, then
    // the program's folder. The folder is not created here.
    std::string folder = env("TELVANE_DATA_DIR");
    if (folder.empty() && !env("XDG_DATA_HOME").empty())
        folder = WithSlash(env("XDG_DATA_HOME")) + "kerrova/telvane";
    if (folder.empty() && !env("HOME").empty())
        folder = WithSlash(env("HOME")) + ".local/share/kerrova/telvane";
    if (folder.empty())
        folder = GetModuleFolder();
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

namespace
{
std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string MadeFolder(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // Only absolute paths are accepted and the folder is created; an empty result means the path
    // was rejected or could not be created.
    if (folder.empty() || folder[0] != '/' || !CreateFolderPathCrt(folder, nullptr))
        return {};
    return folder;
}
} // namespace

std::string GetCommonProgramFilesFolder()
{
    std::string tools = Env("KERROVA_COMMON_TOOLS");
    while (tools.size() > 1 && tools.back() == '/')
        tools.pop_back();
    if (tools.empty())
        tools = "/opt/kerrova/common/tools";
    size_t slash = tools.rfind('/');
    // Returns the parent of the tools folder: the default gives "/opt/kerrova/common", and a value
    // without a parent gives "/".
    return MadeFolder(slash == 0 || slash == std::string::npos ? "/" : tools.substr(0, slash));
}

std::string GetAppDataFolder()
{
    // XDG_DATA_HOME wins, otherwise HOME's .local/share is used; the result is empty when neither
    // is set.
    if (std::string xdg = Env("XDG_DATA_HOME"); !xdg.empty())
        return MadeFolder(xdg);
    std::string home = Env("HOME");
    return home.empty() ? std::string() : MadeFolder(WithSlash(home) + ".local/share");
}

std::string GetWindowsFolder()
{
    std::string folder = Env("KERROVA_SYSTEM_DIR");
    // Uses KERROVA_SYSTEM_DIR or "/etc/kerrova", created on demand; the result is empty if
    // creation fails.
    return MadeFolder(folder.empty() ? "/etc/kerrova" : folder);
}

std::string GetBadInputsFolder()
{
    // Built on the first call, so later environment changes are not seen. The path ends with '/'
    // and is not created here.
    static const std::string cache = WithSlash(UserDataFolder()) + "Bad Inputs/";
    return cache;
}

void ListFiles(const std::string& folder, const std::string& pattern, std::vector<std::string>& list,
               bool fullPathsAndRecurse)
{
    std::string base = WithSlash(folder);
    std::vector<Entry> entries = ReadFolder(folder);
    // Only non-folder entries are matched, so links to folders are neither listed nor walked.
    // Results are appended to list, which is not cleared.
    for (const Entry& e : entries)
        if (!e.folder && WildcardMatch(pattern, e.name))
            list.push_back(fullPathsAndRecurse ? base + e.name : e.name);
    if (!fullPathsAndRecurse)
        return;
    // Each folder's own files come before those of its subfolders.
    for (const Entry& e : entries)
        if (e.folder && !e.link)
            ListFiles(base + e.name, pattern, list, true);
}

// Returns the position just after the first character of text found in set: "ab;c" with ";" gives
// "c". Returns null if either argument is null, nothing matches or set is empty.
const char* FindFirstOfSet(const char* text, const char* set)
{
    if (!text || !set)
        return nullptr;
    for (const char* p = text; *p; ++p)
        if (std::char_traits<char>::find(set, std::char_traits<char>::length(set), *p))
            return p + 1;
    return nullptr;
}

std::u16string ReadWholeFile(const std::string& path)
{
    std::string data = ReadBytes(path);
    data.append(2, '\0');
    // Decoded as code page 1200, UTF-16 little-endian.
    return MultiByteToWideString(data.data(), data.size(), 1200, true);
}

void WriteWholeFile(const std::string& path, std::u16string_view text)
{
    WriteBytes(path, WideToMultiByteString(text.data(), text.size(), 1200, false));
}

void RememberFileName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(gRememberedMutex);
    // A duplicate is ignored after a linear search.
    if (std::find(gRememberedFileNames.begin(), gRememberedFileNames.end(), name) ==
        gRememberedFileNames.end())
        gRememberedFileNames.push_back(name);
}

std::vector<std::string> RememberedFileNames()
{
    std::lock_guard<std::mutex> lock(gRememberedMutex);
    // Returns a copy, so callers can read it without holding the lock.
    return gRememberedFileNames;
}

bool MoveFileTo(const std::string& source, const std::string& target)
{
    // RENAME_NOREPLACE fails with EEXIST when the target exists, so a move never overwrites; that
    // case returns false without copying.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS)
        return false;
    // Another file system (or one without no-replace renames): copy into a new file, then remove.
    std::string data;
    try {
        data = ReadBytes(source);
    } catch (const BrevantException&) {
        return false;
    }
    // O_EXCL keeps the no-overwrite rule; the copy gets mode 0600, not the source's mode.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    bool ok = true;
    while (ok && done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as failure, so the loop cannot spin.
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    // The data is synced before the source is removed, and any failure removes the partial target
    // and keeps the source.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(target.c_str());
        return false;
    }
    // If only this unlink fails, both copies remain and the result is false.
    return ::unlink(source.c_str()) == 0;
}

bool GetFileSizeIfExists(const std::string& path, uint32_t& size)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    // Only the low 32 bits are kept: a 5 GiB file (5368709120 bytes) reports 1073741824.
    size = static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) & 0xFFFFFFFFu);
    return true;
}

bool IsNewer(const std::string& source, const std::string& target)
{
    struct timespec s, t;
    // A missing source is never newer, and a missing target is always older; equal times are not
    // newer.
    if (!ModificationTime(source, s))
        return false;
    if (!ModificationTime(target, t))
        return true;
    return Later(s, t);
}

bool CopyIfNewer(const std::string& source, const std::string& target)
{
    if (!IsNewer(source, target))
        return false;
    try {
        // Overwrites the target, creating it with mode 0644 if absent; a read or write error gives
        // false.
        WriteBytes(target, ReadBytes(source));
    } catch (const BrevantException&) {
        return false;
    }
    return true;
}

void CopyFolderIfNewer(const std::string& sourceFolder, const std::string& targetFolder, bool recursive)
{
    std::string from = WithSlash(sourceFolder), to = WithSlash(targetFolder);
    // The whole target path is created, since it ends with '/'.
    CreateFolderPath(to);
    for (const Entry& e : ReadFolder(sourceFolder)) {
        // Files, including links to files, are copied by content and their results are ignored;
        // links to folders are never copied.
        if (!e.folder)
            CopyIfNewer(from + e.name, to + e.name);
        else if (recursive && !e.link)
            CopyFolderIfNewer(from + e.name, to + e.name, true);
    }
}

void SplitPath(const std::string& path, std::string* folder, std::string* name, std::string* extension)
{
    size_t slash = path.rfind('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    // A dot counts only inside the last component; folder keeps its '/' and extension its '.'.
    // "/x/y.tar.gz" gives "/x/", "y.tar" and ".gz", and ".bashrc" is all extension.
    if (dot == std::string::npos || dot < nameStart)
        dot = path.size();
    if (folder)
        *folder = path.substr(0, nameStart);
    if (name)
        *name = path.substr(nameStart, dot - nameStart);
    if (extension)
        *extension = path.substr(dot);
}

std::string GetTempFolder()
{
    // The first variable naming a folder that exists or can be created wins, with trailing slashes
    // removed; otherwise the result is "/tmp".
    for (const char* var : {"TMPDIR", "tmp", "temp"}) {
        const char* v = std::getenv(var);
        if (!v || !*v)
            continue;
        std::string folder = v;
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        if (CreateFolderPath(folder + "/") && IsFolder(folder))
            return folder;
    }
    return "/tmp";
}

std::string GetAppTempFolder()
{
    // Joined with the program's base name; the folder is not created here.
    return GetTempFolder() + "/" + GetModuleBaseName();
}

std::string MakeUniqueFolder(const std::string& pattern)
{
    static std::mutex section;
    std::lock_guard<std::mutex> lock(section);
    size_t slash = pattern.rfind('/');
    if (slash != std::string::npos)
        CreateFolderPath(pattern.substr(0, slash + 1));
    for (int attempt = 0; attempt < kMaxUniqueNameTries; ++attempt) {
        std::string name = FillNumber(pattern, RandomNameNumber());
        if (name.size() > kMaxUniqueNameLength)
            return "";
        // mkdir claims the name atomically with mode 0700. Unlike MakeUniqueFileName, every
        // failure gives an empty string rather than an exception.
        if (::mkdir(name.c_str(), 0700) == 0)
            return name;
        if (errno != EEXIST)
            return "";
    }
    return "";
}

std::string MakeUniqueNumberedFile(const std::string& folder)
{
    // The name is "F" followed by a number from 0 to 32767, created as a new empty file in folder.
    return MakeUniqueFileName(folder + "/F%d");
}

std::string PathComponentBeforeLast(const std::string& path, size_t* position)
{
    size_t last = path.rfind('/');
    // Returns the name of the component before the last: "/a/b/c" gives "b" with position 3, while
    // "/c" and "b/c" give "" and npos.
    size_t before = (last == std::string::npos || last == 0) ? std::string::npos : path.rfind('/', last - 1);
    if (before == std::string::npos) {
        if (position)
            *position = std::string::npos;
        return "";
    }
    if (position)
        *position = before + 1;
    return path.substr(before + 1, last - before - 1);
}

static void NewestIn(const std::string& folder, struct timespec& newest, bool& any)
{
    for (const Entry& e : ReadFolder(folder)) {
        std::string path = WithSlash(folder) + e.name;
        if (e.folder) {
            if (!e.link)
                NewestIn(path, newest, any);
            continue;
        }
        struct timespec t;
        // any tells an empty tree from a real time. Folder links are skipped, while file links
        // give their target's time through stat.
        if (ModificationTime(path, t) && (!any || Later(t, newest)))
            newest = t, any = true;
    }
}

std::time_t NewestWriteTimeInTree(const std::string& folder, const std::string& subPath)
{
    struct timespec newest {
    };
    bool any = false;
    NewestIn(WithSlash(folder) + subPath, newest, any);
    // Returns whole seconds, or 0 when the tree holds no readable file.
    return any ? newest.tv_sec : 0;
}

bool IsFileNewerThanTree(const std::string& file, const std::string& folder)
{
    struct timespec t;
    if (!ModificationTime(file, t))
        return false;
    std::time_t tree = NewestWriteTimeInTree(folder, "");
    // Compared in whole seconds, so a file written in the same second as the newest tree file is
    // not newer; false when the tree has no file.
    return tree != 0 && t.tv_sec > tree;
}

std::string GetShortPath(const std::string& path)
{
    return path; // Linux has no short names
}

std::string GetFileExtension(const std::string& path)
{
    size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return "";
    std::string ext = path.substr(dot + 1);
    // Only ASCII letters are lowered, and the result has no dot.
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return ext;
}

std::u16string ConvertBinaryFileToText(const std::string& path)
{
    std::string data = ReadBytes(path);
    std::string text;
    text.reserve(data.size() * 4);
    for (char c : data)
        text += std::to_string(static_cast<int>(static_cast<signed char>(c))) + "X";
    return std::u16string(text.begin(), text.end());
}

void WriteBinaryTextToFile(const std::string& path, std::u16string_view text)
{
    std::string bytes;
    size_t start = 0;
    for (size_t x = text.find(u'X'); x != std::u16string_view::npos; x = text.find(u'X', start)) {
        std::u16string_view number = text.substr(start, x - start);
        start = x + 1;
        if (number.size() > 9)
            continue; // longer numbers are skipped
        // The low 8 bits of each number's value are kept, so -1 and 255 both give 0xFF. Text after
        // the last 'X' is dropped.
        bytes += static_cast<char>(WideToInt(number) & 0xFF);
    }
    WriteBytes(path, bytes);
}

std::string MakeSafeFileName(std::u16string_view name)
{
    std::u16string safe;
    for (char16_t c : name) {
        // Separators, ':', '.' and '!' become '_' and other ASCII stays. Each non-ASCII unit
        // becomes a letter derived from its value: 'é' (233, odd) gives 'Z' and 'ü' (252, even)
        // gives 's', so distinct names can collide.
        if (c == u'/' || c == u'\\' || c == u':' || c == u'.' || c == u'!')
            safe += u'_';
        else if (c < 128)
            safe += c;
        else
            safe += static_cast<char16_t>((c % 2 ? u'A' : u'a') + c % 26);
    }
    return WideToAnsi(safe);
}

bool DeleteFolderTree(const std::string& folder)
{
    bool ok = true;
    // Failures do not stop the walk. rmdir comes last and succeeds only if everything inside was
    // removed.
    for (const Entry& e : ReadFolder(folder)) {
        std::string path = WithSlash(folder) + e.name;
        // A link goes, never what it points to.
        if (e.folder && !e.link)
            ok = DeleteFolderTree(path) && ok;
        else
            ok = ::unlink(path.c_str()) == 0 && ok;
    }
    return ::rmdir(folder.c_str()) == 0 && ok;
}

void FindFilesByName(const std::string& folder, const std::string& name, std::vector<std::string>& list,
                     bool recursive)
{
    for (const Entry& e : ReadFolder(folder)) {
        if (e.folder) {
            if (recursive && !e.link)
                FindFilesByName(WithSlash(folder) + e.name, name, list, true);
        } else if (EqualNoCase(e.name, name)) {
            list.push_back(WithSlash(folder) + e.name);
        }
    }
}

bool RunProgram(std::string program, const std::vector<std::string>& arguments, int* pid)
{
    if (program.size() >= 2 && program.front() == '"' && program.back() == '"')
        program = program.substr(1, program.size() - 2);
    std::vector<std::string> args;
    args.push_back(program);
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return false;
    size_t slash = program.rfind('/');
    // The child starts in the program's folder: "/" for "/prog" and "." for a bare name.
    std::string folder = slash == std::string::npos ? "." : program.substr(0, slash == 0 ? 1 : slash);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // The program path is taken relative to the caller's folder, not the child's.
    std::string resolved = program;
    // posix_spawn does not search PATH: a bare "tool" run from /srv becomes /srv/tool, and
    // "bin/tool" becomes /srv/bin/tool started in bin.
    if (!program.empty() && program[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd))
            resolved = std::string(cwd) + "/" + program;
    }
    pid_t child = 0;
    int rc = posix_spawn(&child, resolved.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    // The child is not waited for; its pid goes to the caller.
    if (pid)
        *pid = child;
    return true;
}

FileStream::FileStream(const std::string& path, int openFlags, const char* mode)
{
    // Truncation waits until the lock is held: a refused writer must not empty the file first.
    int fd = ::open(path.c_str(), (openFlags & ~O_TRUNC) | O_CLOEXEC, 0644);
    if (fd >= 0) {
        // Locks of the open file description, so two streams of one process exclude each other too.
        struct flock lock = {};
        // A zero l_len covers the whole file; read-only opens take a shared lock, and others take
        // an exclusive one.
        lock.l_type = (openFlags & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK;
        lock.l_whence = SEEK_SET;
        // F_OFD_SETLK does not wait, so a conflicting lock fails the constructor at once.
        bool ok = ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
        if (ok && (openFlags & O_TRUNC))
            ok = ::ftruncate(fd, 0) == 0;
        if (ok)
            stream_ = ::fdopen(fd, mode);
        if (!stream_)
            ::close(fd);
    }
    if (!stream_)
        throw HResultException(static_cast<int32_t>(0x80004005u)); // E_FAIL
}

FileStream::~FileStream()
{
    // Closing the stream closes the descriptor, and the lock goes with it.
    if (stream_)
        std::fclose(stream_);
}

bool TempFile::Open(const std::string& name, const char* mode)
{
    // A second Open on the same object is refused, and the name is kept only when the open
    // succeeds.
    if (stream_)
        return false;
    stream_ = std::fopen(name.c_str(), mode);
    if (!stream_)
        return false;
    name_ = name;
    return true;
}

TempFile::~TempFile()
{
    if (!stream_)
        return;
    // Only a file that this object opened is deleted.
    std::fclose(stream_);
    ::unlink(name_.c_str());
}

char16_t PlaceholderMap::GetPlaceholder(char16_t c, std::u16string_view text)
{
    // The same character always gets the same symbol, even if a later text contains that symbol.
    auto it = map_.find(c);
    if (it != map_.end())
        return it->second;
    // Otherwise the first of these symbols not yet handed out and absent from text is chosen: with
    // '^' in text, the first call gets '$'. When all five are taken, c itself comes back and
    // nothing is recorded.
    for (char16_t symbol : std::u16string_view(u"^$#@&")) {
        if (used_.find(symbol) != std::u16string::npos || text.find(symbol) != std::u16string_view::npos)
            continue;
        used_ += symbol;
        map_[c] = symbol;
        return symbol;
    }
    return c;
}

} // namespace telvane
