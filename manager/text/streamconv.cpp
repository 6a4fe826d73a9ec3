#include "manager/text/streamconv.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "base/util/tokenizer.h"
#include "manager/text/charset.h"
#include "manager/text/unconvertible.h"
#include "manager/text/urdu_spelling.h"
#include "platform/codepage.h"
#include "platform/codepage_bestfit.h"

namespace kvtext
{

namespace
{

constexpr size_t kWordBuffer = 128;   // the lexicon pass normalises words shorter than this
constexpr size_t kRomanBuffer = 1024; // units of one romanised token
constexpr size_t kMaxHeldLine = 4096; // a "$$" line longer than this is written as it stands
constexpr int kUrduLanguage = 32;     // the language number of Urdu

const unsigned char kNarrowDiacritics[] = {0xDC, 0xF5, 0xF1, 0xF3, 0xF0, 0xFA, 0xF6, 0xF2, 0xF8};
const char16_t kWideDiacritics[] = {0x0640, 0x064F, 0x064C, 0x064E, 0x064B, 0x0652, 0x0650, 0x064D, 0x0651};

// Separator tests for one tokenizer row: the row's set and its ranges of units.
struct SeparatorSet {
    bool narrow[256] = {};
    const void* set = nullptr;
    const uint16_t* ranges = nullptr;
    bool wide = false;

    SeparatorSet(bool w, int language) : wide(w)
    {
        const TokenizerLanguageRow* row = &TokenizerWideRow;
        if (!w) {
            row = &TokenizerLanguageTable[0];
            for (const TokenizerLanguageRow* r = TokenizerLanguageTable; r->language; ++r)
                if (r->language == language) {
                    row = r;
                    break;
                }
            if (row->separators == kTokenizerAliasRow)
                for (const TokenizerLanguageRow* r = TokenizerLanguageTable; r->language; ++r)
                    if (r->language == row->aliasOf) {
                        row = r;
                        break;
                    }
            if (row->separators == kTokenizerAliasRow)
                row = &TokenizerLanguageTable[0];
            for (const unsigned char* p = static_cast<const unsigned char*>(row->separators); *p; ++p)
                narrow[*p] = true;
        }
        set = row->separators;
        ranges = row->ranges;
        if (!w && ranges)
            for (const uint16_t* r = ranges; r[0] != r[1]; r += 2)
                for (unsigned u = r[0]; u <= r[1] && u < 256; ++u)
                    narrow[u] = true;
    }
    bool Is(unsigned u) const
    {
        if (!wide)
            return u < 256 && narrow[u];
        if (u == 0)
            return false;
        for (const char16_t* p = static_cast<const char16_t*>(set); *p; ++p)
            if (*p == u)
                return true;
        if (ranges)
            for (const uint16_t* r = ranges; r[0] != r[1]; r += 2)
                if (u >= r[0] && u <= r[1])
                    return true;
        return false;
    }
};

const SeparatorSet& NarrowSeparators(int language)
{
    static const SeparatorSet english(false, 9), arabic(false, 1), korean(false, 18);
    return language == 1 || language == 41 ? arabic : language == 18 ? korean : english;
}

// Code points as 32-bit little-endian units: the C library's built-in name, which loads no conversion
// module (its UTF-32LE does), and reads and writes the same units for every character.
constexpr const char* kScalars = "UCS-4LE";

template <class S> size_t FindMarks(const S& s, size_t from)
{
    using U = typename S::value_type;
    for (size_t i = from; i + 1 < s.size(); ++i)
        if (s[i] == U('$') && s[i + 1] == U('$'))
            return i;
    return S::npos;
}

// A letter of Arabic script: code page 1256 puts them (and a few Latin letters with accents, which
// an English translation does not hold) above 0x80.
inline bool HasArabicLetter(const std::string& token)
{
    for (char c : token)
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    return false;
}
inline bool HasArabicLetter(const std::u16string& token)
{
    for (char16_t c : token)
        if ((c >= 0x0600 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) || (c >= 0xFB50 && c <= 0xFEFF))
            return true;
    return false;
}

// Letters Arabic and Persian write that Urdu does not (kaf, heh, alef maksura): a line holding one
// is not Urdu, and the engine gave it back as it came.
inline bool NotUrduLetter(unsigned char c)
{
    return c == 0xDF || c == 0xE5 || c == 0xEC;
}
inline bool NotUrduLetter(char16_t c)
{
    return c == 0x0643 || c == 0x0647 || c == 0x0649;
}

// Whether the words of Arabic script on the line around position at are romanised in place: on an
// English line always (names and words the dictionary lacks); on a line without a Latin letter (a
// sentence the pair could not translate) only when it reads as Urdu, so text in another language
// keeps its script.
template <class S> bool LineIsRomanized(const S& text, size_t at)
{
    using U = typename S::value_type;
    size_t from = text.rfind(U('\n'), at);
    from = from == S::npos ? 0 : from + 1;
    size_t to = text.find(U('\n'), at);
    to = to == S::npos ? text.size() : to;
    bool foreign = false;
    for (size_t i = from; i < to; ++i) {
        const U c = text[i];
        if ((c >= U('a') && c <= U('z')) || (c >= U('A') && c <= U('Z')))
            return true;
        if constexpr (sizeof(U) == 1)
            foreign = foreign || NotUrduLetter(static_cast<unsigned char>(c));
        else
            foreign = foreign || NotUrduLetter(c);
    }
    return !foreign;
}

// Makes the romaniser at its first word: in place, only words of Arabic script on an English line
// reach it, and most translations hold none, so the table is not built for them. One the language
// has no table for romanises nothing, as if none had been made.
class DeferredRomanizer final : public TextRomanizer
{
  public:
    DeferredRomanizer(std::function<std::unique_ptr<TextRomanizer>(int)> make, int language)
        : make_(std::move(make)), language_(language)
    {
    }
    bool IsLoaded() const override { return true; }
    bool RomanizeA(int language, const char* text, char* out, size_t cap) override
    {
        TextRomanizer* r = Real();
        return r && r->RomanizeA(language, text, out, cap);
    }
    bool RomanizeW(int language, const char16_t* text, char16_t* out, size_t cap) override
    {
        TextRomanizer* r = Real();
        return r && r->RomanizeW(language, text, out, cap);
    }

