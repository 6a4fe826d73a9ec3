// String functions over zero-terminated text of one-byte (narrow) or two-byte UTF-16 (wide) units,
// and the devices through which code is written once for both widths: the CTCharOps tables and
// the CTTraits objects. Every function that writes into a caller's buffer takes its capacity (in
// units, terminator included) and never writes past it; output that does not fit is cut and still
// terminated.
//
// Case-insensitive functions fold the ASCII letters only.
#pragma once
#include <cstddef>
#include <cstdint>

// One table of string operations per unit width. Texts are passed as untyped pointers and stepped
// by unitSize; "n" and capacities count units.
struct CTCharOps {
    unsigned unitSize;
    size_t (*Length)(const void* text);
    size_t (*ByteLength)(const void* text);
    void* (*Copy)(void* dst, size_t dstCap, const void* src);
    // Copies at most n units and fills the rest of the n units with zeros; no terminator is added
    // when src is n units or longer (the C library's counted copy).
    void* (*CopyN)(void* dst, const void* src, size_t n);
    void* (*Append)(void* dst, size_t dstCap, const void* src);
    void* (*AppendN)(void* dst, size_t dstCap, const void* src, size_t n);
    void* (*FindChar)(const void* text, int unit);
    void* (*FindCharN)(const void* p, int unit, size_t n);
    void* (*FindText)(const void* text, const void* sub);
    int (*Compare)(const void* a, const void* b);
    int (*CompareN)(const void* a, const void* b, size_t n);
    int (*CompareNoCase)(const void* a, const void* b);
    int (*CompareNNoCase)(const void* a, const void* b, size_t n);
    // printf-style into at most cap units; returns the units written. The wide table takes a wide
    // format whose %s arguments are narrow UTF-8 texts.
    int (*Format)(void* buf, size_t cap, const void* format, ...);
    size_t (*SpanExcluding)(const void* text, const void* set);
    int (*LoadChar)(const void* p); // narrow: signed byte; wide: zero-extended unit
    void (*StoreChar)(void* p, int unit);
    void* (*FindLastChar)(const void* text, int unit);
    // Index of the last unit of text that is in set; the text's length when none is.
    size_t (*FindLastOfSet)(const void* text, const void* set);
};

extern const CTCharOps g_NarrowCharOps;
extern const CTCharOps g_WideCharOps;

// Operations of one unit width behind a virtual table; the tokenizer is their user.
class CTTraits
{
  public:
    explicit CTTraits(unsigned unitSize) : unitSize(unitSize) {}
    virtual ~CTTraits() = default;
    virtual size_t ByteLength(const void* text) const = 0;
    virtual size_t Length(const void* text) const = 0;
    virtual void* Copy(void* dst, size_t dstCap, const void* src) const = 0;
    virtual size_t SpanExcluding(const void* text, const void* set) const = 0;
    virtual void* FindChar(const void* text, int unit) const = 0;
    virtual int Compare(const void* a, const void* b) const = 0;
    virtual bool IsEmpty(const void* text) const = 0;
    // Index of the first unit of text that is in set, or -1.
    virtual long FindFirstOf(const void* text, const void* set) const = 0;
    virtual bool IsChar(const void* p, int unit) const = 0;
    virtual size_t SpanBlanks(const void* text) const = 0; // leading spaces and tabs
    virtual void StoreChar(void* p, int unit) const = 0;
    virtual int LoadChar(const void* p) const = 0;
    virtual bool IsBlank(int unit) const = 0; // space, tab and the zero unit
    virtual const void* Blanks() const = 0;   // " \t"

    static const CTTraits& Narrow();
    static const CTTraits& Wide();

    const unsigned unitSize;
};

// A view of part of a text by its first and last unit (inclusive). Never owns the text.
struct CTStrRange {
    const char* begin = nullptr; // null when unset
    const char* end = nullptr;   // last unit, inclusive
    uint32_t length = 0;         // units
    uint32_t wide = 0;           // set: units are two bytes

    CTStrRange() = default;
    explicit CTStrRange(const char* text);

