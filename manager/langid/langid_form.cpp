// What units a text of unknown encoding is made of; a pure function of its bytes.
#include "manager/langid/langid_engine.h"

#include <algorithm>
#include <initializer_list>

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

// A text of at least this share of alphabetic UCS-2 pairs is UCS-2.
constexpr double kAlphabeticShare = 0.5;
// The share of its bytes one escape-sequence set must cover to name the text's language.
constexpr double kEscapedShare = 0.5;
// The shares of double-byte and of UCS-2 East Asian units below which a text is single-byte.
constexpr double kDoubleByteShare = 0.5;
constexpr double kUcs2Share = 0.85;

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kDollar = 0x24; // ESC $ ...: a double-byte set
constexpr uint8_t kParen = 0x28;  // ESC ( ...: a single-byte set

// One byte of a pair in the low pages (Latin to Arabic, Thai), the other not zero.
bool AlphabeticUcs2(const uint8_t* t, unsigned n)
{
    unsigned alpha = 0, i = 0;
    for (; i + 1 < n; i += 2)
        if ((InZ(t[i]) && t[i + 1] != 0) || (InZ(t[i + 1]) && t[i] != 0))
            alpha += 2;
    return alpha >= i * kAlphabeticShare;
}

// The ISO-2022 escape sequences of a text: how many bytes each set's sequences cover.
class EscapeScan
{
  public:
    EscapeScan(const uint8_t* t, unsigned n) : t(t), n(n) {}
    // kFormJis, kFormKsc or kFormGb when the sequences name the text's set, else 0.
    int Form();

  private:
    // Bytes beyond the text read as 0; b3..b5 are real bytes whenever they exist.
    uint8_t At(unsigned q) const { return q < n ? t[q] : 0; }
    void PrintablePairs(unsigned& count)
    {
        while (p + 1 < n && Printable(t[p]) && Printable(t[p + 1])) {
            p += 2;
            count += 2;
        }
    }
    // Printable bytes (and, where asked, line feeds) after a sequence of `length` bytes.
    void Run(unsigned length, bool lineFeeds, std::initializer_list<unsigned*> counts)
    {
        p += length;
        for (unsigned* c : counts)
            *c += length;
        while (p < n && (Printable(t[p]) || (lineFeeds && t[p] == 0x0A))) {
            ++p;
            for (unsigned* c : counts)
                ++*c;
        }
    }
    void JisPairStep()
    {
        if (!Printable(At(p + 4))) {
            p += 1;
            return;
        }
        p += 5;
        jp += 5;
        PrintablePairs(jp);
    }
    void Step();

    const uint8_t* t;
    const unsigned n;
    unsigned p = 0;
    unsigned kr = 0, cn = 0, jp = 0;
    bool krSeen = false, cnSeen = false, jpSeen = false, asciiSeen = false;
};

void EscapeScan::Step()
{
    const uint8_t b0 = t[p], b1 = t[p + 1], b2 = t[p + 2], b3 = At(p + 3), b4 = At(p + 4), b5 = At(p + 5);
    if (b0 != kEsc || b1 >= 0x7F || b2 >= 0x7F || b3 >= 0x7F) {
        p += 1;
    } else if (b1 == kDollar && b2 == kParen && (b3 == 'C' || b3 == 'A')) { // KS C 5601, GB 2312
        unsigned& count = b3 == 'C' ? kr : cn;
        (b3 == 'C' ? krSeen : cnSeen) = true;
        if (b4 < 0x21)
            p += 1;
        else if (b4 > 0x7E || !Printable(b5))
            JisPairStep();
        else {
            p += 6;
            count += 6;
            PrintablePairs(count);
        }
    } else if (b1 == kDollar) { // JIS X 0208 ('@' and 'B') and other double-byte sets
        if (b2 == '@' || b2 == 'B')
            jpSeen = true;
        if (!Printable(b3))
            p += 1;
        else
            JisPairStep();
    } else if (b1 == kParen && b2 == 'T') { // GB 1988
        cnSeen = true;
        if (!Printable(b3))
            p += 1;
        else
            Run(4, false, {&cn});
    } else if (b1 == kParen && (b2 == 'H' || b2 == 'J')) { // JIS X 0201 Roman
        jpSeen = true;
        if (!Printable(b3) && b3 != 0x0A)
            p += 1;
        else
            Run(4, true, {&jp});
    } else if (b1 == kParen && b2 == 'B') { // ASCII
        asciiSeen = true;
        if (!Printable(b3))
            p += 1;
        else
            Run(4, true, {&kr, &cn, &jp});
    } else {
        p += 1;
    }
}

