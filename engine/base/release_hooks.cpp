#include "engine/base/release_hooks.h"

#include <algorithm>
#include <vector>

namespace
{
unsigned generation = 0;

struct Hook {
    ReleaseHook plain;
    ReleaseHookOn on;
    void* context;
    const void* arena; // run only for this arena's release; null: for every release
    bool operator==(const Hook&) const = default;
};

// Never destroyed: a structure of static lifetime forgets its hooks as the process ends, after
// a table of static lifetime would already be gone. Made by the first registration only, so a
// library that registered nothing and is unloaded leaves nothing behind.
std::vector<Hook>* table = nullptr;

std::vector<Hook>& hooks(ReleaseStep step)
{
    static const bool made = (table = new std::vector<Hook>[static_cast<size_t>(ReleaseStep::Count_)]);
    (void)made;
    return table[static_cast<size_t>(step)];
}

void add(ReleaseStep step, const Hook& h)
{
    if (step >= ReleaseStep::Count_)
        return;
    auto& list = hooks(step);
    if (std::find(list.begin(), list.end(), h) == list.end())
        list.push_back(h);
}
} // namespace

void release_hook_register(ReleaseStep step, ReleaseHook fn)
{
    if (fn)
        add(step, Hook{fn, nullptr, nullptr, nullptr});
}

void release_hook_register(ReleaseStep step, ReleaseHookOn fn, void* context)
{
    if (fn)
        add(step, Hook{nullptr, fn, context, nullptr});
}

void release_hook_register(ReleaseStep step, ReleaseHookOn fn, void* context, const void* arena)
{
    if (fn)
        add(step, Hook{nullptr, fn, context, arena});
}

void release_hook_unregister(ReleaseStep step, ReleaseHook fn)
{
    if (step >= ReleaseStep::Count_)
        return;
    ++generation;
    auto& list = hooks(step);
    std::erase_if(list, [fn](const Hook& h) { return h.plain == fn; });
}

void release_hooks_forget(const void* context)
{
    ++generation;
    if (!table)
        return;
    for (size_t i = 0; i < static_cast<size_t>(ReleaseStep::Count_); ++i)
        std::erase_if(hooks(static_cast<ReleaseStep>(i)),
                      [context](const Hook& h) { return h.on && h.context == context; });
}

void release_hooks_run(ReleaseStep step, const void* arena)
{
    if (step >= ReleaseStep::Count_)
        return;
    auto& list = hooks(step);
    // By index: a hook may register another one while we run.
    for (size_t i = 0; i < list.size(); ++i) {
        const Hook h = list[i];
        if (h.arena && h.arena != arena)
            continue;
        if (h.plain)
            h.plain();
        else
            h.on(h.context);
    }
}

void release_hooks_clear()
{
    ++generation;
    for (size_t i = 0; i < static_cast<size_t>(ReleaseStep::Count_); ++i)
        hooks(static_cast<ReleaseStep>(i)).clear();
}

unsigned release_hooks_generation()
{
    return generation;
}
