// The console: what the engine needs of a Windows console, on a terminal.
//
// Output goes to standard output and is also drawn on a shadow copy of the 25x80 screen, so that
// rectangles can be read back and moved as a Windows console screen buffer allows. The shadow
// follows printable bytes, CR, LF (with the terminal's CR), BS, TAB and the escape sequences the
// engine writes (cursor position, clear screen, erase to end of line, save and restore cursor);
// other sequences pass through undrawn.
//
// Keys come from a terminal in raw mode, with escape sequences turned into the two-code extended
// keys of the console (a prefix 0 or 0xE0, then the scan code), or as raw bytes when standard input
// is not a terminal.
#pragma once
#include <string>
#include <string_view>

namespace plat
{

constexpr int kScreenRows = 25;
constexpr int kScreenCols = 80;

// Writes bytes to standard output (stdio, so order with printf is kept) and draws them. Control
// sequences reach standard output only when it is a terminal (or KERROVA_CONSOLE_ESCAPES is set
// and not "0"); piped output is plain text.
void console_write(std::string_view bytes);
// 1 always writes control sequences (a debug terminal reads them), 0 never, -1 decides as above.
void console_set_escapes(int mode);
void console_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void console_flush();

// Shadow screen, 1-based rows and columns.
char screen_char(int row, int col);
std::string screen_row(int row); // 80 characters
void screen_cursor(int* row, int* col);
void screen_reset(); // blank screen, cursor at 1,1, nothing saved
// Draws text on the shadow only (what a direct stdout write put there).
void screen_draw(std::string_view bytes);

// Keys. Returns a code 0..255, or -1 at the end of input.
bool stdin_is_terminal();
int console_read_byte(); // raw byte from standard input
int console_read_key();  // terminal key with extended-key translation, no echo

// The system's debugger output (stderr when KERROVA_DEBUGGER_OUTPUT is set, else nowhere).
void debugger_output(const char* text);

} // namespace plat
