// HBIAS: a logistic preference between target words. The model's records (type source letter +
// 'Z') start the context with the model's bias vector; each source word of the sentence adds its
// vector and the sum is squashed; a target word scores the logistic of its weights against the
// context plus its own bias, and the highest score is preferred.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/byte_cursor.h"
#include "engine/base/settings.h"
#include "engine/store/dict.h"
#include "engine/transfer/transfer.h"

namespace
{

constexpr int32_t kMaxVector = 8000;

// A word record of the model: its floats when the record is long enough for them, else null.
const uint8_t* word_floats(Dictionary& dict, uint32_t model_id, const std::string& key, size_t floats)
{
    DICTREC* r = dict.hread_key(make_dictyp(run_settings().source_letter, 'Z'), key.c_str(), 7);
    if (!r || !r->data || r->len < 8 + 4 * floats)
        return nullptr;
    if (le32(r->data) != model_id)
        return nullptr;
    return r->data + 8;
}

} // namespace

float hbias_logistic(float x)
{
    if (x > HBIAS_CLAMP)
        return 0.99999f;
    if (x < -HBIAS_CLAMP)
        return 0.00001f;
    return 1.0f / (1.0f + std::exp(-x));
}

void hbias_start(PreferenceModel& model, Dictionary& dict)
{
    hbias_free(model);
    if (!(run_settings().option_word & OPT_HBIAS_MODEL))
        return;
    run_settings().option_word |= OPT_HBIAS_MODE;
    std::string key = std::string(1, run_settings().target_letter) + "*HBIAS*";
    DICTREC* r = dict.hread_key(make_dictyp(run_settings().source_letter, 'Z'), key.c_str(), 7);
    if (!r || !r->data || r->len < 8)
        return;
    int32_t n = int32_t(le32(r->data + 4));
    if (n < 1 || n >= kMaxVector || r->len < 8 + 4 * size_t(n))
        return;
    model.id = le32(r->data);
    model.context.resize(size_t(n));
    for (int32_t i = 0; i < n; ++i)
        model.context[size_t(i)] = le_f32(r->data + 8 + 4 * i);
    model.on = true;
}

void hbias_add_source(PreferenceModel& model, Dictionary& dict, const char* word)
{
    if (!model.on || !word)
        return;
    std::string key = std::string(1, run_settings().target_letter) + run_settings().source_letter + word;
    std::vector<float>& context = model.context;
    const uint8_t* f = word_floats(dict, model.id, key, context.size());
    if (!f)
        return;
    for (size_t i = 0; i < context.size(); ++i)
        context[i] += le_f32(f + 4 * i);
}

void hbias_squash(PreferenceModel& model)
{
    for (float& c : model.context)
        c = hbias_logistic(c);
}

void hbias_free(PreferenceModel& model)
{
    model.on = false;
    model.id = 0;
    std::vector<float>().swap(model.context);
}

uint16_t hbias_pick(const PreferenceModel& model, Dictionary& dict, int k, const char* const* words)
{
    if (!model.on || !words)
        return 0;
    const std::vector<float>& context = model.context;
    uint16_t best = 0;
    float best_p = -1.0f;
    for (int w = 0; w < k; ++w) {
        if (!words[w])
            continue;
        std::string key = std::string(2, run_settings().target_letter) + words[w];
        const uint8_t* f = word_floats(dict, model.id, key, context.size() + 1);
        if (!f)
            continue;
        float x = le_f32(f + 4 * context.size());
        for (size_t i = 0; i < context.size(); ++i)
            x += context[i] * le_f32(f + 4 * i);
        float p = hbias_logistic(x);
        if (p > best_p) {
            best_p = p;
            best = uint16_t(w);
        }
    }
    return best;
}
