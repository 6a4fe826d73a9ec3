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
// The hooks take no store: they release the bound one.
void release_lists()
{
    goodulst_sentence_release(dag_store());
}
void release_all_lists()
{
    goodulst_free_all(dag_store());
}
void sentence_values()
{
    dag_store_sentence_reset(dag_store());
    head_copies_reset();
}
void scratch_free()
{
    scratch_release();
}
void kop_end()
{
    kop_release(dag_store());
}
} // namespace

void dag_hooks_register()
{
    // Runs for every DAG head made: the scans of the hook lists are skipped until a hook is removed.
    static unsigned registered = 0; // the generation registered in, plus one
    if (registered == release_hooks_generation() + 1)
        return;
    release_hook_register(ReleaseStep::FrehpsUpdLists, release_lists);
    release_hook_register(ReleaseStep::FrehpsFreeit, release_all_lists);
    release_hook_register(ReleaseStep::FrehpsAlways, sentence_values);
    release_hook_register(ReleaseStep::EndUnifyScratch, scratch_free);
    release_hook_register(ReleaseStep::EndKopArena, kop_end);
    registered = release_hooks_generation() + 1;
}
