/*
 * Keeps text in one width, narrow bytes or UTF-16 units as wide_ chooses, in buffer_, plus a
 * shadow_ copy in the other width converted through codePage_ (0 picks the platform ANSI page).
 * Text of the other width is written into the shadow first and then converted into the buffer. A
 * read in the other width converts the buffer into the shadow only when shadowStale_ is set, which
 * writes to the buffer do. A buffer may be borrowed through Attach or ShareBuffer: it is never
 * freed, and writers swap it for owned memory before changing it. Text that points into the
 * string's own buffer or shadow is copied before either is reallocated.
 */
#include "base/util/ctstring.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/util/strfuncs.h"
#include "platform/codepage.h"

namespace
{

// Every conversion passes through here, so code page 0 always means the platform's ANSI page.
unsigned RealPage(unsigned cp)
{
    return cp == 0 ? plat::ansi_code_page() : cp;
}

// A failed conversion gives an empty result, never partial output; zero units skip the platform
// call.
std::u16string ToWide(unsigned cp, const char* text, size_t n)
{
    std::u16string out;
    if (n && !plat::to_utf16(RealPage(cp), std::string_view(text, n), out))
        out.clear();
    return out;
}

std::string ToNarrow(unsigned cp, const char16_t* text, size_t n)
{
    std::string out;
    if (n && !plat::from_utf16(RealPage(cp), std::u16string_view(text, n), out))
        out.clear();
    return out;
}

// An explicit non-negative length wins, else the text is measured to its terminator. For example,
// "abc" with -1 gives 3 and with 2 gives 2; null text gives 0.
size_t UnitsOf(const void* text, bool wide, long length)
{
    if (!text)
        return 0;
    if (length >= 0)
        return size_t(length);
    return wide ? g_WideCharOps.Length(text) : std::strlen(static_cast<const char*>(text));
}

// Compares integer addresses; a null block contains nothing, and block + bytes itself is outside.
bool Inside(const void* p, const void* block, size_t bytes)
{
    auto a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(block);
    return block && a >= b && a < b + bytes;
}

} // namespace

CTString::CTString(const char* narrowText, unsigned codePage, long length) : codePage_(codePage)
{
    AssignA(narrowText, length);
}

CTString::CTString(const void* text, bool wide, unsigned codePage) : wide_(wide), codePage_(codePage)
{
    if (wide)
        AssignW(static_cast<const char16_t*>(text));
    else
        AssignA(static_cast<const char*>(text));
}

// Width and page are set first, so the assignment below either takes over a same-width temporary's
// buffer or copies without converting.
CTString::CTString(const CTString& other) : wide_(other.wide_), codePage_(other.codePage_)
{
    *this = other;
}

// DropBuffer leaves the shadow alone, so it is freed separately.
CTString::~CTString()
{
    DropBuffer();
    std::free(shadow_);
}

// A borrowed buffer is only forgotten; the shadow is kept.
void CTString::DropBuffer()
{
    if (!borrowed_)
        std::free(buffer_);
    buffer_ = nullptr;
    borrowed_ = false;
    capacity_ = 0;
    length_ = 0;
}

CTString& CTString::operator=(const char* text)
{
    AssignA(text);
    return *this;
}
CTString& CTString::operator=(const char16_t* text)
{
    AssignW(text);
    return *this;
}

CTString& CTString::operator=(const CTString& other)
{
    if (&other == this)
        return *this;
    // A same-width temporary hands over its owned buffer: ShareBuffer marks the source borrowed so
    // only this string frees it, and clearing temporary_ makes the handover happen once.
    if (other.temporary_ && !other.borrowed_ && other.wide_ == wide_) {
        ShareBuffer(const_cast<CTString&>(other), true);
        const_cast<CTString&>(other).temporary_ = false;
        return *this;
    }
    // An empty source passes null, which empties this string while keeping its capacity.
    if (other.wide_)
        AssignW(other.length_ ? static_cast<const char16_t*>(other.buffer_) : nullptr, other.length_);
    else
        AssignA(other.length_ ? static_cast<const char*>(other.buffer_) : nullptr, other.length_);
    return *this;
}

