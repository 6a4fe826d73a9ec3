// What the text layer needs of the engine manager: the lexicon binding (words into the lexicon's
// normal form), the romaniser, and the engine encoding table. The engine manager installs its
// implementations once at start-up with SetTextServices; until then a converter simply leaves
// words as they are and knows no system encodings. Tests and tools may give a converter their own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kvtext
{

class TextLexicon
{
  public:
    virtual ~TextLexicon() = default;
    // Opens the newest lexicon of the language; false when there is none.
    virtual bool Open(int language) = 0;
    // Rewrites a narrow word (zero-terminated, never longer afterwards) in place; 0 when it did
    // nothing.
    virtual int Normalize(char* word) = 0;
    virtual void Close() = 0;
};

class TextRomanizer
{
  public:
    // A call romanises at most this many units of a word: a longer word is handed over in pieces.
    static constexpr size_t kWordUnits = 256;

    virtual ~TextRomanizer() = default;
    virtual bool IsLoaded() const = 0;
    // false when no scheme can serve the language; out (cap units) receives the romanised text.
    virtual bool RomanizeA(int language, const char* text, char* out, size_t cap) = 0;
    virtual bool RomanizeW(int language, const char16_t* text, char16_t* out, size_t cap) = 0;
};

// Romanises a word of any length with `call` (piece, romanised piece appended to out) -> bool, which
// takes at most TextRomanizer::kWordUnits units: a longer word goes in pieces, so all of it is
// written. False (out left partial) when a call fails.
template <class S, class Call> bool RomanizeInPieces(const S& word, S& out, Call call)
{
    if (word.size() <= TextRomanizer::kWordUnits)
        return call(word, out);
    for (size_t at = 0; at < word.size(); at += TextRomanizer::kWordUnits)
        if (!call(word.substr(at, TextRomanizer::kWordUnits), out))
            return false;
    return true;
}

struct TextServices {
    std::function<std::unique_ptr<TextLexicon>()> makeLexicon;
    std::function<std::unique_ptr<TextRomanizer>(int language)> makeRomanizer;
    // The engine charset of a language pair's system (its alternate encoding when asked), or "".
    std::function<std::string(uint32_t pairId, bool alternate)> systemEncoding;
};

void SetTextServices(TextServices services);
const TextServices& GetTextServices();

} // namespace kvtext
