/*
 * Builds the semantic match data of one transfer and answers whether an alternative may be chosen.
 * semantic_match_node is called per node with its TFORM entry. For each alternative it collects
 * either a SEM class item on the node's own element, or, for a PREF, restriction items aimed at
 * other elements through the TARNWILLOW patterns. It also notes which node stands for which
 * element. semantic_resolve then pairs each restriction with the SEM items of the node at its
 * target and stores the misfits as clashes, which semantic_allowed weighs during word choice
 * against the choices semantic_choose records.
 */
#include "engine/transfer/semmatch.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/dag/expand.h"
#include "engine/dag/symbols.h"
#include "engine/dag/unify.h"
#include "engine/dag/dagorder.h"
#include "engine/transfer/semnet.h"
#include "engine/transfer/transfer.h"
#include "engine/base/failure.h"
#include "engine/base/messages.h"
#include "engine/base/settings.h"
#include "engine/store/dict.h"

namespace
{

using Item = SemanticMatch::Item;
using Clash = SemanticMatch::Clash;
using Node = SemanticMatch::Node;

// The value under label at the top level of chain, as seen through d's updates; a zero or absent
// label gives null.
VALNODE* seen(DagStoreState& ds, DHNODE* d, LVNODE* chain, symbol_id label)
{
    LVNODE* l = label ? lv_find(chain, label) : nullptr;
    return l ? dag_seen_value(ds, d, l->updptr) : nullptr;
}
// A DAG head that sees what `d` sees, with `chain` as its top level.
DHNODE* view(DagStoreState& ds, DHNODE* d, LVNODE* chain)
{
    // A fresh head from the DAG store with all of d's fields but its top-level chain, so a
    // sub-structure can be compared as a whole DAG.
    DHNODE* v = dag_alloc_dhnode(ds);
    *v = *d;
    v->headlvn = chain;
    return v;
}
DHNODE* sarpdag(const TransferState& ts)
{
    return static_cast<DHNODE*>(ts.Sarpdag);
}
// Elements are numbered from 1; 0 and any index past the count give null, which callers treat as
// no structure.
LVNODE* element_chain(const TransferState& ts, uint16_t e)
{
    return e >= 1 && e <= ts.sarpdag_element_count ? ts.sarpdag_elements[e]->key : nullptr;
}
// True when g seen at gchain subsumes the sentence DAG seen at schain; any missing part gives
// false.
bool chain_subsumes(const TransferState& ts, DHNODE* g, LVNODE* gchain, LVNODE* schain)
{
    if (!gchain || !schain || !sarpdag(ts))
        return false;
    return dag_subsumes(*ts.dag, view(*ts.dag, g, gchain), view(*ts.dag, sarpdag(ts), schain), 1, nullptr,
                        nullptr, 0) != 0;
}

bool load_patterns(const TransferState& ts, SemanticMatch& sm)
{
    // Marked loaded before reading, so a failed load is not retried in this transfer. No record
    // turns matching off. A record whose top is not a list leaves patterns empty, so later nodes
    // still collect SEM items but no restrictions.
    sm.pattern_loaded = true;
    DICTREC* rec = ts.dict->hread_key(make_dictyp(run_settings().source_letter, run_settings().target_letter),
                                      "TARNWILLOW", LEVEL_THREAD);
    if (!rec) {
        sm.matching_off = true;
        return false;
    }
    symbol_id key = sym_NOSENSE();
    sm.pattern_dag = expand_entry(*ts.dag, *ts.dict, rec, 1, 0, key);
    DHNODE* pattern_dag = sm.pattern_dag;
    VALNODE* list = pattern_dag && pattern_dag->headlvn
                        ? dag_seen_value(*ts.dag, pattern_dag, pattern_dag->headlvn->updptr)
                        : nullptr;
    if (!list || list->type != VT_LIST)
        return false;
    for (CLNODE* c = val_list(list); c; c = c->cllink) {
        VALNODE* v = dag_seen_value(*ts.dag, pattern_dag, c->nxtupdptr);
        // A non-DAG entry keeps a null place so indexes follow the list; map_restrictions skips
        // nulls.
        sm.patterns.push_back(v && v->type == VT_DAG ? val_chain(v) : nullptr);
    }
    return true;
}

uint16_t child_by_label(const TransferState& ts, uint16_t e, symbol_id label)
{
    for (DagLink* l = ts.sarpdag_elements[e]->children; l; l = l->next)
        if (l->label == label)
            return l->index;
    return 0;
}

// A pattern with COND applies only when COND subsumes element e's structure, and the first such
// pattern ends the search; patterns without COND all apply. The pattern's value under a
// restriction's label picks the target element: HEAD picks e's first parent, ANY picks e itself,
// and another atom picks e's child under that label. A list picks every ADJUNCTS child subsumed by
// the list's first DAG.
void map_restrictions(const TransferState& ts, Node& node, uint16_t alt, DHNODE* entry, LVNODE* pref,
                      uint16_t e)
{
    if (!element_chain(ts, e))
        return;
    const symbol_id cond = fixed_label(FL_COND);
    DHNODE* pattern_dag = ts.semantic.pattern_dag;
    for (LVNODE* t : ts.semantic.patterns) {
        if (!t)
            continue;
        bool last = false;
        if (VALNODE* c = seen(*ts.dag, pattern_dag, t, cond)) {
            if (c->type != VT_DAG || !chain_subsumes(ts, pattern_dag, val_chain(c), element_chain(ts, e)))
                continue;
            last = true;
        }
        for (LVNODE* l = pref; l; l = l->lvlink) {
            VALNODE* v = dag_seen_value(*ts.dag, entry, l->updptr);
            VALNODE* slot = seen(*ts.dag, pattern_dag, t, l->label);
            if (!v || !slot)
                continue;
            if (slot->type == VT_ATOM) {
                symbol_id a = val_atom(slot);
                uint16_t target = 0;
                if (a == fixed_label(FL_HEAD)) {
                    DagLink* p = ts.sarpdag_elements[e]->parents;
                    target = p ? p->index : 0;
                } else if (a == sym_ANY()) {
                    target = e;
                } else {
                    target = child_by_label(ts, e, a);
                }
                if (target)
                    node.items.push_back({alt, target, l->label, v});
            } else if (slot->type == VT_LIST && val_list(slot)) {
                VALNODE* first = dag_seen_value(*ts.dag, pattern_dag, val_list(slot)->nxtupdptr);
                if (!first || first->type != VT_DAG)
                    continue;
                for (DagLink* k = ts.sarpdag_elements[e]->children; k; k = k->next)
                    if (k->label == fixed_label(FL_ADJUNCTS) &&
                        chain_subsumes(ts, pattern_dag, val_chain(first), element_chain(ts, k->index)))
                        node.items.push_back({alt, k->index, l->label, v});
            }
        }
        if (last)
            break;
    }
}

std::string class_text(const VALNODE* v)
{
    if (!v || v->type != VT_STRING || v->length <= 0)
        return {};
    return std::string(reinterpret_cast<const char*>(val_string(v)), size_t(v->length));
}

// Counts the distinct alternatives of `other` that clash with `alt` (each counted once, however
// often the clash was met).
size_t clashing(const std::vector<Clash>& side, uint16_t alt, uint16_t other, bool head)
{
    // head picks which fields are matched and which counted; semantic_allowed compares the count
    // with the neighbour's alternatives.
    std::set<uint16_t> alts;
    for (const Clash& c : side)
        if ((head ? c.head_alt : c.dep_alt) == alt && c.other == other)
            alts.insert(head ? c.dep_alt : c.head_alt);
    return alts.size();
}

} // namespace

