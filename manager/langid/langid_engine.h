// Inside the identifier: the loaded model, the shared conversion context and the routines of one
// detection. qolt-build links the profile, key and hash code from here, so training and detection
// split words and hash n-grams the same way.
#pragma once
#include "manager/langid/langid.h"
#include "manager/langid/qolt_format.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

namespace langid
{

struct ScriptRow {
    uint8_t charsetId = 0;
    uint32_t tableOffset = 0;
    uint32_t mapOffset = 0;
    std::array<uint8_t, kMapSize> map{};
};

struct CharsetModel {
    uint8_t family = 0, charset = 0, language = 0;
    uint32_t charsetBit = 0; // CharsetBit(charset), set by Load
    float score = 0;
    std::vector<float> prob; // by byte value, kCharsetEntries or more
    float minProb = 0;
    std::vector<float> logProb; // ln of prob, or of the charset floor where prob is 0; set by Load
};

struct NgramSlot {
    uint32_t key = 0;
    float prob = 0;
    uint8_t chain = 0;
    float logProb = 0; // ln of prob (of the floor where prob is 0), when the model hasLogs
};

struct SubItem {
    uint8_t byte = 0;
    std::vector<std::pair<uint8_t, float>> entries;
    float score = 0;
};

struct LanguageModel {
    uint8_t language = 0;
    // Set by Load: the code the model is reported as and the charset its language is written in.
    uint8_t reported = 0, scriptCharset = 0;
    float score = 0;
    std::vector<NgramSlot> table; // kTableSlots or more
    float minProb = 0;
    std::vector<SubItem> subs;
    bool hasLogs = false; // logarithms are taken once at load, not per lookup
    // The table again, packed for the probe loop: keys, chain flags and ln q side by side.
    std::vector<uint32_t> keys;
    std::vector<uint8_t> chains;
    std::vector<float> logQ;
};

// Every key of a model set's language models in one table: a profile's n-gram is looked up once
// for all models. A model whose table answers a key with more than one slot (only a damaged or
// hand-made file has such) is scored slot by slot instead.
struct KeyIndex {
    struct Hit {
        uint16_t model;
        float lift; // ln q less the floor's ln: what the n-gram saves the model per unit
    };
    // A key with where its hits start and how many there are, side by side, so that a look-up
    // reads one slot.
    struct Slot {
        uint32_t key; // power-of-two open addressing; 0 is empty
        uint32_t first;
        uint16_t count;
    };
    std::vector<Slot> slots;
    std::vector<Hit> hits;
    uint32_t mask = 0;
    std::vector<uint8_t> irregular; // by model
    // Asks for the slot a look-up of the key starts at before it is needed.
    void Prefetch(uint32_t key) const
    {
        if (!slots.empty())
            __builtin_prefetch(&slots[(key * 2654435761u) & mask]);
    }
    void Build(const std::vector<LanguageModel>& models, float logFloor);
    // The hits of a key, or none.
    const Hit* Find(uint32_t key, uint16_t* n) const
    {
        if (slots.empty() || key == 0) {
            *n = 0;
            return nullptr;
        }
        for (uint32_t s = (key * 2654435761u) & mask;; s = (s + 1) & mask) {
            const Slot& slot = slots[s];
            if (slot.key == key) {
                *n = slot.count;
                return hits.data() + slot.first;
            }
            if (slot.key == 0) {
                *n = 0;
                return nullptr;
            }
        }
    }
};

// A charset model's place in the ranking of one detection.
struct CharsetEntry {
    uint8_t family = 0, charset = 0, language = 0;
    float score = 0;
};

// Ranks entries by score, lowest first, in the order a gapped insertion sort with halving gaps
// gives: its order of equal scores decides results. The buffers stay for the next ranking.
class ScoreSort
{
  public:
    void Sort(std::vector<CharsetEntry>& a);
    // The first entries Sort would give a, in its order, into head: at least `want` of them (all
    // when a has no more) and every other entry with the last one's score. a is left as it is.
    void Head(const std::vector<CharsetEntry>& a, size_t want, std::vector<CharsetEntry>& head);
    // The entry Sort would put first, when no other entry has its score.
    bool UniqueBest(const std::vector<CharsetEntry>& a, size_t* best);

