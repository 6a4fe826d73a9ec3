// The expression decoder: a recursive descent over a cursor bounded by the holder's bytes.
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "engine/base/byte_cursor.h"
#include "engine/dag/expand.h"
#include "engine/dag/unify.h"
#include "engine/rules/expr.h"
#include "engine/dag/kept.h"
#include "engine/memory/memprims.h"
#include "engine/rules/rules_state.h"

namespace
{

// Nesting beyond this is refused: malformed or hostile code must not exhaust the stack.
constexpr int kMaxDepth = 200;

// The depth of nested values counts with the position.
struct Cursor : ByteCursor {
    int depth = 0;
    // Stored values are decoded from this state's dictionary.
    const RulesState* rs = nullptr;
    // Set while a call's argument list is read: extended paths there search.
    bool arguments = false;
};

struct Depth {
    Cursor& c;
    bool ok;
    explicit Depth(Cursor& cur) : c(cur), ok(++cur.depth <= kMaxDepth) {}
    ~Depth() { --c.depth; }
};

// What a kept holder's word points at.
struct KeptTree {
    const uint8_t* code;
    int16_t length;
    int16_t state;  // 0 while undecoded, else HOLDER_DECODED_EXPR or HOLDER_DECODED_CALL
    uint64_t epoch; // kept::epoch() when its arguments were last reset
    void* root;     // ExprNode* or FunctionCall*
    // A call with an argument that keeps a value of the sentence arena from one evaluation to the
    // next (a stored value): reset in each sentence. Every other argument is evaluated afresh at
    // every call or lives in the code.
    bool sentence_args;
};

// The kept tree being decoded; null while decoding into the sentence arena.
KeptTree* building = nullptr;

template <class T> T* node(DagStoreState& ds)
{
    return building ? kept::make<T>() : arena_new<T>(ds.arena);
}
void* code_bytes(DagStoreState& ds, size_t n)
{
    return building ? kept::alloc(n ? n : 1, 8) : dag_alloc_bytes(ds, n);
}

bool decode_expr(Cursor& c, int32_t type, bool inline_ok, ExprNode*& out);

// A value comparison; a kept one starts a cache line of its own, so that running the test reads
// that line alone.
ValueCompare* value_compare_node(DagStoreState& ds)
{
    if (!building)
        return node<ValueCompare>(ds);
    constexpr uintptr_t kLine = 64;
    auto at = reinterpret_cast<uintptr_t>(kept::alloc(sizeof(ValueCompare) + kLine - 16, 16));
    return reinterpret_cast<ValueCompare*>((at + kLine - 1) & ~(kLine - 1));
}
bool decode_bool(Cursor& c, BoolNode* n);

// A call's bytes (u16 L, L bytes) copied into a holder {3, L + 3, [3, L, bytes]}.
bool decode_call_holder(DagStoreState& ds, Cursor& c, VALNODE*& out)
{
    const uint8_t* start = c.p;
    uint16_t len;
    if (!c.u16(len) || !c.has(len) || len + 3 > INT16_MAX)
        return false;
    auto* code = static_cast<uint8_t*>(code_bytes(ds, len + 3u));
    code[0] = 3;
    std::memcpy(code + 1, start, len + 2u);
    c.p += len;
    if (building) {
        out = expr_holder_kept(code, len + 3u);
        return true;
    }
    out = valnode_make(ds, VT_EXPR, static_cast<int16_t>(len + 3), 0);
    val_set_ptr(out, code);
    return true;
}

// A stored value: decoded into the one label (id 0) of a DAG of its own. Its nodes, head
// included, are the expression's own, not a rule's changes: a value decoded while a rule body
// writes must not be renumbered when the body's changes are folded, or the next run of the body
// no longer sees it. pos: where the value's code ends.
bool decode_stored(const RulesState& rs, ValueNode* vn, const uint8_t* start, const uint8_t* end,
                   const uint8_t*& pos)
{
    DagStoreState& ds = rules_dag(rs);
    bool recording = ds.update_record_heads;
    ds.update_record_heads = false;
    DHNODE* dag = dhnode_new(ds, 0);
    LVNODE* holder = dag_alloc_lvnode(ds, false);
    dag->headlvn = holder;
    DagTags tags;
    pos = start;
    uint16_t r = decode_value(ds, rules_dictionary(rs), dag, holder, tags, pos, end);
    ds.update_record_heads = recording;
    if (r != 1 || !holder->updptr)
        return false;
    tags.resolve(ds);
    int found = 0;
    UPDNODE* seen = dag_get_value(ds, dag, holder->updptr, found);
    vn->value = reinterpret_cast<uintptr_t>(dagref_new(ds, dag, found ? seen : holder->updptr));
    vn->stored = 1;
    return true;
}

bool decode_value_code(Cursor& c, bool inline_ok, ValueNode*& out)
{
    DagStoreState& ds = rules_dag(*c.rs);
    const uint8_t* start = c.p;
    uint8_t v;
    if (!c.u8(v))
        return false;
    if (!((v >= 2 && v <= 11) || v == 13 || v == 14))
        return false;
    ValueNode* vn = node<ValueNode>(ds);
    vn->type = v;
    if (inline_ok && value_code_inline_number(v)) {
        uint32_t x;
        if (!c.u32(x))
            return false;
        vn->value = x;
    } else if (inline_ok && value_code_inline_string(v)) {
        uint16_t n;
        if (!c.u16(n) || !c.has(n))
            return false;
        auto* s = static_cast<char*>(code_bytes(ds, n + 1u));
        std::memcpy(s, c.p, n);
        c.p += n;
        vn->value = reinterpret_cast<uintptr_t>(s);
    } else {
        const uint8_t* pos;
        if (!decode_stored(*c.rs, vn, start, c.end, pos))
            return false;
        c.p = pos;
        if (building) {
            vn->kept = kept::make<StoredCode>();
            *vn->kept = StoredCode{start, c.end, kept::epoch()};
        }
    }
    out = vn;
    return true;
}

bool decode_labels(Cursor& c, bool extended, uint16_t upward, LabelItem*& out)
{
    DagStoreState& ds = rules_dag(*c.rs);
    Depth d(c);
    if (!d.ok)
        return false;
    out = nullptr;
    LabelItem** tail = &out;
    int32_t connector;
    if (!c.s8(connector) || connector == 0)
        return false; // a list needs an item
    while (connector != 0) {
        if (!extended && connector > 1)
            return false;
        int32_t kind;
        if (!c.s8(kind))
            return false;
        if (kind == LI_UP || kind == LI_DOWN) {
            if (kind == LI_UP && !extended)
                return false;
            upward = kind == LI_UP ? 1 : 0;
            if (!c.s8(connector))
                return false;
            continue;
        }
        LabelItem* it = node<LabelItem>(ds);
        it->connector = connector;
        it->kind = kind;
        it->upward = upward;
        if (kind == LI_LABEL) {
            uint32_t id;
            if (!c.u32(id))
                return false;
            it->value = id;
        } else if (kind == LI_NESTED || (kind == LI_ALTERNATIVES && extended)) {
            LabelItem* nested;
            if (!decode_labels(c, extended, upward, nested))
                return false;
            it->value = reinterpret_cast<uintptr_t>(nested);
        } else {
            return false;
        }
        *tail = it;
        tail = &it->next;
        if (!c.s8(connector))
            return false;
    }
    return true;
}

// The labels of a simple list in the order a descent takes them (counted when out is null).
void flatten(const LabelItem* it, uint32_t* out, int& n)
{
    for (; it; it = it->next) {
        if (it->kind == LI_NESTED) {
            flatten(reinterpret_cast<const LabelItem*>(it->value), out, n);
        } else {
            if (out)
                out[n] = static_cast<uint32_t>(it->value);
            ++n;
        }
    }
}

bool decode_path(Cursor& c, PathSpec*& out)
{
    DagStoreState& ds = rules_dag(*c.rs);
    int32_t form, kind;
    if (!c.s8(form) || !c.s8(kind) || form < 1 || form > 3 || kind < 1 || kind > 8)
        return false;
    PathSpec* p = node<PathSpec>(ds);
    p->form = form;
    p->kind = kind;
    if (kind == 5) {
        const uint8_t* start = c.p;
        uint16_t len;
        if (!c.u16(len) || !c.has(len))
            return false;
        c.p += len;
        p->a = reinterpret_cast<uintptr_t>(building ? expr_holder_kept(start + 2, len)
                                                    : expr_holder_new(ds, start + 2, len));
    } else if (kind == 7 || kind == 8) {
        uint32_t a, b = 1;
        if (!c.u32(a) || (kind == 8 && !c.u32(b)))
            return false;
        int32_t cc;
        if (!c.s8(cc) || cc < 1 || cc > 6 || cc == 5)
            return false;
        p->a = a;
        p->b = b;
        p->c = cc;
    }
    if (form > 1 && !decode_labels(c, form == 3, 0, p->labels))
        return false;
    if (form == 2) {
        int n = 0;
        flatten(p->labels, nullptr, n);
        auto* flat = static_cast<uint32_t*>(code_bytes(ds, sizeof(uint32_t) * size_t(n)));
        n = 0;
        flatten(p->labels, flat, n);
        p->flat = flat;
        p->flat_count = n;
    }
    out = p;
    return true;
}

bool decode_precedence(Cursor& c, Precedence*& out)
{
    DagStoreState& ds = rules_dag(*c.rs);
    Precedence* p = node<Precedence>(ds);
    auto side = [&](uint32_t& x, uint32_t& y) {
        int32_t form;
        if (!c.s8(form) || (form != 1 && form != 2) || !c.u32(x))
            return false;
        y = 1;
        return form == 1 || c.u32(y);
    };
    if (!side(p->x1, p->y1) || !c.s8(p->op) || p->op < 0 || p->op > 3 || !side(p->x2, p->y2))
        return false;
    out = p;
    return true;
}

// A type-5 expression without its type byte (then- and else-parts of an embedded if).
bool decode_bool_expr(Cursor& c, ExprNode*& out)
{
    DagStoreState& ds = rules_dag(*c.rs);
    BoolNode* b = node<BoolNode>(ds);
    if (!decode_bool(c, b))
        return false;
    out = node<ExprNode>(ds);
    out->type = NT_BOOLEAN;
    out->value = reinterpret_cast<uintptr_t>(b);
    return true;
}

bool decode_test(Cursor& c, BoolNode* n)
{
    DagStoreState& ds = rules_dag(*c.rs);
    int32_t k;
    if (!c.s8(k))
        return false;
    if (k == 0)
        return true;
    switch (k) {
    case 1:
    case 2: {
        VALNODE* h;
        if (!decode_call_holder(ds, c, h))
            return false;
        n->operand = reinterpret_cast<uintptr_t>(h);
        break;
    }
    case 3:
    case 4: {
        auto* t = node<PathCompare>(ds);
        if (!decode_path(c, t->left) || !c.s8(t->op) || t->op < 0 || t->op > 7 || !decode_path(c, t->right))
            return false;
        n->operand = reinterpret_cast<uintptr_t>(t);
        break;
    }
    case 5:
    case 6: {
        auto* t = value_compare_node(ds);
        int32_t type;
        if (!decode_path(c, t->left) || !c.s8(t->op) || t->op < 4 || t->op > 7 || !c.s8(type) ||
            !decode_expr(c, type, false, t->right))
            return false;
        const PathSpec* p = t->left;
        t->ident_value = t->op == 6 && p->form != 3 && p->kind != 7 && p->kind != 8 && t->right &&
                         t->right->type == NT_VALUE;
        t->path_kind = static_cast<int8_t>(p->kind);
        t->path_form = static_cast<int8_t>(p->form);
        t->label_count = -1;
        if (p->form != 2) {
            t->label_count = 0;
        } else if (p->flat_count > 0 && p->flat_count <= kIdentLabels) {
            t->label_count = static_cast<int8_t>(p->flat_count);
            std::memcpy(t->labels, p->flat, sizeof(uint32_t) * size_t(p->flat_count));
        }
        n->operand = reinterpret_cast<uintptr_t>(t);
        break;
    }
    case 7:
    case 8: {
        auto* t = node<EmbeddedIf>(ds);
        t->condition = node<BoolNode>(ds);
        if (!decode_bool(c, t->condition) || !decode_bool_expr(c, t->then_part))
            return false;
        int32_t sep;
        if (!c.s8(sep))
            return false;
        if (sep == 9) {
            if (!decode_bool_expr(c, t->else_part) || !c.s8(sep) || sep != 10)
                return false;
        } else if (sep != 10) {
            return false;
        }
        n->operand = reinterpret_cast<uintptr_t>(t);
        break;
    }
    case 11:
    case 12: {
        Precedence* p;
        if (!decode_precedence(c, p))
            return false;
        n->operand = reinterpret_cast<uintptr_t>(p);
        break;
    }
    default:
        return false;
    }
    n->kind = k;
    if (k % 2 == 0) {
        BoolNode* t = n->on_true;
        n->on_true = n->on_false;
        n->on_false = t;
    }
    return true;
}

bool decode_bool(Cursor& c, BoolNode* n)
{
    DagStoreState& ds = rules_dag(*c.rs);
    Depth d(c);
    if (!d.ok)
        return false;
    int32_t b;
    if (!c.s8(b))
        return false;
    switch (b) {
    case 0:
        return true;
    case 1:
    case 2: {
        BoolNode* y = node<BoolNode>(ds);
        *y = *n;
        (b == 1 ? n->on_true : n->on_false) = y;
        return decode_bool(c, n) && decode_bool(c, y);
    }
    case 3:
        return decode_test(c, n);
    default:
        return false;
    }
}

bool decode_expr(Cursor& c, int32_t type, bool inline_ok, ExprNode*& out)
{
    DagStoreState& ds = rules_dag(*c.rs);
    Depth d(c);
    if (!d.ok)
        return false;
    ExprNode* e = node<ExprNode>(ds);
    e->type = type;
    switch (type) {
    case 1: {
        uint32_t v;
        if (!c.u32(v))
            return false;
        e->value = v;
        break;
    }
    case 2: {
        ValueNode* v;
        if (!decode_value_code(c, inline_ok, v))
            return false;
        e->value = reinterpret_cast<uintptr_t>(v);
        break;
    }
    case 3: {
        VALNODE* h;
        if (!decode_call_holder(ds, c, h))
            return false;
        e->value = reinterpret_cast<uintptr_t>(h);
        break;
    }
    case 4: {
        PathSpec* p;
        if (!decode_path(c, p))
            return false;
        if (c.arguments && p->form == 3)
            e->type = NT_EXTENDED_ARG;
        else if (p->kind == 7 || p->kind == 8)
            e->type = NT_CONSTITUENT_PATH;
        e->value = reinterpret_cast<uintptr_t>(p);
        break;
    }
    case 5: {
        BoolNode* b = node<BoolNode>(ds);
        if (!decode_bool(c, b))
            return false;
        e->value = reinterpret_cast<uintptr_t>(b);
        break;
    }
    case 6: {
        auto* t = node<IfThenElse>(ds);
        t->condition = node<BoolNode>(ds);
        int32_t t1, t2;
        if (!decode_bool(c, t->condition) || !c.s8(t1) || !decode_expr(c, t1, false, t->then_part) ||
            !c.s8(t2) || !decode_expr(c, t2, false, t->else_part))
            return false;
        e->value = reinterpret_cast<uintptr_t>(t);
        break;
    }
    default:
        return false;
    }
    out = e;
    return true;
}

// The holder's code, or false for a holder that has none (a compact copy keeps no code).
bool holder_code(VALNODE* h, Cursor& c)
{
    if (!h || h->type != VT_EXPR || h->length <= 0)
        return false;
    const uint8_t* code = val_ptr<const uint8_t>(h);
    if (!code)
        return false;
    c.p = code;
    c.end = code + h->length;
    return true;
}

} // namespace

