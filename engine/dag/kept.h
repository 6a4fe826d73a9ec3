// Memory that outlives the sentence: what the rules decode (rule descriptors, their record bytes,
// expression trees) is kept from one sentence to the next instead of being read and decoded again
// (dictionary entries are kept apart, by their dictionary: entrykeep.h).
//
// A cache of the process, for one dictionary at a time: what is kept stays true while the
// dictionary it was read from is the same, read-only and unchanged (fs_change_count). A change is
// noticed at the next use (usable()); what was kept is then no longer used and is dropped when the
// sentence arena is next emptied, as it is when it grows past kKeptLimit, so memory stays bounded
// however long the run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

class Dictionary;

namespace kept
{

constexpr size_t kKeptLimit = size_t(4) << 20;

// Zeroed bytes that live until the next drop.
void* alloc(size_t n, size_t align);
template <class T> T* make()
{
    static_assert(std::is_trivially_destructible_v<T>, "kept objects are never destroyed");
    return static_cast<T*>(alloc(sizeof(T), alignof(T)));
}
// True while what was read from `dict` may be taken from and added to what is kept.
bool usable(const Dictionary& dict);
namespace detail
{
inline uint64_t epoch = 1;
} // namespace detail
// Moves on whenever the sentence arena is emptied: a kept tree's parts that live in the arena are
// made again on its first use after that. Inline: every condition and kept tree asks.
inline uint64_t epoch()
{
    return detail::epoch;
}
// fn runs when everything kept is dropped (its owner forgets its maps).
void on_drop(void (*fn)());
// Drops everything now (tests; the arena's release does it when due).
void drop();
// Bytes held.
size_t bytes();

} // namespace kept
