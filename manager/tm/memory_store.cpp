// KerrovaTM2: a small translation memory over SQLite for the engine manager's memory passes.
//
// A memory is one database file for one language pair: the table "memory" names the pair, the
// table "pairs" holds source texts and their stored translations. Registering a file makes it the
// default memory of its pair (registry key Software\Kerrova\TM\Pairs\<source>-<target>). A search
// finds the stored source texts that occur in a sentence as whole words, longest first; the rest
// of the sentence comes back as plain pieces.
//
// Built with TM_WITHOUT_ADD_PAIR it lacks TMAPI_AddSentencePair; with TM_ONLY_REGISTER it exports
// TMAPI_RegisterTM alone; with TM_FILL_PATH_BUFFERS its default pair fills every buffer to the brim
// without a terminator (test doubles of partial or careless libraries).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "manager/text/carry.h"
#include "manager/text/urdu_spelling.h"
#include "manager/tm/tmapi.h"
#include "platform/codepage.h"
#include "platform/codepage_bestfit.h"
#include "platform/registry.h"

#define TM_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{

using U16 = std::u16string;

const char* const kPairsKey = "Software\\Kerrova\\TM\\Pairs";

struct Phrase {
    U16 key; // the source text as fitted to the language's code page
    U16 translation;
};

struct Handle {
    enum Kind { database, search };
    explicit Handle(Kind k) : kind(k) {}
    Kind kind;
    sqlite3* db = nullptr;
    int sourceLanguage = 0, targetLanguage = 0;
    unsigned fitPage = 0;        // the code page whose stand-ins keys and sentences are compared in
    std::vector<Phrase> phrases; // a search's source texts, longest first
    std::vector<U16> pieces;     // texts of the last search
};

// Languages of the Arabic script: the manager hands their text to the memory after a trip through
// windows-1256, where Urdu ی is ي and ۔ is '.', so a stored ی must find that ي.
[[maybe_unused]] unsigned FitPage(int language)
{
    switch (language) {
    case 0x01: // Arabic
    case 0x20: // Urdu
    case 0x29: // Farsi
    case 0x59: // Sindhi
    case 0x63: // Pashto
        return 1256;
    default:
        return 0;
    }
}

[[maybe_unused]] U16 Fitted(unsigned page, U16 text)
{
    if (page)
        plat::apply_best_fit(page, text);
    return text;
}

// A stored Urdu text as the road hands the memory its sentences: without what the engine's page
// lacks, which goes round the engine (carry.h), and in the dictionary's spelling, so that a sentence
// stored in another spelling of its words, or with an emoji, is still found.
[[maybe_unused]] U16 KeyOf(int language, unsigned page, U16 text)
{
    if (language == 0x20) {
        std::string utf8 = plat::utf16_to_utf8(text);
        kvtext::CarriedText().Lift(utf8, "UTF-8", "WINDOWS-1256");
        kvtext::StandardUrduSpelling(utf8);
        text = plat::utf8_to_utf16(utf8);
    }
    return Fitted(page, std::move(text));
}

// This library carries its own copy of the registry store, which goes with the library.
struct StoreLifetime {
    ~StoreLifetime() { plat::registry_close_all(); }
} g_store;

std::mutex g_lock;
std::set<Handle*> g_handles; // live handles; anything else is refused

[[maybe_unused]] bool Live(void* h)
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_handles.count(static_cast<Handle*>(h)) != 0;
}

[[maybe_unused]] Handle* Keep(Handle* h)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_handles.insert(h);
    return h;
}

std::string Narrow(const char16_t* s)
{
    return s ? plat::utf16_to_utf8(s) : std::string();
}

// The path from the root, its folder's links and dots resolved; the file's own name stays as given.
std::string Absolute(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    char* real = ::realpath(folder.c_str(), nullptr);
    if (!real)
        return path;
    std::string out = real;
    std::free(real);
    return (out == "/" ? "" : out) + "/" + path.substr(slash == std::string::npos ? 0 : slash + 1);
}

