/*
 * Tests the language and code page name tables under several UI languages. UiLanguageScope selects
 * a language by setting the global UiLanguageNumber and restores the old value when it leaves
 * scope. Expected names are written in UTF-8. Utf8 reads a function's 8-bit answer in the UI
 * language's code page, and Native turns a UTF-8 row into that 8-bit form for the reverse lookups.
 * The tests check names and their reverse lookups, that names are distinct within each language,
 * pair captions and splitting, and code page names.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "server/support/names.h"
#include "server/support/text.h"
#include "server/support/uilang.h"

namespace telvane
{
namespace
{

class UiLanguageScope
{
  public:
    // Saves the current number before replacing it, so nested scopes restore in reverse order.
    explicit UiLanguageScope(int number) : saved_(UiLanguageNumber) { UiLanguageNumber = number; }
    ~UiLanguageScope() { UiLanguageNumber = saved_; }

  private:
    int saved_;
};

// Rows are written in UTF-8; the functions answer 8-bit text of the UI language.
std::string Utf8(const std::string& shown, int number)
{
    // Only number 2 is read as code page 936 and every other number as 1252, so rows for other
    // numbers must fit 1252.
    return WideToNarrow(NarrowToWide(shown, number == 2 ? 936 : 1252), 65001);
}
std::string Native(const std::string& utf8, int number)
{
    return UiTextBytes(number, utf8);
}

TEST(Names, LanguageNamesByUiLanguage)
{
    struct Row {
        int number;
        const char* code;
        const char* name;
    };
    // Unknown codes come back unchanged, and so does a code in the wrong case, as AR shows. Rows
    // whose name equals the code skip the reverse lookup.
    const std::vector<Row> rows = {
        {7, "de", "Deutsch"},
        {2, "de", "德语"},
        {14, "de", "German"},
        {4, "de", "German"},
        {6, "nl", "Néerlandais"},
        {15, "tl", "Arquivo Tag"},
        {7, "ps", "Pashto (Afghanisch)"},
        {17, "ur", "Urdu"},
        {3, "zh_s", "Chineese (Versimpeld)"},
        {10, "zh_t", "Cinese {tradizionale}"},
        {2, "af", "Afrikaans"},
        {7, "xx", "xx"},
        {4, "AR", "AR"},
    };
    for (const auto& r : rows) {
        UiLanguageScope scope(r.number);
        EXPECT_EQ(Utf8(LocalizedLanguageName(r.code), r.number), r.name) << r.number << " " << r.code;
        if (std::string(r.code) != r.name) {
            EXPECT_EQ(LanguageCodeFromLocalizedName(Native(r.name, r.number)), r.code) << r.name;
        }
    }
    EXPECT_EQ(EnglishLanguageName("zh_t"), "Chinese (Traditional)");
    EXPECT_EQ(EnglishLanguageName("qq"), "qq");
    // The English lookup matches the table's spelling exactly: Croation finds hr, while Croatian
    // finds nothing and comes back unchanged.
    EXPECT_EQ(LanguageCodeFromEnglishName("Croation"), "hr");
    EXPECT_EQ(LanguageCodeFromEnglishName("Croatian"), "Croatian");
    {
        UiLanguageScope scope(6);
        // The reverse lookup searches only the names of the current UI language, so Allemand maps
        // to de under 6 but not under 7.
        EXPECT_EQ(LanguageCodeFromLocalizedName("Allemand"), "de");
    }
    {
        UiLanguageScope scope(7);
        EXPECT_EQ(LanguageCodeFromLocalizedName("Allemand"), "Allemand");
        EXPECT_EQ(Utf8(LocalizedLanguageNameW(u"de"), 7), "Deutsch");
    }
    EXPECT_TRUE(HasLanguageName("yi"));
    EXPECT_FALSE(HasLanguageName(""));
    // HasLanguageName takes codes, not names, and rejects the empty string.
    EXPECT_FALSE(HasLanguageName("Urdu"));
}

TEST(Names, NamesAreDistinctWithinEachLanguage)
{
    const char* codes[] = {"ar", "zh", "zh_s", "zh_t", "nl", "en", "fa", "fr", "de", "he", "id", "it",
                           "ja", "ko", "ps",   "pl",   "pt", "ru", "es", "tl", "tr", "ur", "uk", "af",
                           "sq", "be", "bg",   "ca",   "hr", "cs", "da", "et", "fi", "gl", "el", "ht",
                           "hi", "hu", "is",   "ga",   "lv", "lt", "mk", "ms", "ml", "mt", "no", "ro",
                           "sr", "sk", "sl",   "sw",   "sv", "th", "vi", "cy", "yi"};
    // For each UI language number tested, every code must have a name that differs from the code,
    // is unique within that language and maps back to the same code.
    for (int number : {2, 3, 4, 6, 7, 10, 15, 17}) {
        UiLanguageScope scope(number);
        std::set<std::string> names;
        for (const char* code : codes) {
            std::string name = LocalizedLanguageName(code);
            EXPECT_NE(name, code) << number;
            EXPECT_TRUE(names.insert(name).second) << number << " " << code;
            EXPECT_EQ(LanguageCodeFromLocalizedName(name), code) << number;
        }
    }
}

TEST(Names, PairCaptions)
{
    struct Row {
        int number;
        const char *first, *second, *caption;
    };
    const std::vector<Row> rows = {
        {4, "en", "ur", "English to Urdu"},    {7, "en", "ur", "Englisch nach Urdu"},
        {10, "en", "ur", "Da Inglese a Urdu"}, {3, "en", "ur", "Engels to Urdu"},
        {2, "en", "zh", "英语到中文"},         {15, "en", "pt", "Inglês para Português"},
        {17, "de", "xx", "Alemán a xx"},       {6, "en", "zh", "Anglais à Chinois"},
    };
    for (const auto& r : rows) {
        UiLanguageScope scope(r.number);
        EXPECT_EQ(Utf8(LanguagePairCaption(r.first, r.second), r.number), r.caption);
    }
    UiLanguageScope scope(6);
    EXPECT_EQ(Utf8(LanguagePairCaptionOf("en to zh"), 6), "Anglais à Chinois");
    EXPECT_EQ(Utf8(LanguagePairCaptionW(u"en", u"zh"), 6), "Anglais à Chinois");
    UiLanguageScope english(4);
    // Text without the separator gives empty names around the English separator.
    EXPECT_EQ(LanguagePairCaptionOf("enzh"), " to ");
    std::string first = "keep", second = "keep";
    // Text without a separator leaves both outputs untouched, and a null second pointer is
    // allowed.
    SplitLanguagePair("single", &first, &second);
    EXPECT_EQ(first, "keep");
    SplitLanguagePair("en to zh", &first, nullptr);
    EXPECT_EQ(first, "en");
    EXPECT_EQ(FormatLanguagePair(u"en", u"zh"), u"en to zh");
    EXPECT_EQ(FormatLanguagePairA("en", "zh"), "en to zh");
    std::string longName(500, 'n'); // longer than any fixed buffer would hold
    // 500 + 4 + 2 gives 506 characters, so the long name is kept whole.
    EXPECT_EQ(FormatLanguagePairA(longName, "zh").size(), 506u);
}

TEST(Names, CodePageNames)
{
    struct Row {
        int number, codePage;
        const char* name;
    };
    // A code page with no name for the current language, or none at all, gives the bare number.
    const std::vector<Row> rows = {
        {4, 1252, "Western European (1252)"},
        {7, 1252, "Westeuropäisch (1252)"},
        {7, 851, " Lateinisch II - MS-DOS Slawisch (851)"},
        {6, 1250, "Européen oriental(1250)"},
        {6, 1201, "Unicode {caractères larges – big endian} (1201)"},
        {2, 437, "IBM PC美国代码页 (437)"},
        {17, 10000, "Latino {Macintosh} (10000)"},
        {10, 65001, "Unicode {UTF-8} (65001)"},
        {4, 852, "852"},
        {7, 0, "0"},
    };
    for (const auto& r : rows) {
        UiLanguageScope scope(r.number);
        EXPECT_EQ(Utf8(LocalizedCodePageName(r.codePage), r.number), r.name);
    }
}

} // namespace
} // namespace telvane
