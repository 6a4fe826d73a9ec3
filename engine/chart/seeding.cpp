// Rule seeding: the UPRULE and DOWNRULE queues ordered by level, their pressure-mode chains, the
// TOPDOWN table that keeps a rule from being predicted twice at one place, and the prediction of
// rules for a category.
#include <algorithm>

#include "engine/chart/chart.h"
#include "engine/chart/tables.h"
#include "engine/dag/symbols.h"
#include "engine/base/failure.h"
#include "engine/base/messages.h"
#include "engine/base/settings.h"
#include "engine/base/stats.h"
#include "engine/base/release_hooks.h"

namespace
{

using SeedRecord = Seeding::Record;

// Where a record of this level goes among n waiting ones: above those of its level and higher,
// below the lower ones waiting on top.
size_t slot_below_lower(const SeedRecord* top, size_t n, uint16_t level)
{
    // Steps down from the top past records of a lower level. With levels 3, 2, 2, 1 from bottom to
    // top, a level-2 record lands at index 3, giving 3, 2, 2, 2, 1. The top thus holds the lowest
    // level, and within one level the newest record is on top.
    while (n > 0 && top[n - 1].level < level)
        --n;
    return n;
}

// The rare case of insert_by_level: records of a lower level wait on top, and the new one goes below
// them. The record comes by value, so that the search need not reread it past the stack's stores.
[[gnu::noinline]] int insert_below_lower(std::vector<SeedRecord>& stack, const SeedRecord r)
{
    const size_t at = slot_below_lower(stack.data(), stack.size(), r.level);
    stack.insert(stack.begin() + std::ptrdiff_t(at), r);
    return int(at);
}

// The record's index in the stack: above those of its level and higher, below the lower ones.
// Called for every seeded rule. Nearly always no lower level is waiting and it goes on top; when
// one is, it is hardly ever more than one record, so a search would not pay.
inline int insert_by_level(std::vector<SeedRecord>& stack, const SeedRecord r)
{
    if (stack.empty() || stack.back().level >= r.level) [[likely]] {
        stack.push_back(r);
        return int(stack.size() - 1);
    }
    return insert_below_lower(stack, r);
}

// Lifts a level to the current pass: at pass 3, a level-1 record goes to 3 and a level-5 record
// stays at 5.
int raised(ChartState& cs, int level)
{
    return level < cs.pass_number ? cs.pass_number : level;
}

// Left-side places are stored negated, and start_top_down reads the sign back as the direction of
// growth.
int signed_position(int side, int position)
{
    return side == SIDE_LEFT ? -position : position;
}

// The up queue's ordered insert, growing its room when full.
int insert_by_level(Seeding::UpQueue& q, const SeedRecord r)
{
    // When full, the room grows to twice its size plus 64, so 100 becomes 264. Only the first n
    // records are live.
    if (q.n == q.room.size())
        q.room.resize(q.room.size() * 2 + 64);
    SeedRecord* top = q.room.data();
    const size_t at = slot_below_lower(top, q.n, r.level);
    // Shifts the records at and above the slot up by one, back to front, so none is overwritten
    // before it is moved.
    std::copy_backward(top + at, top + q.n, top + q.n + 1);
    top[at] = r;
    ++q.n;
    return int(at);
}

void forget_index(Seeding& sd)
{
    sd.prediction_index[0].clear();
    sd.prediction_index[1].clear();
}

// The release hook passes an untyped pointer, which is the chart whose prediction index is
// cleared.
void forget_index_of(void* chart)
{
    forget_index(static_cast<ChartState*>(chart)->seeding);
}

} // namespace

// Prepares seeding for a sentence, starting at pass 1. Pressure mode is on exactly when a pressure
// table is found, and it decides which queues the push and pop functions use.
void seeding_init(ChartState& cs)
{
    cs.pass_number = 1;
    cs.pressure_mode = pressure_table(cs) != nullptr;
    Seeding& sd = cs.seeding;
    sd.downrule.clear();
    sd.uprule.clear();
    sd.downrule.reserve(100);
    // The up queue's room is only grown here, never shrunk.
    if (sd.uprule.room.size() < 100)
        sd.uprule.room.resize(100);
    for (auto& c : sd.down_chain)
        c.clear();
    for (auto& c : sd.up_chain)
        c.clear();
    cs.rules_down_in_use = false;
    forget_index(sd);
    cs.seeding_stats = {};
}

