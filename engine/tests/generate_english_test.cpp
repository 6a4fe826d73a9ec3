// The English side of the Urdu-English pair (data/ye/en-*.src over lemmas.tsv): the structures
// transfer hands over come out as English sentences.
#include <fstream>
#include <sstream>

#include "engine/tests/generate_testutil.h"

namespace
{

std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class English : public GenTest
{
  protected:
    // Builds an English dictionary before each test. The source is the symbol declarations for
    // AUX, PUNCT, DET and NEG, followed by the three en-*.src files, each with a newline added so
    // that one file's last line cannot run into the next. The open dictionary is closed first; the
    // built one is then opened read-only.
    void SetUp() override
    {
        GenTest::SetUp();
        const std::string dir = std::string(KV_SOURCE_DIR) + "/data/ye/";
        std::string src = xfer_symbols({"AUX", "PUNCT", "DET", "NEG"});
        for (const char* f : {"en-forms.src", "en-control.src", "en-words.src"})
            src += read_text(dir + f) + "\n";
        dclose();
        DictasmOptions opt;
        opt.base_dir = dir;
        DictasmResult r = dictasm_build(src, dir_, "en", opt);
        ASSERT_TRUE(r.ok) << r.error;
        std::string path = dictasm_dict_path(dir_, "en");
        // dinit takes a mutable, NUL-terminated char buffer, so the path is copied into one.
        std::vector<char> n(path.begin(), path.end());
        n.push_back(0);
        ASSERT_NE(dinit(n.data(), "r", 1), 0);
        // Label ids are set up again for the dictionary just opened, so that generation uses its
        // symbols.
        init_label_ids_for(dictionary(), 'T', 'y', 'e');
    }
};

TEST_F(English, TheContractsExamples)
{
    const char* declarative =
        "[FS: [CAT: V, FORM: \"read\", TENSE: PRES, NUM: SG, PERS: P3, "
        "SUBJ: [CAT: N, FORM: \"boy\", NUM: SG, PERS: P3, DET: [CAT: DET, FORM: \"the\"]], "
        "OBJ: [CAT: N, FORM: \"book\", NUM: SG, DET: [CAT: DET, FORM: \"a\"]], "
        "END: [CAT: PUNCT, FORM: \".\"]]]";
    EXPECT_EQ(generate(declarative), "The boy reads a book.");
    std::string question =
        "[FS: [CAT: V, FORM: \"read\", VFORM: BASE, GRAFT: {{QUESTION}}, "
        "AUX: [CAT: AUX, FORM: \"do\", TENSE: PRES, NUM: SG, PERS: P3], NEG: [CAT: NEG, FORM: \"not\"], "
        "SUBJ: [CAT: N, FORM: \"boy\", NUM: SG, PERS: P3, DET: [FORM: \"the\"]], "
        "OBJ: [CAT: N, FORM: \"book\", NUM: SG, DET: [FORM: \"a\"]], END: [CAT: PUNCT, FORM: \"?\"]]]";
    // The structure alone does not give the inverted order: the QUESTION graft rules must run
    // first to move the "do" auxiliary before the subject.
    EXPECT_EQ(generate(rules(question, "QUESTION")), "Does the boy not read a book?");
    // The auxiliary carries the tense and agreement (PAST, PL gives "were"), while VFORM ING puts
    // the main verb in its -ing form.
    EXPECT_EQ(generate("[FS: [CAT: V, FORM: \"read\", VFORM: ING, "
                       "AUX: [CAT: AUX, FORM: \"be\", TENSE: PAST, NUM: PL, PERS: P3], "
                       "SUBJ: [CAT: N, FORM: \"girl\", NUM: PL, PERS: P3, DET: [FORM: \"the\"]], "
                       "OBJ: [CAT: N, FORM: \"book\", NUM: PL], END: [CAT: PUNCT, FORM: \".\"]]]"),
              "The girls were reading books.");
}

// Each node has no END, so no punctuation follows, and the single word is capitalised as the start
// of a sentence.
TEST_F(English, WordForms)
{
    struct Case {
        const char* node;
        const char* text;
    } cases[] = {
        {"[FORM: \"go\", TENSE: PAST]", "Went"},
        {"[FORM: \"go\", TENSE: PRES, NUM: SG, PERS: P3]", "Goes"},
        {"[FORM: \"go\", TENSE: PRES, NUM: PL, PERS: P3]", "Go"},
        {"[FORM: \"write\", VFORM: PP]", "Written"},
        {"[FORM: \"write\", VFORM: ING]", "Writing"},
        {"[FORM: \"play\", TENSE: PAST]", "Played"},
        {"[FORM: \"play\", TENSE: PRES, NUM: SG, PERS: P3]", "Plays"},
        {"[FORM: \"city\", NUM: PL]", "Cities"},
        {"[FORM: \"watch\", NUM: PL]", "Watches"},
        {"[FORM: \"child\", NUM: PL]", "Children"},
        {"[FORM: \"he\", CASE: ACC]", "Him"},
        {"[FORM: \"I\", CASE: GEN]", "My"},
        {"[FORM: \"be\", TENSE: PRES, NUM: SG, PERS: P1]", "Am"},
        {"[FORM: \"be\", TENSE: PRES, NUM: SG, PERS: P3]", "Is"},
        {"[FORM: \"be\", TENSE: PRES, NUM: PL, PERS: P3]", "Are"},
        {"[FORM: \"wake up\", TENSE: PAST]", "Woke up"},
        {"[FORM: \"Karachi\"]", "Karachi"},
    };
    // The node is printed with any failure to identify the case.
    for (const Case& c : cases)
        EXPECT_EQ(generate(std::string("[FS: ") + c.node + "]"), c.text) << c.node;
}

} // namespace
