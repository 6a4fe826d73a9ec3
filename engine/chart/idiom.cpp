// Idiom recognition: the case variants and stem forms of each word looked up as keys, the token
// program walked over the neighbouring words, and the edges of what matched.
#include "engine/chart/idiom.h"

#include <cstring>
#include <set>
#include <tuple>

#include "engine/chart/chart.h"
#include "engine/chart/tables.h"
#include "engine/dag/expand.h"
#include "engine/dag/symbols.h"
#include "engine/base/settings.h"
#include "engine/segment/vocab.h"
#include "engine/base/byte_cursor.h"
#include "engine/store/dict.h"

namespace
{

// A token decoded from the record: its text points into the record, and `next` is where the
// following token of the same run begins.
struct Token {
    const uint8_t* text;
    size_t length;
    uint16_t alt; // 0: none
    uint32_t rid; // 0 with no end flag
    bool ends;
    size_t next; // offset after the token
};

// The token at `off`; false when it does not lie inside the record (or is the run's end byte).
bool token_at(const uint8_t* data, size_t len, size_t off, Token& t)
{
    if (off >= len || data[off] == 0)
        return false;
    uint8_t b = data[off];
    // The low six bits give the text length, so a token's text holds at most 63 bytes.
    t.length = b & IDIOM_TEXT;
    t.text = data + off + 1;
    size_t at = off + 1 + t.length;
    t.alt = 0;
    t.rid = 0;
    t.ends = b & IDIOM_END;
    if (b & IDIOM_ALT) {
        if (at + 2 > len)
            return false;
        t.alt = le16(data + at);
        at += 2;
    }
    if (t.ends) {
        if (at + 4 > len)
            return false;
        t.rid = le32(data + at);
        at += 4;
    }
    // With neither flag set, this is the only test that the text itself lies inside the record;
    // for example, len 10, off 8 and a byte of 5 give at = 14, which is rejected.
    if (at > len)
        return false;
    t.next = at;
    return true;
}

// Lengths must match first; the case-blind path folds only ASCII A–Z, so other bytes must be
// equal.
bool same_text(const Token& t, const std::string& w, bool case_blind)
{
    if (w.size() != t.length)
        return false;
    if (!case_blind)
        return std::memcmp(w.data(), t.text, t.length) == 0;
    for (size_t i = 0; i < t.length; ++i) {
        unsigned char a = static_cast<unsigned char>(w[i]), b = t.text[i];
        if (a >= 'A' && a <= 'Z')
            a = char(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = char(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

// Byte order of a text against a token's text: < 0, 0, > 0.
int order(const std::string& w, const Token& t)
{
    // Compares the shared prefix first; on a tie the shorter text sorts first, so "ab" against
    // "abc" gives -1.
    int c = std::memcmp(w.data(), t.text, std::min(w.size(), t.length));
    if (c)
        return c;
    return w.size() < t.length ? -1 : w.size() > t.length ? 1 : 0;
}

} // namespace

bool idiom_record_check(const uint8_t* data, size_t len)
{
    // The header byte, read as signed, must not be negative, and the header's alternative must be
    // 0; len < 4 leaves no room for a first token after the 3-byte header.
    if (!data || len < 4 || int8_t(data[0]) < 0 || le16(data + 1) != 0)
        return false;
    // Every run reachable from offset 3 must end in a 0 byte inside the record. Offsets only move
    // forward, so no run can loop.
    std::vector<bool> seen(len, false);
    // A worklist of run starts, beginning at the first token; each alternative offset adds one
    // more run to check.
    std::vector<size_t> todo{3};
    while (!todo.empty()) {
        size_t off = todo.back();
        todo.pop_back();
        while (true) {
            if (off >= len)
                return false;
            // A run reached again from another branch was already checked from here on, so it is
            // not walked twice.
            if (seen[off])
                break;
            seen[off] = true;
            if (data[off] == 0)
                break;
            Token t;
            if (!token_at(data, len, off, t))
                return false;
            if (t.alt) {
                // An alternative must point strictly past the token that names it and stay inside
                // the record.
                if (t.alt <= off || t.alt >= len)
                    return false;
                todo.push_back(t.alt);
            }
            off = t.next;
        }
    }
    return true;
}

void idiom_walk(const IdiomSentence& s, int k, const uint8_t* data, size_t len, const StemForm* key_stem,
                bool case_blind, const IdiomFound& found)
{
    const int n = s.count();
    int d = int8_t(data[0]);
    if (d < 0 || k < 1 || k > n)
        return;
    // The idiom's first position: with key k = 5 and d = 2, start is 3, and a start before
    // position 1 means the idiom cannot fit.
    const int start = k - d;
    if (start < 1)
        return;
    // The key word itself is matched by the lookup, not by a token, so the walk begins next to it:
    // leftward when words precede it, otherwise at k + 1.
    const int first_word = d > 0 ? k - 1 : k + 1;
    if (first_word > n)
        return;
    // A path: where in the program, which word, how many words before the key remain (the current
    // one included), and the stem form used so far. An alternative is taken up later with the
    // state the walk had when it met the token that carries it.
    struct Path {
        size_t off;
        int word;
        int left;
        const StemForm* stem;
        bool operator<(const Path& o) const
        {
            return std::tie(off, word, left, stem) < std::tie(o.off, o.word, o.left, o.stem);
        }
    };
    std::vector<Path> todo{{3, first_word, d, key_stem}};
    std::set<Path> tried;
    while (!todo.empty()) {
        Path p = todo.back();
        todo.pop_back();
        // Different branches can lead to the same state; `tried` keeps each one from being walked
        // twice.
        if (!tried.insert(p).second)
            continue;
        Token t;
        // A path ends when its word leaves 1..n or the run ends (a 0 byte or a token outside the
        // record).
        while (p.word >= 1 && p.word <= n && token_at(data, len, p.off, t)) {
            const std::string& w = s.words[size_t(p.word)];
            const StemForm* via = p.stem;
            bool matched = same_text(t, w, case_blind);
            bool stem_after = false;
            // Stem forms are tried only while the path has not used one yet, so a match goes
            // through at most one stem form, counting the key's.
            if (!matched && !p.stem && size_t(p.word) < s.stems.size()) {
                for (const StemForm& f : s.stems[size_t(p.word)]) {
                    if (same_text(t, f.text, case_blind)) {
                        matched = true;
                        via = &f;
                        break;
                    }
                    // Records whether any stem form sorts after this token, since a later
                    // alternative could still match that form.
                    stem_after |= order(f.text, t) > 0;
                }
            }
            if (!matched) {
                // Alternatives ascend: an exact text that sorts before this token matches none.
                if (!t.alt || (!case_blind && order(w, t) < 0 && !stem_after))
                    break;
                p.off = t.alt;
                continue;
            }
            // The matched token's alternative is still queued, with the state from before the
            // match, so competing branches at this word are also walked.
            if (t.alt)
                todo.push_back({t.alt, p.word, p.left, p.stem});
            p.stem = via;
            bool before_key = p.left > 0;
            // While words before the key remain, the reported span ends at the key; after it, the
            // span ends at the word just matched.
            if (t.ends)
                found(t.rid, start, before_key ? k : p.word, p.stem);
            if (before_key) {
                --p.left;
                // With k = 5 and d = 2 the words visited are 4, then 3, then 6, 7 and on, skipping
                // the key.
                p.word = p.left > 0 ? p.word - 1 : k + 1;
            } else {
                ++p.word;
            }
            p.off = t.next;
        }
    }
}

void idiom_stem_forms(const ChartState& cs, IdiomSentence& s)
{
    const int n = s.count();
    // One list per position, with index 0 unused, matching `words`.
    s.stems.assign(size_t(n + 1), {});
    for (uint16_t e = 1; e < complete_edge_count(cs); ++e) {
        const complete_edge* c = cedge(cs, e);
        // Failed edges, edges without a derivation and edges whose first position lies outside
        // 1..n are skipped; a form is filed under the edge's first position only.
        if (!c || !c->derivation || c->score == EDGE_FAILED || c->first < 1 || c->first > n)
            continue;
        const incomplete_edge* step = iedge(cs, c->derivation);
        if (!step || !step->element || !element_order_flag(step->element) || !step->form)
            continue;
        const char* text = form_text(step->form);
        if (!text || !*text)
            continue;
        s.stems[size_t(c->first)].push_back({element_category(step->element), e, text});
    }
}

DICTREC* idiom_lookup(const ChartState& cs, const char* key, int16_t& level)
{
    if (!key || !*key)
        return nullptr;
    dictyp t = make_dictyp(dictyp_lang(run_settings().word_dictyp), 'I');
    // Level 0 reads the key from the top and reports the member where the record was found.
    if (level == 0) {
        DICTREC* r = chart_dictionary(cs).hread_key(t, key, 0);
        if (r)
            level = int16_t(rid_file(r->rid));
        return r;
    }
    // Otherwise it tries the given member and every second one below it while the level stays
    // above 1; for example, 7 tries 7, 5 and 3.
    for (; level > 1; level = int16_t(level - 2))
        if (DICTREC* r = chart_dictionary(cs).hread_key(t, key, level)) {
            level = int16_t(rid_file(r->rid));
            return r;
        }
    return nullptr;
}

namespace
{

bool text_equal(const char* a, size_t n, const std::string& b, bool case_blind)
{
    // Wraps raw text in a temporary token so the one comparison routine serves both.
    Token t{reinterpret_cast<const uint8_t*>(a), n, 0, 0, false, 0};
    return same_text(t, b, case_blind);
}

// The idiom's senses that fit the stem form take the inflected word's place in its word rule.
bool idiom_via_stem(ChartState& cs, DICTREC* entry, const StemForm& node, int first, int last,
                    bool case_blind)
{
    bool made = false;
    symbol_id key = 0;
    // Walks the entry's senses until expansion returns none; `key` receives each sense's symbol.
    for (int k = 1;; ++k) {
        DHNODE* dag = expand_entry(*cs.dag, chart_dictionary(cs), entry, k, 1, key);
        if (!dag)
            break;
        // Only senses of the stem's category, whose pivot text equals the stem text, are used.
        if (edge_category(*cs.dag, dag) != node.category)
            continue;
        VALNODE* pivot = dag_path_value(*cs.dag, dag, {sym_FS(), fixed_label(FL_PIVOT)});
        if (!pivot || pivot->type != VT_STRING ||
            !text_equal(reinterpret_cast<const char*>(val_string(pivot)), size_t(pivot->length), node.text,
                        case_blind))
            continue;
        // The result counts as made once an edge exists, even if the step below fails and nothing
        // is extended.
        made = true;
        reading_mark(*cs.dag, dag, entry, key);
        uint16_t c = complete_edge_new(cs, node.category, dag, first, last, 0);
        const complete_edge* inflected = cedge(cs, node.edge);
        const incomplete_edge* step = inflected ? iedge(cs, inflected->derivation) : nullptr;
        if (!step || !step->previous || !test_element(cs, step->element, dag))
            continue;
        const rule_element* element = step->element;
        // The step before the inflected word is copied into a new incomplete edge, widened to
        // `last`, and extended with the idiom edge in the inflected word's place.
        incomplete_edge copy = *iedge(cs, step->previous);
        uint16_t i = incomplete_edge_new(cs);
        *iedge(cs, i) = copy;
        iedge(cs, i)->last = int16_t(last);
        extend_edge(cs, i, element, c, SIDE_LEFT, nullptr, 1);
    }
    return made;
}

void match_idiom(ChartState& cs, const IdiomSentence& s, int k, DICTREC* rec, const StemForm* node,
                 bool case_blind, std::vector<char>& marks)
{
    // The walk trusts the record's offsets, so each record is checked first.
    if (!rec || !idiom_record_check(rec->data, rec->len))
        return;
    idiom_walk(s, k, rec->data, rec->len, node, case_blind,
               [&](uint32_t rid, int first, int last, const StemForm* stem) {
                   // Span length in words: first 3 and last 6 give 4.
                   size_t length = size_t(last - first + 1);
                   // A length already seeded for this key is skipped; since records come highest
                   // level first, the higher level keeps the span.
                   if (length >= marks.size() || marks[length])
                       return;
                   DICTREC* entry = rid ? chart_dictionary(cs).hread_id(rid) : nullptr;
                   if (!entry)
                       return;
                   if (!stem) {
                       // A match on the word's own text marks the span in the vocabulary and seeds
                       // the entry with its key as text.
                       vocab_mark_span(first, last);
                       lexical_seed(cs, entry, first, last, entry->key);
                       marks[length] = 1;
                   } else if (idiom_via_stem(cs, entry, *stem, first, last, case_blind)) {
                       marks[length] = 1;
                   }
               });
}

// Every idiom record of one key, from the highest dictionary level down.
void look_up_key(ChartState& cs, const IdiomSentence& s, int k, const std::string& key, const StemForm* node,
                 bool case_blind)
{
    int16_t level = 0;
    DICTREC* rec = idiom_lookup(cs, key.c_str(), level);
    if (!rec)
        return;
    std::vector<char> marks(size_t(s.count() + 1), 0);
    match_idiom(cs, s, k, rec, node, case_blind, marks);
    // The next lookup starts two members below the one just found; for example, a record found at
    // 5 makes the next try start at 3.
    while (level - 2 > 1) {
        level = int16_t(level - 2);
        rec = idiom_lookup(cs, key.c_str(), level);
        if (!rec)
            break;
        match_idiom(cs, s, k, rec, node, case_blind, marks);
    }
}

} // namespace

void recognize_idioms(ChartState& cs, const std::vector<std::string>& words)
{
    // Index 0 of `words` is unused, so fewer than three entries means fewer than two words.
    if (run_settings().generation_mode || words.size() < 3)
        return;
    IdiomSentence s;
    s.words = words;
    idiom_stem_forms(cs, s);
    const bool alphabets = !cs.control_lists.upper.empty();
    // Position 1 is never looked up as a key.
    for (int p = 2; p <= s.count(); ++p) {
        const std::string w = s.words[size_t(p)];
        if (w.empty())
            continue;
        // An all-capital word is also tried all lower case and with only its first letter kept,
        // compared case-blind.
        const bool all_capital = alphabets && is_upper_word(cs.control_lists, w.c_str());
        std::string low;
        if (all_capital) {
            map_lower(cs.control_lists, w.c_str(), low);
            look_up_key(cs, s, p, low, nullptr, true);
            look_up_key(cs, s, p, w.substr(0, 1) + low.substr(1), nullptr, true);
        } else if (p == 2 && alphabets && cs.control_lists.upper.find(w[0]) != std::string::npos) {
            map_lower(cs.control_lists, w.c_str(), low);
            look_up_key(cs, s, p, low, nullptr, false);
        }
        // The word as written is always tried, then each of its stem forms, passed as the node for
        // that lookup.
        look_up_key(cs, s, p, w, nullptr, all_capital);
        for (const StemForm& f : s.stems[size_t(p)])
            look_up_key(cs, s, p, f.text, &f, all_capital);
    }
}
