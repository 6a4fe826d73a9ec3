// UI-language numbering: one process-wide number picks the language of every text the server
// shows. Numbers 2, 3, 6, 7, 10, 15 and 17 have texts of their own; every other number reads
// English. Those texts are 8-bit: GBK for Chinese, Windows-1252 for the others.
#pragma once
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace telvane
{

enum UiLanguage : int {
    kUiArabic = 1,
    kUiChinese = 2,
    kUiDutch = 3,
    kUiEnglish = 4,
    kUiPersian = 5,
    kUiFrench = 6,
    kUiGerman = 7,
    kUiHebrew = 8,
    kUiIndonesian = 9,
    kUiItalian = 10,
    kUiJapanese = 11,
    kUiKorean = 12,
    kUiPashto = 13,
    kUiPolish = 14,
    kUiPortuguese = 15,
    kUiRussian = 16,
    kUiSpanish = 17,
    kUiTagalog = 18,
    kUiTurkish = 19,
    kUiUkrainian = 20,
    kUiUrdu = 21,
};

// Set from the user's locale before main runs; switched only for the length of a Features call
// or of a chunk whose options name a UI language, under the engine context lock.
extern std::atomic<int> UiLanguageNumber;

// Restores the process-wide UI language on every way out.
struct UiLanguageSwitch {
    explicit UiLanguageSwitch(int n) : saved(UiLanguageNumber.exchange(n)) {}
    ~UiLanguageSwitch() { UiLanguageNumber = saved; }
    UiLanguageSwitch(const UiLanguageSwitch&) = delete;
    UiLanguageSwitch& operator=(const UiLanguageSwitch&) = delete;
    int saved;
};

// From LC_ALL, else LC_MESSAGES, else LANG ("fr_CA.UTF-8" -> French): one of 2, 3, 4, 6, 7, 10,
// 15, 17; English for every other language and for "C"/"POSIX"/unset.
int UiLanguageFromUserLocale();
// The Windows primary language id of a locale name's language part, 0 when unknown.
int PrimaryLangIdFromLocaleName(std::string_view locale);
// The start value, taken while statics are initialised (before main).
int InitUiLanguageNumber();
int ResetUiLanguageNumber();

// Exact, case-sensitive ISO 639-1 code to number; 4 (English) for anything unlisted.
int UiLanguageFromCode(std::u16string_view code);
int UiLanguageFromCodeA(std::string_view code);
// The listed code of a code as a user types it (any letter case, a region or charset after '-',
// '_', '.' or '@': "DE", "de-DE", "de_DE.UTF-8" give "de"); "" when no row has it.
std::string UiLanguageCodeOf(std::string_view typed);
// What the tools say of a --ui code UiLanguageCodeOf does not know.
inline constexpr const char* kUnknownUiLanguage =
    "no language code the server knows (its messages come in en, de, es, fr, it, nl, pt and zh)";
const char* CurrentUiLanguageCode();
int PrimaryLangIdFromUiLanguage(int number);

// The index (0-7) of the text column a UI-language number reads: 0 English, then Chinese, Dutch,
// French, German, Italian, Portuguese, Spanish.
int UiTextColumn(int number);
// The 8-bit form of a text of language `number` given in UTF-8: GBK for Chinese, else 1252.
std::string UiTextBytes(int number, std::string_view utf8);

// Resource names: "<name>_<code>" when such a resource exists. This build carries no dialog, menu
// or bitmap resources, so the lookup always answers the bare name.
std::string LocalizedResourceName(std::string_view name, std::string_view code, int type);
std::string LocalizedDialogName(std::string_view name);
std::string LocalizedMenuName(std::string_view name);
std::string LocalizedBitmapName(std::string_view name);

void BuildLanguageCodeLists();
std::vector<std::u16string> LanguageCodeList(bool all);
std::vector<std::u16string> PrimaryLanguageCodeList();
bool IsListedLanguageCode(std::u16string_view code, bool all);

} // namespace telvane
