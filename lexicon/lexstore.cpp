#include "lexicon/lexstore.h"

#include <db_cxx.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <tuple>

#include "lexicon/kvlexicon.h"
#include "lexicon/lexregistry.h"
#include "platform/files.h"

// Callers pass the database's own cursor operations through kvlx_GetWordAt.
static_assert(KVLX_CURSOR_FIRST == DB_FIRST && KVLX_CURSOR_NEXT == DB_NEXT && KVLX_CURSOR_LAST == DB_LAST &&
              KVLX_CURSOR_PREV == DB_PREV);

namespace lex
{

namespace
{

// A library never prints: the database's messages are dropped, its errors come back as codes.
void IgnoreDbError(const DbEnv*, const char*, const char*) {}

// The database trusts the pages it reads: a damaged page can send it outside its buffers. Each file
// is checked whole before its first use in this process (a 300 KB lexicon in a few milliseconds),
// and again whenever it has changed on disk since.
bool VerifiedFile(const std::string& path, const struct stat& st)
{
    using Stamp = std::tuple<dev_t, ino_t, off_t, int64_t, int64_t>;
    static std::mutex lock;
    static std::set<Stamp> verified;
    const Stamp stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    {
        std::lock_guard<std::mutex> g(lock);
        if (verified.count(stamp))
            return true;
    }
    Db check(nullptr, DB_CXX_NO_EXCEPTIONS);
    check.set_errcall(IgnoreDbError);
    // verify() consumes the handle whatever it returns.
    if (check.verify(path.c_str(), nullptr, nullptr, 0) != 0)
        return false;
    std::lock_guard<std::mutex> g(lock);
    verified.insert(stamp);
    return true;
}

// What the store cannot survive in a file's first page, checked before it reads anything else: for
// a partitioned database it opens further files, and divides by the btree's keys per page, before
// its own checks have looked at them. A lexicon is a plain btree of one file.
bool StoreCanRead(const std::string& path)
{
    unsigned char page[512];
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool read = ::pread(fd, page, sizeof page, 0) == static_cast<ssize_t>(sizeof page);
    ::close(fd);
    if (!read)
        return false;
    constexpr uint32_t kBtreeMagic = 0x053162;
    auto word = [&](size_t at, bool swapped) {
        uint32_t v;
        std::memcpy(&v, page + at, 4);
        return swapped ? __builtin_bswap32(v) : v;
    };
    const bool swapped = word(12, false) != kBtreeMagic; // written on a machine of the other byte order
    if (swapped && word(12, true) != kBtreeMagic)
        return false;
    const uint32_t pageSize = word(20, swapped), parts = word(36, swapped), minKeys = word(76, swapped);
    const unsigned char type = page[25], metaFlags = page[26];
    constexpr unsigned char kBtreeMetaPage = 9, kPartitioned = 0x02 | 0x04;
    return type == kBtreeMetaPage && !(metaFlags & kPartitioned) && parts == 0 && pageSize >= 512 &&
           pageSize <= 65536 && (pageSize & (pageSize - 1)) == 0 && minKeys >= 2;
}

// The bytes of the open file `from` into the new file `to`.
bool CopyBytes(int from, int to)
{
    char buf[65536];
    for (off_t at = 0;;) {
        ssize_t n = ::pread(from, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        at += n;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(to, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            done += w;
        }
    }
}

const char* const kBuiltinDomains[] = {"GENERAL", "AVA",     "BUS",   "COMP", "DIP", "MIL",
                                       "NUCL",    "TELECOM", "CRIME", "DRUG", "CHEM"};

const char* const kCategories[] = {"BODYPART", "COLLECT",  "COLOR",    "CONTAINER",  "DIRECTION", "FIRSTNAME",
                                   "FREQ",     "FULLNAME", "GREETING", "INSTRUMENT", "KIND",      "LASTNAME",
                                   "MATERIAL", "MEASURE",  "MONEY",    "PART",       "TEMP",      "TITLE",
                                   "VEHICLE",  "LANGUAGE", "LOCATION", "DATE_TIME",  "GROUP"};

struct CategoryAlias {
    const char* name;
    int32_t mask;
};
const CategoryAlias kCategoryAliases[] = {
    {"COUNTRY", 0x100000},   {"CITY", 0x100000},   {"GEOGRAPHY", 0x100000}, {"PLACE", 0x100000},
    {"REGION", 0x100000},    {"STATE", 0x100000},  {"DEST", 0x100000},      {"CHINESEGREEKLANG", 0x80000},
    {"MONTHNAME", 0x200000}, {"OCLOCK", 0x200000}, {"TIME", 0x200000},      {"TODAY", 0x200000},
    {"GROUP", 0x400000},     {"POLICE", 0x400000},
};

std::vector<std::string> SplitDomains(const std::string& text)
{
    std::vector<std::string> items;
    if (text.empty())
        return items;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(';', start);
        items.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return items;
}

std::string_view TextOf(std::string_view bytes)
{
    size_t nul = bytes.find('\0');
    if (nul != std::string_view::npos)
        bytes = bytes.substr(0, nul);
    return bytes.substr(0, kListItemMax);
}

int32_t Int32Of(const std::string& bytes)
{
    char v[4] = {};
    std::memcpy(v, bytes.data(), bytes.size() < 4 ? bytes.size() : 4);
    return ReadInt32(v);
}

std::string Hex(int32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(v));
    return buf;
}

bool CursorOperationAllowed(int op)
{
    switch (op) {
    case DB_FIRST:
    case DB_NEXT:
    case DB_LAST:
    case DB_PREV:
    case DB_CURRENT:
    case DB_NEXT_NODUP:
    case DB_PREV_NODUP:
        return true;
    default:
        return false;
    }
}

} // namespace

// Every open file gets an environment of its own. Berkeley DB names a file in its page cache by the
// id written into the file, so a byte copy of a lexicon shares its original's id: in one shared
// environment the two would read and write each other's pages. An environment of its own also
// keeps a damaged file's failure from leaving the next open unusable.
uint64_t LexiconCacheBytes(uint64_t fileBytes)
{
    // Lookups are dominated by page reads: the cache holds the whole file up to its limit, and never
    // less than 1 MiB so that a file built through it stays fast.
    const uint64_t floor = 1u << 20, ceiling = kLexiconCacheBytes;
    uint64_t bytes = fileBytes + fileBytes / 4;
    return bytes < floor ? floor : bytes > ceiling ? ceiling : bytes;
}

DbEnv* OpenLexiconEnvironment(uint64_t fileBytes)
{
    auto* env = new DbEnv(DB_CXX_NO_EXCEPTIONS);
    env->set_errcall(IgnoreDbError);
    const uint64_t bytes = LexiconCacheBytes(fileBytes);
    env->set_cachesize(0, static_cast<u_int32_t>(bytes), 1);
    // One hash bucket per page the cache can hold (our files use 2 KB pages), so finding a cached
    // page walks a chain of about one.
    env->set_mp_tablesize(static_cast<u_int32_t>(bytes / 2048));
    // No DB_THREAD: an instance serves one thread at a time, so the handles need not be
    // free-threaded, and a private environment without it takes no mutex on every page it reads.
    if (env->open(nullptr, DB_CREATE | DB_INIT_MPOOL | DB_PRIVATE, 0) != 0) {
        env->close(0);
        delete env;
        return nullptr;
    }
    return env;
}

// ---- list output buffer ----

ListWriter::ListWriter(char* buffer, char separator) : buf_(buffer), sep_(separator)
{
    const auto* u = reinterpret_cast<const unsigned char*>(buffer);
    cap_ = u[0] == 1 ? size_t(u[1]) | size_t(u[2]) << 8 : size_t(kListDefaultCapacity);
    buf_[0] = '\0';
}

bool ListWriter::Contains(std::string_view item) const
{
    std::string_view text(buf_, len_);
    size_t at = 0;
    while ((at = text.find(item, at)) != std::string_view::npos) {
        bool startOk = at == 0 || text[at - 1] == sep_;
        size_t end = at + item.size();
        bool endOk = end == text.size() || text[end] == sep_;
        if (startOk && endOk)
            return true;
        ++at;
    }
    return false;
}

void ListWriter::Add(std::string_view item)
{
    if (!overflow_) {
        if (Contains(item))
            return;
        if (len_ + 1 + item.size() + 1 <= cap_) {
            if (len_ > 0)
                buf_[len_++] = sep_;
            std::memcpy(buf_ + len_, item.data(), item.size());
            len_ += item.size();
            buf_[len_] = '\0';
            return;
        }
        overflow_ = true;
        needed_ = len_ + item.size() + 2;
    } else {
        needed_ += item.size() + 2;
    }
    size_t n = needed_ > 0xffff ? 0xffff : needed_;
    buf_[0] = 1;
    buf_[1] = static_cast<char>(n & 0xff);
    buf_[2] = static_cast<char>(n >> 8);
}

// ---- CLexicon ----

CLexicon::CLexicon() = default;

CLexicon::~CLexicon()
{
    Close();
}

bool CLexicon::ValidWord(std::string_view word)
{
    return !word.empty() && word.size() <= kMaxWord;
}

void CLexicon::EncodeKey(std::string_view key, std::string& out) const
{
    out.assign(key);
    if (scramble_ & 1)
        Scramble(out);
}

std::string CLexicon::KeyBytes(std::string_view key) const
{
    std::string k;
    EncodeKey(key, k);
    return k;
}

bool CLexicon::OpenOnce(const std::string& path, uint32_t flags, int mode, bool create)
{
    // The database treats a file shorter than a page as one another process is still creating
    // and waits for it: a short file is refused here, or replaced when a lexicon is created.
    struct stat st;
    uint64_t size = 0;
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return false;
        size = static_cast<uint64_t>(st.st_size);
        if (size < kSmallestFile) {
            if (!create || ::unlink(path.c_str()) != 0)
                return false;
            size = 0;
        } else if (!StoreCanRead(path) || !VerifiedFile(path, st)) {
            return false;
        }
    } else if (!create) {
        return false;
    }
    // A new file gets the largest cache: the pages a build makes stay in it until the close or a
    // sync writes them, where a full disk is an error. Written out to make room, a page the disk
    // cannot take would be tried again for ever.
    const uint64_t cacheFor = create ? kLexiconCacheBytes : size;
    DbEnv* env = OpenLexiconEnvironment(cacheFor);
    if (!env)
        return false;
    Db* db = new Db(env, DB_CXX_NO_EXCEPTIONS);
    if (!db->get_DB()) {
        delete db;
        env->close(0);
        delete env;
        return false;
    }
    if (create)
        db->set_pagesize(2048);
    // Each opening caches pages privately, so two writers would write back over each other's
    // pages: a created file is locked until it closes, and a second creation fails (an edited one
    // is locked by StartEdits). Opening writes nothing, so the lock may follow it (a created file
    // exists only then).
    int lock = -1;
    bool opened = db->open(nullptr, path.c_str(), nullptr, DB_BTREE, flags, mode) == 0;
    if (opened && create) {
        lock = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
            ::close(lock);
            lock = -1;
        }
        opened = lock >= 0;
    }
    if (!opened) {
        db->close(0);
        delete db;
        env->close(0);
        delete env;
        return false;
    }
    env_ = env;
    db_ = db;
    if (create)
        lockFd_ = lock; // an edited file is locked by StartEdits
    writeError_ = 0;
    unsyncedPuts_ = 0;
    // Each write back dirties a leaf page, seldom two or three on a split: syncing when a quarter of
    // the cache's pages (2 KB) may be dirty leaves the rest to what is read.
    putsPerSync_ = static_cast<unsigned>(LexiconCacheBytes(cacheFor) / 2048 / 4 / 3);
    return true;
}

