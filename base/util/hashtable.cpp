/*
 * Implements a chained hash table of byte keys: CTBlob holds one key and value, CTBlobList is one
 * bucket's chain, and CTHashTable picks a list from the bucket of the key's hash. An insert hashes
 * the key once, finds its list through ListForNew (which may rehash first), and builds the item as
 * one cell holding node, blob and copied bytes, carved by size class from per-table slabs. heads_
 * mirrors each list's head for look-ups and is refreshed after every change through SyncHead or
 * Remove; used_ names the buckets in use and is sorted only when an order is needed. Items of one
 * key stay adjacent, a new one right after the first.
 */
#include "base/util/hashtable.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

// ---- CTBlob ----
CTBlob::CTBlob(CTHashTable* t, CTBlob* key, const void* v, int size) : table(t)
{
    if (key) {
        // A key that is both transferable and owned gives up its bytes: this blob frees them from
        // now on, and the source is left keyless and unhashed.
        if (key->keyTransferable && key->keyOwned) {
            keyData = key->keyData;
            keySize = key->keySize;
            keyOwned = true;
            key->keyData = nullptr;
            key->keySize = 0;
            key->keyOwned = false;
            key->hashed = false;
        } else if (!SetKeyBytes(key->keyData, key->keySize)) {
            failed = true;
        }
        hashed = key->hashed;
        hash = key->hash;
    }
    TakeValue(v, size);
}

CTBlob::CTBlob(const CTBlob& src) : table(src.table)
{
    // Set after the key bytes: SetKeyBytes forgets the hash of the bytes it replaces.
    struct KeepHash {
        CTBlob& to;
        bool hashed;
        uint32_t hash;
        // Runs on both exits of the constructor, the early return of the move path included; a
        // copy that failed stays unhashed.
        ~KeepHash()
        {
            to.hashed = hashed && !to.failed;
            to.hash = hash;
        }
    } keep{*this, src.hashed, src.hash};
    // The parameter is const, yet the copy may take the source's bytes or empty it, so it is
    // written through this alias.
    CTBlob& s = const_cast<CTBlob&>(src);
    // Bytes inside another item's cell are freed with that cell: they are copied, never taken.
    if (src.moveOnCopy) {
        if (s.keyInCell_) {
            if (!SetKeyBytes(s.keyData, s.keySize))
                failed = true;
        } else {
            // Bytes outside a cell are taken as they are, together with the source's ownership
            // flags.
            keyData = s.keyData;
            keySize = s.keySize;
            keyOwned = s.keyOwned;
            keyTransferable = s.keyTransferable;
        }
        if (s.valueInCell_) {
            // A value inside the source's cell is copied into fresh memory; one outside is taken
            // as a pointer with its size.
            TakeValue(s.value, s.valueSize);
        } else {
            value = s.value;
            valueSize = s.valueSize;
        }
        // The source ends empty with moveOnCopy cleared, so a second copy of it copies nothing and
        // its destructor frees nothing.
        s.keyData = nullptr;
        s.keySize = 0;
        s.keyOwned = false;
        s.keyInCell_ = false;
        s.hashed = false;
        s.value = nullptr;
        s.valueSize = 0;
        s.valueInCell_ = false;
        s.moveOnCopy = false;
        return;
    }
    // Same transfer rule as the key constructor: only a transferable, owned key is taken.
    if (src.keyTransferable && src.keyOwned) {
        keyData = s.keyData;
        keySize = s.keySize;
        keyOwned = true;
        keyTransferable = true;
        s.keyData = nullptr;
        s.keySize = 0;
        s.keyOwned = false;
        s.hashed = false;
    } else if (!SetKeyBytes(src.keyData, src.keySize)) {
        failed = true;
    }
    // The value is always copied here; a non-positive size only keeps the pointer, which is then
    // never freed.
    TakeValue(src.value, src.valueSize);
}

CTBlob::~CTBlob()
{
    // FreeValue skips values that live in a cell; the key bytes are freed only when this blob owns
    // them.
    FreeValue();
    if (keyOwned)
        std::free(keyData);
}

CTBlob CTBlob::Borrowed(const void* bytes, size_t size)
{
    // The blob only points at the caller's bytes and copies nothing, so they must outlive it and
    // every look-up made with it.
    CTBlob b;
    b.keyData = static_cast<unsigned char*>(const_cast<void*>(bytes));
    b.keySize = size;
    return b;
}

void CTBlob::TakeValue(const void* v, int size)
{
    // Copies size bytes into memory from the table's allocator, or malloc without a table. A zero
    // or negative size, or a null v, keeps the pointer as given with size 0, which FreeValue never
    // frees.
    if (size > 0 && v) {
        value = table ? table->AllocValue(size_t(size)) : std::malloc(size_t(size));
        if (!value) {
            failed = true;
            valueSize = 0;
            return;
        }
        std::memcpy(value, v, size_t(size));
        valueSize = size;
    } else {
        value = const_cast<void*>(v);
        valueSize = 0;
    }
}

void CTBlob::FreeValue()
{
    // A value inside a cell belongs to the cell's memory and goes with it in DisposeNode.
    if (valueSize > 0 && value && !valueInCell_) {
        if (table)
            table->FreeValue(value);
        else
            std::free(value);
    }
    value = nullptr;
    valueSize = 0;
    valueInCell_ = false;
}

bool CTBlob::SetKeyBytes(const void* bytes, size_t size)
{
    // The old key and its hash are always dropped first, so a failed allocation leaves the blob
    // keyless; a null or empty source also leaves it keyless but returns true.
    if (keyOwned)
        std::free(keyData);
    keyData = nullptr;
    keySize = 0;
    keyOwned = false;
    keyInCell_ = false;
    hashed = false;
    if (!bytes || size == 0)
        return true;
    keyData = static_cast<unsigned char*>(std::malloc(size));
    if (!keyData)
        return false;
    std::memcpy(keyData, bytes, size);
    keySize = size;
    keyOwned = true;
    return true;
}

