// Data notations of the dictionary assembler. A record's data is written "name:payload"; each name
// maps to an encoder that turns the payload into the record's data bytes. Notations register
// themselves from their own dictasm_<name>.cpp (every tools/dictasm_*.cpp is linked in):
//
//   static const bool reg = register_notation("dag", encode_dag);
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/store/dict.h"

// What an encoder may know about the record being written, and a way to refer to other records.
struct NotationContext {
    dictyp type = 0;
    std::string key;
    int16_t level = 0;
    unsigned line = 0; // source line, for messages
    // The rid of record (type, key) at `level`, writing an empty record there first when absent
    // (symbols and labels are referred to by rid). 0 on failure.
    std::function<uint32_t(dictyp, const std::string&, int16_t)> find_or_add;
    // The rid of record (type, key) at `level` (0: any level), or 0 when it is not there.
    std::function<uint32_t(dictyp, const std::string&, int16_t)> find;
};

// Returns false with a one-line message in `err` when the payload is malformed.
using NotationEncoder = bool (*)(std::string_view payload, const NotationContext& ctx, std::string& out,
                                 std::string& err);

bool register_notation(const char* name, NotationEncoder encoder);
NotationEncoder find_notation(std::string_view name);

// Shared helpers for notations: C-style escapes (\\ \" \n \t \r \0 \xHH) and hex digits.
bool unescape_text(std::string_view in, std::string& out, std::string& err);
bool decode_hex(std::string_view in, std::string& out, std::string& err);
// The end of the parenthesised text that starts at `open` (a '('), strings skipped; npos when open.
size_t closing_paren(std::string_view s, size_t open);
