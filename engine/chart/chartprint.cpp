// The chart as text, for tests, traces and the engine's debug output.
#include <cstdio>
#include <string>

#include "engine/chart/chart.h"
#include "engine/dag/symbols.h"

namespace
{

// An id with no name prints as "?".
std::string name_of(const ChartState& cs, symbol_id id)
{
    const char* n = symbol_name(chart_dictionary(cs), id);
    return n ? n : "?";
}

} // namespace

// Gives an empty string for an edge that does not exist. A sample line is "C3 [1-2] NP score 5
// rule R (C1 C2)". An edge with no derivation ends in " lexical", and the daughters come from the
// derivation's application.
std::string complete_edge_text(const ChartState& cs, uint16_t edge)
{
    const complete_edge* c = cedge(cs, edge);
    if (!c)
        return {};
    char head[96];
    std::snprintf(head, sizeof head, "C%u [%d-%d] ", unsigned(edge), int(c->first), int(c->last));
    std::string line = head + name_of(cs, c->category);
    if (c->score == EDGE_FAILED)
        line += " failed";
    else if (c->score)
        line += " score " + std::to_string(c->score);
    if (!c->derivation)
        return line + " lexical";
    const incomplete_edge* d = iedge(cs, c->derivation);
    if (d && d->element)
        line += std::string(" rule ") + rule_name(chart_dictionary(cs), d->element);
    line += " (";
    bool first = true;
    for (const ApplicationDaughter& a : application_daughters(cs, c->derivation)) {
        line += (first ? "C" : " C") + std::to_string(a.daughter);
        first = false;
    }
    return line + ")";
}

// Complete edges are printed from index 1 up to the count. Incomplete edges without a rule element
// are skipped, as are indexes with no record.
std::string chart_text(const ChartState& cs, bool with_incomplete)
{
    std::string out;
    for (uint16_t e = 1; e < complete_edge_count(cs); ++e)
        out += complete_edge_text(cs, e) + "\n";
    if (!with_incomplete)
        return out;
    for (uint16_t i = 1; i < incomplete_edge_count(cs); ++i) {
        const incomplete_edge* e = iedge(cs, i);
        if (!e || !e->element)
            continue;
        char line[160];
        std::snprintf(line, sizeof line, "I%u [%d-%d] %s state %u daughter C%u previous I%u\n", unsigned(i),
                      int(e->first), int(e->last), rule_name(chart_dictionary(cs), e->element),
                      unsigned(e->state), unsigned(e->daughter), unsigned(e->previous));
        out += line;
    }
    return out;
}
