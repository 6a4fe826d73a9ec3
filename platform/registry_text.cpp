// The registry text format: parse, format, import and dump (see registry.h for the grammar).
#include "platform/registry.h"

#include <cstdio>
#include <iterator>
#include <memory>

#include "platform/c_escape.h"
#include "platform/hexdigit.h"
#include "platform/utf8.h"

namespace plat
{

namespace regdetail
{
// dump_key calls this on an open handle to set the header's is_volatile flag, so that a volatile
// key is dumped as "[...] volatile" and imports back as volatile.
LSTATUS key_volatile(HKEY key, bool* vol);
// reg_dump_text passes the caller's path through this and dumps the string it returns; any result
// other than ERROR_SUCCESS is handed straight back to the caller.
LSTATUS key_stored_path(HKEY root, std::string_view path, std::string& stored);
// Fills `values` with SetValue operations, which dump_key prints after the key header, and
// `children` with subkey names, which dump_key joins to the current path with a backslash and
// dumps in the order given.
LSTATUS key_contents(HKEY key, std::vector<RegTextOp>& values, std::vector<std::string>& children);
} // namespace regdetail

namespace
{

// 16 << 20 is 16,777,216 bytes. Every parser below stops a value at this many bytes, counting the
// NULs it adds.
constexpr DWORD kMaxDataText = 16u << 20; // the store's own limit on one value

std::string at_line(int line, const std::string& msg)
{
    return "line " + std::to_string(line) + ": " + msg;
}

// Only `s` is lower-cased, and only ASCII A to Z, so `prefix` must be written in lower case. "SZ:"
// and "Sz:" both match "sz:".
bool ieq_prefix(std::string_view s, std::string_view prefix)
{
    if (s.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a + 32);
        if (a != prefix[i])
            return false;
    }
    return true;
}

// Skips spaces and tabs only. The line parser strips a CR before it gets here.
void skip_spaces(std::string_view& s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
}

// Reads a quoted string at the start of s; leaves s after the closing quote.
bool parse_quoted(std::string_view& s, std::string& out, std::string& err)
{
    out.clear();
    if (s.empty() || s.front() != '"') {
        err = "expected a quoted string";
        return false;
    }
    // Starts at index 1, just past the opening quote. Plain bytes are copied one at a time until a
    // closing quote or a backslash.
    std::size_t i = 1;
    while (i < s.size()) {
        char c = s[i];
        if (c == '"') {
            // Consumes the text through the closing quote, so the caller sees only what follows,
            // such as " = sz:..." after a value name.
            s.remove_prefix(i + 1);
            return true;
        }
        if (c != '\\') {
            out.push_back(c);
            ++i;
            continue;
        }
        // Here i is the index of the backslash. The loop carries on from whatever i the escape
        // reader leaves.
        Escape read = read_c_escape(s, i, out);
        // A dangling escape leaves the loop and is reported as an unterminated quoted string.
        if (read == Escape::dangling)
            break;
        if (read == Escape::short_hex || read == Escape::bad_hex) {
            err = "\\x needs two hex digits";
            return false;
        }
        if (read == Escape::unknown) {
            err = std::string("unknown escape \\") + s[i + 1];
            return false;
        }
    }
    // Reached when the text ends before any closing quote.
    err = "unterminated quoted string";
    return false;
}

// Length of a valid UTF-8 sequence at s[i] of 2 bytes or more, else 0.
std::size_t utf8_seq(std::string_view s, std::size_t i)
{
    // utf8_seq lets quote copy a valid multi-byte UTF-8 character as it stands, while a stray byte
    // of 0x80 or more is written as \xHH.
    const utf8::Char c = utf8::next(s, i);
    return c.kind == utf8::Char::ok && c.length >= 2 ? c.length : 0;
}

// quote is the inverse of parse_quoted. For the bytes 'a', TAB and 0xFF it gives "a\t\xff", and
// parse_quoted turns that back into the same three bytes.
std::string quote(std::string_view s)
{
    std::string out = "\"";
    static const char* hex = "0123456789abcdef";
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            if (std::size_t n = utf8_seq(s, i)) {
                out.append(s.substr(i, n));
                i += n;
                continue;
            }
        }
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            // Remaining control bytes, DEL and lone high bytes are written as \x with two
            // lower-case digits. For example, 0x1B becomes \x1b.
            if (c < 0x20 || c >= 0x7F) {
                out += "\\x";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
        ++i;
    }
    out += "\"";
    return out;
}

