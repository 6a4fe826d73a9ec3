#include "engine/dag/dagorder.h"

#include <cstddef>
#include <cstdlib>
#include <memory_resource>
#include <vector>

#include "engine/base/failure.h"
#include "engine/dag/dagstore.h"
#include "engine/dag/symbols.h"
#include "engine/memory/memprims.h"

namespace
{

// A parse's DAG has a few dozen structures: the table lives on the stack unless it outgrows it.
constexpr size_t kTableOnStack = 128;

struct Ordering {
    DagStoreState& ds;
    DHNODE* dag;
    const SeenList seen;                 // ordering writes nothing, so the DAG's visible list stays put
    std::pmr::vector<DagElement*> table; // entry 0 unused
    Ordering(DagStoreState& d, DHNODE* g, std::pmr::memory_resource* room)
        : ds(d), dag(g), seen(dag_seen_list(d, g)), table(room)
    {
        table.reserve(kTableOnStack);
        table.push_back(nullptr);
    }

    int find(const LVNODE* key) const
    {
        for (size_t i = 1; i < table.size(); ++i)
            if (table[i]->key == key)
                return static_cast<int>(i);
        return 0;
    }
    static bool has_link(const DagLink* l, const LVNODE* key, symbol_id label)
    {
        for (; l; l = l->next)
            if (l->key == key && l->label == label)
                return true;
        return false;
    }
    // Until the order is known a link's index is its element's place in the table, so no link
    // has to be looked up by key again.
    void push(DagLink*& head, LVNODE* key, symbol_id label, uint16_t member, int at)
    {
        auto* l = arena_new<DagLink>(ds.arena);
        l->key = key;
        l->label = label;
        l->member = member;
        l->index = static_cast<uint16_t>(at);
        l->next = head;
        head = l;
    }
    // Adds chain c under parent p; returns true when c was new (and must be walked).
    bool add(DagElement* p, LVNODE* c, UPDNODE* ring, symbol_id label, uint16_t member, int depth)
    {
        if (int i = find(c)) {
            DagElement* e = table[i];
            if (e->level < depth)
                e->level = static_cast<uint16_t>(depth);
            if (!has_link(e->parents, p->key, label))
                push(e->parents, p->key, label, member, p->slot);
            if (!has_link(p->children, c, label))
                push(p->children, c, label, member, i);
            return false;
        }
        auto* e = arena_new<DagElement>(ds.arena);
        e->key = c;
        e->level = static_cast<uint16_t>(depth);
        e->ring = ring;
        int at = static_cast<int>(table.size());
        e->slot = static_cast<uint16_t>(at);
        push(e->parents, p->key, label, member, p->slot);
        push(p->children, c, label, member, at);
        table.push_back(e);
        return true;
    }
    void walk(DagElement* el, LVNODE* chain, int& depth)
    {
        for (LVNODE* l = chain; l; l = l->lvlink) {
            VALNODE* v = dag_seen_value_in(ds, dag, seen, l->updptr);
            if (!v)
                continue;
            if (v->type == VT_ATOM) {
                el->open |= val_atom(v) == sym_ANY();
            } else if (v->type == VT_DAG) {
                child(el, val_chain(v), l->updptr, l->label, 0, depth);
            } else if (v->type == VT_LIST) {
                uint16_t m = 0;
                for (CLNODE* c = val_list(v); c; c = c->cllink) {
                    ++m;
                    VALNODE* mv = dag_seen_value_in(ds, dag, seen, c->nxtupdptr);
                    if (mv && mv->type == VT_DAG)
                        child(el, val_chain(mv), c->nxtupdptr, l->label, m, depth);
                }
            }
        }
        --depth;
    }
    void child(DagElement* el, LVNODE* c, UPDNODE* ring, symbol_id label, uint16_t member, int& depth)
    {
        ++depth;
        if (add(el, c, ring, label, member, depth))
            walk(table.back(), c, depth);
        else
            --depth;
    }
};

} // namespace

int dag_element_find(DagElement* const* elements, uint16_t count, const LVNODE* key)
{
    if (!elements)
        return 0;
    for (int i = 1; i <= count; ++i)
        if (elements[i]->key == key)
            return i;
    return 0;
}

uint16_t order_dag_elements(DagStoreState& ds, DHNODE* dag, DagElement**& elements, uint16_t& count)
{
    elements = nullptr;
    count = 0;
    if (!dag)
        return 0;
    alignas(std::max_align_t) std::byte room[kTableOnStack * sizeof(DagElement*)];
    std::pmr::monotonic_buffer_resource stack_room(room, sizeof room);
    Ordering o(ds, dag, &stack_room);
    auto* top = arena_new<DagElement>(ds.arena);
    top->key = dag->headlvn;
    top->level = 1;
    top->slot = 1;
    o.table.push_back(top);
    int depth = 1;
    o.walk(top, dag->headlvn, depth);

    const int n = static_cast<int>(o.table.size()) - 1;
    if (n > UINT16_MAX)
        return 0; // more structures than a link's index can name
    for (bool changed = true; changed;) {
        changed = false;
        for (int i = 1; i <= n; ++i) {
            DagElement* e = o.table[i];
            for (DagLink* l = e->parents; l; l = l->next) {
                int p = l->index;
                if (e->level > o.table[p]->level)
                    continue;
                e->level = static_cast<uint16_t>(o.table[p]->level + 1);
                changed = true;
                if (e->level > n)
                    return 0; // a cycle: levels would rise for ever
            }
        }
    }
    auto** out = static_cast<DagElement**>(std::calloc(static_cast<size_t>(n) + 1, sizeof(DagElement*)));
    if (!out)
        fatal_exit("EXPNDSPY: Memory allocation failed!");
    int pos = 0;
    for (int level = 1; pos < n; ++level)
        for (int i = 1; i <= n; ++i)
            if (o.table[i]->level == level)
                out[++pos] = o.table[i];
    // Each element's level holds its position while the links are turned from table entries
    // into positions.
    for (int i = 1; i <= n; ++i)
        out[i]->level = static_cast<uint16_t>(i);
    for (int i = 1; i <= n; ++i) {
        for (DagLink* l = out[i]->parents; l; l = l->next)
            l->index = o.table[l->index]->level;
        for (DagLink* l = out[i]->children; l; l = l->next)
            l->index = o.table[l->index]->level;
    }
    for (int i = 1; i <= n; ++i) {
        int links = 0;
        for (DagLink* l = out[i]->children; l; l = l->next)
            ++links;
        out[i]->level = static_cast<uint16_t>(links);
    }
    elements = out;
    count = static_cast<uint16_t>(n);
    return 1;
}

void dag_elements_free(DagElement**& elements, uint16_t& count)
{
    std::free(elements);
    elements = nullptr;
    count = 0;
}
