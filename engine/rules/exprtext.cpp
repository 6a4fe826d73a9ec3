/*
 * Converts a parenthesised text syntax into byte encodings of rule expressions, boolean conditions
 * and whole rule records, and prints in-memory expression trees back into that syntax. Parser is a
 * recursive-descent reader on top of TextCursor: expr, boolean, test, path and call_body call one
 * another, append little-endian bytes to the caller's buffer, and return false through fail on the
 * first error. expr_text_encode, stored_expr_text_encode and rule_text_encode are the three entry
 * points that run it. expr_to_text, path_to_text and bool_to_text walk the node structures in the
 * other direction. BoolPrinter rebuilds and/or nesting from a graph of test nodes linked by true
 * and false continuations.
 */
#include "engine/rules/exprtext.h"

#include <cctype>
#include <cstring>
#include <functional>
#include <set>
#include <tuple>

#include "engine/dag/textcursor.h"
#include "engine/dag/unify.h"
#include "engine/rules/Func_tab.h"
#include "engine/rules/rulerec.h"

namespace
{

using Bytes = std::vector<uint8_t>;

// Little-endian writers that keep only the low byte(s) of v; for example, put16(b, 0x1234) appends
// 0x34 and then 0x12.
void put8(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
}
void put16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// Reads from s starting at position i, both inherited from TextCursor, and resolves names through
// names; every grammar method leaves i just past the text it consumed, including its own closing
// ')' unless noted otherwise.
struct Parser : TextCursor {
    const DagTextNames& names;

    // Skips blanks, then takes a run of characters above space that are not brackets, braces or a
    // quote; returns an empty string when a delimiter or the end comes first.
    std::string word()
    {
        blanks();
        size_t b = i;
        while (i < s.size() && static_cast<unsigned char>(s[i]) > ' ' && !std::strchr("()[]{}\"", s[i]))
            ++i;
        return std::string(s.substr(b, i - b));
    }
    // The whole word must parse, so with base 0 "0x1F" and "017" are accepted but "12a" is
    // rejected; the value is narrowed to its low 32 bits.
    bool number(const std::string& w, uint32_t& v)
    {
        if (w.empty())
            return false;
        char* end = nullptr;
        long long x = std::strtoll(w.c_str(), &end, 0);
        if (*end)
            return false;
        v = static_cast<uint32_t>(x);
        return true;
    }
    // "^N" gives the numeric id N directly, bypassing the name table; otherwise a lookup result of
    // 0 counts as unknown, as does any name when names.symbol is empty.
    bool symbol(const std::string& w, uint32_t& id)
    {
        if (w.empty())
            return fail("expected a name");
        if (w[0] == '^' && number(w.substr(1), id))
            return true;
        id = names.symbol ? names.symbol(w) : 0;
        return id != 0 || fail("unknown name '" + w + "'");
    }
    bool num_or_name(uint32_t& v)
    {
        std::string w = word();
        if (number(w, v))
            return true;
        return symbol(w, v);
    }
    // Keywords map in order to 4..7 (unify 4, lax 5, ident 6, subsumes 7), and a bare number 0..7
    // is also accepted, so "6" and "ident" encode the same.
    bool op(int& o)
    {
        std::string w = word();
        static const char* const kOps[] = {"unify", "lax", "ident", "subsumes"};
        for (int k = 0; k < 4; ++k)
            if (w == kOps[k])
                return o = 4 + k, true;
        uint32_t v;
        if (number(w, v) && v <= 7)
            return o = static_cast<int>(v), true;
        return fail("expected an operator");
    }
    // The text of a balanced value up to the ')' that closes the enclosing form.
    bool balanced(std::string& out)
    {
        // The scan stops on the first closer at depth zero and leaves i on it for the caller to
        // consume; inside quotes brackets are ignored and a backslash skips the next character,
        // and trailing blanks are trimmed from the text.
        blanks();
        size_t b = i;
        int depth = 0;
        bool quoted = false;
        for (; i < s.size(); ++i) {
            char c = s[i];
            if (quoted) {
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    quoted = false;
                continue;
            }
            if (c == '"')
                quoted = true;
            else if (std::strchr("([{<", c))
                ++depth;
            else if (std::strchr(")]}>", c)) {
                if (depth == 0)
                    break;
                --depth;
            }
        }
        out = std::string(s.substr(b, i - b));
        while (!out.empty() && static_cast<unsigned char>(out.back()) <= ' ')
            out.pop_back();
        return !out.empty() || fail("expected a value");
    }

