// Block-wise charset conversion of files, over iconv, with the bytes of a character cut by a block
// boundary carried into the next block.
#pragma once
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <iconv.h>

#include "manager/text/unconvertible.h"

namespace vyr
{

class BlockConverter
{
  public:
    BlockConverter() = default;
    ~BlockConverter();
    BlockConverter(const BlockConverter&) = delete;
    BlockConverter& operator=(const BlockConverter&) = delete;

    // Charset names as the library knows them ("utf-8", "unicode", "WINDOWS-1256"); false when
    // either is unknown. With `dropMark` a byte-order mark that opens the source is left out.
    bool Open(const std::string& to, const std::string& from, bool dropMark = true);
    // Converts what it can of `data` and appends it to `out`; returns the bytes consumed. An
    // incomplete character at the end stays unconsumed unless `final` (no more text follows). A
    // character the target lacks, and bytes that are no character of the source, become one
    // U+FFFD each, or '?' where the target lacks that too (Replaced() counts them).
    size_t Convert(const char* data, size_t size, std::string& out, bool final = false);
    // The end of the text: what a stateful charset still holds.
    void Finish(std::string& out);
    const kvtext::Unconvertible& Replaced() const { return unconvertible_; }

  private:
    iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
    kvtext::Unconvertible unconvertible_;
    bool first_ = true;
    bool dropMark_ = true;
    std::string from_;
    std::vector<char> buf_; // output room, kept between blocks
};

// Reads `in` in even blocks of at most 8190 bytes (the carried bytes included) and hands each to
// `take(data, size, atEnd)` (`atEnd`: the file has no more; `data` has room for one byte more),
// which returns the bytes it used (what it leaves comes first in the next block) or a negative
// code that ends the reading. `progress` (may be empty) is asked at the first block and every
// 128th, false cancels. 0, -20 cancelled, or take's code.
int ReadInBlocks(FILE* in, const std::function<bool()>& progress,
                 const std::function<long(char* data, size_t size, bool atEnd)>& take);

// Reads `in` in even blocks of at most 8190 bytes (the carried bytes included), converts and
// writes to `out`; `progress` (may be empty) is asked at the first block and every 128th, false
// cancels. 0, -20 cancelled, -5 a write failed.
int ConvertStream(FILE* in, FILE* out, BlockConverter& conv, const std::function<bool()>& progress);

} // namespace vyr