bool CLexicon::Open(const std::string& path, int languageId, bool writable, bool scrambled)
{
    Close();
    std::string file = path;
    if (writable && !StartEdits(path, file)) {
        Close();
        return false;
    }
    for (int attempt = 0; attempt < 2; ++attempt, scrambled = !scrambled) {
        CloseDatabase();
        scramble_ = scrambled ? 3 : 0;
        if (!OpenOnce(file, writable ? 0 : DB_RDONLY, 0666, false)) {
            Close();
            return false;
        }
        writable_ = writable;
        if (Load(kInfoKey))
            break;
        if (attempt == 1) {
            Close();
            return false;
        }
    }
    extraDomains_.clear();
    int d = FindField(kDomains, kPosAny, nullptr, 0);
    if (d >= 0)
        extraDomains_ = std::string(TextOf(fields_[d].bytes));
    if (languageId != 255) {
        int lang = GetLanguage();
        if (lang != -1 && lang != languageId) {
            Close();
            return false;
        }
    }
    return true;
}

// Edits go to a copy in a private folder beside the file (a file a link names: beside the file
// itself), put in the file's place by FinishEdits. `copy` is set to the file to open.
bool CLexicon::StartEdits(const std::string& path, std::string& copy)
{
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return false;
    const std::string file(real);
    std::free(real);
    struct stat st;
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // Opened for writing: a file this user may not write is not replaced by an edited copy either.
    // Every writable opening copies the file under this lock and holds it until the copy is in
    // place, so a second one fails; one that took its lock on a file replaced meanwhile fails too.
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    lockFd_ = fd;
    struct stat held;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0 || ::stat(file.c_str(), &st) != 0 ||
        st.st_ino != held.st_ino || st.st_dev != held.st_dev)
        return false;
    const size_t slash = file.rfind('/');
    const std::string dir = slash == 0 ? "/" : file.substr(0, slash), name = file.substr(slash + 1);
    // Copies of edits that died part-way go first, as lexmake's builds of the same file do.
    const std::string prefix = "." + name + ".";
    plat::sweep_left_folders(dir, prefix);
    auto folder = std::make_unique<plat::HeldFolder>(dir, prefix);
    if (!folder->ok())
        return false;
    copy = folder->path() + "/" + name;
    const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0)
        return false;
    // The copy takes the file's place with its owner (where this user may give it) and its mode.
    bool ok = CopyBytes(fd, out);
    if (ok) {
        (void)!::fchown(out, held.st_uid, held.st_gid);
        ok = ::fchmod(out, held.st_mode & 07777) == 0;
    }
    const int err = errno;
    ok = ::close(out) == 0 && ok;
    if (!ok) {
        errno = err;
        return false;
    }
    editFolder_ = std::move(folder);
    edited_ = file;
    editedInode_ = held.st_ino;
    editedDevice_ = held.st_dev;
    return true;
}

