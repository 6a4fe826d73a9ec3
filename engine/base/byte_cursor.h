// A bounds-checked reader over the little-endian bytes of a record: every read says whether the
// bytes were there, and a read past the end moves nothing.
#pragma once
#include <cstddef>
#include <cstdint>

struct ByteCursor {
    const uint8_t* p = nullptr;
    const uint8_t* end = nullptr;

    bool has(size_t n) const { return static_cast<size_t>(end - p) >= n; }
    bool u8(uint8_t& v)
    {
        if (!has(1))
            return false;
        v = *p++;
        return true;
    }
    bool s8(int32_t& v)
    {
        uint8_t b;
        if (!u8(b))
            return false;
        v = static_cast<int8_t>(b);
        return true;
    }
    bool u16(uint16_t& v)
    {
        if (!has(2))
            return false;
        v = static_cast<uint16_t>(p[0] | p[1] << 8);
        p += 2;
        return true;
    }
    bool u32(uint32_t& v)
    {
        if (!has(4))
            return false;
        v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
            static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
        p += 4;
        return true;
    }
    bool skip(size_t n)
    {
        if (!has(n))
            return false;
        p += n;
        return true;
    }
};
