/*
 * Splits a word into prefix, stem and suffix by trying the loaded affix lists against a lexicon,
 * with an optional normaliser as a fallback. Load sets the language, the affix lists (from a
 * profile section or the built-in Arabic rows) and the normaliser, and comes before Check or
 * CheckAll. Check cuts an English possessive and strips the word. It then gathers prefix and
 * suffix candidates and pairs them, tries combining prefixes with one suffix, and last tries the
 * normaliser and a teh marbuta rest; JoinAnalyses turns the results into ';'-separated texts.
 * CheckAll takes a shorter path and hands the analyses back as a list. An own normaliser is
 * created with this processor, and normalizerInUse_ keeps its Analyse from being entered again
 * while one started here is running.
 */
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

// Stands for an empty morpheme list; CheckAll puts it in place of every null morpheme pointer.
const uint16_t kNoMorphemes[1] = {0};
constexpr size_t kMaxAnalyses = 32;
// Bits of the type-0 extended attribute: one bars a prefix, one bars a suffix, and one keeps a
// stem from standing without a further suffix removed.
constexpr int32_t kTypeNoPrefix = 0x10000, kTypeNoSuffix = 0x20000, kTypeNeedsSuffixRemoval = 0x40000;
constexpr unsigned char kTeh = 0xCA, kTehMarbuta = 0xC9, kHeh = 0xE5;
constexpr int kLanguageArabic = 1, kLanguageEnglish = 9;
// An English possessive: an apostrophe (or the code page's right single quote) and at most one
// letter after it.
constexpr char kApostrophe = '\x27', kRightQuote = '\x92';
// In "dog's" the apostrophe sits 2 bytes from the end, so "'s" is cut; in "o'clock" it sits 6
// bytes from the end, so nothing is cut.
constexpr size_t kPossessiveBytes = 2;
// Bits of the inherited attributes that make a stored word a word (the others are flags).
constexpr int32_t kInheritedClasses = 0x2fff;
// An attribute bit that lets a stem take a prefix of any class (beside Other).
constexpr int32_t kAttrAnyPrefix = 0x2000;
// A prefix must leave a stem of at least this many bytes.
constexpr size_t kMinPrefixRest = 2;
// Check's flag asking for every analysis.
constexpr int kCheckEveryAnalysis = 1;

bool StartsWith(const std::string& s, const std::string& head)
{
    return s.size() >= head.size() && s.compare(0, head.size(), head) == 0;
}
bool EndsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Matches item exactly against one entry of a comma-separated list: "al,wal" holds "al" but not
// "a", and an empty item matches only an empty entry such as the one in ",,".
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

// The analyses into Check's outputs, one text per analysis joined by ';' (with every analysis
// asked for, repeats dropped and at most kMaxAnalyses kept; else only the first); the possessive
// ending goes after the suffixes. 2 when an analysis came through normalisation, 1 when any was
// found, else 0.
int JoinAnalyses(std::vector<PsResult>& out, bool all, const std::string& possessive, std::string& stem,
                 std::string& prefix, std::string& suffix, int32_t& info)
{
    // Duplicates are analyses with the same prefix, stem and suffix text. The first of each is
    // kept in order, so with 40 distinct analyses only the first 32 survive.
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
    // Each output field gets one entry per analysis. Two analyses with stems "kitab" and "kutub"
    // give stem "kitab;kutub", and prefix ";" when both prefixes are empty. info collects the
    // class bits of all of them.
    for (size_t i = 0; i < out.size(); ++i) {
        Join(stem, out[i].stem, i == 0);
        Join(prefix, out[i].prefix, i == 0);
        Join(suffix, out[i].suffix, i == 0);
        info |= out[i].classBits;
        result = std::max(result, out[i].viaNormalization ? 2 : 1);
    }
    // The possessive goes only at the very end of the joined suffix text, after the last
    // analysis's suffix.
    if (!possessive.empty())
        suffix += possessive;
    return result;
}

} // namespace

CPsProcessor::CPsProcessor() = default;

