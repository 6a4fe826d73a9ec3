// The chart parser's place in the sentence loop.
#pragma once

#include "engine/main/stages.h"

// Registers the chart's node layouts, the built-in table and the chart's built-ins; once, before
// the engine starts.
void chart_install();
// The parser stage over the chart: each sentence is read through the segmenter, seeded and parsed;
// in mode V the segmenter's words alone are wanted.
Parser& chart_parser(Segmenter& segmenter);
