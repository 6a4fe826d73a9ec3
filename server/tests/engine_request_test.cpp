/*
 * Checks how TranslationOptions reads a request: its languages, the master options block,
 * percent-encoded option items, and dictionary items that the host settings in the registry allow
 * or drop. The RequestReader fixture imports those host settings as registry text before each test
 * that needs them. Two table tests cover TechnicalDictionaryCode and the choice of document format
 * from option text and the start of the document.
 */
#include <gtest/gtest.h>

#include "platform/tests/registry_fixture.h"
#include "server/engine/config.h"
#include "server/engine/options.h"
#include "server/engine/request_reader.h"
#include "server/support/text.h"

namespace telvane
{
namespace
{

class RequestReader : public RegistryTest
{
  protected:
    void SetUp() override
    {
        // The registry fixture is set up first, then config state is reset so that nothing read in
        // an earlier test carries over.
        RegistryTest::SetUp();
        ResetConfigStateForTesting();
    }
    void HostAllows(bool user, bool technical)
    {
        // Builds registry import text that sets the host's two DWORD values under HKLM at
        // kHostServerKeyPath to 1 or 0; a failed import stops the test with the importer's
        // message.
        std::string text = std::string("[HKLM\\") + kHostServerKeyPath +
                           "]\n\"SupportsUserDictionaries\" = dword:" + (user ? "1" : "0") +
                           "\n\"SupportsTechnicalDictionaries\" = dword:" + (technical ? "1" : "0") + "\n";
        std::string error;
        ASSERT_EQ(plat::reg_import_text(text, &error), plat::ERROR_SUCCESS) << error;
    }
};

// Percent-encoded option items, as a request carries them.
std::u16string Encoded(std::u16string_view key, std::u16string_view value)
{
    // %3C, %22, %20 and %3E stand for <, double quote, space and >, so this is an escaped t:Option
    // element with the key as its Name.
    return u"%3Ct:Option%20Name=%22" + std::u16string(key) + u"%22%3E" + std::u16string(value) +
           u"%3C/t:Option%3E";
}

TEST_F(RequestReader, LanguagesMasterOptionsAndEncodedItems)
{
    HostAllows(true, true);
    TranslationOptions o;
    o.ReadRequest(u"<sourceLang>ja</sourceLang><t:targetLang></t:targetLang><targetLang>en</targetLang>"
                  u"<t:uiLang>de</t:uiLang>"
                  u"<MasterOptions><t:Options>" +
                  Encoded(u"Inner", u"1") +
                  u"</t:Options></MasterOptions>"
                  u"<t:Options>" +
                  Encoded(u"TDs_0", u"3") + Encoded(u"TDs_1", u"4") + Encoded(u"UDs_0", u"mine") +
                  Encoded(u"AddDictionary", u"Aerospace") + Encoded(u"SourceLanguage", u"xx") +
                  u"</t:Options>");
    // The source comes from sourceLang, not from the SourceLanguage item, and the empty
    // t:targetLang does not stop targetLang from giving en.
    EXPECT_EQ(o.SourceLanguage, u"ja");
    EXPECT_EQ(o.TranslationLanguage, u"en");
    EXPECT_EQ(o.UILanguage, u"de");
    // The master options block is kept as text, so its Inner item shows up there rather than in
    // Map.
    EXPECT_NE(o.MasterOptions.find(u"Inner"), std::u16string::npos);
    EXPECT_EQ(o.TransVersion, 0);
    // CorrespondingWord 0 appears although the request did not send it. AddDictionary Aerospace is
    // gone, replaced by the next free TDs slot, TDs_2, which holds aero, the ja to en code.
    OptionMap expected{
        {u"CorrespondingWord", u"0"}, {u"SourceLanguage", u"xx"}, {u"TDs_0", u"3"}, {u"TDs_1", u"4"},
        {u"TDs_2", u"aero"},          {u"UDs_0", u"mine"}};
    EXPECT_EQ(o.Map, expected);
    EXPECT_EQ(o.OptionText, FormatOptionText(expected)); // without TransVersion or AddDictionary
}

TEST_F(RequestReader, DictionaryItemsTheHostDoesNotAllowAreDropped)
{
    HostAllows(false, false);
    TranslationOptions o;
    o.ReadRequest(u"<t:Options>" + Encoded(u"TDs_0", u"3") + Encoded(u"UDs_0", u"mine") +
                  Encoded(u"AddDictionary", u"Medical") + Encoded(u"TransVersion", u"2") + u"</t:Options>");
    // TransVersion moves out of the map into its own field. With neither dictionary kind allowed,
    // TDs_0 and UDs_0 are dropped, and unlike the test above no CorrespondingWord appears.
    EXPECT_EQ(o.TransVersion, 2);
    EXPECT_EQ(o.Map, (OptionMap{{u"AddDictionary", u"Medical"}})); // ignored, so it stays
}

TEST(RequestCodes, TechnicalDictionaryCodeTable)
{
    struct Case {
        std::u16string source, target, domain, code;
    } cases[] = {
        {u"zh", u"en", u"Management", u"gnrlm"},
        {u"en", u"zh", u"Actuarial", u"future"},
        {u"ja", u"en", u"Actuarial", u"actuarial"},
        {u"ja", u"zh", u"Aerospace", u"aerospace"},
        {u"ja", u"en", u"Electrical Engineering", u"elec"},
        {u"ko", u"zh", u"Electrical Engineering", u"electron"},
        {u"ru", u"ru", u"Oil/Gas", u"oil"},
        {u"ru", u"en", u"Oil/Gas", u"oil/gas"},
        {u"en", u"ur", u"Aerospace", u"aerospace"},
    };
    // The code depends on the language pair as well as the domain. Actuarial gives future for en
    // to zh but actuarial for ja to en; Oil/Gas gives oil for ru to ru but oil/gas for ru to en.
    for (const Case& c : cases)
        EXPECT_EQ(TechnicalDictionaryCode(c.source, c.target, c.domain), c.code)
            << WideToNarrow(c.domain, 65001);
}

TEST(RequestCodes, DocumentFormatTable)
{
    // 501 spaces push the XML declaration past the start the detector looks at, so the case below
    // expects text.
    std::u16string late = std::u16string(501, u' ') + u"<?xml version";
    struct Case {
        std::u16string options, document;
        std::string format;
    } cases[] = {
        {u"<t:Option Name=\"TranslationFormat\">TXT</t:Option>", u"<!DOCTYPE HTML>", "html"},
        {u"<t:Option Name=\"TranslationFormat\">rtf</t:Option>", u"<html>", "rtf"},
        {u"<t:Option Name=\"TranslationFormat\">HTML</t:Option>", u"", "HTML"},
        {u"<t:Option Name=\"HTML\">true</t:Option><t:Option Name=\"XML\">1</t:Option>", u"", "html"},
        {u"", late, "text"},
        {u"", u"<?xml version=\"1.0\"?><html>", "xml"},
        {u"", u"plain", "text"},
    };
    for (const Case& c : cases) {
        TranslationOptions o;
        o.SetText(c.options);
        // A TranslationFormat option decides, except that TXT gives way to a document that starts
        // like HTML. HTML and rtf are returned as given, an HTML option outranks an XML option,
        // and without options an early XML declaration wins over later html. The result is also
        // stored in DocumentFormat.
        EXPECT_EQ(o.DetectDocumentFormat(c.document), c.format);
        EXPECT_EQ(o.DocumentFormat, c.format);
    }
}

} // namespace
} // namespace telvane
