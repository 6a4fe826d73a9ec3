#include "manager/text/urdu_spelling.h"

#include <unordered_map>

#include "platform/utf8.h"

namespace kvtext
{

namespace
{

// Bytes that are no UTF-8 travel as U+DC80 to U+DCFF (a lone surrogate, which no UTF-8 decodes
// to) and are written back as the byte they were.
constexpr char32_t kRawByte = 0xDC00;

std::u32string Decode(const std::string& s, size_t from, size_t to)
{
    std::u32string out;
    out.reserve(to - from);
    const auto* u = reinterpret_cast<const unsigned char*>(s.data());
    for (size_t i = from; i < to;) {
        const plat::utf8::Char c = plat::utf8::next(u + i, to - i);
        if (c.kind == plat::utf8::Char::ok)
            out.push_back(c.value);
        else // the converter after this pass replaces them and counts them
            for (size_t k = 0; k < c.length; ++k)
                out.push_back(kRawByte | u[i + k]);
        i += c.length;
    }
    return out;
}

void Encode(const std::u32string& text, std::string& out)
{
    for (char32_t c : text) {
        if (c >= kRawByte + 0x80 && c <= kRawByte + 0xFF) {
            out.push_back(char(c & 0xFF));
        } else if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | c >> 6));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | c >> 12));
            out.push_back(char(0x80 | (c >> 6 & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | c >> 18));
            out.push_back(char(0x80 | (c >> 12 & 0x3F)));
            out.push_back(char(0x80 | (c >> 6 & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
}

constexpr char32_t kTatweel = 0x0640, kHamzaAbove = 0x0654, kZwnj = 0x200C, kZwj = 0x200D;
constexpr char32_t kYeh = 0x06CC, kArabicYeh = 0x064A, kAlefMaksura = 0x0649, kYehHamza = 0x0626;
constexpr char32_t kYehBarree = 0x06D2, kYehBarreeHamza = 0x06D3, kWaw = 0x0648, kWawHamza = 0x0624;
constexpr char32_t kAlef = 0x0627, kAlefHamza = 0x0623, kHehGoal = 0x06C1, kHehGoalHamza = 0x06C2;
constexpr char32_t kHehYeh = 0x06C0, kArabicHeh = 0x0647, kAe = 0x06D5, kDoChashmi = 0x06BE;
constexpr char32_t kArabicKaf = 0x0643, kKeheh = 0x06A9, kMaddaAbove = 0x0653, kAlefMadda = 0x0622;

// A letter or mark of a word in Arabic script; the Arabic and Urdu punctuation and digits are not.
bool WordChar(char32_t c)
{
    return (c >= 0x0621 && c <= 0x065F) || c == 0x0670 || (c >= 0x0671 && c <= 0x06D3) || c == kAe ||
           (c >= 0x0750 && c <= 0x077F) || c == kZwnj || c == kZwj;
}

bool Mark(char32_t c)
{
    return (c >= 0x064B && c <= 0x0652) || c == 0x0670;
}

// Letters that Arabic and Persian do not write: a line holding one is Urdu.
bool UrduOnly(char32_t c)
{
    switch (c) {
    case 0x0679: // ٹ
    case 0x0688: // ڈ
    case 0x0691: // ڑ
    case 0x06BA: // ں
    case kDoChashmi:
    case kHehGoal:
    case kHehGoalHamza:
    case kYehBarree:
    case kYehBarreeHamza:
    case 0x06D4: // ۔
        return true;
    default:
        return false;
    }
}

// The consonants an h after them makes aspirated (بھ, کھ, ڑھ): there ھ is a letter of its own, and
// an Arabic ه may stand for it or for ہ.
bool Aspirable(char32_t c)
{
    switch (c) {
    case 0x0628: // ب
    case 0x067E: // پ
    case 0x062A: // ت
    case 0x0679: // ٹ
    case 0x062C: // ج
    case 0x0686: // چ
    case 0x062F: // د
    case 0x0688: // ڈ
    case 0x0691: // ڑ
    case kKeheh:
    case 0x06AF: // گ
    case 0x0644: // ل
    case 0x0645: // م
    case 0x0646: // ن
        return true;
    default:
        return false;
    }
}

// Whole words spelt another way than the dictionary's, after the letters are brought in (ی for ي
// and ى, ک for ك, ہ for a ه or ھ that is no aspiration).
const char* const kWords[][2] = {
    // The hamza the standard leaves out after ی, and ئ where it writes ی.
    {"چاہئے", "چاہیے"},
    {"چاہیئے", "چاہیے"},
    {"چاہئیے", "چاہیے"},
    {"لئے", "لیے"},
    {"لیئے", "لیے"},
    {"دئے", "دیے"},
    {"دیئے", "دیے"},
    {"کئے", "کیے"},
    {"کیئے", "کیے"},
    {"گیی", "گئی"},
    {"گیے", "گئے"},
    // For, written as one word.
    {"کیلئے", "کے لیے"},
    {"کیلیے", "کے لیے"},
    {"کیلیئے", "کے لیے"},
    {"کےلئے", "کے لیے"},
    {"کےلیے", "کے لیے"},
    {"اسلئے", "اس لیے"},
    {"اسلیے", "اس لیے"},
    // ھ where the standard writes ہ after a nasal.
    {"تمھارا", "تمہارا"},
    {"تمھاری", "تمہاری"},
    {"تمھارے", "تمہارے"},
    {"تمھیں", "تمہیں"},
    {"انھوں", "انہوں"},
    {"انھیں", "انہیں"},
    {"انھی", "انہی"},
    {"جنھوں", "جنہوں"},
    {"جنھیں", "جنہیں"},
    // An Arabic ه after a consonant is ہ in some words and ھ in others; these are the common ones.
    {"که", "کہ"},
    {"بهت", "بہت"},
    {"کهاں", "کہاں"},
    {"جهاں", "جہاں"},
    {"پهلے", "پہلے"},
    {"انهوں", "انہوں"},
    {"انهیں", "انہیں"},
    {"تمهارا", "تمہارا"},
    {"تمهاری", "تمہاری"},
    {"تمهارے", "تمہارے"},
    {"تمهیں", "تمہیں"},
    {"بهی", "بھی"},
    {"بهائی", "بھائی"},
    {"پهر", "پھر"},
    {"تها", "تھا"},
    {"تهی", "تھی"},
    {"تهے", "تھے"},
    {"تهیں", "تھیں"},
    {"مجهے", "مجھے"},
    {"تجهے", "تجھے"},
    {"کچه", "کچھ"},
    {"ساته", "ساتھ"},
    {"گهر", "گھر"},
};

const std::unordered_map<std::u32string, std::u32string>& Words()
{
    static const std::unordered_map<std::u32string, std::u32string> words = [] {
        std::unordered_map<std::u32string, std::u32string> m;
        for (const auto& w : kWords) {
            const std::string from = w[0], to = w[1];
            m.emplace(Decode(from, 0, from.size()), Decode(to, 0, to.size()));
        }
        return m;
    }();
    return words;
}

bool EndsWith(const std::u32string& w, std::u32string_view end)
{
    return w.size() >= end.size() && std::u32string_view(w).substr(w.size() - end.size()) == end;
}

// Endings of the polite imperative written with ئ: کیجئے, کیجیئے and رکھئے take the dictionary's
// یے; آیئے, سویئے its ئیے.
void PoliteEnding(std::u32string& w)
{
    struct Ending {
        std::u32string_view from, to;
        size_t stem; // letters that must stand before the ending
    };
    static constexpr Ending kEndings[] = {
        {U"\u062C\u06CC\u0626\u06D2", U"\u062C\u06CC\u06D2", 1}, // جیئے
        {U"\u062C\u0626\u06D2", U"\u062C\u06CC\u06D2", 1},       // جئے (جئے alone is a verb's own form)
        {U"\u06BE\u06CC\u0626\u06D2", U"\u06BE\u06CC\u06D2", 1}, // ھیئے
        {U"\u06BE\u0626\u06D2", U"\u06BE\u06CC\u06D2", 1},       // ھئے
        {U"\u0627\u06CC\u0626\u06D2", U"\u0627\u0626\u06CC\u06D2", 1}, // ایئے
        {U"\u0622\u06CC\u0626\u06D2", U"\u0622\u0626\u06CC\u06D2", 0}, // آیئے
        {U"\u0648\u06CC\u0626\u06D2", U"\u0648\u0626\u06CC\u06D2", 1}, // ویئے
        // ۓ after ئی (جائیۓ, لائیۓ), which the letters above made ئیئے: the page's ئیے.
        {U"\u0626\u06CC\u0626\u06D2", U"\u0626\u06CC\u06D2", 1}, // ئیئے
        // After any other consonant (سنیئے, چلیۓ): یے. پیئے and the like, with one letter before,
        // are other forms and stay.
        {U"\u06CC\u0626\u06D2", U"\u06CC\u06D2", 2}, // یئے
    };
    for (const Ending& e : kEndings)
        if (w.size() >= e.from.size() + e.stem && EndsWith(w, e.from)) {
            w.replace(w.size() - e.from.size(), e.from.size(), e.to);
            return;
        }
}

// The letters of one word of an Urdu line, then the word as a whole.
void Word(std::u32string& w)
{
    std::u32string out;
    out.reserve(w.size() + 1);
    auto before = [&out]() -> char32_t {
        for (size_t i = out.size(); i > 0; --i)
            if (!Mark(out[i - 1]))
                return out[i - 1];
        return 0;
    };
    for (char32_t c : w) {
        switch (c) {
        case kYehBarreeHamza:
            out += kYehHamza;
            out += kYehBarree;
            break;
        case kHamzaAbove: {
            // A hamza typed after its letter: the letter that carries it, as the page writes it.
            char32_t b = out.empty() ? 0 : out.back();
            if (b == kYehBarree)
                out.back() = kYehHamza, out += kYehBarree;
            else if (b == kYeh || b == kArabicYeh || b == kAlefMaksura)
                out.back() = kYehHamza;
            else if (b == kWaw)
                out.back() = kWawHamza;
            else if (b == kAlef)
                out.back() = kAlefHamza;
            else if (b == kHehGoal || b == kArabicHeh || b == kAe)
                out.back() = kHehGoal; // the hamza of the izafat, which the dictionary writes without
            else
                out += c;
            break;
        }
        case kMaddaAbove:
            // آ typed as alef and a madda of its own (آج as ا ٓ ج).
            if (!out.empty() && out.back() == kAlef)
                out.back() = kAlefMadda;
            else
                out += c;
            break;
        case kArabicYeh:
        case kAlefMaksura:
            out += kYeh;
            break;
        case kArabicKaf:
            out += kKeheh;
            break;
        case kAe:
        case kHehGoalHamza:
        case kHehYeh:
            out += kHehGoal;
            break;
        case kArabicHeh:
        case kDoChashmi:
            // No aspiration at the start of a word or after a vowel: there it is ہ (ھے, وھ, یه).
            out += Aspirable(before()) ? c : kHehGoal;
            break;
        default:
            out += c;
        }
    }
    const auto& words = Words();
    if (auto it = words.find(out); it != words.end())
        out = it->second;
    else
        PoliteEnding(out);
    w.swap(out);
}

void Line(std::u32string& line, bool urdu)
{
    for (char32_t c : line)
        urdu = urdu || UrduOnly(c);
    if (!urdu)
        return;
    // A tatweel only draws a letter longer, a joiner joins it: neither is part of the word. A
    // non-joiner between two letters keeps two words apart as a blank does.
    std::u32string t;
    t.reserve(line.size());
    for (size_t i = 0; i < line.size(); ++i) {
        const char32_t c = line[i];
        if (c == kTatweel || c == kZwj)
            continue;
        if (c == kZwnj) {
            if (!t.empty() && WordChar(t.back()) && i + 1 < line.size() && WordChar(line[i + 1]) &&
                line[i + 1] != kZwnj && line[i + 1] != kZwj && line[i + 1] != kTatweel)
                t += U' ';
            continue;
        }
        t += c;
    }
    std::u32string out;
    out.reserve(t.size() + 8);
    size_t i = 0;
    while (i < t.size()) {
        if (!WordChar(t[i])) {
            out += t[i++];
            continue;
        }
        size_t j = i;
        while (j < t.size() && WordChar(t[j]))
            ++j;
        std::u32string w = t.substr(i, j - i);
        Word(w);
        out += w;
        i = j;
    }
    line.swap(out);
}

} // namespace

void StandardUrduSpelling(std::string& utf8)
{
    std::string out;
    out.reserve(utf8.size() + 16);
    size_t from = 0;
    while (from < utf8.size()) {
        size_t nl = utf8.find('\n', from);
        size_t to = nl == std::string::npos ? utf8.size() : nl + 1;
        std::u32string line = Decode(utf8, from, to);
        Line(line, false);
        Encode(line, out);
        from = to;
    }
    utf8.swap(out);
}

void StandardUrduWordSpelling(std::string& utf8)
{
    std::u32string text = Decode(utf8, 0, utf8.size());
    Line(text, true);
    std::string out;
    Encode(text, out);
    utf8.swap(out);
}

} // namespace kvtext