// For the bytes 0x01 and 0xFF this gives "01,ff". Empty data gives "", which parse_hex_list reads
// back as zero bytes.
std::string hex_bytes(std::string_view data)
{
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i)
            out.push_back(',');
        unsigned char c = static_cast<unsigned char>(data[i]);
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
    return out;
}

// Text that is empty or all spaces is the empty list. Each byte needs exactly two digits, and
// spaces may surround bytes and commas. "01, ff" gives 0x01 0xFF, while "1,2", "012" and a
// trailing comma in "01," are refused.
bool parse_hex_list(std::string_view s, std::string& out, std::string& err)
{
    out.clear();
    skip_spaces(s);
    if (s.empty())
        return true;
    for (;;) {
        skip_spaces(s);
        if (s.size() < 2 || hex_digit(s[0]) < 0 || hex_digit(s[1]) < 0) {
            err = "expected two hex digits";
            return false;
        }
        // The check runs before the push, so a list may hold exactly kMaxDataText bytes but not
        // one more.
        if (out.size() >= kMaxDataText) {
            err = "value too large";
            return false;
        }
        out.push_back(static_cast<char>(hex_digit(s[0]) * 16 + hex_digit(s[1])));
        s.remove_prefix(2);
        skip_spaces(s);
        if (s.empty())
            return true;
        if (s.front() != ',') {
            err = "expected ',' between hex bytes";
            return false;
        }
        s.remove_prefix(1);
    }
}

// Every character must be a hex digit: no spaces and no prefix. The limit of 8 or 16 digits keeps
// v within 32 or 64 bits. For example, "1a2b" gives 6699.
bool parse_hex_number(std::string_view s, std::size_t max_digits, std::uint64_t& v, std::string& err)
{
    if (s.empty() || s.size() > max_digits) {
        err = "expected 1 to " + std::to_string(max_digits) + " hex digits";
        return false;
    }
    v = 0;
    for (char c : s) {
        int d = hex_digit(c);
        if (d < 0) {
            err = "expected 1 to " + std::to_string(max_digits) + " hex digits";
            return false;
        }
        v = v * 16 + static_cast<std::uint64_t>(d);
    }
    return true;
}

// Low byte first. little_endian(0x1a2b, 4) gives 2b 1a 00 00. A dword has at most 8 digits, so no
// bits are lost.
std::string little_endian(std::uint64_t v, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}

// Reads from the last byte back to the first, so 2b 1a 00 00 gives 0x1a2b. reg_text_format_value
// calls this only on 4 or 8 bytes.
std::uint64_t from_little_endian(std::string_view d)
{
    std::uint64_t v = 0;
    for (std::size_t i = d.size(); i-- > 0;)
        v = (v << 8) | static_cast<unsigned char>(d[i]);
    return v;
}

// A string value's text when it ends in exactly its NUL, for sz: and expand:.
bool string_text(std::string_view data, std::string_view& text)
{
    // Empty data, or data without a final NUL, gets no text form, and the caller falls back to
    // hex(N). Inner NULs stay in the text: "ab\0\0" gives the text "ab\0", which quote prints as
    // "ab\0".
    if (data.empty() || data.back() != '\0')
        return false;
    text = data.substr(0, data.size() - 1);
    return true;
}

// Codes not listed here, such as ERROR_INVALID_DATA and ERROR_NO_MORE_ITEMS, all give the generic
// "error".
const char* error_text(LSTATUS rc)
{
    switch (rc) {
    case ERROR_FILE_NOT_FOUND:
        return "not found";
    case ERROR_ACCESS_DENIED:
        return "access denied";
    case ERROR_INVALID_HANDLE:
        return "invalid handle";
    case ERROR_INVALID_PARAMETER:
        return "invalid parameter";
    case ERROR_BAD_PATHNAME:
        return "empty key name in the path";
    case ERROR_MORE_DATA:
        return "more data";
    case ERROR_REGISTRY_IO_FAILED:
        return "the registry database failed";
    case ERROR_KEY_DELETED:
        return "key deleted";
    case ERROR_CHILD_MUST_BE_VOLATILE:
        return "a key under a volatile key must be volatile";
    default:
        return "error";
    }
}

