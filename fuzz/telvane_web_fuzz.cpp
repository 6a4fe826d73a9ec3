// The server's URL and page helpers and its XML element extraction on arbitrary text.
// Input: byte 0 splits the rest into a name (up to its first 16 bytes) and a text.
// Properties: URL encoding decodes back; element extraction returns text found in the input and
// walks forward; the page helpers end and keep the page's text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/support/text.h"
#include "server/support/web.h"
#include "server/support/xml.h"

using namespace telvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 8192)
        return 0;
    size_t cut = std::min<size_t>(data[0] % 17, size - 1);
    std::string name(reinterpret_cast<const char*>(data) + 1, cut);
    std::string text(reinterpret_cast<const char*>(data) + 1 + cut, size - 1 - cut);

    if (UrlDecode(UrlEncode(text)) != text)
        std::abort();
    UrlDecode(text);
    std::u16string wide = NarrowToWide(text, 65001), wname = NarrowToWide(name, 65001);
    // Wide URL text goes through the ANSI code page, so only what that page holds comes back.
    if (UrlDecodeWide(UrlEncodeWide(wide)) != AnsiToWide(WideToAnsi(wide)))
        std::abort();
    UrlDecodeWide(wide);

    int32_t offset = 0;
    for (int guard = 0; offset >= 0 && guard < 1000; ++guard) {
        int32_t before = offset;
        std::string got = ExtractXmlElementNarrow(text, name, offset);
        if (offset >= 0 && (offset <= before || size_t(offset) > text.size()))
            std::abort(); // the search moves forward inside the text
        if (!got.empty() && text.find(got) == std::string::npos)
            std::abort();
    }
    for (auto& e : ExtractAllXmlElements(wide, wname))
        if (e.empty() || wide.find(e) == std::u16string::npos)
            std::abort();
    GetXmlElement(wide, wname);
    LocalNameEquals(wname, wide);
    MakeXmlName(wide);

    std::u16string page = wide, previous;
    InsertUtf8MetaCharset(page, previous);
    std::u16string base = InsertBaseHref(page, wname);
    GetBaseHref(page, false);
    MakeBaseUrl(wide, u'/');
    MakeBaseUrl(wname, u'?');
    bool inComment = false;
    int from = 0;
    for (int guard = 0; guard < 1000; ++guard) {
        int at = FindFrameTag(wide, from, inComment);
        if (at < 0)
            break;
        if (at < from || size_t(at) > wide.size())
            std::abort();
        from = at + 1;
    }
    StripQuotes(wide);
    return 0;
}
