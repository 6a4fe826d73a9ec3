// Characters windows-1256 cannot hold go round the engine: what the engine is given, and where
// they come back into a translation of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/testsupport/testsupport.h"
#include "manager/text/carry.h"
#include "platform/codepage.h"

using namespace kvtext;

namespace
{

std::string Utf16(const std::u16string& s)
{
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

struct CarryCase {
    const char* name;
    std::string input;                // the user's text
    const char* charset;              // its charset and the reader's
    std::string engineText;           // what goes on to be converted for the engine
    std::string translation;          // what the engine's translation of that reads as
    std::string expected;             // the translation with the carried characters back
    const char* outCharset = nullptr; // the reader's, when not `charset`
};

TEST(CarriedText, WhatThePageLacksGoesRoundTheEngineAndComesBackInItsPlace)
{
    const std::string boy = "لڑکا کتاب پڑھتا ہے۔", girl = "لڑکی خط لکھتی ہے۔";
    const std::string boyEn = "The boy reads a book.", girlEn = "The girl writes a letter.";
    const CarryCase cases[] = {
        {"after a sentence", boy + " 😀 ñandú\n" + girl + "\n", "utf-8", boy + "\n" + girl + "\n",
         boyEn + "\n" + girlEn + "\n", boyEn + " 😀 ñandú\n" + girlEn + "\n"},
        {"a sentence of another script at the start", "ये किताब है। " + boy + "\n", "utf-8", boy + "\n",
         boyEn + "\n", "ये किताब है। " + boyEn + "\n"},
        {"at the end of the file", boy + " 中文", "utf-8", boy, boyEn, boyEn + " 中文"},
        {"inside a sentence: after it", "لڑکا 😀 کتاب پڑھتا ہے۔ " + girl + "\n", "utf-8",
         boy + " " + girl + "\n", boyEn + " " + girlEn + "\n", boyEn + " 😀 " + girlEn + "\n"},
        {"between two sentences", boy + " 中文 " + girl + "\n", "utf-8", boy + " " + girl + "\n",
         boyEn + " " + girlEn + "\n", boyEn + " 中文 " + girlEn + "\n"},
        {"between two words without blanks", "کتاب😀پڑھتا\n", "utf-8", "کتاب پڑھتا\n", "Book reads\n",
         "Book reads😀\n"},
        {"a blank on one side only keeps the words apart", "لڑکا 😀کتاب پڑھتا۔ لڑکی😀 خط\n", "utf-8",
         "لڑکا کتاب پڑھتا۔ لڑکی خط\n", "Boy reads. Girl letter\n", "Boy reads. 😀 Girl letter😀\n"},
        {"an honorific the page lacks", "محمد ﷺ نے کہا۔\n", "utf-8", "محمد نے کہا۔\n", "Muhammad said.\n",
         "Muhammad said. ﷺ\n"},
        {"a mark the page lacks inside a word leaves it one word", "بڑ\u0656ا لڑکا\n", "utf-8", "بڑا لڑکا\n",
         "Big boy\n", "Big boy\u0656\n"},
        {"a letter the page lacks takes its word", "لڑکا ڤاٹ ہے۔\n", "utf-8", "لڑکا ہے۔\n", "Is a boy.\n",
         "Is a boy. ڤاٹ\n"},
        {"a lone combining mark", "\xCC\x81 لڑکا\n", "utf-8", "لڑکا\n", "Boy\n", "\xCC\x81 Boy\n"},
        {"several on a line", "😀 لڑکا۔ 中 لڑکی۔ ñ\n", "utf-8", "لڑکا۔ لڑکی۔\n", "Boy. Girl.\n",
         "😀 Boy. 中 Girl. ñ\n"},
        {"a decimal point ends no sentence", "لڑکا 3.5 😀 لڑکی۔ لڑکا۔\n", "utf-8", "لڑکا 3.5 لڑکی۔ لڑکا۔\n",
         "Boy 3.5 girl. Boy.\n", "Boy 3.5 girl. 😀 Boy.\n"},
        {"one '?' each where the reader's page lacks them too", "لڑکا 😀 ñ\n", "utf-8", "لڑکا\n", "Boy\n",
         "Boy ? ?\n", "windows-1256"},
        {"a byte-order mark and CR LF line ends", "\xEF\xBB\xBFلڑکا 😀\r\nلڑکی\r\n", "utf-8",
         "\xEF\xBB\xBFلڑکا\r\nلڑکی\r\n", "Boy\r\nGirl\r\n", "Boy 😀\r\nGirl\r\n"},
        {"UTF-16", Utf16(u"ک 😀\n"), "utf-16", Utf16(u"ک\n"), Utf16(u"K\n"), Utf16(u"K 😀\n")},
        {"a line the translation lacks", boy + "\n😀", "utf-8", boy + "\n", boyEn + "\n", boyEn + "\n😀"},
        {"only what the page lacks", "😀\n", "utf-8", "\n", "\n", "😀\n"},
        // Units that are no character go round as one U+FFFD each; the text after them stays in step.
        {"bytes that are no UTF-8", "لڑکا\xFF\xFE کتاب\n", "utf-8", "لڑکا کتاب\n", "Boy book\n",
         "Boy book\uFFFD\uFFFD\n"},
        {"a lone surrogate in UTF-16", Utf16(u"ک ") + std::string("\x00\xDC", 2) + Utf16(u" خ\n"), "utf-16",
         Utf16(u"ک خ\n"), Utf16(u"K Kh\n"), Utf16(u"K Kh \uFFFD\n")},
        // A currency sign goes back on its amount, in its sentence, with the blank it had or none.
        {"a sign before its amount", boy + " قیمت ₹1,250.50 ہے۔\n", "utf-8", boy + " قیمت 1,250.50 ہے۔\n",
         boyEn + " The price is 1,250.50.\n", boyEn + " The price is ₹1,250.50.\n"},
        {"a sign after its amount, in Urdu digits", "قیمت ۵۰ ₹ ہے۔ قیمت 50 ہے۔\n", "utf-8",
         "قیمت ۵۰ ہے۔ قیمت 50 ہے۔\n", "The price is 50. The price is 50.\n",
         "The price is 50 ₹. The price is 50.\n"},
        {"a sign whose amount the translation lacks", "قیمت ₹50 ہے۔\n", "utf-8", "قیمت 50 ہے۔\n",
         "The price is fifty.\n", "The price is fifty. ₹\n"},
    };
    for (const CarryCase& c : cases) {
        SCOPED_TRACE(c.name);
        CarriedText carried;
        std::string text = c.input;
        ASSERT_TRUE(carried.Lift(text, c.charset, "WINDOWS-1256"));
        EXPECT_EQ(text, c.engineText);
        EXPECT_FALSE(carried.Empty());
        std::string back = c.translation;
        carried.PutBack(back, c.outCharset ? c.outCharset : c.charset);
        EXPECT_EQ(back, c.expected);
    }
}

// Letters the page holds, or holds a stand-in for, go on to the engine as they are.
TEST(CarriedText, WhatThePageHoldsStays)
{
    // The last two: a hamza above and a madda after alef, which the page lacks, are left to the road's
    // spellings.
    for (const std::string text :
         {"یہ کتاب ہے۔ café 3.5\n", "استعفیٰ ٹ ڈ ں ھ ے ۱۲\n", "گے\xD9\x94\n", "ا\xD9\x93ج\n"}) {
        CarriedText carried;
        std::string lifted = text;
        ASSERT_TRUE(carried.Lift(lifted, "utf-8", "WINDOWS-1256"));
        EXPECT_EQ(lifted, text);
        EXPECT_TRUE(carried.Empty());
    }
}

// A file is lifted and put back a block at a time, its runs waiting in a folder: what the engine is
// given and the translation with the runs back are those of the whole text, also where a block
// ends inside a character or a line and for a line longer than the road holds at once, in UTF-8
// and in UTF-16.
TEST(CarriedText, BlockByBlockGivesWhatTheWholeTextGives)
{
    kvtest::TempDir dir("carry-blocks");
    for (const char* charset : {"utf-8", "utf-16le"}) {
        SCOPED_TRACE(charset);
        std::u16string text;
        for (int i = 0; i < 6000; ++i)
            text += i % 3 == 0   ? u"لڑکا 😀 کتاب۔ ñandú لڑکی\n"
                    : i % 3 == 1 ? u"لڑکی خط\n"
                                 : u"\U0001F600 ہے۔\n";
        // A line longer than the road holds at once is taken in pieces; its runs keep their sentences.
        for (int i = 0; i < 3000; ++i)
            text += u"لڑکا 😀 کتاب۔ ";
        text += u"\n";
        const std::string bytes = std::string(charset) == "utf-8" ? plat::utf16_to_utf8(text) : Utf16(text);
        CarriedText whole;
        std::string engineWhole = bytes;
        ASSERT_TRUE(whole.Lift(engineWhole, charset, "WINDOWS-1256"));

        CarriedText blocks;
        ASSERT_TRUE(blocks.BeginLift(charset, "WINDOWS-1256", dir.path()));
        std::string engine;
        for (size_t at = 0; at < bytes.size(); at += 777)
            blocks.LiftPiece(bytes.data() + at, std::min<size_t>(777, bytes.size() - at), false, engine);
        blocks.LiftPiece(nullptr, 0, true, engine);
        EXPECT_EQ(engine, engineWhole);

        // The engine's text stands for its translation: the runs go back where they came from.
        std::string back;
        blocks.BeginPutBack(charset);
        for (size_t at = 0; at < engine.size(); at += 501)
            blocks.PutBackPiece(engine.data() + at, std::min<size_t>(501, engine.size() - at), false, back);
        blocks.PutBackPiece(nullptr, 0, true, back);
        std::string backWhole = engineWhole;
        whole.PutBack(backWhole, charset);
        EXPECT_EQ(back, backWhole);
    }
}

} // namespace
