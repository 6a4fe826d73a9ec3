// The text and hex notations, and the helpers the other notations share.
#include <cctype>

#include "engine/notation/notation_text.h"
#include "platform/c_escape.h"

namespace
{

// The text notation takes the payload as C-style escaped text; the record context is not used.
bool encode_text(std::string_view payload, const NotationContext&, std::string& out, std::string& err)
{
    return unescape_text(payload, out, err);
}
bool encode_hex(std::string_view payload, const NotationContext&, std::string& out, std::string& err)
{
    return decode_hex(payload, out, err);
}
// These constants exist only so that register_notation runs during static initialisation whenever
// this object is linked.
const bool reg_text = register_notation("text", encode_text);
const bool reg_hex = register_notation("hex", encode_hex);

} // namespace

bool unescape_text(std::string_view in, std::string& out, std::string& err)
{
    // The output is cleared first, so it holds only this payload's bytes; on an error it keeps
    // whatever was decoded before the bad escape.
    out.clear();
    for (size_t i = 0; i < in.size();) {
        if (in[i] != '\\') {
            out.push_back(in[i++]);
            continue;
        }
        // Plain characters are copied as they are; at a backslash, read_c_escape decodes the
        // escape into out. The unknown case names the character after the backslash in its
        // message.
        switch (plat::read_c_escape(in, i, out)) {
        case plat::Escape::ok:
            break;
        case plat::Escape::dangling:
            return err = "dangling backslash", false;
        case plat::Escape::short_hex:
            return err = "short \\x escape", false;
        case plat::Escape::bad_hex:
            return err = "bad \\x escape", false;
        case plat::Escape::unknown:
            return err = std::string("unknown escape \\") + in[i + 1], false;
        }
    }
    return true;
}

bool decode_hex(std::string_view in, std::string& out, std::string& err)
{
    out.clear();
    int hi = -1;
    for (char c : in) {
        if (std::isspace(static_cast<unsigned char>(c)))
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return err = std::string("bad hex digit '") + c + "'", false;
        // A digit's value, e.g. '7' gives 7, and 'b' or 'B' gives 11.
        int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
        if (hi < 0)
            hi = v;
        else {
            // Two digits make one byte, high digit first: "4F" gives 0x4F. Whitespace is skipped
            // even between the two digits, so "4 F" gives the same byte.
            out.push_back(char(hi << 4 | v));
            hi = -1;
        }
    }
    // A digit left over means the count of digits was odd.
    if (hi >= 0)
        return err = "odd number of hex digits", false;
    return true;
}

// Depth starts at 0 and the '(' at open raises it to 1, so the ')' that brings it back to 0 is the
// match. Inside a quoted string, parentheses do not count and a backslash skips the next
// character, so in (a ")" b) only the last ')' closes.
size_t closing_paren(std::string_view s, size_t open)
{
    int depth = 0;
    bool quoted = false;
    for (size_t i = open; i < s.size(); ++i) {
        char c = s[i];
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            return i;
        }
    }
    return std::string_view::npos;
}

// The lambdas capture ctx by reference, so the names must not outlive the context. Both return 0
// when the context has no find_or_add; record also returns 0 when the type is not two characters.
DagTextNames notation_names(const NotationContext& ctx)
{
    DagTextNames names;
    names.symbol = [&ctx](std::string_view name) -> symbol_id {
        return ctx.find_or_add ? ctx.find_or_add(make_dictyp('0', 'S'), std::string(name), LEVEL_CORE) : 0;
    };
    names.record = [&ctx](std::string_view type, std::string_view key) -> uint32_t {
        if (type.size() != 2 || !ctx.find_or_add)
            return 0;
        return ctx.find_or_add(make_dictyp(type[0], type[1]), std::string(key), ctx.level);
    };
    return names;
}
