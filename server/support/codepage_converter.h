// Bytes in a numbered code page <-> UTF-16. UTF-8, UTF-16 and eight single-byte pages are converted
// here; every other page goes to the platform (platform/codepage.h). Nothing is ever reported as an
// error: unmappable characters become '?', bad UTF-8 decodes leniently, a failing platform
// conversion gives a count of 0.
//
// Code-page numbers are the Windows ones, plus two of our own: 2 is Mac OS Roman through our table
// (10000 goes to the platform) and 51932 is EUC-JP through the Japanese mappers (japanese.h).
#pragma once
#include <cstddef>

namespace telvane
{

constexpr int kCpMacRoman = 2;
constexpr int kCpEucJp = 51932;
constexpr int kCpUtf16Le = 1200;
constexpr int kCpUtf16Be = 1201;
constexpr int kCpUtf7 = 65000;
constexpr int kCpUtf8 = 65001;

// A value object made for one conversion; it holds no state between calls.
class CodePageConverter
{
  public:
    CodePageConverter(bool bom, int codePage) : bom_(bom), codePage_(codePage) {}

    // `units` holds the output capacity on entry and the number of units written on return.
    // No terminator is written; nothing is written past the capacity.
    void Decode(const char* bytes, size_t count, char16_t* out, size_t& units) const;
    // `bytes` holds the output capacity on entry and the number of bytes written on return;
    // nothing is written past the capacity.
    void Encode(const char16_t* text, size_t count, char* out, size_t& bytes) const;
    // The byte capacity that is always enough for Encode of `count` units.
    size_t EstimateEncodedSize(const char16_t* text, size_t count) const;

    int CodePage() const { return codePage_; }
    bool Bom() const { return bom_; }

  private:
    bool bom_;
    int codePage_;
};

// The code page that a leading byte-order mark announces, or the ANSI code page when there is
// none (confidence 0, mark length 0). Both outputs may be null.
int SniffBom(const char* bytes, size_t count, int* confidence, int* markLength);

// The steps under Decode/Encode, with the same in/out count contract.
void DecodeByTable(const char16_t* table, const char* bytes, size_t count, char16_t* out, size_t& units);
void EncodeByTable(const char16_t* table, const char16_t* text, size_t count, char* out, size_t& bytes);
void DecodeUtf8(const char* bytes, size_t count, char16_t* out, size_t& units);
// DecodeUtf8 that also returns the bytes consumed: less than `count` when the output filled up or
// the last sequence runs past the input.
size_t DecodeUtf8Prefix(const char* bytes, size_t count, char16_t* out, size_t& units);
void EncodeUtf8(const char16_t* text, size_t count, char* out, size_t& bytes);

// The table of a single-byte code page handled here (2, 437, 850, 1252-1256), or null.
const char16_t* SingleByteTable(int codePage);

} // namespace telvane
