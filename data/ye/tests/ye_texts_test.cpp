// The pair's test texts through morvel mode T with the installed settings: every Urdu sentence
// against its reference English.
// The figures the pair reached when they were recorded are the floor; a sentence the grammar does
// not cover (translated from fragments) is listed, not hidden.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/testsupport/testsupport.h"
#include "platform/codepage.h"
#include "data/ye/engine_text.h"
#include "data/ye/tests/ye_scores.h"
#include "tools/dictasm_rows.h"

namespace
{

// Recorded over the whole set of data/ye/test: exact matches, and the character F-score in percent.
// Words the dictionary lacks are written as they stand (in Urdu script), which no reference holds.
constexpr int kRecordedExact = 322;
constexpr double kRecordedFScore = 96.7;

using ye::char_fscore;
using ye::lines_of;
using ye::read_file;
using ye::to_engine;

std::string installed_parms(char units)
{
    return ye::installed_parms(std::string(KV_SOURCE_DIR) + "/data/ye/UR-EN.din", units);
}

// morvel mode T with the installed settings on the cases' Urdu sentences, one a line; their
// English, one a line.
template <class Cases> std::vector<std::string> english_of(const std::string& name, const Cases& cases)
{
    const std::string morvel = std::string(KV_BINARY_DIR) + "/engine/main/morvel";
    kvtest::TempDir dir{name};
    kvtest::TempDir reg{name + "_reg"};
    std::string text;
    for (const auto& c : cases)
        text += std::string(c.urdu) + "\n";
    dir.write("in.txt", to_engine(text));
    kvtest::RunOptions o;
    o.dir = dir.path();
    o.env = {"KERROVA_REGISTRY_DIR=" + reg.path()};
    kvtest::RunResult r = kvtest::run_program(
        {morvel, YE_PAIR_DICT, "tye", "in.txt", installed_parms('0'), "1", "0", "A", "out.txt"}, o);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return lines_of(dir.read("out.txt"));
}

TEST(UrduEnglishTexts, TranslationsReachTheRecordedFigures)
{
    const std::string morvel = std::string(KV_BINARY_DIR) + "/engine/main/morvel";
    const std::string texts = std::string(KV_SOURCE_DIR) + "/data/ye/test";
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(texts))
        if (e.path().extension() == ".ur")
            names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    ASSERT_FALSE(names.empty());

    const std::string parms = installed_parms('3');
    ASSERT_FALSE(parms.empty()) << "UR-EN.din gives the pair no Parms";
    kvtest::TempDir dir{"ye_texts"};
    kvtest::TempDir reg{"ye_texts_reg"};
    std::vector<std::string> all_hyp, all_ref, uncovered;
    int exact = 0;
    for (const std::string& name : names) {
        std::vector<std::string> ur = lines_of(read_file(texts + "/" + name + ".ur"));
        std::vector<std::string> ref = lines_of(read_file(texts + "/" + name + ".en"));
        ASSERT_EQ(ur.size(), ref.size()) << name << ": the reference needs one line per sentence";
        std::string engine_text;
        for (const std::string& l : ur)
            engine_text += to_engine(l) + "\n";
        dir.write(name + ".txt", engine_text);
        kvtest::RunOptions o;
        o.dir = dir.path();
        o.env = {"KERROVA_REGISTRY_DIR=" + reg.path()};
        // Debug units 3 show each sentence's target structure: a fragment cover is "TILT". The
        // technical text is translated as the technical subject it is.
        const std::string categories = name.rfind("technical", 0) == 0 ? "TECH" : "A";
        kvtest::RunResult r = kvtest::run_program(
            {morvel, YE_PAIR_DICT, "tye", name + ".txt", parms, "1", "0", categories, name + ".out"}, o);
        ASSERT_EQ(r.exit_code, 0) << name << "\n" << r.out.substr(0, 2000);
        std::vector<bool> fragment;
        for (size_t at = r.out.find("Target structure:\n"); at != std::string::npos;
             at = r.out.find("Target structure:\n", at + 1))
            fragment.push_back(r.out.compare(at + 18, 10, "[CAT: TILT") == 0);
        std::string out;
        plat::from_utf16(65001, plat::to_utf16(1256, dir.read(name + ".out")), out);
        std::vector<std::string> hyp = lines_of(out);
        EXPECT_EQ(hyp.size(), ref.size()) << name << ": one translation per sentence";
        hyp.resize(ref.size());
        for (size_t i = 0; i < ref.size(); ++i) {
            exact += hyp[i] == ref[i] ? 1 : 0;
            if (i >= fragment.size() || fragment[i])
                uncovered.push_back(name + ":" + std::to_string(i + 1) + "  " + ur[i] + "  =>  " + hyp[i]);
        }
        all_hyp.insert(all_hyp.end(), hyp.begin(), hyp.end());
        all_ref.insert(all_ref.end(), ref.begin(), ref.end());
    }
    double f = char_fscore(all_hyp, all_ref);
    std::printf("Urdu-English test texts: %zu sentences, %d exact, character F-score %.1f, %zu not covered "
                "by the grammar\n",
                all_ref.size(), exact, f, uncovered.size());
    for (const std::string& u : uncovered)
        std::printf("  not covered: %s\n", u.c_str());
    EXPECT_GE(exact, kRecordedExact);
    EXPECT_GE(f, kRecordedFScore - 0.05);
}

