/*
 * Holds the process-wide UI language number and maps between it, language codes, locale names and
 * Windows primary language ids. The number is set from the user's locale environment at static
 * initialisation and again by ResetUiLanguageNumber; readers load the atomic at each use. The
 * other lookups scan fixed tables and fall back to English, or to an empty code, when nothing
 * matches. The three language-code lists are built lazily under one mutex, and the accessors that
 * return a list hand back a copy taken under the lock.
 */
#include "server/support/uilang.h"

#include <cstdlib>
#include <mutex>

#include "server/support/text.h"

namespace telvane
{

// Written by ResetUiLanguageNumber and read by CurrentUiLanguageCode and by CurrentColumn in
// names.cpp.
std::atomic<int> UiLanguageNumber{InitUiLanguageNumber()};

namespace
{

// number is the UI language number used throughout; currentCode differs from code for numbers 5,
// 9, 13, 18, 19 and 21, which report "en"; primaryLangId is what PrimaryLangIdFromUiLanguage
// returns.
struct LangRow {
    int number;
    const char* code;        // accepted by UiLanguageFromCode
    const char* currentCode; // given by CurrentUiLanguageCode
    int primaryLangId;
};

const LangRow kLanguages[] = {
    {1, "ar", "ar", 0x01},  {2, "zh", "zh", 0x04},  {3, "nl", "nl", 0x13},  {4, "en", "en", 0x09},
    {5, "fa", "en", 0x29},  {6, "fr", "fr", 0x0C},  {7, "de", "de", 0x07},  {8, "he", "he", 0x0D},
    {9, "id", "en", 0x21},  {10, "it", "it", 0x10}, {11, "ja", "ja", 0x11}, {12, "ko", "ko", 0x12},
    {13, "ps", "en", 0x63}, {14, "pl", "pl", 0x15}, {15, "pt", "pt", 0x16}, {16, "ru", "ru", 0x19},
    {17, "es", "es", 0x0A}, {18, "tl", "en", 0xB1}, {19, "tr", "en", 0x1F}, {20, "uk", "uk", 0x22},
    {21, "ur", "en", 0x20},
};

// ISO 639-1 codes of the locale names we meet, with their Windows primary language ids.
struct LocaleLang {
    const char* code;
    int primaryLangId;
};
// Matched exactly and case-sensitively against the language part of a locale name; "no", "nb" and
// "nn" share one id.
const LocaleLang kLocaleLanguages[] = {
    {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06}, {"de", 0x07},
    {"el", 0x08}, {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C}, {"he", 0x0D}, {"hu", 0x0E},
    {"is", 0x0F}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12}, {"nl", 0x13}, {"no", 0x14}, {"nb", 0x14},
    {"nn", 0x14}, {"pl", 0x15}, {"pt", 0x16}, {"ro", 0x18}, {"ru", 0x19}, {"hr", 0x1A}, {"sk", 0x1B},
    {"sq", 0x1C}, {"sv", 0x1D}, {"th", 0x1E}, {"tr", 0x1F}, {"ur", 0x20}, {"id", 0x21}, {"uk", 0x22},
    {"be", 0x23}, {"sl", 0x24}, {"et", 0x25}, {"lv", 0x26}, {"lt", 0x27}, {"fa", 0x29}, {"vi", 0x2A},
    {"hi", 0x39}, {"ms", 0x3E}, {"sw", 0x41}, {"ps", 0x63}, {"tl", 0x64},
};

// The returned lists keep this order, with "en" first.
const char* const kPrimaryCodes[] = {"en", "ar", "zh", "nl", "fa", "fr", "de", "he", "id", "it",
                                     "ja", "ko", "pl", "pt", "ru", "es", "tl", "tr", "uk"};
const char* const kSecondaryCodes[] = {"af", "sq", "be", "bg", "ca", "hr", "cs", "da", "et", "fi", "gl", "el",
                                       "ht", "hi", "hu", "is", "ga", "lv", "lt", "mk", "ms", "ml", "mt", "no",
                                       "ro", "sr", "sk", "sl", "sw", "sv", "th", "vi", "cy", "yi"};

// Guards the three lists below; each is filled at most once, since a filled list never becomes
// empty again.
std::mutex gListsMutex;
std::vector<std::u16string> gSecondaryLanguageCodes;
std::vector<std::u16string> gAllLanguageCodes;
std::vector<std::u16string> gPrimaryLanguageCodes;

std::u16string Widen(const char* ascii)
{
    return std::u16string(ascii, ascii + std::char_traits<char>::length(ascii));
}

} // namespace

int PrimaryLangIdFromLocaleName(std::string_view locale)
{
    // The language part is everything before the first '_', '.', '@' or '-': "de_DE.UTF-8" gives
    // "de" and 0x07, while "C", "POSIX" or an empty name match no row and give 0.
    std::string_view lang = locale.substr(0, locale.find_first_of("_.@-"));
    for (const LocaleLang& l : kLocaleLanguages)
        if (lang == l.code)
            return l.primaryLangId;
    return 0;
}

int UiLanguageFromUserLocale()
{
    const char* locale = nullptr;
    // The first of these variables that is set and not empty decides; when none is, the switch
    // below sees 0 and picks English.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v != nullptr && *v != '\0') {
            locale = v;
            break;
        }
    }
    // Only a language with its own UI text column is selected; "ru_RU" or "ar_EG" reach the
    // default and give English.
    switch (locale ? PrimaryLangIdFromLocaleName(locale) : 0) {
    case 0x04:
        return kUiChinese;
    case 0x13:
        return kUiDutch;
    case 0x09:
        return kUiEnglish;
    case 0x0C:
        return kUiFrench;
    case 0x07:
        return kUiGerman;
    case 0x10:
        return kUiItalian;
    case 0x16:
        return kUiPortuguese;
    case 0x0A:
        return kUiSpanish;
    default:
        return kUiEnglish;
    }
}

