/*
 * Turns words of a script into Latin letters for a given language and variant. CTRomanizer::Load
 * finds the scheme in RomanizationSchemeTable, parses each letter's '|'-separated rule items into
 * LetterRule objects owned by rules_, and files each letter's list, owned by lists_, in ruleCache_
 * under a 2-byte narrow or 4-byte wide key. RomanizeA and RomanizeW load a scheme on first use,
 * then spell the word through apply_letter_rules, optionally after a diacritiser module fills in
 * vowel marks, adding Urdu short vowels and vowel clean-up afterwards; schemes without rules call
 * the scheme's function. RomanizeHangul decomposes Hangul syllables arithmetically.
 */
#include "manager/romanize/romanize.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "base/util/strfuncs.h"
#include "manager/text/charset.h"
#include "manager/text/textservices.h"
#include "platform/codepage.h"

namespace
{

constexpr size_t kMaxWordUnits = kvtext::TextRomanizer::kWordUnits; // a longer word is cut here
constexpr size_t kDiacritisedBytes = 1024;                          // the diacritiser's output buffer
// Variant given to the placeholder scheme Load installs when no table row matches.
constexpr unsigned kPlaceholderVariant = 65535;
constexpr int kUrdu = 32; // the language whose words get their short vowels back

// Character helpers for both widths.
template <typename C> struct Chars;
template <> struct Chars<char> {
    // Two-letter spellings after which a '.' rule does not double the last letter, searched as a
    // case-insensitive substring of this comma-joined list.
    static const char* pairs()
    {
        return "\xE0"
               "a,th,kh,dh,sh,gh,ou,ee,ch,an,un,in";
    }
    static const char* find_no_case(const char* t, const char* s) { return StrStrNoCase(t, s); }
    static bool is_vowel(char c) { return c && StrChrNoCase("aeiou", static_cast<unsigned char>(c)); }
    static constexpr char kGrave = '\xE0'; // à in code pages 1252 and 1256
};
template <> struct Chars<char16_t> {
    static const char16_t* pairs() { return u"\u00E0a,th,kh,dh,sh,gh,ou,ee,ch,an,un,in"; }
    static const char16_t* find_no_case(const char16_t* t, const char16_t* s) { return StrStrNoCaseW(t, s); }
    static bool is_vowel(char16_t c) { return c && StrChrNoCaseW(u"aeiou", c); }
    static constexpr char16_t kGrave = u'\u00E0';
};

// Item syntax by its first characters: '!!' silent; '!' or '.' a repeat, kept whole; '$' only at
// the word's end; '=' only when the word is that one letter; '^' only at the start; '>cond~out'
// when cond follows, '^>cond~out' the same at the start only; anything else anywhere. False only
// for an empty or malformed followed-by item.
template <typename S> bool parse_item(const S& item, LetterRule& rule, S& output, S& condition)
{
    using C = typename S::value_type;
    if (item.empty())
        return false;
    // Splits the rest at the first '~'; text after a second '~' is ignored, and a '!' ending the
    // condition makes it consumed. For ">h!~kh" the condition is "h", the output "kh", the kind
    // consuming; an empty condition or output rejects the item.
    auto followed_by = [&](size_t from, uint32_t plain, uint32_t consuming) {
        S rest = item.substr(from);
        size_t t1 = rest.find(C('~'));
        if (t1 == S::npos)
            return false;
        S x = rest.substr(0, t1);
        S y = rest.substr(t1 + 1);
        size_t t2 = y.find(C('~'));
        if (t2 != S::npos)
            y.resize(t2);
        uint32_t kind = plain;
        if (!x.empty() && x.back() == C('!')) {
            x.pop_back();
            kind = consuming;
        }
        if (x.empty() || y.empty())
            return false;
        rule.kind = kind;
        output = y;
        condition = x;
        return true;
    };
    const C first = item[0];
    // '!!' is tested before the general '!' case so it becomes silent rather than a repeat.
    if (item.size() == 2 && item[0] == C('!') && item[1] == C('!')) {
        rule.kind = kRuleSilent | kRuleAnywhere;
        output = item;
    } else if (first == C('!') || first == C('.')) {
        rule.kind = kRuleRepeat | kRuleAnywhere;
        output = item;
    } else if (first == C('$')) {
        rule.kind = kRuleLast;
        output = item.substr(1);
    } else if (first == C('=')) {
        rule.kind = kRuleOnly | kRuleAnywhere;
        output = item.substr(1);
    } else if (first == C('>')) {
        return followed_by(1, kRuleFollowedBy | kRuleAnywhere,
                           kRuleFollowedBy | kRuleConsumes | kRuleAnywhere);
    } else if (first == C('^') && item.size() > 1 && item[1] == C('>')) {
        return followed_by(2, kRuleFollowedBy | kRuleFirst, kRuleFollowedBy | kRuleConsumes | kRuleFirst);
    } else if (first == C('^')) {
        rule.kind = kRuleFirst;
        output = item.substr(1);
    } else {
        rule.kind = kRuleAnywhere;
        output = item;
    }
    return true;
}

template <typename S> std::vector<S> split_items(const S& text)
{
    // Empty pieces are kept, so "a||b" gives three items and empty text gives one; parse_item
    // rejects the empty ones.
    std::vector<S> items;
    size_t start = 0;
    for (;;) {
        size_t bar = text.find(typename S::value_type('|'), start);
        items.push_back(text.substr(start, bar == S::npos ? S::npos : bar - start));
        if (bar == S::npos)
            break;
        start = bar + 1;
    }
    return items;
}

// Diacritics that a word-final position drops: vowel marks, nunation, sukun and shadda.
bool in_drop_set_narrow(unsigned char c)
{
    switch (c) {
    case 0xF3:
    case 0xF5:
    case 0xF6:
    case 0xF0:
    case 0xF1:
    case 0xF2:
    case 0xFA:
    case 0xF8:
        return true;
    default:
        return false;
    }
}

bool in_drop_set_wide(char16_t c)
{
    return (c >= 0x064B && c <= 0x0652);
}

// Overloads chosen by a dummy character argument, so templated code reaches the narrow or wide
// fields of a rule.
const std::string& output_of(const LetterRule& r, char)
{
    return r.outputA;
}
const std::u16string& output_of(const LetterRule& r, char16_t)
{
    return r.outputW;
}
const std::string& condition_of(const LetterRule& r, char)
{
    return r.conditionA;
}
const std::u16string& condition_of(const LetterRule& r, char16_t)
{
    return r.conditionW;
}

// What one letter of the word gave: the end of its Latin in the output, the letter, and whether a
// rule of the scheme spelt it (a digit or a mark has none).
template <typename C> struct SpeltLetter {
    size_t end;
    C letter;
    bool ruled;
};

// A letter with no rules is copied unchanged; otherwise one rule of its list is chosen and its
// output appended, and when spelt is given each letter records where its output ends in out.
template <typename C>
void apply_letter_rules(const std::basic_string<C>& text, std::basic_string<C>& out, bool dropFinals,
                        const std::function<LetterRuleList(C)>& lookup,
                        std::vector<SpeltLetter<C>>* spelt = nullptr)
{
    using S = std::basic_string<C>;
    out.clear();
    const size_t n = text.size();
    auto begins_with = [&](size_t at, const S& x) {
        return !x.empty() && text.compare(at, x.size(), x) == 0;
    };
    for (size_t p = 0; p < n; ++p) {
        const C c = text[p];
        // A final mark is skipped only when the word has more than one character, so a lone mark
        // is still spelt.
        if (p != 0 && p == n - 1 && dropFinals &&
            (sizeof(C) == 1 ? in_drop_set_narrow(static_cast<unsigned char>(c))
                            : in_drop_set_wide(char16_t(c))))
            continue;
        LetterRuleList items = lookup(c);
        if (items.empty()) {
            out.push_back(c);
            if (spelt)
                spelt->push_back({out.size(), c, false});
            continue;
        }
        const LetterRule* taken = nullptr;
        const LetterRule* candidate = nullptr;
        bool passOne = false;
        // Rules are tried in list order and taken at once when they hold: a first-position rule at
        // the start, a lone rule of any kind, a start followed-by rule whose condition follows, a
        // last-position rule at the end, a whole-word rule for a one-letter word, a followed-by
        // rule whose condition follows; a conditional rule that fails is turned down.
        for (const LetterRule* r : items) {
            candidate = r;
            const S& x = condition_of(*r, C());
            if (p == 0 && r->kind == kRuleFirst) {
                taken = r;
                break;
            }
            if (items.size() == 1) {
                taken = r;
                // A lone rule is taken even where its position or condition does not hold; passOne
                // is set only for a start followed-by rule whose condition is there.
                passOne = r->kind == (kRuleFollowedBy | kRuleFirst) && begins_with(p + 1, x);
                break;
            }
            if (p == 0 && r->kind == (kRuleFollowedBy | kRuleFirst)) {
                if (begins_with(p + 1, x)) {
                    taken = r;
                    passOne = true;
                    break;
                }
                candidate = nullptr;
                continue;
            }
            if (p == n - 1 && r->kind == kRuleLast) {
                taken = r;
                break;
            }
            if (r->kind == (kRuleOnly | kRuleAnywhere)) {
                if (n == 1) {
                    taken = r;
                    break;
                }
                candidate = nullptr;
                continue;
            }
            if (r->kind == (kRuleFollowedBy | kRuleAnywhere) ||
                r->kind == (kRuleFollowedBy | kRuleConsumes | kRuleAnywhere)) {
                if (begins_with(p + 1, x)) {
                    taken = r;
                    break;
                }
                candidate = nullptr;
                continue;
            }
        }
        // With nothing taken, the fallback is the list's last rule, or none when that rule was
        // turned down; then the letter gives no output and records no spelt entry.
        if (!taken)
            taken = candidate;
        if (!taken)
            continue;
        const S& t = output_of(*taken, C());
        // A '.' output doubles the previous output letter unless the last two form one of the
        // pairs: after "s" it gives "ss", after "ash" it adds nothing.
        if (t.size() == 1 && t[0] == C('.') && !out.empty()) {
            if (out.size() == 1) {
                out.push_back(out[0]);
            } else {
                S last2 = out.substr(out.size() - 2);
                if (!Chars<C>::find_no_case(Chars<C>::pairs(), last2.c_str()))
                    out.push_back(out.back());
            }
        } else if (t.size() == 2 && t[0] == C('!') && t[1] == C('!')) {
            // silent
        } else {
            out += t;
            // A consumed condition is passed over only when it is really there.
            const S& x = condition_of(*taken, C());
            if ((taken->kind & kRuleConsumes) && begins_with(p + 1, x))
                p += x.size();
        }
        // passOne steps over exactly one following character, whatever the condition's length.
        if (passOne)
            ++p;
        // A silent rule still records an entry, with the same end as the one before, which
        // with_short_vowels reads as an empty piece.
        if (spelt)
            spelt->push_back({out.size(), c, true});
    }
}

// Urdu writes no short vowels, so a word spelt by its letters alone ("zrmina") is hard to read.
// Names are commonly spelt in English with an "a" where the short vowel was: a consonant after a
// vowel closes its syllable, the one before a vowel opens the next, and the consonants left
// between take an "a" in pairs from the word's end (karam, salman, zarmina, aslam, umar -> amar).
// The aspirating ھ and the doubling mark belong to the consonant before them.
template <typename C> bool is_vowel_letter(C c)
{
    return c == C('a') || c == C('e') || c == C('i') || c == C('o') || c == C('u');
}

// Cuts the spelt output back into per-letter pieces by the recorded ends, classes each, then walks
// runs of consonants. For "zrmina": the run z r m precedes the vowel i, so m is left to open the
// next syllable and the pair z r gives "zar"; then "m", "i", the lone n closes onto i, then "a":
// "zarmina".
template <typename C>
std::basic_string<C> with_short_vowels(const std::basic_string<C>& spelt,
                                       const std::vector<SpeltLetter<C>>& letters)
{
    using S = std::basic_string<C>;
    enum Kind { kConsonant, kVowel, kOther };
    struct Piece {
        S text;
        Kind kind;
    };
    auto joins_previous = [](C c) {
        if constexpr (sizeof(C) == 1)
            return static_cast<unsigned char>(c) == 0xAA || static_cast<unsigned char>(c) == 0xF8;
        else
            return c == C(0x06BE) || c == C(0x0651);
    };
    std::vector<Piece> pieces;
    size_t begin = 0;
    for (const SpeltLetter<C>& l : letters) {
        S t = spelt.substr(begin, l.end - begin);
        begin = l.end;
        if (t.empty())
            continue; // a silent letter
        // The aspirating or doubling letter is glued to the consonant piece before it, so the pair
        // counts as one consonant.
        if (l.ruled && joins_previous(l.letter) && !pieces.empty() && pieces.back().kind == kConsonant) {
            pieces.back().text += t;
            continue;
        }
        // A piece is a vowel when its Latin starts with a, e, i, o or u; a letter no rule spelt,
        // such as a digit, is other and ends a run like the word's end.
        Kind k = !l.ruled ? kOther : is_vowel_letter(t[0]) ? kVowel : kConsonant;
        pieces.push_back({t, k});
    }
    S out;
    const C a = C('a');
    for (size_t i = 0; i < pieces.size();) {
        if (pieces[i].kind != kConsonant) {
            out += pieces[i++].text;
            continue;
        }
        size_t j = i;
        while (j < pieces.size() && pieces[j].kind == kConsonant)
            ++j;
        const bool vowelBefore = i > 0 && pieces[i - 1].kind == kVowel;
        const bool vowelAfter = j < pieces.size() && pieces[j].kind == kVowel;
        const bool wordEnd = j == pieces.size() || pieces[j].kind == kOther;
        size_t from = i, to = j; // the consonants that need a vowel: [from, to)
        // A consonant after a vowel closes that vowel's syllable and one before a vowel opens the
        // next, so both leave the range that needs a vowel.
        if (vowelBefore)
            out += pieces[from++].text;
        if (vowelAfter && from < to)
            --to;
        const size_t m = to - from;
        // A lone consonant ending the word after a vowel gets "a" before it: "umr" gives "umar".
        if (m == 1 && vowelBefore && wordEnd) {
            out.push_back(a);
            out += pieces[from].text;
        } else if (m > 1 || (m == 1 && vowelAfter)) {
            // Pairs from the right: C a C; an odd one at the left takes its "a" after it.
            for (size_t r = 0; r < m; ++r) {
                out += pieces[from + r].text;
                // With m = 3 (k r m) the "a" follows pieces 0 and 1, giving "karam"; with m = 4 (s
                // l m n) it follows pieces 0 and 2, giving "salman".
                if (m % 2 == 1 ? (r == 0 || r % 2 == 1) : r % 2 == 0)
                    out.push_back(a);
            }
        } else {
            // A lone consonant with no vowel on either side, such as a one-letter word, stays
            // bare.
            for (size_t q = from; q < to; ++q)
                out += pieces[q].text;
        }
        for (size_t q = to; q < j; ++q)
            out += pieces[q].text;
        i = j;
    }
    return out;
}

template <typename C> size_t find_no_case(const std::basic_string<C>& text, const C* pattern)
{
    const C* hit = Chars<C>::find_no_case(text.c_str(), pattern);
    return hit ? size_t(hit - text.c_str()) : std::basic_string<C>::npos;
}

// Each step acts on its first case-insensitive match only, in table order on the changing text:
// erase_count characters go at erase_at, or are replaced when erase_at is -1; "ouo" becomes "ou",
// "iyi" disappears, "ea" becomes "ya".
template <typename C> void apply_vowel_rules(std::basic_string<C>& s)
{
    using S = std::basic_string<C>;
    auto lit = [](const char* a) {
        S r;
        for (; *a; ++a)
            r.push_back(C(static_cast<unsigned char>(*a)));
        return r;
    };
    struct Step {
        const char* pattern;
        int erase_at; // -1: replace
        int erase_count;
        const char* replacement;
    };
    static const Step steps[] = {
        {"ouo", 2, 1, nullptr}, {"uou", 0, 1, nullptr}, {"iei", 2, 1, nullptr}, {"eie", 0, 1, nullptr},
        {"iyi", 0, 3, nullptr}, {"oua", -1, 3, "wa"},   {"ea", -1, 2, "ya"},
    };
    for (const Step& st : steps) {
        S pat = lit(st.pattern);
        size_t at = find_no_case(s, pat.c_str());
        if (at == S::npos)
            continue;
        if (st.erase_at >= 0)
            s.erase(at + st.erase_at, st.erase_count);
        else
            s.replace(at, st.erase_count, lit(st.replacement));
    }
    const C aGraveA[] = {C('a'), Chars<C>::kGrave, C('a'), 0};
    // Only the first such match loses its leading "a", leaving the grave-accented a and the one
    // after it.
    size_t at = find_no_case(s, aGraveA);
    if (at != S::npos)
        s.erase(at, 1);
    // i does not advance after an erase, so a run of one vowel shrinks to one: "aaa" gives "a";
    // the letters must match exactly, case included.
    for (size_t i = 0; i + 1 < s.size();) {
        if (Chars<C>::is_vowel(s[i]) && s[i + 1] == s[i])
            s.erase(i, 1);
        else
            ++i;
    }
    // Any run of three or more of the same non-vowel then shrinks to two: "llll" gives "ll".
    for (size_t i = 0; i + 2 < s.size();) {
        if (!Chars<C>::is_vowel(s[i]) && s[i + 1] == s[i] && s[i + 2] == s[i])
            s.erase(i, 1);
        else
            ++i;
    }
}

// A vowel mark typed before the doubling mark (the order canonical ordering gives) belongs after it:
// the consonant is doubled, then voiced.
template <typename C> void shadda_first(std::basic_string<C>& text)
{
    auto vowel = [](C c) {
        if constexpr (sizeof(C) == 1)
            return in_drop_set_narrow(static_cast<unsigned char>(c)) &&
                   static_cast<unsigned char>(c) != 0xF8 && static_cast<unsigned char>(c) != 0xFA;
        else
            return c >= C(0x064B) && c <= C(0x0650);
    };
    const C shadda = sizeof(C) == 1 ? C(0xF8) : C(0x0651);
    // One left-to-right pass; each mark directly before the doubling mark swaps with it.
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (vowel(text[i]) && text[i + 1] == shadda)
            std::swap(text[i], text[i + 1]);
}

// Writes at most capacity - 1 units and always terminates; a null buffer or zero capacity writes
// nothing. For capacity 4 and "salman", out holds "sal".
template <typename C> void copy_out(const std::basic_string<C>& src, C* out, size_t capacity)
{
    if (!out || capacity == 0)
        return;
    size_t n = std::min(src.size(), capacity - 1);
    std::memcpy(out, src.data(), n * sizeof(C));
    out[n] = 0;
}

} // namespace

