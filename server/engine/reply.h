// Reply messages of a translation server that answers in XML-like text: sentence spans, word
// correspondences, alternatives, the reader that takes the translation out of a reply as it
// arrives, and the reversible scramble a reply's translations may carry.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace telvane
{

struct TextSpan {
    int32_t OrigStartWS = 0, Start = 0, Length = 0, OrigEndWS = 0;
    std::u16string WriteSentence() const;                // the "Sentence" element
    std::u16string FormatWord() const;                   // "%d %d %d %d"
    static TextSpan ParseWord(std::u16string_view text); // missing numbers are 0
};

struct SharedWord {
    std::u16string D, P;
};

struct WordCorrespondence {
    std::vector<SharedWord> Shared;
    std::vector<TextSpan> SourceWords;
    std::vector<TextSpan> TranslationWords;
    // "" when there is no shared entry, whatever the word lists hold.
    std::u16string WriteXml() const;
    void ReadXml(std::u16string_view text);
};

struct SentenceRecord {
    TextSpan SourceSpan;
    int32_t TranslationLeadingSpace = 0;
    int32_t TranslationStart = 0;
    int32_t TranslationLength = 0;
    int32_t TranslationTrailingSpace = 0;
    WordCorrespondence Correspondence;
    std::u16string IntermediateTranslation;
    void ReadXml(std::u16string_view text);
};

struct AlternativesInfo {
    std::u16string SourceText;
    std::u16string Translation;
    WordCorrespondence Correspondence;
    int32_t Index = 0;
    std::u16string IntermediateTranslation;
    std::u16string WriteXml() const;
    void ReadXml(std::u16string_view text);
};

// The translation in `reply` from `position` on (a UTF-16 index, moved on). `found` tells whether a
// "Sentence" element has been met; `scrambleState` is -1 unknown, 0 plain, 1 scrambled; `errors`
// (may be null) receives a sentence's "Errors" text or the message for a server problem.
std::u16string ExtractReplyTranslation(std::u16string_view reply, int32_t& position, bool& found,
                                       std::u16string* errors, bool normalizeLineEnds, int& scrambleState);

// The scramble adds one unit; UnscrambleText(ScrambleText(t)) == t.
void ScrambleText(std::u16string& text);
void UnscrambleText(std::u16string& text);

// "Problem with translation server named '<name>'" in the current UI language.
std::u16string ServerProblemMessage(std::u16string_view serverName);

} // namespace telvane
