#include "engine/transfer/transfer.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/dag/dagtext.h"
#include "engine/chart/chart.h"
#include "engine/dag/expand.h"
#include "engine/dag/kopcopy.h"
#include "engine/dag/symbols.h"
#include "engine/rules/Func_tab.h"
#include "engine/dag/dagorder.h"
#include "engine/rules/interp.h"
#include "engine/rules/paths.h"
#include "engine/transfer/semmatch.h"
#include "engine/transfer/wordchoice.h"
#include "engine/base/failure.h"
#include "engine/base/messages.h"
#include "engine/base/settings.h"
#include "engine/base/wiring.h"
#include "engine/base/release_hooks.h"
#include "engine/store/dict.h"

TransferState::~TransferState()
{
    release_hooks_forget(this);
    dag_elements_free(sarpdag_elements, sarpdag_element_count);
}

TransferState* run_transfer()
{
    WiringContext* c = wiring().context;
    return c ? c->transfer : nullptr;
}

namespace
{

constexpr int kSweeps = 6;

// The rules state the expressions run in (ts.rules, which must be set).
RulesState& transfer_rules(TransferState& ts)
{
    return *ts.rules;
}

VALNODE* top_value(DagStoreState& ds, DHNODE* d, symbol_id label)
{
    if (!d || !label)
        return nullptr;
    LVNODE* l = lv_find(d->headlvn, label);
    return l ? dag_seen_value(ds, d, l->updptr) : nullptr;
}
std::string string_of(const VALNODE* v)
{
    return std::string(reinterpret_cast<const char*>(val_string(v)), size_t(v->length > 0 ? v->length : 0));
}
dictyp pair_type()
{
    return make_dictyp(run_settings().source_letter, run_settings().target_letter);
}

// The source word a word record id names (its key), read once while the dictionary stays the same.
// False when the id names none.
bool tform_name(TransferState& ts, symbol_id id, std::string& name)
{
    // Each distinct word of the run is one entry; past this many, start again.
    constexpr size_t kMostNames = 1 << 16;
    const uint64_t generation = dict_generation();
    if (ts.tform_names_dict != ts.dict || ts.tform_names_generation != generation ||
        ts.tform_names.size() >= kMostNames) {
        ts.tform_names.clear();
        ts.tform_names_dict = ts.dict;
        ts.tform_names_generation = generation;
    }
    auto [at, added] = ts.tform_names.try_emplace(id);
    if (added) {
        const char* n = symbol_name(*ts.dict, id);
        at->second = n ? n : "";
    }
    name = at->second;
    return !name.empty();
}

// The transfer entry that a TFORM value names, or null; `name` gets the source word.
DICTREC* tform_entry(TransferState& ts, const VALNODE* tf, std::string& name)
{
    if (tf->type == VT_ATOM) {
        if (!tform_name(ts, val_atom(tf), name))
            return nullptr;
        unsigned f = rid_file(val_atom(tf));
        int16_t level = int16_t(f == 1 ? 3 : f + 1);
        return ts.dict->hread_key(pair_type(), name.c_str(), level);
    }
    if (tf->type == VT_STRING) {
        name = string_of(tf);
        return ts.dict->hread_key(pair_type(), name.c_str(), LEVEL_CORE);
    }
    return nullptr;
}

void set_up_node(TransferState& ts, DHNODE* sarpdag, uint16_t i)
{
    TransferNode& n = ts.transfer_nodes[i];
    DHNODE* d = n.dag;
    if (!d)
        return;
    if (VALNODE* tf = top_value(*ts.dag, d, fixed_label(FL_TFORM))) {
        std::string name;
        DICTREC* rec = nullptr;
        if (tf->type == VT_ATOM || tf->type == VT_STRING) {
            rec = tform_entry(ts, tf, name);
            if (ts.hbias.on)
                hbias_add_source(ts.hbias, *ts.dict, name.c_str());
        }
        if (rec) {
            // The sense picks the entry's sense, so only a node with an entry asks for it.
            VALNODE* sv = top_value(*ts.dag, d, fixed_label(FL_SENSE));
            const symbol_id sense = sv && sv->type == VT_ATOM ? val_atom(sv) : sym_NOSENSE();
            symbol_id key = sense;
            n.entry_a = expand_entry(*ts.dag, *ts.dict, rec, 0, 1, key);
            if (choice_memo_active(ts)) {
                n.memo_key1 = rec->rid;
                n.memo_key2 = sense;
            }
        }
    }
    VALNODE* inf = top_value(*ts.dag, d, fixed_label(FL_IFORM));
    if (inf && inf->type == VT_STRING) {
        std::string name = string_of(inf);
        if (DICTREC* rec = ts.dict->hread_key(pair_type(), name.c_str(), LEVEL_CORE)) {
            symbol_id key = sym_NOSENSE();
            n.entry_b = expand_entry(*ts.dag, *ts.dict, rec, 1, 1, key);
        }
    }
    if (!n.entry_a && !n.entry_b)
        return;
    LVNODE* fs = lv_find(d->headlvn, sym_FS());
    if (!fs)
        return;
    int found = 0;
    UPDNODE* u = dag_get_value(*ts.dag, sarpdag, fs->updptr, found);
    VALNODE* v = found ? upd_value(u) : nullptr;
    if (!v || v->type != VT_DAG)
        return;
    n.element = uint16_t(dag_element_find(ts.sarpdag_elements, ts.sarpdag_element_count, val_chain(v)));
    n.position = u;
    if (n.entry_a)
        semantic_match_node(ts, d, n.entry_a, i, n.element);
    if (n.element) {
        uint16_t links = 0;
        for (DagLink* l = ts.sarpdag_elements[n.element]->parents; l; l = l->next)
            ++links;
        n.parents = links;
    }
}

int run_expression(TransferState& ts, VALNODE* holder, DAGREF* x0, uint16_t i, symbol_id label)
{
    TransferNode& n = ts.transfer_nodes[i];
    LVNODE* fs = lv_find(n.dag->headlvn, sym_FS());
    int found = 0;
    UPDNODE* u = fs ? dag_get_value(*ts.dag, n.dag, fs->updptr, found) : nullptr;
    DAGREF* x1 = dagref_new(*ts.dag, n.dag, found ? u : nullptr);
    ts.transfer_target_label = label;
    ts.transfer_memo_key1 = n.memo_key1;
    ts.transfer_memo_key2 = n.memo_key2;
    ts.transfer_node_index = i;
    uintptr_t result = 0;
    RulesState& rs = transfer_rules(ts);
    rs.descent_mode = 1;
    int kind = FERun(rs, &result, holder, x0, x1);
    ts.transfer_memo_key1 = ts.transfer_memo_key2 = 0;
    return kind;
}

// True when an expression is one call of word choice on the first context's own place with a
// label: nothing else in it can write or keep state, so word choice's own account of what it did
// is the whole story. Asked after the expression ran, when its code is decoded already.
bool only_word_choice(const RulesState& rs, VALNODE* holder)
{
    uint16_t status = 0;
    ExprNode* e = FETrans(rs, holder, status);
    VALNODE* call_holder = nullptr;
    if (e && e->type == NT_CALL) {
        call_holder = reinterpret_cast<VALNODE*>(e->value);
    } else if (e && e->type == NT_BOOLEAN) {
        // A condition made of the one call.
        const auto* b = reinterpret_cast<const BoolNode*>(e->value);
        if (b && (b->kind == 1 || b->kind == 2) && !b->on_true && !b->on_false)
            call_holder = reinterpret_cast<VALNODE*>(b->operand);
    }
    FunctionCall* call = call_holder ? GetFuncs(rs, call_holder, status) : nullptr;
    if (!call || call->function < 0 || call->function >= FUNC_TAB_SLOTS ||
        builtin_table[call->function].function != word_choice)
        return false;
    const ArgNode* place = call->first;
    const ArgNode* label = place ? place->next : nullptr;
    if (!label || label->next || !place->expr || !label->expr || label->expr->type != NT_VALUE)
        return false;
    // A path with labels may make the features it names.
    const ExprNode* p = place->expr;
    const auto* path = p->type == NT_PATH ? reinterpret_cast<const PathSpec*>(p->value) : nullptr;
    return path && path->form == 1 && path->kind == 1;
}

// True when two version nodes are members of one ring (one place of a DAG).
bool same_place(UPDNODE* a, UPDNODE* b)
{
    if (!a || !b)
        return false;
    UPDNODE* u = a;
    for (int hop = 0; hop < 65536; ++hop) {
        if (u == b)
            return true;
        u = u->updlink;
        if (!u || u == a)
            return false;
    }
    return false;
}

// True when no two of the rings are one place.
bool apart(const std::vector<UPDNODE*>& rings)
{
    for (size_t i = 0; i < rings.size(); ++i)
        for (size_t j = i + 1; j < rings.size(); ++j)
            if (same_place(rings[i], rings[j]))
                return false;
    return true;
}

// Word choice's flags, which carry from one expression to the next.
struct ChoiceFlags {
    uint16_t writes_allowed, apply, form_fixed, form_number;
    explicit ChoiceFlags(const TransferState& ts)
        : writes_allowed(ts.choice_writes_allowed), apply(ts.choice_apply), form_fixed(ts.choice_form_fixed),
          form_number(ts.choice_form_number)
    {
    }
    bool operator==(const ChoiceFlags&) const = default;
};

// The built-ins act on the run's transfer structure (the wiring's context): while one structure's
// expressions run, the run's is that one, whichever structure it was before.
class LentToBuiltins
{
  public:
    explicit LentToBuiltins(TransferState& ts) : run_(wiring().context)
    {
        if (run_) {
            outer_ = run_->transfer;
            run_->transfer = &ts;
        }
    }
    ~LentToBuiltins()
    {
        if (run_)
            run_->transfer = outer_;
    }
    LentToBuiltins(const LentToBuiltins&) = delete;
    LentToBuiltins& operator=(const LentToBuiltins&) = delete;

