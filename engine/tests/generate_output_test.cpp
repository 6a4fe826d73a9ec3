// The output walk: spacing, quotes, label order, shared structures, capital letters.
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/tests/generate_testutil.h"

namespace
{

struct Spacing {
    std::vector<std::string> tokens;
    char target;
    std::string text;
};

TEST(GenerationSpacing, TokensJoinByTheTargetsRules)
{
    const std::vector<Spacing> cases = {
        {{"the", "boy", "'s", "book"}, 'e', "the boy's book"},
        {{"John", "'S", "dog"}, 'e', "John'S dog"},
        {{"yes", ",", "he", "reads", "."}, 'e', "yes, he reads."},
        {{"why", "?", "(", "a", ")", "b", ";", "c", ":", "d", "!"}, 'e', "why? (a) b; c: d!"},
        // Quote marks and brackets hold what they enclose tight; a mark opens or closes by its count.
        {{"I", "said", ":", "\"", "a", "pen", "\"", "."}, 'e', "I said: \"a pen\"."},
        {{"\"", "a", "\"", "and", "\"", "b", "\""}, 'e', "\"a\" and \"b\""},
        {{"a", "'", "b", "'", "[", "c", "]", "{", "d", "}", "e"}, 'e', "a 'b' [c] {d} e"},
        {{"go", "PEOS-PERIOD"}, 'e', "goPEOS-PERIOD"},
        {{"go", "STDPUNC-COMMA", "x"}, 'e', "goSTDPUNC-COMMA x"},
        // Chinese/Japanese text (lead byte 0x80 and above) runs on without spaces...
        {{"\x88\x40", "\x88\x41", "\x88\x42"}, 'c', "\x88\x40\x88\x41\x88\x42"},
        {{"\x88\x40", "\x88\x41"}, 'j', "\x88\x40\x88\x41"},
        // ...but a Latin word between such words is set off on both sides
        {{"\x88\x40", "abc", "\x88\x41"}, 'c', "\x88\x40 abc \x88\x41"},
        // Korean, Arabic-script and Pashto targets put a space between all words.
        {{"\xB0\xA1", "\xB0\xA2"}, 'k', "\xB0\xA1 \xB0\xA2"},
        {{"\xC7\xE1", "\xC8\xC7"}, 'a', "\xC7\xE1 \xC8\xC7"},
        {{"\xC7\xE1", "\xC8\xC7"}, 'p', "\xC7\xE1 \xC8\xC7"},
        // Arabic punctuation takes no space before it.
        {{"\xC7\xE1", "\xA1", "\xC8\xC7", "\x9F"}, 'u', "\xC7\xE1 \xA1 \xC8\xC7\x9F"},
        {{"\xC7\xE1", "\x8C", "\xC8\xC7"}, 'a', "\xC7\xE1\x8C \xC8\xC7"},
        // A word of another script in a Latin-script sentence is set off like any word.
        {{"\xDA\xE1\xED", "came", "\xE1\xC7", "\xE9t\xE9", "x", "."},
         'e',
         "\xDA\xE1\xED came \xE1\xC7 \xE9t\xE9 x."},
        // A word class name always stands apart.
        {{"\x88\x40", "KWAN-NUM", "\x88\x41"}, 'c', "\x88\x40 KWAN-NUM \x88\x41"},
    };
    for (const Spacing& c : cases)
        EXPECT_EQ(join_tokens(c.tokens, c.target), c.text) << c.target << " " << c.tokens.size();
}

TEST(GenerationSpacing, ChloroQuotesByTargetLetter)
{
    const std::vector<std::tuple<char, std::vector<std::string>, std::string>> cases = {
        {'e', {"Hakim", "physician"}, "(Hakim, physician)"},
        {'f', {"one"}, "(one)"},
        {'a', {"x", "y"}, "\x88x\x8C y\x89"},
        {'c', {"x", "y"}, "\x81\x51x\x82\x4B y\x81\x52"},
        {'k', {"x", "y"}, "\x81\x51x\x81\xAA y\x81\x52"},
        {'j', {"x", "y"}, "\x81\x6Bx\x81\x43 y\x81\x6C"},
        {'z', {"x", "y"}, "xy"},
        {'e', {}, ""},
    };
    for (const auto& [target, items, text] : cases)
        EXPECT_EQ(chloro_text(items, target), text) << target;
}

// The index must answer as a walk along the chain does: the first node of a label, also where
// labels share a filter place, one comes twice, or a label of that place is absent.
TEST(GenerationChainIndex, FindsTheFirstNodeOfEachLabelAsAWalkDoes)
{
    std::vector<symbol_id> same_place; // labels of one filter place
    for (symbol_id l = 1; same_place.size() < 3; ++l)
        if (label_filter_place(l) == label_filter_place(1))
            same_place.push_back(l);
    symbol_id other = 2;
    while (label_filter_place(other) == label_filter_place(1))
        ++other;
    const symbol_id a = same_place[0], b = same_place[1], absent = same_place[2];
    const std::vector<std::vector<symbol_id>> chains = {
        {}, {a}, {a, b}, {b, a}, {other, b, other, a, b}, {a, other, a, b, a},
    };
    for (const auto& labels : chains) {
        std::vector<LVNODE> nodes(labels.size());
        for (size_t i = 0; i < nodes.size(); ++i) {
            nodes[i].label = labels[i];
            nodes[i].lvlink = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
        }
        LVNODE* chain = nodes.empty() ? nullptr : nodes.data();
        const ChainIndex index(chain);
        for (symbol_id l : {a, b, other, absent, symbol_id(0)}) {
            EXPECT_EQ(index.find(l), lv_find(chain, l)) << labels.size() << " nodes, label " << l;
            EXPECT_TRUE(!lv_find(chain, l) || index.may_hold(l)) << l;
        }
    }
}

class Output : public GenTest
{
};

TEST_F(Output, DefaultOrderSuffixesAndCapital)
{
    EXPECT_EQ(
        generate("[FS: [FORM: \"read\", TENSE: PRES, NUM: SG, SUBJ: [FORM: \"boy\", NUM: SG, DET: [FORM: "
                 "\"the\"]], OBJ: [FORM: \"book\", NUM: PL], END: [FORM: \".\"]]]"),
        "The boy reads books.");
}

TEST_F(Output, SharedStructureIsWrittenOnceThenAsItsUfoText)
{
    EXPECT_EQ(generate("[FS: [FORM: \"read\", SUBJ: #1=[FORM: \"boy\", UFO: \"himself\"], OBJ: #1]]"),
              "Boy read himself");
    EXPECT_EQ(generate("[FS: [FORM: \"read\", SUBJ: #1=[FORM: \"boy\"], OBJ: #1]]"), "Boy read");
}

TEST_F(Output, ChloroIsGluedToThePreviousTokenOnlyWithTheOutputFlag)
{
    const std::string s = "[FS: [FORM: \"hakim\", CHLORO: <\"doctor\" \"sage\">, END: [FORM: \".\"]]]";
    run_settings().output_flag = 0;
    EXPECT_EQ(generate(s), "Hakim.");
    run_settings().output_flag = 1;
    EXPECT_EQ(generate(s), "Hakim(doctor, sage).");
    run_settings().output_flag = 0;
}

TEST_F(Output, GraftRuleOrdersANodeAndAHeadedRuleSilencesIt)
{
    const std::string q =
        "[FS: [FORM: \"read\", GRAFT: {{QUESTION}}, AUX: [FORM: \"do\", TENSE: PRES, NUM: SG, "
        "PERS: P3], NEG: [FORM: \"not\"], SUBJ: [FORM: \"boy\", DET: [FORM: \"the\"]], "
        "OBJ: [FORM: \"book\"], END: [FORM: \"?\"]]]";
    EXPECT_EQ(generate(rules(q, "QUESTION")), "Does the boy not read book?");
    // Without the rule the control order holds.
    std::string plain = q;
    plain.replace(plain.find("GRAFT: {{QUESTION}}, "), std::string("GRAFT: {{QUESTION}}, ").size(), "");
    EXPECT_EQ(generate(plain), "The boy does not read book?");
    EXPECT_EQ(generate(rules("[FS: [FORM: \"read\", OBJ: [FORM: \"book\", GRAFT: {{HEADED}}]]]", "HEADED")),
              "Read");
}

// A ruled node inside a default-ordered one, and a default-ordered sibling after it: each node
// keeps its own order while the nodes below it are written.
TEST_F(Output, NestedNodesKeepTheirOwnOrders)
{
    const std::string s =
        "[FS: [FORM: \"say\", OBJ: [FORM: \"read\", GRAFT: {{QUESTION}}, AUX: [FORM: \"do\", TENSE: PRES, "
        "NUM: SG, PERS: P3], SUBJ: [FORM: \"boy\", DET: [FORM: \"the\"]], OBJ: [FORM: \"book\"]], "
        "SUBJ: [FORM: \"man\", DET: [FORM: \"a\"]], END: [FORM: \"?\"]]]";
    EXPECT_EQ(generate(rules(s, "QUESTION")), "A man say does the boy read book?");
}

// The control order, not the order of the structure's own labels, places each part; a part that
// is deleted or absent is passed over and the next ones keep their places.
TEST_F(Output, PartsFollowTheOrderWhateverTheStructuresOwnOrder)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[END: [FORM: \".\"], OBJ: [FORM: \"book\"], FORM: \"read\", SUBJ: [FORM: \"boy\"]]",
         "Boy read book."},
        {"[END: [FORM: \".\"], OBJ: DELETE, FORM: \"read\", SUBJ: [FORM: \"boy\"]]", "Boy read."},
        {"[OBJ: [FORM: \"book\"], SUBJ: DELETE, FORM: \"read\"]", "Read book"},
        {"[OBJ: [END: [FORM: \"x\"], FORM: \"book\"], FORM: \"read\"]", "Read book x"},
    };
    for (const auto& [fs, text] : cases)
        EXPECT_EQ(generate("[FS: " + fs + "]"), text) << fs;
}

