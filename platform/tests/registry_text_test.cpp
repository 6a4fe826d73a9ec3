// The registry text format: values, errors, and import/dump round trips.
#include "platform/tests/registry_fixture.h"

using namespace plat;

// Each row is parsed with the second argument false, which requires quoted strings. The result
// must match the expected type and bytes. Formatting it must give back either the row's text or
// its `formatted` form. Example: "dword:1A" parses to the four little-endian bytes 1a 00 00 00 and
// formats as "dword:0000001a", with eight lowercase digits.
TEST(RegistryText, ValueForms)
{
    struct Row {
        const char* text;
        DWORD type;
        std::string data;
        const char* formatted; // nullptr: formats back to `text`
    };
    const Row rows[] = {
        {"sz:\"C:\\\\dic\\\\ur.lex\"", REG_SZ, std::string("C:\\dic\\ur.lex\0", 14), nullptr},
        {"sz:\"\"", REG_SZ, std::string("\0", 1), nullptr},
        {"sz:\"tab\\there \\\"q\\\" \\x01\\0\"", REG_SZ, std::string("tab\there \"q\" \x01\0\0", 16),
         nullptr},
        {"sz:\"\xd8\xa7\xd8\xb1\"", REG_SZ, std::string("\xd8\xa7\xd8\xb1\0", 5), nullptr},
        {"sz:\"\\xff\"", REG_SZ, std::string("\xff\0", 2), nullptr},
        {"expand:\"%TEMP%\"", REG_EXPAND_SZ, std::string("%TEMP%\0", 7), nullptr},
        {"multi:\"a\",\"\",\"bc\"", REG_MULTI_SZ, std::string("a\0\0bc\0\0", 7), nullptr},
        {"multi:", REG_MULTI_SZ, std::string("\0", 1), nullptr},
        {"multi: \"a\" , \"b\"", REG_MULTI_SZ, std::string("a\0b\0\0", 5), "multi:\"a\",\"b\""},
        {"dword:1A", REG_DWORD, std::string("\x1a\0\0\0", 4), "dword:0000001a"},
        {"qword:0102030405060708", REG_QWORD, "\x08\x07\x06\x05\x04\x03\x02\x01", nullptr},
        {"hex:", REG_BINARY, "", nullptr},
        {"hex:00,ff, 10", REG_BINARY, std::string("\0\xff\x10", 3), "hex:00,ff,10"},
        {"hex(1):61,62", REG_SZ, "ab", nullptr},          // a string without its NUL
        {"hex(4):01,02", REG_DWORD, "\x01\x02", nullptr}, // a short DWORD
        {"hex(99):", 99, "", nullptr},
        {"SZ:\"x\"", REG_SZ, std::string("x\0", 2), "sz:\"x\""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        DWORD type = 0;
        std::string data, err;
        // ASSERT ends the test at the first row that fails to parse, showing the parser's message
        // from err.
        ASSERT_TRUE(reg_text_parse_value(r.text, false, type, data, &err)) << err;
        EXPECT_EQ(type, r.type);
        EXPECT_EQ(data, r.data);
        EXPECT_EQ(reg_text_format_value(type, data), r.formatted ? r.formatted : r.text);
    }
}

// With the second argument true, as for a command line, unquoted text after "sz:" is taken as it
// stands, spaces and inner quotes included, and gains a NUL. Quoted text is still unquoted. With
// false, bare text is rejected.
TEST(RegistryText, BareStringsForCommandLines)
{
    DWORD type = 0;
    std::string data;
    ASSERT_TRUE(reg_text_parse_value("sz:C:\\dic \"x\"", true, type, data, nullptr));
    EXPECT_EQ(data, std::string("C:\\dic \"x\"\0", 11));
    ASSERT_TRUE(reg_text_parse_value("sz:\"quoted\"", true, type, data, nullptr));
    EXPECT_EQ(data, std::string("quoted\0", 7));
    EXPECT_FALSE(reg_text_parse_value("sz:bare", false, type, data, nullptr));
}

TEST(RegistryText, ErrorsNameTheLine)
{
    struct Row {
        std::string_view text;
        const char* error;
    };
    // The last row gives its length as 10 so that the embedded NUL reaches the parser. An
    // eleven-digit hex(N) number is refused with the same message as a non-digit one.
    const Row rows[] = {
        {"[HKCU\\Software]\n\"a\" = sz:\"x", "line 2: unterminated quoted string"},
        {"\n\n\"a\" = dword:1", "line 3: value line outside a key"},
        {"[HKCU\\Software\n", "line 1: expected ']' after the key path"},
        {"[HKXX\\Software]", "line 1: unknown root \"HKXX\""},
        {"[HKCU\\Software\\]", "line 1: empty key name in the path"},
        {"[HKCU\\A\\\\B]", "line 1: empty key name in the path"},
        {"[HKCU\\Software] fast", "line 1: unexpected text after the key path"},
        {"[-HKCU\\Software] volatile", "line 1: unexpected text after the key path"},
        {"[HKCU\\S]\r\nname = sz:\"x\"", "line 2: expected '[', '@' or a quoted value name"},
        {"[HKCU\\S]\n\"a\" sz:\"x\"", "line 2: expected '=' after the value name"},
        {"[HKCU\\S]\n@ = dword:123456789", "line 2: expected 1 to 8 hex digits"},
        {"[HKCU\\S]\n@ = dword:", "line 2: expected 1 to 8 hex digits"},
        {"[HKCU\\S]\n@ = dword:12g", "line 2: expected 1 to 8 hex digits"},
        {"[HKCU\\S]\n@ = hex:1,2", "line 2: expected two hex digits"},
        {"[HKCU\\S]\n@ = hex:01;02", "line 2: expected ',' between hex bytes"},
        {"[HKCU\\S]\n@ = hex(x):01", "line 2: expected hex(N): with a decimal type number"},
        {"[HKCU\\S]\n@ = hex(99999999999):01", "line 2: expected hex(N): with a decimal type number"},
        {"[HKCU\\S]\n@ = multi:\"a\",", "line 2: expected a quoted string after ','"},
        {"[HKCU\\S]\n@ = multi:\"a\" \"b\"", "line 2: expected ',' between strings"},
        {"[HKCU\\S]\n@ = sz:\"a\" tail", "line 2: unexpected text after the string"},
        {"[HKCU\\S]\n@ = sz:\"\\q\"", "line 2: unknown escape \\q"},
        {"[HKCU\\S]\n@ = sz:\"\\x4\"", "line 2: \\x needs two hex digits"},
        {"[HKCU\\S]\n@ = text",
         "line 2: unknown value type (expected sz:, expand:, multi:, dword:, qword:, hex: or hex(N):)"},
        {"[-HKCU\\S]\n@ = -", "line 2: value line outside a key"},
        {"[HKCU\\S]\n\"a\\0b\" = -", "line 2: a value name cannot hold a NUL"},
        {std::string_view("[HKCU\\S\0x]", 10), "line 1: a key name cannot hold a NUL"},
    };
    for (const Row& r : rows) {
        std::vector<RegTextOp> ops;
        std::string err;
        EXPECT_FALSE(reg_text_parse(r.text, ops, &err)) << r.text;
        EXPECT_EQ(err, r.error) << r.text;
    }
}

namespace
{

// A small store exercising every line form; comments and blank lines are dropped by the dump.
const char* const kFixture = R"(; demo settings
[HKEY_CURRENT_USER\Software\Kerrova\VYR]
"WindowOps" = hex:01,02,03
@ = sz:"default"

[HKEY_CURRENT_USER\Software\Kerrova\VYR\Systems\vada]
"Desc" = sz:""
"Domains" = multi:"gen","law"
"Updated" = dword:5f5e1000
"Path" = expand:"%DIC%\\ur"

[HKEY_LOCAL_MACHINE\Software\Kerrova\Vyr] volatile
@ = hex:01,00,00,00
)";

// The dump adds a header for each key between the start path and the stored keys, such as
// Software\Kerrova and VYR\Systems, even when it has no values. Within a key, "@" comes first and
// the other names follow in sorted order, so Path comes before Updated although it was imported
// after it. A blank line separates keys, with none after the last. The HKLM key is outside the
// dumped root and does not appear.
const char* const kFixtureDump = R"([HKEY_CURRENT_USER\Software\Kerrova]

[HKEY_CURRENT_USER\Software\Kerrova\VYR]
@ = sz:"default"
"WindowOps" = hex:01,02,03

[HKEY_CURRENT_USER\Software\Kerrova\VYR\Systems]

[HKEY_CURRENT_USER\Software\Kerrova\VYR\Systems\vada]
"Desc" = sz:""
"Domains" = multi:"gen","law"
"Path" = expand:"%DIC%\\ur"
"Updated" = dword:5f5e1000
)";

} // namespace

