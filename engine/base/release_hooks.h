// Ordered release hooks: what the per-sentence clean-up, the end-of-run clean-up, the arena's
// release (FREHPS) and the arena's first use do for other parts of the engine.
//
// A subsystem registers its routine at the step where its state must be dropped. Registration is
// idempotent (the same routine at the same step is kept once), so the usual pattern is to register
// on first use of the subsystem's own state: what was never used needs no release. Static
// initialisers are not a reliable place for it, because objects of a static library that nothing
// references are not linked.
//
// Within one step, hooks run in the order they were registered; steps run in the order below,
// which is the order the clean-up and FREHPS must keep.
#pragma once
#include <cstdint>

enum class ReleaseStep : uint8_t {
    // sentence_cleanup, every time (report, freeit, end_of_run as given to it)
    SentenceArrays,  // chart chain lists, category registry, function-word cache, top-down stacks,
                     // Bitpad, run-time condition queue (the chart arrays go first)
    SentenceCells,   // per-sentence DAGREF cells back to the list-cell free list, control values
    FsErrlogDiscard, // keyed file system error log discarded, error code reset
    VocabSentence,   // word-status lines of the sentence (vocabulary search)
    // (FREHPS runs here)
    TopdownValue, // per-sentence value of the top-down prediction
    // sentence_cleanup with end_of_run, in this order (statistics table is the shell's, first)
    EndVocabClose,      // word-status file closed
    EndFormTable,       // form table and its texts
    EndLocomtiv,        // Locomtiv table
    EndPedanticAgenda,  // pedantic agenda
    EndUnifyScratch,    // merge_scratch / set_scratch
    EndSegRelease,      // segmenter released, file-kind output streams closed
    EndDictClose,       // dictionary closed
    EndKoreanRelease,   // Korean library (only registered when a letter is 'k')
    EndKopArena,        // compact-copy arena
    EndDiscourseMemory, // discourse memory
    EndFsErrlogDiscard, // error log discarded again
    EndInputStream,     // input stream closed when it is a file stream
    EndOtherStreams,    // every other stream still open
    // FREHPS (heap_release), in this order
    FrehpsCacheClear, // dictionary record caches (before the heaps are emptied)
    FrehpsUpdLists,   // update-number lists 2 and above freed, list count 1
    FrehpsFreeit,     // only with freeit: update list 1 and list table, choice memo
    FrehpsAlways,     // update_number := 1 and every per-sentence view into the arena cleared
    // first use of the arena after start or after a full release
    ArenaFirstUse, // update-number list table created, compact-copy arena created
    Count_
};

using ReleaseHook = void (*)();
// A hook on one structure of a run: it is called with that structure.
using ReleaseHookOn = void (*)(void* context);

// Adds fn at step; the same fn at the same step twice is kept once.
void release_hook_register(ReleaseStep step, ReleaseHook fn);
// Adds fn(context) at step; the same pair at the same step twice is kept once. The owner of
// context calls release_hooks_forget(context) before it goes.
void release_hook_register(ReleaseStep step, ReleaseHookOn fn, void* context);
// As above, but run only when `arena` is the one released (release_hooks_run with it): releasing
// one store's arena leaves another store's users alone.
void release_hook_register(ReleaseStep step, ReleaseHookOn fn, void* context, const void* arena);
// Removes fn from step (tests, and a subsystem that ends early).
void release_hook_unregister(ReleaseStep step, ReleaseHook fn);
// Removes every hook on context, at every step.
void release_hooks_forget(const void* context);
// Runs the hooks of one step in registration order: those tied to no arena, and those tied to
// `arena` when it is given. A hook may register further hooks.
void release_hooks_run(ReleaseStep step, const void* arena = nullptr);
// Forgets every hook (tests).
void release_hooks_clear();
// Changes whenever a hook is removed, so that a subsystem that registers on a hot path can
// register once and do so again only after a removal.
unsigned release_hooks_generation();
