// The escapes of quoted text in our own text formats (registry files, dictionary sources):
// \\ \" \n \t \r \0 and \xHH, read by one routine so that every reader takes the same set.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/hexdigit.h"

namespace plat
{

enum class Escape { ok, dangling, short_hex, bad_hex, unknown };

// Reads the escape whose backslash stands at in[at]. On `ok` its byte is appended to `out` and
// `at` moves past the escape; otherwise both stay as they were.
inline Escape read_c_escape(std::string_view in, std::size_t& at, std::string& out)
{
    if (at + 1 >= in.size())
        return Escape::dangling;
    char byte;
    std::size_t length = 2;
    switch (in[at + 1]) {
    case '\\':
        byte = '\\';
        break;
    case '"':
        byte = '"';
        break;
    case 'n':
        byte = '\n';
        break;
    case 't':
        byte = '\t';
        break;
    case 'r':
        byte = '\r';
        break;
    case '0':
        byte = '\0';
        break;
    case 'x': {
        if (at + 3 >= in.size())
            return Escape::short_hex;
        int high = hex_digit(in[at + 2]), low = hex_digit(in[at + 3]);
        if (high < 0 || low < 0)
            return Escape::bad_hex;
        byte = static_cast<char>(high * 16 + low);
        length = 4;
        break;
    }
    default:
        return Escape::unknown;
    }
    out.push_back(byte);
    at += length;
    return Escape::ok;
}

} // namespace plat
