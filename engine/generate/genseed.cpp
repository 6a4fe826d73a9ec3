// Generation seeding: each element of the Sarpdag becomes a chart position and keeps the first
// reading of its target word that fits it; a word the target dictionary lacks is generated from
// the WALANG entry with its own text.
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/chart/tables.h"
#include "engine/dag/dagorder.h"
#include "engine/dag/expand.h"
#include "engine/dag/symbols.h"
#include "engine/generate/generate.h"
#include "engine/transfer/transfer.h"
#include "engine/base/release_hooks.h"
#include "engine/base/settings.h"

namespace
{

void forget_readings(void* gs)
{
    static_cast<GenerationState*>(gs)->readings.clear();
}

// A sense that did not fit an earlier element of this seeding, as it was expanded.
DHNODE* probe_of(const GenerationState& gs, const DICTREC* entry, int sense)
{
    for (const GenerationState::SeedProbe& p : gs.seed_probes)
        if (p.entry == entry && p.sense == sense)
            return p.dag;
    return nullptr;
}

// The readings of one entry for element p, in sense order, until one fits: 1 when one was kept.
// Whether a reading fits depends only on its FS, which the labels set on a kept reading leave
// alone: a sense that does not fit is kept unlabelled and tried as it is on the elements after,
// and only a sense that fits is copied and labelled.
int seed_entry(GenerationState& gs, DICTREC* entry, int p, const char* text)
{
    if (!entry)
        return 0;
    symbol_id key = 0;
    for (int s = 1;; ++s) {
        DHNODE* probe = probe_of(gs, entry, s);
        EntryView view;
        if (!probe)
            view = expand_entry_view(*gs.dag, *gs.dict, entry, s, key);
        DHNODE* reading = probe ? probe : view.dag;
        if (!reading)
            return 0;
        ++gs.chart->lexical_readings;
        if (!gen_fs_check(gs, p, reading)) {
            if (!probe)
                gs.seed_probes.push_back({entry, s, reading});
            continue;
        }
        // A probe stays unlabelled for the elements after, and a kept entry read in place is never
        // written: the reading kept is then a copy of its own.
        reading = probe ? expand_entry(*gs.dag, *gs.dict, entry, s, 1, key)
                        : expand_entry_own(*gs.dag, *gs.dict, view, key);
        if (!reading)
            return 0;
        dag_set_top(*gs.dag, reading, fixed_label(FL_TFORM), valnode_make(*gs.dag, VT_ATOM, 1, entry->rid));
        dag_set_top(*gs.dag, reading, fixed_label(FL_SENSE), valnode_make(*gs.dag, VT_ATOM, 1, key));
        set_form_text(*gs.dag, reading, text);
        gs.readings[size_t(p)] = reading;
        return 1;
    }
}

} // namespace

DICTREC* target_word_lookup(GenerationState& gs, const char* text, int& found)
{
    found = 1;
    if (DICTREC* r = gs.dict->hread_key(make_dictyp(run_settings().target_letter, 'W'), text, 0))
        return r;
    found = 0;
    return gs.dict->hread_key(make_dictyp(run_settings().target_letter, 'X'), "WALANG", 1);
}

void generation_seed(GenerationState& gs)
{
    release_hook_register(ReleaseStep::FrehpsAlways, forget_readings, &gs);
    bitpad_init(gs);
    gs.element_run = bitpad_alloc(gs, gs.transfer->sarpdag_element_count);
    const int count = gs.transfer->sarpdag_element_count;
    gs.readings.assign(size_t(count) + 1, nullptr);
    gs.chart->lexical_readings = 0;
    gs.seed_probes.clear();
    chart_begin_words(*gs.chart, 0);
    auto* sarp = static_cast<DHNODE*>(gs.transfer->Sarpdag);
    for (int p = 1; p <= count; ++p) {
        for (symbol_id label : gs.chart->control_lists.fform) {
            VALNODE* v = nullptr;
            if (dag_label_value(*gs.dag, sarp, gs.transfer->sarpdag_elements[p]->key, label, &v) !=
                    VT_STRING ||
                v->length <= 0)
                continue;
            std::string text(reinterpret_cast<const char*>(val_string(v)), size_t(v->length));
            int found = 0;
            DICTREC* entry = target_word_lookup(gs, text.c_str(), found);
            if (!seed_entry(gs, entry, p, found ? nullptr : text.c_str()))
                seed_entry(gs,
                           gs.dict->hread_key(make_dictyp(run_settings().target_letter, 'X'), "WALANG", 1), p,
                           text.c_str());
        }
        NEWLEAF(*gs.chart);
    }
    gs.seed_probes.clear();
}

DHNODE* element_reading(const GenerationState& gs, int k)
{
    return k >= 1 && size_t(k) < gs.readings.size() ? gs.readings[size_t(k)] : nullptr;
}

void element_readings_set(GenerationState& gs, std::vector<DHNODE*> r)
{
    release_hook_register(ReleaseStep::FrehpsAlways, forget_readings, &gs);
    gs.readings = std::move(r);
}

void element_readings_free(GenerationState& gs)
{
    gs.readings.clear();
}
