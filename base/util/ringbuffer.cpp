/*
 * Stores bytes in a circular buffer whose storage comes from swappable callbacks. Writes and
 * pushes add at either end and, when they do not fit and a grow step is set, grow the storage
 * first. Reads, skips, searches and At work relative to the read position. Counts and free space
 * come only from the two positions and the size.
 */
#include "base/util/ringbuffer.h"

#include <cstdlib>
#include <cstring>

namespace
{
void* DefaultAllocate(size_t size, intptr_t)
{
    return std::malloc(size);
}
void* DefaultReallocate(void* p, size_t size, intptr_t)
{
    return std::realloc(p, size);
}
void DefaultRelease(void* p, intptr_t)
{
    std::free(p);
}
} // namespace

CTRingBuffer::CTRingBuffer()
    : allocate_(DefaultAllocate), reallocate_(DefaultReallocate), release_(DefaultRelease)
{
}

// Storage of size bytes is taken from malloc; when that fails the buffer stays without storage.
CTRingBuffer::CTRingBuffer(uint32_t size) : CTRingBuffer()
{
    if (size == 0)
        return;
    data_ = static_cast<unsigned char*>(std::malloc(size));
    if (data_) {
        size_ = size;
        lastIndex_ = size - 1;
    }
}

CTRingBuffer::~CTRingBuffer()
{
    Free();
}

// A null callback falls back to its default; user goes with each callback call.
void CTRingBuffer::SetCallbacks(AllocateFn allocate, ReallocateFn reallocate, ReleaseFn release,
                                intptr_t user)
{
    allocate_ = allocate ? allocate : DefaultAllocate;
    reallocate_ = reallocate ? reallocate : DefaultReallocate;
    release_ = release ? release : DefaultRelease;
    user_ = user;
}

int CTRingBuffer::Allocate(uint32_t size)
{
    if (data_ || size == 0)
        return 0;
    data_ = static_cast<unsigned char*>(allocate_(size, user_));
    if (!data_)
        return 0;
    size_ = size;
    lastIndex_ = size - 1;
    // Positions kept from freed storage that do not fit the new one would address bytes past it.
    if (readPos_ >= size_ || writePos_ >= size_)
        Clear();
    return 1;
}

void CTRingBuffer::Free()
{
    if (data_)
        release_(data_, user_);
    data_ = nullptr;
    size_ = 0;
    lastIndex_ = 0;
}

// Example: size 8, read 6, write 2 has wrapped, giving 8 + 2 - 6 = 4 held bytes.
uint32_t CTRingBuffer::GetCount() const
{
    if (!data_ || size_ == 0)
        return 0; // freed storage holds nothing, whatever the positions say
    if (writePos_ >= readPos_)
        return writePos_ - readPos_;
    return size_ + writePos_ - readPos_;
}

uint32_t CTRingBuffer::GetFreeSpace() const
{
    if (!data_ || size_ == 0)
        return 0;
    uint32_t room;
    if (readPos_ < writePos_)
        room = readPos_ + size_ - writePos_;
    else if (readPos_ > writePos_)
        room = readPos_ - writePos_;
    else
        room = size_;
    // Example: size 8, read 2, write 6 gives room 4, so 3 free; with 4 held that makes 7, one
    // below the size.
    return room ? room - 1 : 0;
}

// Example: step 16, free 3, needed 40 gives g = 48 after two more steps, then 49. The extra byte
// stands for the slot kept empty, which matters when no storage was held and free starts at 0.
long CTRingBuffer::Grow(uint32_t needed)
{
    if (growStep_ == 0)
        return 0;
    uint32_t free = GetFreeSpace();
    uint64_t g = growStep_;
    while (free + g < needed)
        g += growStep_;
    g += 1;
    if (uint64_t(size_) + g > UINT32_MAX)
        return -1;
    auto* grown = static_cast<unsigned char*>(data_ ? reallocate_(data_, size_ + g, user_)
                                                    : allocate_(size_ + g, user_));
    if (!grown)
        return -1;
    if (!data_)
        Clear(); // nothing was held: positions left from freed storage mean nothing
    data_ = grown;
    // A wrapped run has its tail at the old end; moving that tail up by g puts the new gap between
    // the write and read positions.
    if (writePos_ < readPos_) {
        std::memmove(data_ + readPos_ + g, data_ + readPos_, size_ - readPos_);
        readPos_ += uint32_t(g);
    }
    size_ += uint32_t(g);
    lastIndex_ = size_ - 1;
    return long(g);
}

