// Files: Windows text-mode emulation, exclusive temporary files, case-insensitive opening.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace plat
{

// A stream closed when it goes out of scope.
struct FileCloser {
    void operator()(FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

// fopen that, when the exact name is missing, retries with a case-insensitive match of the last
// path component (dictionaries made on Windows mix cases). Mode as for fopen; the Windows mode
// letter 't' is accepted and ignored.
FILE* fopen_ci(const std::string& path, const char* mode);
// The existing path matching `path` case-insensitively in its last component, or "" when none.
// Folders on the way that are missing are matched the same way. The exact name wins when it
// exists; among several case variants the one that sorts first does.
std::string resolve_ci(const std::string& path);

// A stream in Windows text mode over the file (found as fopen_ci finds it): reading drops the CR of
// CR LF and, with stop_at_eof, ends at byte 26; writing turns LF into CR LF. Seeking discards the
// translation state and takes raw byte offsets; ftell answers in raw bytes for a write stream and
// approximately for a read stream with buffered data.
FILE* fopen_text(const std::string& path, const char* mode, bool stop_at_eof = true);

// Text mode: LF becomes CR LF on writing; CR LF becomes LF on reading, and with stop_at_eof byte 26
// ends the text.
std::string text_mode_encode(std::string_view data);
std::string text_mode_decode(std::string_view data, bool stop_at_eof);
// Writes `data` in text mode to a plain stream (not one from fopen_text, which translates itself);
// returns how many bytes of `data` went out whole.
size_t text_mode_fwrite(const void* data, size_t len, FILE* f);

// True when both paths name one existing file, however spelt (another path, a symlink, a hard
// link): device and inode decide.
bool same_file(const std::string& a, const std::string& b);
// Why writing `output` would destroy the input `input` (one regular file), or "" when it would
// not. Asked before anything is written.
std::string output_is_input(const std::string& input, const std::string& output);

// Creates a new file exclusively (O_EXCL, mode 0600) in `dir` with the given prefix and suffix and
// a random part; returns its fd and sets `path`, or -1 with errno.
int create_temp_file(const std::string& dir, std::string_view prefix, std::string_view suffix,
                     std::string& path);
// The folder for temporary files: $TMPDIR when set and not empty, else "/tmp".
std::string temp_dir();

// Why a file cannot be written at `path` (or in the folder `path`, when it is one), in words a user
// acts on: a missing folder, no permission, a read-only or full disk; "" when none of them shows.
std::string write_problem(const std::string& path);
// The words for a failed write's errno: "the disk is full" for ENOSPC and EDQUOT, else strerror.
std::string write_error_text(int err);

// True when `path` is a regular file this user may not write (its owner made it read-only).
bool write_protected(const std::string& path);
// Why `path` cannot be opened for reading ("Permission denied", "No such file or directory"), or ""
// when it can: a reader that fails on it would guess at another cause.
std::string read_problem(const std::string& path);

// Puts the file `built` (written whole, synced and closed) at `path`: renamed over it, or, where
// `path` is there and no regular file (a device, a pipe), its bytes written into that in place, as
// a rename would replace the device itself. On success `built` is gone; on failure it stays, with
// errno set.
bool put_in_place(const std::string& built, const std::string& path);

// Writes `bytes` as the whole of the file at `path` (made, or emptied first), on the disk before it
// is closed: false with errno set, and the file gone, when any of it failed.
bool write_file_synced(const std::string& path, std::string_view bytes);
// Puts the folder's names (a rename, a file made or removed in it) on the disk; false with errno.
bool sync_folder(const std::string& folder);

// A file that replaces `path` only when it was written whole: the writes go to a new file beside
// it, renamed over it at commit. A path that is there and no regular file (a device, a pipe) is
// written in place; a write-protected file is refused (EACCES), as a rename would ask only its
// folder.
class ReplacementFile
{
  public:
    ReplacementFile() = default;
    ~ReplacementFile(); // what was not committed goes
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // The stream to write to, or null with errno.
    FILE* open(const std::string& path);
    FILE* stream() const { return file_; }
    // True when every write went out and the file took the place of `path`; else nothing changed.
    bool commit();
    void discard();

  private:
    FILE* file_ = nullptr;
    std::string path_, temp_;
};

// A private folder (mode 0700) `dir`/`prefix`XXXXXX held by this process while the object lives,
// removed with everything in it at the end. A process that dies keeps it no longer:
// sweep_left_folders finds it.
class HeldFolder
{
  public:
    HeldFolder(const std::string& dir, std::string_view prefix);
    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    int fd_ = -1;
};

// Removes the folders `dir`/`prefix`* that a HeldFolder of this user made and that no live
// process holds any more; returns how many went.
int sweep_left_folders(const std::string& dir, std::string_view prefix);

} // namespace plat