  private:
    TextRomanizer* Real()
    {
        if (make_) {
            real_ = make_(language_);
            make_ = nullptr;
            if (real_ && !real_->IsLoaded())
                real_.reset();
        }
        return real_.get();
    }
    std::function<std::unique_ptr<TextRomanizer>(int)> make_;
    int language_;
    std::unique_ptr<TextRomanizer> real_;
};

// Romanises the words of text outside "$$" spans. A span still open at the end goes to *open
// (unless the input has ended). Returns false when the romaniser gave up.
template <class U>
bool RomanizeText(std::basic_string<U>& text, TextRomanizer& rom, int language, const SeparatorSet& seps,
                  std::basic_string<U>* open, bool inPlace)
{
    using S = std::basic_string<U>;
    S out;
    out.reserve(text.size() + text.size() / 2);
    bool ok = true;
    size_t pos = 0;
    auto unit = [](U u) { return unsigned(std::make_unsigned_t<U>(u)); };
    auto romanizeSegment = [&](size_t from, size_t to) {
        size_t i = from;
        while (i < to) {
            size_t j = i;
            while (j < to && seps.Is(unit(text[j])))
                ++j;
            out.append(text, i, j - i);
            size_t k = j;
            while (k < to && !seps.Is(unit(text[k])))
                ++k;
            if (k == j)
                break;
            S token = text.substr(j, k - j);
            if (inPlace && (!HasArabicLetter(token) || !LineIsRomanized(text, j))) {
                out += token;
                i = k;
                continue;
            }
            S r;
            const bool done = ok && RomanizeInPieces(token, r, [&](const S& piece, S& into) {
                                  U buf[kRomanBuffer] = {};
                                  bool called;
                                  if constexpr (sizeof(U) == 1)
                                      called = rom.RomanizeA(language, piece.c_str(), buf, kRomanBuffer);
                                  else
                                      called = rom.RomanizeW(language, piece.c_str(), buf, kRomanBuffer);
                                  buf[kRomanBuffer - 1] = 0;
                                  into += buf;
                                  return called;
                              });
            if (ok && !done)
                ok = false;
            if (!done)
                r.clear();
            if (inPlace && !r.empty() && r != token) {
                if (r[0] >= U('a') && r[0] <= U('z'))
                    r[0] = U(r[0] - U('a') + U('A'));
                out += r;
            } else if (!r.empty() && r != token) {
                out.push_back(U('('));
                out += r;
                out.push_back(U(')'));
            } else {
                out += token;
            }
            i = k;
        }
    };
    while (pos < text.size()) {
        size_t d = FindMarks(text, pos);
        if (d == S::npos) {
            romanizeSegment(pos, text.size());
            break;
        }
        romanizeSegment(pos, d);
        size_t e = FindMarks(text, d + 2);
        if (e == S::npos) {
            if (open) {
                *open = text.substr(d);
                pos = text.size();
                break;
            }
            out.append(text, d, S::npos);
            break;
        }
        out.append(text, d, e + 2 - d);
        pos = e + 2;
    }
    text.swap(out);
    return ok;
}

// Where text read so far is cut while more is to come: after its last line end, so that no word is
// romanised in two pieces and a line's Latin letters are seen with its words. A line longer than
// the hold-back is cut after a separator (or not at all).
template <class U> size_t RomanizeCut(const std::basic_string<U>& text, const SeparatorSet& seps)
{
    constexpr size_t kHoldBack = 2048;
    size_t nl = text.rfind(U('\n'));
    size_t line = nl == std::basic_string<U>::npos ? 0 : nl + 1;
    if (text.size() - line <= kHoldBack)
        return line;
    size_t from = text.size() > kHoldBack ? text.size() - kHoldBack : 0;
    for (size_t i = text.size(); i > from; --i)
        if (seps.Is(unsigned(std::make_unsigned_t<U>(text[i - 1]))))
            return i;
    return text.size();
}

// Romanises a block read from the engine's text; while more is to come, the unfinished line and a
// "$$" span still open are kept back and returned, to be read again with what follows them.
template <class U>
std::basic_string<U> RomanizeBlock(std::basic_string<U>& text, TextRomanizer& rom, int language,
                                   const SeparatorSet& seps, bool more, bool inPlace, bool& ok)
{
    std::basic_string<U> tail, open;
    if (more) {
        tail = text.substr(RomanizeCut(text, seps));
        text.resize(text.size() - tail.size());
    }
    ok = RomanizeText<U>(text, rom, language, seps, more ? &open : nullptr, inPlace);
    return open + tail;
}

// A target page's stand-ins: the source read one character at a time, the stand-in written.
struct FitStep {
    iconv_t decode, encode;
    unsigned page;
};

// The character at in, which the target page lacks, written as its stand-in; false when it has
// none (or is cut off), and nothing is consumed.
bool FitOne(const FitStep& fit, const char*& in, size_t& inLeft, char*& op, size_t& opLeft)
{
    char32_t u = 0;
    char* ip = const_cast<char*>(in);
    size_t il = inLeft;
    char* up = reinterpret_cast<char*>(&u);
    size_t ul = sizeof u;
    iconv(fit.decode, nullptr, nullptr, nullptr, nullptr);
    // Room for one character only: iconv stops after it, whatever it says of the bytes that follow
    // (a character cut by the block's end, bytes that are no text).
    iconv(fit.decode, &ip, &il, &up, &ul);
    if (ul != 0 || u > 0xFFFF)
        return false;
    char32_t f = plat::best_fit(fit.page, char16_t(u));
    if (f == u)
        return false;
    if (f == 0) { // a mark the page's writers leave out
        in = ip;
        inLeft = il;
        return true;
    }
    char* fp = reinterpret_cast<char*>(&f);
    size_t fl = sizeof f;
    char* o = op;
    size_t ol = opLeft;
    iconv(fit.encode, nullptr, nullptr, nullptr, nullptr);
    if (iconv(fit.encode, &fp, &fl, &o, &ol) == size_t(-1) || fl != 0)
        return false;
    in = ip;
    inLeft = il;
    op = o;
    opLeft = ol;
    return true;
}

// iconv over the whole input into out from out[len] on; out only ever grows, so a kept buffer is
// not cleared again for every block. A character the target page has a stand-in for is written as
// that (`fit`); what else iconv cannot convert becomes the target's replacement (`unconvertible`).
// A character cut by the input's end stays in the input unless `final`. Returns the bytes left;
// len becomes the end of the output.
size_t IconvInto(iconv_t cd, const char* in, size_t inLeft, std::string& out, size_t& len,
                 Unconvertible& unconvertible, bool final, const FitStep* fit = nullptr)
{
    // Four bytes out per byte in covers every conversion into UTF-8, UTF-16 or UCS-4.
    if (out.size() < len + inLeft * 4 + 16)
        out.resize(len + inLeft * 4 + 16);
    char* op = out.data() + len;
    size_t opLeft = out.size() - len;
    auto grow = [&](size_t more) {
        size_t used = size_t(op - out.data());
        out.resize(out.size() + more);
        op = out.data() + used;
        opLeft = out.size() - used;
    };
    for (;;) {
        char* ip = const_cast<char*>(in);
        size_t r = iconv(cd, &ip, &inLeft, &op, &opLeft);
        in = ip;
        if (r != size_t(-1) || inLeft == 0)
            break;
        if (errno == E2BIG) {
            grow(out.size() + 64); // only a full output buffer: never taken for a bad byte
            continue;
        }
        const int err = errno;
        if (opLeft < 64)
            grow(64);
        // A whole character the page lacks, even the last one: its stand-in needs no more input.
        if (fit && err == EILSEQ && FitOne(*fit, in, inLeft, op, opLeft))
            continue;
        size_t n = unconvertible.Take(in, inLeft, err, final);
        if (n == 0)
            break; // the start of a character the next block completes
        const std::string& rep = unconvertible.Replacement();
        if (opLeft < rep.size() + 16)
            grow(rep.size() + 64);
        std::memcpy(op, rep.data(), rep.size());
        op += rep.size();
        opLeft -= rep.size();
        in += n;
        inLeft -= n;
    }
    len = size_t(op - out.data());
    return inLeft;
}

} // namespace

CTStreamConverter::CTStreamConverter() : sentences_(8192, false) {}

CTStreamConverter::~CTStreamConverter()
{
    CloseHandles();
    if (lexicon_)
        lexicon_->Close();
}

void CTStreamConverter::CloseHandles()
{
    for (iconv_t* h : {&handle_, &fitDecode_, &fitEncode_, &toUtf8_})
        if (*h != (iconv_t)-1) {
            iconv_close(*h);
            *h = (iconv_t)-1;
        }
    fitPage_ = 0;
}

bool CTStreamConverter::Open(const char* target, const char* source)
{
    CloseHandles();
    if (!target)
        target = "";
    if (!source)
        source = "";
    if (EqualsNoCase(target, "unicode"))
        target = "ucs-2-le";
    if (EqualsNoCase(source, "unicode"))
        source = "ucs-2-le";
    flags &= ~uint32_t(ConvLazyOpen);
    urduSpelling_ = (flags & ConvWrite) && (flags & ConvSentences) && SourceLanguage() == kUrduLanguage;
    spellingHeld_.clear();
    if (urduSpelling_ && !EqualsNoCase(source, "utf-8") && !EqualsNoCase(source, "utf8")) {
        toUtf8_ = OpenIconv("UTF-8", source);
        if (toUtf8_ == (iconv_t)-1)
            return false;
        spellingDecode_.Open("UTF-8", source);
        source = "UTF-8";
    }
    const char* processed = (flags & ConvWrite) ? target : source;
    wide_ = EqualsNoCase(processed, "UCS-2-LE");
    std::snprintf(charsetName_, sizeof charsetName_, "%s", target);
    // UTF-8 into UTF-8 is read too: bytes that are no UTF-8 become U+FFFD.
    if (EqualsNoCase(target, source) && !EqualsNoCase(IconvCharsetName(source), "UTF-8"))
        return true;
    handle_ = OpenIconv(target, source);
    if (handle_ == (iconv_t)-1)
        return false;
    unconvertible_.Open(target, source);
    // Text going into a page that lacks some letters gets them as the page's writers type them,
    // so it meets the dictionaries written the same way.
    const unsigned page = WindowsCodePageFromCharset(target);
    if (page && !plat::best_fit_rows(page).empty()) {
        fitDecode_ = OpenIconv(kScalars, source);
        fitEncode_ = OpenIconv(target, kScalars);
        if (fitDecode_ != (iconv_t)-1 && fitEncode_ != (iconv_t)-1)
            fitPage_ = page;
    }
    return true;
}

int CTStreamConverter::EditStreamCallback(uintptr_t cookie, unsigned char* buffer, long count, long* done)
{
    auto* self = reinterpret_cast<CTStreamConverter*>(cookie);
    if (self->handle_ == (iconv_t)-1 && (self->flags & ConvLazyOpen)) {
        const TextServices& s = self->Services();
        if (self->flags & ConvRead) {
            std::string from = s.systemEncoding ? s.systemEncoding(self->pairId, true) : std::string();
            self->Open("UCS-2-LE", from.c_str());
        } else {
            std::string to = s.systemEncoding ? s.systemEncoding(self->pairId, false) : std::string();
            self->Open(to.c_str(), "UCS-2-LE");
        }
        self->flags &= ~uint32_t(ConvLazyOpen);
    }
    return self->Convert(buffer, count, done);
}

int CTStreamConverter::Convert(void* block, long count, long* done)
{
    long ignored = 0;
    if (!done)
        done = &ignored;
    *done = 0;
    if (flags & ConvWrite)
        WriteBlock(static_cast<const unsigned char*>(block), count, done);
    else
        ReadBlock(static_cast<unsigned char*>(block), count, done);
    return 0;
}

void CTStreamConverter::FlushOut()
{
    // Writes go straight to the stream's own buffer; its owner flushes and closes it.
}

void CTStreamConverter::WriteBlock(const unsigned char* block, long n, long* done)
{
    sentences_.SetWide(wide_);
    // The engine ends an Urdu sentence at its full stop by itself; a second space there would only
    // reach the translation.
    sentences_.addSpaceAfterPeriod = SourceLanguage() != kUrduLanguage;
    if (!block || n <= 0) {
        if (!block && n == 0) {
            std::string text;
            text.swap(carry_);
            if (urduSpelling_ && !spellingHeld_.empty()) {
                std::string spelled;
                SpellUrdu(nullptr, 0, true, spelled);
                size_t len = text.size();
                if (handle_ != (iconv_t)-1) {
                    const FitStep fit{fitDecode_, fitEncode_, fitPage_};
                    // A character cut off by the end of the input is no whole one.
                    IconvInto(handle_, spelled.data(), spelled.size(), text, len, unconvertible_, true,
                              fitPage_ ? &fit : nullptr);
                    text.resize(len);
                } else {
                    text += spelled;
                }
            }
            Process(text, text.size(), true);
            FlushOut();
            if (lexicon_)
                lexicon_->Close();
            lexicon_.reset();
            lexiconTried_ = false;
        }
        return;
    }
    size_t skip = 0;
    if (!(flags & ConvStarted)) {
        if (const SignatureRow* sig = FindSignature(block, size_t(n))) {
            skip = size_t(sig->length);
        } else if (n < 4 && !(flags & ConvLastBlock)) {
            // A first block too short to show its whole mark waits for more bytes.
            for (const SignatureRow* row = SignatureTable; row->charset; ++row)
                if (n < row->length && std::memcmp(row->bytes, block, size_t(n)) == 0)
                    return;
        }
        flags |= ConvStarted;
    }
    const char* in = reinterpret_cast<const char*>(block) + skip;
    size_t inLeft = size_t(n) - skip, unconsumed = 0;
    std::string spelled;
    size_t undecoded = 0;
    if (urduSpelling_) {
        undecoded = SpellUrdu(in, inLeft, false, spelled);
        in = spelled.data();
        inLeft = spelled.size();
    }
    size_t len = carry_.size();
    if (data_.size() < len + inLeft + 8)
        data_.resize(len + inLeft + 8);
    std::memcpy(data_.data(), carry_.data(), len);
    carry_.clear();
    if (handle_ != (iconv_t)-1) {
        const FitStep fit{fitDecode_, fitEncode_, fitPage_};
        unconsumed = IconvInto(handle_, in, inLeft, data_, len, unconvertible_, (flags & ConvLastBlock) != 0,
                               fitPage_ ? &fit : nullptr);
        if (urduSpelling_) // a character cut at the end waits with the unfinished line
            spellingHeld_.insert(0, spelled, spelled.size() - unconsumed, unconsumed);
    } else {
        std::memcpy(data_.data() + len, in, inLeft);
        len += inLeft;
    }
    if (urduSpelling_)
        unconsumed = undecoded;
    Process(data_, len, false);
    FlushOut();
    *done = n - long(unconsumed);
}

namespace
{
// Where Urdu text read so far is cut for its spelling while more is to come: after its last line
// end, so that a word and its line are seen whole. A longer line is cut after a blank, or at the
// last character.
size_t SpellingCut(const std::string& t)
{
    constexpr size_t kHeldLine = 16384;
    const size_t nl = t.rfind('\n');
    const size_t line = nl == std::string::npos ? 0 : nl + 1;
    if (t.size() - line <= kHeldLine)
        return line;
    const size_t blank = t.find_last_of(" \t\r");
    if (blank != std::string::npos && blank >= line)
        return blank + 1;
    for (size_t i = t.size(); i > t.size() - 4; --i)
        if ((static_cast<unsigned char>(t[i - 1]) & 0xC0) != 0x80)
            return static_cast<unsigned char>(t[i - 1]) >= 0xC0 ? i - 1 : t.size();
    return t.size();
}
} // namespace

// The block after what waited from the last one, as UTF-8 in the dictionary's spelling, up to its
// last whole line while more is to come (the rest waits); returns the bytes of the block the
// decoding left for the next call.
size_t CTStreamConverter::SpellUrdu(const char* in, size_t inLeft, bool final, std::string& out)
{
    out.swap(spellingHeld_);
    spellingHeld_.clear();
    size_t left = 0;
    if (toUtf8_ != (iconv_t)-1 && inLeft) {
        size_t len = out.size();
        left = IconvInto(toUtf8_, in, inLeft, out, len, spellingDecode_, (flags & ConvLastBlock) != 0);
        out.resize(len);
    } else if (inLeft) {
        out.append(in, inLeft);
    }
    if (!final) {
        const size_t cut = SpellingCut(out);
        spellingHeld_.assign(out, cut);
        out.resize(cut);
    }
    StandardUrduSpelling(out);
    return left;
}

void CTStreamConverter::Process(std::string& text, size_t len, bool final)
{
    const size_t unit = wide_ ? 2 : 1;
    const int language = SourceLanguage();
    if (len && language == 1) {
        size_t w = 0;
        if (!wide_) {
            bool drop[256] = {};
            for (unsigned char d : kNarrowDiacritics)
                drop[d] = true;
            for (size_t r = 0; r < len; ++r)
                if (!drop[static_cast<unsigned char>(text[r])])
                    text[w++] = text[r];
        } else {
            for (size_t r = 0; r + 1 < len; r += 2) {
                char16_t u = char16_t(static_cast<unsigned char>(text[r]) |
                                      static_cast<unsigned char>(text[r + 1]) << 8);
                bool isDiacritic = false;
                for (char16_t d : kWideDiacritics)
                    isDiacritic = isDiacritic || d == u;
                if (!isDiacritic) {
                    text[w++] = text[r];
                    text[w++] = text[r + 1];
                }
            }
        }
        len = w;
    }
    if (!(flags & ConvSentences)) {
        std::string rest;
        bool hold = false;
        ProcessPiece(text.data(), len, final ? nullptr : &rest, &hold);
        if (hold)
            carry_ = rest + carry_;
        return;
    }
    len = len / unit * unit;
    if (text.size() < len + 4)
        text.resize(len + 4);
    std::memset(text.data() + len, 0, 4); // terminators for both widths
    size_t pos = 0;
    int holdsInARow = 0;
    std::string piece, rest;
    while (pos < len) {
        int used = 0;
        const void* r = sentences_.NextSentence(text.data() + pos, &used);
        size_t bytes = wide_ ? std::char_traits<char16_t>::length(static_cast<const char16_t*>(r)) * 2
                             : std::strlen(static_cast<const char*>(r));
        pos += size_t(used) * unit;
        if (used == 0 && bytes == 0) {
            if (pos < len && text[pos] == 0 && (unit == 1 || text[pos + 1] == 0))
                pos += unit; // a zero unit inside the text ends no sentence
            else
                break;
            continue;
        }
        piece.assign(static_cast<const char*>(r), bytes);
        bool hold = false;
        rest.clear();
        ProcessPiece(piece.data(), piece.size(), holdsInARow < 2 ? &rest : nullptr, &hold);
        if (!hold) {
            holdsInARow = 0;
            continue;
        }
        ++holdsInARow;
        if (pos < len) {
            // The held line and the buffer's kept text go in again ahead of the rest of the block.
            std::string again = rest + text.substr(pos, len - pos);
            text.swap(again);
            len = text.size();
            text.append(4, '\0');
            pos = 0;
        } else {
            carry_ = rest + carry_;
        }
    }
    if (final) {
        for (;;) {
            const void* r = sentences_.NextSentence(nullptr, nullptr);
            size_t bytes = wide_ ? std::char_traits<char16_t>::length(static_cast<const char16_t*>(r)) * 2
                                 : std::strlen(static_cast<const char*>(r));
            if (bytes == 0)
                break;
            piece.assign(static_cast<const char*>(r), bytes);
            bool hold = false;
            ProcessPiece(piece.data(), piece.size(), nullptr, &hold);
        }
    }
}

void CTStreamConverter::ProcessPiece(const char* piece, size_t bytes, std::string* rest, bool* holdBack)
{
    *holdBack = false;
    if (bytes == 0)
        return;
    const int language = SourceLanguage();
    bool normalize = (flags & ConvNormalize) && !wide_ && (language == 1 || language == 41);
    if ((flags & ConvDecimalDollar) && !wide_) {
        std::string p(piece, bytes);
        for (size_t i = 0; i + 1 < p.size(); ++i)
            if (p[i] == '.' && p[i + 1] >= '0' && p[i + 1] <= '9')
                p[i] = '$';
        if (normalize)
            LexiconPass(p.data(), p.size(), rest, holdBack);
        else
            Emit(p.data(), p.size());
        return;
    }
    if (normalize)
        LexiconPass(piece, bytes, rest, holdBack);
    else
        Emit(piece, bytes);
}

void CTStreamConverter::LexiconPass(const char* p, size_t len, std::string* rest, bool* holdBack)
{
    const int language = SourceLanguage();
    if (!lexicon_ && !lexiconTried_) {
        lexiconTried_ = true;
        const TextServices& s = Services();
        if (s.makeLexicon) {
            lexicon_ = s.makeLexicon();
            if (lexicon_ && !lexicon_->Open(language))
                lexicon_.reset();
        }
    }
    const SeparatorSet& seps = NarrowSeparators(9);
    std::string_view text(p, len);
    size_t pos = 0;
    while (pos < len) {
        size_t lf = text.find('\n', pos);
        bool hasEnd = lf != std::string_view::npos;
        size_t endUnit = len;
        if (hasEnd) {
            endUnit = lf;
            while (endUnit + 1 < len && (p[endUnit + 1] == '\r' || p[endUnit + 1] == '\n'))
                ++endUnit;
        }
        size_t bodyEnd = hasEnd ? endUnit : len;
        size_t next = hasEnd ? endUnit + 1 : len;
        if (text.substr(pos, 2) == "$$") {
            size_t close = text.find("$$", pos + 2);
            // Only a whole line: a piece may end just after the marks while its line goes on.
            if (hasEnd && close != std::string_view::npos && close < bodyEnd && bodyEnd - close <= 6) {
                Emit(p + pos, next - pos);
                pos = next;
                continue;
            }
            if (!hasEnd && (close == std::string_view::npos || close >= len) && rest &&
                len - pos < kMaxHeldLine) {
                // A marker cut at the block's end waits, whole, for the rest of its line.
                rest->assign(p + pos, len - pos);
                for (;;) {
                    const char* f = static_cast<const char*>(sentences_.NextSentence(nullptr, nullptr));
                    if (!*f)
                        break;
                    rest->append(f);
                }
                *holdBack = true;
                return;
            }
        }
        size_t i = pos;
        while (i < bodyEnd) {
            size_t j = i;
            while (j < bodyEnd && seps.Is(static_cast<unsigned char>(p[j])))
                ++j;
            size_t marks = text.substr(i, j - i).find("$$");
            if (marks != std::string_view::npos) {
                size_t m = i + marks;
                Emit(p + i, m - i);
                size_t close = text.find("$$", m + 2);
                size_t spanEnd =
                    close != std::string_view::npos && close + 2 <= bodyEnd ? close + 2 : bodyEnd;
                Emit(p + m, spanEnd - m);
                i = spanEnd;
                continue;
            }
            Emit(p + i, j - i);
            size_t k = j;
            while (k < bodyEnd && !seps.Is(static_cast<unsigned char>(p[k])))
                ++k;
            if (k == j)
                break;
            size_t wordLen = k - j;
            if (lexicon_ && wordLen < kWordBuffer) {
                char word[kWordBuffer];
                std::memcpy(word, p + j, wordLen);
                word[wordLen] = 0;
                if (lexicon_->Normalize(word) != 0 && std::strncmp(word, p + j, wordLen) != 0 &&
                    std::strlen(word) <= wordLen) {
                    Emit(word, std::strlen(word));
                    i = k;
                    continue;
                }
            }
            Emit(p + j, wordLen);
            i = k;
        }
        if (hasEnd)
            Emit(p + endUnit, 1);
        pos = next;
    }
}

void CTStreamConverter::ReadBlock(unsigned char* buffer, long n, long* done)
{
    if (!buffer) {
        romanizer_.reset();
        pendingOut_.clear();
        return;
    }
    const int language = SourceLanguage();
    if ((flags & (ConvRomanize | ConvRomanizeInPlace)) && language != 4 && !romanizer_) {
        romanizeInPlace_ = !(flags & ConvRomanize);
        const TextServices& s = Services();
        if (s.makeRomanizer && romanizeInPlace_)
            romanizer_ = std::make_unique<DeferredRomanizer>(s.makeRomanizer, language);
        else if (s.makeRomanizer)
            romanizer_ = s.makeRomanizer(language);
        if (romanizer_ && !romanizer_->IsLoaded())
            romanizer_.reset();
    }
    flags &= ~uint32_t(ConvRomanize | ConvRomanizeInPlace);
    long room = (n - 1) & ~1L;
    if (room <= 0)
        room = n;
    if (room <= 0)
        return;
    // Text produced before and not yet taken: the romanised words may make it longer than a buffer.
    if (!pendingOut_.empty()) {
        size_t k = pendingOut_.size() < size_t(room) ? pendingOut_.size() : size_t(room);
        std::memcpy(buffer, pendingOut_.data(), k);
        pendingOut_.erase(0, k);
        *done = long(k);
        return;
    }
    for (;;) {
        bool roman = romanizer_ != nullptr;
        long want = handle_ != (iconv_t)-1 ? (roman ? room / 4 : room / 2) : (roman ? room / 2 : room);
        want -= long(carry_.size());
        if (want < 2)
            want = 2; // always read something, so a long carry cannot stall the stream
        want &= ~1L;
        std::string text;
        text.swap(carry_);
        size_t base = text.size();
        text.resize(base + size_t(want));
        size_t got = file && !inputEnded_ ? std::fread(text.data() + base, 1, size_t(want), file) : 0;
        if (got < size_t(want))
            inputEnded_ = !file || std::feof(file) || std::ferror(file);
        text.resize(base + got);
        if (text.empty()) {
            romanizer_.reset();
            return;
        }
        if (!wide_)
            for (char& c : text)
                if (c == 0)
                    c = ' ';
        if (romanizer_) {
            bool ok;
            if (!wide_) {
                carry_ =
                    RomanizeBlock<char>(text, *romanizer_, language, NarrowSeparators(int(pairId & 0xFF)),
                                        !inputEnded_, romanizeInPlace_, ok);
            } else {
                static const SeparatorSet wideSeps(true, 255);
                std::u16string w(text.size() / 2, u'\0');
                std::memcpy(w.data(), text.data(), w.size() * 2);
                std::string odd = text.substr(w.size() * 2);
                std::u16string rest = RomanizeBlock<char16_t>(w, *romanizer_, language, wideSeps,
                                                              !inputEnded_, romanizeInPlace_, ok);
                text.assign(reinterpret_cast<const char*>(w.data()), w.size() * 2);
                carry_.assign(reinterpret_cast<const char*>(rest.data()), rest.size() * 2);
                // At the end of the input an odd last byte completes no unit: carried, it would be
                // read again for ever; it goes on as the plain conversion passes it.
                if (inputEnded_)
                    text += odd;
                else
                    carry_ += odd;
            }
            if (!ok)
                romanizer_.reset();
        }
        std::string out;
        if (handle_ == (iconv_t)-1) {
            out.swap(text);
        } else {
            size_t outLen = 0;
            // At the end of the input nothing more will complete a cut character: it is replaced.
            size_t left = IconvInto(handle_, text.data(), text.size(), out, outLen, unconvertible_,
                                    inputEnded_ && carry_.empty());
            out.resize(outLen);
            if (left)
                carry_ = text.substr(text.size() - left) + carry_;
        }
        if (out.empty() && !(inputEnded_ && carry_.empty()))
            continue; // everything went to the carry: read on
        size_t k = out.size() < size_t(room) ? out.size() : size_t(room);
        std::memcpy(buffer, out.data(), k);
        pendingOut_.assign(out, k, std::string::npos);
        *done = long(k);
        return;
    }
}

} // namespace kvtext
