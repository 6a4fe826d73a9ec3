// The console's shadow screen follows what is written: text, wrapping, line feeds at the bottom,
// cursor moves, clears and the saved cursor.
#include <gtest/gtest.h>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "base/testsupport/testsupport.h"
#include "platform/console.h"

namespace
{

// One write to the shadow screen and what it must leave behind: the leading text of one row and
// the cursor afterwards.
struct Case {
    const char* name;
    std::string bytes;
    // Rows count from 1, and the clamped case shows row 25 is the bottom one.
    int row;          // a row to check
    // Only text.size() characters of the row are compared, so a trailing space in text checks that
    // nothing was drawn past the written text.
    std::string text; // its first characters
    // The cursor after drawing, 1-based, where the next character would land.
    int cur_row, cur_col;
};

TEST(ConsoleShadow, DrawsWhatIsWritten)
{
    // In the clamped case, 99;99 becomes row 25, column 80. After a character in column 80 the
    // cursor stays at 80, as the clamped case shows, and only the next character wraps: 80 w's
    // then v puts v at row 2, column 1. A line feed right after a full row does not add a second
    // new row. A tab from column 2 takes b to column 9. Erasing from column 3 keeps "ab".
    const Case cases[] = {
        {"plain", "abc", 1, "abc ", 1, 4},
        {"cursor position", "\x1b[3;5Hxy", 3, "    xy ", 3, 7},
        {"default position", "zz\x1b[Hq", 1, "qz", 1, 2},
        {"clamped position", "\x1b[99;99H!", 25, std::string(79, ' ') + "!", 25, 80},
        {"line feed returns", "ab\ncd", 2, "cd", 2, 3},
        {"carriage return", "abc\rX", 1, "Xbc", 1, 2},
        {"backspace", "abc\b\bX", 1, "aXc", 1, 3},
        {"tab", "a\tb", 1, "a       b", 1, 10},
        {"wrap at column 80", std::string(80, 'w') + "v", 2, "v ", 2, 2},
        {"a full row, then a line feed", "ab" + std::string(78, 'x') + "\ny", 2, "y ", 2, 2},
        {"text after a cursor move fills the row", "\x1b[1;79Hxyz", 2, "z ", 2, 2},
        {"erase to end of line", "abcdef\x1b[1;3H\x1b[K", 1, "ab    ", 1, 3},
        {"clear screen", "abc\x1b[2J", 1, "   ", 1, 4},
        {"save and restore", "\x1b[5;5H\x1b[s\x1b[1;1Hq\x1b[uZ", 5, "    Z", 5, 6},
        {"attributes draw nothing", "\x1b[7ma\x1b[0mb", 1, "ab", 1, 3},
    };
    // Each case starts from a reset screen, so no case sees what an earlier one drew.
    for (const Case& c : cases) {
        plat::screen_reset();
        plat::screen_draw(c.bytes);
        // substr cuts the row to the expected text's length, so only the leading characters are
        // checked.
        EXPECT_EQ(plat::screen_row(c.row).substr(0, c.text.size()), c.text) << c.name;
        int r, col;
        // screen_cursor hands back row and column through the two pointers.
        plat::screen_cursor(&r, &col);
        EXPECT_EQ(r, c.cur_row) << c.name;
        EXPECT_EQ(col, c.cur_col) << c.name;
    }
}

TEST(ConsoleShadow, LineFeedOnTheLastRowScrollsTheScreen)
{
    plat::screen_reset();
    // Writes "bottom" on row 25, then a line feed there, which moves every row up by one.
    plat::screen_draw("top\x1b[25;1Hbottom\n");
    EXPECT_EQ(plat::screen_row(24).substr(0, 6), "bottom");
    // "top" scrolled off the screen, so row 1 is blank.
    EXPECT_EQ(plat::screen_row(1).substr(0, 3), "   ");
    // The row scrolled in at the bottom is blank in all 80 columns.
    EXPECT_EQ(plat::screen_row(25), std::string(80, ' '));
}

TEST(ConsoleShadow, EscapeSequenceSplitAcrossWrites)
{
    // The escape parser keeps its partial state between screen_draw calls, so the pieces act as
    // one cursor move to row 2, column 3.
    plat::screen_reset();
    plat::screen_draw("\x1b[");
    plat::screen_draw("2;3");
    plat::screen_draw("Hk");
    EXPECT_EQ(plat::screen_char(2, 3), 'k');
    // Row 0 is outside the screen; screen_char answers a space rather than failing.
    EXPECT_EQ(plat::screen_char(0, 3), ' '); // outside the screen
}

TEST(ConsoleKeys, ReadByteReportsTheEndOfInput)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // 0xE0 must come back as 224, an unsigned value, not a negative char.
    ASSERT_EQ(write(p[1], "\xE0z", 2), 2);
    // Closing the write end is what lets the reader see the end of input once the two bytes are
    // read.
    close(p[1]);
    // The real stdin is kept in saved and put back once the test is done.
    int saved = dup(0);
    dup2(p[0], 0);
    close(p[0]);
    EXPECT_FALSE(plat::stdin_is_terminal());
    EXPECT_EQ(plat::console_read_byte(), 0xE0);
    EXPECT_EQ(plat::console_read_byte(), 'z');
    // -1 marks the end of input once the pipe is drained.
    EXPECT_EQ(plat::console_read_byte(), -1);
    dup2(saved, 0);
    close(saved);
}

