// CTHashTable: a chained hash table whose buckets are CTLists of CTBlob items, each holding a key
// as bytes and a value. Keys compare as bytes (size and content); a narrow string key includes its
// terminating NUL, a wide one its terminating zero unit. The table grows only when a new key would
// share a bucket with a different key while at least half of the buckets are in use, up to
// maxBuckets; otherwise keys chain. Such a growth adds at least as many buckets as the table has
// (growStep when that is more), in one rehash.
//
// Result codes are the KV_LIST_* values of list.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "base/util/list.h"

class CTHashTable;

// An item of a bucket list. valueSize > 0: the blob owns a copy of that many bytes (from the
// owning table's allocator); 0: value is a borrowed pointer.
class CTBlob
{
  public:
    // The key is taken over when `key` is transferable and owns its bytes (key then forgets them),
    // else copied. Allocation failures leave Failed() set.
    CTBlob(CTHashTable* table = nullptr, CTBlob* key = nullptr, const void* value = nullptr,
           int valueSize = 0);
    // With src.moveOnCopy set, key and value are taken over whole and src is emptied; otherwise an
    // owned transferable key is taken over and the rest copied.
    CTBlob(const CTBlob& src);
    CTBlob& operator=(const CTBlob&) = delete;
    ~CTBlob();

    // A non-owning key over the caller's bytes (used for lookups without a copy).
    static CTBlob Borrowed(const void* bytes, size_t size);

    bool SetKeyBytes(const void* bytes, size_t size);
    // Two keys whose hashes are both known and differ are different without a look at the bytes.
    bool SameKey(const CTBlob& other) const
    {
        if (hashed && other.hashed && hash != other.hash)
            return false;
        if (keySize != other.keySize)
            return false;
        return keySize == 0 || std::memcmp(keyData, other.keyData, keySize) == 0;
    }
    bool Failed() const { return failed; }

    unsigned char* keyData = nullptr;
    size_t keySize = 0;
    bool keyOwned = false;
    bool keyTransferable = false;
    void* value = nullptr;
    int valueSize = 0;
    mutable bool moveOnCopy = false;
    // CTHashTable::HashOf of the key bytes, when hashed is set (a table's items always are).
    bool hashed = false;
    uint32_t hash = 0;
    CTHashTable* table = nullptr;

  private:
    friend class CTBlobList;
    void TakeValue(const void* v, int size);
    void FreeValue();
    bool failed = false;
    // A table's item shares one allocation with its node (see CTBlobList::NewCell), and so may its
    // key and value bytes: those are freed with the cell, never on their own.
    bool cell_ = false;
    bool keyInCell_ = false;
    bool valueInCell_ = false;
    // The size class of a cell taken from its table's pool; 0: a cell of its own from malloc.
    uint8_t cellClass_ = 0;
};

// The caller's iteration state. marker must hold kMarker (the constructor sets it).
struct CTHashIterator {
    static constexpr uint32_t kMarker = 0xF1E2D3C;
    unsigned char keyMode = 0;
    int bucketIndex = -1;
    CTListNode<CTBlob>* node = nullptr;
    void* buckets = nullptr;
    uint32_t marker = kMarker;
    void Reset()
    {
        keyMode = 0;
        bucketIndex = -1;
        node = nullptr;
        buckets = nullptr;
    }
};

// A bucket list: item-level operations over CTBlob items.
class CTBlobList : public CTList<CTBlob>
{
  public:
    explicit CTBlobList(CTHashTable* table = nullptr) : CTList<CTBlob>(table) {}
    ~CTBlobList() override;

    Node* FindByKey(const CTBlob& key, const Node* start = nullptr) const;
    // As the list's InsertItem, but an item whose copy could not get its memory gives -3.
    int InsertItem(int type, const CTBlob& item, Node* anchor = nullptr);
    int AddItem(CTBlob* key, const void* value, int valueSize);
    int ReplaceItem(CTBlob* key, const void* value, int valueSize);
    int AddBlob(const CTBlob& item);
    int MoveBlob(CTBlob& item);
    int ReplaceBlob(const CTBlob& item);
    int FindKey(const CTBlob& key, void** value, CTHashIterator* it) const;
    int RemoveKey(const CTBlob& key);
    int FirstItem(CTBlob** item, void** value) const;
    int NextItem(CTBlob** item, void** value, Node*& node) const;
    int GetItemAt(const Node* node, CTBlob** item, void** value) const;

    // Rehashing: Forget drops every node without freeing it (they are relinked elsewhere), Relink
    // links such a node after the first item of its key, or at the tail.
    void Forget();
    void Relink(Node* node);
    // Frees every node (the list stays usable).
    void Clear();

  protected:
    void DisposeNode(Node* node) override;

  private:
    // What a new item is made of: the key is taken over from keyFrom (which forgets it) or copied;
    // the value is taken over, copied (a size above 0) or borrowed (size 0).
    struct Parts {
        CTBlob* keyFrom;
        bool takeKey;
        bool transferable;
        const void* value;
        int valueSize;
        bool takeValue;
    };
    static Parts KeyParts(CTBlob* key, const void* value, int valueSize)
    {
        return {key, key->keyTransferable && key->keyOwned, false, value, valueSize, false};
    }
    // A node and its item in one allocation, with room for the copied key and, unless the table
    // has value callbacks, the copied value.
    Node* NewCell(const Parts& parts);
    // The parts of a copy of `item`, by the copy rules of CTBlob.
    static Parts CopyParts(const CTBlob& item);
    int LinkCell(Node* cell, Node* after);
    int LinkCopy(const CTBlob& item, Node* after);
};

class CTHashTable
{
  public:
    using AllocFn = void* (*)(void* user, size_t size);
    using FreeFn = void (*)(void* user, void* memory);

