/*
 * Implements the narrow and wide string operations. One set of templates over the unit type does
 * the work, and thin per-width wrappers cast the untyped pointers and fill the two CTCharOps
 * tables, while TraitsOf exposes the same templates through CTTraits' virtual interface. Texts are
 * zero-terminated, capacities count units including the terminator, and units are compared through
 * an unsigned view, so narrow bytes above 0x7F compare as 128 to 255. The free functions for
 * trimming, list lookup, splitting and environment expansion build on the same templates; ExpandT
 * searches and measures through a CTCharOps table.
 */
#include "base/util/strfuncs.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/codepage.h"

namespace
{

// Maps a one-byte unit to unsigned char and any wider unit to char16_t, so reading a unit through
// it never sign-extends: a narrow byte 0xC1 reads as 193, not -63.
template <class U> using Unsigned = std::conditional_t<sizeof(U) == 1, unsigned char, char16_t>;

// Folds only ASCII 'A'..'Z' to lower case by adding 32 after the unsigned view; every other value,
// including bytes above 0x7F, passes unchanged.
template <class U> int Fold(U u)
{
    unsigned v = static_cast<Unsigned<U>>(u);
    return (v >= 'A' && v <= 'Z') ? int(v + 32) : int(v);
}
template <class U> unsigned Uval(U u)
{
    return static_cast<Unsigned<U>>(u);
}
// A unit value as given to the search functions (a narrow char may arrive sign-extended).
template <class U> unsigned Want(int unit)
{
    // Masking to the unit width makes a sign-extended byte such as -63 equal 193, the value Uval
    // gives for the same byte.
    return sizeof(U) == 1 ? unsigned(unit & 0xFF) : unsigned(unit & 0xFFFF);
}

template <class U> size_t Len(const U* s)
{
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

// Copies at most cap - 1 units and always terminates when cap > 0; a null src yields an empty
// text. With cap 4 and src "hello", dst becomes "hel". A null dst or zero cap writes nothing.
template <class U> U* CopyCap(U* dst, size_t cap, const U* src)
{
    if (!dst || cap == 0)
        return dst;
    size_t i = 0;
    if (src)
        for (; i + 1 < cap && src[i]; ++i)
            dst[i] = src[i];
    dst[i] = 0;
    return dst;
}

// Unlike CopyCap, writes exactly n units and reads src without a null check.
template <class U> U* CopyNT(U* dst, const U* src, size_t n)
{
    size_t i = 0;
    for (; i < n && src[i]; ++i)
        dst[i] = src[i];
    for (; i < n; ++i)
        dst[i] = 0;
    return dst;
}

template <class U> U* AppendNT(U* dst, size_t cap, const U* src, size_t n)
{
    if (!dst || cap == 0)
        return dst;
    size_t d = 0;
    // d becomes the existing length, scanned no further than cap so an unterminated dst is not
    // read past its capacity.
    while (d < cap && dst[d])
        ++d;
    if (d == cap) { // not terminated within its capacity: terminate at the last unit
        dst[cap - 1] = 0;
        return dst;
    }
    // The d + 1 < cap bound keeps one unit for the terminator: with cap 6, dst "ab" and src
    // "wxyz", w, x and y are appended and the result is "abwxy".
    for (size_t i = 0; i < n && src[i] && d + 1 < cap; ++i)
        dst[d++] = src[i];
    dst[d] = 0;
    return dst;
}

template <class U> U* FindCh(const U* s, int unit)
{
    unsigned want = Want<U>(unit);
    for (;; ++s) {
        // The match is tested before the terminator, so searching for unit 0 returns the
        // terminator's address, as strchr does.
        if (Uval(*s) == want)
            return const_cast<U*>(s);
        if (!*s)
            return nullptr;
    }
}

template <class U> U* FindChN(const U* p, int unit, size_t n)
{
    unsigned want = Want<U>(unit);
    // Scans exactly n units and does not stop at a zero unit.
    for (size_t i = 0; i < n; ++i)
        if (Uval(p[i]) == want)
            return const_cast<U*>(p + i);
    return nullptr;
}

// Compares at most n units and returns the difference of the first differing pair, folded when
// fold is set; it stops with 0 once both texts end together. For "abc" against "abd" it returns
// 'c' - 'd' = -1; with fold, "Ab" equals "aB".
template <class U> int Cmp(const U* a, const U* b, size_t n, bool fold)
{
    for (size_t i = 0; i < n; ++i) {
        int x = fold ? Fold(a[i]) : int(Uval(a[i]));
        int y = fold ? Fold(b[i]) : int(Uval(b[i]));
        if (x != y)
            return x - y;
        if (!a[i])
            return 0;
    }
    return 0;
}

template <class U> U* FindTxt(const U* s, const U* sub, bool fold)
{
    size_t m = Len(sub);
    // An empty sub matches at the start of s, so s itself is returned.
    if (m == 0)
        return const_cast<U*>(s);
    // Each start position is compared over the sub's length only; a text shorter than sub fails at
    // its terminator, which differs from sub's unit there.
    for (; *s; ++s)
        if (Cmp(s, sub, m, fold) == 0)
            return const_cast<U*>(s);
    return nullptr;
}

template <class U> size_t SpanEx(const U* s, const U* set)
{
    size_t n = 0;
    // Counts leading units not in set. The loop stops on s's terminator before FindCh is asked
    // about unit 0, which would match set's own terminator.
    while (s[n] && !FindCh(set, Uval(s[n])))
        ++n;
    return n;
}

template <class U> U* FindLastCh(const U* s, int unit)
{
    unsigned want = Want<U>(unit);
    const U* hit = nullptr;
    for (;; ++s) {
        // Keeps the latest match; as with FindCh, unit 0 yields the terminator.
        if (Uval(*s) == want)
            hit = s;
        if (!*s)
            break;
    }
    return const_cast<U*>(hit);
}

template <class U> size_t LastOfSet(const U* s, const U* set)
{
    size_t n = Len(s);
    // Walks backward from the last unit; for "a/b/c" and set "/" it returns 3. No match returns n,
    // a position no unit occupies.
    for (size_t i = n; i-- > 0;)
        if (FindCh(set, Uval(s[i])))
            return i;
    return n;
}

// ---- narrow table entries ----
size_t N_Length(const void* t)
{
    return Len(static_cast<const char*>(t));
}
void* N_Copy(void* d, size_t cap, const void* s)
{
    return CopyCap(static_cast<char*>(d), cap, static_cast<const char*>(s));
}
void* N_CopyN(void* d, const void* s, size_t n)
{
    return CopyNT(static_cast<char*>(d), static_cast<const char*>(s), n);
}
void* N_Append(void* d, size_t cap, const void* s)
{
    // SIZE_MAX as n leaves the append bounded only by src's terminator and cap.
    return AppendNT(static_cast<char*>(d), cap, static_cast<const char*>(s), SIZE_MAX);
}
void* N_AppendN(void* d, size_t cap, const void* s, size_t n)
{
    return AppendNT(static_cast<char*>(d), cap, static_cast<const char*>(s), n);
}
void* N_FindChar(const void* t, int u)
{
    return FindCh(static_cast<const char*>(t), u);
}
void* N_FindCharN(const void* p, int u, size_t n)
{
    return FindChN(static_cast<const char*>(p), u, n);
}
void* N_FindText(const void* t, const void* s)
{
    return FindTxt(static_cast<const char*>(t), static_cast<const char*>(s), false);
}
int N_Compare(const void* a, const void* b)
{
    // SIZE_MAX lets Cmp run until the texts differ or end together.
    return Cmp(static_cast<const char*>(a), static_cast<const char*>(b), SIZE_MAX, false);
}
int N_CompareN(const void* a, const void* b, size_t n)
{
    return Cmp(static_cast<const char*>(a), static_cast<const char*>(b), n, false);
}
int N_CompareNoCase(const void* a, const void* b)
{
    return Cmp(static_cast<const char*>(a), static_cast<const char*>(b), SIZE_MAX, true);
}
int N_CompareNNoCase(const void* a, const void* b, size_t n)
{
    return Cmp(static_cast<const char*>(a), static_cast<const char*>(b), n, true);
}
// vsnprintf returns the length the full output would have, so the result is clamped to what fits:
// with cap 5 and an 11-character output, 4 units are stored and 4 is returned.
int N_Format(void* buf, size_t cap, const void* fmt, ...)
{
    if (!buf || cap == 0)
        return 0;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(static_cast<char*>(buf), cap, static_cast<const char*>(fmt), ap);
    va_end(ap);
    // A negative result marks an encoding error; the buffer is emptied and 0 returned.
    if (n < 0) {
        static_cast<char*>(buf)[0] = 0;
        return 0;
    }
    return size_t(n) < cap ? n : int(cap - 1);
}
size_t N_Span(const void* t, const void* s)
{
    return SpanEx(static_cast<const char*>(t), static_cast<const char*>(s));
}
int N_Load(const void* p)
{
    // Sign-extends the byte: 0xC1 loads as -63. Callers comparing against a byte value mask with
    // 0xFF, as ExpandT does.
    return static_cast<signed char>(*static_cast<const char*>(p));
}
void N_Store(void* p, int u)
{
    *static_cast<char*>(p) = static_cast<char>(u);
}
void* N_FindLastChar(const void* t, int u)
{
    return FindLastCh(static_cast<const char*>(t), u);
}
size_t N_LastOfSet(const void* t, const void* s)
{
    return LastOfSet(static_cast<const char*>(t), static_cast<const char*>(s));
}

// ---- wide table entries ----
using W = char16_t;
size_t W_Length(const void* t)
{
    return Len(static_cast<const W*>(t));
}
size_t W_ByteLength(const void* t)
{
    // Two bytes per UTF-16 unit; the terminator is not counted.
    return 2 * Len(static_cast<const W*>(t));
}
void* W_Copy(void* d, size_t cap, const void* s)
{
    return CopyCap(static_cast<W*>(d), cap, static_cast<const W*>(s));
}
void* W_CopyN(void* d, const void* s, size_t n)
{
    return CopyNT(static_cast<W*>(d), static_cast<const W*>(s), n);
}
void* W_Append(void* d, size_t cap, const void* s)
{
    return AppendNT(static_cast<W*>(d), cap, static_cast<const W*>(s), SIZE_MAX);
}
void* W_AppendN(void* d, size_t cap, const void* s, size_t n)
{
    return AppendNT(static_cast<W*>(d), cap, static_cast<const W*>(s), n);
}
void* W_FindChar(const void* t, int u)
{
    return FindCh(static_cast<const W*>(t), u);
}
void* W_FindCharN(const void* p, int u, size_t n)
{
    return FindChN(static_cast<const W*>(p), u, n);
}
void* W_FindText(const void* t, const void* s)
{
    return FindTxt(static_cast<const W*>(t), static_cast<const W*>(s), false);
}
int W_Compare(const void* a, const void* b)
{
    return Cmp(static_cast<const W*>(a), static_cast<const W*>(b), SIZE_MAX, false);
}
int W_CompareN(const void* a, const void* b, size_t n)
{
    return Cmp(static_cast<const W*>(a), static_cast<const W*>(b), n, false);
}
int W_CompareNoCase(const void* a, const void* b)
{
    return Cmp(static_cast<const W*>(a), static_cast<const W*>(b), SIZE_MAX, true);
}
int W_CompareNNoCase(const void* a, const void* b, size_t n)
{
    return Cmp(static_cast<const W*>(a), static_cast<const W*>(b), n, true);
}
int W_Format(void* buf, size_t cap, const void* fmt, ...)
{
    if (!buf || cap == 0)
        return 0;
    // The wide format is converted to UTF-8 so the narrow vsnprintf can run it; the arguments are
    // passed through unconverted.
    std::string narrowFmt = plat::utf16_to_utf8(static_cast<const W*>(fmt));
    va_list ap, ap2;
    va_start(ap, fmt);
    // The first vsnprintf consumes ap to measure the output, so a copy is taken beforehand for the
    // second, writing pass.
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, narrowFmt.c_str(), ap);
    va_end(ap);
    std::u16string wide;
    // A result of 0 or less leaves wide empty, so buf ends up an empty text.
    if (n > 0) {
        std::string out(size_t(n) + 1, '\0');
        std::vsnprintf(out.data(), out.size(), narrowFmt.c_str(), ap2);
        out.resize(size_t(n));
        wide = plat::utf8_to_utf16(out);
    }
    va_end(ap2);
    // The UTF-16 result is cut to cap - 1 units, and the count is measured from buf, so it covers
    // only the units actually stored.
    CopyCap(static_cast<W*>(buf), cap, wide.c_str());
    return int(Len(static_cast<W*>(buf)));
}
size_t W_Span(const void* t, const void* s)
{
    return SpanEx(static_cast<const W*>(t), static_cast<const W*>(s));
}
int W_Load(const void* p)
{
    // char16_t promotes to int without sign extension, giving 0..65535.
    return *static_cast<const W*>(p);
}
void W_Store(void* p, int u)
{
    *static_cast<W*>(p) = static_cast<W>(u);
}
void* W_FindLastChar(const void* t, int u)
{
    return FindLastCh(static_cast<const W*>(t), u);
}
size_t W_LastOfSet(const void* t, const void* s)
{
    return LastOfSet(static_cast<const W*>(t), static_cast<const W*>(s));
}

// ---- traits ----
template <class U> class TraitsOf final : public CTTraits
{
  public:
    // unitSize is 1 for char and 2 for char16_t.
    TraitsOf() : CTTraits(sizeof(U)) {}
    size_t ByteLength(const void* t) const override { return sizeof(U) * Len(P(t)); }
    size_t Length(const void* t) const override { return Len(P(t)); }
    void* Copy(void* d, size_t cap, const void* s) const override
    {
        return CopyCap(static_cast<U*>(d), cap, P(s));
    }
    size_t SpanExcluding(const void* t, const void* s) const override { return SpanEx(P(t), P(s)); }
    void* FindChar(const void* t, int u) const override { return FindCh(P(t), u); }
    int Compare(const void* a, const void* b) const override
    {
        // Narrow comparisons are reduced to -1, 0 or 1; wide ones return the raw unit difference.
        int c = Cmp(P(a), P(b), SIZE_MAX, false);
        if (sizeof(U) == 1)
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        return c;
    }
    // Null and a text starting with its terminator both count as empty.
    bool IsEmpty(const void* t) const override { return !t || !*P(t); }
    long FindFirstOf(const void* t, const void* s) const override
    {
        const U* p = P(t);
        // Returns the index of the first unit that is in s; -1 when none is, including for an
        // empty text.
        for (long i = 0; p[i]; ++i)
            if (FindCh(P(s), Uval(p[i])) && p[i])
                return i;
        return -1;
    }
    // Compares only the single unit at p, masked like the search functions.
    bool IsChar(const void* p, int u) const override { return Uval(*P(p)) == Want<U>(u); }
    size_t SpanBlanks(const void* t) const override
    {
        const U* p = P(t);
        size_t n = 0;
        // Counts spaces and tabs only; carriage return and line feed stop the count, unlike
        // IsBlankUnit used by the trim functions.
        while (p[n] == U(' ') || p[n] == U('\t'))
            ++n;
        return n;
    }
    void StoreChar(void* p, int u) const override { *static_cast<U*>(p) = static_cast<U>(u); }
    int LoadChar(const void* p) const override
    {
        // Narrow units are sign-extended, matching N_Load; wide ones are zero-extended.
        if (sizeof(U) == 1)
            return static_cast<signed char>(*P(p));
        return Uval(*P(p));
    }
    // Unlike SpanBlanks, the zero unit counts here as a blank, so a terminator is treated like
    // whitespace.
    bool IsBlank(int u) const override { return u == ' ' || u == '\t' || u == 0; }
    const void* Blanks() const override
    {
        // A function-local static, so the returned pointer stays valid for the program's lifetime;
        // it holds a space, a tab and a terminator.
        static const U kBlanks[] = {U(' '), U('\t'), U(0)};
        return kBlanks;
    }

  private:
    static const U* P(const void* t) { return static_cast<const U*>(t); }
};

// The single instances handed out by CTTraits::Narrow and CTTraits::Wide.
const TraitsOf<char> g_narrowTraits;
const TraitsOf<char16_t> g_wideTraits;

template <class U> bool IsBlankUnit(U u)
{
    // The trim functions' blanks: space, tab, carriage return and line feed.
    return u == U(' ') || u == U('\t') || u == U('\r') || u == U('\n');
}

template <class U> U* TrimLeftT(U* text, U* out, size_t outCap, U* removed, size_t removedCap)
{
    // A null text with out gives an empty text in out (CopyCap with a null source) and returns
    // out; without out it returns null.
    if (!text)
        return out ? CopyCap(out, outCap, static_cast<const U*>(nullptr)) : text;
    size_t k = 0;
    while (IsBlankUnit(text[k]))
        ++k;
    if (removed && removedCap) {
        // removed receives at most removedCap - 1 of the k cut units: with "   ab" and removedCap
        // 3, k is 3 and two spaces are stored.
        size_t n = k < removedCap - 1 ? k : removedCap - 1;
        std::memcpy(removed, text, n * sizeof(U));
        removed[n] = 0;
    }
    if (out)
        return CopyCap(out, outCap, text + k);
    // Moves the rest together with its terminator, hence the + 1: "  ab" shifts three units two
    // places left.
    if (k)
        std::memmove(text, text + k, (Len(text + k) + 1) * sizeof(U));
    return text;
}

// Returns the length of text without its trailing blanks. For "ab  " i falls from 3 to 1 and 2 is
// returned; for an all-blank text i reaches 0 on a blank and 0 is returned.
template <class U> size_t RightCut(const U* text)
{
    size_t n = Len(text);
    if (n == 0)
        return 0;
    size_t i = n - 1;
    while (i > 0 && IsBlankUnit(text[i]))
        --i;
    return IsBlankUnit(text[i]) ? 0 : i + 1;
}

template <class U> U* TrimRightT(U* text, U* out, size_t outCap, U* removed, size_t removedCap)
{
    if (!text)
        return out ? CopyCap(out, outCap, static_cast<const U*>(nullptr)) : text;
    size_t cut = RightCut(text);
    if (removed && removedCap)
        CopyCap(removed, removedCap, text + cut);
    if (out) {
        if (outCap == 0)
            return out;
        // The kept part is cut to outCap - 1 units and terminated; text is left as it was.
        size_t n = cut < outCap - 1 ? cut : outCap - 1;
        std::memcpy(out, text, n * sizeof(U));
        out[n] = 0;
        return out;
    }
    // In place, trimming is a terminator written at cut.
    text[cut] = 0;
    return text;
}

template <class U> bool SplitLastT(U sep, const U* text, U* tail, size_t tailCap, U* head, size_t headCap)
{
    if (!text)
        return false;
    const U* last = nullptr;
    // Scans to the end keeping the last separator; for "dir/sub/file" and '/', tail gets "file"
    // and head "dir/sub".
    for (const U* p = text; *p; ++p)
        if (*p == sep)
            last = p;
    if (!last) {
        if (tail)
            CopyCap(tail, tailCap, text);
        return false;
    }
    if (tail)
        CopyCap(tail, tailCap, last + 1);
    if (head && headCap) {
        // head gets the units before the separator, cut to headCap - 1.
        size_t n = size_t(last - text);
        if (n > headCap - 1)
            n = headCap - 1;
        std::memcpy(head, text, n * sizeof(U));
        head[n] = 0;
    }
    return true;
}

template <class U> const U* StrChrNoCaseT(const U* text, int unit)
{
    if (!text)
        return nullptr;
    // The wanted unit is folded once; the loop stops at the terminator, so unit 0 is never found,
    // unlike FindCh.
    int want = Fold(static_cast<U>(unit));
    for (; *text; ++text)
        if (Fold(*text) == want)
            return text;
    return nullptr;
}

template <class U> const U* FindNameT(const U* list, const U* name, U sep, int* index, bool fold)
{
    if (index)
        *index = -1;
    // With a separator, an empty list holds no entries; with separator 0 the empty list is handled
    // by the loop's own end test.
    if (!list || !name || (!*list && sep))
        return nullptr;
    size_t nameLen = Len(name);
    int i = 0;
    const U* p = list;
    for (;;) {
        if (sep) {
            const U* e = p;
            while (*e && *e != sep)
                ++e;
            // An entry matches only when its length equals the name's and its units agree, so "gr"
            // does not match "green". For "red,green,blue" and "green", the first entry's length 3
            // differs, the second matches and index becomes 1.
            if (size_t(e - p) == nameLen && Cmp(p, name, nameLen, fold) == 0) {
                if (index)
                    *index = i;
                return p;
            }
            // The last entry has been tested; no further separator means no match.
            if (!*e)
                return nullptr;
            p = e + 1;
        } else {
            // With separator 0 an empty entry ends the list.
            if (!*p)
                return nullptr;
            // Comparing through SIZE_MAX includes the terminators, so the whole entry must equal
            // name.
            if (Cmp(p, name, SIZE_MAX, fold) == 0) {
                if (index)
                    *index = i;
                return p;
            }
            // Steps past the entry and its terminator to the next one.
            p += Len(p) + 1;
        }
        ++i;
    }
}

// Reference expansion through the narrow table. The buffer holds `capacity` units.
constexpr size_t kEnvNameUnits = 128;
// A value of this many units or more is not inserted: value stays empty, so the reference is
// removed and counted as unresolved.
constexpr size_t kEnvValueUnits = 512;

// Finds each open unit from cursor, then its close, looks the name up with getenv and splices the
// value over the whole reference. The cursor then moves past the inserted value, so it is never
// rescanned.
uint32_t ExpandT(const CTCharOps& ops, char* text, size_t capacity, int open, int close)
{
    if (!text || capacity == 0)
        return 0;
    uint32_t resolved = 0, unresolved = 0;
    char* cursor = text;
    for (;;) {
        char* o = static_cast<char*>(ops.FindChar(cursor, open));
        // !*o catches a search for open 0, which FindChar answers with the terminator.
        if (!o || !*o)
            break;
        // A doubled open unit such as "%%" is kept as it is and skipped. LoadChar sign-extends
        // narrow bytes, so both sides are masked to a byte before comparing.
        if ((ops.LoadChar(o + 1) & 0xFF) == (open & 0xFF)) {
            cursor = o + 2;
            continue;
        }
        char* c = static_cast<char*>(ops.FindChar(o + 1, close));
        // Without a close unit the open unit is stepped over and the scan goes on.
        if (!c || !*c) {
            cursor = o + 1;
            continue;
        }
        size_t nameLen = size_t(c - o - 1);
        // An empty name, possible when open and close differ as in "()", ends the whole expansion.
        if (nameLen == 0)
            break;
        if (nameLen > kEnvNameUnits - 1) { // a cut name could name another variable: leave it
            ++unresolved;
            cursor = c + 1;
            continue;
        }
        // The name is copied out because the text holds no terminator after it.
        std::string name(o + 1, nameLen);
        const char* env = std::getenv(name.c_str());
        std::string value;
        if (env && std::strlen(env) < kEnvValueUnits)
            value = env;
        size_t refLen = nameLen + 2;
        size_t textLen = ops.Length(text);
        // After the splice the text needs textLen - refLen + value length units plus a terminator:
        // "a%X%b" with X set to "hello" needs capacity 5 - 3 + 5 + 1 = 8.
        if (textLen - refLen + value.size() + 1 > capacity) {
            ++unresolved;
            cursor = c + 1;
            continue;
        }
        size_t restLen = ops.Length(c + 1);
        // The rest, terminator included, moves first so that a value longer than the reference
        // does not overwrite it; then the value fills the gap.
        std::memmove(o + value.size(), c + 1, restLen + 1);
        std::memcpy(o, value.data(), value.size());
        cursor = o + value.size();
        // An unset or too long variable leaves an empty value: its reference is deleted from the
        // text yet counted as unresolved.
        if (value.empty())
            ++unresolved;
        else
            ++resolved;
    }
    // Packs unresolved into the upper 16 bits and resolved into the lower 16.
    return (unresolved << 16) | (resolved & 0xFFFF);
}

} // namespace