// One word, two senses: the run's subject categories choose between them.
TEST(UrduEnglishTexts, SubjectCategoryChoosesTheSense)
{
    const std::string morvel = std::string(KV_BINARY_DIR) + "/engine/main/morvel";
    kvtest::TempDir dir{"ye_sense"};
    kvtest::TempDir reg{"ye_sense_reg"};
    dir.write("in.txt", to_engine("اس کمپیوٹر کا پردہ بڑا ہے۔\nعلی کمپیوٹر پر ایک پروگرام چلاتا ہے۔\n"));
    struct Case {
        const char* categories;
        std::vector<std::string> want;
    } const cases[] = {
        {"A", {"curtain", "drives"}},
        {"TECH", {"screen", "runs"}},
    };
    for (const Case& c : cases) {
        kvtest::RunOptions o;
        o.dir = dir.path();
        o.env = {"KERROVA_REGISTRY_DIR=" + reg.path()};
        std::filesystem::remove(dir.file("out.txt"));
        kvtest::RunResult r = kvtest::run_program(
            {morvel, YE_PAIR_DICT, "tye", "in.txt", installed_parms('0'), "1", "0", c.categories, "out.txt"},
            o);
        ASSERT_EQ(r.exit_code, 0) << r.out;
        std::vector<std::string> out = lines_of(dir.read("out.txt"));
        ASSERT_EQ(out.size(), c.want.size()) << c.categories;
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_NE(out[i].find(c.want[i]), std::string::npos) << c.categories << ": " << out[i];
    }
}

// One word, two senses: the subject, the object or the feeling in the sentence chooses, and the
// other sense stays where nothing chooses it.
TEST(UrduEnglishTexts, SentenceChoosesTheSense)
{
    struct Case {
        const char* urdu;
        const char* want;
        const char* unwanted;
    } const cases[] = {
        {"ٹرین کا انجن خراب ہو گیا۔", "broke down", "bad"},
        {"سالن خراب ہو گیا ہے۔", "has gone bad", "broken"},
        {"ہمارے استاد بہت سخت ہیں۔", "very strict", "hard"},
        {"یہ بستر بہت سخت ہے۔", "very hard", "strict"},
        {"ہمارا جہاز لاہور میں اترا۔", "landed", "got off"},
        {"میں اگلے اسٹاپ پر اتروں گا۔", "get off", "land"},
        {"کل رات ایک دکان میں آگ لگ گئی۔", "broke out", "seemed"},
        {"میرے ابو کو ترقی مل گئی۔", "got a promotion", "progress"},
        {"ملک نے بہت ترقی کی۔", "progress", "promotion"},
        {"مجھے بہت پیاس لگی ہے۔", "I am very thirsty.", "much"},
        {"ڈاکوؤں نے دکان لوٹ لی۔", "robbed", "return"},
    };
    std::vector<std::string> out = english_of("ye_sentence_sense", cases);
    ASSERT_EQ(out.size(), std::size(cases));
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_NE(out[i].find(cases[i].want), std::string::npos) << cases[i].urdu << " -> " << out[i];
        EXPECT_EQ(out[i].find(cases[i].unwanted), std::string::npos) << cases[i].urdu << " -> " << out[i];
    }
}

