// The chart parser's place in the sentence loop.
#pragma once

#include "engine/main/stages.h"

struct ChartState;

// Registers the built-in table and the chart's built-ins (part of engine_wire).
void chart_install();
// The segmenter's second look-up of a word not found: through the grammar's case alphabets
// (MAPUPR/MAPLWR of the control labels, read for each sentence before it is segmented). A grammar
// without usable alphabets (missing, or of different lengths) gets the ASCII fold here, where the
// alphabets' own case operations copy the text unchanged and so try nothing: a dictionary in Latin
// letters without alphabets still finds a sentence's capitalised first word, and as the fold is
// only a second look-up, a word the dictionary holds as written is always found first. The
// engine's map_lower wiring.
int alphabet_map_lower(const char* text, std::string& out);
// The chart of the run under way, lent through the wiring's context: the wiring's entries are
// called without one. Null outside a run.
ChartState* run_chart();
// The parser stage over the chart: each sentence is read through the segmenter, seeded and parsed;
// in mode V the segmenter's words alone are wanted.
Parser& chart_parser(Segmenter& segmenter);
