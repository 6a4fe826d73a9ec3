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

constexpr size_t kMaxCategories = 32;
constexpr size_t kMaxCategoryName = 19;

void forget_thread()
{
    chart_state().thread_dag = nullptr;
}

DHNODE* read_thread(const std::string& key)
{
    DICTREC* rec = chart_dictionary().hread_key(make_dictyp('0', 'X'), key.c_str(), 1);
    symbol_id k = 0;
    return rec ? expand_entry(chart_dictionary(), rec, 1, 0, k) : nullptr;
}

void build_thread_dag()
{
    chart_state().thread_dag = nullptr;
    release_hook_register(ReleaseStep::FrehpsAlways, forget_thread);
    std::vector<std::string> categories;
    bool fallback = false;
    std::string key = thread_key(run_settings().subject_categories, categories, fallback);
    chart_state().thread_dag = read_thread(key);
    if (!chart_state().thread_dag && fallback)
        chart_state().thread_dag = read_thread("THREAD-A");
    if (!chart_state().thread_dag) {
        dbg_printf("Chartinit %s assignment failure.", "THREAD");
        return;
    }
    if (fallback || categories.size() == 1 || !pair_label)
        return;
    // The subject-area set of the pair names the run's categories, in order.
    LVNODE* l = lv_find(chart_state().thread_dag->headlvn, pair_label);
    VALNODE* v = l ? dag_seen_value(chart_state().thread_dag, l->updptr) : nullptr;
    if (!v || v->type != VT_ISECT_SET)
        return;
    if (v->length == 1) {
        val_set_atom(v, label_id(chart_dictionary(), categories[0].c_str()));
        return;
    }
    auto* atoms = val_ptr<uint32_t>(v);
    for (size_t i = 0; i < categories.size() && i < size_t(v->length); ++i)
        atoms[i] = label_id(chart_dictionary(), categories[i].c_str());
}

} // namespace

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

void Chartinit()
{
    chart_layouts_register();
    chart_state().additional_rule_dag = nullptr;
    chart_state().rules_down_in_use = false;

    bisikl_reset();
    cheese_reset();
    knife_reset();
    category_lists_init();

    parser_tables_reset();
    seeding_init();

    agenda_reset();
    rtcond_reset();
    form_table_reset();
    rule_store_reset();

    parser_tables_load();
    seeding_init(); // pressure mode follows the sentence's tables

    if (run_settings().run_mode == 'T' || run_settings().run_mode == 'S')
        build_thread_dag();

    chart_state().FNCWRD.count = chart_state().KITTEN.count = chart_state().complete_categories.count = 0;
    chart_state().agenda_count = 0;
    chart_state().chart_words = 0;
    chart_state().pass_number = 1;
    chart_state().current_incomplete = chart_state().current_complete = 0;
    chart_state().rule_fired = 0;
    chart_state().lexical_readings = 0;
    chart_state().morph_level = 0;
    chart_state().morph_result = 0;
    pedantic_init();
    topdown_reset(1);
}