// ---- CTBlobList ----
CTBlobList::Node* CTBlobList::FindByKey(const CTBlob& key, const Node* start) const
{
    // A start node not in this list makes the search find nothing rather than walk a foreign
    // chain; without start the search begins at the head and returns the first equal key.
    const Node* n = start ? (Owns(start) ? start : nullptr) : GetHead();
    for (; n; n = n->next)
        if (n->item->SameKey(key))
            return const_cast<Node*>(n);
    return nullptr;
}

int CTBlobList::InsertItem(int type, const CTBlob& item, Node* anchor)
{
    RefuseIfDelegated();
    // Before and after need an anchor in this list; tail and the other types ignore it.
    if (type < KV_INSERT_TAIL || type > KV_INSERT_AFTER)
        return KV_LIST_BAD_TYPE;
    if ((type == KV_INSERT_BEFORE || type == KV_INSERT_AFTER) && (!anchor || anchor->list != this))
        return KV_LIST_BAD_ANCHOR;
    Node* node = new (std::nothrow) Node;
    if (!node)
        return KV_LIST_NO_MEMORY;
    // The copy constructor may take the key from item or, with moveOnCopy, empty it; Failed
    // reports a key or value that could not be copied.
    node->item = new (std::nothrow) CTBlob(item);
    if (!node->item || node->item->Failed()) {
        delete node->item;
        delete node;
        return KV_LIST_NO_MEMORY;
    }
    return InsertNode(node, type, anchor);
}

namespace
{
// A bucket list's node and its item in one allocation; the key and value bytes follow.
struct BlobCell {
    // The node comes first: DisposeNode turns a node pointer back into its cell, and NewCell puts
    // the key bytes right after the struct.
    CTListNode<CTBlob> node;
    CTBlob item;
};
// The value's offset is rounded up to this, so the value bytes suit any type.
constexpr size_t kCellAlign = alignof(std::max_align_t);
} // namespace

CTBlobList::~CTBlobList()
{
    // A list that forwards to another leaves the nodes alone.
    if (!GetDelegate())
        Clear();
}

void CTBlobList::Clear()
{
    Node* n = head_;
    // The list is emptied before any node is disposed, so it never points at freed nodes.
    head_ = tail_ = nullptr;
    count_ = 0;
    while (n) {
        Node* next = n->next;
        DisposeNode(n);
        n = next;
    }
}

void CTBlobList::DisposeNode(Node* node)
{
    // A cell was built with placement new, so its parts are destroyed by hand and the memory is
    // returned as a whole.
    if (node->item && node->item->cell_) {
        BlobCell* cell = reinterpret_cast<BlobCell*>(node);
        // Read before the item is destroyed; class 0 means the cell came from malloc (too large,
        // or no table) and is freed with free.
        const uint8_t sizeClass = cell->item.cellClass_;
        CTHashTable* t = GetTable();
        cell->item.~CTBlob();
        cell->node.~CTListNode<CTBlob>();
        if (sizeClass && t)
            t->GiveCell(cell, sizeClass);
        else
            std::free(cell);
        return;
    }
    delete node->item;
    delete node;
}

CTBlobList::Parts CTBlobList::CopyParts(const CTBlob& item)
{
    CTBlob& s = const_cast<CTBlob&>(item);
    // With moveOnCopy the key and value are taken unless they live in the source's cell, where
    // they are copied; otherwise only an owned, transferable key outside a cell is taken and the
    // value is always copied.
    if (item.moveOnCopy)
        return {&s, !item.keyInCell_, item.keyTransferable, item.value, item.valueSize, !item.valueInCell_};
    bool take = item.keyTransferable && item.keyOwned && !item.keyInCell_;
    return {&s, take, take, item.value, item.valueSize, false};
}

CTBlobList::Node* CTBlobList::NewCell(const Parts& p)
{
    CTHashTable* t = GetTable();
    CTBlob& from = *p.keyFrom;
    // Value bytes are copied only when they are not taken and there are some.
    bool copyValue = !p.takeValue && p.valueSize > 0 && p.value;
    // When the table reports value callbacks, the value gets its own allocation from AllocValue
    // instead of sharing the cell.
    bool valueHere = copyValue && !(t && t->HasValueCallbacks());
    size_t keyBytes = p.takeKey || !from.keyData ? 0 : from.keySize;
    // With, for example, a 100-byte BlobCell, a 10-byte key and 16-byte alignment: (100 + 10 + 15)
    // / 16 * 16 = 112, so a 20-byte value makes a 132-byte cell.
    size_t valueAt = (sizeof(BlobCell) + keyBytes + kCellAlign - 1) / kCellAlign * kCellAlign;
    size_t total = valueHere ? valueAt + size_t(p.valueSize) : sizeof(BlobCell) + keyBytes;
    // Stays 0 when the memory came from malloc, and the failure path and DisposeNode both go by
    // it.
    uint8_t sizeClass = 0;
    unsigned char* memory =
        static_cast<unsigned char*>(t ? t->TakeCell(total, sizeClass) : std::malloc(total));
    if (!memory)
        return nullptr;
    // Node and blob are default-constructed in place; every field that matters is set below.
    BlobCell* cell = new (memory) BlobCell;
    CTBlob& item = cell->item;
    item.table = t;
    item.cell_ = true;
    item.cellClass_ = sizeClass;
    if (copyValue && !valueHere) {
        item.value = t ? t->AllocValue(size_t(p.valueSize)) : std::malloc(size_t(p.valueSize));
        if (!item.value) {
            cell->~BlobCell();
            if (sizeClass)
                t->GiveCell(memory, sizeClass);
            else
                std::free(memory);
            return nullptr;
        }
    }
    item.hashed = from.hashed;
    item.hash = from.hash;
    // Items in a table always carry a hash, so Rehash and SyncHead place them without hashing the
    // key again.
    if (t && !item.hashed) {
        item.hash = CTHashTable::HashOf(from.keyData, from.keySize);
        item.hashed = true;
    }
    // Taking the key leaves the source keyless and unhashed, as the copy constructor does.
    if (p.takeKey) {
        item.keyData = from.keyData;
        item.keySize = from.keySize;
        item.keyOwned = from.keyOwned;
        from.keyData = nullptr;
        from.keySize = 0;
        from.keyOwned = false;
        from.hashed = false;
    } else if (keyBytes) {
        item.keyData = memory + sizeof(BlobCell);
        std::memcpy(item.keyData, from.keyData, keyBytes);
        item.keySize = keyBytes;
        item.keyInCell_ = true;
    }
    // Only an owned key can be handed on again later.
    item.keyTransferable = p.transferable && item.keyOwned;
    if (copyValue) {
        if (valueHere) {
            item.value = memory + valueAt;
            item.valueInCell_ = true;
        }
        std::memcpy(item.value, p.value, size_t(p.valueSize));
        item.valueSize = p.valueSize;
    } else {
        // A taken value keeps its size and is freed with the item; an absent or empty one is kept
        // as a pointer with size 0.
        item.value = const_cast<void*>(p.value);
        item.valueSize = p.takeValue ? p.valueSize : 0;
    }
    cell->node.item = &item;
    return &cell->node;
}