CTString& CTString::operator+=(const char* text)
{
    AppendA(text);
    return *this;
}
CTString& CTString::operator+=(const char16_t* text)
{
    AppendW(text);
    return *this;
}
CTString& CTString::operator+=(const CTString& other)
{
    // Appending to itself goes through a copy, so the source keeps its length while it is
    // appended.
    if (&other == this) {
        CTString copy(*this);
        return *this += copy;
    }
    if (other.length_ == 0)
        return *this;
    if (other.wide_)
        AppendW(static_cast<const char16_t*>(other.buffer_), other.length_);
    else
        AppendA(static_cast<const char*>(other.buffer_), other.length_);
    return *this;
}

CTString CTString::operator+(const CTString& other) const
{
    CTString result(*this);
    result += other;
    return result;
}

bool CTString::AssignOwn(const void* text, size_t units)
{
    const unsigned u = Unit();
    // A borrowed buffer is forgotten, not freed, so the text lands in owned memory.
    if (borrowed_) {
        buffer_ = nullptr;
        borrowed_ = false;
        capacity_ = 0;
    }
    if (!text || units == 0) {
        if (buffer_)
            std::memset(buffer_, 0, capacity_ < 2 ? capacity_ : 2);
        length_ = 0;
        shadowStale_ = true;
        return true;
    }
    // Capacity is in bytes and includes the terminator: 3 units in a wide string need (3 + 1) * 2
    // = 8 bytes.
    size_t bytes = (units + 1) * u;
    if (capacity_ < bytes) {
        void* grown = std::realloc(buffer_, bytes);
        // A failed reallocation empties the string rather than keeping the old text, and the
        // caller sees false.
        if (!grown) {
            DropBuffer();
            shadowStale_ = true;
            return false;
        }
        buffer_ = grown;
        capacity_ = uint32_t(bytes);
    }
    std::memmove(buffer_, text, units * u);
    std::memset(static_cast<char*>(buffer_) + units * u, 0, u);
    length_ = uint32_t(units);
    shadowStale_ = true;
    return true;
}

// Converts the (fresh) shadow into the buffer; the shadow holds the other width's text.
bool CTString::ConvertShadowIntoBuffer()
{
    // The buffer is about to be reallocated, so a borrowed one is forgotten first.
    if (borrowed_) {
        buffer_ = nullptr;
        borrowed_ = false;
        capacity_ = 0;
    }
    std::u16string wide;
    std::string narrow;
    const void* src;
    size_t units;
    // A wide string's shadow holds narrow text measured with strlen; a narrow string's shadow
    // holds UTF-16. A failed conversion yields zero units, leaving the buffer empty.
    if (wide_) {
        wide = ToWide(codePage_, static_cast<const char*>(shadow_),
                      std::strlen(static_cast<const char*>(shadow_)));
        src = wide.data();
        units = wide.size();
    } else {
        const char16_t* s = static_cast<const char16_t*>(shadow_);
        narrow = ToNarrow(codePage_, s, g_WideCharOps.Length(s));
        src = narrow.data();
        units = narrow.size();
    }
    size_t bytes = (units + 1) * Unit();
    if (capacity_ < bytes) {
        void* grown = std::realloc(buffer_, bytes);
        // On failure the buffer is left as it was; the callers drop it.
        if (!grown)
            return false;
        buffer_ = grown;
        capacity_ = uint32_t(bytes);
    }
    std::memcpy(buffer_, src, units * Unit());
    std::memset(static_cast<char*>(buffer_) + units * Unit(), 0, Unit());
    length_ = uint32_t(units);
    // The shadow now holds the text the buffer was made from, so GetConverted can return it
    // unchanged.
    shadowStale_ = false;
    return true;
}

