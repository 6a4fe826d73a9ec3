// The guessing front: names the charset and the language of a file for the engine manager. It
// asks the identifier through one process-wide guesser, recognises UTF-8 itself and falls back to
// a byte-order-mark and byte-pattern test when the identifier gives no answer.
//
// Guesser states: empty (state 0) -> Open -> ready (0x1) or failed (0x2 provider, 0x4 detector);
// Close returns it to empty. The process-wide guesser is opened by the first guess and re-made
// when a later guess names other allowed languages; it is used only under its lock.
#pragma once
#include "manager/langid/langid.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace langid
{

class LangIdGuesser
{
  public:
    enum : int { kReady = 0x1, kProviderFailed = 0x2, kDetectorFailed = 0x4 };

    LangIdGuesser();
    ~LangIdGuesser();
    LangIdGuesser(const LangIdGuesser&) = delete;
    LangIdGuesser& operator=(const LangIdGuesser&) = delete;

    // ids: Windows language identifiers (a sub-language byte is ignored), or null for all.
    int Open(const char* modelPath, const int* ids, int count); // 0 or 1
    int Init(const int* ids, int count);
    void Close();
    int Detect(const uint8_t* text, size_t length, const char* charsetName); // 0 or 1
    int GetLanguage(); // identifier code, -1 when nothing was found
    int DetectLanguage(const uint8_t* text, size_t length, const char* charsetName);
    int GetCharset(); // family, charset, 34 for UTF-8; -1 when none
    static int WindowsLanguageId(int code);
    static const char* CharsetName(int code, int key);

    char modelPath[260] = {};
    uint8_t allowedCodes[39] = {};
    int state = 0;
    LangIdFile* provider = nullptr;
    LangIdDetector* detector = nullptr;
    LangIdCandidate results[38] = {};
    uint8_t utf8 = 0;

  private:
    std::u16string units_; // the last UTF-8 sample as UTF-16, kept for its buffer
};

// The UTF-8 test of the front: the sample must hold multi-byte characters and decode with at most
// one bad sequence to four of them (a sequence cut by the sample's end is allowed), with 4-byte
// sequences as surrogate pairs. Returns the UTF-16 units (one U+FFFD for each bad sequence), empty
// when the text is not taken as UTF-8.
std::u16string Utf8SampleToUnits(const uint8_t* text, size_t length);
// The same into a buffer the caller keeps; false (and units empty) when the text is not UTF-8.
// badCount, when given, learns how many bad sequences the sample held.
bool Utf8SampleToUnits(const uint8_t* text, size_t length, std::u16string& units, size_t* badCount = nullptr);

// 1 when the bytes read as alphabetic UTF-16 in little-endian order, 2 in big-endian, 0 otherwise.
int Utf16ByteOrder(const uint8_t* text, size_t length);

// 1 when the bytes read as UTF-32 of the first plane in little-endian order, 2 in big-endian, 0
// otherwise.
int Utf32ByteOrder(const uint8_t* text, size_t length);

// True when more than one byte in twenty is a control character no text holds.
bool LooksBinary(const uint8_t* text, size_t length);

// "WINDOWS-%s" for an MS-DOS charset name whose number has a Windows counterpart; "" otherwise.
std::string WindowsNameForDosCharset(const char* name);

// Removes every "$$...$$" span (with the run of '.', CR, LF and tab after it) from data[from, n);
// an unclosed span stays for the next call. Returns the new length; *from is where to go on.
size_t StripMarkupSpans(uint8_t* data, size_t n, size_t* from);

// The language of a file (a Windows primary language identifier) with its charset name written to
// out, or 0 with the fallback test's name written. The model is installFolder + "/tools/qolt.dat".
uint16_t GuessFileEncoding(const std::string& installFolder, const char* path, char* out, size_t outSize,
                           int hint);
uint16_t GuessFromOpenFile(const std::string& installFolder, int fd, char* out, size_t outSize, int hint);

// Forgets the process-wide guesser and its once-only state (library unload; tests).
void ResetGlobalLangIdGuesser();

} // namespace langid