std::string store_error(int line, const std::string& what, LSTATUS rc)
{
    return at_line(line, what + ": " + error_text(rc) + " (" + std::to_string(rc) + ")");
}

// Uses the root's long name, so HKCU with "Software\A" prints as "HKEY_CURRENT_USER\Software\A".
// An empty path prints the root alone, and for a handle that is not a root the name part is "".
std::string key_text(HKEY root, const std::string& path)
{
    std::string s = registry_root_name(root);
    if (!path.empty())
        s += "\\" + path;
    return s;
}

// Closes the handle on every return path. A null handle is skipped, and an owner that reuses h
// must close the old handle first, as reg_import_text does.
struct Closer {
    HKEY h = nullptr;
    ~Closer()
    {
        if (h)
            RegCloseKey(h);
    }
};

} // namespace

// Same texts as error_text, with "success" added for ERROR_SUCCESS.
const char* registry_error_text(LSTATUS rc)
{
    return rc == ERROR_SUCCESS ? "success" : error_text(rc);
}

// Dispatches on a case-insensitive type prefix, and the result is always in the narrow writer's
// byte form. On failure, `type` and `data` may already have been overwritten.
bool reg_text_parse_value(std::string_view s, bool bare_strings, DWORD& type, std::string& data,
                          std::string* error)
{
    std::string err;
    auto fail = [&](const std::string& m) {
        if (error)
            *error = m;
        return false;
    };
    std::string text;
    // In bare mode, text that does not start with a quote is taken literally, including any spaces
    // after the colon. In quoted mode the quote must follow the colon directly, so "sz: \"x\""
    // fails.
    auto string_arg = [&](std::string_view rest) -> bool {
        if (bare_strings && (rest.empty() || rest.front() != '"')) {
            data.assign(rest);
        } else {
            if (!parse_quoted(rest, data, err))
                return false;
            skip_spaces(rest);
            if (!rest.empty()) {
                err = "unexpected text after the string";
                return false;
            }
        }
        // The size is checked before the NUL is added, so the text may be at most kMaxDataText - 1
        // bytes long.
        if (data.size() >= kMaxDataText) {
            err = "value too large";
            return false;
        }
        data.push_back('\0');
        return true;
    };
    if (ieq_prefix(s, "sz:")) {
        type = REG_SZ;
        return string_arg(s.substr(3)) || fail(err);
    }
    if (ieq_prefix(s, "expand:")) {
        type = REG_EXPAND_SZ;
        return string_arg(s.substr(7)) || fail(err);
    }
    // Each string is stored with its NUL, followed by one final NUL. multi:"a","b" gives
    // "a\0b\0\0" (5 bytes), "multi:" alone gives "\0", and multi:"" gives "\0\0".
    if (ieq_prefix(s, "multi:")) {
        type = REG_MULTI_SZ;
        std::string_view rest = s.substr(6);
        skip_spaces(rest);
        data.clear();
        while (!rest.empty()) {
            if (!parse_quoted(rest, text, err))
                return fail(err);
            data += text;
            data.push_back('\0');
            if (data.size() >= kMaxDataText)
                return fail("value too large");
            skip_spaces(rest);
            if (rest.empty())
                break;
            if (rest.front() != ',')
                return fail("expected ',' between strings");
            rest.remove_prefix(1);
            skip_spaces(rest);
            // A trailing comma is refused rather than read as an empty string.
            if (rest.empty())
                return fail("expected a quoted string after ','");
        }
        data.push_back('\0');
        return true;
    }
    if (ieq_prefix(s, "dword:") || ieq_prefix(s, "qword:")) {
        // Both prefixes are six characters long, so the first letter alone tells qword from dword.
        bool q = s[0] == 'q' || s[0] == 'Q';
        std::uint64_t v;
        // No spaces are skipped after the colon, so "dword: 5" fails the hex check.
        std::string_view digits = s.substr(6);
        if (!parse_hex_number(digits, q ? 16 : 8, v, err))
            return fail(err);
        type = q ? REG_QWORD : REG_DWORD;
        // For example, dword:1a2b stores the 4 bytes 2b 1a 00 00.
        data = little_endian(v, q ? 8 : 4);
        return true;
    }
    if (ieq_prefix(s, "hex:")) {
        type = REG_BINARY;
        return parse_hex_list(s.substr(4), data, err) || fail(err);
    }
    if (ieq_prefix(s, "hex(")) {
        std::size_t close = s.find(')');
        // close == 4 means "hex()" with no number, and the ')' must be followed directly by ':',
        // as in hex(7):61,00,00.
        if (close == std::string_view::npos || close == 4 || close + 1 >= s.size() || s[close + 1] != ':')
            return fail("expected hex(N): with a decimal type number");
        std::uint64_t n = 0;
        for (std::size_t i = 4; i < close; ++i) {
            // More than 10 digits are refused, which keeps n within 64 bits. The 10-digit
            // hex(4294967296) passes this check, then fails the 32-bit check below.
            if (s[i] < '0' || s[i] > '9' || close - 4 > 10)
                return fail("expected hex(N): with a decimal type number");
            n = n * 10 + static_cast<std::uint64_t>(s[i] - '0');
        }
        if (n > 0xFFFFFFFFu)
            return fail("type number too large");
        type = static_cast<DWORD>(n);
        // close + 2 skips the "):".
        return parse_hex_list(s.substr(close + 2), data, err) || fail(err);
    }
    return fail("unknown value type (expected sz:, expand:, multi:, dword:, qword:, hex: or hex(N):)");
}

