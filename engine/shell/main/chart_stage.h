// The chart parser as the sentence loop's parser stage.
#pragma once
#include "engine/shell/main/stages.h"

// The parser over engine/grammar/chart: each sentence the segmenter reads is seeded into the
// chart and parsed; vocabulary search and a dictionary read one line per sentence go through the
// segmenter alone. Installs the chart's built-ins on first use.
Parser& chart_stage(Segmenter& segmenter);