int CTBlobList::LinkCell(Node* cell, Node* after)
{
    // A null cell is a failed NewCell; every InsertNode error also becomes ITEM_FAILED, and no
    // anchor means the tail.
    if (!cell)
        return KV_LIST_ITEM_FAILED;
    return InsertNode(cell, after ? KV_INSERT_AFTER : KV_INSERT_TAIL, after) == 0 ? 0 : KV_LIST_ITEM_FAILED;
}

int CTBlobList::LinkCopy(const CTBlob& item, Node* after)
{
    Node* cell = NewCell(CopyParts(item));
    if (cell && item.moveOnCopy) { // the source is emptied, as a move leaves it
        CTBlob& s = const_cast<CTBlob&>(item);
        // A key outside the cell was taken by NewCell, which cleared it already; only a key copied
        // out of the source's cell is cleared here.
        if (s.keyInCell_) {
            s.keyData = nullptr;
            s.keySize = 0;
            s.keyInCell_ = false;
            s.hashed = false;
        }
        // The value now belongs to the new item, taken or copied, so clearing it keeps the source
        // from freeing it too.
        s.value = nullptr;
        s.valueSize = 0;
        s.valueInCell_ = false;
        s.moveOnCopy = false;
    }
    return LinkCell(cell, after);
}

int CTBlobList::AddItem(CTBlob* key, const void* value, int valueSize)
{
    RefuseIfDelegated();
    if (!key)
        return KV_LIST_ITEM_FAILED;
    Node* cell = NewCell(KeyParts(key, value, valueSize));
    // The cell links right after the first item of the same key, so equal keys stay adjacent; a
    // new key goes to the tail.
    return LinkCell(cell, cell ? FindByKey(*cell->item) : nullptr);
}

int CTBlobList::ReplaceItem(CTBlob* key, const void* value, int valueSize)
{
    RefuseIfDelegated();
    if (!key)
        return KV_LIST_ITEM_FAILED;
    Node* old = FindByKey(*key);
    if (!old)
        return KV_LIST_NOT_FOUND;
    // The new item is linked right after the old one, and the old is removed only once linking
    // succeeded, so a failure keeps the old item.
    if (LinkCell(NewCell(KeyParts(key, value, valueSize)), old) != 0)
        return KV_LIST_ITEM_FAILED;
    RemoveNode(old);
    return 0;
}

int CTBlobList::AddBlob(const CTBlob& item)
{
    RefuseIfDelegated();
    return LinkCopy(item, FindByKey(item));
}

int CTBlobList::MoveBlob(CTBlob& item)
{
    // The flag makes the copy take item's bytes, leaving item empty.
    item.moveOnCopy = true;
    return AddBlob(item);
}

int CTBlobList::ReplaceBlob(const CTBlob& item)
{
    RefuseIfDelegated();
    Node* old = FindByKey(item);
    if (!old)
        return KV_LIST_NOT_FOUND;
    if (LinkCopy(item, old) != 0)
        return KV_LIST_ITEM_FAILED;
    RemoveNode(old);
    return 0;
}

int CTBlobList::FindKey(const CTBlob& key, void** value, CTHashIterator* it) const
{
    Node* n = FindByKey(key);
    if (!n) {
        // A miss resets the iterator, so it cannot go on from an old position.
        if (it)
            it->Reset();
        return KV_LIST_NOT_FOUND;
    }
    if (!n->item)
        return KV_LIST_ITEM_FAILED;
    if (value)
        *value = n->item->value;
    if (it)
        it->node = n;
    return 0;
}

int CTBlobList::RemoveKey(const CTBlob& key)
{
    Node* n = FindByKey(key);
    if (!n)
        return KV_LIST_NOT_FOUND;
    RemoveNode(n);
    return 0;
}

int CTBlobList::FirstItem(CTBlob** item, void** value) const
{
    return GetItemAt(GetHead(), item, value);
}

int CTBlobList::NextItem(CTBlob** item, void** value, Node*& node) const
{
    // The node advances even to null at the end, and GetItemAt then reports NOT_FOUND.
    node = GetNext(node);
    return GetItemAt(node, item, value);
}

int CTBlobList::GetItemAt(const Node* node, CTBlob** item, void** value) const
{
    if (!node)
        return KV_LIST_NOT_FOUND;
    // NOT_FOUND marks the end of the list; ITEM_FAILED marks a node from another list or one
    // without an item.
    if (!Owns(node) || !node->item)
        return KV_LIST_ITEM_FAILED;
    if (item)
        *item = node->item;
    if (value)
        *value = node->item->value;
    return 0;
}

