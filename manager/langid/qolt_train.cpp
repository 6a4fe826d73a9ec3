#include "manager/langid/qolt_train.h"

#include <algorithm>

namespace langid
{

void NgramCounter::Add(const uint8_t* map, std::string_view text)
{
    std::vector<uint32_t> keys;
    NgramProfile::ForEachWord(map, 1, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                              [&](const uint8_t* units, size_t n) {
                                  keys.clear();
                                  NgramProfile::WordKeys(units, n, keys);
                                  for (uint32_t k : keys)
                                      ++counts[k];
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
    std::sort(byCount.begin(), byCount.end(),
              [](const auto& a, const auto& b) { return a.second != b.second ? a.second > b.second : a.first < b.first; });
    size_t placed = 0;
    for (const auto& [key, count] : byCount) {
        if (placed >= keep)
            break;
        if (InsertNgramSlot(m.slots, key, double(count) / double(c.total)))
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
    const double total = double(h.total) + alpha * kCharsetEntries;
    for (int b = 0; b < kCharsetEntries; ++b)
        m.prob[b] = total > 0 ? (h.count[b] + alpha) / total : 0;
    return m;
}

} // namespace langid
