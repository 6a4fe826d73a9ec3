// Bitpad: one growing byte array of bit runs, cleared for every generation sentence; runs are
// never freed one by one.
#include <vector>

#include "engine/generate/generate.h"
#include "engine/base/messages.h"

int element_run = 0;

namespace
{

std::vector<uint8_t> pad;
int next_free = 1;

// Indices are 16-bit signed on the record side: nothing beyond 32767 is addressable.
constexpr int kLastBit = 32767;

bool valid(int bit, const char* tag)
{
    if (bit <= 0 || bit > kLastBit) {
        dbg_printf("\a%s N is a negitive or invalid index to Bitpad, n= %d", tag, bit);
        debug_stop();
        return false;
    }
    return bit < next_free;
}

} // namespace

void bitpad_init()
{
    pad.assign(BITPAD_STEP, 0);
    next_free = 1;
}

int bitpad_alloc(int n)
{
    if (n < 0)
        n = 0;
    int start = next_free;
    if (size_t(start + n) / 8 >= pad.size())
        pad.resize(pad.size() + BITPAD_STEP, 0);
    next_free = start + n;
    return start;
}

int bitpad_set(int bit, int value)
{
    if (!valid(bit, "SB"))
        return 0;
    uint8_t mask = uint8_t(1u << (bit % 8));
    if (value == 1)
        pad[size_t(bit / 8)] |= mask;
    else
        pad[size_t(bit / 8)] &= uint8_t(~mask);
    return 1;
}

int bitpad_get(int bit)
{
    if (!valid(bit, "CB"))
        return 0;
    return (pad[size_t(bit / 8)] >> (bit % 8)) & 1;
}

uint32_t bitpad_capacity()
{
    return uint32_t(pad.size());
}

int bitpad_next_free()
{
    return next_free;
}
