// CTRingBuffer: a circular byte buffer that can grow. The held bytes run from readPos up to (not
// including) writePos, wrapping at the end of the storage; one byte always stays empty, so a
// buffer of size bytes holds at most size - 1.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/util/exception.h"

class CTRingBuffer
{
  public:
    using AllocateFn = void* (*)(size_t size, intptr_t user);
    using ReallocateFn = void* (*)(void* p, size_t size, intptr_t user);
    using ReleaseFn = void (*)(void* p, intptr_t user);

    CTRingBuffer();
    explicit CTRingBuffer(uint32_t size);
    ~CTRingBuffer();
    CTRingBuffer(const CTRingBuffer&) = delete;
    CTRingBuffer& operator=(const CTRingBuffer&) = delete;

    void SetCallbacks(AllocateFn allocate, ReallocateFn reallocate, ReleaseFn release, intptr_t user);
    void SetGrowStep(uint32_t step) { growStep_ = step; }

    int Allocate(uint32_t size); // 1 when storage was obtained; 0 when already held or refused
    void Free();
    long Grow(uint32_t needed); // bytes added; 0 when the step is 0; -1 when reallocation fails
    int Write(const void* bytes, uint32_t count); // all or nothing: 1 or 0
    uint32_t Read(void* dest, uint32_t count, bool peek = false);
    uint32_t GetFreeSpace() const;
    uint32_t GetCount() const;
    void Clear() { writePos_ = readPos_ = 0; }
    void Skip(long n);
    int PushBack(const void* bytes, uint32_t count); // 1 or 0
    long FindByte(unsigned char byte) const { return Find(&byte, 1, 0); }
    long Find(const void* sequence, uint32_t length, uint32_t fromOffset) const;
    // The byte at index from the read position. An index not below the count throws
    // `new CKerrovaException(2)`; the catcher deletes it.
    unsigned char* At(uint32_t index);

    uint32_t GetSize() const { return size_; }
    uint32_t GetReadPos() const { return readPos_; }
    uint32_t GetWritePos() const { return writePos_; }

  private:
    uint32_t growStep_ = 0;
    unsigned char* data_ = nullptr;
    uint32_t writePos_ = 0;
    uint32_t readPos_ = 0;
    uint32_t size_ = 0;
    uint32_t lastIndex_ = 0;
    AllocateFn allocate_;
    ReallocateFn reallocate_;
    ReleaseFn release_;
    intptr_t user_ = 0;
};
