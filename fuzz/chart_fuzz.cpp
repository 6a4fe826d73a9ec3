// Parser tables and word records from the dictionary: the bytes as each binary table view (every
// look-up over every key and column), as a stored word entry whose rule lists are fired from a
// lexical edge, and as a rule record whose state table drives an application.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/chart/chart.h"
#include "engine/chart/tables.h"
#include "engine/dag/expand.h"
#include "engine/dag/symbols.h"
#include "engine/rules/interp.h"
#include "engine/rules/rulerec.h"
#include "engine/chart/chartarr.h"
#include "engine/base/failure.h"
#include "engine/base/messages.h"
#include "engine/base/settings.h"
#include "engine/base/stats.h"
#include "engine/dag/dagstore.h"
#include "engine/memory/memprims.h"
#include "engine/base/wiring.h"
#include "engine/main/engine.h"

// Where this program's DAGs live.
static DagStoreState& store()
{
    static DagStoreState s;
    return s;
}

namespace
{

void views(const uint8_t* data, size_t size)
{
    RulesDownView rd;
    if (rules_down_parse(data, size, rd)) {
        for (int side = 0; side < 2; ++side)
            for (uint16_t k = 0; k < rd.keys[side].count; ++k)
                for (int c = -1; c <= rd.width && c < 300; ++c)
                    (void)rd.level(c, rd.keys[side].key(k), side);
        (void)rd.rule(rd.width);
    }
    PressureView pv;
    if (pressure_parse(data, size, pv))
        for (uint16_t k = 0; k < pv.keys.count; ++k)
            (void)pv.keys.find(pv.keys.key(k));
    for (uint8_t marker : {TABLE_ROLE_CATEYES, TABLE_FOLLOW}) {
        MatrixView mv;
        if (!matrix_parse(data, size, marker, mv))
            continue;
        for (uint16_t r = 0; r < mv.rows.count && r < 64; ++r)
            for (uint16_t c = 0; c < mv.columns.count && c < 64; ++c)
                (void)mv.cell(mv.rows.key(r), mv.columns.key(c));
    }
}

// The chart and rules state the bytes are parsed in, lent to the wiring as a run lends its own;
// never destroyed, as hooks on them outlive the last input.
ChartState& chart()
{
    static ChartState* cs = [] {
        auto* c = new ChartState;
        auto* rs = new RulesState;
        auto* context = new WiringContext;
        c->dict = &dictionary(); // the process's own: the bytes name records in none
        c->rules = rs;
        rs->chart = c;
        c->dag = &store();
        rs->dag = &store();
        context->chart = c;
        wiring_set_context(context);
        return c;
    }();
    return *cs;
}

struct Sentence {
    Sentence()
    {
        FREHPS(store().arena, 0, 1);
        bisikl_reset(chart().edges);
        cheese_reset(chart().edges);
        knife_reset(chart().edges);
        category_lists_init(chart());
        chart().KITTEN.count = chart().complete_categories.count = chart().FNCWRD.count = 0;
        seeding_init(chart());
        chart_begin_words(chart(), 4);
    }
    ~Sentence() { FREHPS(store().arena, 0, 1); }
};

// The bytes as a word entry: its readings become edges and fire their lists.
void word_entry(const uint8_t* data, size_t size)
{
    DagStoreState& ds = store();
    Sentence s;
    DHNODE* dag = expand_level_data(ds, dictionary(), data, size);
    if (!dag)
        return;
    uint16_t e = lexical_edge(chart(), 2, 2, "w", dag);
    apply_rule_list_at(chart(), 2, dag, fixed_label(FL_RULES));
    apply_rule_list_at(chart(), -3, dag, 0);
    apply_edge_rules(chart(), dag, e);
}

// The bytes as a rule record: an application started at its head over a lexical edge.
void rule_record(const uint8_t* data, size_t size)
{
    DagStoreState& ds = store();
    Sentence s;
    DICTREC rec{};
    if (size > 0xFFFF || !dict_set(&rec, make_dictyp('e', 'R'), "r", data, uint16_t(size)))
        return;
    rec.rid = 7;
    rule_descriptor* r = rule_from_record(ds, &rec);
    if (r && r->count > 0) {
        uint16_t c = complete_edge_new(chart(), element_category(rule_first_element(r)), nullptr, 2, 2, 0);
        for (int k = 1; k <= r->count && k <= 4; ++k)
            start_bottom_up(chart(), rule_element_at(r, k), c, 0);
        start_top_down(chart(), rule_first_element(r), 2);
        start_top_down(chart(), rule_first_element(r), -2);
        for (int p = 1; p <= 3; ++p) {
            chart().pass_number = uint16_t(p);
            run_pass(chart());
        }
    }
    std::free(rec.key);
    std::free(rec.data);
}

} // namespace

// The engine's own wiring, as a run has it.
[[maybe_unused]] static const bool wired = wiring_install(engine_wiring()).empty();

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4000)
        return 0;
    for (int i = 0; i < FL_COUNT; ++i)
        fixed_labels[i] = static_cast<symbol_id>(i + 1);
    run_settings().debug_level = 0;
    chart_rules(chart()).descent_mode = 1;
    try {
        switch (data[0] % 3) {
        case 0:
            views(data + 1, size - 1);
            break;
        case 1:
            word_entry(data + 1, size - 1);
            break;
        default:
            rule_record(data + 1, size - 1);
            break;
        }
    } catch (const SentenceAborted&) {
    }
    return 0;
}
