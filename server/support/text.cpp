/*
 * Converts text between 8-bit code pages and UTF-16, and supplies small string helpers used across
 * the server. Most conversions go through a CodePageConverter made for the call. The kCpEucJp page
 * instead goes to EucJpToWide, and in NarrowToWide the pages that have a SingleByteTable, and
 * kCpUtf8, are decoded straight into the result string. Temporary conversion space comes from
 * ScratchBuffer. The comparison and search helpers fold case with FoldA for narrow text and FoldW
 * for wide text.
 */
#include "server/support/text.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "platform/codepage.h"
#include "server/support/codepage_converter.h"
#include "server/support/japanese.h"

namespace telvane
{

namespace
{

// Short texts convert in a buffer on the stack; longer ones take one heap block per call.
constexpr size_t kInlineUnits = 2049; // decoding: up to 2044 input bytes
constexpr size_t kInlineBytes = 4097; // encoding: up to 512 UTF-8 units at the 8-byte estimate

// Chooses its storage once, in the constructor: a request up to N uses the member array, a larger
// one a vector of exactly that size. The inline array is not zeroed, so only what a converter
// writes may be read.
template <typename T, size_t N> class ScratchBuffer
{
  public:
    explicit ScratchBuffer(size_t needed)
    {
        if (needed > N)
            heap_.resize(needed);
    }
    T* data() { return heap_.empty() ? inline_ : heap_.data(); }
    size_t capacity() const { return heap_.empty() ? N : heap_.size(); }

  private:
    T inline_[N];
    std::vector<T> heap_;
};

} // namespace

std::u16string MultiByteToWideString(const char* bytes, size_t count, int codePage, bool bom)
{
    // This page never reaches CodePageConverter, and bom plays no part for it.
    if (codePage == kCpEucJp)
        return EucJpToWide(bytes, count);
    CodePageConverter converter(bom, codePage);
    // Room for count + 5 units; units goes in as that capacity and is read back as the number of
    // units written.
    ScratchBuffer<char16_t, kInlineUnits> buffer(count + 5);
    size_t units = count + 5;
    converter.Decode(bytes, count, buffer.data(), units);
    std::u16string_view decoded(buffer.data(), units);
    // Everything from the first decoded U+0000 on is dropped; with no zero, find gives npos and
    // substr keeps the whole decoded text.
    return std::u16string(decoded.substr(0, decoded.find(u'\0')));
}

std::string WideToMultiByteString(const char16_t* units, size_t count, int codePage, bool bom)
{
    CodePageConverter converter(bom, codePage);
    // The converter's own estimate sizes the buffer; Encode reports in bytes how much it wrote,
    // and the string takes exactly that many.
    size_t capacity = converter.EstimateEncodedSize(units, count);
    ScratchBuffer<char, kInlineBytes> buffer(capacity);
    size_t bytes = capacity;
    converter.Encode(units, count, buffer.data(), bytes);
    return std::string(buffer.data(), bytes);
}

std::u16string NarrowToWide(std::string_view text, int codePage)
{
    if (text.empty())
        return {};
    // The text converts as if a NUL followed it and the result ends at the first NUL; for our own
    // pages that is done in place in the result, without copies of the text.
    const char16_t* table = codePage == kCpEucJp ? nullptr : SingleByteTable(codePage);
    // kCpEucJp, and every page that has no table and is not UTF-8, take the general route on a
    // copy with its NUL counted in the size, so the converter decodes the terminator too.
    if (!table && codePage != kCpUtf8) {
        std::string withNul(text);
        return MultiByteToWideString(withNul.c_str(), withNul.size() + 1, codePage, false);
    }
    // One output unit per input byte is enough for both direct decoders: a table gives one unit
    // per byte, and UTF-8 never yields more UTF-16 units than it has bytes.
    std::u16string out(text.size(), u'\0');
    size_t units = out.size();
    if (table) {
        DecodeByTable(table, text.data(), text.size(), out.data(), units);
    } else {
        size_t used = DecodeUtf8Prefix(text.data(), text.size(), out.data(), units);
        // A used count below the text's length means bytes at the end were left undecoded; only
        // those go through the NUL-extended tail decode.
        if (used < text.size()) {
            // A sequence cut off by the end takes the NUL as its last byte when it needs just one.
            std::string tail(text.substr(used));
            tail.push_back('\0');
            // Eight units of room for the decoded tail; extra goes in as 8 and comes back as the
            // count written.
            char16_t more[8];
            size_t extra = 8;
            DecodeUtf8(tail.data(), tail.size(), more, extra);
            // Drops the unused zero-filled room first, so the tail's units follow the prefix
            // directly.
            out.resize(units);
            out.append(more, extra);
            units = out.size();
        }
    }
    // Ends the result at the first U+0000, whether it came from the input or from the appended
    // NUL; when there is none, find gives npos and units sets the length.
    out.resize(std::min(units, out.find(u'\0')));
    return out;
}

std::string WideToNarrow(std::u16string_view text, int codePage)
{
    // Empty input returns at once, without building a converter.
    if (text.empty())
        return {};
    return WideToMultiByteString(text.data(), text.size(), codePage, false);
}

std::u16string AnsiToWide(std::string_view text)
{
    return NarrowToWide(text, static_cast<int>(plat::ansi_code_page()));
}

std::string WideToAnsi(std::u16string_view text)
{
    return WideToNarrow(text, static_cast<int>(plat::ansi_code_page()));
}

// The space and the control characters 9 to 13: tab, line feed, vertical tab, form feed and
// carriage return.
static bool IsWideBlank(char16_t c)
{
    return c == u' ' || (c >= 9 && c <= 13);
}

int WideToInt(std::u16string_view text)
{
    size_t i = 0;
    while (i < text.size() && IsWideBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    // A 64-bit accumulator: a digit is added only while value is at most INT_MAX + 1, so value
    // stays below 10 times that and cannot overflow. "-2147483648" gives INT_MIN exactly;
    // "99999999999" stops growing and clamps to INT_MAX.
    int64_t value = 0;
    bool any = false;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        any = true;
        if (value <= static_cast<int64_t>(INT_MAX) + 1)
            value = value * 10 + (text[i] - u'0');
    }
    // Without a digit the sign is dropped and the result is 0, so "-", "abc" and "" all give 0.
    if (!any)
        return 0;
    if (negative)
        value = -value;
    return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

namespace
{

char FoldA(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// Beyond ASCII, the code points 0xC0 to 0xDE map 32 higher, except 0xD7, which is left as it is.
char16_t FoldW(char16_t c)
{
    if (c >= u'A' && c <= u'Z')
        return static_cast<char16_t>(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return static_cast<char16_t>(c + 32);
    return c;
}

// strnicmp over strings that may be shorter than n: a missing character counts as the end.
template <typename View, typename Fold> bool EqualNoCaseUpTo(View a, View b, size_t n, Fold fold)
{
    for (size_t i = 0; i < n; ++i) {
        bool endA = i >= a.size(), endB = i >= b.size();
        // If either text runs out before n, they match only when both end at this index: "ab" and
        // "ab" with n 5 match, while "ab" and "abc" do not.
        if (endA || endB)
            return endA && endB;
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

// Folds a copy of the needle and, for haystacks up to 2000 units, a copy of the haystack, then
// uses an ordinary find; folding keeps lengths, so the position also holds in the unfolded text.
template <typename View, typename Fold> int FindFolded(View hay, View needle, Fold fold)
{
    using Str = std::basic_string<typename View::value_type>;
    if (needle.empty() || hay.empty())
        return -1;
    Str lowNeedle(needle);
    for (auto& c : lowNeedle)
        c = fold(c);
    if (hay.size() > 2000) {
        // Long texts are scanned in place rather than copied.
        if (lowNeedle.size() > hay.size())
            return -1;
        for (size_t i = 0; i + lowNeedle.size() <= hay.size(); ++i) {
            size_t k = 0;
            for (; k < lowNeedle.size(); ++k) {
                auto h = hay[i + k], g = lowNeedle[k];
                // A haystack unit matches when it equals the folded needle unit, or when it is an
                // ASCII capital whose lower case equals it.
                if (!(h == g || (h >= 'A' && h <= 'Z' && g == h + 32)))
                    break;
            }
            if (k == lowNeedle.size())
                return static_cast<int>(i);
        }
        return -1;
    }
    Str lowHay(hay);
    for (auto& c : lowHay)
        c = fold(c);
    size_t p = lowHay.find(lowNeedle);
    return p == Str::npos ? -1 : static_cast<int>(p);
}

} // namespace

bool EqualNoCase(std::string_view a, std::string_view b)
{
    // The length check comes first, so EqualNoCaseUpTo compares equal-length texts to their end.
    return a.size() == b.size() && EqualNoCaseUpTo(a, b, a.size(), FoldA);
}

bool EqualNoCaseN(std::string_view a, std::string_view b, size_t n)
{
    // Compares at most n characters; texts shorter than n must also end at the same point.
    return EqualNoCaseUpTo(a, b, n, FoldA);
}

bool EqualNoCaseW(std::u16string_view a, std::u16string_view b)
{
    return a.size() == b.size() && EqualNoCaseUpTo(a, b, a.size(), FoldW);
}

bool EqualNoCaseNW(std::u16string_view a, std::u16string_view b, size_t n)
{
    return EqualNoCaseUpTo(a, b, n, FoldW);
}

bool StartsWith(std::string_view text, std::string_view prefix)
{
    // substr clamps to the text's length, so a text shorter than the prefix gives a shorter view,
    // which never equals the prefix.
    return text.substr(0, prefix.size()) == prefix;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && EqualNoCaseUpTo(text, prefix, prefix.size(), FoldA);
}

bool EqualsText(std::string_view s, const char* text)
{
    // A null pointer gives false rather than being compared.
    return text != nullptr && s == std::string_view(text);
}

bool IsUtf16CodePage(int codePage)
{
    return codePage == kCpUtf16Le || codePage == kCpUtf16Be;
}

std::u16string NormalizeLineEnds(std::u16string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A CR is written as LF and a directly following LF is skipped: "a\r\r\nb" becomes
        // "a\n\nb".
        if (text[i] == u'\r') {
            out += u'\n';
            if (i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string FormatPositional(std::string_view format, std::span<const std::string_view> args)
{
    std::string result(format);
    result.reserve(format.size() + 100);
    std::vector<size_t> positions;
    // Each search restarts two past a '<', past its digit. The digit minus '1' is its slot d; when
    // d is below the count collected so far, the position is inserted at d, otherwise appended.
    // For "<2> x <1>", the first '<' is appended, then "<1>" gets d 0 and goes before it, giving
    // [6, 0].
    for (size_t p = format.find('<'); p != std::string_view::npos; p = format.find('<', p + 2)) {
        // A '<' at the very end reads 0 as its digit; through the unsigned cast, that and any
        // non-digit give a huge d, so such positions are appended.
        signed char next = p + 1 < format.size() ? static_cast<signed char>(format[p + 1]) : 0;
        auto d = static_cast<unsigned>(static_cast<int>(next) - '1');
        if (d < positions.size())
            positions.insert(positions.begin() + d, p);
        else
            positions.push_back(p);
    }
    // Entry i takes argument i; entries beyond the arguments keep their text.
    struct Pair {
        size_t pos;
        std::string_view arg;
    };
    std::vector<Pair> pairs;
    // Pairs stop at the shorter of the two lists, which leaves placeholders without an argument
    // untouched.
    for (size_t i = 0; i < positions.size() && i < args.size(); ++i)
        pairs.push_back({positions[i], args[i]});
    // From the end towards the start, so earlier positions stay valid.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.pos > b.pos; });
    for (const Pair& pr : pairs) {
        if (pr.pos >= result.size())
            continue;
        // Replaces three characters, or fewer when the placeholder runs past the end of the text;
        // a position already past the end is skipped.
        result.replace(pr.pos, std::min<size_t>(3, result.size() - pr.pos), pr.arg);
    }
    return result;
}

std::string FormatPositional(std::string_view format, std::initializer_list<std::string_view> args)
{
    // Wraps the list's backing array in a span without copying the views.
    return FormatPositional(format, std::span<const std::string_view>(args.begin(), args.size()));
}

// Trims only U+0020, not tabs; empty and all-blank pieces are not added, and a single character is
// kept unless it is a blank.
static void AddTrimmedPiece(std::vector<std::u16string>& list, std::u16string_view piece)
{
    if (piece.empty())
        return;
    if (piece.size() == 1) {
        if (piece[0] != u' ')
            list.emplace_back(piece);
        return;
    }
    size_t b = piece.find_first_not_of(u' ');
    if (b == std::u16string_view::npos)
        return;
    size_t e = piece.find_last_not_of(u' ');
    list.emplace_back(piece.substr(b, e - b + 1));
}

std::vector<std::u16string> SplitOnChar(std::u16string_view text, char16_t separator)
{
    std::vector<std::u16string> list;
    size_t start = 0;
    for (size_t p = text.find(separator); p != std::u16string_view::npos; p = text.find(separator, start)) {
        AddTrimmedPiece(list, text.substr(start, p - start));
        start = p + 1;
    }
    // The last piece is looked at only when an earlier piece was kept: "a, b" gives ["a", "b"] and
    // "a," gives ["a"], while ",b" and "x" each come back whole as one entry.
    if (!list.empty())
        AddTrimmedPiece(list, text.substr(start));
    else
        list.emplace_back(text);
    return list;
}

int FindNoCase(std::string_view haystack, std::string_view needle)
{
    return FindFolded(haystack, needle, FoldA);
}

int FindNoCaseW(std::u16string_view haystack, std::u16string_view needle)
{
    return FindFolded(haystack, needle, FoldW);
}

} // namespace telvane
