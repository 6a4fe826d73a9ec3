// Characters the engine's code page cannot hold go round the engine: they are lifted out of the
// text before it is converted for the engine, with where they stood, and put back into the
// translation at the same place (as written, or as one '?' each where the reader's charset cannot
// hold them either). Converted, they would be bytes that the engine reads as other letters.
// Letters and marks of Arabic script the page holds a stand-in for stay, and so does a madda after
// alef: the road's spellings serve them. Others (an honorific such as ﷺ or ؓ, a presentation form,
// a Sindhi letter) go round the engine too.
//
// A run is the characters the page lacks, with the letters of other scripts and the combining
// marks joined to them in their word ("ñandú" goes whole, not as "and"; an Arabic-script letter
// takes the letters of its word), and further such runs
// after blanks ("ये किताब है।"). Its place is its line and, within the line, the sentence it
// follows: the start of the line, after the Nth sentence end, or the end of the line. A run inside
// a sentence comes after that sentence, since the sentence is translated without it.
#pragma once
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace kvtext
{

class CarriedText
{
  public:
    CarriedText();
    ~CarriedText();
    CarriedText(const CarriedText&) = delete;
    CarriedText& operator=(const CarriedText&) = delete;

    // Lifts out of `bytes` (text in `charset`) what `engineCharset` cannot hold, and the blank that
    // set it apart; `bytes` stays as it is when there is nothing to lift. False when the two
    // charsets cannot be converted (nothing lifted).
    bool Lift(std::string& bytes, const char* charset, const char* engineCharset);
    // Puts the runs back into `bytes`, the translation in `charset`, line by line.
    void PutBack(std::string& bytes, const char* charset);
    bool Empty() const { return stored_ == 0; }
    // Units of the text that were no character of its charset: each went round the engine as one
    // U+FFFD, so that the text after it reads as without it.
    size_t Invalid() const { return invalid_; }

    // The same a piece of the text at a time, for a file: what is held is a line (at most a piece
    // of a long one) and, beyond a few thousand, the runs wait in an unnamed file in `folder` (""
    // keeps them in memory). False as Lift; LiftPiece then passes the bytes through.
    bool BeginLift(const char* charset, const char* engineCharset, const std::string& folder = "");
    // Appends to `out` the text lifted out of what came so far; `atEnd`: nothing more follows.
    void LiftPiece(const char* data, size_t n, bool atEnd, std::string& out);
    void BeginPutBack(const char* charset);
    void PutBackPiece(const char* data, size_t n, bool atEnd, std::string& out);

    enum class Place { LineStart, AfterSentence, LineEnd };
    struct Run {
        size_t line = 0;
        Place place = Place::LineEnd;
        size_t sentence = 0; // AfterSentence: after the line's sentence end number `sentence` (1-based)
        bool blankBefore = false, blankAfter = false;
        std::u32string text;
        // A currency sign's amount (its digits as the translation writes them) and whether the sign
        // stood before it: the sign goes back beside that amount where the translation has it.
        std::u32string amount;
        bool signFirst = false;
    };

  private:
    struct Lifting;
    struct PuttingBack;
    void Store(Run&& run);
    bool NextRun(Run& run);

    std::vector<Run> runs_;
    FILE* spill_ = nullptr; // the runs before runs_, in order
    std::string folder_;
    size_t stored_ = 0, invalid_ = 0;
    size_t held_ = 0; // the bytes runs_ holds
    size_t read_ = 0; // putting back: the next of runs_ once the spill file is read
    std::unique_ptr<Lifting> lifting_;
    std::unique_ptr<PuttingBack> putting_;
};

} // namespace kvtext
