// Japanese byte encodings: a table-driven detector tells Shift-JIS, EUC-JP and 7-bit JIS apart,
// and converters turn EUC-JP and 7-bit JIS into Shift-JIS (decoded as code page 932).
//
// CharsetMapper2SJIS states: undecided (code type 0: input is kept, only its leading ASCII run is
// available) -> decided by Put (the type is fixed; for EUC/JIS a convertor is chosen and all kept
// input converted) -> finished once EndOfInput was called and everything was taken with Get.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

namespace telvane
{

// Code types as the detector reports them.
enum JapaneseCodeType : int {
    kCodeUnknown = 0,
    kCodeJisEscK = 2, // ESC K
    kCodeEucJp = 3,
    kCodeShiftJis = 4,
    kCodeJisEscDollarB = 5,  // ESC $ B
    kCodeJisEscDollarAt = 6, // ESC $ @
};

struct CodeTypeState;

// One row of a detection state: a byte range that either decides a type or moves to a state.
struct CodeTypeRange {
    unsigned char low;
    unsigned char high;
    int kind; // 1 decides `codeType`, 0 moves to `next`
    int codeType;
    const CodeTypeState* next;
};

struct CodeTypeState {
    const CodeTypeRange* const* rows;
    size_t count;
};

extern const CodeTypeState StartState;

class JapaneseCodeDetector
{
  public:
    void Step(unsigned char byte);
    int CodeType() const { return codeType_; }
    bool Decided() const { return decided_; }
    void SetEndOfInput() { endOfInput_ = true; }

  private:
    const CodeTypeState* state_ = &StartState;
    bool endOfInput_ = false;
    bool decided_ = false;
    int codeType_ = kCodeUnknown;
};

class RealCodeTypeConvertor
{
  public:
    virtual ~RealCodeTypeConvertor() = default;
    // Writes at most `count` bytes to `out`; returns how many. State carries across calls, so a
    // two-byte character may be split between them.
    virtual size_t Convert(unsigned char* out, const unsigned char* in, size_t count) = 0;
};

class SevenToShiftJISConvertor : public RealCodeTypeConvertor
{
  public:
    size_t Convert(unsigned char* out, const unsigned char* in, size_t count) override;

  private:
    void Reset();
    bool escapePending_ = false;
    bool twoByteMode_ = false;
    bool skipNext_ = false;
    bool firstHeld_ = false;
    int heldFirst_ = -1;
};

class EUCToShiftJISConvertor : public RealCodeTypeConvertor
{
  public:
    size_t Convert(unsigned char* out, const unsigned char* in, size_t count) override;

  private:
    bool firstHeld_ = false;
    bool afterSingleShift_ = false;
    int heldFirst_ = -1;
};

struct ConvertorSlot {
    int chosenType = kCodeUnknown;
    std::unique_ptr<RealCodeTypeConvertor> convertor;
};

class CharsetMapper2SJIS
{
  public:
    void Put(const char* bytes, size_t count);
    void EndOfInput();
    bool IsFinished() const;
    size_t Available() const;
    size_t Get(char* out, size_t maximum);

  private:
    std::string Convert(const std::string& bytes);
    std::string pending_;
    bool endOfInput_ = false;
    JapaneseCodeDetector detector_;
    ConvertorSlot slot_;
};

// EUC-JP (or any Japanese encoding the detector recognises) to UTF-16, through Shift-JIS.
// Input that never decides a type yields only its leading ASCII.
std::u16string EucJpToWide(const char* bytes, size_t count);
// 1252, 51932 (EUC-JP or 7-bit JIS), 932, or -1 when undecided.
int DetectJapaneseCodePage(const char* bytes, size_t count);
// JIS X 0208 row/cell bytes (21-7E) to the Shift-JIS pair: first byte in the high 8 bits.
unsigned JisToShiftJis(unsigned j1, unsigned j2);

} // namespace telvane
