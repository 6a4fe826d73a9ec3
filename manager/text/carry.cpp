#include "manager/text/carry.h"

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include <iconv.h>

#include "manager/text/charset.h"
#include "platform/codepage_bestfit.h"

namespace kvtext
{

namespace
{

constexpr const char* kScalars = "UCS-4LE";

// One character of a text: its bytes and its code point; `ok` false for bytes that are no
// character of the charset (they stay where they are).
struct Unit {
    size_t at, len;
    char32_t cp;
    bool ok;
};

bool IsUtf8(const char* charset)
{
    return EqualsNoCase(IconvCharsetName(charset ? charset : ""), "UTF-8");
}

// The UTF-8 character at p (at most n bytes): its length, 0 for bytes that are none.
size_t Utf8At(const unsigned char* p, size_t n, char32_t& cp)
{
    const unsigned char b = p[0];
    if (b < 0x80)
        return cp = b, 1;
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF)
        len = 2, cp = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF)
        len = 3, cp = b & 0x0F, lo = b == 0xE0 ? 0xA0 : lo, hi = b == 0xED ? 0x9F : hi;
    else if (b >= 0xF0 && b <= 0xF4)
        len = 4, cp = b & 0x07, lo = b == 0xF0 ? 0x90 : lo, hi = b == 0xF4 ? 0x8F : hi;
    else
        return 0;
    if (n < len)
        return 0;
    for (size_t i = 1; i < len; ++i) {
        if (p[i] < (i == 1 ? lo : 0x80) || p[i] > (i == 1 ? hi : 0xBF))
            return 0;
        cp = cp << 6 | (p[i] & 0x3F);
    }
    return len;
}

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | c >> 18);
        out += char(0x80 | (c >> 12 & 0x3F));
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

class Iconv
{
  public:
    Iconv(const char* to, const char* from) : cd_(OpenIconv(to, from)) {}
    ~Iconv()
    {
        if (cd_ != (iconv_t)-1)
            iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return cd_ != (iconv_t)-1; }
    iconv_t get() const { return cd_; }

  private:
    iconv_t cd_;
};

// The characters of bytes[from..] in charset, one by one; false when the charset is unknown.
bool Decode(const std::string& bytes, size_t from, const char* charset, std::vector<Unit>& units)
{
    units.clear();
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    if (IsUtf8(charset)) {
        for (size_t at = from; at < bytes.size();) {
            char32_t cp = 0;
            size_t len = Utf8At(b + at, bytes.size() - at, cp);
            units.push_back({at, len ? len : 1, len ? cp : b[at], len != 0});
            at += len ? len : 1;
        }
        return true;
    }
    Iconv cd(kScalars, charset);
    if (!cd.ok())
        return false;
    for (size_t at = from; at < bytes.size();) {
        char32_t cp = 0;
        char* ip = const_cast<char*>(bytes.data() + at);
        size_t il = bytes.size() - at;
        char* op = reinterpret_cast<char*>(&cp);
        size_t ol = sizeof cp;
        // Room for one character: iconv stops after it.
        size_t r = iconv(cd.get(), &ip, &il, &op, &ol);
        const size_t used = size_t(ip - (bytes.data() + at));
        if (used == 0 || (r == size_t(-1) && errno != E2BIG && ol != 0)) {
            units.push_back({at, 1, b[at], false});
            ++at;
            continue;
        }
        // Bytes that make no character (a mark of the byte order) stay as they are.
        units.push_back({at, used, cp, ol == 0});
        at += used;
    }
    return true;
}

// c in charset through cd, or '?' in it when it cannot hold c.
void Encode(iconv_t cd, bool utf8, char32_t c, std::string& out)
{
    if (utf8) {
        AppendUtf8(out, c);
        return;
    }
    for (char32_t t : {c, U'?'}) {
        char buf[16];
        char* ip = reinterpret_cast<char*>(&t);
        size_t il = sizeof t;
        char* op = buf;
        size_t ol = sizeof buf;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &ip, &il, &op, &ol) != size_t(-1) && il == 0) {
            out.append(buf, size_t(op - buf));
            return;
        }
    }
}

bool IsBlank(char32_t c)
{
    return c == U' ' || c == U'\t' || c == 0x00A0;
}