// Puts the edited copy in the file's place when `keep` (the database is closed, every write went
// out); else, or when that fails, the file stays as it was. False with the cause noted.
bool CLexicon::FinishEdits(bool keep)
{
    if (!editFolder_)
        return true;
    const std::string copy = editFolder_->path() + edited_.substr(edited_.rfind('/'));
    bool ok = true;
    if (keep) {
        const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
        ok = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        // A file put in this one's place while it was edited (a new build) is not overwritten.
        struct stat st;
        if (ok &&
            (::stat(edited_.c_str(), &st) != 0 || st.st_ino != editedInode_ || st.st_dev != editedDevice_)) {
            errno = ESTALE;
            ok = false;
        }
        const size_t slash = edited_.rfind('/');
        ok = ok && ::rename(copy.c_str(), edited_.c_str()) == 0 &&
             plat::sync_folder(slash == 0 ? "/" : edited_.substr(0, slash));
        if (!ok)
            NoteWriteError(errno ? errno : EIO);
    }
    editFolder_.reset(); // with the copy, unless it took the file's place
    edited_.clear();
    editedInode_ = 0;
    editedDevice_ = 0;
    return ok;
}

bool CLexicon::Create(const std::string& path, int languageId, bool scrambled)
{
    Close();
    scramble_ = scrambled ? 3 : 0;
    if (!OpenOnce(path, DB_CREATE, 0660, true))
        return false;
    writable_ = true;
    int32_t lang = languageId;
    char v[4];
    std::memcpy(v, Int32Bytes(lang).data(), 4);
    return SetField(kInfoKey, kPosAny, kLanguage, v, 4);
}

