#include "lexicon/affix.h"
#include "lexicon/lexstore.h"
#include "lexicon/normalizer.h"
#include "lexicon_fixture.h"

using namespace lex;

namespace
{

struct Analysis {
    int result;
    std::string stem, prefix, suffix;
    int32_t info = 0;
};

Analysis Analyze(CPsProcessor& p, const std::string& word, int flags = 0, bool restricted = false)
{
    Analysis a;
    a.result = p.Check(word, a.stem, a.prefix, a.suffix, a.info, flags, restricted);
    return a;
}

// An Urdu profile: no built-in row, so the affixes come from here (section 20 = language 32).
const char* kUrduProfile =
    "; Urdu affixes\n[20]\nPrefixes = بے,نا ; negation\nSuffixes = وں,يں,ے\n[01]\nPrefixes=x\n";

const char* kUrduSource = R"(!language 32
!tlanguage 9
کتاب | ATTRIB | Noun
کار | ATTRIB | Noun
لڑکا | ATTRIB | Noun
)";

} // namespace

class ArabicAnalysis : public LexiconTest
{
  protected:
    void SetUp() override
    {
        LexiconTest::SetUp();
        ASSERT_TRUE(lexicon.Open(Build("ar.lex", kArabicSource), 1, false));
        ASSERT_TRUE(normalizer.Create(1, &lexicon, &processor, true));
        ASSERT_TRUE(processor.Load(1, nullptr, &lexicon, true, &normalizer));
    }
    CLexicon lexicon;
    CPsProcessor processor;
    CNormalizer normalizer;
};

TEST_F(ArabicAnalysis, FirstAnalysisOfRealWords)
{
    struct Case {
        const char* word;
        int result;
        const char* stem;
        const char* prefix;
        const char* suffix;
        int32_t info;
    };
    const Case cases[] = {
        {"قلم", 1, "قلم", "", "", 0},             // pen: the whole word
        {"والكتاب", 1, "كتاب", "وال", "", 0x100}, // and the book
        {"كتابهم", 1, "كتاب", "", "هم", 0x300},   // their book
        {"وكتابهم", 1, "كتاب", "و", "هم", 0x100}, // and their book: prefix, then the suffix step
        {"فكتب", 1, "كتب", "ف", "", 0x200},       // so he wrote: the verbal row of the same prefix
        {"بالقلم", 1, "قلم", "بال", "", 0x100},   // with the pen
        {"اكل", 2, "أكل", "", "", 0},             // ate, written without hamza
        {"كتـاب", 1, "كتاب", "", "", 0},          // tatweel stripped first
        {"مستشفي", 2, "مستشفى", "", "", 0},       // final yeh for alef maksura
        {"مدرستهم", 0, "", "", "", 0},            // teh for teh marbuta: only the suffix step tries it
        {"زخرف", 0, "", "", "", 0},
        {"كلمة", 0, "", "", "", 0},  // in the file, but with no attributes
        {"وكلمة", 0, "", "", "", 0}, // nor as the rest after a prefix
    };
    for (const Case& c : cases) {
        Analysis a = Analyze(processor, A(c.word));
        EXPECT_EQ(a.result, c.result) << c.word;
        EXPECT_EQ(a.stem, A(c.stem)) << c.word;
        EXPECT_EQ(a.prefix, A(c.prefix)) << c.word;
        EXPECT_EQ(a.suffix, A(c.suffix)) << c.word;
        EXPECT_EQ(a.info, c.info) << c.word;
    }
}

TEST_F(ArabicAnalysis, AllAnalysesAreJoinedWithoutRepeats)
{
    Analysis one = Analyze(processor, A("والكتاب"), 0);
    Analysis all = Analyze(processor, A("والكتاب"), 1);
    EXPECT_EQ(one.stem.find(';'), std::string::npos);
    EXPECT_EQ(all.result, 1);
    // "and the book" and "and + the book" are not the same triple; the stem list says both.
    EXPECT_EQ(all.stem, A("كتاب"));
    EXPECT_EQ(all.prefix, A("وال"));

    Analysis words = Analyze(processor, A("كتب"), 1); // a word of its own, and nothing else
    EXPECT_EQ(words.stem, A("كتب"));
}

