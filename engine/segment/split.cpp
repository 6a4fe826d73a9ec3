// Chunk splitting and the sentence lexicon: a blank-delimited chunk becomes words (marks peeled
// off, abbreviations, clitics, markup, compounds, numbers), and the words become seg_lexicon.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "engine/segment/seg_internal.h"

namespace
{

using namespace segi;

// Slot 2 of the five-chunk window holds the chunk being split; every helper below reads its tokens
// by 1-based position through tok().
constexpr int kChunk = 2; // the current word chunk's slot
// seg_load_alternatives stops adding entries once the lexicon reaches this size.
constexpr int kMaxLexicon = 255;
// Digits plus the group and decimal separators: "1,250.50" consists only of these bytes, and
// is_ordinal counts its leading digits with them.
const char* const kNumberBytes = "0123456789,.";

Token* tok(const State& st, int i)
{
    return chunk_token(st, kChunk, i);
}

// Classes 1 and 2 are the ones the splitter treats as letters and digits; a null token gives
// false.
bool letter_or_digit(const Token* t)
{
    return t && (t->cls == 1 || t->cls == 2);
}

// True when seg_lookup_span reports a positive count for positions first..last of the current
// chunk.
bool found(State& st, int first, int last)
{
    return seg_lookup_span(st, kChunk, first, last) > 0;
}

// Looks the single token up, then loads it with no class, so the load rests on whatever the lookup
// found.
void load_alone(State& st, int i)
{
    seg_lookup_span(st, kChunk, i, i);
    seg_GroupLoadWord(st, kChunk, i, i, nullptr);
}

// Switches placement to Alternative for this one load and then restores the previous placement,
// which may be HeldBack or Normal.
void load_as_alternative(State& st, int first, int last, const char* cls)
{
    Placement saved = st.placement;
    st.placement = Placement::Alternative;
    seg_GroupLoadWord(st, kChunk, first, last, cls);
    st.placement = saved;
}

// Position of the first token in first..last whose text begins with c (or, for c == 0, that is a
// markup token); 0 when none.
int find_token(const State& st, int first, int last, char c)
{
    // The scan stops at the first position with no token, so a last beyond the chunk is harmless.
    for (int i = first; i <= last; ++i) {
        Token* t = tok(st, i);
        if (!t)
            break;
        if (c == 0 ? t->sub == 6 : tok_byte0(st, t) == static_cast<uint8_t>(c))
            return i;
    }
    return 0;
}

// Letter tokens separated by tokens that are exactly the byte c.
bool letters_joined_by(const State& st, int first, int last, char c)
{
    // Needs an odd token count of at least three. Letters sit at even offsets and single c bytes
    // at odd ones, so tokens a - b pass with first=1 and last=3.
    if ((last - first) % 2 != 0 || last <= first)
        return false;
    for (int i = first; i <= last; ++i) {
        Token* t = tok(st, i);
        if (!t)
            return false;
        if ((i - first) % 2 == 0) {
            if (t->cls != 1)
                return false;
        } else if (t->length != 1 || tok_byte0(st, t) != static_cast<uint8_t>(c)) {
            return false;
        }
    }
    return true;
}

bool all_number_bytes(const std::string& s)
{
    // Empty text is no number; the loop also rejects an embedded NUL, which strchr would otherwise
    // match as the terminator.
    if (s.empty())
        return false;
    for (char c : s)
        if (!c || !std::strchr(kNumberBytes, c))
            return false;
    return true;
}

bool is_ordinal(const std::string& s)
{
    // n counts the leading number bytes, and exactly two suffix bytes must follow them.
    size_t n = 0;
    while (n < s.size() && s[n] && std::strchr(kNumberBytes, s[n]))
        ++n;
    if (n == 0 || s.size() - n != 2)
        return false;
    std::string suf = s.substr(n);
    char c = s[n - 1];
    // t is the tens digit, or 0 for a one-digit number. For "11th", c='1' and t='1', so th is
    // accepted; for "21st", c='1', so st is accepted.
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

bool korean_number_rule(State& st, int first, int last)
{
    // Splits the span into leading letters first..a_end-1, a middle a_end..b_start-1 and trailing
    // letters b_start..last. For tokens letter, digits, letter with first=1 and last=3, this gives
    // a_end=2, b_start=3 and a middle of position 2.
    int a_end = first; // one past the leading letters
    while (a_end <= last && tok(st, a_end)->cls == 1)
        ++a_end;
    int b_start = last + 1;
    // b_start walks back over trailing letters but never into the leading run, so an all-letter
    // span ends with b_start = last+1.
    while (b_start - 1 >= a_end && tok(st, b_start - 1)->cls == 1)
        --b_start;
    // Both trailing letters and a middle are required; without them nothing is loaded and the
    // caller goes on to its other rules.
    if (b_start > last || a_end >= b_start)
        return false;
    int m_first = a_end, m_last = b_start - 1;
    bool ok = all_number_bytes(span_text(st, kChunk, m_first, m_last));
    // A middle that is not all number bytes still passes as exactly four tokens: a 3- or 4-digit
    // number, a class-3 token, one single-byte letter of sub 1, and another class-3 token.
    if (!ok && m_last - m_first == 3) {
        Token* d = tok(st, m_first);
        Token* p1 = tok(st, m_first + 1);
        Token* l = tok(st, m_first + 2);
        Token* p2 = tok(st, m_first + 3);
        ok = d->cls == 2 && (d->length == 3 || d->length == 4) && p1->cls == 3 && l->cls == 1 &&
             l->sub == 1 && l->length == 1 && p2->cls == 3;
    }
    if (!ok)
        return false;
    // The leading letters are optional and take KWAN-KOREAN; the middle is always KWAN-ARABIC and
    // the trailing letters KWAN.
    if (a_end > first) {
        seg_lookup_span(st, kChunk, first, a_end - 1);
        seg_GroupLoadWord(st, kChunk, first, a_end - 1, "KWAN-KOREAN");
    }
    seg_GroupLoadWord(st, kChunk, m_first, m_last, "KWAN-ARABIC");
    seg_lookup_span(st, kChunk, b_start, last);
    seg_GroupLoadWord(st, kChunk, b_start, last, "KWAN");
    return true;
}

void load_with_suffix_class(State& st, int first, int last)
{
    seg_GroupLoadWord(st, kChunk, first, last, seg_suffix_class(st, kChunk, first, last));
}

// Step e of the splitter: the span as a found word or with its class.
void load_part(State& st, int first, int last, bool alternative_loaded)
{
    // When the slash search already loaded this exact span as an alternative, the found-word load
    // is skipped, so the class rules below decide the main reading.
    if (!alternative_loaded && found(st, first, last)) {
        seg_GroupLoadWord(st, kChunk, first, last, nullptr);
        return;
    }
    std::string text = span_text(st, kChunk, first, last);
    if (all_number_bytes(text)) {
        seg_GroupLoadWord(st, kChunk, first, last, "KWAN-NUM");
        return;
    }
    // The ordinal class covers first..last-1; the last token, the suffix, gets no load of its own
    // here.
    if (last > first && is_ordinal(text)) {
        seg_GroupLoadWord(st, kChunk, first, last - 1, "KWAN-ORD");
        return;
    }
    if (first == last && tok(st, first)->cls == 1) {
        load_with_suffix_class(st, first, last);
        return;
    }
    // The Korean rule runs only for spans of more than one token, after the number and ordinal
    // tests have failed.
    if (st.lang == LANG_K && last > first && korean_number_rule(st, first, last))
        return;
    bool all_letters = true;
    for (int i = first; i <= last && all_letters; ++i)
        all_letters = tok(st, i)->cls == 1;
    if (all_letters) {
        load_with_suffix_class(st, first, last);
        return;
    }
    // Mixed spans that match no rule are loaded with no class.
    seg_GroupLoadWord(st, kChunk, first, last, nullptr);
}

void move_held_back(State& st)
{
    // Held-back words sit at the top of words, in indexes kWordSlots-held_back to kWordSlots-1.
    // They are appended after word_count in index order and their old slots are cleared, so marks
    // peeled off the chunk's end follow the words of its middle.
    for (int i = kWordSlots - st.held_back; i < kWordSlots; ++i) {
        st.words[static_cast<size_t>(++st.word_count)] = st.words[static_cast<size_t>(i)];
        st.words[static_cast<size_t>(i)] = nullptr;
    }
    st.held_back = 0;
    st.placement = Placement::Normal;
}

// The entries' texts, kept until the table is emptied.
TextArena lex_texts;

// A null text is stored as empty. The copy lives in lex_texts until seg_lexicon_release resets the
// arena, so entries must not outlive that call.
char* lexdup(const char* s)
{
    const char* t = s ? s : "";
    return lex_texts.dup(t, std::strlen(t));
}

DICTREC* boundary_record(State& st, const char* name)
{
    // Boundary and class records are read under the dictionary type built from the language letter
    // with kind 'X'.
    return read_key(st, make_dictyp(st.letter, 'X'), name, 2);
}

void ellipsis_check(State& st, SEGLEX& e)
{
    // Only a text longer than one byte that begins with "..." gets the SPCPUNC-ELL record; when
    // that record is missing, the entry keeps its own.
    if (e.text && std::strlen(e.text) > 1 && std::strncmp(e.text, "...", 3) == 0)
        if (DICTREC* r = boundary_record(st, "SPCPUNC-ELL"))
            e.rec = r;
}

bool Dagload(State& st, uint32_t rid, uint16_t first, uint16_t last)
{
    // After load, indexes below word_count hold one entry per position, so only the extra entries
    // from word_count on are checked. A multi-position span already present there is not added
    // twice.
    if (last > first) {
        for (size_t i = static_cast<size_t>(st.word_count); i < st.run->seg_lexicon.size(); ++i)
            if (st.run->seg_lexicon[i].first == first && st.run->seg_lexicon[i].last == last)
                return false;
    }
    DICTREC* r = st.dict->hread_id(rid);
    if (!r) {
        trace_values(1, 0, "sdsdsd", reinterpret_cast<intptr_t>("Dagload> corrupt idiom rid="),
                     static_cast<intptr_t>(rid), reinterpret_cast<intptr_t>(" bpos = "), first,
                     reinterpret_cast<intptr_t>(" epos = "), last);
        return false;
    }
    // Records the dictionary does not cache are kept in owned_recs, which free_owned_records
    // empties when its release hook runs.
    if (!st.dict->cached(r)) {
        st.owned_recs.push_back(r);
    }
    st.run->seg_lexicon.push_back(SEGLEX{r, first, last, lexdup(r->key)});
    st.run->seg_lexicon_count = static_cast<uint16_t>(st.run->seg_lexicon.size());
    return true;
}

} // namespace

const char* seg_position_text(const void* ss, int p)
{
    // ss is a SegmentState. The result is the text of the first entry covering exactly position p,
    // or nullptr when no such entry exists.
    for (const SEGLEX& e : static_cast<const SegmentState*>(ss)->seg_lexicon)
        if (e.first == p && e.last == p)
            return e.text;
    return nullptr;
}

void seg_lexicon_release(SegmentState& ss)
{
    // Entries and the arena are emptied together because entry texts point into lex_texts.
    ss.seg_lexicon.clear();
    lex_texts.reset();
    ss.seg_lexicon_count = 0;
}

namespace segi
{

void seg_one_word(State& st)
{
    // In CJ text each single-token chunk is looked up and loaded with the KWAN class whatever the
    // lookup found.
    if (st.lang == LANG_CJ) {
        seg_lookup_span(st, kChunk, 1, 1);
        seg_GroupLoadWord(st, kChunk, 1, 1, "KWAN");
        return;
    }
    // A markup token goes to seg_pass_word rather than the dictionary.
    if (tok(st, 1)->sub == 6) {
        seg_pass_word(st, kChunk, 1);
        return;
    }
    if (found(st, 1, 1))
        seg_GroupLoadWord(st, kChunk, 1, 1, nullptr);
    else
        load_with_suffix_class(st, 1, 1);
}

static bool is_mark(const State& st, const Token* t, const char* marks)
{
    // Matches only a one-byte token whose byte appears in marks.
    return t && t->length == 1 && std::strchr(marks, static_cast<char>(tok_byte0(st, t)));
}

// A currency sign of the Urdu page: $, and €, £ and ¥ of code page 1256.
static bool currency_sign(const State& st, const Token* t)
{
    return st.lang == LANG_Y && is_mark(st, t, "$\x80\xA3\xA5");
}

// Digit groups joined by single '-', '/', ':' or '.' (a telephone number, a date, a time, a
// decimal), or by ',' before a group of two or three digits (1,250.50, 1,25,000), with a closing '%'
// or not, and with a currency sign before or after them or not: in Urdu text one number that is
// written as it stands. The Urdu full stop reaches the engine as '.', but one between two digits is
// a decimal point. `sign` tells whether a currency sign is part of it.
static bool digits_joined(const State& st, int first, int last, bool& sign)
{
    sign = false;
    if (st.lang != LANG_Y || last < first)
        return false;
    // A currency sign is stripped from one end only when a digit token sits beside it. A '%' is
    // stripped only when there is no sign, so "$ 100" returns true as an amount through the
    // last==first branch.
    if (last > first && currency_sign(st, tok(st, first)) && tok(st, first + 1)->cls == 2) {
        sign = true;
        ++first;
    } else if (last > first && currency_sign(st, tok(st, last)) && tok(st, last - 1)->cls == 2) {
        sign = true;
        --last;
    }
    if (is_mark(st, tok(st, last), "%") && !sign)
        --last; // a percentage
    else if (last == first)
        return sign; // one number alone is no group, but an amount
    // The rest must alternate digit, joiner, digit, so an even difference is needed. For 1 , 250 .
    // 50 the difference is 4, the ',' precedes a three-digit group, and the test passes.
    if (last < first || (last - first) % 2 != 0)
        return false;
    for (int i = first; i <= last; ++i) {
        Token* t = tok(st, i);
        // tok(st, i+1) always exists here, because odd offsets lie below last.
        if ((i - first) % 2 == 0
                ? t->cls != 2
                : !is_mark(st, t, "-/:.") &&
                      !(is_mark(st, t, ",") && (tok(st, i + 1)->length == 2 || tok(st, i + 1)->length == 3)))
            return false;
    }
    return true;
}

// A web address, an e-mail address or a file name in Urdu text (ASCII letters and digits joined by
// '.', '/', '@' and the like, with no blank): one word written as it stands, never sentences.
static bool address_joined(const State& st, int first, int last)
{
    // The span must start and end with a letter or digit, contain no byte of 0x80 or above,
    // contain at least one letter token, and contain at least one of . / @ : among its other
    // tokens. "12.5" fails for want of a letter.
    if (st.lang != LANG_Y || last <= first || !letter_or_digit(tok(st, first)) ||
        !letter_or_digit(tok(st, last)))
        return false;
    bool letter = false, joiner = false;
    for (int i = first; i <= last; ++i) {
        Token* t = tok(st, i);
        const char* b = tok_bytes(st, t);
        for (int k = 0; k < t->length; ++k)
            if (static_cast<uint8_t>(b[k]) >= 0x80)
                return false;
        if (t->cls == 1)
            letter = true;
        else if (t->cls != 2)
            joiner = joiner || is_mark(st, t, "./@:");
    }
    return letter && joiner;
}

// In Urdu the full stop (the code page's '.') is never an abbreviation point: a sentence mark
// right after an Urdu word ends the sentence whatever follows. Latin text keeps its own rules.
static bool urdu_sentence_mark(const State& st, int mark)
{
    if (st.lang != LANG_Y || mark < 2)
        return false;
    // The token before the mark must be a letter token whose first byte lies in the upper half of
    // the code page.
    Token* word = tok(st, mark - 1);
    return word->cls == 1 && tok_byte0(st, word) >= 0x80;
}

void seg_split_chunk(State& st)
{
    const int n = st.slot[kChunk].n;
    // In CJ text every token is its own word, and a sub-11 token ends the sentence and stops the
    // loop.
    if (st.lang == LANG_CJ) {
        for (int i = 1; i <= n; ++i) {
            Token* t = tok(st, i);
            seg_lookup_span(st, kChunk, i, i);
            seg_GroupLoadWord(st, kChunk, i, i, t->cls == 2 ? "KWAN-NUM" : "KWAN");
            if (t->sub == 11) {
                st.end_flag = true;
                break;
            }
        }
        return;
    }
    if (n == 1 && currency_sign(st, tok(st, 1)) &&
        read_key(st, make_dictyp(st.letter, 'X'), "KWAN-MONEY", 2)) {
        seg_GroupLoadWord(st, kChunk, 1, 1, "KWAN-MONEY"); // a sign without its amount is still money
        return;
    }
    // A chunk found whole, such as one ending in its own sub-11 period, is one word;
    // sentence_end_after_mark then decides whether that period also ends the sentence.
    if (found(st, 1, n)) {
        seg_GroupLoadWord(st, kChunk, 1, n, nullptr);
        if (tok(st, n)->sub == 11)
            sentence_end_after_mark(st);
        return;
    }
    int first = 1, last = n;
    // A currency sign before an amount stays with it.
    while (first <= last && !letter_or_digit(tok(st, first)) &&
           !(first < last && currency_sign(st, tok(st, first)) && tok(st, first + 1)->cls == 2))
        load_alone(st, first++);

    // Marks peeled from the right are loaded HeldBack, so move_held_back can place them after the
    // words loaded later from the middle.
    st.placement = Placement::HeldBack;
    while (first <= last && !letter_or_digit(tok(st, last))) {
        Token* t = tok(st, last);
        if (last > first && (is_mark(st, t, "%") || currency_sign(st, t)) && tok(st, last - 1)->cls == 2 &&
            st.lang == LANG_Y)
            break; // a percentage or an amount keeps its sign

        // For a final period after a letter or digit, start walks back over letter-period pairs.
        // With tokens e . g . and n=4, start moves from 3 to 1; if e.g. is found, it loads as one
        // word and the peeling stops.
        if (t->sub == 11 && tok_byte0(st, t) == '.' && last - 1 >= first &&
            letter_or_digit(tok(st, last - 1))) {
            int start = last - 1;
            while (start - 2 >= first && tok_byte0(st, tok(st, start - 1)) == '.' &&
                   tok(st, start - 2)->cls == 1)
                start -= 2;
            if (start < last && found(st, start, last)) {
                seg_GroupLoadWord(st, kChunk, start, last, nullptr);
                last = start - 1;
                sentence_end_after_mark(st);
                break;
            }
        }
        // Otherwise the mark is loaded alone. A sub-11 mark after an Urdu word ends the sentence
        // outright; any other sub-11 mark is judged by sentence_end_after_mark.
        load_alone(st, last);
        if (t->sub == 11 && urdu_sentence_mark(st, last))
            st.end_flag = true;
        else if (t->sub == 11)
            sentence_end_after_mark(st);
        --last;
    }
    st.placement = Placement::Normal;

    // Clitic splitting needs at least three tokens. For language letter 'f', a found span through
    // the first apostrophe is loaded at the front. Otherwise an apostrophe plus a final letter
    // token, when found, is held back and cut off the end.
    if (last - first + 1 >= 3) {
        if (dictyp_lang(st.word_type) == 'f') {
            int q = find_token(st, first, last, '\'');
            if (q && found(st, first, q)) {
                seg_GroupLoadWord(st, kChunk, first, q, nullptr);
                first = q + 1;
            }
        } else if (tok(st, last)->cls == 1 && tok_byte0(st, tok(st, last - 1)) == '\'' &&
                   found(st, last - 1, last)) {
            st.placement = Placement::HeldBack;
            seg_GroupLoadWord(st, kChunk, last - 1, last, nullptr);
            st.placement = Placement::Normal;
            last -= 2;
        }
    }

    bool amount = false;
    if (digits_joined(st, first, last, amount)) {
        // An amount is money where the dictionary has a class for it.
        const bool money = amount && read_key(st, make_dictyp(st.letter, 'X'), "KWAN-MONEY", 2);
        seg_GroupLoadWord(st, kChunk, first, last, money ? "KWAN-MONEY" : "KWAN-NUM");
        first = last + 1;
    } else if (address_joined(st, first, last)) {
        seg_GroupLoadWord(st, kChunk, first, last, "KWAN");
        first = last + 1;
    }

    // L is the fixed end of the remaining span. Each pass narrows last to just before the next
    // markup, hyphen, slash or period token, loads first..last, and then restarts from the
    // following token with last reset to L.
    const int L = last;
    bool compound = true;
    bool search_markup = true, search_hyphen = true, search_slash = true, search_period = true;
    // This is the chunk's true last token, even when a trailing period was already peeled, so an
    // abbreviation alternative can reach back to it.
    Token* lastok = tok(st, n);
    const bool ends_with_period = lastok && lastok->length == 1 && tok_byte0(st, lastok) == '.';
    while (first <= L) {
        int alt_first = 0, alt_last = 0; // span loaded as an alternative (slashes)
        while (search_markup && first <= last) {
            int m = find_token(st, first, last, 0);
            if (!m) {
                search_markup = false;
                break;
            }
            // A markup token later in the span ends this piece just before it; one at first is
            // passed through and resets compound.
            if (m != first) {
                last = m - 1;
                break;
            }
            seg_pass_word(st, kChunk, first);
            ++first;
            compound = true;
        }
        while (search_hyphen && first <= last) {
            int h = find_token(st, first, last, '-');
            if (!h) {
                search_hyphen = false;
                break;
            }
            // A span found whole stops the narrowing, and load_part later loads it as a found
            // word.
            if (found(st, first, last))
                break;
            if (compound && letters_joined_by(st, first, last, '-'))
                load_as_alternative(st, first, last, "KWAN-HYPHENATED");
            if (h != first) {
                last = h - 1;
                break;
            }
            load_alone(st, first++);
        }
        while (search_slash && first <= last) {
            int s = find_token(st, first, last, '/');
            if (!s) {
                search_slash = false;
                break;
            }
            // A found slashed span becomes an alternative with no class, and its bounds are
            // remembered so load_part does not load it a second time as found.
            if (found(st, first, last)) {
                if (compound) {
                    load_as_alternative(st, first, last, nullptr);
                    alt_first = first;
                    alt_last = last;
                }
            } else if (compound && letters_joined_by(st, first, last, '/')) {
                load_as_alternative(st, first, last, "KWAN-SLASHED");
            }
            if (s != first) {
                last = s - 1;
                break;
            }
            load_alone(st, first++);
        }
        while (search_period && first <= last) {
            int p = find_token(st, first, last, '.');
            // The search goes on without an inner '.' when the chunk ended in a period and the
            // sentence has not ended, so an abbreviation alternative can still take in that
            // period.
            if (!p && (!ends_with_period || st.end_flag)) {
                search_period = false;
                break;
            }
            int periods = 0, letters = 0;
            for (int i = first; i <= last; ++i) {
                if (tok_byte0(st, tok(st, i)) == '.')
                    ++periods;
                else if (tok(st, i)->cls == 1)
                    ++letters;
            }
            // An abbreviation needs one more letter than periods, in letter.letter form. For U . S
            // with a peeled final '.', periods=1 and letters=2, and the alternative spans through
            // n.
            if (compound && !st.end_flag && letters == periods + 1 &&
                (first == last ? tok(st, first)->cls == 1 : letters_joined_by(st, first, last, '.')))
                load_as_alternative(st, first, ends_with_period && last < n ? n : last, "KWAN-ABBREV");
            if (!p) {
                last = first;
                break;
            }
            if (p != first) {
                // A period right after first leaves just first for this piece.
                last = p - 1 > first ? p - 1 : first;
                break;
            }
            load_alone(st, first++);
        }
        // Only the first piece, or one right after a markup token, may load compound alternatives.
        compound = false;
        if (first <= last)
            load_part(st, first, last, alt_first == first && alt_last == last);
        first = last + 1;
        last = L;
    }
    move_held_back(st);
}

void load(State& st)
{
    seg_lexicon_release(*st.run);
    st.run->seg_lexicon.reserve(static_cast<size_t>(3 * kWordSlots));
    const int wc = st.word_count;
    auto surface = [&st](int i) -> const char* {
        SEGWORD* w = st.words[static_cast<size_t>(i)];
        return w && w->surface ? w->surface : "";
    };
    // BONP replaces BOS when the sentence has at least three positions after BOS and its first two
    // words both begin with '%'.
    const char* start = wc >= 4 && surface(2)[0] == '%' && surface(3)[0] == '%' ? "BONP" : "BOS";
    DICTREC* bos = boundary_record(st, start);
    if (!bos) {
        dbg_printf("load>can't find 'BOS'\n");
        seg_fatal("can't find BOS,exiting");
    }
    st.run->seg_lexicon.push_back(SEGLEX{bos, 1, 1, lexdup("")});
    // pending is the position of the latest PEOS- word, and its lexicon entry sits at index
    // pending-1.
    int pending = 0;
    for (int i = 2; i <= wc; ++i) {
        SEGWORD* w = st.words[static_cast<size_t>(i)];
        if (!w || !w->rec) {
            char msg[128];
            std::snprintf(msg, sizeof msg, "\nLoad> corrupt dictionary loading word %c%c_'%.60s'",
                          w ? dictyp_lang(w->type) : '?', w ? dictyp_kind(w->type) : '?',
                          w && w->key ? w->key : "");
            seg_fatal(msg);
        }
        st.run->seg_lexicon.push_back(
            SEGLEX{w->rec, static_cast<uint16_t>(i), static_cast<uint16_t>(i), lexdup(w->surface)});
        // A sentence-end word is ellipsis-checked when a later PEOS- word arrives, or when a word
        // other than a quote, bracket or period follows it.
        if (w->rec->key && has_prefix(w->rec->key, "PEOS-")) {
            if (pending)
                ellipsis_check(st, st.run->seg_lexicon[static_cast<size_t>(pending - 1)]);
            pending = i;
        } else if (pending && pending != wc && !one_of(surface(i)[0] ? surface(i)[0] : 'x', "`'\")>.")) {
            ellipsis_check(st, st.run->seg_lexicon[static_cast<size_t>(pending - 1)]);
            pending = 0;
        }
    }
    // When only closing marks follow the last end mark, the lexicon alone is rotated. For wc=5 and
    // pending=3, entries for positions 4 and 5 move to positions 3 and 4, and the mark takes
    // position 5; words keeps its order.
    if (pending && pending != wc) {
        SEGLEX mark = st.run->seg_lexicon[static_cast<size_t>(pending - 1)];
        for (int i = pending; i < wc; ++i) {
            st.run->seg_lexicon[static_cast<size_t>(i - 1)] = st.run->seg_lexicon[static_cast<size_t>(i)];
            st.run->seg_lexicon[static_cast<size_t>(i - 1)].first =
                st.run->seg_lexicon[static_cast<size_t>(i - 1)].last = static_cast<uint16_t>(i);
        }
        mark.first = mark.last = static_cast<uint16_t>(wc);
        st.run->seg_lexicon[static_cast<size_t>(wc - 1)] = mark;
    }
    const char* last_text = st.run->seg_lexicon[static_cast<size_t>(wc - 1)].text;
    // A last text beginning with '?' selects the question form of the forced end record.
    const char* end_name = last_text[0] == '?' ? "PEOS-FORCED-Q" : "PEOS-FORCED";
    DICTREC* eos = boundary_record(st, end_name);
    if (!eos) {
        char msg[64];
        std::snprintf(msg, sizeof msg, "load>can't find '%s' \n", end_name);
        dbg_printf("%s", msg);
        seg_fatal(msg);
    }
    // The end word takes position word_count+1, which words has room for after its last slot.
    ++st.word_count;
    st.run->seg_lexicon.push_back(
        SEGLEX{eos, static_cast<uint16_t>(st.word_count), static_cast<uint16_t>(st.word_count), lexdup("")});
    SEGWORD* ew = segword_new(st);
    ew->type = make_dictyp(st.letter, 'X');
    ew->key = word_str(st, end_name);
    ew->rec = eos;
    st.words[static_cast<size_t>(st.word_count)] = ew;
    st.run->seg_lexicon_count = static_cast<uint16_t>(st.word_count);
}

void seg_lower_first(State& st)
{
    // Only the first entry after BOS whose text starts with a letter or digit is considered; the
    // function returns after it whether or not a record is added.
    for (size_t i = 1; i < st.run->seg_lexicon.size(); ++i) {
        SEGLEX& e = st.run->seg_lexicon[i];
        if (!e.text || !std::isalnum(static_cast<unsigned char>(e.text[0])))
            continue;
        if (!e.rec || !e.rec->key || !std::isupper(static_cast<unsigned char>(e.rec->key[0])))
            return;
        if (st.run->seg_lexicon.size() > 254)
            return;
        std::string lower = e.rec->key;
        lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
        // A lowercase-initial form of an uppercase key, when the dictionary has it, is added as a
        // second entry at the same position.
        if (DICTREC* r = read_key(st, st.word_type, lower.c_str(), 0)) {
            uint16_t pos = e.first;
            st.run->seg_lexicon.push_back(SEGLEX{r, pos, pos, lexdup(lower.c_str())});
            st.run->seg_lexicon_count = static_cast<uint16_t>(st.run->seg_lexicon.size());
        }
        return;
    }
}

void seg_load_alternatives(State& st)
{
    for (const Alternative& a : st.alts) {
        // Alternatives are dropped once the lexicon reaches kMaxLexicon entries; duplicate spans
        // and unreadable records are skipped by Dagload.
        if (st.run->seg_lexicon.size() >= kMaxLexicon)
            break;
        if (a.word && a.word->rec && Dagload(st, a.word->rec->rid, a.first, a.last)) {
            // The entry text is replaced with the surface as written instead of the record key.
            st.run->seg_lexicon.back().text = lexdup(a.word->surface);
        }
    }
    // The sentence's words are released here, so nothing may read st.words after this call.
    sentence_words_release(st);
}

} // namespace segi
