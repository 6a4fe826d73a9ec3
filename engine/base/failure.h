// Failure and recovery. Routines return a 16-bit status (1 success, 0 failure). Two ways out of
// trouble:
//  - fatal_exit: the text after "\nEXITING: ", the end-of-run clean-up, exit code 1;
//  - sentence_abort: the sentence's clean-up, then a SentenceAborted exception that the sentence
//    loop catches before going on with the next sentence. Code between an abort source and the
//    loop must not hold state that only its own frame could release.
#pragma once
#include <cstdint>

struct SentenceAborted {
}; // thrown by sentence_abort, caught by the sentence loop only

// Shows "\nEXITING: " and text (cut to fit the 128-byte message), releases everything, exit 1.
[[noreturn]] void fatal_exit(const char* text);
// Releases the sentence (sentence_cleanup 1, 0, 0) and unwinds to the sentence loop. The
// arguments name the failed request for a debugger and are not used.
[[noreturn]] void sentence_abort(const char* file = nullptr, int line = 0, long size = 0);
// The chart arrays' overflow stop: clears the console, prints message directly on standard
// output (not through write_output_line), end-of-run clean-up, exit 1.
[[noreturn]] void overflow_exit(const char* message);
// Per-sentence clean-up (0, 0, 0), abort clean-up (1, 0, 0), end of run (0, 1, 1). The chart
// arrays' and the arena's release come from the wiring (engine/base/wiring.h); the steps of other
// subsystems are release hooks (engine/base/release_hooks.h). Returns 1. A step that
// calls sentence_abort ends only itself: the other steps (the arena's release among them) still
// run, and then SentenceAborted is thrown.
uint16_t sentence_cleanup(uint16_t report, uint16_t freeit, uint16_t end_of_run);
// The end-of-run clean-up (0, 1, 1) on the way out of the process. False when one of its steps
// abandoned it through sentence_abort: the unwind stops here, since no sentence loop is left to
// catch it, and the rest of the clean-up is skipped.
bool end_of_run_cleanup();
// Ends the process with code after flushing standard output (the one exit of the engine).
[[noreturn]] void engine_exit(int code);
// A program that runs the engine's start-up inside its own process (a fuzzer) has each exit call
// the wiring's exit hook instead of ending the process (wiring_set_exit_hook); the hook throws.