  private:
    size_t PackLowest(const std::vector<CharsetEntry>& a);
    bool Pack(const std::vector<CharsetEntry>& a);
    std::vector<uint64_t> keys_;
    std::vector<CharsetEntry> spare_;
    struct Placed {
        uint64_t key; // as Pack makes it
        uint32_t at;  // where the sort has moved the entry so far
    };
    std::vector<Placed> placed_;
    std::vector<uint32_t> next_;
    std::vector<std::pair<uint32_t, uint32_t>> ties_;
};

struct DirRow {
    uint16_t id = 0, countA = 0, countB = 0, countC = 0, countD = 0;
    uint32_t offsetA = 0, offsetB = 0;
};

// One conversion block in memory: the sub-tables of a script, by pair index.
struct ConversionBlock {
    std::vector<uint8_t> piece;
    std::vector<uint32_t> start; // position in piece, 1 = absent
    std::vector<uint32_t> length;
    const uint8_t* Table(int entry, uint32_t* len = nullptr) const
    {
        if (entry < 0 || size_t(entry) >= start.size() || start[entry] == 1)
            return nullptr;
        if (len)
            *len = length[entry];
        return piece.data() + start[entry];
    }
};

// Process-wide; the blocks of conversion families 1..14. Guarded by the identifier's mutex while
// it is taken, given back or a block loads; detections only read loaded blocks.
struct LangIdModelContext {
    std::array<std::unique_ptr<ConversionBlock>, 15> blocks;
    uint16_t loadedMask = 0;
    uint16_t refCount = 0;
};

// Sorts words ascending. Short lists take the library sort; longer ones one count of every byte
// from bit `low` up, then a stable pass for each such byte that tells words apart, so that words
// alike in those bytes keep the order they came in (the bits below them break no tie).
template <class T> void SortByBytes(std::vector<T>& words, std::vector<T>& spare, int low)
{
    const size_t n = words.size();
    if (n < 32) {
        std::sort(words.begin(), words.end());
        return;
    }
    constexpr int kMaxBytes = int(sizeof(T));
    const int bytes = kMaxBytes - low / 8;
    uint32_t count[kMaxBytes][256] = {};
    for (T w : words)
        for (int d = 0; d < bytes; ++d)
            ++count[d][(w >> (low + 8 * d)) & 0xFF];
    spare.resize(n);
    T* from = words.data();
    T* to = spare.data();
    for (int d = 0; d < bytes; ++d) {
        const int shift = low + 8 * d;
        if (count[d][(from[0] >> shift) & 0xFF] == n)
            continue; // every word has this byte
        uint32_t at[256];
        uint32_t sum = 0;
        for (int b = 0; b < 256; ++b) {
            at[b] = sum;
            sum += count[d][b];
        }
        for (size_t i = 0; i < n; ++i)
            to[at[(from[i] >> shift) & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    if (from != words.data())
        std::copy(from, from + n, words.data());
}

// ---- n-gram profile ---------------------------------------------------------------------------

constexpr uint32_t NgramKey(const uint8_t* four)
{
    // h = (h * 256 + v) mod 32749 byte by byte, and the xor of every h: each h is the mod of the
    // bytes so far read as one number.
    const uint32_t w = uint32_t(four[0]) << 24 | uint32_t(four[1]) << 16 | uint32_t(four[2]) << 8 | four[3];
    const uint32_t h2 = (w >> 16) % 32749u, h3 = (w >> 8) % 32749u, h4 = w % 32749u;
    return (four[0] ^ h2 ^ h3 ^ h4) << 16 | h4;
}

// Each unit's letter key (see NgramProfile::LetterKey), made by the compiler.
inline constexpr std::array<uint32_t, 256> kLetterKeys = [] {
    std::array<uint32_t, 256> all{};
    for (unsigned u = 0; u < 256; ++u) {
        const uint8_t single[4] = {0xFE, uint8_t(u), 0xFE, 0xFE};
        all[u] = NgramKey(single);
    }
    return all;
}();

class NgramProfile
{
  public:
    static constexpr int kMaxNgrams = 2047;
    static constexpr int kMaxPairs = 1024;
    static constexpr uint8_t kBoundary = 0xFE; // as kLetterKeys has it
    struct Pair {
        uint32_t key;
        float frequency;
    };

    NgramProfile(const uint8_t* map = nullptr, int modelSet = 1) : map_(map), modelSet_(modelSet) {}
    // The byte map and model set of the next Build; the buffers stay for it.
    void Use(const uint8_t* map, int modelSet)
    {
        map_ = map;
        modelSet_ = modelSet;
    }
    int Build(const uint8_t* text, uint16_t length);
    size_t PairCount() const { return pairs_.size(); }
    const Pair& GetPair(size_t i) const { return pairs_[i]; }
    size_t NgramsTaken() const { return taken_; }

    // Word splitting on its own, for the model builder: calls fn(units, count) for every word
    // of two or more units, over a text of any length.
    template <class Fn>
    static void ForEachWord(const uint8_t* map, int modelSet, const uint8_t* text, size_t n, Fn fn);
    // The keys of one word's n-grams.
    static void WordKeys(const uint8_t* units, size_t count, std::vector<uint32_t>& keys);
    // The keys of one word's letters, each on its own: "boundary, letter, boundary, boundary",
    // which no word's four-gram is. They tell a short text by the letters only its language has.
    static uint32_t LetterKey(uint8_t unit) { return kLetterKeys[unit]; }
    static void WordLetterKeys(const uint8_t* units, size_t count, std::vector<uint32_t>& keys);
    // How often each unit stands in the words the n-grams came from (beside the profile, which
    // they do not change).
    uint32_t LetterCount(uint8_t unit) const { return letters_[unit]; }
    // A bit for each unit counted, by unit: word w holds units 64w to 64w + 63.
    uint64_t LettersPresent(int w) const { return lettersPresent_[w]; }
    uint32_t LettersTaken() const { return lettersTaken_; }

  private:
    const uint8_t* map_;
    int modelSet_;
    std::vector<uint32_t> ngrams_;
    std::vector<uint32_t> spare_; // the other half of the key sort
    std::vector<Pair> pairs_;
    size_t taken_ = 0;
    uint32_t letters_[256] = {};
    uint64_t lettersPresent_[4] = {};
    uint32_t lettersTaken_ = 0;

  public:
    // Class and unit of a byte under a model set.
    static int ClassOf(const uint8_t* map, int modelSet, uint8_t b)
    {
        int c = map[b * 3];
        if (b != 0)
            c &= modelSet == 1 ? ~2 : ~1;
        return c > 2 ? 0 : c; // a damaged map must not index past the state table
    }
    static uint8_t UnitOf(const uint8_t* map, int modelSet, uint8_t b)
    {
        return map[b * 3 + (modelSet == 1 ? 1 : 2)];
    }
};

// What was worked out for the last few keys, the oldest made again first.
template <class Key, class Value> class Remembered
{
  public:
    // The value kept for key, or null.
    Value* Find(const Key& key)
    {
        for (Entry& e : entries_)
            if (e.valid && e.key == key)
                return &e.value;
        return nullptr;
    }
    // A value to fill in for key, in the place of the oldest.
    Value& Make(const Key& key)
    {
        Entry& e = entries_[next_++ % entries_.size()];
        e.valid = true;
        e.key = key;
        return e.value;
    }
    void Forget()
    {
        for (Entry& e : entries_)
            e.valid = false;
    }

  private:
    struct Entry {
        bool valid = false;
        Key key{};
        Value value{};
    };
    std::array<Entry, 4> entries_;
    size_t next_ = 0;
};

struct LangIdEngine {
    LangIdFile* provider = nullptr;
    std::vector<uint8_t> allowed; // accepted codes, at most kMaxAllowed
    uint32_t charsetMask = 0;
    LangIdCandidate languages[kLanguageSlots]{};
    LangIdCandidate charsets[kCharsetSlots]{};
    std::vector<DirRow> dir;
    std::vector<ScriptRow> scripts;
    std::vector<LanguageModel> languageModels[2]; // sections 12 and 14
    std::vector<CharsetModel> charsetModels[2];   // sections 13 and 15
    KeyIndex keyIndex[2];
    // ln q of every charset model by byte: row b holds each model's value for byte b, so that one
    // pass over a text's bytes scores every model at once.
    std::vector<float> charsetLogQ[2];
    std::vector<uint16_t> charsetColumn[2]; // a charset model's column in that table
    // Reused by every detection, so that one allocates nothing once they have grown.
    std::vector<float> gain;
    // The allowed languages as bits, the charsets they are written in, the list both were made
    // from, and a number that moves whenever they change.
    std::bitset<256> allowedSet;
    uint32_t allowedCharsets = 0;
    std::vector<uint8_t> allowedSetFrom;
    uint32_t allowedVersion = 0;
    bool allowedSorted = false; // the list is the one SortAllowed left
    // The charset models recent scorings chose and what they chose them by, and the same for the
    // language models a profile is compared with: texts come in a few kinds, and a detection that
    // asks what one of the last few asked takes the answer as it is. Load forgets them.
    struct ChosenKey {
        int set = 0;
        uint32_t mask = 0, scripts = 0, allowed = 0;
        uint8_t family = 0;
        bool unicode = false;
        bool operator==(const ChosenKey&) const = default;
    };
    struct ChosenModels {
        std::vector<uint16_t> models;
        std::vector<std::pair<uint16_t, uint16_t>> runs; // columns of the byte-by-model table
    };
    struct CandidatesKey {
        int set = 0;
        uint8_t charset = 0;
        int secondary = 0; // -1: none asked
        uint32_t allowed = 0;
        bool operator==(const CandidatesKey&) const = default;
    };
    struct Candidates {
        bool anyIrregular = false;
        std::vector<uint16_t> list;
        std::vector<uint8_t> is; // by model
        // By unit, worked out when a text first has the letter: whether a candidate's model holds
        // its key, and where the key's hits are.
        std::bitset<256> letterKnown, letterHeld;
        std::array<uint32_t, 256> letterFirst{};
        std::array<uint16_t, 256> letterHits{};
    };
    Remembered<ChosenKey, ChosenModels> chosen;
    Remembered<CandidatesKey, Candidates> candidates;
    void Forget()
    {
        chosen.Forget();
        candidates.Forget();
        FinishCharsets();
        FinishLanguages();
    }
    std::vector<uint8_t> textBuffer;
    // The last detection's charset models as scored, in the models' order, and the first of them
    // by score; its slots beyond slotsFilled are filled from them when asked for (FinishCharsets),
    // as slotRequest asks.
    std::vector<CharsetEntry> entries;
    std::vector<CharsetEntry> ranked;
    struct SlotRequest {
        uint8_t family = 0, charset = 0;
        bool westernMark = false, thaiMark = false;
    };
    SlotRequest slotRequest;
    int slotsFilled = kCharsetSlots;
    void FinishCharsets();
    // The same for the language slots: the candidates as scored, the best of them.
    std::vector<CharsetEntry> languageRanking;
    std::vector<CharsetEntry> languageHead;
    int languagesFilled = kLanguageSlots;
    void FinishLanguages();
    ScoreSort sorter;
    std::vector<double> charsetSums;
    NgramProfile profile;
    LangIdModelContext* context = nullptr;
    bool holdsContext = false;
    float languageFloor;
    float charsetFloor;

    LangIdEngine();
    ~LangIdEngine();
    void FreeTables();
    // Returns 0, or 8 with status set.
    int Load(LangIdStatus& status);
    int Detect(LangIdRequest& request, LangIdStatus& status);

    const ScriptRow* ScriptFor(unsigned charset) const;
    const ConversionBlock* BlockFor(unsigned language) const;
};

// Model codes 81..87 are variants of the language ReportedCode gives.
constexpr uint8_t kFirstVariant = 81;
constexpr uint8_t kLastVariant = 87;
constexpr uint8_t kLastGermanPortugueseVariant = 84;

// The language whose charset a language model goes with (German and Portuguese variants share
// their language's).
inline uint8_t CharsetLanguageOf(uint8_t model)
{
    return model >= kFirstVariant && model <= kLastGermanPortugueseVariant ? ReportedCode(model) : model;
}

// Next state by (state, class); 255 ends the word.
inline uint8_t NextWordState(int state, int cls)
{
    static const uint8_t table[3][3] = {{0, 1, 2}, {255, 1, 255}, {255, 255, 2}};
    return table[state][cls];
}

template <class Fn>
void NgramProfile::ForEachWord(const uint8_t* map, int modelSet, const uint8_t* text, size_t n, Fn fn)
{
    // The same state machine as Build, with the same 63-unit cut and lost last unit.
    std::vector<uint8_t> word;
    int state = 0;
    bool pendingIn = false;
    uint8_t pendingUnit = 0;
    size_t taken = 0;
    for (size_t i = 0; i < n; ++i) {
        if (taken >= 64 || state == 255) {
            if (word.size() >= 2)
                fn(word.data(), word.size());
            word.clear();
            state = 0;
            pendingIn = false;
            taken = 0;
        }
        ++taken;
        if (pendingIn)
            word.push_back(pendingUnit);
        const uint8_t b = text[i];
        const uint8_t next = NextWordState(state, ClassOf(map, modelSet, b));
        pendingUnit = UnitOf(map, modelSet, b);
        pendingIn = next == 1 || next == 2;
        state = next;
    }
    if (word.size() >= 2)
        fn(word.data(), word.size());
}

// Byte counts of a text as the charset phase takes them for a text form (1 single-byte,
// 2 double-byte, 3 and 4 UCS-2).
struct ByteHistogram {
    uint32_t count[256] = {};
    uint64_t present[4] = {}; // a bit for each byte counted, to walk them without reading every count
    uint32_t total = 0;
    bool westernMark = false;
    bool thaiMark = false;
    void Add(uint8_t b)
    {
        ++count[b];
        present[b >> 6] |= uint64_t(1) << (b & 63);
        ++total;
    }
};
void HistogramForForm(const uint8_t* text, unsigned n, int form, ByteHistogram& h);

// The slots of the model's table a lookup of the key matches: their number and the first one.
int ProbeKey(const LanguageModel& model, uint32_t key, int* firstSlot);

// Adds p * ln(p / q) for one profile pair to model.score.
void LookupNgram(LanguageModel& model, uint32_t key, float frequency, float floor);
// The same with ln p and ln floor given.
void LookupNgramLog(LanguageModel& model, uint32_t key, float p, float logP, float floor, float logFloor);

// ---- conversion and text form ------------------------------------------------------------------

constexpr uint8_t kReplacementByte = '?';

// Returns 0 or 8; out has room for 2 * length bytes and is cleared first. *written (when given) is
// where the zeros after the converted text begin.
int ConvertToModelEncoding(const LangIdEngine& engine, const uint8_t* text, unsigned representative,
                           int sourceType, int targetType, uint8_t* out, uint16_t length,
                           LangIdStatus& status, uint16_t* written = nullptr);

// What a text of unknown encoding is made of: single-byte text, double-byte text, alphabetic UCS-2,
// East Asian UCS-2 or double-byte text (the charset phase probes which), or ISO-2022 text whose
// escape sequences name Japanese, Korean or Chinese.
enum : int {
    kFormSingleByte = 1,
    kFormDoubleByte = 2,
    kFormUcs2 = 3,
    kFormUcs2Probe = 4,
    kFormJis = 5,
    kFormKsc = 6,
    kFormGb = 7,
};
int ClassifyTextForm(const uint8_t* t, uint16_t n);

} // namespace langid
