// The text form of one lexicon record: a header line, then one line per field in record order.
#pragma once
#include <cstdio>
#include <string_view>

#include "lexicon/lexstore.h"

namespace lex
{

// Into buffer (size bytes, NUL included). False when the word does not load (nothing written)
// or the text does not fit (what fitted stays).
bool DumpRecord(CLexicon& lexicon, char* buffer, int size, std::string_view word);
// To a C stream. False when the word does not load or a write fails.
bool PrintRecord(CLexicon& lexicon, FILE* stream, std::string_view word);

} // namespace lex
