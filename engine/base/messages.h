// Message output and the quiet-mode message ring; the level-gated trace printer.
#pragma once
#include <cstdint>
#include <string>

uint16_t msgring_init();
// One message or translated text: to standard output (and the trace file), or in quiet mode into
// the message ring shown on rows 3 to 22 and the sentence counter at row 23, column 24.
uint16_t write_output_line(const char* text);
// An error: on standard error after what was written before it (and into the trace file); in quiet
// mode the same as write_output_line.
uint16_t write_error_line(const char* text);
// printf-style write_output_line; the text is cut at 1,023 bytes.
uint16_t write_output_fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The ring's 20 slots from the oldest on (tests); empty slots give "".
std::string msgring_slot(int i);

// A level-gated trace line; types holds one letter per value (c d l r s u x; others skip a value).
void trace_values(int level, int stop_offset, const char* types, intptr_t v0 = 0, intptr_t v1 = 0,
                  intptr_t v2 = 0, intptr_t v3 = 0, intptr_t v4 = 0, intptr_t v5 = 0, intptr_t v6 = 0,
                  intptr_t v7 = 0, intptr_t v8 = 0, intptr_t v9 = 0);

// Silent debug hook and stop hook: kept so that a debugger can halt there; they do nothing.
void dbg_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void debug_stop();
