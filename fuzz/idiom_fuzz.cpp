// Idiom records as the parser reads them: the record check, then the walk from every word of a
// small sentence, exactly and case-blind, and through a stem form; every match must lie inside
// the sentence.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/chart/idiom.h"
#include "engine/base/wiring.h"
#include "engine/main/engine.h"

// The engine's own wiring, as a run has it.
[[maybe_unused]] static const bool wired = wiring_install(engine_wiring()).empty();

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!idiom_record_check(data, size))
        return 0;
    static const IdiomSentence s = [] {
        IdiomSentence t;
        t.words = {"", "^", "kick", "the", "bucket", "by", "AND", "large", "dogs"};
        t.stems.resize(t.words.size());
        t.stems[8].push_back({1, 1, "dog"});
        t.stems[8].push_back({2, 2, "do"});
        return t;
    }();
    auto found = [](uint32_t, int first, int last, const StemForm*) {
        if (first < 1 || last < first || last > s.count())
            std::abort();
    };
    for (int k = 1; k <= s.count(); ++k)
        for (bool blind : {false, true})
            idiom_walk(s, k, data, size, nullptr, blind, found);
    idiom_walk(s, 8, data, size, &s.stems[8][0], false, found);
    return 0;
}