bool ParseLetterRuleA(std::string_view item, LetterRule& rule)
{
    // The rule is reset first so an earlier parse cannot leak into it; a rejected item leaves it
    // in that reset state.
    rule = LetterRule{};
    return parse_item(std::string(item), rule, rule.outputA, rule.conditionA);
}

bool ParseLetterRuleW(std::u16string_view item, LetterRule& rule)
{
    rule = LetterRule{};
    return parse_item(std::u16string(item), rule, rule.outputW, rule.conditionW);
}

void ApplyVowelRulesA(std::string& text)
{
    apply_vowel_rules(text);
}
void ApplyVowelRulesW(std::u16string& text)
{
    apply_vowel_rules(text);
}

// Each precomposed syllable U+AC00..U+D7A3 splits by index s = c - 0xAC00: initial s / 588 (21
// medials times 28 finals), medial (s / 28) % 21, final s % 28. For U+D55C, s = 10588 gives
// initial 18 "H", medial 0 "A", final 4 "N": "HAN".
void RomanizeHangul(std::u16string_view text, std::u16string& out)
{
    static const char* const initials[19] = {"G",  "GG", "N", "D",  "DD", "R", "M", "B", "BB", "S",
                                             "SS", "",   "J", "JJ", "CH", "K", "T", "P", "H"};
    static const char* const medials[21] = {"A",  "AE", "YA", "YAE", "U",  "E",  "YU",
                                            "YE", "O",  "WA", "WAE", "OE", "YO", "OO",
                                            "WO", "WE", "WI", "YOO", "EU", "UI", "I"};
    static const char* const finals[28] = {"",   "G",  "GG", "GS", "N",  "NJ", "NH", "D", "L",  "LG",
                                           "LM", "LB", "LS", "LT", "LP", "LH", "M",  "B", "BS", "S",
                                           "SS", "NG", "J",  "CH", "K",  "T",  "P",  "H"};
    auto append = [&](const char* a) {
        for (; *a; ++a)
            out.push_back(char16_t(*a));
    };
    out.clear();
    bool prevSyllable = false;
    for (char16_t c : text) {
        // A NUL ends the text even inside the view.
        if (c == 0)
            break;
        bool syllable = c >= 0xAC00 && c <= 0xD7A3;
        if (syllable) {
            // Adjacent syllables are separated by a space; any other character is copied as is and
            // breaks the run.
            if (prevSyllable)
                out.push_back(u' ');
            unsigned s = c - 0xAC00;
            append(initials[s / 588]);
            append(medials[(s / 28) % 21]);
            append(finals[s % 28]);
        } else {
            out.push_back(c);
        }
        prevSyllable = syllable;
    }
}

