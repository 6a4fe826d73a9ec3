#include "lexicon/affix.h"

#include <cstdio>
#include <cstring>

#include "lexicon/affixtables.h"
#include "lexicon/lexstore.h"
#include "lexicon/normalizer.h"
#include "base/util/infofile.h"

namespace lex
{

namespace
{

const uint16_t kNoMorphemes[1] = {0};
constexpr size_t kMaxAnalyses = 32;
constexpr int32_t kTypeNoPrefix = 0x10000, kTypeNoSuffix = 0x20000, kTypeNeedsSuffixRemoval = 0x40000;
constexpr unsigned char kTeh = 0xCA, kTehMarbuta = 0xC9, kHeh = 0xE5;

bool StartsWith(const std::string& s, const std::string& head)
{
    return s.size() >= head.size() && s.compare(0, head.size(), head) == 0;
}
bool EndsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool InCommaList(const char* list, const std::string& item)
{
    const char* p = list;
    while (*p) {
        const char* end = std::strchr(p, ',');
        size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (n == item.size() && std::memcmp(p, item.data(), n) == 0)
            return true;
        if (!end)
            break;
        p = end + 1;
    }
    return false;
}

void Join(std::string& out, const std::string& item, bool first)
{
    if (!first)
        out += ';';
    out += item;
}

} // namespace

CPsProcessor::CPsProcessor() = default;

CPsProcessor::~CPsProcessor() = default;

void CPsProcessor::LoadAffixes(const char* profile, const char* key, bool builtinRow,
                               std::vector<AffixEntry>& out, size_t& longest)
{
    out.clear();
    longest = 0;
    if (profile) {
        char section[8];
        std::snprintf(section, sizeof section, "%02X", static_cast<unsigned>(language_) & 0xff);
        std::string value(InfoFile::kValueSize + 1, '\0');
        InfoFile reader(InfoFile::Dialect::Profile);
        if (reader.GetValue(section, key, value.data(), value.size(), profile) && value[0] != '\0') {
            value.resize(std::strlen(value.c_str()));
            // A single affix without a comma counts too.
            size_t start = 0;
            for (;;) {
                size_t end = value.find(',', start);
                std::string item =
                    value.substr(start, end == std::string::npos ? std::string::npos : end - start);
                while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
                    item.pop_back();
                size_t lead = item.find_first_not_of(" \t");
                item = lead == std::string::npos ? std::string() : item.substr(lead);
                if (!item.empty()) {
                    AffixEntry e;
                    e.text = item;
                    longest = std::max(longest, item.size());
                    out.push_back(std::move(e));
                }
                if (end == std::string::npos)
                    break;
                start = end + 1;
            }
            return;
        }
    }
    if (!builtinRow)
        return;
    const BuiltinAffix* table = std::strcmp(key, "Prefixes") == 0 ? kArabicPrefixes : kArabicSuffixes;
    for (const BuiltinAffix* b = table; b->text; ++b) {
        AffixEntry e;
        e.text = b->text;
        e.flags = b->flags;
        std::memcpy(e.morphemes, b->morphemes, sizeof e.morphemes);
        longest = std::max(longest, e.text.size());
        out.push_back(std::move(e));
    }
}

bool CPsProcessor::Load(int language, const char* profile, CLexicon* lexicon, bool withNormalizer,
                        CNormalizer* normalizer)
{
    if (!lexicon)
        return false;
    lexicon_ = lexicon;
    if (language == language_)
        return true;
    prefixes_.clear();
    suffixes_.clear();
    builtinRow_ = language == 1;
    language_ = language;
    LoadAffixes(profile, "Prefixes", builtinRow_, prefixes_, longestPrefix_);
    LoadAffixes(profile, "Suffixes", builtinRow_, suffixes_, longestSuffix_);
    ownedNormalizer_.reset();
    normalizer_ = nullptr;
    if (withNormalizer) {
        if (normalizer) {
            normalizer_ = normalizer;
        } else {
            ownedNormalizer_ = std::make_unique<CNormalizer>();
            ownedNormalizer_->Create(language, lexicon, this, true);
            normalizer_ = ownedNormalizer_.get();
        }
    }
    return true;
}

const PsMorpheme* CPsProcessor::MorphemeTable() const
{
    return builtinRow_ ? kArabicMorphemes : nullptr;
}

// 0 rejected, 1 accepted from the lexicon, 2 accepted after normalising `stem` (rewritten).
int CPsProcessor::Accept(std::string& stem, int32_t& attrs, int32_t& type0)
{
    attrs = 0;
    type0 = 0;
    if (!lexicon_ || stem.empty())
        return 0;
    int32_t attrib = 0, inherit = 0;
    int result = 0;
    if (lexicon_->GetAttribAndInherit(stem, &attrib, &inherit) && (attrib != 0 || (inherit & 0x2fff) != 0)) {
        result = 1;
    } else if (normalizer_) {
        std::string copy = stem;
        int r = normalizer_->Normalize(copy, kModeStem, false, 0);
        if (r == kNormFound || r == kNormChanged) {
            stem = copy;
            result = 2;
        }
    }
    if (!result)
        return 0;
    lexicon_->GetAttribAndInherit(stem, &attrib, &inherit);
    attrs = (attrib & 0x3e) ? attrib : inherit;
    lexicon_->GetExAttributes(stem, 0, &type0, kPosAny); // type-0 fields are never found
    return result;
}

bool CPsProcessor::PrefixClassOk(uint32_t cls, int32_t a) const
{
    if ((a & 0x1e) == 0)
        return true;
    if (cls & kAffixNominal)
        return (a & 0x1a) != 0;
    if (cls & kAffixVerbal)
        return (a & kAttrVerb) != 0;
    return true;
}

bool CPsProcessor::SuffixClassOk(uint32_t cls, int32_t a) const
{
    if ((a & 0x1e) == 0)
        return true;
    if (!(a & kAttrVerb))
        return (cls & kAffixNominal) != 0;
    if (!(a & 0x1a))
        return (cls & kAffixVerbal) != 0;
    return true;
}

int CPsProcessor::SuffixStep(std::string& stem, size_t& index, uint32_t& mask, bool restricted,
                             int32_t& attrs)
{
    for (size_t i = index; i < suffixes_.size(); ++i) {
        const AffixEntry& e = suffixes_[i];
        const uint32_t cls = e.flags & kAffixClassMask;
        if (e.text.size() >= stem.size() || (mask && !(cls & mask)) ||
            (restricted && (e.flags & kAffixUnrestricted)) || !EndsWith(stem, e.text))
            continue;
        std::string rest = stem.substr(0, stem.size() - e.text.size());
        int32_t a = 0, t0 = 0;
        int r = Accept(rest, a, t0);
        if (!r && language_ == 1 && normalizer_ && !restricted && !rest.empty() &&
            static_cast<unsigned char>(rest.back()) == kTeh) {
            rest.back() = static_cast<char>(kTehMarbuta);
            r = Accept(rest, a, t0);
            if (!r)
                rest.back() = static_cast<char>(kTeh);
        }
        if (!r)
            continue;
        if (!SuffixClassOk(cls, a)) {
            Trace("[rejected: 0x%02x != 0x%04x]\n", cls, a);
            continue;
        }
        if ((e.flags & kAffixRequires) && !(a & static_cast<int32_t>(e.flags >> 16)))
            Trace("[rejected: req- 0x%04x != 0x%04x]\n", e.flags >> 16, a);
        if (t0 & kTypeNoSuffix) {
            Trace("[rejected: word does not accept a suffix (0x%x)]\n", t0);
            continue;
        }
        index = i;
        if (!mask)
            mask = cls;
        stem = rest;
        attrs = a;
        return r;
    }
    return 0;
}

int CPsProcessor::Check(const std::string& word, std::string& stem, std::string& prefix, std::string& suffix,
                        int32_t& info, int flags, bool restricted)
{
    stem.clear();
    prefix.clear();
    suffix.clear();
    info = 0;
    const bool all = flags & 1;
    std::string w = word;
    std::string englishTail;
    if (language_ == 9) {
        size_t apos = w.find('\x27');
        if (apos == std::string::npos)
            apos = w.find('\x92');
        if (apos != std::string::npos && w.size() - apos <= 2) {
            englishTail = w.substr(apos);
            w.resize(apos);
        }
    }
    if (!restricted && normalizer_)
        normalizer_->Strip(w);

    std::vector<PsResult> out;
    auto finish = [&](void) {
        if (all && out.size() > 1) {
            std::vector<PsResult> unique;
            for (const PsResult& r : out) {
                bool seen = false;
                for (const PsResult& u : unique)
                    if (u.prefix == r.prefix && u.stem == r.stem && u.suffix == r.suffix)
                        seen = true;
                if (!seen && unique.size() < kMaxAnalyses)
                    unique.push_back(r);
            }
            out.swap(unique);
        }
        if (!all && out.size() > 1)
            out.resize(1);
        int result = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            Join(stem, out[i].stem, i == 0);
            Join(prefix, out[i].prefix, i == 0);
            Join(suffix, out[i].suffix, i == 0);
            info |= out[i].classBits;
            result = std::max(result, out[i].viaNormalization ? 2 : 1);
        }
        if (!englishTail.empty())
            suffix += englishTail;
        return result;
    };

