#include "engine/rules/match.h"

#include <cstdlib>
#include <cstring>

#include "engine/dag/goodulst.h"
#include "engine/dag/symbols.h"
#include "engine/dag/unify.h"
#include "engine/base/failure.h"
#include "engine/base/settings.h"

namespace
{

constexpr int kStep = 20;
MatchEntry* table = nullptr; // slot 0 unused
int capacity = 0;
int count = 0;

void grow(int slot)
{
    if (slot != 0 && slot < capacity)
        return;
    int cap = capacity + kStep;
    auto* t = static_cast<MatchEntry*>(std::realloc(table, sizeof(MatchEntry) * cap));
    if (!t)
        fatal_exit("MATCH: Memory allocation failed!");
    std::memset(t + capacity, 0, sizeof(MatchEntry) * kStep);
    table = t;
    capacity = cap;
}

LVNODE* constituent_chain(RulesState& rs)
{
    if (!rs.match_constituent.dag)
        return nullptr;
    if (!rs.match_constituent.upd)
        return rs.match_constituent.dag->headlvn;
    return dag_subdag(rs.match_constituent.dag, rs.match_constituent.upd);
}

VALNODE* seen(RulesState& rs, symbol_id label)
{
    LVNODE* l = lv_find(constituent_chain(rs), label);
    return l ? dag_seen_value(rs.match_constituent.dag, l->updptr) : nullptr;
}

bool holds_atom(const VALNODE* v, symbol_id key)
{
    if (!v)
        return false;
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
    if (x->type != VT_DAG || y->type != VT_DAG)
        return false;
    LVNODE* cx = val_chain(x);
    LVNODE* cy = val_chain(y);
    return cx && cy && cx->label == cy->label;
}

} // namespace

void match_table_reset()
{
    std::free(table);
    table = nullptr;
    capacity = count = 0;
    grow(0);
}

int match_find_or_add(RulesState& rs, int16_t position, symbol_id key)
{
    bool filtered = false;
    for (int i = 0; rs.result_labels && i < rs.result_label_count; ++i)
        if (rs.result_labels[i] == key)
            filtered = true;
    if (filtered && !holds_atom(seen(rs, run_settings().start_symbol), key))
        return 0;
    VALNODE* v = seen(rs, key);
    for (int i = 1; i <= count; ++i) {
        const MatchEntry& e = table[i];
        if ((e.position == position && e.key == key) || (e.value && v && same_value(e.value, v)))
            return i;
    }
    grow(count + 1);
    int slot = ++count;
    table[slot] = {position, v, key};
    if (rs.match_record_indexes)
        match_indexes_append(static_cast<uint16_t>(slot));
    return slot;
}

const MatchEntry* match_entry(int slot)
{
    return slot >= 1 && slot <= count ? &table[slot] : nullptr;
}
int match_table_count()
{
    return count;
}
