/*
 * Reads a translation request into TranslationOptions and picks the document format.
 * GetRequestElement finds an element with or without a one-letter prefix. ReadRequest takes the
 * languages, cuts out the MasterOptions element, and URL-decodes the Options element.
 * AddOptionItems parses that text into Map, leaving out dictionary keys the service does not
 * allow. ReadRequest then adds a CorrespondingWord default and an optional technical dictionary,
 * and formats OptionText from the final Map. DetectDocumentFormat uses a requested format or flag
 * first, and looks at the document's opening text only when the result is still "text".
 */
#include "server/engine/request_reader.h"

#include "server/engine/config.h"
#include "server/engine/options.h"
#include "server/support/text.h"
#include "server/support/web.h"
#include "server/support/xml.h"

namespace telvane
{
namespace
{
struct DomainCode {
    std::u16string_view domain, code;
};

// Domain names match exactly and with case. A name missing from the table falls back to its
// lower-cased form in TechnicalDictionaryCode.
constexpr DomainCode kJapaneseEnglish[] = {
    {u"Aerospace", u"aero"},
    {u"Architecture", u"archi"},
    {u"Biology", u"bio"},
    {u"Chemical Engineering", u"chemical"},
    {u"Electrical Engineering", u"elec"},
    {u"Heavy Industry", u"plant"},
    {u"Marine Technology", u"ocean"},
    {u"Mechanical Engineering", u"mecha"},
    {u"Medical", u"medical"},
    {u"Metal Engineering", u"metal"},
    {u"Military Affairs", u"defence"},
};
constexpr DomainCode kChinese[] = {
    {u"Actuarial", u"future"},
    {u"Automotive", u"car"},
    {u"General Business", u"trade"},
    {u"Civil Engineering", u"civil"},
    {u"Electrical Engineering", u"electron"},
    {u"Management", u"gnrlm"},
    {u"Mechanical Engineering", u"mechanic"},
};
constexpr DomainCode kRussian[] = {{u"Oil/Gas", u"oil"}};

// Only A-Z change, so "Oil/Gas" becomes "oil/gas" and any non-ASCII unit stays as it is.
std::u16string AsciiLower(std::u16string_view text)
{
    std::u16string out(text);
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
    return out;
}

bool StartsWith(std::u16string_view text, std::u16string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}
} // namespace

std::u16string GetRequestElement(std::u16string_view text, std::u16string_view name)
{
    std::u16string r = GetXmlElement(text, name);
    // The fallback runs when the prefixed element is missing or present but empty. For example,
    // "t:sourceLang" is retried as "sourceLang"; a name without ':' at index 1 is never retried.
    if (r.empty() && name.size() > 2 && name[1] == u':')
        r = GetXmlElement(text, name.substr(2));
    return r;
}

std::u16string TechnicalDictionaryCode(std::u16string_view source, std::u16string_view target,
                                       std::u16string_view domain)
{
    // For example, ja to en with "Medical" gives "medical" from the table, while "Robotics" is not
    // listed and gives "robotics".
    auto look = [&](auto& table) -> std::u16string {
        for (const DomainCode& d : table)
            if (d.domain == domain)
                return std::u16string(d.code);
        return AsciiLower(domain);
    };
    if (source == u"ja" && target == u"en")
        return look(kJapaneseEnglish);
    // This is checked after ja to en, so any pair with zh on either side uses the Chinese table.
    if (source == u"zh" || target == u"zh")
        return look(kChinese);
    if (source == u"ru" && target == u"ru")
        return look(kRussian);
    return AsciiLower(domain);
}

void TranslationOptions::AddOptionItems(std::u16string_view text)
{
    // Each call replaces the whole map; NextOption moves `position` through the text.
    Map.clear();
    std::u16string key, value;
    size_t position = 0;
    while (NextOption(text, key, value, position)) {
        // Disallowed keys are dropped quietly, so the request cannot add a user or technical
        // dictionary when the service lacks support.
        if (!UserDictionariesAllowed && StartsWith(key, option::UserDictionaryPrefix))
            continue;
        if (!TechnicalDictionariesAllowed && StartsWith(key, option::TechnicalDictionaryPrefix))
            continue;
        // emplace keeps the first value, so a key repeated later in the text is ignored.
        Map.emplace(key, value);
    }
}

void TranslationOptions::ReadRequest(std::u16string_view request)
{
    // The copy is needed because the MasterOptions text is erased from it below.
    std::u16string copy(request);
    // These flags must be set before AddOptionItems, which filters on them.
    UserDictionariesAllowed = ServiceSupportsUserDictionaries();
    TechnicalDictionariesAllowed = ServiceSupportsTechnicalDictionaries();
    SourceLanguage = GetRequestElement(copy, u"t:sourceLang");
    TranslationLanguage = GetRequestElement(copy, u"t:targetLang");
    UILanguage = GetRequestElement(copy, u"t:uiLang");

    int32_t offset = 0;
    MasterOptions = ExtractXmlElement(copy, u"MasterOptions", offset);
    // Options nested in the master options are never read as the request's own.
    if (!MasterOptions.empty() && offset >= 0)
        copy.erase(size_t(offset), MasterOptions.size());

    AddOptionItems(UrlDecodeWide(GetRequestElement(copy, u"t:Options")));
    TransVersion = WideToInt(GetValue(option::TransVersion, u"0", true));
    // An explicit CorrespondingWord in the request always wins; the "false" default is added only
    // for TransVersion 0.
    if (TransVersion == 0 && Map.count(std::u16string(option::CorrespondingWord)) == 0)
        Map.emplace(option::CorrespondingWord, option::False);
    if (TechnicalDictionariesAllowed) {
        std::u16string domain = GetValue(option::AddDictionary, u"", true);
        if (!domain.empty()) {
            // The new key is numbered after the existing ones. With two technical dictionaries
            // already present, it is the prefix followed by "2". emplace leaves an existing key of
            // that name unchanged.
            std::u16string key =
                std::u16string(option::TechnicalDictionaryPrefix) +
                IntToWide(int32_t(GetNumberedNames(option::TechnicalDictionaryPrefix).size()));
            Map.emplace(key, TechnicalDictionaryCode(SourceLanguage, TranslationLanguage, domain));
        }
    }
    // OptionText is formatted last, so it includes the defaults and the dictionary added above.
    OptionText = FormatOptionText(Map);
}

std::string TranslationOptions::DetectDocumentFormat(std::u16string_view document)
{
    std::string format = "text";
    std::string requested = WideToAnsi(GetValue(option::TranslationFormat, u""));
    if (!requested.empty()) {
        // "txt" in any case becomes "text"; any other requested name is kept as given, without
        // checking.
        format = EqualNoCase(requested, "txt") ? "text" : requested;
    } else {
        // Flags are tried in this order and the first true one wins, so html beats rtf, doc, pdf
        // and xml.
        static constexpr std::pair<std::u16string_view, const char*> kFlags[] = {{option::Html, "html"},
                                                                                 {option::Rtf, "rtf"},
                                                                                 {option::Doc, "doc"},
                                                                                 {option::Pdf, "pdf"},
                                                                                 {option::Xml, "xml"}};
        for (const auto& [flag, name] : kFlags)
            if (ParseBool(GetValue(flag, option::False))) {
                format = name;
                break;
            }
    }
    // Sniffing also runs when "txt" was requested explicitly. Only the first 500 units are read,
    // lower-cased so "<HTML" matches. An XML declaration is checked first, so an XHTML page that
    // has one becomes "xml".
    if (format == "text") {
        std::u16string head = AsciiLower(document.substr(0, 500));
        if (head.find(u"<?xml version") != std::u16string::npos)
            format = "xml";
        else if (head.find(u"<!doctype html") != std::u16string::npos ||
                 head.find(u"<html") != std::u16string::npos)
            format = "html";
    }
    DocumentFormat = format;
    return format;
}

} // namespace telvane
