// What a charset conversion makes of the text it cannot carry across. A character of the source
// that the target lacks, and bytes that are no character of the source, each become one
// replacement: U+FFFD where the target holds it (a Unicode charset), else '?'. Each is counted;
// the text after it converts as it would without it, and no byte of the source's encoding is
// written into the target (in another charset it would read as other letters).
//
// Every converter over iconv calls Take where iconv stopped with EILSEQ or EINVAL and writes
// Replacement() for the bytes it took.
#pragma once
#include <cstddef>
#include <string>

#include <iconv.h>

namespace kvtext
{

class Unconvertible
{
  public:
    Unconvertible() = default;
    ~Unconvertible();
    Unconvertible(const Unconvertible&) = delete;
    Unconvertible& operator=(const Unconvertible&) = delete;

    // A conversion from `from` to `to` (names as OpenIconv takes them). False when the source
    // cannot be read character by character (then Take replaces a byte at a time).
    bool Open(const char* to, const char* from);
    void Close();

    // The source's bytes at `in` (n of them), where iconv stopped with `err`: how many one
    // replacement stands for (a character the target lacks, or the longest start of a sequence
    // that cannot go on), counted in `lacking` or `invalid`; 0 when they are the start of a
    // character that more input may complete. With `final` no more input follows: a cut sequence
    // is replaced too.
    size_t Take(const char* in, size_t n, int err, bool final);

    // The bytes written for what Take took, in the target's charset.
    const std::string& Replacement() const { return replacement_; }
    // How the replacement is named to the user: "U+FFFD" or "'?'".
    const char* ReplacementName() const;
    size_t Replaced() const { return lacking + invalid; }

    size_t lacking = 0; // characters the target cannot hold
    size_t invalid = 0; // sequences that are no text of the source's encoding

  private:
    iconv_t decode_ = (iconv_t)-1; // the source to code points, one character at a time
    std::string replacement_ = "?";
    bool utf8Source_ = false;
    size_t sourceUnit_ = 1; // bytes of the source's code unit
};

} // namespace kvtext
