// The sentence parse: read a sentence through the segmenter, seed the chart with its words and
// the grammar's first predictions, run the passes, and leave the whole-sentence edges on the
// agenda.
#include "engine/chart/driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/chart/chart.h"
#include "engine/chart/idiom.h"
#include "engine/dag/dagorder.h"
#include "engine/chart/tables.h"
#include "engine/dag/symbols.h"
#include "engine/rules/builtins.h"
#include "engine/chart/chartarr.h"
#include "engine/base/conutil.h"
#include "engine/base/failure.h"
#include "engine/base/messages.h"
#include "engine/base/settings.h"
#include "engine/base/stats.h"
#include "engine/base/stageclock.h"
#include "engine/segment/segment.h"
#include "engine/segment/vocab.h"
#include "platform/console.h"
#include "platform/files.h"

// Order: statistics, the discourse turn, chart words, vocabulary, then one lexical seed per
// segment-lexicon entry, with the word-form cache cleared after each seed. The word list is
// indexed by position 1..n, so slot 0 and positions with no text stay empty. Idioms and the
// prediction index come before the first pass, and the segment lexicon is released only after it.
void seed_words(ChartState& cs, SegmentState& ss, int n)
{
    stats_collect(n, seg_position_text, &ss);
    discourse_turn_over(chart_rules(cs));
    chart_begin_words(cs, n);
    vocab_init(ss, n);
    cs.lexical_readings = 0;
    for (const SEGLEX& e : ss.seg_lexicon) {
        lexical_seed(cs, e.rec, e.first, e.last, e.text);
        word_form_cache_clear();
    }
    std::vector<std::string> words(size_t(n + 1));
    for (int p = 1; p <= n; ++p)
        if (const char* t = seg_position_text(&ss, p))
            words[size_t(p)] = t;
    recognize_idioms(cs, words);
    build_prediction_index(cs);
    cs.pass_number = 1;
    run_pass(cs);
    seg_lexicon_release(ss);
}

// Resumes at `cursor` and returns the next edge whose priority is 0, or 0 when none is left. A
// negative cursor starts from the beginning.
int next_perfect_parse(const ChartState& cs, int& cursor)
{
    if (cursor < 0)
        cursor = 0;
    while (cursor < cs.agenda_count) {
        const AgendaEntry& a = cs.agenda[cursor++];
        if (a.priority == 0)
            return a.edge;
    }
    return 0;
}

namespace
{
// With the statistics switch, the perfect parses follow the sentence's words in "stats.prn".
void perfect_parses_note(ChartState& cs)
{
    // Perfect parses are counted even without the statistics switch. With it, a line of
    // "(derivation,edge) " pairs is appended to the file.
    int cursor = 0;
    std::string line;
    while (int e = next_perfect_parse(cs, cursor)) {
        ++cs.perfect_parse_count;
        const complete_edge* c = cedge(cs, uint16_t(e));
        line += "(" + std::to_string(c ? c->derivation : 0) + "," + std::to_string(e) + ") ";
    }
    if (!(run_settings().switch_mask & SW_STATS))
        return;
    if (FILE* f = std::fopen("stats.prn", "ab")) {
        line += '\n';
        plat::text_mode_fwrite(line.data(), line.size(), f);
        std::fclose(f);
    }
}
} // namespace

// Chartinit runs at the `units` debug level, segmentation at `tens`, and the seeding and passes at
// `units` again. In generation mode, calls alternate between giving 1 and kNoMoreSentences, and no
// chart work is done.
uint16_t chart_parse_sentence(ChartState& cs, SegmentState& ss, uint16_t units, uint16_t tens)
{
    run_settings().debug_level = units;
    Chartinit(cs);
    run_settings().debug_level = tens;
    if (run_settings().generation_mode) { // the target sentence is made by generation, not by chart passes
        if (cs.generation_done)
            return kNoMoreSentences;
        cs.generation_done = true;
        return 1;
    }
    uint16_t n;
    {
        StageClock clock(Stage::Segmentation);
        n = seg_get_sentence(ss);
    }
    // 0xFFFF from the segmenter means there are no more sentences.
    if (n == 0xFFFF)
        return kNoMoreSentences;
    cs.generation_done = false;
    ++run_settings().sentence_counter;
    cs.chart_word_total += long(n) - 2;
    run_settings().debug_level = units;
    seed_words(cs, ss, n);
    if (cs.topdown_rule_dag)
        apply_rule_list_at(cs, run_settings().direction == 1 ? 1 : -int(n), cs.topdown_rule_dag, 0);
    // At most 10 passes. From pass 2 on, the loop stops as soon as the agenda holds an entry with
    // a priority below 3.
    for (int pass = 1; pass <= 10; ++pass) {
        if (pass >= 2 && agenda_pending(cs))
            break;
        cs.pass_number = uint16_t(pass);
        run_pass(cs);
    }
    // A parse found outside a pass still has its conditions to meet.
    while (rtcond_pending(cs))
        rtcond_step(cs);
    perfect_parses_note(cs);
    if (debug_level_at(3))
        write_output_fmt("\n%s", chart_text(cs).c_str());
    return 1;
}

