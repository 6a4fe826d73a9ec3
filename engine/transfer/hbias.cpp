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
bool model_on = false;
uint32_t model_id = 0;
std::vector<float> context;

// A word record of the model: its floats when the record is long enough for them, else null.
const uint8_t* word_floats(Dictionary& dict, const std::string& key, size_t floats)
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

bool hbias_on()
{
    return model_on;
}

const std::vector<float>& hbias_context()
{
    return context;
}

void hbias_start(Dictionary& dict)
{
    hbias_free();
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
    model_id = le32(r->data);
    context.resize(size_t(n));
    for (int32_t i = 0; i < n; ++i)
        context[size_t(i)] = le_f32(r->data + 8 + 4 * i);
    model_on = true;
}

void hbias_add_source(Dictionary& dict, const char* word)
{
    if (!model_on || !word)
        return;
    std::string key = std::string(1, run_settings().target_letter) + run_settings().source_letter + word;
    const uint8_t* f = word_floats(dict, key, context.size());
    if (!f)
        return;
    for (size_t i = 0; i < context.size(); ++i)
        context[i] += le_f32(f + 4 * i);
}

void hbias_squash()
{
    for (float& c : context)
        c = hbias_logistic(c);
}

void hbias_free()
{
    model_on = false;
    model_id = 0;
    std::vector<float>().swap(context);
}

uint16_t hbias_pick(Dictionary& dict, int k, const char* const* words)
{
    if (!model_on || !words)
        return 0;
    uint16_t best = 0;
    float best_p = -1.0f;
    for (int w = 0; w < k; ++w) {
        if (!words[w])
            continue;
        std::string key = std::string(2, run_settings().target_letter) + words[w];
        const uint8_t* f = word_floats(dict, key, context.size() + 1);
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
