// One detection: the decisive signs, the charset phase over byte distributions and the language
// phase over four-gram profiles.
#include "manager/langid/langid_engine.h"

#include <algorithm>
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

bool Allowed(const std::vector<uint8_t>& sorted, unsigned code)
{
    return std::binary_search(sorted.begin(), sorted.end(), uint8_t(code));
}

bool InRange(unsigned u, unsigned lo, unsigned hi)
{
    return u >= lo && u <= hi;
}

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
            if (InRange(u, 0x41, 0x5A) || InRange(u, 0x61, 0x7A) || InRange(u, 0xC0, 0x2FF) ||
                InRange(u, 0x384, 0x4FF) || InRange(u, 0x591, 0x5F2) || InRange(u, 0x621, 0x64A) ||
                InRange(u, 0x670, 0x6D7) || InRange(u, 0xE00, 0xE7F) || InRange(u, 0x3040, 0x319F) ||
                InRange(u, 0x3200, 0x33FF) || InRange(u, 0x4E00, 0xFA2D) || InRange(u, 0xFF00, 0xFFEF)) {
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
        for (int b = 0; h.total && b < 256; ++b)
            if (h.count[b]) {
                byte[n] = uint8_t(b);
                p[n] = float(double(h.count[b]) / h.total);
                pLogP[n] = p[n] * std::log(p[n]);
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

// The scripts of a UCS-2 text as bits by script charset: 16, 17, 19, 24 and 25 together for Latin
// letters. Every bit when it has letters of a script without a charset of its own, or none.
uint32_t UnicodeScripts(const uint8_t* t, unsigned n)
{
    constexpr uint32_t latin =
        1u << kCsWestern | 1u << kCsCentral | 1u << kCsBaltic | 1u << kCsTurkish | 1u << kCsVietnamese;
    uint32_t bits = 0;
    for (unsigned i = 0; i + 1 < n; i += 2) {
        const unsigned u = t[i] + 256u * t[i + 1];
        if (u < 0x41 || (u >= 0x5B && u <= 0x60) || (u >= 0x7B && u <= 0xBF) || u == 0xD7 || u == 0xF7 ||
            (u >= 0x2000 && u <= 0x2BFF) || u == 0xFFFD)
            continue; // digits, punctuation, symbols
        if (u <= 0x24F || (u >= 0x1E00 && u <= 0x1EFF) || (u >= 0x300 && u <= 0x36F))
            bits |= latin;
        else if (u >= 0x370 && u <= 0x3FF)
            bits |= 1u << kCsGreek;
        else if (u >= 0x400 && u <= 0x52F)
            bits |= 1u << kCsCyrillic;
        else if (u >= 0x590 && u <= 0x5FF)
            bits |= 1u << kCsHebrew;
        else if ((u >= 0x600 && u <= 0x6FF) || (u >= 0x750 && u <= 0x77F) || (u >= 0xFB50 && u <= 0xFEFF))
            bits |= 1u << kCsArabic;
        else if (u >= 0xE00 && u <= 0xE7F)
            bits |= 1u << kCsThai;
        else
            return ~0u;
    }
    return bits ? bits : ~0u;
}

} // namespace

int LangIdEngine::Detect(LangIdRequest& r, LangIdStatus& st)
{
    st.Clear();
    r.examinedLength = r.length;
    const int set = r.modelSet == 2 ? 1 : 0;
    std::fill(std::begin(languages), std::end(languages), LangIdCandidate{});
    std::fill(std::begin(charsets), std::end(charsets), LangIdCandidate{});
    charsets[0] = LangIdCandidate{r.family, r.charset, 0};
    auto fail = [&](uint32_t cls, uint16_t detail, int result) {
        st.errorClass = cls;
        st.errorDetail = detail;
        return result;
    };

    if (r.charset && !allowed.empty()) {
        bool written = false;
        for (uint8_t l : allowed)
            written |= (LanguageCharsetMask(l) & CharsetBit(r.charset)) != 0;
        if (!written)
            return fail(kClassRequest, kDetailCharset, 106);
    }
    {
        const size_t k = allowed.size();
        for (size_t gap = k / 2; gap > 0; gap /= 2)
            for (size_t i = gap; i < k; ++i)
                for (size_t j = i; j >= gap && allowed[j - gap] > allowed[j]; j -= gap)
                    std::swap(allowed[j - gap], allowed[j]);
    }
    const bool wantLanguage = r.identifyLanguage == 1;
    auto decisive = [&](unsigned lang) {
        if (wantLanguage && Allowed(allowed, lang))
            languages[0] = LangIdCandidate{uint8_t(lang), 0, 1.0f};
    };

    if (r.family == kFamCyrillicOnly) {
        if (!wantLanguage)
            return 0;
        if (!Allowed(allowed, kLangRussian))
            return fail(kClassRequest, kDetailFamilyExcluded, 106);
        languages[0] = LangIdCandidate{kLangRussian, 0, 1.0f};
        return 0;
    }
    if (r.family == kFamMac && allowed.size() == 1 && allowed[0] == kLangRomanian)
        return fail(kClassRequest, kDetailFamilyExcluded, 106);
    switch (r.charset) {
    case 2:
    case 4:
    case 5:
    case 6:
        decisive(kLangJapanese);
        return 0;
    case 7:
    case 8:
        decisive(kLangChinese);
        return 0;
    case 9:
        decisive(kLangKorean);
        return 0;
    case 32:
        decisive(kLangVietnamese);
        return 0;
    default:
        break;
    }
    if (r.convertFirst == 1)
        return fail(kClassNotAvailable, kDetailNoConversion, 108);

    const uint8_t* text = r.text;
    const unsigned n = r.length;
    uint8_t chosenFamily = 0, chosenCharset = 0;
    auto& cmodels = charsetModels[set];

    if (r.family && r.charset) {
        chosenFamily = r.family;
        chosenCharset = r.charset;
    } else {
        const char kase = r.family ? 'A' : r.charset ? 'B' : 'C';
        if (r.charset)
            charsetMask = CharsetBit(r.charset);
        else if (allowed.empty())
            charsetMask = kMaskAll;
        else {
            charsetMask = 0;
            for (uint8_t l : allowed)
                charsetMask |= LanguageCharsetMask(l);
        }
        std::vector<Entry>& list = entries;
        // UCS-2 text names its scripts: only the Unicode models of those scripts can hold it.
        const uint32_t scripts = r.charset == kCsUnicode ? UnicodeScripts(text, n) : ~0u;
        // A probe wants only the best model; the full ranking is sorted.
        auto scoreModels = [&](const ByteHistogram& h, uint32_t mask, bool familyFilter, bool bestOnly) {
            list.clear();
            const TextBytes bytes(h);
            for (CharsetModel& m : cmodels)
                m.score = 0;
            for (CharsetModel& m : cmodels) {
                if (!allowed.empty() && !Allowed(allowed, m.language))
                    continue;
                if (!(CharsetBit(m.charset) & mask))
                    continue;
                if (m.charset == kCsUnicode && m.family < 32 && !(scripts & (1u << m.family)))
                    continue;
                if (familyFilter && r.family) {
                    const uint8_t fam =
                        (r.family == kFamIso && m.family == kFamWindows && m.charset == kCsWestern)
                            ? uint8_t(kFamIso)
                            : m.family;
                    if (r.charset == kCsUnicode || fam != r.family)
                        continue;
                }
                m.score = Divergence(m, bytes, charsetFloor);
                list.push_back(Entry{m.family, m.charset, m.language, m.score});
            }
            if (!bestOnly) {
                ShellSortByScore(list);
            } else if (!list.empty()) {
                size_t best = 0;
                for (size_t i = 1; i < list.size(); ++i)
                    if (list[i].score < list[best].score)
                        best = i;
                std::swap(list[0], list[best]);
            }
        };

        int form = kase == 'A'   ? 1
                   : kase == 'B' ? (r.charset == kCsUnicode ? 3 : 1)
                                 : ClassifyTextForm(text, r.length);
        if (form >= 5) {
            static const uint8_t cs[3] = {kCsJis, kCsKsc, kCsGb2312};
            static const uint8_t lang[3] = {kLangJapanese, kLangKorean, kLangChinese};
            charsets[0] = LangIdCandidate{0, cs[form - 5], 1.0f};
            decisive(lang[form - 5]);
            return 0;
        }
        // Double-byte text has bytes beyond ASCII; a text without them is single-byte text.
        if ((form == 2 || form == 4) && std::none_of(text, text + n, [](uint8_t b) { return b >= 0x80; }))
            form = 1;
        if (form == 2 || form == 4) {
            ByteHistogram h;
            HistogramDoubleByteProbe(text, n, h);
            scoreModels(h, charsetMask, false, true);
            if (list.empty() || !(CharsetBit(list[0].charset) & kMaskWide))
                form = 1;
        }
        if (!r.charset)
            charsetMask &= form == 1 ? ~kMaskWide : ~kMaskSingleByte;

        ByteHistogram h;
        HistogramForForm(text, n, form, h);
        scoreModels(h, charsetMask, true, false);

        int k = 0;
        auto put = [&](uint8_t fam, uint8_t cs, float score) {
            if (k < kCharsetSlots)
                charsets[k++] = LangIdCandidate{fam, cs, score};
        };
        if (kase == 'A') {
            uint32_t taken = 0;
            for (const Entry& e : list) {
                uint8_t fam = e.family;
                if (r.family == kFamIso && fam == kFamWindows && e.charset == kCsWestern)
                    fam = kFamIso;
                if (fam == r.family && !(taken & CharsetBit(e.charset))) {
                    put(r.family, e.charset, e.score);
                    taken |= CharsetBit(e.charset);
                }
            }
        } else if (kase == 'B') {
            uint32_t taken = 0;
            for (const Entry& e : list) {
                if (e.charset != r.charset)
                    continue;
                if (r.charset == kCsUnicode) {
                    put(e.family, kCsUnicode, e.score);
                    break;
                }
                if (!(taken & FamilyBit(e.family))) {
                    put(e.family, r.charset, e.score);
                    taken |= FamilyBit(e.family);
                }
            }
        } else {
            uint32_t east = 0, win = 0, iso = 0, other[17] = {};
            bool unicodeDone = false;
            for (const Entry& e : list) {
                const uint32_t m = CharsetBit(e.charset);
                if ((m & 0xBFE00) && !(m & 0x30000)) {
                    if (!(east & m)) {
                        put(0, e.charset, e.score);
                        east |= m;
                    }
                } else if (e.charset == kCsUnicode) {
                    if (!unicodeDone)
                        put(e.family, kCsUnicode, e.score);
                    unicodeDone = true;
                } else if (e.family == 0 || e.family == 10 || e.family == 11 || e.family == 12 ||
                           e.family == 16) {
                    if (!(other[e.family] & m)) {
                        put(e.family, e.charset, e.score);
                        other[e.family] |= m;
                    }
                } else if (e.family == kFamWindows) {
                    if (!(win & m)) {
                        if (((e.language == kLangThai && !h.thaiMark) ||
                             (e.charset == kCsWestern && !h.westernMark)) &&
                            !(iso & m)) {
                            put(kFamIso, e.charset, e.score);
                            iso |= m;
                        } else {
                            put(kFamWindows, e.charset, e.score);
                            win |= m;
                        }
                    }
                } else if (e.family == kFamIso) {
                    if (!(iso & m)) {
                        if (e.charset == kCsWestern && !(win & m) && h.westernMark) {
                            put(kFamWindows, kCsWestern, e.score);
                            win |= m;
                        } else {
                            put(kFamIso, e.charset, e.score);
                            iso |= m;
                        }
                    }
                }
            }
        }

        const Entry best = list.empty() ? Entry{} : list[0];
        if (best.language == kLangKorean || best.language == kLangChinese || best.language == kLangJapanese ||
            best.language == kLangThai || (best.language == kLangVietnamese && best.charset == kCsViqr)) {
            if (charsets[0].charset == kCsUnicode)
                charsets[0].code = 0;
            if (wantLanguage && Allowed(allowed, best.language)) {
                int s = 0;
                for (size_t i = 0; i < list.size() && s < kLanguageSlots; ++i) {
                    bool seen = false;
                    for (size_t j = 0; j < i; ++j)
                        seen |= list[j].language == list[i].language;
                    if (!seen)
                        languages[s++] = LangIdCandidate{list[i].language, 0, list[i].score};
                }
            }
            return 0;
        }
        if (charsets[0].charset == kCsUnicode) {
            chosenFamily = kCsUnicode;
            chosenCharset = charsets[0].code;
            charsets[0].code = 0;
        } else if (charsets[0].code == 0 &&
                   (charsets[0].charset == kCsCentral || charsets[0].charset == kCsTurkish)) {
            charsets[0] = LangIdCandidate{kFamWindows, kCsWestern, charsets[0].score};
            chosenFamily = kFamWindows;
            chosenCharset = kCsWestern;
        } else {
            chosenFamily = charsets[0].code;
            chosenCharset = charsets[0].charset;
        }
    }

    // Language phase.
    uint8_t secondary = chosenCharset;
    for (const LangIdCandidate& c : charsets) {
        if (c.charset == 0)
            continue;
        const uint8_t script = c.charset == kCsUnicode ? c.code : c.charset;
        if (script != chosenCharset) {
            secondary = script;
            break;
        }
    }
    if (!chosenCharset || !chosenFamily || !wantLanguage || allowed.empty() ||
        !(chosenCharset == kCsWestern || set == 0))
        return 0;

    std::vector<uint8_t>& buf = textBuffer;
    try {
        buf.assign(size_t(n) * 2 + 1, 0);
    } catch (const std::bad_alloc&) {
        return fail(kClassMemory, kDetailNoMemory, 102);
    }
    const bool greek = chosenCharset == kCsGreek;
    const int target = greek ? kFamMac : kFamWindows;
    if (chosenFamily == target) {
        std::memcpy(buf.data(), text, n);
    } else {
        const uint8_t rep = RepresentativeLanguage(chosenCharset);
        if (rep)
            ConvertToModelEncoding(*this, text, rep, chosenFamily, target, buf.data(), uint16_t(n), st);
    }
    const ScriptRow* row = ScriptFor(chosenCharset);
    if (!row && !scripts.empty())
        row = &scripts[0];
    if (!row)
        return 0;
    NgramProfile& profile = this->profile;
    profile.Use(row->map.data(), set + 1);
    try {
        profile.Build(buf.data(), uint16_t(n));
    } catch (const std::bad_alloc&) {
        return fail(kClassMemory, kDetailNoMemory, 102);
    }

    auto& lmodels = languageModels[set];
    const KeyIndex& index = keyIndex[set];
    std::vector<uint16_t>& candidates = candidateList;
    candidates.clear();
    for (LanguageModel& m : lmodels) {
        m.score = 0;
        for (SubItem& s : m.subs)
            s.score = 0;
    }
    for (size_t i = 0; i < lmodels.size(); ++i) {
        const uint8_t c = lmodels[i].language;
        const uint8_t forCharset = (c == 81 || c == 82) ? 6 : (c == 83 || c == 84) ? 12 : c;
        const uint8_t cs = PrimaryCharset(forCharset);
        isCandidate[i] = 0;
        gain[i] = 0;
        if ((cs == chosenCharset || (chosenCharset != kCsArabic && cs == secondary)) &&
            Allowed(allowed, ReportedCode(c))) {
            candidates.push_back(uint16_t(i));
            isCandidate[i] = 1;
        }
    }
    const float logFloor = std::log(languageFloor);
    // The letters a candidate's model holds join the n-grams in one distribution; letters no
    // candidate holds would cost each the same and are left out.
    uint8_t heldLetters[256];
    int heldCount = 0;
    uint32_t lettersHeld = 0;
    bool anyIrregular = false;
    for (uint16_t i : candidates)
        anyIrregular |= index.irregular[i] != 0;
    for (int u = 0; u < 256 && profile.PairCount() > 0; ++u) {
        if (!profile.LetterCount(uint8_t(u)))
            continue;
        const uint32_t key = NgramProfile::LetterKey(uint8_t(u));
        bool held = false;
        uint16_t n = 0;
        const KeyIndex::Hit* hit = index.Find(key, &n);
        for (uint16_t h = 0; h < n && !held; ++h)
            held = isCandidate[hit[h].model] != 0;
        for (size_t c = 0; c < candidates.size() && anyIrregular && !held; ++c) {
            int at;
            held = index.irregular[candidates[c]] && ProbeKey(lmodels[candidates[c]], key, &at) > 0;
        }
        if (held) {
            heldLetters[heldCount++] = uint8_t(u);
            lettersHeld += profile.LetterCount(uint8_t(u));
        }
    }
    // A model's score is what every model pays for a text none of whose n-grams it holds, less
    // what the n-grams it holds save: one look-up of each n-gram serves every model.
    const float total = float(profile.NgramsTaken() + lettersHeld);
    const float ngramShare = lettersHeld ? float(profile.NgramsTaken()) / total : 1.0f;
    float base = 0;
    auto score = [&](uint32_t key, float freq) {
        const float logP = std::log(freq);
        base += freq * (logP - logFloor);
        uint16_t n = 0;
        const KeyIndex::Hit* hit = index.Find(key, &n);
        for (uint16_t h = 0; h < n; ++h)
            gain[hit[h].model] += freq * (hit[h].logQ - logFloor);
        if (anyIrregular)
            for (uint16_t i : candidates)
                if (index.irregular[i])
                    LookupNgramLog(lmodels[i], key, freq, logP, languageFloor, logFloor);
    };
    for (size_t p = 0; p < profile.PairCount(); ++p)
        score(profile.GetPair(p).key, profile.GetPair(p).frequency * ngramShare);
    for (int h = 0; h < heldCount; ++h)
        score(NgramProfile::LetterKey(heldLetters[h]), float(profile.LetterCount(heldLetters[h])) / total);
    for (uint16_t i : candidates)
        if (!index.irregular[i])
            lmodels[i].score = base - gain[i];
    // Every candidate that was compared is ranked: a close match can sum to zero or below.
    std::vector<CharsetEntry>& ranking = entries; // the charset ranking is done with
    ranking.clear();
    if (profile.PairCount() > 0)
        for (uint16_t i : candidates)
            ranking.push_back(CharsetEntry{0, 0, lmodels[i].language, lmodels[i].score});
    ShellSortByScore(ranking);
    int s = 0;
    uint8_t usedGroups = 0;
    for (const CharsetEntry& e : ranking) {
        if (s >= kLanguageSlots)
            break;
        int group = -1;
        uint8_t code = e.language;
        switch (e.language) {
        case 81:
        case 82:
            group = 0;
            code = 6;
            break;
        case 83:
        case 84:
            group = 1;
            code = 12;
            break;
        case 39:
        case 85:
            group = 2;
            code = 39;
            break;
        case 34:
        case 86:
            group = 3;
            code = 34;
            break;
        case 28:
        case 87:
            group = 4;
            code = 28;
            break;
        default:
            break;
        }
        if (group >= 0) {
            if (usedGroups & (1u << group))
                continue;
            usedGroups |= uint8_t(1u << group);
        }
        languages[s++] = LangIdCandidate{code, 0, e.score};
    }
    if (charsets[0].charset != kCsUnicode)
        charsets[0].charset = languages[0].code ? PrimaryCharset(languages[0].code) : 0;
    return 0;
}

} // namespace langid
