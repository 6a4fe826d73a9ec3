// Message output, the quiet-mode message ring and the level-gated trace printer.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/shell/main/conutil.h"
#include "engine/shell/main/shell.h"
#include "platform/console.h"
#include "platform/files.h"

namespace
{

constexpr int kRingSlots = 20;
constexpr size_t kRingPiece = 76; // characters of a message per slot (the slot holds 80)

struct RingSlot {
    char text[80];
    RingSlot* next;
};
// Both stay null until msgring_init; the writers use that to tell the ring is not set up.
RingSlot* ring_oldest = nullptr;
RingSlot* ring_last = nullptr;

// Needs msgring_init first. After set-up, ring_last is slot 19, so the first put writes slot 0.
// Landing on a slot that already has text means the ring is full, so ring_oldest moves on as well:
// the 21st put overwrites slot 0 and slot 1 becomes the oldest.
void ring_put(const char* piece, size_t len)
{
    ring_last = ring_last->next;
    if (ring_last->text[0] != '\0')
        ring_oldest = ring_oldest->next;
    // Zeroing first keeps the text terminated, since a piece holds at most 76 of the slot's 80
    // bytes.
    std::memset(ring_last->text, 0, sizeof ring_last->text);
    std::memcpy(ring_last->text, piece, len);
}

SymbolNamer symbol_namer = nullptr;

} // namespace

uint16_t msgring_init()
{
    // A second call keeps the messages already in the ring.
    if (ring_oldest)
        return 1;
    static RingSlot slots[kRingSlots]; // lives until the process ends
    for (int i = 0; i < kRingSlots; ++i) {
        std::memset(slots[i].text, 0, sizeof slots[i].text);
        // The modulo closes the circle: slot 19 points back to slot 0.
        slots[i].next = &slots[(i + 1) % kRingSlots];
    }
    ring_oldest = &slots[0];
    ring_last = &slots[kRingSlots - 1];
    return 1;
}

std::string msgring_slot(int i)
{
    // Gives "" before set-up or for an index outside 0..19.
    if (!ring_oldest || i < 0 || i >= kRingSlots)
        return "";
    RingSlot* s = ring_oldest;
    while (i-- > 0)
        s = s->next;
    return s->text;
}

uint16_t write_output_line(const char* text)
{
    if (!text)
        text = "";
    if (!quiet_level) {
        plat::console_write(text);
        if (trace_file) {
            plat::text_mode_fwrite(text, std::strlen(text), trace_file);
            std::fflush(trace_file);
        }
        return 1;
    }
    // Only quiet levels with bit 2 fill the ring; quiet level 1, for instance, shows just the
    // sentence counter.
    if ((quiet_level & 2) && ring_oldest) {
        size_t len = std::strlen(text);
        // A 200-character text takes three slots: 76, 76 and 48 characters.
        for (size_t at = 0; at < len; at += kRingPiece)
            ring_put(text + at, len - at < kRingPiece ? len - at : kRingPiece);
        // In generation mode each text is followed by a slot holding a single blank.
        if (generation_mode)
            ring_put(" ", 1);
        // The whole ring is redrawn oldest first on rows 3 to 22, each row padded to 76 columns so
        // that older text is overwritten.
        RingSlot* s = ring_oldest;
        for (int i = 0; i < kRingSlots; ++i, s = s->next) {
            con_goto(3 + i, 3);
            plat::console_printf("%-76.76s", s->text);
        }
    }
    if (!generation_mode) {
        con_goto(23, 24);
        plat::console_printf("% 4d", sentence_counter);
    }
    plat::console_flush();
    return 1;
}

uint16_t write_output_fmt(const char* fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return write_output_line(buf);
}

void trace_symbol_namer_set(SymbolNamer fn)
{
    symbol_namer = fn;
}

namespace
{
void trace_show(const std::string& line)
{
    con_scroll_down(7, 1, 14, 80, 0);
    con_goto(14, 1);
    // The newest trace line goes on row 14, cut or padded to 78 columns.
    plat::console_printf("%-78.78s", line.c_str());
    plat::console_flush();
}
} // namespace

void trace_values(int level, int stop_offset, const char* types, intptr_t v0, intptr_t v1, intptr_t v2,
                  intptr_t v3, intptr_t v4, intptr_t v5, intptr_t v6, intptr_t v7, intptr_t v8, intptr_t v9)
{
    // Levels 8 and above turn every trace line off.
    if (!types || debug_level < level || debug_level >= 8)
        return;
    const intptr_t values[10] = {v0, v1, v2, v3, v4, v5, v6, v7, v8, v9};
    std::string line;
    char piece[256]; // the line buffer's size; a longer value is cut
    // At most ten values are shown; an empty types string shows an empty line.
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
            std::snprintf(piece, sizeof piece, "%lXx ", static_cast<unsigned long>(v));
            break;
        case 'r': {
            // Without a namer, or when it gives null, the symbol's number is shown instead.
            const char* name = symbol_namer ? symbol_namer(static_cast<uint32_t>(v)) : nullptr;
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
        if (line.size() > 255)
            line.resize(255);
        // A line longer than 70 characters is shown at once, and the next values go on a new line
        // indented by six spaces.
        if (line.size() > 70) {
            trace_show(line);
            line.assign(6, ' ');
        }
    }
    trace_show(line);
    // With level 3 and stop_offset 2, the stop hook is called at debug levels 5 to 7. A negative
    // offset never stops.
    if (stop_offset >= 0 && debug_level >= level + stop_offset && debug_level < 8)
        debug_stop();
}

void dbg_printf(const char* /*fmt*/, ...) {}

void debug_stop() {}