TEST(ConsoleKeys, TerminalSequencesBecomeTheConsolesExtendedKeys)
{
    kvtest::PseudoTerminal pty; // raw: what arrives must reach us as typed
    ASSERT_TRUE(pty.ok());
    const int master = pty.master();
    kvtest::ScopedFd in(pty.terminal());
    // The terminal side now counts as stdin, so console_read_key translates sequences rather than
    // passing bytes through.
    EXPECT_TRUE(plat::stdin_is_terminal());
    struct Case {
        std::string bytes;
        std::vector<int> codes;
    };
    // Terminal sequences become two codes, led by 0xE0 or 0 as listed; 0x7f becomes 8. A lone ESC
    // with nothing after it comes back as 27. A sequence with no mapping is dropped, and the next
    // byte is the key returned.
    const Case cases[] = {
        {"\x1b[A", {0xE0, 0x48}},
        {"\x1b[B", {0xE0, 0x50}},
        {"\x1b[D", {0xE0, 0x4B}},
        {"\x1b[C", {0xE0, 0x4D}},
        {"\x1b[5~", {0xE0, 0x49}},
        {"\x1b[6~", {0xE0, 0x51}},
        {"\x1b[19~", {0, 0x42}},
        {"\x1b[20~", {0, 0x43}},
        {"\x1b[21~", {0, 0x44}},
        {"\x1bOP", {0, 0x3B}},
        {"\x7f", {8}},
        {"\r", {13}},
        {"q", {'q'}},
        {"\x1b", {27}},
        {"\x1b[99~z", {'z'}}, // unknown keys are dropped
    };
    for (const Case& c : cases) {
        ASSERT_EQ(write(master, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
        std::vector<int> got;
        // Reads exactly as many codes as expected, so a key split into too many or too few codes
        // shows up as a mismatch.
        for (size_t i = 0; i < c.codes.size(); ++i)
            got.push_back(plat::console_read_key());
        // substr(1) drops the leading byte so the failure message carries no raw ESC.
        EXPECT_EQ(got, c.codes) << c.bytes.substr(1);
    }
}

// Escape sequences of keys the console does not have are dropped however many arrive in a row
// (a paste of terminal output, say) without the stack growing with them.
TEST(ConsoleKeys, ALongRunOfUnknownSequencesIsDroppedInConstantStack)
{
    kvtest::PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());
    const int master = pty.master();
    kvtest::ScopedFd in(pty.terminal());
    std::string bytes;
    // 60000 copies of the three-byte sequence make 180000 bytes, more than the terminal buffers at
    // once.
    for (int i = 0; i < 60000; ++i)
        bytes += "\x1b[Z";
    bytes += "q";
    // The writer runs on its own thread because write blocks once the terminal buffer is full. It
    // loops over partial writes until all bytes are in, and the read below has to drain them
    // meanwhile.
    std::thread writer([&] {
        for (size_t at = 0; at < bytes.size();) {
            ssize_t n = write(master, bytes.data() + at, bytes.size() - at);
            if (n <= 0)
                break;
            at += static_cast<size_t>(n);
        }
    });
    // One call skips every unknown sequence and returns the first real key.
    EXPECT_EQ(plat::console_read_key(), 'q');
    writer.join();
}

// Output that is no terminal gets the text without control sequences; a cursor move starts a new
// line so text drawn at screen positions does not run together. The shadow still follows it all.
TEST(ConsoleOutput, PipedOutputIsPlainText)
{
    const struct {
        // With null the variable is unset, and the output comes out the same as with "0".
        const char* env; // KERROVA_CONSOLE_ESCAPES, or null
        std::string out;
    } cases[] = {
        {nullptr, "start\nTitle\n   7 done\n"},
        {"0", "start\nTitle\n   7 done\n"},
        {"1", "start\n\x1b[1;1H\x1b[2JTitle\x1b[23;24H   7\x1b[K done\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env ? c.env : "unset");
        kvtest::ScopedEnv env("KERROVA_CONSOLE_ESCAPES",
                              c.env ? std::optional<std::string>(c.env) : std::nullopt);
        // The child gets its own console with the variable already set, and its stdout is captured
        // in r.out.
        kvtest::RunResult r = kvtest::run_in_child([] {
            plat::console_write("start\n");
            plat::console_write("\x1b[1;1H\x1b[2JTitle");
            plat::console_printf("\x1b[%d;%dH%4d", 23, 24, 7);
            plat::console_write("\x1b[K done\n");
            plat::console_flush();
            // Row 23 from column 24 (index 23) holds the printed "   7" whether or not escapes
            // were written; exit code 3 reports that it does not.
            if (plat::screen_row(23).substr(23, 4) != "   7")
                _exit(3);
            _exit(0);
        });
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, c.out);
    }
}

} // namespace
