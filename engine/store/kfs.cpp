// Keyed file system: open/close, read, write, delete, status and the error log.
#include "engine/store/kfs.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <csignal>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/store/kfs_internal.h"
#include "platform/files.h"

using namespace kfs;

namespace
{

// The process's open file systems: numbers 1..16 are handles into it, shared by every dictionary
// and tool of the process (the read-only caches' budget and the coherence between openings of
// the same files are process-wide).
FileSystems fss;

const char* const ERRTEXT[40] = {
    "No error logged",
    "Error during SYSTEM create",
    "Error during SYSTEM open",
    "Error during SYSTEM close",
    "Error during SYSTEM write",
    "Error during SYSTEM read",
    "Error during SYSTEM seek",
    "Error writing header",
    "Error reading header",
    "Invalid file system id",
    "File system was not properly closed",
    "Internal buffer allocation error",
    "Invalid file number",
    "File not previously opened",
    "Too many file systems open",
    "Invalid key or key list format",
    "Invalid key length",
    "Invalid open access mode",
    "Write request in readonly mode",
    "Invalid data buffer length",
    "Internal error",
    "Record not found in file",
    "File system already exists",
    "Invalid file system type",
    "Invalid record id",
    "File system is not opened",
    "Key already in file",
    "Attempt to write no key record id using key routine",
    "Attempt to write keyed rid using no key routine",
    "Error while locking record",
    "Attempt to open too many files",
    "File already exists",
    "Invalid parameter passed on call",
    "Internal buffer lock contention",
    "Too many levels in tree",
    "Attempt to read at or past EOF",
    "Multiple write requests made",
    "File already exists in file system",
    "Key already exists in file",
    "Record Id already exists in file",
};

// Opens a file named on Windows: the exact name first, then a case-insensitive match of its last
// component (dictionaries copied from Windows mix cases).
// `opened`, when given, gets the path the file was found under.
int open_ci(const std::string& path, int flags, std::string* opened = nullptr)
{
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (opened)
        *opened = path;
    if (fd < 0 && errno == ENOENT) {
        std::string alt = plat::resolve_ci(path);
        if (!alt.empty() && alt != path) {
            fd = ::open(alt.c_str(), flags | O_CLOEXEC);
            if (fd >= 0 && opened)
                *opened = alt;
        }
        if (fd < 0)
            errno = ENOENT;
    }
    return fd;
}

// A copy of the file open at `from`, as `to`, made exclusively with the file's permissions; its
// descriptor (read-write), or -1 with errno set. Only the writer holding the master's lock makes
// copies, so one found at `to` was left by a writer that died, and is replaced.
int copy_beside(int from, const std::string& to)
{
    struct stat sb {
    };
    if (::fstat(from, &sb) != 0)
        return -1;
    if (::unlink(to.c_str()) != 0 && errno != ENOENT)
        return -1;
    int fd = ::open(to.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, sb.st_mode & 0777);
    if (fd < 0)
        return -1;
    bool ok = ::fchmod(fd, sb.st_mode & 0777) == 0;
    off_t in = 0, out = 0;
    while (ok && in < sb.st_size) {
        ssize_t n = ::copy_file_range(from, &in, fd, &out, size_t(sb.st_size - in), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n > 0)
            continue;
        if (n == 0)
            break; // the file is shorter than it was: what it holds is copied
        // A file system that cannot copy ranges: plain reads and writes.
        char buf[65536];
        ssize_t got = ::pread(from, buf, sizeof buf, in);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        ok = write_bytes(fd, uint64_t(out), buf, size_t(got)) != 0;
        in += got;
        out += got;
    }
    if (!ok) {
        int err = errno;
        ::close(fd);
        ::unlink(to.c_str());
        errno = err;
        return -1;
    }
    return fd;
}

// Each event queued on the descriptor also raises a signal at the thread that made it (the kernel
// sends it within the writer's own call, so it is pending here before that call returns); the
// handler counts them. The check at a sentence end on that thread reads the descriptor only when the
// count has moved: a run nobody writes to makes no system call for it. The handler turns the signal
// off until that check has turned it on again and read the queue, so however much a writer writes
// at most one is pending (a full queue of them would make the kernel fall back to SIGIO, which ends
// the process). Any other thread, no free signal, or a program that did not ask for it
// (fs_signal_on_changes) reads every time.
std::atomic<uint32_t> event_signals{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free);
uint32_t events_seen = 0; // event_signals when the descriptor was last read
bool signalled = false;
bool signal_wanted = false; // fs_signal_on_changes was called: the program owns its signals
pthread_t signalled_thread{};
int signal_fd = -1;
int quiet_flags = 0; // the descriptor's status flags without O_ASYNC

void count_event_signal(int)
{
    int saved = errno;
    ::fcntl(signal_fd, F_SETFL, quiet_flags);
    event_signals.fetch_add(1, std::memory_order_release);
    errno = saved;
}

// Takes a real-time signal nobody handles and this thread does not block; a host that later takes
// it over leaves the checks to the reads.
void raise_signal_on_events(int fd)
{
    sigset_t blocked;
    if (::pthread_sigmask(SIG_BLOCK, nullptr, &blocked) != 0)
        return;
    for (int sig = SIGRTMAX; sig >= SIGRTMIN; --sig) {
        struct sigaction old {
        };
        if (::sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) ||
            old.sa_handler != SIG_DFL || sigismember(&blocked, sig))
            continue;
        struct sigaction sa {
        };
        sa.sa_handler = count_event_signal;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        if (::sigaction(sig, &sa, nullptr) != 0)
            return;
        f_owner_ex owner{F_OWNER_TID, ::gettid()};
        int flags = ::fcntl(fd, F_GETFL);
        signal_fd = fd;
        quiet_flags = flags & ~O_ASYNC;
        if (flags < 0 || ::fcntl(fd, F_SETSIG, sig) != 0 || ::fcntl(fd, F_SETOWN_EX, &owner) != 0 ||
            ::fcntl(fd, F_SETFL, flags | O_ASYNC) != 0) {
            ::fcntl(fd, F_SETFL, flags & ~O_ASYNC);
            ::sigaction(sig, &old, nullptr);
            return;
        }
        // one below the count, so the first check reads what came before the signal was set up
        events_seen = event_signals.load(std::memory_order_acquire) - 1;
        signalled_thread = ::pthread_self();
        signalled = true;
        return;
    }
}

// Whether the descriptor may hold events not yet taken; when it says so, the count is taken as read.
bool events_may_wait()
{
    if (!signalled || !::pthread_equal(signalled_thread, ::pthread_self()))
        return true;
    uint32_t now = event_signals.load(std::memory_order_acquire);
    if (now == events_seen)
        return false;
    events_seen = now;
    if (::fcntl(signal_fd, F_SETFL, quiet_flags | O_ASYNC) != 0)
        signalled = false; // then every check reads
    return true;
}

