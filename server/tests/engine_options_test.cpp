/*
 * Checks the option-text grammar and the TranslationOptions record built on it. ParseOptionText
 * scans t:Option elements into an OptionMap, and FormatOptionText writes them back joined by line
 * feeds. ParseBool and IntToWide convert single values. TranslationOptions keeps both the text and
 * the parsed map: SetText replaces both and caches the three language options, lookups read the
 * map, and Equals compares text rebuilt from the map.
 */
#include <gtest/gtest.h>

#include "server/engine/options.h"

namespace telvane
{
namespace
{

// Builds one option element with no escaping, so keys and values go in exactly as given.
std::u16string Item(std::u16string_view key, std::u16string_view value)
{
    return u"<t:Option Name=\"" + std::u16string(key) + u"\">" + std::u16string(value) + u"</t:Option>";
}

struct GrammarCase {
    const char* name;
    std::u16string text;
    OptionMap expected;
};

TEST(OptionText, GrammarTable)
{
    // Read by case: text before, between or after items is ignored. A repeated key keeps its first
    // value. An empty key or a missing closer ends the scan, dropping everything after it. Values
    // are never unescaped or trimmed. The key runs to the first quote-and-bracket, even across a
    // closer.
    const GrammarCase cases[] = {
        {"empty", u"", {}},
        {"no opener", u"SourceLanguage=ur", {}},
        {"separated by anything",
         u"x" + Item(u"A", u"1") + u"\n <b/> " + Item(u"B", u"2") + u"tail",
         {{u"A", u"1"}, {u"B", u"2"}}},
        {"first key wins", Item(u"A", u"1") + Item(u"A", u"2"), {{u"A", u"1"}}},
        {"empty key stops the scan", Item(u"A", u"1") + Item(u"", u"2") + Item(u"C", u"3"), {{u"A", u"1"}}},
        {"missing closer stops the scan", Item(u"A", u"1") + u"<t:Option Name=\"B\">2", {{u"A", u"1"}}},
        {"no unescaping", Item(u"A", u"&amp;<x>"), {{u"A", u"&amp;<x>"}}},
        {"whitespace kept, keys case-sensitive",
         Item(u" sourcelanguage", u" ur "),
         {{u" sourcelanguage", u" ur "}}},
        {"empty value", Item(u"A", u""), {{u"A", u""}}},
        {"opener inside a value is value",
         Item(u"A", u"<t:Option Name=\"B\">"),
         {{u"A", u"<t:Option Name=\"B\">"}}},
        {"key runs to the next name closer",
         u"<t:Option Name=\"A</t:Option>" + Item(u"B", u"2"),
         {{u"A</t:Option><t:Option Name=\"B", u"2"}}},
    };
    // Each failure is labelled with its case name.
    for (const GrammarCase& c : cases)
        EXPECT_EQ(ParseOptionText(c.text), c.expected) << c.name;
}

// Keys sort by UTF-16 code unit: upper case before lower case ("B" < "TDs_1" < "b"), and "TDs_10"
// before "TDs_2" because "1" < "2".
TEST(OptionText, MapOrderIsByUtf16Units)
{
    OptionMap map = ParseOptionText(Item(u"TDs_2", u"c") + Item(u"TDs_10", u"b") + Item(u"TDs_1", u"a") +
                                    Item(u"b", u"") + Item(u"B", u""));
    std::vector<std::u16string> keys;
    for (const auto& [k, v] : map)
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::u16string>{u"B", u"TDs_1", u"TDs_10", u"TDs_2", u"b"}));
}

TEST(OptionText, FormatJoinsWithLineFeedsAndRoundTrips)
{
    // An empty map gives empty text, with no line feed.
    EXPECT_EQ(FormatOptionText({}), u"");
    OptionMap map{{u"MaximumUserDictionaries", u"0"}, {u"MaximumDictionaries", u"7"}};
    std::u16string text = FormatOptionText(map);
    // Items follow map order, so "MaximumDictionaries" comes first, with a line feed between items
    // and none at the end.
    EXPECT_EQ(text, Item(u"MaximumDictionaries", u"7") + u"\n" + Item(u"MaximumUserDictionaries", u"0"));
    EXPECT_EQ(ParseOptionText(text), map);
}