bool CTString::AssignOther(const void* text, size_t units)
{
    if (!text || units == 0)
        return AssignOwn(nullptr, 0);
    // For example, a narrow string given 4 UTF-16 units sizes its shadow at (4 + 1) * 2 = 10
    // bytes.
    const unsigned ou = wide_ ? 1 : 2; // the other width's unit
    size_t bytes = (units + 1) * ou;
    void* shadow = std::realloc(shadow_, bytes);
    if (!shadow) {
        DropBuffer();
        shadowStale_ = true;
        return false;
    }
    shadow_ = shadow;
    shadowSize_ = uint32_t(bytes);
    std::memcpy(shadow_, text, units * ou);
    std::memset(static_cast<char*>(shadow_) + units * ou, 0, ou);
    // If storing the shadow or converting it fails, the string ends empty and the result is false.
    if (!ConvertShadowIntoBuffer()) {
        DropBuffer();
        shadowStale_ = true;
        return false;
    }
    return true;
}

// Text taken from this string's own buffer or shadow (its views) must be copied before either is
// reallocated.
bool CTString::OwnStorage(const void* text) const
{
    return Inside(text, buffer_, capacity_) || Inside(text, shadow_, shadowSize_);
}

bool CTString::AssignA(const char* text, long length)
{
    size_t n = UnitsOf(text, false, length);
    // Reallocating the buffer or shadow could move the source text, so text found there is copied
    // first.
    if (n && OwnStorage(text)) {
        std::string copy(text, n);
        return wide_ ? AssignOther(copy.data(), n) : AssignOwn(copy.data(), n);
    }
    return wide_ ? AssignOther(text, n) : AssignOwn(text, n);
}

bool CTString::AssignW(const char16_t* text, long length)
{
    size_t n = UnitsOf(text, true, length);
    if (n && OwnStorage(text)) {
        std::u16string copy(text, n);
        return wide_ ? AssignOwn(copy.data(), n) : AssignOther(copy.data(), n);
    }
    return wide_ ? AssignOwn(text, n) : AssignOther(text, n);
}

void CTString::AppendOwn(const void* text, size_t units)
{
    const unsigned u = Unit();
    // For example, a narrow string of 5 bytes getting 3 more needs (5 + 3 + 1) = 9 bytes.
    size_t need = (size_t(length_) + units + 1) * u;
    if (borrowed_ || capacity_ < need) {
        // A borrowed buffer cannot be reallocated, so its text is copied into fresh memory. Unlike
        // assignment, append failures throw bad_alloc.
        void* grown = borrowed_ ? std::malloc(need) : std::realloc(buffer_, need);
        if (!grown)
            throw std::bad_alloc();
        if (borrowed_) {
            if (length_)
                std::memcpy(grown, buffer_, size_t(length_) * u);
            borrowed_ = false;
        }
        buffer_ = grown;
        capacity_ = uint32_t(need);
    }
    std::memmove(static_cast<char*>(buffer_) + size_t(length_) * u, text, units * u);
    length_ += uint32_t(units);
    std::memset(static_cast<char*>(buffer_) + size_t(length_) * u, 0, u);
    shadowStale_ = true;
}

void CTString::AppendOther(const void* text, size_t units)
{
    const unsigned ou = wide_ ? 1 : 2;
    // The shadow is made to represent the current text before the other-width text is appended to
    // it, and the whole shadow is then converted back into the buffer. An empty string clears the
    // shadow so no earlier text is prepended.
    if (length_ == 0) {
        if (shadow_)
            std::memset(shadow_, 0, shadowSize_ < 2 ? shadowSize_ : 2);
    } else if (shadowStale_ && !GetConverted()) {
        throw std::bad_alloc();
    }
    size_t have = 0;
    // The shadow's current length is found by its terminator, in the other width's units.
    if (shadow_ && shadowSize_ >= ou)
        have = wide_ ? std::strlen(static_cast<const char*>(shadow_)) : g_WideCharOps.Length(shadow_);
    size_t bytes = (have + units + 1) * ou;
    if (shadowSize_ < bytes) {
        void* grown = std::realloc(shadow_, bytes);
        if (!grown)
            throw std::bad_alloc();
        // A fresh shadow starts as empty text.
        if (!shadow_)
            std::memset(grown, 0, ou);
        shadow_ = grown;
        shadowSize_ = uint32_t(bytes);
    }
    std::memcpy(static_cast<char*>(shadow_) + have * ou, text, units * ou);
    std::memset(static_cast<char*>(shadow_) + (have + units) * ou, 0, ou);
    if (!ConvertShadowIntoBuffer())
        throw std::bad_alloc();
}