// A verb's -ing and -ed forms double the last consonant only where English does: after a single
// stressed vowel (begin, set, rot, shop) and, as the pair spells, after a single vowel before l
// (travel); never after an unstressed one (visit, open).
TEST(UrduEnglishTexts, VerbFormsDoubleTheLastConsonantAsEnglishDoes)
{
    struct Case {
        const char* urdu;
        const char* want;
        const char* unwanted;
    } const cases[] = {
        {"بارش شروع ہو رہی ہے۔", "The rain is beginning.", "begining"},
        {"سورج ڈھل رہا ہے۔", "is setting", "seting"},
        {"پھل سڑ رہے ہیں۔", "are rotting", "roting"},
        {"میں خریداری کر رہا ہوں۔", "am shopping", "shoping"},
        {"وہ سفر کر رہا ہے۔", "is travelling", "traveling"},
        {"وزیر اعظم چین کا دورہ کر رہے ہیں۔", "visiting", "visitting"},
        {"وہ دروازہ کھول رہا ہے۔", "opening", "openning"},
    };
    std::vector<std::string> out = english_of("ye_verb_forms", cases);
    ASSERT_EQ(out.size(), std::size(cases));
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_NE(out[i].find(cases[i].want), std::string::npos) << cases[i].urdu << " -> " << out[i];
        EXPECT_EQ(out[i].find(cases[i].unwanted), std::string::npos) << cases[i].urdu << " -> " << out[i];
    }
}

// An element's condition keeps every one of its tests, whatever their order: an object, a
// complement or a goal must be in the direct case and a light verb's partner a stem, or the
// sentence is read another way (a plural object taken as an oblique singular, say); a request
// is an imperative or an infinitive, a future's verb a subjunctive or an imperative.
TEST(UrduEnglishTexts, ElementConditionsKeepEveryTest)
{
    struct Case {
        const char* urdu;
        const char* want;
        const char* unwanted;
    } const cases[] = {
        {"بچے کھیلنے کے لیے پارک چلے گئے۔", "children went", "a child"},
        {"اس نے گیلے کپڑے چھت پر سکھائے۔", "dried wet clothes", "cloth "},
        {"فریج میں انڈے نہیں ہیں۔", "There are not eggs", "an egg"},
        {"سڑک پر بہت گڑھے ہیں، آہستہ چلائیں۔", "There are a lot of potholes", "There is"},
        {"اس اسٹیشن پر ٹرین صرف دو منٹ رکتی ہے۔", "stop two minutes", "wait"},
        {"عدالت نے ملزم کو رہا کر دیا۔", "The court released the accused.", "staying"},
        {"یہ بات کسی کو مت بتانا۔", "Do not tell anyone this matter.", "to not"},
        {"تھوڑی دیر انتظار کیجیے گا۔", "Please wait", "sing"},
        {"اگر تم جلدی آؤ گے تو ہم ساتھ چلیں گے۔", "we will go together", "we go together"},
        {"کیا تم آج آؤ گے یا کل؟", "You will come today", "You come today"},
    };
    std::vector<std::string> out = english_of("ye_element_case", cases);
    ASSERT_EQ(out.size(), std::size(cases));
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_NE(out[i].find(cases[i].want), std::string::npos) << cases[i].urdu << " -> " << out[i];
        EXPECT_EQ(out[i].find(cases[i].unwanted), std::string::npos) << cases[i].urdu << " -> " << out[i];
    }
}

// A sentence the grammar reads only in pieces keeps its brackets, quotation marks and dashes, and
// its pieces come in English order; a list with commas, ہر with a time and a name after a person
// keep the sentence whole. Each piece must come after the one before it.
TEST(UrduEnglishTexts, PiecesKeepTheirMarksAndEnglishOrder)
{
    struct Case {
        const char* urdu;
        std::vector<std::string> pieces;
    } const cases[] = {
        {"امی نے دکان سے چاول، دال اور چینی خریدی۔",
         {"Mother bought rice, lentils and sugar from the shop."}},
        {"میری امی ہر شام چائے بناتی ہیں۔", {"My mother makes tea every evening."}},
        {"علی (میرا دوست) آج آیا۔", {"Ali", "(", "my friend", ")", "came today."}},
        {"استاد نے کہا: \"کل چھٹی ہے۔\"", {"The teacher said:", "\"", "holiday", "\""}},
        {"وہ آیا - لیکن دیر سے۔", {"He came", "-", "but late."}},
        {"میں نے ٹرین میں سیٹ ریزرو کروائی۔", {"I ", "reserve", "in the train."}},
        {"میرا دوست زرغون لاہور میں رہتا ہے۔", {"My friend ", "lives in Lahore."}},
    };
    std::vector<std::string> out = english_of("ye_pieces", cases);
    ASSERT_EQ(out.size(), std::size(cases));
    for (size_t i = 0; i < out.size(); ++i) {
        size_t at = 0;
        for (const std::string& piece : cases[i].pieces) {
            at = out[i].find(piece, at);
            ASSERT_NE(at, std::string::npos) << cases[i].urdu << " -> " << out[i] << " (no " << piece << ")";
            at += piece.size();
        }
    }
}