// Entries are positional and must follow CTCharOps' field order; N_Length fills both Length and
// ByteLength since a narrow unit is one byte.
const CTCharOps g_NarrowCharOps = {1,         N_Length,   N_Length,        N_Copy,           N_CopyN,
                                   N_Append,  N_AppendN,  N_FindChar,      N_FindCharN,      N_FindText,
                                   N_Compare, N_CompareN, N_CompareNoCase, N_CompareNNoCase, N_Format,
                                   N_Span,    N_Load,     N_Store,         N_FindLastChar,   N_LastOfSet};
// Same order as the narrow table; ByteLength doubles the unit count.
const CTCharOps g_WideCharOps = {2,         W_Length,   W_ByteLength,    W_Copy,           W_CopyN,
                                 W_Append,  W_AppendN,  W_FindChar,      W_FindCharN,      W_FindText,
                                 W_Compare, W_CompareN, W_CompareNoCase, W_CompareNNoCase, W_Format,
                                 W_Span,    W_Load,     W_Store,         W_FindLastChar,   W_LastOfSet};

const CTTraits& CTTraits::Narrow()
{
    return g_narrowTraits;
}
const CTTraits& CTTraits::Wide()
{
    return g_wideTraits;
}

// ---- CTStrRange ----
CTStrRange::CTStrRange(const char* text)
{
    // A null text leaves the range unset.
    if (text)
        SetText(text, long(std::strlen(text)));
}

