/*
 * Builds the engine's Features description and turns it to and from XML. The writers nest the
 * elements: Features holds VendorCode, the capability flags, TopLevelFeatures, then FL lists with
 * their F options and V values, then TD and UD entries. The fragment is escaped once, at the outer
 * Features element. The readers unescape the whole text first, then walk it with a shared position
 * cursor that each extract advances, looping until the cursor becomes -1. DescribeFeatures fills
 * one Input group with a single checkbox captioned in the options' UI language, and adds technical
 * dictionaries only when TechnicalDictionariesEnabled allows.
 */
#include "server/engine/features.h"

#include <mutex>
#include <optional>

#include "server/engine/config.h"
#include "server/engine/engine_context.h"
#include "server/engine/techdicts.h"
#include "server/support/text.h"
#include "server/support/uilang.h"
#include "server/support/xml.h"

namespace telvane
{
namespace
{
// Columns as UiTextColumn numbers them: English, Chinese, Dutch, French, German, Italian,
// Portuguese, Spanish.
constexpr const char* kGroupCaption[8] = {"Input",   "输入",  "Invoer",  "Entrée",
                                          "Eingabe", "Input", "Entrada", "Entrada"};
// Indexed by the same column as kGroupCaption; each entry goes through UiTextBytes before it
// becomes the checkbox's caption.
constexpr const char* kOptionCaption[8] = {
    "Recognize email prefix quoting (e.g. '>>>')",
    "识别邮件前缀引用 (e.g. '>>>')",
    "Herken email voorvoegsel quoting (e.g. '>>>')",
    "Reconnaître les caractères de préfixe email (ex. >>>)",
    "Email-Zitaten-Präfix erkennen (z.B. '>>>')",
    "Riconoscimento virgolette dei prefissi di posta elettronica (es. '>>>')",
    "Reconhecer prefixo de e-mail (por exemplo \">>>\")",
    "Reconocer comillas de prefijo de correo electrónico (por ej. '>>>')",
};

// Guards the cached answer below; the optional stays empty until TechnicalDictionariesEnabled
// first reads the configuration, and ResetFeaturesStateForTesting empties it again.
std::mutex StateLock;
std::optional<bool> EngineAllowsTechnicalDictionaries;

std::u16string Element(std::u16string_view name, std::u16string_view value)
{
    return MakeXmlElement(name, value, u"");
}

// The flag form that both writers and readers use: only "1" reads back as true, so any other text
// reads as false.
std::u16string Flag(bool b)
{
    return b ? u"1" : u"0";
}
} // namespace

EngineOption::EngineOption(std::u16string name, const std::string& uiName, std::u16string type,
                           std::u16string defaultValue)
    : Name(std::move(name)), UIName(AnsiToWide(uiName)), Type(std::move(type)),
      DefaultValue(std::move(defaultValue))
{
}

std::u16string WriteEngineOptionXml(const EngineOption& option)
{
    std::u16string inner = Element(u"Name", option.Name) + Element(u"UIName", option.UIName) +
                           Element(u"Type", option.Type) + Element(u"DefaultValue", option.DefaultValue);
    // Each value pair becomes a V element holding its own Name and UIName.
    for (const auto& [name, uiName] : option.Values)
        inner += Element(u"V", Element(u"Name", name) + Element(u"UIName", uiName));
    return Element(u"F", inner);
}

std::u16string WriteFeatureListXml(const FeatureList& list)
{
    std::u16string inner = Element(u"Name", list.Name) + Element(u"UIName", list.UIName) +
                           Element(u"SourceLanguage", Flag(list.SourceLanguage));
    for (const EngineOption& option : list.Options)
        inner += WriteEngineOptionXml(option);
    return Element(u"FL", inner);
}

std::u16string WriteTechnicalDictionaryXml(const std::pair<std::u16string, std::u16string>& entry)
{
    return Element(u"TD", Element(u"Name", entry.first) + Element(u"UIName", entry.second));
}

std::u16string WriteFeaturesXml(const EngineFeatures& f)
{
    // Indexed by the mode number: AlternateWordMode 1 writes "S" and DictionaryBrowsingMode 2
    // writes "E"; a mode outside 0 to 2 writes no element at all.
    static constexpr std::u16string_view kAlternate[] = {u"N", u"S", u"I"};
    static constexpr std::u16string_view kBrowsing[] = {u"N", u"B", u"E"};
    std::u16string fragment = Element(u"VendorCode", f.VendorCode);
    if (f.AlternateWordMode >= 0 && f.AlternateWordMode <= 2)
        fragment += Element(u"SupportAlternateWord", kAlternate[f.AlternateWordMode]);
    if (f.DictionaryBrowsingMode >= 0 && f.DictionaryBrowsingMode <= 2)
        fragment += Element(u"SupportsDictionaryBrowsing", kBrowsing[f.DictionaryBrowsingMode]);
    fragment += Element(u"IsCompositeEngine", Flag(f.IsCompositeEngine));
    fragment += Element(u"SupportCreatingUDs", Flag(f.SupportCreatingUDs));
    fragment += Element(u"SupportDeletingUDs", Flag(f.SupportDeletingUDs));
    fragment += Element(u"TopLevelFeatures", FormatOptionText(f.TopLevelFeatures));
    for (const FeatureList& list : f.FeatureLists)
        fragment += WriteFeatureListXml(list);
    for (const auto& entry : f.TechnicalDictionaries)
        fragment += WriteTechnicalDictionaryXml(entry);
    for (const std::u16string& name : f.UserDictionaries)
        fragment += Element(u"UD", name);
    // Inner elements are built unescaped and the whole fragment is escaped here once, which is why
    // ReadFeaturesXml unescapes before it parses anything.
    return Element(u"Features", XmlEscape(fragment, false, nullptr, true));
}

void ReadEngineOptionXml(EngineOption& option, std::u16string_view text)
{
    // One cursor serves all four reads, so each search begins after the previous element; the
    // fields are read in the order WriteEngineOptionXml emits them.
    int32_t p = 0;
    option.Name = ExtractXmlElement(text, u"Name", p);
    option.UIName = ExtractXmlElement(text, u"UIName", p);
    option.Type = ExtractXmlElement(text, u"Type", p);
    option.DefaultValue = ExtractXmlElement(text, u"DefaultValue", p);
    while (p != -1) {
        std::u16string v = ExtractXmlElement(text, u"V", p);
        // An empty V is skipped, and the loop ends once the cursor comes back as -1.
        if (!v.empty())
            option.Values.emplace_back(GetXmlElement(v, u"Name"), GetXmlElement(v, u"UIName"));
    }
}

void ReadFeatureListXml(FeatureList& list, std::u16string_view text)
{
    int32_t p = 0;
    list.Name = ExtractXmlElement(text, u"Name", p);
    list.UIName = ExtractXmlElement(text, u"UIName", p);
    list.SourceLanguage = ExtractXmlElement(text, u"SourceLanguage", p) == u"1";
    while (p != -1) {
        std::u16string f = ExtractXmlElement(text, u"F", p);
        if (!f.empty()) {
            EngineOption option;
            ReadEngineOptionXml(option, f);
            list.Options.push_back(std::move(option));
        }
    }
}

void ReadTechnicalDictionaryXml(std::pair<std::u16string, std::u16string>& entry, std::u16string_view text)
{
    int32_t p = 0;
    entry.first = ExtractXmlElement(text, u"Name", p);
    entry.second = ExtractXmlElement(text, u"UIName", p);
}

void ReadFeaturesXml(EngineFeatures& f, std::u16string_view text)
{
    std::u16string u = XmlUnescape(text, nullptr);
    f.VendorCode = GetXmlElement(u, u"VendorCode");
    std::u16string alternate = GetXmlElement(u, u"SupportAlternateWord");
    // An unknown or missing letter leaves the mode as the caller constructed it.
    if (alternate == u"N" || alternate == u"S" || alternate == u"I")
        f.AlternateWordMode = alternate == u"N" ? 0 : alternate == u"S" ? 1 : 2;
    std::u16string browsing = GetXmlElement(u, u"SupportsDictionaryBrowsing");
    if (browsing == u"N" || browsing == u"B" || browsing == u"E")
        f.DictionaryBrowsingMode = browsing == u"N" ? 0 : browsing == u"B" ? 1 : 2;
    f.IsCompositeEngine = GetXmlElement(u, u"IsCompositeEngine") == u"1";
    f.SupportCreatingUDs = GetXmlElement(u, u"SupportCreatingUDs") == u"1";
    f.SupportDeletingUDs = GetXmlElement(u, u"SupportDeletingUDs") == u"1";
    int32_t p = 0;
    // The FL loop continues from where TopLevelFeatures was found, since the writer puts the lists
    // after it.
    f.TopLevelFeatures = ParseOptionText(ExtractXmlElement(u, u"TopLevelFeatures", p));
    while (p != -1) {
        std::u16string fl = ExtractXmlElement(u, u"FL", p);
        if (!fl.empty()) {
            FeatureList list;
            ReadFeatureListXml(list, fl);
            f.FeatureLists.push_back(std::move(list));
        }
    }
    // The cursor is rewound so the TD search starts from the top of the text again; the UD search
    // below does the same.
    p = 0;
    while (p != -1) {
        std::u16string td = ExtractXmlElement(u, u"TD", p);
        if (!td.empty()) {
            std::pair<std::u16string, std::u16string> entry;
            ReadTechnicalDictionaryXml(entry, td);
            f.TechnicalDictionaries.push_back(std::move(entry));
        }
    }
    p = 0;
    while (p != -1) {
        std::u16string ud = ExtractXmlElement(u, u"UD", p);
        if (!ud.empty())
            f.UserDictionaries.push_back(std::move(ud));
    }
}

bool TechnicalDictionariesEnabled()
{
    // The host's answer is checked first, so the configuration is not read while the host refuses.
    if (!ServiceSupportsTechnicalDictionaries())
        return false;
    std::lock_guard<std::mutex> guard(StateLock);
    // The configuration is read once under StateLock; later calls return the cached value until a
    // test reset.
    if (!EngineAllowsTechnicalDictionaries) {
        EngineConfig config = CreateEngineConfig();
        EngineAllowsTechnicalDictionaries = config.GetBoolOr("SupportsTechnicalDictionaries", true);
    }
    return *EngineAllowsTechnicalDictionaries;
}

void ResetFeaturesStateForTesting()
{
    std::lock_guard<std::mutex> guard(StateLock);
    EngineAllowsTechnicalDictionaries.reset();
}

std::u16string EngineContext::DescribeFeatures()
{
    // The UI language comes from the options' UILanguage value. The switch holds it for this call,
    // and its column picks the caption from both 8-entry tables.
    int n = UiLanguageFromCode(Options.GetValue(option::UILanguage, u""));
    UiLanguageSwitch ui(n);
    int column = UiTextColumn(n);

    // Both modes are 0, so the written Features carry "N" for alternate words and for dictionary
    // browsing.
    EngineFeatures features(u"Kerrova", 0, 0);
    FeatureList group;
    group.Name = u"Input";
    group.UIName = AnsiToWide(UiTextBytes(n, kGroupCaption[column]));
    group.SourceLanguage = true;
    group.Options.emplace_back(u"HandleInputEMailPrefixes", UiTextBytes(n, kOptionCaption[column]),
                               u"CheckBox", u"1");
    features.FeatureLists.push_back(std::move(group));
    features.TopLevelFeatures[u"MaximumDictionaries"] = u"7";
    features.TopLevelFeatures[u"MaximumUserDictionaries"] = u"0";
    // Each pair from AddTechnicalDictionaries becomes a TD entry, with its id as Name and its
    // caption as UIName.
    if (TechnicalDictionariesEnabled())
        for (const auto& [id, name] :
             AddTechnicalDictionaries(Options.SourceLanguage, Options.TranslationLanguage))
            features.TechnicalDictionaries.emplace_back(AnsiToWide(id), AnsiToWide(name));
    return WriteFeaturesXml(features);
}

std::u16string EngineContextLock::DescribeFeatures()
{
    // CurrentContext is the context the live EngineContextLock created, so this runs inside the
    // engine section that lock holds.
    return CurrentContext()->DescribeFeatures();
}

} // namespace telvane