TEST_F(RegistryTest, ImportThenDump)
{
    std::string err;
    ASSERT_EQ(reg_import_text(kFixture, &err), ERROR_SUCCESS) << err;
    std::string out;
    ASSERT_EQ(reg_dump_text(HKEY_CURRENT_USER, "Software\\Kerrova", out), ERROR_SUCCESS);
    EXPECT_EQ(out, kFixtureDump);

    out.clear();
    // The path is matched without regard to case, while the header spells names as stored and
    // keeps the volatile marker.
    ASSERT_EQ(reg_dump_text(HKEY_LOCAL_MACHINE, "software\\kerrova\\vyr", out), ERROR_SUCCESS);
    EXPECT_EQ(out, "[HKEY_LOCAL_MACHINE\\Software\\Kerrova\\Vyr] volatile\n@ = hex:01,00,00,00\n");
    // A missing start key gives ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(reg_dump_text(HKEY_CURRENT_USER, "Software\\Missing", out), ERROR_FILE_NOT_FOUND);

    // Deleting values and keys.
    ASSERT_EQ(reg_import_text("[HKCU\\Software\\Kerrova\\VYR]\n\"windowops\" = -\n\"never\" = -\n"
                              "[-HKCU\\Software\\Kerrova\\VYR\\Systems]\n[-HKCU\\Software\\Nothing]\n",
                              &err),
              ERROR_SUCCESS)
        << err;
    // The import above matched "windowops" to "WindowOps" without regard to case. Deleting the
    // absent value "never" and the absent key "Nothing" still succeeded. Deleting Systems also
    // removed vada below it, leaving only VYR's default value.
    out.clear();
    ASSERT_EQ(reg_dump_text(HKEY_CURRENT_USER, "Software\\Kerrova", out), ERROR_SUCCESS);
    EXPECT_EQ(out, "[HKEY_CURRENT_USER\\Software\\Kerrova]\n\n[HKEY_CURRENT_USER\\Software\\Kerrova\\VYR]\n"
                   "@ = sz:\"default\"\n");
}