    // Reuses the DAG text encoder by wrapping the value as a one-label DAG "[^1: v]" and then
    // cutting the value's bytes out of the result.
    bool value(Bytes& out)
    {
        std::string v;
        if (!balanced(v))
            return false;
        std::vector<uint8_t> rec;
        std::string err;
        if (!dag_text_encode("[^1: " + v + "]", names, rec, err))
            return fail("bad value: " + err);
        // one DAG (1), label item (1, u32), value ..., end of level (0)
        if (rec.size() < 8)
            return fail("bad value");
        // Skipping 6 bytes drops the DAG byte, the item byte and the u32 label, and the last byte
        // dropped is the end of level; the size check above guarantees at least one value byte
        // remains.
        out.insert(out.end(), rec.begin() + 6, rec.end() - 1);
        // balanced stopped before the ')' of the (v ...) form, so it is consumed here.
        return expect(')');
    }

    // Encodes a u16 length, then a body of u32 function number, the argument expressions and a 0
    // byte; the function is given by number or by builtin name. For example, (call 3) with no
    // arguments gives body 03 00 00 00 00, so the output is 05 00 followed by that body.
    bool call_body(Bytes& out)
    {
        std::string fn = word();
        uint32_t n;
        if (!number(fn, n)) {
            int slot = builtin_slot(fn.c_str());
            if (slot < 0)
                return fail("unknown function '" + fn + "'");
            n = static_cast<uint32_t>(slot);
        }
        Bytes body;
        put32(body, n);
        // Each argument must be a full parenthesised expression; the end-of-text check keeps a
        // missing ')' from looping forever.
        while (!peek(')')) {
            if (i >= s.size())
                return fail("unterminated call");
            if (!expr(body))
                return false;
        }
        // Consumes the ')' that peek found.
        ++i;
        put8(body, 0);
        put16(out, static_cast<uint32_t>(body.size()));
        out.insert(out.end(), body.begin(), body.end());
        return true;
    }

    // Inverse of ref_name: the letters map to 1, 2, 3, 4 and 6, and 0 means the word is not a
    // reference letter.
    static int ref_kind(const std::string& w)
    {
        if (w == "a")
            return 1;
        if (w == "b")
            return 2;
        if (w == "A")
            return 3;
        if (w == "B")
            return 4;
        if (w == "w")
            return 6;
        return 0;
    }

    // Reads an optional suffix straight after a group's closing bracket: '*' 2, '+' 3, '?' 4, and
    // 1 when there is none, the same codes items_text prints as connectors.
    int quantifier()
    {
        if (i < s.size() && (s[i] == '*' || s[i] == '+' || s[i] == '?')) {
            char c = s[i++];
            return c == '*' ? 2 : c == '+' ? 3 : 4;
        }
        return 1;
    }

    // Each item is a quantifier byte and a type byte: 1 for a label followed by its u32 id, 2 for
    // a [...] sequence or 5 for a {...} alternative group, each followed by its nested items;
    // every list, nested or not, ends with a 0 byte. At least one label or group is required.
    bool items(Bytes& out, bool extended, char close)
    {
        bool any = false;
        for (;;) {
            blanks();
            if (i >= s.size())
                return fail("unterminated label list");
            char c = s[i];
            if (c == close) {
                ++i;
                break;
            }
            if (extended && (c == '^' || c == '_') &&
                (i + 1 >= s.size() || !std::isalnum(static_cast<unsigned char>(s[i + 1])))) {
                ++i;
                put8(out, 1);
                put8(out, c == '^' ? 3 : 4);
                continue;
            }
            if (extended && (c == '[' || c == '{')) {
                ++i;
                Bytes nested;
                if (!items(nested, true, c == '[' ? ']' : '}'))
                    return false;
                int q = quantifier();
                put8(out, static_cast<uint32_t>(q));
                put8(out, c == '[' ? 2 : 5);
                out.insert(out.end(), nested.begin(), nested.end());
                any = true;
                continue;
            }
            std::string w = word();
            int q = 1;
            // The suffix is stripped only from words longer than one character, so a lone "*" is
            // looked up as a name.
            if (extended && !w.empty() && std::strchr("*+?", w.back()) && w.size() > 1) {
                q = w.back() == '*' ? 2 : w.back() == '+' ? 3 : 4;
                w.pop_back();
            }
            uint32_t id;
            if (!symbol(w, id))
                return false;
            put8(out, static_cast<uint32_t>(q));
            put8(out, 1);
            put32(out, id);
            any = true;
        }
        put8(out, 0);
        return any || fail("empty label list");
    }

