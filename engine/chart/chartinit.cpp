// The per-sentence chart set-up, in its fixed order, and the sentence's thread DAG.
#include <cstdio>
#include <cstdlib>

#include "engine/chart/chart.h"
#include "engine/chart/tables.h"
#include "engine/dag/expand.h"
#include "engine/dag/symbols.h"
#include "engine/rules/rulerec.h"
#include "engine/chart/chartarr.h"
#include "engine/base/failure.h"
#include "engine/base/messages.h"
#include "engine/base/settings.h"
#include "engine/base/stats.h"
#include "engine/base/release_hooks.h"

namespace
{

// thread_key stops after this many categories and cuts each name to kMaxCategoryName characters.
constexpr size_t kMaxCategories = 32;
constexpr size_t kMaxCategoryName = 19;

// A release hook that nulls the chart's thread DAG pointer when the hook runs.
void forget_thread(void* chart)
{
    static_cast<ChartState*>(chart)->thread_dag = nullptr;
}

// Gives null when the key is not in the dictionary; otherwise the entry is expanded into a DAG.
DHNODE* read_thread(DagStoreState& ds, Dictionary& dict, const std::string& key)
{
    DICTREC* rec = dict.hread_key(make_dictyp('0', 'X'), key.c_str(), 1);
    symbol_id k = 0;
    return rec ? expand_entry(ds, dict, rec, 1, 0, k) : nullptr;
}

// A single one-letter category first tries THREAD-<letter>, then THREAD-A. Otherwise the key
// counts the categories, and the subject-area set in the DAG is rewritten with the category label
// ids in order, up to the set's length.
void build_thread_dag(ChartState& cs)
{
    cs.thread_dag = nullptr;
    release_hook_register(ReleaseStep::FrehpsAlways, forget_thread, &cs);
    std::vector<std::string> categories;
    bool fallback = false;
    std::string key = thread_key(run_settings().subject_categories, categories, fallback);
    cs.thread_dag = read_thread(*cs.dag, *cs.dict, key);
    if (!cs.thread_dag && fallback)
        cs.thread_dag = read_thread(*cs.dag, *cs.dict, "THREAD-A");
    if (!cs.thread_dag) {
        dbg_printf("Chartinit %s assignment failure.", "THREAD");
        return;
    }
    // No rewriting is done for a fallback thread, a single category or a missing pair label.
    if (fallback || categories.size() == 1 || !pair_label)
        return;
    // The subject-area set of the pair names the run's categories, in order.
    LVNODE* l = lv_find(cs.thread_dag->headlvn, pair_label);
    VALNODE* v = l ? dag_seen_value(*cs.dag, cs.thread_dag, l->updptr) : nullptr;
    if (!v || v->type != VT_ISECT_SET)
        return;
    if (v->length == 1) {
        val_set_atom(v, label_id(*cs.dict, categories[0].c_str()));
        return;
    }
    auto* atoms = val_ptr<uint32_t>(v);
    for (size_t i = 0; i < categories.size() && i < size_t(v->length); ++i)
        atoms[i] = label_id(*cs.dict, categories[i].c_str());
}

} // namespace

// Examples: "BIO,CHEM" gives BIO and CHEM with the key THREAD-2; "B" sets `fallback` and gives
// THREAD-B; "MED" gets GENERAL added, giving THREAD-2. Empty text gives one empty name, which then
// gets GENERAL added too. Names past the 32nd are ignored.
std::string thread_key(const std::string& text, std::vector<std::string>& categories, bool& fallback)
{
    categories.clear();
    fallback = false;
    size_t start = 0;
    while (categories.size() < kMaxCategories) {
        size_t comma = text.find(',', start);
        std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        categories.push_back(name.substr(0, kMaxCategoryName));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (categories.size() == 1 && categories[0].size() == 1) {
        fallback = true;
        return "THREAD-" + categories[0];
    }
    if (categories.size() == 1)
        categories.push_back("GENERAL");
    return "THREAD-" + std::to_string(categories.size());
}

ChartState::~ChartState()
{
    // Hooks registered with this chart, such as forget_thread, are dropped before the storage is
    // freed.
    release_hooks_forget(this);
    std::free(agenda);
    for (CategoryStack* st : {&complete_categories, &KITTEN, &FNCWRD})
        std::free(st->base);
}

// The array resets come first, then the tables and seeding; the thread DAG is built only in run
// modes T and S. The counters and passes are set back last, so each sentence starts at pass 1 with
// empty stacks and agenda.
void Chartinit(ChartState& cs)
{
    cs.additional_rule_dag = nullptr;
    cs.rules_down_in_use = false;

    bisikl_reset(cs.edges);
    cheese_reset(cs.edges);
    knife_reset(cs.edges);
    category_lists_init(cs);

    agenda_reset(cs);
    rtcond_reset(cs);
    form_table_reset();
    rule_store_reset();

    // The load starts with the tables' reset, and the seeding queues are reset once the tables
    // are read (pressure mode follows them): neither is done twice.
    parser_tables_load(cs);
    seeding_init(cs);

    if (run_settings().run_mode == 'T' || run_settings().run_mode == 'S')
        build_thread_dag(cs);

    cs.FNCWRD.count = cs.KITTEN.count = cs.complete_categories.count = 0;
    cs.agenda_count = 0;
    cs.chart_words = 0;
    cs.pass_number = 1;
    cs.current_incomplete = cs.current_complete = 0;
    cs.rule_fired = 0;
    cs.lexical_readings = 0;
    cs.morph_level = 0;
    cs.morph_result = 0;
    pedantic_init(cs);
    topdown_reset(cs, 1);
}
