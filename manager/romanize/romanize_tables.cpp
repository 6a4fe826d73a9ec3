// The romanisation schemes and their letter tables.
//
// The six Arabic-script tables share one master list of letters with a column per scheme; each
// scheme's table is that list in order, with the few reorderings that decide which letters
// narrow text can reach (a record without a code-page byte ends the narrow part) and which of a
// doubled letter's records wins (the first).
#include "manager/romanize/romanize.h"

#include <array>

namespace
{

enum Column { A0, A1, A2, A3, FA, PS, kColumns };

struct MasterLetter {
    uint8_t byte; // code page 1256
    char16_t code;
    std::array<const char*, kColumns> rules; // nullptr: the scheme has no record
};

#define ALL6(t)                                                                                              \
    {                                                                                                        \
        t, t, t, t, t, t                                                                                     \
    }

constexpr const char* kYehA0 = "^y|>و~y|>ي~y|>ى~y|>آ~y|>أ~y|>ؤ~y|>ا~y|ee";
constexpr const char* kWawA0 = "^w|>ا~w|>ي~w|ou";
constexpr const char* kAlefA2 = ">َ~a|>ً~a|>ِ~i|>ٍ~i|>ُ~u|>ٌ~u|a";

// Letters with a byte in code page 1256, in table order.
const MasterLetter kArabicLetters[] = {
    {0xC8, u'\u0628', ALL6("b")},
    {0xCA, u'\u062A', ALL6("t")},
    {0xCD, u'\u062D', ALL6("h")},
    {0xD1, u'\u0631', ALL6("r")},
    {0xD3, u'\u0633', ALL6("s")},
    {0xDD, u'\u0641', ALL6("f")},
    {0xC3, u'\u0623', {"^a|à", "a", "'", "a", "a", nullptr}},
    {0xC4, u'\u0624', {"ù", "We", "ù", kWawA0, "ù", "wu"}},
    {0xC5, u'\u0625', {"i", "a", "i", "i", "e", nullptr}},
    {0xC6, u'\u0626', {"é", "Ie", "é", "e", "é", "'|$iy"}},
    {0xC1, u'\u0621', {"à", "'", "'", "a", "à", "'"}},
    {0xC2, u'\u0622', {"àa", "a", "àa", "aa", "aa", "aa"}},
    {0xC7, u'\u0627', {"^é|a", "a", kAlefA2, "a", "aa", "^a|$aa|>و!~aw|>ي!~ay|a"}},
    {0xCB, u'\u062B', {"th", "C", "th", "th", "th", "s"}},
    {0xCC, u'\u062C', {"j", "J", "j", "j", "j", "j"}},
    {0xCE, u'\u062E', {"kh", "O", "kh", "kh", "kh", "kh"}},
    {0xCF, u'\u062F', {"d", "d", "d", "d", "d", "^>د~dad|=da|d"}},
    {0xD0, u'\u0630', {"dh", "z", "dh", "dh", "dh", "z"}},
    {0xD2, u'\u0632', {"z", ";", "z", "z", "z", "z"}},
    {0xD4, u'\u0634', {"sh", ":", "sh", "sh", "sh", "sh"}},
    {0xD5, u'\u0635', {"s", "X", "s", "s", "s", "s"}},
    {0xD6, u'\u0636', {"dh", "V", "d", "dh", "z", "z"}},
    {0xD8, u'\u0637', {"t", "U", "t", "t", "t", "t"}},
    {0xD9, u'\u0638', {"dh", "Y", "z", "dh", "d", "z"}},
    {0xDA, u'\u0639', {"à", "\"", "'", "a", "à", "'a"}},
    {0xDB, u'\u063A', {"gh", "G", "gh", "gh", "gh", "gh"}},
    {0xDE, u'\u0642', {"q", "Q", "q", "q", "q", "q"}},
    {0xDF, u'\u0643', {"k", "K", "k", "k", "k", "k"}},
    {0xE1, u'\u0644', {"l", "L", "l", "l", "l", "l"}},
    {0xE3, u'\u0645', {"m", "M", "m", "m", "m", "m"}},
    {0xE4, u'\u0646', {"n", "N", "n", "n", "n", "n"}},
    {0xE5, u'\u0647', {"h", "?", "h", "h", "h", "$a|h"}},
    {0xE6, u'\u0648', {kWawA0, "W", "w", kWawA0, "v", "^>و~waw|^w|=wa|o"}},
    {0xED, u'\u064A', {kYehA0, "I", "y", kYehA0, "y", "^y|$i|i"}},
    {0xEC, u'\u0649', {"a", "Ia", kAlefA2, "a", "y", "$ey"}},
    {0xC9, u'\u0629', {"a", "?", "h", "a", "h", nullptr}},
    {0xF3, u'\u064E', {"a", nullptr, "a", "!!", "a", nullptr}},
    {0xF5, u'\u064F', {"u", nullptr, "u", "!!", "u", nullptr}},
    {0xF6, u'\u0650', {"i", nullptr, "i", "!!", "i", nullptr}},
    {0xF0, u'\u064B', {"an", nullptr, "an", "!!", "an", nullptr}},
    {0xF1, u'\u064C', {"un", nullptr, "un", "!!", "un", nullptr}},
    {0xF2, u'\u064D', {"in", nullptr, "in", "!!", "in", nullptr}},
    {0xFA, u'\u0652', {"!!", nullptr, nullptr, "!!", "!!", nullptr}},
    {0xF8, u'\u0651', {".", nullptr, ".", ".", ".", nullptr}},
    {0x81, u'\u067E', {"p", "p", nullptr, "p", "p", "p"}},
    {0x8D, u'\u0686', {"ch", "ch", nullptr, "ch", "ch", "ch"}},
    {0x90, u'\u06AF', {"g", nullptr, nullptr, "g", "g", "g"}},
    {0x8E, u'\u0698', {"j", "Zh", nullptr, "j", "zh", "zh"}},
    {0x98, u'\u06A9', {"k", nullptr, "k", "k", "k", "k"}},
    {0xAA, u'\u06BE', {"h", nullptr, "h", "h", "h", "h"}},
    {0xC0, u'\u06C1', {"^", nullptr, "^", "h", "^", "$h"}},
};

// Letters Pashto alone writes; none has a byte in code page 1256.
const LetterRuleRecord kPashtoOnly[] = {
    {0, u'\u067C', "tt"},  {0, u'\u06AB', "g"},  {0, u'\u0696', "zzh"}, {0, u'\u06BC', "nn"},
    {0, u'\u069A', "ssh"}, {0, u'\u0681', "dz"}, {0, u'\u0685', "ts"},  {0, u'\u06D0', "e"},
    {0, u'\u06CD', "$iy"}, {0, u'\u0689', "dd"}, {0, u'\u0693', "rr"},  {0, u'\u06CC', "i|$ey"},
};

const char* const kDigits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};

