// Expansion of stored dictionary records (dagcode.h) into DAGs of the sentence arena, cached on
// the record: DICTREC::decoded 1 with `form` the DHNODE, or 2 with `form` a SenseTable.
//
// Every decoding step checks the record's length; malformed data makes the expansion fail
// (null). Included and referenced records are expanded privately for the including entry, so an
// entry never disturbs another record's cached expansion, and a record that includes or
// references itself, directly or not, is refused.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/dag/dagstore.h"
#include "engine/dag/entrykeep.h"
#include "engine/store/dict.h"

struct SenseEntry {
    symbol_id key;
    uint32_t offset; // of the sense's level in the record data
    uint16_t length; // of that level
    DHNODE* dag;     // null until the sense is expanded
};
struct SenseTable {
    uint16_t count;
    SenseEntry* entries; // in the arena
};

// Depth of nested includes and references at which an expansion gives up.
constexpr int EXPAND_MAX_DEPTH = 64;
// Values nested deeper than this (levels, lists and tag definitions, counted through included and
// referenced records) make an expansion fail: far beyond any grammar's structures, and about half
// the depth at which the recursive walks over a DAG (unification, printing, copying) run out of an
// 8 MB stack in a sanitized build.
constexpr int EXPAND_MAX_NESTING = 4000;

// Every expansion reads the records its data includes or references from `dict`, the dictionary
// the record itself came from (the caller's: the stage's own).

// The DAG of one sense of a record, or null. n >= 1 chooses by number; n == 0 by `key`. On return
// `key` holds the chosen sense's key (NOSENSE for a one-DAG record). `force` expands again.
DHNODE* expand_entry(DagStoreState& ds, Dictionary& dict, DICTREC* rec, int n, int force, symbol_id& key);
// One sense of a record for a reader that only tests it (expand_entry_view).
struct EntryView {
    DHNODE* dag = nullptr; // null when the record has no such sense
    bool own = false;      // dag is a fresh expansion of the caller's own; else never to be written
    // What the sense was read from, for expand_entry_own.
    DICTREC* rec = nullptr;
    int n = 0;
    symbol_id key = 0;
    SenseEntry* sense = nullptr;
    KeptEntry kept;
};
// The same sense as expand_entry(..., force) gives it: the entry kept from an earlier sentence,
// read in place (valid until the arena is next emptied), or else a fresh expansion of the
// caller's own. `key` is set as expand_entry sets it; rec's cached expansion is left as it is.
EntryView expand_entry_view(DagStoreState& ds, Dictionary& dict, DICTREC* rec, int n, symbol_id& key);
// The viewed sense for the caller to write: the view itself when it is the caller's own, otherwise
// what expand_entry(..., force) gives, copied straight from where the view was read. Taken before
// anything else is read from the dictionary.
DHNODE* expand_entry_own(DagStoreState& ds, Dictionary& dict, const EntryView& view, symbol_id& key);
// Expands a record's data as a whole and keeps the result on it (not frozen); null for a record
// that cannot be read, a symbol record or malformed data.
DICTREC* expand_record(DagStoreState& ds, Dictionary& dict, DICTREC* rec, int force);
// Expands one level (the data of a one-DAG record after its lead byte) into a new DAG.
DHNODE* expand_level_data(DagStoreState& ds, Dictionary& dict, const uint8_t* data, size_t len);

// A stored expression [u16 L][L bytes, the first being 5] as a VT_EXPR value; null otherwise.
VALNODE* read_expression(DagStoreState& ds, const uint8_t* pos, size_t avail);

// Freezes a freshly expanded entry: one version per visible place, numbered with a fresh number
// that becomes the DAG's only visible number; DELETE and unseen labels are dropped. Returns the
// number of top-level labels kept.
int entry_flatten(DagStoreState& ds, DHNODE* dag);

// Tags of one expansion (or of one stored value inside an expression).
class DagTags
{
  public:
    struct Entry {
        uint8_t kind; // 0 label, 1 list element
        bool waiting; // a reference that waits for its definition
        uint32_t tag;
        UPDNODE** slot; // the place's ring pointer (an LVNODE's updptr or a CLNODE's nxtupdptr)
    };
    std::vector<Entry> entries;
    // Every tagged place without a ring gets OPT; every tagged ring is marked shared.
    void resolve(DagStoreState& ds);
};

// Decodes one value (code and payload) at `pos` into the ring of `node`, advancing `pos`. 1 on
// success. Used for stored values inside expressions, on a DAG whose one label has id 0.
uint16_t decode_value(DagStoreState& ds, Dictionary& dict, DHNODE* dag, LVNODE* node, DagTags& tags,
                      const uint8_t*& pos, const uint8_t* end);
