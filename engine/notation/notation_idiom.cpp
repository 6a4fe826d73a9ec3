// The "idiom:" notation of the dictionary assembler: the idioms of one key word (the record's key,
// record type <letter>I), written as their words, each mapped to its dictionary entry:
//
//   eI core the idiom:kick the bucket; kick the can = "kick the can"; kick the [the] habit
//
// Idioms are separated by ';'. A word is bare or a double-quoted text with escapes. The key word
// is the first word equal to the record's key, or the one written in brackets. "= KEY" names the
// entry (a word record, type <letter>W, at any level); without it the entry is the idiom's words
// joined by one blank. Entries must be written before the idioms that name them. All idioms of a
// record have the same number of words before the key word; an idiom has at least two words and
// a word at most 63 bytes. The assembler builds the token program: one path per idiom, shared
// beginnings written once, alternatives in ascending byte order.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/chart/idiom.h"
#include "engine/notation/notation_text.h"

namespace
{

struct Idiom {
    std::vector<std::string> words;
    int key = -1; // index of the key word
    std::string entry;
    unsigned number = 0;
};

struct Node {
    uint32_t rid = 0;
    std::map<std::string, std::unique_ptr<Node>> next; // std::string orders by unsigned bytes
};

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

bool parse_idioms(std::string_view in, const std::string& key, std::vector<Idiom>& out, std::string& err)
{
    Idiom cur;
    cur.number = 1;
    bool after_equals = false;
    auto finish = [&]() -> bool {
        std::string which = "idiom " + std::to_string(cur.number);
        if (cur.words.empty() && cur.entry.empty() && !after_equals)
            return err = which + " is empty", false;
        if (after_equals && cur.entry.empty())
            return err = which + ": '=' without an entry", false;
        if (cur.words.size() < 2)
            return err = which + " needs at least two words", false;
        if (cur.key < 0)
            for (size_t i = 0; i < cur.words.size() && cur.key < 0; ++i)
                if (cur.words[i] == key)
                    cur.key = int(i);
        if (cur.key < 0)
            return err = which + " does not contain the key word \"" + key + "\"", false;
        if (cur.words[size_t(cur.key)] != key)
            return err = which + ": the bracketed word is not the key word \"" + key + "\"", false;
        if (cur.entry.empty())
            for (size_t i = 0; i < cur.words.size(); ++i)
                cur.entry += (i ? " " : "") + cur.words[i];
        out.push_back(std::move(cur));
        cur = Idiom{};
        cur.number = unsigned(out.size() + 1);
        after_equals = false;
        return true;
    };
    size_t i = 0;
    while (true) {
        while (i < in.size() && is_blank(in[i]))
            ++i;
        if (i >= in.size() || in[i] == ';') {
            if (!finish())
                return false;
            if (i >= in.size())
                return true;
            ++i;
            continue;
        }
        if (in[i] == '=') {
            if (after_equals)
                return err = "idiom " + std::to_string(cur.number) + ": a second '='", false;
            after_equals = true;
            ++i;
            continue;
        }
        bool bracket = in[i] == '[';
        if (bracket)
            ++i;
        std::string word;
        if (i < in.size() && in[i] == '"') {
            size_t j = i + 1;
            while (j < in.size() && in[j] != '"')
                j += in[j] == '\\' ? 2 : 1;
            if (j >= in.size())
                return err = "unterminated quoted word", false;
            if (!unescape_text(in.substr(i + 1, j - i - 1), word, err))
                return false;
            i = j + 1;
        } else {
            size_t j = i;
            while (j < in.size() && !is_blank(in[j]) && in[j] != ';' && in[j] != '=' && in[j] != ']' &&
                   in[j] != '[')
                ++j;
            word = std::string(in.substr(i, j - i));
            i = j;
        }
        if (bracket) {
            if (i >= in.size() || in[i] != ']')
                return err = "missing ']' after the key word", false;
            ++i;
        }
        if (word.empty())
            return err = "empty word in idiom " + std::to_string(cur.number), false;
        if (after_equals) {
            if (bracket || !cur.entry.empty())
                return err = "idiom " + std::to_string(cur.number) + ": one entry key after '='", false;
            cur.entry = word;
            continue;
        }
        if (word.size() > IDIOM_TEXT)
            return err = "idiom word longer than 63 bytes: " + word, false;
        if (word.find('\0') != std::string::npos)
            return err = "an idiom word cannot hold a NUL byte", false;
        if (bracket) {
            if (cur.key >= 0)
                return err = "idiom " + std::to_string(cur.number) + " brackets two words", false;
            cur.key = int(cur.words.size());
        }
        cur.words.push_back(std::move(word));
    }
}

void put_u16(std::string& out, size_t at, uint16_t v)
{
    out[at] = char(v & 0xFF);
    out[at + 1] = char(v >> 8);
}

// Writes the alternatives of one branch point and everything below them.
void emit(const Node& n, std::string& out)
{
    size_t count = n.next.size(), i = 0;
    for (const auto& [text, child] : n.next) {
        bool alt = ++i < count;
        out.push_back(char(text.size() | (alt ? 0x80 : 0) | (child->rid ? 0x40 : 0)));
        out += text;
        size_t alt_at = out.size();
        if (alt)
            out.append(2, '\0');
        if (child->rid)
            for (int b = 0; b < 4; ++b)
                out.push_back(char(child->rid >> (8 * b)));
        if (child->next.empty())
            out.push_back('\0');
        else
            emit(*child, out);
        if (alt)
            put_u16(out, alt_at, uint16_t(out.size() > 0xFFFF ? 0 : out.size()));
    }
}

bool encode_idiom(std::string_view payload, const NotationContext& ctx, std::string& out, std::string& err)
{
    std::vector<Idiom> idioms;
    if (!parse_idioms(payload, ctx.key, idioms, err))
        return false;
    if (dictyp_kind(ctx.type) != 'I')
        return err = "idioms belong in records of kind I", false;
    Node root;
    const int d = idioms[0].key;
    if (d > 127)
        return err = "more than 127 words before the key word", false;
    for (const Idiom& m : idioms) {
        if (m.key != d)
            return err = "idiom " + std::to_string(m.number) + " has " + std::to_string(m.key) +
                         " words before the key word, idiom 1 has " + std::to_string(d) +
                         " (write it under another key word)",
                   false;
        uint32_t rid =
            ctx.find ? ctx.find(make_dictyp(dictyp_lang(ctx.type), 'W'), m.entry, LEVEL_THREAD) : 0;
        if (!rid)
            return err = "idiom " + std::to_string(m.number) + ": entry \"" + m.entry +
                         "\" is not in the dictionary (write it before the idiom)",
                   false;
        // Before the key word nearest first, then the words after it.
        std::vector<std::string> path(m.words.rend() - d, m.words.rend());
        path.insert(path.end(), m.words.begin() + d + 1, m.words.end());
        Node* at = &root;
        for (const std::string& w : path) {
            auto& slot = at->next[w];
            if (!slot)
                slot = std::make_unique<Node>();
            at = slot.get();
        }
        if (at->rid)
            return err = "idiom " + std::to_string(m.number) + " is written twice", false;
        at->rid = rid;
    }
    out.clear();
    out.push_back(char(d));
    out.append(2, '\0');
    emit(root, out);
    if (out.size() > 0xFFFF - 256)
        return err = "too many idioms for one record", false;
    return true;
}

const bool registered = register_notation("idiom", encode_idiom);

} // namespace
