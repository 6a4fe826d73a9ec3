// The engine's console routines: escape output, the shadow screen after drawing and scrolling,
// debug-terminal requests, and line input from a pipe.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/base/conutil.h"
#include "engine/tests/shell_testutil.h"
#include "platform/console.h"

using namespace std::string_literals;
using shelltest::StdinFeed;
using shelltest::StdoutCapture;

namespace
{

// Each test starts with DBGMORVEL unset, escape output forced on, the debug-terminal mode reset
// and a blank shadow screen. Tests that set DBGMORVEL call debug_terminal_mode_reset again right
// after, following the same order as here.
class Console : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        unsetenv("DBGMORVEL");
        setenv("KERROVA_CONSOLE_ESCAPES", "1", 1); // the captured output is no terminal
        debug_terminal_mode_reset();
        plat::screen_reset();
    }
    // Both variables are removed and the mode is reset again, so a test that turned on the debug
    // terminal leaves nothing set for the next test.
    void TearDown() override
    {
        unsetenv("DBGMORVEL");
        unsetenv("KERROVA_CONSOLE_ESCAPES");
        debug_terminal_mode_reset();
    }
    // Screen rows 1..25 filled with a letter per row ('a' + row - 1).
    static void fill_screen()
    {
        // Row r gets 80 copies of 'a' + r - 1. For example, row 5 holds 'e' and row 25 holds 'y',
        // so any moved or cleared cell shows up as a wrong letter.
        for (int r = 1; r <= 25; ++r) {
            con_goto(r, 1);
            plat::console_write(std::string(80, static_cast<char>('a' + r - 1)));
        }
    }
};

// Rows are held to 1..25 and columns to 1..80 before the escape is written. For example, (0, 200)
// becomes ESC[1;80H and (30, -4) becomes ESC[25;1H, while (12, 40) passes through unchanged.
TEST_F(Console, GotoClampsToTheScreen)
{
    struct Case {
        int row, col;
        const char* bytes;
    };
    const Case cases[] = {{0, 200, "\x1b[1;80H"}, {30, -4, "\x1b[25;1H"}, {12, 40, "\x1b[12;40H"}};
    for (const Case& c : cases) {
        // A fresh capture for each case makes its text hold only that one cursor move.
        StdoutCapture cap;
        con_goto(c.row, c.col);
        EXPECT_EQ(cap.text(), c.bytes);
    }
}

TEST_F(Console, ClearRectPutsCornersInOrderAndRestoresTheCursor)
{
    StdoutCapture cap;
    fill_screen();
    con_goto(2, 2);
    // The corners come bottom-right first (row 10, column 40) and top-left last (row 5, column
    // 20). The clear must still cover rows 5..10 and columns 20..40.
    con_clear_rect(10, 40, 5, 20);
    int row, col;
    // After drawing, the cursor is back where con_goto left it, at (2, 2).
    plat::screen_cursor(&row, &col);
    EXPECT_EQ(row, 2);
    EXPECT_EQ(col, 2);
    for (int r = 1; r <= 25; ++r) {
        std::string want(80, static_cast<char>('a' + r - 1));
        // Index 19 is column 20, and 21 blanks reach column 40. For example, row 5 keeps 19 'e's,
        // then 21 blanks, then 40 'e's.
        if (r >= 5 && r <= 10)
            want.replace(19, 21, 21, ' ');
        EXPECT_EQ(plat::screen_row(r), want) << "row " << r;
    }
    // The captured bytes are read but not compared; only the shadow screen is checked in this
    // test.
    cap.text();
}

