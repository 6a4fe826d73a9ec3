// The pedantic agenda: new rule steps wait on a last-in, first-out list instead of being
// processed as they are made, the steps of one combination are handed over best-first, and the
// parse stops at the first good parse.
#include <cstdio>
#include <vector>

#include "engine/chart/chart.h"
#include "engine/chart/chartarr.h"
#include "engine/rules/rulerec.h"
#include "engine/base/failure.h"
#include "engine/base/settings.h"

namespace
{

// The pool grows by this many entries at a time. Entry 0 is never handed out, because 0 marks the
// end of both the pending list and the free list.
constexpr unsigned kTortoiseStep = 100;
constexpr unsigned kTortoiseMax = 65500; // the capacity is a 16-bit number

// Takes the head of the free list when there is one. Otherwise it takes the next never-used index,
// first growing the pool when that index is past its end.
uint16_t entry_new(ChartState& cs)
{
    auto& tortoise = cs.tortoise;
    if (cs.tortoise_free) {
        uint16_t e = cs.tortoise_free;
        cs.tortoise_free = tortoise[e].next;
        return e;
    }
    if (cs.tortoise_next >= tortoise.size()) {
        // Growth stops at the cap: from 65400 entries the pool still grows to 65500, and the next
        // growth beyond that ends the run.
        if (tortoise.size() + kTortoiseStep > kTortoiseMax) {
            // A truncated parse must not look like a finished run to whoever started the engine.
            char msg[80];
            std::snprintf(msg, sizeof msg, "Overflow: more than %u elements needed in Tortoise",
                          unsigned(tortoise.size()));
            overflow_exit(msg);
        }
        tortoise.resize(tortoise.size() + kTortoiseStep);
    }
    return cs.tortoise_next++;
}

} // namespace

// Resets the agenda for a new parse. The list is used only in analysis at pedantic levels 1 and 2;
// otherwise the pool stays empty and every push is processed at once.
void pedantic_init(ChartState& cs)
{
    cs.good_parses = 0;
    edge_budget_reset(cs);
    cs.tortoise_pending = cs.tortoise_free = 0;
    // Index 0 is the empty-list marker, so new entries are handed out from 1.
    cs.tortoise_next = 1;
    cs.pedantic_on = !run_settings().generation_mode &&
                     (run_settings().pedantic_level == 1 || run_settings().pedantic_level == 2);
    cs.tortoise.assign(cs.pedantic_on ? kTortoiseStep : 0, ChartState::TortoiseEntry{});
}

void pedantic_push(ChartState& cs, uint16_t edge, int level, const rule_descriptor* rule)
{
    // With the agenda off, the step is processed now, with the rule when the caller gives one.
    if (!cs.pedantic_on) {
        if (rule)
            process_incomplete_edge(cs, edge, rule);
        else
            process_incomplete_edge(cs, edge);
        return;
    }
    if (level < 1 || level > 8)
        return; // a step without a level of the agenda is never processed
    uint16_t e = entry_new(cs);
    // The new entry becomes the head of the pending list, so the last step pushed is the first one
    // processed. Neither the level nor the rule is kept with it.
    cs.tortoise[e] = {edge, cs.tortoise_pending};
    cs.tortoise_pending = e;
}

int pedantic_step(ChartState& cs, int from, int to)
{
    if (!cs.pedantic_on)
        return 0;
    if (from < 1 || to > 8)
        fatal_exit("Things are topsy-turvy in pedantic");
    // Analysis puts every step on the pending list; the level buckets serve generation only.
    if (!cs.tortoise_pending)
        return 0;
    // Unlinks the head of the pending list and returns its entry to the free list before
    // processing it, so steps pushed during processing may reuse that entry.
    uint16_t e = cs.tortoise_pending;
    cs.tortoise_pending = cs.tortoise[e].next;
    uint16_t edge = cs.tortoise[e].edge;
    cs.tortoise[e].next = cs.tortoise_free;
    cs.tortoise_free = e;
    process_incomplete_edge(cs, edge);
    // 1 means a step was processed; 0 means the agenda is off or nothing is waiting.
    return 1;
}

