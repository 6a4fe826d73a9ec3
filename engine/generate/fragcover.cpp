// Covering a sentence without a complete parse by fragments: one TILT edge over the whole
// sentence whose FS lists the fragments' FS values in sentence order.
#include "engine/chart/tables.h"
#include "engine/dag/symbols.h"
#include "engine/dag/unify.h"
#include "engine/generate/generate.h"

uint16_t fragment_result_edge(int n, DAGREF*& fs)
{
    uint16_t i = incomplete_edge_new();
    incomplete_edge* ie = iedge(i);
    ie->first = 1;
    ie->last = int16_t(n);
    symbol_id tilt = fixed_label(FL_TILT);
    DHNODE* dag = dag_new_with_label(fixed_label(FL_CAT), tilt);
    dag_add_label(dag, sym_FS(), sym_OPT(), 1);
    uint16_t c = complete_edge_new(tilt, dag, 1, n, i);
    LVNODE* l = lv_find(dag->headlvn, sym_FS());
    fs = dagref_new(dag, l->updptr);
    return c;
}

uint16_t fragment_append_fs(DAGREF* result_fs, DAGREF* fragment_fs)
{
    DHNODE* dag = result_fs->dag;
    VALNODE* fragment_value = dag_seen_value(fragment_fs->dag, fragment_fs->upd);
    if (!fragment_value)
        return 1;
    update_bump(1);
    dag_touch(dag);
    CLNODE* member = dag_alloc_clnode(true);
    member->nxtupdptr->valptr = fragment_value;
    VALNODE* list = dag_seen_value(dag, result_fs->upd);
    if (list && list->type == VT_LIST && val_list(list)) {
        CLNODE* last = val_list(list);
        while (last->cllink)
            last = last->cllink;
        member->index = uint16_t(last->index + 1);
        last->cllink = member;
        ++list->length;
    } else {
        member->index = 1;
        VALNODE* v = valnode_make(VT_LIST, 1, 0);
        val_set_ptr(v, member);
        dag_add_value(dag, result_fs->upd, v, true);
    }
    merge_update_lists(dag, fragment_fs->dag, UNIFY_LAX, 0, 1);
    return 1;
}

int fragment_attach(uint16_t result, DAGREF* result_fs, uint16_t f)
{
    complete_edge* c = cedge(f);
    if (!c || !c->dag)
        return 0;
    LVNODE* fs = lv_find(c->dag->headlvn, sym_FS());
    if (!fs || !dag_subdag(c->dag, fs->updptr))
        return 0;
    PASTE(f, result, SIDE_RIGHT);
    fragment_append_fs(result_fs, dagref_new(c->dag, fs->updptr));
    return 1;
}

std::vector<uint16_t> edges_beginning_at(int p)
{
    std::vector<uint16_t> out;
    for (uint16_t e : edges_at(p, SIDE_LEFT, 0)) {
        if (!e)
            break;
        const complete_edge* c = cedge(e);
        // A rule whose body failed left a marked edge that stands for nothing.
        if (c && c->score != EDGE_FAILED && c->first == p)
            out.push_back(e);
    }
    return out;
}

uint16_t fragment_greedy()
{
    const int n = chart_state().chart_words;
    DAGREF* fs = nullptr;
    uint16_t result = fragment_result_edge(n, fs);
    int p = 1;
    while (p <= n) {
        uint16_t best = 0;
        for (uint16_t e : edges_beginning_at(p)) {
            if (e == result)
                continue;
            const complete_edge* c = cedge(e);
            const complete_edge* b = best ? cedge(best) : nullptr;
            int len = c->last - c->first + 1;
            int blen = b ? b->last - b->first + 1 : 0;
            if (!b || len > blen ||
                (len == blen && (c->score > b->score || (c->score == b->score && e > best))))
                best = e;
        }
        if (!best) {
            ++p;
            continue;
        }
        fragment_attach(result, fs, best);
        p = cedge(best)->last + 1;
    }
    return result;
}
