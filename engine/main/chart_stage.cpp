// The chart parser's place in the sentence loop: it reads each sentence through the segmenter,
// parses it, and answers the loop's questions about the parses found.
#include "engine/main/chart_stage.h"

#include "engine/chart/chart.h"
#include "engine/chart/chart_builtins.h"
#include "engine/chart/driver.h"
#include "engine/chart/tables.h"
#include "engine/dag/symbols.h"
#include "engine/morph/strprog.h"
#include "engine/rules/Func_tab.h"
#include "engine/rules/interp.h"
#include "engine/base/messages.h"
#include "engine/base/settings.h"
#include "engine/base/wiring.h"
#include "engine/main/engine.h"
#include "engine/main/selection.h"
#include "engine/segment/segment.h"

namespace
{

class ChartParser final : public Parser
{
  public:
    explicit ChartParser(Segmenter& segmenter) : segmenter_(segmenter) {}
    const char* name() const override { return "chart parser"; }
    void attach(EngineRun& run) override
    {
        ss_ = &run.segment();
        cs_ = &run.chart();
    }
    void init_label_ids(Dictionary& dict) override
    {
        chart().dict = &dict;
        chart_rules(chart()).dict = &dict;
        ::init_label_ids(dict);
    }
    void string_patterns_clear() override { strprog::mstr_table_clear(); }
    uint32_t pred_symbol(int target) override { return target ? target_start_symbol : source_start_symbol; }
    void topdown_reset() override { ::topdown_reset(chart(), 0); }
    void rules_down_load() override {} // the parser tables are read per sentence by Chartinit
    void string_patterns_free() override { strprog::mstr_table_free(); }

    uint16_t parse_sentence(uint16_t units, uint16_t tens) override
    {
        if (run_settings().run_mode == 'S') { // the stored structure is the one sentence; no input is read
            if (stored_done_)
                return kEndOfInput;
            stored_done_ = true;
            if (run_settings().generation_mode)
                chart_parse_sentence(chart(), *ss_, units, tens);
            return 1;
        }
        // Lines without words go through the segmenter alone. Mode V seeds the chart too: a word
        // is listed when its own word rules read no word from it. A dictionary without word rules
        // (no reading can hold their label) would list nothing that way: the segmenter lists the
        // words only a word class covers instead.
        bool word_rules = fixed_label(FL_MRULES) != 0;
        if (!segmenter_.reads_words() || (run_settings().vocab_flag && !word_rules))
            return segmenter_.read_sentence();
        uint16_t r = chart_parse_sentence(chart(), *ss_, units, tens);
        return r == kNoMoreSentences ? kEndOfInput : r;
    }
    int choose_parse() override { return ::choose_parse(chart()); }
    void guide_word_uses(int edge) override { ::guide_word_uses(chart(), edge); }
    int complete_parse_count() override { return chart().perfect_parse_count; }
    void complete_parse_count_reset() override { chart().perfect_parse_count = 0; }
    int word_readings() override { return chart().lexical_readings; }

  private:
    Segmenter& segmenter_;
    SegmentState* ss_ = nullptr; // the run's, from attach
    ChartState* cs_ = nullptr;   // the run's, from attach

    ChartState& chart() { return *cs_; }
    bool stored_done_ = false;
};

// Slot 67: whether the sentence is being translated from its fragments.
int fallback_parse(RulesState&, uintptr_t* result, FunctionCall*, DAGREF*, DAGREF*)
{
    *result = fragment_result() ? 1 : 0;
    return RK_BOOLEAN;
}

} // namespace

int alphabet_map_lower(const char* text, std::string& out)
{
    ChartState* cs = run_chart();
    if (!cs || cs->control_lists.upper.empty())
        return seg_ascii_map_lower(text, out);
    return map_lower(cs->control_lists, text, out);
}

ChartState* run_chart()
{
    WiringContext* run = wiring().context;
    return run ? run->chart : nullptr;
}

void chart_install()
{
    func_tab_init();
    chart_builtins_install();
    builtin_install(builtin_slot("fallback_parse"), fallback_parse);
}

Parser& chart_parser(Segmenter& segmenter)
{
    static ChartParser parser(segmenter);
    return parser;
}
