/*
 * Turns the DAG notation into the byte encoding of a stored record, and prints a DAG, as one head
 * sees it, back in that notation. Encoder is a recursive-descent parser built on TextCursor.
 * record() picks the record form, and level(), value(), set() and list() each write a code byte,
 * then their payload, then a closing 0 where the form has one. Length fields are first written as
 * 16-bit zeros and patched once the payload is known. Printer works in two passes: count() tallies
 * how often each visible version is reached, then chain(), version() and value() print, tagging
 * versions reached more than once.
 */
#include "engine/dag/dagtext.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <unordered_map>

#include "engine/dag/dagcode.h"
#include "engine/dag/symbols.h"
#include "engine/dag/textcursor.h"

using namespace dagcode;

namespace
{

// The blank test comes first, so the NUL byte, which strchr would match against its own
// terminator, is already rejected. Bytes of 0x80 and above count as name characters because of the
// unsigned cast.
bool name_char(char ch)
{
    auto u = static_cast<unsigned char>(ch);
    if (u <= ' ')
        return false;
    return !std::strchr("[]{}<>(),:\"#@!%+=;", ch);
}

struct Encoder : TextCursor {
    const DagTextNames& names;
    std::vector<uint8_t>& out;

    // Matches kw only when the next non-blank character is '(', and consumes through that paren.
    // So "exprs(" and a bare "expr" do not match, and callers go on to read them as names.
    bool keyword(std::string_view kw)
    {
        blanks();
        if (s.substr(i, kw.size()) != kw)
            return false;
        size_t j = i + kw.size();
        while (j < s.size() && static_cast<unsigned char>(s[j]) <= ' ')
            ++j;
        if (j >= s.size() || s[j] != '(')
            return false;
        i = j + 1;
        return true;
    }
    void u8(uint8_t v) { out.push_back(v); }
    // Little-endian: u16(0x1234) appends 34 12, and u32 likewise appends its four bytes low first.
    void u16(uint16_t v)
    {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v)
    {
        for (int k = 0; k < 4; ++k)
            out.push_back(static_cast<uint8_t>(v >> (8 * k)));
    }
    // Fills a placeholder that u16(0) left. v is cut to 16 bits, so every caller checks the size
    // before patching.
    void patch16(size_t at, size_t v)
    {
        out[at] = static_cast<uint8_t>(v);
        out[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    // Reads unsigned decimal only. A sign, a missing digit or a value above 32 bits (out of range)
    // ends in fail().
    bool number(uint32_t& v)
    {
        blanks();
        auto [p, ec] = std::from_chars(s.data() + i, s.data() + s.size(), v);
        if (ec != std::errc() || p == s.data() + i)
            return fail("expected a number");
        i = static_cast<size_t>(p - s.data());
        return true;
    }
    bool raw_name(std::string_view& n)
    {
        blanks();
        size_t b = i;
        while (i < s.size() && name_char(s[i]))
            ++i;
        if (i == b)
            return fail("expected a name");
        n = s.substr(b, i - b);
        return true;
    }
    // "^17" yields 17 with no lookup. A plain name goes through names.symbol, and a missing
    // callback or a 0 result is an error naming the text.
    bool symbol(uint32_t& id)
    {
        blanks();
        if (i < s.size() && s[i] == '^') {
            ++i;
            return number(id);
        }
        std::string_view n;
        if (!raw_name(n))
            return false;
        id = names.symbol ? names.symbol(n) : 0;
        return id != 0 || fail("unknown name '" + std::string(n) + "'");
    }
    // The number must equal one of the allowed codes exactly. Any other value fails even if it is
    // a valid code elsewhere.
    bool code(uint8_t& c, std::initializer_list<uint8_t> allowed)
    {
        uint32_t v = 0;
        if (!number(v))
            return false;
        for (uint8_t a : allowed)
            if (v == a) {
                c = a;
                return true;
            }
        return fail("value code not allowed here");
    }
    // Writes a length placeholder, then one byte per pair of hex digits, up to ')'. Blanks may
    // separate pairs but not split one. For example, "0A 1f)" gives 02 00 0A 1F. More than 0xFFFF
    // bytes fails before the length is patched.
    bool hex_until_paren()
    {
        size_t len_at = out.size();
        u16(0);
        size_t start = out.size();
        for (;;) {
            blanks();
            if (i >= s.size())
                return fail("unterminated hex");
            if (s[i] == ')') {
                ++i;
                break;
            }
            if (i + 1 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i])) ||
                !std::isxdigit(static_cast<unsigned char>(s[i + 1])))
                return fail("expected hex digits");
            uint8_t byte = 0;
            // The result is not checked because both characters were just verified as hex digits.
            std::from_chars(s.data() + i, s.data() + i + 2, byte, 16);
            out.push_back(byte);
            i += 2;
        }
        size_t n = out.size() - start;
        if (n > 0xFFFF)
            return fail("too many bytes");
        patch16(len_at, n);
        return true;
    }
    // Output is the code byte, a 16-bit length, then the raw bytes. \xHH yields that byte, and any
    // other escaped character is stored as itself, which covers \" and \\. For example, "a\x41"
    // gives code, 02 00, 61 41. The 0x7FFF cap is tighter than the hex cap.
    bool string_lit(uint8_t c)
    {
        if (!expect('"'))
            return false;
        u8(c);
        size_t len_at = out.size();
        u16(0);
        size_t start = out.size();
        for (;;) {
            if (i >= s.size())
                return fail("unterminated string");
            char ch = s[i++];
            if (ch == '"')
                break;
            if (ch == '\\' && i < s.size()) {
                char e = s[i++];
                if (e == 'x' && i + 1 < s.size()) {
                    uint8_t byte = 0;
                    auto r = std::from_chars(s.data() + i, s.data() + i + 2, byte, 16);
                    if (r.ec != std::errc() || r.ptr != s.data() + i + 2)
                        return fail("bad \\x escape");
                    out.push_back(byte);
                    i += 2;
                    continue;
                }
                ch = e;
            }
            out.push_back(static_cast<uint8_t>(ch));
        }
        size_t n = out.size() - start;
        if (n > 0x7FFF)
            return fail("string too long");
        patch16(len_at, n);
        return true;
    }
    // "@^5" gives record id 5 directly. "@TYPE:KEY" asks names.record, and 0 means no such record.
    bool ref_id(uint32_t& rid)
    {
        if (!expect('@'))
            return false;
        if (i < s.size() && s[i] == '^') {
            ++i;
            return number(rid);
        }
        std::string_view type, key;
        if (!raw_name(type) || !expect(':') || !raw_name(key))
            return false;
        rid = names.record ? names.record(type, key) : 0;
        return rid != 0 || fail("unknown record '" + std::string(type) + ":" + std::string(key) + "'");
    }
    // The brace and any '+' or '=' were already consumed by value(). Each element writes a lead
    // byte (negated or not), a kind byte, a code byte only when coded, and the u32 id. The element
    // list ends with 0, and at least one element is required. '!' must come before '%'.
    bool set(uint8_t c)
    {
        u8(c);
        int n = 0;
        while (!eat('}')) {
            if (i >= s.size())
                return fail("unterminated set");
            bool neg = eat('!');
            uint8_t ac = 0;
            if (eat('%') && !code(ac, {V_ATOM, V_ATOM4, V_ATOM13}))
                return false;
            uint32_t id = 0;
            if (!symbol(id))
                return false;
            u8(neg ? SET_LEAD_NEGATED : 2);
            if (ac) {
                u8(SET_KIND_CODED);
                u8(ac);
            } else {
                u8(SET_KIND_PLAIN);
            }
            u32(id);
            ++n;
        }
        if (n == 0)
            return fail("empty set");
        u8(0);
        return true;
    }
    // Each element is tagged LIST_EXPR, LIST_ATOM or LIST_VALUE, and the list ends with 0. "expr("
    // is tried first so it is not read as an atom named expr. Anything starting like a name or '^'
    // is an atom, so coded atoms, strings and nested forms go through value().
    bool list()
    {
        u8(V_LIST);
        while (!eat('>')) {
            if (i >= s.size())
                return fail("unterminated list");
            blanks();
            if (keyword("expr")) {
                u8(LIST_EXPR);
                if (!hex_until_paren())
                    return false;
                continue;
            }
            if (i < s.size() && (name_char(s[i]) || s[i] == '^')) {
                uint32_t id = 0;
                if (!symbol(id))
                    return false;
                u8(LIST_ATOM);
                u32(id);
                continue;
            }
            u8(LIST_VALUE);
            if (!value())
                return false;
        }
        u8(0);
        return true;
    }
    // "[]" writes only the closing 0. Items are "+@ref", written as LEVEL_INCLUDE plus the record
    // id, or "label: value". A trailing comma fails, because the next item's label read meets ']'.
    bool level()
    {
        if (!expect('['))
            return false;
        if (!eat(']')) {
            do {
                if (eat('+')) {
                    uint32_t rid = 0;
                    if (!ref_id(rid))
                        return false;
                    u8(LEVEL_INCLUDE);
                    u32(rid);
                    continue;
                }
                uint32_t label = 0;
                if (!symbol(label) || !expect(':'))
                    return false;
                u8(LEVEL_LABEL);
                u32(label);
                if (!value())
                    return false;
            } while (eat(','));
            if (!expect(']'))
                return false;
        }
        u8(0);
        return true;
    }
    // A %code may force the code of an atom or a string only. Dispatch is on the first character
    // after it. "#3=" writes V_TAG_DEF 3 and then the tagged value, while "#3" alone writes
    // V_TAG_REF 3.
    bool value()
    {
        blanks();
        if (i >= s.size())
            return fail("expected a value");
        uint8_t forced = 0;
        if (eat('%') && !code(forced, {V_ATOM, V_ATOM4, V_ATOM13, V_STRING, V_STRING14}))
            return false;
        blanks();
        if (i >= s.size())
            return fail("expected a value");
        char ch = s[i];
        if (ch == '"') {
            if (forced && forced != V_STRING && forced != V_STRING14)
                return fail("code does not fit a string");
            return string_lit(forced ? forced : V_STRING);
        }
        // Any forced code ahead of a tag, set, list, level or reference is rejected here.
        if (forced && forced != V_ATOM && forced != V_ATOM4 && forced != V_ATOM13)
            return fail("code does not fit");
        if (ch == '#') {
            ++i;
            uint32_t tag = 0;
            if (!number(tag))
                return false;
            if (eat('=')) {
                u8(V_TAG_DEF);
                u32(tag);
                return value();
            }
            u8(V_TAG_REF);
            u32(tag);
            return true;
        }
        // "{+" gives a union set, "{=" an array, and a plain "{" an intersection set.
        if (ch == '{') {
            ++i;
            if (eat('+'))
                return set(V_UNION);
            if (eat('='))
                return set(V_ARRAY);
            return set(V_ISECT);
        }
        if (ch == '<') {
            ++i;
            return list();
        }
        if (ch == '[') {
            // The type byte is written here because level() writes none of its own; it is shared
            // with record forms that supply their own marker.
            u8(V_LEVEL);
            return level();
        }
        if (ch == '@') {
            uint32_t rid = 0;
            if (!ref_id(rid))
                return false;
            u8(V_REF);
            u32(rid);
            return true;
        }
        // A forced code skips this test, so "%c expr" is read as the atom expr.
        if (!forced && keyword("expr")) {
            u8(V_EXPR);
            return hex_until_paren();
        }
        uint32_t id = 0;
        if (!symbol(id))
            return false;
        u8(forced ? forced : V_ATOM);
        u32(id);
        return true;
    }
    // In "senses(...)", each entry writes 1, the key, a 16-bit length of its level bytes, then the
    // level, and the table ends with 0. "symbol(...)" writes no record marker. Its items are raw
    // bytes or 1, SYM_SENSE, length and level, also ending with 0. Anything else is one DAG after
    // REC_ONE_DAG.
    bool record()
    {
        blanks();
        if (keyword("senses")) {
            u8(REC_SENSES);
            do {
                uint32_t key = 0;
                if (!symbol(key) || !expect(':'))
                    return false;
                u8(1);
                u32(key);
                size_t len_at = out.size();
                u16(0);
                size_t start = out.size();
                if (!level())
                    return false;
                if (out.size() - start > 0xFFFF)
                    return fail("sense too long");
                patch16(len_at, out.size() - start);
            } while (eat(','));
            if (!expect(')'))
                return false;
            u8(0);
        } else if (keyword("symbol")) {
            do {
                blanks();
                if (keyword("raw")) {
                    size_t at = out.size();
                    if (!hex_until_paren())
                        return false;
                    // Drops the two length bytes that hex_until_paren wrote, so a raw item's hex
                    // lands in the output verbatim.
                    out.erase(out.begin() + static_cast<long>(at), out.begin() + static_cast<long>(at) + 2);
                    continue;
                }
                u8(1);
                u8(SYM_SENSE);
                size_t len_at = out.size();
                u16(0);
                size_t start = out.size();
                if (!level())
                    return false;
                if (out.size() - start > 0xFFFF)
                    return fail("sense too long");
                patch16(len_at, out.size() - start);
            } while (eat(','));
            if (!expect(')'))
                return false;
            u8(0);
        } else {
            u8(REC_ONE_DAG);
            if (!level())
                return false;
        }
        blanks();
        // The whole text must be one record. Only trailing blanks may follow it.
        return i == s.size() || fail("unexpected text after the record");
    }
};