    // Writes a form byte (1 no labels, 2 plain labels, 3 extended), a kind byte, any extra operand
    // bytes and then the labels. Kind is a ref_kind code, 7 for (c CAT K) or 8 for (c CAT OCC K),
    // whose extra bytes are u32 CAT, u32 OCC for kind 8 only, and the u8 letter code. For example,
    // (p (c 5 2 a) x) gives 02 08, 05000000, 02000000, 01, then 01 01 id 00.
    bool path(const std::string& head, Bytes& out)
    {
        bool extended = head == "px";
        Bytes extra;
        int kind;
        if (eat('(')) {
            if (word() != "c")
                return fail("expected (c CAT [OCC] K)");
            uint32_t cat, occ = 1;
            if (!num_or_name(cat))
                return false;
            std::string w = word();
            int k = ref_kind(w);
            // When the word after CAT is not a reference letter it has to be the occurrence, and
            // the letter must come next.
            if (!k) {
                if (!number(w, occ))
                    return fail("expected an occurrence");
                k = ref_kind(word());
                kind = 8;
            } else {
                kind = 7;
            }
            if (!k)
                return fail("expected a, b, A, B or w");
            put32(extra, cat);
            if (kind == 8)
                put32(extra, occ);
            put8(extra, static_cast<uint32_t>(k));
            if (!expect(')'))
                return false;
        } else {
            kind = ref_kind(word());
            if (!kind)
                return fail("expected a, b, A, B, w or (c ...)");
        }
        Bytes labels;
        int form = 1;
        // The caller has already read "(p" or "(px"; the form's ')' is consumed either by items,
        // as its close character, or just below.
        if (!peek(')')) {
            form = extended ? 3 : 2;
            if (!items(labels, extended, ')'))
                return false;
        } else {
            ++i;
            if (extended)
                return fail("an extended path needs labels");
        }
        put8(out, static_cast<uint32_t>(form));
        put8(out, static_cast<uint32_t>(kind));
        out.insert(out.end(), extra.begin(), extra.end());
        if (form > 1)
            out.insert(out.end(), labels.begin(), labels.end());
        return true;
    }

    // Unlike expr, this reads the opening '(' and the head itself and writes no expression tag
    // byte before the path.
    bool path_form(Bytes& out)
    {
        if (!expect('('))
            return false;
        std::string h = word();
        if (h != "p" && h != "px")
            return fail("expected a path");
        return path(h, out);
    }

    // "(CAT OCC)" encodes as 2, u32, u32, and a bare CAT encodes as 1, u32 with no occurrence;
    // element_text prints the bare form when the occurrence is 1.
    bool element(Bytes& out)
    {
        uint32_t cat, occ = 1;
        if (eat('(')) {
            if (!num_or_name(cat) || !num_or_name(occ) || !expect(')'))
                return false;
            put8(out, 2);
            put32(out, cat);
            put32(out, occ);
            return true;
        }
        if (!num_or_name(cat))
            return false;
        put8(out, 1);
        put32(out, cat);
        return true;
    }

    // Writes leaf byte 3 and then a test code, plus 1 when negated: call 1/2, cmp 3/4, cmpv 5/6,
    // when 7/8, prec 11/12; leaf_text relies on negated codes being the even ones.
    bool test(const std::string& head, int neg, Bytes& out)
    {
        put8(out, 3);
        if (head == "call") {
            put8(out, 1 + neg);
            return call_body(out);
        }
        if (head == "cmp" || head == "cmpv") {
            bool v = head == "cmpv";
            // cmpv compares a path with an arbitrary expression and needs an operator of 4 or
            // more; cmp compares two paths with any operator 0..7.
            put8(out, (v ? 5 : 3) + neg);
            int o;
            if (!path_form(out) || !op(o))
                return false;
            if (v && o < 4)
                return fail("a value comparison needs unify, lax, ident or subsumes");
            put8(out, static_cast<uint32_t>(o));
            if (v ? !expr(out) : !path_form(out))
                return false;
            return expect(')');
        }
        if (head == "when") {
            put8(out, 7 + neg);
            if (!boolean(out) || !boolean(out))
                return false;
            // An else part is present only when another '(' follows the then part; it is marked by
            // 9, and the whole when test ends with 10.
            if (peek('(')) {
                put8(out, 9);
                if (!boolean(out))
                    return false;
            }
            put8(out, 10);
            return expect(')');
        }
        if (head == "prec") {
            put8(out, 11 + neg);
            int o;
            if (!element(out) || !op(o))
                return false;
            if (o > 3)
                return fail("a precedence operator is 0 to 3");
            put8(out, static_cast<uint32_t>(o));
            return element(out) && expect(')');
        }
        return fail("unknown test '" + head + "'");
    }

