/*
 * Runs a compiled string program over a word form to make new forms (morphological variants).
 * string_program_run picks the block for the host's level and tries each alternative on a fresh
 * copy of the word. An alternative is a byte sequence of operations: tests and cuts of endings or
 * beginnings, appends, masks, strips and record expansions. An alternative that ends without
 * failing adds its word as a form through the Host, or has already added one with OP_FORM.
 * Patterns name classes as "$name"; class_code caches these in the shared g_classes table and
 * writes its 1-based slot as one byte, and match reads that byte back.
 */
#include "engine/morph/strprog.h"

#include <cstdlib>
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <string_view>

#include "engine/base/byte_cursor.h"
#include "engine/dag/expand.h"
#include "engine/dag/symbols.h"
#include "engine/segment/korean.h"
#include "engine/store/dict.h"

namespace strprog
{
namespace
{

// A cached class: its name, its value from the host, and a use count that decides which slot
// class_code replaces; loaded stays false when the lookup failed.
struct ClassSlot {
    unsigned uses = 0;
    std::string name;
    bool loaded = false;
    ClassValue value;
};

// Indexed by class code minus one. It is shared by every call until mstr_table_clear resets it, so
// a code written into a pattern by substitute_classes is only meaningful while its slot is
// unchanged.
ClassSlot g_classes[kClassSlots];
// When set, every operation appends a step here, and string_program_run skips its early refusal so
// that each alternative is traced.
std::vector<TraceStep>* g_trace = nullptr;

// A bounded reader over one alternative's operations.
struct Reader {
    const uint8_t* p;
    const uint8_t* end;
    bool ok = true;
    // Past the end it clears ok and returns 0, so a caller may read several fields and test ok
    // once.
    uint8_t byte()
    {
        if (p >= end) {
            ok = false;
            return 0;
        }
        return *p++;
    }
    uint32_t u32()
    {
        // A short read also moves p to end, so every later read on this reader fails too.
        if (end - p < 4) {
            ok = false;
            p = end;
            return 0;
        }
        uint32_t v = le32(p);
        p += 4;
        return v;
    }
};

// A literal operand is copied out of the program (at most kMaxOperand bytes, so no allocation).
struct TextOperand {
    bool literal = false;
    uint8_t length = 0;
    char bytes[kMaxOperand];
    symbol_id label = 0;
    std::string_view text() const { return {bytes, length}; }
};

bool read_text(Reader& r, TextOperand& t)
{
    // Layout: a kind byte; for a literal or letters, a 16-bit length and that many bytes, else a
    // 32-bit class label.
    uint8_t kind = r.byte();
    if (!r.ok)
        return false;
    if (kind == KIND_LITERAL || kind == KIND_LETTERS) {
        if (r.end - r.p < 2)
            return r.ok = false;
        uint16_t len = le16(r.p);
        r.p += 2;
        // A length above kMaxOperand is refused, so bytes never overflows.
        if (len > kMaxOperand || r.end - r.p < len)
            return r.ok = false;
        t.literal = true;
        t.length = uint8_t(len);
        std::memcpy(t.bytes, r.p, len);
        r.p += len;
        return true;
    }
    t.label = r.u32();
    return r.ok;
}

// n items on the stack up to N, else on the heap: a program's patterns stay far below N.
template <class T, size_t N> struct Scratch {
    // data is declared after local and heap, so heap already exists when data's initializer
    // assigns it; n up to N costs no allocation.
    explicit Scratch(size_t n) : data(n <= N ? local : (heap = std::make_unique<T[]>(n)).get()) {}
    T local[N];
    std::unique_ptr<T[]> heap;
    T* data;
};

bool is_cjk(char letter)
{
    // These language letters give class characters a width of two bytes.
    return letter == 'c' || letter == 'j' || letter == 'k';
}

// ---- patterns ---------------------------------------------------------------------------------

enum TokKind : uint8_t { T_LIT, T_SET, T_CLASS, T_OPEN, T_CLOSE };
// A set's letters are the pattern bytes [from, to) less its '(' and ')'.
struct Tok {
    // ci marks case-insensitive comparison, ch is a literal byte, code a class code, and from and
    // to bound a set's letters in the pattern.
    TokKind kind;
    bool ci;
    uint8_t ch;
    uint8_t code;
    uint32_t from;
    uint32_t to;
};

// Class names ("$" letters-and-digits, one following space dropped) become their class codes.
// `out` has room for the pattern: the result is never longer.
size_t substitute_classes(Host& host, std::string_view pattern, char* out)
{
    // Example: with class V loaded, "$V ing" becomes the class code byte followed by "ing". A name
    // that is unknown or fails to load leaves the '$' and its letters as literal text.
    size_t n = 0;
    for (size_t i = 0; i < pattern.size();) {
        if (pattern[i] == '$') {
            size_t j = i + 1;
            while (j < pattern.size() && std::isalnum(static_cast<unsigned char>(pattern[j])))
                ++j;
            if (j > i + 1) {
                int code = class_code(host, std::string(pattern.substr(i + 1, j - i - 1)));
                if (code) {
                    // One byte stands for a name of at least one letter, which is why the output
                    // never outgrows the pattern.
                    out[n++] = char(code);
                    if (j < pattern.size() && pattern[j] == ' ')
                        ++j;
                    i = j;
                    continue;
                }
            }
        }
        out[n++] = pattern[i++];
    }
    return n;
}

// The tokens of a pattern into toks (room for one per byte); -1 for an unclosed set.
long tokenize(std::string_view pattern, Tok* toks)
{
    // '(' and ')' are not tokens: they switch case-insensitive comparison on and off for the
    // literals and sets after them.
    size_t n = 0;
    bool ci = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(pattern[i]);
        if (c == '(') {
            ci = true;
        } else if (c == ')') {
            ci = false;
        } else if (c == '{') {
            toks[n++] = Tok{T_OPEN, false, 0, 0, 0, 0};
        } else if (c == '}') {
            toks[n++] = Tok{T_CLOSE, false, 0, 0, 0, 0};
        } else if (c == '[') {
            // A '(' anywhere inside the brackets makes the whole set case-insensitive; the ci
            // state from before the set is also carried in.
            Tok t{T_SET, ci, 0, 0, uint32_t(i + 1), 0};
            bool closed = false;
            for (++i; i < pattern.size(); ++i) {
                if (pattern[i] == ']') {
                    closed = true;
                    break;
                }
                if (pattern[i] == '(')
                    t.ci = true;
            }
            if (!closed)
                return -1;
            t.to = uint32_t(i);
            toks[n++] = t;
        } else if (c >= 1 && c <= kClassSlots) {
            toks[n++] = Tok{T_CLASS, false, 0, c, 0, 0};
        } else {
            toks[n++] = Tok{T_LIT, ci, c, 0, 0, 0};
        }
    }
    return long(n);
}

bool same_char(Host& host, unsigned char a, unsigned char b, bool ci)
{
    // char_lower is asked only when the bytes differ and ci is set.
    return a == b || (ci && host.char_lower(a) == host.char_lower(b));
}

// Matches toks against w; forward from the start or backward from the end. Captured texts go to
// `captures` only on a match.
bool match(Host& host, const std::string& w, std::string_view pattern, const Tok* toks, size_t n,
           bool fromEnd, size_t& matched, std::string& captures)
{
    // The walk takes the tokens in reverse order when matching from the end; each token consumes
    // bytes at pos in that direction and there is no backtracking.
    const bool cjk = is_cjk(host.language_letter());
    size_t pos = fromEnd ? w.size() : 0; // backward: the bytes before pos are unmatched
    Scratch<std::pair<size_t, size_t>, 16> caps(n);
    Scratch<size_t, 16> open(n);
    size_t ncaps = 0, nopen = 0;
    for (size_t k = 0; k < n; ++k) {
        const Tok& t = toks[fromEnd ? n - 1 - k : k];
        size_t avail = fromEnd ? pos : w.size() - pos;
        auto at = [&](size_t back) -> unsigned char { // the next word byte in the walk's direction
            return static_cast<unsigned char>(fromEnd ? w[pos - 1 - back] : w[pos + back]);
        };
        switch (t.kind) {
        case T_OPEN:
        case T_CLOSE: {
            // Backward, '}' is met first, so it is the one that opens. A close with nothing open
            // is ignored, and an open never closed records no capture.
            bool opens = (t.kind == T_OPEN) != fromEnd;
            if (opens)
                open.data[nopen++] = pos;
            else if (nopen) {
                size_t a = open.data[--nopen];
                // Backward, pos has moved below the opening point a, so the pair is (pos, a), kept
                // as (start, end) in both directions.
                caps.data[ncaps++] = fromEnd ? std::make_pair(pos, a) : std::make_pair(a, pos);
            }
            break;
        }
        case T_LIT:
            if (!avail || !same_char(host, at(0), t.ch, t.ci))
                return false;
            pos = fromEnd ? pos - 1 : pos + 1;
            break;
        case T_SET: {
            if (!avail)
                return false;
            bool hit = false;
            // The scan skips the '(' and ')' bytes that marked the set's case.
            for (size_t i = t.from; i < t.to; ++i)
                if (pattern[i] != '(' && pattern[i] != ')')
                    hit = hit || same_char(host, at(0), static_cast<unsigned char>(pattern[i]), t.ci);
            if (!hit)
                return false;
            pos = fromEnd ? pos - 1 : pos + 1;
            break;
        }
        case T_CLASS: {
            const ClassSlot& slot = g_classes[t.code - 1];
            // A slot emptied by mstr_table_clear after substitution makes the pattern fail rather
            // than read a stale value.
            if (!slot.loaded)
                return false;
            if (!slot.value.list) {
                // A set class matches one character of width bytes at a width-aligned member
                // position.
                const size_t width = cjk ? 2 : 1;
                if (avail < width)
                    return false;
                const size_t from = fromEnd ? pos - width : pos;
                bool hit = false;
                for (size_t i = 0; i + width <= slot.value.set.size() && !hit; i += width)
                    hit = slot.value.set.compare(i, width, w, from, width) == 0;
                if (!hit)
                    return false;
                pos = fromEnd ? pos - width : pos + width;
            } else {
                bool hit = false;
                // A list class takes the first string in list order that fits at pos; empty
                // strings never match.
                for (const std::string& s : slot.value.strings) {
                    if (s.empty() || s.size() > avail)
                        continue;
                    if ((fromEnd && w.compare(pos - s.size(), s.size(), s) == 0) ||
                        (!fromEnd && w.compare(pos, s.size(), s) == 0)) {
                        pos = fromEnd ? pos - s.size() : pos + s.size();
                        hit = true;
                        break;
                    }
                }
                if (!hit)
                    return false;
            }
            break;
        }
        }
    }
    // matched counts the bytes consumed from the chosen end; for a suffix it is the length to cut.
    matched = fromEnd ? w.size() - pos : pos;
    if (fromEnd) // found right to left; kept left to right
        std::reverse(caps.data, caps.data + ncaps);
    // The captured texts joined by 0x01, an empty one before any text dropped, and the whole
    // joined by 0x01 to what `captures` held when it adds anything.
    bool any = false;
    // Example: captures holds "ab" and this match captured "" then "cd". The empty one adds
    // nothing, "cd" adds a separator and the text, and the result is "ab\x01cd". An empty capture
    // after a non-empty one still adds its separator, so it keeps its position.
    for (size_t c = 0; c < ncaps; ++c) {
        const auto [a, b] = caps.data[c];
        if (any)
            captures.push_back('\x01');
        else if (b > a && !captures.empty())
            captures.push_back('\x01');
        captures.append(w, a, b - a);
        any = any || b > a;
    }
    return true;
}

// The bytes that make a pattern more than its literal text: class codes and the syntax.
constexpr std::array<bool, 256> kPatternSyntax = [] {
    // Bytes 0 to kClassSlots cover the class codes. A pattern with none of these bytes can be
    // compared as plain text.
    std::array<bool, 256> t{};
    for (int c = 0; c <= kClassSlots; ++c)
        t[size_t(c)] = true;
    for (unsigned char c : {'$', '(', ')', '{', '}', '['})
        t[c] = true;
    return t;
}();

bool plain_literal(std::string_view pattern)
{
    for (char ch : pattern)
        if (kPatternSyntax[static_cast<unsigned char>(ch)])
            return false;
    return true;
}

bool pattern_match(Host& host, const std::string& w, std::string_view pattern, bool fromEnd, size_t& matched,
                   std::string& captures)
{
    // Compares the pattern with the word's last or first n bytes; no captures are added.
    if (plain_literal(pattern)) { // the common ending or beginning: no classes, sets or captures
        const size_t n = pattern.size();
        if (n > w.size() || std::string_view(w).compare(fromEnd ? w.size() - n : 0, n, pattern) != 0)
            return false;
        matched = n;
        return true;
    }
    // Both scratch buffers are sized by the pattern, since substitution never lengthens it and
    // tokenize makes at most one token per byte.
    Scratch<char, 64> sub(pattern.size());
    const std::string_view subst(sub.data, substitute_classes(host, pattern, sub.data));
    Scratch<Tok, 64> toks(subst.size());
    long n = tokenize(subst, toks.data);
    if (n < 0)
        return false;
    return match(host, w, subst, toks.data, size_t(n), fromEnd, matched, captures);
}

// True when every alternative of the block [a, end) begins with a test or cut of a plain ending
// or beginning that `word` does not have: none of them can make a form, and the run need not
// set up anything. Anything else (another first operation, a class, damaged code) says false.
bool every_alternative_refuses(const uint8_t* a, const uint8_t* end, std::string_view word)
{
    // Each alternative is a byte 1, a 16-bit size and its operations. The first operation read
    // here is an opcode, a kind, a 16-bit length and the literal. A block with no alternatives
    // also returns true.
    for (; a < end && *a == 1;) {
        if (end - a < 3)
            return false;
        const uint8_t* ops = a + 3;
        const uint8_t* next = ops + le16(a + 1);
        if (end - ops < le16(a + 1) || next - ops < 4)
            return false;
        const uint8_t code = ops[0], kind = ops[1];
        if (code != OP_CUT_SUFFIX && code != OP_TEST_SUFFIX && code != OP_CUT_PREFIX &&
            code != OP_TEST_PREFIX)
            return false;
        if (kind != KIND_LITERAL && kind != KIND_LETTERS)
            return false;
        const size_t len = le16(ops + 2);
        if (len > kMaxOperand || size_t(next - (ops + 4)) < len)
            return false;
        const std::string_view pattern(reinterpret_cast<const char*>(ops + 4), len);
        if (!plain_literal(pattern))
            return false;
        const bool fromEnd = code == OP_CUT_SUFFIX || code == OP_TEST_SUFFIX;
        // The word has this ending or beginning, so this alternative could go on to make a form.
        if (len <= word.size() && word.compare(fromEnd ? word.size() - len : 0, len, pattern) == 0)
            return false;
        a = next;
    }
    return true;
}

// The members of a class operand: its characters (two bytes each for CJK) or its strings.
std::vector<std::string> class_members(const ClassValue& v, bool cjk)
{
    // A set class is split into characters of width bytes; a trailing partial character is
    // dropped.
    if (v.list)
        return v.strings;
    std::vector<std::string> m;
    const size_t width = cjk ? 2 : 1;
    for (size_t i = 0; i + width <= v.set.size(); i += width)
        m.push_back(v.set.substr(i, width));
    return m;
}

std::string class_text(const ClassValue& v)
{
    // A list class gives its strings joined with no separator.
    if (!v.list)
        return v.set;
    std::string t;
    for (const auto& s : v.strings)
        t += s;
    return t;
}

bool ends_with(const std::string& w, const std::string& s)
{
    return s.size() <= w.size() && w.compare(w.size() - s.size(), s.size(), s) == 0;
}
bool starts_with(const std::string& w, const std::string& s)
{
    return s.size() <= w.size() && w.compare(0, s.size(), s) == 0;
}

// Opcodes 14 and 18: strip a run described by class letters, each with an optional * or +.
bool strip_letters(Host& host, std::string& w, std::string_view letters, bool fromEnd, std::string& saved)
{
    // Example: "C+V" names the classes MSTRINGC and MSTRINGV; '*' takes zero or more characters
    // greedily and '+' one or more. A letter with no quantifier must match exactly one character.
    struct Item {
        char letter;
        char quant;
    };
    std::vector<Item> items;
    for (size_t i = 0; i < letters.size(); ++i) {
        Item it{letters[i], 0};
        if (i + 1 < letters.size() && (letters[i + 1] == '*' || letters[i + 1] == '+'))
            it.quant = letters[++i];
        items.push_back(it);
    }
    if (items.empty())
        return false;
    const bool cjk = is_cjk(host.language_letter());
    const size_t width = cjk ? 2 : 1;
    auto class_of = [&](char letter, std::string& set) {
        symbol_id sym = host.class_symbol(std::string("MSTRING") + letter);
        ClassValue v;
        // Only set classes can be used; a missing symbol or a list class fails the operation.
        if (!sym || !host.phoneme_value(sym, v) || v.list)
            return false;
        set = v.set;
        return true;
    };
    auto member = [&](const std::string& set, size_t at) {
        for (size_t i = 0; i + width <= set.size(); i += width)
            if (set.compare(i, width, w, at, width) == 0)
                return true;
        return false;
    };
    size_t pos = fromEnd ? w.size() : 0;
    bool allStar = true;
    const size_t n = items.size();
    for (size_t k = 0; k < n; ++k) {
        const Item& it = items[fromEnd ? n - 1 - k : k];
        allStar = allStar && it.quant == '*';
        std::string set;
        if (!class_of(it.letter, set))
            return false;
        size_t avail = fromEnd ? pos : w.size() - pos;
        // Letters still left when the word is used up are passed over instead of failing the
        // operation.
        if (avail < width) // letters left when W is used up are passed over
            continue;
        auto here = [&] { return fromEnd ? pos - width : pos; };
        if (!it.quant) {
            if (!member(set, here()))
                return false;
            pos = fromEnd ? pos - width : pos + width;
        } else {
            size_t count = 0;
            while ((fromEnd ? pos : w.size() - pos) >= width && member(set, here())) {
                pos = fromEnd ? pos - width : pos + width;
                ++count;
            }
            if (it.quant == '+' && count == 0)
                return false;
        }
    }
    size_t taken = fromEnd ? w.size() - pos : pos;
    for (const Item& it : items)
        allStar = allStar && it.quant == '*';
    // Nothing stripped counts as success only when every letter is starred.
    if (taken == 0 && !allStar)
        return false;
    std::string piece = fromEnd ? w.substr(pos) : w.substr(0, pos);
    // A piece longer than kMaxSaved is not kept, so a later restore adds nothing.
    saved = piece.size() <= kMaxSaved ? piece : std::string();
    if (fromEnd)
        w.resize(pos);
    else
        w.erase(0, pos);
    return true;
}

bool mask_remove(std::string& w, std::string_view mask, bool fromEnd)
{
    // Example: "stopped" with mask ".ed" from the end: base is 4, the 'p' under '.' is kept, and
    // "ed" must match. The word becomes "stop" + "p" = "stopp".
    if (mask.size() > w.size())
        return false;
    const size_t base = fromEnd ? w.size() - mask.size() : 0;
    std::string kept;
    // A byte under '.' is kept; any other mask byte must equal the word byte and is removed.
    for (size_t i = 0; i < mask.size(); ++i) {
        if (mask[i] == '.')
            kept.push_back(w[base + i]);
        else if (mask[i] != w[base + i])
            return false;
    }
    w = fromEnd ? w.substr(0, base) + kept : kept + w.substr(mask.size());
    return true;
}

bool mask_insert(std::string& w, std::string_view mask, bool fromEnd)
{
    // The reverse walk: each '.' takes one word byte and any other mask byte is inserted. Example:
    // "stop" with ".ed" from the end gives "sto" + "ped" = "stoped". A '.' beyond the word's
    // length takes nothing.
    std::string out;
    if (fromEnd) {
        size_t j = w.size();
        for (size_t i = mask.size(); i-- > 0;) {
            if (mask[i] == '.') {
                if (j > 0)
                    out.insert(out.begin(), w[--j]);
            } else {
                out.insert(out.begin(), mask[i]);
            }
        }
        out = w.substr(0, j) + out;
    } else {
        size_t j = 0;
        for (char m : mask) {
            if (m == '.') {
                if (j < w.size())
                    out.push_back(w[j++]);
            } else {
                out.push_back(m);
            }
        }
        out += w.substr(j);
    }
    // The word is replaced only when the result fits kMaxWord.
    if (out.size() > kMaxWord)
        return false;
    w = out;
    return true;
}

// Korean words are worked on as letter parts and turned back into syllables for a form.
bool korean_parts(std::string& w)
{
    char* text = static_cast<char*>(std::malloc(w.size() + 1));
    if (!text)
        return false;
    // The copy goes to a malloc'd buffer because kstr2pts takes its argument; the parts it returns
    // are freed here with free.
    std::memcpy(text, w.c_str(), w.size() + 1);
    char* parts = kstr2pts(text); // takes text
    // On failure w is left as it was.
    if (!parts)
        return false;
    w = parts;
    std::free(parts);
    return true;
}

bool korean_syllables(std::string& w)
{
    // The conversion works in place on a NUL-terminated copy, so w changes only on success.
    std::vector<char> buf(w.begin(), w.end());
    buf.push_back(0);
    if (!kpts2sbl(buf.data()))
        return false;
    w = buf.data();
    return true;
}

void append_template(std::string& w, std::string_view tmpl, std::string_view captures)
{
    // The n-th (1-based) of the captured texts joined by 0x01; none when captures is empty.
    auto capture = [&](unsigned long n, std::string_view& out) {
        if (captures.empty())
            return false;
        size_t start = 0;
        // Example: captures "run\x01x" and n 1: the first separator is at 3, so the capture is
        // "run", and the template "$1s" appends "runs".
        for (unsigned long k = 1;; ++k) {
            size_t sep = captures.find('\x01', start);
            if (k == n) {
                out = captures.substr(start,
                                      sep == std::string_view::npos ? std::string_view::npos : sep - start);
                return true;
            }
            if (sep == std::string_view::npos)
                return false;
            start = sep + 1;
        }
    };
    for (size_t i = 0; i < tmpl.size(); ++i) {
        if (tmpl[i] == '$' && i + 1 < tmpl.size() && std::isdigit(static_cast<unsigned char>(tmpl[i + 1]))) {
            size_t j = i + 1;
            unsigned long n = 0;
            // Reading stops once n reaches 100000, so n cannot overflow; any digits left are then
            // copied as text.
            while (j < tmpl.size() && std::isdigit(static_cast<unsigned char>(tmpl[j])) && n < 100000)
                n = n * 10 + unsigned(tmpl[j++] - '0');
            std::string_view c;
            // $0 or a number past the last capture adds nothing, but its digits are still
            // consumed.
            if (n >= 1 && capture(n, c))
                w += c;
            i = j - 1;
        } else {
            w.push_back(tmpl[i]);
        }
    }
}

// State for one string_program_run call: result collects form ids across alternatives, and saved
// is written by the strip operations and read by the restore operations.
struct Run {
    Run(Host& h, int f, bool k, bool c) : host(h), form(f), korean(k), cjk(c) {}
    Host& host;
    int form;
    bool korean;
    bool cjk;
    std::string saved; // lives for the call
    // Set by a successful OP_FORM; after each alternative, string_program_run adds the word
    // through form_add only while this is false.
    bool madeByFormOp = false;
    bool abandoned = false; // a Korean word that does not go back into syllables ends the call
    std::vector<int> result;

