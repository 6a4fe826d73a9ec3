// A translation server's reply as it arrives, in UTF-8 pieces: the reader takes the translation out
// of every longer prefix, and the sentence, correspondence and alternatives records read the whole.
// Properties: the reader's position stays inside what has arrived (a call that takes no sentence
// after one was met starts over at 0), and the scramble undoes itself on any text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/engine/reply.h"
#include "server/support/codepage_converter.h"
#include "server/support/text.h"

using namespace telvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16 * 1024)
        return 0;
    std::u16string reply = MultiByteToWideString(reinterpret_cast<const char*>(data), size, kCpUtf8, false);

    for (bool normalize : {false, true}) {
        int32_t position = 0;
        bool found = false;
        int scramble = -1;
        std::u16string errors;
        // Three arrivals: a third, two thirds, the whole.
        for (size_t part = 1; part <= 3; ++part) {
            std::u16string_view seen = std::u16string_view(reply).substr(0, reply.size() * part / 3);
            ExtractReplyTranslation(seen, position, found, &errors, normalize, scramble);
            if (position < 0 || size_t(position) > seen.size())
                std::abort();
            if (scramble < -1 || scramble > 1)
                std::abort();
        }
    }

    SentenceRecord sentence;
    sentence.ReadXml(reply);
    AlternativesInfo alternatives;
    alternatives.ReadXml(reply);
    alternatives.WriteXml();
    WordCorrespondence correspondence;
    correspondence.ReadXml(reply);
    correspondence.WriteXml();
    TextSpan::ParseWord(reply).FormatWord();

    std::u16string scrambled = reply;
    ScrambleText(scrambled);
    UnscrambleText(scrambled);
    if (scrambled != reply)
        std::abort();
    std::u16string unscrambled = reply;
    UnscrambleText(unscrambled);
    return 0;
}
