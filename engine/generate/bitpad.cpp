// Bitpad: one growing byte array of bit runs, cleared for every generation sentence; runs are
// never freed one by one.
#include <algorithm>
#include <vector>

#include "engine/base/release_hooks.h"
#include "engine/generate/generate.h"
#include "engine/base/messages.h"

namespace
{

// Indices are 16-bit signed on the record side: nothing beyond 32767 is addressable.
constexpr int kLastBit = 32767;

bool valid(const GenerationState& gs, int bit, const char* tag)
{
    if (bit <= 0 || bit > kLastBit) {
        dbg_printf("\a%s N is a negitive or invalid index to Bitpad, n= %d", tag, bit);
        debug_stop();
        return false;
    }
    return bit < gs.next_free;
}

} // namespace

GenerationState::~GenerationState()
{
    release_hooks_forget(this);
}

void bitpad_init(GenerationState& gs)
{
    // Only bits handed out (below the next free one) can be set: a store of one step is cleared
    // up to there, not whole for every sentence.
    if (gs.pad.size() == BITPAD_STEP)
        std::fill_n(gs.pad.begin(), std::min(gs.pad.size(), size_t(gs.next_free) / 8 + 1), uint8_t(0));
    else
        gs.pad.assign(BITPAD_STEP, 0);
    gs.next_free = 1;
}

int bitpad_alloc(GenerationState& gs, int n)
{
    if (n < 0)
        n = 0;
    int start = gs.next_free;
    if (size_t(start + n) / 8 >= gs.pad.size())
        gs.pad.resize(gs.pad.size() + BITPAD_STEP, 0);
    gs.next_free = start + n;
    return start;
}

int bitpad_set(GenerationState& gs, int bit, int value)
{
    if (!valid(gs, bit, "SB"))
        return 0;
    uint8_t mask = uint8_t(1u << (bit % 8));
    if (value == 1)
        gs.pad[size_t(bit / 8)] |= mask;
    else
        gs.pad[size_t(bit / 8)] &= uint8_t(~mask);
    return 1;
}

int bitpad_get(const GenerationState& gs, int bit)
{
    if (!valid(gs, bit, "CB"))
        return 0;
    return (gs.pad[size_t(bit / 8)] >> (bit % 8)) & 1;
}

uint32_t bitpad_capacity(const GenerationState& gs)
{
    return uint32_t(gs.pad.size());
}

int bitpad_next_free(const GenerationState& gs)
{
    return gs.next_free;
}
