// The registry store over SQLite.
//
// Schema, one database per root (the root key is row 1, its own parent 0):
//   meta(k TEXT PRIMARY KEY, v TEXT)             "boot": boot id the volatile keys belong to
//   keys(id, parent, name, fold, vol)            fold: upper-cased UTF-16, big-endian bytes, so
//                                                that memcmp order is the enumeration order
//   vals(key, name, fold, type, wide, data)      wide: 1 when string data was written as UTF-16
// Key ids come from AUTOINCREMENT so a deleted key's id is never reused: a handle to it then
// reports ERROR_KEY_DELETED instead of reaching a stranger.
//
// Locking: one process-wide mutex guards the handle table and the connections; SQLite's own
// locks (WAL, BEGIN IMMEDIATE for writes, busy timeout) order processes.
//
// Each root's connection is closed until the first call that needs it opens it (creating the
// file, switching to WAL, dropping volatile keys of another boot); registry_reset() and fork()
// close it again.
#include "platform/registry.h"

#include "platform/codepage.h"

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace plat
{

// Shared with registry_text.cpp (declared there too); not part of the public interface.
namespace regdetail
{
int root_index(HKEY root);
LSTATUS key_volatile(HKEY key, bool* vol);
LSTATUS key_stored_path(HKEY root, std::string_view path, std::string& stored);
LSTATUS key_contents(HKEY key, std::vector<RegTextOp>& values, std::vector<std::string>& children);
} // namespace regdetail
using regdetail::root_index;

namespace
{

constexpr std::size_t kMaxKeyName = 255;
constexpr std::size_t kMaxValueName = 16383;
constexpr DWORD kMaxData = 16u << 20; // far above any caller's value; bounds a bad size argument
constexpr int kBusyTimeoutMs = 30000; // a writer holds the lock for one short transaction
constexpr int kCheckpointPages = 64;  // of the log (256 KiB): a short read for every opener
constexpr int kSettleCommits = 8;     // by a process, after which it empties the log as it ends
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | REG_DELETE |
                                0x00040000 /*WRITE_DAC*/ | 0x00080000 /*WRITE_OWNER*/;

enum Root { kMachine = 0, kUser = 1, kUsers = 2, kRoots = 3 };
const char* const kRootFile[kRoots] = {"HKEY_LOCAL_MACHINE.db", "HKEY_CURRENT_USER.db", "HKEY_USERS.db"};

struct Db {
    sqlite3* db = nullptr;
    std::unordered_map<const char*, sqlite3_stmt*> stmts; // keyed by the SQL literal's address
    int commits = 0;                                      // by this connection
    bool made = false; // this connection made the store or cleaned it for this boot
};

struct Slot {
    std::uint32_t gen = 1;
    bool used = false;
    int root = 0;
    std::int64_t id = 0;
    REGSAM sam = 0;
};

// Guarded by mu.
struct State {
    std::mutex mu;
    pid_t pid = 0;
    bool opened[kRoots] = {};
    Db dbs[kRoots];
    bool ro[kRoots] = {};
    bool ro_loaded = false;
    std::vector<Slot> slots;
    std::uint32_t first_gen = 1; // of new slots: above every handle of a store closed before
    std::vector<std::uint32_t> free_slots;
    std::string problem[kRoots];    // why a root's file cannot be used, "" when it can
    std::string unwritable[kRoots]; // why a root opened read-only cannot take writes, "" when it can
    std::vector<std::string> notes; // what the store did on its own that a user should hear of
};

void close_db(struct Db& db);

// fork() copies open SQLite connections, which the child must never use or close (their locks
// belong to the parent): close them around the fork; both sides reopen on their next call.
void before_fork();
void after_fork();

// Made on first use and kept (handles may be closed from static destructors) until
// registry_close_all(), after which the next call makes a fresh one.
std::atomic<State*> g_state{nullptr};
std::mutex g_state_mu;         // guards making and freeing the State
std::uint32_t g_first_gen = 1; // guarded by g_state_mu

State& state()
{
    if (State* s = g_state.load(std::memory_order_acquire))
        return *s;
    static const bool at_fork = [] {
        ::pthread_atfork(before_fork, after_fork, after_fork);
        // SQLite starts each connection's page cache with a block of twenty pages, every one written at
        // once; the stores are a few pages each, and a short-lived process pays a page fault for every
        // page it touches. Pages come one at a time instead. Only before SQLite's first use in this
        // process (later it refuses, which changes nothing).
        sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
        // Likewise each connection's lookaside buffer (about 120 KiB, every slot linked at open).
        sqlite3_config(SQLITE_CONFIG_LOOKASIDE, 0, 0);
        return true;
    }();
    (void)at_fork;
    std::lock_guard<std::mutex> lock(g_state_mu);
    State* s = g_state.load(std::memory_order_relaxed);
    if (!s) {
        s = new State;
        s->first_gen = g_first_gen;
        g_state.store(s, std::memory_order_release);
    }
    return *s;
}

void before_fork()
{
    State& s = state();
    s.mu.lock();
    for (int r = 0; r < kRoots; ++r) {
        if (s.pid == ::getpid())
            close_db(s.dbs[r]);
        s.opened[r] = false;
    }
}

void after_fork()
{
    state().mu.unlock();
}

// ---- text helpers ----

bool is_string_type(DWORD t)
{
    return t == REG_SZ || t == REG_EXPAND_SZ || t == REG_MULTI_SZ;
}

char16_t fold_unit(char16_t c)
{
    if (c >= u'a' && c <= u'z')
        return c - 32;
    if (c < 0xE0)
        return c;
    if (c <= 0xFE)
        return c == 0xF7 ? c : c - 32;
    if (c == 0xFF)
        return 0x178;
    if (c >= 0x100 && c <= 0x17F) {
        bool odd_lower = (c <= 0x137) || (c >= 0x14A && c <= 0x177);
        bool even_lower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (odd_lower && (c & 1))
            return c - 1;
        if (even_lower && !(c & 1))
            return c - 1;
        return c;
    }
    if (c >= 0x3B1 && c <= 0x3C9)
        return c == 0x3C2 ? 0x3A3 : c - 32;
    if (c >= 0x430 && c <= 0x44F)
        return c - 32;
    if (c >= 0x450 && c <= 0x45F)
        return c - 80;
    return c;
}

std::string fold_key(std::u16string_view name)
{
    std::string out;
    out.reserve(name.size() * 2);
    for (char16_t c : name) {
        char16_t f = fold_unit(c);
        out.push_back(static_cast<char>(f >> 8));
        out.push_back(static_cast<char>(f & 0xFF));
    }
    return out;
}

std::u16string name16(const char* s)
{
    return s ? utf8_to_utf16(s) : std::u16string();
}
std::u16string name16(const char16_t* s)
{
    return s ? std::u16string(s) : std::u16string();
}

// Converts string data between the forms; other data is the same for both.
std::string to_form(DWORD type, bool stored_wide, bool want_wide, std::string data)
{
    if (!is_string_type(type) || stored_wide == want_wide)
        return data;
    if (want_wide) {
        std::u16string w = utf8_to_utf16(data);
        std::string out(w.size() * 2, '\0');
        for (std::size_t i = 0; i < w.size(); ++i) {
            out[2 * i] = static_cast<char>(w[i] & 0xFF);
            out[2 * i + 1] = static_cast<char>(w[i] >> 8);
        }
        return out;
    }
    std::u16string w(data.size() / 2, u'\0');
    for (std::size_t i = 0; i < w.size(); ++i)
        w[i] = static_cast<char16_t>(static_cast<unsigned char>(data[2 * i]) |
                                     (static_cast<unsigned char>(data[2 * i + 1]) << 8));
    return utf16_to_utf8(w);
}

// ---- SQLite ----

struct Stmt {
    sqlite3_stmt* s;
    Stmt(Db& db, const char* sql) : s(nullptr)
    {
        auto it = db.stmts.find(sql);
        if (it != db.stmts.end()) {
            s = it->second;
        } else if (sqlite3_prepare_v2(db.db, sql, -1, &s, nullptr) == SQLITE_OK) {
            db.stmts[sql] = s;
        } else {
            s = nullptr;
        }
    }
    ~Stmt()
    {
        if (s) {
            sqlite3_reset(s);
            sqlite3_clear_bindings(s);
        }
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    explicit operator bool() const { return s != nullptr; }
    Stmt& bind(int i, std::int64_t v)
    {
        if (s)
            sqlite3_bind_int64(s, i, v);
        return *this;
    }
    Stmt& bind_text(int i, const std::string& v)
    {
        if (s)
            sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& bind_blob(int i, const std::string& v)
    {
        if (s)
            sqlite3_bind_blob(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    int step() { return s ? sqlite3_step(s) : SQLITE_ERROR; }
    std::int64_t i64(int c) { return sqlite3_column_int64(s, c); }
    std::string str(int c)
    {
        const void* p = sqlite3_column_blob(s, c);
        int n = sqlite3_column_bytes(s, c);
        return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
    }
};

bool exec(Db& db, const char* sql)
{
    return sqlite3_exec(db.db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// One transaction; rolls back unless committed.
struct Txn {
    Db& db;
    bool ok;
    bool done = false;
    Txn(Db& d, bool write) : db(d) { ok = exec(db, write ? "BEGIN IMMEDIATE" : "BEGIN"); }
    ~Txn()
    {
        if (ok && !done)
            exec(db, "ROLLBACK");
    }
    bool commit()
    {
        done = true;
        if (exec(db, "COMMIT"))
            return true;
        exec(db, "ROLLBACK");
        return false;
    }
};

std::string read_boot_id()
{
    if (const char* e = std::getenv("KERROVA_BOOT_ID"))
        return e;
    // Read once: every store checks it when opened, and it does not change while the process runs.
    // Plain reads: a file stream would set up its locale, pages a short-lived process need not touch.
    static const std::string id = [] {
        std::string line;
        int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return line;
        char buf[128];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            line.append(buf, static_cast<std::size_t>(n > 0 ? n : 0));
        ::close(fd);
        return line.substr(0, line.find('\n'));
    }();
    return id;
}

// The home folder the password database gives this user, "" when it has none.
std::string account_home()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? std::size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == ERANGE &&
           buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    return found && found->pw_dir ? found->pw_dir : "";
}

std::string default_dir()
{
    std::string dir = registry_dir_from(std::getenv("KERROVA_REGISTRY_DIR"), std::getenv("XDG_DATA_HOME"),
                                        std::getenv("HOME"), nullptr);
    // The password database is asked only when nothing else names a folder.
    return dir.empty() ? registry_dir_from(nullptr, nullptr, nullptr, account_home().c_str()) : dir;
}

bool make_dirs(const std::string& dir)
{
    for (std::size_t i = 1; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            std::string part = dir.substr(0, i);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
    }
    return true;
}

void close_db(Db& db)
{
    for (auto& [sql, s] : db.stmts)
        sqlite3_finalize(s);
    db.stmts.clear();
    if (db.db)
        sqlite3_close_v2(db.db);
    db.db = nullptr;
    db.commits = 0;
    db.made = false;
}

// Every process that opens a store first rebuilds the index of its log from the log, touching the
// index's pages (a dozen page faults even for a short log): a process that made the store, or wrote
// to it many times (a registration, an import), empties the log as it ends, when no reader is in it.
// That checkpoint syncs the log and the file; a process that only read, or made a few writes (the job
// count of a translation), leaves the log to the automatic checkpoint.
void settle_log(Db& db)
{
    if (!db.db || !(db.made || db.commits >= kSettleCommits))
        return;
    sqlite3_busy_timeout(db.db, 0);
    sqlite3_wal_checkpoint_v2(db.db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

void load_read_only(State& s)
{
    if (s.ro_loaded)
        return;
    s.ro_loaded = true;
    const char* e = std::getenv("KERROVA_REGISTRY_READONLY");
    if (!e)
        return;
    std::string_view list(e);
    while (!list.empty()) {
        std::size_t comma = list.find(',');
        std::string_view name = list.substr(0, comma);
        while (!name.empty() && name.front() == ' ')
            name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ')
            name.remove_suffix(1);
        if (int r = root_index(registry_root_from_name(name)); r >= 0)
            s.ro[r] = true;
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
}

std::int64_t child_id(Db& db, std::int64_t parent, const std::string& fold, bool* vol);

// Creates the tables and the keys a fresh store holds, and drops volatile keys of another boot.
bool init_db(Db& db, Root root)
{
    Txn t(db, true);
    if (!t.ok)
        return false;
    if (!exec(
            db,
            "CREATE TABLE IF NOT EXISTS meta(k TEXT PRIMARY KEY, v TEXT);"
            "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
            " name TEXT NOT NULL, fold BLOB NOT NULL, vol INTEGER NOT NULL DEFAULT 0, UNIQUE(parent, fold));"
            "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, name TEXT NOT NULL, fold BLOB NOT NULL,"
            " type INTEGER NOT NULL, wide INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, fold))"
            " WITHOUT ROWID;"))
        return false;
    {
        Stmt q(db, "SELECT 1 FROM keys WHERE id = 1");
        int rc = q.step();
        if (rc == SQLITE_DONE) {
            if (!exec(db, "INSERT INTO keys(id, parent, name, fold, vol) VALUES (1, 0, '', x'', 0)"))
                return false;
            auto add = [&](std::int64_t parent, const char* name) -> std::int64_t {
                std::u16string n = utf8_to_utf16(name);
                Stmt ins(db, "INSERT INTO keys(parent, name, fold, vol) VALUES (?, ?, ?, 0)");
                ins.bind(1, parent).bind_text(2, name).bind_blob(3, fold_key(n));
                return ins.step() == SQLITE_DONE ? sqlite3_last_insert_rowid(db.db) : -1;
            };
            if (root == kUsers) {
                std::int64_t def = add(1, ".DEFAULT");
                if (def < 0 || add(def, "Software") < 0)
                    return false;
            } else {
                std::int64_t sw = add(1, "Software");
                if (sw < 0)
                    return false;
                if (root == kMachine && add(sw, "Classes") < 0)
                    return false;
            }
        } else if (rc != SQLITE_ROW) {
            return false;
        }
    }
    std::string boot = read_boot_id();
    std::string stored;
    {
        Stmt q(db, "SELECT v FROM meta WHERE k = 'boot'");
        if (q.step() == SQLITE_ROW)
            stored = q.str(0);
    }
    if (stored != boot) {
        if (!exec(db, "DELETE FROM vals WHERE key IN (SELECT id FROM keys WHERE vol = 1);"
                      "DELETE FROM keys WHERE vol = 1;"))
            return false;
        Stmt up(db, "INSERT OR REPLACE INTO meta(k, v) VALUES ('boot', ?)");
        up.bind_text(1, boot);
        if (up.step() != SQLITE_DONE)
            return false;
    }
    return t.commit();
}

// A store made before and cleaned of its volatile keys since this boot needs no write on open;
// only its first open after a boot takes the write lock.
bool ready_db(Db& db)
{
    Txn t(db, false);
    if (!t.ok)
        return false;
    {
        Stmt q(db, "SELECT 1 FROM keys WHERE id = 1");
        if (!q || q.step() != SQLITE_ROW)
            return false;
    }
    Stmt q(db, "SELECT v FROM meta WHERE k = 'boot'");
    return q && q.step() == SQLITE_ROW && q.str(0) == read_boot_id();
}

// Opens an existing store for reading only. Without write access to its folder the WAL index of a
// store left closed cannot be made: it is then read as a file nobody changes meanwhile.
bool open_read_only(Db& db, const std::string& path)
{
    if (sqlite3_open_v2(path.c_str(), &db.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) ==
        SQLITE_OK) {
        sqlite3_busy_timeout(db.db, kBusyTimeoutMs);
        Stmt q(db, "SELECT 1 FROM keys WHERE id = 1");
        if (q && q.step() == SQLITE_ROW)
            return true;
    }
    close_db(db);
    std::string uri = "file:";
    for (char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            uri += hex;
        } else {
            uri += c;
        }
    }
    uri += "?immutable=1";
    if (sqlite3_open_v2(uri.c_str(), &db.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
        return false;
    Stmt q(db, "SELECT 1 FROM keys WHERE id = 1");
    return q && q.step() == SQLITE_ROW;
}

// The connection for a root, opened on first use. Called with mu held.
Db* get_db(int root)
{
    State& s = state();
    if (s.pid != ::getpid()) {
        // A forked child must not touch the parent's connections: drop them without closing.
        for (int r = 0; r < kRoots; ++r) {
            s.dbs[r].stmts.clear();
            s.dbs[r].db = nullptr;
            s.opened[r] = false;
        }
        s.pid = ::getpid();
    }
    load_read_only(s);
    Db& db = s.dbs[root];
    if (s.opened[root])
        return &db;
    db.commits = 0; // a forked child's count is its parent's
    db.made = false;
    std::string dir = default_dir();
    if (dir.empty()) {
        s.problem[root] = "no folder for the registry: set KERROVA_REGISTRY_DIR (or HOME), since this user "
                          "has no home folder in the password database";
        return nullptr;
    }
    if (!make_dirs(dir)) {
        s.problem[root] = "the registry folder " + dir + " cannot be made: " + std::strerror(errno);
        return nullptr;
    }
    std::string path = dir + "/" + kRootFile[root];
    // A store is made under this lock, so an empty file found under it is no store being made by
    // another process but one that lost its content: it is kept aside, not silently replaced. A
    // store that holds something is made already and needs no lock to be opened.
    struct stat st;
    const bool made_before = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    int made = made_before ? -1
                           : ::open((dir + "/.registry.lock").c_str(),
                                    O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (made >= 0)
        ::flock(made, LOCK_EX);
    if (made >= 0 && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
        std::string aside = path + ".empty-" + std::to_string(static_cast<long long>(std::time(nullptr)));
        if (::rename(path.c_str(), aside.c_str()) == 0)
            s.notes.push_back("The registry file " + path +
                              " was empty (its settings are lost); it is kept as " + aside +
                              " and a new one was made.");
    }
    // A store this user may read but not write (a shared installation, a read-only mount) is
    // read as it stands; its root turns read-only and a write names the file.
    std::string unwritable;
    const bool exists = ::access(path.c_str(), F_OK) == 0;
    auto refused = [](const std::string& p) {
        return ::access(p.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS) ? errno : 0;
    };
    if (int err = exists ? refused(path) : 0)
        unwritable = "the registry file " + path + " is not writable: " + std::strerror(err);
    else if (int err = refused(dir))
        unwritable = "the registry folder " + dir + " is not writable: " + std::strerror(err);
    if (!unwritable.empty()) {
        if (made >= 0)
            ::close(made);
        // A store that was never made there holds no keys: an empty one in memory answers.
        bool opened = exists
                          ? open_read_only(db, path)
                          : sqlite3_open_v2(":memory:", &db.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                            nullptr) == SQLITE_OK &&
                                init_db(db, Root(root));
        if (!opened) {
            s.problem[root] = "the registry file " + path +
                              " cannot be read: " + (db.db ? sqlite3_errmsg(db.db) : std::strerror(errno));
            close_db(db);
            return nullptr;
        }
        s.unwritable[root] = unwritable;
        s.ro[root] = true;
        s.problem[root].clear();
        s.opened[root] = true;
        return &db;
    }
    auto fail = [&](const char* what) {
        std::string why = db.db ? sqlite3_errmsg(db.db) : std::strerror(errno);
        if (::access(path.c_str(), W_OK) != 0 && errno == EACCES)
            why = "it is not writable";
        s.problem[root] = "the registry file " + path + " " + what + ": " + why;
        close_db(db);
        // A store this call began and could not make (a full disk) holds nothing: left behind, the
        // next call would take it for one that lost its settings.
        if (!exists && made >= 0)
            for (const char* part : {"", "-wal", "-shm"})
                ::unlink((path + part).c_str());
        if (made >= 0)
            ::close(made);
        return nullptr;
    };
    if (sqlite3_open_v2(path.c_str(), &db.db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
        return fail("cannot be opened");
    sqlite3_busy_timeout(db.db, kBusyTimeoutMs);
    // Closing the last connection would checkpoint the log into the file and sync both, on every
    // call of a short-lived process; the log stays instead, and the automatic checkpoint of a
    // writer that grows it moves it in now and then.
    sqlite3_db_config(db.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // Switching a new file to WAL needs it alone for a moment; another process creating the same
    // store at once can make that fail, so try again for a while (50 x 20 ms). A file that is no
    // store fails at once: waiting cannot mend it, and every later call would wait again.
    bool wal = false;
    for (int i = 0; i < 50 && !(wal = exec(db, "PRAGMA journal_mode=WAL")); ++i) {
        int why = sqlite3_errcode(db.db) & 0xFF;
        if (why != SQLITE_BUSY && why != SQLITE_LOCKED)
            break;
        ::usleep(20000);
    }
    if (!wal || !exec(db, "PRAGMA synchronous=NORMAL"))
        return fail("cannot be used");
    if (!ready_db(db)) {
        if (!init_db(db, Root(root)))
            return fail("cannot be used");
        db.made = true;
    }
    // The first connection of a process rebuilds the log's index by reading every frame of it, so a
    // log left to grow to the default thousand pages costs every later call megabytes of reading.
    // A writer moves it into the file once it holds kCheckpointPages; the next write starts it over.
    // The hook is SQLite's own automatic checkpoint, counting commits for settle_log().
    sqlite3_wal_hook(
        db.db,
        [](void* arg, sqlite3* conn, const char* name, int frames) {
            ++static_cast<Db*>(arg)->commits;
            if (frames >= kCheckpointPages)
                sqlite3_wal_checkpoint(conn, name);
            return SQLITE_OK;
        },
        &db);
    if (made >= 0)
        ::close(made);
    s.problem[root].clear();
    s.opened[root] = true;
    return &db;
}

std::int64_t child_id(Db& db, std::int64_t parent, const std::string& fold, bool* vol)
{
    Stmt q(db, "SELECT id, vol FROM keys WHERE parent = ? AND fold = ?");
    q.bind(1, parent).bind_blob(2, fold);
    int rc = q.step();
    if (rc == SQLITE_ROW) {
        if (vol)
            *vol = q.i64(1) != 0;
        return q.i64(0);
    }
    return rc == SQLITE_DONE ? 0 : -1;
}

// A resolved handle: which root database and which key.
struct Ref {
    int root = 0;
    std::int64_t id = 0;
    REGSAM sam = 0;
    bool predefined = false;
    bool classes = false; // HKEY_CLASSES_ROOT: id is looked up in the machine store
};

constexpr std::uintptr_t kPredefinedBase = 0x80000000u;

LSTATUS resolve(HKEY h, Ref& ref)
{
    auto v = reinterpret_cast<std::uintptr_t>(h);
    if (v >= kPredefinedBase && v <= kPredefinedBase + 3) {
        ref.predefined = true;
        ref.sam = KEY_ALL_ACCESS;
        ref.id = 1;
        switch (v - kPredefinedBase) {
        case 0:
            ref.root = kMachine;
            ref.classes = true;
            break;
        case 1:
            ref.root = kUser;
            break;
        case 2:
            ref.root = kMachine;
            break;
        default:
            ref.root = kUsers;
            break;
        }
        return ERROR_SUCCESS;
    }
    std::uint64_t raw = v;
    std::uint32_t slot = static_cast<std::uint32_t>(raw & 0xFFFFFFFFu);
    std::uint32_t gen = static_cast<std::uint32_t>(raw >> 32);
    State& s = state();
    if (slot == 0 || slot > s.slots.size())
        return ERROR_INVALID_HANDLE;
    const Slot& sl = s.slots[slot - 1];
    if (!sl.used || sl.gen != gen)
        return ERROR_INVALID_HANDLE;
    ref.root = sl.root;
    ref.id = sl.id;
    ref.sam = sl.sam;
    return ERROR_SUCCESS;
}

// Checks that the handle's key still exists (HKEY_CLASSES_ROOT: finds Software\Classes) and
// gives its volatility. Runs inside the operation's transaction.
LSTATUS key_alive(Db& db, Ref& ref, bool* vol)
{
    if (ref.classes) {
        bool v = false;
        std::int64_t sw = child_id(db, 1, fold_key(u"Software"), &v);
        std::int64_t cl = sw > 0 ? child_id(db, sw, fold_key(u"Classes"), &v) : sw;
        if (cl < 0)
            return ERROR_REGISTRY_IO_FAILED;
        if (cl == 0)
            return ERROR_FILE_NOT_FOUND;
        ref.id = cl;
        ref.classes = false;
        if (vol)
            *vol = v;
        return ERROR_SUCCESS;
    }
    Stmt q(db, "SELECT vol FROM keys WHERE id = ?");
    q.bind(1, ref.id);
    int rc = q.step();
    if (rc == SQLITE_ROW) {
        if (vol)
            *vol = q.i64(0) != 0;
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_KEY_DELETED : ERROR_REGISTRY_IO_FAILED;
}

// Splits a path into components; false for an empty component.
bool split_path(const std::u16string& path, std::vector<std::u16string>& parts)
{
    parts.clear();
    if (path.empty())
        return true;
    std::size_t start = 0;
    for (;;) {
        std::size_t bs = path.find(u'\\', start);
        std::u16string part =
            path.substr(start, bs == std::u16string::npos ? std::u16string::npos : bs - start);
        if (part.empty())
            return false;
        parts.push_back(std::move(part));
        if (bs == std::u16string::npos)
            return true;
        start = bs + 1;
    }
}

HKEY new_handle(int root, std::int64_t id, REGSAM sam)
{
    State& s = state();
    std::uint32_t idx;
    if (!s.free_slots.empty()) {
        idx = s.free_slots.back();
        s.free_slots.pop_back();
    } else {
        s.slots.emplace_back();
        s.slots.back().gen = s.first_gen;
        idx = static_cast<std::uint32_t>(s.slots.size() - 1);
    }
    Slot& sl = s.slots[idx];
    sl.used = true;
    sl.root = root;
    sl.id = id;
    sl.sam = sam;
    std::uint64_t v = (std::uint64_t(sl.gen) << 32) | (idx + 1);
    return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(v));
}

struct Prep {
    std::unique_lock<std::mutex> lock;
    Ref ref;
    Db* db = nullptr;
    LSTATUS rc = ERROR_SUCCESS;
};

// Locks, resolves the handle and opens its database.
void prepare(HKEY h, Prep& p)
{
    p.lock = std::unique_lock<std::mutex>(state().mu);
    p.rc = resolve(h, p.ref);
    if (p.rc != ERROR_SUCCESS)
        return;
    p.db = get_db(p.ref.root);
    if (!p.db)
        p.rc = ERROR_REGISTRY_IO_FAILED;
}

bool root_read_only(int root)
{
    return state().ro[root];
}

// One call on an open key, from the lock to the transaction. `open` resolves the key and checks
// the access the call needs (with `write`, also a root that takes writes); `begin` opens the
// transaction and finds the key still there. A call that reads a path checks it between the two.
struct KeyCall : Prep {
    std::optional<Txn> txn;

    LSTATUS open(HKEY key, REGSAM need = 0, bool write = false)
    {
        prepare(key, *this);
        if (rc != ERROR_SUCCESS)
            return rc;
        if ((need && !(ref.sam & need)) || (write && root_read_only(ref.root)))
            return ERROR_ACCESS_DENIED;
        return ERROR_SUCCESS;
    }
    LSTATUS begin(bool write, bool* vol = nullptr)
    {
        txn.emplace(*db, write);
        if (!txn->ok)
            return ERROR_REGISTRY_IO_FAILED;
        return key_alive(*db, ref, vol);
    }
    LSTATUS start(HKEY key, REGSAM need, bool write)
    {
        LSTATUS r = open(key, need, write);
        return r != ERROR_SUCCESS ? r : begin(write);
    }
};

// Walks `parts` below `from`; returns the id, 0 when a component is missing, -1 on a failure.
std::int64_t walk(Db& db, std::int64_t from, const std::vector<std::u16string>& parts)
{
    std::int64_t id = from;
    for (const auto& part : parts) {
        id = child_id(db, id, fold_key(part), nullptr);
        if (id <= 0)
            return id;
    }
    return id;
}

LSTATUS open_impl(HKEY key, const std::u16string& sub, REGSAM sam, HKEY* result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    KeyCall p;
    if (LSTATUS rc = p.open(key); rc != ERROR_SUCCESS)
        return rc;
    std::vector<std::u16string> parts;
    if (!split_path(sub, parts))
        return ERROR_BAD_PATHNAME;
    if (LSTATUS rc = p.begin(false); rc != ERROR_SUCCESS)
        return rc;
    std::int64_t id = walk(*p.db, p.ref.id, parts);
    if (id < 0)
        return ERROR_REGISTRY_IO_FAILED;
    if (id == 0)
        return ERROR_FILE_NOT_FOUND;
    if ((sam & kWriteRights) && root_read_only(p.ref.root))
        return ERROR_ACCESS_DENIED;
    *result = new_handle(p.ref.root, id, sam);
    return ERROR_SUCCESS;
}

LSTATUS create_impl(HKEY key, const std::u16string& sub, DWORD options, REGSAM sam, HKEY* result,
                    DWORD* disposition)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (options & ~REG_OPTION_VOLATILE & 0xF)
        return ERROR_INVALID_PARAMETER; // only the volatile bit is known
    bool want_vol = (options & REG_OPTION_VOLATILE) != 0;
    KeyCall p;
    if (LSTATUS rc = p.open(key); rc != ERROR_SUCCESS)
        return rc;
    std::vector<std::u16string> parts;
    if (!split_path(sub, parts))
        return ERROR_BAD_PATHNAME;
    for (const auto& part : parts)
        if (part.size() > kMaxKeyName)
            return ERROR_INVALID_PARAMETER;
    Db& db = *p.db;
    bool ro = root_read_only(p.ref.root);
    Txn t(db, !ro);
    if (!t.ok)
        return ERROR_REGISTRY_IO_FAILED;
    bool vol = false;
    if (LSTATUS rc = key_alive(db, p.ref, &vol); rc != ERROR_SUCCESS)
        return rc;
    std::int64_t id = p.ref.id;
    std::size_t i = 0;
    for (; i < parts.size(); ++i) {
        bool child_vol = false;
        std::int64_t c = child_id(db, id, fold_key(parts[i]), &child_vol);
        if (c < 0)
            return ERROR_REGISTRY_IO_FAILED;
        if (c == 0)
            break;
        id = c;
        vol = child_vol;
    }
    DWORD disp = REG_OPENED_EXISTING_KEY;
    if (i < parts.size()) {
        if (ro)
            return ERROR_ACCESS_DENIED;
        if (!(p.ref.sam & KEY_CREATE_SUB_KEY))
            return ERROR_ACCESS_DENIED;
        if (vol && !want_vol)
            return ERROR_CHILD_MUST_BE_VOLATILE;
        for (; i < parts.size(); ++i) {
            Stmt ins(db, "INSERT INTO keys(parent, name, fold, vol) VALUES (?, ?, ?, ?)");
            ins.bind(1, id).bind_text(2, utf16_to_utf8(parts[i])).bind_blob(3, fold_key(parts[i]));
            ins.bind(4, want_vol ? 1 : 0);
            if (ins.step() != SQLITE_DONE)
                return ERROR_REGISTRY_IO_FAILED;
            id = sqlite3_last_insert_rowid(db.db);
        }
        disp = REG_CREATED_NEW_KEY;
    } else if ((sam & kWriteRights) && ro) {
        return ERROR_ACCESS_DENIED;
    }
    if (ro ? false : !t.commit())
        return ERROR_REGISTRY_IO_FAILED;
    *result = new_handle(p.ref.root, id, sam);
    if (disposition)
        *disposition = disp;
    return ERROR_SUCCESS;
}

// Copies `v` into the caller's buffer as RegQueryValueEx does.
LSTATUS copy_data(DWORD t, const std::string& v, DWORD* type, BYTE* data, DWORD* size)
{
    if (type)
        *type = t;
    if (!data) {
        if (size)
            *size = static_cast<DWORD>(v.size());
        return ERROR_SUCCESS;
    }
    if (!size)
        return ERROR_INVALID_PARAMETER;
    if (*size < v.size()) {
        *size = static_cast<DWORD>(v.size());
        return ERROR_MORE_DATA;
    }
    if (!v.empty())
        std::memcpy(data, v.data(), v.size());
    *size = static_cast<DWORD>(v.size());
    return ERROR_SUCCESS;
}

template <class C> LSTATUS copy_name(const std::u16string& n, C* buf, DWORD* len)
{
    if (!len)
        return ERROR_INVALID_PARAMETER;
    std::basic_string<C> s;
    if constexpr (sizeof(C) == 1)
        s = utf16_to_utf8(n);
    else
        s = n;
    if (!buf || *len < s.size() + 1)
        return ERROR_MORE_DATA;
    std::memcpy(buf, s.data(), s.size() * sizeof(C));
    buf[s.size()] = C(0);
    *len = static_cast<DWORD>(s.size());
    return ERROR_SUCCESS;
}

LSTATUS query_impl(HKEY key, const std::u16string& name, bool wide, DWORD* reserved, DWORD* type, BYTE* data,
                   DWORD* size)
{
    if (reserved)
        return ERROR_INVALID_PARAMETER;
    KeyCall p;
    if (LSTATUS rc = p.start(key, KEY_QUERY_VALUE, false); rc != ERROR_SUCCESS)
        return rc;
    Stmt q(*p.db, "SELECT type, wide, data FROM vals WHERE key = ? AND fold = ?");
    q.bind(1, p.ref.id).bind_blob(2, fold_key(name));
    int rc = q.step();
    if (rc == SQLITE_DONE)
        return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_ROW)
        return ERROR_REGISTRY_IO_FAILED;
    DWORD t_ = static_cast<DWORD>(q.i64(0));
    std::string v = to_form(t_, q.i64(1) != 0, wide, q.str(2));
    return copy_data(t_, v, type, data, size);
}

LSTATUS set_impl(HKEY key, const std::u16string& name, bool wide, DWORD reserved, DWORD type,
                 const BYTE* data, DWORD size)
{
    if (reserved || name.size() > kMaxValueName || size > kMaxData || (size && !data))
        return ERROR_INVALID_PARAMETER;
    KeyCall p;
    if (LSTATUS rc = p.start(key, KEY_SET_VALUE, true); rc != ERROR_SUCCESS)
        return rc;
    // A value set again under another case keeps the name it was created with.
    Stmt q(*p.db, "INSERT INTO vals(key, name, fold, type, wide, data) VALUES (?, ?, ?, ?, ?, ?)"
                  " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, wide = excluded.wide,"
                  " data = excluded.data");
    q.bind(1, p.ref.id).bind_text(2, utf16_to_utf8(name)).bind_blob(3, fold_key(name));
    q.bind(4, type).bind(5, wide && is_string_type(type) ? 1 : 0);
    q.bind_blob(
        6, std::string(reinterpret_cast<const char*>(data ? data : reinterpret_cast<const BYTE*>("")), size));
    if (q.step() != SQLITE_DONE)
        return ERROR_REGISTRY_IO_FAILED;
    return p.txn->commit() ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
}

// Row `index` of an enumeration of `key` (`sql` takes the key's id and the index) handed to `use`;
// ERROR_NO_MORE_ITEMS past the last.
template <class Use>
LSTATUS enum_row(HKEY key, DWORD index, const DWORD* reserved, REGSAM need, const char* sql, Use use)
{
    if (reserved)
        return ERROR_INVALID_PARAMETER;
    KeyCall p;
    if (LSTATUS rc = p.start(key, need, false); rc != ERROR_SUCCESS)
        return rc;
    Stmt q(*p.db, sql);
    q.bind(1, p.ref.id).bind(2, index);
    int rc = q.step();
    if (rc == SQLITE_DONE)
        return ERROR_NO_MORE_ITEMS;
    if (rc != SQLITE_ROW)
        return ERROR_REGISTRY_IO_FAILED;
    return use(q);
}

template <class C>
LSTATUS enum_key_impl(HKEY key, DWORD index, C* name, DWORD* name_len, DWORD* reserved, DWORD* cls_len)
{
    return enum_row(key, index, reserved, KEY_ENUMERATE_SUB_KEYS,
                    "SELECT name FROM keys WHERE parent = ? AND id != 1 ORDER BY fold LIMIT 1 OFFSET ?",
                    [&](Stmt& q) {
                        if (cls_len)
                            *cls_len = 0;
                        return copy_name(utf8_to_utf16(q.str(0)), name, name_len);
                    });
}

template <class C>
LSTATUS enum_value_impl(HKEY key, DWORD index, C* name, DWORD* name_len, DWORD* reserved, DWORD* type,
                        BYTE* data, DWORD* data_size)
{
    return enum_row(key, index, reserved, KEY_QUERY_VALUE,
                    "SELECT name, type, wide, data FROM vals WHERE key = ? ORDER BY fold LIMIT 1 OFFSET ?",
                    [&](Stmt& q) {
                        LSTATUS nrc = copy_name(utf8_to_utf16(q.str(0)), name, name_len);
                        if (nrc != ERROR_SUCCESS)
                            return nrc;
                        DWORD t_ = static_cast<DWORD>(q.i64(1));
                        std::string v = to_form(t_, q.i64(2) != 0, sizeof(C) == 2, q.str(3));
                        return copy_data(t_, v, type, data, data_size);
                    });
}

template <class C>
LSTATUS info_impl(HKEY key, DWORD* cls_len, DWORD* reserved, DWORD* sub_keys, DWORD* max_sub_key_len,
                  DWORD* max_class_len, DWORD* values, DWORD* max_value_name_len, DWORD* max_value_len,
                  DWORD* security_descriptor, void* last_write)
{
    if (reserved)
        return ERROR_INVALID_PARAMETER;
    KeyCall p;
    if (LSTATUS rc = p.start(key, KEY_QUERY_VALUE, false); rc != ERROR_SUCCESS)
        return rc;
    auto len = [](const std::string& utf8) -> DWORD {
        if constexpr (sizeof(C) == 1)
            return static_cast<DWORD>(utf8.size());
        else
            return static_cast<DWORD>(utf8_to_utf16(utf8).size());
    };
    DWORD nk = 0, mk = 0, nv = 0, mvn = 0, mv = 0;
    {
        Stmt q(*p.db, "SELECT name FROM keys WHERE parent = ? AND id != 1");
        q.bind(1, p.ref.id);
        int rc;
        while ((rc = q.step()) == SQLITE_ROW) {
            ++nk;
            mk = std::max(mk, len(q.str(0)));
        }
        if (rc != SQLITE_DONE)
            return ERROR_REGISTRY_IO_FAILED;
    }
    {
        Stmt q(*p.db, "SELECT name, type, wide, data FROM vals WHERE key = ?");
        q.bind(1, p.ref.id);
        int rc;
        while ((rc = q.step()) == SQLITE_ROW) {
            ++nv;
            mvn = std::max(mvn, len(q.str(0)));
            DWORD t_ = static_cast<DWORD>(q.i64(1));
            mv =
                std::max(mv, static_cast<DWORD>(to_form(t_, q.i64(2) != 0, sizeof(C) == 2, q.str(3)).size()));
        }
        if (rc != SQLITE_DONE)
            return ERROR_REGISTRY_IO_FAILED;
    }
    if (cls_len)
        *cls_len = 0;
    if (sub_keys)
        *sub_keys = nk;
    if (max_sub_key_len)
        *max_sub_key_len = mk;
    if (max_class_len)
        *max_class_len = 0;
    if (values)
        *values = nv;
    if (max_value_name_len)
        *max_value_name_len = mvn;
    if (max_value_len)
        *max_value_len = mv;
    if (security_descriptor)
        *security_descriptor = 0;
    if (last_write)
        std::memset(last_write, 0, 8); // a FILETIME's size
    return ERROR_SUCCESS;
}

LSTATUS delete_value_impl(HKEY key, const std::u16string& name)
{
    KeyCall p;
    if (LSTATUS rc = p.start(key, KEY_SET_VALUE, true); rc != ERROR_SUCCESS)
        return rc;
    Stmt q(*p.db, "DELETE FROM vals WHERE key = ? AND fold = ?");
    q.bind(1, p.ref.id).bind_blob(2, fold_key(name));
    if (q.step() != SQLITE_DONE)
        return ERROR_REGISTRY_IO_FAILED;
    if (sqlite3_changes(p.db->db) == 0)
        return ERROR_FILE_NOT_FOUND;
    return p.txn->commit() ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
}

// Deletes the key `id` and everything below it (keeping `id` itself when keep_top).
// The subtree is gathered with UNION, not UNION ALL, and never holds the root: a damaged store whose
// parents form a loop would otherwise make the gathering endless (and take the root's values).
bool delete_subtree(Db& db, std::int64_t id, bool keep_top)
{
    Stmt v(db, "WITH RECURSIVE t(id) AS (SELECT ? UNION SELECT k.id FROM keys k JOIN t ON k.parent = t.id"
               " WHERE k.id != 1) DELETE FROM vals WHERE key IN (SELECT id FROM t)");
    v.bind(1, id);
    if (v.step() != SQLITE_DONE)
        return false;
    Stmt k(db, "WITH RECURSIVE t(id) AS (SELECT ? UNION SELECT k.id FROM keys k JOIN t ON k.parent = t.id"
               " WHERE k.id != 1) DELETE FROM keys WHERE id IN (SELECT id FROM t) AND (id != ? OR ? = 0) AND "
               "id != 1");
    k.bind(1, id).bind(2, id).bind(3, keep_top ? 1 : 0);
    return k.step() == SQLITE_DONE;
}

LSTATUS delete_key_impl(HKEY key, const std::u16string& sub, bool tree)
{
    KeyCall p;
    if (LSTATUS rc = p.open(key); rc != ERROR_SUCCESS)
        return rc;
    std::vector<std::u16string> parts;
    if (!split_path(sub, parts))
        return ERROR_BAD_PATHNAME;
    if (parts.empty() && !tree)
        return ERROR_INVALID_PARAMETER;
    if (root_read_only(p.ref.root))
        return ERROR_ACCESS_DENIED;
    Db& db = *p.db;
    Txn t(db, true);
    if (!t.ok)
        return ERROR_REGISTRY_IO_FAILED;
    if (LSTATUS rc = key_alive(db, p.ref, nullptr); rc != ERROR_SUCCESS)
        return rc;
    std::int64_t id = walk(db, p.ref.id, parts);
    if (id < 0)
        return ERROR_REGISTRY_IO_FAILED;
    if (id == 0)
        return ERROR_FILE_NOT_FOUND;
    if (!tree) {
        Stmt q(db, "SELECT 1 FROM keys WHERE parent = ? AND id != 1 LIMIT 1");
        q.bind(1, id);
        int rc = q.step();
        if (rc == SQLITE_ROW)
            return ERROR_ACCESS_DENIED;
        if (rc != SQLITE_DONE)
            return ERROR_REGISTRY_IO_FAILED;
    }
    if (!delete_subtree(db, id, parts.empty()))
        return ERROR_REGISTRY_IO_FAILED;
    return t.commit() ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
}

} // namespace

// ---- shared with the text format ----

namespace regdetail
{

int root_index(HKEY root)
{
    switch (reinterpret_cast<std::uintptr_t>(root)) {
    case kPredefinedBase:
        return kMachine;
    case kPredefinedBase + 1:
        return kUser;
    case kPredefinedBase + 2:
        return kMachine;
    case kPredefinedBase + 3:
        return kUsers;
    default:
        return -1;
    }
}

LSTATUS key_volatile(HKEY key, bool* vol)
{
    KeyCall p;
    if (LSTATUS rc = p.open(key); rc != ERROR_SUCCESS)
        return rc;
    return p.begin(false, vol);
}

// The path of `path` below `root` spelled as the keys were created.
LSTATUS key_stored_path(HKEY root, std::string_view path, std::string& stored)
{
    KeyCall p;
    if (LSTATUS rc = p.open(root); rc != ERROR_SUCCESS)
        return rc;
    std::vector<std::u16string> parts;
    if (!split_path(utf8_to_utf16(path), parts))
        return ERROR_BAD_PATHNAME;
    if (LSTATUS rc = p.begin(false); rc != ERROR_SUCCESS)
        return rc;
    std::int64_t id = p.ref.id;
    stored.clear();
    for (const auto& part : parts) {
        Stmt q(*p.db, "SELECT id, name FROM keys WHERE parent = ? AND fold = ?");
        q.bind(1, id).bind_blob(2, fold_key(part));
        int rc = q.step();
        if (rc == SQLITE_DONE)
            return ERROR_FILE_NOT_FOUND;
        if (rc != SQLITE_ROW)
            return ERROR_REGISTRY_IO_FAILED;
        id = q.i64(0);
        if (!stored.empty())
            stored += '\\';
        stored += q.str(1);
    }
    return ERROR_SUCCESS;
}

// Every value (narrow form) and subkey name of `key` in enumeration order, read in one pass: walking
// them by index would read the key again for each, square in their number.
LSTATUS key_contents(HKEY key, std::vector<RegTextOp>& values, std::vector<std::string>& children)
{
    values.clear();
    children.clear();
    KeyCall p;
    if (LSTATUS rc = p.start(key, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, false); rc != ERROR_SUCCESS)
        return rc;
    auto narrow = [](const std::string& stored) { return utf16_to_utf8(utf8_to_utf16(stored)); };
    int rc;
    {
        Stmt q(*p.db, "SELECT name, type, wide, data FROM vals WHERE key = ? ORDER BY fold");
        q.bind(1, p.ref.id);
        while ((rc = q.step()) == SQLITE_ROW) {
            RegTextOp v;
            v.kind = RegTextOp::SetValue;
            v.name = narrow(q.str(0));
            v.type = static_cast<DWORD>(q.i64(1));
            v.data = to_form(v.type, q.i64(2) != 0, false, q.str(3));
            values.push_back(std::move(v));
        }
        if (rc != SQLITE_DONE)
            return ERROR_REGISTRY_IO_FAILED;
    }
    Stmt q(*p.db, "SELECT name FROM keys WHERE parent = ? AND id != 1 ORDER BY fold");
    q.bind(1, p.ref.id);
    while ((rc = q.step()) == SQLITE_ROW)
        children.push_back(narrow(q.str(0)));
    return rc == SQLITE_DONE ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
}

} // namespace regdetail

// ---- the API ----

LSTATUS RegOpenKeyEx(HKEY key, const char* sub_key, DWORD, REGSAM sam, HKEY* result)
{
    return open_impl(key, name16(sub_key), sam, result);
}
LSTATUS RegOpenKeyEx(HKEY key, const char16_t* sub_key, DWORD, REGSAM sam, HKEY* result)
{
    return open_impl(key, name16(sub_key), sam, result);
}

LSTATUS RegCreateKeyEx(HKEY key, const char* sub_key, DWORD, const char*, DWORD options, REGSAM sam,
                       const void*, HKEY* result, DWORD* disposition)
{
    return create_impl(key, name16(sub_key), options, sam, result, disposition);
}
LSTATUS RegCreateKeyEx(HKEY key, const char16_t* sub_key, DWORD, const char16_t*, DWORD options, REGSAM sam,
                       const void*, HKEY* result, DWORD* disposition)
{
    return create_impl(key, name16(sub_key), options, sam, result, disposition);
}

LSTATUS RegCloseKey(HKEY key)
{
    std::lock_guard<std::mutex> lock(state().mu);
    Ref ref;
    if (LSTATUS rc = resolve(key, ref); rc != ERROR_SUCCESS)
        return rc;
    if (ref.predefined)
        return ERROR_SUCCESS;
    State& s = state();
    auto slot = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(key) & 0xFFFFFFFFu) - 1;
    s.slots[slot].used = false;
    ++s.slots[slot].gen;
    s.free_slots.push_back(slot);
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueEx(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size)
{
    return query_impl(key, name16(name), false, reserved, type, data, size);
}
LSTATUS RegQueryValueEx(HKEY key, const char16_t* name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size)
{
    return query_impl(key, name16(name), true, reserved, type, data, size);
}

LSTATUS RegSetValueEx(HKEY key, const char* name, DWORD reserved, DWORD type, const BYTE* data, DWORD size)
{
    return set_impl(key, name16(name), false, reserved, type, data, size);
}
LSTATUS RegSetValueEx(HKEY key, const char16_t* name, DWORD reserved, DWORD type, const BYTE* data,
                      DWORD size)
{
    return set_impl(key, name16(name), true, reserved, type, data, size);
}

LSTATUS RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* name_len, DWORD* reserved, char*,
                     DWORD* cls_len, void*)
{
    return enum_key_impl(key, index, name, name_len, reserved, cls_len);
}
LSTATUS RegEnumKeyEx(HKEY key, DWORD index, char16_t* name, DWORD* name_len, DWORD* reserved, char16_t*,
                     DWORD* cls_len, void*)
{
    return enum_key_impl(key, index, name, name_len, reserved, cls_len);
}

LSTATUS RegEnumValue(HKEY key, DWORD index, char* name, DWORD* name_len, DWORD* reserved, DWORD* type,
                     BYTE* data, DWORD* data_size)
{
    return enum_value_impl(key, index, name, name_len, reserved, type, data, data_size);
}
LSTATUS RegEnumValue(HKEY key, DWORD index, char16_t* name, DWORD* name_len, DWORD* reserved, DWORD* type,
                     BYTE* data, DWORD* data_size)
{
    return enum_value_impl(key, index, name, name_len, reserved, type, data, data_size);
}

LSTATUS RegQueryInfoKey(HKEY key, char*, DWORD* cls_len, DWORD* reserved, DWORD* sub_keys,
                        DWORD* max_sub_key_len, DWORD* max_class_len, DWORD* values,
                        DWORD* max_value_name_len, DWORD* max_value_len, DWORD* security_descriptor,
                        void* last_write)
{
    return info_impl<char>(key, cls_len, reserved, sub_keys, max_sub_key_len, max_class_len, values,
                           max_value_name_len, max_value_len, security_descriptor, last_write);
}
LSTATUS RegQueryInfoKey(HKEY key, char16_t*, DWORD* cls_len, DWORD* reserved, DWORD* sub_keys,
                        DWORD* max_sub_key_len, DWORD* max_class_len, DWORD* values,
                        DWORD* max_value_name_len, DWORD* max_value_len, DWORD* security_descriptor,
                        void* last_write)
{
    return info_impl<char16_t>(key, cls_len, reserved, sub_keys, max_sub_key_len, max_class_len, values,
                               max_value_name_len, max_value_len, security_descriptor, last_write);
}

LSTATUS RegDeleteValue(HKEY key, const char* name)
{
    return delete_value_impl(key, name16(name));
}
LSTATUS RegDeleteValue(HKEY key, const char16_t* name)
{
    return delete_value_impl(key, name16(name));
}

LSTATUS RegDeleteKey(HKEY key, const char* sub_key)
{
    return delete_key_impl(key, name16(sub_key), false);
}
LSTATUS RegDeleteKey(HKEY key, const char16_t* sub_key)
{
    return delete_key_impl(key, name16(sub_key), false);
}

LSTATUS RegDeleteTree(HKEY key, const char* sub_key)
{
    return delete_key_impl(key, name16(sub_key), true);
}
LSTATUS RegDeleteTree(HKEY key, const char16_t* sub_key)
{
    return delete_key_impl(key, name16(sub_key), true);
}

void registry_reset()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    bool forked = s.pid != ::getpid();
    for (int r = 0; r < kRoots; ++r) {
        if (forked) {
            s.dbs[r].stmts.clear();
            s.dbs[r].db = nullptr;
        } else {
            close_db(s.dbs[r]);
        }
        s.opened[r] = false;
        s.ro[r] = false;
        s.unwritable[r].clear();
    }
    s.pid = ::getpid();
    s.ro_loaded = false;
    s.free_slots.clear();
    for (std::uint32_t i = 0; i < s.slots.size(); ++i) {
        s.slots[i].used = false;
        ++s.slots[i].gen;
        s.free_slots.push_back(i);
    }
}

void registry_close_all()
{
    std::lock_guard<std::mutex> lock(g_state_mu);
    State* s = g_state.load(std::memory_order_relaxed);
    if (!s)
        return;
    {
        std::lock_guard<std::mutex> guard(s->mu);
        if (s->pid == ::getpid()) // a forked child never closes its parent's connections
            for (int r = 0; r < kRoots; ++r) {
                settle_log(s->dbs[r]);
                close_db(s->dbs[r]);
            }
        // Handles of this store must not name keys of the next one.
        for (const Slot& sl : s->slots)
            if (sl.gen >= g_first_gen)
                g_first_gen = sl.gen + 1;
    }
    g_state.store(nullptr, std::memory_order_release);
    delete s;
}

void registry_set_read_only(HKEY root, bool read_only)
{
    int r = root_index(root);
    if (r < 0)
        return;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    load_read_only(s);
    s.ro[r] = read_only;
}

bool registry_read_only(HKEY root)
{
    int r = root_index(root);
    if (r < 0)
        return false;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    load_read_only(s);
    return s.ro[r];
}

std::string registry_dir()
{
    return default_dir();
}

std::string registry_dir_from(const char* dir, const char* xdg, const char* home, const char* account_home)
{
    // A relative folder would put the store wherever the program happens to run: one is passed
    // over as a relative XDG_DATA_HOME is.
    if (dir && dir[0] == '/')
        return dir;
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/kerrova/registry";
    for (const char* h : {home, account_home})
        if (h && h[0] == '/')
            return std::string(h) + "/.local/share/kerrova/registry";
    return {};
}

std::string registry_write_problem(HKEY root)
{
    int r = root_index(root);
    if (r < 0)
        return {};
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    get_db(r);
    return s.unwritable[r];
}

std::string registry_problem()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    std::string all;
    for (const std::string& p : s.problem)
        if (!p.empty())
            all += (all.empty() ? "" : "; ") + p;
    return all;
}

std::string registry_read_problem(HKEY root)
{
    int r = root_index(root);
    if (r < 0)
        return {};
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    if (!s.opened[r]) {
        std::string dir = default_dir();
        struct stat st;
        if (!dir.empty() && ::stat((dir + "/" + kRootFile[r]).c_str(), &st) != 0 && errno == ENOENT)
            return {};
        get_db(r);
    }
    return s.problem[r];
}

std::vector<std::string> registry_take_notes()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    return std::exchange(s.notes, {});
}

HKEY registry_root_from_name(std::string_view name)
{
    auto eq = [&](std::string_view w) {
        if (w.size() != name.size())
            return false;
        for (std::size_t i = 0; i < w.size(); ++i) {
            char a = name[i];
            if (a >= 'a' && a <= 'z')
                a = static_cast<char>(a - 32);
            if (a != w[i])
                return false;
        }
        return true;
    };
    if (eq("HKEY_CURRENT_USER") || eq("HKCU"))
        return HKEY_CURRENT_USER;
    if (eq("HKEY_LOCAL_MACHINE") || eq("HKLM"))
        return HKEY_LOCAL_MACHINE;
    if (eq("HKEY_USERS") || eq("HKU"))
        return HKEY_USERS;
    if (eq("HKEY_CLASSES_ROOT") || eq("HKCR"))
        return HKEY_CLASSES_ROOT;
    return nullptr;
}

const char* registry_root_name(HKEY root)
{
    switch (reinterpret_cast<std::uintptr_t>(root)) {
    case kPredefinedBase:
        return "HKEY_CLASSES_ROOT";
    case kPredefinedBase + 1:
        return "HKEY_CURRENT_USER";
    case kPredefinedBase + 2:
        return "HKEY_LOCAL_MACHINE";
    case kPredefinedBase + 3:
        return "HKEY_USERS";
    default:
        return "";
    }
}

} // namespace plat