// Clears `ops` first. On failure, `ops` keeps the operations from the lines before the faulty one.
// Lines are split on LF, and a final line without an LF is taken whole.
bool reg_text_parse(std::string_view text, std::vector<RegTextOp>& ops, std::string* error)
{
    ops.clear();
    if (text.substr(0, 3) == "\xEF\xBB\xBF") // the byte-order mark an editor may put first
        text.remove_prefix(3);
    int line_no = 0;
    bool have_key = false; // a key is open for value lines
    auto fail = [&](const std::string& m) {
        if (error)
            *error = at_line(line_no, m);
        return false;
    };
    while (!text.empty()) {
        ++line_no;
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        skip_spaces(line);
        // Trailing blanks are trimmed so that "volatile" and "-" compare exactly.
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;

        if (line.front() == '[') {
            RegTextOp op;
            op.line = line_no;
            // The last ']' closes the path, so "[HKCU\a]b]" opens "a]b".
            std::size_t close = line.rfind(']');
            if (close == std::string_view::npos)
                return fail("expected ']' after the key path");
            std::string_view inner = line.substr(1, close - 1);
            std::string_view tail = line.substr(close + 1);
            skip_spaces(tail);
            op.kind = RegTextOp::OpenKey;
            if (!inner.empty() && inner.front() == '-') {
                op.kind = RegTextOp::DeleteKey;
                inner.remove_prefix(1);
            }
            // "volatile" is accepted only on an open and matched case-sensitively, so "[-HKCU\X]
            // volatile" is an error.
            if (tail == "volatile" && op.kind == RegTextOp::OpenKey) {
                op.is_volatile = true;
            } else if (!tail.empty()) {
                return fail("unexpected text after the key path");
            }
            std::size_t bs = inner.find('\\');
            // The root name is the text before the first backslash. "[HKCU]" has no backslash and
            // leaves the path "".
            op.root = registry_root_from_name(inner.substr(0, bs));
            if (!op.root)
                return fail("unknown root \"" + std::string(inner.substr(0, bs)) + "\"");
            if (inner.find('\0') != std::string_view::npos)
                return fail("a key name cannot hold a NUL");
            // "[HKCU\]" gives an empty path and is refused, as are a leading, trailing or doubled
            // backslash inside the path.
            if (bs != std::string_view::npos) {
                op.path.assign(inner.substr(bs + 1));
                if (op.path.empty() || op.path.front() == '\\' || op.path.back() == '\\' ||
                    op.path.find("\\\\") != std::string::npos)
                    return fail("empty key name in the path");
            }
            // After a [-...] line no key is open, so value lines fail until the next [...] line.
            have_key = op.kind == RegTextOp::OpenKey;
            ops.push_back(std::move(op));
            continue;
        }

        RegTextOp op;
        op.line = line_no;
        std::string err;
        // '@' leaves op.name as "", which stands for the default value.
        if (line.front() == '@') {
            line.remove_prefix(1);
        } else if (line.front() == '"') {
            if (!parse_quoted(line, op.name, err))
                return fail(err);
            if (op.name.find('\0') != std::string::npos)
                return fail("a value name cannot hold a NUL");
        } else {
            return fail("expected '[', '@' or a quoted value name");
        }
        // The name is parsed before this check, so a badly quoted name is reported before "value
        // line outside a key".
        if (!have_key)
            return fail("value line outside a key");
        skip_spaces(line);
        if (line.empty() || line.front() != '=')
            return fail("expected '=' after the value name");
        line.remove_prefix(1);
        skip_spaces(line);
        if (line == "-") {
            op.kind = RegTextOp::DeleteValue;
        } else {
            op.kind = RegTextOp::SetValue;
            // Bare strings are off: file values must quote their strings.
            if (!reg_text_parse_value(line, false, op.type, op.data, &err))
                return fail(err);
        }
        ops.push_back(std::move(op));
    }
    return true;
}