TEST(OptionText, ParseBoolTable)
{
    // Only "1" or "true" written as "TRUE", "true" or "True" count as true. There is no trimming,
    // so " 1" is false.
    const std::pair<std::u16string, bool> cases[] = {
        {u"1", true},   {u"TRUE", true}, {u"true", true}, {u"True", true}, {u"tRUE", false},
        {u" 1", false}, {u"1 ", false},  {u"0", false},   {u"", false},    {u"yes", false},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(ParseBool(value), expected) << std::string(value.begin(), value.end());
}

TEST(OptionText, IntToWide)
{
    EXPECT_EQ(IntToWide(0), u"0");
    EXPECT_EQ(IntToWide(-12), u"-12");
    // The largest int value must print in full.
    EXPECT_EQ(IntToWide(2147483647), u"2147483647");
}

TEST(TranslationOptions, SetTextCachesLanguagesAndReplacesTheMap)
{
    TranslationOptions o;
    // A new record starts at version 1.
    EXPECT_EQ(o.TransVersion, 1);
    o.SetText(Item(u"SourceLanguage", u"ur") + Item(u"TranslationLanguage", u"en") +
              Item(u"UILanguage", u"de") + Item(u"X", u"1"));
    EXPECT_EQ(o.SourceLanguage, u"ur");
    EXPECT_EQ(o.TranslationLanguage, u"en");
    EXPECT_EQ(o.UILanguage, u"de");
    // SetText replaces the whole map, and a language missing from the new text is cached as empty.
    o.SetText(Item(u"SourceLanguage", u"en"));
    EXPECT_EQ(o.SourceLanguage, u"en");
    EXPECT_EQ(o.TranslationLanguage, u"");
    EXPECT_FALSE(o.HasOption(u"X"));
}

TEST(TranslationOptions, EmptyValueIsNotTheDefaultAndRemovalIsRefilled)
{
    TranslationOptions o;
    o.SetText(Item(u"A", u""));
    // A present but empty value is returned as it is; only a missing key gets the default.
    EXPECT_EQ(o.GetValue(u"A", u"dflt"), u"");
    EXPECT_EQ(o.GetValue(u"Missing", u"dflt"), u"dflt");
    // Even with the third argument set, the stored empty value is returned.
    EXPECT_EQ(o.GetValue(u"A", u"dflt", true), u"");
    EXPECT_TRUE(o.HasOption(u"A")); // the emptied map is parsed again from the text
}

TEST(TranslationOptions, NumberedNamesStopAtTheFirstMissingOrEmpty)
{
    TranslationOptions o;
    o.SetText(Item(u"TDs_0", u"5") + Item(u"TDs_1", u"") + Item(u"TDs_2", u"7"));
    // Numbering starts at 0 and stops at the first missing or empty entry. TDs_1 is empty here, so
    // TDs_2 is never reached.
    EXPECT_EQ(o.GetNumberedNames(u"TDs_"), (std::vector<std::u16string>{u"TDs_0"}));
    o.SetText(Item(u"TDs_1", u"3"));
    // Without TDs_0 the walk stops at once, even though TDs_1 exists.
    EXPECT_TRUE(o.GetNumberedNames(u"TDs_").empty());
    o.SetText(Item(u"TDs_0", u"3") + Item(u"TDs_1", u"7"));
    EXPECT_EQ(o.GetNumberedValues(u"TDs_"), (std::vector<std::u16string>{u"3", u"7"}));
}

TEST(TranslationOptions, CopiesAreIndependentAndEqualsComparesTheRebuiltText)
{
    TranslationOptions a;
    // The junk between items is dropped by the parser, so only the map matters to Equals.
    a.SetText(Item(u"B", u"2") + u" junk " + Item(u"A", u"1"));
    TranslationOptions b = a;
    // Changing the copy must not touch the original's map.
    b.SetValue(u"C", u"3", false);
    EXPECT_FALSE(a.HasOption(u"C"));
    TranslationOptions c;
    c.SetText(Item(u"A", u"1") + u"\n" + Item(u"B", u"2"));
    // "B…junk…A" and "A\nB" rebuild to the same text, so the records are equal.
    EXPECT_TRUE(TranslationOptions::Equals(a, c));
    // TransVersion also takes part in the comparison.
    c.TransVersion = 2;
    EXPECT_FALSE(TranslationOptions::Equals(a, c));
}

TEST(TranslationOptions, GetBool)
{
    TranslationOptions o;
    o.SetText(Item(u"CorrespondingWord", u"True"));
    EXPECT_TRUE(o.GetBool(u"CorrespondingWord", false));
    // An absent option returns the given default.
    EXPECT_TRUE(o.GetBool(u"Absent", true));
    EXPECT_FALSE(o.GetBool(u"Absent", false));
}

} // namespace
} // namespace telvane