bool is_one_of(char16_t c, std::initializer_list<char16_t> set)
{
    for (char16_t s : set)
        if (s == c)
            return true;
    return false;
}

void add_digits(std::vector<LetterRuleRecord>& t)
{
    for (int d = 0; d < 10; ++d)
        t.push_back({0, char16_t(0x0660 + d), kDigits[d]});
}

std::vector<LetterRuleRecord> build_arabic(Column col)
{
    std::vector<LetterRuleRecord> t;
    const bool farsi = col == FA, pashto = col == PS;
    if (farsi) // Farsi lists these first, so their first records win over the later ones
        for (char16_t c : {u'\u067E', u'\u0686', u'\u0698', u'\u06AF'})
            for (const auto& m : kArabicLetters)
                if (m.code == c)
                    t.push_back({m.byte, m.code, m.rules[col]});
    for (const auto& m : kArabicLetters) {
        if (!m.rules[col])
            continue;
        if (farsi && is_one_of(m.code, {u'\u067E', u'\u0686', u'\u0698', u'\u06AF'}))
            continue;
        // Pashto keeps ھ and ہ behind its own letters, where narrow text cannot reach them.
        if (pashto && is_one_of(m.code, {u'\u06BE', u'\u06C1'}))
            continue;
        t.push_back({m.byte, m.code, m.rules[col]});
        if (farsi && m.code == u'\u0651') {
            for (auto r : {LetterRuleRecord{0x81, u'\u067E', "p"}, LetterRuleRecord{0x8D, u'\u0686', "ch"},
                           LetterRuleRecord{0x8E, u'\u0698', "j"}, LetterRuleRecord{0x90, u'\u06AF', "g"},
                           LetterRuleRecord{0xC9, u'\u0629', "h"}})
                t.push_back(r);
        }
    }
    if (farsi) // Farsi's own yeh, which code page 1256 lacks, reads as the Arabic one
        t.push_back({0, u'\u06CC', "y"});
    if (pashto) {
        for (const auto& r : kPashtoOnly)
            t.push_back(r);
        t.push_back({0xAA, u'\u06BE', "h"});
        t.push_back({0xC0, u'\u06C1', "$h"});
        t.push_back({0, u'\u06C0', "eh"});
    }
    if (col == A2 || farsi || pashto)
        add_digits(t);
    t.push_back({0, 0, nullptr});
    return t;
}

const LetterRuleRecord kTurkish[] = {
    {0xFE, u'\u015F', "s"}, {0xDE, u'\u015E', "S"}, {0xE7, u'\u00E7', "c"}, {0xC7, u'\u00C7', "C"},
    {0xF0, u'\u011F', "g"}, {0xD0, u'\u011E', "G"}, {0xF6, u'\u00F6', "o"}, {0xD6, u'\u00D6', "O"},
    {0xFC, u'\u00FC', "u"}, {0xDC, u'\u00DC', "U"}, {0xE2, u'\u00E2', "a"}, {0xC2, u'\u00C2', "A"},
    {0xFD, u'\u0131', "i"}, {0xDD, u'\u0130', "I"}, {0, 0, nullptr},
};