void CTBlobList::Forget()
{
    // The nodes are dropped without being freed; Rehash relinks them into other lists afterwards.
    head_ = tail_ = nullptr;
    count_ = 0;
}

void CTBlobList::Relink(Node* node)
{
    // Same rule as AddItem: after the first item of the key, else at the tail; the node keeps its
    // cell.
    Node* first = FindByKey(*node->item);
    InsertNode(node, first ? KV_INSERT_AFTER : KV_INSERT_TAIL, first);
}

// ---- CTHashTable ----
CTHashTable::CTHashTable(unsigned bucketCount, unsigned growStep, unsigned maxBuckets, int defaultValueSize)
    : defaultValueSize_(defaultValueSize)
{
    // Zero buckets become one, so the bucket index never divides by zero.
    if (bucketCount == 0)
        bucketCount = 1;
    // A grow step above the maximum leaves usable_ false, and every later call returns NO_BUCKETS.
    if (growStep > maxBuckets)
        return;
    try {
        buckets_.assign(bucketCount, nullptr);
        heads_.assign(bucketCount, nullptr);
    } catch (const std::bad_alloc&) {
        return;
    }
    usable_ = true;
    bucketCount_ = bucketCount;
    bucketMagic_ = Magic(bucketCount);
    growStep_ = growStep;
    // The maximum is never below the starting count, so growth never shrinks the table.
    maxBuckets_ = maxBuckets < bucketCount ? bucketCount : maxBuckets;
}

CTHashTable::~CTHashTable()
{
    // RemoveAll puts each list in use back into spare_; the lists live in slab cells, so they are
    // destroyed by hand, not deleted, before the slabs go.
    RemoveAll();
    for (CTBlobList* l : spare_)
        l->~CTBlobList();
    spare_.clear();
    ReleaseSlabs();
}

namespace
{
// Slabs of dropped tables, kept for the next table of the process (16 MB at most): a table made and
// dropped again and again reuses memory already faulted in.
constexpr size_t kSlabBytes = 64 * 1024;
// Each table's first slab is small, so a small table stays small; it is freed, never cached.
constexpr size_t kFirstSlabBytes = 4 * 1024;
constexpr size_t kKeptSlabs = 256;
struct SlabCache {
    std::mutex lock;
    void* slabs[kKeptSlabs] = {};
    size_t count = 0;
    bool closed = false;
    // At exit (or when the library holding it is unloaded) the kept slabs are freed; a table that
    // goes later frees its own.
    ~SlabCache()
    {
        std::lock_guard<std::mutex> hold(lock);
        while (count > 0)
            std::free(slabs[--count]);
        // After closing, Keep frees a slab instead of caching it, since nothing would free it
        // later.
        closed = true;
    }
    void* Take()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (count > 0)
                return slabs[--count];
        }
        // malloc runs outside the lock, so other tables need not wait for it.
        return std::malloc(kSlabBytes);
    }
    void Keep(void* slab)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (!closed && count < kKeptSlabs) {
                slabs[count++] = slab;
                return;
            }
        }
        std::free(slab);
    }
};
// Constant-initialised, so that it is there before any table, static ones included.
constinit SlabCache slabCache;
SlabCache& Slabs()
{
    return slabCache;
}
} // namespace

void CTHashTable::ReleaseSlabs()
{
    for (size_t i = 0; i < slabs_.size(); ++i) {
        if (i == 0) // the first slab is the small one
            std::free(slabs_[i]);
        else
            Slabs().Keep(slabs_[i]);
    }
    slabs_.clear();
    slabFree_ = nullptr;
    slabLeft_ = 0;
    // The free lists point into the released slabs, so they are emptied too.
    std::fill(std::begin(freeCells_), std::end(freeCells_), nullptr);
}