void CTString::AppendA(const char* text, long length)
{
    size_t n = UnitsOf(text, false, length);
    if (!text || n == 0)
        return;
    // The copy lies outside this string's storage, so the recursion stops after one level.
    if (OwnStorage(text)) {
        std::string copy(text, n);
        AppendA(copy.data(), long(n));
        return;
    }
    if (wide_)
        AppendOther(text, n);
    else
        AppendOwn(text, n);
}

void CTString::AppendW(const char16_t* text, long length)
{
    size_t n = UnitsOf(text, true, length);
    if (!text || n == 0)
        return;
    if (OwnStorage(text)) {
        std::u16string copy(text, n);
        AppendW(copy.data(), long(n));
        return;
    }
    if (wide_)
        AppendOwn(text, n);
    else
        AppendOther(text, n);
}

// The shadow is sized to the converted text itself, so text whose characters need three or more
// bytes in UTF-8 (or two in a double-byte page) always fits.
const void* CTString::GetConverted()
{
    // Callers turn the null result for empty text into an empty literal.
    if (length_ == 0)
        return nullptr;
    // A fresh shadow is reused without converting again.
    if (!shadowStale_ && shadow_)
        return shadow_;
    std::string narrow;
    std::u16string wide;
    const void* src;
    size_t bytes;
    // The sizes include the terminator that std::string and std::u16string keep after their data,
    // so it is copied too: 3 UTF-16 units take 2 * (3 + 1) = 8 bytes.
    if (wide_) {
        narrow = ToNarrow(codePage_, static_cast<const char16_t*>(buffer_), length_);
        src = narrow.data();
        bytes = narrow.size() + 1;
    } else {
        wide = ToWide(codePage_, static_cast<const char*>(buffer_), length_);
        src = wide.data();
        bytes = 2 * (wide.size() + 1);
    }
    if (shadowSize_ < bytes) {
        void* grown = std::realloc(shadow_, bytes);
        // On failure the shadow stays stale and the caller gets null.
        if (!grown)
            return nullptr;
        shadow_ = grown;
        shadowSize_ = uint32_t(bytes);
    }
    std::memcpy(shadow_, src, bytes);
    shadowStale_ = false;
    return shadow_;
}

// The pointer aims into the buffer or shadow, either of which a later write may reallocate; a
// failed conversion gives "".
const char* CTString::GetTextA()
{
    if (length_ == 0)
        return "";
    if (wide_) {
        const void* c = GetConverted();
        return c ? static_cast<const char*>(c) : "";
    }
    return static_cast<const char*>(buffer_);
}

const char16_t* CTString::GetTextW()
{
    if (length_ == 0)
        return u"";
    if (!wide_) {
        const void* c = GetConverted();
        return c ? static_cast<const char16_t*>(c) : u"";
    }
    return static_cast<const char16_t*>(buffer_);
}

void* CTString::GetBuffer(unsigned n)
{
    // n counts units, and the buffer never drops below the text plus its terminator: a narrow
    // string of 4 asked for 2 still gets 5 bytes. Everything after the text is zeroed, so whatever
    // the caller writes stays terminated; ReleaseBuffer then sets the length.
    const unsigned u = Unit();
    size_t bytes = size_t(n) * u;
    size_t keep = (size_t(length_) + 1) * u;
    if (bytes < keep)
        bytes = keep;
    if (capacity_ < bytes || borrowed_) {
        void* grown = borrowed_ ? std::malloc(bytes) : std::realloc(buffer_, bytes);
        if (!grown)
            return nullptr;
        if (borrowed_ && buffer_ && length_)
            std::memcpy(grown, buffer_, size_t(length_) * u);
        buffer_ = grown;
        capacity_ = uint32_t(bytes);
        borrowed_ = false;
    }
    std::memset(static_cast<char*>(buffer_) + size_t(length_) * u, 0, capacity_ - size_t(length_) * u);
    shadowStale_ = true;
    return buffer_;
}

