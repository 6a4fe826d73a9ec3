// Cursor moves, clears, scrolling, and key and line input of the engine's console.
#include "engine/base/conutil.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console.h"

namespace
{
// Drives the engine's console with ANSI control sequences written through the platform layer.
// Positions are clamped to the screen, and the clears save and restore the cursor so the caller's
// position is kept. Key input goes through one reader that picks, on its first use, between raw
// bytes and terminal key reads, and keeps that choice in terminal_mode until
// debug_terminal_mode_reset. getch_raw, getche_ex, key_read and con_scanf all build on that
// reader; con_scanf collects an edited line from it, then matches the format one conversion at a
// time with vsscanf. Scrolling either sends the rectangle to the debug terminal as one request or
// rewrites its rows from the platform's screen copy.
int con_display_mode = 7;

int clamp(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

void goto_raw(int row, int col)
{
    // Rows and columns are 1-based and clamped, so row 0 goes to row 1 and a column past the
    // screen goes to kScreenCols.
    plat::console_printf("\x1b[%d;%dH", clamp(row, 1, plat::kScreenRows), clamp(col, 1, plat::kScreenCols));
}

int terminal_mode = 0; // 0 until the first key read decides it

} // namespace

void con_init()
{
    con_display_mode = 7;
}

void swap_ints(int* a, int* b)
{
    int t = *a;
    *a = *b;
    *b = t;
}

void con_goto(int row, int col)
{
    goto_raw(row, col);
    // Flushed so the move takes effect before anything else is read or written.
    plat::console_flush();
}

void con_clear_screen()
{
    con_goto(1, 1);
    plat::console_write("\x1b[2J");
}

void con_clear_line_at(int row, int col)
{
    plat::console_write("\x1b[s");
    // A zero row or column clears from wherever the cursor already stands.
    if (row && col)
        goto_raw(row, col);
    plat::console_write("\x1b[K\x1b[u");
}

void con_clear_to_bottom(int row, int col)
{
    plat::console_write("\x1b[s");
    if (row && col)
        goto_raw(row, col);
    plat::console_write("\x1b[K");
    // With no position given, the platform reports the cursor's row, so the rows below that one
    // are the ones cleared.
    int from = row && col ? row : 0;
    if (!from)
        plat::screen_cursor(&from, nullptr);
    // Starts one row down because the first row was cleared only from the cursor to its end.
    for (int r = from + 1; r <= plat::kScreenRows; ++r) {
        goto_raw(r, 1);
        plat::console_write("\x1b[K");
    }
    plat::console_write("\x1b[u");
    plat::console_flush();
}

void con_clear_rect(int top, int left, int bottom, int right)
{
    plat::console_write("\x1b[s");
    if (top > bottom)
        swap_ints(&top, &bottom);
    if (left > right)
        swap_ints(&left, &right);
    top = clamp(top, 1, plat::kScreenRows);
    bottom = clamp(bottom, 1, plat::kScreenRows);
    left = clamp(left, 1, plat::kScreenCols);
    right = clamp(right, 1, plat::kScreenCols);
    // After the swaps and clamping right is at least left, so columns 10..5 become 5..10 and give
    // six blanks.
    std::string blanks(static_cast<size_t>(right - left + 1), ' ');
    for (int r = top; r <= bottom; ++r) {
        goto_raw(r, left);
        plat::console_write(blanks);
    }
    plat::console_write("\x1b[u");
}

namespace
{

// Moves a rectangle's content by one row; towards_top is con_scroll_down.
void scroll_rect(int top, int left, int bottom, int right, int n, bool towards_top)
{
    if (top > bottom)
        swap_ints(&top, &bottom);
    if (left > right)
        swap_ints(&left, &right);
    top = clamp(top, 1, plat::kScreenRows);
    bottom = clamp(bottom, 1, plat::kScreenRows);
    left = clamp(left, 1, plat::kScreenCols);
    right = clamp(right, 1, plat::kScreenCols);
    int height = bottom - top + 1;
    // An n outside 1..height means the whole rectangle; for rows 3..7 with n=0, n becomes 5.
    if (n < 1 || n > height)
        n = height;
    plat::console_write("\x1b[s");
    if (debug_terminal_mode() == 2) {
        plat::console_printf("\x1b[%d;%d;%d;%d;%d;%dS", top, left, bottom, right, n, towards_top ? 0 : 1);
    } else {
        // The moved block is the rectangle's first n rows.
        int last = top + n - 1;
        size_t width = static_cast<size_t>(right - left + 1);
        std::vector<std::string> rows;
        for (int r = top; r <= last; ++r)
            rows.push_back(plat::screen_row(r).substr(static_cast<size_t>(left - 1), width));
        std::vector<std::string> moved(rows.size(), std::string(width, ' '));
        // Each row shifts one place inside the block, and the row left behind stays blank; rows
        // A,B,C towards the top become B,C and a blank row.
        for (size_t i = 0; i < rows.size(); ++i) {
            if (towards_top && i + 1 < rows.size())
                moved[i] = rows[i + 1];
            if (!towards_top && i > 0)
                moved[i] = rows[i - 1];
        }
        for (size_t i = 0; i < moved.size(); ++i) {
            goto_raw(top + static_cast<int>(i), left);
            plat::console_write(moved[i]);
        }
    }
    plat::console_write("\x1b[u");
    plat::console_flush();
}

} // namespace

void con_scroll_up(int top, int left, int bottom, int right, int n)
{
    scroll_rect(top, left, bottom, right, n, false);
}

void con_scroll_down(int top, int left, int bottom, int right, int n)
{
    scroll_rect(top, left, bottom, right, n, true);
}

int debug_terminal_mode()
{
    if (!terminal_mode) {
        // 2 when the environment variable is set, otherwise 1; 0 means not yet decided.
        terminal_mode = std::getenv("DBGMORVEL") ? 2 : 1;
        // The debug terminal reads its requests as control sequences, wherever the output goes.
        plat::console_set_escapes(terminal_mode == 2 ? 1 : -1);
    }
    return terminal_mode;
}

void debug_terminal_mode_reset()
{
    terminal_mode = 0;
}

namespace
{

// Raw bytes in the debug-terminal mode and whenever standard input is not a terminal.
bool raw_input()
{
    return debug_terminal_mode() == 2 || !plat::stdin_is_terminal();
}

// One key, -1 at the end of input.
int key_or_eof(bool echo)
{
    if (raw_input()) {
        plat::console_flush();
        int b = plat::console_read_byte();
        // A negative byte is end of input or a failed read, and getch_raw and getche_ex turn it
        // into 0.
        if (b < 0) {
            if (echo)
                plat::debugger_output("[getche_ex] read failed! (0)\n");
            return -1;
        }
        if (echo && b != 0) {
            char c = static_cast<char>(b);
            plat::console_write(std::string_view(&c, 1));
        }
        return b;
    }
    int k = plat::console_read_key();
    if (k < 0)
        return -1;
    // 0 and 0xE0 begin an extended key and are not echoed; Enter (13) is echoed as a carriage
    // return and line feed.
    if (echo && k != 0 && k != 0xE0) {
        char c = static_cast<char>(k);
        plat::console_write(k == 13 ? std::string_view("\r\n") : std::string_view(&c, 1));
        plat::console_flush();
    }
    return k;
}

} // namespace

int getch_raw()
{
    int k = key_or_eof(false);
    return k < 0 ? 0 : k;
}

int getche_ex()
{
    int k = key_or_eof(true);
    return k < 0 ? 0 : k;
}

void key_read(KeyRecord* key)
{
    int c = getch_raw();
    // Codes 1..127 are plain keys. Any other value, including the 0 that end of input gives, is
    // followed by a second read that becomes the code with extended set.
    if (c >= 1 && c <= 127) {
        key->code = static_cast<uint8_t>(c);
        key->extended = 0;
    } else {
        key->code = static_cast<uint8_t>(getch_raw());
        key->extended = 1;
    }
}

int con_scanf(const char* fmt, ...)
{
    constexpr size_t kLineMax = 255;
    plat::console_flush();
    std::string line;
    bool ended = false;
    // Repeats while the line is empty, so Enter on an empty line is ignored; only end of input
    // stops it with nothing typed.
    while (line.empty() && !ended) {
        for (;;) {
            int c = key_or_eof(true);
            if (c < 0) {
                ended = true;
                break;
            }
            if (c == '\r' || c == '\n')
                break;
            // Backspace (8) removes the last character kept.
            if (c == 8) {
                if (!line.empty())
                    line.pop_back();
                continue;
            }
            // An extended key's scan code is dropped; on a terminal the cursor block uses 0xE0.
            if (c == 0 || (c == 0xE0 && !raw_input())) {
                getch_raw();
                continue;
            }
            // Characters beyond 255 are dropped, not stored.
            if (line.size() < kLineMax)
                line.push_back(static_cast<char>(c));
        }
    }
    if (line.empty())
        return -1;

    va_list ap;
    va_start(ap, fmt);
    int count = 0;
    size_t pos = 0;
    const char* f = fmt;
    while (*f) {
        std::string literal;
        // Gathers the literal text before the next conversion, with %% becoming one %; it must
        // match the line exactly at pos.
        while (*f && !(f[0] == '%' && f[1] != '%')) {
            if (f[0] == '%' && f[1] == '%') {
                literal.push_back('%');
                f += 2;
            } else {
                literal.push_back(*f++);
            }
        }
        if (line.compare(pos, literal.size(), literal) != 0)
            break;
        pos += literal.size();
        if (!*f)
            break;
        // The conversion runs up to its first conversion letter, so "%5d" is passed whole.
        const char* letter = std::strpbrk(f + 1, "cCdiouxXeEfgGnpsS");
        if (!letter)
            break;
        std::string conv(f, letter + 1);
        bool suppressed = f[1] == '*';
        va_list one;
        va_copy(one, ap);
        // The copy hands vsscanf the current argument first; ap then moves past one pointer unless
        // the conversion is suppressed with '*'.
        int r = std::vsscanf(line.c_str() + pos, conv.c_str(), one);
        va_end(one);
        if (r == EOF)
            break;
        // Counts every conversion for which vsscanf did not report EOF, suppressed ones included.
        ++count;
        if (!suppressed)
            (void)va_arg(ap, void*);
        f = letter + 1;
        // Input resumes at the next appearance of the format's following character. For "%d,%d" on
        // "12,34", pos moves to the comma at 2, the literal "," matches, and 34 is read from 3.
        size_t next = *f ? line.find(*f, pos) : std::string::npos;
        pos = next == std::string::npos ? line.size() : next;
    }
    va_end(ap);
    return count;
}
