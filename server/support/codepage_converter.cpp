/*
 * Converts between bytes in a code page and UTF-16 units, writing into caller-supplied buffers.
 * The size argument is the buffer's capacity on entry and the count written on return.
 * CodePageConverter's Decode and Encode choose by codePage_: the built-in single-byte tables,
 * UTF-16, UTF-8 and UTF-7, or the platform's converters for the rest. With bom_ set, Decode skips
 * a byte-order mark of the converter's own code page, and Encode writes one for UTF-16, UTF-8 and
 * UTF-7. EstimateEncodedSize gives a buffer size for Encode.
 */
#include "server/support/codepage_converter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "platform/codepage_core.h"
#include "server/support/codepage_tables.h"

namespace telvane
{
namespace
{

// These signature bytes are both recognised by SniffBom and written by Encode.
constexpr unsigned char kUtf7Signature[5] = {0x2B, 0x2F, 0x76, 0x38, 0x2D};

// Platform conversions answer 0 when the output does not fit, as the Win32 calls do.
size_t PlatformDecode(int cp, const char* bytes, size_t count, char16_t* out, size_t capacity)
{
    // A negative code page, empty input and a failed conversion all give 0, so a caller cannot
    // tell them apart.
    if (cp < 0 || count == 0)
        return 0;
    std::u16string text;
    if (!plat::to_utf16(static_cast<unsigned>(cp), std::string_view(bytes, count), text))
        return 0;
    // This is all or nothing: output that is too large is not written in part.
    if (text.size() > capacity)
        return 0;
    std::memcpy(out, text.data(), text.size() * sizeof(char16_t));
    return text.size();
}

size_t PlatformEncode(int cp, const char16_t* text, size_t count, char* out, size_t capacity)
{
    if (cp < 0 || count == 0)
        return 0;
    std::string bytes;
    if (!plat::from_utf16(static_cast<unsigned>(cp), std::u16string_view(text, count), bytes))
        return 0;
    if (bytes.size() > capacity)
        return 0;
    std::memcpy(out, bytes.data(), bytes.size());
    return bytes.size();
}

} // namespace

// Decode uses all eight tables, but Encode uses only the four that EncodesByTable lists. Code
// pages 1253 to 1256 are encoded by the platform.
const char16_t* SingleByteTable(int codePage)
{
    switch (codePage) {
    case 1252:
        return kCp1252Table;
    case kCpMacRoman:
        return kMacRomanTable;
    case 437:
        return kCp437Table;
    case 850:
        return kCp850Table;
    case 1253:
        return kCp1253Table;
    case 1254:
        return kCp1254Table;
    case 1255:
        return kCp1255Table;
    case 1256:
        return kCp1256Table;
    default:
        return nullptr;
    }
}

static bool EncodesByTable(int codePage)
{
    return codePage == 1252 || codePage == kCpMacRoman || codePage == 437 || codePage == 850;
}

// On entry `units` is the output capacity; it returns with the number of units written.
void DecodeByTable(const char16_t* table, const char* bytes, size_t count, char16_t* out, size_t& units)
{
    units = plat::cpcore::decode_by_table(table, bytes, count, out, units).written;
}

namespace
{

// Unit -> byte for one table, as two levels indexed by the unit's high and low byte. Pages that
// hold no unit of the table share page 0, which answers '?'. Filled from byte 255 down so that the
// lowest byte wins should a table ever hold a value twice, exactly as a search from byte 0 would.
class ReverseTable
{
  public:
    // Page 0 is never written after its fill, because pageOf_ value 0 always creates a fresh page.
    // For example, if table[200] were 0x0150, page 0x01 would be made from page 0, and entry 0x50
    // would become byte 200. Lookup(0x0150) then gives byte 200, and a unit whose high byte has no
    // page gives '?'.
    explicit ReverseTable(const char16_t* table) : table_(table)
    {
        pages_.emplace_back();
        pages_[0].fill('?');
        for (int j = 255; j >= 0; --j) {
            unsigned hi = table[j] >> 8;
            if (pageOf_[hi] == 0) {
                pageOf_[hi] = static_cast<uint16_t>(pages_.size());
                pages_.push_back(pages_[0]);
            }
            pages_[pageOf_[hi]][table[j] & 0xFF] = static_cast<char>(j);
        }
    }
    const char16_t* Table() const { return table_; }
    char Lookup(char16_t unit) const { return pages_[pageOf_[unit >> 8]][unit & 0xFF]; }

