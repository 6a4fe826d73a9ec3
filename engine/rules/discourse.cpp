// The discourse memory: a few features carried from one sentence to the next. Two blocks take
// turns, one filling with the current sentence's values while the other holds the previous
// sentence's. The blocks outlive the sentence arena; each use gets an arena head that sees their
// nodes (all stamped with number 1).
#include <cstring>
#include <memory>
#include <vector>

#include "engine/dag/goodulst.h"
#include "engine/dag/symbols.h"
#include "engine/dag/unify.h"
#include "engine/rules/Func_tab.h"
#include "engine/rules/builtins.h"
#include "engine/rules/interp.h"
#include "engine/rules/paths.h"
#include "engine/base/failure.h"
#include "engine/base/release_hooks.h"
#include "engine/base/settings.h"

namespace
{

constexpr int kBlockBytes = 4000;

// One block: the template {FS: [label: DELETE ...]} and the bytes of stored values. Space is
// charged by the nodes' nominal sizes so that the block's limit is the same on every platform.
struct Block {
    LVNODE fs{};
    UPDNODE fs_upd{};
    VALNODE fs_val{};
    std::vector<LVNODE> lv;
    std::vector<UPDNODE> upd;
    std::vector<VALNODE> val;
    std::vector<std::unique_ptr<uint8_t[]>> bytes;
    int used = 0;
    int template_used = 0;
};

} // namespace

// Nodes of a block point at each other: the memory stays where it was made.
struct DiscourseMemory {
    std::vector<symbol_id> labels;
    Block disks[2];
    int current = 0;         // index of the block that receives this sentence's values
    bool have_store = false; // the current store may be written
    bool have_previous = false;
    bool stored = false; // something was stored in this sentence
};