void topdown_reset(ChartState& cs, int keep_slot0)
{
    // The pressure bits are cleared on every reset. The TOPDOWN table is left alone in pressure
    // mode, where start_top_down records nothing.
    cs.seeding.pressure_seen.clear();
    if (cs.pressure_mode)
        return;
    Seeding& sd = cs.seeding;
    const size_t from = keep_slot0 ? 1 : 0;
    // Clears every used slot from 1, or from 0, and lowers the used count to the kept slots; with
    // keep_slot0, slot 0 survives.
    for (size_t i = from; i < sd.topdown_used; ++i)
        sd.topdown[i].clear();
    sd.topdown_used = std::min(sd.topdown_used, from);
}

int topdown_seen(const ChartState& cs, int position, const rule_element* element, int side)
{
    // A place outside 0..255 ends the run.
    if (position >= 256 || position < 0)
        fatal_exit("TOPDOWN OVERFLOW");
    for (const Seeding::TopdownEntry& t : cs.seeding.topdown[size_t(position)])
        if (t.element == element && t.side == side)
            return 1;
    return 0;
}

void downrule_push(ChartState& cs, int side, int position, const rule_element* element, int level)
{
    int p = signed_position(side, position);
    Seeding& sd = cs.seeding;
    // In pressure mode the record goes on the chain of its level raised to the pass, with no
    // duplicate check. A level outside 1..10 is dropped but is still counted as pushed.
    if (cs.pressure_mode) {
        int l = raised(cs, level);
        if (l >= 1 && l <= 10)
            sd.down_chain[l].push_back({int16_t(p), element, uint16_t(l)});
        ++cs.seeding_stats.downrule_pushed;
        return;
    }
    std::vector<SeedRecord>& downrule = sd.downrule;
    // Scans the top records, those of this level or lower, for the same element at the same signed
    // place. The scan stops at the first record of a higher level.
    for (size_t k = downrule.size(); k > 0 && downrule[k - 1].level <= level; --k)
        if (downrule[k - 1].element == element && downrule[k - 1].value == p) {
            ++cs.seeding_stats.downrule_skipped;
            return;
        }
    // A rule already started top-down at this place from this side is not queued again.
    if (topdown_seen(cs, position, element, side)) {
        ++cs.seeding_stats.downrule_skipped;
        return;
    }
    int at = insert_by_level(downrule, {int16_t(p), element, uint16_t(level)});
    ++cs.seeding_stats.downrule_pushed;
    chart_stack_trace(cs, "DOWNRULE+", at, p, 0);
}

void chart_detail::uprule_push_slow(ChartState& cs, int level, const rule_element* element, uint16_t edge,
                                    int flag, const rule_descriptor* rule)
{
    // A set flag is kept as a negated edge number; seed_pop drops the sign again.
    int16_t v = int16_t(flag ? -int(edge) : int(edge));
    ++cs.seeding_stats.uprule_pushed;
    if (cs.pressure_mode) {
        int l = raised(cs, level);
        if (l >= 1 && l <= 10)
            cs.seeding.up_chain[l].push_back({v, element, uint16_t(l), rule});
        return;
    }
    chart_stack_trace(cs, "UPRULE+", insert_by_level(cs.seeding.uprule, {v, element, uint16_t(level), rule}),
                      v, 0);
}

namespace
{
// Inline where the up queue is popped: every queued start comes through here.
[[gnu::always_inline]] inline int bottom_up_start(ChartState& cs, const rule_element* element, uint16_t edge,
                                                  const rule_descriptor* rule);
} // namespace

