// CTArray: a growable array of fixed-size elements with optional element and memory callbacks.
//
// Invariant: every slot below the capacity is initialised (by the construct callback, else as a
// copy of the template element, else by T's default constructor), so destruction runs over all
// capacity slots, and a slot an operation vacates is initialised again.
//
// Elements are moved inside the block as raw bytes (sorted insert, Pop from the front, Append,
// reallocation), so T must tolerate bitwise relocation. CTString does; std::string does not.
#pragma once
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "base/util/exception.h"

template <class T> class CTArray
{
  public:
    using ConstructFn = void (*)(T* slot);
    using DestroyFn = void (*)(T* slot);
    using CompareFn = int (*)(const T* a, const T* b);
    using ReallocFn = void* (*)(void* user, void* block, size_t bytes);
    using FreeFn = void (*)(void* user, void* block);

    // sortOrder values: 0 insertion order, 1 ascending, anything else descending.
    static constexpr unsigned char kUnsorted = 0, kAscending = 1, kDescending = 2;

    CTArray() { InitFields(nullptr, nullptr, nullptr, 0, 0); }
    CTArray(ConstructFn construct, DestroyFn destroy, const T* templateElement, unsigned initialCapacity,
            unsigned growStep)
    {
        InitFields(construct, destroy, templateElement, initialCapacity, growStep);
    }
    CTArray(const CTArray&) = delete;
    CTArray& operator=(const CTArray&) = delete;

    virtual ~CTArray()
    {
        Lock();
        if (!attached_)
            ReleaseBlock(true);
        Unlock();
        delete template_;
    }

    // Sets the array up again; whatever it held is released first.
    void Init(ConstructFn construct, DestroyFn destroy, const T* templateElement, unsigned initialCapacity,
              unsigned growStep)
    {
        RemoveAll(true);
        delete template_;
        template_ = nullptr;
        InitFields(construct, destroy, templateElement, initialCapacity, growStep);
    }

    // Memory callbacks replace realloc and free for later growth and release.
    void SetMemoryCallbacks(ReallocFn reallocate, FreeFn release, void* userData)
    {
        reallocate_ = reallocate;
        free_ = release;
        userData_ = userData;
    }
    void SetSortOrder(unsigned char order, CompareFn compare)
    {
        sortOrder_ = order;
        compare_ = compare;
    }
    // Uses a block that belongs to the caller: the array never frees it and refuses to grow (code 8).
    // The block's `capacity` slots must already be initialised. Whatever the array held is released.
    void Attach(T* block, unsigned capacity, unsigned count)
    {
        RemoveAll(true);
        data_ = block;
        capacity_ = capacity;
        count_ = count < capacity ? count : capacity;
        attached_ = true;
    }

    // Appends a copy; the result is the index at which the element ends up.
    unsigned Add(const T& element)
    {
        Lock();
        unsigned result;
        try {
            if (count_ + 1 > capacity_) {
                // An element of this very array would not survive the block's reallocation.
                if (&element >= data_ && &element < data_ + capacity_) {
                    T copy(element);
                    Grow(1);
                    data_[count_] = copy;
                } else {
                    Grow(1);
                    data_[count_] = element;
                }
            } else {
                data_[count_] = element;
            }
            result = count_;
            if (count_ != 0 && sortOrder_ != kUnsorted && compare_) {
                unsigned pos = FindInsertPos(&data_[count_]);
                if (pos < count_) {
                    alignas(T) unsigned char held[sizeof(T)];
                    std::memcpy(held, static_cast<void*>(&data_[count_]), sizeof(T));
                    std::memmove(static_cast<void*>(&data_[pos + 1]), static_cast<void*>(&data_[pos]),
                                 sizeof(T) * (count_ - pos));
                    std::memcpy(static_cast<void*>(&data_[pos]), held, sizeof(T));
                    result = pos;
                }
            }
            ++count_;
        } catch (const CKerrovaException& e) {
            Unlock();
            throw CKerrovaException(e.code, e.message);
        }
        Unlock();
        return result;
    }

    // Makes n more (already initialised) slots used; returns count - 1.
    unsigned Extend(unsigned n)
    {
        Lock();
        try {
            if (count_ + n > capacity_)
                Grow(n);
        } catch (const CKerrovaException& e) {
            Unlock();
            throw CKerrovaException(e.code, e.message);
        }
        count_ += n;
        Unlock();
        return count_ - 1;
    }

    // Removes and returns the first or the last element. An empty array throws
    // `new CKerrovaException(2)`; the catcher deletes it.
    T Pop(bool fromFront)
    {
        if (count_ == 0)
            throw new CKerrovaException(KV_ERR_SUBSCRIPT);
        unsigned index = fromFront ? 0 : count_ - 1;
        T copy(data_[index]);
        Lock();
        DestroySlot(index);
        if (fromFront && count_ > 1)
            std::memmove(static_cast<void*>(&data_[0]), static_cast<void*>(&data_[1]),
                         sizeof(T) * (count_ - 1));
        --count_;
        InitSlot(count_);
        Unlock();
        return copy;
    }

    T* GetAt(unsigned index)
    {
        if (index >= count_)
            throw CTArrayException(KV_ERR_SUBSCRIPT);
        return &data_[index];
    }
    const T* GetAt(unsigned index) const
    {
        if (index >= count_)
            throw CTArrayException(KV_ERR_SUBSCRIPT);
        return &data_[index];
    }
    T& operator[](unsigned index) { return *GetAt(index); }
    const T& operator[](unsigned index) const { return *GetAt(index); }

    // Where a new element belongs in a sorted array: before a run of equal elements when ascending,
    // after it when descending.
    unsigned FindInsertPos(const T* element) const
    {
        if (count_ == 0 || !compare_)
            return count_;
        bool ascending = sortOrder_ == kAscending;
        unsigned lo = 0, hi = count_ - 1, mid = hi / 2;
        int rc;
        for (;;) {
            rc = compare_(element, &data_[mid]);
            if (rc == 0)
                break;
            if (ascending ? rc > 0 : rc < 0)
                lo = mid;
            else
                hi = mid;
            unsigned next = lo + (hi - lo) / 2;
            if (next != mid) {
                mid = next;
                continue;
            }
            if (lo != hi) {
                lo = hi;
                mid = hi;
                continue;
            }
            if (ascending ? rc >= 0 : rc <= 0)
                return mid + 1;
            return mid;
        }
        if (ascending) {
            while (mid > 0 && compare_(element, &data_[mid - 1]) == 0)
                --mid;
            return mid;
        }
        while (mid + 1 < count_ && compare_(element, &data_[mid + 1]) == 0)
            ++mid;
        return mid + 1;
    }

    // Makes the block exactly n slots. A failed reallocation leaves the array as it was (code 1).
    void SetCapacity(unsigned n)
    {
        Lock();
        try {
            if (n == capacity_) {
            } else if (attached_) {
                throw CTArrayException(KV_ERR_NOT_ALLOWED);
            } else if (n < capacity_) {
                for (unsigned i = n; i < capacity_; ++i)
                    DestroySlot(i);
                if (n == 0) {
                    FreeBlock(data_);
                    data_ = nullptr;
                } else {
                    T* block = static_cast<T*>(Reallocate(data_, sizeof(T) * n));
                    if (!block) {
                        for (unsigned i = n; i < capacity_; ++i)
                            InitSlot(i);
                        throw CTArrayException(KV_ERR_NO_MEMORY);
                    }
                    data_ = block;
                }
                capacity_ = n;
                if (count_ > n)
                    count_ = n;
            } else {
                ResizeBlock(n);
            }
        } catch (...) {
            Unlock();
            throw;
        }
        Unlock();
    }

    // Destroys and re-initialises the used slots; the capacity stays.
    void Clear()
    {
        Lock();
        for (unsigned i = 0; i < count_; ++i) {
            DestroySlot(i);
            InitSlot(i);
        }
        count_ = 0;
        Unlock();
    }

    // Frees the block (an attached array only forgets it); the array is empty with capacity 0.
    void RemoveAll(bool destroyElements)
    {
        Lock();
        if (attached_) {
            data_ = nullptr;
            count_ = capacity_ = 0;
            attached_ = false;
        } else {
            ReleaseBlock(destroyElements);
        }
        Unlock();
    }

    // Moves other's elements to the end of this array. A sorted array adds copies one by one and
    // other keeps its elements.
    void Append(CTArray& other)
    {
        if (&other == this || other.count_ == 0)
            return;
        Lock();
        try {
            if (count_ + other.count_ > capacity_) {
                if (attached_)
                    throw CTArrayException(KV_ERR_NOT_ALLOWED);
                ResizeBlock(count_ + other.count_);
            }
        } catch (...) {
            Unlock();
            throw;
        }
        if (sortOrder_ != kUnsorted && compare_) {
            Unlock();
            for (unsigned i = 0; i < other.count_; ++i)
                Add(other.data_[i]);
            return;
        }
        for (unsigned i = 0; i < other.count_; ++i)
            DestroySlot(count_ + i);
        std::memcpy(static_cast<void*>(&data_[count_]), static_cast<void*>(other.data_),
                    sizeof(T) * other.count_);
        count_ += other.count_;
        other.Lock();
        for (unsigned i = other.count_; i-- > 0;)
            other.InitSlot(i);
        other.count_ = 0;
        other.Unlock();
        Unlock();
    }

    unsigned GetCount() const { return count_; }
    unsigned GetCapacity() const { return capacity_; }
    unsigned GetGrowStep() const { return growStep_; }
    bool IsAttached() const { return attached_; }
    T* GetData() { return data_; }

    // Hooks for a subclass that shares an array between threads; every modifier calls them in pairs.
    virtual bool Lock() { return true; }
    virtual void Unlock() {}

  private:
    void InitFields(ConstructFn construct, DestroyFn destroy, const T* templateElement,
                    unsigned initialCapacity, unsigned growStep)
    {
        attached_ = false;
        construct_ = construct;
        destroy_ = destroy;
        reallocate_ = nullptr;
        free_ = nullptr;
        userData_ = nullptr;
        template_ = templateElement ? new T(*templateElement) : nullptr;
        data_ = nullptr;
        count_ = 0;
        capacity_ = 0;
        growStep_ = growStep;
        sortOrder_ = kUnsorted;
        compare_ = nullptr;
        if (initialCapacity) {
            data_ = static_cast<T*>(std::malloc(sizeof(T) * initialCapacity));
            if (!data_)
                throw CTArrayException(KV_ERR_NO_MEMORY);
            for (unsigned i = 0; i < initialCapacity; ++i)
                InitSlot(i);
            capacity_ = initialCapacity;
        }
    }

    void InitSlot(unsigned i)
    {
        if (construct_)
            construct_(&data_[i]);
        else if (template_)
            new (&data_[i]) T(*template_);
        else
            new (&data_[i]) T();
    }
    void DestroySlot(unsigned i)
    {
        if (destroy_)
            destroy_(&data_[i]);
        else
            data_[i].~T();
    }

    void* Reallocate(void* block, size_t bytes)
    {
        return reallocate_ ? reallocate_(userData_, block, bytes) : std::realloc(block, bytes);
    }
    void FreeBlock(void* block)
    {
        if (!block)
            return;
        if (free_)
            free_(userData_, block);
        else
            std::free(block);
    }
    void ReleaseBlock(bool destroyElements)
    {
        if (destroyElements)
            for (unsigned i = 0; i < capacity_; ++i)
                DestroySlot(i);
        FreeBlock(data_);
        data_ = nullptr;
        count_ = capacity_ = 0;
    }

    // Grows the block to n slots (n above the capacity) and initialises the new slots.
    void ResizeBlock(unsigned n)
    {
        T* block = static_cast<T*>(Reallocate(data_, sizeof(T) * size_t(n)));
        if (!block)
            throw CTArrayException(KV_ERR_NO_MEMORY);
        data_ = block;
        for (unsigned i = capacity_; i < n; ++i)
            InitSlot(i);
        capacity_ = n;
    }

    // Growth rule: n == 1 adds growStep slots, or a quarter, or starts at 2; other n grow exactly.
    void Grow(unsigned n)
    {
        if (attached_)
            throw CTArrayException(KV_ERR_NOT_ALLOWED);
        unsigned next;
        if (n == 1) {
            next = growStep_ ? capacity_ + growStep_ : (capacity_ ? capacity_ + capacity_ / 4 : 2);
            if (next == 0 || next == capacity_)
                next = capacity_ * 2;
        } else {
            next = count_ + n;
        }
        ResizeBlock(next);
    }

    T* data_;
    T* template_ = nullptr;
    unsigned capacity_;
    unsigned count_;
    unsigned growStep_;
    unsigned char sortOrder_;
    bool attached_;
    ConstructFn construct_;
    DestroyFn destroy_;
    CompareFn compare_;
    ReallocFn reallocate_;
    FreeFn free_;
    void* userData_;
};
