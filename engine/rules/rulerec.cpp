#include "engine/rules/rulerec.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <unordered_map>
#include <vector>

#include "engine/dag/expand.h"
#include "engine/dag/symbols.h"
#include "engine/base/release_hooks.h"
#include "engine/dag/dagcode.h"
#include "engine/dag/dagstore.h"
#include "engine/memory/memprims.h"
#include "engine/rules/expr.h"
#include "engine/dag/kept.h"

namespace
{

// Record data -> descriptor for the rules loaded this sentence (the record's own 32-bit slot
// cannot hold a pointer). Emptied with the arena.
std::unordered_map<const uint8_t*, rule_descriptor*>& loaded()
{
    static std::unordered_map<const uint8_t*, rule_descriptor*> m;
    return m;
}
void forget_recent();
void forget_loaded()
{
    loaded().clear();
    forget_recent();
}

// The state table's row width and whole rows, kept on the descriptor: the parser looks at the
// table for every step of every edge.
void measure_state_table(rule_descriptor* d)
{
    int width = le16(d->header + 12) ? 2 * d->count + 1 : d->count + 1;
    // The table runs up to the first stored expression that follows it (or the record's end).
    size_t stop = d->length;
    size_t start = static_cast<size_t>(d->end - d->header);
    auto clip = [&](uint16_t off) {
        if (off >= start && off < stop)
            stop = off;
    };
    clip(le16(d->header + 18));
    clip(le16(d->header + 20));
    for (int k = 1; k <= d->count; ++k)
        clip(le16(d->header + 6 + RULE_ELEMENT_SIZE * k + 14));
    d->state_width = width;
    d->state_rows = static_cast<int32_t>((stop - start) / (2 * static_cast<size_t>(width)));
}

// The elements each state may take on each side, so that extending an edge visits only those.
template <class Alloc> void index_live_elements(rule_descriptor* d, Alloc alloc)
{
    const int n = d->count, width = d->state_width, rows = d->state_rows;
    d->live_elements = nullptr;
    if (n > 64 || rows <= 0)
        return;
    auto* live = static_cast<uint64_t*>(alloc(sizeof(uint64_t) * 2 * static_cast<size_t>(rows)));
    const bool head = le16(d->header + 12) != 0;
    for (int r = 0; r < rows; ++r) {
        const uint8_t* row = d->end + 2 * static_cast<size_t>(r) * width;
        for (int side = 0; side < 2; ++side) {
            uint64_t bits = 0;
            for (int c = 1; c <= n; ++c) {
                int col = head ? (side == 1 ? n - c : n + c) : c;
                if (col < width && le16(row + 2 * col) != 0xFFFF)
                    bits |= uint64_t{1} << (c - 1);
            }
            live[2 * r + side] = bits;
        }
    }
    d->live_elements = live;
}

// The last headers looked up by element_rule, before the map: an edge's elements are asked about
// again and again.
struct Recent {
    const uint8_t* header;
    rule_descriptor* rule;
};
Recent recent[1024];
Recent& recent_slot(const uint8_t* header)
{
    return recent[(reinterpret_cast<uintptr_t>(header) >> 3) % std::size(recent)];
}
void forget_recent()
{
    for (Recent& r : recent)
        r = Recent{};
}
// A rule newly loaded or kept at `header` changes what only that header's slot may say.
void forget_recent_of(const uint8_t* header)
{
    recent_slot(header) = Recent{};
}

// Whether data holds a rule whose offsets, lengths, count and positions fit.
bool well_formed(const uint8_t* d, uint16_t len)
{
    if (!d || len < RULE_HEADER_SIZE || d[0] != RULE_MARKER)
        return false;
    int16_t n = static_cast<int16_t>(le16(d + 14));
    if (n < 0 || RULE_HEADER_SIZE + RULE_ELEMENT_SIZE * n > len)
        return false;
    uint16_t head = le16(d + 12);
    if (head > n)
        return false;
    // Every offset must lead to a whole stored expression; a zero offset is simply none.
    auto offset_ok = [&](uint16_t off) {
        if (off == 0)
            return true;
        if (off + 2u > len)
            return false;
        return off + 2u + le16(d + off) <= len;
    };
    if (!offset_ok(le16(d + 18)) || !offset_ok(le16(d + 20)))
        return false;
    for (int k = 1; k <= n; ++k) {
        const uint8_t* e = d + 6 + RULE_ELEMENT_SIZE * k;
        if (le16(e + 4) != k || !offset_ok(le16(e + 14)))
            return false;
    }
    return true;
}

// Fills a descriptor over well-formed record data; holders come from expression(data, len, offset).
template <class Expression>
void describe(rule_descriptor* r, const uint8_t* d, uint16_t len, uint32_t rid, VALNODE** exprs,
              Expression expression)
{
    int16_t n = static_cast<int16_t>(le16(d + 14));
    r->header = d;
    r->length = len;
    r->rid = rid;
    r->count = n;
    r->first = d + RULE_HEADER_SIZE;
    r->end = d + RULE_HEADER_SIZE + RULE_ELEMENT_SIZE * n;
    r->pre_test = expression(d, len, le16(d + 18));
    r->body = expression(d, len, le16(d + 20));
    r->element_exprs = exprs;
    for (int k = 1; k <= n; ++k)
        r->element_exprs[k - 1] = expression(d, len, le16(d + 6 + RULE_ELEMENT_SIZE * k + 14));
    r->head = rule_element_at(r, le16(d + 12));
    measure_state_table(r);
}

rule_descriptor* build(DagStoreState& ds, DICTREC* rec)
{
    const uint8_t* d = rec->data;
    uint16_t len = rec->len;
    if (!well_formed(d, len))
        return nullptr;
    int16_t n = static_cast<int16_t>(le16(d + 14));
    release_hook_register(ReleaseStep::FrehpsAlways, forget_loaded);
    auto* r = arena_new<rule_descriptor>(ds.arena);
    VALNODE** exprs =
        n > 0 ? static_cast<VALNODE**>(heap_alloc_aligned(ds.arena, sizeof(VALNODE*) * n, alignof(VALNODE*)))
              : nullptr;
    describe(r, d, len, rec->rid, exprs, [&ds](const uint8_t* data, uint16_t n, uint16_t offset) {
        return stored_expression_at(ds, data, n, offset);
    });
    index_live_elements(
        r, [&ds](size_t bytes) { return heap_alloc_aligned(ds.arena, bytes, alignof(uint64_t)); });
    loaded()[d] = r;
    forget_recent_of(d);
    return r;
}

// Rules kept across sentences: by record id, and by header for element_rule. A kept copy's
// descriptor slot (offset 22) holds its place in kept_list plus one, so element_rule finds it
// without a look-up; the slot of a record read from the dictionary is 0 and never trusted alone.
std::unordered_map<uint32_t, rule_descriptor*> kept_by_rid;
std::unordered_map<const uint8_t*, rule_descriptor*> kept_by_header;
std::vector<rule_descriptor*> kept_list;
// The kept rules last asked for by record id, direct-mapped: the parser asks for the same few
// rules for every edge, and a miss goes on to kept_by_rid.
using RecentRid = RuleLookup::Recent;
RecentRid recent_rids[RuleLookup::kRecent];
void forget_kept()
{
    for (RecentRid& r : recent_rids)
        r = RecentRid{};
    kept_by_rid.clear();
    kept_by_header.clear();
    kept_list.clear();
    forget_recent();
}

// A kept holder over a stored expression of kept record data (the code is not copied).
VALNODE* kept_expression_at(const uint8_t* data, uint16_t len, uint16_t offset)
{
    if (!data || offset == 0 || offset >= len || len - offset < 2)
        return nullptr;
    uint16_t n = le16(data + offset);
    if (n == 0 || n > len - offset - 2 || data[offset + 2] != dagcode::EXPR_LEAD || n > INT16_MAX)
        return nullptr;
    return expr_holder_kept(data + offset + 2, n);
}

rule_descriptor* keep(DICTREC* rec)
{
    if (!rec || !well_formed(rec->data, rec->len))
        return nullptr;
    kept::on_drop(forget_kept);
    auto* d = static_cast<uint8_t*>(kept::alloc(rec->len, 8));
    std::memcpy(d, rec->data, rec->len);
    int16_t n = static_cast<int16_t>(le16(d + 14));
    auto* r = kept::make<rule_descriptor>();
    VALNODE** exprs =
        n > 0 ? static_cast<VALNODE**>(kept::alloc(sizeof(VALNODE*) * n, alignof(VALNODE*))) : nullptr;
    describe(r, d, rec->len, rec->rid, exprs, kept_expression_at);
    index_live_elements(r, [](size_t bytes) { return kept::alloc(bytes, alignof(uint64_t)); });
    kept_by_rid[rec->rid] = r;
    kept_by_header[d] = r;
    kept_list.push_back(r);
    put_le32(d + 22, static_cast<uint32_t>(kept_list.size()));
    forget_recent_of(d);
    return r;
}

[[gnu::noinline]] rule_descriptor* known(const uint8_t* header)
{
    Recent& slot = recent_slot(header);
    if (slot.header == header && header)
        return slot.rule;
    auto it = loaded().find(header);
    rule_descriptor* r = it == loaded().end() ? nullptr : it->second;
    if (!r && !kept_by_header.empty()) {
        auto k = kept_by_header.find(header);
        r = k == kept_by_header.end() ? nullptr : k->second;
    }
    slot = Recent{header, r};
    return r;
}

} // namespace

