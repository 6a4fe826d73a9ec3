// Little-endian bytes of records and files: the engine's one reader and writer of them, and a
// bounds-checked cursor over a record (every read says whether the bytes were there, and a read
// past the end moves nothing).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

inline uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
// An IEEE single stored as its little-endian bit pattern.
inline float le_f32(const uint8_t* p)
{
    uint32_t u = le32(p);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
inline void put_le16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_le32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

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
        v = le16(p);
        p += 2;
        return true;
    }
    bool u32(uint32_t& v)
    {
        if (!has(4))
            return false;
        v = le32(p);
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