CTRomanizer::CTRomanizer(int language, int variant, const char* folder) : ruleCache_(32, 8, 128, 0)
{
    ruleCache_.SetAllowDuplicates(true);
    // The result is not checked: an unknown scheme leaves the placeholder current, and romanising
    // with it returns false.
    Load(language, variant, folder);
}

CTRomanizer::~CTRomanizer()
{
    // Rules are dropped before the diacritiser's Release runs and its module is closed.
    Clear();
    if (diacritiserModule_.is_open()) {
        if (auto release = diacritiserModule_.function<ReleaseFn>("Release"))
            release();
        diacritiserModule_.close();
    }
}

void CTRomanizer::Clear()
{
    // Cache entries go first because they hold raw pointers into lists_. currentScheme_ is cleared
    // only when it points at the placeholder; a pointer into the static table stays, and the
    // diacritiser module survives reloads.
    ruleCache_.RemoveAll();
    lists_.clear();
    rules_.clear();
    if (placeholder_) {
        if (currentScheme_ == placeholder_.get())
            currentScheme_ = nullptr;
        placeholder_.reset();
    }
}

void CTRomanizer::AddList(const void* key, size_t keySize, LetterRuleList& list)
{
    // The list's contents move into an owned copy and the raw pointer's bytes are filed under key;
    // the copy is kept only if the insert succeeds. The caller's list is emptied for the next
    // letter either way, and its rules stay owned by rules_.
    auto owned = std::make_unique<LetterRuleList>(std::move(list));
    const LetterRuleList* ptr = owned.get();
    CTBlob k = CTBlob::Borrowed(key, keySize);
    if (ruleCache_.Insert(&k, &ptr, false, int(sizeof ptr)) >= 0)
        lists_.push_back(std::move(owned));
    list.clear();
}

