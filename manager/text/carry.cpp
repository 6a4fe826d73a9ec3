#include "manager/text/carry.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <unistd.h>
#include <unordered_map>

#include <iconv.h>

#include "manager/text/charset.h"
#include "platform/codepage_bestfit.h"
#include "platform/utf8.h"
#include "platform/files.h"

namespace kvtext
{

namespace
{

constexpr const char* kScalars = "UCS-4LE";
// A line longer than this is taken a piece at a time, cut after a blank.
constexpr size_t kPiece = 64 << 10;
// The bytes of runs held in memory before they wait in the folder's file.
constexpr size_t kRunsInMemory = 256 << 10;

// One unit of a text: its bytes and its code point. `ok`: a character; `bad`: bytes that are no
// character of the charset (they go round the engine as U+FFFD); neither: bytes that make no
// character, such as a mark of the byte order (they stay where they are).
struct Unit {
    size_t at, len;
    char32_t cp;
    bool ok, bad;
};

bool IsUtf8(const char* charset)
{
    return EqualsNoCase(IconvCharsetName(charset ? charset : ""), "UTF-8");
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

// The units of a charset's bytes, one at a time. A unit that is no character is one `bad` unit:
// in UTF-8 the longest start of a sequence that cannot go on, in UTF-16 or UTF-32 one code unit (a
// lone surrogate), else a byte; the text after it decodes as it would without it.
class Decoder
{
  public:
    bool Open(const char* charset)
    {
        utf8_ = IsUtf8(charset);
        if (utf8_)
            return true;
        const std::string name = IconvCharsetName(charset ? charset : "");
        unit_ = StartsWithNoCase(name, "UTF-16") || StartsWithNoCase(name, "UCS-2")   ? 2
                : StartsWithNoCase(name, "UTF-32") || StartsWithNoCase(name, "UCS-4") ? 4
                                                                                      : 1;
        cd_ = std::make_unique<Iconv>(kScalars, charset);
        return cd_->ok();
    }

    // The unit at p (n > 0 bytes) into u (its length and code point); false when the bytes may be
    // the start of a character that more bytes complete (never `atEnd`, when none follow).
    bool Next(const unsigned char* p, size_t n, bool atEnd, Unit& u) const
    {
        auto unit = [&u](size_t len, char32_t cp, bool ok, bool bad) {
            u.len = len, u.cp = cp, u.ok = ok, u.bad = bad;
            return true;
        };
        auto bad = [&](size_t len) { return unit(len, 0xFFFD, false, true); };
        if (utf8_) {
            const plat::utf8::Char c = plat::utf8::next(p, n);
            if (c.kind == plat::utf8::Char::cut)
                return atEnd ? bad(c.length) : false;
            if (c.kind == plat::utf8::Char::bad)
                return bad(c.length);
            return unit(c.length, c.value, true, false);
        }
        char32_t cp = 0;
        char* ip = reinterpret_cast<char*>(const_cast<unsigned char*>(p));
        size_t il = n;
        char* op = reinterpret_cast<char*>(&cp);
        size_t ol = sizeof cp;
        // Room for one character: iconv stops after it.
        const size_t r = iconv(cd_->get(), &ip, &il, &op, &ol);
        const int err = r == size_t(-1) ? errno : 0;
        const size_t used = n - il;
        if (ol == 0)
            return unit(used, cp, true, false);
        if (used > 0)
            return unit(used, 0, false, false);
        if (err == EINVAL)
            return atEnd ? bad(n) : false;
        return bad(std::min(unit_, n));
    }

  private:
    bool utf8_ = false;
    size_t unit_ = 1;
    std::unique_ptr<Iconv> cd_;
};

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

struct CarriedText::Lifting {
    Decoder dec;
    std::unique_ptr<PageHolds> holds;
    std::string blank;
    bool signatureSeen = false;
    std::string bytes;   // what came and is not lifted yet
    std::vector<Unit> u; // the units of `bytes` decoded so far
    size_t decoded = 0;  // the bytes they span
    std::vector<char> carried;
    size_t line = 0;
    // A long line taken in pieces: its sentence ends before this piece, whether it held a letter or
    // digit, and whether one stood after its last sentence end.
    size_t sentences = 0;
    bool content = false, open = false;

    char32_t cp(size_t i) const { return u[i].ok ? u[i].cp : char32_t(0xFFFD); }
    void Line(CarriedText& owner, size_t from, size_t lineEnd, bool newline, bool done, std::string& out);
};

// The units [from, lineEnd) of a line, its line end after them when `newline`; `done`: the line ends
// here (else more of it follows in a later piece).
void CarriedText::Lifting::Line(CarriedText& owner, size_t from, size_t lineEnd, bool newline, bool done,
                                std::string& out)
{
    size_t n = lineEnd;
    if (done && n > from && cp(n - 1) == U'\r')
        --n;
    bool any = false;
    for (size_t i = from; i < n; ++i) {
        // A madda typed after alef is آ, which the road's spelling writes before the engine reads it.
        carried[i] =
            u[i].bad || (u[i].ok && !(*holds)(u[i].cp) &&
                         !(u[i].cp == kMaddaAbove && i > from && u[i - 1].ok && u[i - 1].cp == kAlef));
        any = any || carried[i];
    }
    const size_t stop = newline ? lineEnd + 1 : lineEnd;
    if (!any) {
        if (stop > from) {
            const size_t to = stop < u.size() ? u[stop].at : decoded;
            out.append(bytes, u[from].at, to - u[from].at);
        }
        if (!done) {
            std::vector<size_t> ends;
            SentenceEnds(
                from, lineEnd, [&](size_t k) { return cp(k); }, ends);
            const size_t last = ends.empty() ? from : ends.back();
            const bool contentAfter = std::any_of(u.begin() + long(last), u.begin() + long(lineEnd),
                                                  [](const Unit& x) { return x.ok && IsContent(x.cp); });
            sentences += ends.size();
            open = ends.empty() ? open || contentAfter : contentAfter;
            content = content || std::any_of(u.begin() + long(from), u.begin() + long(lineEnd),
                                             [](const Unit& x) { return x.ok && IsContent(x.cp); });
        } else {
            sentences = 0, content = open = false;
            ++line;
        }
        return;
    }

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
        for (size_t k = a; k < b; ++k) {
            run.text += cp(k);
            owner.invalid_ += u[k].bad ? 1 : 0;
        }
        if (currency && b == i + 1) { // ₹50, ₹ 50, 50₹
            auto get = [&](size_t k) { return cp(k); };
            const size_t after = b < n && IsBlank(cp(b)) ? b + 1 : b;
            const size_t before = a > from && IsBlank(cp(a - 1)) ? a - 1 : a;
            run.amount = AmountAt(after, from, n, true, get);
            run.signFirst = !run.amount.empty();
            if (run.amount.empty() && before > from)
                run.amount = AmountAt(before - 1, from, n, false, get);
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
    keep(stop);

    std::vector<size_t> ends;
    // Where the line's letters and digits start and end in `kept`.
    const size_t firstContent = size_t(std::find_if(kept.begin(), kept.end(), IsContent) - kept.begin());
    const size_t endContent = size_t(kept.rend() - std::find_if(kept.rbegin(), kept.rend(), IsContent));
    for (auto& [run, at] : lifted) {
        // A piece of a long line: what comes later in the line is not known yet, so a run after
        // the piece's last word goes after its sentence.
        const bool before = content || firstContent < at;
        const bool after = !done || endContent > at;
        if (!before) {
            run.place = Place::LineStart;
        } else if (!after) {
            run.place = Place::LineEnd;
        } else {
            SentenceEnds(
                0, at, [&](size_t k) { return kept[k]; }, ends);
            const size_t last = ends.empty() ? 0 : ends.back();
            const bool inside = std::any_of(kept.begin() + long(last), kept.begin() + long(at), IsContent) ||
                                (ends.empty() && open);
            run.place = Place::AfterSentence;
            run.sentence = sentences + ends.size() + (inside ? 1 : 0);
        }
        owner.Store(std::move(run));
    }
    if (done) {
        sentences = 0, content = open = false;
        ++line;
        return;
    }
    SentenceEnds(
        0, kept.size(), [&](size_t k) { return kept[k]; }, ends);
    const size_t last = ends.empty() ? 0 : ends.back();
    const bool contentAfter = std::any_of(kept.begin() + long(last), kept.end(), IsContent);
    sentences += ends.size();
    open = ends.empty() ? open || contentAfter : contentAfter;
    content = content || std::any_of(kept.begin(), kept.end(), IsContent);
}

struct CarriedText::PuttingBack {
    Decoder dec;
    std::unique_ptr<Iconv> enc;
    bool utf8 = false;
    bool signatureSeen = false;
    std::string bytes;
    std::vector<Unit> u;
    size_t decoded = 0;
    size_t line = 0;
    size_t sentences = 0; // sentence ends of the earlier pieces of a long line
    Run next;             // the next run to put back
    bool hasNext = false;
    bool any = false, newlineLast = false; // whether text came, and whether it ended with a line end

    char32_t cp(size_t i) const { return u[i].ok ? u[i].cp : char32_t(0xFFFD); }
    std::string Encode(const std::u32string& text) const
    {
        std::string s;
        for (char32_t c : text)
            kvtext::Encode(enc ? enc->get() : nullptr, utf8, c, s);
        return s;
    }
    void Line(CarriedText& owner, size_t from, size_t lineEnd, bool newline, bool done, std::string& out);
};

void CarriedText::PuttingBack::Line(CarriedText& owner, size_t from, size_t lineEnd, bool newline, bool done,
                                    std::string& out)
{
    const size_t stop = newline ? lineEnd + 1 : lineEnd;
    if (!hasNext || next.line != line) {
        if (stop > from) {
            const size_t to = stop < u.size() ? u[stop].at : decoded;
            out.append(bytes, u[from].at, to - u[from].at);
        }
        if (done)
            ++line;
        return;
    }
    // Insertions before a unit, in the order of the runs.
    struct Insert {
        size_t at;
        std::string text;
    };
    std::vector<Insert> inserts;
    size_t last = lineEnd;
    while (done && last > from && (IsBlank(cp(last - 1)) || cp(last - 1) == U'\r'))
        --last;
    std::vector<size_t> ends;
    SentenceEnds(
        from, last, [&](size_t k) { return cp(k); }, ends);
    for (; hasNext && next.line == line; hasNext = owner.NextRun(next)) {
        const Run& r = next;
        std::string text = Encode(r.text);
        // A currency sign goes beside its amount, in its sentence if it is there.
        const bool inPiece = r.place == Place::AfterSentence && r.sentence > sentences &&
                             r.sentence - sentences <= ends.size();
        if (!r.amount.empty() && (done || inPiece)) {
            auto get = [&](size_t k) { return cp(k); };
            size_t begin = from, end = last;
            if (inPiece) {
                const size_t s = r.sentence - sentences;
                begin = s >= 2 ? ends[s - 2] : from;
                end = ends[s - 1];
            }
            size_t found = FindAmount(r.amount, begin, end, get);
            if (found == end)
                found = FindAmount(r.amount, from, last, get);
            if (found < last) {
                const std::string blank = Encode(U" ");
                if (r.signFirst)
                    inserts.push_back({found, text + (r.blankAfter ? blank : std::string())});
                else
                    inserts.push_back(
                        {found + r.amount.size(), (r.blankBefore ? blank : std::string()) + text});
                continue;
            }
        }
        size_t at = last;
        if (r.place == Place::LineStart) {
            at = from;
            if (r.blankAfter && last != from)
                text += Encode(U" ");
        } else if (r.place == Place::AfterSentence && r.sentence > sentences &&
                   r.sentence - sentences <= ends.size()) {
            at = ends[r.sentence - sentences - 1];
        } else if (!done) {
            break; // its place is in a later piece of the line
        }
        if (at != from && r.blankBefore)
            text = Encode(U" ") + text;
        inserts.push_back({at, std::move(text)});
    }
    if (done) {
        sentences = 0;
        ++line;
    } else {
        sentences += ends.size();
    }
    std::stable_sort(inserts.begin(), inserts.end(),
                     [](const Insert& a, const Insert& b) { return a.at < b.at; });
    size_t k = 0;
    for (size_t i = from; i <= stop; ++i) {
        for (; k < inserts.size() && inserts[k].at == i; ++k)
            out += inserts[k].text;
        if (i < stop)
            out.append(bytes, u[i].at, u[i].len);
    }
}

namespace
{

// A run as it waits in the folder's file: its fields, then its characters.
struct StoredRun {
    uint64_t line, sentence;
    uint32_t length, amountLength;
    uint8_t place, blankBefore, blankAfter, signFirst;
};

bool WriteRun(FILE* f, const CarriedText::Run& r)
{
    StoredRun s{r.line,
                r.sentence,
                uint32_t(r.text.size()),
                uint32_t(r.amount.size()),
                uint8_t(r.place),
                r.blankBefore,
                r.blankAfter,
                r.signFirst};
    return std::fwrite(&s, sizeof s, 1, f) == 1 &&
           std::fwrite(r.text.data(), sizeof(char32_t), r.text.size(), f) == r.text.size() &&
           std::fwrite(r.amount.data(), sizeof(char32_t), r.amount.size(), f) == r.amount.size();
}

bool ReadRun(FILE* f, CarriedText::Run& r)
{
    StoredRun s;
    if (std::fread(&s, sizeof s, 1, f) != 1)
        return false;
    r.line = s.line;
    r.sentence = s.sentence;
    r.place = CarriedText::Place(s.place);
    r.blankBefore = s.blankBefore;
    r.blankAfter = s.blankAfter;
    r.signFirst = s.signFirst;
    r.text.resize(s.length);
    r.amount.resize(s.amountLength);
    return std::fread(r.text.data(), sizeof(char32_t), s.length, f) == s.length &&
           std::fread(r.amount.data(), sizeof(char32_t), s.amountLength, f) == s.amountLength;
}

// Where to cut the units [from, to) of a long line: after its last blank, or at its end.
template <class Cp> size_t PieceEnd(size_t from, size_t to, Cp cp)
{
    for (size_t i = to; i > from + 1; --i)
        if (IsBlank(cp(i - 1)))
            return i;
    return to;
}

} // namespace

CarriedText::CarriedText() = default;

CarriedText::~CarriedText()
{
    if (spill_)
        std::fclose(spill_);
}

void CarriedText::Store(Run&& run)
{
    ++stored_;
    held_ += sizeof run + (run.text.size() + run.amount.size()) * sizeof(char32_t);
    runs_.push_back(std::move(run));
    if (held_ < kRunsInMemory || folder_.empty())
        return;
    if (!spill_) {
        std::string path;
        const int fd = plat::create_temp_file(folder_, "carry", ".tmp", path);
        if (fd < 0)
            return;
        ::unlink(path.c_str());
        spill_ = ::fdopen(fd, "w+b");
        if (!spill_) {
            ::close(fd);
            folder_.clear(); // they stay in memory
            return;
        }
    }
    const long at = std::ftell(spill_);
    bool written = at >= 0;
    for (const Run& r : runs_)
        written = written && WriteRun(spill_, r);
    if (!written || std::fflush(spill_) != 0) {
        // A full disk: the file ends before these runs, which stay in memory with those after them.
        std::clearerr(spill_);
        if (at < 0 || ::ftruncate(::fileno(spill_), at) != 0 || std::fseek(spill_, at, SEEK_SET) != 0) {
            std::fclose(spill_); // what it held is lost with it; the disk fails the run too
            spill_ = nullptr;
        }
        folder_.clear();
        return;
    }
    runs_.clear();
    held_ = 0;
}

bool CarriedText::NextRun(Run& run)
{
    if (spill_ && ReadRun(spill_, run))
        return true;
    if (read_ < runs_.size()) {
        run = runs_[read_++];
        return true;
    }
    return false;
}

bool CarriedText::BeginLift(const char* charset, const char* engineCharset, const std::string& folder)
{
    runs_.clear();
    if (spill_)
        std::fclose(spill_);
    spill_ = nullptr;
    folder_ = folder;
    stored_ = invalid_ = held_ = 0;
    lifting_.reset();
    if (!charset || !engineCharset || EqualsNoCase(charset, engineCharset))
        return true;
    auto l = std::make_unique<Lifting>();
    l->holds = std::make_unique<PageHolds>(engineCharset);
    if (!l->holds->ok() || !l->dec.Open(charset))
        return false;
    if (IsUtf8(charset)) {
        l->blank = " ";
    } else {
        Iconv enc(charset, kScalars);
        if (!enc.ok())
            return false;
        Encode(enc.get(), false, U' ', l->blank);
    }
    lifting_ = std::move(l);
    return true;
}

void CarriedText::LiftPiece(const char* data, size_t n, bool atEnd, std::string& out)
{
    if (!lifting_) {
        out.append(data, n);
        return;
    }
    Lifting& l = *lifting_;
    l.bytes.append(data, n);
    if (!l.signatureSeen) {
        if (l.bytes.size() < 4 && !atEnd)
            return;
        const SignatureRow* sig =
            FindSignature(reinterpret_cast<const unsigned char*>(l.bytes.data()), l.bytes.size());
        const size_t start = sig ? size_t(sig->length) : 0;
        out.append(l.bytes, 0, start);
        l.bytes.erase(0, start);
        l.signatureSeen = true;
    }
    const auto* b = reinterpret_cast<const unsigned char*>(l.bytes.data());
    const size_t seen = l.u.size(); // the units before it hold no line end
    while (l.decoded < l.bytes.size()) {
        Unit unit{l.decoded, 0, 0, false, false};
        if (!l.dec.Next(b + l.decoded, l.bytes.size() - l.decoded, atEnd, unit))
            break;
        l.u.push_back(unit);
        l.decoded += unit.len;
    }
    l.carried.resize(l.u.size());
    size_t from = 0;
    for (size_t i = seen; i < l.u.size(); ++i)
        if (l.cp(i) == U'\n') {
            l.Line(*this, from, i, true, true, out);
            from = i + 1;
        }
    if (atEnd && from < l.u.size()) {
        l.Line(*this, from, l.u.size(), false, true, out);
        from = l.u.size();
    } else if (!atEnd && from < l.u.size() && l.decoded - l.u[from].at > kPiece) {
        const size_t cut = PieceEnd(from, l.u.size(), [&](size_t k) { return l.cp(k); });
        l.Line(*this, from, cut, false, false, out);
        from = cut;
    }
    const size_t done = from < l.u.size() ? l.u[from].at : l.decoded;
    l.u.erase(l.u.begin(), l.u.begin() + long(from));
    for (Unit& x : l.u)
        x.at -= done;
    l.bytes.erase(0, done);
    l.decoded -= done;
}

bool CarriedText::Lift(std::string& bytes, const char* charset, const char* engineCharset)
{
    if (!BeginLift(charset, engineCharset))
        return false;
    std::string out;
    LiftPiece(bytes.data(), bytes.size(), true, out);
    if (!Empty())
        bytes.swap(out);
    return true;
}

void CarriedText::BeginPutBack(const char* charset)
{
    putting_.reset();
    if (Empty())
        return;
    auto p = std::make_unique<PuttingBack>();
    p->utf8 = IsUtf8(charset);
    if (!p->dec.Open(charset))
        return;
    if (!p->utf8) {
        p->enc = std::make_unique<Iconv>(charset, kScalars);
        if (!p->enc->ok())
            return;
    }
    if (spill_) {
        std::fflush(spill_);
        std::rewind(spill_);
    }
    read_ = 0;
    p->hasNext = NextRun(p->next);
    putting_ = std::move(p);
}

void CarriedText::PutBackPiece(const char* data, size_t n, bool atEnd, std::string& out)
{
    if (!putting_) {
        out.append(data, n);
        return;
    }
    PuttingBack& p = *putting_;
    if (n > 0) {
        p.any = true;
        p.newlineLast = false; // until a line end is seen last
    }
    p.bytes.append(data, n);
    if (!p.signatureSeen) {
        if (p.bytes.size() < 4 && !atEnd)
            return;
        const SignatureRow* sig =
            FindSignature(reinterpret_cast<const unsigned char*>(p.bytes.data()), p.bytes.size());
        const size_t start = sig ? size_t(sig->length) : 0;
        out.append(p.bytes, 0, start);
        p.bytes.erase(0, start);
        p.signatureSeen = true;
    }
    if (!p.hasNext) { // every run is back: the rest goes as it is
        out += p.bytes;
        p.bytes.clear();
        p.u.clear();
        p.decoded = 0;
        return;
    }
    const auto* b = reinterpret_cast<const unsigned char*>(p.bytes.data());
    const size_t seen = p.u.size(); // the units before it hold no line end
    while (p.decoded < p.bytes.size()) {
        Unit unit{p.decoded, 0, 0, false, false};
        if (!p.dec.Next(b + p.decoded, p.bytes.size() - p.decoded, atEnd, unit))
            break;
        p.u.push_back(unit);
        p.decoded += unit.len;
    }
    if (!p.u.empty())
        p.newlineLast = p.decoded == p.bytes.size() && p.cp(p.u.size() - 1) == U'\n';
    size_t from = 0;
    for (size_t i = seen; i < p.u.size(); ++i)
        if (p.cp(i) == U'\n') {
            p.Line(*this, from, i, true, true, out);
            from = i + 1;
        }
    if (atEnd && from < p.u.size()) {
        p.Line(*this, from, p.u.size(), false, true, out);
        from = p.u.size();
    } else if (!atEnd && from < p.u.size() && p.decoded - p.u[from].at > kPiece) {
        const size_t cut = PieceEnd(from, p.u.size(), [&](size_t k) { return p.cp(k); });
        p.Line(*this, from, cut, false, false, out);
        from = cut;
    }
    const size_t done = from < p.u.size() ? p.u[from].at : p.decoded;
    p.u.erase(p.u.begin(), p.u.begin() + long(from));
    for (Unit& x : p.u)
        x.at -= done;
    p.bytes.erase(0, done);
    p.decoded -= done;
    if (!atEnd)
        return;
    out += p.bytes; // nothing is left undecoded at the end; kept for safety
    p.bytes.clear();
    // Runs of lines the translation lacks come after its end.
    if (p.hasNext) {
        const std::string nl = p.Encode(U"\n");
        if (p.any && !p.newlineLast)
            out += nl;
        bool started = false; // line `line` holds a run already
        for (; p.hasNext; p.hasNext = NextRun(p.next)) {
            for (; p.line < p.next.line; ++p.line, started = false)
                out += nl;
            if (started)
                out += p.Encode(U" ");
            out += p.Encode(p.next.text);
            started = true;
        }
    }
    putting_.reset();
}

void CarriedText::PutBack(std::string& bytes, const char* charset)
{
    if (Empty())
        return;
    BeginPutBack(charset);
    if (!putting_)
        return;
    std::string out;
    out.reserve(bytes.size() + 64);
    PutBackPiece(bytes.data(), bytes.size(), true, out);
    bytes.swap(out);
}

} // namespace kvtext