int EscapeScan::Form()
{
    while (n >= 3 && p < n - 2)
        Step();
    const double share = n * kEscapedShare;
    if (krSeen && kr >= share)
        return kFormKsc;
    if (cnSeen && cn >= share)
        return kFormGb;
    if (jpSeen && jp >= share)
        return kFormJis;
    if (asciiSeen) {
        if (kr >= cn && kr >= jp)
            return kFormKsc;
        if (cn >= jp)
            return kFormGb;
        return kFormJis;
    }
    return 0;
}

// How many bytes read as Shift-JIS, EUC, Big5 and double-byte pairs of high bytes.
struct DoubleByteCounts {
    unsigned sjis = 0, euc = 0, big5 = 0, dbHigh = 0;
    DoubleByteCounts(const uint8_t* t, unsigned n);
};

DoubleByteCounts::DoubleByteCounts(const uint8_t* t, unsigned n)
{
    for (unsigned p = 0; n > 2 && p < n - 2;) {
        const uint8_t c = t[p], d = t[p + 1], e = t[p + 2];
        const bool high = d >= 0xA1 && d <= 0xFE;
        const bool low = d >= 0x40 && d <= 0x7E;
        if (c == 0x8E && d >= 0xA1 && d <= 0xDF) { // EUC half-width kana
            euc += 2;
            sjis += 2;
            p += 2;
        } else if (c == 0x8F && high && e >= 0xA1 && e <= 0xFE) { // EUC JIS X 0212
            euc += 3;
            p += 3;
        } else if (((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF)) &&
                   (low || (d >= 0x80 && d <= 0xFC))) {
            sjis += 2;
            if (c >= 0xA1) {
                if (high) {
                    euc += 2;
                    big5 += 2;
                    dbHigh += 2;
                } else if (low) {
                    big5 += 2;
                }
            }
            p += 2;
        } else if (c >= 0xA1 && c <= 0xFE) {
            if (low) {
                big5 += 2;
                p += 2;
            } else if (high) {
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

// Bytes in UCS-2 units of East Asian text, ASCII and punctuation; none when the text has both
// kana and CJK extension A units (no text mixes them).
unsigned EastAsianUcs2(const uint8_t* t, unsigned n)
{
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
    return kana > 0 && extA > 0 ? 0 : ucs;
}

} // namespace

int ClassifyTextForm(const uint8_t* t, uint16_t n16)
{
    const unsigned n = n16;
    const bool bom = n >= 2 && ((t[0] == 0xFF && t[1] == 0xFE) || (t[0] == 0xFE && t[1] == 0xFF));
    if (AlphabeticUcs2(t, n))
        return kFormUcs2;
    if (!bom)
        if (const int escaped = EscapeScan(t, n).Form())
            return escaped;
    const DoubleByteCounts db = bom ? DoubleByteCounts(t, 0) : DoubleByteCounts(t, n);
    const unsigned ucs = EastAsianUcs2(t, n);
    const double dbShare = n * kDoubleByteShare;
    if (db.euc < dbShare && db.sjis < dbShare && db.dbHigh < dbShare && db.big5 < dbShare &&
        ucs < n * kUcs2Share)
        return kFormSingleByte;
    const unsigned m = std::max({db.dbHigh, db.big5, db.euc, db.sjis});
    return m <= ucs ? kFormUcs2Probe : kFormDoubleByte;
}

} // namespace langid