TEST_F(Console, ClearLineAndToBottom)
{
    StdoutCapture cap;
    fill_screen();
    // Clearing from column 70 keeps columns 1..69 and blanks 70..80, which gives 69 'c's and 11
    // spaces.
    con_clear_line_at(3, 70);
    EXPECT_EQ(plat::screen_row(3), std::string(69, 'c') + std::string(11, ' '));
    // Row 20 is cleared from column 5 on, and every row below it is cleared whole, while row 19
    // above is untouched.
    con_clear_to_bottom(20, 5);
    EXPECT_EQ(plat::screen_row(19), std::string(80, 's'));
    EXPECT_EQ(plat::screen_row(20), std::string(4, 't') + std::string(76, ' '));
    EXPECT_EQ(plat::screen_row(25), std::string(80, ' '));
    con_clear_screen();
    EXPECT_EQ(plat::screen_row(1), std::string(80, ' '));
    cap.text();
}

// The rectangle covers rows 5..8 and columns 10..20. An n of 0 or of the full height (4) moves all
// four rows, an n above the height acts as the height, and a smaller n limits the move to the
// first n rows.
TEST_F(Console, ScrollMovesTheRectangleByOneRow)
{
    struct Case {
        bool down; // con_scroll_down moves towards the top
        int top, left, bottom, right, n;
        const char* rows5to8; // first letters at column 10 of rows 5..8 after the move
        const char* col1;     // column 1 of rows 5..8 (outside the rectangle: unchanged)
    };
    const Case cases[] = {
        {true, 5, 10, 8, 20, 0, "fgh ", "efgh"},  {false, 5, 10, 8, 20, 0, " efg", "efgh"},
        {true, 8, 20, 5, 10, 4, "fgh ", "efgh"},  // corners in either order
        {true, 5, 10, 8, 20, 2, "f gh", "efgh"},  // only the first two rows take part
        {false, 5, 10, 8, 20, 9, " efg", "efgh"}, // n above the height means the height
    };
    for (const Case& c : cases) {
        StdoutCapture cap;
        // The shadow screen is reset for each case, since the previous case moved rows.
        plat::screen_reset();
        fill_screen();
        con_goto(1, 1);
        if (c.down)
            con_scroll_down(c.top, c.left, c.bottom, c.right, c.n);
        else
            con_scroll_up(c.top, c.left, c.bottom, c.right, c.n);
        std::string at10, at1;
        for (int r = 5; r <= 8; ++r) {
            at10 += plat::screen_char(r, 10);
            at1 += plat::screen_char(r, 1);
            // Column 21 is just past the rectangle's right edge, so it must keep its original
            // letter.
            EXPECT_EQ(plat::screen_char(r, 21), static_cast<char>('a' + r - 1));
        }
        EXPECT_EQ(at10, c.rows5to8) << c.down << " n=" << c.n;
        EXPECT_EQ(at1, c.col1);
        int row, col;
        plat::screen_cursor(&row, &col);
        // The cursor is packed as row * 100 + col, so 101 means the move left it at (1, 1).
        EXPECT_EQ(row * 100 + col, 101);
        cap.text();
    }
}

TEST_F(Console, DebugTerminalScrollWritesARequestInstead)
{
    // With DBGMORVEL set, here to an empty value, and the mode reset, a scroll sends a request to
    // the terminal instead of moving cells.
    setenv("DBGMORVEL", "", 1);
    debug_terminal_mode_reset();
    StdoutCapture cap;
    fill_screen();
    con_goto(1, 1);
    {
        // The nested capture sees only the two scroll requests, not the escapes written by
        // fill_screen and con_goto.
        StdoutCapture inner;
        con_scroll_up(3, 4, 1, 2, 0);
        con_scroll_down(1, 2, 3, 4, 2);
        // Each request is wrapped in cursor save (ESC[s) and restore (ESC[u). The corners are
        // sorted to 1;2;3;4, then come the row count and a direction digit. con_scroll_up with n 0
        // sends 3 (the height) and 1, while con_scroll_down with n 2 sends 2 and 0.
        EXPECT_EQ(inner.text(), "\x1b[s\x1b[1;2;3;4;3;1S\x1b[u\x1b[s\x1b[1;2;3;4;2;0S\x1b[u");
    }
    // Row 2, column 2 still holds 'b', so the local shadow screen was not scrolled.
    EXPECT_EQ(plat::screen_char(2, 2), 'b'); // nothing moved locally
    cap.text();
}

