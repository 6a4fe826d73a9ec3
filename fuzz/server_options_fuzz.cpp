// A caller's option text and request message, as UTF-8 from the bus: the option items, the request
// record built from them, and the document-format detection over the same text.
// Properties: the item reader always moves on and ends, every item it reads is in the map, the
// record's option text is the map's own formatting, and the detected format is one of the known
// names or the one the caller asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/engine/options.h"
#include "server/engine/request_reader.h"
#include "server/support/codepage_converter.h"
#include "server/support/text.h"

using namespace telvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024)
        return 0; // what the bus lets through for the options
    std::u16string text = MultiByteToWideString(reinterpret_cast<const char*>(data), size, kCpUtf8, false);

    OptionMap map = ParseOptionText(text);
    std::u16string key, value;
    size_t position = 0, items = 0;
    for (;;) {
        size_t before = position;
        if (!NextOption(text, key, value, position))
            break;
        if (position <= before && before != 0)
            std::abort();
        if (position > text.size() || !map.count(key))
            std::abort();
        if (++items > text.size())
            std::abort();
    }
    if (position != std::u16string::npos && position > text.size())
        std::abort();
    FormatOptionText(map);

    TranslationOptions request;
    request.ReadRequest(text);
    if (request.OptionText != FormatOptionText(request.Map))
        std::abort();
    request.GetNumberedValues(option::TechnicalDictionaryPrefix);
    request.GetNumberedValues(option::UserDictionaryPrefix);

    TranslationOptions options;
    options.SetText(text);
    std::string format = options.DetectDocumentFormat(text);
    std::u16string asked = options.GetValue(option::TranslationFormat, u"");
    static const char* const kKnown[] = {"text", "html", "rtf", "doc", "pdf", "xml"};
    bool known = false;
    for (const char* k : kKnown)
        known |= format == k;
    if (!known && asked.empty())
        std::abort();
    TranslationOptions::Equals(options, request);
    GetRequestElement(text, u"t:sourceLang");
    return 0;
}
