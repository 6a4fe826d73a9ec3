// Fatal exit, sentence abort and the clean-up both of them use.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/base/failure.h"

#include "engine/base/conutil.h"
#include "engine/base/messages.h"
#include "engine/base/release_hooks.h"
#include "engine/base/settings.h"
#include "engine/base/stats.h"
#include "engine/base/wiring.h"
#include "platform/console.h"
#include "platform/stdout_at_exit.h"

namespace
{
bool in_cleanup = false;
bool exiting = false;
bool step_aborted = false; // a step of the running clean-up abandoned its work

// One step of the clean-up. A step that aborts loses only its own rest: the steps after it, the
// arena's release above all, still run, and the clean-up reports the abort when it is done.
template <class Fn> void guarded(Fn&& step)
{
    try {
        step();
    } catch (const SentenceAborted&) {
        step_aborted = true;
    }
}

// A second fatal stop raised by a step of the final clean-up: the step is left like an aborted one
// and the rest of the clean-up goes on; outside the clean-up the process ends at once.
[[noreturn]] void leave_failed_step()
{
    if (in_cleanup)
        throw SentenceAborted{};
    engine_exit(1);
}

void run_steps(ReleaseStep first, ReleaseStep last)
{
    for (auto s = static_cast<int>(first); s <= static_cast<int>(last); ++s)
        guarded([s] { release_hooks_run(static_cast<ReleaseStep>(s)); });
}
} // namespace

[[noreturn]] void engine_exit(int code)
{
    kvtools::FlushOutput(); // a write that fails here is reported at the exit, with its cause
    std::fflush(nullptr);
    if (wiring().exit_hook) {
        exiting = false; // the next run starts afresh
        wiring().exit_hook(code);
    }
    std::exit(code);
}

uint16_t sentence_cleanup(uint16_t report, uint16_t freeit, uint16_t end_of_run)
{
    // A step may end the process through fatal_exit, whose own clean-up then runs inside this one.
    const bool outer_in_cleanup = in_cleanup, outer_aborted = step_aborted;
    in_cleanup = true;
    step_aborted = false;
    const EngineWiring& w = wiring();
    guarded(w.chart_release);
    run_steps(ReleaseStep::SentenceArrays, ReleaseStep::VocabSentence);
    guarded([&] { w.arena_release(report, freeit); });
    run_steps(ReleaseStep::TopdownValue, ReleaseStep::TopdownValue);
    if (end_of_run) {
        stats_free();
        run_steps(ReleaseStep::EndVocabClose, ReleaseStep::EndFsErrlogDiscard);
        if (run_settings().input_stream.kind == InputStream::File && run_settings().input_stream.file) {
            std::fclose(run_settings().input_stream.file);
            run_settings().input_stream = InputStream{};
        }
        run_steps(ReleaseStep::EndInputStream, ReleaseStep::EndOtherStreams);
        if (run_settings().trace_file) {
            std::fclose(run_settings().trace_file);
            run_settings().trace_file = nullptr;
        }
    }
    in_cleanup = outer_in_cleanup;
    const bool aborted = step_aborted;
    step_aborted = outer_aborted;
    if (aborted) // the sentence (or the run) did not end cleanly after all
        throw SentenceAborted{};
    return 1;
}

bool end_of_run_cleanup()
{
    try {
        sentence_cleanup(0, 1, 1);
        return true;
    } catch (const SentenceAborted&) {
        return false;
    }
}

[[noreturn]] void fatal_exit(const char* text)
{
    if (exiting) // a clean-up step failed again on the way out: skip that step only
        leave_failed_step();
    exiting = true;
    // Whole: a long file name in `text` is what the user needs to see.
    const std::string message = std::string("\nEXITING: ") + (text ? text : "");
    write_error_line(message.c_str());
    write_error_line("\n"); // the shell's prompt starts on a line of its own
    if (run_settings().debug_level >= 1 && run_settings().debug_level <= 7)
        debug_stop();
    end_of_run_cleanup();
    engine_exit(1);
}

[[noreturn]] void overflow_exit(const char* message)
{
    if (exiting) // a clean-up step failed again on the way out: skip that step only
        leave_failed_step();
    exiting = true;
    con_clear_screen();
    plat::console_write(message);
    plat::console_flush();
    end_of_run_cleanup();
    engine_exit(1);
}

[[noreturn]] void sentence_abort(const char* /*file*/, int /*line*/, long /*size*/)
{
    // Inside the clean-up the abort ends only the step that raised it (see guarded).
    if (!in_cleanup)
        sentence_cleanup(1, 0, 0);
    throw SentenceAborted{};
}