CPsProcessor::~CPsProcessor() = default;

void CPsProcessor::LoadAffixes(const char* profile, const char* key, bool builtinRow,
                               std::vector<AffixEntry>& out, size_t& longest)
{
    // Clears first, so a failed profile lookup with no built-in row leaves an empty list and
    // longest 0.
    out.clear();
    longest = 0;
    if (profile) {
        char section[8];
        // The section is the language's low byte as two upper-case hex digits: language 9 reads
        // "09", and so does 265.
        std::snprintf(section, sizeof section, "%02X", static_cast<unsigned>(language_) & 0xff);
        std::string value(InfoFile::kValueSize + 1, '\0');
        InfoFile reader(InfoFile::Dialect::Profile);
        // A profile value that exists and is not empty replaces the built-in row entirely; only
        // the text of each entry comes from the profile.
        if (reader.GetValue(section, key, value.data(), value.size(), profile) && value[0] != '\0') {
            // Cuts the string back to the terminator GetValue wrote, so find sees only the value.
            value.resize(std::strlen(value.c_str()));
            // A single affix without a comma counts too.
            size_t start = 0;
            // Splits on commas, trims blanks and tabs, and drops empty items: " al , wa,," gives
            // "al" and "wa", with longest 2.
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
    // Any key other than "Prefixes" takes the suffix table; each table ends at an entry with null
    // text.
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
    // Without a lexicon nothing changes, not even lexicon_.
    if (!lexicon)
        return false;
    lexicon_ = lexicon;
    // For the same language only the lexicon is swapped; the affix lists and the normaliser stay
    // as they were loaded.
    if (language == language_)
        return true;
    prefixes_.clear();
    suffixes_.clear();
    // Built-in rows exist only for language 1.
    builtinRow_ = language == 1;
    language_ = language;
    LoadAffixes(profile, "Prefixes", builtinRow_, prefixes_, longestPrefix_);
    LoadAffixes(profile, "Suffixes", builtinRow_, suffixes_, longestSuffix_);
    // A normaliser passed in is borrowed. An own one is made only when none is given, and it is
    // created with this processor and the lexicon.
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
    // Outputs are zeroed first, so a rejection leaves attrs and type0 at 0.
    attrs = 0;
    type0 = 0;
    if (!lexicon_ || stem.empty())
        return 0;
    int32_t attrib = 0, inherit = 0;
    int result = 0;
    // A stem counts when it has direct attributes or any inherited class bit. Otherwise a
    // normalised copy is tried, and only a found or changed result replaces stem.
    if (lexicon_->GetAttribAndInherit(stem, &attrib, &inherit) &&
        (attrib != 0 || (inherit & kInheritedClasses) != 0)) {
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
    // Looks the stem up again because it may now be the normalised form. The direct attributes are
    // used only when one of bits 0x3e is set; otherwise the inherited ones are used.
    lexicon_->GetAttribAndInherit(stem, &attrib, &inherit);
    attrs = (attrib & 0x3e) ? attrib : inherit;
    lexicon_->GetExAttributes(stem, 0, &type0, kPosAny); // type-0 fields are never found
    return result;
}

bool CPsProcessor::PrefixClassOk(uint32_t cls, int32_t a) const
{
    // A stem with none of bits 0x1e takes a prefix of any class. Nominal prefixes need one of bits
    // 0x1a, verbal ones need the verb bit, and any other class passes.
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
    // The same rule seen from the stem: a stem without the verb bit takes only nominal suffixes,
    // one with the verb bit but none of 0x1a takes only verbal ones, and one with both takes any
    // suffix.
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
    // Scans from index on, so a caller can resume after an entry already found. A mask of 0 admits
    // any class; otherwise the suffix class must share a bit with mask. The suffix must also leave
    // at least one byte.
    for (size_t i = index; i < suffixes_.size(); ++i) {
        const AffixEntry& e = suffixes_[i];
        const uint32_t cls = e.flags & kAffixClassMask;
        if (e.text.size() >= stem.size() || (mask && !(cls & mask)) ||
            (restricted && (e.flags & kAffixUnrestricted)) || !EndsWith(stem, e.text))
            continue;
        std::string rest = stem.substr(0, stem.size() - e.text.size());
        int32_t a = 0, t0 = 0;
        int r = Accept(rest, a, t0);
        // Only for Arabic with a normaliser and an unrestricted check: a rest ending in teh is
        // tried once more with teh marbuta, and the teh is put back when that fails too.
        if (!r && language_ == kLanguageArabic && normalizer_ && !restricted && !rest.empty() &&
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
        // On success index names the entry used, mask takes its class if it was open, and stem and
        // attrs hold the rest and its attributes. For example, "abcde" with suffix "de" at entry 3
        // leaves stem "abc" and index 3.
        index = i;
        if (!mask)
            mask = cls;
        stem = rest;
        attrs = a;
        return r;
    }
    return 0;
}

// The word without an English possessive ending ("'s", "'"), which is returned for the suffix.
std::string CPsProcessor::CutPossessive(std::string& w) const
{
    if (language_ != kLanguageEnglish)
        return {};
    // Only the first apostrophe is looked at, and the right quote only when there is none. So
    // "o'neil's" keeps everything, because its first apostrophe is 7 bytes from the end.
    size_t apos = w.find(kApostrophe);
    if (apos == std::string::npos)
        apos = w.find(kRightQuote);
    if (apos == std::string::npos || w.size() - apos > kPossessiveBytes)
        return {};
    std::string tail = w.substr(apos);
    w.resize(apos);
    return tail;
}

bool CPsProcessor::InLexicon(const std::string& word) const
{
    int32_t attrib = 0, inherit = 0;
    // The same acceptance test as Accept, but without normalising and without any outputs.
    return lexicon_ && lexicon_->GetAttribAndInherit(word, &attrib, &inherit) &&
           (attrib != 0 || (inherit & kInheritedClasses) != 0);
}

// The rest after prefix e, accepted as a stem (the Arabic article before a final heh tried with
// teh marbuta too).
int CPsProcessor::AcceptPrefixRest(const AffixEntry& e, std::string& rest, int32_t& a, int32_t& t0)
{
    int r = Accept(rest, a, t0);
    // rest is never empty here, because CollectPrefixes leaves at least kMinPrefixRest bytes after
    // the prefix.
    if (!r && language_ == kLanguageArabic && normalizer_ && InCommaList(kArabicArticles, e.text) &&
        static_cast<unsigned char>(rest.back()) == kHeh) {
        rest.back() = static_cast<char>(kTehMarbuta);
        r = Accept(rest, a, t0);
        if (!r)
            rest.back() = static_cast<char>(kHeh);
    }
    return r;
}

// The class a prefix of e's text takes before a stem of attributes a: e's own, or another entry's
// with the same text that fits; false when none fits and the stem does not take any prefix.
bool CPsProcessor::PrefixClassFor(const AffixEntry& e, int32_t a, uint32_t& cls) const
{
    cls = e.flags & kAffixClassMask;
    if (PrefixClassOk(cls, a))
        return true;
    // Another entry with the same text and a class that fits may stand in. Failing that, a stem
    // with the Other or any-prefix attribute still takes the prefix, and cls keeps e's own class.
    for (const AffixEntry& other : prefixes_)
        if (other.text == e.text && (other.flags & kAffixClassMask) != cls &&
            PrefixClassOk(other.flags & kAffixClassMask, a)) {
            cls = other.flags & kAffixClassMask;
            return true;
        }
    return (a & (kAttrOther | kAttrAnyPrefix)) != 0;
}

// A prefix whose rest was accepted: entry indexes prefixes_, result is Accept's 1 or 2, and cls is
// the class PrefixClassFor chose. given marks a candidate already put out by AddAffixAnalyses.
struct CPsProcessor::PrefixCandidate {
    size_t entry;
    std::string rest;
    int result;
    uint32_t cls;
    bool alone; // may be given as a prefix-only analysis
    bool given = false;
};

// A suffix whose rest was accepted; paired marks one already joined to a prefix candidate.
struct CPsProcessor::SuffixCandidate {
    size_t entry;
    std::string rest;
    int result;
    bool paired = false;
};

// The prefix phase: the accepted candidates; `combining` gets the entries whose rest was not a
// word but may take the suffix step, `tried` every entry the word starts with.
void CPsProcessor::CollectPrefixes(const std::string& w, bool restricted,
                                   std::vector<PrefixCandidate>& accepted, std::vector<size_t>& combining,
                                   std::vector<size_t>& tried)
{
    for (size_t i = 0; i < prefixes_.size(); ++i) {
        const AffixEntry& e = prefixes_[i];
        // The prefix must be shorter than the word and leave kMinPrefixRest bytes. In a 5-byte
        // word a 2-byte prefix leaves 3 and is tried; a 4-byte one leaves 1 and is skipped.
        if (e.text.size() >= w.size() || !StartsWith(w, e.text) ||
            w.size() - e.text.size() < kMinPrefixRest || (restricted && (e.flags & kAffixUnrestricted)))
            continue;
        tried.push_back(i);
        std::string rest = w.substr(e.text.size());
        int32_t a = 0, t0 = 0;
        int r = AcceptPrefixRest(e, rest, a, t0);
        // An unaccepted rest is kept for AddPrefixThenSuffix only when its entry may combine with
        // a suffix.
        if (!r) {
            if (e.flags & kAffixCombines)
                combining.push_back(i);
            continue;
        }
        uint32_t cls = 0;
        if (!PrefixClassFor(e, a, cls)) {
            Trace("[rejected: 0x%02x != 0x%04x]\n", cls, a);
            continue;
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
        // A stem that needs a suffix removed stays a candidate, but only for pairing with a
        // suffix, never alone.
        if (t0 & kTypeNeedsSuffixRemoval) {
            Trace("[rejected: word requires suffix removal (0x%x)]\n", t0);
            alone = false;
        }
        accepted.push_back({i, rest, r, cls, alone});
    }
}

// The suffix phase: every suffix whose rest is a word that needs no further suffix removal.
std::vector<CPsProcessor::SuffixCandidate> CPsProcessor::CollectSuffixes(const std::string& w)
{
    std::vector<SuffixCandidate> accepted;
    // Suffixes are tried on the whole word without class checks; a stem that needs a further
    // suffix removed is dropped.
    for (size_t j = 0; j < suffixes_.size(); ++j) {
        const AffixEntry& e = suffixes_[j];
        if (e.text.size() >= w.size() || !EndsWith(w, e.text))
            continue;
        std::string rest = w.substr(0, w.size() - e.text.size());
        int32_t a = 0, t0 = 0;
        int r = Accept(rest, a, t0);
        if (r && !(t0 & kTypeNeedsSuffixRemoval))
            accepted.push_back({j, rest, r});
    }
    return accepted;
}

PsResult CPsProcessor::PrefixResult(const PrefixCandidate& c, std::string stemText,
                                    const SuffixCandidate* s) const
{
    PsResult r;
    r.prefix = prefixes_[c.entry].text;
    r.prefixMorphemes = prefixes_[c.entry].morphemes;
    r.stem = std::move(stemText);
    r.classBits = static_cast<int32_t>(c.cls);
    // The analysis counts as normalised when either the prefix rest or the paired suffix rest was.
    r.viaNormalization = c.result == 2 || (s && s->result == 2);
    if (s) {
        r.suffix = suffixes_[s->entry].text;
        r.suffixMorphemes = suffixes_[s->entry].morphemes;
    }
    return r;
}

// Each prefix candidate with the suffix candidates its rest ends with (each suffix paired once),
// then itself alone; then the prefix candidates not given yet; then the unpaired suffixes alone.
void CPsProcessor::AddAffixAnalyses(std::vector<PrefixCandidate>& prefixes,
                                    std::vector<SuffixCandidate>& suffixes, std::vector<PsResult>& out) const
{
    // Each suffix goes to the first prefix candidate, in prefixes_ order, whose rest ends in it
    // and leaves at least a byte; prefix rest "ktbhm" with suffix "hm" gives stem "ktb". The order
    // matters, because Check without every analysis keeps only the first one.
    for (PrefixCandidate& c : prefixes) {
        bool pairedAny = false;
        for (SuffixCandidate& s : suffixes) {
            const std::string& sx = suffixes_[s.entry].text;
            if (s.paired || c.rest.size() <= sx.size() || !EndsWith(c.rest, sx))
                continue;
            s.paired = true;
            pairedAny = true;
            out.push_back(PrefixResult(c, c.rest.substr(0, c.rest.size() - sx.size()), &s));
        }
        if (pairedAny) {
            if (c.alone)
                out.push_back(PrefixResult(c, c.rest, nullptr));
            c.given = true;
        }
    }
    // Prefix candidates that paired with no suffix come after all the paired ones.
    for (PrefixCandidate& c : prefixes)
        if (!c.given && c.alone)
            out.push_back(PrefixResult(c, c.rest, nullptr));
    // Suffixes left unpaired stand alone, with no prefix and the rest of the whole word as the
    // stem.
    for (const SuffixCandidate& s : suffixes) {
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
}

// A combining prefix whose rest was not a word, then one suffix stripped from that rest.
void CPsProcessor::AddPrefixThenSuffix(const std::string& w, const std::vector<size_t>& combining,
                                       bool restricted, std::vector<PsResult>& out)
{
    // The suffix search starts at entry 0 and is limited to the prefix's own class, so each
    // combining prefix yields at most its first fitting suffix.
    for (size_t i : combining) {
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
}

// The whole word once more, normalised; then, with nothing found, the normaliser's own analysis.
void CPsProcessor::AddWholeWordAgain(const std::string& w, std::vector<PsResult>& out)
{
    std::string whole = w;
    int32_t a = 0, t0 = 0;
    // Accept may rewrite whole through the normaliser. The result is marked normalised only when
    // the text changed, and a plain whole-word analysis already in out is not added again.
    if (normalizer_ && Accept(whole, a, t0) && !(t0 & kTypeNeedsSuffixRemoval)) {
        bool dup = false;
        for (const PsResult& r : out)
            if (r.prefix.empty() && r.suffix.empty() && r.stem == whole)
                dup = true;
        if (!dup)
            out.push_back({"", whole, "", nullptr, nullptr, 0, whole != w});
    }
    // The normaliser analyses the word itself only when there is no analysis at all and no Analyse
    // started from this processor is running.
    if (out.empty() && normalizer_ && !normalizerInUse_) {
        normalizerInUse_ = true;
        std::string s = w, p, x;
        int32_t inf = 0;
        if (normalizer_->Analyse(s, p, x, inf))
            out.push_back({p, s, x, kNoMorphemes, kNoMorphemes, inf, true});
        normalizerInUse_ = false;
    }
}

// An Arabic word ending in heh after a particle: the rest with teh marbuta in place of the heh.
void CPsProcessor::AddTehMarbutaRest(const std::string& w, const std::vector<size_t>& tried, bool all,
                                     std::vector<PsResult>& out)
{
    for (size_t i : tried) {
        const AffixEntry& e = prefixes_[i];
        // Only particle prefixes qualify. Their rest has at least kMinPrefixRest bytes, so back()
        // exists, and that byte is the heh Check tested.
        if (!InCommaList(kArabicParticles, e.text))
            continue;
        std::string rest = w.substr(e.text.size());
        rest.back() = static_cast<char>(kTehMarbuta);
        int32_t a = 0, t0 = 0;
        int r = Accept(rest, a, t0);
        if (r) {
            PrefixCandidate c{i, rest, r, e.flags & kAffixClassMask, true};
            out.push_back(PrefixResult(c, rest, nullptr));
            // When not every analysis is asked for, the first particle that gives an accepted rest
            // ends the search.
            if (!all)
                break;
        }
    }
}

int CPsProcessor::Check(const std::string& word, std::string& stem, std::string& prefix, std::string& suffix,
                        int32_t& info, int flags, bool restricted)
{
    stem.clear();
    prefix.clear();
    suffix.clear();
    info = 0;
    const bool all = flags & kCheckEveryAnalysis;
    std::string w = word;
    // The possessive is cut before anything else and only appended to the suffix text at the end,
    // so it never reaches the lexicon.
    const std::string possessive = CutPossessive(w);
    if (!restricted && normalizer_)
        normalizer_->Strip(w);

    std::vector<PsResult> out;
    // A word found whole is a complete answer unless every analysis is asked for.
    if (InLexicon(w)) {
        out.push_back({"", w, "", nullptr, nullptr, 0, false});
        if (!all)
            return JoinAnalyses(out, all, possessive, stem, prefix, suffix, info);
    }
    std::vector<PrefixCandidate> prefixCands;
    std::vector<size_t> combining, tried;
    CollectPrefixes(w, restricted, prefixCands, combining, tried);
    std::vector<SuffixCandidate> suffixCands = CollectSuffixes(w);
    AddAffixAnalyses(prefixCands, suffixCands, out);
    AddPrefixThenSuffix(w, combining, restricted, out);
    // The normalised whole word is added only when nothing was found or every analysis is wanted,
    // and never for a restricted check.
    if ((out.empty() || all) && !restricted)
        AddWholeWordAgain(w, out);
    // The teh marbuta fallback runs last, and only when every earlier step found nothing.
    if (out.empty() && language_ == kLanguageArabic && !w.empty() &&
        static_cast<unsigned char>(w.back()) == kHeh)
        AddTehMarbutaRest(w, tried, all, out);
    return JoinAnalyses(out, all, possessive, stem, prefix, suffix, info);
}

int CPsProcessor::CheckAll(const std::string& word, std::vector<PsResult>& results, bool restricted)
{
    results.clear();
    int32_t a = 0, t0 = 0;
    std::string whole = word;
    int r = 0;
    {
        // The whole word comes first when it is in the lexicon and needs no suffix removed; unlike
        // Check, CheckAll goes on to the affixes either way.
        if (InLexicon(whole)) {
            lexicon_->GetExAttributes(whole, 0, &t0, kPosAny);
            if (!(t0 & kTypeNeedsSuffixRemoval))
                results.push_back({"", whole, "", kNoMorphemes, kNoMorphemes, 0, false});
        }
    }
    CNormalizer* savedNormalizer = normalizer_;
    // normalizer_ stays cleared for the whole restricted run and is restored before the single
    // return, so Accept and SuffixStep never normalise here.
    if (restricted)
        normalizer_ = nullptr; // a restricted analysis does not normalise
    for (const AffixEntry& e : prefixes_) {
        if (e.text.size() >= word.size() || !StartsWith(word, e.text) ||
            (restricted && (e.flags & kAffixUnrestricted)))
            continue;
        const uint32_t cls = e.flags & kAffixClassMask;
        std::string rest = word.substr(e.text.size());
        r = Accept(rest, a, t0);
        // A prefix rest that fits is taken alone and ends the work for that entry. Otherwise one
        // suffix is stripped from the same rest, within the prefix's class.
        if (r && (PrefixClassOk(cls, a) || (a & (kAttrOther | kAttrAnyPrefix))) && !(t0 & kTypeNoPrefix) &&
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
        // SuffixStep writes the entry it used into index, and the loop then moves past it. If
        // entries 2 and 5 fit, the first call finds 2, the next starts at 3 and finds 5, and the
        // call from 6 fails and ends the loop.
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
    // Every returned analysis carries non-null morpheme pointers, with kNoMorphemes where no affix
    // applied.
    for (PsResult& res : results) {
        if (!res.prefixMorphemes)
            res.prefixMorphemes = kNoMorphemes;
        if (!res.suffixMorphemes)
            res.suffixMorphemes = kNoMorphemes;
    }
    return static_cast<int>(results.size());
}

} // namespace lex
