/*
 * Exercises the registry API in one process through the fixture's registry: values written narrow
 * or UTF-16 and read back both ways, caller-sized buffers, name case, enumeration order, standard
 * keys, errors for bad paths and handles, deletion, access rights, read-only roots and volatile
 * keys. Tests that need the store reopened from disk call registry_reset() after changing its file
 * or the KERROVA_BOOT_ID or KERROVA_REGISTRY_READONLY variables. The helpers wrap the wide query
 * and both enumerations so tests compare whole byte strings and name lists. The RegistryFolder
 * tests check how registry_dir_from picks a folder and that, with none known, nothing is made.
 */
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/tests/registry_fixture.h"

using namespace plat;

namespace
{

// A UTF-16 literal's units as bytes, embedded NULs included (the literal's own NUL left out).
template <std::size_t N> std::string bytes16(const char16_t (&s)[N])
{
    // N - 1 drops the literal's own terminator and each unit is two bytes in host order: u"abc\0"
    // has N = 5, so the result is 8 bytes, the embedded NUL included.
    return std::string(reinterpret_cast<const char*>(s), (N - 1) * 2);
}

// Wide counterpart of the fixture's get: a size-only query, then a data query through the char16_t
// overload, returning the bytes a wide reader sees; unlike get it keeps the first size and
// discards the type.
std::string get16(HKEY h, const char16_t* name)
{
    DWORD size = 0, type = 0;
    if (RegQueryValueEx(h, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return "<missing>";
    std::string out(size, '\0');
    if (RegQueryValueEx(h, name, nullptr, &type, reinterpret_cast<BYTE*>(out.data()), &size) != ERROR_SUCCESS)
        return "<missing>";
    return out;
}

std::vector<std::string> subkeys(HKEY h)
{
    std::vector<std::string> out;
    char name[256];
    // Indexes from 0 until a call fails; a failure other than ERROR_NO_MORE_ITEMS is recorded as a
    // test failure and also ends the list.
    for (DWORD i = 0;; ++i) {
        // len is in/out, so it is reset to the buffer size each round; on success it holds the
        // name's length, which is used instead of a NUL search.
        DWORD len = sizeof name;
        LSTATUS rc = RegEnumKeyEx(h, i, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) {
            EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
            break;
        }
        out.emplace_back(name, len);
    }
    return out;
}

// Same loop as subkeys over values; the unnamed default value appears as an empty string.
std::vector<std::string> value_names(HKEY h)
{
    std::vector<std::string> out;
    char name[256];
    for (DWORD i = 0;; ++i) {
        DWORD len = sizeof name;
        LSTATUS rc = RegEnumValue(h, i, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) {
            EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
            break;
        }
        out.emplace_back(name, len);
    }
    return out;
}

} // namespace

// Each row writes a value in one form and reads it back in both.
TEST_F(RegistryTest, ValuesReadBackInBothForms)
{
    // written goes to the narrow or wide setter as write_wide says; narrow and wide are the exact
    // bytes expected back from get and get16, and what labels the trace.
    struct Row {
        const char* what;
        DWORD type;
        bool write_wide;
        std::string written;
        std::string narrow;
        std::string wide;
    };
    // An embedded NUL and high bytes show that REG_BINARY passes through unchanged in both forms.
    const std::string bin("\x01\x00\xff\x80", 4);
    // Text types change size between forms: "a\0bc\0\0" is 6 narrow bytes and 12 wide, and the
    // empty REG_SZ stays empty with no terminator added; REG_DWORD and REG_BINARY come back byte
    // for byte either way.
    const Row rows[] = {
        {"sz narrow", REG_SZ, false, std::string("abc\0", 4), std::string("abc\0", 4), bytes16(u"abc\0")},
        {"sz wide", REG_SZ, true, bytes16(u"abc\0"), std::string("abc\0", 4), bytes16(u"abc\0")},
        {"sz of size 0", REG_SZ, false, "", "", ""},
        {"sz non-ascii", REG_SZ, false, std::string("\xc3\x9cn\xd8\xb9\0", 6),
         std::string("\xc3\x9cn\xd8\xb9\0", 6), bytes16(u"\u00dcn\u0639\0")},
        // Malformed text converts as the code page layer converts it: one U+FFFD per broken
        // sequence, a lone surrogate as U+FFFD.
        {"sz cut sequence", REG_SZ, false, std::string("\xe2\x82x\0", 4), std::string("\xe2\x82x\0", 4),
         bytes16(u"\uFFFDx\0")},
        {"sz lone surrogate", REG_SZ, true,
         bytes16(u"\xD800"
                 u"a\0"),
         std::string("\xef\xbf\xbd"
                     "a\0",
                     5),
         bytes16(u"\xD800"
                 u"a\0")},
        {"expand", REG_EXPAND_SZ, false, std::string("%P%\0", 4), std::string("%P%\0", 4), bytes16(u"%P%\0")},
        {"multi", REG_MULTI_SZ, true, bytes16(u"a\0bc\0\0"), std::string("a\0bc\0\0", 6),
         bytes16(u"a\0bc\0\0")},
        {"dword", REG_DWORD, false, std::string("\x2a\0\0\0", 4), std::string("\x2a\0\0\0", 4),
         std::string("\x2a\0\0\0", 4)},
        {"binary is not converted", REG_BINARY, true, bin, bin, bin},
    };
    // Every row overwrites the same value "v" on one open key, so each read sees only that row's
    // write.
    HKEY h = create(HKEY_CURRENT_USER, "Software\\Values");
    for (const Row& r : rows) {
        // Attaches r.what to every failure inside this iteration.
        SCOPED_TRACE(r.what);
        const BYTE* data = reinterpret_cast<const BYTE*>(r.written.data());
        DWORD size = static_cast<DWORD>(r.written.size());
        // ASSERT ends the loop on a failed write, since the reads after it would only compare
        // against the previous row's value.
        ASSERT_EQ(r.write_wide ? RegSetValueEx(h, u"v", 0, r.type, data, size)
                               : RegSetValueEx(h, "v", 0, r.type, data, size),
                  ERROR_SUCCESS);
        // Zeroed so the check below sees the type the narrow query reported.
        DWORD type = 0;
        EXPECT_EQ(get(h, "v", &type), r.narrow);
        EXPECT_EQ(type, r.type);
        EXPECT_EQ(get16(h, u"v"), r.wide);
    }
    RegCloseKey(h);
}

TEST_F(RegistryTest, QueryWithCallersBuffer)
{
    HKEY h = create(HKEY_CURRENT_USER, "Software\\Q");
    ASSERT_EQ(set(h, "Name", REG_SZ, sz("hello")), ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    // A null data pointer asks for the size only: 6, five letters plus the NUL that sz added.
    ASSERT_EQ(RegQueryValueEx(h, "Name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(type, REG_SZ);

    // Prefilled with 'x' to show that a too-small buffer is left untouched while size is set to
    // the 6 bytes needed.
    char small[3] = {'x', 'x', 'x'};
    size = sizeof small;
    EXPECT_EQ(RegQueryValueEx(h, "Name", nullptr, &type, reinterpret_cast<BYTE*>(small), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(std::string(small, 3), "xxx");

    // Exactly 6 bytes is enough, and the stored NUL makes EXPECT_STREQ valid.
    char exact[6];
    size = sizeof exact;
    EXPECT_EQ(RegQueryValueEx(h, "Name", nullptr, &type, reinterpret_cast<BYTE*>(exact), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(exact, "hello");

    EXPECT_EQ(RegQueryValueEx(h, "Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // A data buffer without a size pointer is refused rather than read into.
    EXPECT_EQ(RegQueryValueEx(h, "Name", nullptr, &type, reinterpret_cast<BYTE*>(exact), nullptr),
              ERROR_INVALID_PARAMETER);

    // The unnamed default value: nullptr and "" are the same name.
    ASSERT_EQ(RegSetValueEx(h, static_cast<const char*>(nullptr), 0, REG_BINARY,
                            reinterpret_cast<const BYTE*>("\x04\x00\x00\x00"), 4),
              ERROR_SUCCESS);
    // Reading the name "" finds the value written under nullptr.
    EXPECT_EQ(get(h, ""), std::string("\x04\0\0\0", 4));
    RegCloseKey(h);
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirCase)
{
    HKEY h = create(HKEY_CURRENT_USER, "Software\\Kerrova\\VYR");
    ASSERT_EQ(set(h, "WindowOps", REG_DWORD, std::string("\1\0\0\0", 4)), ERROR_SUCCESS);
    RegCloseKey(h);

    HKEY same = nullptr;
    DWORD disp = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "software\\kerrova\\Vyr", 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &same, &disp),
              ERROR_SUCCESS);
    // The existing key is opened although the path differs in case, so no second key is made.
    EXPECT_EQ(disp, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    EXPECT_EQ(get(same, "WINDOWOPS"), std::string("\1\0\0\0", 4));
    // Writing "windowops" replaces the value, type included, instead of adding one; the stored
    // name keeps its first spelling, as value_names shows. "\2" makes a one-byte string.
    ASSERT_EQ(set(same, "windowops", REG_BINARY, "\2"), ERROR_SUCCESS);
    EXPECT_EQ(get(same, "WindowOps"), "\2");
    EXPECT_EQ(value_names(same), std::vector<std::string>{"WindowOps"});
    RegCloseKey(same);

    HKEY parent = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\KERROVA", 0, KEY_READ, &parent), ERROR_SUCCESS);
    // The key keeps the case it was created with, not the case of the later lookups.
    EXPECT_EQ(subkeys(parent), std::vector<std::string>{"VYR"});
    RegCloseKey(parent);

    // Letters beyond ASCII fold too.
    HKEY a = create(HKEY_CURRENT_USER, "Software\\\xc3\x84rger\\\xd0\x94\xd0\xbe\xd0\xbc");
    HKEY b = nullptr;
    EXPECT_EQ(
        RegOpenKeyEx(HKEY_CURRENT_USER, "software\\\xc3\xa4RGER\\\xd0\xb4\xd0\x9e\xd0\x9c", 0, KEY_READ, &b),
        ERROR_SUCCESS);
    RegCloseKey(a);
    RegCloseKey(b);
}

TEST_F(RegistryTest, EnumerationIsSortedAndIndexed)
{
    HKEY h = create(HKEY_CURRENT_USER, "Software\\Enum");
    // Inserted out of order so sorting shows: compared upper-cased, 'B' (0x42) sorts before '_'
    // (0x5F), whereas lower-case 'b' (0x62) would sort after it, so "AB" precedes "A_".
    for (const char* k : {"b", "A_", "AB", "0x0109", "c"})
        RegCloseKey(create(h, k));
    for (const char* v : {"zeta", "Alpha", "", "beta"})
        ASSERT_EQ(set(h, v, REG_SZ, sz(v)), ERROR_SUCCESS);
    // Upper-cased order: '_' sorts after the letters.
    EXPECT_EQ(subkeys(h), (std::vector<std::string>{"0x0109", "AB", "A_", "b", "c"}));
    // The unnamed value sorts first, and "Alpha" before "beta" shows the order ignores case.
    EXPECT_EQ(value_names(h), (std::vector<std::string>{"", "Alpha", "beta", "zeta"}));

    char name[3];
    // len counts bytes with the NUL: "0x0109" needs 7 and the buffer holds 3.
    DWORD len = sizeof name; // "0x0109" does not fit
    EXPECT_EQ(RegEnumKeyEx(h, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    // len must be reset after the failed call before the buffer is used again.
    len = sizeof name;
    EXPECT_EQ(RegEnumKeyEx(h, 1, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    // On success len is 2, the name without its NUL, though the buffer holds the terminator too.
    EXPECT_EQ(len, 2u);
    EXPECT_STREQ(name, "AB");

    // Enumerated value data comes with the name.
    char vname[16];
    char data[16];
    DWORD vlen = sizeof vname, dlen = sizeof data, type = 0;
    // Index 2 of the sorted values "", "Alpha", "beta", "zeta" is "beta".
    ASSERT_EQ(RegEnumValue(h, 2, vname, &vlen, nullptr, &type, reinterpret_cast<BYTE*>(data), &dlen),
              ERROR_SUCCESS);
    EXPECT_STREQ(vname, "beta");
    EXPECT_EQ(std::string(data, dlen), sz("beta"));
    // A 2-byte data buffer for "beta" plus NUL: ERROR_MORE_DATA, and dlen is set to the 5 needed.
    dlen = 2;
    vlen = sizeof vname;
    EXPECT_EQ(RegEnumValue(h, 2, vname, &vlen, nullptr, &type, reinterpret_cast<BYTE*>(data), &dlen),
              ERROR_MORE_DATA);
    EXPECT_EQ(dlen, 5u);

    char16_t wname[8];
    DWORD wlen = 8;
    // Wide enumeration; index 4 is "c", and wlen comes back in char16_t units.
    ASSERT_EQ(RegEnumKeyEx(h, 4, wname, &wlen, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(wname, wlen), u"c");

    DWORD nkeys = 0, nvalues = 0, maxkey = 0, maxname = 0, maxdata = 0;
    ASSERT_EQ(RegQueryInfoKey(h, static_cast<char*>(nullptr), nullptr, nullptr, &nkeys, &maxkey, nullptr,
                              &nvalues, &maxname, &maxdata, nullptr, nullptr),
              ERROR_SUCCESS);
    // maxkey 6 is "0x0109"; maxname 5 is "Alpha"; maxdata 6 is "Alpha" plus NUL, since "beta" and
    // "zeta" give 5 and "" gives 1. Names are counted without the NUL, data with it.
    EXPECT_EQ(nkeys, 5u);
    EXPECT_EQ(maxkey, 6u);
    EXPECT_EQ(nvalues, 4u);
    EXPECT_EQ(maxname, 5u);
    EXPECT_EQ(maxdata, 6u);
    RegCloseKey(h);
}

TEST_F(RegistryTest, FreshStoreHoldsTheStandardKeys)
{
    const struct {
        HKEY root;
        const char* path;
    } keys[] = {{HKEY_CURRENT_USER, "Software"},
                {HKEY_LOCAL_MACHINE, "Software\\Classes"},
                {HKEY_USERS, ".DEFAULT\\Software"},
                {HKEY_CLASSES_ROOT, nullptr}};
    for (const auto& k : keys) {
        HKEY h = nullptr;
        // For HKEY_CLASSES_ROOT the path is nullptr, which opens the root itself.
        EXPECT_EQ(RegOpenKeyEx(k.root, k.path, 0, KEY_READ, &h), ERROR_SUCCESS) << (k.path ? k.path : "HKCR");
        RegCloseKey(h);
    }
    // HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\Software\Classes.
    HKEY clsid = create(HKEY_CLASSES_ROOT, "CLSID\\{0C70A17E}");
    ASSERT_EQ(set(clsid, "", REG_SZ, sz("Telvane Class")), ERROR_SUCCESS);
    HKEY via_machine = nullptr;
    ASSERT_EQ(
        RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Classes\\clsid\\{0c70a17e}", 0, KEY_READ, &via_machine),
        ERROR_SUCCESS);
    // A nullptr name reads the default value written under "".
    EXPECT_EQ(get(via_machine, nullptr), sz("Telvane Class"));
    RegCloseKey(clsid);
    RegCloseKey(via_machine);
}

TEST_F(RegistryTest, BadPathsAndHandles)
{
    HKEY h = nullptr;
    // Leading, trailing and doubled backslashes each make an empty path component, and both open
    // and create refuse them.
    for (const char* bad : {"\\Software", "Software\\", "Software\\\\X"}) {
        EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, bad, 0, KEY_READ, &h), ERROR_BAD_PATHNAME) << bad;
        EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, bad, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
                  ERROR_BAD_PATHNAME)
            << bad;
    }
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Missing", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
    // The out-handle is null after the failed open.
    EXPECT_EQ(h, nullptr);
    // A 256-character name is refused as an invalid parameter rather than as a bad path.
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, std::string(256, 'k').c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &h, nullptr),
              ERROR_INVALID_PARAMETER);

    HKEY k = create(HKEY_CURRENT_USER, "Software\\H");
    ASSERT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    // A second close of the same handle is detected instead of succeeding.
    EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);
    EXPECT_EQ(set(k, "x", REG_SZ, sz("y")), ERROR_INVALID_HANDLE);
    // A slot reused by a new handle does not revive the old one.
    HKEY k2 = create(HKEY_CURRENT_USER, "Software\\H");
    // The new handle must differ from the closed one, so the stale value cannot reach the new key.
    EXPECT_NE(k, k2);
    // get turns the invalid-handle error into "<missing>", hence the explicit status checks that
    // follow.
    EXPECT_EQ(get(k, "x"), "<missing>");
    EXPECT_EQ(RegQueryValueEx(k, "x", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    // A number never issued as a handle is refused too.
    EXPECT_EQ(RegQueryValueEx(reinterpret_cast<HKEY>(std::uintptr_t{12345}), "x", nullptr, nullptr, nullptr,
                              nullptr),
              ERROR_INVALID_HANDLE);
    RegCloseKey(k2);
    // Closing a predefined root is harmless.
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
}

TEST_F(RegistryTest, Deletion)
{
    // create makes every missing key on the path down to 1.0.
    HKEY lang = create(HKEY_CURRENT_USER, "Software\\Kerrova\\Lex\\0x2009\\1.0");
    ASSERT_EQ(set(lang, "Filename", REG_SZ, sz("/data/ur.lex")), ERROR_SUCCESS);

    HKEY lex = create(HKEY_CURRENT_USER, "Software\\Kerrova\\Lex");
    // RegDeleteKey only removes keys without subkeys, and 0x2009 still holds 1.0.
    EXPECT_EQ(RegDeleteKey(lex, "0x2009"), ERROR_ACCESS_DENIED); // still has a subkey
    EXPECT_EQ(RegDeleteValue(lang, "Missing"), ERROR_FILE_NOT_FOUND);
    // Value names match without case here as well.
    EXPECT_EQ(RegDeleteValue(lang, "FILENAME"), ERROR_SUCCESS);
    EXPECT_EQ(get(lang, "Filename"), "<missing>");
    // Restored so that the key deleted next still has a value.
    ASSERT_EQ(set(lang, "Filename", REG_SZ, sz("/data/ur.lex")), ERROR_SUCCESS);

    // A key with values but no subkeys goes, values and all; its open handle then reports it.
    EXPECT_EQ(RegDeleteKey(lex, "0x2009\\1.0"), ERROR_SUCCESS);
    // lang is still open: writes and reads report the key as deleted, not the handle as invalid.
    EXPECT_EQ(set(lang, "Filename", REG_SZ, sz("x")), ERROR_KEY_DELETED);
    EXPECT_EQ(RegQueryValueEx(lang, "Filename", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    // A second delete finds nothing, and an empty subkey name is refused, so RegDeleteKey cannot
    // remove the handle's own key.
    EXPECT_EQ(RegDeleteKey(lex, "0x2009\\1.0"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKey(lex, ""), ERROR_INVALID_PARAMETER);
    RegCloseKey(lang);

    // A recreated key is a new key: the old handle stays dead.
    HKEY again = create(HKEY_CURRENT_USER, "Software\\Kerrova\\Lex\\0x2009\\1.0");
    // lang was closed above, so this is an invalid handle, even though a key again exists at its
    // path.
    EXPECT_EQ(RegQueryValueEx(lang, "Filename", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    RegCloseKey(again);

    // A whole tree, and a tree's contents without the key itself.
    RegCloseKey(create(HKEY_CURRENT_USER, "Software\\Kerrova\\Lex\\0x2009\\2.0"));
    // A null subkey name empties lex of its subkeys but keeps lex itself and its handle usable.
    EXPECT_EQ(RegDeleteTree(lex, static_cast<const char*>(nullptr)), ERROR_SUCCESS);
    EXPECT_TRUE(subkeys(lex).empty());
    RegCloseKey(create(HKEY_CURRENT_USER, "Software\\Kerrova\\Lex\\0x2009\\2.0"));
    // Removing Software\Kerrova takes lex's key with it; the still-open lex handle then reports
    // the key as deleted.
    EXPECT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "Software\\Kerrova"), ERROR_SUCCESS);
    EXPECT_EQ(get(lex, "x"), "<missing>");
    EXPECT_EQ(RegQueryValueEx(lex, "x", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    RegCloseKey(lex);
    HKEY sw = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &sw), ERROR_SUCCESS);
    // Software itself remains, now without subkeys.
    EXPECT_TRUE(subkeys(sw).empty());
    RegCloseKey(sw);
}

// A store file damaged from outside so that the root's parent is a key below it: deleting a tree
// there ends, and the root keeps its own values.
TEST_F(RegistryTest, DeletionEndsInAStoreWhoseParentsLoop)
{
    // A subkey chain plus a value on the root itself, so both can be checked after the damage.
    RegCloseKey(create(HKEY_CURRENT_USER, "Software\\Kerrova\\Lex"));
    ASSERT_EQ(set(HKEY_CURRENT_USER, "Top", REG_SZ, sz("kept")), ERROR_SUCCESS);
    // Reset before and after the direct edit, so the edit is made to the file on disk and the
    // registry then reopens it with the loop in place.
    registry_reset();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ + "/HKEY_CURRENT_USER.db").c_str(), &db), SQLITE_OK);
    // Gives row id 1 Lex as its parent, so walking parents upward from Lex leads through Kerrova
    // and Software back to Lex.
    ASSERT_EQ(sqlite3_exec(db,
                           "UPDATE keys SET parent = (SELECT id FROM keys WHERE name = 'Lex') WHERE id = 1",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    registry_reset();

    // The tree delete must end despite the cycle; afterwards Top survives on the root and Software
    // is gone.
    EXPECT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "Software"), ERROR_SUCCESS);
    EXPECT_EQ(get(HKEY_CURRENT_USER, "Top"), sz("kept"));
    HKEY sw = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &sw), ERROR_FILE_NOT_FOUND);
}

// A store file that is no database is refused, named in the problem text, and left as it was.
TEST_F(RegistryTest, AFileThatIsNoStoreIsRefusedAndKept)
{
    const std::string path = dir_ + "/HKEY_CURRENT_USER.db";
    const std::string junk(4096, 'x');
    // Reset before the overwrite and again after it, so the registry then opens against the junk
    // file.
    registry_reset();
    {
        std::ofstream(path, std::ios::binary) << junk;
    }
    registry_reset();
    // Two calls show the refusal and the problem text hold on a retry, not only on the first open.
    for (int call = 0; call < 2; ++call) {
        HKEY h = nullptr;
        EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &h), ERROR_REGISTRY_IO_FAILED);
        EXPECT_NE(registry_problem().find(path), std::string::npos) << registry_problem();
    }
    // After a last reset the file must still be the 4096 'x' bytes: neither the failed opens nor
    // the reset rewrote it.
    registry_reset();
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), junk);
}

TEST_F(RegistryTest, HandleRightsAreChecked)
{
    RegCloseKey(create(HKEY_CURRENT_USER, "Software\\R"));
    HKEY ro = nullptr;
    // A KEY_READ handle: setting, deleting a value and creating a subkey are all refused.
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\R", 0, KEY_READ, &ro), ERROR_SUCCESS);
    EXPECT_EQ(set(ro, "v", REG_DWORD, std::string(4, '\0')), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValue(ro, "v"), ERROR_ACCESS_DENIED);
    HKEY child = nullptr;
    EXPECT_EQ(RegCreateKeyEx(ro, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
              ERROR_ACCESS_DENIED);
    RegCloseKey(ro);

    HKEY wo = nullptr;
    // KEY_SET_VALUE alone: writing works, but querying and enumerating are refused.
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\R", 0, KEY_SET_VALUE, &wo), ERROR_SUCCESS);
    EXPECT_EQ(set(wo, "v", REG_DWORD, std::string(4, '\0')), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueEx(wo, "v", nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
    char name[8];
    DWORD len = sizeof name;
    EXPECT_EQ(RegEnumKeyEx(wo, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
    RegCloseKey(wo);
}

TEST_F(RegistryTest, ReadOnlyRootRefusesWrites)
{
    HKEY vyr = create(HKEY_LOCAL_MACHINE, "Software\\Kerrova\\Vyr");
    ASSERT_EQ(set(vyr, "", REG_BINARY, std::string("\2\0\0\0", 4)), ERROR_SUCCESS);
    // Marking HKEY_LOCAL_MACHINE read-only also covers HKEY_CLASSES_ROOT below it, but not the
    // current user.
    registry_set_read_only(HKEY_LOCAL_MACHINE, true);
    EXPECT_TRUE(registry_read_only(HKEY_CLASSES_ROOT));
    EXPECT_FALSE(registry_read_only(HKEY_CURRENT_USER));

    // A handle opened before the switch loses its write rights too.
    EXPECT_EQ(set(vyr, "", REG_BINARY, std::string("\3\0\0\0", 4)), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValue(vyr, ""), ERROR_ACCESS_DENIED);
    // The value still holds 2: the refused write of 3 left nothing behind.
    EXPECT_EQ(get(vyr, ""), std::string("\2\0\0\0", 4));
    RegCloseKey(vyr);

    HKEY h = nullptr;
    // Opening for reading still works; asking for write rights through open or create is refused
    // although the key exists.
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Kerrova\\Vyr", 0, KEY_READ, &h), ERROR_SUCCESS);
    RegCloseKey(h);
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Kerrova\\Vyr", 0, KEY_ALL_ACCESS, &h),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Kerrova\\Vyr", 0, nullptr, 0,
                             KEY_READ | KEY_SET_VALUE, nullptr, &h, nullptr),
              ERROR_ACCESS_DENIED);
    // Even a KEY_READ create is refused under HKEY_CLASSES_ROOT, because "New" does not exist and
    // would have to be made.
    EXPECT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, "New", 0, nullptr, 0, KEY_READ, nullptr, &h, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "Software\\Kerrova"), ERROR_ACCESS_DENIED);
    // Opening an existing key through RegCreateKeyEx for reading only is fine, as on a limited account.
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Kerrova", 0, nullptr, 0, KEY_READ, nullptr, &h,
                             nullptr),
              ERROR_SUCCESS);
    RegCloseKey(h);
    // The current user is unaffected.
    RegCloseKey(create(HKEY_CURRENT_USER, "Software\\Kerrova\\VYR"));

    // The environment switch, read when the store opens again.
    ::setenv("KERROVA_REGISTRY_READONLY", "hku, HKCU", 1);
    // The reset reads KERROVA_REGISTRY_READONLY: "hku, HKCU" shows short root names with any case
    // and a space after the comma; the earlier in-process HKEY_LOCAL_MACHINE setting does not
    // survive the reset.
    registry_reset();
    EXPECT_FALSE(registry_read_only(HKEY_LOCAL_MACHINE));
    EXPECT_TRUE(registry_read_only(HKEY_USERS));
    EXPECT_EQ(RegCreateKeyEx(HKEY_USERS, ".DEFAULT\\Software\\Kerrova\\VYR", 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &h, nullptr),
              ERROR_ACCESS_DENIED);
    // The current user, writable before the reset, is now refused as well.
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Kerrova\\X", 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &h, nullptr),
              ERROR_ACCESS_DENIED);
}

TEST_F(RegistryTest, VolatileKeysAreGoneAfterRestart)
{
    // Software\Kerrova is made non-volatile first, so only Vyr below it is volatile.
    RegCloseKey(create(HKEY_LOCAL_MACHINE, "Software\\Kerrova"));
    HKEY counter = nullptr;
    DWORD disp = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Kerrova\\Vyr", 0, nullptr, REG_OPTION_VOLATILE,
                             KEY_ALL_ACCESS, nullptr, &counter, &disp),
              ERROR_SUCCESS);
    // The volatile key is new, not an existing one reopened.
    EXPECT_EQ(disp, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    ASSERT_EQ(set(counter, "", REG_BINARY, std::string("\1\0\0\0", 4)), ERROR_SUCCESS);
    HKEY child = nullptr;
    // A non-volatile child under a volatile key is refused.
    EXPECT_EQ(RegCreateKeyEx(counter, "Stable", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                             &child, nullptr),
              ERROR_CHILD_MUST_BE_VOLATILE);
    RegCloseKey(counter);
    // Lasting is non-volatile; the volatile create below then makes both Run and Jobs, and both
    // are volatile.
    RegCloseKey(create(HKEY_LOCAL_MACHINE, "Software\\Lasting"));
    // Every key the call creates on the way is volatile too.
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Lasting\\Run\\Jobs", 0, nullptr,
                             REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &child, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(child);

    // Same boot: still there.
    registry_reset();
    HKEY h = nullptr;
    // With the boot id unchanged, the volatile key and its value survive the reset.
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Kerrova\\Vyr", 0, KEY_READ, &h), ERROR_SUCCESS);
    EXPECT_EQ(get(h, ""), std::string("\1\0\0\0", 4));
    RegCloseKey(h);

    // Another boot: the volatile key is gone, the keys around it stay.
    ::setenv("KERROVA_BOOT_ID", "boot-2", 1);
    // The reset with a new KERROVA_BOOT_ID drops volatile keys: Kerrova and Lasting stay, while
    // Vyr and Run, and Jobs with it, are gone.
    registry_reset();
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Kerrova\\Vyr", 0, KEY_READ, &h),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Kerrova", 0, KEY_READ, &h), ERROR_SUCCESS);
    RegCloseKey(h);
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Lasting", 0, KEY_READ, &h), ERROR_SUCCESS);
    RegCloseKey(h);
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Lasting\\Run", 0, KEY_READ, &h),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, WideNamesReachTheSameKeys)
{
    HKEY h = nullptr;
    // Created through the char16_t overload, then opened below through its UTF-8 spelling.
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, u"Software\\Kerrova\\\u0627\u0631\u062f\u0648", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    const std::u16string text = u"\u0627\u0631\u062f\u0648";
    // (4 + 1) * 2 = 10 bytes: four units plus the terminator.
    ASSERT_EQ(RegSetValueEx(h, u"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(h);
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Kerrova\\\xd8\xa7\xd8\xb1\xd8\xaf\xd9\x88", 0,
                           KEY_READ, &h),
              ERROR_SUCCESS);
    // The lower-case "name" finds "Name", and the data comes back as UTF-8 with a single NUL.
    EXPECT_EQ(get(h, "name"), sz("\xd8\xa7\xd8\xb1\xd8\xaf\xd9\x88"));
    RegCloseKey(h);
}

// Where the store lives, from the variables and the password database's home folder. A folder
// that is not absolute is never taken: the store would follow the program's current folder.
TEST(RegistryFolder, FromTheVariablesAndThePasswordDatabase)
{
    // dir, xdg, home and account are the four inputs in the order registry_dir_from tries them,
    // and an empty want means no folder. A relative or empty input is skipped: {"rel", "/x", ...}
    // gives /x/kerrova/registry, {nullptr, "x", ".", "/a"} falls through to the account's home,
    // and {nullptr, nullptr, ".", "rel"} gives nothing.
    struct Case {
        const char *dir, *xdg, *home, *account;
        std::string want;
    } cases[] = {
        {"/r", "/x", "/h", "/a", "/r"},
        {"rel", nullptr, nullptr, nullptr, ""},
        {"rel", "/x", "/h", "/a", "/x/kerrova/registry"},
        {"./reg", nullptr, "/h", "/a", "/h/.local/share/kerrova/registry"},
        {nullptr, "/x", "/h", "/a", "/x/kerrova/registry"},
        {"", "", "/h", "/a", "/h/.local/share/kerrova/registry"},
        {nullptr, nullptr, nullptr, "/a", "/a/.local/share/kerrova/registry"},
        {nullptr, nullptr, "", "/a", "/a/.local/share/kerrova/registry"},
        {nullptr, "x", ".", "/a", "/a/.local/share/kerrova/registry"},
        {nullptr, nullptr, nullptr, nullptr, ""},
        {nullptr, nullptr, nullptr, "", ""},
        {nullptr, nullptr, ".", "rel", ""},
    };
    // Each input is streamed with "-" for null, so a failure names its case.
    for (const Case& c : cases)
        EXPECT_EQ(registry_dir_from(c.dir, c.xdg, c.home, c.account), c.want)
            << (c.dir ? c.dir : "-") << " " << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-") << " "
            << (c.account ? c.account : "-");
}

// Without HOME, KERROVA_REGISTRY_DIR and a home in the password database, the store makes nothing
// in the current folder and says which variables name its folder. (Needs a user id the password
// database lacks: only a privileged run can take one.)
TEST(RegistryFolder, NoFolderKnownIsRefusedNamingTheVariables)
{
    // Switching to another user id needs root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs to switch to a user without an account";
    // The first id from 54321 upward that getpwuid does not know.
    uid_t nobody = 54321;
    while (::getpwuid(nobody))
        ++nobody;
    kvtest::TempDir cwd("regfolder");
    // Opened to all so the unprivileged child could write there, which makes the emptiness check
    // below meaningful.
    ASSERT_EQ(::chmod(cwd.path().c_str(), 0777), 0);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        std::string out;
        // setgid comes before setuid, since after giving up root the process can no longer change
        // its group.
        if (::chdir(cwd.path().c_str()) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            out = "cannot become the user";
        else {
            ::unsetenv("HOME");
            ::unsetenv("KERROVA_REGISTRY_DIR");
            ::unsetenv("XDG_DATA_HOME");
            // The reset makes the store choose its folder anew, with none of the variables set.
            registry_reset();
            HKEY h = nullptr;
            LSTATUS rc = RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\T", 0, nullptr, REG_OPTION_NON_VOLATILE,
                                        KEY_ALL_ACCESS, nullptr, &h, nullptr);
            // Joined with '|': outcome, folder, then problem text; an empty folder therefore shows
            // as "||".
            out = (rc == ERROR_SUCCESS ? "made" : "refused") + std::string("|") + registry_dir() + "|" +
                  registry_problem();
        }
        // The child reports through the pipe and exits with _exit, so the test framework does not
        // run in the child.
        ssize_t n = ::write(report[1], out.data(), out.size());
        ::_exit(n == ssize_t(out.size()) ? 0 : 1);
    }
    ::close(report[1]);
    std::string out;
    char buf[512];
    // Reads until EOF, which comes once the child's write end is closed.
    for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;)
        out.append(buf, std::size_t(n));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(out.substr(0, out.find('|')), "refused") << out;
    EXPECT_NE(out.find("||"), std::string::npos) << out; // no folder
    EXPECT_NE(out.find("KERROVA_REGISTRY_DIR"), std::string::npos) << out;
    EXPECT_NE(out.find("HOME"), std::string::npos) << out;
    // Nothing was created in the current folder.
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path())) << out;
}