// Writes by other processes to the masters of read-only openings arrive as events on one inotify
// descriptor, so that the check at a sentence end is at most one read for every file system where
// the stamps cost an fstat each. The watch is set before anything is read from the master, so no
// write after it goes unseen. A child of fork leaves the events to its parent and goes by the stamps.
void watch_master(Slot& s)
{
    if (fss.watch_fd == -2) {
        fss.watch_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fss.watch_fd >= 0 && ::pthread_atfork(nullptr, nullptr, [] {
                                     fss.watch_fd = -1;
                                     signalled = false;
                                 }) != 0) {
            ::close(fss.watch_fd);
            fss.watch_fd = -1;
        }
        if (fss.watch_fd >= 0 && signal_wanted)
            raise_signal_on_events(fss.watch_fd);
    }
    if (fss.watch_fd < 0)
        return;
    std::string self = "/proc/self/fd/" + std::to_string(s.fd);
    s.watch = ::inotify_add_watch(fss.watch_fd, self.c_str(), IN_MODIFY | IN_ATTRIB);
}

bool watched(const Slot& s)
{
    return s.watch >= 0 && fss.watch_fd >= 0;
}

void unwatch(Slot& s)
{
    if (!watched(s))
        return;
    bool shared = false; // another opening of the same file has the same watch
    for (const Slot& o : fss.slots)
        shared |= &o != &s && o.used && o.watch == s.watch;
    if (!shared)
        ::inotify_rm_watch(fss.watch_fd, s.watch);
    s.watch = -1;
}

// Marks the watched openings that events name as changed; a watch the system dropped (the file
// deleted) or events it lost leave those openings to the stamps from then on.
void take_events()
{
    alignas(inotify_event) char buf[4096];
    for (;;) {
        ssize_t n = ::read(fss.watch_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        bool lost = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
        if (lost)
            for (Slot& s : fss.slots)
                if (s.used && s.watch >= 0)
                    s.changed = true, s.watch = -1;
        if (n <= 0)
            return;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            inotify_event e;
            std::memcpy(&e, buf + at, sizeof e);
            for (Slot& s : fss.slots) {
                if (!s.used || s.watch < 0 || (s.watch != e.wd && !(e.mask & IN_Q_OVERFLOW)))
                    continue;
                s.changed = true;
                if (e.mask & (IN_IGNORED | IN_Q_OVERFLOW))
                    s.watch = -1;
            }
            at += ssize_t(sizeof e + e.len);
        }
    }
}

void release(Slot& s)
{
    unwatch(s);
    ++fss.change_count;
    for (auto& m : s.members) {
        if (m.fd >= 0)
            ::close(m.fd);
        fss.ro_cache_total -= m.chunk_bytes;
        if (!m.copy.empty())
            ::unlink(m.copy.c_str()); // not published
    }
    fss.ro_cache_total -= s.ro_bytes;
    if (s.fd >= 0)
        ::close(s.fd);
    if (!s.copy.empty())
        ::unlink(s.copy.c_str());
    s.copy.clear();
    // The lock goes last, once no copy of ours is left for the next writer to meet.
    if (s.lock_fd >= 0)
        ::close(s.lock_fd);
    s.lock_fd = -1;
    if (fss.cur == &s)
        fss.cur = nullptr;
    s.members.clear();
    s.used = false;
    s.fd = -1;
    s.kb.pos = s.rb.pos = 0;
    s.kb.changed = s.rb.changed = false;
    s.ro_cache.clear();
    s.view = nullptr;
    s.ro_index.clear();
    s.ro_bytes = 0;
    key_table_clear(s);
}

// Resolves the member/rid pair of fsread, fswrite and fsdelete.
void resolve(uint16_t& member, uint32_t& rid)
{
    if (member == 0)
        member = rid_file(rid);
    rid = make_rid(member, rid_recno(rid));
}

} // namespace

unsigned fs_error_code()
{
    return fss.error_code;
}
void fs_set_error_code(unsigned code)
{
    fss.error_code = code;
}
int fs_system_error()
{
    return fss.system_error;
}

