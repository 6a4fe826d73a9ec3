// The notations of record data (engine/store/notation.h): each registers itself from its own
// notation_<name>.cpp, so every program that writes records links this folder's objects whole.
// Helpers they share.
#pragma once
#include <string>
#include <string_view>

#include "engine/dag/dagtext.h"
#include "engine/store/notation.h"

// Shared helpers for notations: C-style escapes (\\ \" \n \t \r \0 \xHH) and hex digits.
bool unescape_text(std::string_view in, std::string& out, std::string& err);
bool decode_hex(std::string_view in, std::string& out, std::string& err);
// The end of the parenthesised text that starts at `open` (a '('), strings skipped; npos when open.
size_t closing_paren(std::string_view s, size_t open);
// Names in a notation's text: a name is a "0S" symbol, "@TYPE:KEY" another record of the dictionary
// being written (at the context's level).
DagTextNames notation_names(const NotationContext& ctx);