bool CLexicon::OpenId(int source, int target, float version, bool writable)
{
    std::string path;
    if (!ResolveLexiconPath(source, target, version, path))
        return false;
    if (Open(path, source, writable, false))
        return true;
    // The cached path may be stale (another process registered a newer file and removed the
    // old one): look it up once more in the registry itself.
    ForgetResolvedPath();
    std::string fresh;
    if (!ResolveLexiconPath(source, target, version, fresh) || fresh == path)
        return false;
    return Open(fresh, source, writable, false);
}

void CLexicon::CloseDatabase()
{
    if (db_) {
        WriteBack();
        if (cursor_)
            cursor_->close();
        cursor_ = nullptr;
        // Closing writes the cached pages and syncs the file: a full disk shows here.
        NoteWriteError(db_->close(0));
        delete db_;
        db_ = nullptr;
    }
    if (env_) {
        NoteWriteError(env_->close(0));
        delete env_;
        env_ = nullptr;
    }
    DropCurrent();
}

bool CLexicon::Close()
{
    CloseDatabase();
    if (editFolder_ && !changed_)
        writeError_ = 0; // nothing edited: the file is as it was, whatever the copy met
    FinishEdits(changed_ && writeError_ == 0);
    if (lockFd_ >= 0)
        ::close(lockFd_); // only once everything is written back
    lockFd_ = -1;
    changed_ = false;
    keyBuf_.clear();
    keyBuf_.shrink_to_fit();
    valueBuf_.clear();
    valueBuf_.shrink_to_fit();
    writable_ = false;
    extraDomains_.clear();
    int failed = writeError_;
    writeError_ = 0;
    unsyncedPuts_ = 0;
    if (failed)
        errno = failed;
    return failed == 0;
}

void CLexicon::NoteWriteError(int rc)
{
    // The database answers a system error by its errno, its own failures by negative codes.
    if (rc != 0 && writeError_ == 0)
        writeError_ = rc > 0 ? rc : EIO;
}

