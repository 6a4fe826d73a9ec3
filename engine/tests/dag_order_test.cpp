#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/dag/dagorder.h"
#include "engine/dag/goodulst.h"
#include "engine/tests/dag_testutil.h"

namespace
{

class DagOrder : public DagTest
{
};

// The structures a head reaches, read place by place with the store's own reader.
std::set<LVNODE*> reached(DagStoreState& ds, DHNODE* head)
{
    std::set<LVNODE*> out{head->headlvn};
    std::function<void(LVNODE*)> walk = [&](LVNODE* chain) {
        auto child = [&](const VALNODE* v) {
            if (v && v->type == VT_DAG && out.insert(val_chain(v)).second)
                walk(val_chain(v));
        };
        for (LVNODE* l = chain; l; l = l->lvlink) {
            const VALNODE* v = dag_seen_value(ds, head, l->updptr);
            child(v);
            if (v && v->type == VT_LIST)
                for (CLNODE* c = val_list(v); c; c = c->cllink)
                    child(dag_seen_value(ds, head, c->nxtupdptr));
        }
    };
    walk(head->headlvn);
    return out;
}

// An ordering reads every place as the store does: the newest version the head lists, below any
// number it does not list, through forwards however many, whatever numbers the list spans; while
// a committing unification runs, the current number's version too. Each row writes versions into
// the rings of A, B and C (or of a chain of spare rings C leads through) and orders a head that
// lists some of them. The rows are ordered one after another, so a number an earlier row listed
// must not count for a later one.
TEST_F(DagOrder, ElementsAreTheStructuresTheHeadSees)
{
    enum Kind { S1, S2, ATOM, FORWARD_B, FORWARD_SPARE };
    struct Version {
        char ring;       // 'A', 'B', 'C', or '0'.. for the spare rings
        uint16_t number; // written in ascending order per ring
        Kind kind;
        bool listed;
    };
    struct Row {
        const char* what;
        std::vector<Version> versions;
        int spares; // rings chained by forwards, each to the next, the last holding S1
        bool trial;
        size_t elements;
    };
    const Row rows[] = {
        {"an unlisted newer structure is not seen", {{'A', 10, S1, false}}, 0, false, 3},
        {"a listed newer structure is", {{'A', 10, S1, true}}, 0, false, 3},
        {"a listed version below unlisted ones",
         {{'B', 10, S1, true}, {'B', 20, S2, false}, {'B', 30, ATOM, false}},
         0,
         false,
         3},
        {"nothing listed below an unlisted version", {{'B', 10, ATOM, false}}, 0, false, 3},
        {"listed numbers far apart",
         {{'A', 3000, S2, true}, {'B', 10, S1, true}, {'B', 2990, S2, false}},
         0,
         false,
         4},
        {"a listed forward shares a structure", {{'C', 10, FORWARD_B, true}}, 0, false, 3},
        {"an unlisted forward is not followed", {{'C', 10, FORWARD_B, false}}, 0, false, 3},
        {"a chain of forwards longer than a read follows at once",
         {{'C', 10, FORWARD_SPARE, true}},
         6,
         false,
         4},
        {"a chain of forwards with one unlisted", {{'C', 10, FORWARD_SPARE, true}}, -6, false, 3},
        {"the current number during a unification", {{'A', 0, S1, false}}, 0, true, 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        FREHPS(ds.arena, 0, 0);
        DHNODE* d = build("[A: [P: a], B: [Q: b], C: c]");
        DHNODE* s1 = build("[X: a]");
        DHNODE* s2 = build("[Y: [Z: b]]");
        ASSERT_TRUE(d && s1 && s2);
        std::set<uint16_t> listed;
        for (DHNODE* h : {d, s1, s2})
            for (int i = 0; i < h->count; ++i)
                listed.insert(goodulst_get(ds, h->updnos)[i]);
        auto put = [&](UPDNODE* ring, uint16_t number, void* value, bool forward, bool list) {
            ds.update_number = number;
            UPDNODE* v = dag_alloc_updnode(ds);
            v->flags = forward ? UPD_FORWARD : 0;
            v->valptr = value;
            UPDNODE* anchor = ring_anchor(ring);
            v->updlink = anchor->updlink;
            anchor->updlink = v;
            if (list)
                listed.insert(number);
        };
        auto structure = [&](DHNODE* s) {
            VALNODE* v = valnode_make(ds, VT_DAG, 1, 0);
            val_set_ptr(v, s->headlvn);
            return v;
        };
        const int spares = r.spares < 0 ? -r.spares : r.spares;
        std::vector<UPDNODE*> spare;
        for (int k = 0; k < spares; ++k) {
            spare.push_back(dag_alloc_updnode(ds));
            spare.back()->valptr = valnode_make(ds, VT_ATOM, 1, sym.id("d"));
        }
        for (int k = 0; k < spares; ++k) {
            const uint16_t n = uint16_t(100 + k);
            const bool list = !(r.spares < 0 && k == 2);
            if (k + 1 < spares)
                put(spare[size_t(k)], n, spare[size_t(k) + 1], true, list);
            else
                put(spare[size_t(k)], n, structure(s1), false, list);
        }
        for (const Version& v : r.versions) {
            UPDNODE* ring = label(d, std::string(1, v.ring).c_str())->updptr;
            const uint16_t number = v.number ? v.number : uint16_t(200);
            switch (v.kind) {
            case S1:
                put(ring, number, structure(s1), false, v.listed);
                break;
            case S2:
                put(ring, number, structure(s2), false, v.listed);
                break;
            case ATOM:
                put(ring, number, valnode_make(ds, VT_ATOM, 1, sym.id("d")), false, v.listed);
                break;
            case FORWARD_B:
                put(ring, number, label(d, "B")->updptr, true, v.listed);
                break;
            case FORWARD_SPARE:
                put(ring, number, spare.front(), true, v.listed);
                break;
            }
        }
        ds.update_number = 200;
        DHNODE* head = dhnode_new(ds, 0);
        std::vector<uint16_t> list(listed.begin(), listed.end());
        head_list_assign(ds, head, list.data(), int(list.size()));
        head->headlvn = d->headlvn;
        ds.dag_trial = r.trial;

        const std::set<LVNODE*> want = reached(ds, head);
        DagElement** el = nullptr;
        uint16_t n = 0;
        ASSERT_EQ(order_dag_elements(ds, head, el, n), 1);
        std::set<LVNODE*> got;
        for (int i = 1; i <= n; ++i)
            got.insert(el[i]->key);
        ds.dag_trial = false;
        EXPECT_EQ(got, want);
        EXPECT_EQ(n, r.elements);
        EXPECT_EQ(want.size(), r.elements) << "the row shows what it means to";
        dag_elements_free(el, n);
    }
}

} // namespace
