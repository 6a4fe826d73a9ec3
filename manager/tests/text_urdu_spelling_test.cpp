#include <gtest/gtest.h>

#include <string>

#include "manager/text/urdu_spelling.h"

namespace
{

// Each line as a writer typed it and as the dictionary spells it; a line that is already the
// dictionary's, or whose variant is another word, or that is not Urdu, stays as it is.
TEST(UrduSpelling, VariantsOfOneWordTakeTheDictionarysSpelling)
{
    const struct {
        const char* written;
        const char* standard;
    } rows[] = {
        {"وہ گھر گۓ۔", "وہ گھر گئے۔"},
        {"وہ گھر گے\u0654۔", "وہ گھر گئے۔"},            // the hamza typed after ے
        {"وہ گی\u0654ی ہے۔", "وہ گئی ہے۔"},             // after ی
        {"تم جاو\u0654۔", "تم جاؤ۔"},                   // after و
        {"مدرسہ\u0654 عالیہ ہے۔", "مدرسہ عالیہ ہے۔"},   // the izafat's, which the dictionary leaves out
        {"ا\u0653ج ا\u0653پ ا\u0653ئے۔", "آج آپ آئے۔"}, // a madda typed after alef
        {"نقطۂ نظر ہے۔", "نقطہ نظر ہے۔"},
        {"وه يه كتاب ہے۔", "وہ یہ کتاب ہے۔"},
        {"مجھے پانى چاہیئے۔", "مجھے پانی چاہیے۔"},
        {"ھم گھر میں ھیں۔", "ہم گھر میں ہیں۔"}, // no aspiration at a word's start
        {"وھ شھر گیا۔", "وہ شہر گیا۔"},         // nor after a vowel or ش
        {"بھائی بھی کھانا کھاتا ہے۔", "بھائی بھی کھانا کھاتا ہے۔"},
        {"یه بهت اچها ہے۔", "یہ بہت اچها ہے۔"}, // ه after چ may be ہ or ھ: as written
        {"تمھارا گھر کیلئے ہے۔", "تمہارا گھر کے لیے ہے۔"},
        {"ذرا جلدی کیجئے، اندر آیئے، بیٹھئے۔", "ذرا جلدی کیجیے، اندر آئیے، بیٹھیے۔"},
        {"آپ بیٹھ جائیۓ، لائیۓ، کیجیۓ، سنیۓ۔", "آپ بیٹھ جائیے، لائیے، کیجیے، سنیے۔"}, // ۓ after ئی and a stem
        {"وہ پانی پئے گا۔", "وہ پانی پئے گا۔"}, // the subjunctive, not the perfect پیے
        {"گئے نئے ہوئے آئے جائے ہے۔", "گئے نئے ہوئے آئے جائے ہے۔"},
        {"وہ گھـــر گیا۔", "وہ گھر گیا۔"},
        {"کے\u200cلیے\u200c ہے۔", "کے لیے ہے۔"},
        {"هذا كتاب", "هذا كتاب"},                               // Arabic: no letter only Urdu writes
        {"این خانه است", "این خانه است"},                       // Persian
        {"ab\xff وه\xe2\x82 ہے۔\n", "ab\xff وہ\xe2\x82 ہے۔\n"}, // bytes that are no UTF-8 stay
    };
    for (const auto& r : rows) {
        std::string text = r.written;
        kvtext::StandardUrduSpelling(text);
        EXPECT_EQ(text, r.standard) << r.written;
    }
}

// Each line is judged on its own letters.
TEST(UrduSpelling, EachLineIsUrduOrNotByItsOwnLetters)
{
    std::string text = "وه گیا۔\nوه كتاب\nيه ہے\n";
    kvtext::StandardUrduSpelling(text);
    EXPECT_EQ(text, "وہ گیا۔\nوه كتاب\nیہ ہے\n");
}

// A word of the Urdu dictionary takes the spelling whatever its letters: alone it has no letter to
// tell Urdu by.
TEST(UrduSpelling, AWordOfTheDictionaryIsSpeltWhateverItsLetters)
{
    for (const auto& [written, standard] : std::initializer_list<std::pair<const char*, const char*>>{
             {"كمره", "کمرہ"}, {"ٹمٹمك", "ٹمٹمک"}, {"گۓ", "گئے"}, {"کتاب", "کتاب"}}) {
        std::string word = written;
        kvtext::StandardUrduWordSpelling(word);
        EXPECT_EQ(word, standard) << written;
    }
}

} // namespace