// Starts one waiting rule and returns 1, or returns 0 when none is ready for the current pass. Up
// records go before down ones. In pressure mode only the chains of the current pass are read, and
// nothing is read past pass 10. Otherwise a record is ready when its level is at most the pass
// number.
int seed_pop(ChartState& cs)
{
    auto start_up = [&cs](const SeedRecord& r) {
        bottom_up_start(cs, r.element, uint16_t(r.value < 0 ? -r.value : r.value), r.rule);
        return 1;
    };
    auto start_down = [&cs](const SeedRecord& r) {
        start_top_down(cs, r.element, r.value);
        return 1;
    };
    Seeding& sd = cs.seeding;
    if (cs.pressure_mode) {
        if (cs.pass_number > 10)
            return 0;
        auto& up = sd.up_chain[cs.pass_number];
        if (!up.empty()) {
            SeedRecord r = up.back();
            up.pop_back();
            return start_up(r);
        }
        auto& down = sd.down_chain[cs.pass_number];
        if (!down.empty()) {
            SeedRecord r = down.back();
            down.pop_back();
            return start_down(r);
        }
        return 0;
    }
    Seeding::UpQueue& uprule = sd.uprule;
    std::vector<SeedRecord>& downrule = sd.downrule;
    if (!uprule.empty() && uprule.back().level <= cs.pass_number) {
        SeedRecord r = uprule.pop();
        chart_stack_trace(cs, "UPRULE-", int(uprule.size()), r.value, 0);
        return start_up(r);
    }
    if (!downrule.empty() && downrule.back().level <= cs.pass_number) {
        SeedRecord r = downrule.back();
        downrule.pop_back();
        chart_stack_trace(cs, "DOWNRULE-", int(downrule.size()), r.value, 0);
        return start_down(r);
    }
    return 0;
}

// Opens an empty incomplete edge at the place. From the left side it spans position+1 to position
// and grows left; from the right side it spans position to position-1 and grows right. For p = -5
// that is first 6, last 5.
void start_top_down(ChartState& cs, const rule_element* element, int p)
{
    const rule_descriptor* rule = element_rule(element);
    if (!rule)
        return;
    int position = p < 0 ? -p : p;
    uint16_t i = uint16_t(incomplete_edge_new(cs));
    incomplete_edge* e = iedge(cs, i);
    e->element = element;
    if (p < 0) {
        e->first = int16_t(position + 1);
        e->last = int16_t(position);
        e->flags = IE_GROW_LEFT;
    } else {
        e->first = int16_t(position);
        e->last = int16_t(position - 1);
        e->flags = IE_GROW_RIGHT;
    }
    // Each start is recorded in the TOPDOWN slot of its place, so that downrule_push can skip
    // repeats. The used count grows to cover that slot.
    if (!cs.pressure_mode && position > 0 && position < 256) {
        cs.seeding.topdown[size_t(position)].push_back({element, uint16_t(p < 0 ? SIDE_LEFT : SIDE_RIGHT)});
        cs.seeding.topdown_used = std::max(cs.seeding.topdown_used, size_t(position) + 1);
    }
    // The starting state is read from the rule header, at offset 8 for left growth and offset 10
    // for right growth.
    e->state = le16(rule->header + (p < 0 ? 8 : 10));
    ++cs.seeding_stats.started_top_down;
    process_incomplete_edge(cs, i, rule);
}

// The unnamed third argument is ignored.
int start_bottom_up(ChartState& cs, const rule_element* element, uint16_t edge, int,
                    const rule_descriptor* rule)
{
    return bottom_up_start(cs, element, edge, rule);
}

namespace
{
// Starts a rule from a complete edge. The new edge spans the daughter's words and may grow either
// way. A daughter with a DAG must first pass the element's test. Returns 0 when the edge, the rule
// or the test fails.
inline int bottom_up_start(ChartState& cs, const rule_element* element, uint16_t edge,
                           const rule_descriptor* rule)
{
    complete_edge* c = cedge(cs, edge);
    if (!rule)
        rule = element_rule(element);
    if (!c || !rule)
        return 0;
    if (c->dag && !test_element(cs, element, c->dag, rule))
        return 0;
    c = cedge(cs, edge);
    uint16_t i = uint16_t(incomplete_edge_new(cs));
    incomplete_edge* e = iedge(cs, i);
    e->element = element;
    e->daughter = edge;
    e->flags = IE_GROW_LEFT | IE_GROW_RIGHT;
    e->first = c->first;
    e->last = c->last;
    e->state = le16(rule->header + 8);
    ++cs.seeding_stats.started_bottom_up;
    process_incomplete_edge(cs, i, rule);
    return 1;
}
} // namespace

