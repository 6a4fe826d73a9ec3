// Numbered code pages <-> UTF-16, over glibc iconv with our own number-to-name map.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat
{

constexpr unsigned CP_ACP = 0; // the "ANSI code page" setting (default 1252)
constexpr unsigned CP_UTF8 = 65001;
constexpr unsigned CP_UTF16LE = 1200;
constexpr unsigned CP_UTF16BE = 1201;
constexpr unsigned CP_OEMCP = 1;      // 437
constexpr unsigned CP_MACCP = 2;      // 10000
constexpr unsigned CP_THREAD_ACP = 3; // same as CP_ACP: threads have no locale of their own here
constexpr unsigned CP_UTF7 = 65000;

// Flags of the Win32-style calls below. They are accepted and change nothing: composition is
// left as the bytes have it, and best-fit is never applied.
constexpr unsigned MB_PRECOMPOSED = 0x1;
constexpr unsigned MB_ERR_INVALID_CHARS = 0x8;
constexpr unsigned WC_COMPOSITECHECK = 0x200;
constexpr unsigned WC_NO_BEST_FIT_CHARS = 0x400;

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

// The real page behind 0-3 (ANSI, OEM, Mac, thread ANSI); other numbers as they are.
unsigned resolve_code_page(unsigned cp);
// True for pages with one byte per character, which convert through a table built once per page.
bool codepage_single_byte(unsigned cp);
// Every page number this layer converts, ascending (what EnumSystemCodePages lists).
const std::vector<unsigned>& system_code_pages();

// MultiByteToWideChar: src_len -1 means NUL-terminated (the NUL is converted too); dst_cap 0 asks
// for the needed count. Returns the units written (or needed), 0 on failure with the last error
// set (ERROR_INVALID_PARAMETER for an unknown page or bad arguments, ERROR_INSUFFICIENT_BUFFER).
int multibyte_to_wide(unsigned cp, unsigned flags, const char* src, int src_len, char16_t* dst, int dst_cap);
// WideCharToMultiByte, with the same conventions; default_char and used_default as for from_utf16.
int wide_to_multibyte(unsigned cp, unsigned flags, const char16_t* src, int src_len, char* dst, int dst_cap,
                      const char* default_char = nullptr, bool* used_default = nullptr);

} // namespace plat