// Resets every field to its default: unset, narrow and empty.
void CTStrRange::Clear()
{
    *this = CTStrRange();
}

// last is inclusive: first = p and last = p + 4 give length 5. A last before first yields an empty
// range at first; a null pointer changes nothing.
void CTStrRange::SetRange(const char* first, const char* last)
{
    if (!first || !last)
        return;
    wide = 0;
    begin = first;
    if (last < first) {
        end = first;
        length = 0;
    } else {
        end = last;
        length = uint32_t(last - first + 1);
    }
}

void CTStrRange::SetText(const char* first, long units)
{
    if (!first || units < 0)
        return;
    wide = 0;
    begin = first;
    // Zero units give end == begin with length 0, so length, not the pointers, tells an empty
    // range from a one-unit one.
    end = units ? first + units - 1 : first;
    length = uint32_t(units);
}

void CTStrRange::SetRangeW(const char16_t* first, const char16_t* last)
{
    if (!first || !last)
        return;
    wide = 1;
    begin = reinterpret_cast<const char*>(first);
    if (last < first) {
        end = begin;
        length = 0;
    } else {
        end = reinterpret_cast<const char*>(last);
        // The pointer difference counts char16_t units, while begin and end keep byte addresses.
        length = uint32_t(last - first + 1);
    }
}

