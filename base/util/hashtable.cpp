#include "base/util/hashtable.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

// ---- CTBlob ----
CTBlob::CTBlob(CTHashTable* t, CTBlob* key, const void* v, int size) : table(t)
{
    if (key) {
        if (key->keyTransferable && key->keyOwned) {
            keyData = key->keyData;
            keySize = key->keySize;
            keyOwned = true;
            key->keyData = nullptr;
            key->keySize = 0;
            key->keyOwned = false;
        } else if (!SetKeyBytes(key->keyData, key->keySize)) {
            failed = true;
        }
    }
    TakeValue(v, size);
}

CTBlob::CTBlob(const CTBlob& src) : table(src.table)
{
    CTBlob& s = const_cast<CTBlob&>(src);
    if (src.moveOnCopy) {
        keyData = s.keyData;
        keySize = s.keySize;
        keyOwned = s.keyOwned;
        keyTransferable = s.keyTransferable;
        value = s.value;
        valueSize = s.valueSize;
        s.keyData = nullptr;
        s.keySize = 0;
        s.keyOwned = false;
        s.value = nullptr;
        s.valueSize = 0;
        s.moveOnCopy = false;
        return;
    }
    if (src.keyTransferable && src.keyOwned) {
        keyData = s.keyData;
        keySize = s.keySize;
        keyOwned = true;
        keyTransferable = true;
        s.keyData = nullptr;
        s.keySize = 0;
        s.keyOwned = false;
    } else if (!SetKeyBytes(src.keyData, src.keySize)) {
        failed = true;
    }
    TakeValue(src.value, src.valueSize);
}

CTBlob::~CTBlob()
{
    FreeValue();
    if (keyOwned)
        std::free(keyData);
}

CTBlob CTBlob::Borrowed(const void* bytes, size_t size)
{
    CTBlob b;
    b.keyData = static_cast<unsigned char*>(const_cast<void*>(bytes));
    b.keySize = size;
    return b;
}

void CTBlob::TakeValue(const void* v, int size)
{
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
    if (valueSize > 0 && value) {
        if (table)
            table->FreeValue(value);
        else
            std::free(value);
    }
    value = nullptr;
    valueSize = 0;
}

