// The server's conversion helpers: the only ways text changes width, each through a
// CodePageConverter made for the call, and a few general string utilities.
// Narrow strings are byte strings in a code page the caller states; wide strings are UTF-16.
#pragma once
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace telvane
{

// Conversions never fail: see codepage_converter.h. The result ends at the first U+0000 decoded.
std::u16string MultiByteToWideString(const char* bytes, size_t count, int codePage, bool bom);
// Exactly the bytes the encoder produced, zero bytes included.
std::string WideToMultiByteString(const char16_t* units, size_t count, int codePage, bool bom);

// The narrow text's terminating zero is decoded with it (so a final UTF-8 lead byte takes it as
// its continuation), and the result ends at the first U+0000.
std::u16string NarrowToWide(std::string_view text, int codePage);
std::string WideToNarrow(std::u16string_view text, int codePage);
// Through the process's ANSI code page, asked at every call.
std::u16string AnsiToWide(std::string_view text);
std::string WideToAnsi(std::u16string_view text);
// Base-10 like wcstol with a 32-bit long: blanks, sign, digits; 0 without digits; clamped.
int WideToInt(std::u16string_view text);

// Case folding is ASCII for narrow text and ASCII plus Latin-1 for wide text.
bool EqualNoCase(std::string_view a, std::string_view b);
bool EqualNoCaseN(std::string_view a, std::string_view b, size_t n);
bool EqualNoCaseW(std::u16string_view a, std::u16string_view b);
bool EqualNoCaseNW(std::u16string_view a, std::u16string_view b, size_t n);
bool StartsWith(std::string_view text, std::string_view prefix);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
bool EqualsText(std::string_view s, const char* text);
bool IsUtf16CodePage(int codePage);

// Every CR LF and every lone CR becomes LF.
std::u16string NormalizeLineEnds(std::u16string_view text);

// Fills "<1> para <2>"-style templates: each '<' starts a three-character placeholder whose digit
// orders it. Placeholder k (in the order the digits give) takes args[k]; a placeholder without an
// argument stays as it is.
std::string FormatPositional(std::string_view format, std::span<const std::string_view> args);
std::string FormatPositional(std::string_view format, std::initializer_list<std::string_view> args);

// Pieces between separators, trimmed of blanks; with no usable piece, the whole text untrimmed.
std::vector<std::u16string> SplitOnChar(std::u16string_view text, char16_t separator);

// Position of the first case-blind occurrence, or -1 (also for an empty needle or haystack).
int FindNoCase(std::string_view haystack, std::string_view needle);
int FindNoCaseW(std::u16string_view haystack, std::u16string_view needle);

} // namespace telvane