VALNODE* expr_holder_new(DagStoreState& ds, const uint8_t* code, size_t n)
{
    VALNODE* h = valnode_make(ds, VT_EXPR, static_cast<int16_t>(n > INT16_MAX ? INT16_MAX : n), 0);
    if (n) {
        void* p = dag_alloc_bytes(ds, n);
        std::memcpy(p, code, n);
        val_set_ptr(h, p);
    }
    return h;
}

namespace
{

ExprNode* decode_whole_expr(Cursor& c)
{
    int32_t type;
    ExprNode* e = nullptr;
    if (!c.s8(type) || !decode_expr(c, type, true, e))
        return nullptr;
    return e;
}

// An argument whose value lives in the code: a constant, an inline number or an inline string.
bool code_arg(const ExprNode* e)
{
    if (e->type == NT_CONSTANT)
        return true;
    const auto* v = e->type == NT_VALUE ? reinterpret_cast<const ValueNode*>(e->value) : nullptr;
    return v && !v->kept && !v->stored;
}

FunctionCall* decode_whole_call(Cursor& c)
{
    DagStoreState& ds = rules_dag(*c.rs);
    uint8_t lead;
    uint16_t len;
    if (!c.u8(lead) || lead != 3 || !c.u16(len) || !c.has(len))
        return nullptr;
    c.end = c.p + len;
    auto* call = node<FunctionCall>(ds);
    uint32_t fn;
    if (!c.u32(fn))
        return nullptr;
    call->function = static_cast<int32_t>(fn);
    c.arguments = true;
    bool ok = true;
    ArgNode** tail = &call->first;
    for (;;) {
        int32_t type;
        if (!c.s8(type)) {
            ok = false;
            break;
        }
        if (type == 0)
            break;
        auto* a = node<ArgNode>(ds);
        if (!decode_expr(c, type, true, a->expr)) {
            ok = false;
            break;
        }
        a->in_code = code_arg(a->expr);
        *tail = a;
        tail = &a->next;
    }
    c.arguments = false;
    return ok ? call : nullptr;
}

void* decode_as(Cursor& c, int16_t state)
{
    return state == HOLDER_DECODED_EXPR ? static_cast<void*>(decode_whole_expr(c))
                                        : static_cast<void*>(decode_whole_call(c));
}

// The tree of a kept holder decoded as `state`: decoded into kept memory on first use; on the
// first use in a sentence, its arguments unevaluated, as a fresh decode would leave them (its
// stored values are decoded again as they are read: value_node_value).
void* kept_tree(const RulesState& rs, KeptTree* k, int16_t state)
{
    if (k->state == state) {
        // Only a call's arguments belong to the sentence, and of those only what is read from
        // the contexts or decoded into the sentence arena: a constant or a value written in the
        // code itself keeps what it was evaluated to.
        if (state == HOLDER_DECODED_CALL && k->sentence_args && k->epoch != kept::epoch()) {
            for (ArgNode* a = static_cast<FunctionCall*>(k->root)->first; a; a = a->next)
                if (!a->in_code || !a->kind)
                    a->kind = 0, a->value = 0, a->stored = 0;
            k->epoch = kept::epoch();
        }
        return k->root;
    }
    if (k->state != 0 || k->length <= 0)
        return nullptr;
    Cursor c{};
    c.rs = &rs;
    c.p = k->code;
    c.end = k->code + k->length;
    KeptTree* outer = building;
    building = k;
    void* root = decode_as(c, state);
    building = outer;
    if (!root)
        return nullptr;
    k->root = root;
    k->state = state;
    k->epoch = kept::epoch();
    if (state == HOLDER_DECODED_CALL)
        for (const ArgNode* a = static_cast<FunctionCall*>(root)->first; a; a = a->next)
            k->sentence_args = k->sentence_args || (!a->in_code && !arg_evaluated_per_call(a->expr));
    return root;
}

} // namespace

