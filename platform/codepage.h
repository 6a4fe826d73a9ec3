// Numbered code pages <-> UTF-16, over glibc iconv with our own number-to-name map.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

constexpr unsigned CP_ACP = 0;      // the "ANSI code page" setting (default 1252)
constexpr unsigned CP_UTF8 = 65001;
constexpr unsigned CP_UTF16LE = 1200;
constexpr unsigned CP_UTF16BE = 1201;

// The iconv name of a code page, or nullptr when we do not know it.
const char* codepage_iconv_name(unsigned cp);
bool codepage_valid(unsigned cp);

// The process's ANSI code page: KERROVA_ANSI_CP when set, else 1252.
unsigned ansi_code_page();
void set_ansi_code_page(unsigned cp);

// Bytes in code page cp to UTF-16. Bytes that do not decode become U+FFFD (or, for single-byte
// pages, the page's own mapping where it has one). Returns false only for an unknown code page.
bool to_utf16(unsigned cp, std::string_view bytes, std::u16string& out);
std::u16string to_utf16(unsigned cp, std::string_view bytes);

// UTF-16 to code page cp. Characters the page cannot hold become default_char (or '?' when it is
// null); *used_default tells whether that happened. Returns false only for an unknown code page.
bool from_utf16(unsigned cp, std::u16string_view text, std::string& out, const char* default_char = nullptr,
                bool* used_default = nullptr);
std::string from_utf16(unsigned cp, std::u16string_view text);

// UTF-8 <-> UTF-16 without iconv (hot paths); invalid input becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view s);
std::string utf16_to_utf8(std::u16string_view s);

} // namespace plat