// Each case gives the pipe input, a key for the format, the expected count, the converted text and
// the echoed bytes. A backspace removes the character before it, blank lines are skipped, end of
// input closes a line, and a zero byte drops itself and the byte after it from both the text and
// the echo.
TEST_F(Console, ScanfFromAPipe)
{
    struct Case {
        std::string input;
        const char* fmt;
        int count;
        const char* text; // %s/%[ result, or the number for %hd
        const char* echo;
    };
    const Case cases[] = {
        {"12\n", "%hd%*c", 1, "12", "12\n"},
        {"ab\bc\n", "%s%*c", 1, "ac", "ab\bc\n"},
        {"\n\r\nword rest\n", "%s%*c", 1, "word", "\n\r\nword rest\n"}, // empty lines are refused
        {"two words\n", "%[^\n]%*c", 1, "two words", "two words\n"},
        {"abc", "%s%*c", 1, "abc", "abc"},         // the end of input ends a line
        {"x\0\x48y\n"s, "%s%*c", 1, "xy", "xy\n"}, // a prefixed code is dropped
        {"", "%s%*c", -1, "", ""},
        {"\n\n", "%hd%*c", -1, "", "\n\n"},
        {"abc\n", "%hd%*c", 1, "0", "abc\n"}, // no number: the value stays
    };
    for (const Case& c : cases) {
        StdinFeed feed(c.input);
        StdoutCapture cap;
        // The debug-terminal mode is turned on, with DBGMORVEL "1", for every case.
        setenv("DBGMORVEL", "1", 1);
        debug_terminal_mode_reset();
        char word[256] = {0};
        short number = 0;
        int n;
        std::string got;
        // The fmt field only picks the call. The real formats carry a width of 255 so the
        // conversion cannot run past word[256].
        if (std::string(c.fmt) == "%hd%*c") {
            n = con_scanf("%hd%*c", &number);
            // The number is only turned into text when something was converted, so the cases
            // returning -1 compare against an empty string.
            got = n > 0 ? std::to_string(number) : "";
        } else if (std::string(c.fmt) == "%s%*c") {
            n = con_scanf("%255s%*c", word);
            got = word;
        } else {
            n = con_scanf("%255[^\n]%*c", word);
            got = word;
        }
        EXPECT_EQ(n, c.count) << c.input;
        EXPECT_EQ(got, c.text) << c.input;
        EXPECT_EQ(cap.text(), c.echo) << c.input;
    }
}

TEST_F(Console, LiteralTextOfTheFormatMustMatch)
{
    // The literal "a=" and ",b=" must match the input exactly for both %d conversions to run,
    // which gives the count 2.
    StdinFeed feed("a=5,b=7\n");
    StdoutCapture cap;
    int a = 0, b = 0;
    EXPECT_EQ(con_scanf("a=%d,b=%d", &a, &b), 2);
    EXPECT_EQ(a, 5);
    EXPECT_EQ(b, 7);
    cap.text();
}

TEST_F(Console, KeysFromAPipeAndExtendedKeys)
{
    // The explicit length of 5 keeps the embedded zero byte. The input is 'A', then 0x00 0x48,
    // then 0xE0 0x50, where both 0x00 and 0xE0 mark the next byte as an extended code.
    StdinFeed feed(std::string("A\0\x48\xE0\x50", 5));
    StdoutCapture cap;
    KeyRecord k;
    key_read(&k);
    EXPECT_EQ(k.code, 'A');
    EXPECT_EQ(k.extended, 0);
    key_read(&k);
    EXPECT_EQ(k.code, 0x48);
    EXPECT_EQ(k.extended, 1);
    key_read(&k);
    EXPECT_EQ(k.code, 0x50);
    EXPECT_EQ(k.extended, 1);
    // After all five bytes have been read, getche_ex returns 0.
    EXPECT_EQ(getche_ex(), 0); // end of input
    EXPECT_EQ(cap.text(), ""); // getch_raw does not echo
}

} // namespace
