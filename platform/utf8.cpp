/*
 * Decodes one UTF-8 character at a time, checking the second byte against a range that depends on
 * the lead byte. find_bad scans a string with that decoder, stepping over ASCII itself and calling
 * next only for bytes of 0x80 and above. hex_bytes writes bytes as lowercase hex pairs for
 * messages.
 */
#include "platform/utf8.h"

namespace plat::utf8
{

Char next(const unsigned char* in, size_t n)
{
    const unsigned char b = in[0];
    if (b < 0x80)
        return {Char::ok, b, 1};
    size_t len;
    char32_t v;
    unsigned char lo = 0x80, hi = 0xBF; // the second byte's range: no overlong forms, surrogates
    if (b >= 0xC2 && b <= 0xDF) {       // or values past U+10FFFF
        len = 2, v = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3, v = b & 0x0F;
        // Example: "e0 80" fails here because 0x80 is below lo 0xA0, so the result is bad with
        // length 1 and the next read starts at the 0x80.
        lo = b == 0xE0 ? 0xA0 : lo;
        hi = b == 0xED ? 0x9F : hi;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4, v = b & 0x07;
        lo = b == 0xF0 ? 0x90 : lo;
        hi = b == 0xF4 ? 0x8F : hi;
    } else {
        return {Char::bad, kReplacement, 1};
    }
    size_t got = 1;
    // The loop also stops at n, so a well-formed start that runs past the end comes back as cut
    // rather than bad.
    for (; got < len && got < n; ++got) {
        const unsigned char c = in[got];
        if (c < (got == 1 ? lo : 0x80) || c > (got == 1 ? hi : 0xBF))
            return {Char::bad, kReplacement, got};
        // Example: C3 A9 gives v = 0x03 << 6 | 0x29 = 0xE9.
        v = v << 6 | (c & 0x3F);
    }
    if (got < len)
        return {Char::cut, kReplacement, got};
    return {Char::ok, v, len};
}

size_t find_bad(std::string_view s, size_t* length)
{
    for (size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        Char c = next(s, i);
        // Both bad and cut stop the scan, so a character cut off at the end of `s` is reported
        // like any other bad subpart.
        if (c.kind != Char::ok) {
            if (length)
                *length = c.length;
            return i;
        }
        i += c.length;
    }
    return std::string_view::npos;
}

std::string hex_bytes(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        if (!out.empty())
            out += ' ';
        // High nibble first: the byte 0xE0 becomes "e0".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

} // namespace plat::utf8