bool CTBlob::SetKeyBytes(const void* bytes, size_t size)
{
    if (keyOwned)
        std::free(keyData);
    keyData = nullptr;
    keySize = 0;
    keyOwned = false;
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

bool CTBlob::SameKey(const CTBlob& other) const
{
    if (keySize != other.keySize)
        return false;
    return keySize == 0 || std::memcmp(keyData, other.keyData, keySize) == 0;
}

// ---- CTBlobList ----
CTBlobList::Node* CTBlobList::FindByKey(const CTBlob& key, const Node* start) const
{
    const Node* n = start ? (Owns(start) ? start : nullptr) : GetHead();
    for (; n; n = n->next)
        if (n->item->SameKey(key))
            return const_cast<Node*>(n);
    return nullptr;
}

int CTBlobList::InsertItem(int type, const CTBlob& item, Node* anchor)
{
    RefuseIfDelegated();
    if (type < KV_INSERT_TAIL || type > KV_INSERT_AFTER)
        return KV_LIST_BAD_TYPE;
    if ((type == KV_INSERT_BEFORE || type == KV_INSERT_AFTER) && (!anchor || anchor->list != this))
        return KV_LIST_BAD_ANCHOR;
    Node* node = new (std::nothrow) Node;
    if (!node)
        return KV_LIST_NO_MEMORY;
    node->item = new (std::nothrow) CTBlob(item);
    if (!node->item || node->item->Failed()) {
        delete node->item;
        delete node;
        return KV_LIST_NO_MEMORY;
    }
    return InsertNode(node, type, anchor);
}

int CTBlobList::LinkCopy(const CTBlob& item, Node* after)
{
    Node* node = new (std::nothrow) Node;
    if (!node)
        return KV_LIST_ITEM_FAILED;
    node->item = new (std::nothrow) CTBlob(item);
    if (!node->item || node->item->Failed()) {
        delete node->item;
        delete node;
        return KV_LIST_ITEM_FAILED;
    }
    node->item->table = GetTable();
    return InsertNode(node, after ? KV_INSERT_AFTER : KV_INSERT_TAIL, after) == 0 ? 0 : KV_LIST_ITEM_FAILED;
}

int CTBlobList::AddItem(CTBlob* key, const void* value, int valueSize)
{
    RefuseIfDelegated();
    CTBlob temp(GetTable(), key, value, valueSize);
    if (temp.Failed())
        return KV_LIST_ITEM_FAILED;
    temp.moveOnCopy = true;
    return AddBlob(temp);
}

int CTBlobList::ReplaceItem(CTBlob* key, const void* value, int valueSize)
{
    RefuseIfDelegated();
    CTBlob temp(GetTable(), key, value, valueSize);
    if (temp.Failed())
        return KV_LIST_ITEM_FAILED;
    temp.moveOnCopy = true;
    return ReplaceBlob(temp);
}

int CTBlobList::AddBlob(const CTBlob& item)
{
    RefuseIfDelegated();
    return LinkCopy(item, FindByKey(item));
}

int CTBlobList::MoveBlob(CTBlob& item)
{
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
    node = GetNext(node);
    return GetItemAt(node, item, value);
}

int CTBlobList::GetItemAt(const Node* node, CTBlob** item, void** value) const
{
    if (!node)
        return KV_LIST_NOT_FOUND;
    if (!Owns(node) || !node->item)
        return KV_LIST_ITEM_FAILED;
    if (item)
        *item = node->item;
    if (value)
        *value = node->item->value;
    return 0;
}

void CTBlobList::AdoptNode(CTBlobList& from, Node* node)
{
    if (node->prev)
        node->prev->next = node->next;
    else
        from.head_ = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        from.tail_ = node->prev;
    --from.count_;
    node->prev = node->next = nullptr;
    Node* first = FindByKey(*node->item);
    InsertNode(node, first ? KV_INSERT_AFTER : KV_INSERT_TAIL, first);
}

// ---- CTHashTable ----
CTHashTable::CTHashTable(unsigned bucketCount, unsigned growStep, unsigned maxBuckets, int defaultValueSize)
    : defaultValueSize_(defaultValueSize)
{
    if (bucketCount == 0)
        bucketCount = 1;
    if (growStep > maxBuckets)
        return;
    try {
        buckets_.assign(bucketCount, nullptr);
    } catch (const std::bad_alloc&) {
        return;
    }
    usable_ = true;
    bucketCount_ = bucketCount;
    growStep_ = growStep;
    maxBuckets_ = maxBuckets < bucketCount ? bucketCount : maxBuckets;
}

CTHashTable::~CTHashTable()
{
    RemoveAll();
    for (CTBlobList* l : spare_)
        delete l;
}

CTBlobList* CTHashTable::NewList()
{
    if (!spare_.empty()) {
        CTBlobList* l = spare_.back();
        spare_.pop_back();
        return l;
    }
    return new (std::nothrow) CTBlobList(this);
}

// An emptied list is kept for reuse, up to as many as buckets are in use.
void CTHashTable::DropList(CTBlobList* list)
{
    if (!list)
        return;
    if (!list->IsEmpty()) {
        delete list;
        return;
    }
    if (spare_.size() < used_.size() + 16) {
        try {
            spare_.push_back(list);
            return;
        } catch (const std::bad_alloc&) {
        }
    }
    delete list;
}

void CTHashTable::ForgetBucket(uint32_t b)
{
    DropList(buckets_[b]);
    buckets_[b] = nullptr;
    SortUsed();
    auto at = std::lower_bound(used_.begin(), used_.end(), b);
    if (at != used_.end() && *at == b)
        used_.erase(at);
}

void CTHashTable::SetAllocator(AllocFn allocate, FreeFn release, void* userData)
{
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

// Byte-mixing hash: h starts at the key size; each key byte is XORed into byte j of h (j cycling
// through 0..w, where w grows with the table), then h shifts right by i mod 3.
uint32_t CTHashTable::BucketOf(const void* key, size_t size, uint32_t n)
{
    uint32_t h = uint32_t(size);
    uint32_t w = (n >> 8) < 4 ? (n >> 8) : 3;
    uint32_t j = 0;
    const unsigned char* k = static_cast<const unsigned char*>(key);
    for (size_t i = 0; i < size; ++i) {
        h ^= uint32_t(k[i]) << (8 * j);
        h >>= (i % 3);
        if (++j > w)
            j = 0;
    }
    return n ? h % n : 0;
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

CTBlobList* CTHashTable::ListFor(const CTBlob& key, bool create)
{
    uint32_t b = BucketOf(key.keyData, key.keySize, bucketCount_);
    if (!buckets_[b] && create) {
        try {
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
    uint32_t next = count + std::max(growStep_, count);
    return next > maxBuckets_ || next < count ? maxBuckets_ : next;
}

bool CTHashTable::Taken(uint32_t bucket, uint32_t count) const
{
    for (uint32_t b : used_)
        for (auto* n = buckets_[b]->GetHead(); n; n = n->next)
            if (BucketOf(n->item->keyData, n->item->keySize, count) == bucket)
                return true;
    return false;
}

// The list a new key joins. A key that would share a bucket with a different key makes the table grow
// by at least a factor of two, to the first count that gives the key a bucket of its own (or to the
// maximum), with one rehash; so inserts cost amortised constant time at every size.
CTBlobList* CTHashTable::ListForNew(const CTBlob& key, bool& present)
{
    present = false;
    CTBlobList* list = ListFor(key, false);
    if (list) {
        present = list->FindByKey(key) != nullptr;
        if (!present && growStep_ > 0 && bucketCount_ < maxBuckets_) {
            uint32_t target = bucketCount_;
            do
                target = NextCount(target);
            while (target < maxBuckets_ && Taken(BucketOf(key.keyData, key.keySize, target), target));
            if (Rehash(target, growStep_, maxBuckets_) == 0)
                list = ListFor(key, false);
        }
    }
    return list ? list : ListFor(key, true);
}

int CTHashTable::Insert(CTBlob* key, const void* value, bool replace, int valueSize)
{
    if (!usable_)
        return KV_LIST_NO_BUCKETS;
    if (!key)
        return KV_LIST_ITEM_FAILED;
    bool present = false;
    CTBlobList* list = ListForNew(*key, present);
    if (!list)
        return KV_LIST_ITEM_FAILED;
    int size = valueSize > 0 ? valueSize : defaultValueSize_;
    if (present) {
        if (replace)
            return list->ReplaceItem(key, value, size);
        if (!allowDuplicates_)
            return KV_LIST_PRESENT;
    }
    return list->AddItem(key, value, size);
}

namespace
{
size_t WideBytes(const char16_t* s)
{
    size_t n = 0;
    while (s[n])
        ++n;
    return 2 * (n + 1);
}
} // namespace

int CTHashTable::InsertW(const char16_t* key, const void* value, bool replace, int valueSize)
{
    if (!key)
        return KV_LIST_ITEM_FAILED;
    CTBlob k;
    if (!k.SetKeyBytes(key, WideBytes(key)))
        return KV_LIST_ITEM_FAILED;
    k.keyTransferable = true;
    return Insert(&k, value, replace, valueSize);
}

int CTHashTable::InsertA(const char* key, const void* value, bool replace, int valueSize)
{
    if (!key)
        return KV_LIST_ITEM_FAILED;
    CTBlob k;
    if (!k.SetKeyBytes(key, std::strlen(key) + 1))
        return KV_LIST_ITEM_FAILED;
    k.keyTransferable = true;
    return Insert(&k, value, replace, valueSize);
}

int CTHashTable::InsertBlob(const CTBlob& item, bool replace)
{
    if (!usable_)
        return KV_LIST_NO_BUCKETS;
    CTBlob key = CTBlob::Borrowed(item.keyData, item.keySize);
    bool present = false;
    CTBlobList* list = ListForNew(key, present);
    if (!list)
        return KV_LIST_ITEM_FAILED;
    if (present) {
        if (replace)
            return list->ReplaceBlob(item);
        if (!allowDuplicates_)
            return KV_LIST_PRESENT;
    }
    return list->AddBlob(item);
}

int CTHashTable::CopyItems(CTHashTable& from, bool move)
{
    if (!usable_ || !from.usable_)
        return KV_LIST_NO_BUCKETS;
    from.SortUsed();
    const std::vector<uint32_t> order = from.used_;
    for (uint32_t b : order) {
        CTBlobList* list = from.buckets_[b];
        if (!list)
            continue;
        for (auto* n = list->GetHead(); n; n = list->GetNext(n)) {
            int rc = move ? MoveBlob(*n->item) : InsertBlob(*n->item, false);
            if (rc != 0 && rc != KV_LIST_PRESENT)
                return KV_LIST_ITEM_FAILED;
        }
    }
    if (move)
        from.RemoveAll();
    return 0;
}

int CTHashTable::MoveBlob(CTBlob& item)
{
    if (!usable_)
        return KV_LIST_NO_BUCKETS;
    CTBlobList* list = ListFor(item, true);
    if (!list)
        return KV_LIST_ITEM_FAILED;
    return list->MoveBlob(item);
}

int CTHashTable::Remove(const CTBlob* key)
{
    if (!usable_)
        return KV_LIST_NO_BUCKETS;
    if (!key)
        return KV_LIST_NOT_FOUND;
    uint32_t b = BucketOf(key->keyData, key->keySize, bucketCount_);
    if (!buckets_[b])
        return KV_LIST_NOT_FOUND;
    int rc = buckets_[b]->RemoveKey(*key);
    if (buckets_[b]->IsEmpty())
        ForgetBucket(b);
    return rc;
}

int CTHashTable::RemoveW(const char16_t* key)
{
    if (!key)
        return KV_LIST_NOT_FOUND;
    CTBlob k;
    if (!k.SetKeyBytes(key, WideBytes(key)))
        return KV_LIST_ITEM_FAILED;
    return Remove(&k);
}

int CTHashTable::RemoveA(const char* key)
{
    if (!key)
        return KV_LIST_NOT_FOUND;
    CTBlob k;
    if (!k.SetKeyBytes(key, std::strlen(key) + 1))
        return KV_LIST_ITEM_FAILED;
    return Remove(&k);
}

int CTHashTable::RemoveAll()
{
    if (!usable_)
        return KV_LIST_NO_BUCKETS;
    for (uint32_t b : used_) {
        delete buckets_[b];
        buckets_[b] = nullptr;
    }
    used_.clear();
    usedSorted_ = true;
    return 0;
}

int CTHashTable::Find(const CTBlob* key, void** value, CTHashIterator* it)
{
    if (!usable_)
        return KV_LIST_NO_BUCKETS;
    if (it)
        it->Reset();
    if (!key)
        return KV_LIST_NOT_FOUND;
    uint32_t b = BucketOf(key->keyData, key->keySize, bucketCount_);
    if (!buckets_[b])
        return KV_LIST_NOT_FOUND;
    int rc = buckets_[b]->FindKey(*key, value, it);
    if (rc == 0 && it) {
        it->keyMode = 1;
        it->bucketIndex = int(b);
        it->buckets = Layout();
    }
    return rc;
}

int CTHashTable::FindW(const char16_t* key, void** value, CTHashIterator* it)
{
    if (!key)
        return KV_LIST_NOT_FOUND;
    CTBlob k;
    if (!k.SetKeyBytes(key, WideBytes(key)))
        return KV_LIST_ITEM_FAILED;
    return Find(&k, value, it);
}

int CTHashTable::FindA(const char* key, void** value, CTHashIterator* it)
{
    if (!key)
        return KV_LIST_NOT_FOUND;
    CTBlob k = CTBlob::Borrowed(key, std::strlen(key) + 1);
    return Find(&k, value, it);
}

int CTHashTable::Step(CTHashIterator* it, CTBlob** item, void** value, bool first)
{
    if (!it || !item || it->marker != CTHashIterator::kMarker) {
        if (it && !first)
            it->Reset();
        return KV_LIST_BAD_ANCHOR;
    }
    if (!usable_)
        return KV_LIST_NO_BUCKETS;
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
    if (it->buckets != Layout() || it->bucketIndex < 0 || uint32_t(it->bucketIndex) >= bucketCount_) {
        it->Reset();
        return KV_LIST_BAD_ANCHOR;
    }
    CTBlobList* list = buckets_[it->bucketIndex];
    // The current node must still be in its bucket (an item removed since makes the iterator stale).
    bool live = false;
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
    uint32_t next = bucketCount_ + growStep_;
    if (next > maxBuckets_)
        next = maxBuckets_;
    if (next == bucketCount_)
        return 0; // a grow step of 0: nothing to gain from rehashing
    return Rehash(next, growStep_, maxBuckets_);
}

// Every item moves to its bucket under the new count, bucket by bucket in order, each list from head
// to tail, joining its new list after the first item of its key or at the tail. Lists and room are
// made first, so a failure leaves the table as it was; no item is copied, and only the buckets in
// use are visited.
int CTHashTable::Rehash(unsigned newCount, unsigned growStep, unsigned maxBuckets)
{
    if (newCount == 0 || maxBuckets < growStep)
        return KV_LIST_BAD_ANCHOR;
    if (!usable_)
        return KV_LIST_NO_BUCKETS;
    SortUsed();
    std::vector<CTBlobList*> old;
    std::vector<uint32_t> fresh;
    try {
        old.reserve(used_.size());
        for (uint32_t b : used_)
            for (auto* n = buckets_[b]->GetHead(); n; n = n->next)
                fresh.push_back(BucketOf(n->item->keyData, n->item->keySize, newCount));
        std::sort(fresh.begin(), fresh.end());
        fresh.erase(std::unique(fresh.begin(), fresh.end()), fresh.end());
        if (newCount > buckets_.size())
            buckets_.resize(newCount, nullptr);
        spare_.reserve(std::max(spare_.size(), fresh.size()) + used_.size());
        while (spare_.size() < fresh.size()) {
            CTBlobList* l = new (std::nothrow) CTBlobList(this);
            if (!l)
                return KV_LIST_ITEM_FAILED;
            spare_.push_back(l);
        }
    } catch (const std::bad_alloc&) {
        return KV_LIST_ITEM_FAILED;
    }
    for (uint32_t b : used_) {
        old.push_back(buckets_[b]);
        buckets_[b] = nullptr;
    }
    for (uint32_t b : fresh) {
        buckets_[b] = spare_.back();
        spare_.pop_back();
    }
    for (CTBlobList* list : old) {
        while (auto* n = list->GetHead()) {
            uint32_t nb = BucketOf(n->item->keyData, n->item->keySize, newCount);
            buckets_[nb]->AdoptNode(*list, n);
        }
        spare_.push_back(list); // within the room reserved above
    }
    used_.swap(fresh);
    usedSorted_ = true;
    if (buckets_.size() > newCount)
        std::fill(buckets_.begin() + newCount, buckets_.end(), nullptr);
    bucketCount_ = newCount;
    growStep_ = growStep;
    maxBuckets_ = maxBuckets < newCount ? newCount : maxBuckets;
    ++layout_;
    return 0;
}
