// Input: byte 0 picks the line-input format, bytes 1-5 a rectangle to scroll, the rest is what
// standard input delivers (raw bytes, as under a pipe) and what is drawn on the screen copy.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "engine/base/conutil.h"
#include "platform/console.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("DBGMORVEL", "1", 1);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0)
        dup2(null, STDOUT_FILENO);
    return 0;
}

namespace
{

// Standard input reads these bytes and then ends.
bool feed_stdin(const uint8_t* data, size_t size)
{
    int p[2];
    if (pipe(p) != 0)
        return false;
    if (size > 60000) // stays within the pipe's buffer, so the write cannot block
        size = 60000;
    bool ok = write(p[1], data, size) == static_cast<ssize_t>(size);
    close(p[1]);
    dup2(p[0], STDIN_FILENO);
    close(p[0]);
    return ok;
}

void read_lines(uint8_t which)
{
    char word[256];
    short number;
    char first;
    for (int r = 0; r >= 0;) {
        switch (which % 5) {
        case 0:
            r = con_scanf("%255s%*c", word);
            break;
        case 1:
            r = con_scanf("%hd%*c", &number);
            break;
        case 2:
            r = con_scanf("%255[^\n]%*c", word);
            break;
        case 3:
            r = con_scanf("%*c");
            break;
        default:
            r = con_scanf("%c%*c", &first);
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6)
        return 0;
    plat::screen_reset();
    std::string_view rest(reinterpret_cast<const char*>(data + 6), size - 6);
    plat::screen_draw(rest);
    int top = data[1] % 30 - 2, left = data[2] % 90 - 5, bottom = data[3] % 30 - 2, right = data[4] % 90 - 5;
    debug_terminal_mode_reset();
    if (data[5] & 1)
        unsetenv("DBGMORVEL"); // scroll on the screen copy itself
    if (data[5] & 2)
        con_scroll_up(top, left, bottom, right, data[5] >> 2);
    else
        con_scroll_down(top, left, bottom, right, data[5] >> 2);
    con_clear_rect(top, left, bottom, right);
    setenv("DBGMORVEL", "1", 1);
    debug_terminal_mode_reset();
    if (feed_stdin(data + 6, size - 6))
        read_lines(data[0]);
    return 0;
}
