/*
 * Checks the language table's lookups, its shape and the parsing of language parts against fixed
 * rows of the table. Table-driven cases pair each lookup with the row name and number it must
 * find, including end-row answers for unknown input.
 */
#include "base/lang/langtable.h"

#include <gtest/gtest.h>

#include <string>

using namespace kv;

TEST(LanguageTable, LookupsReturnFirstMatchOrEndRow)
{
    struct Case {
        const char* what;
        const LanguageEntry* row;
        const char* name;
        unsigned number;
    };
    const Case cases[] = {
        {"code fa", FindLanguageByCode("fa"), "Persian/Farsi", 41},
        {"code JP", FindLanguageByCode("JP"), "Japanese", 17},
        {"code ENGLISH", FindLanguageByCode("ENGLISH"), "None", 255},
        {"letter y", FindLanguageByLetter('y'), "Urdu", 32},
        {"letter p", FindLanguageByLetter('p'), "Persian/Farsi", 41},
        {"letter x", FindLanguageByLetter('x'), "None", 255},
        {"number 41", FindLanguageByNumber(41), "Persian/Farsi", 41},
        {"number 254", FindLanguageByNumber(254), "Tagalog", 254},
        {"number 99", FindLanguageByNumber(99), "Pashto", 99},
        {"number 200", FindLanguageByNumber(200), "None", 255},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.row->name, c.name) << c.what;
        EXPECT_EQ(c.row->number, c.number) << c.what;
    }
    // Farsi has one row, which every lookup of its code, letter and number finds.
    EXPECT_EQ(FindLanguageByCode("FA"), GetLanguageTable() + 27);
    // Polish right after Farsi's index 27 pins the table's order, so inserting a row ahead of them
    // changes these checks.
    EXPECT_STREQ(GetLanguageTable()[28].code, "PL");
    // Neutral is row 0 and has a blank letter, so a blank letter finds it first among the many
    // blank rows.
    EXPECT_EQ(FindLanguageByLetter(' '), GetLanguageTable()); // blank letter is a real row
}

TEST(LanguageTable, ShapeAndSubLanguages)
{
    const LanguageEntry* t = GetLanguageTable();
    int rows = 0;
    while (t[rows].code)
        ++rows;
    // There are 42 rows before the end row; adding or removing a row changes this count.
    EXPECT_EQ(rows, 42);
    EXPECT_EQ(t[42].number, 255);

    const LanguageEntry* ar = FindLanguageByNumber(1);
    const SubLanguageEntry* eg = FindSubLanguage(ar, "EG");
    ASSERT_NE(eg, nullptr);
    EXPECT_STREQ(eg->name, "Egypt");
    EXPECT_EQ(eg->id, 12);
    // English has no sub-language list, so even a known sub-language code gives nullptr.
    EXPECT_EQ(FindSubLanguage(FindLanguageByNumber(9), "eg"), nullptr);

    EXPECT_EQ(LanguageDisplayName(1, 12), "Arabic - Egypt");
    EXPECT_EQ(LanguageDisplayName(1, 0), "Arabic");
    EXPECT_EQ(LanguageDisplayName(9, 4), "English");
    // 200 is not one of Arabic's sub-language ids, so only the language name is left.
    EXPECT_EQ(LanguageDisplayName(1, 200), "Arabic");
}

// vyrctl reads its pairs through this reader: a sub-language after ':', after '-' where allowed, or
// straight after a two-letter code.
TEST(LanguageTable, ParseLanguagePartReadsEverySpelling)
{
    struct Case {
        const char* part;
        bool allowDash;
        uint16_t langid;
    };
    // 12 << 8 | 1 is 3073: Egypt's id in the high byte and Arabic's number 1 in the low byte. An
    // unknown sub-language leaves just the 1, and an unknown code gives 255.
    const Case cases[] = {
        {"ar", false, 1},
        {"AR:EG", false, 12 << 8 | 1},
        {"AREG", false, 12 << 8 | 1},
        {"ar-EG", true, 12 << 8 | 1},
        {"ar:XX", false, 1},
        {"zz", false, 255},
    };
    for (const Case& c : cases) {
        const LanguageEntry* row = nullptr;
        EXPECT_EQ(ParseLanguagePart(c.part, c.allowDash, row), c.langid) << c.part;
        // Even an unknown code sets row, because it becomes the end row.
        EXPECT_NE(row, nullptr) << c.part;
    }
}