    // One operation; false when it fails.
    bool op(uint8_t code, Reader& r, std::string& w, std::string& captures)
    {
        TextOperand t;
        auto need_text = [&] { return read_text(r, t); };
        auto fits = [&](size_t n) { return n <= kMaxWord; };
        switch (code) {
        case OP_CUT_SUFFIX:
        case OP_CUT_PREFIX:
        case OP_TEST_PREFIX:
        case OP_TEST_SUFFIX: {
            if (!need_text())
                return false;
            const bool fromEnd = code == OP_CUT_SUFFIX || code == OP_TEST_SUFFIX;
            const bool cut = code == OP_CUT_SUFFIX || code == OP_CUT_PREFIX;
            // For a class operand, the members are tried in class order and the first one found at
            // the chosen end is tested or cut. No captures are made.
            if (!t.literal) {
                ClassValue v;
                if (!host.phoneme_value(t.label, v))
                    return false;
                for (const std::string& m : class_members(v, cjk)) {
                    if (m.empty())
                        continue;
                    if (fromEnd ? ends_with(w, m) : starts_with(w, m)) {
                        if (cut && fromEnd)
                            w.resize(w.size() - m.size());
                        else if (cut)
                            w.erase(0, m.size());
                        return true;
                    }
                }
                return false;
            }
            size_t matched = 0;
            // A literal operand is a pattern and may add captures for a later append.
            if (!pattern_match(host, w, t.text(), fromEnd, matched, captures))
                return false;
            if (cut) {
                if (fromEnd)
                    w.resize(w.size() - matched);
                else
                    w.erase(0, matched);
            }
            return true;
        }
        case OP_APPEND:
        case OP_PREPEND: {
            if (!need_text())
                return false;
            // Only a literal append expands $n capture references; the word is cut back to its old
            // length if the result exceeds kMaxWord.
            if (t.literal && code == OP_APPEND) { // appended in place, taken back when too long
                const size_t before = w.size();
                append_template(w, t.text(), captures);
                if (!fits(w.size())) {
                    w.resize(before);
                    return false;
                }
                return true;
            }
            // Prepended literals and class texts are added as they stand, with no template
            // expansion.
            std::string add;
            if (!t.literal) {
                ClassValue v;
                if (!host.phoneme_value(t.label, v))
                    return false;
                add = class_text(v);
            } else {
                add = t.text();
            }
            if (!fits(w.size() + add.size()))
                return false;
            if (code == OP_APPEND)
                w += add;
            else
                w.insert(0, add);
            return true;
        }
        case OP_DOUBLE: {
            const size_t width = cjk ? 2 : 1;
            // Doubles the last character, which is two bytes for CJK, refusing when the word is
            // empty or would grow past kMaxWord.
            if (w.size() < width || !fits(w.size() + width))
                return false;
            w += w.substr(w.size() - width);
            return true;
        }
        case OP_UNDOUBLE: {
            const size_t width = cjk ? 2 : 1;
            // Succeeds only when the last two characters are equal, and then drops one of them.
            if (w.size() < 2 * width ||
                w.compare(w.size() - width, width, w, w.size() - 2 * width, width) != 0)
                return false;
            w.resize(w.size() - width);
            return true;
        }
        case OP_FORM: {
            // The operand is a record id; the word is the key given to expand_record.
            uint32_t rid = r.u32();
            if (!r.ok)
                return false;
            DHNODE* dag = host.expand_record(rid, w);
            if (!dag)
                return false;
            std::string text = w;
            // A Korean word that cannot go back into syllables sets abandoned, and
            // string_program_run then returns nothing at all.
            if (korean && !korean_syllables(text)) {
                abandoned = true;
                return false;
            }
            int f = host.form_from_dag(dag, form, text, rid);
            if (f < 0)
                return false;
            result.push_back(f);
            madeByFormOp = true;
            return true;
        }
        case OP_LONGER:
        case OP_SHORTER:
        case OP_LENGTH: {
            uint32_t n = r.u32();
            if (!r.ok)
                return false;
            // The lengths are counted in bytes, not characters.
            return code == OP_LONGER ? w.size() > n : code == OP_SHORTER ? w.size() < n : w.size() == n;
        }
        case OP_CLASS_PAIR: {
            // The kind byte is read and not used; a read past the end is caught by the ok test
            // below.
            r.byte(); // kind
            symbol_id a = r.u32(), b = r.u32();
            if (!r.ok)
                return false;
            ClassValue va, vb;
            if (!host.phoneme_value(a, va) || !host.phoneme_value(b, vb))
                return false;
            // A set class counts as one ending, its whole text.
            auto endings = [](const ClassValue& v) {
                return v.list ? v.strings : std::vector<std::string>{v.set};
            };
            // Example: if A holds "s" and B holds "e", "makes" passes because "make" ends in "e".
            // Only the first A ending present decides, even when a later one would pass.
            for (const std::string& ea : endings(va)) {
                if (!ends_with(w, ea))
                    continue;
                std::string before = w.substr(0, w.size() - ea.size());
                for (const std::string& eb : endings(vb))
                    if (ends_with(before, eb))
                        return true;
                return false; // the first ending of A that fits decides
            }
            return false;
        }
        case OP_STRIP_END:
        case OP_STRIP_START:
            // Strip and the mask operations take only literal operands; a class label fails them.
            if (!need_text() || !t.literal)
                return false;
            return strip_letters(host, w, t.text(), code == OP_STRIP_END, saved);
        case OP_RESTORE_END:
            // saved is empty when no strip has run in this call, or when the stripped piece was
            // longer than kMaxSaved.
            if (!fits(w.size() + saved.size()))
                return false;
            w += saved;
            return true;
        case OP_RESTORE_START:
            if (!fits(w.size() + saved.size()))
                return false;
            w = saved + w;
            return true;
        case OP_UNMASK_END:
        case OP_UNMASK_START:
            if (!need_text() || !t.literal)
                return false;
            return mask_remove(w, t.text(), code == OP_UNMASK_END);
        case OP_MASK_END:
        case OP_MASK_START:
            if (!need_text() || !t.literal)
                return false;
            return mask_insert(w, t.text(), code == OP_MASK_END);
        default:
            return false;
        }
    }
};

} // namespace