// The run flags are cleared too, so the next node looks the network up again.
void semantic_reset_run(SemanticMatch& sm)
{
    sm.looked_up = sm.no_network = false;
    semantic_free(sm);
}

void semantic_match_node(TransferState& ts, DHNODE* parse, DHNODE* entry, uint16_t n, uint16_t e)
{
    SemanticMatch& sm = ts.semantic;
    if (sm.matching_off || sm.no_network || !entry || !parse)
        return;
    // Looked up once per run; without a network no_network stays set and every later call returns
    // here.
    if (!sm.looked_up) {
        sm.looked_up = true;
        if (!ts.dict->hfind_id(make_dictyp('0', 'Z'), "SemSpace", LEVEL_THREAD)) {
            sm.no_network = true;
            return;
        }
    }
    if (!sm.pattern_loaded && !load_patterns(ts, sm))
        return;
    std::vector<Node>& nodes = sm.nodes;
    std::vector<uint16_t>& element_node = sm.element_node;
    // Sized once, at the transfer's first node, to its node table; node indexes beyond it are
    // ignored.
    if (nodes.empty())
        nodes.resize(ts.transfer_nodes.size());
    if (n >= nodes.size())
        return;
    Node& node = nodes[n];
    node.items.clear();
    VALNODE* wort = seen(*ts.dag, entry, entry->headlvn, fixed_label(FL_WORT));
    if (!wort || wort->type != VT_LIST)
        return;
    uint16_t i = 0;
    // i counts every WORT entry, non-DAG ones too, so alternatives are list positions and alts is
    // the list's length.
    for (CLNODE* c = val_list(wort); c; c = c->cllink, ++i) {
        VALNODE* m = dag_seen_value(*ts.dag, entry, c->nxtupdptr);
        if (!m || m->type != VT_DAG)
            continue;
        // SEM wins: an alternative with a class has its PREF ignored.
        if (VALNODE* sem = seen(*ts.dag, entry, val_chain(m), fixed_label(FL_SEM)))
            node.items.push_back({i, e, fixed_label(FL_SEM), sem});
        else if (VALNODE* pref = seen(*ts.dag, entry, val_chain(m), fixed_label(FL_PREF));
                 pref && pref->type == VT_DAG)
            map_restrictions(ts, node, i, entry, val_chain(pref), e);
    }
    node.alts = i;
    // Element 0 means "no element": it has no slot in the 1-based array.
    VALNODE* fs = seen(*ts.dag, parse, parse->headlvn, sym_FS());
    // Only a node whose parse FS has a FORM enters element_node. The array is made count+1 long
    // and filled with SEM_NONE, so elements 1..count fit.
    if (e >= 1 && fs && fs->type == VT_DAG && seen(*ts.dag, parse, val_chain(fs), fixed_label(FL_FORM))) {
        if (element_node.size() <= ts.sarpdag_element_count)
            element_node.assign(size_t(ts.sarpdag_element_count) + 1, SEM_NONE);
        if (e < element_node.size())
            element_node[e] = n;
    }
}