// Returns false only when no table row matches, after installing a placeholder with variant 65535
// and no rules or function.
bool CTRomanizer::Load(int language, int variant, const char* folder)
{
    Clear();
    const RomanizationScheme* row = RomanizationSchemeTable();
    for (; row->language; ++row)
        if (row->language == language && row->variant == variant)
            break;
    if (!row->language) {
        placeholder_.reset(new RomanizationScheme{language, int(kPlaceholderVariant), nullptr, nullptr, 0});
        currentScheme_ = placeholder_.get();
        return false;
    }
    currentScheme_ = row;
    // UTF-16 and UTF-8 schemes give the function path the language's code page, or 1252 when the
    // language has none.
    workCodePage_ = row->codePage;
    if (row->codePage == 1200 || row->codePage == 65001) {
        unsigned cp = kvtext::CodePageFromLanguage(unsigned(language));
        workCodePage_ = cp ? cp : 1252;
    }
    // The same language and variant test gates use of the diacritiser in the romanising paths.
    if (language == 1 && (variant == 0 || variant == 3))
        BindDiacritiser(folder);
    if (!row->letters)
        return true;

    LetterRuleList list;
    // A UTF-8 scheme reads narrow text through its wide rules, so it has no narrow keys.
    if (row->codePage != 65001) {
        // A UTF-16 scheme's narrow keys are built in code page 1256, matching the bytes
        // ByRulesNarrow looks up.
        const unsigned narrowCp = row->codePage == 1200 ? 1256 : row->codePage;
        // The narrow pass stops at the first record with singleByte 0 and the wide pass at the
        // first with wide 0, so each can cover a different prefix of the records.
        for (const LetterRuleRecord* rec = row->letters; rec->singleByte; ++rec) {
            std::string text = plat::from_utf16(narrowCp, plat::utf8_to_utf16(rec->ruleUtf8));
            for (const std::string& item : split_items(text)) {
                auto rule = std::make_unique<LetterRule>();
                if (!parse_item(item, *rule, rule->outputA, rule->conditionA))
                    continue;
                list.push_back(rule.get());
                rules_.push_back(std::move(rule));
            }
            if (!list.empty()) {
                // Narrow key: the byte and a zero, 2 bytes; the wide key below is the unit
                // little-endian and two zeros, 4 bytes.
                const char key[2] = {static_cast<char>(rec->singleByte), 0};
                AddList(key, sizeof key, list);
            }
        }
    }
    for (const LetterRuleRecord* rec = row->letters; rec->wide; ++rec) {
        std::u16string text = plat::utf8_to_utf16(rec->ruleUtf8);
        for (const std::u16string& item : split_items(text)) {
            auto rule = std::make_unique<LetterRule>();
            if (!parse_item(item, *rule, rule->outputW, rule->conditionW))
                continue;
            list.push_back(rule.get());
            rules_.push_back(std::move(rule));
        }
        if (!list.empty()) {
            const unsigned char key[4] = {static_cast<unsigned char>(rec->wide & 0xFF),
                                          static_cast<unsigned char>(rec->wide >> 8), 0, 0};
            AddList(key, sizeof key, list);
        }
    }
    return true;
}

