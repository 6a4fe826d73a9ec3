// Arbitrary bytes through the lenient UTF-8 decoder, the table code pages, the XML unescaper and the
// Japanese mapper.
// Properties: decoding stays within its output, the own single-byte tables encode back what they
// decoded, escaping then unescaping gives the text back, and unescaping never lengthens a text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/support/codepage_converter.h"
#include "server/support/japanese.h"
#include "server/support/text.h"
#include "server/support/xml.h"

using namespace telvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);

    // A small output buffer exercises the stop-when-full paths; the guard unit must survive.
    char16_t small[9];
    small[8] = 0xBEEF;
    size_t units = 8;
    DecodeUtf8(bytes, size, small, units);
    if (units > 8 || small[8] != 0xBEEF)
        std::abort();

    std::u16string text = MultiByteToWideString(bytes, size, kCpUtf8, false);
    std::string utf8 = WideToNarrow(text, kCpUtf8);
    if (NarrowToWide(utf8, kCpUtf8) != text)
        std::abort(); // our own encoding decodes back

    // The own single-byte tables are one-to-one, so bytes decoded by table encode back unchanged.
    for (int cp : {1252, kCpMacRoman, 437, 850}) {
        CodePageConverter converter(false, cp);
        std::u16string wide(size, u'\0');
        size_t got = size;
        converter.Decode(bytes, size, wide.data(), got);
        std::string back(size, '\0');
        size_t written = size;
        converter.Encode(wide.data(), got, back.data(), written);
        if (got != size || written != size || back != std::string(bytes, size))
            std::abort();
    }

    std::u16string unescaped = XmlUnescape(text, nullptr);
    if (unescaped.size() > text.size())
        std::abort();
    for (bool nonAscii : {false, true})
        if (XmlUnescape(XmlEscape(text, nonAscii, nullptr, true), nullptr) != text)
            std::abort();

    CharsetMapper2SJIS mapper;
    mapper.Put(bytes, size / 2);
    mapper.Put(bytes + size / 2, size - size / 2);
    mapper.EndOfInput();
    std::string sjis(2 * size + 1, '\0');
    size_t got = mapper.Get(sjis.data(), sjis.size());
    if (got > 2 * size || !mapper.IsFinished())
        std::abort();
    EucJpToWide(bytes, size);
    DetectJapaneseCodePage(bytes, size);
    return 0;
}