// Without a word limit, a sentence whose target structure does not fit the structure store is
// given up on its own: its words stand in and the sentences after it are translated.
TEST(UrduEnglishTexts, SentenceTooLargeForTheTargetStoreKeepsItsWords)
{
    const std::string morvel = std::string(KV_BINARY_DIR) + "/engine/main/morvel";
    kvtest::TempDir dir{"ye_long"};
    kvtest::TempDir reg{"ye_long_reg"};
    std::string clause = "علی ایک چھوٹے گاؤں میں رہتا تھا";
    std::string longest = clause;
    for (int i = 1; i < 16; ++i) // 127 words
        longest += " ، " + clause;
    dir.write("in.txt", to_engine("اس کا گھر دریا کے قریب تھا۔\n" + longest + "۔\nعلی کے ابو کسان تھے۔\n"));
    kvtest::RunOptions o;
    o.dir = dir.path();
    o.env = {"KERROVA_REGISTRY_DIR=" + reg.path(), "MORVEL_MAXWCNT=0"};
    kvtest::RunResult r =
        kvtest::run_program({morvel, YE_PAIR_DICT, "tye", "in.txt", "0", "1", "0", "A", "out.txt"}, o);
    ASSERT_EQ(r.exit_code, 0) << r.out.substr(0, 2000);
    std::vector<std::string> out = lines_of(dir.read("out.txt"));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], "His house was near the river.");
    // The Urdu comma is a mark the engine writes as ','.
    std::string words = longest;
    for (size_t at = 0; (at = words.find("،", at)) != std::string::npos;)
        words.replace(at, std::string("،").size(), ",");
    EXPECT_EQ(out[1], to_engine(words + "."));
    EXPECT_EQ(out[2], "Ali's father was a farmer.");
}

TEST(UrduEnglishTexts, CharacterFScoreMeasuresOverlap)
{
    struct Case {
        std::vector<std::string> hyp, ref;
        double low, high;
    } const cases[] = {
        {{"The boy reads."}, {"The boy reads."}, 99.99, 100.01},
        {{"qqq"}, {"The boy reads."}, -0.01, 0.01},
        {{"The boy read."}, {"The boy reads."}, 80, 99},
        {{""}, {"The boy reads."}, -0.01, 0.01},
    };
    for (const Case& c : cases) {
        double f = char_fscore(c.hyp, c.ref);
        EXPECT_GE(f, c.low) << c.hyp[0];
        EXPECT_LE(f, c.high) << c.hyp[0];
    }
}

// chrF2 counts code points without the spaces, n-grams of one to six, and weighs recall over
// precision: what a translation leaves out costs more than what it adds.
TEST(UrduEnglishTexts, ChrF2WeighsRecallOverCodePoints)
{
    struct Case {
        std::vector<std::string> hyp, ref;
        double want;
    } const cases[] = {
        {{"The boy reads."}, {"The boy reads."}, 100},
        {{"a b"}, {"ab"}, 100},
        {{"ab"}, {"abc"}, 63.64},
        {{"سارہ"}, {"Sara"}, 0},
        {{"سارہ"}, {"سارہ"}, 100},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ye::chrf2(c.hyp, c.ref), c.want, 0.01) << c.hyp[0] << " / " << c.ref[0];
    const std::vector<std::string> ref{"The boy reads a book."};
    EXPECT_GT(ye::chrf2({"The boy reads a book today."}, ref), ye::chrf2({"The boy reads."}, ref));
}

} // namespace
