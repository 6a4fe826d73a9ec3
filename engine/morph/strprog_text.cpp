/*
 * Translates between a readable text form of string programs and the binary layout described in
 * strprog.h. compile_text reads the text with a small lexer and looks each operation name up in
 * the kOps table. It writes blocks and alternatives with their size fields left as zero, then
 * patches those fields once each block or alternative is complete. program_text walks a binary
 * program the other way, using the same table to learn each opcode's operand shape, and appends
 * "?" where the bytes don't fit. Both directions rely on kOps holding each opcode once.
 */
#include "engine/morph/strprog_text.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "engine/base/byte_cursor.h"
#include "engine/morph/strprog.h"

namespace strprog
{
namespace
{

// How an operation's operand is encoded: PATTERN and LETTERS are a text operand (kind 3 or 14, or
// a class label), NUMBER and RECORD a u32, and CLASS_PAIR a kind byte followed by two u32 labels.
enum OperandKind { NONE, PATTERN, LETTERS, NUMBER, RECORD, CLASS_PAIR };

struct OpInfo {
    const char* name;
    uint8_t code;
    OperandKind operand;
};

// Each code appears once, so find_code gives one name per opcode. OP_END has no entry: the
// compiler writes it at the end of each alternative, and the text never names it.
const OpInfo kOps[] = {
    {"cut", OP_CUT_SUFFIX, PATTERN},
    {"add", OP_APPEND, PATTERN},
    {"double", OP_DOUBLE, NONE},
    {"undouble", OP_UNDOUBLE, NONE},
    {"form", OP_FORM, RECORD},
    {"precut", OP_CUT_PREFIX, PATTERN},
    {"prepend", OP_PREPEND, PATTERN},
    {"starts", OP_TEST_PREFIX, PATTERN},
    {"ends", OP_TEST_SUFFIX, PATTERN},
    {"longer", OP_LONGER, NUMBER},
    {"shorter", OP_SHORTER, NUMBER},
    {"length", OP_LENGTH, NUMBER},
    {"pair", OP_CLASS_PAIR, CLASS_PAIR},
    {"strip", OP_STRIP_END, LETTERS},
    {"restore", OP_RESTORE_END, NONE},
    {"unmask", OP_UNMASK_END, PATTERN},
    {"mask", OP_MASK_END, PATTERN},
    {"prestrip", OP_STRIP_START, LETTERS},
    {"prerestore", OP_RESTORE_START, NONE},
    {"preunmask", OP_UNMASK_START, PATTERN},
    {"premask", OP_MASK_START, PATTERN},
};

// A linear search by name; null for an unknown word, which compile_text reports as an unknown
// operation.
const OpInfo* find_op(std::string_view name)
{
    for (const auto& o : kOps)
        if (name == o.name)
            return &o;
    return nullptr;
}

const OpInfo* find_code(uint8_t code)
{
    for (const auto& o : kOps)
        if (o.code == code)
            return &o;
    return nullptr;
}

// Overwrites two bytes already reserved in s, low byte first; used to back-patch size fields after
// the bytes they measure are written.
void put16(std::string& s, size_t at, uint16_t v)
{
    s[at] = char(v & 0xFF);
    s[at + 1] = char(v >> 8);
}
// Appends v little-endian, e.g. 0x01020304 becomes the bytes 04 03 02 01.
void add32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s.push_back(char((v >> (8 * i)) & 0xFF));
}

// Tokenizer over the program text; i is the read position, and every reader skips whitespace
// first. peek returns 0 at the end of the text.
struct Lexer {
    std::string_view t;
    size_t i = 0;
    void skip()
    {
        while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i])))
            ++i;
    }
    bool at_end()
    {
        skip();
        return i >= t.size();
    }
    char peek()
    {
        skip();
        return i < t.size() ? t[i] : 0;
    }
    // A word runs to whitespace, '|' or ';', so "double|undouble" yields "double" and leaves '|'
    // for the caller. '@' does not stop a word, so a record operand such as @AB:KEY stays whole.
    // The result is empty when the next character is '|' or ';'.
    std::string word()
    {
        skip();
        size_t s = i;
        while (i < t.size() && !std::isspace(static_cast<unsigned char>(t[i])) && t[i] != '|' && t[i] != ';')
            ++i;
        return std::string(t.substr(s, i - s));
    }
    bool quoted(std::string& out, std::string& err)
    {
        skip();
        if (i >= t.size() || t[i] != '"') {
            err = "expected a quoted text";
            return false;
        }
        ++i;
        out.clear();
        while (i < t.size() && t[i] != '"') {
            char c = t[i++];
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (i >= t.size())
                break;
            char e = t[i++];
            if (e == 'x' && i + 1 < t.size() && std::isxdigit(static_cast<unsigned char>(t[i])) &&
                std::isxdigit(static_cast<unsigned char>(t[i + 1]))) {
                out.push_back(char(std::stoi(std::string(t.substr(i, 2)), nullptr, 16)));
                i += 2;
            } else if (e == '\\' || e == '"') {
                out.push_back(e);
            } else {
                err = std::string("unknown escape \\") + e;
                return false;
            }
        }
        if (i >= t.size()) {
            err = "unterminated text";
            return false;
        }
        ++i;
        return true;
    }
};

