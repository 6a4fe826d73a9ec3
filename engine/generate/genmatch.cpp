// Tests of target readings against the elements of the Sarpdag.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/chart/tables.h"
#include "engine/dag/dagorder.h"
#include "engine/dag/symbols.h"
#include "engine/dag/unify.h"
#include "engine/generate/generate.h"
#include "engine/transfer/transfer.h"
#include "engine/base/settings.h"

namespace
{
// Whether each node of a chain is the first with its label, walked in order: labels seen so far
// are marked in a 64-bit filter, and only a label that may repeat is looked up again.
class FirstOfLabel
{
  public:
    // Keeps the chain so that a possible repeat can be checked against the first node with the
    // same label.
    explicit FirstOfLabel(LVNODE* chain) : chain_(chain) {}
    // Must be called once for each node, in chain order. A clear filter bit means the label is
    // new. A set bit may come from another label sharing it, so lv_find settles it: it returns the
    // first node with the label, so l is first only if it is that node. For labels A, B, A, the
    // third call finds its bit set and lv_find returns the first A, so the result is false.
    bool operator()(LVNODE* l)
    {
        uint64_t bit = label_filter_bit(l->label);
        bool maybe_seen = (seen_ & bit) != 0;
        seen_ |= bit;
        return !maybe_seen || lv_find(chain_, l->label) == l;
    }

  private:
    LVNODE* chain_;
    // Filter bits of the labels passed so far; distinct labels can share a bit.
    uint64_t seen_ = 0;
};
} // namespace

// A null dag passes a null node, so the result is whatever dag_found_value reports for no node.
// Callers treat 65535 as "no value".
uint16_t dag_label_value(DagStoreState& ds, DHNODE* dag, LVNODE* chain, symbol_id label, VALNODE** value)
{
    return dag_found_value(ds, dag, dag ? lv_find(chain, label) : nullptr, value);
}

// Returns 1 when the label is absent from the erongi list and 0 when it is present. Callers charge
// a missing label only when this returns 1.
int label_listed(const ChartState& cs, symbol_id label)
{
    const auto& e = cs.control_lists.erongi;
    return std::find(e.begin(), e.end(), label) == e.end() ? 1 : 0;
}

namespace
{

// Linear scan over the set's atoms.
bool set_holds(const VALNODE* set, symbol_id atom)
{
    for (int i = 0; i < set->length; ++i)
        if (val_set_atom_at(set, i) == atom)
            return true;
    return false;
}

// Every atom of `sub` is in `super`.
bool set_within(const VALNODE* sub, const VALNODE* super)
{
    // An empty sub-set is within any set.
    for (int i = 0; i < sub->length; ++i)
        if (!set_holds(super, val_set_atom_at(sub, i)))
            return false;
    return true;
}

// Callers check that a and b have the same type, so only a's type is switched on. Atoms match by
// value, strings by their bytes, and structures by type alone. Set types fall through to the set
// rules below.
bool same_type_match(const VALNODE* a, const VALNODE* b, bool strict)
{
    switch (a->type) {
    case VT_ATOM:
        return val_atom(a) == val_atom(b);
    case VT_STRING:
        // Two empty strings never match.
        return a->length >= 1 && a->length == b->length &&
               std::memcmp(val_string(a), val_string(b), size_t(a->length)) == 0;
    case VT_DAG:
    case VT_EXPR:
    case VT_LIST:
        return true;
    default:
        break;
    }
    // In lax mode, an intersection set fits when all its atoms are in b, and a union set fits when
    // it holds all of b's atoms.
    if (!strict && a->type == VT_ISECT_SET)
        return set_within(a, b);
    if (!strict && a->type == VT_UNION_SET)
        return set_within(b, a);
    // Otherwise the sets need the same atoms in the same order, so [x, y] against [y, x] fails,
    // and empty sets never match.
    if (a->length < 1 || a->length != b->length)
        return false;
    for (int i = 0; i < a->length; ++i)
        if (val_set_atom_at(a, i) != val_set_atom_at(b, i))
            return false;
    return true;
}

} // namespace

