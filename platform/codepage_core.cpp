/*
 * Carries out the shared conversions, each writing into the caller's buffer and returning a Step
 * with how far it read and wrote, so a caller can call again from `read` once it has more room.
 * decode_utf8 copies ASCII runs directly and sends every other byte through either the lenient
 * additive decoder or utf8::next. Both UTF-8 paths and encode_utf8 emit whole characters only,
 * checking room through put or a length test before writing. The UTF-16 byte coders and the table
 * decoder move fixed-size units and stop at whichever of input or capacity ends first. No state is
 * kept between calls.
 */
#include "platform/codepage_core.h"

#include "platform/utf8.h"

#include <algorithm>
#include <cstdint>

namespace plat::cpcore
{
namespace
{

constexpr char16_t kReplacement = 0xFFFD;

// Lead bytes count their trailing bytes as written, up to five; values are built the reference
// way, by adding the bytes and taking off a constant per length.
constexpr uint32_t kLenientOffsets[6] = {0, 0x3080, 0xE2080, 0x3C82080, 0xFA082080u, 0x82082080u};

// Bytes below 0xC0, continuation bytes included, count as one-byte characters, so a stray 0x85
// decodes with offset 0 to U+0085; lead 0xE2 means two trailing bytes.
int lenient_trailing(unsigned char lead)
{
    return lead < 0xC0 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : lead < 0xF8 ? 3 : lead < 0xFC ? 4 : 5;
}

// One character's units; false when they do not fit.
bool put(uint32_t v, char16_t* out, size_t cap, size_t& w)
{
    // A BMP value takes one unit; anything larger takes a surrogate pair and needs two free slots.
    if (v <= 0xFFFF) {
        if (w >= cap)
            return false;
        out[w++] = char16_t(v);
        return true;
    }
    // Written as cap - w because w never exceeds cap, so the subtraction cannot wrap.
    if (cap - w < 2)
        return false;
    // U+1F600: v becomes 0xF600, the high unit 0xD800 + 0x3D = 0xD83D and the low unit 0xDC00 +
    // 0x200 = 0xDE00.
    v -= 0x10000;
    out[w++] = char16_t(0xD800 + (v >> 10));
    out[w++] = char16_t(0xDC00 + (v & 0x3FF));
    return true;
}

} // namespace

Step decode_utf8(Utf8Rule rule, const char* bytes, size_t n, char16_t* out, size_t cap)
{
    const auto* in = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0, w = 0;
    while (i < n) {
        // Runs of ASCII, most of any text, go straight across.
        size_t run = std::min(n - i, cap - w), k = 0;
        while (k < run && in[i + k] < 0x80) {
            out[w + k] = in[i + k];
            ++k;
        }
        i += k;
        w += k;
        // A full buffer with input left returns read < n, and the caller resumes there.
        if (i >= n || w >= cap)
            break;
        unsigned char b = in[i];
        if (rule == Utf8Rule::Lenient) {
            int t = lenient_trailing(b);
            // The lead and its t trailing bytes need t + 1 bytes, so t >= n - i means the sequence
            // is cut off; it is left unread, not replaced.
            if (size_t(t) >= n - i)
                break; // runs past the input
            uint32_t v = 0;
            for (int j = 0; j <= t; ++j)
                v = (v << 6) + in[i + j];
            // For E2 82 AC the sum is 0xE2000 + 0x2080 + 0xAC = 0xE412C, and taking off 0xE2080
            // leaves U+20AC.
            v -= kLenientOffsets[t];
            if (!put(v > 0x10FFFF ? kReplacement : v, out, cap, w))
                break;
            i += size_t(t) + 1;
            continue;
        }
        // A bad sequence becomes one U+FFFD for its longest valid start, then decoding resumes.
        const utf8::Char c = utf8::next(in + i, n - i);
        // When put fails, i still points at this character, so `read` excludes it.
        if (!put(c.value, out, cap, w))
            break;
        i += c.length;
    }
    return {i, w};
}

Step decode_utf16(bool big_endian, OddByte odd, const char* bytes, size_t n, char16_t* out, size_t cap)
{
    const auto* in = reinterpret_cast<const unsigned char*>(bytes);
    size_t units = std::min(n / 2, cap);
    for (size_t i = 0; i < units; ++i) {
        unsigned a = in[2 * i], b = in[2 * i + 1];
        out[i] = char16_t(big_endian ? (a << 8 | b) : (b << 8 | a));
    }
    Step s{2 * units, units};
    // Only when every whole pair fit and one byte is left over. Drop consumes it silently; Replace
    // writes U+FFFD only if a unit still fits, else read stops before the byte.
    if (units == n / 2 && n % 2) {
        if (odd == OddByte::Drop) {
            s.read = n;
        } else if (units < cap) {
            out[s.written++] = kReplacement;
            s.read = n;
        }
    }
    return s;
}

Step encode_utf16(bool big_endian, const char16_t* in, size_t n, char* out, size_t cap)
{
    size_t units = std::min(n, cap / 2);
    for (size_t i = 0; i < units; ++i) {
        char lo = char(in[i] & 0xFF), hi = char(in[i] >> 8);
        out[2 * i] = big_endian ? hi : lo;
        out[2 * i + 1] = big_endian ? lo : hi;
    }
    return {units, 2 * units};
}

Step encode_utf8(LoneSurrogate lone, const char16_t* in, size_t n, char* out, size_t cap, size_t* replaced)
{
    size_t i = 0, written = 0;
    while (i < n) {
        char32_t v = in[i];
        size_t used = 1;
        bool high = v >= 0xD800 && v <= 0xDBFF, low = v >= 0xDC00 && v <= 0xDFFF;
        // A high surrogate joins only when the very next unit is a low one: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four bytes.
        if (high && i + 1 < n && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            v = 0x10000 + ((v - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            used = 2;
        } else if ((high || low) && lone == LoneSurrogate::Replace) {
            v = 0xFFFD;
        }
        size_t len = v < 0x80 ? 1 : v < 0x800 ? 2 : v < 0x10000 ? 3 : 4;
        if (cap - written < len)
            break;
        // Counts only a lone surrogate turned into U+FFFD; a U+FFFD already in the input has
        // neither flag set.
        if (v == 0xFFFD && (high || low) && used == 1 && replaced)
            ++*replaced;
        static constexpr unsigned char kLead[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
        auto* p = reinterpret_cast<unsigned char*>(out) + written;
        // Bytes are filled from the end, six bits each, and what remains joins the lead marker:
        // U+20AC gives AC, then 82, then 0x02 | 0xE0 = E2.
        for (size_t k = len - 1; k > 0; --k) {
            p[k] = static_cast<unsigned char>(0x80 | (v & 0x3F));
            v >>= 6;
        }
        p[0] = static_cast<unsigned char>(v | kLead[len]);
        written += len;
        i += used;
    }
    return {i, written};
}

Step decode_by_table(const char16_t* table, const char* in, size_t n, char16_t* out, size_t cap)
{
    size_t m = std::min(n, cap);
    for (size_t i = 0; i < m; ++i)
        out[i] = table[static_cast<unsigned char>(in[i])];
    return {m, m};
}

} // namespace plat::cpcore
