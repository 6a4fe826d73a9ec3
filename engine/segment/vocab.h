// Vocabulary search: the per-sentence word-status table and the word-status file of mode V.
//
// The table has one record per word position of the sentence (record k for position k + 1): the
// first text noted for it (at most kVocabTextMax bytes) and flags (bits 0-1 status, bit 2
// covered). vocab_flush appends the sentence's block to the file (text mode: CR LF) and drops the
// table; it runs at every sentence's clean-up.
#pragma once
#include <cstdint>

constexpr int kVocabTextMax = 51;
constexpr uint32_t VOCAB_COVERED = 4;

struct SegmentState;

// Mode V: the file named by argument 8, created or extended; each sentence's block is flushed
// with the sentence ss reads.
void vocab_open(SegmentState& ss);
void vocab_close();
// n word positions; covers multi-position entries of ss's sentence lexicon.
uint16_t vocab_init(const SegmentState& ss, int n);
uint16_t vocab_mark_span(int a, int b);
uint16_t vocab_span_covered(int a, int b);
uint16_t vocab_test(int n);
uint16_t vocab_note(const char* text, int k, const char* name);
// Mode V over a dictionary without word rules: notes each word position of the n that only a word
// class covers (numbers and marks are not reported). How many it noted.
int vocab_note_class_words(const SegmentState& ss, int n);
void vocab_flush(const SegmentState& ss);
// The flags of position p (tests); -1 when there is no such record.
int vocab_flags(int p);
