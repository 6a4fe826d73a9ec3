#include "engine/dag/dagenv.h"

#include <cstdio>

#include "engine/dag/goodulst.h"
#include "engine/dag/kopcopy.h"
#include "engine/base/failure.h"
#include "engine/base/release_hooks.h"

void dag_fatal(const char* fmt, int value)
{
    char text[128];
    std::snprintf(text, sizeof text, fmt, value);
    fatal_exit(text);
}

void dag_sentence_abort(const char* why)
{
    sentence_abort(why, 0, 0);
}

namespace
{
// Each hook acts on the store it was registered for.
DagStoreState& of(void* store)
{
    return *static_cast<DagStoreState*>(store);
}
void release_lists(void* store)
{
    goodulst_sentence_release(of(store));
}
void release_all_lists(void* store)
{
    goodulst_free_all(of(store));
}
void sentence_values(void* store)
{
    dag_store_sentence_reset(of(store));
    head_copies_reset();
}
void scratch_free()
{
    scratch_release();
}
void kop_end(void* store)
{
    kop_release(of(store));
}
} // namespace

void dag_hooks_register(DagStoreState& ds)
{
    // Runs for every DAG head made: the scans of the hook lists are skipped until a hook is removed.
    if (ds.hooks_registered == release_hooks_generation() + 1)
        return;
    // The arena steps run only when this store's own arena is released.
    release_hook_register(ReleaseStep::FrehpsUpdLists, release_lists, &ds, &ds.arena);
    release_hook_register(ReleaseStep::FrehpsFreeit, release_all_lists, &ds, &ds.arena);
    release_hook_register(ReleaseStep::FrehpsAlways, sentence_values, &ds, &ds.arena);
    release_hook_register(ReleaseStep::EndUnifyScratch, scratch_free);
    release_hook_register(ReleaseStep::EndKopArena, kop_end, &ds);
    ds.hooks_registered = release_hooks_generation() + 1;
}