// At most nine digits, so the largest accepted value, 999999999, fits in uint32_t without
// overflow. Empty words, signs and longer numbers fail.
bool parse_number(const std::string& w, uint32_t& v)
{
    if (w.empty() || w.size() > 9)
        return false;
    v = 0;
    for (char c : w) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        v = v * 10 + uint32_t(c - '0');
    }
    return true;
}

// A class is written $NAME. Its label comes from names.class_label, and a result of 0, or no
// callback at all, counts as unknown. "$" alone fails the size check.
bool class_operand(const std::string& w, const TextNames& names, uint32_t& label, std::string& err)
{
    if (w.size() < 2 || w[0] != '$') {
        err = "expected a class name such as $VOWEL, not \"" + w + "\"";
        return false;
    }
    label = names.class_label ? names.class_label(w.substr(1)) : 0;
    if (!label) {
        err = "unknown class \"" + w.substr(1) + "\"";
        return false;
    }
    return true;
}

// A leading '$' gives KIND_CLASS and a u32 label, whatever kind the operation asks for. Otherwise
// the quoted text gives the kind, a u16 length and the bytes: "ed" with kind 3 becomes 03 02 00
// 'e' 'd'.
bool text_operand(Lexer& lx, uint8_t kind, const TextNames& names, std::string& out, std::string& err)
{
    if (lx.peek() == '$') {
        uint32_t label;
        if (!class_operand(lx.word(), names, label, err))
            return false;
        out.push_back(char(KIND_CLASS));
        add32(out, label);
        return true;
    }
    std::string text;
    if (!lx.quoted(text, err))
        return false;
    // The cap keeps the length under 50, as the program layout requires, so the high length byte
    // written below is always 0.
    if (text.size() > kMaxOperand) {
        err = "a text operand holds at most 49 bytes";
        return false;
    }
    out.push_back(char(kind));
    out.push_back(char(text.size() & 0xFF));
    out.push_back(char(text.size() >> 8));
    out += text;
    return true;
}

} // namespace

// Null for codes with no table entry, OP_END included.
const char* opcode_name(uint8_t code)
{
    const OpInfo* o = find_code(code);
    return o ? o->name : nullptr;
}