VALNODE* stored_expression_at(DagStoreState& ds, const uint8_t* data, uint16_t len, uint16_t offset)
{
    if (!data || offset == 0 || offset >= len)
        return nullptr;
    return read_expression(ds, data + offset, len - offset);
}

rule_descriptor* rule_from_record(DagStoreState& ds, DICTREC* rec)
{
    if (!rec || !rec->data || rec->len < 1 || rec->data[0] != RULE_MARKER)
        return nullptr;
    if (rec->decoded == DICTREC_RULE && rec->form)
        return static_cast<rule_descriptor*>(rec->form);
    if (rec->decoded)
        return nullptr;
    rule_descriptor* r = build(ds, rec);
    if (!r)
        return nullptr;
    rec->form = r;
    rec->decoded = DICTREC_RULE;
    return r;
}

namespace
{
// rule_load once the kept rules are known to serve this dictionary.
rule_descriptor* rule_load_kept(DagStoreState& ds, Dictionary& dict, uint32_t rid)
{
    RecentRid& slot = recent_rids[rid % std::size(recent_rids)];
    if (slot.rid == rid)
        return slot.rule;
    auto it = kept_by_rid.find(rid);
    if (it != kept_by_rid.end()) {
        slot = RecentRid{rid, it->second};
        return it->second;
    }
    DICTREC* rec = dict.hread_id(rid);
    if (rule_descriptor* r = keep(rec))
        return r;
    return rule_from_record(ds, rec);
}
} // namespace

