// The charset each language pair's engine reads and writes.
#pragma once
#include <cstdint>

namespace vyr
{

struct EncodingRow {
    uint32_t pairId;            // source LANGID << 16 | target LANGID; 0 ends the table
    const char* engineCharset;  // what the engine reads
    const char* const* aliases; // further names of engineCharset, ended by nullptr
    const char* targetCharset;  // what the engine writes, when it differs; else nullptr
};

// The table, ended by a row whose pair is 0; a pair's rows stand together, the first is its default.
const EncodingRow* SystemEncodingTable();
// The row for engine libraries and for pairs without a row of their own.
const EncodingRow& DefaultEncodingRow();
// The first row of the pair, or nullptr.
const EncodingRow* FindEncodingRow(uint32_t pairId);

} // namespace vyr