uintptr_t value_node_refresh(const RulesState& rs, const ValueNode* v)
{
    StoredCode* s = v->kept;
    if (s->epoch != kept::epoch()) {
        auto* vn = const_cast<ValueNode*>(v); // a cache of the sentence, refreshed in place
        const uint8_t* pos;
        if (!decode_stored(rs, vn, s->start, s->end, pos))
            vn->value = 0;
        s->epoch = kept::epoch();
    }
    return v->value;
}

namespace
{
// The plain value a decoded stored value holds, or null.
const VALNODE* plain_of(const DAGREF* r)
{
    if (!r || !r->upd || (r->upd->flags & UPD_FORWARD))
        return nullptr;
    const VALNODE* v = upd_value(r->upd);
    if (!v)
        return nullptr;
    switch (v->type) {
    case VT_ATOM:
    case VT_STRING:
    case VT_ISECT_SET:
    case VT_UNION_SET:
    case VT_ARRAY:
        return v;
    default:
        return nullptr;
    }
}

// A copy of a plain value in kept memory, with the bytes or atoms it points at.
const VALNODE* kept_copy(const VALNODE* v)
{
    auto* c = kept::make<VALNODE>();
    *c = *v;
    size_t n = 0;
    if (v->type == VT_STRING && v->length > 4)
        n = size_t(v->length);
    else if (is_set_type(v->type) && v->length > 1)
        n = sizeof(uint32_t) * size_t(v->length);
    if (n) {
        void* p = kept::alloc(n, alignof(uint32_t));
        std::memcpy(p, val_ptr<const void>(v), n);
        val_set_ptr(c, p);
    }
    return c;
}
} // namespace