// Binds once; with no folder, the address of a static local locates the folder of the module
// holding this code. Both entry points must exist and Create must return 0, else nothing is kept;
// only then are diacritise_ and the module stored, which later is_open checks see.
void CTRomanizer::BindDiacritiser(const char* folder)
{
    if (diacritiserModule_.is_open())
        return;
    plat::SharedLibrary lib;
    bool loaded;
    if (folder && *folder) {
        // The folder is joined as given: it must end with a separator.
        loaded = lib.open(std::string(folder) + plat::library_file_name("Sorvance.dll"));
    } else {
        static const char anchor = 0;
        loaded = lib.open_by_name("Sorvance.dll", {plat::module_folder_of(&anchor)});
    }
    if (!loaded)
        return;
    auto create = lib.function<CreateFn>("Create");
    auto diac = lib.function<DiacFn>("Diac");
    if (!create || !diac)
        return;
    if (create(folder) != 0)
        return;
    diacritise_ = diac;
    diacritiserModule_ = std::move(lib);
}

// A miss, or an entry with no value, gives an empty list, which apply_letter_rules copies through.
// The value holds the list pointer's bytes, read with memcpy; the returned copy's rule pointers
// last until the next Clear.
LetterRuleList CTRomanizer::LookupRulesA(unsigned char letter)
{
    const char key[2] = {static_cast<char>(letter), 0};
    CTBlob k = CTBlob::Borrowed(key, sizeof key);
    void* value = nullptr;
    if (ruleCache_.Find(&k, &value, nullptr) != 0 || !value)
        return {};
    const LetterRuleList* list;
    std::memcpy(&list, value, sizeof list);
    return *list;
}

