// HandleTable: objects that callers outside the library name by an int handle.
//
// A handle is (generation << SlotBits) | slot, always above 0. Each slot counts its generations, so
// a handle that was released, or one that was never handed out, names nothing and is refused
// without touching memory; the generation takes 31 - SlotBits bits and skips 0.
//
// Look-ups hand out a Lease: the object stays alive for as long as the lease is held, whatever
// other threads do meanwhile. Remove takes the object out of the table at once (no new lease can
// be had), and the object is destroyed, through the deleter given at Insert, when the last lease
// held on it ends (at once when none is held). So a call that leased an instance can never see
// it freed under it by a concurrent release.
//
// The table's lock guards only the slots; the work on a leased object takes no lock, so objects
// that are not safe for two threads at once still need their own. Thread-safe throughout.
//
// Use:
//   HandleTable<Session, 4> table;                    // 16 slots
//   int h = table.Insert(std::move(session));         // -1 when full, or a handle
//   if (auto lease = table.Acquire(h)) lease->Work();  // empty lease: not a live handle
//   table.Remove(h);                                  // false when not live
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

template <class T, unsigned SlotBits> class HandleTable
{
    static_assert(SlotBits >= 1 && SlotBits <= 16, "slots must leave room for generations");

  public:
    static constexpr unsigned kSlots = 1u << SlotBits;
    static constexpr uint32_t kGenerationMask = (1u << (31 - SlotBits)) - 1;

    // A pinned object: it cannot be destroyed while the lease exists. Empty when the look-up failed.
    class Lease
    {
      public:
        Lease() = default;
        explicit operator bool() const { return bool(object_); }
        T* get() const { return object_.get(); }
        T* operator->() const { return object_.get(); }
        T& operator*() const { return *object_; }

      private:
        friend class HandleTable;
        explicit Lease(std::shared_ptr<T> p) : object_(std::move(p)) {}
        std::shared_ptr<T> object_;
    };

    using Deleter = std::function<void(T*)>;

    // At most `limit` objects at once (up to kSlots), in slots 0 .. limit - 1.
    explicit HandleTable(unsigned limit = kSlots) : limit_(limit < kSlots ? limit : kSlots) {}
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // Takes `object` into a free slot; -1 (the object destroyed) when the table is full.
    int Insert(T* object, Deleter deleter = std::default_delete<T>())
    {
        std::shared_ptr<T> owned(object, std::move(deleter));
        std::lock_guard<std::mutex> g(lock_);
        for (unsigned i = 0; i < limit_; ++i) {
            Slot& s = slots_[i];
            if (s.object)
                continue;
            s.generation = (s.generation + 1) & kGenerationMask;
            if (s.generation == 0)
                s.generation = 1;
            s.object = std::move(owned);
            return int(s.generation << SlotBits | i);
        }
        return -1;
    }

    Lease Acquire(int handle) const
    {
        Slot* s = SlotOf(handle);
        if (!s)
            return Lease();
        std::lock_guard<std::mutex> g(lock_);
        if (!s->object || s->generation != Generation(handle))
            return Lease();
        return Lease(s->object);
    }

    // Takes the object out of the table; it is destroyed once no lease holds it. False when the
    // handle is not live (released already, by this or another thread).
    bool Remove(int handle)
    {
        std::shared_ptr<T> gone;
        {
            Slot* s = SlotOf(handle);
            if (!s)
                return false;
            std::lock_guard<std::mutex> g(lock_);
            if (!s->object || s->generation != Generation(handle))
                return false;
            gone = std::move(s->object);
        }
        return true; // `gone` is dropped outside the lock: the deleter may take locks of its own
    }

    // Removes only while the handle still names `expected` (a check made under a lease).
    bool RemoveIf(int handle, const T* expected)
    {
        std::shared_ptr<T> gone;
        {
            Slot* s = SlotOf(handle);
            if (!s)
                return false;
            std::lock_guard<std::mutex> g(lock_);
            if (!s->object || s->generation != Generation(handle) || s->object.get() != expected)
                return false;
            gone = std::move(s->object);
        }
        return true;
    }

    unsigned Count() const
    {
        std::lock_guard<std::mutex> g(lock_);
        unsigned n = 0;
        for (const Slot& s : slots_)
            n += s.object ? 1 : 0;
        return n;
    }

  private:
    struct Slot {
        uint32_t generation = 0;
        std::shared_ptr<T> object;
    };

    static uint32_t Generation(int handle) { return uint32_t(handle) >> SlotBits; }
    Slot* SlotOf(int handle) const
    {
        if (handle <= 0)
            return nullptr;
        return &slots_[uint32_t(handle) & (kSlots - 1)];
    }

    unsigned limit_;
    mutable std::mutex lock_;
    mutable Slot slots_[kSlots];
};