void set_trace(std::vector<TraceStep>* trace)
{
    // Passing null turns tracing off.
    g_trace = trace;
}

void mstr_table_clear()
{
    // Every slot goes back to empty, so any class code held from before no longer matches.
    for (auto& s : g_classes)
        s = ClassSlot{};
}

void mstr_table_free()
{
    mstr_table_clear();
}

int class_code(Host& host, const std::string& name)
{
    // Example: with three slots of use counts 4, 1 and 1, least ends at the second slot, the first
    // one found with the lowest count.
    int least = 0;
    for (int i = 0; i < kClassSlots; ++i) {
        if (g_classes[i].name == name && !name.empty()) {
            ClassSlot& s = g_classes[i];
            // Leaves the scan early; the loop below then reuses this slot.
            if (!s.loaded) // a class that failed to load is tried again
                break;
            ++s.uses;
            return i + 1;
        }
        if (g_classes[i].uses < g_classes[least].uses)
            least = i;
    }
    // Reuse the slot of a same-named failed class, else the least-used one.
    for (int i = 0; i < kClassSlots; ++i)
        if (g_classes[i].name == name && !g_classes[i].loaded)
            least = i;
    ClassSlot& s = g_classes[least];
    s = ClassSlot{};
    s.name = name;
    s.uses = 1;
    symbol_id sym = host.class_symbol(name);
    // A failed load leaves the name with uses 0 and loaded false, so the slot is among the first
    // to be replaced and the name is tried again next time.
    if (!sym || !host.phoneme_value(sym, s.value)) {
        s.uses = 0;
        return 0;
    }
    s.loaded = true;
    // Codes are 1-based, so 0 can stand for failure.
    return least + 1;
}