  private:
    WiringContext* run_;
    TransferState* outer_ = nullptr;
};

void sweeps(TransferState& ts, DHNODE* sarpdag)
{
    LentToBuiltins lent(ts);
    DAGREF* x0 = dagref_new(*ts.dag, sarpdag, nullptr);
    ts.transfer_running = 1;
    transfer_rules(ts).condition_in_transfer = 1;
    const symbol_id fire = fixed_label(FL_FIRE), wort = fixed_label(FL_WORT);
    // The nodes that stand at each element, in table order: an element's pass visits only its
    // own. Nodes move only through the call-backs below, which count it: after a step in which
    // some moved, they are grouped again and the pass goes on from the next node in the table.
    std::vector<uint16_t> grouped;
    std::vector<uint32_t> first; // element e's nodes: grouped[first[e]] up to grouped[first[e + 1]]
    uint32_t grouped_at = 0;     // the count of moves the groups were taken at
    auto regroup = [&]() {
        grouped_at = ts.transfer_nodes_moved;
        size_t elements = size_t(ts.sarpdag_element_count) + 1;
        for (const TransferNode& n : ts.transfer_nodes)
            if (n.position && n.element >= elements)
                elements = size_t(n.element) + 1;
        first.assign(elements + 1, 0);
        for (const TransferNode& n : ts.transfer_nodes)
            if (n.position)
                ++first[n.element];
        for (size_t e = 1; e <= elements; ++e)
            first[e] += first[e - 1];
        // Filled from the back, so each group ends up in table order and first[e] at its start.
        grouped.resize(first[elements]);
        for (size_t i = ts.transfer_nodes.size(); i-- > 0;)
            if (ts.transfer_nodes[i].position)
                grouped[--first[ts.transfer_nodes[i].element]] = uint16_t(i);
    };
    // The range of grouped that holds element el's nodes (empty past the last element).
    auto group = [&](int el) {
        size_t e = size_t(el);
        return e + 1 < first.size() ? std::pair(first[e], first[e + 1]) : std::pair(0u, 0u);
    };
    regroup();
    RulesState& rs = transfer_rules(ts);
    std::vector<UPDNODE*> rings; // where the sweep's words went
    rings.reserve(ts.transfer_nodes.size());
    for (int sweep = 0; sweep < kSweeps; ++sweep) {
        if (ts.sarpdag_element_count < 2)
            continue;
        // A sweep that changed nothing would be repeated exactly by every sweep after it. So would
        // one whose expressions only chose words from transfer entries, each for a place of its
        // own (none saw another's word) while the sense filter was idle: the next would choose
        // and put the same words again, changing nothing.
        const ChoiceFlags flags_before(ts);
        bool changed = false;
        bool chosen_again = semantic_clash_count(ts.semantic) == 0;
        rings.clear();
        for (int el = ts.sarpdag_element_count; el >= 2; --el)
            for (int sub = 0; sub < 2 && group(el).first < group(el).second; ++sub)
                for (uint32_t k = group(el).first; k < group(el).second;) {
                    const uint16_t i = grouped[k++];
                    TransferNode& n = ts.transfer_nodes[i];
                    x0->dag = sarpdag;
                    x0->upd = n.position;
                    ts.transfer_owner = sub == 0 ? n.entry_b : n.entry_a;
                    VALNODE* h = top_value(*ts.dag, ts.transfer_owner, fire);
                    symbol_id into = wort;
                    if (!(h && h->type == VT_EXPR)) {
                        h = sub == 1 ? top_value(*ts.dag, n.dag, pair_label) : nullptr;
                        into = target_label;
                    }
                    if (!h || h->type != VT_EXPR)
                        continue;
                    if (auto watch = wiring().transfer_step)
                        watch(sweep, el, sub, int(i));
                    const uint32_t effects = ts.choice_effects, new_words = ts.choice_new_words,
                                   places = ts.choice_places;
                    const int kind = run_expression(ts, h, x0, i, into);
                    const bool plain = kind != RK_FAIL && ts.choice_effects == effects &&
                                       ts.transfer_nodes_moved == grouped_at && only_word_choice(rs, h);
                    changed = changed || !plain || ts.choice_new_words != new_words;
                    chosen_again = chosen_again && plain && into == wort && ts.choice_places == places + 1;
                    if (chosen_again)
                        rings.push_back(ts.choice_ring);
                    if (ts.transfer_nodes_moved == grouped_at)
                        continue;
                    regroup();
                    auto [from, to] = group(el);
                    k = uint32_t(std::upper_bound(grouped.begin() + from, grouped.begin() + to, i) -
                                 grouped.begin());
                }
        if ((!changed || (chosen_again && apart(rings))) && ChoiceFlags(ts) == flags_before)
            break;
    }
    ts.transfer_running = 0;
    transfer_rules(ts).condition_in_transfer = 0;
    ts.transfer_owner = nullptr;
    ts.transfer_target_label = 0;
}

void release_transfer(TransferState& ts)
{
    dag_elements_free(ts.sarpdag_elements, ts.sarpdag_element_count);
    semantic_free(ts.semantic);
    ts.transfer_nodes.clear();
    hbias_free(ts.hbias);
}

} // namespace

