/*
 * Decodes dictionary records into DAGs in the arena and hands out the expansions that entries use.
 * A level is a chain of labelled places whose values may be atoms, strings, expressions, sets,
 * lists or nested levels. Tags let places share one ring, and references and includes pull in
 * another record through expand_private, while in_progress refuses a record already being expanded
 * around the call. expand_entry picks a level (the one DAG, a sense of a sense table, or a sense
 * of a symbol record), and expand_frozen decodes it at update number 2 and freezes it with
 * entry_flatten, copying instead what entrykeep holds from earlier sentences. expand_entry_view
 * returns a kept DAG to read in place, and expand_entry_own turns such a view into a copy the
 * sentence may write.
 */
#include "engine/dag/expand.h"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/base/byte_cursor.h"
#include "engine/dag/dagcode.h"
#include "engine/dag/entrykeep.h"
#include "engine/dag/goodulst.h"
#include "engine/dag/ptrmap.h"
#include "engine/dag/symbols.h"
#include "engine/dag/unify.h"

using namespace dagcode;

namespace
{

// Status codes of every decoder here: OK when the value was read whole, BAD for damaged, overlong
// or refused input. Callers only test for OK.
constexpr uint16_t OK = 1;
constexpr uint16_t BAD = 65535;

using Cursor = ByteCursor;

// Records being expanded right now, innermost last: an include or reference of one of them is a
// cycle.
std::vector<uint32_t> in_progress;

// What one decode shares across its recursion: the DAG being built, into whose update list
// referenced and included records are merged, the tags defined and awaited so far, and the nesting
// count that limits how deep values go.
struct Expansion {
    DagStoreState& ds;
    DHNODE* dag;
    DagTags tags;
    int nest = 0;     // values being decoded around this point, counting those of including records
    Dictionary& dict; // included and referenced records are read there
};

// Counts one value being decoded for as long as it is.
struct NestGuard {
    int& n;
    // The count is raised on construction, before decode_into compares it with EXPAND_MAX_NESTING,
    // and lowered on every way out, a BAD return included.
    explicit NestGuard(int& count) : n(++count) {}
    ~NestGuard() { --n; }
};

// These three call one another: a value may be a nested level, and a level or a value may bring in
// another record, which is decoded by the same functions.
uint16_t decode_level(Expansion& x, Cursor& c, UPDNODE* place, VALNODE* nested, int depth);
uint16_t decode_into(Expansion& x, Cursor& c, uint8_t kind, UPDNODE** slot, uint8_t code, int depth);
DHNODE* expand_private(DagStoreState& ds, Dictionary& dict, uint32_t rid, int depth, int nest);

int count_labels(LVNODE* c)
{
    int n = 0;
    for (; c; c = c->lvlink)
        ++n;
    return n;
}

// A string of at most four bytes is held in the node's own word. Anything else (a longer string,
// an expression, a set of several atoms) is copied into the arena, and the node points at the
// copy. `length` is stored as given: a count of atoms for sets, of bytes otherwise.
VALNODE* arena_bytes_value(DagStoreState& ds, uint16_t type, const uint8_t* src, size_t n, int16_t length)
{
    VALNODE* v = valnode_make(ds, type, length, 0);
    if (type == VT_STRING && n <= 4) {
        std::memcpy(&v->word, src, n);
        return v;
    }
    void* p = dag_alloc_bytes(ds, n);
    std::memcpy(p, src, n);
    val_set_ptr(v, p);
    return v;
}

// Reads items up to a zero lead byte: a lead, a kind, an atom code for a coded kind, then a
// four-byte id. One atom is stored inline with length 1, and several as an arena array of ids. An
// empty set, or one of more than INT16_MAX atoms, is BAD.
uint16_t decode_set(DagStoreState& ds, Cursor& c, uint16_t type, VALNODE*& out)
{
    thread_local std::vector<uint32_t> atoms; // its memory serves every set
    atoms.clear();
    for (;;) {
        uint8_t lead, kind;
        if (!c.u8(lead))
            return BAD;
        if (lead == 0)
            break;
        if (!c.u8(kind))
            return BAD;
        if (kind == SET_KIND_CODED) {
            uint8_t code;
            if (!c.u8(code))
                return BAD;
            if (code != V_ATOM && code != V_ATOM4 && code != V_ATOM13)
                return BAD;
        } else if (kind != SET_KIND_PLAIN) {
            return BAD;
        }
        uint32_t id;
        if (!c.u32(id))
            return BAD;
        // Any lead but SET_LEAD_NEGATED gives a plain atom. A negated one is stored as the
        // unsigned negation of its id, so id 5 becomes 0xFFFFFFFB.
        atoms.push_back(lead == SET_LEAD_NEGATED ? 0u - id : id);
    }
    if (atoms.empty() || atoms.size() > INT16_MAX)
        return BAD;
    if (atoms.size() == 1) {
        out = valnode_make(ds, type, 1, atoms[0]);
    } else {
        out = arena_bytes_value(ds, type, reinterpret_cast<const uint8_t*>(atoms.data()), atoms.size() * 4,
                                static_cast<int16_t>(atoms.size()));
    }
    return OK;
}

// Builds the CLNODE chain in order up to a zero kind byte. An empty list is accepted, with length
// 0 and a null chain.
uint16_t decode_list(Expansion& x, Cursor& c, VALNODE*& out, int depth)
{
    DagStoreState& ds = x.ds;
    CLNODE* head = nullptr;
    CLNODE* last = nullptr;
    int n = 0;
    for (;;) {
        uint8_t kind;
        if (!c.u8(kind))
            return BAD;
        if (kind == 0)
            break;
        CLNODE* e = dag_alloc_clnode(ds, false);
        if (kind == LIST_ATOM) {
            uint32_t id;
            if (!c.u32(id))
                return BAD;
            e->nxtupdptr = dag_alloc_updnode(ds);
            e->nxtupdptr->valptr = valnode_make(ds, VT_ATOM, 1, id);
        } else if (kind == LIST_VALUE) {
            uint8_t code;
            if (!c.u8(code))
                return BAD;
            // Kind 1 marks a list element: its tags count against MAX_ELEMENT_TAGS, and a tag
            // definition there may not wrap another tag.
            if (decode_into(x, c, 1, &e->nxtupdptr, code, depth) != OK)
                return BAD;
        } else if (kind == LIST_EXPR) {
            // The stored expression starts at the item's kind byte, so it keeps its three-byte
            // header: a body of 10 bytes is stored as 13 bytes, with length 13.
            const uint8_t* item = c.p - 1;
            uint16_t len;
            if (!c.u16(len) || !c.skip(len))
                return BAD;
            e->nxtupdptr = dag_alloc_updnode(ds);
            e->nxtupdptr->valptr =
                arena_bytes_value(ds, VT_EXPR, item, size_t{len} + 3, static_cast<int16_t>(len + 3));
        } else {
            return BAD;
        }
        if (last)
            last->cllink = e;
        else
            head = e;
        last = e;
        if (++n > INT16_MAX)
            return BAD;
    }
    out = valnode_make(ds, VT_LIST, static_cast<int16_t>(n), 0);
    val_set_ptr(out, head);
    return OK;
}

// A tag can have two entries at once, one waiting (a reference met before any definition) and one
// defined, so the waiting state is part of the match.
DagTags::Entry* find_tag(DagTags& t, uint32_t tag, bool waiting)
{
    for (auto& e : t.entries)
        if (e.tag == tag && e.waiting == waiting)
            return &e;
    return nullptr;
}

// Kind 0 is a label's value and kind 1 a list element. Either limit is checked against all the
// entries so far.
bool tag_room(DagTags& t, uint8_t kind)
{
    int n = static_cast<int>(t.entries.size());
    return kind == 0 ? n < MAX_TAGS : n < MAX_ELEMENT_TAGS;
}

// Decodes a value of `code` into a ring slot (an LVNODE's updptr or a CLNODE's nxtupdptr).
uint16_t decode_into(Expansion& x, Cursor& c, uint8_t kind, UPDNODE** slot, uint8_t code, int depth)
{
    DagStoreState& ds = x.ds;
    NestGuard nest(x.nest);
    if (x.nest > EXPAND_MAX_NESTING)
        return BAD;
    // A reference to a tag already defined reuses the definition's ring anchor. A reference met
    // first is noted as waiting, with its slot, to be filled when the definition arrives or given
    // OPT by DagTags::resolve.
    if (code == V_TAG_DEF || code == V_TAG_REF) {
        uint32_t tag;
        if (!c.u32(tag))
            return BAD;
        if (code == V_TAG_REF) {
            if (DagTags::Entry* d = find_tag(x.tags, tag, false)) {
                if (!*d->slot)
                    return BAD; // a reference inside its own definition
                *slot = ring_anchor(*d->slot);
                (*slot)->flags |= UPD_SHARED;
                return OK;
            }
            if (!tag_room(x.tags, kind))
                return BAD;
            x.tags.entries.push_back({kind, true, tag, slot});
            return OK;
        }
        // A second definition of a tag is BAD. A definition that answers a waiting reference takes
        // over that entry instead of adding one.
        if (find_tag(x.tags, tag, false))
            return BAD; // defined twice
        DagTags::Entry* wait = find_tag(x.tags, tag, true);
        if (!wait) {
            if (!tag_room(x.tags, kind))
                return BAD;
            x.tags.entries.push_back({kind, false, tag, slot});
        }
        uint8_t inner;
        if (!c.u8(inner))
            return BAD;
        if (kind == 1 && (inner == V_TAG_DEF || inner == V_TAG_REF))
            return BAD;
        if (decode_into(x, c, kind, slot, inner, depth) != OK || !*slot)
            return BAD;
        (*slot)->flags |= UPD_SHARED;
        // The waiting reference's slot gets the same anchor, and the entry becomes the definition,
        // pointing from now on at the defining slot.
        if ((wait = find_tag(x.tags, tag, true))) {
            *wait->slot = *slot;
            wait->waiting = false;
            wait->slot = slot;
        }
        return OK;
    }

    // The slot holds its anchor before the value is read, so that a nested level can use the
    // anchor as its place.
    UPDNODE* anchor = dag_alloc_updnode(ds);
    *slot = anchor;
    VALNODE* v = nullptr;
    switch (code) {
    case V_ATOM:
    case V_ATOM4:
    case V_ATOM13: {
        uint32_t id;
        if (!c.u32(id))
            return BAD;
        v = valnode_make(ds, VT_ATOM, 1, id);
        break;
    }
    case V_STRING:
    case V_STRING14:
    case V_EXPR: {
        uint16_t len;
        // A length above INT16_MAX is refused, because the node's length field is a signed 16-bit
        // value.
        if (!c.u16(len) || !c.has(len) || len > INT16_MAX)
            return BAD;
        v = arena_bytes_value(ds, code == V_EXPR ? VT_EXPR : VT_STRING, c.p, len, static_cast<int16_t>(len));
        c.p += len;
        break;
    }
    case V_ISECT:
    case V_UNION:
    case V_ARRAY: {
        uint16_t type = code == V_ISECT ? VT_ISECT_SET : code == V_UNION ? VT_UNION_SET : VT_ARRAY;
        if (decode_set(ds, c, type, v) != OK)
            return BAD;
        break;
    }
    case V_LIST:
        if (decode_list(x, c, v, depth) != OK)
            return BAD;
        break;
    case V_LEVEL:
        // The value sits in the anchor before the level is decoded, because an include there looks
        // up the place's value through the anchor. decode_level finishes the value itself, so this
        // case returns at once.
        v = valnode_make(ds, VT_DAG, 0, 0);
        anchor->valptr = v;
        return decode_level(x, c, anchor, v, depth);
    case V_REF: {
        uint32_t rid;
        if (!c.u32(rid))
            return BAD;
        // The referenced record is expanded afresh, one level deeper and with the present nesting
        // count, so both limits hold across records. Its update numbers are merged into this DAG's
        // list, and the value takes over its top chain as a nested level.
        DHNODE* ref = expand_private(ds, x.dict, rid, depth + 1, x.nest);
        if (!ref)
            return BAD;
        merge_update_lists(ds, x.dag, ref, UNIFY_LAX, 0, 0);
        v = valnode_make(ds, VT_DAG, static_cast<int16_t>(count_labels(ref->headlvn)), 0);
        val_set_ptr(v, ref->headlvn);
        break;
    }
    default:
        return BAD;
    }
    anchor->valptr = v;
    return OK;
}

struct Include {
    uint32_t rid;
    bool before_labels;
};

// Decodes a level: the DAG's top level (nested null) or the chain of a nested VT_DAG value held
// by `place`.
uint16_t decode_level(Expansion& x, Cursor& c, UPDNODE* place, VALNODE* nested, int depth)
{
    // Labels are linked and their values decoded as they are met. Includes are only noted and are
    // unified in afterwards, in order, so the level's own values are all present when the
    // inherited ones arrive.
    DagStoreState& ds = x.ds;
    DHNODE* dag = x.dag;
    LVNODE* first = nullptr;
    LVNODE* last = nullptr;
    std::vector<Include> includes;
    for (;;) {
        uint8_t item;
        if (!c.u8(item))
            return BAD;
        if (item == 0)
            break;
        if (item == LEVEL_LABEL) {
            uint32_t label;
            uint8_t code;
            if (!c.u32(label) || !c.u8(code))
                return BAD;
            LVNODE* l = dag_alloc_lvnode(ds, false);
            l->label = label;
            if (last)
                last->lvlink = l;
            else
                first = l;
            last = l;
            // The chain is stored on its owner as soon as it has a label, so it is reachable from
            // the DAG while that label's value is decoded.
            if (nested)
                val_set_ptr(nested, first);
            else
                dag->headlvn = first;
            if (decode_into(x, c, 0, &l->updptr, code, depth) != OK)
                return BAD;
        } else if (item == LEVEL_INCLUDE) {
            uint32_t rid;
            if (!c.u32(rid))
                return BAD;
            includes.push_back({rid, first == nullptr});
        } else {
            return BAD;
        }
    }
    // A level with neither a label nor an include is BAD.
    if (!first && includes.empty())
        return BAD;

    for (const Include& inc : includes) {
        // Empty tag slots are given OPT before each include, so no slot is still null when chains
        // are unified.
        x.tags.resolve(ds);
        DHNODE* other = expand_private(ds, x.dict, inc.rid, depth + 1, x.nest);
        if (!other)
            return BAD;
        LVNODE* chain = nested ? val_chain(nested) : dag->headlvn;
        if (!chain) {
            // Nothing of our own at this level: it simply is the included record's top level.
            if (nested)
                val_set_ptr(nested, other->headlvn);
            else
                dag->headlvn = other->headlvn;
            merge_update_lists(ds, dag, other, UNIFY_LAX, 0, 0);
            continue;
        }
        // Our own values win; inherited labels are added.
        dag_unify_chains(ds, dag, other, nested ? place : nullptr, nullptr, chain, other->headlvn, 1,
                         UNIFY_LAX, 0);
        dag_touch(ds, dag);
        // After unification the place's visible version is looked up again. It must still hold a
        // nested DAG, and it is what the next include is unified into.
        if (nested) {
            int f = 0;
            UPDNODE* seen = dag_get_value(ds, dag, place, f);
            if (!f || upd_value(seen)->type != VT_DAG)
                return BAD;
            place = seen;
            nested = upd_value(seen);
        }
    }
    // The nested level's length is counted after the includes, since they may add labels.
    if (nested) {
        int n = count_labels(val_chain(nested));
        if (n > INT16_MAX)
            return BAD;
        nested->length = static_cast<int16_t>(n);
    }
    return OK;
}

struct InProgress {
    InProgress(uint32_t rid) { in_progress.push_back(rid); }
    ~InProgress() { in_progress.pop_back(); }
};

// A linear scan: in_progress holds only the records being expanded around this call.
bool cyclic(uint32_t rid)
{
    for (uint32_t r : in_progress)
        if (r == rid)
            return true;
    return false;
}

// Decodes one level into a new DAG (the number is raised first, as for a record of its own).
DHNODE* decode_dag(DagStoreState& ds, Dictionary& dict, const uint8_t* p, const uint8_t* end, int depth,
                   int nest = 0)
{
    // Each decoded DAG is built under a freshly raised number. Tag slots left empty at the end are
    // given OPT by resolve.
    update_bump(ds, 1);
    Expansion x{ds, dhnode_new(ds, 0), {}, nest, dict};
    Cursor c{p, end};
    if (decode_level(x, c, nullptr, nullptr, depth) != OK)
        return nullptr;
    x.tags.resolve(ds);
    return x.dag;
}

// The sense items of sense-table data, each given to `fn` in order; false when the data is damaged
// (an item may have been given by then) or holds more than 65,535 items.
template <class Fn> bool sense_items(const uint8_t* data, size_t len, Fn fn)
{
    // The first byte is the record's kind byte and is skipped. Each item is a non-zero marker, a
    // four-byte key, a two-byte length and the level's bytes, with offsets counted from the kind
    // byte: the first level starts at offset 8 (1 kind, 1 marker, 4 key, 2 length).
    Cursor c{data + 1, data + len};
    size_t n = 0;
    for (;;) {
        uint8_t marker;
        if (!c.u8(marker))
            return false;
        if (marker == 0)
            return true;
        uint32_t key;
        uint16_t l;
        if (!c.u32(key) || !c.u16(l) || !c.has(l))
            return false;
        fn(SenseEntry{key, static_cast<uint32_t>(c.p - data), l, nullptr});
        c.p += l;
        // The limit matches a SenseTable's 16-bit count. The 65,536th item has already been given
        // to fn when this fails.
        if (++n > 65535)
            return false;
    }
}

// How many sense items the data holds; 0 when it is damaged.
size_t sense_item_count(const uint8_t* data, size_t len)
{
    // Empty and damaged data both give 0, which build_sense_table takes as no table.
    size_t n = 0;
    return sense_items(data, len, [&](const SenseEntry&) { ++n; }) ? n : 0;
}

// The n-th sense item of symbol-record data, as (offset, length).
bool symbol_sense(const uint8_t* data, size_t len, int n, uint32_t& off, uint16_t& slen)
{
    // Only SYM_SENSE items are counted, numbered from 1, and the others are skipped by their
    // code's layout. A zero marker or an unknown code ends the search without a result, so an n
    // below 1 never matches.
    Cursor c{data, data + len};
    int seen = 0;
    for (;;) {
        uint8_t marker, code;
        if (!c.u8(marker) || marker == 0)
            return false;
        if (!c.u8(code))
            return false;
        switch (code) {
        case SYM_SKIP4:
            if (!c.skip(4))
                return false;
            break;
        case SYM_RUNS: {
            uint8_t b;
            if (!c.u8(b))
                return false;
            // With b equal to 2, a run of four-byte entries follows, each followed by a byte that
            // is zero on the last. Any other b is followed by four bytes.
            if (b != 2) {
                if (!c.skip(4))
                    return false;
                break;
            }
            for (;;) {
                uint8_t end;
                if (!c.skip(4) || !c.u8(end))
                    return false;
                if (end == 0)
                    break;
            }
            break;
        }
        case SYM_SKIP6:
            if (!c.skip(6))
                return false;
            break;
        case SYM_SENSE: {
            uint16_t l;
            if (!c.u16(l) || !c.has(l))
                return false;
            if (++seen == n) {
                off = static_cast<uint32_t>(c.p - data);
                slen = l;
                return true;
            }
            c.p += l;
            break;
        }
        default:
            return false;
        }
    }
}

// A record's DAG for an include or a reference: expanded afresh for the entry that needs it, so
// that the record's own cached expansion is never touched.
DHNODE* expand_private(DagStoreState& ds, Dictionary& dict, uint32_t rid, int depth, int nest)
{
    // Refused for id 0, for too deep a chain of includes and references, and for a record already
    // being expanded around this one.
    if (rid == 0 || depth > EXPAND_MAX_DEPTH || cyclic(rid))
        return nullptr;
    DICTREC* rec = dict.hread_id(rid);
    if (!rec)
        return nullptr;
    DHNODE* out = nullptr;
    {
        InProgress guard(rid);
        // Symbol records give no DAG here, and a sense table gives the DAG of its first sense.
        if (rec->len >= 1 && rec->data && dictyp_kind(rec->type) != 'S') {
            const uint8_t* d = rec->data;
            const uint8_t* end = d + rec->len;
            if (d[0] == REC_ONE_DAG) {
                out = decode_dag(ds, dict, d + 1, end, depth, nest);
            } else if (d[0] == REC_SENSES) {
                SenseEntry first{};
                size_t n = 0;
                if (sense_items(d, rec->len,
                                [&](const SenseEntry& e) {
                                    if (!n++)
                                        first = e;
                                }) &&
                    n)
                    out =
                        decode_dag(ds, dict, d + first.offset, d + first.offset + first.length, depth, nest);
            }
        }
    }
    // The guard has already taken rid off in_progress. The record is freed unless the dictionary
    // keeps it cached.
    if (!dict.cached(rec))
        dict_free(rec);
    return out;
}

// Expands with update_number at 2 for the duration, then puts it back and freezes the result.
// An abandoned sentence unwinds through here with the number already back at 1 for the next
// sentence, so nothing is restored on that way out. What an earlier sentence expanded from the
// same bytes of rec is copied instead (entrykeep.h).
DHNODE* expand_frozen(DagStoreState& ds, Dictionary& dict, const DICTREC* rec, const uint8_t* p,
                      const uint8_t* end, const KeptLevels* kept = nullptr, size_t level = 0)
{
    // The image found through rec's kept levels is tried first, as it needs no look-up. Then comes
    // a look-up by rec and these bytes, and decoding comes last.
    if (kept)
        if (DHNODE* copy = entry_keep_copy_level(ds, *kept, level))
            return copy;
    if (DHNODE* copy = entry_keep_copy(ds, dict, rec, p, size_t(end - p)))
        return copy;
    uint16_t saved = ds.update_number;
    ds.update_number = 2;
    DHNODE* d = decode_dag(ds, dict, p, end, 0);
    // The number is put back whether or not the decode worked.
    ds.update_number = saved;
    if (d) {
        // Only a frozen DAG is offered to entrykeep. A failed decode offers nothing, so such a
        // level is decoded again each time it is asked for.
        entry_flatten(ds, d);
        entry_keep_add(ds, dict, rec, p, size_t(end - p), d);
    }
    return d;
}

SenseTable* build_sense_table(DagStoreState& ds, DICTREC* rec)
{
    // Counted first, then written straight into the arena: no list on the heap.
    const size_t n = sense_item_count(rec->data, rec->len);
    if (!n)
        return nullptr;
    // The count fits the 16-bit field, because sense_items refuses more than 65,535 items. Each
    // entry's DAG starts null and is expanded when it is first asked for.
    auto* t = static_cast<SenseTable*>(dag_alloc_bytes(ds, sizeof(SenseTable)));
    t->count = static_cast<uint16_t>(n);
    t->entries = static_cast<SenseEntry*>(dag_alloc_bytes(ds, sizeof(SenseEntry) * n));
    size_t k = 0;
    sense_items(rec->data, rec->len, [&](const SenseEntry& e) { t->entries[k++] = e; });
    return t;
}

// A positive n picks by position from 1: with 3 senses, n 2 gives entries[1] and n 4 gives null.
// Otherwise the sense is found by key, and the NOSENSE key finds none.
SenseEntry* find_sense(SenseTable* t, int n, symbol_id key)
{
    if (!t)
        return nullptr;
    if (n >= 1)
        return n <= t->count ? &t->entries[n - 1] : nullptr;
    if (key == sym_NOSENSE())
        return nullptr;
    for (int i = 0; i < t->count; ++i)
        if (t->entries[i].key == key)
            return &t->entries[i];
    return nullptr;
}

// Freezing runs in two passes: first every place's visible version is found while the rings are
// still intact (stamping one version breaks the order of any ring another place reads through),
// then the kept versions are stamped and the dropped places unlinked.
struct FlatPlan {
    const DagStoreState* ds = nullptr;
    DHNODE* dag = nullptr;
    PtrMap<UPDNODE*> seen;        // LVNODE or CLNODE -> kept version, or null
    std::vector<VALNODE*> levels; // nested VT_DAG values; null = the top level
    std::vector<VALNODE*> lists;
    // Values already met, so that a value shared by several places has its level or list planned
    // once.
    PtrMap<UPDNODE*> visited;
    // Set while this plan is in use, so that a freeze started meanwhile takes a plan of its own.
    bool busy = false;