void CTStrRange::SetTextW(const char16_t* first, long units)
{
    if (!first || units < 0)
        return;
    wide = 1;
    begin = reinterpret_cast<const char*>(first);
    end = reinterpret_cast<const char*>(units ? first + units - 1 : first);
    length = uint32_t(units);
}

// Recomputes length from begin and end after either was moved: for a wide range whose end lies 6
// bytes after begin, length becomes 4. A missing pointer or an end before begin gives 0.
uint32_t CTStrRange::UpdateLength()
{
    if (!begin || !end) {
        length = 0;
        return 0;
    }
    if (end < begin) {
        end = begin;
        length = 0;
        return 0;
    }
    size_t bytes = size_t(end - begin);
    length = uint32_t(wide ? bytes / 2 + 1 : bytes + 1);
    return length;
}

char* CTStrRange::CopyTo(char* buffer, size_t cap) const
{
    if (!buffer || cap == 0)
        return buffer;
    size_t n = begin ? length : 0;
    // For a wide range n becomes a byte count; the buffer receives the raw UTF-16 bytes followed
    // by a single zero byte.
    if (wide)
        n *= 2; // a wide range copied bytewise would be cut in a unit; copy whole units only
    if (n > cap - 1)
        n = cap - 1;
    // A 5-unit wide range with cap 8 gives 10 bytes, cut to 7, then rounded down to 6.
    if (wide)
        n &= ~size_t(1);
    if (n)
        std::memcpy(buffer, begin, n);
    buffer[n] = 0;
    return buffer;
}

