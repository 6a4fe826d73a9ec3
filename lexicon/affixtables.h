// The built-in affix table: one language, Arabic (1), in code page 1256.
#pragma once
#include <cstdint>

#include "lexicon/kvlexicon.h"

namespace lex
{

// Flag bits of an affix entry.
constexpr uint32_t kAffixCombines = 0x1;      // the suffix step may follow this prefix
constexpr uint32_t kAffixUnrestricted = 0x10; // skipped by a restricted analysis
constexpr uint32_t kAffixRequires = 0x20;     // needs one of the attribute bits in flags >> 16
constexpr uint32_t kAffixClassMask = 0x0f00;
constexpr uint32_t kAffixNominal = 0x100;
constexpr uint32_t kAffixVerbal = 0x200;

struct BuiltinAffix {
    const char* text; // nullptr ends the array
    uint32_t flags;
    uint16_t morphemes[10]; // ended by 0
};

extern const BuiltinAffix kArabicPrefixes[];
extern const BuiltinAffix kArabicSuffixes[];
extern const PsMorpheme kArabicMorphemes[]; // ends with the row of id 0x31
extern const char* const kArabicArticles;   // comma-separated prefixes
extern const char* const kArabicParticles;

} // namespace lex
