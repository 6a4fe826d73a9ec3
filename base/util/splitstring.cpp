/*
 * Splits a narrow or wide text into ranges that point into it, reading characters through the
 * operation table and keeping the ranges in a growable array whose memory comes from the C
 * allocator. Items are copied on demand into one buffer the object owns and frees, which is reused
 * and enlarged as longer items are asked for.
 */
#include "base/util/splitstring.h"

#include <cstdlib>
#include <cstring>

namespace
{
void* Realloc(void*, void* block, size_t bytes)
{
    return std::realloc(block, bytes);
}
void Free(void*, void* block)
{
    std::free(block);
}
void ClearRange(CTStrRange* r)
{
    new (r) CTStrRange();
}
} // namespace

CTSplitString::CTSplitString(const CTCharOps& ops) : ops_(&ops), ranges_(ClearRange, nullptr, nullptr, 0, 0)
{
    ranges_.SetMemoryCallbacks(Realloc, Free, nullptr);
}

CTSplitString::CTSplitString(const char* text, char delimiter) : CTSplitString(g_NarrowCharOps)
{
    Split(text, static_cast<unsigned char>(delimiter));
}

CTSplitString::~CTSplitString()
{
    std::free(buffer_);
}

void CTSplitString::Split(const void* text, int delimiter)
{
    ranges_.Clear();
    // An empty text gives no items, while a lone delimiter gives two empty ones.
    if (!text || ops_->LoadChar(text) == 0)
        return;
    const unsigned unit = ops_->unitSize;
    // The delimiter and each character are masked to one unit, 8 or 16 bits, before they are
    // compared.
    delimiter &= unit == 1 ? 0xFF : 0xFFFF;
    const char* p = static_cast<const char*>(text);
    for (;;) {
        const char* e = p;
        while (ops_->LoadChar(e) != 0 && (ops_->LoadChar(e) & (unit == 1 ? 0xFF : 0xFFFF)) != delimiter)
            e += unit;
        CTStrRange r;
        // The length is counted in units, not bytes: a wide range of 6 bytes has 3.
        long units = long(e - p) / long(unit);
        if (unit == 1)
            r.SetText(p, units);
        else
            r.SetTextW(reinterpret_cast<const char16_t*>(p), units);
        ranges_.Add(r);
        if (ops_->LoadChar(e) == 0)
            break;
        p = e + unit;
    }
}

const CTStrRange* CTSplitString::Range(unsigned index) const
{
    return index < ranges_.GetCount() ? ranges_.GetAt(index) : nullptr;
}

const void* CTSplitString::CopyItem(unsigned index, bool wide)
{
    try {
        const CTStrRange* r = ranges_.GetAt(index);
        // A range of the other width is refused through the catch below, giving nullptr.
        if (bool(r->wide) != wide)
            throw CKerrovaException(KV_ERR_INVALID_PARAM);
        size_t bytes = (size_t(r->length) + 1) * (wide ? 2 : 1);
        // The buffer only grows, so a shorter item reuses it; the plus one holds the terminator.
        if (bytes > bufferBytes_) {
            void* grown = std::realloc(buffer_, bytes);
            if (!grown)
                return nullptr;
            buffer_ = grown;
            bufferBytes_ = bytes;
        }
        if (wide)
            return r->CopyToW(static_cast<char16_t*>(buffer_), bufferBytes_ / 2);
        return r->CopyTo(static_cast<char*>(buffer_), bufferBytes_);
    } catch (const CKerrovaException&) {
        return nullptr;
    }
}

const char* CTSplitString::Item(unsigned index)
{
    return static_cast<const char*>(CopyItem(index, false));
}
const char16_t* CTSplitString::ItemW(unsigned index)
{
    return static_cast<const char16_t*>(CopyItem(index, true));
}