// A deleted structure loses one of its uses; with none left, its nodes get no place to run in.
void transfer_structure_deleted(TransferState& ts, LVNODE* chain)
{
    if (!ts.transfer_running)
        return;
    for (TransferNode& n : ts.transfer_nodes)
        if (n.element && ts.sarpdag_elements[n.element]->key == chain && n.parents && --n.parents == 0) {
            n.position = nullptr;
            ++ts.transfer_nodes_moved;
        }
}

namespace
{

// Where a node stands in the target structure when seen through the version ring `ring`: the
// visible version, and the element whose key is the structure there (none for another value).
// Only right after ordering: a structure's key changes with every feature added to it.
void place_node(TransferState& ts, TransferNode& n, DHNODE* sarpdag, UPDNODE* ring)
{
    n.element = 0;
    n.parents = 0;
    n.position = nullptr;
    int found = 0;
    UPDNODE* u = ring ? dag_get_value(*ts.dag, sarpdag, ring, found) : nullptr;
    VALNODE* v = found ? upd_value(u) : nullptr;
    if (!v || v->type != VT_DAG)
        return;
    n.position = u;
    n.element = uint16_t(dag_element_find(ts.sarpdag_elements, ts.sarpdag_element_count, val_chain(v)));
    if (n.element)
        for (DagLink* l = ts.sarpdag_elements[n.element]->parents; l; l = l->next)
            ++n.parents;
}

} // namespace