// Blocks are written "@LEVEL alt | alt ...". Either ';' or the next '@' word ends a block. out is
// cleared first and holds a partial program when this returns false with err set. A text of only
// semicolons compiles to the lone terminator.
bool compile_text(std::string_view text, const TextNames& names, std::string& out, std::string& err)
{
    Lexer lx{text};
    out.clear();
    if (lx.at_end()) {
        err = "empty program";
        return false;
    }
    while (!lx.at_end()) {
        // Stray semicolons between blocks are skipped.
        if (lx.peek() == ';') {
            ++lx.i;
            continue;
        }
        std::string head = lx.word();
        uint32_t level;
        // The level must fit the 16 bits that runs compare; 0 is rejected.
        if (head.size() < 2 || head[0] != '@' || !parse_number(head.substr(1), level) || level == 0 ||
            level > 0xFFFF) {
            err = "a block begins with @LEVEL (1 to 65535), not \"" + head + "\"";
            return false;
        }
        // Tag 1 and a zero size placeholder, patched once all of the block's alternatives are
        // written.
        const size_t blockAt = out.size();
        out.push_back(1);
        out.append(2, '\0');
        add32(out, level);
        // Each pass writes one alternative, so a block always has at least one. It holds only
        // OP_END when '|' or the block's end follows directly.
        for (;;) {
            const size_t altAt = out.size();
            out.push_back(1);
            out.append(2, '\0');
            // An alternative ends at '|', ';', the next '@' block head or the end of the text. An
            // '@' that starts a record operand is consumed with the operand's word, so it does not
            // end the alternative.
            while (!lx.at_end() && lx.peek() != '|' && lx.peek() != ';' && lx.peek() != '@') {
                std::string name = lx.word();
                const OpInfo* op = find_op(name);
                if (!op) {
                    err = "unknown operation \"" + name + "\"";
                    return false;
                }
                out.push_back(char(op->code));
                std::string operand;
                switch (op->operand) {
                case NONE:
                    break;
                case PATTERN:
                case LETTERS:
                    if (!text_operand(lx, op->operand == LETTERS ? KIND_LETTERS : KIND_LITERAL, names,
                                      operand, err)) {
                        err = name + ": " + err;
                        return false;
                    }
                    break;
                case NUMBER: {
                    uint32_t n;
                    std::string w = lx.word();
                    if (!parse_number(w, n)) {
                        err = name + ": expected a number, not \"" + w + "\"";
                        return false;
                    }
                    add32(operand, n);
                    break;
                }
                // A record is written @TT:KEY with a two-character type, so the first colon must
                // sit at index 3. "@WD:run" asks names.record for type "WD" and key "run". The key
                // may hold further colons. An rid of 0 means not found.
                case RECORD: {
                    std::string w = lx.word();
                    uint32_t rid = 0;
                    size_t colon = w.find(':');
                    if (w.size() > 4 && w[0] == '@' && colon == 3 && names.record)
                        rid = names.record(w.substr(1, 2), w.substr(4));
                    if (!rid) {
                        err = name + ": expected a record as @TYPE:KEY, not \"" + w + "\"";
                        return false;
                    }
                    add32(operand, rid);
                    break;
                }
                // Both labels share one KIND_CLASS byte: 9 operand bytes in all.
                case CLASS_PAIR: {
                    uint32_t a, b;
                    if (!class_operand(lx.word(), names, a, err) ||
                        !class_operand(lx.word(), names, b, err)) {
                        err = name + ": " + err;
                        return false;
                    }
                    operand.push_back(char(KIND_CLASS));
                    add32(operand, a);
                    add32(operand, b);
                    break;
                }
                }
                out += operand;
            }
            out.push_back(char(OP_END));
            // Counts from after the tag and size field through OP_END. The alternative "double" is
            // encoded as 01 02 00 03 00: altSize is 5 - 0 - 3 = 2.
            size_t altSize = out.size() - altAt - 3;
            if (altSize > 0xFFFF) {
                err = "alternative too long";
                return false;
            }
            put16(out, altAt + 1, uint16_t(altSize));
            if (lx.peek() == '|') {
                ++lx.i;
                continue;
            }
            break;
        }
        // Covers the 4-byte level and every alternative, matching the layout's block size.
        size_t blockSize = out.size() - blockAt - 3;
        if (blockSize > 0xFFFF) {
            err = "block too long";
            return false;
        }
        put16(out, blockAt + 1, uint16_t(blockSize));
    }
    // A 0 tag ends the program.
    out.push_back(0);
    return true;
}