    void clear()
    {
        seen.clear();
        visited.clear();
        levels.clear();
        lists.clear();
    }

    // The version a place sees, or null to drop the place when it has no visible version or that
    // version holds the DELETE atom. A nested level or list is planned when its value is first
    // met, while every ring is still intact.
    UPDNODE* keep(UPDNODE* ring)
    {
        if (!ring)
            return nullptr;
        int f = 0;
        UPDNODE* u = dag_get_value(*ds, dag, ring, f);
        if (!f)
            return nullptr;
        VALNODE* v = upd_value(u);
        if (v->type == VT_ATOM && val_atom(v) == sym_DELETE())
            return nullptr;
        if (visited.set(v, nullptr)) {
            if (v->type == VT_DAG)
                plan_level(v);
            else if (v->type == VT_LIST)
                plan_list(v);
        }
        return u;
    }
    void plan_level(VALNODE* owner)
    {
        levels.push_back(owner);
        for (LVNODE* l = owner ? val_chain(owner) : dag->headlvn; l; l = l->lvlink)
            if (!seen.contains(l))
                seen.set(l, keep(l->updptr));
    }
    void plan_list(VALNODE* owner)
    {
        lists.push_back(owner);
        for (CLNODE* e = val_list(owner); e; e = e->cllink)
            if (!seen.contains(e))
                seen.set(e, keep(e->nxtupdptr));
    }
    // Makes the version a ring of its own under n, cut off from the other versions of its place.
    static void stamp(UPDNODE* u, uint16_t n)
    {
        u->updnum = n;
        u->updlink = u;
    }
    // Returns the number of top-level labels kept.
    int apply(uint16_t n)
    {
        // Walks each planned chain through a pointer to its link and unlinks each node whose plan
        // holds no version. A level of labels A, B and C where B holds DELETE becomes A, C with
        // length 2.
        int top = 0;
        for (VALNODE* owner : levels) {
            LVNODE* head = owner ? val_chain(owner) : dag->headlvn;
            LVNODE** at = &head;
            int kept = 0;
            while (*at) {
                LVNODE* l = *at;
                UPDNODE** found = seen.find(l);
                UPDNODE* u = found ? *found : nullptr;
                if (!u) {
                    *at = l->lvlink;
                    continue;
                }
                stamp(u, n);
                l->updptr = u;
                // A kept version under the FS label is always marked shared.
                if (l->label == sym_FS())
                    u->flags |= UPD_SHARED;
                ++kept;
                at = &l->lvlink;
            }
            if (owner) {
                val_set_ptr(owner, head);
                owner->length = static_cast<int16_t>(kept);
            } else {
                dag->headlvn = head;
                top = kept;
            }
        }
        for (VALNODE* owner : lists) {
            CLNODE* head = val_list(owner);
            CLNODE** at = &head;
            int kept = 0;
            while (*at) {
                CLNODE* e = *at;
                UPDNODE** found = seen.find(e);
                UPDNODE* u = found ? *found : nullptr;
                if (!u) {
                    *at = e->cllink;
                    continue;
                }
                stamp(u, n);
                e->nxtupdptr = u;
                ++kept;
                at = &e->cllink;
            }
            val_set_ptr(owner, head);
            owner->length = static_cast<int16_t>(kept);
        }
        return top;
    }
};

} // namespace