// The walk keeps its lists from sentence to sentence for their room, never for what they held:
// each sentence is written in its own control order.
TEST_F(Output, EachSentenceTakesItsOwnControlOrder)
{
    struct Case {
        const char* control; // null: the dictionary's
        const char* text;
    };
    const std::vector<Case> cases = {
        {nullptr, "Boy read book"},
        {"[GRAFT: {SUBJ OBJ SARPFORM}]", "Boy book read"},
        {"[GRAFT: {OBJ SARPFORM SUBJ}]", "Book read boy"},
        {"[GRAFT: {SARPFORM OBJ}]", "Read book"},
        {"[GRAFT: {SARPFORM}]", "Read"},
        {nullptr, "Boy read book"},
    };
    for (const Case& c : cases) {
        load("[FS: [FORM: \"read\", SUBJ: [FORM: \"boy\"], OBJ: [FORM: \"book\"]]]");
        generation_surface_forms(gen_);
        if (c.control)
            test_chart().control_dag = parse_dag(c.control);
        EXPECT_EQ(emit_text(gen_), c.text) << (c.control ? c.control : "the dictionary's order");
    }
}

TEST_F(Output, FragmentListIsWrittenInOrder)
{
    EXPECT_EQ(generate("[FS: <[FORM: \"old\"] [FORM: \"book\", NUM: PL] [FORM: \".\"]>]"), "Very old books.");
}

