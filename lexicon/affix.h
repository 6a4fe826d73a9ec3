// CPsProcessor: prefix and suffix analysis of a written word against the open lexicon, from a
// morphology profile or the built-in Arabic table, with the language's normaliser for stems
// that are not found as written.
//
// States: unloaded (language -1) -> loaded for one language (Load); loading another language
// frees the tables first. The processor borrows its lexicon from the instance.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lexicon/kvlexicon.h"

namespace lex
{

class CLexicon;
class CNormalizer;

using PsTraceFunction = void (*)(void* user, const char* format, ...);

struct AffixEntry {
    std::string text;
    uint32_t flags = 0;
    uint16_t morphemes[10] = {0};
};

// One analysis.
struct PsResult {
    std::string prefix, stem, suffix;
    const uint16_t* prefixMorphemes = nullptr;
    const uint16_t* suffixMorphemes = nullptr;
    int32_t classBits = 0;
    bool viaNormalization = false;
};

class CPsProcessor
{
  public:
    CPsProcessor();
    ~CPsProcessor();
    CPsProcessor(const CPsProcessor&) = delete;
    CPsProcessor& operator=(const CPsProcessor&) = delete;

    bool Load(int language, const char* profile, CLexicon* lexicon, bool withNormalizer,
              CNormalizer* normalizer);

    // 0 no analysis, 1 analysed from the lexicon, 2 analysed after normalisation. Bit 0 of flags
    // asks for every analysis (outputs joined by ';').
    int Check(const std::string& word, std::string& stem, std::string& prefix, std::string& suffix,
              int32_t& info, int flags, bool restricted);
    // Every analysis; returns how many were found.
    int CheckAll(const std::string& word, std::vector<PsResult>& results, bool restricted);

    int Language() const { return language_; }
    const PsMorpheme* MorphemeTable() const;
    CNormalizer* Normalizer() const { return normalizer_; }
    void SetTrace(PsTraceFunction fn, void* user)
    {
        trace_ = fn;
        traceUser_ = user;
    }

  private:
    struct PrefixCandidate;
    struct SuffixCandidate;

    int Accept(std::string& stem, int32_t& attrs, int32_t& type0);
    // Whether the lexicon holds the word as a word (attributes, or inherited classes).
    bool InLexicon(const std::string& word) const;
    // Check's steps.
    std::string CutPossessive(std::string& w) const;
    int AcceptPrefixRest(const AffixEntry& e, std::string& rest, int32_t& a, int32_t& t0);
    bool PrefixClassFor(const AffixEntry& e, int32_t a, uint32_t& cls) const;
    void CollectPrefixes(const std::string& w, bool restricted, std::vector<PrefixCandidate>& accepted,
                         std::vector<size_t>& combining, std::vector<size_t>& tried);
    std::vector<SuffixCandidate> CollectSuffixes(const std::string& w);
    PsResult PrefixResult(const PrefixCandidate& c, std::string stemText, const SuffixCandidate* s) const;
    void AddAffixAnalyses(std::vector<PrefixCandidate>& prefixes, std::vector<SuffixCandidate>& suffixes,
                          std::vector<PsResult>& out) const;
    void AddPrefixThenSuffix(const std::string& w, const std::vector<size_t>& combining, bool restricted,
                             std::vector<PsResult>& out);
    void AddWholeWordAgain(const std::string& w, std::vector<PsResult>& out);
    void AddTehMarbutaRest(const std::string& w, const std::vector<size_t>& tried, bool all,
                           std::vector<PsResult>& out);
    int SuffixStep(std::string& stem, size_t& index, uint32_t& mask, bool restricted, int32_t& attrs);
    bool PrefixClassOk(uint32_t cls, int32_t attrs) const;
    bool SuffixClassOk(uint32_t cls, int32_t attrs) const;
    void LoadAffixes(const char* profile, const char* key, bool builtinRow, std::vector<AffixEntry>& out,
                     size_t& longest);
    template <class... A> void Trace(const char* format, A... args)
    {
        if (trace_)
            trace_(traceUser_, format, args...);
    }

    PsTraceFunction trace_ = nullptr;
    void* traceUser_ = nullptr;
    CLexicon* lexicon_ = nullptr;
    bool builtinRow_ = false; // the language has the built-in Arabic row
    std::vector<AffixEntry> prefixes_;
    std::vector<AffixEntry> suffixes_;
    int language_ = -1;
    size_t longestPrefix_ = 0;
    size_t longestSuffix_ = 0;
    CNormalizer* normalizer_ = nullptr;
    std::unique_ptr<CNormalizer> ownedNormalizer_;
    bool normalizerInUse_ = false;
};

} // namespace lex
