// Option text and the option record of one call.
//
// Option text is a run of items <t:Option Name="KEY">VALUE</t:Option>; markers match exactly, nothing
// is escaped or trimmed, text outside items is ignored, and reading stops at the first malformed
// item. Keys are case-sensitive and the map orders them by UTF-16 units.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace telvane
{

using OptionMap = std::map<std::u16string, std::u16string>;

// Option names read by the server.
namespace option
{
inline constexpr std::u16string_view SourceLanguage = u"SourceLanguage";
inline constexpr std::u16string_view TranslationLanguage = u"TranslationLanguage";
inline constexpr std::u16string_view UILanguage = u"UILanguage";
inline constexpr std::u16string_view CorrespondingWord = u"CorrespondingWord";
inline constexpr std::u16string_view TechnicalDictionaryPrefix = u"TDs_";
inline constexpr std::u16string_view UserDictionaryPrefix = u"UDs_";
inline constexpr std::u16string_view TranslationFormat = u"TranslationFormat";
inline constexpr std::u16string_view Html = u"HTML";
inline constexpr std::u16string_view Rtf = u"RTF";
inline constexpr std::u16string_view Doc = u"DOC";
inline constexpr std::u16string_view Pdf = u"PDF";
inline constexpr std::u16string_view Xml = u"XML";
inline constexpr std::u16string_view TransVersion = u"TransVersion";
inline constexpr std::u16string_view AddDictionary = u"AddDictionary";
// Defined for hosts that send them; they stay in the map and steer nothing.
inline constexpr std::u16string_view ExcludeSystemDictionary = u"kExcludeSystemDictionary";
inline constexpr std::u16string_view DetectSourceLanguage = u"DetectSourceLanguage";
inline constexpr std::u16string_view UseSimplifiedChineseLanguage = u"UseSimplifiedChineseLanguage";
inline constexpr std::u16string_view ModifyWebPageLinks = u"ModifyWebPageLinks";
inline constexpr std::u16string_view BaseRefForWebPage = u"BaseRefForWebPage";
inline constexpr std::u16string_view SetCharSetForWebPageToUTF8 = u"SetCharSetForWebPageToUTF8";
inline constexpr std::u16string_view PrivateCommand = u"PrivateCommand";
inline constexpr std::u16string_view False = u"0";
inline constexpr std::u16string_view True = u"1";
} // namespace option

// Reads the item at or after `position` (a UTF-16 index, moved past the item). False when no
// further item can be read; then `position` is npos if no opener was left.
bool NextOption(std::u16string_view text, std::u16string& key, std::u16string& value, size_t& position);
// Every item up to the first malformed one; the first occurrence of a key wins.
OptionMap ParseOptionText(std::u16string_view text);
// The items in key order, joined by LF, without a final LF.
std::u16string FormatOptionText(const OptionMap& map);
// Exactly "1", "TRUE", "true" or "True".
bool ParseBool(std::u16string_view value);
std::u16string IntToWide(int32_t value);

class TranslationOptions
{
  public:
    void SetText(std::u16string_view text);
    // The value (even an empty one) when the key is present, else the default. An empty map is
    // parsed again from OptionText first, so removals are undone by the next read.
    std::u16string GetValue(std::u16string_view key, std::u16string_view defaultValue, bool remove = false);
    bool GetBool(std::u16string_view key, bool defaultValue);
    bool HasOption(std::u16string_view key);
    void SetValue(std::u16string_view key, std::u16string_view value, bool reformat);
    // prefix+"0", prefix+"1", ... up to the first missing or empty one.
    std::vector<std::u16string> GetNumberedNames(std::u16string_view prefix);
    std::vector<std::u16string> GetNumberedValues(std::u16string_view prefix);
    // Compares TransVersion, OptionText and DocumentFormat after rebuilding the text of each
    // operand that has both a text and a map.
    static bool Equals(TranslationOptions& a, TranslationOptions& b);

    // Fills the record from a request message: languages, master options and the percent-encoded
    // option text, with user and technical dictionary items as the host server allows them.
    void ReadRequest(std::u16string_view request);
    // Replaces the map with the text's items, dropping dictionary items that are not allowed.
    void AddOptionItems(std::u16string_view text);
    // "text", "html", "rtf", "doc", "pdf", "xml" or the TranslationFormat option as given; stored
    // in DocumentFormat.
    std::string DetectDocumentFormat(std::u16string_view document);

    int32_t TransVersion = 1;
    std::u16string SourceLanguage;
    std::u16string TranslationLanguage;
    std::u16string UILanguage;
    std::u16string OptionText;
    std::u16string MasterOptions;
    std::string DocumentFormat;
    bool UserDictionariesAllowed = true;
    bool TechnicalDictionariesAllowed = true;
    OptionMap Map;
};

} // namespace telvane
