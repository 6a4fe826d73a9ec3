// The registry store: hierarchical keys holding typed values behind the Win32 registry calls the
// rest of the system makes, kept in SQLite databases.
//
// Storage. One database per root in the folder KERROVA_REGISTRY_DIR (default
// $XDG_DATA_HOME/kerrova/registry, else ~/.local/share/kerrova/registry), created on first use:
// "HKEY_CURRENT_USER.db", "HKEY_LOCAL_MACHINE.db", "HKEY_USERS.db". HKEY_CLASSES_ROOT is the key
// HKEY_LOCAL_MACHINE\Software\Classes. A fresh store already holds "Software" under
// HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE, "Software\Classes" under HKEY_LOCAL_MACHINE, and
// ".DEFAULT\Software" under HKEY_USERS. Databases run in WAL mode with a busy timeout; every
// write is one transaction, so several threads and processes may use the store at once and a
// process killed mid-write leaves every completed write in place.
//
// Names. Key paths are components joined by backslashes; an empty component (a leading, trailing
// or doubled backslash) gives ERROR_BAD_PATHNAME. Key and value names compare case-insensitively
// (ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic letters) and keep the case they were
// created with (setting a value again under another case keeps its first name). A key name is
// at most 255 UTF-16 units, a value name at most 16,383.
// Enumeration by index walks names sorted by their upper-cased UTF-16 form; the unnamed default
// value (name "" or nullptr) sorts first among values. Indexes are stable while the key is not
// changed.
//
// Narrow and wide forms. Narrow names and narrow string data are UTF-8; the char16_t overloads
// take UTF-16 in native (little-endian) order. String data (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ)
// keeps the bytes its writer gave, with the form it was written in: a reader of the same form
// gets them back unchanged (so a REG_SZ of size 0 reads back as size 0), a reader of the other
// form gets them converted UTF-8 <-> UTF-16 unit by unit, NULs included. So "abc" written
// narrow with its NUL (4 bytes) reads wide as 8 bytes, u"abc" with its NUL (8 bytes) reads narrow
// as 4. Other types are plain bytes for both forms.
//
// Volatile keys (REG_OPTION_VOLATILE) vanish when the machine restarts: each database records
// the boot id (/proc/sys/kernel/random/boot_id, or KERROVA_BOOT_ID when set, which tests use to
// simulate a restart) and, when it opens under another boot id, deletes every volatile key.
// A volatile key's subkeys are volatile; a non-volatile key under a volatile one is refused with
// ERROR_CHILD_MUST_BE_VOLATILE. Keys that RegCreateKeyEx creates on the way take its option.
//
// Read-only roots. A root may be switched read-only (registry_set_read_only, or the environment
// variable KERROVA_REGISTRY_READONLY holding root names separated by commas, e.g. "HKLM,HKU",
// read when the store opens): opening with any write right, creating, setting and deleting under
// it then give ERROR_ACCESS_DENIED, as a limited user sees HKEY_LOCAL_MACHINE.
//
// Access rights. A handle keeps the rights it was opened with: querying needs KEY_QUERY_VALUE,
// enumerating subkeys KEY_ENUMERATE_SUB_KEYS, setting and deleting values KEY_SET_VALUE, creating
// a new subkey KEY_CREATE_SUB_KEY; without it the call gives ERROR_ACCESS_DENIED. The predefined
// roots have every right.
//
// Handles. An HKEY is an opaque slot+generation value: a closed or stale handle gives
// ERROR_INVALID_HANDLE (never a crash), and a handle to a key deleted meanwhile (by this or
// another process) gives ERROR_KEY_DELETED. The predefined roots need no open and ignore
// RegCloseKey. fork() is safe: the store closes its databases before a fork, and parent and child
// each reopen them on their next call (open handles stay valid on both sides).
//
// The API never prints or exits; failures are the result codes below.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sync.h" // ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER

namespace plat
{

using DWORD = std::uint32_t;
using BYTE = std::uint8_t;
using REGSAM = std::uint32_t;
using LSTATUS = std::uint32_t; // a Win32 error number; unsigned so it compares with platform/sync.h's

struct HKEY__;
using HKEY = HKEY__*; // opaque slot+generation value, never dereferenced

inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t{0x80000000u});
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001u});
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002u});
inline const HKEY HKEY_USERS = reinterpret_cast<HKEY>(std::uintptr_t{0x80000003u});

