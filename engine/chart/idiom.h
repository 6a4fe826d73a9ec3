// Idioms: multi-word expressions stored as records of kind 'I' keyed by one of their words, the
// key word. After lexical seeding every word (in its case variants and in the stem forms that
// word rules found for it) is looked up as a key; each record found is matched against the
// neighbouring words, and a match becomes lexical edges over the whole span.
//
// Record (a token program):
// | offset | width | field                                                            |
// |--------|-------|------------------------------------------------------------------|
// | 0      | 1     | d: signed number of idiom words before the key word (>= 0)       |
// | 1      | u16   | alternative offset of the header; must be 0                      |
// | 3      | ...   | tokens; a byte 0 ends a run of tokens                            |
// Token: byte t, then t & 0x3F bytes of text, then a u16 alternative offset when t & 0x80 (where
// to go on when the word does not match this token), then a u32 entry rid when t & 0x40 (an idiom
// may end after this token). Tokens list the d words before the key word nearest first, then the
// words after it; alternatives at a branch are in ascending byte order of their texts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/dag/dagstore.h"

struct ChartState;

constexpr uint8_t IDIOM_ALT = 0x80;
constexpr uint8_t IDIOM_END = 0x40;
constexpr uint8_t IDIOM_TEXT = 0x3F;

// A word analysed by a word rule: the category of the rule's last step, the complete edge the
// rule made and the form that step carries (the stem).
struct StemForm {
    symbol_id category = 0;
    uint16_t edge = 0;
    std::string text;
};

// The words of a sentence as idiom matching sees them; index = chart position (0 unused).
struct IdiomSentence {
    std::vector<std::string> words;
    std::vector<std::vector<StemForm>> stems;
    int count() const { return int(words.size()) - 1; }
};

// True when every token the walk can reach lies inside the record, every alternative offset
// points forward, d is not negative and the header's alternative is 0.
bool idiom_record_check(const uint8_t* data, size_t len);

// Called for every idiom the walk matches: the entry's rid, the span, and the stem form the match
// went through (null when none).
using IdiomFound = std::function<void(uint32_t rid, int first, int last, const StemForm* stem)>;
// Walks one checked record from key position k. `key_stem` is the node when the key was found as
// a stem form; `case_blind` compares ignoring ASCII case.
void idiom_walk(const IdiomSentence& s, int k, const uint8_t* data, size_t len, const StemForm* key_stem,
                bool case_blind, const IdiomFound& found);

// The stem forms of each position 1..n from the complete edges made so far.
void idiom_stem_forms(const ChartState& cs, IdiomSentence& s);

// The record data of the next idiom record of a key: level 0 starts with the highest dictionary
// level; a member number goes on at that member and below. `level` comes back as the member of
// the record found. Null when there is none.
struct DICTREC;
DICTREC* idiom_lookup(const ChartState& cs, const char* key, int16_t& level);

// Runs idiom recognition over the sentence (analysis only): words[p] is the text of position p.
void recognize_idioms(ChartState& cs, const std::vector<std::string>& words);