void CTString::ReleaseBuffer(long length)
{
    if (!buffer_)
        return;
    size_t maxUnits = capacity_ / Unit();
    size_t n = length >= 0 ? size_t(length) : 0;
    // A negative length is found by scanning for a terminator within the capacity.
    if (length < 0)
        while (n < maxUnits && (wide_ ? static_cast<char16_t*>(buffer_)[n] : static_cast<char*>(buffer_)[n]))
            ++n;
    // The length is clamped so the terminator fits: a wide buffer of 10 bytes holds at most 4
    // units.
    if (n >= maxUnits)
        n = maxUnits ? maxUnits - 1 : 0;
    length_ = uint32_t(n);
    std::memset(static_cast<char*>(buffer_) + n * Unit(), 0, Unit());
    shadowStale_ = true;
}

void CTString::Clear()
{
    // A borrowed buffer is forgotten and the shadow freed; an owned buffer keeps its capacity and
    // gets a terminator.
    if (borrowed_) {
        std::free(shadow_);
        shadow_ = nullptr;
        shadowSize_ = 0;
        buffer_ = nullptr;
        borrowed_ = false;
        length_ = capacity_ = 0;
        temporary_ = shadowStale_ = false;
        return;
    }
    length_ = 0;
    if (buffer_)
        std::memset(buffer_, 0, capacity_ < Unit() ? capacity_ : Unit());
    shadowStale_ = true;
}

void CTString::Release()
{
    // Frees the buffer when owned and the shadow always, leaving the string empty.
    DropBuffer();
    std::free(shadow_);
    shadow_ = nullptr;
    shadowSize_ = 0;
    shadowStale_ = true;
}

void CTString::Attach(char* narrowText, bool owned)
{
    // Only narrow strings accept attached text. With owned set, the string frees the text later;
    // the capacity is taken as strlen plus one.
    if (wide_)
        return;
    DropBuffer();
    buffer_ = narrowText;
    length_ = narrowText ? uint32_t(std::strlen(narrowText)) : 0;
    capacity_ = narrowText ? length_ + 1 : 0;
    borrowed_ = narrowText && !owned;
    shadowStale_ = true;
}

void CTString::ShareBuffer(CTString& other, bool takeOwnership)
{
    if (&other == this)
        return;
    DropBuffer();
    buffer_ = other.buffer_;
    length_ = other.length_;
    capacity_ = other.capacity_;
    wide_ = other.wide_;
    codePage_ = other.codePage_;
    // Ownership moves with the buffer: this string takes other's borrowed flag and other becomes a
    // borrower, so at most one of them frees it. The shadow is not shared, so it is marked stale.
    if (takeOwnership) {
        borrowed_ = other.borrowed_; // only what other owned can change hands
        other.borrowed_ = true;
    } else {
        borrowed_ = true;
    }
    shadowStale_ = true;
}

void CTString::SetWidth(bool wide, unsigned codePage)
{
    // An empty buffer or the same width only takes the new width and page.
    if (!buffer_ || wide == wide_) {
        wide_ = wide;
        codePage_ = codePage;
        shadowStale_ = true;
        return;
    }
    // The text is converted with the old page, then stored in the new width under the new page;
    // Release frees the shadow too.
    if (wide_) {
        std::string narrow = ToNarrow(codePage_, static_cast<const char16_t*>(buffer_), length_);
        Release();
        wide_ = wide;
        codePage_ = codePage;
        AssignOwn(narrow.data(), narrow.size());
    } else {
        std::u16string w = ToWide(codePage_, static_cast<const char*>(buffer_), length_);
        Release();
        wide_ = wide;
        codePage_ = codePage;
        AssignOwn(w.data(), w.size());
    }
}

