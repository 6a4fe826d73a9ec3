// The exact fragment cover: a dynamic programme over all spans, each cell holding either the
// best single edge of the span or the best split into two covered parts.
#include "engine/main/fragment.h"

#include <cstdio>
#include <vector>

#include "engine/chart/chart.h"
#include "engine/generate/generate.h"
#include "engine/base/conutil.h"
#include "engine/base/messages.h"
#include "engine/base/settings.h"

namespace
{

// With count 1, edge_or_split is the edge spanning the cell alone; with count above 1, it is the
// length of the left part of the best split and count is the number of edges under it; 0 means the
// span has no cover.
struct Cell {
    uint16_t edge_or_split = 0;
    uint16_t count = 0;
};

struct Matrix {
    int n = 0;
    std::vector<Cell> cells;
    // Cells are stored by length, then by start; for n = 3, (L=1, p=3) is index 0, (1, 1) is 2,
    // and (3, 1) is 9 - 3 - 1 = 5.
    Cell& at(int L, int p) { return cells[size_t(fragment_cell_index(L, p, n))]; }
};

std::string last_dump;

void fill(const ChartState& cs, Matrix& m)
{
    for (int p = 1; p <= m.n; ++p)
        for (uint16_t e : edges_beginning_at(cs, p)) {
            const complete_edge* c = cedge(cs, e);
            int L = c->last - c->first + 1;
            // Edges with an empty span or one that runs past the last position are ignored.
            if (L < 1 || p + L - 1 > m.n)
                continue;
            Cell& cell = m.at(L, p);
            const complete_edge* held = cell.count == 1 ? cedge(cs, cell.edge_or_split) : nullptr;
            // A higher score replaces the held edge, and on equal scores the larger edge id wins,
            // so the result does not depend on the order the edges are listed in.
            if (!cell.count ||
                (held && (c->score > held->score || (c->score == held->score && e > cell.edge_or_split)))) {
                cell.edge_or_split = e;
                cell.count = 1;
            }
        }
}

void frenzie(Matrix& m)
{
    const int n = m.n;
    // Lengths go upward, so both parts of every split are shorter and already final when a span
    // reads them; the order of p within one length does not matter.
    for (int L = 2; L <= n; ++L)
        for (int p = n - L + 1; p >= 1; --p) {
            Cell& cell = m.at(L, p);
            // A single edge costs 1, the least possible, so it is kept.
            if (cell.count)
                continue;
            int best = n + 1, split = 0;
            for (int k = 1; k < L; ++k) {
                const Cell& a = m.at(k, p);
                const Cell& b = m.at(L - k, p + k);
                if (!a.count || !b.count)
                    continue; // an uncovered part: positions without an edge are left out below
                int cost = a.count + b.count;
                // Strict < keeps the smallest k among equal costs; for L = 3 with parts costing 1
                // + 2 at k = 1 and 1 + 1 at k = 2, k = 2 wins with cost 2.
                if (cost < best)
                    best = cost, split = k;
            }
            if (split) {
                cell.edge_or_split = uint16_t(split);
                cell.count = uint16_t(best);
            }
        }
}

std::string dump_text(Matrix& m)
{
    const int n = m.n;
    std::string s = "\n\t\tPosition in columns, Length in rows\n ";
    char buf[32];
    for (int p = 1; p <= n; ++p) {
        std::snprintf(buf, sizeof buf, "%7d", p);
        s += buf;
    }
    for (int p = 1; p <= n; ++p)
        s += std::string(p == 1 ? "\n     " : "   ") + "F  P";
    for (int L = 1; L <= n; ++L)
        for (int p = 1; p <= n - L + 1; ++p) {
            if (p == 1) {
                std::snprintf(buf, sizeof buf, "\n\n%2d", L);
                s += buf;
            }
            const Cell& c = m.at(L, p);
            std::snprintf(buf, sizeof buf, "%4d%3d", c.edge_or_split, c.count);
            s += buf;
        }
    return s;
}

// The cover of the span (L, p), in sentence order.
void add(Matrix& m, std::vector<uint16_t>& cover, int p, int L, int depth)
{
    if (L < 1 || depth > m.n)
        return;
    Cell& c = m.at(L, p);
    if (c.count == 1) {
        cover.push_back(c.edge_or_split);
    } else if (c.count > 1) {
        // The left part is added before the right part, so edges come out in sentence order.
        int k = c.edge_or_split;
        add(m, cover, p, k, depth + 1);
        add(m, cover, p + k, L - k, depth + 1);
    } else {
        // Nothing covers the whole span: cover its covered stretches and leave out the rest.
        for (int q = p; q < p + L;) {
            int len = 0;
            // Takes the longest covered span that starts at q; if there is none, position q is
            // skipped.
            for (int l = p + L - q; l >= 1 && !len; --l)
                if (m.at(l, q).count)
                    len = l;
            if (!len) {
                ++q;
                continue;
            }
            add(m, cover, q, len, depth + 1);
            q += len;
        }
    }
}

} // namespace

int16_t fragment_parse(ChartState& cs)
{
    const int n = cs.chart_words;
    if (n > kExactCoverLimit)
        return int16_t(fragment_greedy(cs, *cs.dict));
    Matrix m;
    m.n = n;
    m.cells.assign(size_t(n) * size_t(n + 1) / 2 + 1, Cell{});
    fill(cs, m);
    frenzie(m);
    // The dump is kept after every exact cover, so fragment_dump_text can return it even when no
    // file is written.
    last_dump = dump_text(m);
    if (run_settings().debug_level >= 4 && run_settings().debug_level <= 7) {
        write_output_line("Do you wish to write out DORUZ.DMP? ~");
        char reply = 0;
        // %*c discards the character after the answer, normally the newline.
        if (con_scanf("%c%*c", &reply) > 0 && (reply == 'Y' || reply == 'y'))
            if (FILE* f = std::fopen("DORUZ.DMP", "w")) {
                std::fputs(last_dump.c_str(), f);
                std::fclose(f);
            }
    }
    std::vector<uint16_t> cover;
    if (n >= 1)
        add(m, cover, 1, n, 0);
    return int16_t(fragment_build(cs, *cs.dict, n, std::move(cover)));
}

std::string fragment_dump_text()
{
    return last_dump;
}