void CLexicon::DropCurrent()
{
    word_.clear();
    fields_.clear();
    cursors_.clear();
    loaded_ = false;
    dirty_ = false;
}

void CLexicon::WriteBack()
{
    if (!dirty_ || !db_)
        return;
    dirty_ = false;
    // A run that met a write error is lost (the close keeps the old file): a page the disk cannot
    // take stays dirty in the cache, and puts that go on filling it wait for room for ever.
    if (writeError_ != 0)
        return;
    EncodeKey(word_, keyBuf_);
    valueBuf_ = SerializeRecord(word_, fields_);
    if (scramble_ & 2)
        Scramble(valueBuf_);
    Dbt key(keyBuf_.data(), static_cast<u_int32_t>(keyBuf_.size()));
    Dbt value(valueBuf_.data(), static_cast<u_int32_t>(valueBuf_.size()));
    changed_ = true;
    NoteWriteError(db_->put(nullptr, &key, &value, 0));
    // Pages are written out between syncs only when the cache runs out of room, and a page the
    // disk cannot take is then tried again for ever: regular syncs keep the dirty pages a small
    // part of the cache, and a full disk fails the sync instead.
    if (++unsyncedPuts_ >= putsPerSync_) {
        unsyncedPuts_ = 0;
        NoteWriteError(db_->sync(0));
    }
}

// The value stays in valueBuf_ until the next fetch.
bool CLexicon::Fetch(std::string_view word, std::string_view& value)
{
    EncodeKey(word, keyBuf_); // into the kept buffer: no allocation per look-up
    if (valueBuf_.size() < 256)
        valueBuf_.resize(256);
    for (;;) {
        Dbt key(keyBuf_.data(), static_cast<u_int32_t>(keyBuf_.size()));
        Dbt data;
        data.set_data(valueBuf_.data());
        data.set_ulen(static_cast<u_int32_t>(valueBuf_.size()));
        data.set_flags(DB_DBT_USERMEM);
        int rc = db_->get(nullptr, &key, &data, 0);
        if (rc == DB_BUFFER_SMALL) {
            valueBuf_.resize(data.get_size());
            continue;
        }
        if (rc != 0)
            return false;
        if (scramble_ & 2)
            Scramble(valueBuf_.data(), data.get_size());
        value = std::string_view(valueBuf_.data(), data.get_size());
        return true;
    }
}

bool CLexicon::Load(std::string_view word)
{
    if (!db_ || !ValidWord(word))
        return false;
    if (word == word_ && !word_.empty())
        return loaded_ || dirty_;
    WriteBack();
    // The old fields' memory is refilled by the parse instead of being freed and taken again.
    std::vector<Field> reuse;
    reuse.swap(fields_);
    DropCurrent();
    word_.assign(word);
    std::string_view value;
    if (!Fetch(word, value))
        return false;
    fields_.swap(reuse);
    loaded_ = ParseRecord(value, fields_);
    return loaded_;
}

int CLexicon::FindField(int32_t type, int32_t pos, const void* data, int length, int from) const
{
    if (type < 1 || type > 16)
        return -1;
    for (int i = from < 0 ? 0 : from; i < static_cast<int>(fields_.size()); ++i) {
        const Field& f = fields_[i];
        if (f.type != type)
            continue;
        switch (type) {
        case 2:
        case 3:
        case 5:
        case 6:
        case 8:
        case 9:
            if (pos != -1 && f.pos != pos)
                continue;
            if (data && (f.bytes.size() != static_cast<size_t>(length) ||
                         std::memcmp(f.bytes.data(), data, static_cast<size_t>(length)) != 0))
                continue;
            return i;
        case 4:
        case 7:
        case 13:
        case 14:
            if (pos != -1 && f.pos != pos)
                continue;
            return i;
        default:
            return i;
        }
    }
    return -1;
}

int CLexicon::GetLanguage()
{
    if (!Load(kInfoKey))
        return -1;
    int i = FindField(kLanguage, kPosAny, nullptr, 0);
    return i < 0 ? -1 : Int32Of(fields_[i].bytes);
}

int CLexicon::GetTLanguage()
{
    if (!Load(kInfoKey))
        return -1;
    int i = FindField(kTLanguage, kPosAny, nullptr, 0);
    return i < 0 ? -1 : Int32Of(fields_[i].bytes);
}

int CLexicon::GetVersion()
{
    if (!Load(kInfoKey))
        return 0;
    int i = FindField(kVersion, kPosAny, nullptr, 0);
    return i < 0 ? 0 : Int32Of(fields_[i].bytes);
}

bool CLexicon::Exists(std::string_view word)
{
    return Load(word);
}