// Any tag slot still empty, such as that of a reference whose tag was never defined, gets an OPT
// value, and every tagged ring's anchor is marked shared.
void DagTags::resolve(DagStoreState& ds)
{
    for (auto& e : entries) {
        if (!*e.slot) {
            *e.slot = dag_alloc_updnode(ds);
            (*e.slot)->valptr = opt_value(ds);
        }
        ring_anchor(*e.slot)->flags |= UPD_SHARED;
    }
}

uint16_t decode_value(DagStoreState& ds, Dictionary& dict, DHNODE* dag, LVNODE* node, DagTags& tags,
                      const uint8_t*& pos, const uint8_t* end)
{
    // The caller's tags are swapped in and back out without copying, so definitions and waiting
    // references carry over between calls on one DAG. They are swapped back on failure too, while
    // pos moves only on success.
    Expansion x{ds, dag, {}, 0, dict};
    x.tags.entries.swap(tags.entries);
    Cursor c{pos, end};
    uint8_t code;
    uint16_t r = c.u8(code) ? decode_into(x, c, 0, &node->updptr, code, 0) : BAD;
    tags.entries.swap(x.tags.entries);
    if (r == OK)
        pos = c.p;
    return r;
}

int entry_flatten(DagStoreState& ds, DHNODE* dag)
{
    // Freezing raises the number once more, and every kept version is stamped with this fresh n.
    update_bump(ds, 1);
    uint16_t n = ds.update_number;
    // The fresh number is merged into the list in order: it may be lower than the numbers the
    // expansion itself used.
    {
        const uint16_t* list = goodulst_get(ds, dag->updnos);
        int count = dag->count > 0 && list ? dag->count : 0;
        thread_local std::vector<uint16_t> merged;
        merged.assign(list, list + count);
        auto at = std::lower_bound(merged.begin(), merged.end(), n);
        if (at == merged.end() || *at != n)
            merged.insert(at, n);
        dag->updnos = goodulst_set(ds, dag->updnos, static_cast<int>(merged.size()), count, 0);
        std::copy(merged.begin(), merged.end(), goodulst_get(ds, dag->updnos));
        dag->count = static_cast<int16_t>(merged.size());
    }
    // One plan's memory serves every freeze of the thread (a nested freeze gets its own).
    thread_local FlatPlan shared;
    FlatPlan local;
    FlatPlan& plan = shared.busy ? local : shared;
    // Clears busy on every return, so the shared plan is free for the next freeze.
    struct Busy {
        FlatPlan& p;
        ~Busy() { p.busy = false; }
    } busy{plan};
    plan.busy = true;
    plan.clear();
    plan.ds = &ds;
    plan.dag = dag;
    plan.plan_level(nullptr);
    int kept = plan.apply(n);
    // With no top-level label kept, 0 is returned and the update list stays as merged above.
    if (kept == 0)
        return 0;
    // Otherwise the head's list is replaced and its count set to 1.
    dag->updnos = goodulst_set(ds, 0, 1, 0, 1);
    dag->count = 1;
    return kept;
}

