/*
 * Keeps a 25x80 shadow of what has been written to the terminal and hands out keyboard input in
 * console form. console_write sends bytes to stdout, stripping escape sequences through
 * PlainFilter when escapes are not wanted, and then draws the unfiltered bytes on the Shadow
 * through screen_draw. screen_draw copies runs of plain text directly and falls back to
 * Shadow::feed's byte-by-byte parser for everything else. The Shadow and the filter are
 * function-local statics, so their parser states carry across writes and a sequence split between
 * two calls is still understood. console_read_key switches the terminal to raw mode for each wait
 * and queues translated codes, so a two-code extended key comes back over two calls.
 */
#include "platform/console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace plat
{
namespace
{

// Shadow of the screen and the small terminal model that draws on it.
struct Shadow {
    // Rows hold exactly kScreenCols bytes with no terminator.
    char cells[kScreenRows][kScreenCols];
    // 1-based; col stays at kScreenCols while a wrap is pending.
    int row = 1, col = 1;
    int saved_row = 1, saved_col = 1;
    bool pending_wrap = false; // the last column was written; the next character wraps
    // Escape sequence being parsed (kept across writes).
    enum { Text, Esc, Csi } state = Text;
    // Digits, ';' and '?' seen between ESC [ and the final byte, capped at 64 characters.
    std::string params;

    Shadow() { clear(); }
    void clear() { std::memset(cells, ' ', sizeof cells); }

    void scroll_screen()
    {
        // Moves rows 2 through 25 up one; sizeof cells - kScreenCols is 24 rows of bytes.
        std::memmove(cells[0], cells[1], sizeof cells - kScreenCols);
        std::memset(cells[kScreenRows - 1], ' ', kScreenCols);
    }
    void line_feed()
    {
        // A terminal's output processing turns LF into CR LF.
        col = 1;
        pending_wrap = false;
        // At the bottom row the screen scrolls instead, and row stays 25.
        if (row == kScreenRows)
            scroll_screen();
        else
            ++row;
    }
    void put(char c)
    {
        // Wrapping waits for the next printable byte, so exactly 80 characters followed by a
        // newline give one line, not a blank one after it.
        if (pending_wrap) {
            line_feed();
        }
        cells[row - 1][col - 1] = c;
        if (col == kScreenCols)
            pending_wrap = true;
        else
            ++col;
    }
    // The i-th ';'-separated number, or dflt when that field is missing or empty: for "5;"
    // param(0, 1) is 5 and param(1, 1) is 1; for ";10" param(0, 1) is 1.
    int param(size_t i, int dflt) const
    {
        size_t start = 0;
        for (size_t k = 0; k < i; ++k) {
            start = params.find(';', start);
            if (start == std::string::npos)
                return dflt;
            ++start;
        }
        if (start >= params.size() || params[start] == ';')
            return dflt;
        return std::atoi(params.c_str() + start);
    }
    static int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
    void csi(char final)
    {
        switch (final) {
        case 'H':
        case 'f':
            // Positions off the screen are pinned to its edge: ESC[99;0H puts the cursor at row
            // 25, column 1.
            row = clamp(param(0, 1), 1, kScreenRows);
            col = clamp(param(1, 1), 1, kScreenCols);
            pending_wrap = false;
            break;
        case 'J':
            // Only the whole-screen form clears; other J forms draw nothing, and the cursor does
            // not move.
            if (param(0, 0) == 2)
                clear();
            break;
        case 'K':
            // Blanks from the cursor to the end of the row; the cursor stays.
            std::memset(&cells[row - 1][col - 1], ' ', kScreenCols - col + 1);
            break;
        case 's':
            saved_row = row;
            saved_col = col;
            break;
        case 'u':
            row = saved_row;
            col = saved_col;
            pending_wrap = false;
            break;
        default: // attributes and the rest draw nothing
            break;
        }
    }
    void feed(char c)
    {
        switch (state) {
        case Text:
            if (c == '\x1b') {
                state = Esc;
            } else if (c == '\n') {
                line_feed();
            } else if (c == '\r') {
                col = 1;
                pending_wrap = false;
            } else if (c == '\b') {
                if (col > 1)
                    --col;
                pending_wrap = false;
            } else if (c == '\t') {
                // Tab stops fall every 8 columns: column 1 goes to 9, column 9 to 17, and column
                // 80 stays at 80 (81 is clamped).
                int next = ((col - 1) / 8 + 1) * 8 + 1;
                col = next > kScreenCols ? kScreenCols : next;
            } else if (c == '\a' || c == '\0') {
            } else {
                put(c);
            }
            break;
        case Esc:
            if (c == '[') {
                state = Csi;
                params.clear();
            } else {
                state = Text;
            }
            break;
        case Csi:
            if ((c >= '0' && c <= '9') || c == ';' || c == '?') {
                // Longer parameter lists are cut, but the final byte still ends the sequence and
                // runs csi.
                if (params.size() < 64)
                    params.push_back(c);
            } else {
                csi(c);
                state = Text;
            }
            break;
        }
    }
};

Shadow& shadow()
{
    static Shadow s;
    return s;
}

} // namespace

void screen_draw(std::string_view bytes)
{
    Shadow& s = shadow();
    // True exactly for the bytes feed would pass to put in the Text state; bytes above 0x7F count
    // through the unsigned cast, so the bulk copy draws what feeding them one by one would.
    auto plain = [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 ||
               (c != '\x1b' && c != '\n' && c != '\r' && c != '\b' && c != '\t' && c != '\a' && c != '\0');
    };
    size_t i = 0, n = bytes.size();
    while (i < n) {
        // A run of plain text within the row goes in at once (a whole program's output passes here).
        if (s.state == Shadow::Text && !s.pending_wrap) {
            // room is the columns left in the row, so a run never crosses the row's end: column 75
            // gives room 6.
            size_t room = static_cast<size_t>(kScreenCols - s.col + 1), j = i;
            while (j < n && j - i < room && plain(bytes[j]))
                ++j;
            if (j > i) {
                std::memcpy(&s.cells[s.row - 1][s.col - 1], bytes.data() + i, j - i);
                s.col += static_cast<int>(j - i);
                // Filling the last column leaves the cursor on it with a wrap pending, as put
                // does.
                if (s.col > kScreenCols) {
                    s.col = kScreenCols;
                    s.pending_wrap = true;
                }
                i = j;
                continue;
            }
        }
        s.feed(bytes[i++]);
    }
}

namespace
{

int forced_escapes = -1; // -1: decided by the output and KERROVA_CONSOLE_ESCAPES

bool escapes_wanted()
{
    if (forced_escapes >= 0)
        return forced_escapes == 1;
    // Any value but "0" turns escapes on; only with no variable set does the terminal test decide.
    if (const char* v = std::getenv("KERROVA_CONSOLE_ESCAPES"))
        return std::strcmp(v, "0") != 0;
    return isatty(STDOUT_FILENO) == 1;
}

// Control sequences left out of output that is no terminal. A cursor move starts a new line, so
// text drawn at screen positions stays on lines of its own.
struct PlainFilter {
    enum { Text, Esc, Csi } state = Text;
    // Whether the last byte sent out was a newline; it starts true so a cursor move at the very
    // start adds no blank line.
    bool at_line_start = true;

    std::string filter(std::string_view bytes)
    {
        std::string out;
        out.reserve(bytes.size());
        for (char c : bytes) {
            switch (state) {
            case Text:
                if (c == '\x1b') {
                    state = Esc;
                } else {
                    out.push_back(c);
                    at_line_start = c == '\n';
                }
                break;
            case Esc:
                state = c == '[' ? Csi : Text;
                break;
            case Csi:
                if ((c >= '0' && c <= '9') || c == ';' || c == '?')
                    break;
                // A cursor move in mid-line becomes a newline: "abc", ESC[5;1H, "def" comes out as
                // "abc\ndef".
                if ((c == 'H' || c == 'f') && !at_line_start) {
                    out.push_back('\n');
                    at_line_start = true;
                }
                state = Text;
                break;
            }
        }
        return out;
    }
};

PlainFilter& plain_filter()
{
    static PlainFilter f;
    return f;
}

} // namespace

void console_set_escapes(int mode)
{
    forced_escapes = mode;
}

void console_write(std::string_view bytes)
{
    if (bytes.empty())
        return;
    PlainFilter& plain = plain_filter();
    // The filter runs only when escapes are unwanted and a sequence is present or still open from
    // the last write; otherwise bytes go out unchanged.
    if ((plain.state != PlainFilter::Text || std::memchr(bytes.data(), '\x1b', bytes.size())) &&
        !escapes_wanted()) {
        std::string text = plain.filter(bytes);
        std::fwrite(text.data(), 1, text.size(), stdout);
    } else {
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        // Kept current on the direct path too, so a later filtered write knows whether a line is
        // already open.
        plain.at_line_start = bytes.back() == '\n';
    }
    // The shadow always gets the unfiltered bytes, so it follows cursor moves whether or not
    // stdout saw them.
    screen_draw(bytes);
}

void console_printf(const char* fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    // vsnprintf returns the length the whole text needs: n = 1500 is cut to the 1023 bytes the
    // buffer holds, leaving out the terminator.
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    console_write(
        std::string_view(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1));
}

void console_flush()
{
    std::fflush(stdout);
}

char screen_char(int row, int col)
{
    if (row < 1 || row > kScreenRows || col < 1 || col > kScreenCols)
        return ' ';
    return shadow().cells[row - 1][col - 1];
}

std::string screen_row(int row)
{
    if (row < 1 || row > kScreenRows)
        return std::string(kScreenCols, ' ');
    return std::string(shadow().cells[row - 1], kScreenCols);
}

void screen_cursor(int* row, int* col)
{
    if (row)
        *row = shadow().row;
    if (col)
        *col = shadow().col;
}

void screen_reset()
{
    // A fresh Shadow also resets the parser, so a half-read sequence is forgotten.
    shadow() = Shadow();
}

bool stdin_is_terminal()
{
    return isatty(STDIN_FILENO) == 1;
}

int console_read_byte()
{
    unsigned char c;
    for (;;) {
        // A read interrupted by a signal is retried; end of file and other errors give -1.
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 1)
            return c;
        if (n < 0 && errno == EINTR)
            continue;
        return -1;
    }
}