bool IsAsciiAlnum(char32_t c)
{
    return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

// Letters of the Latin, Greek and Cyrillic scripts, digits, combining marks and the joiner of emoji:
// they stay with a carried character of their word.
bool JoinsCarried(char32_t c)
{
    return IsAsciiAlnum(c) || (c >= 0x00C0 && c <= 0x052F && c != 0x00D7 && c != 0x00F7) ||
           (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1EFF) || (c >= 0x20D0 && c <= 0x20FF) ||
           c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F);
}

constexpr char32_t kAlef = 0x0627, kMaddaAbove = 0x0653;

// A letter or vowel mark of Arabic script, in its plain or its presentation form; the signs,
// honorifics and ligatures of whole words that stand beside a word are not.
bool ArabicWordChar(char32_t c)
{
    return (c >= 0x0620 && c <= 0x065F) || (c >= 0x066E && c <= 0x06D3) || c == 0x06D5 ||
           (c >= 0x06EE && c <= 0x06EF) || (c >= 0x06FA && c <= 0x06FC) || c == 0x06FF ||
           (c >= 0x0750 && c <= 0x077F) || (c >= 0x08A0 && c <= 0x08C9) || (c >= 0xFB50 && c <= 0xFDC7) ||
           (c >= 0xFE70 && c <= 0xFEFC);
}

// A mark that sits on the letter before it.
bool IsCombiningMark(char32_t c)
{
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0610 && c <= 0x061A) || (c >= 0x064B && c <= 0x065F) ||
           c == 0x0670 || (c >= 0x06D6 && c <= 0x06DC) || (c >= 0x06DF && c <= 0x06E4) || c == 0x06E7 ||
           c == 0x06E8 || (c >= 0x06EA && c <= 0x06ED) || (c >= 0x08CA && c <= 0x08FF && c != 0x08E2) ||
           (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
           (c >= 0xFE20 && c <= 0xFE2F);
}

bool IsPunctuation(char32_t c)
{
    return (c < 0x80 && !IsAsciiAlnum(c)) || c == 0x060C || c == 0x061B || c == 0x061F || c == 0x06D4 ||
           c == 0x00AB || c == 0x00BB || (c >= 0x2010 && c <= 0x205F);
}

// A letter or digit: what a sentence is made of.
bool IsContent(char32_t c)
{
    return !IsBlank(c) && !IsPunctuation(c) && c >= U'0';
}

bool IsEndMark(char32_t c)
{
    return c == U'.' || c == U'!' || c == U'?' || c == 0x06D4 || c == 0x061F || c == 0x2026;
}

bool IsCloser(char32_t c)
{
    return c == U'"' || c == U'\'' || c == U')' || c == U']' || c == 0x2019 || c == 0x201D || c == 0x00BB;
}

// The sentence ends in cps[from, to): each is a group of end marks (not a full stop inside a number
// or an address) and the quotes or brackets it closes; `ends` receives where each group stops.
template <class Get> void SentenceEnds(size_t from, size_t to, Get cp, std::vector<size_t>& ends)
{
    ends.clear();
    for (size_t i = from; i < to;) {
        if (!IsEndMark(cp(i))) {
            ++i;
            continue;
        }
        size_t j = i;
        bool stops = false;
        while (j < to && IsEndMark(cp(j))) {
            stops = stops || cp(j) != U'.';
            ++j;
        }
        if (!stops && j < to && IsContent(cp(j))) { // 3.5, www.example.com
            i = j;
            continue;
        }
        while (j < to && IsCloser(cp(j)))
            ++j;
        ends.push_back(j);
        i = j;
    }
}

// A digit of any of the scripts the road reads, as the ASCII digit the translation writes; 0 for
// any other character.
char32_t AsciiDigit(char32_t c)
{
    if (c >= U'0' && c <= U'9')
        return c;
    for (char32_t zero : {char32_t(0x0660), char32_t(0x06F0), char32_t(0x0966)})
        if (c >= zero && c <= zero + 9)
            return U'0' + (c - zero);
    return 0;
}

