// Database files handed to our code: the registry's store file and a translation memory. The input
// is either the file itself, or SQL that changes a file our code made (rows out of order, loops
// of parents, wrong kinds of values, tables gone), which reaches far more than bytes alone.
// Layout: byte 0 bit 0 registry or memory, bit 1 raw file or SQL; the rest the file or the SQL.
// The SQL runs on its own connection that may not attach, vacuum or run long; the store and the
// memory are each closed and their files removed after every input.
// Properties: registry calls answer a status and a dump of any tree ends; a memory that opens
// answers a search with no more pieces than there is room for.
#include <sqlite3.h>
#include <stdlib.h>
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_dir.h"
#include "fuzz/fuzz_registry.h"
#include "manager/tm/tmapi.h"
#include "platform/registry.h"

extern "C" {
TMHandle TMAPI_OpenTMDb(const char16_t* path);
int TMAPI_CreateTM(const char16_t* path, int sourceLanguage, int targetLanguage);
TMHandle TMAPI_CreateSearch(const char16_t* sourceDb, const char16_t* folder, int sourceLanguage,
                            int targetLanguage);
int TMAPI_Search(TMHandle search, const char16_t* sentence, TMSegment* segments, int* count);
void TMAPI_CloseHandle(TMHandle handle);
int TMAPI_AddSentencePair(TMHandle db, const char16_t* source, const char16_t* target);
int TMAPI_RegisterTM(const char16_t* path, int value, int flags);
}

namespace
{

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

std::u16string Wide(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

void Remove(const std::string& path)
{
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::remove((path + suffix).c_str());
}

int Deny(void*, int action, const char*, const char*, const char*, const char*)
{
    return action == SQLITE_ATTACH || action == SQLITE_DETACH || action == SQLITE_PRAGMA ? SQLITE_DENY
                                                                                         : SQLITE_OK;
}

int Stop(void* steps)
{
    return ++*static_cast<int*>(steps) > 2000; // progress calls of 100 steps each
}

// Runs the SQL on the file; the file stays whatever the statements that ran made of it.
void Apply(const std::string& path, const std::string& sql)
{
    for (size_t i = 0; i + 6 <= sql.size(); ++i)
        if (strncasecmp(sql.c_str() + i, "vacuum", 6) == 0)
            return; // VACUUM INTO writes a file of its own choosing
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        int steps = 0;
        sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
        sqlite3_set_authorizer(db, Deny, nullptr);
        sqlite3_progress_handler(db, 100, Stop, &steps);
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_close_v2(db);
}

void Write(const std::string& path, const std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    Check(f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
    std::fclose(f);
}

void UseRegistry()
{
    using namespace plat;
    std::string problem = registry_problem();
    registry_take_notes();
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, "Software", 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
        char name[256];
        for (DWORD i = 0; i < 64; ++i) {
            DWORD len = sizeof name;
            if (RegEnumKeyEx(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            Check(len < sizeof name);
        }
        BYTE data[512];
        for (DWORD i = 0; i < 64; ++i) {
            DWORD len = sizeof name, type = 0, size = sizeof data;
            LSTATUS rc = RegEnumValue(key, i, name, &len, nullptr, &type, data, &size);
            if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA)
                break;
            Check(len < sizeof name && (rc == ERROR_MORE_DATA || size <= sizeof data));
        }
        DWORD type = 0, size = sizeof data;
        RegQueryValueEx(key, "", nullptr, &type, data, &size);
        DWORD subKeys = 0, values = 0;
        RegQueryInfoKey(key, static_cast<char*>(nullptr), nullptr, nullptr, &subKeys, nullptr, nullptr,
                        &values, nullptr, nullptr, nullptr, nullptr);
        const char text[] = "value";
        RegSetValueEx(key, "Fuzz", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
        HKEY child = nullptr;
        if (RegCreateKeyEx(key, "Kerrova\\VYR\\Systems", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child,
                           nullptr) == ERROR_SUCCESS)
            RegCloseKey(child);
        RegCloseKey(key);
    }
    std::string dump;
    reg_dump_text(HKEY_CURRENT_USER, "", dump);
    reg_import_text("[HKEY_CURRENT_USER\\Software\\Kerrova]\n\"A\" = sz:\"b\"\n", nullptr);
    RegDeleteTree(HKEY_CURRENT_USER, "Software");
    (void)problem;
}

void UseMemory(const std::string& path, const std::string& sentence)
{
    std::u16string file = Wide(path);
    TMAPI_RegisterTM(file.c_str(), 1, 0);
    if (TMHandle db = TMAPI_OpenTMDb(file.c_str())) {
        TMAPI_AddSentencePair(db, u"one two", u"ek do");
        TMAPI_CloseHandle(db);
    }
    for (int source : {32, 1, 9}) {
        TMHandle search = TMAPI_CreateSearch(file.c_str(), u"", source, 9);
        if (!search)
            continue;
        TMSegment segments[TM_SEGMENTS_MAX];
        int count = TM_SEGMENTS_MAX;
        std::u16string wide(sentence.begin(), sentence.end());
        if (TMAPI_Search(search, wide.c_str(), segments, &count))
            Check(count >= 0 && count <= TM_SEGMENTS_MAX);
        TMAPI_CloseHandle(search);
    }
    TMAPI_RegisterTM(file.c_str(), 0, 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_private_registry();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 64 * 1024)
        return 0;
    static const std::string dir = fuzz_dir();
    const bool memory = data[0] & 1, sql = data[0] & 2;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);

    if (!memory) {
        const std::string file = dir + "/registry/HKEY_CURRENT_USER.db";
        plat::registry_reset();
        Remove(file);
        if (sql) {
            plat::HKEY made = nullptr; // the store makes its file on first use
            if (plat::RegOpenKeyEx(plat::HKEY_CURRENT_USER, "Software", 0, plat::KEY_READ, &made) ==
                plat::ERROR_SUCCESS)
                plat::RegCloseKey(made);
            plat::registry_reset();
            Apply(file, rest);
        } else {
            Write(file, rest);
        }
        UseRegistry();
        plat::registry_reset();
        // An empty store file is kept aside under a name of its own.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir + "/registry", ec))
            if (e.path().filename().string().rfind("HKEY_CURRENT_USER.db", 0) == 0)
                std::filesystem::remove(e.path(), ec);
    } else {
        const std::string file = dir + "/memory.tm";
        Remove(file);
        if (sql) {
            Check(TMAPI_CreateTM(Wide(file).c_str(), 32, 9) == 0);
            Apply(file, rest);
        } else {
            Write(file, rest);
        }
        UseMemory(file, rest.substr(0, 200));
        Remove(file);
        plat::RegDeleteTree(plat::HKEY_CURRENT_USER, "Software");
    }
    return 0;
}
