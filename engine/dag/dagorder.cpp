#include "engine/dag/dagorder.h"

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <memory_resource>
#include <vector>

#include "engine/base/failure.h"
#include "engine/dag/dagstore.h"
#include "engine/dag/goodulst.h"
#include "engine/dag/symbols.h"
#include "engine/memory/memprims.h"

namespace
{

// A parse's DAG has a few dozen structures: the table lives on the stack unless it outgrows it.
constexpr size_t kTableOnStack = 128;

// The DAG's visible list as a table from update number to its place in the list. An ordering
// reads every label of every structure, and in a parse most rings hold newer versions than the DAG
// sees: walking a ring from its newest version and looking each number up here is what the store's
// full search does, without searching the list for each one. A version found leaves its place as
// the store's search would, for the reads of the same DAG that follow. The table has a slot for
// every number; only the list's own slots are filled, and emptied again when the ordering ends.
class SeenPlaces
{
  public:
    SeenPlaces(const DagStoreState& ds, const DHNODE* dag)
    {
        const uint16_t* list = dag && dag->count > 0 ? goodulst_get(ds, dag->updnos) : nullptr;
        if (!list || ds.dag_trial)
            return; // the store's reader answers
        list_ = list;
        count_ = dag->count;
        place_ = table();
        for (int i = 0; i < count_; ++i)
            place_[list[i]] = static_cast<uint16_t>(i + 1);
    }
    // The ordering writes nothing, so the list still names the slots it filled.
    ~SeenPlaces()
    {
        for (int i = 0; place_ && i < count_; ++i)
            place_[list_[i]] = 0;
    }
    SeenPlaces(const SeenPlaces&) = delete;
    SeenPlaces& operator=(const SeenPlaces&) = delete;
    bool on() const { return place_ != nullptr; }
    // The number's place in the list plus one, or 0 when the DAG does not list it.
    uint16_t find(uint16_t n) const { return place_[n]; }

  private:
    static uint16_t* table()
    {
        thread_local std::unique_ptr<uint16_t[]> slots(new uint16_t[65536]());
        return slots.get();
    }
    const uint16_t* list_ = nullptr;
    int count_ = 0;
    uint16_t* place_ = nullptr;
};

struct Ordering {
    DagStoreState& ds;
    DHNODE* dag;
    const SeenList seen; // ordering writes nothing, so the DAG's visible list stays put
    const SeenPlaces places;
    std::pmr::vector<DagElement*> table; // entry 0 unused
    Ordering(DagStoreState& d, DHNODE* g, std::pmr::memory_resource* room)
        : ds(d), dag(g), seen(dag_seen_list(d, g)), places(d, g), table(room)
    {
        table.reserve(kTableOnStack);
        table.push_back(nullptr);
    }

    // The value the DAG sees in a ring, as dag_seen_value_in gives it: the newest version whose
    // number the DAG lists, followed through forwards; a long run of forwards is left to the store.
    VALNODE* read(UPDNODE* ring) const
    {
        if (!ring || !places.on())
            return dag_seen_value_in(ds, dag, seen, ring);
        UPDNODE* start = ring;
        for (int hop = 0; hop < dag_detail::kInlineForwardHops; ++hop) {
            UPDNODE* anchor = ring_anchor(start);
            UPDNODE* cand = anchor->updlink;
            uint16_t at;
            while (!(at = places.find(cand->updnum))) {
                if (cand == anchor || cand->updnum == anchor->updnum || cand->updlink == cand)
                    return nullptr;
                cand = cand->updlink;
            }
            cand->seen_at = static_cast<uint16_t>(at - 1);
            if (!(cand->flags & UPD_FORWARD))
                return upd_value(cand);
            start = static_cast<UPDNODE*>(cand->valptr);
        }
        return dag_seen_value_in(ds, dag, seen, ring);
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
            VALNODE* v = read(l->updptr);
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
                    VALNODE* mv = read(c->nxtupdptr);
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