void Close(sqlite3* db)
{
    if (db)
        sqlite3_close_v2(db);
}

// How long a connection waits for another's lock before it gives up: a writer's transaction is
// short, so a reader or a second writer waits for it rather than failing.
constexpr int kBusyMs = 10000;

enum class PairRead { ok, notMemory, unreadable };

// The file's language pair. A file that is no memory differs from one that cannot be read now
// (locked past the wait, damaged): only the first may be made into a memory.
PairRead ReadPair(sqlite3* db, int& source, int& target)
{
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT source_language, target_language FROM memory", -1, &st, nullptr);
    PairRead result = PairRead::unreadable;
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
            source = sqlite3_column_int(st, 0);
            target = sqlite3_column_int(st, 1);
            result = PairRead::ok;
        } else if (rc == SQLITE_DONE) {
            result = PairRead::notMemory;
        }
    } else if (rc == SQLITE_ERROR) {
        result = PairRead::notMemory; // no such table
    }
    sqlite3_finalize(st);
    return result;
}

sqlite3* Connect(const std::string& file, int flags)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        Close(db);
        return nullptr;
    }
    // Before the first statement: every statement of this connection waits for a writer's lock.
    sqlite3_busy_timeout(db, kBusyMs);
    return db;
}

sqlite3* OpenMemory(const char16_t* path, bool write, int& source, int& target)
{
    std::string file = Narrow(path);
    if (file.empty())
        return nullptr;
    sqlite3* db = Connect(file, write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY);
    if (!db || ReadPair(db, source, target) != PairRead::ok) {
        Close(db);
        return nullptr;
    }
    return db;
}

bool IsWordUnit(char16_t u)
{
    if (u < 0x80)
        return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' ||
               u == '\'';
    if (u == 0x060C || u == 0x061B || u == 0x061F || u == 0x06D4 || (u >= 0x2000 && u <= 0x206F) ||
        u == 0x3000 || u == 0x3002)
        return false;
    return true;
}

bool IsBlank(char16_t u)
{
    return u == ' ' || u == '\t' || u == '\r' || u == '\n';
}

[[maybe_unused]] U16 Trimmed(const char16_t* s)
{
    U16 t = s ? U16(s) : U16();
    size_t b = 0, e = t.size();
    while (b < e && IsBlank(t[b]))
        ++b;
    while (e > b && IsBlank(t[e - 1]))
        --e;
    return t.substr(b, e - b);
}

[[maybe_unused]] bool CopyOut(const std::string& text, char16_t* buffer, int size)
{
    U16 wide = plat::utf8_to_utf16(text);
    if (!buffer || size <= 0 || wide.size() + 1 > static_cast<size_t>(size))
        return false;
    std::memcpy(buffer, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    return true;
}

std::string PairKey(int source, int target)
{
    return std::string(kPairsKey) + "\\" + std::to_string(source) + "-" + std::to_string(target);
}

std::string ReadString(plat::HKEY key, const char* name)
{
    plat::DWORD type = 0, size = 0;
    if (plat::RegQueryValueEx(key, name, nullptr, &type, nullptr, &size) != plat::ERROR_SUCCESS ||
        type != plat::REG_SZ)
        return {};
    std::string data(size, '\0');
    if (plat::RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<plat::BYTE*>(data.data()), &size) !=
        plat::ERROR_SUCCESS)
        return {};
    data.resize(std::min<size_t>(size, data.size()));
    while (!data.empty() && data.back() == '\0')
        data.pop_back();
    return data;
}

bool WriteString(plat::HKEY key, const char* name, const std::string& value)
{
    return plat::RegSetValueEx(key, name, 0, plat::REG_SZ, reinterpret_cast<const plat::BYTE*>(value.c_str()),
                               static_cast<plat::DWORD>(value.size() + 1)) == plat::ERROR_SUCCESS;
}

