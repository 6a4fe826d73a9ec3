/*
 * Maps language pairs to the charset names their engines read and write. The fixed table is
 * searched in order up to its zero-pair row, so for a pair with several rows only the first is
 * found. GetSystemEncoding picks the charset for one side of a pair: engine-library systems and
 * pairs without a row get "UCS-2-LE", and a row's targetCharset applies only to the target side.
 */
#include "manager/core/encoding.h"

#include <strings.h>

#include "manager/core/app.h"

namespace vyr
{
namespace
{

constexpr uint32_t Pair(uint32_t source, uint32_t target)
{
    // The source goes in the high 16 bits: Pair(1, 9) is 0x00010009.
    return source << 16 | target;
}

const char* const kArabicAliases[] = {"CP1256", "ms-arab", "Arabic/Persian (Windows)", nullptr};
const char* const kWesternAliases[] = {"CP1252", "ms-ansi", "Western European (Windows)", nullptr};
const char* const kChineseUnicodeAliases[] = {"ucs-2-le", "unicode", "unicodelittle", nullptr};
const char* const kGbAliases[] = {"gbk", nullptr};
const char* const kBig5Aliases[] = {
    "big-5", "bigfive", "csbig5", "cp950", "windows-950", "Chinese Simplified", nullptr};
const char* const kKoreanAliases[] = {"uhc", "korean", "WINDOWS-949", nullptr};
const char* const kTurkishAliases[] = {"CP1254", "ms-turk", nullptr};
const char* const kUnicodeAliases[] = {"ucs-2-le", "unicodelittle", nullptr};

// The rows for Pair(4, 9) stand together; FindEncodingRow returns only the first, "UNICODE".
const EncodingRow kTable[] = {
    {Pair(1, 9), "WINDOWS-1256", kArabicAliases, nullptr},
    {Pair(9, 1), "WINDOWS-1252", kWesternAliases, "WINDOWS-1256"},
    {Pair(41, 9), "WINDOWS-1256", kArabicAliases, nullptr},
    {Pair(9, 41), "WINDOWS-1252", kWesternAliases, "WINDOWS-1256"},
    {Pair(9, 4), "WINDOWS-1252", kWesternAliases, "BIG5"},
    {Pair(4, 9), "UNICODE", kChineseUnicodeAliases, nullptr},
    {Pair(4, 9), "GB2312", kGbAliases, nullptr},
    {Pair(4, 9), "BIG5", kBig5Aliases, nullptr},
    {Pair(9, 18), "WINDOWS-1252", kWesternAliases, "CP949"},
    {Pair(18, 9), "CP949", kKoreanAliases, nullptr},
    {Pair(31, 9), "WINDOWS-1254", kTurkishAliases, nullptr},
    {Pair(9, 31), "WINDOWS-1252", kWesternAliases, "WINDOWS-1254"},
    {Pair(99, 9), "UNICODE", kUnicodeAliases, nullptr},
    {Pair(1, 7), "WINDOWS-1256", kArabicAliases, "UNICODE"},
    {Pair(7, 1), "WINDOWS-1252", kWesternAliases, "UNICODE"},
    {Pair(254, 9), "WINDOWS-1252", kWesternAliases, "WINDOWS-1252"},
    {Pair(33, 9), "WINDOWS-1252", kWesternAliases, "WINDOWS-1252"},
    {Pair(32, 9), "WINDOWS-1256", kArabicAliases, nullptr},
    {Pair(41, 1), "WINDOWS-1256", kArabicAliases, nullptr},
    {0, nullptr, nullptr, nullptr},
};

const EncodingRow kDefaultRow = {0, "UNICODE", kUnicodeAliases, "UNICODE"};

} // namespace

const EncodingRow* SystemEncodingTable()
{
    return kTable;
}

const EncodingRow& DefaultEncodingRow()
{
    return kDefaultRow;
}

const EncodingRow* FindEncodingRow(uint32_t pairId)
{
    // Stops at the first row whose pairId is 0, which is why that sentinel is required.
    for (const EncodingRow* row = kTable; row->pairId; ++row)
        if (row->pairId == pairId)
            return row;
    return nullptr;
}

std::string CVyrApp::GetSystemEncoding(uint32_t pairId, bool targetSide) const
{
    // FindSystem looks only at the first entry of the pair when deciding whether it is an engine
    // library.
    int index = FindSystem(pairId);
    if (index >= 0 && systems[index].IsEngineLibrary())
        return "UCS-2-LE";
    const EncodingRow* row = FindEncodingRow(pairId);
    if (!row)
        return "UCS-2-LE";
    // For Pair(9, 1) the target side yields "WINDOWS-1256" and the source side "WINDOWS-1252"; a
    // row without targetCharset gives engineCharset on both sides.
    return targetSide && row->targetCharset ? row->targetCharset : row->engineCharset;
}

} // namespace vyr
