// Four-gram profiles of a text and their lookup in a language model's 450-slot table.
#include "manager/langid/langid_engine.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace langid
{

// Appends one key per start offset of the word framed by kBoundary, without clearing keys. With w
// the unit count capped at 63 it gives w-1 keys: three units padded as B u0 u1 u2 B give keys at
// offsets 0 and 1. A word of fewer than two units adds nothing.
void NgramProfile::WordKeys(const uint8_t* units, size_t count, std::vector<uint32_t>& keys)
{
    if (count < 2)
        return;
    uint8_t padded[66];
    padded[0] = kBoundary;
    for (size_t i = 0; i < count && i < 63; ++i)
        padded[i + 1] = units[i];
    const size_t w = count < 63 ? count : 63;
    padded[w + 1] = kBoundary;
    for (size_t i = 0; i + 1 < w; ++i)
        keys.push_back(NgramKey(padded + i));
}

// Keeps WordKeys' limits: nothing under two units, then one LetterKey for each of the first 63
// units.
void NgramProfile::WordLetterKeys(const uint8_t* units, size_t count, std::vector<uint32_t>& keys)
{
    if (count < 2)
        return;
    for (size_t i = 0; i < count && i < 63; ++i)
        keys.push_back(LetterKey(units[i]));
}

// Clears the previous profile first, so one object can profile text after text; it always returns
// 0.
int NgramProfile::Build(const uint8_t* text, uint16_t length)
{
    ngrams_.clear();
    pairs_.clear();
    std::fill(std::begin(letters_), std::end(letters_), 0u);
    std::fill(std::begin(lettersPresent_), std::end(lettersPresent_), 0u);
    lettersTaken_ = 0;
    uint8_t word[64];
    size_t units = 0;
    auto add = [&] {
        // A word of one unit has no n-gram; the letters count only beside the n-grams.
        if (units >= 2 && ngrams_.size() < size_t(kMaxNgrams)) {
            for (size_t i = 0; i < units; ++i) {
                ++letters_[word[i]];
                // Presence set over the 256 unit values: the top two bits pick the 64-bit word and
                // the low six the bit, so unit 0x61 sets bit 33 of word 1.
                lettersPresent_[word[i] >> 6] |= uint64_t(1) << (word[i] & 63);
            }
            lettersTaken_ += uint32_t(units);
            uint8_t padded[66];
            padded[0] = kBoundary;
            std::copy(word, word + units, padded + 1);
            padded[units + 1] = kBoundary;
            // The key cap can stop this loop partway through a word whose letters were all counted
            // above.
            for (size_t i = 0; i + 1 < units && ngrams_.size() < size_t(kMaxNgrams); ++i)
                ngrams_.push_back(NgramKey(padded + i));
        }
        units = 0;
    };
    // Words as ForEachWord splits them: a byte's effect is carried out when the next one is taken,
    // so the byte pending when a word stops is lost; a word keeps at most 63 units and loses its
    // last one at the text's end.
    const uint8_t* map = map_;
    // Map rows are {class, set-1 unit, set-2 unit}. classBits clears the other set's class bit, so
    // class 3 reaches the word machine as 1 under set 1 and as 2 under set 2, and anything still
    // above 2 reaches it as 0. Byte 0 is never masked.
    const int unitAt = modelSet_ == 1 ? 1 : 2;
    const int classBits = modelSet_ == 1 ? ~2 : ~1;
    size_t position = 0;
    while (ngrams_.size() < size_t(kMaxNgrams)) {
        int state = 0;
        bool pendingIn = false;
        uint8_t pendingUnit = 0;
        size_t taken = 0;
        while (position < length && taken < 64 && state != 255) {
            ++taken;
            if (pendingIn)
                word[units++] = pendingUnit;
            const uint8_t b = text[position++];
            int cls = map[b * 3];
            if (b != 0)
                cls &= classBits;
            const uint8_t next = NextWordState(state, cls > 2 ? 0 : cls);
            pendingUnit = map[b * 3 + unitAt];
            pendingIn = next == 1 || next == 2;
            state = next;
        }
        // The word holding the text's last byte is added by the add() after the loop.
        if (position == length)
            break;
        add();
    }
    add();

    // taken_ keeps k, the denominator of every pair's share.
    const size_t k = ngrams_.size();
    taken_ = k;
    SortByBytes(ngrams_, spare_, 0); // equal keys are alike: any sort gives the same pairs
    // Each run of equal sorted keys becomes one pair holding its share of all k keys, e.g. 3 of 10
    // gives 0.3. With k 0 nothing is divided, and kMaxPairs can leave the shares summing below 1.
    for (size_t i = 0; i < k && pairs_.size() < size_t(kMaxPairs);) {
        size_t j = i;
        while (j < k && ngrams_[j] == ngrams_[i])
            ++j;
        pairs_.push_back(Pair{ngrams_[i], float(j - i) / float(k)});
        i = j;
    }
    return 0;
}

namespace
{
// The chain step of the model's open addressing: the step comes from the key in the slot left.
unsigned NextSlot(const NgramSlot* t, unsigned s)
{
    // The step is 3 to 10, taken from the key of the slot being left, and wraps past slot 449:
    // from slot 445 with key % 8 == 7 the walk reaches 455 - 450 = 5.
    s += 3 + t[s].key % 8;
    while (s >= unsigned(kTableSlots))
        s -= kTableSlots;
    return s;
}
} // namespace

// Counts the slots a lookup would match and sets firstSlot to the first of them, or to -1 when
// there is none. A home hit returns 1 without walking, and a home slot without the chain flag ends
// the search. Otherwise the walk stops at an empty slot or after 24 steps.
int ProbeKey(const LanguageModel& model, uint32_t key, int* firstSlot)
{
    // The same walk as the lookup below: the home slot, then the chain, which sums every match.
    const NgramSlot* t = model.table.data();
    unsigned s = (key >> 16) % kTableSlots;
    *firstSlot = -1;
    if (t[s].key == key) {
        *firstSlot = int(s);
        return 1;
    }
    if (!t[s].chain)
        return 0;
    int n = 0;
    for (int i = 0; i < 24; ++i) {
        s = NextSlot(t, s);
        if (t[s].key == 0)
            break;
        if (t[s].key == key && n++ == 0)
            *firstSlot = int(s);
    }
    return n;
}

// Indexes each key that a probe finds exactly once in a model, with the slot's logProb less
// logFloor. A key matched more than once marks its model in irregular and is left out; a stored
// key the probe cannot reach is dropped.
void KeyIndex::Build(const std::vector<LanguageModel>& models, float logFloor)
{
    struct Entry {
        uint32_t key;
        Hit hit;
    };
    std::vector<Entry> all;
    irregular.assign(models.size(), 0);
    for (size_t m = 0; m < models.size(); ++m) {
        std::vector<uint32_t> seen;
        for (const NgramSlot& slot : models[m].table)
            if (slot.key)
                seen.push_back(slot.key);
        std::sort(seen.begin(), seen.end());
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        for (uint32_t key : seen) {
            int at = -1;
            const int n = ProbeKey(models[m], key, &at);
            if (n > 1)
                irregular[m] = 1;
            else if (n == 1)
                all.push_back({key, {uint16_t(m), models[m].table[size_t(at)].logProb - logFloor}});
        }
    }
    // The stable sort keeps each key's hits in ascending model order, the order the models were
    // visited.
    std::stable_sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    size_t distinct = 0;
    for (size_t i = 0; i < all.size(); ++i)
        distinct += i == 0 || all[i].key != all[i - 1].key;
    // A power of two at least twice the distinct key count, never under 16, so the table is at
    // most half full and probing ends: 20 keys give 64 slots.
    size_t size = 16;
    while (size < distinct * 2)
        size *= 2;
    mask = uint32_t(size - 1);
    slots.assign(size, Slot{0, 0, 0});
    hits.clear();
    hits.reserve(all.size());
    for (size_t i = 0; i < all.size();) {
        size_t j = i;
        // Linear probing; key 0 marks a free slot, and no indexed key is 0 because empty table
        // slots were skipped.
        uint32_t s = (all[i].key * 2654435761u) & mask;
        while (slots[s].key != 0)
            s = (s + 1) & mask;
        slots[s].key = all[i].key;
        slots[s].first = uint32_t(hits.size());
        for (; j < all.size() && all[j].key == all[i].key; ++j)
            hits.push_back(all[j].hit);
        slots[s].count = uint16_t(j - i);
        i = j;
    }
}

void LookupNgram(LanguageModel& model, uint32_t key, float p, float floor)
{
    // Both logarithms are finite only for positive p and floor.
    LookupNgramLog(model, key, p, std::log(p), floor, std::log(floor));
}

// Adds p(logP − logQ) to model.score, with logQ from the slot holding key or logFloor when none
// does. Past the home slot each match within 24 chain steps adds its own term, so a key stored
// twice counts twice, the case ProbeKey counts.
void LookupNgramLog(LanguageModel& model, uint32_t key, float p, float logP, float floor, float logFloor)
{
    if (model.hasLogs) {
        const uint32_t* keys = model.keys.data();
        unsigned s = (key >> 16) % kTableSlots;
        if (keys[s] == key) {
            model.score += p * (logP - model.logQ[s]);
            return;
        }
        float sum = 0;
        bool matched = false;
        if (model.chains[s])
            for (int i = 0; i < 24; ++i) {
                s += 3 + keys[s] % 8;
                if (s >= unsigned(kTableSlots))
                    s -= kTableSlots; // a step is at most 10, so once is enough
                const uint32_t k = keys[s];
                if (k == 0)
                    break;
                if (k == key) {
                    sum += p * (logP - model.logQ[s]);
                    matched = true;
                }
            }
        model.score += matched ? sum : p * (logP - logFloor);
        return;
    }
    const NgramSlot* t = model.table.data();
    auto term = [&](const NgramSlot* slot) {
        float logQ = logFloor;
        if (slot)
            logQ = model.hasLogs ? slot->logProb : std::log(slot->prob > 0 ? slot->prob : floor);
        model.score += p * (logP - logQ);
    };
    unsigned s = (key >> 16) % kTableSlots;
    if (t[s].key == key) {
        term(&t[s]);
        return;
    }
    if (!t[s].chain) {
        term(nullptr);
        return;
    }
    bool matched = false;
    for (int i = 0; i < 24; ++i) {
        s = NextSlot(t, s);
        if (t[s].key == 0)
            break;
        if (t[s].key == key) {
            term(&t[s]);
            matched = true;
        }
    }
    if (!matched)
        term(nullptr);
}

} // namespace langid
