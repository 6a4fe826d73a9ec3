// The conversions every code-page converter of the system shares, written into the caller's
// buffer and never past its capacity. Where converters differ in what they accept, the difference
// is a policy passed in, not a second copy of the code:
//   - UTF-8: Utf8Rule::Strict (the platform layer: a bad sequence becomes one U+FFFD for its
//     longest valid start) or Utf8Rule::Lenient (the server: lead byte counts as written, no
//     range checks, values past U+10FFFF become U+FFFD, a sequence cut off by the end is dropped);
//   - UTF-16: an odd last byte dropped or decoded as U+FFFD; in UTF-8, a lone surrogate becomes
//     U+FFFD (the platform) or is written as its own three bytes (the server);
//   - single-byte pages: the decode table is the caller's (the platform builds its tables from
//     iconv, the server has tables of its own).
#pragma once
#include <cstddef>

namespace plat::cpcore
{

enum class Utf8Rule { Strict, Lenient };
enum class OddByte { Drop, Replace };
enum class LoneSurrogate { Replace, Keep };

// What a step did: bytes (or units) read and units (or bytes) written.
struct Step {
    size_t read = 0;
    size_t written = 0;
};

// UTF-8 to UTF-16. Stops before a character whose units do not fit, or (Lenient) at a sequence
// that runs past the input; `read` tells where.
Step decode_utf8(Utf8Rule rule, const char* in, size_t n, char16_t* out, size_t cap);
// UTF-16 bytes (big_endian or little) to units; an odd last byte by `odd` when there is room.
Step decode_utf16(bool big_endian, OddByte odd, const char* in, size_t n, char16_t* out, size_t cap);
// Units to UTF-16 bytes; whole units only.
Step encode_utf16(bool big_endian, const char16_t* in, size_t n, char* out, size_t cap);
// UTF-16 units to UTF-8: a surrogate pair makes one four-byte sequence, a lone surrogate by
// `lone` (each one replaced is counted in `replaced`). Stops before a character whose bytes do
// not fit, so a sequence is never cut; 3 bytes a unit always suffice.
Step encode_utf8(LoneSurrogate lone, const char16_t* in, size_t n, char* out, size_t cap,
                 size_t* replaced = nullptr);
// Bytes through a 256-entry decode table, one unit each.
Step decode_by_table(const char16_t* table, const char* in, size_t n, char16_t* out, size_t cap);

} // namespace plat::cpcore