char16_t* CTStrRange::CopyToW(char16_t* buffer, size_t cap) const
{
    if (!buffer || cap == 0)
        return buffer;
    // A narrow range copies nothing, leaving an empty text.
    size_t n = (begin && wide) ? length : 0;
    if (n > cap - 1)
        n = cap - 1;
    if (n)
        std::memcpy(buffer, begin, n * 2);
    buffer[n] = 0;
    return buffer;
}

int CTStrRange::CompareNoCase(const char* text) const
{
    if (wide)
        return 1;
    if (!begin || !end)
        throw 22;
    // A null text compares as empty.
    size_t n = text ? std::strlen(text) : 0;
    if (n != length)
        return int(n) - int(length);
    // The lengths are equal here, so Cmp runs over n units of a range that needs no terminator;
    // "Path" against "PATH" gives 0.
    return Cmp(begin, text ? text : "", n, true);
}

// ---- functions ----
char* TrimLeft(char* text)
{
    // Trims in place: no out and no removed buffer.
    return TrimLeftT<char>(text, nullptr, 0, nullptr, 0);
}
char* TrimRight(char* text)
{
    return TrimRightT<char>(text, nullptr, 0, nullptr, 0);
}
char16_t* TrimLeftW(char16_t* text)
{
    return TrimLeftT<char16_t>(text, nullptr, 0, nullptr, 0);
}
char16_t* TrimRightW(char16_t* text)
{
    return TrimRightT<char16_t>(text, nullptr, 0, nullptr, 0);
}
char* TrimLeftCopy(char* text, char* out, size_t outCap, char* removed, size_t removedCap)
{
    return TrimLeftT(text, out, outCap, removed, removedCap);
}
char* TrimRightCopy(char* text, char* out, size_t outCap, char* removed, size_t removedCap)
{
    return TrimRightT(text, out, outCap, removed, removedCap);
}
char16_t* TrimLeftCopyW(char16_t* text, char16_t* out, size_t outCap, char16_t* removed, size_t removedCap)
{
    return TrimLeftT(text, out, outCap, removed, removedCap);
}
char16_t* TrimRightCopyW(char16_t* text, char16_t* out, size_t outCap, char16_t* removed, size_t removedCap)
{
    return TrimRightT(text, out, outCap, removed, removedCap);
}

