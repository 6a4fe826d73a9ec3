// The choice memo: the word choices of earlier sentences, remembered by their two keys (the
// transfer entry's record id and the sense), 200 records at most, the oldest forgotten first.
#include <cstring>

#include "engine/base/release_hooks.h"
#include "engine/transfer/transfer.h"

namespace
{

// One remembered choice. newer and older link the records by age, so the oldest is found for reuse
// without a scan.
struct MemoRecord {
    uint32_t k1, k2;
    uint16_t choice;
    int16_t newer, older; // record indexes in the age chain, -1 none
};

} // namespace

// records is a fixed pool. sorted lists count used record indexes in ascending (k1, k2) order;
// find searches it and choice_memo_choice indexes it.
struct ChoiceMemoTable {
    MemoRecord records[CHOICE_MEMO_SIZE];
    uint16_t sorted[CHOICE_MEMO_SIZE]; // record indexes by (k1, k2)
    uint16_t count = 0;
    int16_t oldest = -1, newest = -1;
};

namespace
{

bool less(uint32_t a1, uint32_t a2, uint32_t b1, uint32_t b2)
{
    return a1 < b1 || (a1 == b1 && a2 < b2);
}
void memo_release(void* transfer)
{
    choice_memo_free(*static_cast<TransferState*>(transfer));
}

} // namespace

void ChoiceMemoTableFree::operator()(ChoiceMemoTable* m) const
{
    delete m;
}

// An existing table is only emptied: its records stay but count 0 and an empty age chain leave
// them unused. The hook frees the table at the FrehpsFreeit step.
void choice_memo_init(TransferState& ts)
{
    if (!ts.memo)
        ts.memo.reset(new ChoiceMemoTable());
    ts.memo->count = 0;
    ts.memo->oldest = ts.memo->newest = -1;
    release_hook_register(ReleaseStep::FrehpsFreeit, memo_release, &ts);
}

void choice_memo_free(TransferState& ts)
{
    ts.memo.reset();
    ts.memo_on = false;
}

uint16_t choice_memo_count(const TransferState& ts)
{
    return ts.memo ? ts.memo->count : 0;
}

// i is a position in sorted order, as choice_memo_find returns, not a record index.
uint16_t choice_memo_choice(const TransferState& ts, uint16_t i)
{
    const ChoiceMemoTable* memo = ts.memo.get();
    return memo && i < memo->count ? memo->records[memo->sorted[i]].choice : CHOICE_MEMO_NONE;
}

uint16_t choice_memo_find(const TransferState& ts, uint32_t k1, uint32_t k2)
{
    const ChoiceMemoTable* memo = ts.memo.get();
    if (!memo)
        return CHOICE_MEMO_NONE;
    // With count 0, hi is -1 and the search returns NONE at once.
    int lo = 0, hi = memo->count - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        const MemoRecord& r = memo->records[memo->sorted[mid]];
        if (r.k1 == k1 && r.k2 == k2)
            return uint16_t(mid);
        if (less(r.k1, r.k2, k1, k2))
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return CHOICE_MEMO_NONE;
}

void choice_memo_store(TransferState& ts, uint16_t choice)
{
    ChoiceMemoTable* memo = ts.memo.get();
    if (!memo)
        return;
    const uint32_t k1 = ts.transfer_memo_key1, k2 = ts.transfer_memo_key2;
    int at = 0;
    for (; at < memo->count; ++at) {
        MemoRecord& r = memo->records[memo->sorted[at]];
        // A known key only gets the new choice; its age is kept, so it is still forgotten by when
        // it was first stored.
        if (r.k1 == k1 && r.k2 == k2) {
            r.choice = choice;
            return;
        }
        if (less(k1, k2, r.k1, r.k2))
            break;
    }
    uint16_t slot = memo->count; // until the block is full, records are taken in order
    // Full: the oldest record's slot is reused. Its sorted entry is removed first, and when that
    // entry lay before the insertion point, at moves down one; e.g. at 3 with the oldest at 1
    // becomes 2.
    if (memo->count == CHOICE_MEMO_SIZE) {
        slot = uint16_t(memo->oldest);
        int pos = 0;
        while (memo->sorted[pos] != slot)
            ++pos;
        std::memmove(&memo->sorted[pos], &memo->sorted[pos + 1], (memo->count - pos - 1) * sizeof(uint16_t));
        --memo->count;
        if (pos < at)
            --at;
        memo->oldest = memo->records[slot].newer;
        if (memo->oldest >= 0)
            memo->records[memo->oldest].older = -1;
        else
            memo->newest = -1;
    }
    std::memmove(&memo->sorted[at + 1], &memo->sorted[at], (memo->count - at) * sizeof(uint16_t));
    memo->sorted[at] = slot;
    ++memo->count;
    MemoRecord& r = memo->records[slot];
    r = {k1, k2, choice, -1, memo->newest};
    if (memo->newest >= 0)
        memo->records[memo->newest].newer = int16_t(slot);
    memo->newest = int16_t(slot);
    if (memo->oldest < 0)
        memo->oldest = int16_t(slot);
}

void choice_memo_create(TransferState& ts)
{
    choice_memo_init(ts);
    ts.memo_on = true;
}

bool choice_memo_active(const TransferState& ts)
{
    return ts.memo_on;
}