// Result codes (the Win32 numbers). ERROR_INVALID_HANDLE (a closed or stale handle) and
// ERROR_INVALID_PARAMETER (a null out-pointer, a non-null reserved argument, a name or value too
// long) come from platform/sync.h.
constexpr LSTATUS ERROR_SUCCESS = 0;
constexpr LSTATUS ERROR_FILE_NOT_FOUND = 2;        // no such key or value
constexpr LSTATUS ERROR_ACCESS_DENIED = 5;         // read-only root, missing right, key has subkeys
constexpr LSTATUS ERROR_INVALID_DATA = 13;         // import text that does not parse
constexpr LSTATUS ERROR_BAD_PATHNAME = 161;        // empty path component
constexpr LSTATUS ERROR_ALREADY_EXISTS = 183;      // (kept for callers' comparisons)
constexpr LSTATUS ERROR_MORE_DATA = 234;           // caller's buffer too small; size says what is needed
constexpr LSTATUS ERROR_NO_MORE_ITEMS = 259;       // enumeration index past the end
constexpr LSTATUS ERROR_REGISTRY_IO_FAILED = 1016; // the database failed (disk full, corrupt, busy too long)
constexpr LSTATUS ERROR_KEY_DELETED = 1018;        // the handle's key was deleted meanwhile
constexpr LSTATUS ERROR_CHILD_MUST_BE_VOLATILE = 1021;

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2; // stored as given; never expanded here
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4; // little-endian; any size is stored as given
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Access rights.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100; // accepted and ignored: one view only
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM REG_DELETE = 0x00010000; // the Win32 DELETE right
constexpr REGSAM KEY_READ = 0x00020019;
constexpr REGSAM KEY_WRITE = 0x00020006;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

// RegCreateKeyEx options and dispositions.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_OPTION_VOLATILE = 1;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Opens `sub_key` below `key` (nullptr or "" opens `key` itself again). ERROR_FILE_NOT_FOUND when
// a component is missing; ERROR_ACCESS_DENIED when `sam` asks for a write right on a read-only root.
LSTATUS RegOpenKeyEx(HKEY key, const char* sub_key, DWORD options, REGSAM sam, HKEY* result);
LSTATUS RegOpenKeyEx(HKEY key, const char16_t* sub_key, DWORD options, REGSAM sam, HKEY* result);

// Opens `sub_key`, creating it and any missing keys on the way. `cls` and `security` are ignored.
// `disposition` (may be null) receives REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY.
LSTATUS RegCreateKeyEx(HKEY key, const char* sub_key, DWORD reserved, const char* cls, DWORD options,
                       REGSAM sam, const void* security, HKEY* result, DWORD* disposition);
LSTATUS RegCreateKeyEx(HKEY key, const char16_t* sub_key, DWORD reserved, const char16_t* cls, DWORD options,
                       REGSAM sam, const void* security, HKEY* result, DWORD* disposition);

// Closes a handle from RegOpenKeyEx/RegCreateKeyEx; ERROR_INVALID_HANDLE for one already closed.
LSTATUS RegCloseKey(HKEY key);