    // Prefix encoding: and 1 and or 2 are each followed by their two operands, and none is 0; not
    // wraps exactly one test rather than any boolean, and bool only nests. For example, (and (call
    // 4) (none)) gives 01, 03 01 and the call body, then 00.
    bool boolean(Bytes& out)
    {
        if (!expect('('))
            return false;
        std::string h = word();
        if (h == "and" || h == "or") {
            put8(out, h == "and" ? 1 : 2);
            return boolean(out) && boolean(out) && expect(')');
        }
        if (h == "none") {
            put8(out, 0);
            return expect(')');
        }
        if (h == "not") {
            if (!expect('('))
                return false;
            std::string t = word();
            // The inner test consumes its own ')', and the following expect closes the (not ...).
            return test(t, 1, out) && expect(')');
        }
        if (h == "bool")
            return boolean(out) && expect(')');
        return test(h, 0, out);
    }

    // Appends raw bytes with no tag byte; the words are joined before pairing, so (hex 01 02ab)
    // yields 01 02 AB and an odd total count fails.
    bool hex(Bytes& out)
    {
        std::string digits;
        while (!peek(')')) {
            if (i >= s.size())
                return fail("unterminated hex");
            digits += word();
        }
        ++i;
        if (digits.size() % 2)
            return fail("odd number of hex digits");
        for (size_t k = 0; k < digits.size(); k += 2) {
            unsigned v;
            if (std::sscanf(digits.substr(k, 2).c_str(), "%2x", &v) != 1)
                return fail("bad hex digit");
            put8(out, v);
        }
        return true;
    }

    // Each form starts with a tag byte: 1 const plus u32, 2 value, 3 call, 4 path, 5 boolean, 6
    // if-then-else (boolean, expr, expr); hex alone writes no tag.
    bool expr(Bytes& out)
    {
        if (!expect('('))
            return false;
        std::string h = word();
        if (h == "const") {
            uint32_t v;
            if (!num_or_name(v))
                return false;
            put8(out, 1);
            put32(out, v);
            return expect(')');
        }
        if (h == "v") {
            put8(out, 2);
            return value(out);
        }
        if (h == "call") {
            put8(out, 3);
            return call_body(out);
        }
        if (h == "p" || h == "px") {
            put8(out, 4);
            return path(h, out);
        }
        if (h == "bool") {
            put8(out, 5);
            return boolean(out) && expect(')');
        }
        if (h == "ifte") {
            put8(out, 6);
            return boolean(out) && expr(out) && expr(out) && expect(')');
        }
        if (h == "hex")
            return hex(out);
        return fail("unknown expression '" + h + "'");
    }

