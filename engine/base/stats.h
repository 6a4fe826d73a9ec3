// The sentence's word list, "stats.prn" and bounded string copies.
#pragma once
#include <cstdint>

// The sentence's words: copies of the texts of word positions 2 .. n-1, then null.
struct SentenceWords {
    char** words = nullptr;
    uint16_t count = 0;
};
SentenceWords& sentence_words();
// Rebuilds the word list from the sentence's n word positions (1 = start, n = end); text_at gives
// a position's text (from the sentence `context` holds) or null. With SW_STATS, "stats.prn" is
// written anew.
using WordTextFn = const char* (*)(const void* context, int position);
uint16_t stats_collect(int n, WordTextFn text_at, const void* context);
void stats_free();
// A new text (malloc) of n + 1 zeroed bytes with at most the first n characters of text;
// n < 0 copies the whole text.
char* text_ncopy(const char* text, int n);
