// Word choice through whole transfers: subject priority, match rules, DELETE, the memo, the
// preference model and the word trace.
#include <string>
#include <vector>

#include "engine/tests/transfer_testutil.h"
#include "engine/tests/wiring_env.h"

namespace
{

// Builds a small dictionary whose entries all call word_choice from FIRE, then transfers one-word
// sentences and checks which target form lands at the subject. The cases cover ranking by subject
// categories, MATCH and FIRE rules named in SMOKEY sets, DELETE, the memo of earlier choices, the
// hbias model lines, extra features carried by a form, and the word trace file. The fixture's
// choose() builds a two-node tree, transfers it, prints the root and strips the wrapper. It then
// clears the cache and frees the arena, so each call starts afresh. Tests that loop over settings
// call word_choice_reset_run before each case.
const std::string kChoose = "code((call word_choice (p a) (v FORM)))";

// Gives the word key a FIRE that runs kChoose and a WORT list holding the given alternatives, so
// every test word goes through word_choice.
std::string entry(const std::string& key, const std::string& wort)
{
    return "ye core " + key + " xdag:[FIRE: " + kChoose + ", WORT: <" + wort + ">]\n";
}

std::string choice_dictionary()
{
    // The 0X lines are rules that alternatives name with rid() in SMOKEY. Each test word also gets
    // a yW line with CAT: N. The yZ lines give hbias data for the source accha and its targets up
    // and down.
    return xfer_symbols({"X", "Y", "GONE"}) +
           "0X core NOPE xdag:[MATCH: code((call in_generation))]\n"
           "0X core YES xdag:[MATCH: code((call always_true))]\n"
           "0X core BARE xdag:[FIRE: code((call always_true))]\n"
           "0X core ATOM xdag:[MATCH: X]\n"
           "0X core SELF xdag:[FIRE: code((and (call clear_choice_flag) "
           "(call set_feature (p a) (v FORM) (v \"ruled\"))))]\n"
           "0X core BROKEN xdag:[FIRE: code((call set_feature (p a)))]\n"
           "0X core SECOND xdag:[FIRE: code((call set_choice_number (v ^2)))]\n"
           "0X core RECHOOSE-FORM xdag:[FIRE: code((call rechoose_word (p a) (v FORM)))]\n"
           "0X core RECHOOSE-GONE xdag:[FIRE: code((call rechoose_word (p a) (v GONE)))]\n"
           "0X core RECHOOSE-NOSENSE xdag:[FIRE: code((call rechoose_word (p a) (v NOSENSE)))]\n" +
           [] {
               std::string w;
               for (const char* k : {"kinara", "tie", "nope", "atom", "self", "broken", "bare", "memo",
                                     "accha", "forms", "two", "long", "rang", "dus", "nau"})
                   w += std::string("yW core ") + k + " dag:[CAT: N]\n";
               return w;
           }() +
           entry("kinara", "[FORM: \"shore\", TECH: SPORT] [FORM: \"edge\", TECH: MED] [FORM: \"verge\"]") +
           entry("tie", "[FORM: \"first\", TECH: {LAW MED}] [FORM: \"second\", TECH: MED]") +
           entry("nope", "[FORM: \"refused\", SMOKEY: {= rid(0X:NOPE)}] [FORM: \"taken\"]") +
           entry("atom", "[FORM: \"refused\", SMOKEY: {= rid(0X:ATOM)}] [FORM: \"taken\"]") +
           entry("self", "[FORM: \"placed\", SMOKEY: {= rid(0X:NOPE) rid(0X:SELF)}]") +
           entry("broken", "[FORM: \"placed\", SMOKEY: {= rid(0X:BROKEN)}] [FORM: \"other\"]") +
           entry("bare", "[FORM: \"bare\", SMOKEY: {= rid(0X:BARE)}]") +
           entry("memo", "[X: Y] [FORM: \"law\", TECH: LAW] [FORM: \"med\", TECH: MED]") +
           entry("accha", "[FORM: \"down\"] [FORM: \"up\"]") +
           entry("forms", "[FORM: <\"one\" \"two\">, SMOKEY: {= rid(0X:SECOND)}]") +
           entry("two", "[FORM: <\"one\" \"two\">]") +
           entry("rang", "[FORM: \"red\", CHLORO: \"q\", SPARKEY: [NUM: PL]]") +
           entry("long", "[FORM: \"" + std::string(300, 'L') + "\"]") +
           // Ten alternatives, more than a call keeps at hand: the last ranks alone, or alone matches.
           [] {
               std::string dus, nau;
               // In dus, f1 to f9 carry TECH: LAW and f10 carries MED, so MED picks f10 while LAW
               // picks f1. In nau, f1 to f9 name NOPE, whose MATCH is false in these tests, and
               // f10 does not.
               for (int k = 1; k <= 10; ++k) {
                   const std::string form = "[FORM: \"f" + std::to_string(k) + "\", ";
                   dus += form + (k < 10 ? "TECH: LAW] " : "TECH: MED] ");
                   nau += form + (k < 10 ? "SMOKEY: {= rid(0X:NOPE)}] " : "X: Y] ");
               }
               return entry("dus", dus) + entry("nau", nau);
           }() +
           "yZ user e*HBIAS* hbias:model 7 0 0\n"
           "yZ user eyaccha hbias:source 7 1 -1\n"
           "yZ user eeup hbias:target 7 1 0 bias 0\n"
           "yZ user eedown hbias:target 7 0 1 bias 0\n";
}

class WordChoice : public XferTest
{
  protected:
    void SetUp() override
    {
        XferTest::SetUp();
        open_dict(choice_dictionary());
        // GENERAL is the default ranking. Tests that need another order assign subject_categories
        // before calling choose.
        run_settings().subject_categories = "GENERAL";
    }
    // Transfers a one-word sentence; the form placed (or what stayed) at the word.
    std::string choose(const std::string& word, const std::string& source = "\"src\"")
    {
        // #1 shares N1's FS with ROOT's SUBJ, so the form the transfer places at N1 shows up when
        // ROOT is printed.
        std::vector<DHNODE*> t =
            tree("[N1: [TFORM: {{" + word + "}}, FS: #1=[FORM: " + source + "]], ROOT: [FS: [SUBJ: #1]]]",
                 {"N1", "ROOT"});
        // Anything but exactly two nodes and one successful transfer yields this string, so the
        // EXPECT shows the failure instead of a stripped form.
        if (t.size() != 2 || transfer(t) != 1)
            return "no transfer";
        std::string s = show(t.back());
        // The text is already copied into s, so the cache and arena can be cleared before it is
        // parsed.
        dcache_clear();
        FREHPS(test_chart().dag->arena, 0, 0);
        const std::string head = "[FS: [SUBJ: [FORM: ";
        // If extra features come before FORM, as in PlacedFormBringsItsExtras, the head does not
        // match and the whole printout is returned.
        if (s.compare(0, head.size(), head) != 0)
            return s;
        // For "[FS: [SUBJ: [FORM: \"edge\"]]]" this drops the head and the three closing brackets,
        // leaving "\"edge\"". The next line strips the quotes to give edge. An unquoted value such
        // as DELETE comes back unchanged.
        s = s.substr(head.size(), s.size() - head.size() - 3);
        return s.size() >= 2 && s.front() == '"' ? s.substr(1, s.size() - 2) : s;
    }
};

// kinara offers shore (SPORT), edge (MED) and verge (no TECH). Categories rank in list order, so
// with "SPORT,MED" shore ranks first and wins. An unknown category such as A ranks nothing, so the
// first alternative is chosen.
TEST_F(WordChoice, SubjectCategoriesRankTheAlternatives)
{
    struct Case {
        const char* categories;
        const char* want;
    } cases[] = {
        {"MED", "edge"},          {"SPORT,MED", "shore"},
        {"MED,SPORT", "edge"},    {"LAW", "shore"}, // nothing ranks: the first alternative
        {"LAW,GENERAL", "verge"},                   // no TECH counts as GENERAL
        {"GENERAL,MED", "verge"}, {"A", "shore"},
    };
    for (const Case& c : cases) {
        // Reset is needed between cases, because the next test shows that GENERAL keeps a rank
        // from an earlier run.
        word_choice_reset_run(test_transfer());
        run_settings().subject_categories = c.categories;
        EXPECT_EQ(choose("kinara"), c.want) << c.categories;
    }
    run_settings().subject_categories = "MED";
    // first lists MED among LAW and MED, and second has MED, so both rank equally.
    EXPECT_EQ(choose("tie"), "first") << "equal priority: the earlier alternative";
}

// No reset happens between the two calls, so GENERAL keeps rank 2 from "LAW,GENERAL".
TEST_F(WordChoice, GeneralKeepsTheFirstPriorityItWasGiven)
{
    run_settings().subject_categories = "LAW,GENERAL";
    EXPECT_EQ(choose("kinara"), "verge");
    run_settings().subject_categories = "GENERAL,MED"; // GENERAL still ranks 2, as MED does: the earlier wins
    EXPECT_EQ(choose("kinara"), "edge");
}

TEST_F(WordChoice, EachTransferStructureFindsGeneralForItself)
{
    run_settings().subject_categories = "LAW,GENERAL";
    EXPECT_EQ(choose("kinara"), "verge");
    run_settings().subject_categories = "GENERAL,MED";
    // The new state shares the dag, dictionary, rules and chart but not the run state. It resolves
    // "GENERAL,MED" on its own, GENERAL ranks first, and verge wins.
    TransferState other;
    other.dag = test_chart().dag;
    other.dict = test_transfer().dict;
    other.rules = test_transfer().rules;
    other.chart = test_transfer().chart;
    std::vector<DHNODE*> t =
        tree("[N1: [TFORM: {{kinara}}, FS: #1=[FORM: \"src\"]], ROOT: [FS: [SUBJ: #1]]]", {"N1", "ROOT"});
    ASSERT_EQ(transfer_tree(other, t.data(), int(t.size())), 1);
    std::string s = show(t.back());
    EXPECT_NE(s.find("verge"), std::string::npos) << s;
}

// An alternative whose SMOKEY rule does not match is passed over for the next one. If no rule
// applies, the place keeps its source form.
TEST_F(WordChoice, MatchRulesDecideWhichAlternativesMayBeTaken)
{
    struct Case {
        const char* word;
        const char* want;
    } cases[] = {
        {"nope", "taken"}, // MATCH false
        {"atom", "taken"}, // MATCH not an expression: no match in the ordered search
        {"self", "ruled"}, // the rule placed the word itself and cleared apply
        {"broken", "src"}, // FIRE failed: the call fails, the place keeps its form
        {"bare", "bare"},  // a rule without MATCH matches
        {"two", "one"},    // a list of forms: the first
        {"forms", "two"},  // FIRE chose the second form of the list
    };
    for (const Case& c : cases)
        EXPECT_EQ(choose(c.word), c.want) << c.word;
}

TEST_F(WordChoice, AnyAlternativeOfALongListMayBeChosen)
{
    struct Case {
        const char* word;
        const char* categories;
        const char* want;
    } cases[] = {
        {"dus", "MED", "f10"},       {"dus", "LAW", "f1"},      {"dus", "SPORT", "f1"},
        {"dus", "SPORT,MED", "f10"}, {"nau", "GENERAL", "f10"}, {"nau", "LAW", "f1"},
    };
    for (const Case& c : cases) {
        word_choice_reset_run(test_transfer());
        run_settings().subject_categories = c.categories;
        EXPECT_EQ(choose(c.word), c.want) << c.word << " " << c.categories;
    }
}

TEST_F(WordChoice, DeletedSourceIsLeftAlone)
{
    // A source FORM of DELETE is not replaced. choose returns the unquoted value as it is.
    EXPECT_EQ(choose("kinara", "DELETE"), "DELETE");
}

// Choosing a word again needs a word: a deleted one counts as absent, in a pre-test (descent mode
// 0, which only asks) as in a body. A word that is there makes a pre-test true and stays as it was.
TEST_F(WordChoice, RechooseWordNeedsAWordThatIsThere)
{
    struct Case {
        const char* label;
        uint16_t mode;
        int truth;
    } const cases[] = {
        {"FORM", 0, 1}, {"GONE", 0, 0}, {"GONE", 1, 0}, {"NOSENSE", 0, 0}, // NOSENSE: absent
    };
    const std::string start = "[FORM: \"src\", GONE: DELETE]";
    for (const Case& c : cases) {
        DHNODE* d = parse_dag(start);
        symbol_id key = 0;
        // Looks up the 0X rule RECHOOSE-label and takes its FIRE expression to run directly
        // against the parsed dag.
        DHNODE* rule = expand_entry(
            *test_chart().dag, dictionary(),
            HREADKEY(make_dictyp('0', 'X'), ("RECHOOSE-" + std::string(c.label)).c_str(), 0), 1, 0, key);
        VALNODE* run = rule ? dag_path_value(*test_chart().dag, rule, {fixed_label(FL_FIRE)}) : nullptr;
        ASSERT_TRUE(d && run) << c.label;
        // The mode is put back to 1 right after the run, so later cases and tests see the usual
        // body mode.
        test_rules().descent_mode = c.mode;
        // truth starts at 2, which is neither answer, so the check proves that FERun wrote it.
        uintptr_t truth = 2;
        EXPECT_EQ(FERun(test_rules(), &truth, run, dagref_new(*test_chart().dag, d, nullptr),
                        dagref_new(*test_chart().dag, d, nullptr)),
                  RK_BOOLEAN)
            << c.label;
        test_rules().descent_mode = 1;
        EXPECT_EQ(int(truth), c.truth) << c.label << " mode " << c.mode;
        // No case changes the dag: mode 0 only asks, and GONE (DELETE) and NOSENSE count as
        // absent.
        EXPECT_EQ(show(d), start) << c.label;
        FREHPS(test_chart().dag->arena, 0, 0);
    }
}

TEST_F(WordChoice, MemoReplaysTheAlternativeItRemembered)
{
    choice_memo_create(test_transfer());
    run_settings().subject_categories = "MED";
    EXPECT_EQ(choose("memo"), "med");
    // One memo entry now maps memo to the alternative picked for med.
    ASSERT_EQ(choice_memo_count(test_transfer()), 1);
    // The list's first member has no FORM: the remembered number must still name "med".
    run_settings().subject_categories = "LAW";
    EXPECT_EQ(choose("memo"), "med");
    // kinara has no memo entry, and under LAW nothing ranks, so its first alternative comes back.
    EXPECT_EQ(choose("kinara"), "shore") << "another entry is chosen afresh";
}

TEST_F(WordChoice, MemoNumberBeyondTheListIsIgnored)
{
    choice_memo_create(test_transfer());
    // The keys are set by hand so that number 9, past the end of memo's list, is stored. They are
    // then cleared so choose fills them itself.
    test_transfer().transfer_memo_key1 = HFINDID(make_dictyp('y', 'e'), "memo", LEVEL_THREAD);
    test_transfer().transfer_memo_key2 = sym_NOSENSE();
    ASSERT_NE(test_transfer().transfer_memo_key1, 0u);
    choice_memo_store(test_transfer(), 9);
    test_transfer().transfer_memo_key1 = test_transfer().transfer_memo_key2 = 0;
    run_settings().subject_categories = "LAW";
    EXPECT_EQ(choose("memo"), "law");
    // Entry 0 now holds 1, the number choose stored when it picked law.
    EXPECT_EQ(choice_memo_choice(test_transfer(), 0), 1) << "the new choice replaces the stale one";
}

TEST_F(WordChoice, ModelPrefersTheWordTheContextFavours)
{
    // With the model on, the hbias lines for accha favour up over its first alternative.
    run_settings().option_word = OPT_HBIAS_MODEL;
    EXPECT_EQ(choose("accha"), "up");
    run_settings().option_word = OPT_HBIAS_MODE; // the flag alone: the menu's choice, here the first
    EXPECT_EQ(choose("accha"), "down");
}

TEST_F(WordChoice, PlacedFormBringsItsExtras)
{
    // NUM: PL from SPARKEY comes with the form either way. CHLORO appears only when output_flag is
    // 1.
    for (uint16_t flag : {0, 1}) {
        run_settings().output_flag = flag;
        std::vector<DHNODE*> t =
            tree("[N1: [TFORM: {{rang}}, FS: #1=[FORM: \"lal\"]], ROOT: [FS: [SUBJ: #1]]]", {"N1", "ROOT"});
        ASSERT_EQ(transfer(t), 1);
        EXPECT_EQ(show(t.back()), flag ? "[FS: [SUBJ: [NUM: PL, CHLORO: \"q\", FORM: \"red\"]]]"
                                       : "[FS: [SUBJ: [NUM: PL, FORM: \"red\"]]]");
        dcache_clear();
        FREHPS(test_chart().dag->arena, 0, 0);
    }
    // output_flag is put back so later tests print without CHLORO.
    run_settings().output_flag = 0;
}

TEST_F(WordChoice, TraceFileListsSourceAndTarget)
{
    run_settings().switch_mask = SW_WORD_TRACE;
    // The trace gets a header, then one source-to-target line for each sweep: bandh to first once,
    // then first to first five more times.
    EXPECT_EQ(choose("tie", "\"bandh\""), "first");
    // Every sweep runs the entry's expression again.
    std::string once = "\r\nSource and Target words :\r\n\r\n\r\nbandh\t\tfirst";
    for (int sweep = 1; sweep < 6; ++sweep)
        once += "\r\nfirst\t\tfirst";
    EXPECT_EQ(read_file(WORD_TRACE_FILE), once);
    EXPECT_EQ(choose("long", "\"x\""), std::string(300, 'L'));
    std::string text = read_file(WORD_TRACE_FILE);
    EXPECT_EQ(text.compare(0, once.size(), once), 0) << "later lines append";
    // The trace cuts the 300-character form to 255 characters, while choose still places all 300.
    EXPECT_NE(text.find("\r\nx\t\t" + std::string(255, 'L') + "\r\n"), std::string::npos);
    EXPECT_EQ(text.find(std::string(256, 'L')), std::string::npos);
}

} // namespace
