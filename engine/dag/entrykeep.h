// Frozen dictionary entries kept across the sentences of a run: the first expansion of an entry's
// level is laid out once, in the cache its dictionary holds, as an image of its nodes; later
// sentences copy that image into their arena and renumber it, instead of reading and decoding the
// record again. A copy is the same DAG a fresh expansion gives: one version per place under a
// fresh update number, the only number its head sees. Each dictionary keeps its own images, only
// while it is read-only and unchanged, up to kEntryKeepLimit bytes.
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
// Keeps `frozen`, just expanded and frozen from that level, for the sentences to come (when dict
// may keep it and the DAG can be laid out).
void entry_keep_add(DagStoreState& ds, Dictionary& dict, const DICTREC* rec, const uint8_t* level, size_t len,
                    DHNODE* frozen);

// Copies made and images laid out from dict's entries since it was opened (tests, statistics).
struct EntryKeepCounts {
    uint64_t copies;
    uint64_t images;
};
EntryKeepCounts entry_keep_counts(Dictionary& dict);
