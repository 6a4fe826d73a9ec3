// The chart parser's place in the sentence loop.
#pragma once

// Installs the sentence parse, the chart's built-ins and the start-up steps it needs (label ids,
// start symbols, the top-down reset, parse choice and counts); after segment_install.
void chart_install();