namespace
{

// What the lax mode charges for two values of one label: 0 when they fit.
uint32_t lax_cost(symbol_id label, const VALNODE* va, const VALNODE* vb)
{
    // An ANY or OPT atom on B's side accepts any value of A.
    if (vb->type == VT_ATOM && (val_atom(vb) == sym_ANY() || val_atom(vb) == sym_OPT()))
        return 0;
    if (va->type == vb->type)
        return same_type_match(va, vb, false) ? 0 : 1;
    // An atom fits an intersection set, or a union set fits an atom, when the set holds the atom.
    if (va->type == VT_ATOM && vb->type == VT_ISECT_SET && set_holds(vb, val_atom(va)))
        return 0;
    if (va->type == VT_UNION_SET && vb->type == VT_ATOM && set_holds(va, val_atom(vb)))
        return 0;
    // Mismatched types cost 1. On the FORM label they cost 256, so one form mismatch counts as
    // much as 256 other mismatches.
    return label == fixed_label(FL_FORM) ? 256 : 1;
}

// The lax mode charges only labels B has a value for, so it walks B's chain: a reading's few
// features against the many of a Sarpdag element.
uint32_t lax_distance(const ChartState& cs, DHNODE* a, LVNODE* chain_a, DHNODE* b, LVNODE* chain_b,
                      uint32_t enough)
{
    // The loop stops once d reaches `enough`, so the result is exact only below that bound. A
    // caller that only asks for zero passes 1.
    uint32_t d = 0;
    FirstOfLabel first_b(chain_b);
    for (LVNODE* l = chain_b; l && d < enough; l = l->lvlink) {
        VALNODE* vb = nullptr;
        // Repeated labels and labels that B has no value for cost nothing.
        if (!first_b(l) || dag_found_value(*cs.dag, b, l, &vb) == 65535)
            continue;
        VALNODE* va = nullptr;
        // A label that A lacks costs 1 unless it is in the erongi list.
        if (dag_label_value(*cs.dag, a, chain_a, l->label, &va) == 65535)
            d += label_listed(cs, l->label) ? 1 : 0;
        else
            d += lax_cost(l->label, va, vb);
    }
    return d;
}

} // namespace

uint16_t dag_distance(const ChartState& cs, DHNODE* a, LVNODE* chain_a, DHNODE* b, LVNODE* chain_b,
                      bool strict, uint32_t enough)
{
    // The uint32 sum is capped so that it fits the uint16 result.
    if (!strict)
        return uint16_t(std::min<uint32_t>(lax_distance(cs, a, chain_a, b, chain_b, enough), 65535));
    // Strict mode first charges A's labels against B, then B's listed labels that A lacks.
    uint32_t d = 0;
    FirstOfLabel first_a(chain_a);
    for (LVNODE* l = chain_a; l && d < enough; l = l->lvlink) {
        VALNODE* va = nullptr;
        if (!first_a(l) || dag_found_value(*cs.dag, a, l, &va) == 65535)
            continue;
        VALNODE* vb = nullptr;
        if (dag_label_value(*cs.dag, b, chain_b, l->label, &vb) == 65535) {
            if (label_listed(cs, l->label))
                d += 1;
            continue;
        }
        // Values of the same type are compared strictly, so sets must match atom for atom.
        if (va->type == vb->type) {
            if (!same_type_match(va, vb, true))
                d += 1;
            continue;
        }
        // Values of different types cost 1, or 256 on FORM, as in lax mode.
        d += l->label == fixed_label(FL_FORM) ? 256 : 1;
    }
    FirstOfLabel first_b(chain_b);
    // Labels that both sides have were charged in the first pass; here only B's labels missing
    // from A, and not in erongi, add 1.
    for (LVNODE* l = chain_b; l && d < enough; l = l->lvlink) {
        if (!first_b(l) || !label_listed(cs, l->label))
            continue;
        if (dag_found_value(*cs.dag, b, l, nullptr) != 65535 &&
            dag_label_value(*cs.dag, a, chain_a, l->label) == 65535)
            d += 1;
    }
    return uint16_t(std::min<uint32_t>(d, 65535));
}

// Returns 1 when x has no FS or its FS is ANY, and 0 for a non-structure FS or an element number
// outside 1..count. Otherwise element k's key chain is side A and the FS chain is side B of a lax
// distance with enough = 1. The test stops at the first charge and passes only at zero.
int gen_fs_check(const GenerationState& gs, int k, DHNODE* x)
{
    VALNODE* fs = nullptr;
    uint16_t t = x ? dag_label_value(*gs.dag, x, x->headlvn, sym_FS(), &fs) : 65535;
    if (t == 65535)
        return 1;
    if (t == VT_ATOM && val_atom(fs) == sym_ANY())
        return 1;
    if (t != VT_DAG || k < 1 || k > gs.transfer->sarpdag_element_count || !gs.transfer->sarpdag_elements)
        return 0;
    auto* sarp = static_cast<DHNODE*>(gs.transfer->Sarpdag);
    return dag_distance(*gs.chart, sarp, gs.transfer->sarpdag_elements[k]->key, x, val_chain(fs), false, 1) ==
                   0
               ? 1
               : 0;
}