int RegisterPair(const std::string& name, const std::string& sourceDb, const std::string& targetDb,
                 int source, int target)
{
    plat::HKEY key = nullptr;
    if (plat::RegCreateKeyEx(plat::HKEY_CURRENT_USER, PairKey(source, target).c_str(), 0, nullptr,
                             plat::REG_OPTION_NON_VOLATILE, plat::KEY_ALL_ACCESS, nullptr, &key,
                             nullptr) != plat::ERROR_SUCCESS)
        return -2;
    bool ok = WriteString(key, "Name", name) && WriteString(key, "SourceDb", sourceDb) &&
              WriteString(key, "TargetDb", targetDb);
    plat::RegCloseKey(key);
    return ok ? 0 : -2;
}

// The pieces of a sentence: stored source texts as whole words, longest first; plain text between.
// Keys and sentence are compared in their fitted forms; pieces are cut from the sentence as given.
[[maybe_unused]] void Segment(Handle& h, const U16& s, TMSegment* segments, int* count)
{
    struct Piece {
        size_t at, length;
        const U16* translation; // null: plain
    };
    const U16 fitted = Fitted(h.fitPage, s);
    std::vector<Piece> pieces;
    size_t plainStart = 0;
    for (size_t i = 0; i < s.size();) {
        bool startOk = i == 0 || !IsWordUnit(s[i - 1]) || !IsWordUnit(s[i]);
        const Phrase* hit = nullptr;
        if (startOk && !IsBlank(s[i]))
            for (const auto& p : h.phrases) {
                size_t end = i + p.key.size();
                if (end <= s.size() && fitted.compare(i, p.key.size(), p.key) == 0 &&
                    (end == s.size() || !IsWordUnit(s[end]) || !IsWordUnit(s[end - 1]))) {
                    hit = &p;
                    break;
                }
            }
        if (!hit) {
            ++i;
            continue;
        }
        if (i > plainStart)
            pieces.push_back({plainStart, i - plainStart, nullptr});
        pieces.push_back({i, hit->key.size(), &hit->translation});
        i += hit->key.size();
        plainStart = i;
    }
    if (plainStart < s.size())
        pieces.push_back({plainStart, s.size() - plainStart, nullptr});

    // Blanks next to a match belong to it: the caller puts its own spacing around matches.
    std::vector<Piece> kept;
    for (size_t k = 0; k < pieces.size(); ++k) {
        const Piece& p = pieces[k];
        bool blank = !p.translation && std::all_of(s.begin() + p.at, s.begin() + p.at + p.length, IsBlank);
        bool nextToMatch =
            (k > 0 && pieces[k - 1].translation) || (k + 1 < pieces.size() && pieces[k + 1].translation);
        if (blank && nextToMatch)
            continue;
        kept.push_back(p);
    }

    int room = std::max(*count, 0);
    h.pieces.clear();
    int n = 0;
    for (size_t k = 0; k < kept.size() && n < room; ++k, ++n) {
        const Piece& p = kept[k];
        if (n == room - 1 && k + 1 < kept.size()) {
            // No room left: the rest of the sentence is one plain piece.
            h.pieces.push_back(s.substr(p.at));
            segments[n] = {TM_SEGMENT_PLAIN, static_cast<int32_t>(p.at),
                           static_cast<int32_t>(s.size() - p.at), nullptr};
            ++n;
            break;
        }
        h.pieces.push_back(p.translation ? *p.translation : s.substr(p.at, p.length));
        segments[n] = {p.translation ? 1 : TM_SEGMENT_PLAIN, static_cast<int32_t>(p.at),
                       static_cast<int32_t>(p.length), nullptr};
    }
    for (int k = 0; k < n; ++k)
        segments[k].text = h.pieces[k].c_str();
    *count = n;
}

} // namespace