bool CLexicon::GetAttribAndInherit(std::string_view word, int32_t* attrib, int32_t* inherit)
{
    *attrib = 0;
    *inherit = 0;
    if (!Load(word))
        return false;
    int a = FindField(kAttrib, kPosAny, nullptr, 0);
    if (a >= 0)
        *attrib = Int32Of(fields_[a].bytes);
    for (int i = FindField(kInheritAttr, kPosAny, nullptr, 0); i >= 0;
         i = FindField(kInheritAttr, kPosAny, nullptr, 0, i + 1))
        *inherit |= Int32Of(fields_[i].bytes);
    return true;
}

bool CLexicon::GetAttributes(std::string_view word, int32_t* out)
{
    *out = 0;
    if (!Load(word))
        return false;
    bool found = false;
    int a = FindField(kAttrib, kPosAny, nullptr, 0);
    if (a >= 0) {
        *out = Int32Of(fields_[a].bytes);
        found = true;
    }
    if ((*out & 0xff) == 0) {
        for (int i = FindField(kInheritAttr, kPosAny, nullptr, 0); i >= 0;
             i = FindField(kInheritAttr, kPosAny, nullptr, 0, i + 1)) {
            *out |= Int32Of(fields_[i].bytes);
            found = true;
        }
    }
    return found;
}

bool CLexicon::GetExAttributes(std::string_view word, int32_t type, int32_t* out, int32_t pos)
{
    *out = 0;
    if (!Load(word))
        return false;
    bool found = false;
    for (int i = FindField(type, pos, nullptr, 0); i >= 0; i = FindField(type, pos, nullptr, 0, i + 1)) {
        *out |= Int32Of(fields_[i].bytes);
        found = true;
    }
    return found;
}

bool CLexicon::GetUses(std::string_view word, int32_t pos, int32_t* out)
{
    *out = 0;
    if (!Load(word))
        return false;
    int i = FindField(kUse, pos, nullptr, 0);
    if (i < 0)
        return false;
    *out = Int32Of(fields_[i].bytes);
    return true;
}

bool CLexicon::SetField(std::string_view word, int32_t pos, int32_t type, const void* data, int length)
{
    if (!db_ || !writable_ || type < 1 || type > 16 || !ValidWord(word))
        return false;
    if (!data || length < 0)
        length = 0;
    Load(word); // a missing word starts with no fields
    const bool comparesData = type == 2 || type == 3 || type == 5 || type == 6 || type == 8 || type == 9;
    std::string bytes;
    if (IsValueType(type)) {
        bytes.assign(4, '\0');
        if (data)
            std::memcpy(bytes.data(), data, length < 4 ? static_cast<size_t>(length) : 4);
    } else if (data) {
        bytes.assign(static_cast<const char*>(data), static_cast<size_t>(length));
    }
    int i = FindField(type, pos, comparesData ? bytes.data() : nullptr, static_cast<int>(bytes.size()));
    if (i >= 0) {
        if (comparesData)
            return true;
        if (fields_[i].bytes == bytes)
            return true;
        fields_[i].bytes = std::move(bytes);
    } else {
        Field f;
        f.type = type;
        f.pos = IsPosType(type) ? pos : 0;
        f.bytes = std::move(bytes);
        fields_.push_back(std::move(f));
    }
    dirty_ = true;
    return true;
}

bool CLexicon::RemoveField(std::string_view word, int32_t pos, int32_t type, const void* data, int length)
{
    if (!db_ || !writable_)
        return false;
    if (!Load(word))
        return false;
    if (!data || length < 0)
        length = 0;
    int i = FindField(type, pos, data, length);
    if (i < 0)
        return false;
    for (auto& c : cursors_)
        if (c->index >= i)
            --c->index;
    fields_.erase(fields_.begin() + i);
    dirty_ = true;
    return true;
}

int CLexicon::DeleteWord(std::string_view word)
{
    if (!db_)
        return EINVAL;
    if (!ValidWord(word))
        return DB_NOTFOUND;
    if (writeError_ != 0)
        return writeError_;
    WriteBack();
    DropCurrent();
    std::string k = KeyBytes(word);
    Dbt key(k.data(), static_cast<u_int32_t>(k.size()));
    changed_ = true;
    int rc = db_->del(nullptr, &key, 0);
    if (rc == 0) {
        std::string s = KeyBytes(StemKey(word));
        Dbt stem(s.data(), static_cast<u_int32_t>(s.size()));
        db_->del(nullptr, &stem, 0);
    }
    return rc;
}

