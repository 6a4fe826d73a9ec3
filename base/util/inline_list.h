// InlineList: a list that keeps its first N elements in place and moves all of them to the heap
// only when it grows past N. Hot paths build short lists of trivially copied records many times a
// sentence; the heap would cost more than the work on them.
#pragma once
#include <cstddef>
#include <vector>

template <class T, size_t N> class InlineList
{
  public:
    static constexpr size_t kInline = N;

    void clear()
    {
        n_ = 0;
        heap_.clear();
    }
    void push_back(const T& v)
    {
        if (heap_.empty() && n_ < N) {
            local_[n_++] = v;
            return;
        }
        if (heap_.empty())
            heap_.assign(local_, local_ + n_);
        heap_.push_back(v);
        ++n_;
    }
    // n copies of v in place of what the list held.
    void assign(size_t n, const T& v)
    {
        clear();
        for (size_t i = 0; i < n; ++i)
            push_back(v);
    }
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    T* begin() { return heap_.empty() ? local_ : heap_.data(); }
    T* end() { return begin() + n_; }
    const T* begin() const { return heap_.empty() ? local_ : heap_.data(); }
    const T* end() const { return begin() + n_; }
    T& operator[](size_t i) { return begin()[i]; }
    const T& operator[](size_t i) const { return begin()[i]; }

  private:
    T local_[N];
    std::vector<T> heap_; // all of them, once more than N
    size_t n_ = 0;
};
