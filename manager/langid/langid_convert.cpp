// Conversion of a text into the code page its script's language models were made from.
#include "manager/langid/langid_engine.h"

#include <cstring>

namespace langid
{
namespace
{

constexpr uint32_t kHalfTable = 128;
constexpr uint32_t kPageIndex = 256;

// One conversion route from a source family to a target family: bytes from 0x80 up go through the
// `first` table, and a result still at 0x80 or above goes through the `second` table.
struct Kind {
    int source, target;
    int first; // -1: the UCS-2 page index and pages
    int second;
};
constexpr Kind kKinds[] = {
    {10, 13, 11, 4},  {11, 13, 7, 4},  {12, 13, 9, 4},  {14, 13, 15, 4}, {15, 13, 13, 4},
    {16, 13, 17, 4},  {13, 10, 5, 10}, {11, 10, 7, 10}, {12, 10, 9, 10}, {14, 10, 15, 10},
    {15, 10, 13, 10}, {3, 13, -1, 4},  {3, 10, -1, 10},
};

// Sets the unmapped-character warning only when the status is below warning class or carries no
// detail, so an existing warning or error detail is kept.
void Warn(LangIdStatus& st)
{
    if (st.errorClass < kClassWarning || st.errorDetail == 0) {
        st.errorClass = kClassWarning;
        st.errorDetail = kDetailUnmapped;
    }
}

} // namespace

int ConvertToModelEncoding(const LangIdEngine& engine, const uint8_t* text, unsigned rep, int source,
                           int target, uint8_t* out, uint16_t length, LangIdStatus& st, uint16_t* written)
{
    // The caller's buffer must hold length*2 bytes; the zeroed tail is what follows a converted
    // text.
    std::memset(out, 0, size_t(length) * 2);
    if (written)
        *written = length;
    const ConversionBlock* block = engine.BlockFor(rep);
    if (!block || ConversionFamily(rep) > 11)
        return 8;
    if (source == 14 && rep != 16 && rep != 36)
        source = 15;
    const Kind* kind = nullptr;
    // The last matching pair wins.
    for (const Kind& k : kKinds)
        if (k.source == source && k.target == target)
            kind = &k;
    if (!kind)
        return 8;
    uint32_t secondLen = 0;
    const uint8_t* second = block->Table(kind->second, &secondLen);
    if (!second || secondLen < kHalfTable)
        return 8;

    if (kind->first >= 0) {
        uint32_t firstLen = 0;
        const uint8_t* first = block->Table(kind->first, &firstLen);
        if (!first || firstLen < kHalfTable)
            return 8;
        // A zero result from a nonzero byte means unmapped: it becomes kReplacementByte with a
        // warning. A zero byte is copied, and it ends the text with *written counting it.
        for (unsigned i = 0; i < length; ++i) {
            uint8_t b = text[i];
            if (b >= 0x80)
                b = first[b - 0x80];
            if (b >= 0x80)
                b = second[b - 0x80];
            if (b == 0 && text[i] != 0) {
                b = kReplacementByte;
                Warn(st);
            }
            out[i] = b;
            if (text[i] == 0) {
                if (written)
                    *written = uint16_t(i + 1);
                break;
            }
        }
        return 0;
    }

    uint32_t indexLen = 0, pagesLen = 0;
    const uint8_t* index = block->Table(0, &indexLen);
    const uint8_t* pages = block->Table(2, &pagesLen);
    if (!index || !pages || indexLen < kPageIndex)
        return 8;
    unsigned o = 0;
    // Little-endian units; an odd last byte is skipped. index[high byte] holds a 1-based page
    // number (0 = none): u=0x0416 with index[0x04]=3 reads pages[2*256+0x16], if that is within
    // pagesLen.
    for (unsigned i = 0; i + 1 < length; i += 2) {
        const unsigned u = text[i] | unsigned(text[i + 1]) << 8;
        if (u == 0) // a zero unit ends the text; it is no unmapped character
            break;
        const unsigned p = index[u >> 8];
        uint8_t b = 0;
        if (p != 0 && (p - 1) * 256u + (u & 0xFF) < pagesLen)
            b = pages[(p - 1) * 256 + (u & 0xFF)];
        if (b >= 0x80)
            b = second[b - 0x80];
        if (b == 0) {
            b = kReplacementByte;
            Warn(st);
        }
        out[o++] = b;
    }
    // Counts output bytes only, without the ending zero unit.
    if (written)
        *written = uint16_t(o);
    return 0;
}

} // namespace langid
