// The chart parser's place in the sentence loop.
#pragma once

#include "engine/main/stages.h"

// Registers the chart's node layouts, the built-in table and the chart's built-ins (part of
// engine_wire).
void chart_install();
// The segmenter's second look-up of a word not found: through the grammar's case alphabets
// (MAPUPR/MAPLWR of the control labels, read for each sentence before it is segmented); a
// grammar without them keeps the ASCII fold. The engine's map_lower wiring.
int alphabet_map_lower(const char* text, std::string& out);
// The parser stage over the chart: each sentence is read through the segmenter, seeded and parsed;
// in mode V the segmenter's words alone are wanted.
Parser& chart_parser(Segmenter& segmenter);
