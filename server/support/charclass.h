// Code-page display names, the installed code pages, and character classes of UTF-16 units fixed
// by this system's own tables (Unicode 3.2 ranges), independent of the C library's locale.
#pragma once
#include <string>
#include <vector>

namespace telvane
{

// One display name per common code page; see CodePageDisplayName.
struct CodePageNamesRecord {
    std::string names[19];
};
extern const CodePageNamesRecord& CodePageNames;

// The name of a listed code page ("Latin II - MS-DOS Slavic (850)" for 851), else the number.
std::string CodePageDisplayName(int codePage);

// Filled by CollectSystemCodePages only; read it while no collection runs.
extern std::vector<unsigned> SystemCodePages;
// Sets the list to the code pages the platform can convert, with 1200, 1201 and 65001, sorted.
// Calls from several threads at once each leave the same one list.
void CollectSystemCodePages();

// Characters above U+FFFF and surrogate units belong to no class.
bool IsUnicodeAlpha(char16_t c);
bool IsUnicodeAlnum(char16_t c);
bool IsUnicodePunct(char16_t c);
bool IsUnicodeSpace(char16_t c);
bool IsUnicodeControl(char16_t c);
bool IsUnicodeDigit(char16_t c);

// The mirrored bracket of a Bidi_Mirrored unit; `mirrored` is written only when found.
bool MirrorBracket(char16_t c, char16_t* mirrored);

} // namespace telvane
