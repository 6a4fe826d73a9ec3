// Bitpad: one growing byte array of bit runs, cleared for every generation sentence; runs are
// never freed one by one.
#include <vector>

#include "engine/base/bound_state.h"
#include "engine/generate/generate.h"
#include "engine/base/messages.h"

namespace
{

BoundState<GenerationState> bound_state;

// Indices are 16-bit signed on the record side: nothing beyond 32767 is addressable.
constexpr int kLastBit = 32767;

bool valid(int bit, const char* tag)
{
    if (bit <= 0 || bit > kLastBit) {
        dbg_printf("\a%s N is a negitive or invalid index to Bitpad, n= %d", tag, bit);
        debug_stop();
        return false;
    }
    return bit < generation_state().next_free;
}

} // namespace

GenerationState& generation_state()
{
    return bound_state.get();
}

void generation_state_bind(GenerationState* state)
{
    bound_state.bind(state);
}

Dictionary& generation_dictionary()
{
    return *generation_state().dict;
}

void bitpad_init()
{
    generation_state().pad.assign(BITPAD_STEP, 0);
    generation_state().next_free = 1;
}

int bitpad_alloc(int n)
{
    if (n < 0)
        n = 0;
    int start = generation_state().next_free;
    if (size_t(start + n) / 8 >= generation_state().pad.size())
        generation_state().pad.resize(generation_state().pad.size() + BITPAD_STEP, 0);
    generation_state().next_free = start + n;
    return start;
}

int bitpad_set(int bit, int value)
{
    if (!valid(bit, "SB"))
        return 0;
    uint8_t mask = uint8_t(1u << (bit % 8));
    if (value == 1)
        generation_state().pad[size_t(bit / 8)] |= mask;
    else
        generation_state().pad[size_t(bit / 8)] &= uint8_t(~mask);
    return 1;
}

int bitpad_get(int bit)
{
    if (!valid(bit, "CB"))
        return 0;
    return (generation_state().pad[size_t(bit / 8)] >> (bit % 8)) & 1;
}

uint32_t bitpad_capacity()
{
    return uint32_t(generation_state().pad.size());
}

int bitpad_next_free()
{
    return generation_state().next_free;
}
