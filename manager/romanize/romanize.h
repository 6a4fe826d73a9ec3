// The romaniser: writes a word of Arabic-script, Turkish or Korean text in Latin letters.
//
// Letter-based schemes (Arabic variants 0-3, Farsi, Pashto, Turkish) romanise letter by letter
// from rule texts parsed once per Load into a cache keyed by the letter; Korean goes through
// RomanizeHangul. Arabic variants 0 and 3 may first hand the word to an outside diacritiser
// library ("Sorvance.dll" through the platform's name map) that adds vowel marks; vowel
// post-rules then tidy the Latin result.
//
// States: no scheme -> (Load) a scheme row with its cache, or the placeholder of a language and
// variant no row lists (IsLoaded true, romanising returns false). Every Load clears the previous
// cache; the diacritiser, once bound, stays until destruction. One thread at a time; no locks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/util/hashtable.h"
#include "platform/dylib.h"

// Flags of LetterRule::kind.
enum : uint32_t {
    kRuleAnywhere = 0x1,
    kRuleFirst = 0x2,
    kRuleLast = 0x4,
    kRuleFollowedBy = 0x100,
    kRuleConsumes = 0x200,
    kRuleRepeat = 0x400,
    kRuleSilent = 0x1000,
    kRuleOnly = 0x2000,
};

// One parsed item of a rule text, in the width of the text it came from.
struct LetterRule {
    uint32_t kind = 0;
    std::string outputA;
    std::u16string outputW;
    std::string conditionA;
    std::u16string conditionW;
};

// The items of one letter in one width, in the order of the rule text. The rules themselves
// belong to the romaniser.
using LetterRuleList = std::vector<const LetterRule*>;

// A record of a letter table: the letter's byte in the scheme's single-byte code page (0: none)
// and its UTF-16 code; the rule text is kept once, in UTF-8, and converted for each width.
struct LetterRuleRecord {
    uint8_t singleByte;
    char16_t wide;
    const char* ruleUtf8;
};

struct CTRomanizer;
using RomanizeFunction = void (*)(std::u16string_view text, std::u16string& out);

struct RomanizationScheme {
    int language; // Windows primary language identifier; 0 ends the table
    int variant;
    const LetterRuleRecord* letters; // ended by a record whose two codes are 0; or none
    RomanizeFunction function;       // works on UTF-16 text; or none
    unsigned codePage;               // 1200: the scheme works on UTF-16 text
};

// The scheme rows in table order, ended by a row whose language is 0.
const RomanizationScheme* RomanizationSchemeTable();

// Parses one item of a rule text (either width); false when the item gives no rule.
bool ParseLetterRuleA(std::string_view item, LetterRule& rule);
bool ParseLetterRuleW(std::u16string_view item, LetterRule& rule);

// Korean syllables U+AC00..U+D7A3 in Latin capitals; a syllable after a syllable gets a space.
void RomanizeHangul(std::u16string_view text, std::u16string& out);

// The vowel post-rules, in place.
void ApplyVowelRulesA(std::string& text);
void ApplyVowelRulesW(std::u16string& text);

class CTRomanizer
{
  public:
    // Diacritiser entry points: Create(folder or null) -> 0 when ready; Diac(word, capacity, out)
    // -> 0 on success, out receiving the word with vowel marks (narrow, code page 1256).
    using CreateFn = int (*)(const char* folder);
    using DiacFn = int (*)(const char* word, int capacity, char* out);
    using ReleaseFn = void (*)();

    CTRomanizer(int language, int variant, const char* folder);
    ~CTRomanizer();
    CTRomanizer(const CTRomanizer&) = delete;
    CTRomanizer& operator=(const CTRomanizer&) = delete;

    bool Load(int language, int variant, const char* folder);
    void Clear();
    bool IsLoaded() const { return currentScheme_ != nullptr; }

    // Romanise one NUL-terminated word into out, which holds outCapacity units with the
    // terminator; longer output is cut there. A negative variant matches any variant. False
    // (out untouched) when the language and variant have no scheme.
    bool RomanizeA(int language, const char* text, char* out, size_t outCapacity, int variant);
    bool RomanizeW(int language, const char16_t* text, char16_t* out, size_t outCapacity, int variant);
    // The same into growing strings.
    bool RomanizeA(int language, std::string_view text, std::string& out, int variant);
    bool RomanizeW(int language, std::u16string_view text, std::u16string& out, int variant);

    // One letter's items; empty when the letter has none.
    LetterRuleList LookupRulesA(unsigned char letter);
    LetterRuleList LookupRulesW(char16_t letter);
    int CacheEntryCount() const { return ruleCache_.GetCount(); }
    bool HasDiacritiser() const { return diacritiserModule_.is_open(); }
    const RomanizationScheme* CurrentScheme() const { return currentScheme_; }

  private:
    void BindDiacritiser(const char* folder);
    bool Reload(int language, int variant);
    bool ByRulesNarrow(int language, std::string_view text, std::string& out, int variant);
    bool ByRulesWide(int language, std::u16string_view text, std::u16string& out, int variant);
    bool Diacritise(const std::string& narrowWord, std::string& result);
    void AddList(const void* key, size_t keySize, LetterRuleList& list);

    plat::SharedLibrary diacritiserModule_;
    DiacFn diacritise_ = nullptr;
    const RomanizationScheme* currentScheme_ = nullptr;
    std::unique_ptr<RomanizationScheme> placeholder_;
    CTHashTable ruleCache_;
    std::vector<std::unique_ptr<LetterRule>> rules_;
    std::vector<std::unique_ptr<LetterRuleList>> lists_;
    // The code page through which narrow and UTF-16 forms of a word convert for this scheme.
    unsigned workCodePage_ = 1252;
};