    // Whole word, from the lexicon alone.
    int32_t attrib = 0, inherit = 0, a = 0, t0 = 0;
    if (lexicon_ && lexicon_->GetAttribAndInherit(w, &attrib, &inherit) &&
        (attrib != 0 || (inherit & 0x2fff) != 0)) {
        out.push_back({"", w, "", nullptr, nullptr, 0, false});
        if (!all)
            return finish();
    }

    struct Candidate {
        size_t entry;
        std::string rest;
        int result;
        uint32_t cls;
        bool alone; // may be given as a prefix-only analysis
        bool given = false;
    };
    std::vector<Candidate> prefixCands;
    std::vector<size_t> unacceptedCombining; // prefix entries whose rest failed, for the suffix step
    std::vector<size_t> tried;
    for (size_t i = 0; i < prefixes_.size(); ++i) {
        const AffixEntry& e = prefixes_[i];
        if (e.text.size() >= w.size() || !StartsWith(w, e.text) || w.size() - e.text.size() < 2 ||
            (restricted && (e.flags & kAffixUnrestricted)))
            continue;
        tried.push_back(i);
        std::string rest = w.substr(e.text.size());
        int r = Accept(rest, a, t0);
        if (!r && language_ == 1 && normalizer_ && InCommaList(kArabicArticles, e.text) &&
            static_cast<unsigned char>(rest.back()) == kHeh) {
            rest.back() = static_cast<char>(kTehMarbuta);
            r = Accept(rest, a, t0);
            if (!r)
                rest.back() = static_cast<char>(kHeh);
        }
        if (!r) {
            if (e.flags & kAffixCombines)
                unacceptedCombining.push_back(i);
            continue;
        }
        uint32_t cls = e.flags & kAffixClassMask;
        if (!PrefixClassOk(cls, a)) {
            bool replaced = false;
            for (const AffixEntry& other : prefixes_)
                if (other.text == e.text && (other.flags & kAffixClassMask) != cls &&
                    PrefixClassOk(other.flags & kAffixClassMask, a)) {
                    cls = other.flags & kAffixClassMask;
                    replaced = true;
                    break;
                }
            if (!replaced && !(a & (kAttrOther | 0x2000))) {
                Trace("[rejected: 0x%02x != 0x%04x]\n", cls, a);
                continue;
            }
        }
        if ((e.flags & kAffixRequires) && !(a & static_cast<int32_t>(e.flags >> 16))) {
            Trace("[rejected: req- 0x%04x != 0x%04x]\n", e.flags >> 16, a);
            continue;
        }
        if (t0 & kTypeNoPrefix) {
            Trace("[rejected: word does not accept a prefix (0x%x)]\n", t0);
            continue;
        }
        bool alone = true;
        if (t0 & kTypeNeedsSuffixRemoval) {
            Trace("[rejected: word requires suffix removal (0x%x)]\n", t0);
            alone = false;
        }
        prefixCands.push_back({i, rest, r, cls, alone});
    }

