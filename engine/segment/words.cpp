// Word lookup: spans of a chunk looked up in the word records, punctuation by name, and word
// classes (KWAN...) standing in for what no dictionary holds.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "engine/base/wiring.h"
#include "engine/dag/expand.h"
#include "engine/dag/symbols.h"
#include "engine/segment/seg_internal.h"

namespace
{

using namespace segi;

// The dictionary refuses keys of 512 bytes or more (and says so), so such spans are never looked up.
constexpr int kMaxLookupBytes = 511;

std::string last_failed; // the last text whose word lookup failed
bool have_last_failed = false;
std::string last_dehyphenated; // the last text rebuilt from a line-end hyphen
bool have_last_dehyphenated = false;

// Copies text into out and lowers only the ASCII capitals A to Z, leaving every other byte as it
// is; returns 1 when any byte changed, so "Abc" gives "abc" and 1, and "abc" gives "abc" and 0.
int ascii_fold(const char* text, std::string& out)
{
    out.assign(text);
    int changed = 0;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
            changed = 1;
        }
    }
    return changed;
}

[[noreturn]] void out_of_memory()
{
    // Ends the current sentence through sentence_abort with this file and line; it never returns,
    // so callers need no null check after allocating.
    sentence_abort(__FILE__, __LINE__, 0);
}

// text holds n bytes and no NUL before its end.
SEGWORD* seg_lookup_word(State& st, const char* text, size_t n)
{
    // Level 0 read; a record outside the dictionary caches is pushed onto owned_recs by read_key
    // and freed by free_owned_records when the sentence ends.
    DICTREC* rec = read_key(st, st.word_type, text, 0);
    if (!rec) {
        // Only the most recent failure is kept. If "Abc" fails and then its lower form "abc"
        // fails, last_failed ends as "abc", so a later "Abc" is looked up again while a later
        // "abc" is skipped.
        last_failed.assign(text, n);
        have_last_failed = true;
        return nullptr;
    }
    // The key is copied into the sentence's text arena, so it lives until sentence_words_release
    // resets the arena.
    SEGWORD* w = segword_new(st);
    w->type = st.word_type;
    w->key = word_text(st, text, n);
    w->rec = rec;
    return w;
}

SEGWORD* seg_lookup_word(State& st, const std::string& text)
{
    return seg_lookup_word(st, text.c_str(), text.size());
}

// Word record, then its lower-case form; the last failed text is not looked up again.
SEGWORD* lookup_with_lower(State& st, const std::string& text)
{
    // A NUL inside the text would cut the C-string key short and look up a different word.
    if (text.empty() || text.find('\0') != std::string::npos)
        return nullptr; // no key holds a NUL byte
    if (have_last_failed && text == last_failed)
        return nullptr;
    SEGWORD* w = seg_lookup_word(st, text);
    if (w)
        return w;
    // Static, so its capacity is reused from call to call; its contents are only valid until the
    // next call.
    static std::string lower; // kept for its capacity
    lower.clear();
    if (wiring().map_lower(text.c_str(), lower))
        w = seg_lookup_word(st, lower.c_str(), std::strlen(lower.c_str()));
    return w;
}

// An Arabic ه in an Urdu word (the road leaves it only after a consonant an h can aspirate) stands
// for ھ (کهانا for کھانا) or for ہ (بچه for بچہ). The reading the dictionary holds is taken, ھ's
// first; when it holds both, or neither (an inflected form the word rules take apart), the other
// goes to the parser beside it. `text` becomes the reading taken.
SEGWORD* heh_readings(State& st, int slot, int first, int last, std::string& text)
{
    constexpr char kArabicHeh = '\xE5', kDoChashmi = '\xAA', kHehGoal = '\xC0'; // in code page 1256
    // Only for language LANG_Y, and only when the text holds the heh byte; otherwise the caller
    // keeps its failed lookup.
    if (st.lang != LANG_Y || text.find(kArabicHeh) == std::string::npos)
        return nullptr;
    std::string aspirated = text, plain = text;
    std::replace(aspirated.begin(), aspirated.end(), kArabicHeh, kDoChashmi);
    std::replace(plain.begin(), plain.end(), kArabicHeh, kHehGoal);
    // Both readings are always looked up, and each failure overwrites last_failed.
    SEGWORD* a = lookup_with_lower(st, aspirated);
    SEGWORD* p = lookup_with_lower(st, plain);
    if (a && !p) {
        text = aspirated;
        return a;
    }
    if (p && !a) {
        text = plain;
        return p;
    }
    // When neither reading is found, both become "KWAN" class words. When both are found, they
    // stay dictionary words and fall through to the same pairing below.
    if (!a) {
        a = class_word(st, slot, first, last, "KWAN", aspirated.c_str());
        p = class_word(st, slot, first, last, "KWAN", plain.c_str());
    }
    // The plain reading keeps its own surface. The aspirated one gets its surface from
    // seg_lookup_span, which copies the updated text.
    p->surface = word_str(st, plain.c_str());
    a->other_reading = p;
    text = aspirated;
    return a;
}

