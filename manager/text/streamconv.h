// CTStreamConverter: converts a text stream between two charsets block by block while it is
// written to, or read from, a C stream, and prepares the text on the way. Writing (towards the
// engine): Arabic diacritics and tatweel dropped, sentences cut, a decimal point turned into "$",
// Arabic and Farsi words brought into the lexicon's normal form. Reading (towards the reader):
// words romanised as "(...)". Spans between "$$" marks pass through unchanged.
//
// Lifecycle: construct, set pairId, flags and file, Open (or let EditStreamCallback open it), then
// Convert each block, offering again the bytes not consumed (the last of them with ConvLastBlock
// set). Writing ends with Convert(null, 0); reading goes on until a call produces 0 bytes. What
// the target cannot hold, or the source's bytes do not spell, becomes '?' or U+FFFD (Replaced()). The carry,
// the sentence buffer's kept text, the lexicon and the romaniser live between calls.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <iconv.h>

#include "manager/text/sentencebuffer.h"
#include "manager/text/textservices.h"
#include "manager/text/unconvertible.h"

namespace kvtext
{

class CTStreamConverter
{
  public:
    enum : uint32_t {
        ConvWrite = 0x1,
        ConvRead = 0x2,
        ConvSentences = 0x100,
        ConvDecimalDollar = 0x200,
        ConvNormalize = 0x400,
        ConvLazyOpen = 0x1000,
        ConvRomanize = 0x2000,
        // Reading: a word of Arabic script left in a Latin-script translation (a name or word the
        // dictionary lacks) is written romanised in its place, capitalised as a name; so is an Urdu
        // line the pair could not translate, while a line in another language stays as it is.
        ConvRomanizeInPlace = 0x4000,
        // Write direction: the block given is the input's last, so bytes that no more input can
        // complete into a character are replaced, not left unconsumed.
        ConvLastBlock = 0x8000,
        ConvStarted = 0x80000000u,
    };

    CTStreamConverter();
    ~CTStreamConverter();
    CTStreamConverter(const CTStreamConverter&) = delete;
    CTStreamConverter& operator=(const CTStreamConverter&) = delete;

    bool Open(const char* targetCharset, const char* sourceCharset);
    // Write direction: block and its bytes, *done the bytes consumed; (null, 0) is the final call.
    // Read direction: the caller's buffer and its capacity, *done the bytes produced (0: the end).
    int Convert(void* block, long count, long* done);
    // The rich-edit stream callback; cookie is the converter.
    static int EditStreamCallback(uintptr_t cookie, unsigned char* buffer, long count, long* done);

    uint32_t pairId = 0xFFFFFFFFu; // byte 2: the source language
    FILE* file = nullptr;
    uint32_t flags = 0;
    // The engine manager's services unless a caller sets its own.
    const TextServices* services = nullptr;

    // What could not be converted and was replaced ('?' or U+FFFD), counted since Open.
    const Unconvertible& Replaced() const { return unconvertible_; }

    bool IsWide() const { return wide_; }
    const char* CharsetName() const { return charsetName_; }

  private:
    int SourceLanguage() const { return pairId == 0xFFFFFFFFu ? -1 : int((pairId >> 16) & 0xFF); }
    const TextServices& Services() const { return services ? *services : GetTextServices(); }
    void WriteBlock(const unsigned char* block, long n, long* done);
    void ReadBlock(unsigned char* buffer, long n, long* done);
    void Process(std::string& text, size_t len, bool final);
    void ProcessPiece(const char* piece, size_t bytes, std::string* rest, bool* holdBack);
    void LexiconPass(const char* piece, size_t bytes, std::string* rest, bool* holdBack);
    void Emit(const char* bytes, size_t n)
    {
        if (file && n)
            std::fwrite(bytes, 1, n, file);
    }
    void FlushOut();
    void Romanize(std::string& text);
    size_t SpellUrdu(const char* in, size_t inLeft, bool final, std::string& out);

    char charsetName_[64] = {};
    iconv_t handle_ = (iconv_t)-1;
    // Characters the target page lacks but has a stand-in for: decoded one at a time, fitted,
    // encoded again (both -1 when the target page has no stand-ins).
    iconv_t fitDecode_ = (iconv_t)-1, fitEncode_ = (iconv_t)-1;
    unsigned fitPage_ = 0;
    // What becomes of characters the target lacks and bytes that are no text of the source.
    Unconvertible unconvertible_;
    void CloseHandles();
    // Urdu on its way to the engine takes the dictionary's spelling (urdu_spelling.h), on UTF-8 text
    // (toUtf8_ decodes another source first); the unfinished last line waits in spellingHeld_.
    bool urduSpelling_ = false;
    iconv_t toUtf8_ = (iconv_t)-1;
    Unconvertible spellingDecode_; // what of another source is no text of it becomes U+FFFD
    std::string spellingHeld_;
    bool wide_ = false;
    CTSentenceBuffer sentences_;
    std::unique_ptr<TextLexicon> lexicon_;
    bool lexiconTried_ = false;
    std::unique_ptr<TextRomanizer> romanizer_;
    bool romanizeInPlace_ = false;
    std::string data_;       // converted text of a block
    std::string carry_;      // text held back from one call for the next
    std::string pendingOut_; // read direction: produced bytes the caller's buffer could not take
    bool inputEnded_ = false;
};

} // namespace kvtext
