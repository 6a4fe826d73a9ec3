// CTTextFile: one text file read or written through iconv, converting between the file's charset
// and the caller's on the way. Reading detects the file's encoding (byte-order mark, UTF-8, the
// zero patterns of UCS-2/UCS-4, a scan of the first 512 bytes) and drops the mark; writing begins a
// new file with its charset's mark. Data moves through two fixed rings: `raw` (file bytes read
// ahead or not yet converted) and `converted` (output waiting for the reader, or for the file).
//
// States: closed (no fd), open for reading, open for writing; Open/AttachHandle always Close
// first. Status 6 (end of file) is cleared again by held data or a seek to the start.
// Nothing here throws; failures go to `status`.
#pragma once
#include <cstddef>
#include <cstdint>

#include <iconv.h>

#include "base/util/ringbuffer.h"

namespace kvtext
{

enum TextFileAccess : uint32_t {
    kTextRead = 0x80000000u,
    kTextWrite = 0x40000000u,
    kTextNoMeasure = 0x20000000u,
};

enum TextFileStatus : int {
    kTextOk = 0,
    kTextOpenFailed = 1,
    kTextConverterFailed = 2,
    kTextBadAccess = 4,
    kTextIoError = 5,
    kTextEof = 6,
};

// Unit layout of a charset; 1-5 are the rows of SignatureTable.
enum TextEncodingKind : int {
    kKindNone = 0,
    kKindUtf8 = 1,
    kKindUcs2Le = 2,
    kKindUcs2Be = 3,
    kKindUcs4Le = 4,
    kKindUcs4Be = 5,
};

// Further results of DetectTextEncoding.
enum : int { kDetectNoFile = -1, kDetectShort = -3, kDetectNoCharset = -4, kDetectSetFailed = -5 };

class CTTextFile
{
  public:
    static constexpr uint32_t kConvertedSize = 32768;
    static constexpr uint32_t kWorkSize = 16384;
    static constexpr uint32_t kRawSize = 4096;
    static constexpr uint32_t kDetectBytes = 512; // how far detection looks into a file

    CTTextFile(const char* path, uint32_t access, const char* fromCharset, const char* toCharset);
    ~CTTextFile();
    CTTextFile(const CTTextFile&) = delete;
    CTTextFile& operator=(const CTTextFile&) = delete;

    int Open(const char* path, uint32_t access, const char* fromCharset, const char* toCharset);
    // A descriptor the caller opened: never closed here, and no mark is detected or written.
    int AttachHandle(int fd, uint32_t access, const char* fromCharset, const char* toCharset);
    bool SetCharsets(const char* fromCharset, const char* toCharset);
    int DetectTextEncoding(const char* fromCharset, const char* toCharset);

    // Bytes delivered; a null buffer only fills `converted` and answers the bytes added.
    long Read(void* buffer, uint32_t count);
    // Bytes of one line with its end plus 1 (a zero unit follows it); the bytes of an unterminated
    // last line without the 1; 0 at the end; -1 when the line does not fit size.
    long ReadLine(void* buffer, uint32_t size);
    long Write(const void* data, uint32_t count);
    long Printf(const char* format, ...);
    // Wide format (when the from charset is a "ucs-" one); %s arguments are narrow UTF-8 texts.
    long PrintfW(const char16_t* format, ...);
    void Flush();
    void Close();
    long Seek(long distance, int origin);
    int WriteBom();
    bool ReadRaw(void* buffer, uint32_t count, uint32_t* countOut);
    bool WriteRaw(const void* buffer, uint32_t count, uint32_t* countOut);
    long SeekRaw(long distance, int origin);
    uint32_t MaxInputForOutput(uint32_t outputBytes) const;

    int GetStatus() const { return status_; }
    int GetKind() const { return kind_; }
    uint32_t GetFileSize() const { return fileSize_; }
    const char* GetFromCharset() const { return fromCharset_; }
    const char* GetToCharset() const { return toCharset_; }
    bool IsOpen() const { return fd_ >= 0; }

  private:
    int OpenCommon(uint32_t access, const char* fromCharset, const char* toCharset, bool detectAndMark);
    long FileRead(void* buffer, uint32_t count);
    bool FileWrite(const void* data, uint32_t count);
    uint32_t ConvertBlock(const char*& in, size_t& inLeft, char* out, size_t outLeft, int* why = nullptr);
    uint32_t OutputUnit() const;
    bool OutputBigEndian() const;
    long Refill();
    bool WriteOutConverted(uint32_t limit);
    uint32_t UnitBytes() const;

    int fd_ = -1;
    iconv_t converter_ = (iconv_t)-1;
    CTRingBuffer converted_;
    unsigned char* work_ = nullptr;
    uint32_t access_ = 0;
    uint64_t rawCount_ = 0;
    uint64_t convertedCount_ = 0;
    bool ownsHandle_ = false;
    int kind_ = 0;
    char fromCharset_[32] = {};
    char toCharset_[32] = {};
    uint32_t fileSize_ = 0;
    CTRingBuffer raw_;
    bool toIsUcs_ = false;
    bool fromIsUcs_ = false;
    bool fromUtf8Like_ = false;
    int status_ = 0;
    // Bytes written into the pending write chunk that the converter left incomplete.
    unsigned char writeCarry_[8] = {};
    uint32_t writeCarryLength_ = 0;
};

} // namespace kvtext