    struct SuffixCand {
        size_t entry;
        std::string rest;
        int result;
        bool paired = false;
    };
    std::vector<SuffixCand> suffixCands;
    for (size_t j = 0; j < suffixes_.size(); ++j) {
        const AffixEntry& e = suffixes_[j];
        if (e.text.size() >= w.size() || !EndsWith(w, e.text))
            continue;
        std::string rest = w.substr(0, w.size() - e.text.size());
        int r = Accept(rest, a, t0);
        if (r && !(t0 & kTypeNeedsSuffixRemoval))
            suffixCands.push_back({j, rest, r});
    }

    auto prefixResult = [&](const Candidate& c, std::string stemText, const SuffixCand* s) {
        PsResult r;
        r.prefix = prefixes_[c.entry].text;
        r.prefixMorphemes = prefixes_[c.entry].morphemes;
        r.stem = std::move(stemText);
        r.classBits = static_cast<int32_t>(c.cls);
        r.viaNormalization = c.result == 2 || (s && s->result == 2);
        if (s) {
            r.suffix = suffixes_[s->entry].text;
            r.suffixMorphemes = suffixes_[s->entry].morphemes;
        }
        return r;
    };

    // Combined analyses, each prefix candidate followed by itself alone.
    for (Candidate& c : prefixCands) {
        bool pairedAny = false;
        for (SuffixCand& s : suffixCands) {
            const std::string& sx = suffixes_[s.entry].text;
            if (s.paired || c.rest.size() <= sx.size() || !EndsWith(c.rest, sx))
                continue;
            s.paired = true;
            pairedAny = true;
            out.push_back(prefixResult(c, c.rest.substr(0, c.rest.size() - sx.size()), &s));
        }
        if (pairedAny) {
            if (c.alone)
                out.push_back(prefixResult(c, c.rest, nullptr));
            c.given = true;
        }
    }
    for (Candidate& c : prefixCands)
        if (!c.given && c.alone)
            out.push_back(prefixResult(c, c.rest, nullptr));
    for (const SuffixCand& s : suffixCands) {
        if (s.paired)
            continue;
        PsResult r;
        r.stem = s.rest;
        r.suffix = suffixes_[s.entry].text;
        r.suffixMorphemes = suffixes_[s.entry].morphemes;
        r.classBits = static_cast<int32_t>(suffixes_[s.entry].flags & kAffixClassMask);
        r.viaNormalization = s.result == 2;
        out.push_back(std::move(r));
    }
    // Prefix, then one suffix stripped from a rest that was not a word by itself.
    for (size_t i : unacceptedCombining) {
        const AffixEntry& e = prefixes_[i];
        std::string rest = w.substr(e.text.size());
        size_t index = 0;
        uint32_t mask = e.flags & kAffixClassMask;
        int32_t sa = 0;
        int r = SuffixStep(rest, index, mask, restricted, sa);
        if (!r)
            continue;
        PsResult res;
        res.prefix = e.text;
        res.prefixMorphemes = e.morphemes;
        res.stem = rest;
        res.suffix = suffixes_[index].text;
        res.suffixMorphemes = suffixes_[index].morphemes;
        res.classBits = static_cast<int32_t>(mask);
        res.viaNormalization = r == 2;
        out.push_back(std::move(res));
    }