rule_descriptor* rule_load(DagStoreState& ds, Dictionary& dict, uint32_t rid)
{
    if (rid == 0)
        return nullptr;
    if (!kept::usable(dict))
        return rule_from_record(ds, dict.hread_id(rid));
    return rule_load_kept(ds, dict, rid);
}

RuleLookup::RuleLookup(DagStoreState& ds, Dictionary& dict)
    : ds_(ds), dict_(dict), kept_(kept::usable(dict)), recent_(recent_rids)
{
}

rule_descriptor* RuleLookup::get_slow(uint32_t id) const
{
    return kept_ ? rule_load_kept(ds_, dict_, id) : rule_from_record(ds_, dict_.hread_id(id));
}

rule_descriptor* rule_get(DagStoreState& ds, Dictionary& dict, int32_t rid)
{
    if (rid == 0)
        return nullptr;
    return rule_load(ds, dict, static_cast<uint32_t>(rid < 0 ? -static_cast<int64_t>(rid) : rid));
}

const rule_element* rule_first_element(const rule_descriptor* d)
{
    return d ? d->first : nullptr;
}
VALNODE* rule_pre_test(const rule_descriptor* d)
{
    return d ? d->pre_test : nullptr;
}
VALNODE* rule_body(const rule_descriptor* d)
{
    return d ? d->body : nullptr;
}
uint32_t rule_record_id(const rule_descriptor* d)
{
    return d ? d->rid : 0;
}
int rule_element_count(const rule_descriptor* d)
{
    return d ? d->count : 0;
}
const rule_element* rule_element_at(const rule_descriptor* d, int k)
{
    if (!d || k < 1 || k > d->count)
        return nullptr;
    return d->first + RULE_ELEMENT_SIZE * (k - 1);
}

const uint8_t* rule_state_table(const rule_descriptor* d, int& width, int& rows)
{
    width = rows = 0;
    if (!d)
        return nullptr;
    width = d->state_width;
    rows = d->state_rows;
    return d->end;
}

namespace
{
inline rule_descriptor* rule_of(const rule_element* e)
{
    if (!e)
        return nullptr;
    const uint8_t* h = element_header(e);
    uint32_t slot = le32(h + 22);
    rule_descriptor* r =
        slot && slot <= kept_list.size() && kept_list[slot - 1]->header == h ? kept_list[slot - 1] : known(h);
    // Only an element that really lies in that rule's element block names it.
    if (!r || e < r->first || e >= r->end)
        return nullptr;
    return r;
}
} // namespace

rule_descriptor* element_rule(const rule_element* e)
{
    return rule_of(e);
}

const char* rule_name(Dictionary& dict, const rule_element* e)
{
    rule_descriptor* r = element_rule(e);
    if (!r || r->rid == 0)
        return "****";
    const char* n = symbol_name(dict, r->rid);
    return n ? n : "****";
}

int element_order_flag(const rule_element* e)
{
    const rule_descriptor* r = rule_of(e);
    return r ? (r->header[1] & 1) : 0;
}
int element_position(const rule_element* e)
{
    return e ? static_cast<int16_t>(le16(e + 4)) : 0;
}
uint32_t element_flags(const rule_element* e)
{
    return e ? le32(e) : 0;
}
uint32_t element_category(const rule_element* e)
{
    return e ? le32(e + 6) : 0;
}
uint32_t element_mode(const rule_element* e)
{
    return e ? le32(e + 10) : 0;
}
VALNODE* element_expression(const rule_element* e)
{
    rule_descriptor* r = rule_of(e);
    if (!r)
        return nullptr;
    return r->element_exprs[(e - r->first) / RULE_ELEMENT_SIZE];
}

int rule_store_reset()
{
    return 0;
}
