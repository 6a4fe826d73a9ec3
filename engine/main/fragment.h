// The fragment parse: a sentence without a complete parse is covered by the fewest complete
// edges, and one TILT edge over the whole sentence lists their FS values in order.
#pragma once
#include <cstdint>
#include <string>

struct ChartState;

// The cell of the span (length L, start p) in a matrix for n positions.
inline int fragment_cell_index(int L, int p, int n)
{
    return n * L - (L - 1) * L / 2 - p;
}
// Sentences longer than this are covered greedily.
constexpr int kExactCoverLimit = 140;
// The new TILT edge (greedy above 140 positions).
int16_t fragment_parse(ChartState& cs);
// The cover table as "DORUZ.DMP" shows it, for the last exact cover (tests).
std::string fragment_dump_text();