void* CTHashTable::TakeCell(size_t size, uint8_t& sizeClass)
{
    // The size class counts quanta, rounded up: with a quantum of 16, a 40-byte request is class 3
    // and takes 48 bytes; size 0 or an oversized class goes to malloc.
    const size_t cls = (size + kCellQuantum - 1) / kCellQuantum;
    if (cls == 0 || cls > kCellClasses) {
        sizeClass = 0;
        return std::malloc(size);
    }
    sizeClass = uint8_t(cls);
    // A free cell's first word holds the next free cell of its class.
    if (void* cell = freeCells_[cls]) {
        freeCells_[cls] = *static_cast<void**>(cell);
        return cell;
    }
    const size_t bytes = cls * kCellQuantum;
    if (slabLeft_ < bytes) {
        const size_t slabBytes = slabs_.empty() ? kFirstSlabBytes : kSlabBytes;
        try {
            // The room is reserved before a slab is taken, so push_back below cannot throw and
            // leak it.
            slabs_.reserve(slabs_.size() + 1);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        // Only full-size slabs go through the process cache.
        void* slab = slabBytes == kSlabBytes ? Slabs().Take() : std::malloc(slabBytes);
        if (!slab)
            return nullptr;
        // What is left of the old slab serves the smaller classes.
        while (slabLeft_ >= kCellQuantum) {
            // The tail is given out in the largest classes that fit: with a quantum of 16, 100
            // bytes left give one class-6 cell of 96 and lose 4.
            const size_t c = std::min(slabLeft_ / kCellQuantum, kCellClasses);
            GiveCell(slabFree_, uint8_t(c));
            slabFree_ += c * kCellQuantum;
            slabLeft_ -= c * kCellQuantum;
        }
        slabs_.push_back(slab);
        slabFree_ = static_cast<unsigned char*>(slab);
        slabLeft_ = slabBytes;
    }
    // Cells never go back to their slab; freed ones wait in freeCells_ until the slabs are
    // released.
    void* cell = slabFree_;
    slabFree_ += bytes;
    slabLeft_ -= bytes;
    return cell;
}

void CTHashTable::GiveCell(void* cell, uint8_t sizeClass)
{
    *static_cast<void**>(cell) = freeCells_[sizeClass];
    freeCells_[sizeClass] = cell;
}

// Lists come from the cell slabs; spare_ has room for every list made, so keeping one never fails.
bool CTHashTable::ReserveLists(size_t n)
{
    while (spare_.size() < n) {
        try {
            // The capacity stays ahead of listsMade_, so DropList and Rehash can push every list
            // back without allocating.
            if (spare_.capacity() < listsMade_ + 1)
                spare_.reserve(std::max<size_t>(16, 2 * (listsMade_ + 1)));
        } catch (const std::bad_alloc&) {
            return false;
        }
        uint8_t sizeClass = 0;
        void* memory = TakeCell(sizeof(CTBlobList), sizeClass);
        if (!memory)
            return false;
        if (!sizeClass) { // lists are small: never so
            std::free(memory);
            return false;
        }
        // The list is built in place inside the cell and is only ever destroyed by hand.
        spare_.push_back(new (memory) CTBlobList(this));
        ++listsMade_;
    }
    return true;
}

CTBlobList* CTHashTable::NewList()
{
    if (spare_.empty() && !ReserveLists(1))
        return nullptr;
    CTBlobList* l = spare_.back();
    spare_.pop_back();
    return l;
}

void CTHashTable::DropList(CTBlobList* list)
{
    if (!list)
        return;
    // The items are freed now; the list itself waits in spare_ for the next bucket.
    list->Clear();
    spare_.push_back(list); // within the room made with the list
}

void CTHashTable::ForgetBucket(uint32_t b)
{
    DropList(buckets_[b]);
    buckets_[b] = nullptr;
    heads_[b] = nullptr;
    // lower_bound below needs used_ sorted.
    SortUsed();
    auto at = std::lower_bound(used_.begin(), used_.end(), b);
    if (at != used_.end() && *at == b)
        used_.erase(at);
}

void CTHashTable::SetAllocator(AllocFn allocate, FreeFn release, void* userData)
{
    // Ignored once any bucket is in use, so no value is freed by an allocator other than the one
    // that made it.
    if (!used_.empty())
        return;
    alloc_ = allocate;
    free_ = release;
    userData_ = userData;
}

void* CTHashTable::AllocValue(size_t size)
{
    return alloc_ ? alloc_(userData_, size) : std::malloc(size);
}
void CTHashTable::FreeValue(void* memory)
{
    if (free_)
        free_(userData_, memory);
    else
        std::free(memory);
}

// Every key byte reaches the hash: eight bytes at a time (the last word padded with zeros) are
// folded in by multiplication, the size seeds it and a final mix spreads the bits into the low ones
// that `h mod n` keeps, so keys sharing a long prefix or suffix still fall apart.
uint32_t CTHashTable::HashOf(const void* key, size_t size)
{
    constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
    const unsigned char* k = static_cast<const unsigned char*>(key);
    // The size seeds the hash, so a key and the same key with trailing zero bytes differ.
    uint64_t h = uint64_t(size) * kMul;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t w;
        std::memcpy(&w, k + i, 8);
        h = (h ^ w) * kMul;
        h ^= h >> 32;
    }
    if (i < size) {
        // The last bytes padded with zeros, read without a byte-wise copy.
        const size_t r = size - i;
        uint64_t w;
        // Four to seven bytes are read as two overlapping words: for six bytes, lo holds bytes 0
        // to 3 and hi bytes 2 to 5 shifted up 16 bits, so the overlapping bytes OR onto the same
        // values.
        if (r >= 4) {
            uint32_t lo, hi;
            std::memcpy(&lo, k + i, 4);
            std::memcpy(&hi, k + i + r - 4, 4);
            w = lo | uint64_t(hi) << (8 * (r - 4));
        } else {
            // One to three bytes are put together byte by byte.
            w = k[i] | (r > 1 ? uint64_t(k[i + 1]) << 8 : 0) | (r > 2 ? uint64_t(k[i + 2]) << 16 : 0);
        }
        h = (h ^ w) * kMul;
        h ^= h >> 32;
    }
    // The final mix spreads the high bits into the low 32 that are kept.
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return uint32_t(h);
}

uint32_t CTHashTable::BucketOf(const void* key, size_t size, uint32_t n)
{
    // A zero count gives bucket 0 rather than a division by zero.
    return n ? HashOf(key, size) % n : 0;
}

// New buckets join the end of the list of used ones; it is sorted again only when an order is needed,
// so filling a large table does not move the list on every insert.
void CTHashTable::SortUsed()
{
    if (usedSorted_)
        return;
    std::sort(used_.begin(), used_.end());
    usedSorted_ = true;
}

CTBlob CTHashTable::Probe(const void* bytes, size_t size)
{
    // A borrowed key, hashed once here; it lives only as long as the caller's bytes.
    CTBlob b = CTBlob::Borrowed(bytes, size);
    b.hash = HashOf(bytes, size);
    b.hashed = true;
    return b;
}

CTBlobList* CTHashTable::ListFor(const CTBlob& key, bool create)
{
    // Without create, a bucket holding nothing gives nullptr.
    const uint32_t hash = key.hashed ? key.hash : HashOf(key.keyData, key.keySize);
    return ListAt(Slot(hash), create);
}