LetterRuleList CTRomanizer::LookupRulesW(char16_t letter)
{
    const unsigned char key[4] = {static_cast<unsigned char>(letter & 0xFF),
                                  static_cast<unsigned char>(letter >> 8), 0, 0};
    CTBlob k = CTBlob::Borrowed(key, sizeof key);
    void* value = nullptr;
    if (ruleCache_.Find(&k, &value, nullptr) != 0 || !value)
        return {};
    const LetterRuleList* list;
    std::memcpy(&list, value, sizeof list);
    return *list;
}

// Loads again only when the language differs or a variant of 0 or more differs; a negative variant
// accepts the loaded one. No folder is passed, but BindDiacritiser keeps an already open module.
bool CTRomanizer::Reload(int language, int variant)
{
    if (!currentScheme_)
        return Load(language, variant, nullptr);
    if (language != currentScheme_->language || (variant >= 0 && variant != currentScheme_->variant))
        return Load(language, variant, nullptr);
    return true;
}

// Splits the word at spaces and hands each piece to the diacritiser; the last piece's result
// decides whether the diacritised text is used.
bool CTRomanizer::Diacritise(const std::string& word, std::string& result)
{
    // A space goes before a piece only if the previous piece's output was non-empty, since buffer
    // still holds it then. "ab  cd" gives "ab", a skipped empty piece, and "cd".
    result.clear();
    char buffer[kDiacritisedBytes] = {0};
    int last = -1;
    size_t start = 0;
    while (start <= word.size()) {
        size_t sp = word.find(' ', start);
        std::string piece = word.substr(start, sp == std::string::npos ? std::string::npos : sp - start);
        // Past the last space start moves beyond the end, so the loop ends after the final piece.
        start = sp == std::string::npos ? word.size() + 1 : sp + 1;
        if (piece.empty())
            continue;
        if (buffer[0])
            result += ' ';
        std::memset(buffer, 0, sizeof buffer);
        // The diacritiser gets one byte less than the buffer, and the last byte is forced to 0 so
        // the buffer stays terminated.
        last = diacritise_(piece.c_str(), int(kDiacritisedBytes - 1), buffer);
        buffer[kDiacritisedBytes - 1] = 0;
        if (buffer[0])
            result += buffer;
    }
    // Only the last piece's return decides; text with no pieces leaves -1 and gives false.
    return last == 0;
}