DHNODE* expand_level_data(DagStoreState& ds, Dictionary& dict, const uint8_t* data, size_t len)
{
    // Decodes without freezing, without keeping and without any cycle check by record.
    return decode_dag(ds, dict, data, data + len, 0);
}

VALNODE* read_expression(DagStoreState& ds, const uint8_t* pos, size_t avail)
{
    // The length prefix is not stored, unlike an expression inside a list: the bytes start at
    // EXPR_LEAD and length is the body's size. A zero length, a short buffer or a body not
    // starting with EXPR_LEAD gives null.
    Cursor c{pos, pos + avail};
    uint16_t len;
    if (!c.u16(len) || len == 0 || !c.has(len) || c.p[0] != EXPR_LEAD || len > INT16_MAX)
        return nullptr;
    return arena_bytes_value(ds, VT_EXPR, c.p, len, static_cast<int16_t>(len));
}

// Decodes the whole record unfrozen and unkept and caches it on rec: decoded 1 with the DHNODE as
// form, or decoded 2 with a SenseTable whose first sense only is expanded. A cached form is
// returned unless force is set. Symbol records and failures give null and leave rec unchanged.
DICTREC* expand_record(DagStoreState& ds, Dictionary& dict, DICTREC* rec, int force)
{
    if (!rec || dictyp_kind(rec->type) == 'S')
        return nullptr;
    if (!force && rec->decoded && rec->form)
        return rec;
    if (rec->len < 1 || !rec->data || cyclic(rec->rid))
        return nullptr;
    InProgress guard(rec->rid);
    const uint8_t* d = rec->data;
    if (d[0] == REC_ONE_DAG) {
        DHNODE* dag = decode_dag(ds, dict, d + 1, d + rec->len, 0);
        if (!dag)
            return nullptr;
        rec->decoded = 1;
        rec->form = dag;
        return rec;
    }
    if (d[0] == REC_SENSES) {
        SenseTable* t = build_sense_table(ds, rec);
        if (!t)
            return nullptr;
        SenseEntry& s = t->entries[0];
        s.dag = decode_dag(ds, dict, d + s.offset, d + s.offset + s.length, 0);
        if (!s.dag)
            return nullptr;
        rec->decoded = 2;
        rec->form = t;
        return rec;
    }
    return nullptr;
}

