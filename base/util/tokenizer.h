// CTTokenizer: cuts a narrow or wide text into tokens at separator units, in place (or in its own
// copy). The separators that ended each token are kept on a stack of runs, so the tokenizer can
// step back and restore the text. Language rows give per-language separators, joiners, separator
// ranges and, for UTF-8 text (language 32768), multi-byte separators; NextWord joins tokens across
// joiners, apostrophes and abbreviation full stops.
//
// Tokens point into the text and stay valid until the next SetText or destruction. Without the
// copy flag the caller's text is changed in place (terminators written over separators).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/util/strfuncs.h"

// One row of the language table. A row whose separators pointer is kTokenizerAliasRow forwards to
// the language number held in aliasOf.
struct TokenizerLanguageRow {
    uint16_t language; // 0 closes the table
    const void* separators;
    const void* joiners;
    const unsigned char* multiSeparators; // {length, bytes...} entries, ended by length 0; or null
    const uint16_t* ranges;               // pairs {low, high}, ended by a pair of equal values; or null
    uint16_t aliasOf;
};
extern const void* const kTokenizerAliasRow;
extern const TokenizerLanguageRow TokenizerLanguageTable[];
extern const TokenizerLanguageRow TokenizerWideRow; // language 255, every wide text

class CTTokenizer
{
  public:
    static constexpr uint16_t kWideLanguage = 255;
    static constexpr uint16_t kUtf8Language = 32768;

    explicit CTTokenizer(bool wide = false);
    CTTokenizer(void* text, const void* separators, bool trim, bool copy, bool wide);
    ~CTTokenizer();
    CTTokenizer(const CTTokenizer&) = delete;
    CTTokenizer& operator=(const CTTokenizer&) = delete;

    void SetWide(bool wide);
    bool IsWide() const { return wide_; }

    // Starts over on a new text with a separator set; with copy the tokenizer works on its own copy
    // of the text (so a const text is fine), else in place in the caller's buffer.
    bool SetText(const void* text, const void* separators, bool trim = false, bool copy = false);
    // As SetText on a copy of the first `length` units (-1: up to the terminator).
    bool SetTextN(const void* text, const void* separators, long length, bool copy = true);
    void SetLanguage(int language);
    // Language mode: the row's separators, and a run of separators after a token is one separator.
    bool SetTextForLanguage(const void* text, bool copy, int language);
    int SetStripChar(int unit); // returns the previous escape unit

    // The next token, or nullptr at the end. separators null keeps the set in use (others replace
    // it, for this call only when temporary); skip lets the token run over that many separators;
    // strip 0 means the escape unit set with SetStripChar.
    char* NextToken(const void* separators = nullptr, int skip = 0, bool temporary = false, int strip = 0)
    {
        return static_cast<char*>(Next(separators, skip, temporary, strip));
    }
    char16_t* NextTokenW(const void* separators = nullptr, int skip = 0, bool temporary = false,
                         int strip = 0)
    {
        return static_cast<char16_t*>(Next(separators, skip, temporary, strip));
    }
    // A token that starts with '"' or '\'' runs to the matching closing mark (marks removed).
    char* NextQuotedToken(int* quoted = nullptr) { return static_cast<char*>(NextQuoted(quoted)); }
    char16_t* NextQuotedTokenW(int* quoted = nullptr) { return static_cast<char16_t*>(NextQuoted(quoted)); }
    // The next word of a text set with SetTextForLanguage. The buffers receive the separators before
    // and after the word (at most size units, terminator included; size -1 or a null buffer: none).
    void* NextWord(void* leading, int leadingSize, void* trailing, int trailingSize, bool noJoin = false,
                   const void** position = nullptr);

    void StepBack();
    void SetPosition(const void* p);
    void MoveBack(int units);
    bool SeekTo(const void* p);

    // The separator stack. Lengths are in bytes. PopItem and PeekTop copy the top run into buffer
    // (size bytes): PopItem returns the run's length, or the negative shortfall without popping
    // when buffer is too small; PeekTop returns the length, or its negative when it had to cut the
    // run to size - 1 bytes and a terminator. A run holds at most 65534 bytes; the rest of a longer
    // one is left off.
    void PushItem(const void* bytes, int length);
    void AppendToTop(const void* bytes, int length);
    int PopItem(void* buffer, int size);
    int PeekTop(void* buffer, int size);
    unsigned GetItemCount() const { return itemCount_; }

    const void* GetPosition() const { return position_; }
    const void* GetTextStart() const { return textStart_; }
    int GetLastSeparator() const { return lastSeparator_; }
    uint16_t GetLanguageRow() const { return languageRow_; }
    bool IsLanguageMode() const { return languageMode_; }

  private:
    // resumeAt (inside the text, after position) starts the separator search there instead of at
    // position: the token still starts at position, running over the separators before resumeAt.
    void* Next(const void* separators, int skip, bool temporary, int strip, char* resumeAt = nullptr);
    void* NextQuoted(int* quoted);
    void InstallSeparators(const void* separators);
    // Index of the next separator from p and its length in units, or -1.
    long FindSeparator(const char* p, int* sepUnits) const;
    bool IsSeparatorAt(const char* p, int* sepUnits) const;
    bool InRange(int unit) const;
    void Reserve(size_t bytes);
    void ResetStack();

    bool wide_ = false;
    const CTTraits* traits_;
    unsigned stackCapacity_ = 0;
    unsigned char* stackStorage_ = nullptr;
    unsigned stackUsed_ = 0; // bytes in use; the top run ends here
    unsigned itemCapacity_ = 0;
    uint16_t* itemLengths_ = nullptr;
    unsigned itemCount_ = 0;
    char* textCopy_ = nullptr;
    size_t textCopyCapacity_ = 0; // units
    char* position_ = nullptr;
    char* separators_ = nullptr; // own copy of the set in use
    bool trimTokens_ = false;
    char* textStart_ = nullptr;
    char* textEnd_ = nullptr; // the terminator of the text as set
    const void* languageSeparators_ = nullptr;
    const void* languageJoiners_ = nullptr;
    const unsigned char* multiSeparators_ = nullptr;
    const uint16_t* separatorRanges_ = nullptr;
    uint16_t languageRow_ = 0;
    int stripChar_ = 0;
    uint32_t consumedOffset_ = 0;
    int lastSeparator_ = 0;
    unsigned char multiSeparatorText_[16] = {};
    bool languageMode_ = false;

    // What each token read changed in the text, so StepBack can undo it.
    struct TokenRecord {
        size_t start; // byte offset where the token began (before trimming)
        size_t sepAt; // byte offset of its separator run
        bool pushed;  // a separator run went onto the stack
        size_t cutAt; // byte offset of a terminator written by trimming, or SIZE_MAX
        int cutUnit;  // the unit it replaced
    };
    std::vector<TokenRecord> records_;
};