TEST_F(ArabicAnalysis, RestrictedAnalysisSkipsNormalisation)
{
    EXPECT_EQ(Analyze(processor, A("اكل"), 0, true).result, 0);
    EXPECT_EQ(Analyze(processor, A("والكتاب"), 0, true).result, 1);
}

TEST_F(ArabicAnalysis, AllRecordsWithMorphemes)
{
    std::vector<PsResult> results;
    ASSERT_EQ(processor.CheckAll(A("والكتاب"), results, false), 1);
    EXPECT_EQ(results[0].prefix, A("وال"));
    EXPECT_EQ(results[0].stem, A("كتاب"));
    const uint16_t* m = results[0].prefixMorphemes;
    EXPECT_EQ(std::vector<uint16_t>(m, m + 3), (std::vector<uint16_t>{1, 9, 0}));
    EXPECT_EQ(results[0].suffixMorphemes[0], 0);

    // The suffix step on the whole word, with teh restored to teh marbuta.
    ASSERT_EQ(processor.CheckAll(A("مدرستهم"), results, false), 1);
    EXPECT_EQ(results[0].stem, A("مدرسة"));
    EXPECT_EQ(results[0].suffix, A("هم"));
    EXPECT_EQ(processor.CheckAll(A("مدرستهم"), results, true), 0);

    const PsMorpheme* table = processor.MorphemeTable();
    ASSERT_NE(table, nullptr);
    EXPECT_STREQ(table[9].gloss, "np:art:the");
    int rows = 0;
    while (table[rows].id != 0x31)
        ++rows;
    EXPECT_EQ(rows, 38);
}

TEST_F(ArabicAnalysis, NormaliserTable)
{
    struct Case {
        const char* word;
        int mode;
        int result;
        const char* out;
    };
    const Case cases[] = {
        {"كتـاب", kModeWholeWord, 2, "كتاب"}, // tatweel
        {"كِتَاب", kModeWholeWord, 2, "كتاب"},  // short vowels
        {"قلم", kModeWholeWord, 1, "قلم"},
        {"اكل", kModeStem, 2, "أكل"},
        {"اكل", kModeWholeWord, 2, "أكل"},
        {"والكتاب", kModeWholeWord, 1, "كتاب"}, // through the affix analysis, stem only
        {"زخرف", kModeWholeWord, 4, "زخرف"},
        {"", kModeWholeWord, -1, ""},
        {"\u064e\u0640", kModeWholeWord, 4, "\u064e\u0640"}, // marks alone: nothing to look up
        {"\u064f", kModeStem, 4, "\u064f"},
        // seven letters, three of them variable: too many to search
        {"ااااكلم", kModeStem, 4, "ااااكلم"},
    };
    for (const Case& c : cases) {
        std::string w = A(c.word);
        EXPECT_EQ(normalizer.Normalize(w, c.mode, false, 0), c.result) << c.word;
        EXPECT_EQ(w, A(c.out)) << c.word;
    }
}

TEST_F(ArabicAnalysis, ManyVariableLettersStillEnd)
{
    // Twenty alefs in 80 letters stay under the 30 % limit: 4^20 spellings without a budget.
    std::string word;
    for (int i = 0; i < 20; ++i)
        word += A("ام");
    word += std::string(40, A("م")[0]);
    for (int mode : {kModeStem, kModeWholeWord}) {
        std::string w = word;
        EXPECT_EQ(normalizer.Normalize(w, mode, false, 0), 4);
        EXPECT_EQ(w, word);
    }
    EXPECT_EQ(Analyze(processor, A("وال") + word, 1).result, 0);
    EXPECT_EQ(Analyze(processor, A("\u064f"), 1).result, 0);
}