namespace
{

void charge(Block& b, int n)
{
    n = (n + 1) & ~1;
    if (b.used + n >= kBlockBytes)
        fatal_exit("More than 4000 bytes needed for disk1 or disk2!");
    b.used += n;
}

void ring_of_one(UPDNODE& u, void* value)
{
    u.updnum = 1;
    u.flags = 0;
    u.valptr = value;
    u.updlink = &u;
}

void build_template(Block& b, const std::vector<symbol_id>& labels)
{
    size_t n = labels.size();
    b.lv.assign(n, LVNODE{});
    b.upd.assign(n, UPDNODE{});
    b.val.assign(n, VALNODE{});
    b.bytes.clear();
    b.used = 0;
    charge(b, NOMINAL_DHNODE + NOMINAL_LVNODE + NOMINAL_UPDNODE + NOMINAL_VALNODE);
    for (size_t i = 0; i < n; ++i) {
        charge(b, NOMINAL_LVNODE + NOMINAL_UPDNODE + NOMINAL_VALNODE);
        b.val[i] = VALNODE{VT_ATOM, 1, sym_DELETE()};
        ring_of_one(b.upd[i], &b.val[i]);
        b.lv[i].label = labels[i];
        b.lv[i].updptr = &b.upd[i];
        b.lv[i].lvlink = i + 1 < n ? &b.lv[i + 1] : nullptr;
    }
    b.fs_val = VALNODE{VT_DAG, int16_t(n), 0};
    val_set_ptr(&b.fs_val, n ? &b.lv[0] : nullptr);
    ring_of_one(b.fs_upd, &b.fs_val);
    b.fs.label = sym_FS();
    b.fs.updptr = &b.fs_upd;
    b.fs.lvlink = nullptr;
    b.template_used = b.used;
}

// Back to the template: every label DELETE again, the stored bytes given back.
void restore(Block& b)
{
    for (size_t i = 0; i < b.val.size(); ++i)
        b.val[i] = VALNODE{VT_ATOM, 1, sym_DELETE()};
    b.bytes.clear();
    b.used = b.template_used;
}

void free_memory(void* rules)
{
    free_disk_buffers(*static_cast<RulesState*>(rules));
}

DiscourseMemory& discourse_set_up(RulesState& rs)
{
    DagStoreState& ds = rules_dag(rs);
    if (rs.discourse)
        return *rs.discourse;
    rs.discourse.reset(new DiscourseMemory);
    DiscourseMemory& m = *rs.discourse;
    release_hook_register(ReleaseStep::EndDiscourseMemory, free_memory, &rs);
    DHNODE* table = control_labels_dag();
    LVNODE* l = table ? lv_find(table->headlvn, fixed_label(FL_DISCOURSE)) : nullptr;
    VALNODE* v = l ? dag_seen_value(ds, table, l->updptr) : nullptr;
    if (!v)
        return m; // no discourse labels: the memory stays empty
    if (v->type == VT_ATOM)
        m.labels.push_back(val_atom(v));
    else if (is_set_type(v->type))
        for (int i = 0; i < v->length; ++i)
            m.labels.push_back(val_set_atom_at(v, i));
    for (Block& b : m.disks)
        build_template(b, m.labels);
    m.have_store = true;
    return m;
}

// A sentence-arena head that sees a block (number 1), and the place of its FS structure.
DAGREF* block_ref(DagStoreState& ds, Block& b)
{
    DHNODE* d = dag_alloc_dhnode(ds);
    d->updnos = goodulst_set(ds, 65535, 1, 0, 0);
    goodulst_get(ds, d->updnos)[0] = 1;
    d->count = 1;
    d->headlvn = &b.fs;
    return dagref_new(ds, d, &b.fs_upd);
}

// Copies a value into the block's node in place; false for a kind the memory does not keep.
bool copy_in(Block& b, VALNODE& into, const VALNODE* v)
{
    if (v->type == VT_ATOM) {
        into = *v;
        return true;
    }
    if (v->type == VT_STRING || is_set_type(v->type)) {
        size_t n = v->type == VT_STRING ? size_t(v->length) : size_t(v->length) * 4;
        bool inline_value = v->type == VT_STRING ? v->length <= 4 : v->length <= 1;
        into.type = v->type;
        into.length = v->length;
        if (inline_value) {
            into.word = v->word;
            return true;
        }
        charge(b, int(n));
        b.bytes.emplace_back(new uint8_t[n]);
        std::memcpy(b.bytes.back().get(), val_ptr<const uint8_t>(v), n);
        val_set_ptr(&into, b.bytes.back().get());
        return true;
    }
    return false;
}

int boolean(uintptr_t* result, bool v)
{
    *result = v ? 1 : 0;
    return RK_BOOLEAN;
}

int store_discourse(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    DagStoreState& ds = rules_dag(rs);
    if (run_settings().generation_mode)
        return boolean(result, true);
    DiscourseMemory& m = discourse_set_up(rs);
    DAGREF* s = arg_structure(GetArg(rs, 1, call));
    if (!m.have_store || m.labels.empty() || !s)
        return boolean(result, false);
    Block& b = m.disks[m.current];
    bool any = false;
    for (size_t i = 0; i < m.labels.size(); ++i) {
        VALNODE* v = feature_value(ds, s, structure_feature(ds, s, m.labels[i]));
        if (v && copy_in(b, b.val[i], v))
            any = true;
    }
    m.stored = any;
    return boolean(result, any);
}

int forget_discourse(RulesState& rs, uintptr_t* result, FunctionCall*, DAGREF*, DAGREF*)
{
    if (run_settings().generation_mode)
        return boolean(result, true);
    if (!rs.discourse)
        return boolean(result, true); // nothing stored, nothing previous
    DiscourseMemory& m = *rs.discourse;
    if (!m.stored)
        m.have_previous = false;
    else
        m.have_store = false;
    return boolean(result, true);
}

int discourse_subsumes(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    DagStoreState& ds = rules_dag(rs);
    if (run_settings().generation_mode)
        return boolean(result, true);
    ArgNode* a = GetArg(rs, 1, call);
    ArgNode* b = NextArg(rs, a);
    DAGREF* x = arg_structure(a);
    DAGREF* y = arg_structure(b);
    if ((x != nullptr) == (y != nullptr))
        return boolean(result, false);
    DiscourseMemory* m = rs.discourse.get();
    if (!m || !m->have_previous)
        return boolean(result, x != nullptr);
    DAGREF* prev = block_ref(ds, m->disks[1 - m->current]);
    uint16_t saved = rs.descent_mode;
    rs.descent_mode = 0;
    int r = x ? dag_compare(rs, x, prev, 7, 0) : dag_compare(rs, prev, y, 7, 0);
    rs.descent_mode = saved;
    return boolean(result, r);
}

int discourse_unifies(RulesState& rs, uintptr_t* result, FunctionCall* call, DAGREF*, DAGREF*)
{
    DagStoreState& ds = rules_dag(rs);
    DiscourseMemory* m = rs.discourse.get();
    if (run_settings().generation_mode || !m || !m->have_previous)
        return boolean(result, true);
    DAGREF* s = arg_structure(GetArg(rs, 1, call));
    if (!s)
        return boolean(result, false);
    uint16_t saved = rs.descent_mode;
    rs.descent_mode = 0;
    int r = dag_compare(rs, s, block_ref(ds, m->disks[1 - m->current]), 4, 0);
    rs.descent_mode = saved;
    return boolean(result, r);
}

} // namespace

void DiscourseMemoryFree::operator()(DiscourseMemory* m) const
{
    delete m;
}

void discourse_turn_over(RulesState& rs)
{
    DiscourseMemory* m = rs.discourse.get();
    if (!m || !m->stored || m->labels.empty())
        return;
    m->stored = false;
    restore(m->disks[1 - m->current]);
    m->have_previous = true;
    m->current = 1 - m->current;
    m->have_store = true;
}

void free_disk_buffers(RulesState& rs)
{
    rs.discourse.reset();
}

void builtins_install_discourse()
{
    builtin_install(builtin_slot("store_discourse"), store_discourse);
    builtin_install(builtin_slot("forget_discourse"), forget_discourse);
    builtin_install(builtin_slot("discourse_subsumes"), discourse_subsumes);
    builtin_install(builtin_slot("discourse_unifies"), discourse_unifies);
}