// A sentence in quote marks, double or single, starts with a capital and holds the stop that ends
// the whole; an apostrophe in or after a word is no quote mark.
TEST_F(Output, QuotedSentencesTakeACapitalAndHoldTheirStop)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<[FORM: \"\\\"\"] [FORM: \"he\"] [FORM: \"went\"] [FORM: \"\\\"\"] [FORM: \".\"]>", "\"He went.\""},
        {"<[FORM: \"'\"] [FORM: \"he\"] [FORM: \"went\"] [FORM: \"'\"] [FORM: \".\"]>", "'He went.'"},
        {"<[FORM: \"she\"] [FORM: \"said\"] [FORM: \":\"] [FORM: \"'\"] [FORM: \"go\"] [FORM: \"'\"] "
         "[FORM: \"!\"]>",
         "She said: 'Go!'"},
        {"<[FORM: \"she\"] [FORM: \"said\"] [FORM: \"'\"] [FORM: \"go\"] [FORM: \"'\"] [FORM: \"to\"] "
         "[FORM: \"me\"] [FORM: \".\"]>",
         "She said 'go' to me."},
        {"<[FORM: \"I\"] [FORM: \"don't\"] [FORM: \"see\"] [FORM: \"the\"] [FORM: \"boys'\"] [FORM: \".\"]>",
         "I don't see the boys'."},
    };
    for (const auto& [fs, text] : cases)
        EXPECT_EQ(generate("[FS: " + fs + "]"), text) << fs;
}

TEST_F(Output, TiltStringStandsForItsNode)
{
    EXPECT_EQ(generate("[FS: [FORM: \"read\", OBJ: [TILT: \"a verbatim text\", FORM: \"book\"]]]"),
              "Read a verbatim text");
}

// A sentence far past any 16-bit size comes out whole.
TEST_F(Output, VeryLongSentenceIsNotCut)
{
    std::string word(400, 'w');
    std::string list = "<";
    for (int i = 0; i < 200; ++i)
        list += "[FORM: \"" + word + "\"] ";
    list += ">";
    std::string text = generate("[FS: " + list + "]");
    ASSERT_EQ(text.size(), 200u * 401u - 1u);
    EXPECT_EQ(text.substr(0, 3), "Www");
    EXPECT_EQ(text.substr(text.size() - 401), " " + word);
}

TEST_F(Output, NothingWithoutFs)
{
    EXPECT_EQ(generate("[CAT: V, OBJ: [FORM: \"book\"]]"), "");
}

} // namespace