void CTString::TrimLeft()
{
    if (!buffer_ || length_ == 0)
        return;
    if (wide_)
        TrimLeftW(static_cast<char16_t*>(buffer_));
    else
        ::TrimLeft(static_cast<char*>(buffer_));
    // Trimming works in place, so the length is counted again up to the terminator.
    length_ = uint32_t(wide_ ? g_WideCharOps.Length(buffer_) : std::strlen(static_cast<char*>(buffer_)));
    shadowStale_ = true;
}

void CTString::TrimRight()
{
    if (!buffer_ || length_ == 0)
        return;
    if (wide_)
        TrimRightW(static_cast<char16_t*>(buffer_));
    else
        ::TrimRight(static_cast<char*>(buffer_));
    length_ = uint32_t(wide_ ? g_WideCharOps.Length(buffer_) : std::strlen(static_cast<char*>(buffer_)));
    shadowStale_ = true;
}

int CTString::CompareNoCase(const char* text, int n)
{
    if (!text)
        text = "";
    // An n of zero returns the string's length; a positive n compares only the first n characters,
    // and a shorter string gives -1.
    if (n == 0)
        return int(length_);
    const char* mine = GetTextA();
    if (n < 0)
        return g_NarrowCharOps.CompareNoCase(mine, text);
    if (length_ < uint32_t(n))
        return -1;
    return g_NarrowCharOps.CompareNNoCase(mine, text, size_t(n));
}

const char* CTString::FormatVA(int flags, const char* format, va_list args)
{
    if (!format)
        return GetTextA();
    // Output is cut to kFormatUnits characters in this stack buffer, and a formatting error gives
    // empty text. Bit 0 of flags appends instead of assigning.
    char temp[kFormatUnits + 1] = {};
    int n = std::vsnprintf(temp, sizeof temp, format, args);
    size_t len = n < 0 ? 0 : std::strlen(temp);
    if (flags & 1)
        AppendA(temp, long(len));
    else
        AssignA(temp, long(len));
    return GetTextA();
}

const char* CTString::FormatA(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    const char* r = FormatVA(0, format, ap);
    va_end(ap);
    return r;
}

const char16_t* CTString::FormatVW(int flags, const char16_t* format, va_list args)
{
    if (!format)
        return GetTextW();
    // The UTF-16 format is run through narrow vsnprintf as UTF-8. The sizing pass formats a
    // va_copy because args can be consumed only once.
    std::string narrowFormat = plat::utf16_to_utf8(format);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, narrowFormat.c_str(), copy);
    va_end(copy);
    std::u16string text;
    if (n > 0) {
        std::string out(size_t(n) + 1, '\0');
        std::vsnprintf(out.data(), out.size(), narrowFormat.c_str(), args);
        out.resize(size_t(n));
        // The result is cut to kFormatUnits UTF-16 units; a zero or failed length assigns empty
        // text or appends nothing.
        text = plat::utf8_to_utf16(out);
        if (text.size() > kFormatUnits)
            text.resize(kFormatUnits);
    }
    if (flags & 1)
        AppendW(text.c_str(), long(text.size()));
    else
        AssignW(text.c_str(), long(text.size()));
    return GetTextW();
}

const char16_t* CTString::FormatW(const char16_t* format, ...)
{
    va_list ap;
    va_start(ap, format);
    const char16_t* r = FormatVW(0, format, ap);
    va_end(ap);
    return r;
}

// Bit 0 of flags appends the formatted text instead of replacing the string.
const char16_t* CTString::FormatExW(int flags, const char16_t* format, ...)
{
    va_list ap;
    va_start(ap, format);
    const char16_t* r = FormatVW(flags, format, ap);
    va_end(ap);
    return r;
}