bool CTRomanizer::ByRulesNarrow(int language, std::string_view textIn, std::string& out, int variant)
{
    if (!Reload(language, variant))
        return false;
    const RomanizationScheme* scheme = currentScheme_;
    if (scheme->codePage == 65001) {
        // UTF-8 text: romanise through the wide rules and give the result back in UTF-8.
        std::u16string wide;
        if (!ByRulesWide(language, plat::utf8_to_utf16(textIn), wide, variant))
            return false;
        out = plat::utf16_to_utf8(wide);
        return true;
    }
    // The word is cut at kMaxWordUnits bytes before any rule runs.
    std::string text(textIn.substr(0, std::min(textIn.size(), kMaxWordUnits)));
    bool postRules = false;
    if (language == 1 && diacritiserModule_.is_open() && (scheme->variant == 0 || scheme->variant == 3)) {
        std::string diacritised;
        if (Diacritise(text, diacritised)) {
            // Vowel clean-up runs only when diacritising changed the text other than in case.
            postRules = g_NarrowCharOps.CompareNoCase(diacritised.c_str(), text.c_str()) != 0;
            text = diacritised;
        }
    }
    // Finals are dropped and the doubling mark reordered only for the 1256 and 1200 schemes.
    const bool dropFinals = scheme->codePage == 1256 || scheme->codePage == 1200;
    if (dropFinals) // the Arabic-script pages
        shadda_first(text);
    std::vector<SpeltLetter<char>> spelt;
    // Letter positions are recorded only for Urdu, where with_short_vowels needs them.
    apply_letter_rules<char>(
        text, out, dropFinals, [this](char c) { return LookupRulesA(static_cast<unsigned char>(c)); },
        scheme->language == kUrdu ? &spelt : nullptr);
    if (scheme->language == kUrdu)
        out = with_short_vowels(out, spelt);
    if (postRules)
        ApplyVowelRulesA(out);
    return true;
}