// Produces one line per block. Classes appear as $#label and records as #rid, since only the
// numbers are stored. Malformed or truncated data ends the output with "?" after whatever was
// decoded so far.
std::string program_text(const uint8_t* p, size_t size)
{
    std::string s;
    const uint8_t* end = p + size;
    char buf[64];
    while (p < end && *p) {
        // Seven bytes are needed for the tag, size and level.
        if (end - p < 7)
            return s + "?";
        unsigned bsize = le16(p + 1);
        const uint8_t* body = p + 3;
        // A size under 4 could not hold the level; a size reaching past end means truncated data.
        if (bsize < 4 || unsigned(end - body) < bsize)
            return s + "?";
        std::snprintf(buf, sizeof buf, "@%u", unsigned(le32(body) & 0xFFFF));
        if (!s.empty())
            s += "\n";
        s += buf;
        const uint8_t* bend = body + bsize;
        bool firstAlt = true;
        // A first byte other than 1 ends the block's alternatives, as in the layout. The walk then
        // continues at bend, so bytes left in the block are not shown.
        for (const uint8_t* a = body + 4; a < bend && *a == 1;) {
            if (bend - a < 3)
                return s + " ?";
            unsigned asize = le16(a + 1);
            const uint8_t* q = a + 3;
            const uint8_t* aend = q + asize;
            if (aend > bend)
                return s + " ?";
            if (!firstAlt)
                s += " |";
            firstAlt = false;
            // Stops at OP_END or at the alternative's declared end, whichever comes first.
            while (q < aend && *q) {
                const OpInfo* op = find_code(*q++);
                if (!op)
                    return s + " ?";
                s += " ";
                s += op->name;
                // Mirrors text_operand's encoding. Quote, backslash and bytes below 0x20 are
                // written in escapes that quoted() accepts, so literal texts read back unchanged.
                auto text_op = [&]() {
                    if (q >= aend)
                        return false;
                    uint8_t kind = *q++;
                    if (kind == KIND_LITERAL || kind == KIND_LETTERS) {
                        if (aend - q < 2)
                            return false;
                        unsigned len = le16(q);
                        q += 2;
                        if (unsigned(aend - q) < len)
                            return false;
                        s += " \"";
                        for (unsigned i = 0; i < len; ++i) {
                            unsigned char c = q[i];
                            if (c == '"' || c == '\\') {
                                s += '\\';
                                s += char(c);
                            } else if (c < 0x20) {
                                std::snprintf(buf, sizeof buf, "\\x%02X", c);
                                s += buf;
                            } else {
                                s += char(c);
                            }
                        }
                        s += "\"";
                        q += len;
                        return true;
                    }
                    if (aend - q < 4)
                        return false;
                    std::snprintf(buf, sizeof buf, " $#%u", le32(q));
                    s += buf;
                    q += 4;
                    return true;
                };
                bool ok = true;
                switch (op->operand) {
                case NONE:
                    break;
                case PATTERN:
                case LETTERS:
                    ok = text_op();
                    break;
                case NUMBER:
                case RECORD:
                    if (aend - q < 4) {
                        ok = false;
                        break;
                    }
                    std::snprintf(buf, sizeof buf, op->operand == NUMBER ? " %u" : " #%u", le32(q));
                    s += buf;
                    q += 4;
                    break;
                case CLASS_PAIR:
                    if (aend - q < 9) {
                        ok = false;
                        break;
                    }
                    // The labels start at q + 1, after the shared kind byte.
                    std::snprintf(buf, sizeof buf, " $#%u $#%u", le32(q + 1), le32(q + 5));
                    s += buf;
                    q += 9;
                    break;
                }
                if (!ok)
                    return s + " ?";
            }
            a = aend;
        }
        p = bend;
    }
    return s;
}

} // namespace strprog