// ---- printer ---------------------------------------------------------------------------------

struct Printer {
    const DagStoreState& ds;
    DHNODE* dag;
    const DagNameFn& names;
    std::unordered_map<const UPDNODE*, int> visits; // counted first, then tag numbers
    // Tag numbers given on first print, only to versions with more than one visit.
    std::unordered_map<const UPDNODE*, int> tags;
    int next_tag = 1;
    std::string out;

    // The version of the ring that this dag sees, via dag_get_value's found flag. Null for a null
    // ring or an unseen one, and callers skip such labels and elements.
    UPDNODE* seen(UPDNODE* ring)
    {
        if (!ring)
            return nullptr;
        int f = 0;
        UPDNODE* u = dag_get_value(ds, dag, ring, f);
        return f ? u : nullptr;
    }
    // Recursion stops at the second visit, so a shared subgraph is walked once. For example, HEAD
    // and SUBJ reaching the same version give it 2 visits, and it prints as "#1=[...]" and later
    // "#1". Only DAG and list values have children.
    void count(UPDNODE* u)
    {
        if (++visits[u] > 1)
            return;
        const VALNODE* v = upd_value(u);
        if (v->type == VT_DAG) {
            for (LVNODE* l = val_chain(v); l; l = l->lvlink)
                if (UPDNODE* x = seen(l->updptr))
                    count(x);
        } else if (v->type == VT_LIST) {
            for (CLNODE* e = val_list(v); e; e = e->cllink)
                if (UPDNODE* x = seen(e->nxtupdptr))
                    count(x);
        }
    }
    // Falls back to names(0u - id), the unsigned negation, printed as "!NAME", and then to "^id".
    // With no names function, every id prints as "^id".
    void name(symbol_id id)
    {
        std::string n = names ? names(id) : std::string();
        if (!n.empty()) {
            out += n;
            return;
        }
        std::string neg = names && id ? names(0u - id) : std::string();
        if (!neg.empty())
            out += "!" + neg;
        else
            out += "^" + std::to_string(id);
    }
    // Escapes only what the encoder's string reader decodes. Quote and backslash get a backslash,
    // and bytes below 0x20 or from 0x7F up become uppercase \xHH, so 0x0A prints as \x0A and
    // re-encodes to the same byte.
    void string_text(const VALNODE* v)
    {
        static const char hex[] = "0123456789ABCDEF";
        out += '"';
        const uint8_t* b = val_string(v);
        for (int k = 0; k < v->length && b; ++k) {
            uint8_t c = b[k];
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20 || c >= 0x7F) {
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
        out += '"';
    }
    // first is set only for printed items, so skipped, unseen labels leave no stray ", ".
    void chain(LVNODE* c)
    {
        out += '[';
        bool first = true;
        for (LVNODE* l = c; l; l = l->lvlink) {
            UPDNODE* u = seen(l->updptr);
            if (!u)
                continue;
            if (!first)
                out += ", ";
            first = false;
            name(l->label);
            out += ": ";
            version(u);
        }
        out += ']';
    }
    // Tags are numbered in print order from 1. The first print of a shared version defines "#N="
    // and the value, and later prints are just "#N".
    void version(UPDNODE* u)
    {
        if (visits[u] > 1) {
            auto it = tags.find(u);
            if (it != tags.end()) {
                out += "#" + std::to_string(it->second);
                return;
            }
            int t = next_tag++;
            tags[u] = t;
            out += "#" + std::to_string(t) + "=";
        }
        value(upd_value(u));
    }
    void value(const VALNODE* v)
    {
        static const char hex[] = "0123456789ABCDEF";
        switch (v->type) {
        case VT_ATOM:
            name(val_atom(v));
            break;
        case VT_STRING:
            string_text(v);
            break;
        case VT_DAG:
            chain(val_chain(v));
            break;
        case VT_EXPR: {
            out += "expr(";
            const uint8_t* b = val_ptr<const uint8_t>(v);
            if (!b) {
                out += "-";
            } else {
                // Hex pairs are separated by spaces, a form hex_until_paren accepts.
                for (int k = 0; k < v->length; ++k) {
                    if (k)
                        out += ' ';
                    out += hex[b[k] >> 4];
                    out += hex[b[k] & 15];
                }
            }
            out += ')';
            break;
        }
        case VT_ISECT_SET:
        case VT_UNION_SET:
        case VT_ARRAY:
            out += v->type == VT_ISECT_SET ? "{" : v->type == VT_UNION_SET ? "{+ " : "{= ";
            for (int k = 0; k < v->length; ++k) {
                if (k)
                    out += ' ';
                name(val_set_atom_at(v, k));
            }
            out += '}';
            break;
        case VT_LIST: {
            out += '<';
            bool first = true;
            for (CLNODE* e = val_list(v); e; e = e->cllink) {
                UPDNODE* u = seen(e->nxtupdptr);
                if (!u)
                    continue;
                if (!first)
                    out += ' ';
                first = false;
                version(u);
            }
            out += '>';
            break;
        }
        // Unknown value types print their number rather than stopping the output.
        default:
            out += "?type" + std::to_string(v->type);
            break;
        }
    }
};

} // namespace

