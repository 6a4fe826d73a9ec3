/*
 * Keeps decoded data in a process-wide bump allocator made of 64 KiB zeroed blocks, and ties that
 * data to one dictionary through usable(). The first alloc registers the release hooks. Each
 * emptying of the sentence arena then advances the epoch, and drops the store once it is stale or
 * past kKeptLimit. drop runs the owners' callbacks before it frees the blocks, then resets every
 * field of the store.
 */
#include "engine/dag/kept.h"

#include <memory>
#include <vector>

#include "engine/base/release_hooks.h"
#include "engine/store/dict.h"
#include "engine/store/kfs.h"

namespace kept
{
namespace
{

constexpr size_t kBlock = 64 * 1024;

struct Store {
    std::vector<std::unique_ptr<unsigned char[]>> blocks;
    // Starts, and is reset, as full, so the next alloc opens a fresh block.
    size_t used = kBlock; // in the last block
    size_t held = 0;
    // What was kept belongs to this dictionary as of this change count.
    const void* dict = nullptr;
    uint64_t changes = 0;
    bool stale = false;
    std::vector<void (*)()> drops;
};
Store& store()
{
    static Store s;
    return s;
}

void arena_emptied()
{
    Store& s = store();
    ++detail::epoch;
    if (s.stale || s.held > kKeptLimit)
        drop();
}

void free_all()
{
    drop();
}

void hooks()
{
    // Registers the hooks again whenever the release-hook generation moves on, and otherwise
    // returns at once.
    static unsigned generation = ~0u;
    if (generation == release_hooks_generation())
        return;
    release_hook_register(ReleaseStep::FrehpsAlways, arena_emptied);
    release_hook_register(ReleaseStep::FrehpsFreeit, free_all);
    generation = release_hooks_generation();
}

} // namespace

void* alloc(size_t n, size_t align)
{
    Store& s = store();
    hooks();
    // Rounds up by masking, which needs align to be a power of two: used 13 with align 8 gives at
    // 16.
    size_t at = (s.used + align - 1) & ~(align - 1);
    if (at + n > kBlock || s.blocks.empty()) {
        // A request larger than a block gets a block of its own size, and used is set to n, so
        // that block reads as full to the next call.
        size_t size = n > kBlock ? n : kBlock;
        s.blocks.push_back(std::make_unique<unsigned char[]>(size)); // zeroed
        s.held += size;
        s.used = n;
        return s.blocks.back().get();
    }
    s.used = at + n;
    return s.blocks.back().get() + at;
}

bool usable(const Dictionary& d)
{
    Store& s = store();
    if (s.stale)
        return false;
    const void* dict = &d;
    uint64_t changes = fs_change_count();
    if (s.dict == dict && s.changes == changes)
        return true;
    // Once blocks exist, a different dictionary or change count marks the store stale until the
    // next drop. With no blocks, the dictionary is adopted only if its file system is nonzero and
    // read-only.
    if (!s.blocks.empty()) { // kept from another dictionary or before a change: not to be used
        s.stale = true;
        return false;
    }
    int fs = d.file_system();
    if (fs == 0 || !fs_read_only(fs))
        return false;
    s.dict = dict;
    s.changes = changes;
    return true;
}

void on_drop(void (*fn)())
{
    Store& s = store();
    for (auto f : s.drops)
        if (f == fn)
            return;
    s.drops.push_back(fn);
}

void drop()
{
    Store& s = store();
    // The callbacks run while the blocks still exist.
    for (auto f : s.drops)
        f();
    s.blocks.clear();
    s.blocks.shrink_to_fit();
    s.used = kBlock;
    s.held = 0;
    s.dict = nullptr;
    s.changes = 0;
    s.stale = false;
}

size_t bytes()
{
    return store().held;
}

} // namespace kept