bool CLexicon::ListFields(ListWriter& out, int32_t type, int32_t pos, bool withMasks, bool firstOnly,
                          int32_t domainMask, bool domainTest) const
{
    bool any = false;
    for (int i = FindField(type, pos, nullptr, 0); i >= 0; i = FindField(type, pos, nullptr, 0, i + 1)) {
        const Field& f = fields_[i];
        switch (type) {
        case kDefaultMeaning:
        case kMeaning: {
            int32_t mask = Int32Of(f.bytes);
            if (domainTest && !(mask == domainMask || (mask & domainMask))) {
                if (firstOnly)
                    return any;
                continue;
            }
            out.Add(f.bytes.size() > 4 ? TextOf(std::string_view(f.bytes).substr(4)) : std::string_view());
            if (withMasks)
                out.Add(Hex(mask));
            break;
        }
        case kUse:
        case kPosAttr:
        case kMorphInfo:
        case kInflPara:
        case kInheritAttr:
            out.Add(Hex(Int32Of(f.bytes)));
            break;
        default:
            out.Add(TextOf(f.bytes));
            break;
        }
        any = true;
        if (firstOnly)
            break;
    }
    return any;
}

bool CLexicon::List(std::string_view word, int32_t pos, int32_t type, char* list, char separator,
                    bool withMasks)
{
    if (!list)
        return false;
    ListWriter out(list, separator);
    std::string key = type == kInflect ? StemKey(word) : std::string(word);
    if (key.size() > kMaxWord || !Load(key))
        return false;
    ListFields(out, type, pos, withMasks);
    return out.Ok();
}

bool CLexicon::GetMeanings(std::string_view word, int32_t pos, char* list, char separator, bool defaultOnly,
                           bool withMasks)
{
    if (!list)
        return false;
    ListWriter out(list, separator);
    if (!Load(word))
        return false;
    if (!ListFields(out, kDefaultMeaning, pos, withMasks))
        return false;
    if (!defaultOnly)
        ListFields(out, kMeaning, pos, withMasks);
    return out.Ok();
}

bool CLexicon::GetMeanings4Domain(std::string_view word, int32_t pos, char* list, char separator,
                                  int32_t mask)
{
    if (!list)
        return false;
    ListWriter out(list, separator);
    if (!Load(word))
        return false;
    ListFields(out, kMeaning, pos, false, false, mask, true);
    ListFields(out, kDefaultMeaning, pos, false, true, mask, true);
    return static_cast<unsigned char>(list[0]) > 1;
}

bool CLexicon::GetDomains(std::string_view word, int32_t pos, int32_t* out)
{
    *out = 0;
    if (!Load(word))
        return false;
    for (int i = FindField(kMeaning, pos, nullptr, 0); i >= 0;
         i = FindField(kMeaning, pos, nullptr, 0, i + 1))
        *out |= Int32Of(fields_[i].bytes);
    int d = FindField(kDefaultMeaning, pos, nullptr, 0);
    if (d >= 0)
        *out |= Int32Of(fields_[d].bytes);
    return true;
}

int32_t CLexicon::CheckUse(const char* name)
{
    if (!name)
        return 0;
    for (int i = 0; i < 23; ++i)
        if (std::strcmp(kCategories[i], name) == 0)
            return int32_t(1) << i;
    for (const CategoryAlias& a : kCategoryAliases)
        if (std::strcmp(a.name, name) == 0)
            return a.mask;
    return 0;
}

int CLexicon::GetDomainId(const char* name) const
{
    if (!name)
        return -1;
    for (int i = 0; i < 11; ++i)
        if (std::strcmp(kBuiltinDomains[i], name) == 0)
            return i;
    std::vector<std::string> own = SplitDomains(extraDomains_);
    for (size_t i = 0; i < own.size(); ++i)
        if (own[i] == name)
            return static_cast<int>(0x80000000u | static_cast<uint32_t>(i + 1) << 12);
    return -1;
}

bool CLexicon::GetDomainName(int id, std::string& name) const
{
    if (id < 0) {
        size_t pos = (static_cast<uint32_t>(id) >> 12) & 0x7ffff;
        std::vector<std::string> own = SplitDomains(extraDomains_);
        if (pos == 0 || pos > own.size())
            return false;
        name = own[pos - 1];
        return true;
    }
    if (id >= 11)
        return false;
    name = kBuiltinDomains[id];
    return true;
}

LexFieldCursor* CLexicon::FirstField(std::string_view word, int32_t pos, int32_t type, void* buffer,
                                     int* length)
{
    if (!Load(word))
        return nullptr;
    int i = FindField(type, pos, nullptr, 0);
    if (i < 0)
        return nullptr;
    const std::string& b = fields_[i].bytes;
    if (length) {
        if (buffer && *length >= static_cast<int>(b.size()))
            std::memcpy(buffer, b.data(), b.size());
        *length = static_cast<int>(b.size());
    }
    cursors_.push_back(std::make_unique<LexFieldCursor>(LexFieldCursor{pos, type, i}));
    return cursors_.back().get();
}

