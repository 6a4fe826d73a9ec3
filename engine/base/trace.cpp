// The level-gated trace printer and the silent debug hooks.
#include <cstdio>
#include <string>

#include "engine/base/conutil.h"
#include "engine/base/messages.h"
#include "engine/base/settings.h"
#include "engine/base/wiring.h"
#include "platform/console.h"

namespace
{

// Scrolls with con_scroll_down to make room, then writes the line padded or cut to exactly 78
// characters and flushes so it shows at once.
void trace_show(const std::string& line)
{
    con_scroll_down(7, 1, 14, 80, 0);
    con_goto(14, 1);
    plat::console_printf("%-78.78s", line.c_str());
    plat::console_flush();
}
} // namespace

void trace_values(int level, int stop_offset, const char* types, intptr_t v0, intptr_t v1, intptr_t v2,
                  intptr_t v3, intptr_t v4, intptr_t v5, intptr_t v6, intptr_t v7, intptr_t v8, intptr_t v9)
{
    // Prints only when level is at most debug_level and debug_level is below 8: debug_level 3
    // shows levels up to 3, and any level stays silent at 8 or more.
    if (!types || run_settings().debug_level < level || run_settings().debug_level >= 8)
        return;
    const intptr_t values[10] = {v0, v1, v2, v3, v4, v5, v6, v7, v8, v9};
    std::string line;
    char piece[256]; // the line buffer's size; a longer value is cut
    // One letter of types per value: the walk stops at its end or after ten, and an unknown letter
    // adds nothing.
    for (int i = 0; types[i] && i < 10; ++i) {
        intptr_t v = values[i];
        piece[0] = '\0';
        switch (types[i]) {
        case 'c':
            std::snprintf(piece, sizeof piece, "%c", static_cast<int>(v));
            break;
        case 'd':
            std::snprintf(piece, sizeof piece, "(%d) ", static_cast<int>(v));
            break;
        case 'l':
            // 'l' and 'x' print hex with an x after it: 255 gives "FFx ".
            std::snprintf(piece, sizeof piece, "%lXx ", static_cast<unsigned long>(v));
            break;
        case 'r': {
            const char* name = wiring().symbol_name(static_cast<uint32_t>(v));
            if (name)
                std::snprintf(piece, sizeof piece, "%s", name);
            else
                std::snprintf(piece, sizeof piece, "%lu",
                              static_cast<unsigned long>(static_cast<uint32_t>(v)));
            break;
        }
        case 's':
            std::snprintf(piece, sizeof piece, "%s", v ? reinterpret_cast<const char*>(v) : "");
            break;
        case 'u':
            std::snprintf(piece, sizeof piece, "%u ", static_cast<unsigned>(v));
            break;
        case 'x':
            std::snprintf(piece, sizeof piece, "%Xx ", static_cast<unsigned>(v));
            break;
        default:
            break;
        }
        line += piece;
        // Cut at 255 characters. Past 70 the line is shown and the next begins with a six-space
        // indent, so a long trace wraps.
        if (line.size() > 255)
            line.resize(255);
        if (line.size() > 70) {
            trace_show(line);
            line.assign(6, ' ');
        }
    }
    // The last piece is always shown, even when it is a bare indent.
    trace_show(line);
    // Stops when debug_level reaches level + stop_offset: level 2 with offset 1 stops from
    // debug_level 3, and a negative offset never stops.
    if (stop_offset >= 0 && run_settings().debug_level >= level + stop_offset &&
        run_settings().debug_level < 8)
        debug_stop();
}

void dbg_printf(const char* /*fmt*/, ...) {}

void debug_stop() {}
