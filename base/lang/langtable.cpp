/*
 * Holds constant tables of languages and Arabic sub-languages, and linear lookups over them. A
 * language lookup walks kTable from its first row and stops at the first match or at the end row,
 * whose null code ends the walk, so a caller always gets a row back. Sub-language lookups return
 * nullptr instead. LanguageDisplayName and ParseLanguagePart build on these lookups: the first
 * turns a number and a sub-language byte into a name, and the second splits a code string and
 * packs the found number and sub-language id into a LANGID. Nothing here changes after load, so
 * the order of calls does not matter.
 */
#include "base/lang/langtable.h"

#include <cctype>
#include <cstring>

namespace kv
{
namespace
{

// Each id becomes the high byte of the variant's LANGID, and the row with a null code ends the
// list for both sub-language lookups. For example, "eg" has id 12, so ParseLanguagePart on "AR:EG"
// yields 12 << 8 | 1, which is 3073.
const SubLanguageEntry kArabicSubLanguages[] = {
    {"sa", "Saudi Arabia", 4}, {"iq", "Iraq", 8},
    {"eg", "Egypt", 12},       {"ly", "Libya", 16},
    {"dz", "Algeria", 20},     {"ma", "Morocco", 24},
    {"tn", "Tunisia", 28},     {"om", "Oman", 32},
    {"ye", "Yemen", 36},       {"sy", "Syria", 40},
    {"jo", "Jordan", 44},      {"lb", "Lebanon", 48},
    {"kw", "Kuwait", 52},      {"ae", "United Arab Emirates", 56},
    {"qa", "Qatar", 64},       {nullptr, nullptr, 0},
};

// Order matters: rows sharing a code, letter or number are found first-match. Farsi has one row:
// any later row of its code, letter and number would never be found.
const LanguageEntry kTable[] = {
    {' ', "N0", "Neutral", 0, 0, 0, nullptr},       {' ', "AF", "Afrikaans", 54, 0, 0, nullptr},
    {' ', "SQ", "Albanian", 28, 0, 0, nullptr},     {'a', "AR", "Arabic", 1, 1, 178, kArabicSubLanguages},
    {' ', "EU", "Basque", 45, 0, 0, nullptr},       {' ', "BG", "Bulgarian", 2, 0, 0, nullptr},
    {' ', "CA", "Catalan", 3, 0, 0, nullptr},       {'c', "ZH", "Chinese", 4, 0, 134, nullptr},
    {' ', "HR", "Croatian", 26, 0, 186, nullptr},   {' ', "CS", "Czech", 5, 0, 186, nullptr},
    {' ', "DA", "Danish", 6, 0, 0, nullptr},        {' ', "NL", "Dutch", 19, 0, 0, nullptr},
    {'e', "EN", "English", 9, 0, 0, nullptr},       {' ', "ET", "Estonian", 37, 0, 0, nullptr},
    {' ', "FI", "Finnish", 11, 0, 0, nullptr},      {'f', "FR", "French", 12, 0, 0, nullptr},
    {'d', "DE", "German", 7, 0, 0, nullptr},        {' ', "EL", "Greek", 8, 0, 161, nullptr},
    {'h', "HE", "Hebrew", 13, 0, 177, nullptr},     {' ', "HU", "Hungarian", 14, 0, 0, nullptr},
    {' ', "GA", "Scots Gaelic", 60, 0, 0, nullptr}, {' ', "IT", "Italian", 16, 0, 0, nullptr},
    {' ', "JA", "Japanese", 17, 0, 128, nullptr},   {' ', "JP", "Japanese", 17, 0, 128, nullptr},
    {' ', "MS", "Malaysian", 58, 0, 0, nullptr},    {'k', "KO", "Korean", 18, 0, 130, nullptr},
    {'n', "NO", "Norwegian", 20, 0, 0, nullptr},    {'p', "FA", "Persian/Farsi", 41, 1, 178, nullptr},
    {' ', "PL", "Polish", 21, 0, 0, nullptr},       {' ', "PT", "Portuguese", 22, 0, 0, nullptr},
    {' ', "RO", "Romanian", 24, 0, 0, nullptr},     {'r', "RU", "Russian", 25, 0, 204, nullptr},
    {' ', "ES", "Spanish", 10, 0, 0, nullptr},      {' ', "SV", "Swedish", 29, 0, 0, nullptr},
    {' ', "TH", "Thai", 30, 0, 222, nullptr},       {'t', "TR", "Turkish", 31, 1, 162, nullptr},
    {' ', "VI", "Vietnamese", 42, 0, 0, nullptr},   {'u', "PS", "Pashto", 99, 1, 178, nullptr},
    {' ', "UK", "Ukrainian", 34, 0, 186, nullptr},  {'g', "TL", "Tagalog", 254, 0, 0, nullptr},
    {'i', "ID", "Indonesian", 33, 0, 0, nullptr},   {'y', "UR", "Urdu", 32, 1, 178, nullptr},
    {0, nullptr, "None", 255, 0, 0, nullptr},
};

// Compares the two strings character by character after toupper, so "fa" matches "FA". The final
// test makes a prefix fail: "EN" against "ENGLISH" stops with 0 facing 'G' and returns false.
bool equal_ci(const char* a, const char* b)
{
    // The cast keeps bytes above 127 from reaching toupper as negative values, which toupper does
    // not accept.
    for (; *a && *b; ++a, ++b)
        if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

} // namespace

const LanguageEntry* GetLanguageTable()
{
    return kTable;
}

const LanguageEntry* FindLanguageByLetter(char letter)
{
    const LanguageEntry* row = kTable;
    // The loop stops before it compares the end row. An unknown letter, and letter 0, therefore
    // return the end row. A blank letter returns Neutral, the first of many rows with a blank
    // letter.
    for (; row->code; ++row)
        if (row->letter == letter)
            break;
    return row;
}

const LanguageEntry* FindLanguageByCode(const char* code)
{
    const LanguageEntry* row = kTable;
    // A null code walks to the end row and gives the same "None" answer as an unknown code.
    if (!code) {
        while (row->code)
            ++row;
        return row;
    }
    // The zeroed 10-byte key holds at most 9 copied characters, so it always ends in a NUL, and
    // longer input is compared cut to 9.
    char key[10] = {};
    std::strncpy(key, code, 9);
    for (; row->code; ++row)
        if (equal_ci(row->code, key))
            break;
    return row;
}

const LanguageEntry* FindLanguageByNumber(unsigned number)
{
    const LanguageEntry* row = kTable;
    // Only the low byte of the argument is compared, so 297 (256 + 41) finds Farsi just as 41
    // does. 255 matches no row inside the loop and yields the end row, which is itself numbered
    // 255.
    for (; row->code; ++row)
        if (row->number == (number & 0xff))
            break;
    return row;
}

const SubLanguageEntry* FindSubLanguage(const LanguageEntry* row, const char* code)
{
    // Every row but Arabic has no sub-language list, so those rows give nullptr for any code. A
    // null code also gives nullptr, never an end row.
    if (!row || !row->subLanguages || !code)
        return nullptr;
    for (const SubLanguageEntry* s = row->subLanguages; s->code; ++s)
        if (equal_ci(s->code, code))
            return s;
    return nullptr;
}

const SubLanguageEntry* FindSubLanguageById(const LanguageEntry* row, unsigned id)
{
    if (!row || !row->subLanguages)
        return nullptr;
    for (const SubLanguageEntry* s = row->subLanguages; s->code; ++s)
        if (s->id == id)
            return s;
    return nullptr;
}

std::string LanguageDisplayName(unsigned number, unsigned subLanguage)
{
    // An unknown number yields the end row, so the name falls back to "None" instead of failing.
    const LanguageEntry* row = FindLanguageByNumber(number);
    std::string name = row->name;
    if (subLanguage != 0)
        if (const SubLanguageEntry* s = FindSubLanguageById(row, subLanguage))
            name += std::string(" - ") + s->name;
    return name;
}

uint16_t ParseLanguagePart(const std::string& part, bool allowDash, const LanguageEntry*& row)
{
    std::string code = part, sub;
    // A ':' is looked for first and a '-' only when allowDash is set. Without it, "ar-EG" falls
    // through to the two-letter split: code "ar" and sub "-EG", which matches no sub-language, so
    // the result is 1.
    size_t sep = part.find(':');
    if (sep == std::string::npos && allowDash)
        sep = part.find('-');
    if (sep != std::string::npos) {
        code = part.substr(0, sep);
        sub = part.substr(sep + 1);
    } else if (part.size() > 2) {
        code = part.substr(0, 2);
        sub = part.substr(2);
    }
    row = FindLanguageByCode(code.c_str());
    // For an unknown code the end row's 255 becomes the low byte, so "zz" gives 255. A
    // sub-language that is not found leaves the high byte at 0.
    uint16_t langid = row->number & 0xff;
    if (!sub.empty())
        if (const SubLanguageEntry* s = FindSubLanguage(row, sub.c_str()))
            langid |= static_cast<uint16_t>(s->id) << 8;
    return langid;
}

} // namespace kv