// Output and message are cleared first. On failure the partial bytes are dropped, so out is either
// a whole record or empty.
bool dag_text_encode(std::string_view text, const DagTextNames& names, std::vector<uint8_t>& out,
                     std::string& error)
{
    error.clear();
    out.clear();
    Encoder e{{text, error}, names, out};
    if (e.record())
        return true;
    out.clear();
    return false;
}

// Every top-level label is counted before chain() prints. Printing first would leave all visit
// counts at zero and no shared value tagged.
std::string dag_to_text(const DagStoreState& ds, DHNODE* dag, const DagNameFn& names)
{
    Printer p{ds, dag, names, {}, {}, 1, {}};
    for (LVNODE* l = dag->headlvn; l; l = l->lvlink)
        if (UPDNODE* u = p.seen(l->updptr))
            p.count(u);
    p.chain(dag->headlvn);
    return p.out;
}

// The same two passes for a single ring, starting from the version this dag sees in it.
std::string dag_value_text(const DagStoreState& ds, DHNODE* dag, UPDNODE* ring, const DagNameFn& names)
{
    Printer p{ds, dag, names, {}, {}, 1, {}};
    UPDNODE* u = p.seen(ring);
    if (!u)
        return "";
    p.count(u);
    p.version(u);
    return p.out;
}

// The lambda holds dict by reference, so it must not outlive it. Id 0 and the "*UNFOUND*" answer
// both map to empty, sending the printer to its "!" or "^" fallbacks.
DagNameFn dictionary_names(Dictionary& dict)
{
    return [&dict](symbol_id id) -> std::string {
        if (id == 0)
            return "";
        const char* n = symbol_name(dict, id);
        if (!n || std::strcmp(n, "*UNFOUND*") == 0)
            return "";
        return n;
    };
}
