// One detection: the decisive signs, the charset phase over byte distributions and the language
// phase over four-gram profiles.
#include "manager/langid/langid_engine.h"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cmath>
#include <cstring>
#include <new>

namespace langid
{
namespace
{

using Entry = CharsetEntry;

// Gapped insertion sort with halving gaps: fixes the order of equal scores.
template <class T> void ShellSortByScore(std::vector<T>& a)
{
    const size_t k = a.size();
    for (size_t gap = k / 2; gap > 0; gap /= 2)
        for (size_t i = gap; i < k; ++i)
            for (size_t j = i; j >= gap && a[j - gap].score > a[j].score; j -= gap)
                std::swap(a[j - gap], a[j]);
}

constexpr bool InRange(unsigned u, unsigned lo, unsigned hi)
{
    return u >= lo && u <= hi;
}

// CharsetBit by table: the charset ranking asks it of every entry.
const std::array<uint32_t, 256> kCharsetBits = [] {
    std::array<uint32_t, 256> bits{};
    for (unsigned cs = 0; cs < 256; ++cs)
        bits[cs] = CharsetBit(cs);
    return bits;
}();
uint32_t BitOf(uint8_t charset)
{
    return kCharsetBits[charset];
}

// The UCS-2 units the charset phase counts, as one bit each. Filled range by range, a word at a
// time where a range covers one: a pass over every unit takes more steps than some compilers allow
// a constant expression.
constexpr std::array<uint64_t, 0x10000 / 64> kUcs2Letters = [] {
    std::array<uint64_t, 0x10000 / 64> bits{};
    constexpr unsigned ranges[][2] = {{0x41, 0x5A},     {0x61, 0x7A},     {0xC0, 0x2FF},    {0x384, 0x4FF},
                                      {0x591, 0x5F2},   {0x621, 0x64A},   {0x670, 0x6D7},   {0xE00, 0xE7F},
                                      {0x3040, 0x319F}, {0x3200, 0x33FF}, {0x4E00, 0xFA2D}, {0xFF00, 0xFFEF}};
    for (const auto& r : ranges)
        for (unsigned u = r[0]; u <= r[1];) {
            if ((u & 63) == 0 && u + 63 <= r[1]) {
                bits[u >> 6] = ~uint64_t(0);
                u += 64;
            } else {
                bits[u >> 6] |= uint64_t(1) << (u & 63);
                ++u;
            }
        }
    return bits;
}();

bool WesternMark(uint8_t c)
{
    return c == 0x80 || InRange(c, 0x82, 0x8C) || c == 0x8E || InRange(c, 0x91, 0x9C) || c == 0x9E ||
           c == 0x9F;
}
bool ThaiMark(uint8_t c)
{
    return c == 0x80 || c == 0x85 || InRange(c, 0x91, 0x97) || c == 0xA0;
}

} // namespace

// Each entry's score as bits that compare as integers (-0 as 0), above the entry's index; false
// when a score is NaN, which no integer stands for.
bool ScoreSort::Pack(const std::vector<CharsetEntry>& a)
{
    const size_t k = a.size();
    keys_.resize(k);
    for (size_t i = 0; i < k; ++i) {
        const float score = a[i].score + 0.0f;
        if (score != score)
            return false;
        uint32_t bits;
        std::memcpy(&bits, &score, sizeof bits);
        bits ^= (bits >> 31) ? 0xFFFFFFFFu : 0x80000000u;
        keys_[i] = uint64_t(bits) << 32 | i;
    }
    return true;
}

// The gapped insertion sort itself, on the packed keys: a short text leaves most scores equal, and
// equal scores move nothing, so a pass over them is a run of single comparisons.
void ScoreSort::Sort(std::vector<CharsetEntry>& a)
{
    if (!Pack(a)) {
        ShellSortByScore(a);
        return;
    }
    const size_t k = a.size();
    uint64_t* key = keys_.data();
    for (size_t gap = k / 2; gap > 0; gap /= 2)
        for (size_t i = gap; i < k; ++i) {
            const uint64_t v = key[i];
            const uint64_t above = v | 0xFFFFFFFFu; // a key is above v's score when it is above this
            size_t j = i;
            for (; j >= gap && key[j - gap] > above; j -= gap)
                key[j] = key[j - gap];
            key[j] = v;
        }
    spare_.assign(a.begin(), a.end());
    for (size_t i = 0; i < k; ++i)
        a[i] = spare_[uint32_t(key[i])];
}

// The entries of the lowest score as Pack makes their keys, in the order they stand, into keys_;
// how many, or 0 when a score is NaN.
size_t ScoreSort::PackLowest(const std::vector<CharsetEntry>& a)
{
    const size_t k = a.size();
    float low = a[0].score;
    bool nan = false;
    for (size_t i = 1; i < k; ++i) {
        low = std::min(low, a[i].score);
        nan |= a[i].score != a[i].score;
    }
    if (nan || low != low)
        return 0;
    keys_.resize(k);
    size_t m = 0;
    for (size_t i = 0; i < k; ++i) {
        keys_[m] = i; // one score: the index alone orders them
        m += a[i].score == low;
    }
    return m;
}

// A pass of the sort with gap h is an insertion sort of each class of places alike modulo h: it
// puts the class's entries in order of score, those of equal score in the order they stood. The
// entries below some score fill the first places of their classes whatever the others are, so
// their places are followed pass by pass without the others; the last pass leaves them in order
// of score and of where the pass before left them.
void ScoreSort::Head(const std::vector<CharsetEntry>& a, size_t want, std::vector<CharsetEntry>& head)
{
    const size_t k = a.size();
    size_t m = 0;
    if (want == 1 && k > 1 && k <= 0xFFFF)
        m = PackLowest(a);
    if (m == 0) {
        if (want >= k || want == 0 || k > 0xFFFF || !Pack(a)) {
            head.assign(a.begin(), a.end());
            Sort(head);
            return;
        }
        uint64_t* key = keys_.data();
        std::nth_element(key, key + want - 1, key + k);
        const uint32_t edge = uint32_t(key[want - 1] >> 32);
        m = want;
        for (size_t i = want; i < k; ++i)
            if (uint32_t(key[i] >> 32) == edge)
                std::swap(key[m++], key[i]);
        std::sort(key, key + m);
    }
    const uint64_t* key = keys_.data();
    if (m == 1) {
        head.assign(1, a[uint32_t(key[0])]);
        return;
    }
    placed_.resize(m);
    ties_.clear();
    for (size_t j = 0; j < m; ++j) {
        placed_[j] = Placed{key[j], uint32_t(key[j])};
        if (j > 0 && (key[j] >> 32) == (key[j - 1] >> 32)) {
            if (!ties_.empty() && ties_.back().first + ties_.back().second == j)
                ++ties_.back().second;
            else
                ties_.emplace_back(uint32_t(j - 1), 2u);
        }
    }
    for (size_t gap = k / 2; gap > 1; gap /= 2) {
        next_.resize(gap);
        for (size_t c = 0; c < gap; ++c)
            next_[c] = uint32_t(c);
        // at / gap by a multiplication, exact for at and gap below 2^16.
        const uint64_t inverse = (uint64_t(1) << 32) / gap + 1;
        for (Placed& p : placed_) {
            const uint32_t c = p.at - uint32_t((p.at * inverse) >> 32) * uint32_t(gap);
            p.at = next_[c];
            next_[c] += uint32_t(gap);
        }
        for (const auto& [first, count] : ties_) {
            Placed* run = placed_.data() + first;
            for (uint32_t i = 1; i < count; ++i)
                for (uint32_t j = i; j > 0 && run[j - 1].at > run[j].at; --j)
                    std::swap(run[j - 1], run[j]);
        }
    }
    head.resize(m);
    for (size_t j = 0; j < m; ++j)
        head[j] = a[uint32_t(placed_[j].key)];
}

bool ScoreSort::UniqueBest(const std::vector<CharsetEntry>& a, size_t* best)
{
    if (a.empty())
        return false;
    // The scores as integers that compare as they do (-0 as 0); no integer stands for NaN.
    auto key = [](float score, bool* nan) {
        score += 0.0f;
        *nan |= score != score;
        uint32_t bits;
        std::memcpy(&bits, &score, sizeof bits);
        return bits ^ ((bits >> 31) ? 0xFFFFFFFFu : 0x80000000u);
    };
    bool nan = false;
    size_t b = 0, ties = 0;
    uint32_t low = key(a[0].score, &nan);
    for (size_t i = 1; i < a.size(); ++i) {
        const uint32_t k = key(a[i].score, &nan);
        if (k < low) {
            b = i;
            low = k;
            ties = 0;
        } else if (k == low) {
            ++ties;
        }
    }
    if (nan)
        return false;
    *best = b;
    return ties == 0;
}

void HistogramForForm(const uint8_t* t, unsigned n, int form, ByteHistogram& h)
{
    if (form == 1) {
        for (unsigned i = 0; i < n; ++i) {
            const uint8_t c = t[i];
            if (c == 0)
                continue;
            if (InRange(c, 'A', 'Z') || InRange(c, 'a', 'z') || c >= 0x80 || c == 0x27 || c == 0x28 ||
                c == 0x2B || c == 0x3F || c == 0x5E || c == 0x60 || c == 0x7E) {
                h.Add(c);
                h.westernMark |= WesternMark(c);
                h.thaiMark |= ThaiMark(c);
            }
        }
    } else if (form == 2) {
        for (unsigned i = 0; i < n; ++i)
            if (t[i] >= 0x40)
                h.Add(t[i]);
    } else {
        for (unsigned i = 0; i + 1 < n; i += 2) {
            const unsigned u = t[i] + 256u * t[i + 1];
            if (kUcs2Letters[u >> 6] >> (u & 63) & 1) {
                h.Add(t[i]);
                h.Add(t[i + 1]);
            }
        }
    }
}

namespace
{

// The first scoring of a text that looks double-byte: pairs of East Asian characters count both
// bytes, other bytes count on their own.
void HistogramDoubleByteProbe(const uint8_t* t, unsigned n, ByteHistogram& h)
{
    auto single = [&](uint8_t c) {
        if (c >= 0x3F || c == 0x27 || c == 0x28 || c == 0x2B)
            h.Add(c);
    };
    for (unsigned i = 0; i + 1 < n; i += 2) {
        const uint8_t a = t[i], b = t[i + 1];
        const unsigned u = a + 256u * b;
        if (InRange(u, 0x3040, 0x319F) || InRange(u, 0x3200, 0x33FF) || InRange(u, 0x4E00, 0xFA2D) ||
            InRange(u, 0xFF00, 0xFFEF)) {
            if (a != b) {
                h.Add(a);
                h.Add(b);
            }
        } else {
            single(a);
            single(b);
        }
    }
}

// The bytes a histogram holds, with p and ln p worked out once for every model.
struct TextBytes {
    uint8_t byte[256];
    float p[256];
    float pLogP[256];
    int n = 0;
    explicit TextBytes(const ByteHistogram& h)
    {
        // In a short text most bytes occur once or twice: each small count's terms are worked
        // out once.
        constexpr uint32_t kKept = 16;
        float keptP[kKept], keptPLogP[kKept];
        uint32_t kept = 0; // bit c: count c worked out
        for (int w = 0; h.total && w < 4; ++w)
            for (uint64_t bits = h.present[w]; bits; bits &= bits - 1) {
                const int b = w * 64 + std::countr_zero(bits);
                const uint32_t c = h.count[b];
                byte[n] = uint8_t(b);
                if (c < kKept && kept >> c & 1) {
                    p[n] = keptP[c];
                    pLogP[n] = keptPLogP[c];
                } else {
                    p[n] = float(double(c) / h.total);
                    pLogP[n] = p[n] * std::log(p[n]);
                    if (c < kKept) {
                        keptP[c] = p[n];
                        keptPLogP[c] = pLogP[n];
                        kept |= 1u << c;
                    }
                }
                ++n;
            }
    }
};

float Divergence(const CharsetModel& m, const TextBytes& t, float floor)
{
    double s = 0;
    if (m.logProb.size() >= 256) {
        const float* logQ = m.logProb.data();
        for (int i = 0; i < t.n; ++i)
            s += t.pLogP[i] - t.p[i] * logQ[t.byte[i]];
        return float(s);
    }
    for (int i = 0; i < t.n; ++i) {
        const uint8_t b = t.byte[i];
        const float logQ = m.logProb.size() > b ? m.logProb[b] : std::log(m.prob[b] > 0 ? m.prob[b] : floor);
        s += t.pLogP[i] - t.p[i] * logQ;
    }
    return float(s);
}

// Adds each byte's term to the sums of the columns in `runs`. Wider vectors where the processor has
// them; no fused multiply-add, so each term and sum is what the plain loop gives.
#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target_clones("avx2", "default")]]
#endif
void SumColumns(const TextBytes& bytes, const float* table, size_t count,
                const std::vector<std::pair<uint16_t, uint16_t>>& runs, double* sum)
{
    for (int i = 0; i < bytes.n; ++i) {
        const float* logQ = table + size_t(bytes.byte[i]) * count;
        const float pLogP = bytes.pLogP[i], p = bytes.p[i];
        for (const auto& [first, length] : runs) {
            const float* q = logQ + first;
            double* s = sum + first;
            for (size_t j = 0; j < length; ++j)
                s[j] += pLogP - p * q[j];
        }
    }
}

// Where a UCS-2 unit stands for UnicodeScripts: 0 none (digits, punctuation, symbols), 1-6 Latin,
// Greek, Cyrillic, Hebrew, Arabic, Thai, 7 a script without a charset of its own.
constexpr uint8_t UnitScript(unsigned u)
{
    if (u < 0x41 || (u >= 0x5B && u <= 0x60) || (u >= 0x7B && u <= 0xBF) || u == 0xD7 || u == 0xF7 ||
        (u >= 0x2000 && u <= 0x2BFF) || u == 0xFFFD)
        return 0;
    if (u <= 0x24F || (u >= 0x1E00 && u <= 0x1EFF) || (u >= 0x300 && u <= 0x36F))
        return 1;
    if (u >= 0x370 && u <= 0x3FF)
        return 2;
    if (u >= 0x400 && u <= 0x52F)
        return 3;
    if (u >= 0x590 && u <= 0x5FF)
        return 4;
    if ((u >= 0x600 && u <= 0x6FF) || (u >= 0x750 && u <= 0x77F) || (u >= 0xFB50 && u <= 0xFEFF))
        return 5;
    if (u >= 0xE00 && u <= 0xE7F)
        return 6;
    return 7;
}

// The units most text is made of, by table.
constexpr unsigned kScriptTableUnits = 0x800;
constexpr std::array<uint8_t, kScriptTableUnits> kUnitScripts = [] {
    std::array<uint8_t, kScriptTableUnits> t{};
    for (unsigned u = 0; u < kScriptTableUnits; ++u)
        t[u] = UnitScript(u);
    return t;
}();

// The scripts of a UCS-2 text as bits by script charset: 16, 17, 19, 24 and 25 together for Latin
// letters. Every bit when it has letters of a script without a charset of its own, or none.
uint32_t UnicodeScripts(const uint8_t* t, unsigned n)
{
    constexpr uint32_t latin =
        1u << kCsWestern | 1u << kCsCentral | 1u << kCsBaltic | 1u << kCsTurkish | 1u << kCsVietnamese;
    constexpr uint32_t bitsOf[7] = {
        0, latin, 1u << kCsGreek, 1u << kCsCyrillic, 1u << kCsHebrew, 1u << kCsArabic, 1u << kCsThai};
    uint32_t bits = 0;
    for (unsigned i = 0; i + 1 < n; i += 2) {
        const unsigned u = t[i] + 256u * t[i + 1];
        const uint8_t script = u < kScriptTableUnits ? kUnitScripts[u] : UnitScript(u);
        if (script == 7)
            return ~0u;
        bits |= bitsOf[script];
    }
    return bits ? bits : ~0u;
}

} // namespace

namespace
{

// What a detection returns besides 0; the status tells why.
constexpr int kResultMemory = kClassMemory;
constexpr int kResultRefused = kClassRequest;
constexpr int kResultNotAvailable = kClassNotAvailable;

// Charsets that rank once each, whatever family their model belongs to: the East Asian pages and
// Baltic, not Western or Central.
constexpr uint32_t kMaskRankedAlone = 0xBFE00;
constexpr uint32_t kMaskWesternCentral = 0x30000;
// The families whose models rank once for each of their charsets, as they are.
bool RanksAsItIs(uint8_t family)
{
    return family == kFamNone || family == kFamMac || family == kFamDos || family == 12 ||
           family == kFamCyrillicOnly;
}

// The ranking slot group of a language model: the variants of one language and, for Croatian,
// Romanian and Turkish, the language itself share one slot, its best model's; -1 for none.
int VariantGroup(uint8_t model)
{
    const bool variant = model >= kFirstVariant && model <= kLastVariant;
    switch (ReportedCode(model)) {
    case kLangGerman:
        return variant ? 0 : -1;
    case kLangPortuguese:
        return variant ? 1 : -1;
    case kLangCroatian:
        return 2;
    case kLangRomanian:
        return 3;
    case kLangTurkish:
        return 4;
    default:
        return -1;
    }
}

// Languages the charset phase names on its own: it hands back their ranking as it is.
bool DecidedByCharset(const CharsetEntry& best)
{
    return best.language == kLangKorean || best.language == kLangChinese || best.language == kLangJapanese ||
           best.language == kLangThai || (best.language == kLangVietnamese && best.charset == kCsViqr);
}

// The charset slots a ranking is turned into, entry by entry from its first, for what a request
// names: the same whether a detection fills them or they are finished later (LangIdEngine::
// FinishCharsets).
class SlotFill
{
  public:
    SlotFill(const LangIdEngine::SlotRequest& q, LangIdCandidate* slots) : q_(q), slots_(slots) {}
    // True when the entries after the list's could change no slot.
    bool Fill(const std::vector<CharsetEntry>& list)
    {
        used_ = 0;
        return q_.family ? OfFamily(list) : q_.charset ? OfCharset(list) : OfAny(list);
    }
    int Used() const { return used_; }

