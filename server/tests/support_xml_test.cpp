/*
 * Checks the entity tables and the XML helpers: escaping and unescaping with optional named
 * entities, the position shifts those edits report, the element and name builders, and element
 * extraction by scanning. RecordingMap implements OffsetMap by keeping every AddShift call in
 * order, so a test can compare the list of (position, delta) pairs with what each escape or
 * unescape should report.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "server/support/entities.h"
#include "server/support/xml.h"

namespace telvane
{
namespace
{

class RecordingMap : public OffsetMap
{
  public:
    void AddShift(int32_t position, int32_t delta) override { calls.emplace_back(position, delta); }
    std::vector<std::pair<int32_t, int32_t>> calls;
};

TEST(Entities, TablesAsListed)
{
    ASSERT_EQ(HtmlEntities.Size(), 243u);
    EXPECT_EQ(HtmlEntities.Entries().front().Name, u"nbsp;");
    EXPECT_EQ(HtmlEntities.Entries().front().Code, 160);
    EXPECT_EQ(HtmlEntities.Entries().back().Name, u"diams;");
    EXPECT_EQ(HtmlEntities.Entries().back().Code, 9830);
    ASSERT_EQ(XmlEntities.Size(), 5u);
    const char16_t* xmlNames[] = {u"lt;", u"gt;", u"amp;", u"apos;", u"quot;"};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(XmlEntities.Entries()[i].Name, xmlNames[i]);
    // The first ndash/mdash among the special names wins; the copies after piv are never reached.
    EXPECT_EQ(HtmlEntities.FindByCode(8211), &HtmlEntities.Entries()[104]);
    EXPECT_EQ(HtmlEntities.Entries()[104].Name, u"ndash;");
    // None of these codes has an HTML entry, not even the five markup characters, so FindByCode
    // gives nullptr.
    for (char16_t missing : {338, 339, 352, 353, 376, 710, 732, 34, 38, 60, 62, 39})
        EXPECT_EQ(HtmlEntities.FindByCode(missing), nullptr) << int(missing);
}

struct EscapeRow {
    std::u16string in;
    bool nonAscii, names;
    std::u16string out;
};

TEST(Xml, EscapeRows)
{
    // With nonAscii false, only <, & and > are escaped among markup, controls other than tab, LF
    // and CR (plus 127 and 133) become decimal references, and everything else is kept,
    // supplementary characters included. With nonAscii true, names picks a table entity where one
    // exists and a decimal reference otherwise, and a valid surrogate pair becomes one hex
    // reference.
    const std::vector<EscapeRow> rows = {
        {u"a<b & c>d", false, true, u"a&lt;b &amp; c&gt;d"},
        {u"plain text", false, true, u"plain text"},
        {u"", false, true, u""},
        {u"\u00E9\u20AC\"'\t\n\r", false, true, u"\u00E9\u20AC\"'\t\n\r"},
        {u"\u0001\u007F\u0085", false, true, u"&#1;&#127;&#133;"},
        {u"\u00E9\u0100", true, true, u"&eacute;&#256;"},
        {u"\u00E9", true, false, u"&#233;"},
        {u"\u2013<", true, true, u"&ndash;&lt;"},
        {u"\u0152", true, true, u"&#338;"}, // no entry for OElig
        {u"a\U0001F600b", true, true, u"a&#x1F600;b"},
        {u"\xD800\U0010FFFF", true, false, u"&#55296;&#56319;&#57343;"}, // lone, and beyond five hex digits
        {u"\U0001F600", false, true, u"\U0001F600"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(XmlEscape(r.in, r.nonAscii, nullptr, r.names), r.out);
}

TEST(Xml, EscapeReportsEveryShift)
{
    RecordingMap map;
    // Positions are input indices and the delta is the growth: & at 1 becomes five characters
    // (+4), and < at 3 becomes four (+3).
    XmlEscape(u"a&b<", false, &map, true);
    EXPECT_EQ(map.calls, (std::vector<std::pair<int32_t, int32_t>>{{1, 4}, {3, 3}}));
    RecordingMap map2;
    XmlEscape(u"\u00E9x\u0001", true, &map2, true);
    EXPECT_EQ(map2.calls, (std::vector<std::pair<int32_t, int32_t>>{{0, 7}, {2, 3}}));
    RecordingMap pair;
    // The pair at 0 is two units replaced by nine, so +7; the & after it is reported at its input
    // index 2.
    XmlEscape(u"\U0001F600&", true, &pair, true);
    EXPECT_EQ(pair.calls, (std::vector<std::pair<int32_t, int32_t>>{{0, 7}, {2, 4}}));
    RecordingMap none;
    XmlEscape(u"nothing", false, &none, true);
    EXPECT_TRUE(none.calls.empty());
}

TEST(Xml, EscapeNonAsciiLeavesMarkupAlone)
{
    RecordingMap map;
    // Markup passes through. é at 1 grows by 7, U+0002 at 4 grows by 3 into "&#2;", and U+0100 at
    // 5 grows by 5 into "&#256;".
    EXPECT_EQ(XmlEscapeNonAscii(u"<\u00E9>&\u0002\u0100", &map, true), u"<&eacute;>&&#2;&#256;");
    EXPECT_EQ(map.calls, (std::vector<std::pair<int32_t, int32_t>>{{1, 7}, {4, 3}, {5, 5}}));
    EXPECT_EQ(XmlEscapeNonAscii(u"x\U0001F600", nullptr, false), u"x&#x1F600;");
}

TEST(Xml, UnescapeRows)
{
    struct Row {
        std::u16string in, out;
    };
    // Names match regardless of case, though &eacute; keeps its lower-case form. Numbers may be
    // decimal or hex with a lower-case x and leading zeros. A zero, an upper-case X, an unknown
    // name, a missing ';', and the values &#123456; and &#xFFFFFF; are all kept as written.
    const std::vector<Row> rows = {
        {u"&LT;&amp;&#65;&#x42;&#X43;", u"<&AB&#X43;"},
        {u"&#123456;", u"&#123456;"},
        {u"&#0;", u"&#0;"},
        {u"&#66;", u"B"},
        {u"&#x00042;", u"B"},
        {u"&Eacute;&EACUTE;&eacute;", u"\u00C9\u00C9\u00E9"},
        {u"&nbsp", u"&nbsp"},
        {u"a&", u"a&"},
        {u"&OElig;", u"&OElig;"},
        {u"&YUML;&LARR;", u"\u00FF\u2190"},
        {u"&apos;&quot;", u"'\""},
        {u"&#65x", u"&#65x"},            // a number must end with ';'
        {u"&#x1F600;", u"\xD83D\xDE00"}, // beyond the first plane: a surrogate pair
        {u"&#xFFFFFF;", u"&#xFFFFFF;"},
        {u"no references", u"no references"},
        {u"", u""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(XmlUnescape(r.in, nullptr), r.out);
}

TEST(Xml, UnescapeReportsEveryShift)
{
    RecordingMap map;
    EXPECT_EQ(XmlUnescape(u"x&lt;y&#65;&eacute;", &map), u"x<yA\u00E9");
    // Named references are reported at their ';' and numeric ones at their '&': "&lt;" ends at 4
    // and loses 3, "&#65;" starts at 6 and loses 4, and "&eacute;" ends at 18 and loses 7.
    EXPECT_EQ(map.calls, (std::vector<std::pair<int32_t, int32_t>>{{4, -3}, {6, -4}, {18, -7}}));
    // A reference beyond the first plane leaves a pair of units: it loses two characters fewer.
    RecordingMap pair;
    EXPECT_EQ(XmlUnescape(u"&#x1F600;.", &pair), u"\U0001F600.");
    EXPECT_EQ(pair.calls, (std::vector<std::pair<int32_t, int32_t>>{{0, -7}}));
}

TEST(Xml, EscapeThenUnescapeRoundTrips)
{
    std::u16string text = u"a<b>&c \u00E9\u20AC \u0001 \"q\" 'a' &amp; \U0001F600\U0010FFFF\xDC00";
    // Every flag combination must give back the exact text, including the lone low surrogate at
    // the end and the literal "&amp;".
    for (bool nonAscii : {false, true})
        for (bool names : {false, true})
            EXPECT_EQ(XmlUnescape(XmlEscape(text, nonAscii, nullptr, names), nullptr), text);
}

TEST(Xml, Elements)
{
    // The value is inserted as given, not escaped; a non-empty prefix goes before both tag names
    // with a colon.
    EXPECT_EQ(MakeXmlElement(u"Translation", u"x &amp; y", u""), u"<Translation>x &amp; y</Translation>\n");
    EXPECT_EQ(MakeXmlElement(u"Translation", u"x &amp; y", u"t"),
              u"<t:Translation>x &amp; y</t:Translation>\n");
    EXPECT_EQ(MakeXmlBoolElement(u"On", true, u""), u"<On>1</On>\n");
    EXPECT_EQ(MakeXmlBoolElement(u"On", false, u""), u"<On>0</On>\n");
    EXPECT_EQ(MakeXmlElementWithAttributes(u"Body", u"", u"v", u"SOAP"), u"<SOAP:Body >v</SOAP:Body>\n");
    EXPECT_EQ(MakeXmlElementWithAttributes(u"a", u"k=\"1\"", u"v", u""), u"<a k=\"1\">v</a>\n");
    EXPECT_EQ(MakeXmlElementAnsi("Name", "caf\xE9", ""), "<Name>caf\xE9</Name>\n");
    // Attribute names pass through the name rules, so "1a" becomes "Xa", and values are escaped,
    // double quotes included.
    EXPECT_EQ(MakeXmlAttributes({{u"b", u"say \"hi\" & <go>"}, {u"1a", u"x"}}),
              u"Xa=\"x\" b=\"say &quot;hi&quot; &amp; &lt;go&gt;\"");
}

TEST(Xml, Names)
{
    // A leading digit becomes 'X' and spaces and '.' become '-', while '/', non-ASCII letters and
    // later digits stay.
    EXPECT_EQ(MakeXmlName(u"1st name"), u"Xst-name");
    EXPECT_EQ(MakeXmlName(u"/a.b"), u"/a-b");
    EXPECT_EQ(MakeXmlName(u"\u00E9t\u00E91"), u"\u00E9t\u00E91");
    EXPECT_EQ(MakeXmlName(u""), u"");
    EXPECT_TRUE(LocalNameEquals(u"SOAP:Body", u"Body"));
    EXPECT_TRUE(LocalNameEquals(u"Body", u"Body"));
    // Only one prefix is split off, and the comparison is case-sensitive.
    EXPECT_FALSE(LocalNameEquals(u"a:b:c", u"c"));
    EXPECT_FALSE(LocalNameEquals(u"body", u"Body"));
}

TEST(Xml, ExtractWalksTheText)
{
    std::u16string text = u"<a>1</a><a>2</a>";
    // offset moves to just after the opening tag that was found, so the next call starts past it:
    // 3, then 11 for the second "<a>", then -1 once nothing is left.
    int32_t offset = 0;
    EXPECT_EQ(ExtractXmlElement(text, u"a", offset), u"1");
    EXPECT_EQ(offset, 3);
    EXPECT_EQ(ExtractXmlElement(text, u"a", offset), u"2");
    EXPECT_EQ(offset, 11);
    EXPECT_EQ(ExtractXmlElement(text, u"a", offset), u"");
    EXPECT_EQ(offset, -1);
    EXPECT_EQ(ExtractAllXmlElements(text, u"a"), (std::vector<std::u16string>{u"1", u"2"}));
    // The narrow form drops elements with empty content, so "<a></a>" adds nothing.
    EXPECT_EQ(ExtractAllXmlElementsNarrow("<a>1</a><a></a><a>3</a>", "a"),
              (std::vector<std::string>{"1", "3"}));
}

TEST(Xml, ExtractRows)
{
    struct Row {
        std::u16string text, name;
        int32_t offset;
        std::u16string out;
        int32_t after;
    };
    // A missing closing tag leaves the offset just past the opening tag (3), while the other
    // misses set -1. Nesting is not tracked, so the first closing tag ends the match.
    const std::vector<Row> rows = {
        {u"<a x=1>1</a>", u"a", 0, u"", -1},         // attributes are not allowed
        {u"<a>12345", u"a", 0, u"", 3},              // no closing tag
        {u"<a></a", u"a", 0, u"", -1},               // shorter than two tags
        {u"<a><a>in</a></a>", u"a", 0, u"<a>in", 3}, // nesting is not balanced
        {u"<b>x</b>", u"b", 99, u"", -1},            // offset past the end
        {u"<b>x</b>", u"b", -5, u"", -1},
        {u"<x>" + std::u16string(2000, u'n') + u"</x>", std::u16string(999, u'n'), 0, u"", -1},
    };
    for (const auto& r : rows) {
        int32_t offset = r.offset;
        EXPECT_EQ(ExtractXmlElement(r.text, r.name, offset), r.out);
        EXPECT_EQ(offset, r.after);
    }
    EXPECT_EQ(GetXmlElement(u"<r><Translation>t</Translation></r>", u"Translation"), u"t");
    EXPECT_EQ(GetXmlElementNarrow("<a></a", "a"), ""); // the narrow form has no length test
    int32_t offset = 0;
    EXPECT_EQ(ExtractXmlElementNarrow("<a>x</a>", "a", offset), "x");
    EXPECT_EQ(offset, 3);
}

} // namespace
} // namespace telvane
