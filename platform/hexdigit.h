// The value of one hexadecimal digit, for every reader of escapes and hex fields.
#pragma once

namespace plat
{

// 0-15, or -1 when c is not a hex digit (either case). Takes char, char16_t and char32_t alike; a
// negative char is no digit.
constexpr int hex_digit(char32_t c)
{
    if (c >= U'0' && c <= U'9')
        return int(c - U'0');
    if (c >= U'a' && c <= U'f')
        return int(c - U'a') + 10;
    if (c >= U'A' && c <= U'F')
        return int(c - U'A') + 10;
    return -1;
}

} // namespace plat
