// What units a text of unknown encoding is made of; a pure function of its bytes.
#include "manager/langid/langid_engine.h"

#include <algorithm>

namespace langid
{
namespace
{

bool Printable(uint8_t b)
{
    return b >= 0x21 && b <= 0x7E;
}
bool InZ(uint8_t b)
{
    return b <= 0x06 || b == 0x0E;
}

} // namespace

int ClassifyTextForm(const uint8_t* t, uint16_t n16)
{
    const unsigned n = n16;
    const bool bom = n >= 2 && ((t[0] == 0xFF && t[1] == 0xFE) || (t[0] == 0xFE && t[1] == 0xFF));

    // Alphabetic UCS-2: one byte of a pair in the low pages, the other not zero.
    unsigned alpha = 0, i = 0;
    for (; i + 1 < n; i += 2)
        if ((InZ(t[i]) && t[i + 1] != 0) || (InZ(t[i + 1]) && t[i] != 0))
            alpha += 2;
    if (alpha >= i * 0.5)
        return 3;

    if (!bom) {
        unsigned kr = 0, cn = 0, jp = 0;
        bool krSeen = false, cnSeen = false, jpSeen = false, asciiSeen = false;
        // Bytes beyond the text read as 0; b3..b5 are real bytes whenever they exist.
        auto at = [&](unsigned q) -> uint8_t { return q < n ? t[q] : 0; };
        unsigned p = 0;
        auto printablePairs = [&](unsigned& count) {
            while (p + 1 < n && Printable(t[p]) && Printable(t[p + 1])) {
                p += 2;
                count += 2;
            }
        };
        auto jisPairStep = [&] {
            if (!Printable(at(p + 4))) {
                p += 1;
                return;
            }
            p += 5;
            jp += 5;
            printablePairs(jp);
        };
        while (n >= 3 && p < n - 2) {
            const uint8_t b0 = t[p], b1 = t[p + 1], b2 = t[p + 2], b3 = at(p + 3), b4 = at(p + 4),
                          b5 = at(p + 5);
            if (b0 != 0x1B || b0 >= 0x7F || b1 >= 0x7F || b2 >= 0x7F || b3 >= 0x7F) {
                p += 1;
                continue;
            }
            if (b1 == 0x24 && b2 == 0x28 && (b3 == 0x43 || b3 == 0x41)) {
                unsigned& count = b3 == 0x43 ? kr : cn;
                (b3 == 0x43 ? krSeen : cnSeen) = true;
                if (b4 < 0x21)
                    p += 1;
                else if (b4 > 0x7E || !Printable(b5))
                    jisPairStep();
                else {
                    p += 6;
                    count += 6;
                    printablePairs(count);
                }
            } else if (b1 == 0x24) {
                if (b2 == 0x40 || b2 == 0x42)
                    jpSeen = true;
                if (!Printable(b3))
                    p += 1;
                else
                    jisPairStep();
            } else if (b1 == 0x28 && b2 == 0x54) {
                cnSeen = true;
                if (!Printable(b3))
                    p += 1;
                else {
                    p += 4;
                    cn += 4;
                    while (p < n && Printable(t[p])) {
                        ++p;
                        ++cn;
                    }
                }
            } else if (b1 == 0x28 && (b2 == 0x48 || b2 == 0x4A)) {
                jpSeen = true;
                if (!Printable(b3) && b3 != 0x0A)
                    p += 1;
                else {
                    p += 4;
                    jp += 4;
                    while (p < n && (Printable(t[p]) || t[p] == 0x0A)) {
                        ++p;
                        ++jp;
                    }
                }
            } else if (b1 == 0x28 && b2 == 0x42) {
                asciiSeen = true;
                if (!Printable(b3))
                    p += 1;
                else {
                    p += 4;
                    kr += 4;
                    cn += 4;
                    jp += 4;
                    while (p < n && (Printable(t[p]) || t[p] == 0x0A)) {
                        ++p;
                        ++kr;
                        ++cn;
                        ++jp;
                    }
                }
            } else {
                p += 1;
            }
        }
        const double half = n * 0.5;
        if (krSeen && kr >= half)
            return 6;
        if (cnSeen && cn >= half)
            return 7;
        if (jpSeen && jp >= half)
            return 5;
        if (asciiSeen) {
            if (kr >= cn && kr >= jp)
                return 6;
            if (cn >= jp)
                return 7;
            return 5;
        }
    }

    unsigned sjis = 0, euc = 0, big5 = 0, dbHigh = 0;
    if (!bom && n > 2) {
        unsigned p = 0;
        while (p < n - 2) {
            const uint8_t c = t[p], d = t[p + 1], e = t[p + 2];
            if (c == 0x8E && d >= 0xA1 && d <= 0xDF) {
                euc += 2;
                sjis += 2;
                p += 2;
            } else if (c == 0x8F && d >= 0xA1 && d <= 0xFE && e >= 0xA1 && e <= 0xFE) {
                euc += 3;
                p += 3;
            } else if (((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF)) &&
                       ((d >= 0x40 && d <= 0x7E) || (d >= 0x80 && d <= 0xFC))) {
                sjis += 2;
                if (c >= 0xA1) {
                    if (d >= 0xA1 && d <= 0xFE) {
                        euc += 2;
                        big5 += 2;
                        dbHigh += 2;
                    } else if (d >= 0x40 && d <= 0x7E) {
                        big5 += 2;
                    }
                }
                p += 2;
            } else if (c >= 0xA1 && c <= 0xFE) {
                if (d >= 0x40 && d <= 0x7E) {
                    big5 += 2;
                    p += 2;
                } else if (d >= 0xA1 && d <= 0xFE) {
                    euc += 2;
                    big5 += 2;
                    dbHigh += 2;
                    p += 2;
                } else {
                    p += 1;
                }
            } else {
                p += 1;
            }
        }
    }

    unsigned ucs = 0, kana = 0, extA = 0;
    for (unsigned q = 0; q + 1 < n; q += 2) {
        const unsigned u = t[q] + 256u * t[q + 1];
        if (((u >= 0x3000 && u <= 0x33FF) || (u >= 0x4E00 && u <= 0xFA2D) || (u >= 0x2000 && u <= 0x206F) ||
             (u >= 0xFF00 && u <= 0xFFEF) || (u >= 0x20 && u <= 0x80) || u == 0x0A || u == 0x0D) &&
            u != 0x2020)
            ucs += 2;
        if (u >= 0x3040 && u <= 0x30FF)
            kana += 2;
        else if (u >= 0x3400 && u <= 0x3D2F)
            extA += 2;
    }
    if (kana > 0 && extA > 0)
        ucs = 0;

    if (euc < n * 0.5 && sjis < n * 0.5 && dbHigh < n * 0.5 && big5 < n * 0.5 && ucs < n * 0.85)
        return 1;
    const unsigned m = std::max({dbHigh, big5, euc, sjis});
    return m <= ucs ? 4 : 2;
}

} // namespace langid