int CTRingBuffer::Write(const void* bytes, uint32_t count)
{
    if (!bytes || count == 0)
        return 0;
    if ((!data_ && growStep_ == 0))
        return 0;
    // Nothing is copied unless the whole count fits.
    if (GetFreeSpace() < count && Grow(count) <= 0)
        return 0;
    if (GetFreeSpace() < count)
        return 0;
    const auto* src = static_cast<const unsigned char*>(bytes);
    // Example: size 8, write 6, count 4 copies 2 bytes to the end and 2 to the start, and write
    // becomes 2.
    uint32_t first = size_ - writePos_ < count ? size_ - writePos_ : count;
    std::memcpy(data_ + writePos_, src, first);
    std::memcpy(data_, src + first, count - first);
    writePos_ = (writePos_ + count) % size_;
    return 1;
}

uint32_t CTRingBuffer::Read(void* dest, uint32_t count, bool peek)
{
    if (!data_ || !dest)
        return 0;
    // At most the held count is given; a peek leaves the read position in place.
    uint32_t n = GetCount() < count ? GetCount() : count;
    if (n == 0)
        return 0;
    auto* out = static_cast<unsigned char*>(dest);
    uint32_t first = size_ - readPos_ < n ? size_ - readPos_ : n;
    std::memcpy(out, data_ + readPos_, first);
    std::memcpy(out + first, data_, n - first);
    if (!peek)
        readPos_ = (readPos_ + n) % size_;
    return n;
}

void CTRingBuffer::Skip(long n)
{
    if (!data_ || n == 0)
        return;
    // Forward skips stop at the held count. Backward ones stop at the free space and make earlier
    // bytes count as held again.
    if (n > 0) {
        uint32_t step = static_cast<unsigned long>(n) < GetCount() ? uint32_t(n) : GetCount();
        readPos_ = (readPos_ + step) % size_;
    } else {
        unsigned long want = 0UL - static_cast<unsigned long>(n); // -n, also for the most negative n
        uint32_t back = want < GetFreeSpace() ? uint32_t(want) : GetFreeSpace();
        readPos_ = (readPos_ + size_ - back % size_) % size_;
    }
}

int CTRingBuffer::PushBack(const void* bytes, uint32_t count)
{
    if (!bytes)
        return 0;
    if (count == 0)
        return 1;
    if (!data_ && growStep_ == 0)
        return 0;
    if (GetFreeSpace() < count && Grow(count) <= 0)
        return 0;
    if (GetFreeSpace() < count)
        return 0;
    // Bytes go just before the read position so they are read first; example: size 8, read 1,
    // count 3 gives start 6, with two bytes at 6 and 7 and one at 0.
    uint32_t start = (readPos_ + size_ - count % size_) % size_;
    const auto* src = static_cast<const unsigned char*>(bytes);
    uint32_t first = size_ - start < count ? size_ - start : count;
    std::memcpy(data_ + start, src, first);
    std::memcpy(data_, src + first, count - first);
    readPos_ = start;
    return 1;
}

long CTRingBuffer::Find(const void* sequence, uint32_t length, uint32_t fromOffset) const
{
    uint32_t count = GetCount();
    if (!data_ || count == 0 || !sequence || length == 0 || fromOffset >= count)
        return -1;
    const auto* seq = static_cast<const unsigned char*>(sequence);
    // Offsets count from the read position; each start is compared byte by byte, wrapping through
    // the storage.
    for (uint32_t start = fromOffset; start + length <= count; ++start) {
        uint32_t i = 0;
        while (i < length && data_[(readPos_ + start + i) % size_] == seq[i])
            ++i;
        if (i == length)
            return long(start);
    }
    return -1;
}

unsigned char* CTRingBuffer::At(uint32_t index)
{
    if (index >= GetCount())
        throw new CKerrovaException(KV_ERR_SUBSCRIPT);
    return data_ + (readPos_ + index) % size_;
}
