#include "engine/dag/kopcopy.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "engine/dag/dagenv.h"
#include "engine/dag/goodulst.h"
#include "engine/dag/ptrmap.h"
#include "engine/dag/symbols.h"
#include "engine/memory/memprims.h"

namespace
{

// Native storage: every node is at most twice its nominal size plus 7 bytes of alignment, and no
// charge is below 5 bytes, so four times the nominal limit always holds what the limit admits.
constexpr size_t kNativeSize = 4 * KOP_BLOCK_SIZE;

uint8_t* block = nullptr;
size_t native_fill = 0;
int fill = 0;
DHNODE* source = nullptr;
SeenList source_seen;        // a copy writes nothing into its source
PtrMap<UPDNODE*> node_table; // source version -> its copy
bool copying = false;        // a full block gives up the copy instead of ending the run
bool too_large = false;      // the last copy did not fit

struct BlockFull {
};

void* kop_alloc(int nominal, size_t native)
{
    KOPMEMRY(nominal);
    native_fill = (native_fill + 7) & ~size_t{7};
    void* p = block + native_fill;
    native_fill += native;
    return p;
}
template <class T> T* kop_node(int nominal)
{
    return static_cast<T*>(kop_alloc(nominal, sizeof(T)));
}

UPDNODE* kop_version()
{
    auto* u = kop_node<UPDNODE>(NOMINAL_UPDNODE);
    u->updnum = 1;
    u->flags = 0;
    u->seen_at = 0;
    u->valptr = nullptr;
    u->updlink = u;
    return u;
}

bool is_delete(const VALNODE* v)
{
    return v->type == VT_ATOM && val_atom(v) == sym_DELETE();
}

VALNODE* kop_copy_value(const DagStoreState& ds, const VALNODE* v);

// The copied ring of a source version: shared when the version was copied before.
UPDNODE* copy_version(const DagStoreState& ds, UPDNODE* src)
{
    bool fresh = false;
    UPDNODE*& to = node_table.slot_for(src, fresh);
    if (!fresh) {
        to->flags |= UPD_SHARED;
        return to;
    }
    // Set before the value is copied: a value that leads back here shares this version.
    UPDNODE* u = to = kop_version();
    u->valptr = kop_copy_value(ds, upd_value(src));
    return u;
}

// The version the source sees in a ring, unless it shows nothing or DELETE.
UPDNODE* worth_copying(const DagStoreState& ds, UPDNODE* ring)
{
    int f = 0;
    UPDNODE* u = dag_get_value_in(ds, source, source_seen, ring, f);
    if (!f || is_delete(upd_value(u)))
        return nullptr;
    return u;
}

LVNODE* kop_copy_chain(const DagStoreState& ds, LVNODE* chain, int& count)
{
    LVNODE* head = nullptr;
    LVNODE* last = nullptr;
    count = 0;
    for (LVNODE* l = chain; l; l = l->lvlink) {
        UPDNODE* v = worth_copying(ds, l->updptr);
        if (!v)
            continue;
        auto* c = kop_node<LVNODE>(NOMINAL_LVNODE);
        c->label = l->label;
        c->lvlink = nullptr;
        if (last)
            last->lvlink = c;
        else
            head = c;
        last = c;
        ++count;
        c->updptr = copy_version(ds, v);
    }
    return head;
}

CLNODE* kop_copy_list(const DagStoreState& ds, CLNODE* list, int& count)
{
    CLNODE* head = nullptr;
    CLNODE* last = nullptr;
    count = 0;
    for (CLNODE* e = list; e; e = e->cllink) {
        UPDNODE* v = worth_copying(ds, e->nxtupdptr);
        if (!v)
            continue;
        auto* c = kop_node<CLNODE>(NOMINAL_CLNODE);
        c->index = 0;
        c->cllink = nullptr;
        if (last)
            last->cllink = c;
        else
            head = c;
        last = c;
        ++count;
        c->nxtupdptr = copy_version(ds, v);
    }
    return head;
}

void* kop_bytes(size_t n)
{
    return kop_alloc(static_cast<int>(n), n);
}

VALNODE* kop_copy_value(const DagStoreState& ds, const VALNODE* v)
{
    auto* c = kop_node<VALNODE>(NOMINAL_VALNODE);
    c->type = v->type;
    c->length = v->length;
    c->word = 0;
    switch (v->type) {
    case VT_ATOM:
        c->word = v->word;
        break;
    case VT_STRING:
        if (v->length <= 4) {
            c->word = v->word;
        } else {
            void* p = kop_bytes(static_cast<size_t>(v->length));
            std::memcpy(p, val_string(v), static_cast<size_t>(v->length));
            val_set_ptr(c, p);
        }
        break;
    case VT_ISECT_SET:
    case VT_UNION_SET:
    case VT_ARRAY:
        if (v->length <= 1) {
            c->word = v->word;
        } else {
            size_t n = static_cast<size_t>(v->length) * 4;
            void* p = kop_bytes(n);
            std::memcpy(p, val_ptr<const uint32_t>(v), n);
            val_set_ptr(c, p);
        }
        break;
    case VT_EXPR:
        c->word = 0; // expressions are not copied
        break;
    case VT_DAG:
    case VT_LIST: {
        int n = 0;
        void* head = v->type == VT_DAG ? static_cast<void*>(kop_copy_chain(ds, val_chain(v), n))
                                       : static_cast<void*>(kop_copy_list(ds, val_list(v), n));
        if (n == 0) {
            c->type = VT_ATOM;
            c->length = 1;
            c->word = sym_DELETE();
        } else {
            c->length = static_cast<int16_t>(n);
            val_set_ptr(c, head);
        }
        break;
    }
    default:
        break; // only type and length
    }
    return c;
}

} // namespace

