// Turning training text into models, through the detector's own word splitting, n-gram keys and
// byte histograms, so that what is counted here is what a detection counts.
#pragma once
#include "manager/langid/langid_engine.h"
#include "manager/langid/qolt_format.h"

#include <string_view>
#include <unordered_map>

namespace langid
{

struct NgramCounter {
    std::unordered_map<uint32_t, uint64_t> counts;
    uint64_t total = 0;
    // text is in the script's model page; map is the script's byte map.
    void Add(const uint8_t* map, std::string_view text);
};

// The keys kept are the most frequent ones that find a slot; p is count / all n-grams seen.
QoltLanguageModel MakeLanguageModel(uint8_t language, const NgramCounter& counter, size_t keep);

// The same, choosing half the keys by frequency and the rest by how much more often this language
// has them than the most frequent of its rivals (languages of the same script).
QoltLanguageModel MakeDistinctiveLanguageModel(uint8_t language, const NgramCounter& counter,
                                               const std::vector<const NgramCounter*>& rivals, size_t keep);

// Probabilities by byte value, with add-alpha smoothing over every byte value.
QoltCharsetModel MakeCharsetModel(uint8_t family, uint8_t charset, uint8_t language, const ByteHistogram& h,
                                  double alpha);

} // namespace langid
