// Compiled rule records: one dictionary record per phrase-structure rule.
//
// Record data (little-endian):
// | offset    | width        | field                                                         |
// |-----------|--------------|---------------------------------------------------------------|
// | 0         | 1            | 0xFF (anything else is not a rule)                            |
// | 1         | 1            | flags; bit 0 = element-order flag                             |
// | 2         | 2            | reserved                                                      |
// | 4, 6      | 2 each       | first and second generation start                             |
// | 8, 10     | 2 each       | first and second analysis start                               |
// | 12        | 2            | head element (1-based; 0 none); w = 2n+1 with a head, else n+1 |
// | 14        | 2            | element count n (signed)                                      |
// | 16        | 2            | reserved                                                      |
// | 18, 20    | 2 each       | offsets of the pre-test and the body expression (0 none)      |
// | 22        | 4            | descriptor slot (stored as 0; never written here)             |
// | 26        | 20 x n       | elements                                                      |
// | 26 + 20n  | 2 x states x w | state table (u16, 65535 none)                               |
// Element: u32 flags (0x2 attach as list element), u16 position (k for the k-th element),
// u32 category, u32 mode, u16 expression offset, 4-byte slot (stored as 0).
// A stored expression: u16 L, then L code bytes whose first byte is 5.
//
// The loader keeps the descriptor and the element expressions beside the record (the record's
// own slots are 32-bit and stay untouched). rule_load keeps a copy of the record, its descriptor
// and its decoded expressions from one sentence to the next while the dictionary is read-only and
// unchanged (kept.h); otherwise the descriptor is cached on the dictionary record for the sentence. A record
// whose offsets, lengths, count or positions do not fit its data is not a rule.
#pragma once
#include <cstdint>

#include "engine/base/byte_cursor.h"
#include "engine/dag/dagstore.h"
#include "engine/store/dict.h"

constexpr uint8_t RULE_MARKER = 0xFF;
constexpr int RULE_HEADER_SIZE = 26;
constexpr int RULE_ELEMENT_SIZE = 20;
constexpr uint32_t RULE_ELEMENT_ATTACH_LIST = 0x2;
// DICTREC::decoded of a record that holds a rule descriptor.
constexpr uint8_t DICTREC_RULE = 3;

// An element is its 20 bytes inside the record data.
using rule_element = uint8_t;

struct rule_descriptor {
    uint32_t state;
    VALNODE* pre_test;         // expr holders; null when absent
    const rule_element* first; // first element
    const rule_element* end;   // end of the elements = start of the state table
    VALNODE* body;
    uint32_t rid;
    const uint8_t* header;   // the record data
    uint16_t length;         // of the record data
    int16_t count;           // elements
    VALNODE** element_exprs; // one holder (or null) per element
    int32_t state_width;     // entries per row of the state table
    int32_t state_rows;      // whole rows the record holds
    // Per state row, two masks (growing right, then left): bit c - 1 is set when element c may
    // extend an edge in that state on that side. Null when the rule has more elements than bits.
    const uint64_t* live_elements;
    const rule_element* head; // the head element; null when none
};

// Rules are read from `dict`, the stage's own.
rule_descriptor* rule_get(DagStoreState& ds, Dictionary& dict, int32_t rid);
rule_descriptor* rule_load(DagStoreState& ds, Dictionary& dict, uint32_t rid);
// Rules looked up one after another while nothing can change the dictionary (a rule list being
// queued): whether kept rules may serve is asked once, not for every rule.
class RuleLookup
{
  public:
    RuleLookup(DagStoreState& ds, Dictionary& dict);
    // As rule_get.
    rule_descriptor* get(int32_t rid) const
    {
        if (rid == 0)
            return nullptr;
        uint32_t id = static_cast<uint32_t>(rid < 0 ? -static_cast<int64_t>(rid) : rid);
        // The kept rule last asked for under this id's slot answers without a call.
        if (kept_) {
            const Recent& r = recent_[id % kRecent];
            if (r.rid == id)
                return r.rule;
        }
        return get_slow(id);
    }

    struct Recent {
        uint32_t rid;
        rule_descriptor* rule;
    };
    static constexpr uint32_t kRecent = 256;

  private:
    rule_descriptor* get_slow(uint32_t id) const;
    DagStoreState& ds_;
    Dictionary& dict_;
    bool kept_;
    const Recent* recent_;
};
// The descriptor for record data already read (tests and tools); null when it is not a rule.
rule_descriptor* rule_from_record(DagStoreState& ds, DICTREC* rec);
const rule_element* rule_first_element(const rule_descriptor* d);
inline const rule_element* rule_head_element(const rule_descriptor* d)
{
    return d ? d->head : nullptr;
}
VALNODE* rule_pre_test(const rule_descriptor* d);
VALNODE* rule_body(const rule_descriptor* d);
uint32_t rule_record_id(const rule_descriptor* d);
int rule_element_count(const rule_descriptor* d);
// The k-th element (1-based), or null.
const rule_element* rule_element_at(const rule_descriptor* d, int k);
// The state table: w entries per row; `rows` is how many whole rows the record holds.
const uint8_t* rule_state_table(const rule_descriptor* d, int& width, int& rows);
// 65535 outside. Inline: the parser asks for every step of every edge.
inline uint16_t rule_state_entry(const rule_descriptor* d, int row, int column)
{
    if (!d || row < 0 || row >= d->state_rows || column < 0 || column >= d->state_width)
        return 65535;
    return le16(d->end + 2 * (row * d->state_width + column));
}

// The name of the rule owning an element ("****" without a descriptor); valid until the next call.
const char* rule_name(Dictionary& dict, const rule_element* e);
inline const uint8_t* element_header(const rule_element* e)
{
    if (!e)
        return nullptr;
    int16_t pos = static_cast<int16_t>(le16(e + 4));
    return e - RULE_ELEMENT_SIZE * pos - 6;
}
rule_descriptor* element_rule(const rule_element* e);
int element_order_flag(const rule_element* e);
int element_position(const rule_element* e);
uint32_t element_flags(const rule_element* e);
uint32_t element_category(const rule_element* e);
uint32_t element_mode(const rule_element* e);
VALNODE* element_expression(const rule_element* e);
// element_expression for an element of a rule already looked up (r must be the element's rule).
inline VALNODE* rule_element_expression(const rule_descriptor* r, const rule_element* e)
{
    return r->element_exprs[(e - r->first) / RULE_ELEMENT_SIZE];
}
// The stored expression at a 16-bit offset of record data of `len` bytes; null for 0 or when it
// does not fit or does not begin with 5.
VALNODE* stored_expression_at(DagStoreState& ds, const uint8_t* data, uint16_t len, uint16_t offset);
int rule_store_reset();
