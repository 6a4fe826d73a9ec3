// Reading markup from narrow text: CTBufferedReader, a growable zero-terminated buffer filled from
// a file opened in text mode, and the tag scanner, free functions that find the next tag (from '<'
// to its '>', stepping over comments, conditional comments, "<![...]]>" sections and a '>' inside
// a quoted value), read its name and walk its name=value attributes. Every piece comes back as a
// CTStrRange into the caller's text; nothing is copied.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/util/strfuncs.h"

namespace kvtext
{

// Result codes of the reader.
enum : int {
    kReaderNoTag = -10,
    kReaderNoBuffer = -100,
    kReaderNoRoom = -102,
    kReaderStream = -120, // no stream, its error flag, or the file did not open
    kReaderOutside = -300,
};

class CTBufferedReader
{
  public:
    // size as for Open; the buffer is then filled from the file.
    CTBufferedReader(const char* path, long size);
    ~CTBufferedReader();
    CTBufferedReader(const CTBufferedReader&) = delete;
    CTBufferedReader& operator=(const CTBufferedReader&) = delete;

    // size > 0: a buffer of size bytes; -1: twice the file's length; otherwise the buffer stays.
    int Open(const char* path, long size);
    bool Resize(uint32_t n);
    long FreeRoom() const;
    // Reads after the kept text, leaving `reserve` bytes free; null stream: the reader's own.
    long Refill(FILE* stream, long reserve);
    long Append(const void* bytes, uint32_t count);
    long Consume(const char* p);
    // The length of the next tag, or a result code; null p searches from `current`.
    long NextTag(CTStrRange& range, const char* p);
    long NextTagAt(CTStrRange& range, long offset);

    bool autoAdvance = false;
    const char* Buffer() const { return buffer_; }
    const char* Current() const { return current_; }
    const char* Start() const { return start_; }
    uint32_t Size() const { return size_; }

  private:
    void Compact();
    void CloseStream();

    char* buffer_ = nullptr;
    char* end_ = nullptr;
    char* current_ = nullptr;
    char* start_ = nullptr;
    uint32_t size_ = 0;
    FILE* stream_ = nullptr;
};

bool FindNextTag(const char* text, CTStrRange& range);
bool NextAttribute(const CTStrRange& tag, CTStrRange& name, CTStrRange& value);
bool FindAttribute(const CTStrRange& tag, const char* name, CTStrRange& value);
// The tag's name, cut to cap - 1 bytes and terminated; its length, or 0 when there is none.
size_t GetTagName(const CTStrRange& tag, char* buffer, size_t cap);
struct CTAttributePair {
    CTStrRange name;
    CTStrRange value;
};
bool GetAttributes(const CTStrRange& tag, CTAttributePair* pairs, int* countInOut);

} // namespace kvtext