  private:
    void Put(uint8_t family, uint8_t charset, float score)
    {
        if (used_ < kCharsetSlots)
            slots_[used_++] = LangIdCandidate{family, charset, score};
    }
    bool Full() const { return used_ == kCharsetSlots; }
    bool OfFamily(const std::vector<CharsetEntry>& list);
    bool OfCharset(const std::vector<CharsetEntry>& list);
    bool OfAny(const std::vector<CharsetEntry>& list);

    const LangIdEngine::SlotRequest& q_;
    LangIdCandidate* slots_;
    int used_ = 0;
};

// A requested family: each of its charsets once, in ranking order.
bool SlotFill::OfFamily(const std::vector<CharsetEntry>& list)
{
    uint32_t taken = 0;
    for (const CharsetEntry& c : list) {
        uint8_t fam = c.family;
        if (q_.family == kFamIso && fam == kFamWindows && c.charset == kCsWestern)
            fam = kFamIso;
        if (fam == q_.family && !(taken & BitOf(c.charset))) {
            Put(q_.family, c.charset, c.score);
            taken |= BitOf(c.charset);
            if (Full())
                return true;
        }
    }
    return false;
}

// A requested charset: each family once (UCS-2: the best script only).
bool SlotFill::OfCharset(const std::vector<CharsetEntry>& list)
{
    uint32_t taken = 0;
    for (const CharsetEntry& c : list) {
        if (c.charset != q_.charset)
            continue;
        if (q_.charset == kCsUnicode) {
            Put(c.family, kCsUnicode, c.score);
            return true;
        }
        if (!(taken & FamilyBit(c.family))) {
            Put(c.family, q_.charset, c.score);
            taken |= FamilyBit(c.family);
            if (Full())
                return true;
        }
    }
    return false;
}

// Neither requested: every charset once per family group. Windows and ISO Western (and Thai)
// tell each other apart by the marks of the Windows pages.
bool SlotFill::OfAny(const std::vector<CharsetEntry>& list)
{
    uint32_t alone = 0, win = 0, iso = 0, other[17] = {};
    bool unicodeDone = false;
    for (const CharsetEntry& c : list) {
        if (Full())
            return true;
        const uint32_t m = BitOf(c.charset);
        if ((m & kMaskRankedAlone) && !(m & kMaskWesternCentral)) {
            if (!(alone & m)) {
                Put(kFamNone, c.charset, c.score);
                alone |= m;
            }
        } else if (c.charset == kCsUnicode) {
            if (!unicodeDone)
                Put(c.family, kCsUnicode, c.score);
            unicodeDone = true;
        } else if (RanksAsItIs(c.family)) {
            if (!(other[c.family] & m)) {
                Put(c.family, c.charset, c.score);
                other[c.family] |= m;
            }
        } else if (c.family == kFamWindows) {
            if (!(win & m)) {
                if (((c.language == kLangThai && !q_.thaiMark) ||
                     (c.charset == kCsWestern && !q_.westernMark)) &&
                    !(iso & m)) {
                    Put(kFamIso, c.charset, c.score);
                    iso |= m;
                } else {
                    Put(kFamWindows, c.charset, c.score);
                    win |= m;
                }
            }
        } else if (c.family == kFamIso) {
            if (!(iso & m)) {
                if (c.charset == kCsWestern && !(win & m) && q_.westernMark) {
                    Put(kFamWindows, kCsWestern, c.score);
                    win |= m;
                } else {
                    Put(kFamIso, c.charset, c.score);
                    iso |= m;
                }
            }
        }
    }
    return Full();
}

// One detection, step by step.
class Detection
{
  public:
    Detection(LangIdEngine& engine, LangIdRequest& request, LangIdStatus& status)
        : e(engine), r(request), st(status), set(request.modelSet == 2 ? 1 : 0),
          wantLanguage(request.identifyLanguage == 1)
    {
    }
    int Run();