// Picks the most specific form and falls back to hex(N) with the raw bytes. A 4-byte REG_DWORD of
// 2b 1a 00 00 prints as "dword:00001a2b", a 2-byte one as "hex(4):2b,1a", and an empty REG_SZ as
// "hex(1):".
std::string reg_text_format_value(DWORD type, std::string_view data)
{
    std::string_view text;
    char num[32];
    switch (type) {
    case REG_SZ:
        if (string_text(data, text))
            return "sz:" + quote(text);
        break;
    case REG_EXPAND_SZ:
        if (string_text(data, text))
            return "expand:" + quote(text);
        break;
    case REG_MULTI_SZ:
        if (data.size() == 1 && data[0] == '\0')
            return "multi:";
        // Drops the final NUL, then treats each remaining NUL as the end of one item. "a\0b\0\0"
        // prints as multi:"a","b".
        if (data.size() >= 2 && data[data.size() - 1] == '\0' && data[data.size() - 2] == '\0') {
            std::string out = "multi:";
            std::string_view items = data.substr(0, data.size() - 1);
            bool first = true;
            while (!items.empty()) {
                std::size_t z = items.find('\0');
                if (!first)
                    out += ",";
                first = false;
                out += quote(items.substr(0, z));
                items.remove_prefix(z + 1);
            }
            return out;
        }
        break;
    case REG_DWORD:
        if (data.size() == 4) {
            // num is large enough: "qword:" plus 16 digits plus the NUL is 23 bytes.
            std::snprintf(num, sizeof num, "dword:%08llx",
                          static_cast<unsigned long long>(from_little_endian(data)));
            return num;
        }
        break;
    case REG_QWORD:
        if (data.size() == 8) {
            std::snprintf(num, sizeof num, "qword:%016llx",
                          static_cast<unsigned long long>(from_little_endian(data)));
            return num;
        }
        break;
    case REG_BINARY:
        // REG_BINARY always uses hex:, whatever its size.
        return "hex:" + hex_bytes(data);
    default:
        break;
    }
    return "hex(" + std::to_string(type) + "):" + hex_bytes(data);
}

// Writes each key header after a blank line (except the first) and the value lines that follow it.
// Each output line ends in LF.
std::string reg_text_format(const std::vector<RegTextOp>& ops)
{
    std::string out;
    for (const auto& op : ops) {
        switch (op.kind) {
        case RegTextOp::OpenKey:
        case RegTextOp::DeleteKey:
            if (!out.empty())
                out += "\n";
            out += op.kind == RegTextOp::DeleteKey ? "[-" : "[";
            out += key_text(op.root, op.path) + "]";
            if (op.is_volatile)
                out += " volatile";
            out += "\n";
            break;
        case RegTextOp::SetValue:
        case RegTextOp::DeleteValue:
            out += op.name.empty() ? std::string("@") : quote(op.name);
            out += " = ";
            out += op.kind == RegTextOp::DeleteValue ? std::string("-")
                                                     : reg_text_format_value(op.type, op.data);
            out += "\n";
            break;
        }
    }
    return out;
}