TEST_F(LexiconTest, OtherScriptsNormalise)
{
    CLexicon pashto;
    ASSERT_TRUE(
        pashto.Open(Build("ps.lex", "!language 99\nسر | ATTRIB | Noun\nکور | ATTRIB | Noun\n"), 99, false));
    CNormalizer ps, fa, latin, urdu;
    ASSERT_TRUE(ps.Create(99, &pashto, nullptr, true));
    ASSERT_TRUE(fa.Create(41, nullptr, nullptr, true));
    ASSERT_TRUE(latin.Create(254, nullptr, nullptr, true));
    EXPECT_FALSE(urdu.Create(32, nullptr, nullptr, true)); // no Urdu lexicon registered

    struct Case {
        CNormalizer* n;
        std::string in;
        int result;
        std::string out;
    };
    const Case cases[] = {
        {&fa, A("مى\u200cکنم"), 2, A("ميكنم")}, // keheh and ZWNJ: kaf, no joiner, yeh
        {&fa, A("كتاب"), 4, A("كتاب")},
        {&ps, A("کُور"), 2, A("کور")}, // a vowel mark stripped
        {&ps, A("کور"), 1, A("کور")},
        {&ps, A("صر"), 2, A("سر")}, // sad for seen, from the substitution table
        {&ps, A("بم"), 4, A("بم")},
        {&ps, A("\u064f"), 4, A("\u064f")},
        {&latin, L("Àvila"), 4, "Avila"},
        {&latin, L("÷Šžÿ"), 4, "oSzy"},
        {&urdu, A("کتاب"), -1, A("کتاب")},
    };
    for (const Case& c : cases) {
        std::string w = c.in;
        EXPECT_EQ(c.n->Normalize(w, kModeWholeWord, false, 0), c.result);
        EXPECT_EQ(w, c.out);
    }
}

TEST_F(LexiconTest, UrduAffixesComeFromTheProfile)
{
    CLexicon lex;
    ASSERT_TRUE(lex.Open(Build("ur.lex", kUrduSource), 32, false));
    const std::string profile = WriteFile("morph.ini", A(kUrduProfile));
    CPsProcessor withProfile, without;
    ASSERT_TRUE(withProfile.Load(32, profile.c_str(), &lex, false, nullptr));
    ASSERT_TRUE(without.Load(32, nullptr, &lex, false, nullptr));
    EXPECT_EQ(withProfile.MorphemeTable(), nullptr);

    struct Case {
        const char* word;
        int result;
        const char* stem;
        const char* prefix;
        const char* suffix;
    };
    const Case cases[] = {
        {"کتابيں", 1, "کتاب", "", "يں"}, // books
        {"کتابوں", 1, "کتاب", "", "وں"}, // of books
        {"بےکار", 1, "کار", "بے", ""},   // useless
        {"کتاب", 1, "کتاب", "", ""},
        {"لڑکے", 0, "", "", ""}, // the stem is لڑکا: stripping alone does not find it
    };
    for (const Case& c : cases) {
        Analysis a = Analyze(withProfile, A(c.word));
        EXPECT_EQ(a.result, c.result) << c.word;
        EXPECT_EQ(a.stem, A(c.stem)) << c.word;
        EXPECT_EQ(a.prefix, A(c.prefix)) << c.word;
        EXPECT_EQ(a.suffix, A(c.suffix)) << c.word;
    }
    EXPECT_EQ(Analyze(without, A("کتابيں")).result, 0);
}

TEST_F(LexiconTest, EnglishPossessive)
{
    CLexicon lex;
    ASSERT_TRUE(lex.Open(Build("en.lex", "!language 9\ncat | ATTRIB | Noun\n"), 9, false));
    CPsProcessor p;
    ASSERT_TRUE(p.Load(9, nullptr, &lex, false, nullptr));
    Analysis a = Analyze(p, "cat's");
    EXPECT_EQ(a.result, 1);
    EXPECT_EQ(a.stem, "cat");
    EXPECT_EQ(a.suffix, "'s");
    EXPECT_EQ(Analyze(p, "cat'ss").result, 0);
    CPsProcessor none;
    EXPECT_FALSE(none.Load(9, nullptr, nullptr, false, nullptr));
}
