// What the DAG store needs from the engine shell: the sentence arena, the two ways out
// (abandon the sentence, end the process) and the release hooks. Kept in one place so the store's
// own files stay independent of how the shell spells them.
#pragma once

// Ends the process through the shell's fatal exit; the text is formatted like printf.
[[noreturn]] void dag_fatal(const char* fmt, int value);
// Abandons the current sentence (unwinds to the sentence loop).
[[noreturn]] void dag_sentence_abort(const char* why);
struct DagStoreState;

// Registers ds's release hooks with its arena and the clean-up (idempotent). ds forgets them as
// it goes.
void dag_hooks_register(DagStoreState& ds);
