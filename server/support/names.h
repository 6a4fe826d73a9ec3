// Language names and code-page names in the current UI language, and language-pair captions.
// Names are 8-bit: GBK under Chinese (UI language 2), Windows-1252 otherwise. A code or name that
// no row holds comes back unchanged.
#pragma once
#include <string>
#include <string_view>

namespace telvane
{

std::string EnglishLanguageName(std::string_view code);
std::string LanguageCodeFromEnglishName(std::string_view name);
std::string LocalizedLanguageName(std::string_view code);
std::string LanguageCodeFromLocalizedName(std::string_view name);
bool HasLanguageName(std::string_view code);
std::string LocalizedLanguageNameW(std::u16string_view code);

// "Englisch nach Urdu" under German: the pattern of the UI language filled with both names.
std::string LanguagePairCaption(std::string_view first, std::string_view second);
std::string LanguagePairCaptionW(std::u16string_view first, std::u16string_view second);
// "en to zh": first gets the text before the first blank, second the text after the last one;
// an output stays as it was when the text holds no blank. Either may be null.
void SplitLanguagePair(std::string_view pair, std::string* first, std::string* second);
std::string LanguagePairCaptionOf(std::string_view pair);
std::string FormatLanguagePairA(std::string_view first, std::string_view second);
std::u16string FormatLanguagePair(std::u16string_view first, std::u16string_view second);

// "Western European (1252)"; the bare number for a code page without a row.
std::string LocalizedCodePageName(int codePage);

} // namespace telvane
