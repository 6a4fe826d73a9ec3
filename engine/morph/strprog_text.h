// The readable form of string programs, compiled into the layout of strprog.h.
//
//   program      := block { [";"] block }
//   block        := "@" LEVEL alternative { "|" alternative }
//   alternative  := { operation }
//   operation    := NAME [operand]
//   operand      := "text" (escapes \\ \" \xHH) | $CLASS (a class label) | NUMBER | @TYPE:KEY
//
// Operations: cut P, add T, double, undouble, form @TYPE:KEY, precut P, prepend T, starts P,
// ends P, longer N, shorter N, length N, pair $A $B, strip L, restore, unmask M, mask M,
// prestrip L, prerestore, preunmask M, premask M. Example (Urdu plural of a noun in -a):
//
//   @1 cut "ا" add "ے" | cut "ہ" add "ے"
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace strprog
{

struct TextNames {
    std::function<uint32_t(const std::string& name)> class_label;                    // 0: unknown
    std::function<uint32_t(const std::string& type, const std::string& key)> record; // 0: unknown
};

// False with a message in `err` when the text is malformed.
bool compile_text(std::string_view text, const TextNames& names, std::string& out, std::string& err);

// The operations of a compiled program as text, one block a line; "?" marks damage.
std::string program_text(const uint8_t* program, size_t size);

// The name of an opcode ("cut", ...), or null.
const char* opcode_name(uint8_t code);

} // namespace strprog
