// The chart parser's place in the sentence loop: it reads each sentence through the segmenter,
// parses it, and answers the loop's questions about the parses found.
#include "engine/shell/main/chart_stage.h"

#include "engine/grammar/chart/chart.h"
#include "engine/grammar/chart/chart_builtins.h"
#include "engine/grammar/chart/driver.h"
#include "engine/grammar/dag/symbols.h"
#include "engine/grammar/rules/Func_tab.h"
#include "engine/shell/base/messages.h"
#include "engine/shell/base/settings.h"
#include "engine/shell/main/engine.h"

namespace
{

uint16_t parse(uint16_t units, uint16_t tens)
{
    if (vocab_flag) // vocabulary search reads words only
        return segment_parse_sentence(units, tens);
    uint16_t r = chart_parse_sentence(units, tens);
    return r == kNoMoreSentences ? kEndOfInput : r;
}

uint32_t pred_symbol(int target)
{
    return target ? target_start_symbol : source_start_symbol;
}

void topdown_reset_all()
{
    topdown_reset(0);
}

int parse_count()
{
    return perfect_parse_count;
}

void parse_count_reset()
{
    perfect_parse_count = 0;
}

} // namespace

void chart_install()
{
    chart_layouts_register();
    func_tab_init();
    chart_builtins_install();
    trace_symbol_namer_set(symbol_name);
    engine_steps.init_label_ids = init_label_ids;
    engine_steps.pred_symbol = pred_symbol;
    engine_steps.topdown_reset = topdown_reset_all;
    engine_steps.choose_parse = best_parse;
    engine_steps.complete_parse_count = parse_count;
    engine_steps.complete_parse_count_reset = parse_count_reset;
    parse_sentence_install(parse);
}
