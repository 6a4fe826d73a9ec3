// Chunk splitting and the sentence lexicon: a blank-delimited chunk becomes words (marks peeled
// off, abbreviations, clitics, markup, compounds, numbers), and the words become seg_lexicon.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "engine/segment/seg_internal.h"

namespace
{

using namespace segi;

constexpr int kChunk = 2; // the current word chunk's slot
constexpr int kMaxLexicon = 255;
const char* const kNumberBytes = "0123456789,.";

Token* tok(int i)
{
    return chunk_token(kChunk, i);
}

bool letter_or_digit(const Token* t)
{
    return t && (t->cls == 1 || t->cls == 2);
}

bool found(int first, int last)
{
    return seg_lookup_span(kChunk, first, last) > 0;
}

void load_alone(int i)
{
    seg_lookup_span(kChunk, i, i);
    seg_GroupLoadWord(kChunk, i, i, nullptr);
}

void load_as_alternative(int first, int last, const char* cls)
{
    Placement saved = S.placement;
    S.placement = Placement::Alternative;
    seg_GroupLoadWord(kChunk, first, last, cls);
    S.placement = saved;
}

// Position of the first token in first..last whose text begins with c (or, for c == 0, that is a
// markup token); 0 when none.
int find_token(int first, int last, char c)
{
    for (int i = first; i <= last; ++i) {
        Token* t = tok(i);
        if (!t)
            break;
        if (c == 0 ? t->sub == 6 : tok_byte0(t) == static_cast<uint8_t>(c))
            return i;
    }
    return 0;
}

// Letter tokens separated by tokens that are exactly the byte c.
bool letters_joined_by(int first, int last, char c)
{
    if ((last - first) % 2 != 0 || last <= first)
        return false;
    for (int i = first; i <= last; ++i) {
        Token* t = tok(i);
        if (!t)
            return false;
        if ((i - first) % 2 == 0) {
            if (t->cls != 1)
                return false;
        } else if (t->length != 1 || tok_byte0(t) != static_cast<uint8_t>(c)) {
            return false;
        }
    }
    return true;
}

bool all_number_bytes(const std::string& s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (!c || !std::strchr(kNumberBytes, c))
            return false;
    return true;
}

bool is_ordinal(const std::string& s)
{
    size_t n = 0;
    while (n < s.size() && s[n] && std::strchr(kNumberBytes, s[n]))
        ++n;
    if (n == 0 || s.size() - n != 2)
        return false;
    std::string suf = s.substr(n);
    char c = s[n - 1];
    char t = n >= 2 ? s[n - 2] : 0;
    if (suf == "th" || suf == "TH")
        return (c != '1' && c != '2' && c != '3') || t == '1';
    if (suf == "st" || suf == "ST")
        return c == '1';
    if (suf == "nd" || suf == "ND")
        return c == '2';
    if (suf == "rd" || suf == "RD")
        return c == '3';
    return false;
}

bool korean_number_rule(int first, int last)
{
    int a_end = first; // one past the leading letters
    while (a_end <= last && tok(a_end)->cls == 1)
        ++a_end;
    int b_start = last + 1;
    while (b_start - 1 >= a_end && tok(b_start - 1)->cls == 1)
        --b_start;
    if (b_start > last || a_end >= b_start)
        return false;
    int m_first = a_end, m_last = b_start - 1;
    bool ok = all_number_bytes(span_text(kChunk, m_first, m_last));
    if (!ok && m_last - m_first == 3) {
        Token* d = tok(m_first);
        Token* p1 = tok(m_first + 1);
        Token* l = tok(m_first + 2);
        Token* p2 = tok(m_first + 3);
        ok = d->cls == 2 && (d->length == 3 || d->length == 4) && p1->cls == 3 && l->cls == 1 &&
             l->sub == 1 && l->length == 1 && p2->cls == 3;
    }
    if (!ok)
        return false;
    if (a_end > first) {
        seg_lookup_span(kChunk, first, a_end - 1);
        seg_GroupLoadWord(kChunk, first, a_end - 1, "KWAN-KOREAN");
    }
    seg_GroupLoadWord(kChunk, m_first, m_last, "KWAN-ARABIC");
    seg_lookup_span(kChunk, b_start, last);
    seg_GroupLoadWord(kChunk, b_start, last, "KWAN");
    return true;
}

void load_with_suffix_class(int first, int last)
{
    char* c = seg_suffix_class(kChunk, first, last);
    std::string cls = c;
    std::free(c);
    seg_GroupLoadWord(kChunk, first, last, cls.c_str());
}

// Step e of the splitter: the span as a found word or with its class.
void load_part(int first, int last, bool alternative_loaded)
{
    if (!alternative_loaded && found(first, last)) {
        seg_GroupLoadWord(kChunk, first, last, nullptr);
        return;
    }
    std::string text = span_text(kChunk, first, last);
    if (all_number_bytes(text)) {
        seg_GroupLoadWord(kChunk, first, last, "KWAN-NUM");
        return;
    }
    if (last > first && is_ordinal(text)) {
        seg_GroupLoadWord(kChunk, first, last - 1, "KWAN-ORD");
        return;
    }
    if (first == last && tok(first)->cls == 1) {
        load_with_suffix_class(first, last);
        return;
    }
    if (S.lang == LANG_K && last > first && korean_number_rule(first, last))
        return;
    bool all_letters = true;
    for (int i = first; i <= last && all_letters; ++i)
        all_letters = tok(i)->cls == 1;
    if (all_letters) {
        load_with_suffix_class(first, last);
        return;
    }
    seg_GroupLoadWord(kChunk, first, last, nullptr);
}

void move_held_back()
{
    for (int i = kWordSlots - S.held_back; i < kWordSlots; ++i) {
        S.words[static_cast<size_t>(++S.word_count)] = S.words[static_cast<size_t>(i)];
        S.words[static_cast<size_t>(i)] = nullptr;
    }
    S.held_back = 0;
    S.placement = Placement::Normal;
}

// The entries' texts, kept until the table is emptied.
TextArena lex_texts;

char* lexdup(const char* s)
{
    const char* t = s ? s : "";
    return lex_texts.dup(t, std::strlen(t));
}

DICTREC* boundary_record(const char* name)
{
    return read_key(make_dictyp(S.letter, 'X'), name, 2);
}

void ellipsis_check(SEGLEX& e)
{
    if (e.text && std::strlen(e.text) > 1 && std::strncmp(e.text, "...", 3) == 0)
        if (DICTREC* r = boundary_record("SPCPUNC-ELL"))
            e.rec = r;
}

bool Dagload(uint32_t rid, uint16_t first, uint16_t last)
{
    if (last > first) {
        for (size_t i = static_cast<size_t>(S.word_count); i < segment_state().seg_lexicon.size(); ++i)
            if (segment_state().seg_lexicon[i].first == first && segment_state().seg_lexicon[i].last == last)
                return false;
    }
    DICTREC* r = HREADID(rid);
    if (!r) {
        trace_values(1, 0, "sdsdsd", reinterpret_cast<intptr_t>("Dagload> corrupt idiom rid="),
                     static_cast<intptr_t>(rid), reinterpret_cast<intptr_t>(" bpos = "), first,
                     reinterpret_cast<intptr_t>(" epos = "), last);
        return false;
    }
    if (!dict_cached(r)) {
        S.owned_recs.push_back(r);
    }
    segment_state().seg_lexicon.push_back(SEGLEX{r, first, last, lexdup(r->key)});
    segment_state().seg_lexicon_count = static_cast<uint16_t>(segment_state().seg_lexicon.size());
    return true;
}

} // namespace