    if ((out.empty() || all) && !restricted) {
        std::string whole = w;
        if (normalizer_ && Accept(whole, a, t0) && !(t0 & kTypeNeedsSuffixRemoval)) {
            bool dup = false;
            for (const PsResult& r : out)
                if (r.prefix.empty() && r.suffix.empty() && r.stem == whole)
                    dup = true;
            if (!dup)
                out.push_back({"", whole, "", nullptr, nullptr, 0, whole != w});
        }
        if (out.empty() && normalizer_ && !normalizerInUse_) {
            normalizerInUse_ = true;
            std::string s = w, p, x;
            int32_t inf = 0;
            if (normalizer_->Analyse(s, p, x, inf)) {
                out.push_back({p, s, x, kNoMorphemes, kNoMorphemes, inf, true});
            }
            normalizerInUse_ = false;
        }
    }

    if (out.empty() && language_ == 1 && !w.empty() && static_cast<unsigned char>(w.back()) == kHeh) {
        for (size_t i : tried) {
            const AffixEntry& e = prefixes_[i];
            if (!InCommaList(kArabicParticles, e.text))
                continue;
            std::string rest = w.substr(e.text.size());
            rest.back() = static_cast<char>(kTehMarbuta);
            int r = Accept(rest, a, t0);
            if (r) {
                Candidate c{i, rest, r, e.flags & kAffixClassMask, true};
                out.push_back(prefixResult(c, rest, nullptr));
                if (!all)
                    break;
            }
        }
    }
    return finish();
}