  private:
    int Fail(uint32_t cls, uint16_t detail, int result)
    {
        st.errorClass = cls;
        st.errorDetail = detail;
        return result;
    }
    bool Allowed(unsigned code) const { return e.allowedSet.test(uint8_t(code)); }
    void Decisive(unsigned lang)
    {
        if (wantLanguage && Allowed(lang))
            e.languages[0] = LangIdCandidate{uint8_t(lang), 0, 1.0f};
    }
    void Start();
    void KnowAllowed();
    bool CharsetWritten() const;
    void SortAllowed();
    // Requests answered before any scoring: true with *result set.
    bool DecidedByRequest(int* result);
    // The charset phase: true when it has answered the detection.
    bool RankCharsets();
    uint32_t CandidateCharsets() const;
    const LangIdEngine::ChosenModels& ChooseModels(uint32_t mask, uint8_t family, bool unicode);
    void ScoreModels(const ByteHistogram& h, uint32_t mask, bool familyFilter, bool bestOnly);
    const std::vector<CharsetEntry>& Ranked(size_t want, bool firstOnly);
    int TextForm();
    void ClearCharsets();
    bool SecondaryScriptKnown(int used) const;
    int SecondaryScriptUnranked() const;
    void RankLanguagesOfCharsetPhase(const std::vector<CharsetEntry>& list);
    void ChooseFromCharsets();
    // The language phase.
    int RankLanguages();
    uint8_t SecondaryScript() const;
    bool ModelText(std::vector<uint8_t>& buf, uint16_t* length);
    void PickCandidates(uint8_t secondary);
    void ClearIrregularScores();
    void HeldLetters(uint8_t* held, int* heldCount, uint32_t* lettersHeld, bool anyIrregular);
    void ScoreCandidates(const uint8_t* held, int heldCount, uint32_t lettersHeld, bool anyIrregular);
    void FillLanguages();