// Turns scores sorted best-first into agenda levels. The first score gets 1. A different score
// sits two levels below the one before it, or one level after a tie. Equal scores after the first
// of a run share one level just below that first. For 90, 80, 80, 70 this gives 1, 3, 4, 5; four
// distinct scores give 1, 3, 5, 7.
std::vector<int> pedantic_levels(const std::vector<long>& scores)
{
    std::vector<int> levels;
    bool previous_tied = false, in_tie = false;
    for (size_t k = 0; k < scores.size(); ++k) {
        if (k == 0) {
            levels.push_back(1);
            continue;
        }
        int l = levels.back();
        if (scores[k] != scores[k - 1]) {
            l += previous_tied ? 1 : 2;
            in_tie = false;
            previous_tied = false;
        } else {
            l += in_tie ? 0 : 1;
            in_tie = true;
            previous_tied = true;
        }
        levels.push_back(l);
    }
    return levels;
}

// Matches the new edge against every edge registered on the other side at this position and keeps
// the four best candidates by score. Every other candidate is extended at once at level 8. The
// four best are extended last, at the levels pedantic_levels gives them.
void pedantic_combine(ChartState& cs, int kind, const ChartStackRecord& r, int side, int position)
{
    struct Candidate {
        uint16_t incomplete;
        const rule_element* element;
        uint16_t complete;
        int side;
        long score;
    };
    std::vector<Candidate> best; // at most four, descending by score
    auto extend = [&cs](const Candidate& c, int level) {
        cs.current_incomplete = c.incomplete;
        extend_edge(cs, c.incomplete, c.element, c.complete, c.side, nullptr, level);
    };
    auto offer = [&](const Candidate& c) {
        // Finds the first kept candidate whose score is not higher, so a new candidate goes ahead
        // of earlier ones with the same score. A candidate that would land fifth is extended right
        // away. An insert that makes five pushes the last one out to level 8.
        size_t at = 0;
        while (at < best.size() && best[at].score > c.score)
            ++at;
        if (at >= 4) {
            extend(c, 8);
            return;
        }
        best.insert(best.begin() + long(at), c);
        if (best.size() > 4) {
            Candidate out = best.back();
            best.pop_back();
            extend(out, 8);
        }
    };
    // Each score is the edge's score times width, plus its span in words. The span is at most
    // chart_words, which is below width, so the score decides and a longer span breaks ties. With
    // 10 words, score 3 over 4 words gives 37, score 3 over 2 words gives 35, and score 4 over one
    // word gives 45.
    long width = cs.chart_words + 1;
    if (kind == KIND_COMPLETE) {
        for (const RegisteredEdge& p : registered(cs, KIND_INCOMPLETE, 1 - side, position, r.category)) {
            complete_edge* c = cedge(cs, r.edge);
            cs.current_incomplete = p.edge;
            if (c && test_element(cs, p.element, c->dag)) {
                c = cedge(cs, r.edge);
                offer(
                    {p.edge, p.element, r.edge, 1 - side, long(c->score) * width + (c->last - c->first + 1)});
            }
        }
    } else {
        for (const RegisteredEdge& p : registered(cs, KIND_COMPLETE, 1 - side, position, r.category)) {
            complete_edge* c = cedge(cs, p.edge);
            cs.current_incomplete = r.edge;
            // In this direction a complete edge whose score is EDGE_FAILED is never matched.
            if (c && c->score != EDGE_FAILED && test_element(cs, r.element, c->dag)) {
                c = cedge(cs, p.edge);
                offer({r.edge, r.element, p.edge, side, long(c->score) * width + (c->last - c->first + 1)});
            }
        }
    }
    std::vector<long> scores;
    for (const Candidate& c : best)
        scores.push_back(c.score);
    std::vector<int> levels = pedantic_levels(scores);
    for (size_t k = 0; k < best.size(); ++k)
        extend(best[k], levels[k]);
}
