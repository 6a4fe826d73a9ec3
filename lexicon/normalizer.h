// Orthographic normalisers: rewrite a written word into the spelling the lexicon stores it
// under. Variants for Arabic (1), Farsi (41), Pashto (99) and the Latin-script language (254);
// texts are code page 1256, or 1252 for 254.
//
// Normalize results: -1 empty word or no variant; 1 found as written; 2 changed, or found after
// a change; 4 nothing found or nothing changed. Mode 0 treats the word as a whole word (affixes
// allowed), mode 1 as a bare stem.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace lex
{

class CLexicon;
class CPsProcessor;
class CNormalizer;

constexpr int kNormNoVariant = -1;
constexpr int kNormFound = 1;
constexpr int kNormChanged = 2;
constexpr int kNormNothing = 4;
constexpr int kModeWholeWord = 0;
constexpr int kModeStem = 1;

class OrthoNormalizer
{
  public:
    virtual ~OrthoNormalizer() = default;
    virtual int Normalize(std::string& word, int mode, bool noDirectTry, int flags);
    virtual bool Strip(std::string& word);
    virtual int StripAndTry(std::string& word);
    // The processor this variant borrows is going away.
    virtual void ForgetProcessor(const CPsProcessor*) {}

    // Affixes and information bits of the last affix analysis.
    std::string prefix;
    std::string suffix;
    int32_t info = 0;
    bool stemOnly = false;
    CNormalizer* holder = nullptr;
    CLexicon* lexicon = nullptr;
};

class CNormalizer
{
  public:
    CNormalizer();
    ~CNormalizer();
    CNormalizer(const CNormalizer&) = delete;
    CNormalizer& operator=(const CNormalizer&) = delete;

    // Without a lexicon, opens the newest registered lexicon of the language alone (not needed
    // for 41 and 254). A language without a variant leaves none and still succeeds.
    bool Create(int language, CLexicon* lexicon, CPsProcessor* processor, bool stemOnly);
    int Normalize(std::string& word, int mode, bool noDirectTry, int flags);
    int Strip(std::string& word); // 1 removed, 0 not, -1 no variant
    // The normaliser's own affix analysis: the word becomes its stem. 0 when none.
    int Analyse(std::string& word, std::string& prefix, std::string& suffix, int32_t& info);
    void ForgetProcessor(const CPsProcessor* processor);

    OrthoNormalizer* Variant() const { return variant_.get(); }
    CLexicon* Lexicon() const { return lexicon_; }

  private:
    CLexicon* lexicon_ = nullptr;
    std::unique_ptr<CLexicon> ownedLexicon_;
    std::unique_ptr<OrthoNormalizer> variant_;
    bool analysing_ = false; // guards the affix analysis against re-entry
};

} // namespace lex
