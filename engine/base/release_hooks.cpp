#include "engine/base/release_hooks.h"

#include <algorithm>
#include <vector>

namespace
{
unsigned generation = 0;

std::vector<ReleaseHook>& hooks(ReleaseStep step)
{
    static std::vector<ReleaseHook> table[static_cast<size_t>(ReleaseStep::Count_)];
    return table[static_cast<size_t>(step)];
}
} // namespace

void release_hook_register(ReleaseStep step, ReleaseHook fn)
{
    if (!fn || step >= ReleaseStep::Count_)
        return;
    auto& list = hooks(step);
    if (std::find(list.begin(), list.end(), fn) == list.end())
        list.push_back(fn);
}

void release_hook_unregister(ReleaseStep step, ReleaseHook fn)
{
    if (step >= ReleaseStep::Count_)
        return;
    ++generation;
    auto& list = hooks(step);
    list.erase(std::remove(list.begin(), list.end(), fn), list.end());
}

void release_hooks_run(ReleaseStep step)
{
    if (step >= ReleaseStep::Count_)
        return;
    auto& list = hooks(step);
    // By index: a hook may register another one while we run.
    for (size_t i = 0; i < list.size(); ++i)
        list[i]();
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