// Urdu: the Arabic letters with Urdu's values and the letters Urdu adds (ٹ ڈ ڑ ں ھ ہ ی ے). Short
// vowels are not written, so a word comes out as its letters sound; a final ہ is a vowel (نادیہ
// Nadia), ی and و are vowels inside a word and consonants at its start.
const LetterRuleRecord kUrdu[] = {
    {0xC7, u'\u0627', "a"},
    {0xC2, u'\u0622', "a"},
    {0xC3, u'\u0623', "a"},
    {0xC5, u'\u0625', "i"},
    {0xC8, u'\u0628', "b"},
    {0x81, u'\u067E', "p"},
    {0xCA, u'\u062A', "t"},
    {0x8A, u'\u0679', "t"},
    {0xCB, u'\u062B', "s"},
    {0xCC, u'\u062C', "j"},
    {0x8D, u'\u0686', "ch"},
    {0xCD, u'\u062D', "h"},
    {0xCE, u'\u062E', "kh"},
    {0xCF, u'\u062F', "d"},
    {0x8F, u'\u0688', "d"},
    {0xD0, u'\u0630', "z"},
    {0xD1, u'\u0631', "r"},
    {0x9A, u'\u0691', "r"},
    {0xD2, u'\u0632', "z"},
    {0x8E, u'\u0698', "zh"},
    {0xD3, u'\u0633', "s"},
    {0xD4, u'\u0634', "sh"},
    {0xD5, u'\u0635', "s"},
    {0xD6, u'\u0636', "z"},
    {0xD8, u'\u0637', "t"},
    {0xD9, u'\u0638', "z"},
    {0xDA, u'\u0639', "^a|!!"},
    {0xDB, u'\u063A', "gh"},
    {0xDD, u'\u0641', "f"},
    {0xDE, u'\u0642', "q"},
    {0x98, u'\u06A9', "k"},
    {0xDF, u'\u0643', "k"},
    {0x90, u'\u06AF', "g"},
    {0xE1, u'\u0644', "l"},
    {0xE3, u'\u0645', "m"},
    {0xE4, u'\u0646', "n"},
    {0x9F, u'\u06BA', "n"},
    {0xE6, u'\u0648', "^w|>ا~w|o"},
    {0xAA, u'\u06BE', "h"},
    {0xC0, u'\u06C1', "$a|h"},
    {0xE5, u'\u0647', "$a|h"},
    {0xC9, u'\u0629', "a"},
    {0xED, u'\u064A', "^y|>ا~y|>و~y|i"},
    {0xEC, u'\u0649', "a"},
    {0xFF, u'\u06D2', "e"},
    {0xC6, u'\u0626', "i"},
    {0xC4, u'\u0624', "o"},
    {0xC1, u'\u0621', "!!"},
    {0xF3, u'\u064E', "a"},
    {0xF5, u'\u064F', "u"},
    {0xF6, u'\u0650', "i"},
    {0xFA, u'\u0652', "!!"},
    {0xF8, u'\u0651', "."},
    {0, u'\u06CC', "^y|>ا~y|>و~y|i"},
    {0, u'\u06D3', "e"},
    {0, u'\u06C2', "a"},
    {0, u'\u06C3', "t"},
    {0, u'\u0670', "a"},
    {0, u'\u06F0', "0"},
    {0, u'\u06F1', "1"},
    {0, u'\u06F2', "2"},
    {0, u'\u06F3', "3"},
    {0, u'\u06F4', "4"},
    {0, u'\u06F5', "5"},
    {0, u'\u06F6', "6"},
    {0, u'\u06F7', "7"},
    {0, u'\u06F8', "8"},
    {0, u'\u06F9', "9"},
    {0, 0, nullptr},
};
} // namespace

const RomanizationScheme* RomanizationSchemeTable()
{
    static const std::vector<LetterRuleRecord> a0 = build_arabic(A0), a1 = build_arabic(A1),
                                               a2 = build_arabic(A2), a3 = build_arabic(A3),
                                               fa = build_arabic(FA), ps = build_arabic(PS);
    static const RomanizationScheme table[] = {
        {1, 2, a2.data(), nullptr, 1256},       {1, 3, a3.data(), nullptr, 65001},
        {1, 1, a1.data(), nullptr, 1256},       {1, 0, a0.data(), nullptr, 1256},
        {41, 0, fa.data(), nullptr, 1256},      {99, 0, ps.data(), nullptr, 1200},
        {31, 0, kTurkish, nullptr, 1254},       {32, 0, kUrdu, nullptr, 1256},
        {18, 0, nullptr, RomanizeHangul, 1200}, {0, 0, nullptr, nullptr, 0},
    };
    return table;
}
