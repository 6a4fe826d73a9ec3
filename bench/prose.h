// Shared text and ICU side of the segmentation and vocabulary-search benchmarks: generated English
// prose, and ICU cutting a text into sentences and words with a look-up per word.
#pragma once
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_set>

namespace kvbench
{

inline const char* const kWords[] = {
    "the",    "a",      "house",  "dog",     "man",  "woman", "child",   "book",   "water", "city",
    "day",    "he",     "she",    "it",      "they", "is",    "are",     "sees",   "reads", "runs",
    "has",    "drinks", "big",    "small",   "old",  "new",   "red",     "in",     "on",    "with",
    "garden", "river",  "slowly", "quietly", "and",  "but",   "because", "morning"};

// Prose from a fixed-seed generator: sentences of 5 to 24 words, commas, abbreviations, numbers,
// sentence ends with two blanks or a line end.
inline std::string make_prose(size_t bytes)
{
    std::string s;
    uint32_t x = 12345;
    auto next = [&](uint32_t n) {
        x = x * 1103515245u + 12345u;
        return (x >> 16) % n;
    };
    const size_t nwords = sizeof kWords / sizeof kWords[0];
    while (s.size() < bytes) {
        uint32_t len = 5 + next(20);
        for (uint32_t i = 0; i < len; ++i) {
            std::string w = kWords[next(nwords)];
            if (i == 0)
                w[0] = static_cast<char>(w[0] - 'a' + 'A');
            if (next(40) == 0)
                w = "U.S.A.";
            else if (next(30) == 0)
                w = std::to_string(next(2000));
            s += w;
            if (i + 1 < len)
                s += next(8) == 0 ? ", " : " ";
        }
        s += next(10) == 0 ? "?" : ".";
        s += next(6) == 0 ? "\n" : "  ";
    }
    return s;
}

// ICU's side: a pass reads the file and converts it to UTF-16, cuts it into sentences, each sentence
// into words, and looks each word up in a hash set of kWords.
struct IcuPeer {
    std::unique_ptr<icu::BreakIterator> sentences, words;
    std::unordered_set<std::u16string> dictionary;
    size_t found = 0;

    bool init()
    {
        UErrorCode err = U_ZERO_ERROR;
        sentences.reset(icu::BreakIterator::createSentenceInstance(icu::Locale::getUS(), err));
        words.reset(icu::BreakIterator::createWordInstance(icu::Locale::getUS(), err));
        for (const char* w : kWords) {
            icu::UnicodeString u = icu::UnicodeString::fromUTF8(w);
            dictionary.emplace(reinterpret_cast<const char16_t*>(u.getBuffer()), size_t(u.length()));
        }
        return U_SUCCESS(err);
    }
    size_t pass(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        icu::UnicodeString u = icu::UnicodeString::fromUTF8(ss.str());
        sentences->setText(u);
        size_t n = 0;
        std::u16string word;
        for (int32_t start = sentences->first(), end = sentences->next(); end != icu::BreakIterator::DONE;
             start = end, end = sentences->next()) {
            ++n;
            icu::UnicodeString sentence(u, start, end - start);
            words->setText(sentence);
            for (int32_t a = words->first(), b = words->next(); b != icu::BreakIterator::DONE;
                 a = b, b = words->next()) {
                if (words->getRuleStatus() == UBRK_WORD_NONE)
                    continue;
                word.assign(reinterpret_cast<const char16_t*>(sentence.getBuffer()) + a, size_t(b - a));
                if (!word.empty() && word[0] >= u'A' && word[0] <= u'Z')
                    word[0] = char16_t(word[0] - u'A' + u'a');
                found += dictionary.count(word);
            }
        }
        return n;
    }
};

} // namespace kvbench