namespace
{

// Where the data of one sense of rec lies, chosen as expand_entry chooses it: the level's bytes,
// the chosen key and, for a sense table, its entry (whose table is built and kept on rec).
struct SenseLevel {
    const uint8_t* p = nullptr;
    const uint8_t* end = nullptr;
    symbol_id key = 0;
    SenseEntry* sense = nullptr;
    bool symbol = false;
    // rec's levels as kept, and which of them this is: its image is copied without a look-up.
    KeptLevels kept;
    size_t level = 0;
};
// rec's sense table for this sentence: a copy of the one kept from an earlier sentence, or read
// from the data and offered for the sentences to come.
SenseTable* sense_table(DagStoreState& ds, Dictionary& dict, DICTREC* rec, const KeptLevels& kept)
{
    // Without a kept table, one is built from the data and offered at once: its levels as (offset,
    // length) pairs and its entries as the raw table. A kept table is copied into this sentence's
    // arena, with its count taken from its size.
    if (!kept.kept) {
        SenseTable* t = build_sense_table(ds, rec);
        if (t) {
            thread_local std::vector<KeptLevel> levels;
            levels.clear();
            for (const SenseEntry& e : std::span(t->entries, t->count))
                levels.push_back({e.offset, e.length});
            entry_keep_levels_add(dict, rec, levels.data(), levels.size(), t->entries,
                                  sizeof(SenseEntry) * t->count);
        }
        return t;
    }
    const size_t n = kept.bytes / sizeof(SenseEntry);
    if (!n)
        return nullptr;
    auto* t = static_cast<SenseTable*>(dag_alloc_bytes(ds, sizeof(SenseTable)));
    t->count = static_cast<uint16_t>(n);
    // Kept before any sense of it was expanded: every entry's DAG is still null.
    t->entries = static_cast<SenseEntry*>(dag_alloc_bytes(ds, kept.bytes));
    std::memcpy(t->entries, kept.table, kept.bytes);
    return t;
}

// Chooses the level without decoding it. Symbol records are searched by position only. A one-DAG
// record takes n 1, or n 0 with the NOSENSE key, and answers NOSENSE. For a sense table, the table
// is built onto rec only when rec does not hold it already.
bool sense_level(DagStoreState& ds, Dictionary& dict, DICTREC* rec, int n, symbol_id key, SenseLevel& at)
{
    if (!rec || !rec->data || rec->len < 1 || n < 0)
        return false;
    const uint8_t* d = rec->data;
    at.key = key;
    if (dictyp_kind(rec->type) == 'S') {
        uint32_t off;
        uint16_t len;
        if (n < 1 || !symbol_sense(d, rec->len, n, off, len))
            return false;
        at.p = d + off;
        at.end = at.p + len;
        at.symbol = true;
        return true;
    }
    if (d[0] == REC_ONE_DAG) {
        if (!(n == 1 || (n == 0 && key == sym_NOSENSE())))
            return false;
        at.p = d + 1;
        at.end = d + rec->len;
        at.key = sym_NOSENSE();
        // Kept as one level, so that its image is found on rec from the next sentence on.
        at.kept = entry_keep_levels(dict, rec);
        if (!at.kept.kept) {
            // One level at offset 1, after the record's kind byte, covering all its remaining
            // bytes.
            const KeptLevel one{1, uint16_t(rec->len - 1)};
            entry_keep_levels_add(dict, rec, &one, 1, nullptr, 0);
        }
        return true;
    }
    if (d[0] != REC_SENSES)
        return false;
    if (n == 0 && key == sym_NOSENSE())
        return false;
    at.kept = entry_keep_levels(dict, rec);
    if (rec->decoded != 2 || !rec->form) {
        SenseTable* t = sense_table(ds, dict, rec, at.kept);
        // A table of fewer senses than n is refused here.
        if (!t || t->count < n)
            return false;
        rec->decoded = 2;
        rec->form = t;
    }
    SenseEntry* s = find_sense(static_cast<SenseTable*>(rec->form), n, key);
    if (!s)
        return false;
    at.p = d + s->offset;
    at.end = at.p + s->length;
    at.key = s->key;
    at.sense = s;
    // The table lists the senses in the order they were kept.
    at.level = size_t(s - static_cast<SenseTable*>(rec->form)->entries);
    return true;
}

} // namespace