uint32_t ExpandEnvVars(char* text, size_t capacity)
{
    // The same unit opens and closes a reference.
    return ExpandT(g_NarrowCharOps, text, capacity, '%', '%');
}
uint32_t ExpandEnvVarsEx(char* text, size_t capacity, char open, char close)
{
    // Passing the bytes as unsigned char gives 0..255 rather than a negative int.
    return ExpandT(g_NarrowCharOps, text, capacity, static_cast<unsigned char>(open),
                   static_cast<unsigned char>(close));
}

char* ReplaceCharWithString(char* text, size_t capacity, char ch, const char* replacement, bool makeCopy)
{
    if (!text)
        return nullptr;
    if (!replacement)
        replacement = "";
    size_t len = std::strlen(text), rep = std::strlen(replacement), hits = 0;
    for (size_t i = 0; i < len; ++i)
        if (text[i] == ch)
            ++hits;
    // Each hit swaps one unit for the replacement: "a.b.c" with '.' and "::" gives 5 - 2 + 4 = 7,
    // needing capacity 8.
    size_t resultLen = len - hits + hits * rep;
    // Building in a separate string lets the in-place path check the fit before text is touched,
    // and keeps inserted text from being scanned again.
    std::string result;
    result.reserve(resultLen);
    for (size_t i = 0; i < len; ++i) {
        if (text[i] == ch)
            result += replacement;
        else
            result += text[i];
    }
    if (makeCopy) {
        // room is at least resultLen + 1, since each unit grows to at most rep units.
        size_t room = len * (rep > 1 ? rep : 1) + 1;
        char* out = static_cast<char*>(std::malloc(room));
        if (!out)
            return nullptr;
        std::memcpy(out, result.c_str(), result.size() + 1);
        return out;
    }
    if (resultLen + 1 > capacity)
        return nullptr;
    std::memcpy(text, result.c_str(), result.size() + 1);
    return text;
}

