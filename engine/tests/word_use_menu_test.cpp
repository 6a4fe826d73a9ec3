// Word choice asks the menu of a word's uses, driven by scripted keys: each use is an EXPLAIN text
// (a pair of lists gives one use per pair), and the form of the chosen use is placed.
#include <string>
#include <vector>

#include "engine/base/stats.h"
#include "engine/main/selection.h"
#include "engine/tests/shell_testutil.h"
#include "engine/tests/transfer_testutil.h"
#include "engine/tests/wiring_testutil.h"
#include "platform/console.h"

namespace
{

std::vector<std::string> prompts; // row 22 at each prompt

void snapshot()
{
    std::string row = plat::screen_row(22);
    row.erase(row.find_last_not_of(' ') + 1);
    prompts.push_back(row);
}

class WordUseMenu : public XferTest
{
  protected:
    void SetUp() override
    {
        XferTest::SetUp();
        open_dict(xfer_symbols() +
                  "yW core dhoop dag:[CAT: N]\n"
                  "ye core dhoop xdag:[FIRE: code((call word_choice (p a) (v FORM))), WORT: <"
                  "[FORM: \"sun\", EXPLAIN: \"the star\"] "
                  "[FORM: <\"sunshine\" \"sunlight\">, EXPLAIN: <\"light\" \"warmth\">] "
                  "[FORM: \"shade\"]>]\n");
        run_settings().subject_categories = "GENERAL";
        run_settings().option_word = OPT_HBIAS_MODE; // several eligible uses go to the menu
        sentence_words().words = nullptr;
        sentence_words().count = 0;
        plat::screen_reset();
        prompts.clear();
        rewire([](EngineWiring& w) {
            w.choice_menu = choose_use_menu;
            w.menu_prompt = snapshot;
        });
    }
    void TearDown() override
    {
        rewire_standard();
        menus_force_interactive(false);
        XferTest::TearDown();
    }
    // The form placed at the word after a transfer whose menu reads `keys`.
    std::string choose(const std::string& keys)
    {
        std::vector<DHNODE*> t = tree(
            "[N1: [TFORM: {{dhoop}}, FS: #1=[FORM: \"dhoop\"]], ROOT: [FS: [SUBJ: #1]]]", {"N1", "ROOT"});
        shelltest::StdinFeed feed(keys);
        shelltest::StdoutCapture out;
        if (transfer(t) != 1)
            return "no transfer";
        std::string s = show(t.back());
        FREHPS(test_chart().dag->arena, 0, 0);
        return s;
    }
};

} // namespace

TEST_F(WordUseMenu, TheChosenUsePlacesItsForm)
{
    menus_force_interactive(true);
    struct Case {
        const char* keys;
        const char* form;
    } const cases[] = {
        {"1\n", "\"sun\""},
        {"3\n", "\"sunlight\""}, // the second pair of the lists
        {"9\n2\n", "\"sunshine\""},
        {"0\n", "\"dhoop\""}, // leaving the menu chooses nothing
    };
    for (const Case& c : cases) {
        prompts.clear();
        EXPECT_EQ(choose(c.keys), std::string("[FS: [SUBJ: [FORM: ") + c.form + "]]]") << c.keys;
        ASSERT_FALSE(prompts.empty()) << c.keys;
        EXPECT_EQ(prompts[0], "Select the correct use of 'dhoop' (Enter #):");
    }
}

TEST_F(WordUseMenu, WithoutATerminalTheFirstUseIsTaken)
{
    menus_force_interactive(false);
    EXPECT_EQ(choose("2\n"), "[FS: [SUBJ: [FORM: \"sun\"]]]");
    EXPECT_TRUE(prompts.empty());
}