TM_EXPORT int TMAPI_RegisterTM(const char16_t* path, int value, int)
{
    int source = 0, target = 0;
    sqlite3* db = OpenMemory(path, false, source, target);
    if (!db)
        return -1;
    Close(db);
    // A translation runs from any folder: a path relative to this one would be read from there.
    std::string file = Absolute(Narrow(path));
    if (value)
        return RegisterPair(file.substr(file.find_last_of('/') + 1), file, file, source, target);
    // Withdrawn: the pair forgets it when it is its default.
    plat::HKEY key = nullptr;
    if (plat::RegOpenKeyEx(plat::HKEY_CURRENT_USER, PairKey(source, target).c_str(), 0, plat::KEY_READ,
                           &key) != plat::ERROR_SUCCESS)
        return 0;
    bool ours = ReadString(key, "SourceDb") == file;
    plat::RegCloseKey(key);
    if (ours &&
        plat::RegDeleteTree(plat::HKEY_CURRENT_USER, PairKey(source, target).c_str()) != plat::ERROR_SUCCESS)
        return -2;
    return 0;
}

#ifndef TM_ONLY_REGISTER

TM_EXPORT TMHandle TMAPI_OpenTMDb(const char16_t* path)
{
    auto* h = new Handle(Handle::database);
    h->db = OpenMemory(path, true, h->sourceLanguage, h->targetLanguage);
    if (!h->db) {
        delete h;
        return nullptr;
    }
    return Keep(h);
}

TM_EXPORT int TMAPI_CreateTM(const char16_t* path, int sourceLanguage, int targetLanguage)
{
    std::string file = Narrow(path);
    sqlite3* db = file.empty() ? nullptr : Connect(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!db)
        return -1;
    // The check and the creation are one write transaction, so two callers making the same
    // memory at once see one another's tables rather than racing to create them.
    int rc = -1;
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
        int source = 0, target = 0;
        switch (ReadPair(db, source, target)) {
        case PairRead::ok:
            rc = source == sourceLanguage && target == targetLanguage ? 0 : -2;
            break;
        case PairRead::notMemory: {
            std::string sql =
                "CREATE TABLE IF NOT EXISTS memory(source_language INTEGER NOT NULL, "
                "target_language INTEGER NOT NULL);"
                "CREATE TABLE IF NOT EXISTS pairs(source TEXT PRIMARY KEY, target TEXT NOT NULL);"
                "DELETE FROM memory;"
                "INSERT INTO memory VALUES(" +
                std::to_string(sourceLanguage) + "," + std::to_string(targetLanguage) + ");";
            rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : -1;
            break;
        }
        case PairRead::unreadable:
            break;
        }
        if (sqlite3_exec(db, rc == 0 ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK)
            rc = rc == 0 ? -1 : rc;
    }
    Close(db);
    return rc;
}

TM_EXPORT TMHandle TMAPI_CreateSearch(const char16_t* sourceDb, const char16_t*, int sourceLanguage,
                                      int targetLanguage)
{
    int source = 0, target = 0;
    sqlite3* db = OpenMemory(sourceDb, false, source, target);
    if (!db)
        return nullptr;
    if (source != sourceLanguage || target != targetLanguage) {
        Close(db);
        return nullptr;
    }
    auto* h = new Handle(Handle::search);
    h->sourceLanguage = source;
    h->targetLanguage = target;
    h->fitPage = FitPage(source & 0x3ff);
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT source, target FROM pairs", -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            auto text = [&](int column) {
                const void* p = sqlite3_column_text16(st, column);
                int bytes = sqlite3_column_bytes16(st, column);
                return p ? U16(static_cast<const char16_t*>(p), static_cast<size_t>(bytes) / 2) : U16();
            };
            U16 s = text(0), t = text(1);
            if (!s.empty())
                h->phrases.push_back({KeyOf(source & 0x3ff, h->fitPage, std::move(s)), std::move(t)});
        }
    }
    sqlite3_finalize(st);
    Close(db);
    if (rc != SQLITE_DONE) {
        // Half a memory would translate some stored sentences and silently miss others.
        delete h;
        return nullptr;
    }
    std::stable_sort(h->phrases.begin(), h->phrases.end(),
                     [](const Phrase& a, const Phrase& b) { return a.key.size() > b.key.size(); });
    return Keep(h);
}

