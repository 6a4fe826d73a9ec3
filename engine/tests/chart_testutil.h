// Shared set-up of the chart tests: a dictionary written by dictasm from a grammar source, opened
// for one sentence, and a parse of a list of words without the segmenter.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/chart/chart.h"
#include "engine/chart/chart_builtins.h"
#include "engine/chart/tables.h"
#include "engine/dag/symbols.h"
#include "engine/rules/Func_tab.h"
#include "engine/rules/interp.h"
#include "engine/chart/chartarr.h"
#include "engine/base/failure.h"
#include "engine/base/messages.h"
#include "engine/base/settings.h"
#include "engine/base/stats.h"
#include "engine/dag/dagstore.h"
#include "engine/memory/memprims.h"
#include "engine/base/release_hooks.h"
#include "engine/store/dict.h"
#include "engine/tests/store_testutil.h"
#include "tools/dictasm.h"
#include "engine/tests/wiring_env.h"

namespace charttest
{

// The labels and atoms the engine looks up itself.
inline const char* base_symbols()
{
    return "eS core PRED\n"
           "0S core ANY\n0S core OPT\n0S core NONE\n0S core DELETE\n0S core FS\n0S core CAT\n"
           "0S core RULES\n0S core MRULES\n0S core SMRULES\n0S core TFORM\n0S core SENSE\n"
           "0S core NOSENSE\n0S core TNOD\n0S core TCND\n0S core SPRE\n0S core SPOST\n"
           "0S core ACTFORM\n0S core ALTFORM\n0S core FE\n";
}

} // namespace charttest

class ChartTest : public StoreDir
{
  protected:
    std::string dict_;
    void TearDown() override
    {
        FREHPS(test_chart().dag->arena, 0, 1);
        test_chart().dict = &dictionary(); // a test may have handed the parser its own
        if (dict_is_open())
            dclose();
        run_settings().option_word = 0;
        run_settings().pedantic_level = 0;
        run_settings().run_mode = 'P';
        run_settings().tables_enabled = 1;
        run_settings().subject_categories = "A";
        StoreDir::TearDown();
    }
    // Closes the open dictionary, if any, and opens one written anew under `name`, in mode P.
    void reopen(const std::string& source, const char* name)
    {
        if (dict_is_open())
            dclose();
        open(source, 'P', 0, name);
    }
    // Writes the dictionary (`name`: one not yet written in the test) and starts a sentence over it.
    void open(const std::string& source, char mode = 'P', uint16_t options = 0, const char* name = "gram")
    {
        DictasmResult r = dictasm_build(charttest::base_symbols() + source, dir_, name);
        ASSERT_TRUE(r.ok) << r.error;
        dict_ = dictasm_dict_path(dir_, name);
        std::vector<char> n(dict_.begin(), dict_.end());
        n.push_back(0);
        ASSERT_NE(dinit(n.data(), "r", 1), 0);
        // Cached records hold decoded forms in the arena: they go when it is emptied.
        release_hook_register(ReleaseStep::FrehpsCacheClear, dcache_clear);
        run_settings().run_mode = uint16_t(mode);
        run_settings().source_letter = run_settings().target_letter = 'e';
        run_settings().word_dictyp = make_dictyp('e', 'W');
        run_settings().generation_mode = 0;
        run_settings().vocab_flag = 0;
        run_settings().tables_enabled = 1;
        run_settings().option_word = options;
        FREHPS(test_chart().dag->arena, 0, 1);
        init_label_ids_for(dictionary(), mode, 'e', 'e');
        run_settings().start_symbol = source_start_symbol;
        test_rules().descent_mode = 1;
        func_tab_init();
        chart_builtins_install();
        Chartinit(test_chart());
    }
    // Seeds the words (positions 1..n) and runs the passes up to `passes`.
    void parse(const std::vector<std::string>& words, int passes = 10)
    {
        chart_begin_words(test_chart(), int(words.size()));
        for (size_t i = 0; i < words.size(); ++i) {
            DICTREC* rec = HREADKEY(run_settings().word_dictyp, words[i].c_str(), 0);
            ASSERT_NE(rec, nullptr) << words[i];
            lexical_seed(test_chart(), rec, int(i + 1), int(i + 1), words[i].c_str());
        }
        build_prediction_index(test_chart());
        for (int p = 1; p <= passes; ++p) {
            test_chart().pass_number = uint16_t(p);
            run_pass(test_chart());
        }
    }
    symbol_id sym(const char* name) { return label_id(dictionary(), name); }
    // The edges of a category, as printed.
    std::vector<std::string> edges_of(const char* category)
    {
        std::vector<std::string> out;
        for (uint16_t e = 1; e < complete_edge_count(test_chart()); ++e)
            if (cedge(test_chart(), e)->category == sym(category))
                out.push_back(complete_edge_text(test_chart(), e));
        return out;
    }
};