const VALNODE* value_node_plain(const RulesState& rs, ValueNode* v)
{
    if (!v)
        return nullptr;
    if (!v->kept)
        return v->stored ? plain_of(reinterpret_cast<const DAGREF*>(v->value)) : nullptr;
    if (v->plain_state == 0) {
        const VALNODE* p = plain_of(reinterpret_cast<const DAGREF*>(value_node_refresh(rs, v)));
        v->plain = p ? kept_copy(p) : nullptr;
        v->plain_state = p ? 1 : 2;
    }
    return v->plain;
}

VALNODE* expr_holder_kept(const uint8_t* code, size_t n)
{
    auto* k = kept::make<KeptTree>();
    k->code = code;
    k->length = static_cast<int16_t>(n > INT16_MAX ? INT16_MAX : n);
    auto* h = kept::make<VALNODE>();
    h->type = VT_EXPR;
    h->length = HOLDER_KEPT;
    val_set_ptr(h, k);
    return h;
}

namespace
{
// Expressions of the sentence's own holders (dictionary entries, each copied into the sentence
// with a copy of one of a few distinct expressions) are decoded once into a kept tree found by
// their code, instead of once per holder. The holder itself stays as it was: two holders are
// still two values.
constexpr size_t kSharedCodeMax = 256;
constexpr size_t kSharedTreesMax = 4096;
std::unordered_map<std::string_view, KeptTree*> shared_trees[2]; // as an expression, as a call
void forget_shared_trees()
{
    for (auto& m : shared_trees)
        m.clear();
}

KeptTree* shared_tree(const RulesState& rs, const uint8_t* code, size_t n, int16_t state)
{
    // Only a run's stages, which name their dictionary, share trees.
    if (!rs.dict || n == 0 || n > kSharedCodeMax || !kept::usable(*rs.dict))
        return nullptr;
    auto& trees = shared_trees[state == HOLDER_DECODED_CALL];
    if (auto it = trees.find(std::string_view(reinterpret_cast<const char*>(code), n)); it != trees.end())
        return it->second;
    if (trees.size() >= kSharedTreesMax)
        return nullptr;
    kept::on_drop(forget_shared_trees);
    auto* copy = static_cast<uint8_t*>(kept::alloc(n, 8));
    std::memcpy(copy, code, n);
    auto* k = val_ptr<KeptTree>(expr_holder_kept(copy, n));
    trees.emplace(std::string_view(reinterpret_cast<const char*>(copy), n), k);
    return k;
}

// The holder's tree decoded as `state`, cached in the holder or shared by its code; null when its
// code is malformed.
[[gnu::noinline]] void* holder_tree(const RulesState& rs, VALNODE* holder, int16_t state, uint16_t& status)
{
    status = DECODE_FAIL;
    if (!holder)
        return nullptr;
    void* tree = nullptr;
    if (holder->type == VT_EXPR && holder->length == state) {
        tree = val_ptr<void>(holder);
    } else if (holder->type == VT_EXPR && holder->length == HOLDER_KEPT) {
        tree = kept_tree(rs, val_ptr<KeptTree>(holder), state);
    } else {
        Cursor c{};
        c.rs = &rs;
        if (!holder_code(holder, c))
            return nullptr;
        if (KeptTree* k = shared_tree(rs, c.p, size_t(c.end - c.p), state)) {
            tree = kept_tree(rs, k, state);
        } else {
            if (!(tree = decode_as(c, state)))
                return nullptr;
            holder->length = state;
            val_set_ptr(holder, tree);
        }
    }
    if (tree)
        status = DECODE_OK;
    return tree;
}
} // namespace