bool suffix_match(Host& host, const std::string& w, const std::string& pattern, size_t& matched,
                  std::string& captures)
{
    return pattern_match(host, w, pattern, true, matched, captures);
}

bool prefix_match(Host& host, const std::string& w, const std::string& pattern, size_t& matched,
                  std::string& captures)
{
    return pattern_match(host, w, pattern, false, matched, captures);
}

void template_append(std::string& w, const std::string& tmpl, const std::string& captures)
{
    append_template(w, tmpl, captures);
}

std::vector<int> string_program_run(Host& host, const uint8_t* program, size_t size, int form)
{
    std::vector<int> none;
    if (!program)
        return none;
    const int level = host.level();
    const uint8_t* p = program;
    const uint8_t* end = program + size;
    const uint8_t* blockStart = nullptr;
    const uint8_t* blockEnd = nullptr;
    // Blocks are searched in order, at most level of them. Each block is a nonzero byte, a 16-bit
    // size and a body whose first 32 bits hold the level in their low 16 bits; the alternatives
    // follow.
    for (int b = 0; b < level; ++b) {
        // The 7 bytes are the type byte, the size and the 4-byte level word.
        if (p >= end || *p == 0 || end - p < 7)
            return none;
        uint16_t bsize = le16(p + 1);
        const uint8_t* body = p + 3;
        if (bsize < 4 || end - body < bsize)
            return none;
        if (int(le32(body) & 0xFFFF) == (level & 0xFFFF)) {
            blockStart = body + 4;
            blockEnd = body + bsize;
            break;
        }
        p = body + bsize;
    }
    if (!blockStart)
        return none;
    const char* formText0 = host.form_text(form);
    if (!formText0)
        return none;
    const char letter = host.language_letter();
    // Most words meet no alternative of the block: say so before copying anything.
    if (!g_trace && letter != 'k') {
        const std::string_view word(formText0);
        if (word.size() <= kMaxWord && every_alternative_refuses(blockStart, blockEnd, word))
            return none;
    }
    // The text is copied because form_add can move the table the pointer points into.
    const std::string text = formText0; // adding forms may move the table
    Run run(host, form, letter == 'k', is_cjk(letter));
    int alternative = 0;
    std::string w, captures; // reused by every alternative
    // Every alternative starts from the original text with no captures, but Run's saved text and
    // results carry on from alternative to alternative.
    for (const uint8_t* a = blockStart; a < blockEnd && *a == 1; ++alternative) {
        if (blockEnd - a < 3)
            break;
        uint16_t asize = le16(a + 1);
        const uint8_t* ops = a + 3;
        if (blockEnd - ops < asize)
            break;
        const uint8_t* next = ops + asize;
        w.assign(text);
        // A word over kMaxWord stops the run with the forms made so far.
        if (w.size() > kMaxWord)
            return run.result;
        if (run.korean && !korean_parts(w))
            return none;
        captures.clear();
        Reader r{ops, next};
        bool ok = true;
        for (;;) {
            uint8_t code = r.byte();
            // An alternative whose operations end without OP_END fails and makes no form.
            if (!r.ok) { // ran off the alternative without its end
                ok = false;
                break;
            }
            if (code == OP_END)
                break;
            ok = run.op(code, r, w, captures) && r.ok;
            if (g_trace)
                g_trace->push_back({alternative, code, ok, w});
            // Abandoning discards every form already made in this call.
            if (run.abandoned)
                return none;
            if (!ok)
                break;
        }
        if (ok && !run.madeByFormOp) {
            if (run.korean && !korean_syllables(w))
                return none;
            // A negative id from form_add is not recorded.
            int f = host.form_add(w, 0);
            if (f >= 0)
                run.result.push_back(f);
        }
        a = next;
    }
    return run.result;
}

