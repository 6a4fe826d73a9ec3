// The semantic matcher inside transfer: restrictions found through the patterns, clashes judged
// by the network, and the sense filter that word choice consults.
#include <string>
#include <vector>

#include "engine/tests/transfer_testutil.h"
#include "engine/tests/wiring_testutil.h"

namespace
{

const std::string kChoose = "code((call word_choice (p a) (v FORM)))";
const std::string kNet = "0Z core SemSpace semnet:ANIMAL; PERSON < ANIMAL; PLANT; FOOD; FRUIT < FOOD PLANT\n";
const std::string kCondFirst =
    "ye core TARNWILLOW xdag:[PATTERNS: <[COND: [CAT: V], OBJ: OBJ] [OBJ: SUBJ]>]\n";

std::string entry(const std::string& key, const std::string& wort)
{
    return "ye core " + key + " xdag:[FIRE: " + kChoose + ", WORT: <" + wort + ">]\n";
}

std::string words()
{
    std::string w = xfer_symbols({"PATTERNS", "V"});
    for (const char* k : {"larka", "khana", "seb", "pathar", "mix", "dono"})
        w += std::string("yW core ") + k + " dag:[CAT: N]\n";
    return w + entry("larka", "[FORM: \"boy\", SEM: \"PERSON\"]") +
           entry("khana",
                 "[FORM: \"attack\", PREF: [OBJ: \"ANIMAL\"]] [FORM: \"eat\", PREF: [OBJ: \"FOOD\"]]") +
           entry("mix",
                 "[FORM: \"any\", PREF: [OBJ: \"ANYTHING\"]] [FORM: \"food\", PREF: [OBJ: \"FOOD\"]]") +
           entry("seb", "[FORM: \"apple\", SEM: \"FRUIT\"]") +
           entry("pathar", "[FORM: \"stone\", SEM: \"MINERAL\"] [FORM: \"rock\", SEM: \"ROCK\"]") +
           entry("dono", "[FORM: \"apple\", SEM: \"FRUIT\"] [FORM: \"boy\", SEM: \"PERSON\"]");
}

std::string sentence(const std::string& verb, const std::string& object)
{
    return "[N1: [TFORM: {{larka}}, FS: #2=[FORM: \"larka\"]], N2: [TFORM: {{" + object +
           "}}, FS: #3=[FORM: \"" + object + "\"]], ROOT: [TFORM: {{" + verb +
           "}}, FS: #1=[CAT: V, FORM: \"" + verb + "\", SUBJ: #2, OBJ: #3]]]";
}

// What the matcher holds when the first expression runs (node 1 is the object, node 2 the verb).
struct Probe {
    bool taken = false;
    int clashes = 0;
    uint16_t object_choice = 0, verb_choice = 0;
    int object_allowed[2] = {-1, -1}, verb_allowed[2] = {-1, -1};
} probe;

void look(int, int, int, int)
{
    if (probe.taken)
        return;
    probe.taken = true;
    probe.clashes = semantic_clash_count(test_transfer().semantic);
    probe.object_choice = semantic_choice(test_transfer().semantic, 1);
    probe.verb_choice = semantic_choice(test_transfer().semantic, 2);
    uint16_t was = test_transfer().transfer_node_index;
    for (uint16_t alt = 0; alt < 2; ++alt) {
        test_transfer().transfer_node_index = 1;
        probe.object_allowed[alt] = semantic_allowed(test_transfer(), alt);
        test_transfer().transfer_node_index = 2;
        probe.verb_allowed[alt] = semantic_allowed(test_transfer(), alt);
    }
    test_transfer().transfer_node_index = was;
}

class SemMatch : public XferTest
{
  protected:
    void SetUp() override
    {
        XferTest::SetUp();
        run_settings().subject_categories = "GENERAL";
        probe = Probe{};
    }
    // The verb's and the object's chosen words.
    std::string run(const std::string& dict, const std::string& verb, const std::string& object)
    {
        semantic_reset_run(test_transfer().semantic);
        semspace_free();
        open_dict(dict);
        probe = Probe{};
        rewire([](EngineWiring& w) { w.transfer_step = look; });
        std::vector<DHNODE*> t = tree(sentence(verb, object), {"N1", "N2", "ROOT"});
        if (t.size() != 3 || transfer(t) != 1)
            return "no transfer";
        std::string s = show(t.back());
        auto form_after = [&](const std::string& label) {
            size_t at = s.find(label + ": [FORM: \"");
            if (at == std::string::npos)
                return std::string("?");
            at += label.size() + 10;
            return s.substr(at, s.find('"', at) - at);
        };
        std::string v = s.substr(s.find("FORM: \"") + 7);
        return v.substr(0, v.find('"')) + "/" + form_after("OBJ");
    }
};

TEST_F(SemMatch, ClashingAlternativeGivesWay)
{
    struct Case {
        std::string dict;
        const char* want;
    } cases[] = {
        {words() + kNet + kCondFirst, "eat/apple"},
        {words() + kCondFirst, "attack/apple"}, // no network: the matcher is off
        {words() + kNet, "attack/apple"},       // no patterns: off as well
        // COND does not fit the clause: the second pattern sends OBJ's restriction to the subject.
        {words() + kNet + "ye core TARNWILLOW xdag:[PATTERNS: <[COND: [CAT: N], OBJ: OBJ] [OBJ: SUBJ]>]\n",
         "attack/apple"},
        // A first value that is not a list gives no patterns.
        {words() + kNet + "ye core TARNWILLOW xdag:[PATTERNS: [OBJ: OBJ]]\n", "attack/apple"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.dict, "khana", "seb"), c.want)
            << c.dict.substr(c.dict.find("0Z core") == std::string::npos ? 0 : c.dict.find("0Z core"));
}

TEST_F(SemMatch, OneAlternativeIsChosenBeforeWordChoiceRuns)
{
    run(words() + kNet + kCondFirst, "khana", "seb");
    ASSERT_TRUE(probe.taken);
    EXPECT_EQ(probe.object_choice, 0);
    EXPECT_EQ(probe.verb_choice, SEM_NONE);
    EXPECT_EQ(probe.clashes, 1);
    EXPECT_EQ(probe.verb_allowed[0], 0) << "attack: the object's only class is no animal";
    EXPECT_EQ(probe.verb_allowed[1], 1);
}

TEST_F(SemMatch, RootFitsEveryKnownClassAndAnUnknownClassFitsNothing)
{
    run(words() + kNet + kCondFirst, "mix", "seb");
    EXPECT_EQ(probe.clashes, 0);
    run(words() + kNet + kCondFirst, "mix", "pathar");
    EXPECT_EQ(probe.clashes, 4);
    // Nothing chosen yet, but every alternative on the other side clashes: refused.
    EXPECT_EQ(probe.object_allowed[0], 0);
    EXPECT_EQ(probe.object_allowed[1], 0);
    EXPECT_EQ(probe.verb_allowed[0], 0);
    EXPECT_EQ(probe.verb_allowed[1], 0);
}

// Two patterns that send one restriction to the same place record one clash, not two: "attack"
// clashes with one of the object's two alternatives only, so it stays allowed.
TEST_F(SemMatch, ARepeatedClashCountsOnce)
{
    run(words() + kNet + "ye core TARNWILLOW xdag:[PATTERNS: <[OBJ: OBJ] [OBJ: OBJ]>]\n", "khana", "dono");
    ASSERT_TRUE(probe.taken);
    EXPECT_EQ(probe.clashes, 2); // attack x apple, eat x boy
    EXPECT_EQ(probe.verb_allowed[0], 1);
    EXPECT_EQ(probe.verb_allowed[1], 1);
    EXPECT_EQ(probe.object_allowed[0], 1);
}

// Whether the dictionary has a network is asked once per run: a structure that met a dictionary
// without one leaves a new structure on a dictionary with one matching.
TEST_F(SemMatch, EachTransferStructureAsksItsOwnDictionaryForANetwork)
{
    EXPECT_EQ(run(words() + kCondFirst, "khana", "seb"), "attack/apple");
    EXPECT_TRUE(test_transfer().semantic.no_network);
    open_dict(words() + kNet + kCondFirst);
    TransferState other;
    other.dag = test_chart().dag;
    other.dict = test_transfer().dict;
    other.rules = test_transfer().rules;
    other.chart = test_transfer().chart;
    std::vector<DHNODE*> t = tree(sentence("khana", "seb"), {"N1", "N2", "ROOT"});
    ASSERT_EQ(transfer_tree(other, t.data(), int(t.size())), 1);
    std::string s = show(t.back());
    EXPECT_NE(s.find("FORM: \"eat\""), std::string::npos) << s;
    EXPECT_FALSE(other.semantic.no_network);
    EXPECT_TRUE(test_transfer().semantic.no_network) << "the run's own answer is left alone";
}

} // namespace