void KOPMEMRY(int n)
{
    if (fill + n >= KOP_BLOCK_SIZE) {
        if (copying)
            throw BlockFull{};
        dag_fatal("KOPMEMRY: Too much memory requested", 0);
    }
    fill += n;
}

bool kop_copy_too_large()
{
    return too_large;
}

int kop_fill()
{
    return fill;
}

DHNODE* kop_copy_dag(DagStoreState& ds, DHNODE* dag)
{
    if (!block) {
        block = static_cast<uint8_t*>(std::calloc(1, kNativeSize));
        if (!block)
            throw std::bad_alloc();
    }
    // The block is not cleared between copies: every node writes each of its fields.
    node_table.clear();
    fill = 0;
    native_fill = 0;
    source = dag;
    source_seen = dag_seen_list(ds, dag);
    too_large = false;
    int n = 0;
    LVNODE* head = nullptr;
    copying = true;
    try {
        head = kop_copy_chain(ds, dag->headlvn, n);
        // The head is charged before the arena goes, so that a structure that does not fit
        // leaves the sentence as it was.
        if (n != 0)
            KOPMEMRY(NOMINAL_DHNODE);
    } catch (const BlockFull&) {
        too_large = true;
        n = 0;
    }
    copying = false;
    if (n == 0) {
        node_table.clear();
        source = nullptr;
        return nullptr;
    }
    FREHPS(ds.arena, 0, 0);
    ds.update_number = 1;
    native_fill = (native_fill + 7) & ~size_t{7};
    auto* d = reinterpret_cast<DHNODE*>(block + native_fill); // charged above
    native_fill += sizeof(DHNODE);
    d->count = 1;
    d->updnos = 0;
    d->headlvn = head;
    auto* list = static_cast<uint16_t*>(std::calloc(GOODULST_LIST_STEP, sizeof(uint16_t)));
    if (!list)
        throw std::bad_alloc();
    list[0] = ds.update_number;
    goodulst_set_list1(ds, list);
    d->updnos = 1;
    node_table.clear();
    source = nullptr;
    return d;
}

int kop_release(DagStoreState& ds)
{
    std::free(block);
    block = nullptr;
    fill = 0;
    native_fill = 0;
    goodulst_set_list1(ds, nullptr);
    return 1;
}
