// The encoding and language of a text file, as far as its bytes tell: a byte-order mark, or text
// that is valid UTF-8; the language from the letters of the Arabic script. The identifier's
// guessing front takes this over where it knows more.
#pragma once
#include <cstdint>
#include <string>

namespace vyr
{

// The language number (0 when none was recognised); `charset` receives the encoding's name, or
// "unknown".
uint16_t GuessFileEncoding(const std::string& path, int languageHint, std::string& charset);
// The byte sequences of a file that are no UTF-8 text, each as one reader replaces it.
size_t CountBadUtf8(const std::string& path);

} // namespace vyr
