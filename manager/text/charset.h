// Charset names (libiconv style: "utf-8", "windows-1256", "ucs-2-le") against Windows code pages,
// compatibility between charsets, each language's default charset, byte-order marks, and the
// names glibc's iconv understands. Every name comparison ignores ASCII letter case.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <iconv.h>

namespace kvtext
{

// One byte-order mark; its position in the table (1 to 5) is the TextEncodingKind.
struct SignatureRow {
    unsigned char bytes[4];
    const char* charset; // null in the closing row
    int16_t length;
};
extern const SignatureRow SignatureTable[]; // 5 rows and a closing row

struct SystemInfo {
    uint16_t platformFlags;
    uint32_t majorVersion;
    uint32_t minorVersion;
    uint8_t systemFlags; // bit 0: big-endian
    char pathSeparator;
    char16_t pathSeparatorW;
    uint16_t processorCount; // at most 4
};

// The Windows code page of an alias ("windows-1256" -> 1256, "utf8" -> 65001), or 0.
unsigned CodePageFromName(const char* name);
// As CodePageFromName, widened to UCS (1200-1203), iso-8859-N and mac families (1-15, 12 for
// iso-viqr) and msdos-N; 0 for a name no rule knows.
unsigned WindowsCodePageFromCharset(const char* name);
bool AreCharsetsCompatible(const char* a, const char* b);
unsigned CodePageFromLanguage(unsigned language);
const char* CodePageNameFromLanguage(unsigned language); // or null
// 0: a well-formed multi-byte sequence (position in *pos); -2: a lead byte wants more bytes than
// remain; -1: neither.
int FindUtf8Sequence(const unsigned char* bytes, size_t count, size_t* pos);
const SignatureRow* FindSignature(const unsigned char* bytes, size_t count); // longest match or null
const SystemInfo& LoadSystemInfo();
const char* GetNativeUcs2Name();

// The name under which glibc's iconv knows a libiconv-style charset name. UCS-2 names become
// UTF-16 so that text outside the basic plane survives; "unicode" is the native UCS-2 without a mark.
std::string IconvCharsetName(std::string_view name);
// iconv_open over IconvCharsetName on both sides; (iconv_t)-1 on failure.
iconv_t OpenIconv(const char* to, const char* from);

bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

} // namespace kvtext