  private:
    const char16_t* table_;
    // The value 0 here means the high byte has no unit in the table, so it maps to the shared '?'
    // page.
    std::array<uint16_t, 256> pageOf_{};
    std::vector<std::array<char, 256>> pages_;
};

// The index of one of our own tables, built once on first use; null for any other table.
const ReverseTable* ReverseTableOf(const char16_t* table)
{
    static const std::vector<ReverseTable> indexes = [] {
        std::vector<ReverseTable> all;
        for (const char16_t* t : {kCp1252Table, kMacRomanTable, kCp437Table, kCp850Table, kCp1253Table,
                                  kCp1254Table, kCp1255Table, kCp1256Table})
            all.emplace_back(t);
        return all;
    }();
    // Tables are matched by address, so a caller's copy of one of these tables takes the slower
    // linear search in EncodeByTable.
    for (const ReverseTable& r : indexes)
        if (r.Table() == table)
            return &r;
    return nullptr;
}

} // namespace

void EncodeByTable(const char16_t* table, const char16_t* text, size_t count, char* out, size_t& bytes)
{
    // Each unit becomes one byte. Units beyond the output capacity are dropped quietly, and
    // `bytes` reports how many were written.
    size_t n = count < bytes ? count : bytes;
    if (const ReverseTable* reverse = ReverseTableOf(table)) {
        for (size_t i = 0; i < n; ++i)
            out[i] = reverse->Lookup(text[i]);
        bytes = n;
        return;
    }
    // A caller's own table: the first byte whose entry equals the unit, else '?'.
    for (size_t i = 0; i < n; ++i) {
        char b = '?';
        for (int j = 0; j < 256; ++j) {
            if (table[j] == text[i]) {
                b = static_cast<char>(j);
                break;
            }
        }
        out[i] = b;
    }
    bytes = n;
}

void DecodeUtf8(const char* bytes, size_t count, char16_t* out, size_t& units)
{
    DecodeUtf8Prefix(bytes, count, out, units);
}

// The lenient rule: see plat::cpcore::Utf8Rule::Lenient.
size_t DecodeUtf8Prefix(const char* bytes, size_t count, char16_t* out, size_t& units)
{
    auto step = plat::cpcore::decode_utf8(plat::cpcore::Utf8Rule::Lenient, bytes, count, out, units);
    units = step.written;
    return step.read;
}

void EncodeUtf8(const char16_t* text, size_t count, char* out, size_t& bytes)
{
    bytes = plat::cpcore::encode_utf8(plat::cpcore::LoneSurrogate::Keep, text, count, out, bytes).written;
}

int SniffBom(const char* bytes, size_t count, int* confidence, int* markLength)
{
    // Both outputs are zeroed first, so a caller sees confidence 0 and length 0 when no mark is
    // found.
    if (confidence)
        *confidence = 0;
    if (markLength)
        *markLength = 0;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    int cp = 0, len = 0;
    // These counts need the whole mark: at least 2, 3 or 5 bytes.
    if (count > 1 && b[0] == 0xFF && b[1] == 0xFE) {
        cp = kCpUtf16Le, len = 2;
    } else if (count > 1 && b[0] == 0xFE && b[1] == 0xFF) {
        cp = kCpUtf16Be, len = 2;
    } else if (count > 2 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        cp = kCpUtf8, len = 3;
    } else if (count > 4 && std::memcmp(b, kUtf7Signature, 5) == 0) {
        cp = kCpUtf7, len = 5;
    }
    // Without a mark, the answer is the platform's ANSI code page.
    if (cp == 0)
        return static_cast<int>(plat::ansi_code_page());
    if (confidence)
        *confidence = 100;
    if (markLength)
        *markLength = len;
    return cp;
}

void CodePageConverter::Decode(const char* bytes, size_t count, char16_t* out, size_t& units) const
{
    if (bom_) {
        int mark = 0;
        // The mark is skipped only when it matches the converter's own code page. A UTF-8
        // converter given input starting with FF FE keeps those bytes.
        if (SniffBom(bytes, count, nullptr, &mark) == codePage_) {
            bytes += mark;
            count -= static_cast<size_t>(mark);
        }
    }
    if (const char16_t* table = SingleByteTable(codePage_)) {
        DecodeByTable(table, bytes, count, out, units);
        return;
    }
    switch (codePage_) {
    case kCpUtf16Le:
    case kCpUtf16Be:
        // An odd trailing byte is dropped.
        units = plat::cpcore::decode_utf16(codePage_ == kCpUtf16Be, plat::cpcore::OddByte::Drop, bytes, count,
                                           out, units)
                    .written;
        return;
    case kCpUtf8:
        DecodeUtf8(bytes, count, out, units);
        return;
    default:
        // This gives 0 units when the output does not fit.
        units = PlatformDecode(codePage_, bytes, count, out, units);
        return;
    }
}

void CodePageConverter::Encode(const char16_t* text, size_t count, char* out, size_t& bytes) const
{
    if (EncodesByTable(codePage_)) {
        EncodeByTable(SingleByteTable(codePage_), text, count, out, bytes);
        return;
    }
    switch (codePage_) {
    case kCpUtf16Le:
    case kCpUtf16Be: {
        // Fewer than 2 bytes of room writes nothing, even when no mark is needed.
        if (bytes < 2) {
            bytes = 0;
            return;
        }
        bool be = codePage_ == kCpUtf16Be;
        size_t w = 0;
        if (bom_) {
            out[w++] = static_cast<char>(be ? 0xFE : 0xFF);
            out[w++] = static_cast<char>(be ? 0xFF : 0xFE);
        }
        // The text gets the capacity left after the mark.
        w += plat::cpcore::encode_utf16(be, text, count, out + w, bytes - w).written;
        bytes = w;
        return;
    }
    case kCpUtf7:
        if (!bom_) {
            bytes = PlatformEncode(codePage_, text, count, out, bytes);
        } else if (bytes < 5) {
            bytes = 0;
        } else {
            std::memcpy(out, kUtf7Signature, 5);
            // The 5 signature bytes are counted even when the platform encode returns 0.
            bytes = PlatformEncode(codePage_, text, count, out + 5, bytes - 5) + 5;
        }
        return;
    case kCpUtf8:
        if (!bom_) {
            EncodeUtf8(text, count, out, bytes);
        } else if (bytes < 3) {
            bytes = 0;
        } else {
            out[0] = static_cast<char>(0xEF), out[1] = static_cast<char>(0xBB),
            out[2] = static_cast<char>(0xBF);
            // The text gets the capacity minus the 3 mark bytes, and the mark is added back to the
            // count afterwards.
            size_t rest = bytes - 3;
            EncodeUtf8(text, count, out + 3, rest);
            bytes = rest + 3;
        }
        return;
    default:
        bytes = PlatformEncode(codePage_, text, count, out, bytes);
        return;
    }
}

size_t CodePageConverter::EstimateEncodedSize(const char16_t*, size_t count) const
{
    // The estimate uses only the unit count. Table code pages take 1 byte per unit, 932 takes 2,
    // UTF-7 takes 6 and all others 8. For example, 10 units in UTF-8 with a mark give 10*8+3 = 83.
    size_t perUnit = 8;
    if (EncodesByTable(codePage_))
        perUnit = 1;
    else if (codePage_ == 932)
        perUnit = 2;
    else if (codePage_ == kCpUtf7)
        perUnit = 6;
    size_t extra = 0;
    if (bom_) {
        if (codePage_ == kCpUtf16Le || codePage_ == kCpUtf16Be)
            extra = 2;
        else if (codePage_ == kCpUtf7)
            extra = 5;
        else if (codePage_ == kCpUtf8)
            extra = 3;
    }
    return count * perUnit + extra;
}

} // namespace telvane