    LangIdEngine& e;
    LangIdRequest& r;
    LangIdStatus& st;
    const int set;
    const bool wantLanguage;
    const uint8_t* text = nullptr;
    unsigned n = 0;
    uint8_t chosenFamily = 0, chosenCharset = 0;
    uint32_t scripts = ~0u;
    int secondary = -1;        // what SecondaryScript gives, when worked out without the slots
    bool firstChanged = false; // ChooseFromCharsets put another charset in the first slot
    LangIdEngine::Candidates* picked = nullptr;
};

void Detection::Start()
{
    st.Clear();
    r.examinedLength = r.length;
    e.slotsFilled = kCharsetSlots;
    e.languagesFilled = kLanguageSlots;
    std::fill(std::begin(e.languages), std::end(e.languages), LangIdCandidate{});
    ClearCharsets();
    text = r.text;
    n = r.length;
}

// Whether some allowed language is written in the requested charset.
bool Detection::CharsetWritten() const
{
    if (!r.charset || e.allowed.empty())
        return true;
    return (e.allowedCharsets & CharsetBit(r.charset)) != 0;
}

// The allowed languages as bits and the charsets they are written in, worked out again only when
// the list changes.
void Detection::KnowAllowed()
{
    const std::vector<uint8_t>& a = e.allowed;
    if (e.allowedSetFrom == a)
        return;
    e.allowedSet.reset();
    e.allowedCharsets = 0;
    for (uint8_t code : a) {
        e.allowedSet.set(code);
        e.allowedCharsets |= LanguageCharsetMask(code);
    }
    e.allowedSetFrom.assign(a.begin(), a.end());
    e.allowedSorted = false;
    ++e.allowedVersion;
}

void Detection::SortAllowed()
{
    std::vector<uint8_t>& a = e.allowed;
    if (a == e.allowedSetFrom && e.allowedSorted)
        return;
    const size_t k = a.size();
    for (size_t gap = k / 2; gap > 0; gap /= 2)
        for (size_t i = gap; i < k; ++i)
            for (size_t j = i; j >= gap && a[j - gap] > a[j]; j -= gap)
                std::swap(a[j - gap], a[j]);
    // The sorted list holds the same languages: KnowAllowed keeps what it made of them.
    e.allowedSetFrom.assign(a.begin(), a.end());
    e.allowedSorted = true;
}

bool Detection::DecidedByRequest(int* result)
{
    *result = 0;
    if (r.family == kFamCyrillicOnly) {
        if (!wantLanguage)
            return true;
        if (!Allowed(kLangRussian)) {
            *result = Fail(kClassRequest, kDetailFamilyExcluded, kResultRefused);
            return true;
        }
        e.languages[0] = LangIdCandidate{kLangRussian, 0, 1.0f};
        return true;
    }
    if (r.family == kFamMac && e.allowed.size() == 1 && e.allowed[0] == kLangRomanian) {
        *result = Fail(kClassRequest, kDetailFamilyExcluded, kResultRefused);
        return true;
    }
    switch (r.charset) {
    case kCsShiftJis:
    case kCsEucF:
    case kCsEucP:
    case kCsJis:
        Decisive(kLangJapanese);
        return true;
    case kCsBig5:
    case kCsGb2312:
        Decisive(kLangChinese);
        return true;
    case kCsKsc:
        Decisive(kLangKorean);
        return true;
    case kCsViqr:
        Decisive(kLangVietnamese);
        return true;
    default:
        break;
    }
    if (r.convertFirst == 1) {
        *result = Fail(kClassNotAvailable, kDetailNoConversion, kResultNotAvailable);
        return true;
    }
    return false;
}

// The charsets the text may be in: the requested one, or those of the allowed languages.
uint32_t Detection::CandidateCharsets() const
{
    if (r.charset)
        return CharsetBit(r.charset);
    if (e.allowed.empty())
        return kMaskAll;
    return e.allowedCharsets;
}

// The charset models a text may be in: of an allowed language, a charset in mask, for UCS-2 text a
// script it has, and the requested family (a family of 0 asks none).
const LangIdEngine::ChosenModels& Detection::ChooseModels(uint32_t mask, uint8_t family, bool unicode)
{
    const LangIdEngine::ChosenKey key{set, mask, scripts, e.allowedVersion, family, unicode};
    if (const LangIdEngine::ChosenModels* kept = e.chosen.Find(key))
        return *kept;
    LangIdEngine::ChosenModels& c = e.chosen.Make(key);
    const auto& cmodels = e.charsetModels[set];
    std::vector<uint16_t>& chosen = c.models;
    chosen.clear();
    for (size_t k = 0; k < cmodels.size(); ++k) {
        const CharsetModel& m = cmodels[k];
        if (!e.allowed.empty() && !Allowed(m.language))
            continue;
        if (!(m.charsetBit & mask))
            continue;
        if (m.charset == kCsUnicode && m.family < 32 && !(scripts & (1u << m.family)))
            continue;
        if (family) {
            const uint8_t fam = (family == kFamIso && m.family == kFamWindows && m.charset == kCsWestern)
                                    ? uint8_t(kFamIso)
                                    : m.family;
            if (unicode || fam != family)
                continue;
        }
        chosen.push_back(uint16_t(k));
    }
    // The chosen models' columns of the byte-by-model table, as runs of neighbours.
    c.runs.clear();
    const std::vector<uint16_t>& column = e.charsetColumn[set];
    if (column.size() != cmodels.size())
        return c;
    std::vector<uint16_t> columns;
    for (uint16_t k : chosen)
        columns.push_back(column[k]);
    std::sort(columns.begin(), columns.end());
    for (size_t j = 0; j < columns.size(); ++j) {
        if (j > 0 && columns[j] == columns[j - 1] + 1)
            ++c.runs.back().second;
        else
            c.runs.emplace_back(columns[j], uint16_t(1));
    }
    return c;
}

// Scores the charset models a histogram may come from into e.entries, in the models' order; a probe
// wants only the best model, put first.
void Detection::ScoreModels(const ByteHistogram& h, uint32_t mask, bool familyFilter, bool bestOnly)
{
    std::vector<CharsetEntry>& list = e.entries;
    list.clear();
    const TextBytes bytes(h);
    const auto& cmodels = e.charsetModels[set];
    const LangIdEngine::ChosenModels& models =
        ChooseModels(mask, familyFilter ? r.family : 0, r.charset == kCsUnicode);
    const std::vector<uint16_t>& chosen = models.models;
    // The chosen models' divergences in one pass over the text's bytes, each summed in the order
    // Divergence sums it, so the scores are the same to the bit.
    const size_t count = cmodels.size();
    const std::vector<float>& table = e.charsetLogQ[set];
    if (table.size() == 256 * count && e.charsetColumn[set].size() == count) {
        // Sums by column; neighbouring columns are taken several at a time.
        e.charsetSums.resize(count);
        double* sum = e.charsetSums.data();
        for (const auto& [first, length] : models.runs)
            std::fill(sum + first, sum + first + length, 0.0);
        SumColumns(bytes, table.data(), count, models.runs, sum);
        const uint16_t* column = e.charsetColumn[set].data();
        for (uint16_t k : chosen) {
            const CharsetModel& m = cmodels[k];
            list.push_back(CharsetEntry{m.family, m.charset, m.language, float(sum[column[k]])});
        }
    } else {
        for (uint16_t k : chosen) {
            const CharsetModel& m = cmodels[k];
            list.push_back(
                CharsetEntry{m.family, m.charset, m.language, Divergence(m, bytes, e.charsetFloor)});
        }
    }
    if (bestOnly && !list.empty()) {
        size_t best = 0;
        for (size_t i = 1; i < list.size(); ++i)
            if (list[i].score < list[best].score)
                best = i;
        std::swap(list[0], list[best]);
    }
}

// The scored charset models' ranking, at least its first `want` entries (see ScoreSort::Head).
const std::vector<CharsetEntry>& Detection::Ranked(size_t want, bool firstOnly)
{
    const std::vector<CharsetEntry>& list = e.entries;
    // A requested UCS-2 ranking reads only its first entry, unless that names a language the
    // charset phase decides, which reads them all.
    size_t best = 0;
    if (firstOnly && e.sorter.UniqueBest(list, &best) && !DecidedByCharset(list[best])) {
        e.ranked.assign(1, list[best]);
        return e.ranked;
    }
    e.sorter.Head(list, want, e.ranked);
    if (e.ranked.size() < list.size() && DecidedByCharset(e.ranked[0]))
        e.sorter.Head(list, list.size(), e.ranked);
    return e.ranked;
}

// The form the charset phase reads the text in; a double-byte guess the bytes do not bear out
// falls back to single-byte text.
int Detection::TextForm()
{
    // Bytes of ASCII text other than the few that start an escape or a UCS-2 letter: whatever
    // else ClassifyTextForm saw in them, such text reads as single-byte text.
    if (!r.family && !r.charset && n >= 2 && std::all_of(text, text + n, [](uint8_t b) {
            return b >= 0x07 && b < 0x80 && b != 0x0E && b != 0x1B;
        }))
        return kFormSingleByte;
    int form = r.family    ? kFormSingleByte
               : r.charset ? (r.charset == kCsUnicode ? kFormUcs2 : kFormSingleByte)
                           : ClassifyTextForm(text, r.length);
    if (form >= kFormJis)
        return form;
    // Double-byte text has bytes beyond ASCII; a text without them is single-byte text.
    const bool wide = form == kFormDoubleByte || form == kFormUcs2Probe;
    if (wide && std::none_of(text, text + n, [](uint8_t b) { return b >= 0x80; }))
        return kFormSingleByte;
    if (wide) {
        ByteHistogram h;
        HistogramDoubleByteProbe(text, n, h);
        ScoreModels(h, e.charsetMask, false, true);
        if (e.entries.empty() || !(BitOf(e.entries[0].charset) & kMaskWide))
            return kFormSingleByte;
    }
    return form;
}

void Detection::ClearCharsets()
{
    std::fill(std::begin(e.charsets), std::end(e.charsets), LangIdCandidate{});
    e.charsets[0] = LangIdCandidate{r.family, r.charset, 0};
}

// A language the charset phase decides: its models' ranking, one slot per language.
void Detection::RankLanguagesOfCharsetPhase(const std::vector<CharsetEntry>& list)
{
    if (e.charsets[0].charset == kCsUnicode)
        e.charsets[0].code = 0;
    if (!wantLanguage || !Allowed(list[0].language))
        return;
    int s = 0;
    std::bitset<256> seen;
    for (size_t i = 0; i < list.size() && s < kLanguageSlots; ++i) {
        if (!seen.test(list[i].language))
            e.languages[s++] = LangIdCandidate{list[i].language, 0, list[i].score};
        seen.set(list[i].language);
    }
}

// The family and charset the language phase reads the text in, from the best charset slot.
void Detection::ChooseFromCharsets()
{
    LangIdCandidate& first = e.charsets[0];
    firstChanged = false;
    if (first.charset == kCsUnicode) {
        chosenFamily = kCsUnicode;
        chosenCharset = first.code;
        first.code = 0;
    } else if (first.code == 0 && (first.charset == kCsCentral || first.charset == kCsTurkish)) {
        first = LangIdCandidate{kFamWindows, kCsWestern, first.score};
        firstChanged = true;
        chosenFamily = kFamWindows;
        chosenCharset = kCsWestern;
    } else {
        chosenFamily = first.code;
        chosenCharset = first.charset;
    }
}

bool Detection::RankCharsets()
{
    e.charsetMask = CandidateCharsets();
    // UCS-2 text names its scripts: only the Unicode models of those scripts can hold it.
    scripts = r.charset == kCsUnicode ? UnicodeScripts(text, n) : ~0u;
    const int form = TextForm();
    if (form >= kFormJis) {
        static const uint8_t cs[3] = {kCsJis, kCsKsc, kCsGb2312};
        static const uint8_t lang[3] = {kLangJapanese, kLangKorean, kLangChinese};
        e.charsets[0] = LangIdCandidate{0, cs[form - kFormJis], 1.0f};
        Decisive(lang[form - kFormJis]);
        return true;
    }
    if (!r.charset)
        e.charsetMask &= form == kFormSingleByte ? ~kMaskWide : ~kMaskSingleByte;
    ByteHistogram h;
    HistogramForForm(text, n, form, h);
    ScoreModels(h, e.charsetMask, true, false);
    // The language phase reads the slots only up to the first of another script: the ranking is
    // taken only as far as it fills those, and the other slots are filled when they are asked for.
    const bool firstOnly = r.charset == kCsUnicode && !r.family;
    e.slotRequest = LangIdEngine::SlotRequest{r.family, r.charset, h.westernMark, h.thaiMark};
    SlotFill fill(e.slotRequest, e.charsets);
    for (size_t want = 1;; want = e.entries.size()) {
        const std::vector<CharsetEntry>& list = Ranked(want, firstOnly);
        const bool settled = fill.Fill(list) || list.size() >= e.entries.size();
        if (!list.empty() && DecidedByCharset(list[0])) {
            RankLanguagesOfCharsetPhase(list);
            return true;
        }
        ChooseFromCharsets();
        if (!settled && !SecondaryScriptKnown(fill.Used()))
            secondary = SecondaryScriptUnranked();
        if (settled || SecondaryScriptKnown(fill.Used()) || secondary >= 0) {
            if (!settled)
                e.slotsFilled = fill.Used();
            return false;
        }
        ClearCharsets();
    }
}

// SecondaryScript when the slots filled so far (from the entries of the best score) are all of
// the chosen script and have not been changed: the script of the best of the other entries that
// would fill a slot. Each script fills at most eight slots, so that entry does fill one, whatever
// the order of equal scores before it; when entries of two scripts share its score, -1.
int Detection::SecondaryScriptUnranked() const
{
    if (r.family || r.charset || firstChanged || chosenFamily == kCsUnicode || !BitOf(chosenCharset))
        return -1;
    const std::vector<CharsetEntry>& list = e.entries;
    const float top = e.ranked[0].score;
    float best = 0;
    int script = -2; // none yet
    for (const CharsetEntry& c : list) {
        const uint32_t m = BitOf(c.charset);
        if (c.charset == kCsUnicode)
            return -1;
        const bool fills = ((m & kMaskRankedAlone) && !(m & kMaskWesternCentral)) || RanksAsItIs(c.family) ||
                           c.family == kFamWindows || c.family == kFamIso;
        if (!fills || c.charset == chosenCharset || !(c.score > top))
            continue;
        if (script == -2 || c.score < best) {
            best = c.score;
            script = c.charset;
        } else if (c.score == best && c.charset != script) {
            script = -1;
        }
    }
    return script == -2 ? chosenCharset : script;
}

// Whether the first `used` slots hold what SecondaryScript looks for.
bool Detection::SecondaryScriptKnown(int used) const
{
    for (int i = 0; i < used; ++i) {
        const LangIdCandidate& c = e.charsets[i];
        if (c.charset != 0 && (c.charset == kCsUnicode ? c.code : c.charset) != chosenCharset)
            return true;
    }
    return false;
}

// The script of the first charset slot that is not the chosen one.
uint8_t Detection::SecondaryScript() const
{
    if (secondary >= 0)
        return uint8_t(secondary);
    for (const LangIdCandidate& c : e.charsets) {
        if (c.charset == 0)
            continue;
        const uint8_t script = c.charset == kCsUnicode ? c.code : c.charset;
        if (script != chosenCharset)
            return script;
    }
    return chosenCharset;
}

// The text in the encoding the language models were made from (Mac for Greek, else Windows);
// *length is where the zeros after a converted text begin.
bool Detection::ModelText(std::vector<uint8_t>& buf, uint16_t* length)
{
    *length = uint16_t(n);
    try {
        buf.assign(size_t(n) * 2 + 1, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const int target = chosenCharset == kCsGreek ? kFamMac : kFamWindows;
    if (chosenFamily == target) {
        std::memcpy(buf.data(), text, n);
    } else if (const uint8_t rep = RepresentativeLanguage(chosenCharset)) {
        ConvertToModelEncoding(e, text, rep, chosenFamily, target, buf.data(), uint16_t(n), st, length);
    }
    return true;
}

// The allowed language models written in the chosen script (or, outside Arabic, the secondary).
void Detection::PickCandidates(uint8_t secondary)
{
    // Arabic text is compared with Arabic models only.
    const int second = chosenCharset == kCsArabic ? -1 : secondary;
    std::fill(e.gain.begin(), e.gain.end(), 0.0f);
    const LangIdEngine::CandidatesKey key{set, chosenCharset, second, e.allowedVersion};
    if (LangIdEngine::Candidates* kept = e.candidates.Find(key)) {
        picked = kept;
        ClearIrregularScores();
        return;
    }
    LangIdEngine::Candidates& c = e.candidates.Make(key);
    const auto& lmodels = e.languageModels[set];
    c.list.clear();
    c.is.assign(lmodels.size(), 0);
    c.anyIrregular = false;
    c.letterKnown.reset();
    for (size_t i = 0; i < lmodels.size(); ++i) {
        const uint8_t cs = lmodels[i].scriptCharset;
        const bool candidate = (cs == chosenCharset || cs == second) && Allowed(lmodels[i].reported);
        c.is[i] = candidate;
        if (candidate) {
            c.list.push_back(uint16_t(i));
            c.anyIrregular |= e.keyIndex[set].irregular[i] != 0;
        }
    }
    picked = &c;
    ClearIrregularScores();
}

// Irregular models add their look-ups to their score.
void Detection::ClearIrregularScores()
{
    if (picked->anyIrregular)
        for (uint16_t i : picked->list)
            if (e.keyIndex[set].irregular[i])
                e.languageModels[set][i].score = 0;
}

// The letters a candidate's model holds join the n-grams in one distribution; letters no
// candidate holds would cost each the same and are left out. Whether one does is the same for
// every text with these candidates: it is worked out once per letter.
void Detection::HeldLetters(uint8_t* held, int* heldCount, uint32_t* lettersHeld, bool anyIrregular)
{
    const NgramProfile& profile = e.profile;
    const KeyIndex& index = e.keyIndex[set];
    auto& lmodels = e.languageModels[set];
    LangIdEngine::Candidates& c = *picked;
    const std::vector<uint16_t>& candidates = c.list;
    *heldCount = 0;
    *lettersHeld = 0;
    if (profile.PairCount() == 0)
        return;
    // Every new letter's slot is asked for before the first look-up: each misses the cache.
    uint8_t letters[256];
    int count = 0, fresh = 0;
    for (int w = 0; w < 4; ++w)
        for (uint64_t bits = profile.LettersPresent(w); bits; bits &= bits - 1) {
            const uint8_t u = uint8_t(w * 64 + std::countr_zero(bits));
            letters[count++] = u;
            if (!c.letterKnown[u]) {
                index.Prefetch(NgramProfile::LetterKey(u));
                ++fresh;
            }
        }
    for (int l = 0; l < count && fresh; ++l) {
        const uint8_t u = letters[l];
        if (c.letterKnown[u])
            continue;
        const uint32_t key = NgramProfile::LetterKey(u);
        bool isHeld = false;
        uint16_t hits = 0;
        const KeyIndex::Hit* hit = index.Find(key, &hits);
        for (uint16_t h = 0; h < hits && !isHeld; ++h)
            isHeld = c.is[hit[h].model] != 0;
        for (size_t m = 0; m < candidates.size() && anyIrregular && !isHeld; ++m) {
            int at;
            isHeld = index.irregular[candidates[m]] && ProbeKey(lmodels[candidates[m]], key, &at) > 0;
        }
        c.letterKnown.set(u);
        c.letterHeld.set(u, isHeld);
        c.letterFirst[u] = hits ? uint32_t(hit - index.hits.data()) : 0;
        c.letterHits[u] = hits;
    }
    for (int l = 0; l < count; ++l) {
        const uint8_t u = letters[l];
        if (c.letterHeld[u]) {
            held[(*heldCount)++] = u;
            *lettersHeld += profile.LetterCount(u);
        }
    }
}

// A model's score is what every model pays for a text none of whose n-grams it holds, less what
// the n-grams it holds save: one look-up of each n-gram serves every model.
void Detection::ScoreCandidates(const uint8_t* held, int heldCount, uint32_t lettersHeld, bool anyIrregular)
{
    const NgramProfile& profile = e.profile;
    const KeyIndex& index = e.keyIndex[set];
    auto& lmodels = e.languageModels[set];
    const std::vector<uint16_t>& candidates = picked->list;
    const float logFloor = std::log(e.languageFloor);
    const float total = float(profile.NgramsTaken() + lettersHeld);
    const float ngramShare = lettersHeld ? float(profile.NgramsTaken()) / total : 1.0f;
    float base = 0;
    // Most n-grams of a text are as frequent as some other: the logarithm of each frequency is
    // taken once.
    struct Known {
        uint32_t bits = 0; // no frequency is +0
        float log = 0;
    } known[16];
    auto logOf = [&](float freq) {
        uint32_t bits;
        std::memcpy(&bits, &freq, sizeof bits);
        Known& k = known[(bits * 2654435761u) >> 28];
        if (k.bits != bits) {
            k.bits = bits;
            k.log = std::log(freq);
        }
        return k.log;
    };
    auto score = [&](uint32_t key, float freq, const KeyIndex::Hit* hit, uint16_t hits) {
        const float logP = logOf(freq);
        base += freq * (logP - logFloor);
        for (uint16_t h = 0; h < hits; ++h)
            e.gain[hit[h].model] += freq * hit[h].lift;
        if (anyIrregular)
            for (uint16_t i : candidates)
                if (index.irregular[i])
                    LookupNgramLog(lmodels[i], key, freq, logP, e.languageFloor, logFloor);
    };
    // The look-ups miss the cache: each asks for the slot of a key some way ahead.
    constexpr size_t kAhead = 8;
    const size_t pairs = profile.PairCount();
    for (size_t p = 0; p < kAhead && p < pairs; ++p)
        index.Prefetch(profile.GetPair(p).key);
    for (size_t p = 0; p < pairs; ++p) {
        if (p + kAhead < pairs)
            index.Prefetch(profile.GetPair(p + kAhead).key);
        const uint32_t key = profile.GetPair(p).key;
        uint16_t hits = 0;
        const KeyIndex::Hit* hit = index.Find(key, &hits);
        score(key, profile.GetPair(p).frequency * ngramShare, hit, hits);
    }
    for (int h = 0; h < heldCount; ++h) {
        const uint8_t u = held[h];
        score(NgramProfile::LetterKey(u), float(profile.LetterCount(u)) / total,
              index.hits.data() + picked->letterFirst[u], picked->letterHits[u]);
    }
    for (uint16_t i : candidates)
        if (!index.irregular[i])
            lmodels[i].score = base - e.gain[i];
}

// Every candidate that was compared is ranked (a close match can sum to zero or below), the
// variants of a language in one slot.
void Detection::FillLanguages()
{
    auto& lmodels = e.languageModels[set];
    std::vector<CharsetEntry>& ranking = e.languageRanking;
    ranking.clear();
    if (e.profile.PairCount() > 0)
        for (uint16_t i : picked->list)
            ranking.push_back(CharsetEntry{0, 0, lmodels[i].language, lmodels[i].score});
    // The best language is what a detection needs; the others are ranked when asked for.
    if (!ranking.empty()) {
        e.sorter.Head(ranking, 1, e.languageHead);
        const CharsetEntry& best = e.languageHead[0];
        e.languages[0] = LangIdCandidate{ReportedCode(best.language), 0, best.score};
        e.languagesFilled = 1;
    }
    if (e.charsets[0].charset != kCsUnicode)
        e.charsets[0].charset = e.languages[0].code ? PrimaryCharset(e.languages[0].code) : 0;
}

int Detection::RankLanguages()
{
    const uint8_t secondary = SecondaryScript();
    if (!chosenCharset || !chosenFamily || !wantLanguage || e.allowed.empty() ||
        !(chosenCharset == kCsWestern || set == 0))
        return 0;
    std::vector<uint8_t>& buf = e.textBuffer;
    uint16_t converted = 0;
    if (!ModelText(buf, &converted))
        return Fail(kClassMemory, kDetailNoMemory, kResultMemory);
    const ScriptRow* row = e.ScriptFor(chosenCharset);
    if (!row && !e.scripts.empty())
        row = &e.scripts[0];
    if (!row)
        return 0;
    e.profile.Use(row->map.data(), set + 1);
    // A run of zeros where no word is: the first ends the last word, the rest change nothing.
    uint16_t length = uint16_t(n);
    if (converted < length && NgramProfile::ClassOf(row->map.data(), set + 1, 0) == 0)
        length = uint16_t(converted + 1);
    try {
        e.profile.Build(buf.data(), length);
    } catch (const std::bad_alloc&) {
        return Fail(kClassMemory, kDetailNoMemory, kResultMemory);
    }
    PickCandidates(secondary);
    const bool anyIrregular = picked->anyIrregular;
    uint8_t held[256];
    int heldCount = 0;
    uint32_t lettersHeld = 0;
    HeldLetters(held, &heldCount, &lettersHeld, anyIrregular);
    ScoreCandidates(held, heldCount, lettersHeld, anyIrregular);
    FillLanguages();
    return 0;
}

int Detection::Run()
{
    Start();
    KnowAllowed();
    if (!CharsetWritten())
        return Fail(kClassRequest, kDetailCharset, kResultRefused);
    SortAllowed();
    int result = 0;
    if (DecidedByRequest(&result))
        return result;
    if (r.family && r.charset) {
        chosenFamily = r.family;
        chosenCharset = r.charset;
    } else if (RankCharsets()) {
        return 0;
    }
    return RankLanguages();
}

} // namespace

int LangIdEngine::Detect(LangIdRequest& r, LangIdStatus& st)
{
    return Detection(*this, r, st).Run();
}

namespace
{

// Puts a language ranking into slots, the variants of a language in one slot.
void FillLanguageSlots(const std::vector<CharsetEntry>& ranking, LangIdCandidate* slots)
{
    int s = 0;
    uint8_t usedGroups = 0;
    for (const CharsetEntry& c : ranking) {
        if (s >= kLanguageSlots)
            break;
        const int group = VariantGroup(c.language);
        if (group >= 0) {
            if (usedGroups & (1u << group))
                continue;
            usedGroups |= uint8_t(1u << group);
        }
        slots[s++] = LangIdCandidate{ReportedCode(c.language), 0, c.score};
    }
}

} // namespace

void LangIdEngine::FinishLanguages()
{
    if (languagesFilled >= kLanguageSlots)
        return;
    LangIdCandidate all[kLanguageSlots]{};
    sorter.Sort(languageRanking);
    FillLanguageSlots(languageRanking, all);
    std::copy(all + languagesFilled, all + kLanguageSlots, languages + languagesFilled);
    languagesFilled = kLanguageSlots;
}

void LangIdEngine::FinishCharsets()
{
    if (slotsFilled >= kCharsetSlots)
        return;
    LangIdCandidate all[kCharsetSlots]{};
    sorter.Head(entries, entries.size(), ranked);
    SlotFill(slotRequest, all).Fill(ranked);
    // The first slots are the detection's own, as it may have changed them since.
    std::copy(all + slotsFilled, all + kCharsetSlots, charsets + slotsFilled);
    slotsFilled = kCharsetSlots;
}

} // namespace langid
