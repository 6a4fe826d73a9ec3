/*
 * Serialises a QoltModel into one byte buffer: a header, a directory of five rows, the script
 * table with each script's byte map and optional conversion block, then for each of two sets a
 * language-model section and a charset-model section. Directory and table fields are patched in
 * place with Set16/Set32 once the position of the data they point to is known, so every offset is
 * an absolute position in the buffer. Multi-byte fields are little-endian except the directory's
 * row count and the conversion block header, which are big-endian. InsertNgramSlot, which fills
 * the hash tables written here, lives here too.
 */
#include "manager/langid/qolt_format.h"

#include <cmath>

namespace langid
{
namespace
{

void Put8(std::vector<uint8_t>& b, unsigned v)
{
    b.push_back(uint8_t(v));
}
void Put16(std::vector<uint8_t>& b, unsigned v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
void Set32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}
void Set16(std::vector<uint8_t>& b, size_t at, unsigned v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void PutBE32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        b.push_back(uint8_t(v >> (8 * i)));
}

// Probabilities are stored as parts per billion, rounded and clamped to 0..0x7FFFFFFF so they fit
// in 31 bits; p = 0.0025 gives 2500000, and any p above about 2.147 clamps.
uint32_t Fixed(double p)
{
    double v = std::round(p * 1e9);
    if (v < 0)
        v = 0;
    if (v > 0x7FFFFFFF)
        v = 0x7FFFFFFF;
    return uint32_t(v);
}

} // namespace

bool InsertNgramSlot(std::vector<QoltSlot>& slots, uint32_t key, double prob)
{
    // Key 0 marks an empty slot, so it cannot be stored, and a table smaller than kTableSlots is
    // refused; the home slot comes from the key's upper 16 bits modulo kTableSlots.
    if (slots.size() < size_t(kTableSlots) || key == 0)
        return false;
    unsigned s = (key >> 16) % kTableSlots;
    if (slots[s].key == 0) {
        slots[s].key = key;
        slots[s].prob = prob;
        return true;
    }
    // The home slot is flagged as starting a chain even when no free slot is found later. Each
    // probe steps 3 to 10 slots, the step taken from the key already in the slot being left, so
    // where a key lands depends on what was placed before; after 24 occupied probes the key is not
    // stored.
    slots[s].chain = true;
    for (int i = 0; i < 24; ++i) {
        s += 3 + slots[s].key % 8;
        while (s >= unsigned(kTableSlots))
            s -= kTableSlots;
        if (slots[s].key == 0) {
            slots[s].key = key;
            slots[s].prob = prob;
            return true;
        }
    }
    return false;
}

std::vector<uint8_t> WriteQoltModel(const QoltModel& m)
{
    const unsigned rows = 5;
    const size_t dirAt = kHeaderSize;
    std::vector<uint8_t> out;
    out.reserve(size_t(1) << 20); // also keeps GCC 12 from a false -Warray-bounds on regrowth
    // The buffer starts with the header and five zeroed directory rows; the row count is written
    // high byte first, and row r is tagged with section id 11 + r, so rows 0 to 4 carry 11 to 15.
    out.resize(dirAt + rows * kDirRowSize, 0);
    out[kRowCountOffset] = uint8_t(rows >> 8);
    out[kRowCountOffset + 1] = uint8_t(rows);
    for (unsigned r = 0; r < rows; ++r)
        Set16(out, dirAt + r * kDirRowSize, 11 + r);
    auto row = [&](int r) { return dirAt + size_t(r) * kDirRowSize; };

    // Row 0 holds the script count; each script row gets its charset id at +0, its conversion
    // block offset at +1 (left 0 when it has none) and its byte map offset at +5.
    Set16(out, row(0) + 2, unsigned(m.scripts.size()));
    const size_t scriptsAt = out.size();
    out.resize(out.size() + m.scripts.size() * kScriptRowSize, 0);
    for (size_t i = 0; i < m.scripts.size(); ++i) {
        const QoltScript& s = m.scripts[i];
        const size_t at = scriptsAt + i * kScriptRowSize;
        out[at] = s.charsetId;
        Set32(out, at + 5, uint32_t(out.size()));
        out.insert(out.end(), s.map.begin(), s.map.end());
        if (s.blockFamily > 0) {
            Set32(out, at + 1, uint32_t(out.size()));
            const int words = BlockHeaderWords(s.blockFamily);
            std::vector<uint8_t> body;
            std::vector<uint8_t> head;
            // The block header is words 32-bit big-endian values: per sub-table an offset from the
            // body's start and a size, both 0 for a missing or empty one, then zero padding to
            // words; the body follows. With words 5, p runs 0 and 1, giving four values and one
            // pad.
            for (int p = 0; p * 2 + 1 < words; ++p) {
                const bool present = size_t(p) < s.subTables.size() && !s.subTables[p].empty();
                PutBE32(head, present ? uint32_t(body.size()) : 0);
                PutBE32(head, present ? uint32_t(s.subTables[p].size()) : 0);
                if (present)
                    body.insert(body.end(), s.subTables[p].begin(), s.subTables[p].end());
            }
            while (head.size() < size_t(words) * 4)
                PutBE32(head, 0);
            out.insert(out.end(), head.begin(), head.end());
            out.insert(out.end(), body.begin(), body.end());
        }
    }

    for (int set = 0; set < 2; ++set) {
        // Language models: section 12 (set 1) or 14 (set 2), row 1 or 3.
        const size_t lr = row(1 + 2 * set);
        const auto& lms = m.languageModels[set];
        // Each language row holds the model count at +2, the total slot count at +6, the offset of
        // the 7-byte per-model records at +10 and of the 8-byte slots at +14; counts above 65535
        // keep only their low 16 bits.
        Set16(out, lr + 2, unsigned(lms.size()));
        size_t slots = 0;
        for (const auto& lm : lms)
            slots += lm.slots.size();
        Set16(out, lr + 6, unsigned(slots));
        Set32(out, lr + 10, uint32_t(out.size()));
        // Per-model records are a zero word, the language, a zero word and the slot count; the
        // slots of every model then follow in the same order.
        for (const auto& lm : lms) {
            Put16(out, 0);
            Put8(out, lm.language);
            Put16(out, 0);
            Put16(out, unsigned(lm.slots.size()));
        }
        Set32(out, lr + 14, uint32_t(out.size()));
        for (const auto& lm : lms)
            for (const auto& s : lm.slots) {
                Put32(out, s.key);
                Put32(out, Fixed(s.prob) | (s.chain ? kChainFlag : 0));
            }

        // Charset models: section 13 or 15, row 2 or 4.
        const size_t cr = row(2 + 2 * set);
        const auto& cms = m.charsetModels[set];
        // Charset rows use the same layout but put the entry total at +8; each model gets a 5-byte
        // record (family, charset, language, entry count) and each entry 5 bytes, its byte index
        // and fixed-point probability.
        Set16(out, cr + 2, unsigned(cms.size()));
        size_t entries = 0;
        for (const auto& cm : cms)
            entries += cm.prob.size();
        Set16(out, cr + 8, unsigned(entries));
        Set32(out, cr + 10, uint32_t(out.size()));
        for (const auto& cm : cms) {
            Put8(out, cm.family);
            Put8(out, cm.charset);
            Put8(out, cm.language);
            Put16(out, unsigned(cm.prob.size()));
        }
        Set32(out, cr + 14, uint32_t(out.size()));
        for (const auto& cm : cms)
            for (size_t b = 0; b < cm.prob.size(); ++b) {
                Put8(out, unsigned(b));
                Put32(out, Fixed(cm.prob[b]));
            }
    }
    return out;
}

} // namespace langid