int CPsProcessor::CheckAll(const std::string& word, std::vector<PsResult>& results, bool restricted)
{
    results.clear();
    int32_t a = 0, t0 = 0;
    std::string whole = word;
    int r = 0;
    {
        int32_t attrib = 0, inherit = 0;
        if (lexicon_ && lexicon_->GetAttribAndInherit(whole, &attrib, &inherit) &&
            (attrib != 0 || (inherit & 0x2fff) != 0)) {
            lexicon_->GetExAttributes(whole, 0, &t0, kPosAny);
            if (!(t0 & kTypeNeedsSuffixRemoval))
                results.push_back({"", whole, "", kNoMorphemes, kNoMorphemes, 0, false});
        }
    }
    CNormalizer* savedNormalizer = normalizer_;
    if (restricted)
        normalizer_ = nullptr; // a restricted analysis does not normalise
    for (const AffixEntry& e : prefixes_) {
        if (e.text.size() >= word.size() || !StartsWith(word, e.text) ||
            (restricted && (e.flags & kAffixUnrestricted)))
            continue;
        const uint32_t cls = e.flags & kAffixClassMask;
        std::string rest = word.substr(e.text.size());
        r = Accept(rest, a, t0);
        if (r && (PrefixClassOk(cls, a) || (a & (kAttrOther | 0x2000))) && !(t0 & kTypeNoPrefix) &&
            !(t0 & kTypeNeedsSuffixRemoval)) {
            results.push_back(
                {e.text, rest, "", e.morphemes, kNoMorphemes, static_cast<int32_t>(cls), r == 2});
            continue;
        }
        rest = word.substr(e.text.size());
        size_t index = 0;
        uint32_t mask = cls;
        int32_t sa = 0;
        r = SuffixStep(rest, index, mask, restricted, sa);
        if (r)
            results.push_back({e.text, rest, suffixes_[index].text, e.morphemes, suffixes_[index].morphemes,
                               static_cast<int32_t>(cls), r == 2});
    }
    if (results.empty()) {
        for (size_t index = 0; index < suffixes_.size(); ++index) {
            std::string rest = word;
            uint32_t mask = 0;
            int32_t sa = 0;
            r = SuffixStep(rest, index, mask, restricted, sa);
            if (!r)
                break;
            results.push_back({"", rest, suffixes_[index].text, kNoMorphemes, suffixes_[index].morphemes,
                               static_cast<int32_t>(suffixes_[index].flags & kAffixClassMask), r == 2});
        }
        if (results.empty() && normalizer_ && !restricted && !normalizerInUse_) {
            normalizerInUse_ = true;
            std::string s = word, p, x;
            int32_t inf = 0;
            if (normalizer_->Analyse(s, p, x, inf))
                results.push_back({p, s, x, kNoMorphemes, kNoMorphemes, inf, true});
            normalizerInUse_ = false;
        }
    }
    normalizer_ = savedNormalizer;
    for (PsResult& res : results) {
        if (!res.prefixMorphemes)
            res.prefixMorphemes = kNoMorphemes;
        if (!res.suffixMorphemes)
            res.suffixMorphemes = kNoMorphemes;
    }
    return static_cast<int>(results.size());
}

} // namespace lex