const char* FindBytes(const char* haystack, const char* needle, long haystackLength, long needleLength)
{
    if (!haystack || !needle)
        return nullptr;
    // A negative length means measure up to the terminator; given lengths allow embedded zero
    // bytes.
    size_t hl = haystackLength < 0 ? std::strlen(haystack) : size_t(haystackLength);
    size_t nl = needleLength < 0 ? std::strlen(needle) : size_t(needleLength);
    // An empty needle, or one longer than the haystack, is never found.
    if (nl == 0 || nl > hl)
        return nullptr;
    const char* p = haystack;
    size_t left = hl;
    while (left >= nl) {
        // memchr seeks the needle's first byte among the left - nl + 1 positions where a match
        // could still start: with 10 bytes left and a 3-byte needle, 8.
        const char* hit =
            static_cast<const char*>(std::memchr(p, static_cast<unsigned char>(needle[0]), left - nl + 1));
        if (!hit)
            return nullptr;
        // The first byte already matches, so only the remaining nl - 1 bytes are compared.
        if (std::memcmp(hit + 1, needle + 1, nl - 1) == 0)
            return hit;
        // On a mismatch the search resumes one byte after the candidate.
        left -= size_t(hit + 1 - p);
        p = hit + 1;
    }
    return nullptr;
}