TM_EXPORT int TMAPI_Search(TMHandle search, const char16_t* sentence, TMSegment* segments, int* count)
{
    if (!Live(search) || !sentence || !segments || !count)
        return 0;
    Handle& h = *static_cast<Handle*>(search);
    if (h.kind != Handle::search)
        return 0;
    Segment(h, U16(sentence), segments, count);
    return 1;
}

TM_EXPORT int TMAPI_SearchA(TMHandle search, const char* sentence, TMSegment* segments, int* count)
{
    if (!sentence)
        return 0;
    U16 wide = plat::utf8_to_utf16(sentence);
    return TMAPI_Search(search, wide.c_str(), segments, count);
}

TM_EXPORT void TMAPI_CloseHandle(TMHandle handle)
{
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (!g_handles.erase(static_cast<Handle*>(handle)))
            return;
    }
    auto* h = static_cast<Handle*>(handle);
    Close(h->db);
    delete h;
}

TM_EXPORT int TMAPI_GetDefaultTMPair(int sourceLanguage, int targetLanguage, char16_t* name, int nameSize,
                                     char16_t* sourceDb, int sourceDbSize, char16_t* targetDb,
                                     int targetDbSize)
{
#ifdef TM_FILL_PATH_BUFFERS
    (void)sourceLanguage;
    (void)targetLanguage;
    for (auto [buffer, size] :
         {std::pair{name, nameSize}, {sourceDb, sourceDbSize}, {targetDb, targetDbSize}})
        std::fill(buffer, buffer + size, u'p');
    return 0;
#endif
    plat::HKEY key = nullptr;
    if (plat::RegOpenKeyEx(plat::HKEY_CURRENT_USER, PairKey(sourceLanguage, targetLanguage).c_str(), 0,
                           plat::KEY_READ, &key) != plat::ERROR_SUCCESS)
        return -1;
    std::string n = ReadString(key, "Name"), s = ReadString(key, "SourceDb"), t = ReadString(key, "TargetDb");
    plat::RegCloseKey(key);
    if (s.empty() || t.empty())
        return -1;
    // A path that does not fit is refused rather than cut.
    if (!CopyOut(n, name, nameSize) || !CopyOut(s, sourceDb, sourceDbSize) ||
        !CopyOut(t, targetDb, targetDbSize))
        return -2;
    return 0;
}

TM_EXPORT int TMAPI_RegisterTMPair(const char16_t* name, const char16_t* sourceDb, const char16_t* targetDb,
                                   int sourceLanguage, int targetLanguage)
{
    if (!sourceDb || !targetDb)
        return -1;
    return RegisterPair(Narrow(name), Narrow(sourceDb), Narrow(targetDb), sourceLanguage, targetLanguage);
}

#ifndef TM_WITHOUT_ADD_PAIR
TM_EXPORT int TMAPI_AddSentencePair(TMHandle db, const char16_t* source, const char16_t* target)
{
    if (!Live(db) || !source || !target)
        return -1;
    Handle& h = *static_cast<Handle*>(db);
    if (h.kind != Handle::database)
        return -1;
    U16 s = Trimmed(source), t = Trimmed(target);
    // Each line is looked up alone: a source over two lines would never be found, and an empty
    // translation would put a blank where the sentence was.
    if (s.empty() || t.empty() || s.find_first_of(u"\r\n") != U16::npos)
        return -1;
    if (t.size() > TM_TEXT_UNITS_MAX)
        return -3;
    sqlite3_stmt* st = nullptr;
    int rc = -1;
    if (sqlite3_prepare_v2(h.db, "INSERT OR REPLACE INTO pairs(source, target) VALUES(?1, ?2)", -1, &st,
                           nullptr) == SQLITE_OK) {
        sqlite3_bind_text16(st, 1, s.data(), static_cast<int>(s.size() * 2), SQLITE_TRANSIENT);
        sqlite3_bind_text16(st, 2, t.data(), static_cast<int>(t.size() * 2), SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_DONE)
            rc = 0;
    }
    sqlite3_finalize(st);
    return rc;
}
#endif

#endif