bool CTRomanizer::ByRulesWide(int language, std::u16string_view textIn, std::u16string& out, int variant)
{
    if (!Reload(language, variant))
        return false;
    const RomanizationScheme* scheme = currentScheme_;
    std::u16string text(textIn.substr(0, std::min(textIn.size(), kMaxWordUnits)));
    bool postRules = false;
    if (language == 1 && diacritiserModule_.is_open() && (scheme->variant == 0 || scheme->variant == 3)) {
        // The diacritiser speaks code page 1256.
        std::string narrow = plat::from_utf16(1256, text);
        std::string diacritised;
        if (Diacritise(narrow, diacritised)) {
            postRules = g_NarrowCharOps.CompareNoCase(diacritised.c_str(), narrow.c_str()) != 0;
            text = plat::to_utf16(1256, diacritised);
        }
    }
    // Every scheme except language 31 drops final marks and reorders the doubling mark here.
    const bool arabicScript = scheme->language != 31;
    if (arabicScript)
        shadda_first(text);
    std::vector<SpeltLetter<char16_t>> spelt;
    apply_letter_rules<char16_t>(
        text, out, arabicScript, [this](char16_t c) { return LookupRulesW(c); },
        scheme->language == kUrdu ? &spelt : nullptr);
    if (scheme->language == kUrdu)
        out = with_short_vowels(out, spelt);
    if (postRules)
        ApplyVowelRulesW(out);
    return true;
}

// A scheme is loaded only if none is current; a rule scheme then goes through ByRulesNarrow, which
// reloads for language and variant itself, while a function scheme goes to UTF-16 through
// workCodePage_ and back.
bool CTRomanizer::RomanizeA(int language, std::string_view text, std::string& out, int variant)
{
    if (!currentScheme_ && !Load(language, variant, nullptr))
        return false;
    if (currentScheme_->letters)
        return ByRulesNarrow(language, text, out, variant);
    if (!currentScheme_->function)
        return false;
    std::u16string wide;
    currentScheme_->function(plat::to_utf16(workCodePage_, text), wide);
    out = plat::from_utf16(workCodePage_, wide);
    return true;
}

bool CTRomanizer::RomanizeW(int language, std::u16string_view text, std::u16string& out, int variant)
{
    if (!currentScheme_ && !Load(language, variant, nullptr))
        return false;
    if (currentScheme_->letters)
        return ByRulesWide(language, text, out, variant);
    if (!currentScheme_->function)
        return false;
    // The wide form hands text to the scheme's function with no code page conversion.
    currentScheme_->function(text, out);
    return true;
}

namespace
{
// The buffer forms: the string forms' result cut at the caller's capacity.
template <typename C, typename Fn> bool into_buffer(const C* text, C* out, size_t outCapacity, Fn romanize)
{
    // Null text fails; otherwise the result is cut to the capacity by copy_out, and true is
    // returned even when out is null.
    if (!text)
        return false;
    std::basic_string<C> result;
    if (!romanize(std::basic_string_view<C>(text), result))
        return false;
    copy_out(result, out, outCapacity);
    return true;
}
} // namespace

bool CTRomanizer::RomanizeA(int language, const char* text, char* out, size_t outCapacity, int variant)
{
    return into_buffer(text, out, outCapacity, [&](std::string_view t, std::string& r) {
        return RomanizeA(language, t, r, variant);
    });
}

bool CTRomanizer::RomanizeW(int language, const char16_t* text, char16_t* out, size_t outCapacity,
                            int variant)
{
    return into_buffer(text, out, outCapacity, [&](std::u16string_view t, std::u16string& r) {
        return RomanizeW(language, t, r, variant);
    });
}