int InitUiLanguageNumber()
{
    return UiLanguageFromUserLocale();
}

int ResetUiLanguageNumber()
{
    // Rereads the environment, so a changed LANG takes effect; the return value is loaded back
    // from the atomic.
    UiLanguageNumber = UiLanguageFromUserLocale();
    return UiLanguageNumber;
}

// Exact, case-sensitive match against every row's code; "EN" or "xx" give kUiEnglish.
int UiLanguageFromCodeA(std::string_view code)
{
    for (const LangRow& row : kLanguages)
        if (code == row.code)
            return row.number;
    return kUiEnglish;
}

int UiLanguageFromCode(std::u16string_view code)
{
    // Widens each row's ASCII code for the comparison, so the results match the narrow form.
    for (const LangRow& row : kLanguages)
        if (code == Widen(row.code))
            return row.number;
    return kUiEnglish;
}

std::string UiLanguageCodeOf(std::string_view typed)
{
    // The code is the part before the first '-', '_', '.' or '@', lowered in ASCII: "PT-br" gives
    // "pt", which a row holds, while "xx_YY" gives an empty string.
    std::string code(typed.substr(0, typed.find_first_of("-_.@")));
    for (char& c : code)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    for (const LangRow& row : kLanguages)
        if (code == row.code)
            return code;
    return "";
}

const char* CurrentUiLanguageCode()
{
    // Loads the atomic once, so the whole scan uses one value; a number with no row gives "en".
    int n = UiLanguageNumber;
    for (const LangRow& row : kLanguages)
        if (row.number == n)
            return row.currentCode;
    return "en";
}

int PrimaryLangIdFromUiLanguage(int number)
{
    for (const LangRow& row : kLanguages)
        if (row.number == number)
            return row.primaryLangId;
    // 0x09 is the id the table gives English.
    return 0x09;
}

// The column order of names.cpp's eight-entry text arrays: English in 0, then Chinese, Dutch,
// French, German, Italian, Portuguese and Spanish; every other number reads the English column.
int UiTextColumn(int number)
{
    switch (number) {
    case kUiChinese:
        return 1;
    case kUiDutch:
        return 2;
    case kUiFrench:
        return 3;
    case kUiGerman:
        return 4;
    case kUiItalian:
        return 5;
    case kUiPortuguese:
        return 6;
    case kUiSpanish:
        return 7;
    default:
        return 0;
    }
}

std::string UiTextBytes(int number, std::string_view utf8)
{
    // Decodes the UTF-8 text, then encodes it in code page 936 under Chinese and 1252 for every
    // other language, whatever the process code page is.
    return WideToNarrow(NarrowToWide(utf8, 65001), number == kUiChinese ? 936 : 1252);
}

std::string LocalizedResourceName(std::string_view name, std::string_view code, int /*type*/)
{
    // The combined name would be looked up among the module's resources; there are none of the
    // dialog, menu or bitmap kinds, so the caller's name is the answer.
    (void)code;
    return std::string(name);
}

std::string LocalizedDialogName(std::string_view name)
{
    // The type numbers 5, 4 and 2 are passed on but not used, so these three return name
    // unchanged.
    return LocalizedResourceName(name, CurrentUiLanguageCode(), 5);
}
std::string LocalizedMenuName(std::string_view name)
{
    return LocalizedResourceName(name, CurrentUiLanguageCode(), 4);
}
std::string LocalizedBitmapName(std::string_view name)
{
    return LocalizedResourceName(name, CurrentUiLanguageCode(), 2);
}

// The caller must hold gListsMutex. The primary list is filled by its own check; the secondary
// list's emptiness guards the combined list, built as the secondary codes followed by the primary
// ones.
static void BuildLanguageCodeListsLocked()
{
    if (gPrimaryLanguageCodes.empty())
        for (const char* c : kPrimaryCodes)
            gPrimaryLanguageCodes.push_back(Widen(c));
    if (!gSecondaryLanguageCodes.empty())
        return;
    for (const char* c : kSecondaryCodes)
        gSecondaryLanguageCodes.push_back(Widen(c));
    gAllLanguageCodes = gSecondaryLanguageCodes;
    gAllLanguageCodes.insert(gAllLanguageCodes.end(), gPrimaryLanguageCodes.begin(),
                             gPrimaryLanguageCodes.end());
}

void BuildLanguageCodeLists()
{
    std::lock_guard<std::mutex> lock(gListsMutex);
    BuildLanguageCodeListsLocked();
}

std::vector<std::u16string> LanguageCodeList(bool all)
{
    std::lock_guard<std::mutex> lock(gListsMutex);
    BuildLanguageCodeListsLocked();
    // With all set the combined list is copied, otherwise only the secondary codes.
    return all ? gAllLanguageCodes : gSecondaryLanguageCodes;
}

std::vector<std::u16string> PrimaryLanguageCodeList()
{
    std::lock_guard<std::mutex> lock(gListsMutex);
    BuildLanguageCodeListsLocked();
    return gPrimaryLanguageCodes;
}

// Exact comparison, case included; with all false, a primary code such as "en" is not found.
bool IsListedLanguageCode(std::u16string_view code, bool all)
{
    std::lock_guard<std::mutex> lock(gListsMutex);
    BuildLanguageCodeListsLocked();
    for (const auto& c : all ? gAllLanguageCodes : gSecondaryLanguageCodes)
        if (c == code)
            return true;
    return false;
}

} // namespace telvane