namespace
{

// Codes still to hand out: the scan code after an extended-key prefix.
std::deque<int>& pending_keys()
{
    static std::deque<int> q;
    return q;
}

// One byte within the time a terminal needs to send the rest of an escape sequence, or -1.
int byte_soon()
{
    pollfd p{STDIN_FILENO, POLLIN, 0};
    // Waits 50 ms, so an ESC key pressed alone gets no following byte and comes out as 27.
    if (::poll(&p, 1, 50) != 1)
        return -1;
    return console_read_byte();
}

struct RawTerminal {
    termios saved{};
    bool active = false;
    RawTerminal()
    {
        if (tcgetattr(STDIN_FILENO, &saved) != 0)
            return;
        termios raw = saved;
        // Bytes arrive one at a time without echo; clearing ICRNL makes Enter arrive as CR rather
        // than LF.
        raw.c_lflag &= ~(ICANON | ECHO);
        raw.c_iflag &= ~(ICRNL);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        // Only a mode that was applied is restored; when stdin is no terminal, tcgetattr fails and
        // reading goes on unchanged.
        active = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    ~RawTerminal()
    {
        if (active)
            tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
};

// An escape sequence after ESC as a console scan code with its prefix (0 for function keys,
// 0xE0 for the cursor block), or 27 for a lone ESC.
void translate_escape(std::deque<int>& out)
{
    int c = byte_soon();
    // ESC followed by anything other than '[' or 'O' gives 27 and then that byte as a key of its
    // own.
    if (c != '[' && c != 'O') {
        out.push_back(27);
        if (c >= 0)
            out.push_back(c);
        return;
    }
    std::string seq;
    int d;
    while ((d = byte_soon()) >= 0) {
        seq.push_back(static_cast<char>(d));
        // A letter A to Z or '~' ends the sequence; a sequence still unfinished after 9 bytes, or
        // when input pauses, matches nothing and is dropped.
        if ((d >= 'A' && d <= 'Z') || d == '~' || seq.size() > 8)
            break;
    }
    struct Map {
        const char* seq;
        int prefix;
        int scan;
    };
    // Only the part after '[' or 'O' is kept, so both forms share one table: ESC [ A gives 0xE0
    // then 0x48, and ESC O P gives 0 then 0x3B.
    static const Map map[] = {
        {"A", 0xE0, 0x48},  {"B", 0xE0, 0x50},  {"C", 0xE0, 0x4D},  {"D", 0xE0, 0x4B},  {"H", 0xE0, 0x47},
        {"F", 0xE0, 0x4F},  {"1~", 0xE0, 0x47}, {"4~", 0xE0, 0x4F}, {"2~", 0xE0, 0x52}, {"3~", 0xE0, 0x53},
        {"5~", 0xE0, 0x49}, {"6~", 0xE0, 0x51}, {"P", 0, 0x3B},     {"Q", 0, 0x3C},     {"R", 0, 0x3D},
        {"S", 0, 0x3E},     {"11~", 0, 0x3B},   {"12~", 0, 0x3C},   {"13~", 0, 0x3D},   {"14~", 0, 0x3E},
        {"15~", 0, 0x3F},   {"17~", 0, 0x40},   {"18~", 0, 0x41},   {"19~", 0, 0x42},   {"20~", 0, 0x43},
        {"21~", 0, 0x44},
    };
    for (const Map& m : map) {
        if (seq == m.seq) {
            out.push_back(m.prefix);
            out.push_back(m.scan);
            return;
        }
    }
    // Unknown sequence: dropped, as the console has no key for it.
}

} // namespace

int console_read_key()
{
    auto& q = pending_keys();
    if (q.empty()) {
        // Output is flushed so a prompt shows before the read blocks.
        std::fflush(stdout);
        // Raw mode lasts only while this call waits; the destructor restores the saved mode on
        // every return.
        RawTerminal raw;
        while (q.empty()) { // an unknown sequence gives no key: read on
            int c = console_read_byte();
            if (c < 0)
                return -1;
            if (c == 27)
                translate_escape(q);
            else if (c == 127)
                q.push_back(8); // the terminal's erase key is the console's backspace
            else
                q.push_back(c);
        }
    }
    int k = q.front();
    q.pop_front();
    return k;
}

void debugger_output(const char* text)
{
    // Any value of the variable turns the output on.
    if (std::getenv("KERROVA_DEBUGGER_OUTPUT"))
        std::fputs(text, stderr);
}

} // namespace plat
