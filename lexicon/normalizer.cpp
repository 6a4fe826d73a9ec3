/*
 * Rewrites a word's spelling into forms the lexicon may hold, with one variant class per language
 * id chosen by CNormalizer::Create. Normalize, Strip and Analyse all pass through to that variant,
 * and with none set they return kNormNoVariant, -1 or 0. The Arabic and Pashto variants test each
 * candidate spelling with Try: first the lexicon's GetAttribAndInherit, then the affix processor's
 * Check. The Arabic variant searches letter and ending substitutions depth-first under a spelling
 * budget, while the Pashto one makes a single substitution at a time. The Farsi and Latin variants
 * rewrite bytes in place and never look anything up.
 */
#include "lexicon/normalizer.h"

#include <cstring>
#include <vector>

#include "lexicon/affix.h"
#include "lexicon/lexstore.h"

namespace lex
{

namespace
{

// Code page 1256 bytes.
constexpr char kArabicStrip[] = "\xDC\xF0\xF1\xF2\xF3\xF5\xF6\xF8\xFA";
constexpr char kFarsiStrip[] = "\x9D\x9E\xDC\xF0\xF1\xF2\xF3\xF5\xF6\xF8\xFA\xFD\xFE";
constexpr char kPashtoStrip[] = "\xDC\xF0\xF1\xF2\xF3\xF5\xF6\xF8\xFA\xFD\xFE";
constexpr char kAlefSet[] = "\xC7\xC3\xC5\xC2";
constexpr char kYehSet[] = "\xEC\xED";
constexpr unsigned char kHamza = 0xC1, kYehHamza = 0xC6;

// Any slot built from this matches only when the word ends in `text`, which is then replaced by
// each alternative in turn; a null entry ends the list early.
struct Ending {
    const char* text;
    const char* alternatives[3];
};
const Ending kArabicEndings[] = {
    {"\xEC\xC1", {"\xC6", "\xED\xC1", nullptr}},
    {"\xED\xC1", {"\xC6", nullptr, nullptr}},
};

// Each byte of `alternatives` is tried alone in place of `letter`; the string's terminator ends
// the list.
struct PashtoRow {
    unsigned char letter;
    const char* alternatives;
};
const PashtoRow kPashtoTable[] = {
    {0x87, "\xCC\xD2"}, {0x8E, "\xCC\x89"},     {0xD3, "\x87"}, {0xCC, "\x89\x8E"},
    {0x9F, "\xD4\xCE"}, {0xD2, "\xD9\x89\xD0"}, {0xD0, "\xD2"}, {0xA7, "\x9A"},
    {0xCB, "\xD3"},     {0xD5, "\xCB\xD3"},     {0xD4, "\x9F"}, {0xCE, "\x9F"},
};

// Code page 1252 folding rows, applied in order.
struct FoldRow {
    const char* from;
    char to;
};
// Normalize stops at the first row whose `from` holds the byte, and a byte in no row is left as it
// is.
const FoldRow kLatinFold[] = {
    {"\x8A", 'S'},
    {"\x8E", 'Z'},
    {"\x9A", 's'},
    {"\x9E", 'z'},
    {"\x9F", 'Y'},
    {"\xC0\xC1\xC2\xC3\xC4\xC5", 'A'},
    {"\xC7", 'C'},
    {"\xC8\xC9\xCA\xCB", 'E'},
    {"\xCC\xCD\xCE\xCF", 'I'},
    {"\xD0", 'D'},
    {"\xD1", 'N'},
    {"\xD2\xD3\xD4\xD5\xD6", 'O'},
    {"\xD9\xDA\xDB\xDC", 'U'},
    {"\xDD", 'Y'},
    {"\xE0\xE1\xE2\xE3\xE4\xE5", 'a'},
    {"\xE7", 'c'},
    {"\xE8\xE9\xEA\xEB", 'e'},
    {"\xEC\xED\xEE\xEF", 'i'},
    {"\xF0", 'o'},
    {"\xF1", 'n'},
    {"\xF2\xF3\xF4\xF5\xF6\xF7", 'o'},
    {"\xF9\xFA\xFB\xFC", 'u'},
    {"\xFD\xFF", 'y'},
};

bool InSet(const char* set, char c)
{
    // strchr would find a set's own terminator, so without the '\0' test a zero byte would count
    // as a member of every set.
    return c != '\0' && std::strchr(set, c) != nullptr;
}

// Returns whether anything was removed, judged by size: for example, "ab" with "b" in the set
// becomes "a", and 2 != 1 gives true.
bool RemoveSet(std::string& word, const char* set)
{
    size_t before = word.size();
    std::string out;
    out.reserve(word.size());
    for (char c : word)
        if (!InSet(set, c))
            out.push_back(c);
    word.swap(out);
    return word.size() != before;
}

bool EndsWith(const std::string& s, const char* tail)
{
    size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Variants that test spellings against the lexicon and the affix analysis.
class TryingNormalizer : public OrthoNormalizer
{
  public:
    CPsProcessor* processor = nullptr;
    std::unique_ptr<CPsProcessor> ownedProcessor;
    // When set, any word that loads counts as found; otherwise it needs a non-zero ATTRIB value or
    // one of the masked inherit bits.
    bool anyEntryCounts = false; // Pashto: any entry counts as found

    // Only a borrowed processor is forgotten; an owned one stays until this object is destroyed.
    void ForgetProcessor(const CPsProcessor* p) override
    {
        if (p && processor == p && !ownedProcessor)
            processor = nullptr;
    }

    // The lexicon is asked first. The affix analysis runs only when the mode is not kModeStem and
    // a processor is set, and Check's non-zero result is passed back unchanged.
    int Try(std::string& word, int mode, int flags)
    {
        if (lexicon && !word.empty()) {
            int32_t attrib = 0, inherit = 0;
            if (lexicon->GetAttribAndInherit(word, &attrib, &inherit) &&
                (anyEntryCounts || attrib != 0 || (inherit & 0x2fff) != 0))
                return kNormFound;
        }
        if (mode == kModeStem || !processor)
            return kNormNothing;
        std::string stem, pre, suf;
        int32_t inf = 0;
        int r = processor->Check(word, stem, pre, suf, inf, 0, true);
        if (r == 0)
            return kNormNothing;
        // These fields are what CNormalizer::Analyse hands back to its caller after the search.
        prefix = pre;
        suffix = suf;
        info = inf;
        if (stemOnly) {
            word = stem;
        } else {
            // Flag 2 drops the last byte of a non-empty prefix and suffix before they are joined:
            // with pre "ab", stem "x" and suf "cd", the word becomes "axc".
            if (flags & 2) {
                if (!pre.empty())
                    pre.pop_back();
                if (!suf.empty())
                    suf.pop_back();
            }
            word = pre + stem + suf;
        }
        return r;
    }
};

class ArabicNormalizer : public TryingNormalizer
{
  public:
    bool Strip(std::string& word) override { return RemoveSet(word, kArabicStrip); }

    int StripAndTry(std::string& word) override
    {
        if (!Strip(word))
            return kNormNothing;
        return Try(word, kModeWholeWord, 0);
    }

    int Normalize(std::string& word, int mode, bool noDirectTry, int flags) override
    {
        if (word.empty())
            return kNormNoVariant;
        // Kept so that a word made only of strippable bytes can be given back unchanged.
        const std::string original = word;
        bool stripped = Strip(word);
        if (word.empty()) { // nothing but marks: no spelling to look for
            word = original;
            return kNormNothing;
        }
        // Once marks have been stripped the word already differs from the input, so a hit is
        // reported as kNormChanged rather than kNormFound.
        if (stripped) {
            int r = Try(word, kModeWholeWord, flags);
            if (r == kNormChanged || r == kNormFound)
                return kNormChanged;
        }
        int r = Search(word, mode, noDirectTry, flags);
        if (stripped && r == kNormFound)
            return kNormChanged;
        return r;
    }

  private:
    struct Slot {
        size_t at;            // byte position
        const Ending* ending; // null: a single letter of `set`
        const char* set;
    };

    int Search(std::string& word, int mode, bool noDirectTry, int flags)
    {
        int r;
        // In whole-word mode the word is first tried as a stem, and then with only its first and
        // last alef-set letters varied, before the affix analysis gets to see it.
        if (mode == kModeWholeWord) {
            r = Try(word, kModeStem, flags);
            if (r == kNormNothing) {
                std::vector<Slot> slots;
                if (InSet(kAlefSet, word[0]))
                    slots.push_back({0, nullptr, kAlefSet});
                if (word.size() > 1 && InSet(kAlefSet, word.back()))
                    slots.push_back({word.size() - 1, nullptr, kAlefSet});
                if (!slots.empty())
                    r = SearchVariants(word, slots, kModeStem, flags);
            }
            if (r == kNormFound || r == kNormChanged)
                return r;
        }
        // noDirectTry skips testing the spelling as given, so only the variants below are tried.
        if (!noDirectTry) {
            r = Try(word, mode, flags);
            if (r != kNormNothing)
                return r;
        }
        if (mode == kModeStem) {
            // The final byte is put back when the swapped spelling fails, so that the slot search
            // below starts from the word as it was.
            if (static_cast<unsigned char>(word.back()) == kYehHamza) {
                word.back() = static_cast<char>(kHamza);
                r = Try(word, mode, flags);
                if (r == kNormFound || r == kNormChanged)
                    return r;
                word.back() = static_cast<char>(kYehHamza);
            }
        } else if (word.size() > 2 && EndsWith(word, "\xEC\xC1")) {
            // The two-byte ending becomes one byte, so the word shrinks and every slot below is
            // computed on the shorter word.
            word.replace(word.size() - 2, 2, "\xC6");
            r = Try(word, kModeWholeWord, flags);
            if (r == kNormFound || r == kNormChanged)
                return r;
        }
        std::vector<Slot> slots;
        // Words without this three-byte prefix have alef-set letters varied anywhere in their
        // first half; words with it have only position 2 varied.
        if (word.compare(0, 3, "\xC7\xE1\xC7") != 0) {
            size_t half = word.size() / 2;
            // The `i == 0` term makes a word whose half is 0 still test its first byte: for a
            // 1-byte word, half = 0 and only i = 0 runs.
            for (size_t i = 0; i < half || i == 0; ++i)
                if (InSet(kAlefSet, word[i]))
                    slots.push_back({i, nullptr, kAlefSet});
        } else if (word.size() > 2 && InSet(kAlefSet, word[2])) {
            slots.push_back({2, nullptr, kAlefSet});
        }
        // Slots are visited in the order they were pushed, so the ending slots are varied first,
        // being the deepest in the recursion.
        if (InSet(kYehSet, word.back()))
            slots.push_back({word.size() - 1, nullptr, kYehSet});
        for (const Ending& e : kArabicEndings)
            if (EndsWith(word, e.text))
                slots.push_back({word.size() - std::strlen(e.text), &e, nullptr});
        if (slots.empty())
            return kNormNothing;
        return SearchVariants(word, slots, mode, flags);
    }

    // Example of the density limit: 3 slots in a 10-byte word gives 0.3, which is refused, while 2
    // slots in a 7-byte word gives about 0.29 and the search runs.
    int SearchVariants(std::string& word, const std::vector<Slot>& slots, int mode, int flags)
    {
        // Too many variable letters in a long word: the search would explode.
        if (static_cast<double>(slots.size()) / static_cast<double>(word.size()) >= 0.3 && word.size() > 6)
            return kNormNothing;
        // Searches nested through the affix analysis share the outermost search's budget.
        if (searchDepth_ == 0)
            spellingsLeft_ = kMaxSpellings;
        // The depth count lets a Vary that calls Try, and through it the affix analysis, reach
        // SearchVariants again without resetting the budget.
        ++searchDepth_;
        int r = Vary(word, slots, 0, mode, flags);
        --searchDepth_;
        return r;
    }

    // The search tests up to 4^n spellings for n variable letters, and a long word under the 30 %
    // limit can still have a dozen: without a budget one word could take hours. Every spelling
    // of five variable letters fits in it; real words have fewer.
    static constexpr int kMaxSpellings = 1024;
    int spellingsLeft_ = 0;
    int searchDepth_ = 0;

    // Depth-first over the slots: later slots first, then each alternative here.
    int Vary(std::string& word, const std::vector<Slot>& slots, size_t k, int mode, int flags)
    {
        if (k >= slots.size())
            return kNormNothing;
        int last = kNormNothing;
        int r = Vary(word, slots, k + 1, mode, flags);
        if (r == kNormChanged)
            return r;
        if (r != kNormFound && r != kNormNothing)
            last = r;
        const Slot& s = slots[k];
        // A slot can lie past the end once an earlier replacement has shortened the word; such a
        // slot is skipped.
        if (s.at >= word.size())
            return last;
        if (!s.ending) {
            const char original = word[s.at];
            for (const char* alt = s.set; *alt; ++alt) {
                if (*alt == original)
                    continue;
                // Each spelling tried uses one unit of the shared budget; once it is spent, this
                // slot and every slot after it stop.
                if (spellingsLeft_-- <= 0)
                    break;
                word[s.at] = *alt;
                r = Try(word, mode, flags);
                if (r == kNormFound || r == kNormChanged)
                    return kNormChanged;
                r = Vary(word, slots, k + 1, mode, flags);
                if (r == kNormChanged)
                    return r;
            }
            // The original byte is restored on every path that does not end in a hit, so callers
            // find the word as they passed it.
            word[s.at] = original;
            return last;
        }
        // Another slot may already have rewritten this ending, and then this slot tries nothing.
        const std::string original = word.substr(s.at);
        if (original != s.ending->text)
            return last;
        for (const char* alt : s.ending->alternatives) {
            if (!alt || spellingsLeft_-- <= 0)
                break;
            word.replace(s.at, std::string::npos, alt);
            r = Try(word, mode, flags);
            if (r == kNormFound || r == kNormChanged)
                return kNormChanged;
            r = Vary(word, slots, k + 1, mode, flags);
            if (r == kNormChanged)
                return r;
        }
        word.replace(s.at, std::string::npos, original);
        return last;
    }
};

class FarsiNormalizer : public OrthoNormalizer
{
  public:
    bool Strip(std::string& word) override { return RemoveSet(word, kFarsiStrip); }
    // This variant has no lookup to try, so StripAndTry reports that there is no variant.
    int StripAndTry(std::string&) override { return kNormNoVariant; }
    int Normalize(std::string& word, int, bool, int) override
    {
        if (word.empty())
            return kNormNoVariant;
        // Marks are stripped before the letters are mapped, and either step alone is enough to
        // report kNormChanged.
        bool changed = Strip(word);
        for (char& c : word) {
            if (static_cast<unsigned char>(c) == 0x98) {
                c = static_cast<char>(0xDF); // keheh -> kaf
                changed = true;
            } else if (static_cast<unsigned char>(c) == 0xEC) {
                c = static_cast<char>(0xED); // alef maksura -> yeh
                changed = true;
            }
        }
        return changed ? kNormChanged : kNormNothing;
    }
};

class PashtoNormalizer : public TryingNormalizer
{
  public:
    PashtoNormalizer() { anyEntryCounts = true; }
    bool Strip(std::string& word) override { return RemoveSet(word, kPashtoStrip); }
    int StripAndTry(std::string& word) override
    {
        if (!Strip(word))
            return kNormNothing;
        return Try(word, kModeWholeWord, 0);
    }
    int Normalize(std::string& word, int mode, bool, int flags) override
    {
        if (word.empty())
            return kNormNoVariant;
        const std::string original = word;
        bool stripped = Strip(word);
        if (word.empty()) {
            word = original;
            return kNormNothing;
        }
        // An unchanged word that is found returns Try's own result; only a strip turns that result
        // into kNormChanged.
        int r = Try(word, mode, flags);
        if (r == kNormFound || r == kNormChanged)
            return stripped ? kNormChanged : r;
        // One substitution at a time, each tested as written: the step always ends.
        for (size_t i = 0; i < word.size(); ++i) {
            for (const PashtoRow& row : kPashtoTable) {
                if (static_cast<unsigned char>(word[i]) != row.letter)
                    continue;
                for (const char* alt = row.alternatives; *alt; ++alt) {
                    std::string copy = word;
                    copy[i] = *alt;
                    r = Try(copy, mode, flags);
                    if (r == kNormFound || r == kNormChanged) {
                        word = copy;
                        return kNormChanged;
                    }
                }
            }
        }
        return kNormNothing;
    }
};

class LatinNormalizer : public OrthoNormalizer
{
  public:
    bool Strip(std::string&) override { return false; }
    // Bytes are folded in place, yet the result is kNormNothing either way.
    int Normalize(std::string& word, int, bool, int) override
    {
        for (char& c : word)
            for (const FoldRow& row : kLatinFold)
                if (InSet(row.from, c)) {
                    c = row.to;
                    break;
                }
        return kNormNothing;
    }
};

} // namespace

int OrthoNormalizer::Normalize(std::string&, int, bool, int)
{
    return kNormNoVariant;
}
bool OrthoNormalizer::Strip(std::string&)
{
    return false;
}
int OrthoNormalizer::StripAndTry(std::string&)
{
    return kNormNoVariant;
}

CNormalizer::CNormalizer() = default;
CNormalizer::~CNormalizer()
{
    variant_.reset(); // may hold a processor that refers back to the lexicon
    ownedLexicon_.reset();
}

bool CNormalizer::Create(int language, CLexicon* lexicon, CPsProcessor* processor, bool stemOnly)
{
    // Everything is reset first, so a Create that fails leaves no variant behind and later calls
    // report kNormNoVariant.
    variant_.reset();
    ownedLexicon_.reset();
    lexicon_ = nullptr;
    // Ids 41 and 254 get variants that never consult a lexicon, so none is opened for them; for
    // any other id without a lexicon, a read-only one is opened by id and owned here.
    if (!lexicon && language != 41 && language != 254) {
        auto own = std::make_unique<CLexicon>();
        if (!own->OpenId(language, 255, -1.0f, false))
            return false;
        ownedLexicon_ = std::move(own);
        lexicon = ownedLexicon_.get();
    }
    // A lexicon of another language is refused; an id with no case below still succeeds, but with
    // no variant.
    if (lexicon && lexicon->GetLanguage() != language)
        return false;
    lexicon_ = lexicon;
    std::unique_ptr<OrthoNormalizer> v;
    switch (language) {
    case 1: {
        auto a = std::make_unique<ArabicNormalizer>();
        if (processor) {
            a->processor = processor;
        } else {
            // With no processor passed in, the Arabic variant loads its own from the same lexicon;
            // the Pashto variant instead keeps a null processor and relies on lexicon lookups
            // only.
            a->ownedProcessor = std::make_unique<CPsProcessor>();
            a->ownedProcessor->Load(1, nullptr, lexicon, false, nullptr);
            a->processor = a->ownedProcessor.get();
        }
        v = std::move(a);
        break;
    }
    case 41:
        v = std::make_unique<FarsiNormalizer>();
        break;
    case 99: {
        auto p = std::make_unique<PashtoNormalizer>();
        p->processor = processor;
        v = std::move(p);
        break;
    }
    case 254:
        v = std::make_unique<LatinNormalizer>();
        break;
    default:
        return true;
    }
    v->stemOnly = stemOnly;
    v->holder = this;
    v->lexicon = lexicon;
    variant_ = std::move(v);
    return true;
}

int CNormalizer::Normalize(std::string& word, int mode, bool noDirectTry, int flags)
{
    return variant_ ? variant_->Normalize(word, mode, noDirectTry, flags) : kNormNoVariant;
}

int CNormalizer::Strip(std::string& word)
{
    if (!variant_)
        return -1;
    return variant_->Strip(word) ? 1 : 0;
}

int CNormalizer::Analyse(std::string& word, std::string& prefix, std::string& suffix, int32_t& info)
{
    // analysing_ blocks a nested Analyse reached through the variant's own lookups; such a call
    // returns 0.
    if (!variant_ || analysing_)
        return 0;
    analysing_ = true;
    // Cleared so that a result that never reached the affix analysis hands back empty affixes and
    // zero info, not those of an earlier word.
    variant_->prefix.clear();
    variant_->suffix.clear();
    variant_->info = 0;
    bool savedStemOnly = variant_->stemOnly;
    // Forcing stemOnly makes a successful affix analysis leave the bare stem in `w`; the caller's
    // setting is restored afterwards.
    variant_->stemOnly = true;
    // The search works on a copy, so the caller's word and out-parameters change only when it
    // reports found or changed.
    std::string w = word;
    int r = variant_->Normalize(w, kModeWholeWord, false, 0);
    variant_->stemOnly = savedStemOnly;
    analysing_ = false;
    if (r != kNormFound && r != kNormChanged)
        return 0;
    word = w;
    prefix = variant_->prefix;
    suffix = variant_->suffix;
    info = variant_->info;
    return r;
}

void CNormalizer::ForgetProcessor(const CPsProcessor* processor)
{
    if (variant_)
        variant_->ForgetProcessor(processor);
}

} // namespace lex