    void Clear();
    void SetRange(const char* first, const char* last);
    void SetText(const char* first, long units);
    void SetRangeW(const char16_t* first, const char16_t* last);
    void SetTextW(const char16_t* first, long units);
    uint32_t UpdateLength();
    // Copies the range and a terminator into buffer (cap units; the range is cut to cap - 1).
    char* CopyTo(char* buffer, size_t cap) const;
    char16_t* CopyToW(char16_t* buffer, size_t cap) const;
    // 1 for a wide range; throws the int 22 when unset; length of text minus `length` when they
    // differ; else the case-insensitive comparison.
    int CompareNoCase(const char* text) const;
};

// Blank: tab, line feed, carriage return or space.
char* TrimLeft(char* text);
char* TrimRight(char* text);
char16_t* TrimLeftW(char16_t* text);
char16_t* TrimRightW(char16_t* text);
// With out, the trimmed text goes there (text unchanged) and out is returned; without, text is
// trimmed in place. removed, when given, receives the blanks that were cut.
char* TrimLeftCopy(char* text, char* out, size_t outCap, char* removed, size_t removedCap);
char* TrimRightCopy(char* text, char* out, size_t outCap, char* removed, size_t removedCap);
char16_t* TrimLeftCopyW(char16_t* text, char16_t* out, size_t outCap, char16_t* removed, size_t removedCap);
char16_t* TrimRightCopyW(char16_t* text, char16_t* out, size_t outCap, char16_t* removed, size_t removedCap);

// Expands %NAME% references in place from the process environment. Result: unresolved references
// in the upper 16 bits, resolved ones in the lower 16. A reference whose value would not fit into
// `capacity`, or whose name has 128 units or more, is left as it is and counted as unresolved.
uint32_t ExpandEnvVars(char* text, size_t capacity);
uint32_t ExpandEnvVarsEx(char* text, size_t capacity, char open, char close);

// Replaces every ch by replacement, never rescanning inserted text. With makeCopy the result is a
// new malloc'd buffer (the caller frees it); otherwise text itself, or nullptr (text unchanged)
// when the result would not fit into capacity.
char* ReplaceCharWithString(char* text, size_t capacity, char ch, const char* replacement, bool makeCopy);

// First occurrence of the needle's bytes; a length of -1 means up to the terminator.
const char* FindBytes(const char* haystack, const char* needle, long haystackLength, long needleLength);

// tail receives the part after the last separator (the whole text when there is none); head the
// part before it, and is left untouched when there is none. Returns whether a separator was found.
bool SplitAtLastChar(char separator, const char* text, char* tail, size_t tailCap, char* head,
                     size_t headCap);
bool SplitAtLastCharW(char16_t separator, const char16_t* text, char16_t* tail, size_t tailCap,
                      char16_t* head, size_t headCap);

char* StrUpperAscii(char* text);
char* StrLowerAscii(char* text);
const char* StrChrNoCase(const char* text, int unit);
const char16_t* StrChrNoCaseW(const char16_t* text, int unit);
const char* StrStrNoCase(const char* text, const char* sub);
const char16_t* StrStrNoCaseW(const char16_t* text, const char16_t* sub);

// Searches a list of names: entries separated by `separator`, or, with separator 0, a sequence of
// terminated entries ended by an empty one. Returns the matching entry inside the list and its
// index in *index, or nullptr and -1.
const char* FindNameInList(const char* list, const char* name, char separator, int* index);
const char16_t* FindNameInListW(const char16_t* list, const char16_t* name, char16_t separator, int* index);
const char* FindNameInListNoCase(const char* list, const char* name, char separator, int* index);

// The lexicon library's names for delimited lists. FindListItem is FindNameInList.
inline const char* FindListItem(const char* list, const char* item, char separator, int* index)
{
    return FindNameInList(list, item, separator, index);
}
// Without a buffer: the start of the item at `position` inside the list. With one: the item alone,
// copied (cut to cap - 1 units). nullptr when the list has fewer items.
const char* GetListItem(const char* list, int position, char separator, char* buffer, size_t cap);