DHNODE* expand_entry(DagStoreState& ds, Dictionary& dict, DICTREC* rec, int n, int force, symbol_id& key)
{
    SenseLevel at;
    if (!sense_level(ds, dict, rec, n, key, at))
        return nullptr;
    // rec stays on in_progress while its level is decoded, so a reference or include back to it is
    // refused.
    InProgress guard(rec->rid);
    // A symbol record's sense is expanded (or copied) on every call, and the caller's key is left
    // as it was.
    if (at.symbol) {
        DHNODE* dag = expand_frozen(ds, dict, rec, at.p, at.end);
        if (!dag)
            return nullptr;
        rec->decoded = 1;
        rec->form = dag;
        return dag;
    }
    if (!at.sense) {
        // The DAG stored on rec is reused unless rec holds something else or force asks for a new
        // one.
        if (rec->decoded != 1 || !rec->form || force) {
            DHNODE* dag = expand_frozen(ds, dict, rec, at.p, at.end, &at.kept, 0);
            if (!dag)
                return nullptr;
            rec->decoded = 1;
            rec->form = dag;
        }
        key = at.key;
        return static_cast<DHNODE*>(rec->form);
    }
    SenseEntry* s = at.sense;
    // Each sense keeps its own DAG in the table, and force replaces it.
    if (!s->dag || force) {
        DHNODE* dag = expand_frozen(ds, dict, rec, at.p, at.end, &at.kept, at.level);
        if (!dag)
            return nullptr;
        s->dag = dag;
    }
    key = at.key;
    return s->dag;
}

