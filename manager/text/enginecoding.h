// The engine coding: the 8-bit text form the engine reads and writes for a language. A byte table
// maps Windows-1256 into the engine's Arabic coding and back (engine letter a, code "AR"); a unit
// converter maps UTF-16 to and from the Pashto page (engine letter u). Files convert into the
// coding before a run and out of it afterwards, as plain text or as RTF for a rich-edit window.
// A code that matches neither copies the file unchanged.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kvtext
{

struct CodePageConverterRow {
    const char* code; // null ends the table
    int direction;    // 0 into the engine coding, 1 out of it
    uint8_t inUnit;   // bytes per input unit
    uint8_t outUnit;  // bytes per output unit
    size_t (*convert)(const void* input, size_t inputUnits, void* output, size_t outputCapacity);
};

// What the export needs of a translation system's entry: its engine letters or pair key, its
// target direction (1 right-to-left) and its target font.
struct EngineCodingFont {
    uint8_t pitchAndFamily = 0;
    uint8_t charset = 0;
    std::string faceName;
    long heightTwips = 0;
};
struct EngineCodingSystem {
    std::string letters;
    int targetDir = 0;
    EngineCodingFont targetFont;
};

// Results of the file conversions.
enum : int { kCodingOk = 0, kCodingSourceFailed = 3, kCodingTargetFailed = 4 };

const unsigned char* FindByteTable(const char* code, int direction);
const CodePageConverterRow* FindCodePageConverter(const char* code, int direction);
// target (cap bytes) receives source mapped byte by byte (cut to cap - 1) and a terminator.
void MapStringThroughTable(const char* source, char* target, size_t cap, const char* code);
void MapStringThroughTableReverse(const char* source, char* target, size_t cap, const char* code);

size_t EncodePashtoPage(const void* input, size_t units, void* output, size_t capacity);
size_t DecodePashtoPage(const void* input, size_t units, void* output, size_t capacity);

int ConvertFileEncoding(const char* sourcePath, const char* targetPath, const char* code);
// osVersion numbers the operating system as the engine manager does: 0-4 the Windows 9x line.
int ExportFileAsRtf(const char* sourcePath, const char* targetPath, int richText,
                    const EngineCodingSystem& system, unsigned language, unsigned osVersion = 5);
void WriteRtfHeader(FILE* target, const EngineCodingSystem& system, unsigned language,
                    unsigned osVersion = 5);

} // namespace kvtext
