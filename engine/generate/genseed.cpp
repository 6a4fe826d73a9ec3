// Generation seeding: each element of the Sarpdag becomes a chart position and keeps the first
// reading of its target word that fits it; a word the target dictionary lacks is generated from
// the WALANG entry with its own text.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>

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

// The fits of a dictionary's target senses, kept across the sentences of a run: whether a sense
// fits an element depends only on its FS, which its record fixes, so a sense is expanded only
// when it is the one kept. Held by the dictionary (dropped when it closes), and kept only while
// it is read-only and no file system has changed since.
struct SenseFitCache final : DictionaryCache {
    std::unordered_map<uint64_t, SenseFit> fits;
    uint64_t changes = 0;
    void empty() { fits.clear(); }
};
// Distinct senses kept (some 200 bytes each, so about 3 MB at most); a run that meets more
// starts again rather than grow without end.
constexpr size_t kSenseFitLimit = size_t(1) << 14;

SenseFitCache* sense_fit_cache(Dictionary& dict)
{
    return usable_cache<SenseFitCache>(dict, dict.generation_cache());
}

// The readings of one entry for element p, in sense order, until one fits: 1 when one was kept.
// Only the sense kept is expanded (once more when its fit was known before): the labels set on
// it are its own.
int seed_entry(GenerationState& gs, DICTREC* entry, int p, const ChainIndex& element, const char* text)
{
    if (!entry)
        return 0;
    SenseFitCache* cache = sense_fit_cache(*gs.dict);
    SenseFit fresh;
    for (int s = 1;; ++s) {
        symbol_id key = 0;
        DHNODE* reading = nullptr;
        const SenseFit* fit = nullptr;
        const uint64_t id = uint64_t{entry->rid} << 32 | uint32_t(s);
        if (cache)
            if (auto known = cache->fits.find(id); known != cache->fits.end())
                fit = &known->second;
        if (!fit) {
            reading = expand_entry(*gs.dag, *gs.dict, entry, s, 1, key);
            sense_fit_take(*gs.dag, reading, fresh);
            fit = &fresh;
            if (cache) {
                if (cache->fits.size() >= kSenseFitLimit)
                    cache->fits.clear();
                fit = &(cache->fits[id] = std::move(fresh));
            }
        }
        if (fit->kind == SenseFit::NoSense)
            return 0;
        ++gs.chart->lexical_readings;
        if (!sense_fit_check(gs, p, *fit, element))
            continue;
        if (!reading && !(reading = expand_entry(*gs.dag, *gs.dict, entry, s, 1, key)))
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
    chart_begin_words(*gs.chart, 0);
    auto* sarp = static_cast<DHNODE*>(gs.transfer->Sarpdag);
    for (int p = 1; p <= count; ++p) {
        // Seeding changes no element: the key chain is indexed once for all its readings' tests.
        const ChainIndex element(gs.transfer->sarpdag_elements[p]->key);
        for (symbol_id label : gs.chart->control_lists.fform) {
            VALNODE* v = nullptr;
            if (dag_found_value(*gs.dag, sarp, element.find(label), &v) != VT_STRING || v->length <= 0)
                continue;
            std::string text(reinterpret_cast<const char*>(val_string(v)), size_t(v->length));
            int found = 0;
            DICTREC* entry = target_word_lookup(gs, text.c_str(), found);
            if (!seed_entry(gs, entry, p, element, found ? nullptr : text.c_str()))
                seed_entry(gs,
                           gs.dict->hread_key(make_dictyp(run_settings().target_letter, 'X'), "WALANG", 1), p,
                           element, text.c_str());
        }
        NEWLEAF(*gs.chart);
    }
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