void seg_lexicon_release()
{
    segment_state().seg_lexicon.clear();
    lex_texts.reset();
    segment_state().seg_lexicon_count = 0;
}

namespace segi
{

void seg_one_word()
{
    if (S.lang == LANG_CJ) {
        seg_lookup_span(kChunk, 1, 1);
        seg_GroupLoadWord(kChunk, 1, 1, "KWAN");
        return;
    }
    if (tok(1)->sub == 6) {
        seg_pass_word(kChunk, 1);
        return;
    }
    if (found(1, 1))
        seg_GroupLoadWord(kChunk, 1, 1, nullptr);
    else
        load_with_suffix_class(1, 1);
}

// Digit groups joined by single '-', '/' or ':' (a telephone number, a date, a time): in Urdu text
// one number that is written as it stands.
static bool digits_joined(int first, int last)
{
    if (S.lang != LANG_Y || last <= first || (last - first) % 2 != 0)
        return false;
    for (int i = first; i <= last; ++i) {
        Token* t = tok(i);
        if ((i - first) % 2 == 0 ? t->cls != 2
                                 : t->length != 1 || !std::strchr("-/:", static_cast<char>(tok_byte0(t))))
            return false;
    }
    return true;
}

// In Urdu the full stop (the code page's '.') is never an abbreviation point: a sentence mark
// right after an Urdu word ends the sentence whatever follows. Latin text keeps its own rules.
static bool urdu_sentence_mark(int mark)
{
    if (S.lang != LANG_Y || mark < 2)
        return false;
    Token* word = tok(mark - 1);
    return word->cls == 1 && tok_byte0(word) >= 0x80;
}

void seg_split_chunk()
{
    const int n = S.slot[kChunk].n;
    if (S.lang == LANG_CJ) {
        for (int i = 1; i <= n; ++i) {
            Token* t = tok(i);
            seg_lookup_span(kChunk, i, i);
            seg_GroupLoadWord(kChunk, i, i, t->cls == 2 ? "KWAN-NUM" : "KWAN");
            if (t->sub == 11) {
                S.end_flag = true;
                break;
            }
        }
        return;
    }
    if (found(1, n)) {
        seg_GroupLoadWord(kChunk, 1, n, nullptr);
        if (tok(n)->sub == 11)
            sentence_end_after_mark();
        return;
    }
    int first = 1, last = n;
    while (first <= last && !letter_or_digit(tok(first)))
        load_alone(first++);

    S.placement = Placement::HeldBack;
    while (first <= last && !letter_or_digit(tok(last))) {
        Token* t = tok(last);
        if (t->sub == 11 && tok_byte0(t) == '.' && last - 1 >= first && letter_or_digit(tok(last - 1))) {
            int start = last - 1;
            while (start - 2 >= first && tok_byte0(tok(start - 1)) == '.' && tok(start - 2)->cls == 1)
                start -= 2;
            if (start < last && found(start, last)) {
                seg_GroupLoadWord(kChunk, start, last, nullptr);
                last = start - 1;
                sentence_end_after_mark();
                break;
            }
        }
        load_alone(last);
        if (t->sub == 11 && urdu_sentence_mark(last))
            S.end_flag = true;
        else if (t->sub == 11)
            sentence_end_after_mark();
        --last;
    }
    S.placement = Placement::Normal;

    if (last - first + 1 >= 3) {
        if (dictyp_lang(S.word_type) == 'f') {
            int q = find_token(first, last, '\'');
            if (q && found(first, q)) {
                seg_GroupLoadWord(kChunk, first, q, nullptr);
                first = q + 1;
            }
        } else if (tok(last)->cls == 1 && tok_byte0(tok(last - 1)) == '\'' && found(last - 1, last)) {
            S.placement = Placement::HeldBack;
            seg_GroupLoadWord(kChunk, last - 1, last, nullptr);
            S.placement = Placement::Normal;
            last -= 2;
        }
    }

    if (digits_joined(first, last)) {
        seg_GroupLoadWord(kChunk, first, last, "KWAN-NUM");
        first = last + 1;
    }

    const int L = last;
    bool compound = true;
    bool search_markup = true, search_hyphen = true, search_slash = true, search_period = true;
    Token* lastok = tok(n);
    const bool ends_with_period = lastok && lastok->length == 1 && tok_byte0(lastok) == '.';
    while (first <= L) {
        int alt_first = 0, alt_last = 0; // span loaded as an alternative (slashes)
        while (search_markup && first <= last) {
            int m = find_token(first, last, 0);
            if (!m) {
                search_markup = false;
                break;
            }
            if (m != first) {
                last = m - 1;
                break;
            }
            seg_pass_word(kChunk, first);
            ++first;
            compound = true;
        }
        while (search_hyphen && first <= last) {
            int h = find_token(first, last, '-');
            if (!h) {
                search_hyphen = false;
                break;
            }
            if (found(first, last))
                break;
            if (compound && letters_joined_by(first, last, '-'))
                load_as_alternative(first, last, "KWAN-HYPHENATED");
            if (h != first) {
                last = h - 1;
                break;
            }
            load_alone(first++);
        }
        while (search_slash && first <= last) {
            int s = find_token(first, last, '/');
            if (!s) {
                search_slash = false;
                break;
            }
            if (found(first, last)) {
                if (compound) {
                    load_as_alternative(first, last, nullptr);
                    alt_first = first;
                    alt_last = last;
                }
            } else if (compound && letters_joined_by(first, last, '/')) {
                load_as_alternative(first, last, "KWAN-SLASHED");
            }
            if (s != first) {
                last = s - 1;
                break;
            }
            load_alone(first++);
        }
        while (search_period && first <= last) {
            int p = find_token(first, last, '.');
            if (!p && (!ends_with_period || S.end_flag)) {
                search_period = false;
                break;
            }
            int periods = 0, letters = 0;
            for (int i = first; i <= last; ++i) {
                if (tok_byte0(tok(i)) == '.')
                    ++periods;
                else if (tok(i)->cls == 1)
                    ++letters;
            }
            if (compound && !S.end_flag && letters == periods + 1 &&
                (first == last ? tok(first)->cls == 1 : letters_joined_by(first, last, '.')))
                load_as_alternative(first, ends_with_period && last < n ? n : last, "KWAN-ABBREV");
            if (!p) {
                last = first;
                break;
            }
            if (p != first) {
                last = p - 1 > first ? p - 1 : first;
                break;
            }
            load_alone(first++);
        }
        compound = false;
        if (first <= last)
            load_part(first, last, alt_first == first && alt_last == last);
        first = last + 1;
        last = L;
    }
    move_held_back();
}

void load()
{
    seg_lexicon_release();
    segment_state().seg_lexicon.reserve(static_cast<size_t>(3 * kWordSlots));
    const int wc = S.word_count;
    auto surface = [](int i) -> const char* {
        SEGWORD* w = S.words[static_cast<size_t>(i)];
        return w && w->surface ? w->surface : "";
    };
    const char* start = wc >= 4 && surface(2)[0] == '%' && surface(3)[0] == '%' ? "BONP" : "BOS";
    DICTREC* bos = boundary_record(start);
    if (!bos) {
        dbg_printf("load>can't find 'BOS'\n");
        seg_fatal("can't find BOS,exiting");
    }
    segment_state().seg_lexicon.push_back(SEGLEX{bos, 1, 1, lexdup("")});
    int pending = 0;
    for (int i = 2; i <= wc; ++i) {
        SEGWORD* w = S.words[static_cast<size_t>(i)];
        if (!w || !w->rec) {
            char msg[128];
            std::snprintf(msg, sizeof msg, "\nLoad> corrupt dictionary loading word %c%c_'%.60s'",
                          w ? dictyp_lang(w->type) : '?', w ? dictyp_kind(w->type) : '?',
                          w && w->key ? w->key : "");
            seg_fatal(msg);
        }
        segment_state().seg_lexicon.push_back(
            SEGLEX{w->rec, static_cast<uint16_t>(i), static_cast<uint16_t>(i), lexdup(w->surface)});
        if (w->rec->key && std::strncmp(w->rec->key, "PEOS-", 5) == 0) {
            if (pending)
                ellipsis_check(segment_state().seg_lexicon[static_cast<size_t>(pending - 1)]);
            pending = i;
        } else if (pending && pending != wc && !std::strchr("`'\")>.", surface(i)[0] ? surface(i)[0] : 'x')) {
            ellipsis_check(segment_state().seg_lexicon[static_cast<size_t>(pending - 1)]);
            pending = 0;
        }
    }
    if (pending && pending != wc) {
        SEGLEX mark = segment_state().seg_lexicon[static_cast<size_t>(pending - 1)];
        for (int i = pending; i < wc; ++i) {
            segment_state().seg_lexicon[static_cast<size_t>(i - 1)] =
                segment_state().seg_lexicon[static_cast<size_t>(i)];
            segment_state().seg_lexicon[static_cast<size_t>(i - 1)].first =
                segment_state().seg_lexicon[static_cast<size_t>(i - 1)].last = static_cast<uint16_t>(i);
        }
        mark.first = mark.last = static_cast<uint16_t>(wc);
        segment_state().seg_lexicon[static_cast<size_t>(wc - 1)] = mark;
    }
    const char* last_text = segment_state().seg_lexicon[static_cast<size_t>(wc - 1)].text;
    const char* end_name = last_text[0] == '?' ? "PEOS-FORCED-Q" : "PEOS-FORCED";
    DICTREC* eos = boundary_record(end_name);
    if (!eos) {
        char msg[64];
        std::snprintf(msg, sizeof msg, "load>can't find '%s' \n", end_name);
        dbg_printf("%s", msg);
        seg_fatal(msg);
    }
    ++S.word_count;
    segment_state().seg_lexicon.push_back(
        SEGLEX{eos, static_cast<uint16_t>(S.word_count), static_cast<uint16_t>(S.word_count), lexdup("")});
    SEGWORD* ew = segword_new();
    ew->type = make_dictyp(S.letter, 'X');
    ew->key = word_str(end_name);
    ew->rec = eos;
    S.words[static_cast<size_t>(S.word_count)] = ew;
    segment_state().seg_lexicon_count = static_cast<uint16_t>(S.word_count);
}

void seg_lower_first()
{
    for (size_t i = 1; i < segment_state().seg_lexicon.size(); ++i) {
        SEGLEX& e = segment_state().seg_lexicon[i];
        if (!e.text || !std::isalnum(static_cast<unsigned char>(e.text[0])))
            continue;
        if (!e.rec || !e.rec->key || !std::isupper(static_cast<unsigned char>(e.rec->key[0])))
            return;
        if (segment_state().seg_lexicon.size() > 254)
            return;
        std::string lower = e.rec->key;
        lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
        if (DICTREC* r = read_key(S.word_type, lower.c_str(), 0)) {
            uint16_t pos = e.first;
            segment_state().seg_lexicon.push_back(SEGLEX{r, pos, pos, lexdup(lower.c_str())});
            segment_state().seg_lexicon_count = static_cast<uint16_t>(segment_state().seg_lexicon.size());
        }
        return;
    }
}

void seg_load_alternatives()
{
    for (const Alternative& a : S.alts) {
        if (segment_state().seg_lexicon.size() >= kMaxLexicon)
            break;
        if (a.word && a.word->rec && Dagload(a.word->rec->rid, a.first, a.last)) {
            segment_state().seg_lexicon.back().text = lexdup(a.word->surface);
        }
    }
    sentence_words_release();
}

} // namespace segi