// Reads value `name` (nullptr or "" is the default value). `type` and `size` may be null.
// With `data` null, *size receives the size in bytes. With `data`, *size is the buffer's size
// in bytes: when the value fits it is copied and *size set to its size; when not,
// ERROR_MORE_DATA with *size the size needed and nothing copied. String sizes count the NULs
// stored (SetValue of "abc" with its NUL stores 4 bytes). `reserved` must be null.
LSTATUS RegQueryValueEx(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LSTATUS RegQueryValueEx(HKEY key, const char16_t* name, DWORD* reserved, DWORD* type, BYTE* data,
                        DWORD* size);

// Creates or replaces value `name` with `size` bytes of `data` (string data in the overload's
// form: UTF-8 bytes for the narrow one, UTF-16 units as bytes for the wide one). At most 16 MiB.
LSTATUS RegSetValueEx(HKEY key, const char* name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LSTATUS RegSetValueEx(HKEY key, const char16_t* name, DWORD reserved, DWORD type, const BYTE* data,
                      DWORD size);

// The index-th subkey's name into `name`; *name_len is the buffer's length in characters (bytes
// for narrow, units for wide) including room for the NUL, and receives the name's length without
// it. ERROR_MORE_DATA (nothing copied, *name_len unchanged) when it does not fit;
// ERROR_NO_MORE_ITEMS past the last subkey. `cls`, `cls_len` and `last_write` are ignored
// (*cls_len, when given, becomes 0).
LSTATUS RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* name_len, DWORD* reserved, char* cls,
                     DWORD* cls_len, void* last_write);
LSTATUS RegEnumKeyEx(HKEY key, DWORD index, char16_t* name, DWORD* name_len, DWORD* reserved, char16_t* cls,
                     DWORD* cls_len, void* last_write);

// The index-th value: its name as RegEnumKeyEx does (the default value's name is ""), and, when
// asked, its type and data as RegQueryValueEx does. ERROR_MORE_DATA when the name or the data
// does not fit; then *data_size holds the size needed.
LSTATUS RegEnumValue(HKEY key, DWORD index, char* name, DWORD* name_len, DWORD* reserved, DWORD* type,
                     BYTE* data, DWORD* data_size);
LSTATUS RegEnumValue(HKEY key, DWORD index, char16_t* name, DWORD* name_len, DWORD* reserved, DWORD* type,
                     BYTE* data, DWORD* data_size);

// Counts and longest lengths of a key's subkeys and values (every pointer may be null). Name
// lengths are in the overload's characters without the NUL; data lengths in bytes as the
// overload's readers see them. Class, security descriptor and time are 0.
LSTATUS RegQueryInfoKey(HKEY key, char* cls, DWORD* cls_len, DWORD* reserved, DWORD* sub_keys,
                        DWORD* max_sub_key_len, DWORD* max_class_len, DWORD* values,
                        DWORD* max_value_name_len, DWORD* max_value_len, DWORD* security_descriptor,
                        void* last_write);
LSTATUS RegQueryInfoKey(HKEY key, char16_t* cls, DWORD* cls_len, DWORD* reserved, DWORD* sub_keys,
                        DWORD* max_sub_key_len, DWORD* max_class_len, DWORD* values,
                        DWORD* max_value_name_len, DWORD* max_value_len, DWORD* security_descriptor,
                        void* last_write);

// Deletes one value; ERROR_FILE_NOT_FOUND when it is missing.
LSTATUS RegDeleteValue(HKEY key, const char* name);
LSTATUS RegDeleteValue(HKEY key, const char16_t* name);

// Deletes the key `sub_key` (must not be empty) with its values; ERROR_ACCESS_DENIED while it
// has subkeys, ERROR_FILE_NOT_FOUND when it is missing. The predefined keys ("Software",
// ".DEFAULT", "Software\Classes") may be deleted like any other.
LSTATUS RegDeleteKey(HKEY key, const char* sub_key);
LSTATUS RegDeleteKey(HKEY key, const char16_t* sub_key);

// Deletes `sub_key` and everything below it in one transaction; with `sub_key` null or "",
// deletes the values and subkeys of `key` but keeps `key`.
LSTATUS RegDeleteTree(HKEY key, const char* sub_key);
LSTATUS RegDeleteTree(HKEY key, const char16_t* sub_key);

// ---- Store control (tests and tools) ----

// Closes every database and invalidates every open handle; the next call opens the store again,
// reading KERROVA_REGISTRY_DIR, KERROVA_BOOT_ID and KERROVA_REGISTRY_READONLY afresh. Tests call
// it after pointing KERROVA_REGISTRY_DIR at a fresh folder.
void registry_reset();
// Closes every database and frees all the store's memory; every open handle becomes invalid and
// the next call starts the store afresh. For code that carries its own copy of the store and
// is unloaded (a shared library's unload): no other thread may use the store meanwhile.
void registry_close_all();
// Switches a root read-only (HKEY_CLASSES_ROOT follows HKEY_LOCAL_MACHINE) until the next reset.
void registry_set_read_only(HKEY root, bool read_only);
bool registry_read_only(HKEY root);
// The folder the store uses now: KERROVA_REGISTRY_DIR when absolute, else "kerrova/registry" under
// XDG_DATA_HOME, else ".local/share/kerrova/registry" under HOME or, without one, the user's home folder in
// the password database; "" when none of them names one (the store then refuses every call and
// registry_problem says why).
std::string registry_dir();
// The same from the values given (null or empty: unset); one that is not an absolute path names
// no folder.
std::string registry_dir_from(const char* dir, const char* xdg, const char* home, const char* account_home);
// Why the store's files cannot be used, naming each file and its reason ("" when they can).
std::string registry_problem();
// Why the file of `root` cannot be read, naming it ("" when it can, or when it is not there yet: the
// first write makes it). Opens the file when it is there, so that a damaged one shows.
std::string registry_read_problem(HKEY root);
// Why the root takes no writes because this user cannot write its file or folder (it is read as it
// stands), naming the file; "" otherwise.
std::string registry_write_problem(HKEY root);
// What the store did on its own since the last call (an empty file kept aside), for the user.
std::vector<std::string> registry_take_notes();

// Root names: "HKEY_CURRENT_USER" or "HKCU", "HKEY_LOCAL_MACHINE"/"HKLM", "HKEY_USERS"/"HKU",
// "HKEY_CLASSES_ROOT"/"HKCR", any case. Null for an unknown name.
HKEY registry_root_from_name(std::string_view name);
// The long name of a predefined root, or "" for any other handle.
const char* registry_root_name(HKEY root);
// A short English text for a result code ("access denied"), for tools' messages.
const char* registry_error_text(LSTATUS rc);

// ---- The registry text format (import, dump, fixtures) ----
//
// Line oriented, UTF-8 (a leading byte-order mark is passed over), LF or CR LF. Blank lines and lines
// starting with ';' or '#' are ignored.
//   [ROOT\path]              opens the key, creating it and the keys on the way
//   [ROOT\path] volatile     the same, created volatile
//   [-ROOT\path]             deletes the key and everything below it (missing is fine)
//   NAME = VALUE             sets a value of the key opened last
//   NAME = -                 deletes that value (missing is fine)
// NAME is @ for the default value or a quoted string. VALUE is one of
//   sz:"text"                REG_SZ (stored with its NUL)
//   expand:"text"            REG_EXPAND_SZ
//   multi:"a","b"            REG_MULTI_SZ (each string with its NUL, then one more NUL);
//                            "multi:" alone is the empty list (a single NUL)
//   dword:1a2b               REG_DWORD, 1 to 8 hex digits
//   qword:1a2b               REG_QWORD, 1 to 16 hex digits
//   hex:01,ff                REG_BINARY, bytes as two hex digits separated by commas (may be empty)
//   hex(N):01,ff             any type N (decimal) with these bytes as written by a narrow writer
// Quoted strings take the escapes \\ \" \n \r \t \0 and \xHH (one byte); other bytes stand for
// themselves (a quoted string holds no raw line break). The dump prints sz:/expand: for data that
// ends in its NUL (control bytes and bytes that are not UTF-8 escaped), multi: for a list ending
// in two NULs, dword:/qword: for 4 and 8 bytes, and hex(N) for anything else.
// ROOT is a long or short root name; "[-ROOT]" alone empties the whole root. A key path is taken
// literally between "[ROOT\" and the line's last ']' (so it holds no line break); key and value
// names hold no NUL. Errors name the line: "line 3: expected '=' after the value name".

struct RegTextOp {
    enum Kind { OpenKey, DeleteKey, SetValue, DeleteValue };
    Kind kind = OpenKey;
    int line = 0;             // 1-based source line
    HKEY root = nullptr;      // OpenKey, DeleteKey
    std::string path;         // OpenKey, DeleteKey: below the root, may be ""
    bool is_volatile = false; // OpenKey
    std::string name;         // SetValue, DeleteValue: "" is the default value
    DWORD type = REG_NONE;    // SetValue
    std::string data;         // SetValue: the bytes as a narrow writer stores them
};

// Parses the text; false with *error ("line N: ...") at the first fault. Never writes the store.
bool reg_text_parse(std::string_view text, std::vector<RegTextOp>& ops, std::string* error);
// One value line's right-hand side ("sz:\"x\"", "dword:5" ...); with `bare_strings`, sz:, expand:
// take the rest of the text literally when it does not start with a quote (for command lines).
bool reg_text_parse_value(std::string_view text, bool bare_strings, DWORD& type, std::string& data,
                          std::string* error);
// Formats operations back into the text form (what the dump prints).
std::string reg_text_format(const std::vector<RegTextOp>& ops);
std::string reg_text_format_value(DWORD type, std::string_view data);

// Parses and applies the text: ERROR_SUCCESS, ERROR_INVALID_DATA with *error for text that does
// not parse (nothing is written then), or the first store error with *error naming its line.
LSTATUS reg_import_text(std::string_view text, std::string* error);
// Prints the key `path` of `root` ("" for the whole root) and everything below it, parents before
// children, in the text form. ERROR_FILE_NOT_FOUND when the key is missing.
LSTATUS reg_dump_text(HKEY root, std::string_view path, std::string& out);

} // namespace plat