EntryView expand_entry_view(DagStoreState& ds, Dictionary& dict, DICTREC* rec, int n, symbol_id& key)
{
    EntryView v;
    SenseLevel at;
    if (!sense_level(ds, dict, rec, n, key, at))
        return v;
    v.rec = rec;
    v.n = n;
    v.sense = at.sense;
    // A kept DAG is read in place and is not stored on rec, since a view must never be written.
    // The key is set as expand_entry would set it.
    if ((v.dag = entry_keep_view(ds, dict, rec, at.p, size_t(at.end - at.p), v.kept))) {
        if (!at.symbol)
            key = at.key;
        v.key = key;
        return v;
    }
    // Otherwise the caller owns a fresh forced expansion, and no later copy is needed.
    v.own = true;
    v.dag = expand_entry(ds, dict, rec, n, 1, key);
    v.key = key;
    return v;
}

DHNODE* expand_entry_own(DagStoreState& ds, Dictionary& dict, const EntryView& view, symbol_id& key)
{
    // An owned or null view already is what the caller may write.
    if (view.own || !view.dag) {
        key = view.key;
        return view.dag;
    }
    DHNODE* dag = entry_keep_copy_of(ds, view.kept);
    // The dictionary has dropped the image since the view was made, so the entry is expanded
    // again.
    if (!dag)
        return expand_entry(ds, dict, view.rec, view.n, 1, key);
    // Kept where expand_entry keeps a fresh expansion, for the readers that ask without force.
    if (view.sense) {
        view.sense->dag = dag;
    } else {
        view.rec->decoded = 1;
        view.rec->form = dag;
    }
    key = view.key;
    return dag;
}
