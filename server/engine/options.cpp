/*
 * Reads and writes option text (the run of Name/value items the header describes) and keeps a
 * TranslationOptions record whose Map is parsed from OptionText. NextOption scans one item at a
 * time, ParseOptionText folds the items into a map, and FormatOptionText turns a map back into
 * text. OptionText and Map are only loosely kept in step. An empty map is parsed again from the
 * text on reads, and the text is rebuilt from the map only by SetValue with reformat or by Equals.
 */
#include "server/engine/options.h"

namespace telvane
{
namespace
{
constexpr std::u16string_view kItemOpener = u"<t:Option Name=\"";
constexpr std::u16string_view kNameCloser = u"\">";
constexpr std::u16string_view kItemCloser = u"</t:Option>";
} // namespace

bool NextOption(std::u16string_view text, std::u16string& key, std::u16string& value, size_t& position)
{
    key.clear();
    value.clear();
    // A start past the end counts as no opener left, so position becomes npos and the caller's
    // loop ends.
    size_t open = position >= text.size() ? std::u16string_view::npos : text.find(kItemOpener, position);
    if (open == std::u16string_view::npos) {
        position = std::u16string_view::npos;
        return false;
    }
    position = open + kItemOpener.size();
    size_t nameEnd = text.find(kNameCloser, position);
    // A missing closer or an empty name fails with position left just after the opener, and
    // ParseOptionText stops there, so nothing after such an item is read.
    if (nameEnd == std::u16string_view::npos || nameEnd == position)
        return false;
    std::u16string_view k = text.substr(position, nameEnd - position);
    position = nameEnd + kNameCloser.size();
    size_t close = text.find(kItemCloser, position);
    if (close == std::u16string_view::npos)
        return false;
    // Key and value are written only once the whole item has been found, so a failed item leaves
    // both empty.
    key.assign(k);
    value.assign(text.substr(position, close - position));
    position = close + kItemCloser.size();
    return true;
}

OptionMap ParseOptionText(std::u16string_view text)
{
    OptionMap map;
    std::u16string key, value;
    size_t position = 0;
    while (NextOption(text, key, value, position))
        map.emplace(std::move(key), std::move(value));
    return map;
}

std::u16string FormatOptionText(const OptionMap& map)
{
    std::u16string out;
    for (const auto& [key, value] : map) {
        if (!out.empty())
            out += u'\n';
        out.append(kItemOpener).append(key).append(kNameCloser).append(value).append(kItemCloser);
    }
    return out;
}

bool ParseBool(std::u16string_view value)
{
    return value == u"1" || value == u"TRUE" || value == u"true" || value == u"True";
}

std::u16string IntToWide(int32_t value)
{
    std::string digits = std::to_string(value);
    // to_string yields only ASCII digits and '-', so widening each byte is exact; for example -12
    // gives u"-12".
    return std::u16string(digits.begin(), digits.end());
}

void TranslationOptions::SetText(std::u16string_view text)
{
    OptionText.assign(text);
    Map = ParseOptionText(OptionText);
    SourceLanguage = GetValue(option::SourceLanguage, u"");
    TranslationLanguage = GetValue(option::TranslationLanguage, u"");
    UILanguage = GetValue(option::UILanguage, u"");
}

std::u16string TranslationOptions::GetValue(std::u16string_view key, std::u16string_view defaultValue,
                                            bool remove)
{
    if (Map.empty())
        Map = ParseOptionText(OptionText);
    auto it = Map.find(std::u16string(key));
    if (it == Map.end())
        return std::u16string(defaultValue);
    std::u16string value = it->second;
    if (remove)
        Map.erase(it);
    return value;
}

bool TranslationOptions::GetBool(std::u16string_view key, bool defaultValue)
{
    // The default is passed as "1" or "0", which ParseBool maps back to the same bool.
    return ParseBool(GetValue(key, defaultValue ? option::True : option::False));
}

bool TranslationOptions::HasOption(std::u16string_view key)
{
    if (Map.empty())
        Map = ParseOptionText(OptionText);
    return Map.count(std::u16string(key)) != 0;
}

void TranslationOptions::SetValue(std::u16string_view key, std::u16string_view value, bool reformat)
{
    Map[std::u16string(key)] = std::u16string(value);
    // Without reformat, OptionText keeps the old items until a later rebuild.
    if (reformat)
        OptionText = FormatOptionText(Map);
}

std::vector<std::u16string> TranslationOptions::GetNumberedNames(std::u16string_view prefix)
{
    std::vector<std::u16string> names;
    for (int32_t n = 0;; ++n) {
        std::u16string name = std::u16string(prefix) + IntToWide(n);
        // Stops at the first name that is missing or has an empty value. With TDs_0 and TDs_1 set
        // and TDs_2 absent, the result is TDs_0, TDs_1.
        if (GetValue(name, u"").empty())
            break;
        names.push_back(std::move(name));
    }
    return names;
}

std::vector<std::u16string> TranslationOptions::GetNumberedValues(std::u16string_view prefix)
{
    std::vector<std::u16string> values;
    for (const std::u16string& name : GetNumberedNames(prefix))
        values.push_back(GetValue(name, u""));
    return values;
}

bool TranslationOptions::Equals(TranslationOptions& a, TranslationOptions& b)
{
    // Each operand with both a text and a map has its OptionText rebuilt from Map, which changes
    // the operands, so edits made without reformat take part in the comparison.
    for (TranslationOptions* o : {&a, &b})
        if (!o->OptionText.empty() && !o->Map.empty())
            o->OptionText = FormatOptionText(o->Map);
    return a.TransVersion == b.TransVersion && a.OptionText == b.OptionText &&
           a.DocumentFormat == b.DocumentFormat;
}

} // namespace telvane
