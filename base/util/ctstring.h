// CTString: holds its text either as narrow units (bytes in a code page, or UTF-8) or as wide
// UTF-16 units, and hands out the text in the other width too: that copy, the shadow, is converted
// on demand with the string's code page and kept until the text changes.
//
// Ownership: the string always owns the shadow, and owns the buffer unless it is borrowed (Attach
// without ownership, ShareBuffer). Both come from malloc. An all-zero object is a valid empty narrow
// string, and the object may be moved bitwise (CTArray relies on both).
//
// Not safe for two threads at once: even reading the other width writes the shadow.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

class CTString
{
  public:
    static constexpr unsigned kFormatUnits = 4096; // formatting output is cut to this many units

    CTString() = default;
    CTString(bool wide, unsigned codePage) : wide_(wide), codePage_(codePage) {}
    CTString(const char* narrowText, unsigned codePage, long length = -1);
    CTString(const void* text, bool wide, unsigned codePage);
    CTString(const CTString& other);
    ~CTString();

    CTString& operator=(const char* text);
    CTString& operator=(const char16_t* text);
    CTString& operator=(const CTString& other);
    CTString& operator+=(const char* text);
    CTString& operator+=(const char16_t* text);
    CTString& operator+=(const CTString& other);
    CTString operator+(const CTString& other) const;

    // Replace the content (length -1: up to the terminator). False when an allocation fails; the
    // string is then empty.
    bool AssignA(const char* text, long length = -1);
    bool AssignW(const char16_t* text, long length = -1);
    // Append the first length units (-1: all); throws std::bad_alloc when memory runs out.
    void AppendA(const char* text, long length = -1);
    void AppendW(const char16_t* text, long length = -1);

    // The text in the other width; nullptr for an empty string or when the shadow cannot be made.
    const void* GetConverted();
    const char* GetTextA();     // narrow view; "" when empty
    const char16_t* GetTextW(); // wide view; u"" when empty
    // Room for n units (the text is kept, the rest zeroed); ReleaseBuffer sets the length afterwards
    // (-1: up to the first terminator).
    void* GetBuffer(unsigned n);
    void ReleaseBuffer(long length = -1);
    void Clear();
    void Release();
    // Narrow strings only: use the caller's text as the buffer; owned means it came from malloc and
    // the string frees it.
    void Attach(char* narrowText, bool owned);
    // Use other's buffer (and its width and code page). With takeOwnership this string owns it and
    // other borrows it; otherwise this string borrows it.
    void ShareBuffer(CTString& other, bool takeOwnership);
    void SetWidth(bool wide, unsigned codePage);
    void TrimLeft();
    void TrimRight();
    // Case-insensitive (ASCII) comparison with a narrow text: n < 0 whole texts; n == 0 the length;
    // n > 0 -1 when shorter than n, else the first n units.
    int CompareNoCase(const char* text, int n = -1);

    // Flag bit 0 appends instead of replacing.
    const char* FormatA(const char* format, ...);
    const char* FormatVA(int flags, const char* format, va_list args);
    // Wide formats; %s arguments are narrow UTF-8 texts.
    const char16_t* FormatW(const char16_t* format, ...);
    const char16_t* FormatExW(int flags, const char16_t* format, ...);
    const char16_t* FormatVW(int flags, const char16_t* format, va_list args);

    uint32_t GetLength() const { return length_; }
    bool IsEmpty() const { return length_ == 0; }
    bool IsWide() const { return wide_; }
    unsigned GetCodePage() const { return codePage_; }
    uint32_t GetCapacity() const { return capacity_; }
    bool IsBorrowed() const { return borrowed_; }
    const void* GetRawBuffer() const { return buffer_; }
    void SetTemporary(bool temporary) { temporary_ = temporary; }

  private:
    unsigned Unit() const { return wide_ ? 2 : 1; }
    bool OwnStorage(const void* text) const;
    void DropBuffer();
    bool AssignOwn(const void* text, size_t units);
    bool AssignOther(const void* text, size_t units);
    void AppendOwn(const void* text, size_t units);
    void AppendOther(const void* text, size_t units);
    bool ConvertShadowIntoBuffer();

    bool temporary_ = false;
    void* buffer_ = nullptr;
    uint32_t length_ = 0;   // units, terminator excluded
    uint32_t capacity_ = 0; // bytes allocated for buffer_
    void* shadow_ = nullptr;
    uint32_t shadowSize_ = 0; // bytes allocated for shadow_
    bool wide_ = false;
    unsigned codePage_ = 0; // 0: the process's ANSI code page; 65001: UTF-8
    bool shadowStale_ = false;
    bool borrowed_ = false;
};