namespace kfs
{

FileSystems& table()
{
    return fss;
}

uint32_t fs_hash_u(const uint8_t* bytes, size_t n, uint32_t m)
{
    return ::fs_hash(bytes, n, m);
}

Slot* current()
{
    return fss.cur;
}
Slot* slot_of(int fsnum)
{
    if (fsnum < 1 || fsnum > int(FS_MAX_OPEN) || !fss.slots[fsnum - 1].used)
        return nullptr;
    return &fss.slots[fsnum - 1];
}
int fail(unsigned code, const char* routine, unsigned line)
{
    fss.error_code = code;
    fs_errlog_push(routine, line);
    return 0;
}
int pass(const char* routine, unsigned line)
{
    return fs_errlog_push(routine, line);
}
int damaged(const std::string& what, const char* routine, unsigned line)
{
    fss.damage = what;
    return fail(FSE_INTERNAL, routine, line);
}

void forget_reads(Slot& s)
{
    fss.ro_cache_total -= s.ro_bytes;
    s.ro_cache.clear();
    s.view = nullptr;
    s.ro_index.clear();
    s.ro_bytes = 0;
    key_table_clear(s);
    s.kb.pos = s.rb.pos = 0; // never changed in mode 'r'
    for (auto& m : s.members) {
        fss.ro_cache_total -= m.chunk_bytes;
        m.chunks.clear();
        m.chunk_bytes = 0;
    }
}

void drop_read_caches(const Slot& w)
{
    ++fss.change_count;
    for (Slot& s : fss.slots)
        if (s.used && &s != &w && s.mode == 'r' && s.dev == w.dev && s.ino == w.ino)
            forget_reads(s);
}

FileStamp stamp_of(int fd)
{
    struct stat sb {
    };
    if (::fstat(fd, &sb) != 0)
        return FileStamp{};
    auto ns = [](const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
    return FileStamp{uint64_t(sb.st_ino), uint64_t(sb.st_size), ns(sb.st_mtim), ns(sb.st_ctim)};
}

// The master alone: every write opening writes its header when it opens (the writing flag) and
// again, with the directory, when it closes, after its members; one fstat a sentence end, not one
// per file, since a vocabulary run ends a sentence every few words.
void take_stamps(Slot& s)
{
    s.stamp = stamp_of(s.fd);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    s.stamped_at = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}
void set_syserr(int err)
{
    fss.system_error = err;
}

int write_header(Slot& s)
{
    uint8_t h[HEADER_SIZE];
    s.hdr.encode(h);
    if (!write_bytes(s.fd, 0, h, sizeof h))
        return pass(MODULE, __LINE__);
    return 1;
}

int write_dirent(Slot& s, unsigned k)
{
    uint8_t d[DIRENT_SIZE];
    s.members[k - 1].dir.encode(d);
    if (!write_bytes(s.fd, HEADER_SIZE + DIRENT_SIZE * (k - 1), d, sizeof d))
        return pass(MODULE, __LINE__);
    return 1;
}

int write_all(Slot& s)
{
    int ok = flush_blocks(s);
    for (unsigned k = 1; k <= s.members.size(); ++k)
        if (!write_dirent(s, k))
            ok = 0;
    if (!write_header(s))
        ok = 0;
    return ok;
}

int read_slot(Member& m, uint32_t pos, uint16_t len, FSIOBUF& buf)
{
    // Slots lie before dataend (which another opening's appends may have moved on since we read
    // it): a reference past the member file's end is damage, not a record.
    struct stat sb {
    };
    if (uint64_t(pos) + len > m.dir.dataend && ::fstat(m.fd, &sb) == 0 &&
        uint64_t(pos) + len > uint64_t(sb.st_size))
        return damaged(m.path + ": a record at " + std::to_string(pos) + " of " + std::to_string(len) +
                           " bytes runs past the file's end (" + std::to_string(sb.st_size) + ")",
                       MODULE, __LINE__);
    if (len > buf.cap || !buf.data) {
        std::free(buf.data);
        buf.data = static_cast<uint8_t*>(std::malloc(len ? len : 1));
        buf.cap = buf.data ? len : 0;
        buf.len = 0;
        if (!buf.data)
            return fail(FSE_ALLOC, MODULE, __LINE__);
    }
    if (len && m.read_only) {
        // Copy from cached chunks; a chunk shorter than RO_CHUNK is the end of the file.
        uint64_t at = pos, end = uint64_t(pos) + len;
        uint8_t* out = buf.data;
        while (at < end) {
            uint32_t c = uint32_t(at / RO_CHUNK);
            const RoChunk* have = c < m.chunks.size() && m.chunks[c].size ? &m.chunks[c] : nullptr;
            if (!have) {
                if (fss.ro_cache_total + RO_CHUNK > RO_CACHE_LIMIT)
                    break;
                RoChunk chunk{std::make_unique_for_overwrite<uint8_t[]>(RO_CHUNK), 0};
                ssize_t got;
                do
                    got = pread(m.fd, chunk.data.get(), RO_CHUNK, off_t(uint64_t(c) * RO_CHUNK));
                while (got < 0 && errno == EINTR);
                if (got <= 0)
                    break;
                chunk.size = size_t(got);
                m.chunk_bytes += RO_CHUNK;
                fss.ro_cache_total += RO_CHUNK;
                if (c >= m.chunks.size())
                    m.chunks.resize(c + 1);
                m.chunks[c] = std::move(chunk);
                have = &m.chunks[c];
            }
            uint64_t off = at - uint64_t(c) * RO_CHUNK;
            if (off >= have->size)
                break;
            size_t n = size_t(std::min<uint64_t>(end - at, have->size - off));
            std::memcpy(out, have->data.get() + off, n);
            out += n;
            at += n;
        }
        if (at == end) {
            buf.len = len;
            return 1;
        }
        // Anything the chunks could not give is read the plain way (and fails the plain way).
    }
    if (len && !read_bytes(m.fd, pos, buf.data, len))
        return pass(MODULE, __LINE__);
    buf.len = len;
    return 1;
}

int own_member(Member& m)
{
    if (!m.copy_on_write)
        return 1;
    std::string copy = m.path + ".new";
    int fd = copy_beside(m.fd, copy);
    if (fd < 0) {
        set_syserr(errno);
        return fail(FSE_WRITE, MODULE, __LINE__);
    }
    ::close(m.fd);
    m.fd = fd;
    m.copy = copy;
    m.copy_on_write = false;
    return 1;
}

// Puts a 't' opening's copies in place of the files. Members go first: a reader that opened the
// master before it is replaced finds every record it names in the new members too (a member only
// grows, and a record rewritten in its own slot keeps its key there), while the new master never
// meets an old member. False (logged) when a copy could not be made durable or renamed.
static bool publish(Slot& s)
{
    static const char* R = "fsclose";
    for (auto& m : s.members)
        if (!m.copy.empty() && ::fdatasync(m.fd) != 0)
            return set_syserr(errno), fail(FSE_WRITE, R, __LINE__), false;
    if (::fdatasync(s.fd) != 0)
        return set_syserr(errno), fail(FSE_WRITE, R, __LINE__), false;
    std::vector<std::string> folders;
    auto folder_of = [&](const std::string& path) {
        size_t cut = path.rfind('/');
        std::string dir = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
        if (std::find(folders.begin(), folders.end(), dir) == folders.end())
            folders.push_back(dir);
    };
    for (auto& m : s.members) {
        if (m.copy.empty())
            continue;
        if (::rename(m.copy.c_str(), m.path.c_str()) != 0)
            return set_syserr(errno), fail(FSE_CLOSE, R, __LINE__), false;
        m.copy.clear();
        folder_of(m.path);
    }
    if (::rename(s.copy.c_str(), s.path.c_str()) != 0)
        return set_syserr(errno), fail(FSE_CLOSE, R, __LINE__), false;
    s.copy.clear();
    folder_of(s.path);
    // The renames themselves last past a crash once their folders are on disk: the new files are in
    // place already when that fails, but the close fails with its cause all the same.
    for (const auto& dir : folders)
        if (!plat::sync_folder(dir))
            return set_syserr(errno), fail(FSE_CLOSE, R, __LINE__), false;
    return true;
}

} // namespace kfs

bool FsDirEnt::name_ok() const
{
    const void* nul = std::memchr(name, 0, DIRNAME_SIZE);
    if (!nul || name[0] == 0)
        return false;
    if (std::strchr(name, '/') || std::strchr(name, '\\') || std::strchr(name, ':'))
        return false;
    return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

bool fsiobuf_reserve(FSIOBUF& b, size_t cap)
{
    if (cap > 0xFFFF)
        return false;
    if (b.data && b.cap >= cap)
        return true;
    auto* p = static_cast<uint8_t*>(std::realloc(b.data, cap ? cap : 1));
    if (!p)
        return false;
    b.data = p;
    b.cap = uint16_t(cap);
    return true;
}

void fsiobuf_free(FSIOBUF& b)
{
    std::free(b.data);
    b = FSIOBUF{};
}

// Byte i goes into byte 3, 1, 2, 0, 3, ... of a little-endian word, so each group of four
// input bytes b0 b1 b2 b3 adds the word b3 | b1 << 8 | b2 << 16 | b0 << 24.
uint32_t fs_hash(const uint8_t* bytes, size_t n, uint32_t modulus)
{
    if (n == 0 || modulus == 0)
        return 0;
    uint32_t h = 0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
        h ^= uint32_t(bytes[i + 3]) | uint32_t(bytes[i + 1]) << 8 | uint32_t(bytes[i + 2]) << 16 |
             uint32_t(bytes[i]) << 24;
    static constexpr unsigned SHIFT[3] = {24, 8, 16};
    for (unsigned k = 0; i < n; ++i, ++k)
        h ^= uint32_t(bytes[i]) << SHIFT[k];
    return h % modulus;
}

bool fs_extract_key(const uint8_t* data, size_t len, uint32_t keymask, bool with_lengths, std::string& key)
{
    key.clear();
    unsigned highest = unsigned(std::bit_width(keymask));
    size_t off = 0;
    for (unsigned f = 1; f <= highest; ++f) {
        if (!data || off + 2 > len)
            return fail(FSE_BADKEY, MODULE, __LINE__), false;
        uint16_t L = le16(data + off);
        if (off + 2 + L > len)
            return fail(FSE_BADKEY, MODULE, __LINE__), false;
        if (keymask & (1u << (f - 1)))
            key.append(reinterpret_cast<const char*>(data + off + (with_lengths ? 0 : 2)),
                       L + (with_lengths ? 2 : 0));
        off += 2 + L;
    }
    if (key.size() > 0xFFFF || key.size() > len)
        return fail(FSE_BADKEY, MODULE, __LINE__), false;
    return true;
}

int fs_errlog_push(const char* routine, unsigned line)
{
    try {
        fss.log.push_back({routine ? routine : "", line});
    } catch (...) {
        // a lost log entry is better than a failure inside failure handling
    }
    return 0;
}

void fs_verify_reads(bool on)
{
    fss.verify = on;
}

const char* fs_damage()
{
    return fss.damage.c_str();
}

void fs_note_damage(const std::string& what)
{
    fss.damage = what;
}

size_t fs_errlog_size()
{
    return fss.log.size();
}

const char* fs_errtext(unsigned code)
{
    return code < 40 ? ERRTEXT[code] : "Unknown error";
}

char* fs_errlog_print(int mode)
{
    if (fss.log.empty())
        return nullptr;
    if (mode == 2) {
        fss.log.clear();
        fss.damage.clear();
        fss.error_code = 0;
        fss.system_error = 0;
        return nullptr;
    }
    char line[200];
    std::string head = "\n\nError Log\n";
    if (fss.error_code < 40)
        std::snprintf(line, sizeof line, "  %s (%u)\n", fs_errtext(fss.error_code), fss.error_code);
    else
        std::snprintf(line, sizeof line, "  Unknown error %u\n", fss.error_code);
    head += line;
    if (!fss.damage.empty())
        head += "  Damaged: " + fss.damage + "\n";
    std::string sys = std::string("  SYSTEM error") + ": " + std::strerror(fss.system_error) + "\n";
    std::string tail;
    for (const auto& e : fss.log) {
        std::snprintf(line, sizeof line, "  From %.150s at line %u\n", e.routine.c_str(), e.line);
        tail += line;
    }
    tail += "\n";
    char* out = nullptr;
    if (mode == 1) {
        std::string all = head + sys + tail;
        out = static_cast<char*>(std::malloc(all.size() + 1));
        if (out)
            std::memcpy(out, all.c_str(), all.size() + 1);
    } else {
        std::fputs(head.c_str(), stdout);
        std::fflush(stdout);
        std::fputs(sys.c_str(), stderr);
        std::fputs(tail.c_str(), stdout);
        std::fflush(stdout);
    }
    fss.log.clear();
    fss.damage.clear();
    fss.system_error = 0;
    return out;
}

int fsopen(const char* name, const char* mode, const char* const* prefixes, unsigned nprefixes)
{
    static const char* R = "fsopen";
    unsigned i = 0;
    while (i < FS_MAX_OPEN && fss.slots[i].used)
        ++i;
    if (i == FS_MAX_OPEN)
        return fail(FSE_TOOMANY, R, __LINE__);
    char m = (mode && *mode) ? char(std::tolower(static_cast<unsigned char>(*mode))) : 0;
    if (m != 'r' && m != 'w' && m != 'o' && m != 't')
        return fail(FSE_MODE, R, __LINE__);
    if (!name)
        return fail(FSE_PARAM, R, __LINE__);
    auto prefix = [&](unsigned k) -> std::string {
        return (prefixes && k >= 1 && k <= nprefixes && prefixes[k - 1]) ? prefixes[k - 1] : "";
    };
    Slot& s = fss.slots[i];
    s = Slot{};
    s.name = name;
    for (unsigned k = 0; prefixes && k < nprefixes; ++k)
        s.prefixes.push_back(prefixes[k] ? prefixes[k] : "");
    ++fss.change_count;
    // Mode 't' reads the files it has not copied and never writes them.
    int flags = m == 'r' || m == 't' ? O_RDONLY : O_RDWR;
    s.fd = open_ci(prefix(1) + name, flags, &s.path);
    if (s.fd < 0) {
        set_syserr(errno);
        return fail(FSE_OPEN, R, __LINE__);
    }
    s.used = true;
    s.mode = m;
    fss.cur = &s;
    if (m == 'r')
        watch_master(s);
    // The write flag alone cannot keep two writers apart (both may read it clear) nor tell a live
    // writer from a dead one: the lock, held until the handle closes, does both. It is taken before
    // the header is read, so a writer never starts from a header an earlier one is still changing.
    // A writer through copies may have put a new master in place between our open and our lock: the
    // lock counts only on the file the name still leads to.
    for (int tries = 0; m == 'w' || m == 't'; ++tries) {
        if (::flock(s.fd, LOCK_EX | LOCK_NB) != 0) {
            int err = errno;
            set_syserr(err);
            release(s);
            return fail(err == EWOULDBLOCK ? FSE_MULTIWRITE : FSE_OPEN, R, __LINE__);
        }
        struct stat held {
        }, named{};
        if (::fstat(s.fd, &held) != 0 || ::stat(s.path.c_str(), &named) != 0 || tries == 100) {
            set_syserr(errno);
            release(s);
            return fail(FSE_OPEN, R, __LINE__);
        }
        if (held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            break;
        ::close(s.fd);
        s.fd = ::open(s.path.c_str(), flags | O_CLOEXEC);
        if (s.fd < 0) {
            set_syserr(errno);
            release(s);
            return fail(FSE_OPEN, R, __LINE__);
        }
    }
    struct stat sb {
    };
    if (::fstat(s.fd, &sb) == 0) {
        s.dev = uint64_t(sb.st_dev);
        s.ino = uint64_t(sb.st_ino);
    }
    if (m == 't') {
        s.lock_fd = s.fd;
        s.fd = copy_beside(s.lock_fd, s.path + ".new");
        if (s.fd < 0) {
            set_syserr(errno);
            release(s);
            return fail(FSE_CREATE, R, __LINE__);
        }
        s.copy = s.path + ".new";
    }
    uint8_t h[HEADER_SIZE];
    if (!read_bytes(s.fd, 0, h, sizeof h)) {
        if (fss.error_code == FSE_READ)
            fss.error_code = FSE_RDHDR;
        release(s);
        return fail(fss.error_code, R, __LINE__);
    }
    s.hdr.decode(h);
    // Any other file named here is refused before anything (such as the write flag) touches it.
    if (std::memcmp(s.hdr.magic, FsHeader{}.magic, sizeof s.hdr.magic) != 0) {
        release(s);
        return fail(FSE_FSTYPE, R, __LINE__);
    }
    const FsHeader& H = s.hdr;
    uint64_t base = HEADER_AREA + uint64_t(H.nbuckets) * H.blksize + uint64_t(H.nidxblks) * RID_BLOCK;
    if (H.nfiles < 1 || H.nfiles > MAX_MEMBERS || H.blksize < 1024 || H.blksize > MAX_BLOCK ||
        H.blksize % 1024 || H.nbuckets == 0 || H.nidxblks == 0 || H.fileend < base) {
        release(s);
        return fail(FSE_RDHDR, R, __LINE__);
    }
    // A master shorter than its header says lost blocks: its lookups would miss records silently.
    if (uint64_t(sb.st_size) < H.fileend) {
        std::string what = s.path + ": " + std::to_string(sb.st_size) + " bytes, the header says " +
                           std::to_string(H.fileend);
        release(s);
        return damaged(what, R, __LINE__);
    }
    // With the lock ours, a write flag still set was left by a writer that died; once the checks
    // for damage have passed, its last write is finished or undone (take_over).
    s.members.resize(H.nfiles);
    for (unsigned k = 1; k <= H.nfiles; ++k) {
        Member& mb = s.members[k - 1];
        uint8_t d[DIRENT_SIZE];
        if (!read_bytes(s.fd, HEADER_SIZE + DIRENT_SIZE * (k - 1), d, sizeof d)) {
            release(s);
            return fail(fss.error_code, R, __LINE__);
        }
        mb.dir.decode(d);
        mb.number = uint16_t(k);
        if (!mb.dir.name_ok() || mb.dir.keylen > 4090) {
            release(s);
            return fail(FSE_FSTYPE, R, __LINE__);
        }
        mb.fd = open_ci(prefix(k) + mb.dir.name, flags, &mb.path);
        if (mb.fd < 0) {
            set_syserr(errno);
            fss.damage = mb.path + ": " + std::strerror(errno);
            release(s);
            return fail(FSE_OPEN, R, __LINE__);
        }
        struct stat msb;
        if (::fstat(mb.fd, &msb) == 0 && uint64_t(msb.st_size) < mb.dir.dataend) {
            std::string what = mb.path + ": " + std::to_string(msb.st_size) + " bytes, the directory says " +
                               std::to_string(mb.dir.dataend);
            release(s);
            return damaged(what, R, __LINE__);
        }
        if (m != 'r')
            mb.flags |= HDR_WRITING;
        mb.read_only = m == 'r';
        mb.copy_on_write = m == 't';
        // With the lock ours, a copy found is one a writer that died left behind.
        if (m == 't')
            ::unlink((mb.path + ".new").c_str());
    }
    if (m == 'r')
        take_stamps(s);
    if ((m == 'w' || m == 't') && (s.hdr.flags & HDR_WRITING) && !take_over(s)) {
        release(s);
        return pass(R, __LINE__);
    }
    if (m == 'w' || m == 't') {
        s.hdr.flags |= HDR_WRITING;
        if (!write_header(s)) {
            release(s);
            return fail(FSE_WRHDR, R, __LINE__);
        }
    }
    return int(i + 1);
}

int fsclose(int fsnum)
{
    static const char* R = "fsclose";
    if (fsnum < 1 || fsnum > int(FS_MAX_OPEN))
        return fail(FSE_BADFS, R, __LINE__);
    Slot& s = fss.slots[fsnum - 1];
    if (!s.used)
        return fail(FSE_FSNOTOPEN, R, __LINE__);
    bool ok = true;
    // A read-only file system has nothing to write back (and its handles could not take it).
    if (s.mode != 'r') {
        s.hdr.flags &= uint16_t(~HDR_WRITING);
        if (!flush_blocks(s))
            ok = fail(FSE_WRITE, R, __LINE__);
        for (unsigned k = 1; k <= s.members.size(); ++k)
            if (!write_dirent(s, k))
                ok = pass(R, __LINE__);
        if (!write_header(s))
            ok = pass(R, __LINE__);
    }
    // Copies not whole on disk are never published (release removes them).
    if (s.mode == 't' && ok && !publish(s))
        ok = false;
    for (auto& m : s.members) {
        if (m.fd >= 0 && ::close(m.fd) != 0) {
            set_syserr(errno);
            ok = fail(FSE_CLOSE, R, __LINE__);
        }
        m.fd = -1;
    }
    if (::close(s.fd) != 0) {
        set_syserr(errno);
        ok = fail(FSE_CLOSE, R, __LINE__);
    }
    s.fd = -1;
    release(s);
    return ok ? 1 : 0;
}

int fsdiscard(int fsnum)
{
    Slot* s = slot_of(fsnum);
    if (!s || s->mode != 't')
        return fsclose(fsnum);
    release(*s);
    return 1;
}

void fscloseall()
{
    for (unsigned i = 0; i < FS_MAX_OPEN; ++i)
        if (fss.slots[i].used)
            fsclose(int(i + 1));
}

int fs_select(int fsnum)
{
    Slot* s = slot_of(fsnum);
    if (!s)
        return 0;
    fss.cur = s;
    return 1;
}

int fs_current()
{
    return fss.cur ? int(fss.cur - fss.slots) + 1 : 0;
}

bool fs_read_only(int fsnum)
{
    Slot* s = slot_of(fsnum);
    return s && s->mode == 'r';
}

std::vector<std::string> fs_file_paths(int fsnum)
{
    std::vector<std::string> out;
    if (Slot* s = slot_of(fsnum)) {
        out.push_back(s->path);
        for (const Member& m : s->members)
            out.push_back(m.path);
    }
    return out;
}

void fs_signal_on_changes()
{
    signal_wanted = true;
    if (fss.watch_fd >= 0 && !signalled)
        raise_signal_on_events(fss.watch_fd);
}

namespace
{

enum class Follow { same, followed, failed };

// A read-only opening whose master's name now leads to another file (a writer through copies has
// renamed new files over the old ones, members first): the files the names lead to now take its
// place, under the same number. Otherwise the opening is left as it was: `same` when the name leads
// to the same file (or to none), `failed` when the new files do not open (yet).
Follow follow_rename(Slot& s)
{
    struct stat named {
    };
    if (::stat(s.path.c_str(), &named) != 0 ||
        (uint64_t(named.st_dev) == s.dev && uint64_t(named.st_ino) == s.ino))
        return Follow::same;
    Slot* cur = fss.cur;
    const size_t logged = fss.log.size();
    const unsigned code = fss.error_code;
    const int syserr = fss.system_error;
    const std::string damage = fss.damage;
    const uint64_t changes = fss.change_count; // an opening that fails changes nothing read
    std::vector<const char*> prefixes;
    for (const std::string& p : s.prefixes)
        prefixes.push_back(p.c_str());
    int fresh =
        fsopen(s.name.c_str(), "r", prefixes.empty() ? nullptr : prefixes.data(), unsigned(prefixes.size()));
    fss.cur = cur;
    if (!fresh) {
        fss.log.resize(std::min(fss.log.size(), logged));
        fss.error_code = code;
        fss.system_error = syserr;
        fss.damage = damage;
        fss.change_count = changes;
        return Follow::failed;
    }
    Slot& old = fss.slots[fresh - 1];
    std::swap(s, old);
    release(old);
    fss.cur = cur;
    return Follow::followed;
}

} // namespace

void fs_reread_if_changed()
{
    bool any = false;
    for (const Slot& s : fss.slots)
        any |= s.used && s.mode == 'r' && watched(s);
    if (any && events_may_wait())
        take_events();
    for (Slot& s : fss.slots) {
        if (!s.used || s.mode != 'r')
            continue;
        if (s.replaced) {
            // The old files no longer change: only the name tells that the new ones can be opened.
        } else if (watched(s)) {
            if (!s.changed)
                continue;
        } else {
            // A file changed within the clock tick of the last look may change again unseen (its
            // times would not move): such a file counts as changed until it has been quiet a tick.
            bool recent = s.stamp.mtime >= s.stamped_at || s.stamp.ctime >= s.stamped_at;
            if (!recent && stamp_of(s.fd) == s.stamp)
                continue;
        }
        s.changed = false;
        Follow f = follow_rename(s);
        if (f == Follow::followed)
            continue;
        // Meanwhile the old files are read: whole, as they were when the new ones took their names.
        bool unchanged = s.replaced && f == Follow::failed;
        s.replaced = f == Follow::failed;
        if (unchanged)
            continue;
        forget_reads(s);
        ++fss.change_count;
        take_stamps(s);
    }
}

uint64_t fs_change_count()
{
    return fss.change_count;
}

namespace
{

// A read-only opening's view of the files afresh: the header and directory as they are now, no
// block or record kept from before. False when the header no longer reads as the same geometry.
bool reread_view(Slot& s)
{
    uint8_t h[HEADER_SIZE];
    FsHeader now;
    if (!read_bytes(s.fd, 0, h, sizeof h))
        return false;
    now.decode(h);
    if (now.nfiles != s.hdr.nfiles || now.blksize != s.hdr.blksize || now.nbuckets != s.hdr.nbuckets ||
        now.nidxblks != s.hdr.nidxblks || now.fileend < s.hdr.fileend)
        return false;
    for (unsigned k = 1; k <= s.members.size(); ++k) {
        uint8_t d[DIRENT_SIZE];
        if (!read_bytes(s.fd, HEADER_SIZE + DIRENT_SIZE * (k - 1), d, sizeof d))
            return false;
        FsDirEnt e;
        e.decode(d);
        if (std::memcmp(e.name, s.members[k - 1].dir.name, DIRNAME_SIZE) != 0)
            return false;
        s.members[k - 1].dir = e;
    }
    s.hdr = now;
    forget_reads(s);
    ++fss.change_count;
    return true;
}

// A read by key looks up the key taken from the buffer, or, when `again`, the key the last read
// took (a failed read fills the buffer with what it found).
uint32_t read_once(uint16_t& member, FSIOBUF& buf, uint32_t rid, bool again = false);

} // namespace

// A reader's view can be older than the files another process writes meanwhile: blocks appended
// past the end the reader knows, a block or record rewritten while it is read. Damage a reader
// meets is taken for that first: it reads the files afresh and tries again, and reports only
// damage that stays.
uint32_t fsread(uint16_t& member, FSIOBUF& buf, uint32_t rid, int)
{
    constexpr int RETRIES = 8; // a writer's step moves a view once; more is damage that stays
    const uint16_t asked = member;
    const size_t logged = fss.log.size();
    const bool reader = fss.cur && fss.cur->mode == 'r';
    uint32_t got = read_once(member, buf, rid);
    for (int again = 0; !got && reader && again < RETRIES && fss.error_code == FSE_INTERNAL && fss.cur &&
                        reread_view(*fss.cur);
         ++again) {
        fss.log.resize(std::min(fss.log.size(), logged));
        fss.damage.clear();
        fss.error_code = FSE_NONE;
        member = asked;
        got = read_once(member, buf, rid, true);
    }
    return got;
}

namespace
{

uint32_t read_once(uint16_t& member, FSIOBUF& buf, uint32_t rid, bool again)
{
    static const char* R = "fsread";
    Slot* s = fss.cur;
    if (!s)
        return fail(FSE_FSNOTOPEN, R, __LINE__);
    resolve(member, rid);
    uint32_t recno = rid_recno(rid);
    Loc loc;
    Scan sc;
    if (recno) {
        if (!rid_search(*s, recno, member, loc, sc))
            return pass(R, __LINE__);
        Ref r = get_rid_ref(*s, loc);
        if (!loc.blk && sc.unreached)
            return damaged(unreached_text(*s, sc.unreached), R, __LINE__);
        if (!loc.blk || loc.refoff < 0 || (r.flags & REF_ABSENT))
            return fail(FSE_NOTFOUND, R, __LINE__);
        if (member < 1 || member > s->members.size())
            return fail(FSE_BADMEMBER, R, __LINE__);
        Member& m = s->members[member - 1];
        if (!read_slot(m, r.pos, r.len, buf))
            return pass(R, __LINE__);
        static std::string stored;
        if (!(r.flags & REF_NOKEY) && !fs_extract_key(buf.data, buf.len, m.dir.keymask, true, stored))
            return damaged(m.path + ": the fields of the record at " + std::to_string(r.pos) +
                               " do not fit its " + std::to_string(r.len) + " bytes",
                           R, __LINE__);
        // A record overwritten with other bytes still parses; its key then leads elsewhere.
        if (fss.verify && !(r.flags & REF_NOKEY)) {
            Loc kl;
            Scan ks;
            if (!key_search(*s, stored, member, kl, ks))
                return pass(R, __LINE__);
            Ref kr = get_key_ref(*s, kl);
            bool filed = kl.blk && kl.refoff >= 0 && !(kr.flags & REF_ABSENT);
            // A writer at work, or one that died, has its key references written first: they say
            // what the file holds (a record not yet filed, or deleted, is none; one moved to a new
            // slot is read there), as a read by key says.
            if ((s->hdr.flags & HDR_WRITING) && !filed)
                return fail(FSE_NOTFOUND, R, __LINE__);
            if (!filed || kr.rid != rid)
                return damaged(m.path + ": the record at " + std::to_string(r.pos) +
                                   " is not filed under the key it holds",
                               R, __LINE__);
            if ((s->hdr.flags & HDR_WRITING) && (kr.pos != r.pos || kr.len != r.len) &&
                (!read_slot(m, kr.pos, kr.len, buf) ||
                 !fs_extract_key(buf.data, buf.len, m.dir.keymask, true, stored)))
                return pass(R, __LINE__);
        }
        return rid;
    }
    if (member < 1 || member > s->members.size())
        return fail(FSE_BADMEMBER, R, __LINE__);
    Member& m = s->members[member - 1];
    static std::string key; // reused: lookups then allocate nothing
    if (!again && !fs_extract_key(buf.data, buf.len, m.dir.keymask, true, key))
        return pass(R, __LINE__);
    if (key.empty())
        return fail(FSE_BADKEY, R, __LINE__);
    uint32_t found = 0;
    if (int t = key_table_read(*s, m, key, member, buf, found); t >= 0) {
        if (t == 0)
            fss.error_code = FSE_NOTFOUND;
        return found;
    }
    if (!key_search(*s, key, member, loc, sc))
        return pass(R, __LINE__);
    Ref r = get_key_ref(*s, loc);
    if (!loc.blk && sc.unreached)
        return damaged(unreached_text(*s, sc.unreached), R, __LINE__);
    if (!loc.blk || loc.refoff < 0 || (r.flags & REF_ABSENT)) {
        fss.error_code = FSE_NOTFOUND; // a plain miss leaves the log empty
        return 0;
    }
    if (!read_slot(m, r.pos, r.len, buf))
        return pass(R, __LINE__);
    // The record must hold the key it is filed under: anything else is a damaged member.
    static std::string stored;
    if (!fs_extract_key(buf.data, buf.len, m.dir.keymask, true, stored) || stored != key)
        return damaged(m.path + ": the record at " + std::to_string(r.pos) +
                           " does not hold the key it is filed under",
                       R, __LINE__);
    return r.rid;
}

} // namespace

uint32_t fswrite(uint16_t& member, FSIOBUF& buf, uint32_t rid)
{
    static const char* R = "fswrite";
    Slot* s = fss.cur;
    if (!s)
        return fail(FSE_FSNOTOPEN, R, __LINE__);
    resolve(member, rid);
    if (buf.len == 0 || !buf.data)
        return fail(FSE_DATALEN, R, __LINE__);
    if (member < 1 || member > s->members.size())
        return fail(FSE_BADMEMBER, R, __LINE__);
    Member& m = s->members[member - 1];
    if (!(m.flags & HDR_WRITING))
        return fail(FSE_READONLY, R, __LINE__);
    std::string key;
    if (!fs_extract_key(buf.data, buf.len, m.dir.keymask, true, key))
        return pass(R, __LINE__);
    if (key.empty())
        return fail(FSE_BADKEY, R, __LINE__);
    if (key.size() + 3 + KEYREF_SIZE + BLOCK_HDR > s->hdr.blksize)
        return fail(FSE_KEYLEN, R, __LINE__);
    uint32_t recno = rid_recno(rid);
    drop_read_caches(*s);

    // Every check runs before the first entry is made, so a refused write leaves no entries behind.
    Loc kl, rl;
    Scan sc;
    if (!key_search(*s, key, member, kl, sc))
        return pass(R, __LINE__);
    if (sc.unreached) // an entry put there would never be found
        return damaged(unreached_text(*s, sc.unreached), R, __LINE__);
    Ref kr = get_key_ref(*s, kl);
    bool key_present = kl.blk && kl.refoff >= 0 && !(kr.flags & REF_ABSENT);
    // The id a key's reference keeps is handed out again when the key is rewritten: one of another
    // member or without a record number would be an id that no read finds.
    if (kl.blk && kl.refoff >= 0 && (key_present || kr.rid) &&
        (rid_file(kr.rid) != member || rid_recno(kr.rid) == 0))
        return damaged(s->path + ": the reference of a key in the block at " + std::to_string(kl.blk) +
                           " holds record id " + std::to_string(kr.rid) + ", not one of this member",
                       R, __LINE__);
    // The id the record will have: its rid chain is checked as the key's was.
    bool keeps_id = kl.blk && kl.refoff >= 0 && kr.rid;
    uint32_t planned = recno ? rid : keeps_id ? kr.rid : make_rid(member, m.dir.nextrec);
    if (rid_recno(planned) && (recno || keeps_id || m.dir.nextrec <= 0xFFFFFFu)) {
        if (!rid_search(*s, rid_recno(planned), member, rl, sc))
            return pass(R, __LINE__);
        if (sc.unreached)
            return damaged(unreached_text(*s, sc.unreached), R, __LINE__);
        Ref rr = get_rid_ref(*s, rl);
        bool taken = rl.blk && rl.refoff >= 0 && !(rr.flags & REF_ABSENT);
        if (recno && rl.blk && rl.refoff >= 0 && (rr.flags & REF_NOKEY))
            return fail(FSE_NOKEYRID, R, __LINE__);
        // A new id that the index holds already: the directory's next record number is behind.
        if (!recno && !keeps_id && taken)
            return damaged(m.path + ": record id " + std::to_string(planned) +
                               " is in use, yet the directory gives it out next",
                           R, __LINE__);
    }
    if (recno && key_present && kr.rid != rid)
        return fail(FSE_KEYEXISTS, R, __LINE__);
    if (!key_present && uint64_t(m.dir.dataend) + buf.len > 0xFFFFFFFFu)
        return fail(FSE_DATALEN, R, __LINE__);

    // The slot, the id, the slot end and the next record number are settled on copies, and the
    // record's bytes are on disk before any entry is made or changed: a write refused there (a full
    // disk) leaves the chains as they were, and one that dies later leaves bytes that no reference
    // names yet. The directory takes the copies only once the references do.
    Ref slot = kl.blk && kl.refoff >= 0 ? kr : Ref{};
    uint32_t dataend = m.dir.dataend, nextrec = m.dir.nextrec;
    const bool fresh = !key_present;
    uint32_t out;
    if (fresh) {
        if (slot.pos == 0) {
            slot.pos = dataend;
            slot.len = buf.len;
            dataend += buf.len;
        }
        if (recno)
            out = rid;
        else if (slot.rid)
            out = slot.rid;
        else {
            if (nextrec == 0 || nextrec > 0xFFFFFFu)
                return fail(FSE_BADRID, R, __LINE__);
            out = make_rid(member, nextrec++);
        }
    } else {
        out = slot.rid;
    }
    // A record number given by the caller must never be handed out again by nextrec.
    if (rid_recno(out) >= nextrec)
        nextrec = rid_recno(out) + 1;
    if (buf.len > slot.len) {
        if (uint64_t(dataend) + buf.len > 0xFFFFFFFFu)
            return fail(FSE_DATALEN, R, __LINE__);
        slot.pos = dataend;
        slot.len = buf.len;
        dataend += buf.len;
    }
    if (!own_member(m) || !write_bytes(m.fd, slot.pos, buf.data, buf.len))
        return pass(R, __LINE__);

    if (!key_ensure(*s, key, member, kl) || !rid_ensure(*s, rid_recno(out), member, rl))
        return pass(R, __LINE__);
    kr = slot;
    kr.rid = out;
    kr.flags = uint16_t(kr.flags & ~REF_ABSENT);
    kr.member = member;
    Ref rr;
    rr.len = kr.len;
    rr.pos = kr.pos;
    rr.flags = 0;
    rr.member = member;
    if (!set_key_ref(*s, kl, kr) || !set_rid_ref(*s, rl, rr))
        return pass(R, __LINE__);
    m.dir.dataend = dataend;
    m.dir.nextrec = nextrec;
    if (fresh) {
        m.dir.nrecs++;
        s->hdr.nrecs++;
    }
    if (!write_all(*s))
        return pass(R, __LINE__);
    return out;
}

uint32_t fsdelete(uint16_t& member, FSIOBUF& buf, uint32_t rid)
{
    static const char* R = "fsdelete";
    Slot* s = fss.cur;
    if (!s)
        return fail(FSE_FSNOTOPEN, R, __LINE__);
    resolve(member, rid);
    if (member < 1 || member > s->members.size())
        return fail(FSE_BADMEMBER, R, __LINE__);
    Member& m = s->members[member - 1];
    if (!(m.flags & HDR_WRITING))
        return fail(FSE_READONLY, R, __LINE__);
    uint32_t recno = rid_recno(rid);
    drop_read_caches(*s);
    Loc kl, rl;
    Scan sc;
    Ref rr;
    if (recno) {
        if (!rid_search(*s, recno, member, rl, sc))
            return pass(R, __LINE__);
        rr = get_rid_ref(*s, rl);
        if (!rl.blk || rl.refoff < 0 || (rr.flags & REF_ABSENT)) {
            fss.error_code = FSE_NOTFOUND;
            return 0;
        }
        if (rr.flags & REF_NOKEY) {
            rr.flags |= REF_ABSENT;
            if (!set_rid_ref(*s, rl, rr) || !flush_blocks(*s))
                return pass(R, __LINE__);
            return rid;
        }
        if (!read_slot(m, rr.pos, rr.len, buf))
            return pass(R, __LINE__);
    }
    std::string key;
    if (!fs_extract_key(buf.data, buf.len, m.dir.keymask, true, key))
        return pass(R, __LINE__);
    if (!key_search(*s, key, member, kl, sc))
        return pass(R, __LINE__);
    Ref kr = get_key_ref(*s, kl);
    if (!kl.blk || kl.refoff < 0 || (kr.flags & REF_ABSENT)) {
        fss.error_code = FSE_NOTFOUND;
        return 0;
    }
    if (!recno) {
        rid = kr.rid;
        if (!rid_search(*s, rid_recno(rid), member, rl, sc))
            return pass(R, __LINE__);
        rr = get_rid_ref(*s, rl);
    }
    kr.flags |= REF_ABSENT;
    if (!set_key_ref(*s, kl, kr))
        return pass(R, __LINE__);
    if (rl.blk && rl.refoff >= 0) {
        rr.flags |= REF_ABSENT;
        if (!set_rid_ref(*s, rl, rr))
            return pass(R, __LINE__);
    }
    if (s->hdr.nrecs)
        s->hdr.nrecs--;
    if (m.dir.nrecs)
        m.dir.nrecs--;
    if (!flush_blocks(*s) || !write_header(*s) || !write_dirent(*s, member))
        return pass(R, __LINE__);
    return rid;
}

std::unique_ptr<FSSTAT> FSSTATNM(const char* path)
{
    static const char* R = "FSSTATNM";
    int fd = open_ci(path ? path : "", O_RDONLY);
    if (fd < 0) {
        set_syserr(errno);
        fail(FSE_OPEN, R, __LINE__);
        return nullptr;
    }
    std::printf("\nFSSTATNM: nm=%s, hndl=%u", path, unsigned(fd));
    // The figures of a file that is no whole master would pass for its state: it is named damaged,
    // as an opening names it.
    auto refuse = [&](const std::string& why) {
        ::close(fd);
        damaged(std::string(path) + ": " + why, R, __LINE__);
        return nullptr;
    };
    struct stat sb {
    };
    if (::fstat(fd, &sb) == 0 && uint64_t(sb.st_size) < HEADER_SIZE)
        return refuse(std::to_string(sb.st_size) + " bytes, shorter than a master's " +
                      std::to_string(HEADER_SIZE) + "-byte header");
    auto st = std::make_unique<FSSTAT>();
    uint8_t h[HEADER_SIZE];
    if (!read_bytes(fd, 0, h, sizeof h)) {
        if (fss.error_code == FSE_READ)
            fss.error_code = FSE_RDHDR;
        ::close(fd);
        fail(fss.error_code, R, __LINE__);
        return nullptr;
    }
    st->hdr.decode(h);
    const FsHeader& H = st->hdr;
    if (std::memcmp(H.magic, FsHeader{}.magic, sizeof H.magic) != 0)
        return refuse("its first bytes are not a master's header");
    uint64_t base = HEADER_AREA + uint64_t(H.nbuckets) * H.blksize + uint64_t(H.nidxblks) * RID_BLOCK;
    if (H.nfiles < 1 || H.nfiles > MAX_MEMBERS || H.blksize < 1024 || H.blksize > MAX_BLOCK ||
        H.blksize % 1024 || H.nbuckets == 0 || H.nidxblks == 0 || H.fileend < base)
        return refuse("its header holds values no master has");
    if (uint64_t(sb.st_size) < H.fileend)
        return refuse(std::to_string(sb.st_size) + " bytes, the header says " + std::to_string(H.fileend));
    for (unsigned k = 1; k <= st->hdr.nfiles; ++k) {
        uint8_t d[DIRENT_SIZE];
        if (!read_bytes(fd, HEADER_SIZE + DIRENT_SIZE * (k - 1), d, sizeof d)) {
            ::close(fd);
            fail(fss.error_code, R, __LINE__);
            return nullptr;
        }
        FsDirEnt e;
        e.decode(d);
        if (!e.name_ok())
            return refuse("its directory entry " + std::to_string(k) + " names no member file");
        e.name[DIRNAME_SIZE - 1] = 0;
        st->dir.push_back(e);
    }
    ::close(fd);
    return st;
}

int fs_flush()
{
    Slot* s = fss.cur;
    if (!s)
        return fail(FSE_FSNOTOPEN, "fsflush", __LINE__);
    if (s->mode == 'r')
        return 1;
    if (!write_all(*s))
        return pass("fsflush", __LINE__);
    return 1;
}

std::unique_ptr<FSSTAT> fs_status()
{
    Slot* s = fss.cur;
    if (!s) {
        fail(FSE_FSNOTOPEN, MODULE, __LINE__);
        return nullptr;
    }
    auto st = std::make_unique<FSSTAT>();
    st->hdr = s->hdr;
    for (auto& m : s->members)
        st->dir.push_back(m.dir);
    return st;
}

uint16_t fs_member_number(const char* name)
{
    Slot* s = fss.cur;
    if (!s || !name)
        return 0;
    for (auto& m : s->members)
        if (std::strncmp(m.dir.name, name, DIRNAME_SIZE) == 0)
            return m.number;
    return 0;
}

int fs_slot(uint16_t& member, FSIOBUF& buf, uint32_t rid, uint16_t& len, uint32_t& pos)
{
    static const char* R = "fsslot";
    Slot* s = fss.cur;
    if (!s)
        return fail(FSE_FSNOTOPEN, R, __LINE__);
    resolve(member, rid);
    if (member < 1 || member > s->members.size())
        return fail(FSE_BADMEMBER, R, __LINE__);
    Loc loc;
    Scan sc;
    Ref r;
    if (rid_recno(rid)) {
        if (!rid_search(*s, rid_recno(rid), member, loc, sc))
            return pass(R, __LINE__);
        r = get_rid_ref(*s, loc);
    } else {
        std::string key;
        if (!fs_extract_key(buf.data, buf.len, s->members[member - 1].dir.keymask, true, key))
            return pass(R, __LINE__);
        if (!key_search(*s, key, member, loc, sc))
            return pass(R, __LINE__);
        r = get_key_ref(*s, loc);
    }
    if (!loc.blk || loc.refoff < 0 || (r.flags & REF_ABSENT)) {
        fss.error_code = FSE_NOTFOUND;
        return 0;
    }
    len = r.len;
    pos = r.pos;
    return 1;
}
