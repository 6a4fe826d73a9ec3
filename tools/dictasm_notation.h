// The dictionary assembler's notations (engine/store/notation.h): each registers itself from its
// own dictasm_<name>.cpp (every tools/dictasm_*.cpp is linked in). Helpers they share.
#pragma once
#include <string>
#include <string_view>

#include "engine/store/notation.h"

// Shared helpers for notations: C-style escapes (\\ \" \n \t \r \0 \xHH) and hex digits.
bool unescape_text(std::string_view in, std::string& out, std::string& err);
bool decode_hex(std::string_view in, std::string& out, std::string& err);
// The end of the parenthesised text that starts at `open` (a '('), strings skipped; npos when open.
size_t closing_paren(std::string_view s, size_t open);