// The number that starts (forward) or ends (backward) at index i of the units: digits with single
// ',' or '.' between them, as ASCII digits.
template <class Get> std::u32string AmountAt(size_t i, size_t from, size_t to, bool forward, Get cp)
{
    std::u32string amount;
    auto grouping = [](char32_t c) { return c == U',' || c == U'.' || c == 0x066B || c == 0x066C; };
    for (size_t k = i; k >= from && k < to; k = forward ? k + 1 : k - 1) {
        const char32_t d = AsciiDigit(cp(k));
        const size_t next = forward ? k + 1 : k - 1;
        if (d)
            amount += d;
        else if (!amount.empty() && grouping(cp(k)) && next >= from && next < to && AsciiDigit(cp(next)))
            amount += cp(k) == 0x066B ? U'.' : cp(k) == 0x066C ? U',' : cp(k);
        else
            break;
        if (k == 0)
            break;
    }
    if (!forward)
        std::reverse(amount.begin(), amount.end());
    return amount;
}

// Where in cps[from, to) the number `amount` stands whole (no digit beside it); `to` when nowhere.
template <class Get> size_t FindAmount(const std::u32string& amount, size_t from, size_t to, Get cp)
{
    for (size_t i = from; i + amount.size() <= to; ++i) {
        if (i > from && AsciiDigit(cp(i - 1)))
            continue;
        size_t k = 0;
        while (k < amount.size() && cp(i + k) == amount[k])
            ++k;
        if (k == amount.size() && !(i + k < to && AsciiDigit(cp(i + k))))
            return i;
    }
    return to;
}

// Whether the engine's page holds c, itself or through its stand-in.
class PageHolds
{
  public:
    explicit PageHolds(const char* engineCharset)
        : encode_(engineCharset, kScalars), page_(WindowsCodePageFromCharset(engineCharset))
    {
    }
    bool ok() const { return encode_.ok(); }
    bool operator()(char32_t c)
    {
        if (c < 0x80)
            return true;
        auto [it, fresh] = known_.try_emplace(c, false);
        if (!fresh)
            return it->second;
        if (page_ && c <= 0xFFFF && plat::best_fit(page_, char16_t(c)) != c)
            return it->second = true;
        char32_t t = c;
        char buf[16];
        char* ip = reinterpret_cast<char*>(&t);
        size_t il = sizeof t;
        char* op = buf;
        size_t ol = sizeof buf;
        iconv(encode_.get(), nullptr, nullptr, nullptr, nullptr);
        return it->second = iconv(encode_.get(), &ip, &il, &op, &ol) != size_t(-1) && il == 0;
    }

  private:
    Iconv encode_;
    unsigned page_;
    std::unordered_map<char32_t, bool> known_;
};

} // namespace

