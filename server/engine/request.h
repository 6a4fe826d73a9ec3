// The record handed to the engine library's VyrAPI_TranslateFile2, in the library's 64-bit layout
// (manager/api/vyrapi.h): little-endian, written and read byte by byte. Strings are 8-bit and
// NUL-terminated inside their fields. The callback fields hold native pointers, which is why the
// record is 648 bytes and not the 636 of a 32-bit caller.
//
// | Offset | Size | Type     | Field          | Meaning                                                  |
// |--------|------|----------|----------------|----------------------------------------------------------|
// | 0      | 2    | u16      | Size           | 648                                                      |
// | 2      | 2    | -        | reserved       | zero                                                     |
// | 4      | 2    | u16      | TargetLanguage | low byte engine language number, high byte sub-language  |
// | 6      | 2    | u16      | SourceLanguage | as TargetLanguage                                        |
// | 8      | 260  | char[]   | InputPath      | full path of the input text file                         |
// | 268    | 260  | char[]   | OutputPath     | full path of the output file the library writes          |
// | 528    | 32   | char[]   | InputEncoding  | written back by the library with the name it used        |
// | 560    | 32   | char[]   | OutputEncoding | likewise                                                 |
// | 592    | 32   | u8[]     | Domains        | subject-domain indexes ended by 255 (at most 31 ids)     |
// | 624    | 4    | u32      | Flags          | TranslateFlags                                           |
// | 628    | 4    | -        | padding        | zero                                                     |
// | 632    | 8    | pointer  | Progress       | always null from this server: no callback                |
// | 640    | 8    | pointer  | UserData       | handed to the callback                                   |
//
// Bytes 4-7 read as one u32 are the LanguagePairId (target, target sub, source, source sub).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "manager/api/vyrapi.h"

namespace telvane
{

namespace request
{
constexpr size_t kSize = 648;
constexpr size_t kSizeOffset = 0;
constexpr size_t kTargetLanguage = 4;
constexpr size_t kSourceLanguage = 6;
constexpr size_t kInputPath = 8;
constexpr size_t kOutputPath = 268;
constexpr size_t kPathLength = 260;
constexpr size_t kInputEncoding = 528;
constexpr size_t kOutputEncoding = 560;
constexpr size_t kEncodingLength = 32;
constexpr size_t kDomains = 592;
constexpr size_t kDomainsLength = 32;
constexpr uint8_t kDomainEnd = 255;
constexpr size_t kFlags = 624;
constexpr size_t kProgress = 632;
constexpr size_t kUserData = 640;

// TranslateFlags the server sends: lexicon normalisation (3), romanising output (6) and the
// optional pre-processor (8); priority 0.
constexpr uint32_t kServerFlags = 0x148;
// The flag that has the library call Progress while its engine runs.
constexpr uint32_t kFlagProgress = 0x40000;
} // namespace request

struct TranslateFileRequest {
    uint8_t bytes[request::kSize] = {};

    uint16_t U16(size_t offset) const { return uint16_t(bytes[offset] | bytes[offset + 1] << 8); }
    uint32_t U32(size_t offset) const
    {
        return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 |
               uint32_t(bytes[offset + 2]) << 16 | uint32_t(bytes[offset + 3]) << 24;
    }
    void SetU16(size_t offset, uint16_t v)
    {
        bytes[offset] = uint8_t(v);
        bytes[offset + 1] = uint8_t(v >> 8);
    }
    void SetU32(size_t offset, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes[offset + i] = uint8_t(v >> (8 * i));
    }
    uint64_t U64(size_t offset) const { return uint64_t(U32(offset)) | uint64_t(U32(offset + 4)) << 32; }
    void SetU64(size_t offset, uint64_t v)
    {
        SetU32(offset, uint32_t(v));
        SetU32(offset + 4, uint32_t(v >> 32));
    }
    // False (and the field untouched) when the text and its NUL do not fit.
    bool SetText(size_t offset, size_t length, std::string_view text)
    {
        if (text.size() >= length || text.find('\0') != std::string_view::npos)
            return false;
        std::memset(bytes + offset, 0, length);
        std::memcpy(bytes + offset, text.data(), text.size());
        return true;
    }
    std::string Text(size_t offset, size_t length) const
    {
        const char* p = reinterpret_cast<const char*>(bytes + offset);
        return std::string(p, strnlen(p, length));
    }
    // Up to the end byte or the field's end.
    std::vector<uint8_t> Domains() const
    {
        std::vector<uint8_t> ids;
        for (size_t i = 0; i < request::kDomainsLength && bytes[request::kDomains + i] != request::kDomainEnd;
             ++i)
            ids.push_back(bytes[request::kDomains + i]);
        return ids;
    }
};
static_assert(sizeof(TranslateFileRequest) == request::kSize);
static_assert(request::kSize == VYR_REQUEST_SIZE &&
                  offsetof(VyrTranslateFileRequest, inputPath) == request::kInputPath &&
                  offsetof(VyrTranslateFileRequest, outputPath) == request::kOutputPath &&
                  offsetof(VyrTranslateFileRequest, inputEncoding) == request::kInputEncoding &&
                  offsetof(VyrTranslateFileRequest, outputEncoding) == request::kOutputEncoding &&
                  offsetof(VyrTranslateFileRequest, domainIndexes) == request::kDomains &&
                  offsetof(VyrTranslateFileRequest, flags) == request::kFlags &&
                  offsetof(VyrTranslateFileRequest, progress) == request::kProgress &&
                  offsetof(VyrTranslateFileRequest, userData) == request::kUserData,
              "the record must be laid out as the engine library reads it");

// The engine library's exports that the server calls.
extern "C" {
using VyrSetWorkingFolderFn = void (*)(const char* folder);
using VyrRegisterDictionaryFn = int32_t (*)(const char* infoFile, const char* language,
                                            int32_t toDefaultUser);
using VyrTranslateFile2Fn = int32_t (*)(TranslateFileRequest* request);
using VyrGetDomains2Fn = int32_t (*)(VyrLanguagePairId pair, VyrDomainInfo* domains, int32_t* count);
}

} // namespace telvane