bool SplitAtLastChar(char separator, const char* text, char* tail, size_t tailCap, char* head, size_t headCap)
{
    return SplitLastT(separator, text, tail, tailCap, head, headCap);
}
bool SplitAtLastCharW(char16_t separator, const char16_t* text, char16_t* tail, size_t tailCap,
                      char16_t* head, size_t headCap)
{
    return SplitLastT(separator, text, tail, tailCap, head, headCap);
}

char* StrUpperAscii(char* text)
{
    // Only 'a'..'z' change; other bytes, including those above 0x7F, stay as they are.
    if (text)
        for (char* p = text; *p; ++p)
            if (*p >= 'a' && *p <= 'z')
                *p = char(*p - 32);
    return text;
}
char* StrLowerAscii(char* text)
{
    if (text)
        for (char* p = text; *p; ++p)
            if (*p >= 'A' && *p <= 'Z')
                *p = char(*p + 32);
    return text;
}
const char* StrChrNoCase(const char* text, int unit)
{
    return StrChrNoCaseT(text, unit);
}
const char16_t* StrChrNoCaseW(const char16_t* text, int unit)
{
    return StrChrNoCaseT(text, unit);
}
const char* StrStrNoCase(const char* text, const char* sub)
{
    // An empty sub returns nullptr here, whereas FindTxt alone would return text.
    if (!text || !sub || !*sub)
        return nullptr;
    return FindTxt(text, sub, true);
}
const char16_t* StrStrNoCaseW(const char16_t* text, const char16_t* sub)
{
    if (!text || !sub || !*sub)
        return nullptr;
    return FindTxt(text, sub, true);
}

const char* FindNameInList(const char* list, const char* name, char separator, int* index)
{
    return FindNameT(list, name, separator, index, false);
}
const char16_t* FindNameInListW(const char16_t* list, const char16_t* name, char16_t separator, int* index)
{
    return FindNameT(list, name, separator, index, false);
}
const char* FindNameInListNoCase(const char* list, const char* name, char separator, int* index)
{
    return FindNameT(list, name, separator, index, true);
}

const char* GetListItem(const char* list, int position, char separator, char* buffer, size_t cap)
{
    // A null list or negative position gives nullptr.
    if (!list || position < 0)
        return nullptr;
    const char* p = list;
    for (int i = 0; i < position; ++i) {
        const char* e = std::strchr(p, separator);
        // strchr finds the terminator for separator 0, so that case is refused here: with
        // separator 0 only position 0, the whole text, exists.
        if (!e || !separator)
            return nullptr;
        p = e + 1;
    }
    // Without a buffer the result points into list and runs to its end, past later separators.
    if (!buffer)
        return p;
    // A zero cap returns buffer unwritten.
    if (cap == 0)
        return buffer;
    const char* e = separator ? std::strchr(p, separator) : nullptr;
    // The item ends at the next separator or at the terminator: "a;bb;c" at position 1 copies
    // "bb".
    size_t n = e ? size_t(e - p) : std::strlen(p);
    if (n > cap - 1)
        n = cap - 1;
    std::memcpy(buffer, p, n);
    buffer[n] = 0;
    return buffer;
}