// The whole text is parsed before anything is written, so a syntax error anywhere writes nothing.
// The operations are then applied in order, and the first store error stops the import while the
// earlier writes stay in place.
LSTATUS reg_import_text(std::string_view text, std::string* error)
{
    std::vector<RegTextOp> ops;
    if (!reg_text_parse(text, ops, error))
        return ERROR_INVALID_DATA;
    Closer key;
    for (const auto& op : ops) {
        LSTATUS rc = ERROR_SUCCESS;
        switch (op.kind) {
        case RegTextOp::OpenKey:
            // Only one key is open at a time. The Closer closes the last one on return.
            if (key.h)
                RegCloseKey(key.h);
            key.h = nullptr;
            // Creates the key and any keys on the way with every right. A read-only root gives
            // ERROR_ACCESS_DENIED here, which ends the import.
            rc = RegCreateKeyEx(op.root, op.path.c_str(), 0, nullptr,
                                op.is_volatile ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE,
                                KEY_ALL_ACCESS, nullptr, &key.h, nullptr);
            if (rc != ERROR_SUCCESS) {
                if (error)
                    *error = store_error(op.line, "cannot create " + key_text(op.root, op.path), rc);
                return rc;
            }
            break;
        case RegTextOp::DeleteKey:
            // With an empty path this empties the whole root, as "[-ROOT]" asks. A missing key is
            // not an error.
            rc = RegDeleteTree(op.root, op.path.c_str());
            if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
                if (error)
                    *error = store_error(op.line, "cannot delete " + key_text(op.root, op.path), rc);
                return rc;
            }
            break;
        case RegTextOp::SetValue:
            // The parser ensures an OpenKey came first, so key.h is the key opened last. The
            // narrow overload stores the data in the narrow form the parser produced.
            rc = RegSetValueEx(key.h, op.name.c_str(), 0, op.type,
                               reinterpret_cast<const BYTE*>(op.data.data()),
                               static_cast<DWORD>(op.data.size()));
            if (rc != ERROR_SUCCESS) {
                if (error)
                    *error = store_error(op.line, "cannot set value " + quote(op.name), rc);
                return rc;
            }
            break;
        case RegTextOp::DeleteValue:
            // Deleting a value that is not there counts as success.
            rc = RegDeleteValue(key.h, op.name.c_str());
            if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
                if (error)
                    *error = store_error(op.line, "cannot delete value " + quote(op.name), rc);
                return rc;
            }
            break;
        }
    }
    return ERROR_SUCCESS;
}

namespace
{

// Opens with KEY_READ, prints the key's header and values, then recurses into each child one level
// deeper. A missing key returns ERROR_FILE_NOT_FOUND from the open.
LSTATUS dump_key(HKEY root, const std::string& path, std::string& out, int depth)
{
    // Keys nest at most as deep as a path can be long; the bound keeps a corrupt store from
    // exhausting the stack.
    if (depth > 512)
        return ERROR_REGISTRY_IO_FAILED;
    Closer key;
    LSTATUS rc = RegOpenKeyEx(root, path.c_str(), 0, KEY_READ, &key.h);
    if (rc != ERROR_SUCCESS)
        return rc;
    RegTextOp head;
    head.root = root;
    head.path = path;
    regdetail::key_volatile(key.h, &head.is_volatile);
    std::vector<RegTextOp> ops{head}, values;
    std::vector<std::string> children;
    if (rc = regdetail::key_contents(key.h, values, children); rc != ERROR_SUCCESS)
        return rc;
    ops.insert(ops.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
    // A blank line separates this key's block from the text already in `out`.
    if (!out.empty())
        out += "\n";
    out += reg_text_format(ops);
    for (const auto& c : children) {
        rc = dump_key(root, path.empty() ? c : path + "\\" + c, out, depth + 1);
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
            return rc; // a child deleted meanwhile is skipped
    }
    return ERROR_SUCCESS;
}

} // namespace

// registry_root_name returns "" for any handle that is not a predefined root, so only roots can be
// dumped.
LSTATUS reg_dump_text(HKEY root, std::string_view path, std::string& out)
{
    if (*registry_root_name(root) == '\0')
        return ERROR_INVALID_HANDLE; // only the roots are dumped
    std::string stored;
    if (LSTATUS rc = regdetail::key_stored_path(root, path, stored); rc != ERROR_SUCCESS)
        return rc;
    return dump_key(root, stored, out, 0);
}

} // namespace plat