CTBlobList* CTHashTable::ListAt(uint32_t b, bool create)
{
    if (!buckets_[b] && create) {
        try {
            // The index is pushed first, so a failed push leaves no list outside used_; a failed
            // NewList pops it again.
            used_.push_back(b);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        if (!(buckets_[b] = NewList()))
            used_.pop_back();
        else if (used_.size() > 1 && used_[used_.size() - 2] > b)
            usedSorted_ = false;
    }
    return buckets_[b];
}

uint32_t CTHashTable::NextCount(uint32_t count) const
{
    // Adds the step or the count, whichever is larger: 8 buckets with step 4 become 16, with step
    // 20 become 28; above the maximum, or on overflow, the maximum.
    uint32_t next = count + std::max(growStep_, count);
    return next > maxBuckets_ || next < count ? maxBuckets_ : next;
}

// The list a new key joins. A key that would share a bucket with a different key grows the table
// once the buckets in use reach half of all buckets: by at least a factor of two, in one rehash, so
// inserts cost amortised constant time and a table of n keys ends with about n buckets and short
// chains. In a sparser table the key joins the chain.
CTBlobList* CTHashTable::ListForNew(const CTBlob& key, bool& present)
{
    present = false;
    const uint32_t hash = key.hash; // the callers' keys are hashed
    CTBlobList* list = buckets_[Slot(hash)];
    if (list) {
        present = list->FindByKey(key) != nullptr;
        // Growth is tried only for a new key landing in a bucket already in use: with 16 buckets
        // of which 8 are used, the table grows first. A failed rehash just leaves the key in the
        // chain.
        if (!present && growStep_ > 0 && bucketCount_ < maxBuckets_ &&
            2 * uint64_t(used_.size()) >= bucketCount_ &&
            Rehash(NextCount(bucketCount_), growStep_, maxBuckets_) == 0)
            list = buckets_[Slot(hash)];
    }
    return list ? list : ListAt(Slot(hash), true);
}

int CTHashTable::Insert(CTBlob* key, const void* value, bool replace, int valueSize)
{
    if (!usable_)
        return KV_LIST_NO_BUCKETS;
    if (!key)
        return KV_LIST_ITEM_FAILED;
    // The key carries its hash into the new item; the caller's blob is left as it was given.
    struct Hashing {
        CTBlob& key;
        bool was;
        uint32_t hash;
        ~Hashing()
        {
            // A key whose bytes the new item took ends unhashed.
            key.hashed = was && key.keyData;
            key.hash = hash;
        }
    } hashing{*key, key->hashed, key->hash};
    if (!key->hashed) {
        key->hash = HashOf(key->keyData, key->keySize);
        key->hashed = true;
    }
    bool present = false;
    CTBlobList* list = ListForNew(*key, present);
    if (!list)
        return KV_LIST_ITEM_FAILED;
    // A non-positive size takes the table's default value size.
    int size = valueSize > 0 ? valueSize : defaultValueSize_;
    // Refused only after ListForNew, which may already have made an empty list for the bucket.
    if (present && !replace && !allowDuplicates_)
        return KV_LIST_PRESENT;
    // With replace the new item takes the old one's place; otherwise it joins after the first item
    // of its key, duplicates included.
    return SyncHead(list, present && replace ? list->ReplaceItem(key, value, size)
                                             : list->AddItem(key, value, size));
}

namespace
{
size_t WideBytes(const char16_t* s)
{
    size_t n = 0;
    while (s[n])
        ++n;
    // The terminator counts: u"ab" gives 6 bytes.
    return 2 * (n + 1);
}
} // namespace

int CTHashTable::InsertW(const char16_t* key, const void* value, bool replace, int valueSize)
{
    if (!key)
        return KV_LIST_ITEM_FAILED;
    CTBlob k = Probe(key, WideBytes(key)); // the new item copies it
    return Insert(&k, value, replace, valueSize);
}

int CTHashTable::InsertA(const char* key, const void* value, bool replace, int valueSize)
{
    if (!key)
        return KV_LIST_ITEM_FAILED;
    // strlen + 1 makes the terminator part of the key, so "ab" is a 3-byte key, unlike the 6-byte
    // wide one.
    CTBlob k = Probe(key, std::strlen(key) + 1); // the new item copies it
    return Insert(&k, value, replace, valueSize);
}

int CTHashTable::InsertBlob(const CTBlob& item, bool replace)
{
    if (!usable_)
        return KV_LIST_NO_BUCKETS;
    // A hashed probe of the item's bytes chooses the list; AddBlob or ReplaceBlob then copies the
    // item itself.
    CTBlob key = Probe(item.keyData, item.keySize);
    bool present = false;
    CTBlobList* list = ListForNew(key, present);
    if (!list)
        return KV_LIST_ITEM_FAILED;
    if (present && !replace && !allowDuplicates_)
        return KV_LIST_PRESENT;
    return SyncHead(list, present && replace ? list->ReplaceBlob(item) : list->AddBlob(item));
}

int CTHashTable::CopyItems(CTHashTable& from, bool move)
{
    if (!usable_ || !from.usable_)
        return KV_LIST_NO_BUCKETS;
    from.SortUsed();
    // The source's buckets are walked in index order, over a copy of their indices.
    const std::vector<uint32_t> order = from.used_;
    for (uint32_t b : order) {
        CTBlobList* list = from.buckets_[b];
        if (!list)
            continue;
        for (auto* n = list->GetHead(); n; n = list->GetNext(n)) {
            int rc = move ? MoveBlob(*n->item) : InsertBlob(*n->item, false);
            // A key already here keeps its value and is skipped; any other failure stops at once,
            // leaving the items copied so far.
            if (rc != 0 && rc != KV_LIST_PRESENT)
                return KV_LIST_ITEM_FAILED;
        }
    }
    // Moved items are left as empty blobs in the source, whose cells RemoveAll then frees.
    if (move)
        from.RemoveAll();
    return 0;
}

int CTHashTable::MoveBlob(CTBlob& item)
{
    if (!usable_)
        return KV_LIST_NO_BUCKETS;
    // Unlike InsertBlob, no presence check and no growth: the item always joins its list and is
    // left empty.
    CTBlobList* list = ListFor(item, true);
    if (!list)
        return KV_LIST_ITEM_FAILED;
    return SyncHead(list, list->MoveBlob(item));
}

int CTHashTable::SyncHead(CTBlobList* list, int rc)
{
    // FindProbe reads heads_ instead of the list, so each change of a list's head must reach it;
    // the head's hash names its own bucket.
    if (CTListNode<CTBlob>* head = list->GetHead())
        heads_[Slot(head->item->hash)] = head;
    return rc;
}

int CTHashTable::Remove(const CTBlob* key)
{
    if (!usable_)
        return KV_LIST_NO_BUCKETS;
    if (!key)
        return KV_LIST_NOT_FOUND;
    // A probe copy, so the caller's key is neither hashed nor changed.
    const CTBlob k = Probe(key->keyData, key->keySize);
    uint32_t b = Slot(k.hash);
    if (!buckets_[b])
        return KV_LIST_NOT_FOUND;
    // Only the first item of the key is removed; its duplicates stay.
    int rc = buckets_[b]->RemoveKey(k);
    // An emptied bucket gives its list back and leaves used_, so iteration and growth count only
    // buckets holding items.
    if (buckets_[b]->IsEmpty())
        ForgetBucket(b);
    else
        heads_[b] = buckets_[b]->GetHead();
    return rc;
}

int CTHashTable::RemoveW(const char16_t* key)
{
    if (!key)
        return KV_LIST_NOT_FOUND;
    // Remove probes the key itself, so the borrowed key needs no hash.
    CTBlob k = CTBlob::Borrowed(key, WideBytes(key));
    return Remove(&k);
}

int CTHashTable::RemoveA(const char* key)
{
    if (!key)
        return KV_LIST_NOT_FOUND;
    CTBlob k = CTBlob::Borrowed(key, std::strlen(key) + 1);
    return Remove(&k);
}

int CTHashTable::RemoveAll()
{
    if (!usable_)
        return KV_LIST_NO_BUCKETS;
    for (uint32_t b : used_) {
        DropList(buckets_[b]);
        buckets_[b] = nullptr;
        heads_[b] = nullptr;
    }
    used_.clear();
    // An empty used_ is trivially sorted.
    usedSorted_ = true;
    return 0;
}

int CTHashTable::Find(const CTBlob* key, void** value, CTHashIterator* it)
{
    // A null key is NOT_FOUND, NO_BUCKETS on an unusable table, and resets the iterator.
    if (!key) {
        if (!usable_)
            return KV_LIST_NO_BUCKETS;
        if (it)
            it->Reset();
        return KV_LIST_NOT_FOUND;
    }
    return FindProbe(Probe(key->keyData, key->keySize), value, it);
}

int CTHashTable::FindProbe(const CTBlob& k, void** value, CTHashIterator* it)
{
    if (!usable_)
        return KV_LIST_NO_BUCKETS;
    if (it)
        it->Reset();
    const uint32_t b = Slot(k.hash);
    // The chain is walked from the mirrored head through the nodes' next links.
    CTListNode<CTBlob>* n = heads_[b];
    while (n && !n->item->SameKey(k))
        n = n->next;
    if (!n)
        return KV_LIST_NOT_FOUND;
    if (value)
        *value = n->item->value;
    if (it) {
        it->node = n;
        // Key mode makes GetNext return only further items of the same key, which sit right after
        // this one.
        it->keyMode = 1;
        it->bucketIndex = int(b);
        // The layout stamp, which Rehash changes, lets GetNext refuse the iterator after a rehash.
        it->buckets = Layout();
    }
    return 0;
}

int CTHashTable::FindW(const char16_t* key, void** value, CTHashIterator* it)
{
    if (!key)
        return KV_LIST_NOT_FOUND;
    return FindProbe(Probe(key, WideBytes(key)), value, it);
}

int CTHashTable::FindA(const char* key, void** value, CTHashIterator* it)
{
    if (!key)
        return KV_LIST_NOT_FOUND;
    return FindProbe(Probe(key, std::strlen(key) + 1), value, it);
}

int CTHashTable::Step(CTHashIterator* it, CTBlob** item, void** value, bool first)
{
    // A null item pointer or an iterator without the marker is refused; only GetNext resets it.
    if (!it || !item || it->marker != CTHashIterator::kMarker) {
        if (it && !first)
            it->Reset();
        return KV_LIST_BAD_ANCHOR;
    }
    if (!usable_)
        return KV_LIST_NO_BUCKETS;
    // Buckets are visited in index order, and upper_bound below needs it.
    SortUsed();
    if (first) {
        it->Reset();
        for (uint32_t b : used_) {
            if (buckets_[b] && buckets_[b]->GetHead()) {
                it->bucketIndex = int(b);
                it->node = buckets_[b]->GetHead();
                it->buckets = Layout();
                return buckets_[b]->GetItemAt(it->node, item, value);
            }
        }
        return KV_LIST_NOT_FOUND;
    }
    // An iterator from an older layout or with an index out of range is stale.
    if (it->buckets != Layout() || it->bucketIndex < 0 || uint32_t(it->bucketIndex) >= bucketCount_) {
        it->Reset();
        return KV_LIST_BAD_ANCHOR;
    }
    CTBlobList* list = buckets_[it->bucketIndex];
    // The current node must still be in its bucket (an item removed since makes the iterator stale).
    bool live = false;
    // Finding the node is a walk along its list, so each step costs the length of the chain.
    if (list)
        for (auto* n = list->GetHead(); n && !live; n = list->GetNext(n))
            live = n == it->node;
    if (!live) {
        it->Reset();
        return KV_LIST_BAD_ANCHOR;
    }
    CTListNode<CTBlob>* prev = it->node;
    CTListNode<CTBlob>* next = list->GetNext(prev);
    if (it->keyMode) {
        // Key mode stops at the first item with a different key.
        if (!next || !next->item->SameKey(*prev->item)) {
            it->Reset();
            return KV_LIST_NOT_FOUND;
        }
        it->node = next;
        return list->GetItemAt(next, item, value);
    }
    if (next) {
        it->node = next;
        return list->GetItemAt(next, item, value);
    }
    // The next bucket in use above the current one continues the walk.
    for (auto at = std::upper_bound(used_.begin(), used_.end(), uint32_t(it->bucketIndex)); at != used_.end();
         ++at) {
        uint32_t b = *at;
        if (buckets_[b] && buckets_[b]->GetHead()) {
            it->bucketIndex = int(b);
            it->node = buckets_[b]->GetHead();
            return buckets_[b]->GetItemAt(it->node, item, value);
        }
    }
    it->Reset();
    return KV_LIST_NOT_FOUND;
}

int CTHashTable::GetFirst(CTHashIterator* it, CTBlob** item, void** value)
{
    return Step(it, item, value, true);
}
int CTHashTable::GetNext(CTHashIterator* it, CTBlob** item, void** value)
{
    return Step(it, item, value, false);
}

int CTHashTable::GetFirstKey(CTHashIterator* it, const void** key, void** value)
{
    CTBlob* item = nullptr;
    // A null key passes a null item pointer, so Step refuses and *key is never written.
    int rc = Step(it, key ? &item : nullptr, value, true);
    if (rc == 0)
        *key = item->keyData;
    return rc;
}

int CTHashTable::GetNextKey(CTHashIterator* it, const void** key, void** value)
{
    CTBlob* item = nullptr;
    int rc = Step(it, key ? &item : nullptr, value, false);
    if (rc == 0)
        *key = item->keyData;
    return rc;
}

int CTHashTable::GetCount() const
{
    int n = 0;
    if (usable_)
        for (uint32_t b : used_)
            n += buckets_[b]->GetCount();
    return n;
}

int CTHashTable::Grow()
{
    if (!usable_)
        return KV_LIST_NO_BUCKETS;
    if (bucketCount_ >= maxBuckets_)
        return KV_LIST_AT_MAXIMUM;
    // One grow step, unlike the doubling of ListForNew; the result is capped at the maximum.
    uint32_t next = bucketCount_ + growStep_;
    if (next > maxBuckets_)
        next = maxBuckets_;
    if (next == bucketCount_)
        return 0; // a grow step of 0: nothing to gain from rehashing
    return Rehash(next, growStep_, maxBuckets_);
}

// Every item moves to its bucket under the new count, bucket by bucket, each list from head to tail, joining
// its new list after the first item of its key or at the tail. The items keep their hashes, so no key is
// hashed again. Lists and room are made first, so a failure leaves the table as it was; no item is copied,
// and only the buckets in use are visited.
int CTHashTable::Rehash(unsigned newCount, unsigned growStep, unsigned maxBuckets)
{
    // A maximum below the grow step is refused like a zero count.
    if (newCount == 0 || maxBuckets < growStep)
        return KV_LIST_BAD_ANCHOR;
    if (!usable_)
        return KV_LIST_NO_BUCKETS;
    // Items normally carry their hash; the fallback hashes the bytes.
    auto hashOf = [](const CTBlob& item) {
        return item.hashed ? item.hash : HashOf(item.keyData, item.keySize);
    };
    std::vector<uint32_t> fresh; // the new layout's buckets in use
    std::vector<CTBlobList*> grown;
    std::vector<CTListNode<CTBlob>*> heads;
    try {
        heads.assign(newCount, nullptr);
        grown.assign(newCount, nullptr);
        // Marks the new buckets in use to count them: as many lists are needed, less the old ones.
        CTBlobList* const mark = reinterpret_cast<CTBlobList*>(&grown);
        size_t count = 0;
        for (uint32_t b : used_)
            for (CTListNode<CTBlob>* n = buckets_[b]->GetHead(); n; n = n->next) {
                // The marker is only compared, never dereferenced: items landing in new buckets 2,
                // 5 and 2 make count 2.
                CTBlobList*& slot = grown[hashOf(*n->item) % newCount];
                count += slot == nullptr;
                slot = mark;
            }
        fresh.reserve(count);
        // The marks are cleared, so grown holds nothing but lists from here on.
        std::fill(grown.begin(), grown.end(), nullptr);
        // The old lists are reused, so only the lists beyond their number are made.
        if (count > used_.size() && !ReserveLists(count - used_.size()))
            return KV_LIST_ITEM_FAILED;
    } catch (const std::bad_alloc&) {
        return KV_LIST_ITEM_FAILED;
    }
    // Every old list goes spare before any item moves.
    std::vector<CTListNode<CTBlob>*> chains;
    try {
        // The last allocation before the table changes; from here on nothing can fail.
        chains.reserve(used_.size());
    } catch (const std::bad_alloc&) {
        return KV_LIST_ITEM_FAILED;
    }
    for (uint32_t b : used_) {
        CTBlobList* list = buckets_[b];
        chains.push_back(list->GetHead());
        list->Forget();
        spare_.push_back(list); // within the room made with the list
    }
    for (CTListNode<CTBlob>* n : chains) {
        while (n) {
            CTListNode<CTBlob>* next = n->next;
            uint32_t nb = hashOf(*n->item) % newCount;
            // The first item for a new bucket takes a spare list, of which ReserveLists made
            // enough.
            if (!grown[nb]) {
                grown[nb] = spare_.back();
                spare_.pop_back();
                fresh.push_back(nb);
            }
            grown[nb]->Relink(n);
            n = next;
        }
    }
    // The new heads are taken once every item has moved.
    for (uint32_t b : fresh)
        heads[b] = grown[b]->GetHead();
    buckets_.swap(grown);
    heads_.swap(heads);
    used_.swap(fresh);
    // fresh follows the order in which the chains were walked, so it may be unsorted.
    usedSorted_ = std::is_sorted(used_.begin(), used_.end());
    bucketCount_ = newCount;
    bucketMagic_ = Magic(newCount);
    growStep_ = growStep;
    maxBuckets_ = maxBuckets < newCount ? newCount : maxBuckets;
    // Invalidates every iterator of the old layout.
    ++layout_;
    return 0;
}
