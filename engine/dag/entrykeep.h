// Frozen dictionary entries kept across the sentences of a run: the first expansion of an entry's
// level is laid out once, in the cache its dictionary holds, as an image of its nodes; later
// sentences copy that image into their arena and renumber it, instead of reading and decoding the
// record again. A copy is the same DAG a fresh expansion gives: one version per place under a
// fresh update number, the only number its head sees. Each dictionary keeps its own images, only
// while it is read-only and unchanged, up to kEntryKeepLimit bytes of images and as many again of
// entries laid out to be read in place.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/dag/dagstore.h"
#include "engine/store/dict.h"

constexpr size_t kEntryKeepLimit = size_t(4) << 20;

// A fresh copy of the kept expansion of `len` bytes at `level` in the data of rec, read from dict, or null
// when none is kept (or none may be used now).
DHNODE* entry_keep_copy(DagStoreState& ds, Dictionary& dict, const DICTREC* rec, const uint8_t* level,
                        size_t len);
// Where a view was read from: what a copy of the same entry is made from without a new look-up.
struct KeptEntry {
    const void* image = nullptr;
    void* cache = nullptr;
    uint64_t changes = 0; // the cache's stamp when the view was made
};
// The kept expansion itself, to be read in place and never written: a fresh head over nodes that
// live as long as the dictionary keeps them, or null when none is kept, it holds OPT places (the
// sentence's own value) or it may not be used now. A reader that only tests an entry takes this
// and copies (entry_keep_copy_of) only what it goes on to write.
DHNODE* entry_keep_view(DagStoreState& ds, Dictionary& dict, const DICTREC* rec, const uint8_t* level,
                        size_t len, KeptEntry& from);
// A fresh copy of what `from` was read from, or null when its dictionary has dropped it since.
DHNODE* entry_keep_copy_of(DagStoreState& ds, const KeptEntry& from);
// Keeps `frozen`, just expanded and frozen from that level, for the sentences to come (when dict
// may keep it and the DAG can be laid out).
void entry_keep_add(DagStoreState& ds, Dictionary& dict, const DICTREC* rec, const uint8_t* level, size_t len,
                    DHNODE* frozen);

// Where one level of a record lies in its data (a sense of a sense table, or its one level).
struct KeptLevel {
    uint32_t offset;
    uint16_t length;
};
// What is kept of a record's levels: the caller's own table of them, as it was offered.
struct KeptLevels {
    bool kept = false;
    const void* table = nullptr;
    size_t bytes = 0;
    void* record = nullptr; // entrykeep's own, for entry_keep_copy_level
    void* cache = nullptr;
};
// rec's levels as kept from an earlier sentence (carried on rec while dict may keep them), or none:
// the caller then reads them from the data and offers them with entry_keep_levels_add. Once rec
// carries its levels, the images of those levels are found on it without a look-up.
KeptLevels entry_keep_levels(Dictionary& dict, DICTREC* rec);
// A fresh copy of the image kept of level i (in the order the levels were offered) of what
// entry_keep_levels has just given, or null when none is known yet (entry_keep_copy finds it).
DHNODE* entry_keep_copy_level(DagStoreState& ds, const KeptLevels& from, size_t i);
// Keeps the levels just read from rec's data, with the caller's table of them (`bytes` long,
// copied as it is), for the sentences to come (when dict may keep them).
void entry_keep_levels_add(Dictionary& dict, DICTREC* rec, const KeptLevel* levels, size_t count,
                           const void* table, size_t bytes);

// Copies made and images laid out from dict's entries since it was opened (tests, statistics).
struct EntryKeepCounts {
    uint64_t copies;
    uint64_t images;
    uint64_t views;
    uint64_t records; // levels of a record kept
};
EntryKeepCounts entry_keep_counts(Dictionary& dict);
