/*
 * Counts n-grams of training text with the detector's own word splitting and key making, then
 * turns the counts into fixed-size language tables through InsertNgramSlot and byte histograms
 * into smoothed charset tables. An NgramCounter is filled by repeated Add calls and must be
 * complete before a model is made from it, since every probability divides by its total. Both
 * table builders break ties by key, so the same counts give the same slots.
 */
#include "manager/langid/qolt_train.h"

#include <algorithm>
#include <cmath>

namespace langid
{

void NgramCounter::Add(const uint8_t* map, std::string_view text)
{
    // keys is reused for every word and emptied before each one, so only the current word's keys
    // are counted.
    std::vector<uint32_t> keys;
    NgramProfile::ForEachWord(map, 1, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                              [&](const uint8_t* units, size_t n) {
                                  keys.clear();
                                  NgramProfile::WordKeys(units, n, keys);
                                  NgramProfile::WordLetterKeys(units, n, keys);
                                  for (uint32_t k : keys)
                                      ++counts[k];
                                  // total grows by every key produced, repeats within a word
                                  // included, so counts[k] / total is k's share of all keys seen.
                                  total += keys.size();
                              });
}

QoltLanguageModel MakeLanguageModel(uint8_t language, const NgramCounter& c, size_t keep)
{
    QoltLanguageModel m;
    m.language = language;
    m.slots.assign(kTableSlots, QoltSlot{});
    std::vector<std::pair<uint32_t, uint64_t>> byCount(c.counts.begin(), c.counts.end());
    // Ties broken by key so that a rebuild gives the same file.
    std::sort(byCount.begin(), byCount.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    // A key whose home slot and probes are all taken is skipped rather than counted, so a later,
    // less frequent key can still take its place.
    size_t placed = 0;
    for (const auto& [key, count] : byCount) {
        if (placed >= keep)
            break;
        if (InsertNgramSlot(m.slots, key, double(count) / double(c.total)))
            ++placed;
    }
    return m;
}

QoltLanguageModel MakeDistinctiveLanguageModel(uint8_t language, const NgramCounter& c,
                                               const std::vector<const NgramCounter*>& rivals, size_t keep)
{
    QoltLanguageModel m;
    m.language = language;
    m.slots.assign(kTableSlots, QoltSlot{});
    struct Key {
        uint32_t key;
        double p, gain;
    };
    std::vector<Key> keys;
    keys.reserve(c.counts.size());
    for (const auto& [key, count] : c.counts) {
        const double p = double(count) / double(c.total);
        double rival = 0;
        for (const NgramCounter* r : rivals)
            if (auto it = r->counts.find(key); it != r->counts.end())
                rival = std::max(rival, double(it->second) / double(r->total));
        // The log ratio of this language's share to the strongest rival's share is weighted by the
        // share itself; 1e-6 keeps it finite when either is zero. For p = 0.01 and rival 0.001 the
        // ratio is about 9.99 and gain about 0.023; a key a rival uses more gets a negative gain
        // and sorts last.
        keys.push_back({key, p, p * std::log((p + 1e-6) / (rival + 1e-6))});
    }
    auto byP = [](const Key& a, const Key& b) { return a.p != b.p ? a.p > b.p : a.key < b.key; };
    auto byGain = [](const Key& a, const Key& b) {
        return a.gain != b.gain ? a.gain > b.gain : a.key < b.key;
    };
    std::sort(keys.begin(), keys.end(), byP);
    size_t placed = 0;
    std::vector<bool> used(keys.size(), false);
    // The first keep / 2 placed keys (rounded down) are the most frequent; only keys not placed
    // here are ranked by gain below.
    for (size_t i = 0; i < keys.size() && placed < keep / 2; ++i)
        if (InsertNgramSlot(m.slots, keys[i].key, keys[i].p)) {
            used[i] = true;
            ++placed;
        }
    std::vector<size_t> order;
    for (size_t i = 0; i < keys.size(); ++i)
        if (!used[i])
            order.push_back(i);
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return byGain(keys[a], keys[b]); });
    for (size_t i : order) {
        if (placed >= keep)
            break;
        if (InsertNgramSlot(m.slots, keys[i].key, keys[i].p))
            ++placed;
    }
    return m;
}

QoltCharsetModel MakeCharsetModel(uint8_t family, uint8_t charset, uint8_t language, const ByteHistogram& h,
                                  double alpha)
{
    QoltCharsetModel m;
    m.family = family;
    m.charset = charset;
    m.language = language;
    m.prob.resize(kCharsetEntries);
    // alpha is added to each count and once per entry to the denominator, so a byte never seen
    // gets alpha / total; with alpha 0 and an empty histogram every entry is 0.
    const double total = double(h.total) + alpha * kCharsetEntries;
    for (int b = 0; b < kCharsetEntries; ++b)
        m.prob[b] = total > 0 ? (h.count[b] + alpha) / total : 0;
    return m;
}

} // namespace langid
