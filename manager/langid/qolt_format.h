// The identifier's model file "qolt.dat", as the loader reads it and the writer below writes it.
//
// Little-endian except where marked BE.
//
// | offset            | size     | content                                                          |
// |-------------------|----------|------------------------------------------------------------------|
// | 0                 | 1024     | header; only bytes 872..873 are read: directory row count n (BE) |
// | 1024              | 18 * n   | directory rows: id u16, countA..countD u16, offsetA u32,         |
// |                   |          | offsetB u32. Rows 0..4 are sections 11..15 by position.          |
// | 1024 + 18n        | 9 * sc   | section 11, sc = countA of row 0: charsetId u8, tableOffset u32, |
// |                   |          | mapOffset u32; ascending by charsetId                            |
// | mapOffset         | 768      | byte map: 256 x {class, unitSet1, unitSet2}; class bit 0 letter  |
// |                   |          | in model set 1, bit 1 letter in model set 2                      |
// | tableOffset       | varies   | conversion block: BE u32 (offset, length) pairs, offsets from    |
// |                   |          | the header's end; 41 words (families 1-11), 13 (12, 14), 21 (13) |
// | row 2/4 offsetA   | 5 * cA   | charset models: family u8, charset u8, language u8, entries u16  |
// | row 2/4 offsetB   | 5 * cD   | entries: byte u8 (unused), value u32 = p * 1e9                   |
// | row 1/3 offsetA   | 7*(cA+cB)| language records: word u16, language u8, subCount u16, size u16; |
// |                   |          | each main record followed by its subCount sub-records            |
// | row 1/3 offsetB   | 8 * cC   | n-gram slots: key u32 (0 empty), value u32: bit 31 chain flag,   |
// |                   |          | bits 0..30 p * 1e9; then 5 * cD sub-item bytes (u8, u32)         |
//
// Rows 1/2 serve model set 1, rows 3/4 model set 2. A sub-record's size field counts its sub-items.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace langid
{

constexpr int kHeaderSize = 1024;
constexpr int kRowCountOffset = 872;
constexpr int kDirRowSize = 18;
constexpr int kScriptRowSize = 9;
constexpr int kMapSize = 768;
constexpr int kCharsetModelRowSize = 5;
constexpr int kCharsetEntrySize = 5;
constexpr int kLanguageRecordSize = 7;
constexpr int kSlotSize = 8;
constexpr int kSubItemSize = 5;
constexpr int kTableSlots = 450;
constexpr int kCharsetEntries = 256;
constexpr uint32_t kChainFlag = 0x80000000u;

// Header words of a conversion block, and the pairs the loader uses, by conversion family.
inline int BlockHeaderWords(int family)
{
    return family <= 11 ? 41 : family == 13 ? 21 : 13;
}
inline int BlockUsedPairs(int family)
{
    return family <= 11 ? 18 : family == 13 ? 8 : 4;
}

// What the writer lays out; tests build tiny models from it and qolt-build real ones.
struct QoltScript {
    uint8_t charsetId = 0;
    std::array<uint8_t, kMapSize> map{};
    int blockFamily = 0;                         // 0: no block
    std::vector<std::vector<uint8_t>> subTables; // by pair index; empty = absent
};
struct QoltCharsetModel {
    uint8_t family = 0, charset = 0, language = 0;
    std::vector<double> prob; // written as given (normally 256)
};
struct QoltSlot {
    uint32_t key = 0;
    double prob = 0;
    bool chain = false;
};
struct QoltLanguageModel {
    uint8_t language = 0;
    std::vector<QoltSlot> slots; // normally 450
};
struct QoltModel {
    std::vector<QoltScript> scripts; // written in this order
    std::vector<QoltCharsetModel> charsetModels[2];
    std::vector<QoltLanguageModel> languageModels[2];
};

std::vector<uint8_t> WriteQoltModel(const QoltModel& model);

// Places a key in a 450-slot table the way the lookup probes; false when no slot is free.
bool InsertNgramSlot(std::vector<QoltSlot>& slots, uint32_t key, double prob);

} // namespace langid