// Builds the index from the complete edges registered so far, but only when a rules-down table
// exists. Setting rules_down_in_use makes predict_top_down and follow_check use the index, and a
// release hook is registered to clear it.
void build_prediction_index(ChartState& cs)
{
    std::vector<std::vector<symbol_id>>* prediction_index = cs.seeding.prediction_index;
    forget_index(cs.seeding);
    if (!rules_down_table(cs))
        return;
    cs.rules_down_in_use = true;
    release_hook_register(ReleaseStep::FrehpsAlways, forget_index_of, &cs);
    for (int side = 0; side < 2; ++side) {
        // For each word place 1..chart_words, a side's slot holds the categories registered on the
        // other side at that place. Slots 0 and chart_words+1 stay empty.
        prediction_index[side].assign(size_t(cs.chart_words + 2), {});
        for (int p = 1; p <= cs.chart_words; ++p)
            prediction_index[side][size_t(p)] = registered_categories(cs, KIND_COMPLETE, 1 - side, p);
    }
}

std::vector<symbol_id> lexical_categories(const ChartState& cs, int side, int position)
{
    // Reads the opposite side's slot, so the answer is the categories registered on the given side
    // at that place. Outside the index the answer is empty.
    const auto& index = cs.seeding.prediction_index[1 - side];
    if (position < 0 || size_t(position) >= index.size())
        return {};
    return index[size_t(position)];
}

void predict_top_down(ChartState& cs, symbol_id category, int position, int side)
{
    if (!cs.topdown_rule_dag)
        return;
    if (cs.pressure_mode) {
        uint16_t k = pressure_index(cs, category);
        if (k == KEY_NOT_FOUND || cs.chart_words <= 0)
            return;
        // Each category has two bits per word place, one per side, counted from place 1. With 5
        // words, category 0 at place 1 uses bits 0 and 1, and category 1 at place 1 uses bit 10
        // for side 0. A set bit means this prediction was already made.
        long bit = (long(cs.chart_words) * k + position) * 2 + side - 2;
        if (bit < 0)
            return;
        size_t byte = size_t(bit / 8);
        std::vector<uint8_t>& pressure_seen = cs.seeding.pressure_seen;
        if (pressure_seen.size() <= byte)
            pressure_seen.resize(byte + 1, 0);
        if (pressure_seen[byte] & (1u << (bit % 8)))
            return;
        pressure_seen[byte] = uint8_t(pressure_seen[byte] | (1u << (bit % 8)));
    }
    if (cs.rules_down_in_use) {
        const std::vector<symbol_id>* keys = nullptr;
        if (size_t(position) < cs.seeding.prediction_index[side].size())
            keys = &cs.seeding.prediction_index[side][size_t(position)];
        // For each rule column of the category, the level is the lowest nonzero one over the
        // categories at the place. A column with no such level, or with a level above 10, is not
        // queued.
        for (int c : rules_down_columns(cs, category, side)) {
            int best = 0;
            for (size_t k = 0; keys && k < keys->size(); ++k) {
                int l = rules_down_level(cs, c, (*keys)[k], side);
                if (l && (!best || l < best))
                    best = l;
            }
            if (!best || best > 10)
                continue;
            const rule_descriptor* r = rule_load(*cs.dag, chart_dictionary(cs), rules_down_rule(cs, c));
            // Only rules whose count is above zero are queued, starting from their first element.
            if (r && r->count > 0)
                downrule_push(cs, side, position, rule_first_element(r), best);
        }
        return;
    }
    // Without the rules-down table, the TOPDOWN-RULES DAG lists, under each level 1..10 and
    // category, the ids of the rules to queue at that level.
    for (symbol_id level = 1; level <= 10; ++level) {
        std::vector<symbol_id> ids;
        value_atoms(dag_path_value(*cs.dag, cs.topdown_rule_dag, {level, category}), ids);
        for (symbol_id id : ids) {
            const rule_descriptor* r = rule_get(*cs.dag, chart_dictionary(cs), int32_t(id));
            if (r && r->count > 0)
                downrule_push(cs, side, position, rule_first_element(r), int(level));
        }
    }
}
