// A map from pointers to small values for walks over a DAG's nodes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Pointer keys to values, open addressing; cleared by the slots it used, so that one map serves
// many walks without a node allocation per entry.
template <class V> class PtrMap
{
  public:
    // The value slot of k, or null when k is absent.
    V* find(const void* k)
    {
        if (keys_.empty())
            return nullptr;
        for (size_t i = slot(k);; i = (i + 1) & mask_) {
            if (keys_[i] == k)
                return &vals_[i];
            if (!keys_[i])
                return nullptr;
        }
    }
    bool contains(const void* k) { return find(k) != nullptr; }
    // Sets k's value; false when k was there already (its value is then replaced).
    bool set(const void* k, V v)
    {
        if ((used_.size() + 1) * 2 > keys_.size())
            rehash(keys_.empty() ? 64 : keys_.size() * 2);
        size_t i = slot(k);
        for (; keys_[i]; i = (i + 1) & mask_)
            if (keys_[i] == k) {
                vals_[i] = v;
                return false;
            }
        keys_[i] = k;
        vals_[i] = v;
        used_.push_back(i);
        return true;
    }
    // k's value slot, added with a value-initialised value when k is new (fresh then true): one
    // probe where find and set would take two. The slot stays valid until the next addition.
    V& slot_for(const void* k, bool& fresh)
    {
        if ((used_.size() + 1) * 2 > keys_.size())
            rehash(keys_.empty() ? 64 : keys_.size() * 2);
        size_t i = slot(k);
        for (; keys_[i]; i = (i + 1) & mask_)
            if (keys_[i] == k) {
                fresh = false;
                return vals_[i];
            }
        keys_[i] = k;
        vals_[i] = V{};
        used_.push_back(i);
        fresh = true;
        return vals_[i];
    }
    void clear()
    {
        for (size_t i : used_)
            keys_[i] = nullptr;
        used_.clear();
    }

  private:
    size_t slot(const void* k) const
    {
        return size_t((uint64_t(reinterpret_cast<uintptr_t>(k)) * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
    }
    void rehash(size_t n)
    {
        std::vector<const void*> keys(n, nullptr);
        std::vector<V> vals(n, V{});
        std::vector<size_t> used;
        used.reserve(used_.size() + 1);
        keys.swap(keys_);
        vals.swap(vals_);
        mask_ = n - 1;
        for (size_t old : used_) {
            size_t i = slot(keys[old]);
            while (keys_[i])
                i = (i + 1) & mask_;
            keys_[i] = keys[old];
            vals_[i] = vals[old];
            used.push_back(i);
        }
        used_.swap(used);
    }
    std::vector<const void*> keys_;
    std::vector<V> vals_;
    std::vector<size_t> used_;
    size_t mask_ = 0;
};
