// Message output and the quiet-mode message ring.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base/messages.h"

#include "engine/base/conutil.h"
#include "engine/base/settings.h"
#include "platform/console.h"
#include "platform/files.h"

namespace
{

// Each message is cut into pieces of 76 characters, and a slot keeps one piece. The rest of its 80
// bytes stays zero, so the text is always terminated.
constexpr int kRingSlots = 20;
constexpr size_t kRingPiece = 76; // characters of a message per slot (the slot holds 80)

// Twenty slots linked in a circle. ring_last is the slot written last, and ring_oldest is the
// first slot shown.
struct RingSlot {
    char text[80];
    RingSlot* next;
};
RingSlot* ring_oldest = nullptr;
RingSlot* ring_last = nullptr;

// Only call this once msgring_init has run. Writing into a slot that already holds text means the
// ring is full, so the oldest slot moves on one.
void ring_put(const char* piece, size_t len)
{
    ring_last = ring_last->next;
    if (ring_last->text[0] != '\0')
        ring_oldest = ring_oldest->next;
    std::memset(ring_last->text, 0, sizeof ring_last->text);
    std::memcpy(ring_last->text, piece, len);
}

} // namespace

uint16_t msgring_init()
{
    // A second call keeps the ring and its contents.
    if (ring_oldest)
        return 1;
    static RingSlot slots[kRingSlots]; // lives until the process ends
    for (int i = 0; i < kRingSlots; ++i) {
        std::memset(slots[i].text, 0, sizeof slots[i].text);
        slots[i].next = &slots[(i + 1) % kRingSlots];
    }
    ring_oldest = &slots[0];
    // ring_last starts on the slot before slot 0, so the first piece lands in slot 0.
    ring_last = &slots[kRingSlots - 1];
    return 1;
}

std::string msgring_slot(int i)
{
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
    if (!run_settings().quiet_level) {
        plat::console_write(text);
        if (run_settings().trace_file) {
            plat::text_mode_fwrite(text, std::strlen(text), run_settings().trace_file);
            std::fflush(run_settings().trace_file);
        }
        return 1;
    }
    if ((run_settings().quiet_level & 2) && ring_oldest) {
        size_t len = std::strlen(text);
        // A 160-character text fills three slots, with pieces of 76, 76 and 8 characters.
        for (size_t at = 0; at < len; at += kRingPiece)
            ring_put(text + at, len - at < kRingPiece ? len - at : kRingPiece);
        // In generation mode each message is followed by one extra slot that holds a single space.
        if (run_settings().generation_mode)
            ring_put(" ", 1);
        RingSlot* s = ring_oldest;
        // The whole ring is redrawn each time, oldest first, on rows 3 to 22 at column 3.
        for (int i = 0; i < kRingSlots; ++i, s = s->next) {
            con_goto(3 + i, 3);
            plat::console_printf("%-76.76s", s->text);
        }
    }
    if (!run_settings().generation_mode) {
        con_goto(23, 24);
        plat::console_printf("% 4d", run_settings().sentence_counter);
    }
    plat::console_flush();
    return 1;
}

uint16_t write_error_line(const char* text)
{
    // In quiet mode errors go to the ring and the screen, never to standard error.
    if (run_settings().quiet_level)
        return write_output_line(text);
    if (!text)
        text = "";
    plat::console_flush();
    std::fputs(text, stderr);
    if (run_settings().trace_file) {
        plat::text_mode_fwrite(text, std::strlen(text), run_settings().trace_file);
        std::fflush(run_settings().trace_file);
    }
    return 1;
}

uint16_t write_output_fmt(const char* fmt, ...)
{
    // Charts of long sentences make lines of many kilobytes: a longer line gets its own buffer.
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    // vsnprintf consumes ap, so the copy `again` is kept for a second pass. For a 1,500-byte line,
    // n is 1500, which does not fit in buf, so the line is formatted again into a 1,500-character
    // string.
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0 || size_t(n) < sizeof buf) {
        va_end(again);
        return write_output_line(n < 0 ? "" : buf);
    }
    std::string line(size_t(n), '\0');
    std::vsnprintf(line.data(), line.size() + 1, fmt, again);
    va_end(again);
    return write_output_line(line.c_str());
}
