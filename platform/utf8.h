// The one reading of UTF-8 in the system: every part that decides what is a character and what is
// not asks here, so a byte sequence is text everywhere or nowhere. A sequence that is no
// character is one bad "maximal subpart": the longest start of a well-formed sequence (at least
// one byte), and a reader that goes on replaces each such subpart with one U+FFFD.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace plat::utf8
{

constexpr char32_t kReplacement = 0xFFFD;

struct Char {
    enum Kind { ok, bad, cut };
    Kind kind = bad;
    char32_t value = kReplacement; // the character, or U+FFFD when it is none
    size_t length = 1;             // bytes taken: the character, the bad subpart, or the cut start
};

// The character at in[0, n), n > 0. `cut` is a well-formed start that runs past n: more bytes may
// complete it, and at the end of the text it is one bad subpart of `length` bytes.
Char next(const unsigned char* in, size_t n);
inline Char next(std::string_view s, size_t at)
{
    return next(reinterpret_cast<const unsigned char*>(s.data()) + at, s.size() - at);
}

// Where the first bad subpart of `s` starts (a cut end counts), with its length in `length`;
// npos when all of `s` is text.
size_t find_bad(std::string_view s, size_t* length = nullptr);

// The bytes of a bad subpart as the user reads them: "ff", "e0 80".
std::string hex_bytes(std::string_view bytes);

} // namespace plat::utf8