// ---- the dictionary-backed host -----------------------------------------------------------------

symbol_id DictionaryHost::class_symbol(const std::string& name)
{
    // The class is looked up under the language letter with the 'S' type.
    return symbol_lookup(dict(), name.c_str(), make_dictyp(language_letter(), 'S'));
}

bool DictionaryHost::phoneme_value(symbol_id symbol, ClassValue& out)
{
    const char letter = language_letter();
    // The PHONEYMES record is read and expanded once per language letter; a missing record is
    // cached as null, so lookups keep failing until the letter changes.
    if (!phonemesRead_ || phonemesLetter_ != letter) {
        phonemesRead_ = true;
        phonemesLetter_ = letter;
        phonemes_ = nullptr;
        if (DICTREC* rec = dict().hread_key(make_dictyp(letter, 'X'), "PHONEYMES", 1)) {
            symbol_id key = 0;
            phonemes_ = expand_entry(store(), dict(), rec, 1, 0, key);
        }
    }
    if (!phonemes_ || !symbol)
        return false;
    LVNODE* lv = lv_find(phonemes_->headlvn, symbol);
    if (!lv)
        return false;
    const VALNODE* v = dag_seen_value(store(), phonemes_, lv->updptr);
    if (!v)
        return false;
    auto string_of = [](const VALNODE* s) {
        return std::string(reinterpret_cast<const char*>(val_string(s)),
                           size_t(s->length > 0 ? s->length : 0));
    };
    out = ClassValue{};
    // A string value is a set class, and an empty string counts as not found.
    if (v->type == VT_STRING) {
        out.set = string_of(v);
        return !out.set.empty();
    }
    if (v->type != VT_LIST)
        return false;
    out.list = true;
    // A list value counts only if every element is a string; any other element fails the whole
    // lookup.
    for (CLNODE* c = val_list(v); c; c = c->cllink) {
        const VALNODE* e = dag_seen_value(store(), phonemes_, c->nxtupdptr);
        if (!e || e->type != VT_STRING)
            return false;
        out.strings.push_back(string_of(e));
    }
    return true;
}

DHNODE* DictionaryHost::expand_record(uint32_t rid, const std::string& key)
{
    DICTREC* rec = dict().hread_id(rid);
    if (!rec)
        return nullptr;
    symbol_id sense = 0;
    // Sense 1 is asked for by number, so the key chooses nothing; the chosen sense's key is not
    // written back over the word, which stays the new form's text.
    (void)key;
    // Sense 1 is requested by number, so the key plays no part in the lookup.
    return expand_entry(store(), dict(), rec, 1, 1, sense);
}

} // namespace strprog