ExprNode* FETrans(const RulesState& rs, VALNODE* holder, uint16_t& status)
{
    // A holder decoded in an earlier evaluation: the common case, kept short.
    if (holder && holder->type == VT_EXPR && holder->length == HOLDER_DECODED_EXPR &&
        val_ptr<ExprNode>(holder)) {
        status = DECODE_OK;
        return val_ptr<ExprNode>(holder);
    }
    if (holder && holder->type == VT_EXPR && holder->length == HOLDER_KEPT) {
        auto* k = val_ptr<KeptTree>(holder);
        if (k->state == HOLDER_DECODED_EXPR) {
            status = DECODE_OK;
            return static_cast<ExprNode*>(k->root);
        }
    }
    return static_cast<ExprNode*>(holder_tree(rs, holder, HOLDER_DECODED_EXPR, status));
}

FunctionCall* GetFuncs(const RulesState& rs, VALNODE* holder, uint16_t& status)
{
    if (holder && holder->type == VT_EXPR && holder->length == HOLDER_DECODED_CALL &&
        val_ptr<FunctionCall>(holder)) {
        status = DECODE_OK;
        return val_ptr<FunctionCall>(holder);
    }
    if (holder && holder->type == VT_EXPR && holder->length == HOLDER_KEPT) {
        auto* k = val_ptr<KeptTree>(holder);
        if (k->state == HOLDER_DECODED_CALL && (!k->sentence_args || k->epoch == kept::epoch())) {
            status = DECODE_OK;
            return static_cast<FunctionCall*>(k->root);
        }
    }
    return static_cast<FunctionCall*>(holder_tree(rs, holder, HOLDER_DECODED_CALL, status));
}
