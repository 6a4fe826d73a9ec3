#include "engine/shell/main/chart_stage.h"

#include "engine/grammar/chart/chart.h"
#include "engine/grammar/chart/chart_builtins.h"
#include "engine/grammar/chart/driver.h"
#include "engine/grammar/dag/symbols.h"
#include "engine/grammar/morph/strprog.h"
#include "engine/grammar/rules/Func_tab.h"
#include "engine/shell/base/messages.h"
#include "engine/shell/base/settings.h"
#include "engine/shell/store/dict.h"

namespace
{

class ChartStage final : public Parser
{
  public:
    explicit ChartStage(Segmenter& segmenter) : segmenter_(segmenter)
    {
        chart_layouts_register();
        func_tab_init();
        chart_builtins_install();
        trace_symbol_namer_set(symbol_name);
    }
    const char* name() const override { return "chart parser"; }
    void init_label_ids() override { ::init_label_ids(); }
    void string_patterns_clear() override { strprog::mstr_table_clear(); }
    uint32_t pred_symbol(int target) override { return target ? target_start_symbol : source_start_symbol; }
    void topdown_reset() override { ::topdown_reset(0); }
    void rules_down_load() override {} // the tables are read per sentence
    void string_patterns_free() override { strprog::mstr_table_free(); }

    uint16_t parse_sentence(uint16_t units, uint16_t tens) override
    {
        if (!generation_mode && (vocab_flag || !segmented()))
            return segmenter_.read_sentence(); // words only, or no sentence tables to seed from
        uint16_t r = chart_parse_sentence(units, tens);
        return r == kNoMoreSentences ? kEndOfInput : r;
    }
    int choose_parse() override { return best_parse(); }
    void guide_word_uses(int) override {}
    int complete_parse_count() override { return perfect_parse_count; }
    void complete_parse_count_reset() override { perfect_parse_count = 0; }
    int word_readings() override { return lexical_readings; }

  private:
    // The segmenter reads sentences only from a dictionary with its language's sentence tables;
    // without them it reads one line per sentence and there are no words to seed.
    bool segmented()
    {
        if (!checked_) {
            checked_ = true;
            segmented_ = HREADKEY(make_dictyp(dictyp_lang(word_dictyp), 'X'), "BOS", 2) != nullptr;
        }
        return segmented_;
    }
    Segmenter& segmenter_;
    bool checked_ = false;
    bool segmented_ = false;
};

} // namespace

Parser& chart_stage(Segmenter& segmenter)
{
    static ChartStage stage(segmenter);
    return stage;
}