// A built-in moved a value: the nodes kept at its old place follow it.
void transfer_position_moved(TransferState& ts, UPDNODE* from, UPDNODE* to)
{
    if (!ts.transfer_running || !from || from == to)
        return;
    // The structure itself is unchanged, so the node keeps its element.
    int found = 0;
    UPDNODE* visible = to ? dag_get_value(*ts.dag, static_cast<DHNODE*>(ts.Sarpdag), to, found) : nullptr;
    for (TransferNode& n : ts.transfer_nodes)
        if (n.position && same_place(from, n.position)) {
            n.position = found ? visible : to;
            ++ts.transfer_nodes_moved;
        }
}

// A built-in changed the structure's shape: order it again and find every node's element anew.
bool transfer_elements_rebuild(TransferState& ts)
{
    if (!ts.transfer_running)
        return true;
    auto* sarpdag = static_cast<DHNODE*>(ts.Sarpdag);
    ++ts.transfer_nodes_moved;
    dag_elements_free(ts.sarpdag_elements, ts.sarpdag_element_count);
    bool ordered = order_dag_elements(*ts.dag, sarpdag, ts.sarpdag_elements, ts.sarpdag_element_count) != 0;
    for (TransferNode& n : ts.transfer_nodes) {
        if (!n.position)
            continue;
        if (ordered)
            place_node(ts, n, sarpdag, n.position);
        else
            n.element = n.parents = 0, n.position = nullptr;
    }
    return ordered;
}