bool CLexicon::NextField(LexFieldCursor** cursor, void* buffer, int* length)
{
    if (!cursor || !*cursor)
        return false;
    auto it = cursors_.begin();
    for (; it != cursors_.end(); ++it)
        if (it->get() == *cursor)
            break;
    if (it == cursors_.end()) { // the current word changed: the cursor is gone
        *cursor = nullptr;
        return false;
    }
    LexFieldCursor* c = it->get();
    int i = FindField(c->type, c->pos, nullptr, 0, c->index + 1);
    if (i < 0) {
        cursors_.erase(it);
        *cursor = nullptr;
        return false;
    }
    const std::string& b = fields_[i].bytes;
    if (length) {
        if (buffer && *length >= static_cast<int>(b.size()))
            std::memcpy(buffer, b.data(), b.size());
        *length = static_cast<int>(b.size());
    }
    c->index = i;
    return true;
}

char* CLexicon::WordAt(int operation, char* buffer)
{
    if (!db_ || !buffer || !CursorOperationAllowed(operation))
        return nullptr;
    WriteBack();
    if (!cursor_ && db_->cursor(nullptr, &cursor_, 0) != 0) {
        cursor_ = nullptr;
        return nullptr;
    }
    if (keyBuf_.size() < 256)
        keyBuf_.resize(256);
    if (valueBuf_.size() < 256)
        valueBuf_.resize(256);
    Dbt key, data;
    for (;;) {
        key.set_data(keyBuf_.data());
        key.set_ulen(static_cast<u_int32_t>(keyBuf_.size()));
        key.set_flags(DB_DBT_USERMEM);
        data.set_data(valueBuf_.data());
        data.set_ulen(static_cast<u_int32_t>(valueBuf_.size()));
        data.set_flags(DB_DBT_USERMEM);
        int rc = cursor_->get(&key, &data, static_cast<u_int32_t>(operation));
        if (rc == DB_BUFFER_SMALL) {
            if (key.get_size() > keyBuf_.size())
                keyBuf_.resize(key.get_size());
            if (data.get_size() > valueBuf_.size())
                valueBuf_.resize(data.get_size());
            continue;
        }
        if (rc != 0)
            return nullptr;
        break;
    }
    std::string k(keyBuf_.data(), key.get_size());
    std::string v(valueBuf_.data(), data.get_size());
    if (scramble_ & 1)
        Scramble(k);
    if (scramble_ & 2)
        Scramble(v);
    DropCurrent();
    word_ = k;
    loaded_ = ParseRecord(v, fields_);
    size_t n = k.size() < kMaxWord ? k.size() : kMaxWord;
    std::memcpy(buffer, k.data(), n);
    buffer[n] = '\0';
    return buffer;
}

char* CLexicon::FindWord(std::string_view word, char* buffer)
{
    if (!db_ || !buffer || !ValidWord(word))
        return nullptr;
    if (!cursor_ && db_->cursor(nullptr, &cursor_, 0) != 0) {
        cursor_ = nullptr;
        return nullptr;
    }
    std::string k = KeyBytes(word);
    if (keyBuf_.size() < 256)
        keyBuf_.resize(256);
    Dbt key, data;
    data.set_flags(DB_DBT_PARTIAL | DB_DBT_USERMEM); // only the key is wanted
    data.set_dlen(0);
    data.set_ulen(0);
    for (;;) {
        if (keyBuf_.size() < k.size())
            keyBuf_.resize(k.size());
        std::memcpy(keyBuf_.data(), k.data(), k.size());
        key.set_data(keyBuf_.data());
        key.set_size(static_cast<u_int32_t>(k.size()));
        key.set_ulen(static_cast<u_int32_t>(keyBuf_.size()));
        key.set_flags(DB_DBT_USERMEM);
        int rc = cursor_->get(&key, &data, DB_SET_RANGE);
        if (rc == DB_BUFFER_SMALL) {
            keyBuf_.resize(key.get_size());
            continue;
        }
        if (rc != 0)
            return nullptr;
        break;
    }
    std::string found(keyBuf_.data(), key.get_size());
    if (scramble_ & 1)
        Scramble(found);
    size_t n = found.size() < kMaxWord ? found.size() : kMaxWord;
    std::memcpy(buffer, found.data(), n);
    buffer[n] = '\0';
    return buffer;
}

} // namespace lex
