// Frozen dictionary entries kept across the sentences of a run (kept.h): the first expansion of
// an entry's level is laid out once in kept memory as an image of its nodes; later sentences copy
// that image into their arena and renumber it, instead of reading and decoding the record again.
// A copy is the same DAG a fresh expansion gives: one version per place under a fresh update
// number, the only number its head sees.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/dag/dagstore.h"
#include "engine/store/dict.h"

// A fresh copy of the kept expansion of `len` bytes at `level` in the data of rec, read from dict, or null
// when none is kept (or none may be used now).
DHNODE* entry_keep_copy(const Dictionary& dict, const DICTREC* rec, const uint8_t* level, size_t len);
// Keeps `frozen`, just expanded and frozen from that level, for the sentences to come (when what
// is kept may grow now and the DAG can be laid out).
void entry_keep_add(const Dictionary& dict, const DICTREC* rec, const uint8_t* level, size_t len,
                    DHNODE* frozen);

// Copies made and images laid out since the start of the process (tests, statistics).
struct EntryKeepCounts {
    uint64_t copies;
    uint64_t images;
};
EntryKeepCounts entry_keep_counts();