namespace
{

// A sentence abandoned inside a transfer leaves its state behind; the arena's release ends it.
void abandon_transfer(void* context)
{
    TransferState& ts = *static_cast<TransferState*>(context);
    if (!ts.transfer_running && ts.transfer_nodes.empty() && !ts.sarpdag_elements)
        return;
    ts.transfer_running = 0;
    transfer_rules(ts).condition_in_transfer = 0;
    ts.transfer_owner = nullptr;
    ts.transfer_target_label = 0;
    ts.transfer_memo_key1 = ts.transfer_memo_key2 = 0;
    release_transfer(ts);
}

} // namespace

uint16_t transfer_tree(TransferState& ts, DHNODE* const* nodes, int count)
{
    if (!nodes || count < 1 || !nodes[count - 1])
        return 0;
    DHNODE* sarpdag = nodes[count - 1];
    ts.Sarpdag = sarpdag;
    release_hook_register(ReleaseStep::FrehpsAlways, abandon_transfer, &ts);
    if (!order_dag_elements(*ts.dag, sarpdag, ts.sarpdag_elements, ts.sarpdag_element_count))
        return 0;
    ts.transfer_nodes.assign(size_t(count), TransferNode{});
    for (int i = 0; i < count; ++i)
        ts.transfer_nodes[size_t(i)].dag = nodes[i];
    hbias_start(ts.hbias, *ts.dict);
    for (int i = 0; i < count; ++i)
        set_up_node(ts, sarpdag, uint16_t(i));
    if (ts.hbias.on)
        hbias_squash(ts.hbias);
    semantic_resolve(ts);
    sweeps(ts, sarpdag);
    release_transfer(ts);
    if (debug_level_at(3))
        write_output_line(
            ("\nTarget structure:\n" + dag_to_text(*ts.dag, sarpdag, dictionary_names(*ts.dict)) + "\n")
                .c_str());
    return 1;
}

