// Files: Windows text-mode emulation, exclusive temporary files, case-insensitive opening.
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace plat
{

namespace
{

constexpr char kCtrlZ = 26;

bool exists(const std::string& p)
{
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

bool iequal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x += 'a' - 'A';
        if (y >= 'A' && y <= 'Z')
            y += 'a' - 'A';
        if (x != y)
            return false;
    }
    return true;
}

// The entry of `dir` whose name equals `name` ignoring ASCII case, or "".
std::string match_in_dir(const std::string& dir, std::string_view name)
{
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return {};
    std::string best;
    while (dirent* e = ::readdir(d)) {
        std::string_view n(e->d_name);
        if (n == "." || n == "..")
            continue;
        if (iequal(n, name) && (best.empty() || n < best))
            best.assign(n);
    }
    ::closedir(d);
    return best;
}

// fopen's mode without the letters glibc does not know ('t'), plus the open(2) flags it means.
bool parse_mode(const char* mode, std::string& clean, int& flags)
{
    if (!mode || !*mode)
        return false;
    clean.clear();
    bool plus = false, excl = false;
    for (const char* m = mode; *m; ++m) {
        if (*m == 't')
            continue;
        if (*m == '+')
            plus = true;
        if (*m == 'x')
            excl = true;
        clean.push_back(*m);
    }
    switch (mode[0]) {
    case 'r':
        flags = plus ? O_RDWR : O_RDONLY;
        break;
    case 'w':
        flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        break;
    default:
        return false;
    }
    if (excl)
        flags |= O_EXCL;
    flags |= O_CLOEXEC;
    return true;
}

// Text-mode stream over an fd (fopencookie). Reading keeps a raw buffer so that a CR at the end of
// one read can still be paired with the LF at the start of the next.
struct TextCookie {
    int fd = -1;
    bool stop_at_eof = true;
    bool ended = false; // byte 26 seen
    std::string raw;    // bytes read from fd and not yet handed out
    size_t raw_pos = 0;

    bool failed = false; // a read error, reported once nothing more can be handed out

    bool refill()
    {
        raw.erase(0, raw_pos);
        raw_pos = 0;
        char tmp[4096];
        ssize_t n;
        do
            n = ::read(fd, tmp, sizeof tmp);
        while (n < 0 && errno == EINTR);
        if (n < 0)
            failed = true;
        if (n <= 0)
            return false;
        raw.append(tmp, static_cast<size_t>(n));
        return true;
    }
};

ssize_t text_read(void* c, char* buf, size_t size)
{
    auto* t = static_cast<TextCookie*>(c);
    size_t out = 0;
    while (out < size && !t->ended) {
        if (t->raw_pos >= t->raw.size() && !t->refill())
            break;
        char b = t->raw[t->raw_pos];
        if (b == kCtrlZ && t->stop_at_eof) {
            t->ended = true;
            break;
        }
        if (b == '\r') {
            if (t->raw_pos + 1 >= t->raw.size())
                t->refill(); // keeps the CR, adds what follows
            if (t->raw_pos + 1 < t->raw.size() && t->raw[t->raw_pos + 1] == '\n') {
                ++t->raw_pos; // the LF below stands for both
                continue;
            }
        }
        buf[out++] = b;
        ++t->raw_pos;
    }
    if (out == 0 && t->failed) {
        t->failed = false;
        return -1;
    }
    return static_cast<ssize_t>(out);
}

ssize_t text_write(void* c, const char* buf, size_t size)
{
    auto* t = static_cast<TextCookie*>(c);
    std::string enc = text_mode_encode(std::string_view(buf, size));
    size_t done = 0;
    while (done < enc.size()) {
        ssize_t n = ::write(t->fd, enc.data() + done, enc.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return done ? static_cast<ssize_t>(size) : -1;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(size);
}

int text_seek(void* c, off64_t* pos, int whence)
{
    auto* t = static_cast<TextCookie*>(c);
    if (whence == SEEK_CUR && *pos == 0) { // ftell: report, change nothing
        off64_t r = ::lseek64(t->fd, 0, SEEK_CUR);
        if (r < 0)
            return -1;
        *pos = r - static_cast<off64_t>(t->raw.size() - t->raw_pos);
        return 0;
    }
    if (whence == SEEK_CUR)
        *pos -= static_cast<off64_t>(t->raw.size() - t->raw_pos);
    off64_t r = ::lseek64(t->fd, *pos, whence);
    if (r < 0)
        return -1;
    t->raw.clear();
    t->raw_pos = 0;
    t->ended = false;
    *pos = r;
    return 0;
}

int text_close(void* c)
{
    auto* t = static_cast<TextCookie*>(c);
    int r = ::close(t->fd);
    delete t;
    return r;
}

} // namespace

std::string resolve_ci(const std::string& path)
{
    if (path.empty())
        return {};
    if (exists(path))
        return path;
    size_t slash = path.find_last_of('/');
    std::string dir, base;
    if (slash == std::string::npos) {
        base = path;
    } else {
        dir = path.substr(0, slash);
        base = path.substr(slash + 1);
        if (dir.empty())
            dir.push_back('/');
        else if (!exists(dir)) {
            dir = resolve_ci(dir);
            if (dir.empty())
                return {};
        }
    }
    if (base.empty())
        return {};
    std::string name = match_in_dir(dir, base);
    if (name.empty())
        return {};
    if (dir.empty())
        return name;
    std::string out = dir;
    if (out.back() != '/')
        out.push_back('/');
    out += name;
    return out;
}

FILE* fopen_ci(const std::string& path, const char* mode)
{
    std::string clean;
    int flags;
    if (!parse_mode(mode, clean, flags)) {
        errno = EINVAL;
        return nullptr;
    }
    std::string real = resolve_ci(path);
    return std::fopen(real.empty() ? path.c_str() : real.c_str(), clean.c_str());
}

FILE* fopen_text(const std::string& path, const char* mode, bool stop_at_eof)
{
    std::string clean;
    int flags;
    if (!parse_mode(mode, clean, flags)) {
        errno = EINVAL;
        return nullptr;
    }
    std::string real = resolve_ci(path);
    int fd = ::open(real.empty() ? path.c_str() : real.c_str(), flags, 0666);
    if (fd < 0)
        return nullptr;
    auto* t = new TextCookie;
    t->fd = fd;
    t->stop_at_eof = stop_at_eof;
    cookie_io_functions_t io{text_read, text_write, text_seek, text_close};
    FILE* f = ::fopencookie(t, clean.c_str(), io);
    if (!f) {
        int e = errno;
        ::close(fd);
        delete t;
        errno = e;
    }
    return f;
}

std::string text_mode_encode(std::string_view data)
{
    std::string out;
    out.reserve(data.size() + data.size() / 16);
    for (char c : data) {
        if (c == '\n')
            out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

std::string text_mode_decode(std::string_view data, bool stop_at_eof)
{
    std::string out;
    out.reserve(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        char c = data[i];
        if (c == kCtrlZ && stop_at_eof)
            break;
        if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n')
            continue;
        out.push_back(c);
    }
    return out;
}

size_t text_mode_fwrite(const void* data, size_t len, FILE* f)
{
    std::string_view src(static_cast<const char*>(data), len);
    std::string enc = text_mode_encode(src);
    size_t wrote = std::fwrite(enc.data(), 1, enc.size(), f);
    if (wrote == enc.size())
        return len;
    // Short write: count the source bytes whose whole encoding went out.
    size_t used = 0, src_bytes = 0;
    for (char c : src) {
        size_t need = c == '\n' ? 2 : 1;
        if (used + need > wrote)
            break;
        used += need;
        ++src_bytes;
    }
    return src_bytes;
}

std::string temp_dir()
{
    const char* t = std::getenv("TMPDIR");
    if (t && *t)
        return t;
    return "/tmp";
}

std::string write_error_text(int err)
{
    if (err == ENOSPC || err == EDQUOT)
        return "the disk is full";
    return std::strerror(err);
}

std::string write_problem(const std::string& path)
{
    struct stat st {
    };
    std::string folder = path;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        size_t cut = path.find_last_of('/');
        folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
    }
    if (::stat(folder.c_str(), &st) != 0)
        return "the folder " + folder + " " + (errno == ENOENT ? "does not exist" : std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return folder + " is not a folder";
    struct statvfs vfs {
    };
    if (::statvfs(folder.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY))
        return "the disk holding " + folder + " is read-only";
    // A file that is there decides by its own permission, a new one by its folder's.
    bool exists = path != folder && ::access(path.c_str(), F_OK) == 0;
    if (::access((exists ? path : folder).c_str(), W_OK) != 0 && errno == EACCES)
        return "permission denied on " + (exists ? path : folder);
    // A file system without blocks (/proc, /sys) is not full: it holds no files of ours at all.
    if (::statvfs(folder.c_str(), &vfs) == 0 && vfs.f_blocks > 0 && vfs.f_bavail == 0)
        return "the disk holding " + folder + " is full";
    return {};
}

int create_temp_file(const std::string& dir, std::string_view prefix, std::string_view suffix,
                     std::string& path)
{
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string base = dir.empty() ? temp_dir() : dir;
    if (base.back() != '/')
        base.push_back('/');
    // 36^10 names: collisions with a live file are rare, and EEXIST only costs another try.
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char rnd[10];
        if (::getrandom(rnd, sizeof rnd, 0) != static_cast<ssize_t>(sizeof rnd))
            return -1;
        std::string name = base;
        name.append(prefix);
        for (unsigned char r : rnd)
            name.push_back(kAlphabet[r % 36]);
        name.append(suffix);
        int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            path = name;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

namespace
{

// The process's umask without changing it (umask() would, for every thread).
mode_t current_umask()
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 022;
}

// The name of the mark a held folder carries once its lock is taken.
constexpr const char* kHeldMark = ".held";

} // namespace

ReplacementFile::~ReplacementFile()
{
    discard();
}

bool write_protected(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), W_OK) != 0 &&
           errno == EACCES;
}

FILE* ReplacementFile::open(const std::string& path)
{
    discard();
    path_ = path;
    struct stat st;
    bool there = ::stat(path.c_str(), &st) == 0;
    if (there && !S_ISREG(st.st_mode)) {
        file_ = std::fopen(path.c_str(), "wb");
        return file_;
    }
    if (there && write_protected(path)) {
        errno = EACCES;
        return nullptr;
    }
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    int fd = create_temp_file(dir, "." + name + ".", ".part", temp_);
    if (fd < 0)
        return nullptr;
    // The new file gets the mode the old one had, or what a plain creation would give.
    ::fchmod(fd, there ? (st.st_mode & 07777) : (0666 & ~current_umask()));
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        int err = errno;
        ::close(fd);
        ::unlink(temp_.c_str());
        temp_.clear();
        errno = err;
    }
    return file_;
}

bool ReplacementFile::commit()
{
    if (!file_)
        return false;
    bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
    if (ok && !temp_.empty())
        ok = ::fsync(::fileno(file_)) == 0;
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    if (temp_.empty())
        return ok;
    if (ok)
        ok = put_in_place(temp_, path_);
    if (!ok)
        ::unlink(temp_.c_str());
    temp_.clear();
    return ok;
}

bool put_in_place(const std::string& built, const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return ::rename(built.c_str(), path.c_str()) == 0;
    int from = ::open(built.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return false;
    int to = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    bool ok = to >= 0;
    char buf[65536];
    while (ok) {
        ssize_t n = ::read(from, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = ::write(to, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            ok = w > 0;
            done += ok ? w : 0;
        }
    }
    int err = errno;
    ::close(from);
    if (to >= 0 && ::close(to) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok)
        ::unlink(built.c_str());
    errno = err;
    return ok;
}

bool write_file_synced(const std::string& path, std::string_view bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    for (size_t done = 0; ok && done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? size_t(n) : 0;
        if (n == 0)
            errno = ENOSPC;
    }
    ok = ok && ::fdatasync(fd) == 0;
    int err = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(path.c_str());
        errno = err ? err : EIO;
    }
    return ok;
}

bool sync_folder(const std::string& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fsync(fd) == 0;
    int err = errno;
    ::close(fd);
    errno = ok ? 0 : err;
    return ok;
}

void ReplacementFile::discard()
{
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
    if (!temp_.empty())
        ::unlink(temp_.c_str());
    temp_.clear();
}

HeldFolder::HeldFolder(const std::string& dir, std::string_view prefix)
{
    // A sweep may take a folder that is not marked yet for one a dying holder left empty: the folder
    // is then gone under us, and another is made.
    for (int attempt = 0; attempt < 8 && path_.empty(); ++attempt) {
        std::string tmpl = (dir.empty() ? temp_dir() : dir) + "/" + std::string(prefix) + "XXXXXX";
        if (!::mkdtemp(tmpl.data()))
            return;
        // The lock first, then the mark: a sweeper only looks at marked folders, and finds their lock.
        fd_ = ::open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        int mark = -1;
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0)
            mark = ::openat(fd_, kHeldMark, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (mark < 0) {
            const int err = errno;
            if (fd_ >= 0)
                ::close(fd_);
            fd_ = -1;
            std::error_code ec;
            std::filesystem::remove_all(tmpl, ec);
            errno = err;
            if (err != ENOENT)
                return;
            continue;
        }
        ::close(mark);
        path_ = tmpl;
    }
}

HeldFolder::~HeldFolder()
{
    const int cause = errno; // the clearing up does not hide why the work in the folder failed
    if (!path_.empty()) {
        // The mark goes last but for the folder itself: a holder that dies on the way leaves a marked
        // folder, or an empty one, and the sweep clears either. What cannot be removed now keeps the
        // mark, so the next sweep tries again.
        std::error_code ec;
        std::vector<std::filesystem::path> inside;
        for (const auto& e : std::filesystem::directory_iterator(path_, ec))
            if (e.path().filename() != kHeldMark)
                inside.push_back(e.path());
        bool cleared = !ec;
        for (const auto& p : inside) {
            std::filesystem::remove_all(p, ec);
            cleared = cleared && !ec;
        }
        if (cleared)
            ::unlink((path_ + "/" + kHeldMark).c_str());
        ::rmdir(path_.c_str());
    }
    if (fd_ >= 0)
        ::close(fd_);
    errno = cause;
}

int sweep_left_folders(const std::string& dir, std::string_view prefix)
{
    std::string base = dir.empty() ? temp_dir() : dir;
    DIR* d = ::opendir(base.c_str());
    if (!d)
        return 0;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d))
        if (std::string_view(e->d_name).substr(0, prefix.size()) == prefix && e->d_name[prefix.size()] != 0)
            names.emplace_back(e->d_name);
    ::closedir(d);
    int swept = 0;
    for (const std::string& name : names) {
        std::string path = base + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        struct stat held, mark;
        // Only a folder a HeldFolder made and whose holder is gone: a held lock stays where it is.
        if (::fstat(fd, &held) == 0 && held.st_ino == st.st_ino && held.st_dev == st.st_dev &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (::fstatat(fd, kHeldMark, &mark, AT_SYMLINK_NOFOLLOW) == 0) {
                std::error_code ec;
                std::filesystem::remove_all(path, ec);
                swept += ec ? 0 : 1;
            } else if (name.size() == prefix.size() + 6 && (st.st_mode & 07777) == 0700 &&
                       ::rmdir(path.c_str()) == 0) {
                // Made as a HeldFolder makes its folders, unmarked and empty: one whose holder died
                // between removing the mark and the folder (rmdir takes only an empty folder).
                ++swept;
            }
        }
        ::close(fd);
    }
    return swept;
}

bool same_file(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string output_is_input(const std::string& input, const std::string& output)
{
    // A device or a pipe given twice (/dev/null) holds nothing to lose.
    struct stat st;
    if (::stat(input.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !same_file(input, output))
        return {};
    std::string why = "the output " + output + " is the input file";
    if (output != input)
        why += " " + input;
    return why + " itself: writing it would destroy the input; name another output file";
}

std::string read_problem(const std::string& path)
{
    // Non-blocking: a pipe without a writer is no problem of reading.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    ::close(fd);
    return {};
}

} // namespace plat