    // Only blanks may follow the parsed form.
    bool end()
    {
        blanks();
        return i == s.size() || fail("unexpected text");
    }
};

// Falls back to "^N", which symbol parses back to id N, so printed text can be read back in even
// without a name table.
std::string name_of(symbol_id id, const DagNameFn& names)
{
    std::string n = names ? names(id) : std::string();
    return n.empty() ? "^" + std::to_string(id) : n;
}

// Escapes '"' and '\' with a backslash and writes control and non-ASCII bytes as \xHH in uppercase
// hex.
std::string quote(const char* s)
{
    std::string out = "\"";
    for (const char* p = s; *p; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\')
            out += '\\', out += static_cast<char>(c);
        else if (c < ' ' || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

// Operators 0..3 print as digits and 4..7 as the keywords that Parser::op accepts.
const char* op_name(int op)
{
    static const char* const kOps[] = {"0", "1", "2", "3", "unify", "lax", "ident", "subsumes"};
    return op >= 0 && op <= 7 ? kOps[op] : "?";
}

// A direction marker is printed only when an item's upward flag differs from the previous one,
// starting from the caller's value. A group's inner text begins with a space, which substr(1)
// drops, and connectors 2, 3 and 4 add '*', '+' and '?'; for example, label x followed by a
// sequence [y z] with connector 2 prints " x [y z]*".
std::string items_text(DagStoreState& ds, const LabelItem* it, uint16_t upward, const DagNameFn& names)
{
    std::string out;
    for (; it; it = it->next) {
        if (it->upward != upward) {
            out += it->upward ? " ^" : " _";
            upward = it->upward;
        }
        out += ' ';
        if (it->kind == LI_LABEL) {
            out += name_of(static_cast<symbol_id>(it->value), names);
        } else {
            bool alt = it->kind == LI_ALTERNATIVES;
            std::string inner = items_text(ds, reinterpret_cast<const LabelItem*>(it->value), upward, names);
            out += (alt ? "{" : "[") + (inner.empty() ? inner : inner.substr(1)) + (alt ? "}" : "]");
        }
        if (it->connector == 2)
            out += '*';
        else if (it->connector == 3)
            out += '+';
        else if (it->connector == 4)
            out += '?';
    }
    return out;
}

const char* ref_name(int k)
{
    switch (k) {
    case 1:
        return "a";
    case 2:
        return "b";
    case 3:
        return "A";
    case 4:
        return "B";
    case 6:
        return "w";
    default:
        return "?";
    }
}

// GetFuncs resolves the holder into a FunctionCall through a scratch RulesState that points at ds;
// func_tab_init runs before builtin_table is read, and indexes outside the table print as plain
// numbers.
std::string call_text(DagStoreState& ds, VALNODE* holder, const DagNameFn& names)
{
    uint16_t st;
    // Printing runs no stage: stored values come from the process's dictionary.
    RulesState printing;
    printing.dag = &ds;
    FunctionCall* c = GetFuncs(printing, holder, st);
    if (!c)
        return "(call ?)";
    func_tab_init();
    std::string out = "(call ";
    if (c->function >= 0 && c->function < FUNC_TAB_SLOTS)
        out += builtin_table[c->function].name;
    else
        out += std::to_string(c->function);
    for (ArgNode* a = c->first; a; a = a->next)
        out += " " + expr_to_text(ds, a->expr, names);
    return out + ")";
}

// A stored value is resolved into a DAGREF and printed with dag_value_text. Otherwise the node
// type decides the form: 2 prints as a name, 13 and 4 as a name with a %13 or %4 prefix, and 3 and
// 14 as quoted strings.
std::string value_text(DagStoreState& ds, const ValueNode* v, const DagNameFn& names)
{
    if (!v)
        return "(v ?)";
    if (v->stored) {
        RulesState printing;
        printing.dag = &ds;
        auto* r = reinterpret_cast<DAGREF*>(value_node_value(printing, v));
        if (!r)
            return "(v ?)";
        return "(v " + dag_value_text(ds, r->dag, r->upd, names) + ")";
    }
    auto id = static_cast<symbol_id>(v->value);
    switch (v->type) {
    case 2:
        return "(v " + name_of(id, names) + ")";
    case 13:
        return "(v %13 " + name_of(id, names) + ")";
    case 4:
        return "(v %4 " + name_of(id, names) + ")";
    case 3:
        return "(v " + quote(reinterpret_cast<const char*>(v->value)) + ")";
    case 14:
        return "(v %14 " + quote(reinterpret_cast<const char*>(v->value)) + ")";
    default:
        return "(v ?)";
    }
}

std::string element_text(uint32_t x, uint32_t y, const DagNameFn& names)
{
    if (y == 1)
        return name_of(x, names);
    return "(" + name_of(x, names) + " " + std::to_string(y) + ")";
}

// Kind 0 is (none); an odd kind selects the test and the operand type, and an even nonzero kind is
// the negation of the kind below it. For example, kind 6 maps to base 5 and prints as "(not (cmpv
// ...))", mirroring the neg offset added in Parser::test.
std::string leaf_text(DagStoreState& ds, const BoolNode* n, const DagNameFn& names)
{
    if (n->kind == 0)
        return "(none)";
    std::string t;
    int base = n->kind - (n->kind % 2 == 0 ? 1 : 0);
    switch (base) {
    case 1:
        t = call_text(ds, reinterpret_cast<VALNODE*>(n->operand), names);
        break;
    case 3: {
        auto* c = reinterpret_cast<const PathCompare*>(n->operand);
        t = "(cmp " + path_to_text(ds, c->left, names) + " " + op_name(c->op) + " " +
            path_to_text(ds, c->right, names) + ")";
        break;
    }
    case 5: {
        auto* c = reinterpret_cast<const ValueCompare*>(n->operand);
        t = "(cmpv " + path_to_text(ds, c->left, names) + " " + op_name(c->op) + " " +
            expr_to_text(ds, c->right, names) + ")";
        break;
    }
    case 7: {
        auto* w = reinterpret_cast<const EmbeddedIf*>(n->operand);
        t = "(when " + bool_to_text(ds, w->condition, names) + " " +
            bool_to_text(ds, reinterpret_cast<BoolNode*>(w->then_part->value), names);
        if (w->else_part)
            t += " " + bool_to_text(ds, reinterpret_cast<BoolNode*>(w->else_part->value), names);
        t += ")";
        break;
    }
    case 11: {
        auto* p = reinterpret_cast<const Precedence*>(n->operand);
        t = "(prec " + element_text(p->x1, p->y1, names) + " " + std::to_string(p->op) + " " +
            element_text(p->x2, p->y2, names) + ")";
        break;
    }
    default:
        t = "(?)";
    }
    return n->kind % 2 == 0 ? "(not " + t + ")" : t;
}

// The boolean graph back as and/or text: a node group with continuations (t, f) is a leaf, or
// (and L R) with L under (R, f), or (or L R) with L under (t, R).
struct BoolPrinter {
    DagStoreState& ds;
    const DagNameFn& names;
    // Maximum number of print calls for one whole printing; once it runs out, bool_to_text yields
    // "(bool ?)".
    int budget = 20000;
    // Nodes visited while looking for splits. A graph that no text produced can make the search
    // for splits explode; well-formed trees of a few hundred tests need far less.
    long work = 20000000;

    // For a negated node the continuations swap, so yes and no give where control goes when the
    // printed text, including its (not ...), is true or false; kind 0 uses them as stored.
    static BoolNode* yes(const BoolNode* n) { return n->kind % 2 == 0 && n->kind ? n->on_false : n->on_true; }
    static BoolNode* no(const BoolNode* n) { return n->kind % 2 == 0 && n->kind ? n->on_true : n->on_false; }

    // Depth-first collection of the nodes reachable from n that stops at t, f, null and nodes
    // already seen; out keeps the visiting order that print_split tries as split points, and when
    // work runs out the collection stops early without an error.
    void reach(BoolNode* n, BoolNode* t, BoolNode* f, std::vector<BoolNode*>& out, std::set<BoolNode*>& seen)
    {
        if (!n || n == t || n == f || !seen.insert(n).second)
            return;
        if (--work < 0)
            return;
        out.push_back(n);
        reach(yes(n), t, f, out, seen);
        reach(no(n), t, f, out, seen);
    }

    // All nodes reachable from n before control reaches t or f.
    std::set<BoolNode*> region(BoolNode* n, BoolNode* t, BoolNode* f)
    {
        std::vector<BoolNode*> nodes;
        std::set<BoolNode*> seen;
        reach(n, t, f, nodes, seen);
        return seen;
    }

    // Each operand's nodes are its own: a split is accepted only when the two regions divide
    // the whole one, so every step works on a strictly smaller region.
    // Sub-graphs already known not to print: without them a failing search repeats itself.
    std::set<std::tuple<BoolNode*, BoolNode*, BoolNode*>> failed{};

    // Rejects a null node, an exhausted budget or a triple that has already failed; otherwise it
    // tries print_split and records the (n, t, f) triple on failure.
    bool print(BoolNode* n, BoolNode* t, BoolNode* f, std::string& out)
    {
        if (--budget < 0 || work < 0 || !n)
            return false;
        if (failed.count({n, t, f}))
            return false;
        if (print_split(n, t, f, out))
            return true;
        failed.insert({n, t, f});
        return false;
    }

    // A node whose continuations are exactly t and f is a single leaf. Otherwise each later node r
    // is tried as the start of the right operand: "and" when the left part runs from n under (r,
    // f), "or" when it runs under (t, r). For example, if A goes true to B and false to f, and B
    // goes to t or f, then r = B splits {A, B} into {A} and {B}, giving "(and A B)".
    bool print_split(BoolNode* n, BoolNode* t, BoolNode* f, std::string& out)
    {
        if (yes(n) == t && no(n) == f) {
            out = leaf_text(ds, n, names);
            return true;
        }
        std::vector<BoolNode*> nodes;
        std::set<BoolNode*> seen;
        reach(n, t, f, nodes, seen);
        auto splits = [&](const std::set<BoolNode*>& left, const std::set<BoolNode*>& right) {
            if (left.empty() || right.empty() || left.size() + right.size() != seen.size())
                return false;
            for (BoolNode* x : left)
                if (right.count(x))
                    return false;
            return true;
        };
        for (size_t k = 1; k < nodes.size(); ++k) {
            BoolNode* r = nodes[k];
            std::set<BoolNode*> right = region(r, t, f);
            std::string l, rt;
            if (splits(region(n, r, f), right) && print(n, r, f, l) && print(r, t, f, rt)) {
                out = "(and " + l + " " + rt + ")";
                return true;
            }
            if (splits(region(n, t, r), right) && print(n, t, r, l) && print(r, t, f, rt)) {
                out = "(or " + l + " " + rt + ")";
                return true;
            }
        }
        return false;
    }
};

} // namespace

// Accepts exactly one expression with nothing after it; on failure out is emptied and error holds
// the message that fail recorded through the cursor.
bool expr_text_encode(std::string_view text, const DagTextNames& names, std::vector<uint8_t>& out,
                      std::string& error)
{
    error.clear();
    out.clear();
    Parser p{{text, error}, names};
    if (p.expr(out) && p.end())
        return true;
    out.clear();
    return false;
}

// Writes a u16 length and then a boolean that starts with tag 5, the same tag expr uses for a
// boolean; for example, "(none)" gives 02 00 05 00. out is written only on success, so it stays
// empty on failure.
bool stored_expr_text_encode(std::string_view text, const DagTextNames& names, std::vector<uint8_t>& out,
                             std::string& error)
{
    error.clear();
    out.clear();
    Parser p{{text, error}, names};
    Bytes code{5};
    if (!p.boolean(code) || !p.end())
        return false;
    put16(out, static_cast<uint32_t>(code.size()));
    out.insert(out.end(), code.begin(), code.end());
    return true;
}

// Parses a rule's clauses in any order. A repeated scalar clause overwrites the earlier one, while
// el and states append. The record then holds a fixed header, one fixed slot per element, the
// state rows, and the pre, body and condition blobs appended after them, whose positions are
// stored as u16 offsets, with 0 meaning absent.
bool rule_text_encode(std::string_view text, const DagTextNames& names, std::vector<uint8_t>& out,
                      std::string& error)
{
    error.clear();
    out.clear();
    Parser p{{text, error}, names};
    if (!p.expect('(') || p.word() != "rule")
        return p.fail("expected (rule ...)");
    uint8_t flags = 0;
    uint32_t gen[2] = {0, 0}, ana[2] = {0, 0}, head = 0;
    Bytes pre, body;
    struct El {
        uint32_t flags = 0, cat = 0, mode = 0;
        Bytes cond;
    };
    std::vector<El> els;
    std::vector<std::vector<uint32_t>> states;
    // Encodes a boolean in the same length-prefixed, tag-5 layout that stored_expr_text_encode
    // produces.
    auto stored = [&](Bytes& into) {
        Bytes code{5};
        if (!p.boolean(code))
            return false;
        put16(into, static_cast<uint32_t>(code.size()));
        into.insert(into.end(), code.begin(), code.end());
        return true;
    };
    while (!p.eat(')')) {
        if (p.i >= text.size())
            return p.fail("unterminated rule");
        if (!p.expect('('))
            return false;
        std::string c = p.word();
        bool ok = true;
        // "(order)" takes no operands and sets bit 0 of the flags byte; each clause's ')' is
        // checked after the chain of branches.
        if (c == "order")
            flags |= 1;
        else if (c == "gen")
            ok = p.num_or_name(gen[0]) && p.num_or_name(gen[1]);
        else if (c == "ana")
            ok = p.num_or_name(ana[0]) && p.num_or_name(ana[1]);
        else if (c == "head")
            ok = p.num_or_name(head);
        else if (c == "pre")
            ok = stored(pre);
        else if (c == "body")
            ok = stored(body);
        else if (c == "el") {
            El e;
            ok = p.num_or_name(e.cat);
            // Element sub-clauses follow the category, each in its own parentheses; an unknown
            // sub-clause fails the whole rule.
            while (ok && p.eat('(')) {
                std::string k = p.word();
                if (k == "mode")
                    ok = p.num_or_name(e.mode);
                else if (k == "flags")
                    ok = p.num_or_name(e.flags);
                else if (k == "cond")
                    ok = stored(e.cond);
                else
                    ok = p.fail("unknown element clause '" + k + "'");
                ok = ok && p.expect(')');
            }
            els.push_back(std::move(e));
        } else if (c == "states") {
            while (ok && p.eat('(')) {
                std::vector<uint32_t> row;
                while (ok && !p.eat(')')) {
                    std::string w = p.word();
                    uint32_t v;
                    // "-" is stored as 65535.
                    if (w == "-")
                        row.push_back(65535);
                    else if (p.number(w, v))
                        row.push_back(v);
                    else
                        ok = p.fail("expected a state number");
                }
                states.push_back(row);
            }
        } else {
            return p.fail("unknown rule clause '" + c + "'");
        }
        if (!ok || !p.expect(')'))
            return false;
    }
    if (!p.end())
        return false;
    const size_t n = els.size();
    // Head 0 means no head, and 1..n names an element. State rows need n+1 entries, or 2n+1 with a
    // head; for example, 3 elements and head 2 need rows of 7.
    if (head > n)
        return p.fail("the head element is past the elements");
    const size_t w = head ? 2 * n + 1 : n + 1;
    for (auto& r : states)
        if (r.size() != w)
            return p.fail("a state row needs " + std::to_string(w) + " entries");
    // The record starts zero-filled, so header bytes that are not set below keep the value 0.
    Bytes rec(RULE_HEADER_SIZE + RULE_ELEMENT_SIZE * n, 0);
    auto set16 = [&](size_t at, uint32_t v) {
        rec[at] = static_cast<uint8_t>(v);
        rec[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto set32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            rec[at + k] = static_cast<uint8_t>(v >> (8 * k));
    };
    rec[0] = RULE_MARKER;
    rec[1] = flags;
    set16(4, gen[0]);
    set16(6, gen[1]);
    set16(8, ana[0]);
    set16(10, ana[1]);
    set16(12, head);
    set16(14, static_cast<uint32_t>(n));
    // The state rows follow the element slots directly, so their position is implied by the
    // element count and no offset for them is stored.
    for (auto& r : states)
        for (uint32_t v : r)
            put16(rec, v);
    // Appends a blob and returns its offset; an empty blob gives 0, which cannot clash with a real
    // blob because the header occupies offset 0.
    auto place = [&](const Bytes& e) -> uint32_t {
        if (e.empty())
            return 0;
        uint32_t at = static_cast<uint32_t>(rec.size());
        rec.insert(rec.end(), e.begin(), e.end());
        return at;
    };
    set16(18, place(pre));
    set16(20, place(body));
    for (size_t k = 0; k < n; ++k) {
        // Slot layout: u32 flags at 0, u16 one-based index at 4, u32 category at 6, u32 mode at 10
        // and u16 condition offset at 14.
        size_t at = RULE_HEADER_SIZE + RULE_ELEMENT_SIZE * k;
        set32(at, els[k].flags);
        set16(at + 4, static_cast<uint32_t>(k + 1));
        set32(at + 6, els[k].cat);
        set32(at + 10, els[k].mode);
        set16(at + 14, place(els[k].cond));
    }
    // Offsets and the record length are 16-bit, so a larger record is refused as a whole.
    if (rec.size() > 65535)
        return p.fail("rule too large");
    out = std::move(rec);
    return true;
}

// Prints the inverse of Parser::path: kinds 7 and 8 take the category from a, the occurrence from
// b (kind 8 only) and the reference letter from c, and form 3 prints as px; labels start with the
// upward flag at 0.
std::string path_to_text(DagStoreState& ds, const PathSpec* p, const DagNameFn& names)
{
    if (!p)
        return "(p ?)";
    std::string out = p->form == 3 ? "(px " : "(p ";
    if (p->kind == 7 || p->kind == 8) {
        out += "(c " + name_of(static_cast<symbol_id>(p->a), names);
        if (p->kind == 8)
            out += " " + std::to_string(p->b);
        out += std::string(" ") + ref_name(p->c) + ")";
    } else if (p->kind == 5) {
        out += "(x)";
    } else {
        out += ref_name(p->kind);
    }
    return out + items_text(ds, p->labels, 0, names) + ")";
}

// The top-level continuations are null, so a leaf at the top must have both continuations null.
// Each call uses a fresh printer with its own budget, work counter and failure memo.
std::string bool_to_text(DagStoreState& ds, BoolNode* b, const DagNameFn& names)
{
    BoolPrinter pr{ds, names};
    std::string out;
    return pr.print(b, nullptr, nullptr, out) ? out : "(bool ?)";
}

// Maps each node type back to the form that expr parses. Constants print as numbers rather than
// names, and the three path node types share path_to_text.
std::string expr_to_text(DagStoreState& ds, ExprNode* e, const DagNameFn& names)
{
    if (!e)
        return "(?)";
    switch (e->type) {
    case NT_CONSTANT:
        return "(const " + std::to_string(e->value) + ")";
    case NT_VALUE:
        return value_text(ds, reinterpret_cast<const ValueNode*>(e->value), names);
    case NT_CALL:
        return call_text(ds, reinterpret_cast<VALNODE*>(e->value), names);
    case NT_PATH:
    case NT_CONSTITUENT_PATH:
    case NT_EXTENDED_ARG:
        return path_to_text(ds, reinterpret_cast<const PathSpec*>(e->value), names);
    case NT_BOOLEAN:
        return "(bool " + bool_to_text(ds, reinterpret_cast<BoolNode*>(e->value), names) + ")";
    case NT_IF: {
        auto* t = reinterpret_cast<IfThenElse*>(e->value);
        return "(ifte " + bool_to_text(ds, t->condition, names) + " " +
               expr_to_text(ds, t->then_part, names) + " " + expr_to_text(ds, t->else_part, names) + ")";
    }
    default:
        return "(?)";
    }
}