bool chart_parse_tree(const ChartState& cs, int edge, std::vector<DHNODE*>& out)
{
    if (edge <= 0 || edge > UINT16_MAX || !cedge(cs, uint16_t(edge)))
        return false;
    std::vector<uint16_t> post;
    traverse(cs, uint16_t(edge), 0, &post);
    for (uint16_t e : post) {
        if (!e)
            break;
        complete_edge* c = cedge(cs, e);
        out.push_back(c ? c->dag : nullptr);
    }
    return true;
}

uint16_t build_sarpdag(TransferState& ts, int edge)
{
    std::vector<DHNODE*> tree;
    if (!wiring().parse_tree(edge, tree) || tree.empty()) {
        dbg_printf("build_sarpdag: the parse tree listing returned nothing");
        return 0;
    }
    return transfer_tree(ts, tree.data(), int(tree.size()));
}

bool sarpdag_copy(TransferState& ts)
{
    auto* d = static_cast<DHNODE*>(ts.Sarpdag);
    if (d)
        ts.Sarpdag = kop_copy_dag(*ts.dag, d); // null: the arena DAG would not outlive the clean-up
    return !(d && kop_copy_too_large());
}

int sarpdag_order(TransferState& ts)
{
    dag_elements_free(ts.sarpdag_elements, ts.sarpdag_element_count);
    auto* d = static_cast<DHNODE*>(ts.Sarpdag);
    if (!d || !order_dag_elements(*ts.dag, d, ts.sarpdag_elements, ts.sarpdag_element_count))
        return -1;
    // Elements and links live in the arena: the array goes with it at the latest.
    release_hook_register(ReleaseStep::FrehpsAlways, abandon_transfer, &ts);
    return ts.sarpdag_element_count;
}

void sarpdag_elements_release(TransferState& ts)
{
    dag_elements_free(ts.sarpdag_elements, ts.sarpdag_element_count);
}

uint16_t sarpdag_load_stored(TransferState& ts)
{
    DICTREC* r = ts.dict->hread_key(make_dictyp(run_settings().target_letter, 'X'),
                                    run_settings().input_name.c_str(), 1);
    symbol_id key = sym_NOSENSE();
    ts.Sarpdag = r ? expand_entry(*ts.dag, *ts.dict, r, 1, 0, key) : nullptr;
    return ts.Sarpdag && sarpdag_order(ts) >= 0 ? 1 : 0;
}

uint16_t expr_test(RulesState& rs, DAGREF* a, DAGREF* b, VALNODE* expression)
{
    if (!expression)
        return 0;
    uintptr_t result = 0;
    if (FERun(rs, &result, expression, a, b) == RK_FAIL)
        return 0;
    return uint16_t(result & 0xFFFF);
}

// ---- installation -----------------------------------------------------------------------------

void transfer_install()
{
    builtin_install(builtin_slot("word_choice"), word_choice);
    builtin_install(builtin_slot("set_choice_number"), set_choice_number);
    builtin_install(builtin_slot("clear_choice_flag"), clear_choice_flag);
    builtin_install(builtin_slot("rechoose_word"), rechoose_word);
}
