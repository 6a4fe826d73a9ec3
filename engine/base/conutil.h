// The engine's console routines: cursor moves and clears on the 25x80 screen, key and line input,
// scrolling of a screen rectangle. Output goes through the console layer (platform/console.h).
//
// Key input has two modes, decided at the first key read: the debug-terminal mode (2) when
// "DBGMORVEL" is in the environment, else 1. Keys are read as raw bytes from standard input in
// mode 2 and whenever standard input is not a terminal; otherwise from the terminal, where
// arrows and function keys arrive as a prefix code then a scan code.
#pragma once
#include <cstdint>

void con_init(); // display mode value := 7

void con_goto(int row, int col); // clamped to 1..25, 1..80
void con_clear_screen();
void con_clear_line_at(int row, int col);
void con_clear_to_bottom(int row, int col);
void con_clear_rect(int top, int left, int bottom, int right);
void swap_ints(int* a, int* b);

// Scrolls a rectangle by one row: up moves content towards the bottom (first row blanked), down
// towards the top (last row blanked). In the debug-terminal mode the request is written as an
// escape sequence instead.
void con_scroll_up(int top, int left, int bottom, int right, int n);
void con_scroll_down(int top, int left, int bottom, int right, int n);

int debug_terminal_mode();        // 1 or 2 (decided at the first call)
void debug_terminal_mode_reset(); // tests: decide again at the next call
int getch_raw();                  // one key, no echo; 0 at the end of input
int getche_ex();                  // one key with echo; 0 at the end of input

struct KeyRecord {
    uint8_t code;
    uint8_t extended; // 1 when code is the scan code after a prefix
};
void key_read(KeyRecord* key);

// Line input with editing (backspace, empty lines refused, at most 255 characters kept), then the
// conversions of fmt one after the other. Returns the number of conversions, or -1 when the input
// ended before a line was typed.
int con_scanf(const char* fmt, ...) __attribute__((format(scanf, 1, 2)));