// The lowest priority wins, and a tie goes to the higher score. Example: edge 5 (priority 2, score
// 10) against edge 7 (priority 2, score 12) gives 7. Priorities of 256 and above are never chosen.
// At debug levels 2 to 7, with more than one entry and a terminal, the user may type another edge
// number.
int best_parse(const ChartState& cs)
{
    int best = 0;
    unsigned best_priority = 256;
    for (int i = 0; i < cs.agenda_count; ++i) {
        const AgendaEntry& a = cs.agenda[i];
        const complete_edge* c = cedge(cs, a.edge);
        if (!c)
            continue;
        if (a.priority < best_priority ||
            (best && a.priority == best_priority && c->score > cedge(cs, uint16_t(best))->score)) {
            best = a.edge;
            best_priority = a.priority;
        }
    }
    if (best && cs.agenda_count > 1 && !(run_settings().option_word & OPT_STRUCT_MENU) &&
        run_settings().debug_level >= 2 && run_settings().debug_level <= 7 &&
        (debug_terminal_mode() == 2 || plat::stdin_is_terminal())) {
        con_clear_line_at(24, 1);
        con_goto(24, 1);
        plat::console_printf(" Selected complete edge is %d", best);
        debug_stop();
        con_clear_line_at(24, 1);
        con_goto(24, 1);
        plat::console_printf(" Please Input complete edge : %d", best);
        char line[256] = {0};
        // An empty or closed input keeps the selected edge.
        if (con_scanf("%255s", line) > 0 && line[0]) {
            // At most 9 characters are read as a number, and text that is not a number gives 0.
            line[9] = 0;
            best = std::atoi(line);
        }
    }
    return best;
}

// Gives PRIORITY_UNORDERED when the DAG's elements cannot be ordered, and frees the ordered
// elements after use.
uint16_t parse_priority(const ChartState& cs, DHNODE* dag)
{
    DagElement** elements = nullptr;
    uint16_t count = 0;
    if (!order_dag_elements(*cs.dag, dag, elements, count))
        return PRIORITY_UNORDERED;
    uint16_t priority = parse_priority_ordered(cs, dag, elements, count);
    dag_elements_free(elements, count);
    return priority;
}

// Looks at elements 2 to count. Each non-negative label named under the start symbol needs a child
// with that label whose element has a form, otherwise PRIORITY_MISSING_FORM is set. A child whose
// label matches a result label, compared by magnitude, but is not named sets
// PRIORITY_UNWANTED_ROLE, and an open element sets PRIORITY_OPEN_VALUE. The bits are OR'd
// together, so 0 is a perfect parse.
uint16_t parse_priority_ordered(const ChartState& cs, DHNODE* dag, DagElement* const* elements,
                                uint16_t count)
{
    uint16_t priority = 0;
    // A label that is negative as a signed value is compared by its negation, so -7 and 7 match.
    auto magnitude = [](symbol_id a) { return int32_t(a) < 0 ? 0u - a : a; };
    const std::vector<symbol_id>& results = cs.control_lists.result_labels;
    for (uint16_t k = 2; k <= count; ++k) {
        DagElement* el = elements[k];
        std::vector<symbol_id> wanted;
        if (LVNODE* p = lv_find(el->key, run_settings().start_symbol))
            value_atoms(dag_seen_value(*cs.dag, dag, p->updptr), wanted);
        for (symbol_id a : wanted) {
            if (int32_t(a) < 0)
                continue;
            bool formed = false;
            for (DagLink* c = el->children; c && !formed; c = c->next)
                if (c->label == a) {
                    LVNODE* f = lv_find(elements[c->index]->key, fixed_label(FL_FORM));
                    formed = f && dag_seen_value(*cs.dag, dag, f->updptr);
                }
            if (!formed)
                priority |= PRIORITY_MISSING_FORM;
        }
        for (DagLink* c = el->children; c; c = c->next) {
            bool result = false, listed = false;
            for (symbol_id r : results)
                result |= magnitude(r) == magnitude(c->label);
            for (symbol_id a : wanted)
                listed |= magnitude(a) == magnitude(c->label);
            if (result && !listed)
                priority |= PRIORITY_UNWANTED_ROLE;
        }
        if (el->open)
            priority |= PRIORITY_OPEN_VALUE;
    }
    return priority;
}