bool CarriedText::Lift(std::string& bytes, const char* charset, const char* engineCharset)
{
    runs_.clear();
    if (!charset || !engineCharset || EqualsNoCase(charset, engineCharset))
        return true;
    PageHolds holds(engineCharset);
    if (!holds.ok())
        return false;
    const SignatureRow* sig =
        FindSignature(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    const size_t start = sig ? size_t(sig->length) : 0;
    std::vector<Unit> u;
    if (!Decode(bytes, start, charset, u))
        return false;
    bool any = false;
    std::vector<char> carried(u.size());
    for (size_t i = 0; i < u.size(); ++i) {
        // A madda typed after alef is آ, which the road's spelling writes before the engine reads it.
        carried[i] = u[i].ok && !holds(u[i].cp) &&
                     !(u[i].cp == kMaddaAbove && i > 0 && u[i - 1].ok && u[i - 1].cp == kAlef);
        any = any || carried[i];
    }
    if (!any)
        return true;

    std::string blank;
    if (IsUtf8(charset)) {
        blank = " ";
    } else {
        Iconv enc(charset, kScalars);
        if (!enc.ok())
            return false;
        Encode(enc.get(), false, U' ', blank);
    }
    auto cp = [&](size_t i) { return u[i].ok ? u[i].cp : char32_t(0xFFFD); };

    std::string out(bytes, 0, start);
    size_t line = 0;
    for (size_t from = 0; from <= u.size();) {
        size_t lineEnd = from;
        while (lineEnd < u.size() && cp(lineEnd) != U'\n')
            ++lineEnd;
        size_t n = lineEnd;
        if (n > from && cp(n - 1) == U'\r')
            --n;
        // The line as the engine reads it (its characters, for the places of the runs).
        std::u32string kept;
        size_t cursor = from;
        std::vector<std::pair<Run, size_t>> lifted; // a run and where it stood in `kept`
        auto keep = [&](size_t to) {
            for (; cursor < to; ++cursor) {
                out.append(bytes, u[cursor].at, u[cursor].len);
                kept += cp(cursor);
            }
        };
        for (size_t i = from; i < n; ++i) {
            if (!carried[i])
                continue;
            // A letter of Arabic script the page lacks (a Sindhi or Pashto letter, a presentation
            // form) goes with the letters of its word; a sign or honorific beside a word goes alone.
            // An amount beside a currency sign (₹50) stays in its sentence.
            const bool arabicWord = ArabicWordChar(u[i].cp) && (u[i].cp < 0x064B || u[i].cp > 0x065F);
            const bool currency = u[i].cp >= 0x20A0 && u[i].cp <= 0x20CF;
            auto joins = [&](size_t k) {
                if (!u[k].ok)
                    return false;
                const char32_t c = u[k].cp;
                return (JoinsCarried(c) && !(currency && c >= U'0' && c <= U'9')) ||
                       (arabicWord && ArabicWordChar(c));
            };
            size_t a = i;
            while (a > cursor && joins(a - 1))
                --a;
            size_t b = i + 1;
            for (;;) {
                while (b < n && (carried[b] || joins(b)))
                    ++b;
                // Words of carried characters after blanks go with it.
                size_t j = b;
                while (j < n && IsBlank(cp(j)))
                    ++j;
                size_t k = j;
                bool more = false;
                for (; k < n && (carried[k] || joins(k)); ++k)
                    more = more || carried[k];
                if (j == b || !more)
                    break;
                b = k;
            }
            Run run;
            run.line = line;
            run.blankBefore = a > from && IsBlank(cp(a - 1));
            run.blankAfter = b < n && IsBlank(cp(b));
            for (size_t k = a; k < b; ++k)
                run.text += cp(k);
            if (currency && b == i + 1) { // ₹50, ₹ 50, 50₹
                size_t after = b, before = a;
                while (after < n && IsBlank(cp(after)) && after < b + 1)
                    ++after;
                while (before > from && IsBlank(cp(before - 1)) && before + 1 > a)
                    --before;
                run.amount = AmountAt(after, from, n, true, cp);
                run.signFirst = !run.amount.empty();
                if (run.amount.empty() && before > from)
                    run.amount = AmountAt(before - 1, from, n, false, cp);
            }
            keep(a);
            // The blank that set the run apart goes with it, unless it is all that keeps two words
            // apart ("لڑکا 😀کتاب"): then it stays for them.
            const bool wordAfter = b < n && IsContent(cp(b));
            const bool wordBefore = a > from && IsContent(cp(a - 1));
            if (run.blankBefore && cursor == a && !kept.empty() && IsBlank(kept.back()) &&
                (run.blankAfter || !wordAfter)) {
                out.resize(out.size() - u[a - 1].len);
                kept.pop_back();
                cursor = b;
            } else if (run.blankAfter && (run.blankBefore || !wordBefore)) {
                cursor = b + 1;
            } else if (run.blankBefore || run.blankAfter) {
                cursor = b;
            } else {
                cursor = b;
                // Two words the run stood between stay two words; a mark taken from inside a word
                // leaves it one.
                if (a > from && b < n && IsContent(cp(a - 1)) && IsContent(cp(b)) &&
                    !std::all_of(run.text.begin(), run.text.end(), IsCombiningMark)) {
                    out += blank;
                    kept += U' ';
                }
            }
            lifted.emplace_back(std::move(run), kept.size());
            i = b - 1;
        }
        keep(lineEnd < u.size() ? lineEnd + 1 : lineEnd);

        std::vector<size_t> ends;
        for (auto& [run, at] : lifted) {
            const bool before = std::any_of(kept.begin(), kept.begin() + long(at), IsContent);
            const bool after = std::any_of(kept.begin() + long(at), kept.end(), IsContent);
            if (!before) {
                run.place = Place::LineStart;
            } else if (!after) {
                run.place = Place::LineEnd;
            } else {
                SentenceEnds(
                    0, at, [&](size_t k) { return kept[k]; }, ends);
                const size_t last = ends.empty() ? 0 : ends.back();
                const bool inside =
                    std::any_of(kept.begin() + long(last), kept.begin() + long(at), IsContent);
                run.place = Place::AfterSentence;
                run.sentence = ends.size() + (inside ? 1 : 0);
            }
            runs_.push_back(std::move(run));
        }
        ++line;
        from = lineEnd + 1;
    }
    bytes.swap(out);
    return true;
}

void CarriedText::PutBack(std::string& bytes, const char* charset) const
{
    if (runs_.empty())
        return;
    const SignatureRow* sig =
        FindSignature(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    const size_t start = sig ? size_t(sig->length) : 0;
    std::vector<Unit> u;
    if (!Decode(bytes, start, charset, u))
        return;
    const bool utf8 = IsUtf8(charset);
    Iconv enc(charset, kScalars);
    if (!utf8 && !enc.ok())
        return;
    auto encode = [&](const std::u32string& text) {
        std::string s;
        for (char32_t c : text)
            Encode(enc.get(), utf8, c, s);
        return s;
    };
    auto cp = [&](size_t i) { return u[i].ok ? u[i].cp : char32_t(0xFFFD); };

    // Insertions before a unit, in the order of the runs; runs of lines the translation lacks
    // come after its end.
    struct Insert {
        size_t at;
        std::string text;
    };
    std::vector<Insert> inserts;
    std::vector<size_t> ends;
    size_t line = 0, from = 0;
    auto next = runs_.begin();
    for (; next != runs_.end() && from < u.size(); ++line) {
        size_t lineEnd = from;
        while (lineEnd < u.size() && cp(lineEnd) != U'\n')
            ++lineEnd;
        size_t last = lineEnd;
        while (last > from && (IsBlank(cp(last - 1)) || cp(last - 1) == U'\r'))
            --last;
        for (; next != runs_.end() && next->line == line; ++next) {
            const Run& r = *next;
            std::string text = encode(r.text);
            size_t at = last;
            if (r.place == Place::LineStart) {
                at = from;
                if (r.blankAfter && last != from)
                    text += encode(U" ");
            } else if (r.place == Place::AfterSentence) {
                SentenceEnds(from, last, cp, ends);
                if (r.sentence >= 1 && r.sentence <= ends.size())
                    at = ends[r.sentence - 1];
            }
            // A currency sign goes beside its amount, in its sentence if it is there.
            if (!r.amount.empty()) {
                size_t begin = from, end = last;
                if (r.place == Place::AfterSentence) {
                    SentenceEnds(from, last, cp, ends);
                    if (r.sentence >= 2 && r.sentence - 2 < ends.size())
                        begin = ends[r.sentence - 2];
                    if (r.sentence >= 1 && r.sentence <= ends.size())
                        end = ends[r.sentence - 1];
                }
                size_t found = FindAmount(r.amount, begin, end, cp);
                if (found == end)
                    found = FindAmount(r.amount, from, last, cp);
                if (found < last) {
                    const std::string sign = encode(r.text);
                    const std::string blank = encode(U" ");
                    if (r.signFirst)
                        inserts.push_back({found, sign + (r.blankAfter ? blank : std::string())});
                    else
                        inserts.push_back(
                            {found + r.amount.size(), (r.blankBefore ? blank : std::string()) + sign});
                    continue;
                }
            }
            if (at != from && r.blankBefore)
                text = encode(U" ") + text;
            inserts.push_back({at, std::move(text)});
        }
        from = lineEnd + 1;
    }
    std::stable_sort(inserts.begin(), inserts.end(),
                     [](const Insert& a, const Insert& b) { return a.at < b.at; });
    std::string out(bytes, 0, start);
    out.reserve(bytes.size() + 64);
    size_t k = 0;
    for (size_t i = 0; i <= u.size(); ++i) {
        for (; k < inserts.size() && inserts[k].at == i; ++k)
            out += inserts[k].text;
        if (i < u.size())
            out.append(bytes, u[i].at, u[i].len);
    }
    if (next != runs_.end()) {
        const std::string nl = encode(U"\n");
        if (!u.empty() && cp(u.size() - 1) != U'\n')
            out += nl;
        bool started = false; // line `line` holds a run already
        for (; next != runs_.end(); ++next) {
            for (; line < next->line; ++line, started = false)
                out += nl;
            if (started)
                out += encode(U" ");
            out += encode(next->text);
            started = true;
        }
    }
    bytes.swap(out);
}

} // namespace kvtext