// A whole-root dump is imported into a second, fresh store directory and dumped again; the two
// texts must be equal. Values that sz: or dword: cannot express must still survive the trip.
TEST_F(RegistryTest, DumpImportsBackToTheSameStore)
{
    std::string err;
    ASSERT_EQ(reg_import_text(kFixture, &err), ERROR_SUCCESS) << err;
    // Values a text writer cannot spell directly come back through hex(N).
    HKEY h = create(HKEY_CURRENT_USER, "Software\\Odd");
    ASSERT_EQ(set(h, "no nul", REG_SZ, "abc"), ERROR_SUCCESS);
    ASSERT_EQ(set(h, "short dword", REG_DWORD, "\1"), ERROR_SUCCESS);
    ASSERT_EQ(set(h, "line\nbreak", REG_SZ, sz("x")), ERROR_SUCCESS);
    RegCloseKey(h);
    std::string first;
    // An empty path dumps everything under HKEY_CURRENT_USER.
    ASSERT_EQ(reg_dump_text(HKEY_CURRENT_USER, "", first), ERROR_SUCCESS);

    ::setenv("KERROVA_REGISTRY_DIR", (dir_ + "/second").c_str(), 1);
    // Pointing the store at a new directory and resetting it means the second dump shows only what
    // the import rebuilt.
    registry_reset();
    ASSERT_EQ(reg_import_text(first, &err), ERROR_SUCCESS) << err;
    std::string second;
    ASSERT_EQ(reg_dump_text(HKEY_CURRENT_USER, "", second), ERROR_SUCCESS);
    EXPECT_EQ(second, first);
    // A REG_SZ stored without its NUL is written as hex(1) with its three bytes.
    EXPECT_NE(first.find("\"no nul\" = hex(1):61,62,63"), std::string::npos) << first;
}

// Store failures and parse failures both carry a line number. A store message ends with a readable
// reason and the numeric code in parentheses.
TEST_F(RegistryTest, ImportReportsStoreErrorsWithTheLine)
{
    std::string err;
    EXPECT_EQ(reg_import_text("[HKCU\\Software\\A]\n@ = dword:1\n[HKCU\\Software\\A\\\n", &err),
              ERROR_INVALID_DATA);
    EXPECT_EQ(err, "line 3: expected ']' after the key path");
    // Nothing was written: the text is checked whole first.
    HKEY h = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\A", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);

    EXPECT_EQ(reg_import_text("; key names stop at 255 characters\n[HKCU\\Software\\" +
                                  std::string(256, 'k') + "]\n",
                              &err),
              ERROR_INVALID_PARAMETER);
    // Only the start of the message is compared, because the rest spells out the long path.
    EXPECT_EQ(err.substr(0, 38), "line 2: cannot create HKEY_CURRENT_USE");
    EXPECT_NE(err.find(": invalid parameter (87)"), std::string::npos) << err;

    registry_set_read_only(HKEY_LOCAL_MACHINE, true);
    EXPECT_EQ(reg_import_text("[HKCU\\Software\\A]\n\n[HKLM\\Software\\B]\n", &err), ERROR_ACCESS_DENIED);
    EXPECT_EQ(err, "line 3: cannot create HKEY_LOCAL_MACHINE\\Software\\B: access denied (5)");

    registry_set_read_only(HKEY_LOCAL_MACHINE, false);
    ASSERT_EQ(reg_import_text("[HKLM\\Software\\V] volatile\n", &err), ERROR_SUCCESS);
    // A key without the volatile marker below a volatile key is refused with code 1021.
    EXPECT_EQ(reg_import_text("[HKLM\\Software\\V\\Lasting]\n", &err), ERROR_CHILD_MUST_BE_VOLATILE);
    EXPECT_EQ(err, "line 1: cannot create HKEY_LOCAL_MACHINE\\Software\\V\\Lasting: a key under a volatile "
                   "key must be volatile (1021)");
}