int add_hit(State& st, int slot, int first, int last, SEGWORD* w)
{
    // Returns the count after the push, a 1-based index, so 0 can stand for "no hit" in
    // seg_lookup_span.
    st.hits.push_back(Hit{slot, first, last, w});
    return static_cast<int>(st.hits.size());
}

} // namespace

int seg_ascii_map_lower(const char* text, std::string& out)
{
    return ascii_fold(text, out);
}

namespace segi
{

// Records read past the caches (keys of 256 bytes or more) are ours until the sentence ends.
void free_owned_records(State& st)
{
    for (DICTREC* r : st.owned_recs)
        dict_free(r);
    st.owned_recs.clear();
}

DICTREC* read_key(State& st, dictyp t, const char* key, int16_t level)
{
    // Records that the dictionary does not report as cached belong to the sentence until
    // free_owned_records.
    DICTREC* r = st.dict->hread_key(t, key, level);
    if (r && !st.dict->cached(r))
        st.owned_recs.push_back(r);
    return r;
}

char* dupbytes(const char* s, size_t n)
{
    // Returns a NUL-terminated copy of n bytes and never returns null: a failed allocation aborts
    // the sentence.
    char* d = static_cast<char*>(std::malloc(n + 1));
    if (!d)
        out_of_memory();
    std::memcpy(d, s, n);
    d[n] = 0;
    return d;
}

char* dupstr(const char* s)
{
    return dupbytes(s, std::strlen(s));
}

char* TextArena::dup_slow(const char* s, size_t n)
{
    constexpr size_t kBlock = 16384;
    // Moves forward to the first block with room for n bytes plus the NUL; space left at the end
    // of any skipped block stays unused until reset.
    while (block_ < blocks_.size() && blocks_[block_].size - used_ < n + 1) {
        ++block_;
        used_ = 0;
    }
    if (block_ == blocks_.size()) {
        Block b;
        // A new block is at least 16384 bytes. A 20000-byte text gets its own 20001-byte block.
        // The new block sits at index block_, because block_ equalled the old size.
        b.size = n + 1 > kBlock ? n + 1 : kBlock;
        b.bytes.reset(new char[b.size]);
        blocks_.push_back(std::move(b));
        used_ = 0;
    }
    char* d = blocks_[block_].bytes.get() + used_;
    used_ += n + 1;
    return copy(d, s, n);
}

char* word_text(State& st, const char* s, size_t n)
{
    return st.texts.dup(s, n);
}

char* word_str(State& st, const char* s)
{
    return st.texts.dup(s, std::strlen(s));
}

SEGWORD* segword_new(State& st)
{
    // The pool grows only when every entry is in use. After sentence_words_release sets pool_used
    // to 0, the earlier entries are reset and reused.
    if (st.pool_used == st.pool.size())
        st.pool.emplace_back();
    SEGWORD* w = &st.pool[st.pool_used++];
    *w = SEGWORD{};
    return w;
}

void remembered_texts_release()
{
    last_failed.clear();
    // shrink_to_fit also releases the memory that long texts left behind, not just the contents.
    last_failed.shrink_to_fit();
    have_last_failed = false;
    last_dehyphenated.clear();
    last_dehyphenated.shrink_to_fit();
    have_last_dehyphenated = false;
}

void sentence_words_release(State& st)
{
    // Only counters and containers are reset here; the pool's entries and the arena's blocks are
    // kept for the next sentence.
    st.pool_used = 0;
    st.texts.reset();
    st.words.clear();
    st.hits.clear();
    st.alts.clear();
    st.word_count = 0;
    st.held_back = 0;
}

std::string seg_punct_name(const uint8_t* mark, int len, int sub)
{
    // An empty mark gives b = 0, which yields names such as "BOB-" followed by a NUL byte, or
    // plain "SPCPUNC" for sub 14.
    uint8_t b = len > 0 ? mark[0] : 0;
    std::string one(1, static_cast<char>(b));
    switch (sub) {
    case 9:
        return "BOB-" + one;
    case 10:
        return "EOB-" + one;
    case 11:
        // For example, sub 11 with '.' gives "PEOS-PERIOD", and a mark outside these three gives
        // "PEOS-" followed by the mark.
        return std::string("PEOS-") + (b == '!' ? "EXCLAM" : b == '.' ? "PERIOD" : b == '?' ? "QUES" : one);
    case 12:
        return std::string("QUOTE-") + (b == '"' ? "DOUBLE" : b == '\'' ? "SINGLE" : one);
    case 13:
        return std::string("STDPUNC-") + (b == ','   ? "COMMA"
                                          : b == '-' ? "HYPHEN"
                                          : b == ':' ? "COLON"
                                          : b == ';' ? "SEMICOLON"
                                                     : one);
    case 14:
        // The b test is needed because strchr also finds the terminating NUL, which would accept b
        // == 0.
        if (std::strchr("#$%&/", b) && b)
            return "SPCPUNC-" + one;
        if (b == '\\')
            return "SPCPUNC-YEN";
        return "SPCPUNC";
    case 17:
        return "STDPUNC-HYPHEN";
    case 18:
        return "STDPUNC-DASH";
    // An empty name makes seg_lookup_span skip the punctuation lookup, so the span gets no hit.
    default:
        return std::string();
    }
}

int seg_lookup_span(State& st, int slot, int first, int last)
{
    Token* ft = chunk_token(st, slot, first);
    int len = span_length(st, slot, first, last);
    // Empty spans and spans longer than 511 bytes return 0 without any lookup.
    if (!ft || len < 1 || len > kMaxLookupBytes)
        return 0;
    std::string text(tok_bytes(st, ft), static_cast<size_t>(len));
    int sub = ft->sub;
    bool cjk = st.lang == LANG_CJ || st.lang == LANG_K;
    SEGWORD* w = nullptr;
    std::string second;
    bool have_second = false;
    // Punctuation is named and read from the X records: one-byte marks, any sentence-end mark
    // outside CJ and K, and two-byte hyphen or dash tokens.
    if ((sub >= 9 && len == 1) || (sub == 11 && !cjk) || ((sub == 17 || sub == 18) && len == 2)) {
        std::string name = seg_punct_name(reinterpret_cast<const uint8_t*>(text.data()), len, sub);
        dictyp xt = make_dictyp(st.letter, 'X');
        DICTREC* r = nullptr;
        // A dictionary that writes an ellipsis at the end of a sentence keeps it there; any other
        // takes it as a full stop.
        if (sub == 11 && len >= 3 && text.compare(0, 3, "...") == 0) {
            if ((r = read_key(st, xt, "PEOS-ELLIPSIS", 0)))
                name = "PEOS-ELLIPSIS";
        }
        if (!name.empty()) {
            // r is already set when PEOS-ELLIPSIS was found, so the name is read only once.
            if (r || (r = read_key(st, xt, name.c_str(), 0))) {
                w = segword_new(st);
                w->type = xt;
                w->key = word_str(st, name.c_str());
                w->rec = r;
            }
        }
    } else if (cjk && sub >= 9 && len == 2) {
        bool keyable = text.find('\0') == std::string::npos;
        if (keyable)
            w = seg_lookup_word(st, text);
        if (!w && keyable) {
            dictyp xt = make_dictyp(st.letter, 'X');
            if (DICTREC* r = read_key(st, xt, text.c_str(), 0)) {
                w = segword_new(st);
                w->type = xt;
                w->key = word_str(st, text.c_str());
                w->rec = r;
            }
        }
    } else if (text.find('\n') == std::string::npos) {
        w = lookup_with_lower(st, text);
        // The heh readings are tried only for a one-token span of token class 1.
        if (!w && first == last && ft->cls == 1)
            w = heh_readings(st, slot, first, last, text);
    } else {
        // Example "co-\noperate": look drops each newline and gives "co-operate". joined also
        // drops the byte before each newline and gives "cooperate".
        std::string look;
        {
            std::string joined;
            for (size_t i = 0; i < text.size(); ++i) {
                if (text[i] == '\n') {
                    if (!joined.empty())
                        joined.pop_back();
                    continue;
                }
                look.push_back(text[i]);
                joined.push_back(text[i]);
            }
            // The joined reading is offered only when it differs from the one offered last, so the
            // same rebuilt text is not offered again for a span with the same bytes.
            if (!(have_last_dehyphenated && joined == last_dehyphenated)) {
                last_dehyphenated = joined;
                have_last_dehyphenated = true;
                second = joined;
                have_second = true;
            }
        }
        w = lookup_with_lower(st, look);
    }
    int hit = 0;
    if (w) {
        // The surface keeps the span's bytes, newlines included; after heh_readings it holds the
        // reading that was taken.
        w->surface = word_text(st, text.data(), text.size());
        hit = add_hit(st, slot, first, last, w);
    }
    if (have_second) {
        // The joined reading never becomes the main hit. It is placed as an alternative, and it
        // becomes a "KWAN" class word when no record holds it.
        SEGWORD* w2 = lookup_with_lower(st, second);
        if (w2)
            w2->surface = word_str(st, second.c_str());
        else
            w2 = class_word(st, slot, first, last, "KWAN", second.c_str());
        place_word(st, w2, slot, first, last, Placement::Alternative);
    }
    return hit;
}

SEGWORD* class_word(State& st, int slot, int first, int last, const char* cls, const char* surface)
{
    SEGWORD* w = segword_new(st);
    w->type = make_dictyp(st.letter, 'X');
    // With no surface given, the surface is the span's text with its newlines removed.
    if (surface) {
        w->surface = word_str(st, surface);
    } else {
        std::string text = span_text(st, slot, first, last);
        std::string s;
        for (char c : text)
            if (c != '\n')
                s.push_back(c);
        w->surface = word_str(st, s.c_str());
    }
    const char* name = cls;
    if (!name) {
        Token* ft = chunk_token(st, slot, first);
        // With no class given, a punctuation token (sub 9 or more) takes KWAN-PUNC and any other
        // token takes KWAN.
        name = ft && ft->sub >= 9 ? "KWAN-PUNC" : "KWAN";
    }
    w->key = word_str(st, name);
    w->rec = read_key(st, w->type, name, 2);
    // Every class name must have a record at level 2; a missing one ends the run, with the word
    // and the class name each cut to 40 bytes in the message.
    if (!w->rec) {
        char msg[160];
        std::snprintf(msg, sizeof msg, "seg_GroupLoadWord>bad dict, wrd=%.40s %c%c_'%.40s'", w->surface,
                      dictyp_lang(w->type), dictyp_kind(w->type), name);
        seg_fatal(msg);
    }
    return w;
}

void place_word(State& st, SEGWORD* w, int /*slot*/, int first, int last, Placement mode)
{
    switch (mode) {
    case Placement::Normal:
        // Normal words fill the table upward from index 1, and index 0 stays unused. Held-back
        // words fill it downward from kWordSlots - 1. The run ends before the two would overlap.
        if (st.word_count + 1 >= kWordSlots - st.held_back)
            seg_fatal("seg_GroupLoadWord> sentence word table too small");
        st.words[static_cast<size_t>(++st.word_count)] = w;
        break;
    case Placement::HeldBack: {
        int index = kWordSlots - (st.held_back + 1);
        if (st.word_count >= index)
            seg_fatal("seg_GroupLoadWord> sentence word table too small");
        ++st.held_back;
        st.words[static_cast<size_t>(index)] = w;
        break;
    }
    case Placement::Alternative: {
        if (static_cast<int>(st.alts.size()) >= kAlternatives)
            seg_fatal("seg_GroupLoadWord> sentence alternatives table too small");
        int wc = st.word_count;
        // The alternative covers the positions the next normal words will take. With word_count 4
        // and a span of first 2 and last 3, it covers positions 5 to 6.
        st.alts.push_back(
            Alternative{w, static_cast<uint16_t>(wc + 1), static_cast<uint16_t>(wc + 1 + (last - first))});
        break;
    }
    }
}

void seg_GroupLoadWord(State& st, int slot, int first, int last, const char* cls)
{
    SEGWORD* found = nullptr;
    // Only a hit with the same slot, first and last is reused; any other span gets a class word.
    for (size_t i = 0; i < st.hits.size(); ++i) {
        const Hit& h = st.hits[i];
        if (h.slot == slot && h.first == first && h.last == last) {
            found = h.word;
            if (i + 1 != st.hits.size())
                st.hits.pop_back(); // the newest hit was a trial that lost
            break;
        }
    }
    SEGWORD* w = found ? found : class_word(st, slot, first, last, cls, nullptr);
    // The other reading is placed before the word itself, so its range starts at the position this
    // word is about to take.
    if (w->other_reading && st.placement == Placement::Normal)
        place_word(st, w->other_reading, slot, first, last, Placement::Alternative);
    place_word(st, w, slot, first, last, st.placement);
}

void seg_pass_word(State& st, int slot, int i)
{
    Token* t = chunk_token(st, slot, i);
    // The second byte of the token picks the class: 'D' or 'd' gives PASS-NUM, 'P' or 'p' gives
    // PASS-PROPN, and any other byte, or a token of one byte or less, gives PASS-NOUN.
    int b = t && t->length > 1 ? std::toupper(static_cast<unsigned char>(tok_bytes(st, t)[1])) : 0;
    seg_GroupLoadWord(st, slot, i, i, b == 'D' ? "PASS-NUM" : b == 'P' ? "PASS-PROPN" : "PASS-NOUN");
}

namespace
{

VALNODE* visible_value(DagStoreState& ds, DHNODE* dag, UPDNODE* ring)
{
    if (!ring)
        return nullptr;
    int found = 0;
    // Returns null when the ring is empty, holds no value, or the value is not found.
    UPDNODE* u = dag_get_value(ds, dag, ring, found);
    if (!found || !u)
        return nullptr;
    return upd_value(u);
}

// The store of the segmenter's owner (SegmentState::dag, which must be set).
DagStoreState& seg_store(const State& st)
{
    return *st.run->dag;
}

// The class that "KWAN-TABLE" gives a text, or 0.
symbol_id table_class(State& st, std::string_view text)
{
    // The table is read and expanded once per State. It is kept only when the expansion reports
    // decoded == 1, and seg_release resets the State, so the next sentence reads it again.
    if (!st.kwan_table_read) {
        st.kwan_table_read = true;
        st.kwan_table = nullptr;
        if (DICTREC* r =
                read_key(st, make_dictyp(dictyp_lang(run_settings().word_dictyp), 'X'), "KWAN-TABLE", 1)) {
            if (DICTREC* e = expand_record(seg_store(st), *st.dict, r, 0); e && e->decoded == 1)
                st.kwan_table = e->form;
        }
    }
    DHNODE* dag = static_cast<DHNODE*>(st.kwan_table);
    if (!dag)
        return 0;
    for (LVNODE* lv = dag->headlvn; lv; lv = lv->lvlink) {
        VALNODE* v = visible_value(seg_store(st), dag, lv->updptr);
        if (!v)
            continue;
        // An atom standing alone at a level is returned for any text, before any later suffix
        // entries are tried.
        if (v->type == VT_ATOM)
            return val_atom(v);
        if (v->type != VT_LIST)
            continue;
        CLNODE* c = val_list(v);
        VALNODE* head = c ? visible_value(seg_store(st), dag, c->nxtupdptr) : nullptr;
        if (!head || head->type != VT_ATOM)
            continue;
        // A list is a class atom followed by suffix strings. The first string that ends the text
        // gives the head atom, so a list headed by X with "ing" gives X for "walking". An empty
        // string matches every text.
        for (CLNODE* e = c->cllink; e; e = e->cllink) {
            VALNODE* s = visible_value(seg_store(st), dag, e->nxtupdptr);
            if (!s || s->type != VT_STRING || s->length < 0 || static_cast<size_t>(s->length) > text.size())
                continue;
            if (std::memcmp(text.data() + text.size() - static_cast<size_t>(s->length), val_string(s),
                            static_cast<size_t>(s->length)) == 0)
                return val_atom(head);
        }
    }
    return 0;
}

} // namespace

const char* seg_suffix_class(State& st, int slot, int first, int last)
{
    Token* a = chunk_token(st, slot, first);
    int n = span_length(st, slot, first, last);
    std::string_view text(""); // never a null pointer for memcmp
    if (a && n > 0)
        text = std::string_view(tok_bytes(st, a), static_cast<size_t>(n));
    symbol_id id = table_class(st, text);
    if (id) {
        const char* name = symbol_name(*st.dict, id);
        // Names that begin with '*' are refused and give the KWAN fallback. An accepted name is
        // copied into the sentence arena, so it stays valid until the sentence's words are
        // released.
        if (name && name[0] != '*')
            return word_str(st, name);
    }
    return "KWAN";
}

} // namespace segi
