// File and folder utilities over Linux paths ('/' separates folders). Failures of the functions
// that read or write file contents are raised as SystemErrorException (exceptions.h) carrying the
// errno value; the others answer false or an empty result.
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace telvane
{

// True when an entry (file or folder) exists; '*' and '?' in the last component match any run of
// characters and any one character.
bool FileExists(const std::string& path);

// Bound on the attempts of MakeUniqueFileName and MakeUniqueFolder: the name space holds 32768
// numbers, and a folder that full is better reported than searched for ever.
constexpr int kMaxUniqueNameTries = 2000;
// Names longer than this are refused rather than cut, so no two callers end up sharing one.
constexpr size_t kMaxUniqueNameLength = 999;

// Replaces the pattern's one "%d" with a random number from 0 to 32767 and creates that file
// exclusively (mode 0600), making the pattern's folder first; returns the name of the new, empty
// file. Raises SystemErrorException("open", errno) when no name could be created.
std::string MakeUniqueFileName(const std::string& pattern);

// Makes every missing folder named before a '/' (text after the last '/' is a file name and is not
// made). False when a folder cannot be made for a reason other than its existing already.
bool CreateFolderPath(const std::string& path);

// The program's folder (no trailing '/') and its file name without folder and extension.
std::string GetModuleFolder();
std::string GetModuleBaseName();

// The per-user data folder: TELVANE_DATA_DIR, else $XDG_DATA_HOME/kerrova/telvane, else
// $HOME/.local/share/kerrova/telvane, else the program folder. Read anew at each call.
std::string UserDataFolder();
// The machine's and the user's folders, made when missing; "" when one cannot be made. No
// trailing '/'.
//   common program files: the folder above the machine's shared tools folder (KERROVA_COMMON_TOOLS,
//                         default /opt/kerrova/common/tools), so its "tools" is that folder;
//   application data:     $XDG_DATA_HOME, else $HOME/.local/share (the registry store lives below);
//   system folder:        KERROVA_SYSTEM_DIR, else /etc/kerrova (machine-wide settings files).
std::string GetCommonProgramFilesFolder();
std::string GetAppDataFolder();
std::string GetWindowsFolder();

// "Bad Inputs/" under the user's data folder, ending with '/'; fixed at the first call. Leftover
// inputs hold users' text, so the folder is private to the user rather than at a shared root.
std::string GetBadInputsFolder();

// Appends the files of `folder` whose names match `pattern` (folders are never listed), sorted by
// name; with fullPathsAndRecurse, as full paths and also from every subfolder.
void ListFiles(const std::string& folder, const std::string& pattern, std::vector<std::string>& list,
               bool fullPathsAndRecurse);

// Just after the first character of `text` that is in `set`, or null.
const char* FindFirstOfSet(const char* text, const char* set);

// A UTF-16LE file (with or without its FF FE mark) as text, up to its first U+0000.
std::u16string ReadWholeFile(const std::string& path);
// Writes the text's UTF-16LE units without a mark, creating or emptying the file.
void WriteWholeFile(const std::string& path, std::u16string_view text);

// Remembers a name once; nothing reads the list but its accessor.
void RememberFileName(const std::string& name);
std::vector<std::string> RememberedFileNames();

// Moves a file to a name that must not exist yet (never overwrites), across file systems too. The
// source is removed only once the target holds all of it; false leaves the source as it was.
bool MoveFileTo(const std::string& source, const std::string& target);

bool GetFileSizeIfExists(const std::string& path, uint32_t& size);
bool IsNewer(const std::string& source, const std::string& target);
bool CopyIfNewer(const std::string& source, const std::string& target);
void CopyFolderIfNewer(const std::string& sourceFolder, const std::string& targetFolder, bool recursive);

// folder (with its trailing '/'), name and extension (with its '.'); outputs may be null.
void SplitPath(const std::string& path, std::string* folder, std::string* name, std::string* extension);
// TMPDIR, else "tmp", else "temp", made when missing; "/tmp" when none can be used. No trailing '/'.
std::string GetTempFolder();
std::string GetAppTempFolder();
// Creates a folder named by the pattern's "%d" and a random number; "" on failure.
std::string MakeUniqueFolder(const std::string& pattern);
std::string MakeUniqueNumberedFile(const std::string& folder);
// The component between the last two '/' and its start; "" and npos with fewer than two.
std::string PathComponentBeforeLast(const std::string& path, size_t* position);
// Latest modification time of any file below folder/subPath; 0 when there is none.
std::time_t NewestWriteTimeInTree(const std::string& folder, const std::string& subPath);
bool IsFileNewerThanTree(const std::string& file, const std::string& folder);
std::string GetShortPath(const std::string& path);
// The text after the last '.', lower-cased; "" without one.
std::string GetFileExtension(const std::string& path);
// Each byte as a signed decimal number followed by 'X'; WriteBinaryTextToFile is the inverse.
std::u16string ConvertBinaryFileToText(const std::string& path);
void WriteBinaryTextToFile(const std::string& path, std::u16string_view text);
// '/', '\\', ':', '.' and '!' become '_'; ASCII stays; other units become a letter.
std::string MakeSafeFileName(std::u16string_view name);
// Like CreateFolderPath but the last component is made too; `lastExisted` tells whether it was there.
bool CreateFolderPathCrt(const std::string& path, bool* lastExisted);
// Removes the folder with everything below it; false when something could not be removed.
bool DeleteFolderTree(const std::string& folder);
// Appends folder/file for each file whose name equals `name` ignoring ASCII case.
void FindFilesByName(const std::string& folder, const std::string& name, std::vector<std::string>& list,
                     bool recursive);

// Starts `program` with `arguments` (no shell: each argument reaches the program as it is) in the
// program's folder at normal priority; surrounding quotes of the program path are dropped. True
// when it started; `pid` (may be null) receives its process id.
bool RunProgram(std::string program, const std::vector<std::string>& arguments, int* pid);

// A stdio stream over a descriptor opened with `openFlags` (O_* values, mode 0644 on creation) and
// the stdio `mode`, denying others write access while it is open: it holds an advisory lock on the
// whole file (shared when opened for reading, exclusive when opened for writing), so a FileStream
// that would write a file another FileStream has open fails, and so does any opening of a file
// another FileStream is writing. Raises HResultException(E_FAIL) when the open or the lock fails.
// Closed (and the lock dropped) on destruction.
class FileStream
{
  public:
    FileStream(const std::string& path, int openFlags, const char* mode);
    ~FileStream();
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;
    FILE* Get() const { return stream_; }

  private:
    FILE* stream_ = nullptr;
};

// A named file that is deleted when the object goes, if it opened one.
class TempFile
{
  public:
    TempFile() = default;
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    bool Open(const std::string& name, const char* mode);
    FILE* Get() const { return stream_; }
    const std::string& Name() const { return name_; }

  private:
    FILE* stream_ = nullptr;
    std::string name_;
};

// Hands out placeholder symbols from "^$#@&" that do not occur in a text, one per character.
class PlaceholderMap
{
  public:
    char16_t GetPlaceholder(char16_t c, std::u16string_view text);

  private:
    std::map<char16_t, char16_t> map_;
    std::u16string used_;
};

} // namespace telvane