// Takes a reading's FS features so that later fit tests need no reading. A null x gives NoSense, a
// missing or ANY FS gives FitsAll, a non-structure FS gives FitsNone, and otherwise the first
// value of each label is kept.
void sense_fit_take(DagStoreState& ds, DHNODE* x, SenseFit& out)
{
    out.features.clear();
    out.words.clear();
    out.kind = SenseFit::NoSense;
    if (!x)
        return;
    VALNODE* fs = nullptr;
    const uint16_t t = dag_label_value(ds, x, x->headlvn, sym_FS(), &fs);
    if (t == 65535 || (t == VT_ATOM && val_atom(fs) == sym_ANY())) {
        out.kind = SenseFit::FitsAll;
        return;
    }
    if (t != VT_DAG) {
        out.kind = SenseFit::FitsNone;
        return;
    }
    out.kind = SenseFit::Features;
    // Offsets rather than pointers are kept, because words may be reallocated while it grows.
    std::vector<size_t> at; // per feature: where its bytes start in words, or SIZE_MAX
    LVNODE* chain = val_chain(fs);
    FirstOfLabel first(chain);
    for (LVNODE* l = chain; l; l = l->lvlink) {
        VALNODE* v = nullptr;
        if (!first(l) || dag_found_value(ds, x, l, &v) == 65535)
            continue;
        SenseFit::Feature f{l->label, *v};
        size_t start = SIZE_MAX;
        // A string longer than 4 bytes is copied into words, rounded up to whole words: 10 bytes
        // take (10+3)/4 = 3.
        if (v->type == VT_STRING && v->length > 4) {
            start = out.words.size();
            out.words.resize(start + (size_t(v->length) + 3) / 4);
            std::memcpy(out.words.data() + start, val_string(v), size_t(v->length));
        } else if (v->type == VT_DAG || v->type == VT_EXPR || v->type == VT_LIST) {
            // same_type_match compares structured values by type only.
            f.value.word = 0; // only the type is compared
        } else if (v->type != VT_ATOM && v->type != VT_STRING && v->length > 1) {
            start = out.words.size();
            for (int i = 0; i < v->length; ++i)
                out.words.push_back(val_set_atom_at(v, i));
        }
        out.features.push_back(f);
        at.push_back(start);
    }
    // Pointers are set only after the last append, so no later growth can leave them dangling.
    for (size_t i = 0; i < at.size(); ++i)
        if (at[i] != SIZE_MAX)
            val_set_ptr(&out.features[i].value, out.words.data() + at[i]);
}

// Indexes element k's key chain for a single test. A caller testing many fits against one element
// can pass its own index to the overload.
int sense_fit_check(const GenerationState& gs, int k, const SenseFit& fit)
{
    if (fit.kind != SenseFit::Features)
        return fit.kind == SenseFit::FitsAll ? 1 : 0;
    if (k < 1 || k > gs.transfer->sarpdag_element_count || !gs.transfer->sarpdag_elements)
        return 0;
    return sense_fit_check(gs, k, fit, ChainIndex(gs.transfer->sarpdag_elements[k]->key));
}

// Applies the lax rules of gen_fs_check to the stored features. A label the element lacks fails
// unless it is in erongi, and any nonzero lax_cost fails.
int sense_fit_check(const GenerationState& gs, int k, const SenseFit& fit, const ChainIndex& element)
{
    if (fit.kind != SenseFit::Features)
        return fit.kind == SenseFit::FitsAll ? 1 : 0;
    if (k < 1 || k > gs.transfer->sarpdag_element_count || !gs.transfer->sarpdag_elements)
        return 0;
    const ChartState& cs = *gs.chart;
    auto* sarp = static_cast<DHNODE*>(gs.transfer->Sarpdag);
    for (const SenseFit::Feature& f : fit.features) {
        VALNODE* va = nullptr;
        if (dag_found_value(*cs.dag, sarp, element.find(f.label), &va) == 65535
                ? label_listed(cs, f.label) != 0
                : lax_cost(f.label, va, &f.value) != 0)
            return 0;
    }
    return 1;
}

namespace
{

// Walks element k's children through x's structure. It returns 0 when an element on the path has
// its bitpad bit set and x gives FORM a value there. Depth beyond kMaxPositions or an element
// number outside 1..count counts as free.
int conflict_free_at(const GenerationState& gs, DHNODE* x, LVNODE* chain, int run, int k, int depth)
{
    if (depth > kMaxPositions || k < 1 || k > gs.transfer->sarpdag_element_count)
        return 1;
    // Element k's bit is bit k-1 of the run that starts at `run`.
    if (bitpad_get(gs, run + k - 1) && dag_label_value(*gs.dag, x, chain, fixed_label(FL_FORM)) != 65535)
        return 0;
    for (DagLink* c = gs.transfer->sarpdag_elements[k]->children; c; c = c->next) {
        VALNODE* v = nullptr;
        uint16_t t = dag_label_value(*gs.dag, x, chain, c->label, &v);
        if (t == VT_DAG) {
            if (!conflict_free_at(gs, x, val_chain(v), run, c->index, depth + 1))
                return 0;
        } else if (t == VT_LIST) {
            for (CLNODE* m = val_list(v); m; m = m->cllink) {
                // Only list members carrying the child's index are followed.
                if (m->index != c->index)
                    continue;
                VALNODE* mv = dag_seen_value(*gs.dag, x, m->nxtupdptr);
                if (mv && mv->type == VT_DAG &&
                    !conflict_free_at(gs, x, val_chain(mv), run, c->index, depth + 1))
                    return 0;
            }
        }
    }
    return 1;
}

} // namespace

// Returns 0 for a null x or an FS that is not a structure. Otherwise the walk starts at element k
// with the FS chain.
int coverage_conflict_free(const GenerationState& gs, DHNODE* x, int run, int k)
{
    VALNODE* fs = nullptr;
    if (!x || dag_label_value(*gs.dag, x, x->headlvn, sym_FS(), &fs) != VT_DAG)
        return 0;
    return conflict_free_at(gs, x, val_chain(fs), run, k, 0);
}
