// The utility library's exceptions. Every container of this library throws CKerrovaException or
// its array subclass; a few paths throw a heap-allocated CKerrovaException by pointer (the catcher
// deletes it), and CTStrRange::CompareNoCase throws the plain int 22.
#pragma once
#include <cstdint>

// Error codes with fixed texts (the code is the index into the text table).
enum : int32_t {
    KV_ERR_UNKNOWN = 0,
    KV_ERR_NO_MEMORY = 1,     // a container could not grow
    KV_ERR_SUBSCRIPT = 2,     // index outside the used range, or an empty container
    KV_ERR_INVALID_PARAM = 3, // also: a narrow range read as wide, or the reverse
    KV_ERR_INCOMPATIBLE = 4,
    KV_ERR_INVALID_CALL = 5,
    KV_ERR_NOT_IMPLEMENTED = 6,
    KV_ERR_NOT_INITIALIZED = 7,
    KV_ERR_NOT_ALLOWED = 8, // change to an attached array or a list that forwards to another
    KV_ERR_NOT_FOUND = 9,
    KV_ERR_IO = 10,
};

class CKerrovaException
{
  public:
    static constexpr int kMessageSize = 128; // 127 characters and the terminator

    explicit CKerrovaException(int32_t code = KV_ERR_UNKNOWN);
    // An explicit message (cut to 127 characters); the code keeps its value.
    CKerrovaException(int32_t code, const char* message);
    virtual ~CKerrovaException() = default;

    // Text for codes of 11 and above; the base class has none. A subclass that overrides it calls
    // Build(code) from its own constructor, since the base constructor only sees the base version.
    virtual const char* GetCodeText(int32_t code) const;

    // The fixed text of codes 0 to 10, or nullptr.
    static const char* FixedText(int32_t code);

    int32_t code = 0;
    char message[kMessageSize] = {};

  protected:
    void Build(int32_t code);
};

class CTArrayException : public CKerrovaException
{
  public:
    explicit CTArrayException(int32_t code = KV_ERR_UNKNOWN) : CKerrovaException(code) {}
};

// The lexicon library's smaller exception: a code and an optional heap text, no fixed texts.
// Giving it a text sets the code to 0.
class CKerrovaLexException
{
  public:
    explicit CKerrovaLexException(int32_t code = KV_ERR_UNKNOWN) : code_(code) {}
    explicit CKerrovaLexException(const char* text) { SetText(text); }
    CKerrovaLexException(const CKerrovaLexException& other);
    CKerrovaLexException& operator=(const CKerrovaLexException& other);
    ~CKerrovaLexException();

    void SetText(const char* text);
    int32_t GetCode() const { return code_; }
    const char* GetText() const { return text_; } // nullptr when none was set

  private:
    int32_t code_ = 0;
    char* text_ = nullptr;
};
