// The one vocabulary of languages: engine letter, two-letter code, display name and the
// language number (a Windows primary language id, with the table's own values for Malaysian
// and Tagalog). Shared by the engine manager and the lexicon library's record dump.
#pragma once
#include <cstdint>
#include <string>

namespace kv
{

struct SubLanguageEntry {
    const char* code; // two lower-case letters; nullptr ends the list
    const char* name;
    uint8_t id; // high byte of the Windows LANGID of the variant
};

struct LanguageEntry {
    char letter;      // engine letter, ' ' when the engine has none, 0 in the end row
    const char* code; // two upper-case letters; nullptr in the end row
    const char* name;
    uint16_t number;                      // 255: none
    int dirDigit;                         // default direction digit: 1 for right-to-left languages
    uint8_t charset;                      // Windows font character set
    const SubLanguageEntry* subLanguages; // nullptr when none
};

// The first row; the rows end with the row whose code is nullptr (number 255, "None").
// Constant data: safe to call from any thread at any time.
const LanguageEntry* GetLanguageTable();

// Every lookup returns the first matching row, or the end row when nothing matches.
const LanguageEntry* FindLanguageByLetter(char letter);
const LanguageEntry* FindLanguageByCode(const char* code);  // case-insensitive, cut to 9 chars
const LanguageEntry* FindLanguageByNumber(unsigned number); // compares the low byte
const SubLanguageEntry* FindSubLanguage(const LanguageEntry* row, const char* code); // or nullptr
const SubLanguageEntry* FindSubLanguageById(const LanguageEntry* row, unsigned id);  // or nullptr

// "AR:SA", "ARSA", "ur" and, with allowDash, "UR-PK": a language code and an optional
// sub-language code. Gives the LANGID (sub-language in the high byte) and the row, the end row
// for an unknown code.
uint16_t ParseLanguagePart(const std::string& part, bool allowDash, const LanguageEntry*& row);

// "Arabic - Egypt" for (1, 12); the name alone when the sub-language byte is 0 or unknown.
std::string LanguageDisplayName(unsigned number, unsigned subLanguage);

} // namespace kv