// E.g. node 3's alternative 1 restricts element 5 to ANIMATE, and element 5 is node 2, whose
// alternative 0 has class STONE. STONE not being ANIMATE, {1,0,2} goes to node 3's head side and
// {1,0,3} to node 2's dependant side.
void semantic_resolve(TransferState& ts)
{
    std::vector<Node>& nodes = ts.semantic.nodes;
    const std::vector<uint16_t>& element_node = ts.semantic.element_node;
    const symbol_id sem = fixed_label(FL_SEM);
    for (size_t n = 0; n < nodes.size(); ++n) {
        Node& node = nodes[n];
        // A single alternative counts as chosen, so neighbours are judged against it from the
        // start.
        if (node.alts == 1)
            node.choice = 0;
        for (const Item& p : node.items) {
            if (p.label == sem || p.element >= element_node.size())
                continue;
            uint16_t m = element_node[p.element];
            if (m == SEM_NONE || m >= nodes.size())
                continue;
            semnode want = semnode_find(*ts.dict, class_text(p.value).c_str());
            for (const Item& s : nodes[m].items) {
                if (s.label != sem)
                    continue;
                semnode have = semnode_find(*ts.dict, class_text(s.value).c_str());
                // A class missing from the network (0) never fits, so it clashes.
                if (have && want && semnode_isa(have, want))
                    continue;
                Clash c{p.alt, s.alt, m};
                // A clash met through several items is stored once.
                bool known = false;
                for (const Clash& k : node.head_side)
                    known = known || (k.head_alt == c.head_alt && k.dep_alt == c.dep_alt && k.other == m);
                if (known)
                    continue;
                node.head_side.push_back(c);
                nodes[m].dep_side.push_back({p.alt, s.alt, uint16_t(n)});
            }
        }
    }
}

// Refuses alt when a clashing neighbour has chosen the clashing alternative. It also refuses alt
// when the neighbour has not chosen yet and all of its alternatives clash with alt, e.g. an
// undecided head with 2 alternatives that both clash. A node outside the table allows everything.
int semantic_allowed(const TransferState& ts, uint16_t alt)
{
    uint16_t x = ts.transfer_node_index;
    const std::vector<Node>& nodes = ts.semantic.nodes;
    if (x >= nodes.size())
        return 1;
    const Node& node = nodes[x];
    for (const Clash& c : node.dep_side) {
        if (c.dep_alt != alt || c.other >= nodes.size())
            continue;
        const Node& h = nodes[c.other];
        if (h.choice == c.head_alt)
            return 0;
        if (h.choice == SEM_NONE && clashing(node.dep_side, alt, c.other, false) >= h.alts)
            return 0;
    }
    for (const Clash& c : node.head_side) {
        if (c.head_alt != alt || c.other >= nodes.size())
            continue;
        const Node& d = nodes[c.other];
        if (d.choice == c.dep_alt)
            return 0;
        if (d.choice == SEM_NONE && clashing(node.head_side, alt, c.other, true) >= d.alts)
            return 0;
    }
    return 1;
}

bool semantic_choose(TransferState& ts, uint16_t alt)
{
    if (ts.transfer_node_index >= ts.semantic.nodes.size())
        return false;
    uint16_t& choice = ts.semantic.nodes[ts.transfer_node_index].choice;
    const bool changed = choice != alt;
    choice = alt;
    return changed;
}

// The run flags looked_up and no_network are kept.
void semantic_free(SemanticMatch& sm)
{
    sm.nodes.clear();
    sm.element_node.clear();
    sm.patterns.clear();
    sm.pattern_dag = nullptr;
    sm.pattern_loaded = false;
    sm.matching_off = false;
}

uint16_t semantic_alternatives(const SemanticMatch& sm, uint16_t node)
{
    return node < sm.nodes.size() ? sm.nodes[node].alts : 0;
}
uint16_t semantic_choice(const SemanticMatch& sm, uint16_t node)
{
    return node < sm.nodes.size() ? sm.nodes[node].choice : SEM_NONE;
}
// Each clash sits on exactly one head side, so each is counted once.
int semantic_clash_count(const SemanticMatch& sm)
{
    int n = 0;
    for (const Node& node : sm.nodes)
        n += int(node.head_side.size());
    return n;
}
