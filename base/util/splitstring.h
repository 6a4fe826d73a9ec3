// CTSplitString: a text split at one delimiter into ranges over the caller's text (which must
// outlive the split), narrow or wide by the string-operation table it was made with.
#pragma once
#include <cstddef>

#include "base/util/array.h"
#include "base/util/strfuncs.h"

class CTSplitString
{
  public:
    explicit CTSplitString(const CTCharOps& ops = g_NarrowCharOps);
    CTSplitString(const char* text, char delimiter);
    ~CTSplitString();
    CTSplitString(const CTSplitString&) = delete;
    CTSplitString& operator=(const CTSplitString&) = delete;

    // Drops the old items, then each run up to the next delimiter (or the end) becomes one item;
    // an empty or null text gives none. `text` is narrow or wide by the table.
    void Split(const void* text, int delimiter);
    unsigned Count() const { return ranges_.GetCount(); }
    // A terminated copy of the item in this object's own buffer, valid until the next call;
    // nullptr past the end, or when the width asked differs from the table's.
    const char* Item(unsigned index);
    const char16_t* ItemW(unsigned index);
    // The range of an item, or nullptr past the end.
    const CTStrRange* Range(unsigned index) const;

  private:
    const void* CopyItem(unsigned index, bool wide);

    const CTCharOps* ops_;
    CTArray<CTStrRange> ranges_;
    void* buffer_ = nullptr;
    size_t bufferBytes_ = 0;
};