    CTHashTable(unsigned bucketCount, unsigned growStep, unsigned maxBuckets, int defaultValueSize);
    virtual ~CTHashTable();
    CTHashTable(const CTHashTable&) = delete;
    CTHashTable& operator=(const CTHashTable&) = delete;

    // Value memory callbacks; ignored once any bucket holds a list.
    void SetAllocator(AllocFn allocate, FreeFn release, void* userData);
    void SetAllowDuplicates(bool allow) { allowDuplicates_ = allow; }

    virtual int Insert(CTBlob* key, const void* value, bool replace, int valueSize);
    virtual int InsertW(const char16_t* key, const void* value, bool replace, int valueSize);
    virtual int InsertA(const char* key, const void* value, bool replace, int valueSize);
    virtual int Remove(const CTBlob* key);
    virtual int RemoveW(const char16_t* key);
    virtual int RemoveA(const char* key);
    virtual int RemoveAll();
    virtual int Find(const CTBlob* key, void** value, CTHashIterator* it);
    virtual int FindW(const char16_t* key, void** value, CTHashIterator* it);
    virtual int FindA(const char* key, void** value, CTHashIterator* it);
    virtual int GetFirst(CTHashIterator* it, CTBlob** item, void** value);
    // The key forms hand out the item's key bytes instead of the item (narrow or wide alike).
    virtual int GetFirstKey(CTHashIterator* it, const void** key, void** value);
    virtual int GetNext(CTHashIterator* it, CTBlob** item, void** value);
    virtual int GetNextKey(CTHashIterator* it, const void** key, void** value);

    int InsertBlob(const CTBlob& item, bool replace);
    // Copies (or, with move, moves) every item of `from` into this table, bucket by bucket.
    int CopyItems(CTHashTable& from, bool move);
    int MoveBlob(CTBlob& item);
    int GetCount() const;
    int Grow();
    int Rehash(unsigned newCount, unsigned growStep, unsigned maxBuckets);

    // The bucket of a key is its hash modulo the bucket count.
    static uint32_t HashOf(const void* key, size_t size);
    static uint32_t BucketOf(const void* key, size_t size, uint32_t bucketCount);
    uint32_t GetBucketCount() const { return bucketCount_; }
    const CTBlobList* GetBucket(uint32_t i) const
    {
        return usable_ && i < bucketCount_ ? buckets_[i] : nullptr;
    }
    bool HasBuckets() const { return usable_; }

    void* AllocValue(size_t size);
    void FreeValue(void* memory);
    bool HasValueCallbacks() const { return alloc_ != nullptr || free_ != nullptr; }

    // Item cells and bucket lists come from slabs the table owns: a freed cell waits on the free
    // list of its size class, and the slabs of a dropped table are kept for the thread's next one,
    // so filling a table costs no allocation per item and a table made and dropped again and again
    // reuses memory already faulted in. Sizes above the largest class (class 0) come from malloc.
    void* TakeCell(size_t size, uint8_t& sizeClass);
    void GiveCell(void* cell, uint8_t sizeClass);

  private:
    // A key as the table looks it up: borrowed bytes with their hash.
    static CTBlob Probe(const void* bytes, size_t size);
    int FindProbe(const CTBlob& key, void** value, CTHashIterator* it);
    // Keeps heads_ right after a change of `list` (not emptied); returns rc.
    int SyncHead(CTBlobList* list, int rc);
    CTBlobList* ListFor(const CTBlob& key, bool create);
    CTBlobList* ListAt(uint32_t bucket, bool create);
    CTBlobList* ListForNew(const CTBlob& key, bool& present);
    uint32_t NextCount(uint32_t count) const;
    void SortUsed();
    int Step(CTHashIterator* it, CTBlob** item, void** value, bool first);

    // Marks the iterators of the current bucket layout; a rehash changes it.
    void* Layout() const { return reinterpret_cast<void*>(layout_); }
    bool ReserveLists(size_t n);
    void ReleaseSlabs();
    CTBlobList* NewList();
    void DropList(CTBlobList* list);
    void ForgetBucket(uint32_t b);

    bool allowDuplicates_ = true;
    bool usable_ = false;
    // The bucket array, with the indices of the buckets holding a list beside it (sorted when an
    // order is needed).
    std::vector<CTBlobList*> buckets_;
    // The first node of each bucket's list, so that a look-up reads no list.
    std::vector<CTListNode<CTBlob>*> heads_;
    std::vector<uint32_t> used_;
    bool usedSorted_ = true;
    // Empty lists, kept for the next buckets; with the buckets' lists, every list the table made.
    std::vector<CTBlobList*> spare_;
    size_t listsMade_ = 0;
    static constexpr size_t kCellQuantum = 16;
    static constexpr size_t kCellClasses = 32; // cells up to 512 bytes
    std::vector<void*> slabs_;
    unsigned char* slabFree_ = nullptr;
    size_t slabLeft_ = 0;
    void* freeCells_[kCellClasses + 1] = {};
    uintptr_t layout_ = 1;
    uint32_t bucketCount_ = 0;
    // h mod bucketCount_ by multiplication (exact for 32-bit values), without a division per look-up.
    uint64_t bucketMagic_ = 0;
    static uint64_t Magic(uint32_t count) { return ~uint64_t(0) / count + 1; }
    uint32_t Slot(uint32_t hash) const
    {
        return uint32_t((static_cast<__uint128_t>(bucketMagic_ * hash) * bucketCount_) >> 64);
    }
    uint32_t growStep_ = 0;
    uint32_t maxBuckets_ = 0;
    int defaultValueSize_ = 0;
    AllocFn alloc_ = nullptr;
    FreeFn free_ = nullptr;
    void* userData_ = nullptr;
};
