// The sentence parse: read a sentence through the segmenter, seed the chart with its words and
// the grammar's first predictions, run the passes, and leave the whole-sentence edges on the
// agenda.
#include "engine/grammar/chart/driver.h"

#include <cstring>
#include <string>

#include "engine/grammar/chart/chart.h"
#include "engine/grammar/chart/chart_builtins.h"
#include "engine/grammar/chart/tables.h"
#include "engine/grammar/dag/symbols.h"
#include "engine/grammar/rules/Func_tab.h"
#include "engine/shell/main/chartarr.h"
#include "engine/shell/main/shell.h"
#include "engine/shell/segment/segment.h"
#include "engine/shell/segment/vocab.h"

namespace
{

// Counts agenda entries at priority 0 after each sentence's passes, adding up over sentences until
// complete_parse_count_reset clears it.
int perfect_parses = 0;
bool generation_done = false; // the generation pass of the current sentence has run

const char* position_text(int p)
{
    // The first entry spanning exactly position p wins; null when only longer entries cover p.
    for (const SEGLEX& e : seg_lexicon)
        if (e.first == p && e.last == p)
            return e.text;
    return nullptr;
}

uint32_t pred_symbol(int target)
{
    // A nonzero target selects the target language's start symbol, otherwise the source's.
    return target ? target_start_symbol : source_start_symbol;
}

void topdown_reset_all()
{
    topdown_reset(0);
}

int parse_count()
{
    return perfect_parses;
}

void parse_count_reset()
{
    perfect_parses = 0;
}

} // namespace

void seed_words(int n)
{
    stats_collect(n, position_text);
    chart_begin_words(n);
    vocab_init(n);
    lexical_readings = 0;
    // Each segmenter entry becomes a lexical edge over its span, with the word-form cache cleared
    // after every entry.
    for (const SEGLEX& e : seg_lexicon) {
        lexical_seed(e.rec, e.first, e.last, e.text);
        word_form_cache_clear();
    }
    // The prediction index needs all words seeded; the segmenter lexicon is released only after
    // pass 1 has run.
    build_prediction_index();
    pass_number = 1;
    run_pass();
    seg_lexicon_release();
}

#include <cstdio>
uint16_t chart_parse_sentence(uint16_t units, uint16_t tens)
{
    if (vocab_flag) // vocabulary search reads words only
        return segment_parse_sentence(units, tens);
    // Chartinit runs at the units level, the generation check and sentence read at the tens level,
    // and seeding and passes at units again.
    debug_level = units;
    Chartinit();
    debug_level = tens;
    // Generation mode returns 1 once and then kEndOfInput; only a sentence read in the other mode
    // clears the flag.
    if (generation_mode) { // the target sentence is made by generation, not by chart passes
        if (generation_done)
            return kEndOfInput;
        generation_done = true;
        return 1;
    }
    uint16_t n = seg_get_sentence();
    if (n == 0xFFFF)
        return kEndOfInput;
    generation_done = false;
    ++sentence_counter;
    debug_level = units;
    seed_words(n);
    // Top-down rules start at position 1 in direction 1, otherwise at minus the length: n = 5
    // gives -5.
    if (topdown_rule_dag)
        apply_rule_list_at(direction == 1 ? 1 : -int(n), topdown_rule_dag, 0);
    // At most ten passes; the first iteration always runs, and from pass 2 the loop stops once
    // agenda_pending reports work.
    for (int pass = 1; pass <= 10; ++pass) {
        if (pass >= 2 && agenda_pending())
            break;
        pass_number = uint16_t(pass);
        run_pass();
    }
    for (int i = 0; i < agenda_count; ++i)
        if (agenda[i].priority == 0)
            ++perfect_parses;
    if (debug_level_at(3))
        write_output_fmt("\n%s", chart_text().c_str());
    return 1;
}

int best_parse()
{
    // Example: entries (edge 4, priority 2, score 10), (edge 7, priority 2, score 15) and (edge 9,
    // priority 3) give 7; entries without a complete edge are skipped.
    int best = 0;
    unsigned best_priority = 256;
    for (int i = 0; i < agenda_count; ++i) {
        const AgendaEntry& a = agenda[i];
        const complete_edge* c = cedge(a.edge);
        if (!c)
            continue;
        if (a.priority < best_priority ||
            (best && a.priority == best_priority && c->score > cedge(uint16_t(best))->score)) {
            best = a.edge;
            best_priority = a.priority;
        }
    }
    return best;
}

void chart_install()
{
    // Layouts, rule functions and built-ins are set up before the callbacks are wired, and the
    // parse entry point is installed last.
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
    parse_sentence_install(chart_parse_sentence);
}
