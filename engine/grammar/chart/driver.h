// The sentence parse of the engine and its place in the engine shell.
#pragma once
#include <cstdint>

// Seeds the chart with the words of the segmented sentence (n positions) and runs the first pass.
void seed_words(int n);
// Reads, seeds and parses the next sentence; the shell's kEndOfInput at the end of the input.
uint16_t chart_parse_sentence(uint16_t units, uint16_t tens);
// The agenda entry to take: the lowest priority below 256, then the higher score, then the
// earlier entry; 0 when none qualifies.
int best_parse();
// Installs the parser, its built-ins and its start-up steps into the shell (after segment_install).
void chart_install();
