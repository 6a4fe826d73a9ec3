/*
 * Checks the feature description an engine context builds from translation options. It covers the
 * exact escaped text in English, the captions in each UI language, when technical dictionaries
 * appear, and that the UI language number is put back afterwards. Each fixture test first clears
 * the cached config and features state, so it sees only the registry entries it imports. Describe
 * turns option text into a TranslationOptions record, locks an engine context on it and returns
 * DescribeFeatures. A last test writes an EngineFeatures with WriteFeaturesXml and reads it back
 * with ReadFeaturesXml.
 */
#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "platform/tests/registry_fixture.h"
#include "server/engine/config.h"
#include "server/engine/engine_context.h"
#include "server/engine/features.h"
#include "server/support/text.h"
#include "server/support/uilang.h"
#include "server/support/xml.h"

namespace telvane
{
namespace
{

// Each entry is one expected output line. The inner feature markup is escaped once inside the
// outer Features element, so a reader must unescape once to see elements such as FL and F.
const char* const kGolden[] = {
    "<Features>&lt;VendorCode&gt;Kerrova&lt;/VendorCode&gt;",
    "&lt;SupportAlternateWord&gt;N&lt;/SupportAlternateWord&gt;",
    "&lt;SupportsDictionaryBrowsing&gt;N&lt;/SupportsDictionaryBrowsing&gt;",
    "&lt;IsCompositeEngine&gt;0&lt;/IsCompositeEngine&gt;",
    "&lt;SupportCreatingUDs&gt;0&lt;/SupportCreatingUDs&gt;",
    "&lt;SupportDeletingUDs&gt;0&lt;/SupportDeletingUDs&gt;",
    "&lt;TopLevelFeatures&gt;&lt;t:Option Name=\"MaximumDictionaries\"&gt;7&lt;/t:Option&gt;",
    "&lt;t:Option Name=\"MaximumUserDictionaries\"&gt;0&lt;/t:Option&gt;&lt;/TopLevelFeatures&gt;",
    "&lt;FL&gt;&lt;Name&gt;Input&lt;/Name&gt;",
    "&lt;UIName&gt;Input&lt;/UIName&gt;",
    "&lt;SourceLanguage&gt;1&lt;/SourceLanguage&gt;",
    "&lt;F&gt;&lt;Name&gt;HandleInputEMailPrefixes&lt;/Name&gt;",
    "&lt;UIName&gt;Recognize email prefix quoting (e.g. '&gt;&gt;&gt;')&lt;/UIName&gt;",
    "&lt;Type&gt;CheckBox&lt;/Type&gt;",
    "&lt;DefaultValue&gt;1&lt;/DefaultValue&gt;",
    "&lt;/F&gt;",
    "&lt;/FL&gt;",
    "</Features>",
};

// Every line, the last included, gets a trailing line feed, so the joined text ends with
// "</Features>\n".
std::u16string Golden()
{
    std::u16string text;
    for (const char* line : kGolden)
        text += NarrowToWide(line, 65001) + u"\n";
    return text;
}

class FeaturesTest : public RegistryTest
{
  protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        // Both resets clear process-wide caches, so flags read or descriptions built by an earlier
        // test cannot leak into this one.
        ResetConfigStateForTesting();
        ResetFeaturesStateForTesting();
    }
    std::u16string Describe(std::u16string_view options)
    {
        TranslationOptions record;
        record.SetText(options);
        // The lock is built on the record, so the description follows the record's languages and
        // its UILanguage option.
        EngineContextLock lock(record);
        return lock.DescribeFeatures();
    }
    void AllowTechnicalDictionaries(bool host, bool engine)
    {
        // One import text sets the flag twice: under the host server key in HKLM and under the
        // engine's config key in HKCU.
        std::string text = std::string("[HKLM\\") + kHostServerKeyPath +
                           "]\n\"SupportsTechnicalDictionaries\" = dword:" + (host ? "1" : "0") +
                           "\n[HKCU\\Software\\Vantrel\\Configuration\\" + GetConfigName() +
                           "]\n\"SupportsTechnicalDictionaries\" = dword:" + (engine ? "1" : "0") + "\n";
        std::string error;
        // ASSERT_EQ in a void helper returns only from the helper, so the calling test carries on
        // after a failed import; the importer's error text is attached to the failure.
        ASSERT_EQ(plat::reg_import_text(text, &error), plat::ERROR_SUCCESS) << error;
    }
};

TEST_F(FeaturesTest, GoldenTextInEnglish)
{
    std::u16string golden = Golden();
    // Pins the total length of the joined table, so any edited entry also fails here.
    EXPECT_EQ(golden.size(), 901u);
    // Empty option text and an explicit English UI language must give the same text.
    EXPECT_EQ(Describe(u""), golden);
    EXPECT_EQ(Describe(u"<t:Option Name=\"UILanguage\">en</t:Option>"), golden);
    // Allowing both flags and asking for an Arabic UI still gives the English golden text for this
    // test.
    AllowTechnicalDictionaries(true, true);
    EXPECT_EQ(Describe(u"<t:Option Name=\"UILanguage\">ar</t:Option>"), golden); // ur to en has none
}

TEST_F(FeaturesTest, CaptionsInTheUiLanguages)
{
    // The ja row expects the English caption, and the it row keeps "Input" as the group name.
    struct Case {
        const char* ui;
        const char* group;
        const char* option; // as it reads after one unescape
    } cases[] = {
        {"zh", "输入", "识别邮件前缀引用 (e.g. '>>>')"},
        {"nl", "Invoer", "Herken email voorvoegsel quoting (e.g. '>>>')"},
        {"fr", "Entrée", "Reconnaître les caractères de préfixe email (ex. >>>)"},
        {"de", "Eingabe", "Email-Zitaten-Präfix erkennen (z.B. '>>>')"},
        {"it", "Input", "Riconoscimento virgolette dei prefissi di posta elettronica (es. '>>>')"},
        {"pt", "Entrada", "Reconhecer prefixo de e-mail (por exemplo \">>>\")"},
        {"es", "Entrada", "Reconocer comillas de prefijo de correo electrónico (por ej. '>>>')"},
        {"ja", "Input", "Recognize email prefix quoting (e.g. '>>>')"},
    };
    // Each UI language is described separately, read back with ReadFeaturesXml, and its one group
    // caption and one option caption are compared as UTF-8 text.
    for (const Case& c : cases) {
        bool chinese = std::string(c.ui) == "zh";
        // Only the Chinese case switches the ANSI code page, and it switches it back right after
        // Describe, so later cases run under the usual page.
        if (chinese)
            plat::set_ansi_code_page(936);
        std::u16string text =
            Describe(u"<t:Option Name=\"UILanguage\">" + NarrowToWide(c.ui, 65001) + u"</t:Option>");
        if (chinese)
            plat::set_ansi_code_page(1252);
        // A blank target that ReadFeaturesXml fills from the description.
        EngineFeatures f(u"", -1, -1);
        ReadFeaturesXml(f, text);
        // Each description holds one feature list with one option, so the [0] lookups below are
        // safe only after these size checks.
        ASSERT_EQ(f.FeatureLists.size(), 1u) << c.ui;
        EXPECT_EQ(WideToNarrow(f.FeatureLists[0].UIName, 65001), c.group) << c.ui;
        ASSERT_EQ(f.FeatureLists[0].Options.size(), 1u);
        EXPECT_EQ(WideToNarrow(f.FeatureLists[0].Options[0].UIName, 65001), c.option) << c.ui;
    }
}

TEST_F(FeaturesTest, TechnicalDictionariesOnlyWhenBothFlagsAllow)
{
    // English source, Arabic target: the pair used for all three technical-dictionary checks.
    const std::u16string enAr = u"<t:Option Name=\"SourceLanguage\">en</t:Option>"
                                u"<t:Option Name=\"TranslationLanguage\">ar</t:Option>";
    EXPECT_EQ(Describe(enAr).find(u"&lt;TD&gt;"), std::u16string::npos); // host flag missing: false

    // The host flag is read once per process, so the config cache must be cleared before the new
    // registry values are seen.
    ResetConfigStateForTesting();
    AllowTechnicalDictionaries(true, true);
    EngineFeatures f(u"", 0, 0);
    ReadFeaturesXml(f, Describe(enAr));
    std::u16string ids;
    // Entries come back ordered by id as text, so "10" sorts between "1" and "2".
    for (const auto& [id, name] : f.TechnicalDictionaries)
        ids += id + u",";
    EXPECT_EQ(ids, u"1,10,2,3,4,5,6,7,8,9,");
    // Index 1 is id "10" because of that ordering, not id "2".
    EXPECT_EQ(f.TechnicalDictionaries[1].second, u"Telecommunications");
    std::u16string text = Describe(enAr);
    // Each TD element follows the closing FL, holding the id as Name and the caption as UIName; id
    // 1 reads "Business".
    EXPECT_NE(
        text.find(
            u"&lt;/FL&gt;\n&lt;TD&gt;&lt;Name&gt;1&lt;/Name&gt;\n&lt;UIName&gt;Business&lt;/UIName&gt;\n"
            u"&lt;/TD&gt;\n"),
        std::u16string::npos);

    // Clearing both caches makes the next description pick up host on and engine off; with the
    // engine flag off, no TD element may appear.
    ResetConfigStateForTesting();
    ResetFeaturesStateForTesting();
    AllowTechnicalDictionaries(true, false);
    EXPECT_EQ(Describe(enAr).find(u"&lt;TD&gt;"), std::u16string::npos);
}

TEST_F(FeaturesTest, UiLanguageIsRestored)
{
    // UiLanguageNumber is global state; a description under a German UI must leave it as it was.
    int before = UiLanguageNumber;
    Describe(u"<t:Option Name=\"UILanguage\">de</t:Option>");
    EXPECT_EQ(UiLanguageNumber, before);
}

TEST(FeaturesXml, RoundTripAndModesOutOfRange)
{
    // The vendor code holds &, < and >, so the round trip also proves the escaping is undone
    // exactly.
    EngineFeatures f(u"V&<x>", 2, 1);
    f.IsCompositeEngine = true;
    f.TopLevelFeatures[u"A"] = u"1";
    FeatureList list;
    list.Name = u"G";
    list.UIName = u"Group";
    EngineOption option(u"O", "Caption", u"Combo", u"b");
    option.Values = {{u"a", u"Ay"}, {u"b", u"Bee"}};
    list.Options.push_back(option);
    f.FeatureLists.push_back(list);
    f.TechnicalDictionaries = {{u"3", u"Computer"}};
    f.UserDictionaries = {u"mine"};
    // Starts with out-of-range modes so the read-back values must come from the text.
    EngineFeatures back(u"", -1, -1);
    ReadFeaturesXml(back, WriteFeaturesXml(f));
    EXPECT_EQ(back.VendorCode, u"V&<x>");
    EXPECT_EQ(back.AlternateWordMode, 2);
    EXPECT_EQ(back.DictionaryBrowsingMode, 1);
    EXPECT_TRUE(back.IsCompositeEngine);
    EXPECT_EQ(back.TopLevelFeatures, f.TopLevelFeatures);
    ASSERT_EQ(back.FeatureLists.size(), 1u);
    ASSERT_EQ(back.FeatureLists[0].Options.size(), 1u);
    EXPECT_EQ(back.FeatureLists[0].Options[0].Values, option.Values);
    EXPECT_EQ(back.TechnicalDictionaries, f.TechnicalDictionaries);
    EXPECT_EQ(back.UserDictionaries, f.UserDictionaries);

    // Modes 5 and -1 lie outside the range the writer emits, so both support elements are left out
    // entirely. An empty TopLevelFeatures map is still written as an empty pair.
    EngineFeatures odd(u"K", 5, -1);
    std::u16string text = WriteFeaturesXml(odd);
    EXPECT_EQ(text.find(u"SupportAlternateWord"), std::u16string::npos);
    EXPECT_EQ(text.find(u"SupportsDictionaryBrowsing"), std::u16string::npos);
    EXPECT_NE(text.find(u"&lt;TopLevelFeatures&gt;&lt;/TopLevelFeatures&gt;\n"), std::u16string::npos);
}

} // namespace
} // namespace telvane
