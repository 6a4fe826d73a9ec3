/*
 * Keeps a table of entries, each holding a constituent position, a label and the value that label
 * has in the current match constituent, and hands out 1-based slots into it. match_table_reset
 * empties the table and puts back the unused slot 0, so it has to run before match_find_or_add.
 * That call applies the result-label filter, then returns the existing slot with the same position
 * and label or an equal value, and otherwise appends a new entry. match_entry and
 * match_table_count only read the table.
 */
#include "engine/rules/match.h"

#include <new>

#include "engine/dag/goodulst.h"
#include "engine/dag/symbols.h"
#include "engine/dag/unify.h"
#include "engine/base/failure.h"
#include "engine/base/settings.h"

namespace
{

constexpr size_t kStep = 20;

// Room for one more entry, in steps of kStep; the table starts with its unused slot 0.
void make_room(std::vector<MatchEntry>& table)
{
    try {
        if (table.size() == table.capacity())
            table.reserve(table.capacity() + kStep);
        if (table.empty())
            table.push_back({0, nullptr, 0});
    } catch (const std::bad_alloc&) {
        fatal_exit("MATCH: Memory allocation failed!");
    }
}

// With no update node the DAG's head chain is used; otherwise the chain below that node.
LVNODE* constituent_chain(RulesState& rs)
{
    DagStoreState& ds = rules_dag(rs);
    if (!rs.match_constituent.dag)
        return nullptr;
    if (!rs.match_constituent.upd)
        return rs.match_constituent.dag->headlvn;
    return dag_subdag(ds, rs.match_constituent.dag, rs.match_constituent.upd);
}

VALNODE* seen(RulesState& rs, symbol_id label)
{
    DagStoreState& ds = rules_dag(rs);
    LVNODE* l = lv_find(constituent_chain(rs), label);
    return l ? dag_seen_value(ds, rs.match_constituent.dag, l->updptr) : nullptr;
}

bool holds_atom(const VALNODE* v, symbol_id key)
{
    if (!v)
        return false;
    // The atom counts in either sign: 0u - key is the unsigned negation of key.
    if (v->type == VT_ATOM)
        return val_atom(v) == key || val_atom(v) == 0u - key;
    if (!is_set_type(v->type))
        return false;
    for (int i = 0; i < v->length; ++i) {
        symbol_id a = val_set_atom_at(v, i);
        if (a == key || a == 0u - key)
            return true;
    }
    return false;
}

bool same_value(const VALNODE* x, const VALNODE* y)
{
    if (x == y)
        return true;
    // Two distinct values match only when both are DAG values whose chains start with the same
    // label.
    if (x->type != VT_DAG || y->type != VT_DAG)
        return false;
    LVNODE* cx = val_chain(x);
    LVNODE* cy = val_chain(y);
    return cx && cy && cx->label == cy->label;
}

} // namespace

void match_table_reset(RulesState& rs)
{
    std::vector<MatchEntry>().swap(rs.match_table);
    make_room(rs.match_table);
}

int match_find_or_add(RulesState& rs, int16_t position, symbol_id key)
{
    bool filtered = false;
    for (int i = 0; rs.result_labels && i < rs.result_label_count; ++i)
        if (rs.result_labels[i] == key)
            filtered = true;
    // A key listed among the result labels is entered only if the start symbol's value holds it as
    // an atom.
    if (filtered && !holds_atom(seen(rs, run_settings().start_symbol), key))
        return 0;
    VALNODE* v = seen(rs, key);
    std::vector<MatchEntry>& table = rs.match_table;
    // Slot 0 is skipped, and an entry or key with a null value matches only by position and key.
    for (size_t i = 1; i < table.size(); ++i) {
        const MatchEntry& e = table[i];
        if ((e.position == position && e.key == key) || (e.value && v && same_value(e.value, v)))
            return int(i);
    }
    make_room(table);
    // The size before the push is the new entry's index; for example, slot 0 plus two entries
    // gives slot 3.
    int slot = int(table.size());
    table.push_back({position, v, key});
    if (rs.match_record_indexes)
        match_indexes_append(static_cast<uint16_t>(slot));
    return slot;
}

const MatchEntry* match_entry(const RulesState& rs, int slot)
{
    return slot >= 1 && size_t(slot) < rs.match_table.size() ? &rs.match_table[size_t(slot)] : nullptr;
}
int match_table_count(const RulesState& rs)
{
    // Slot 0 is not counted, and a table that was never reset counts 0.
    return rs.match_table.empty() ? 0 : int(rs.match_table.size()) - 1;
}
