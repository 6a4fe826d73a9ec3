// The dictionary-maintenance request reader over arbitrary bytes, with and without a fallback
// charset: it answers one of its result codes and never reads outside the bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "manager/dm/dmu_api.h"

using namespace vyr::dm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const char* fallback : {"", "utf-8"}) {
        DmuRequest request;
        request.encoding = fallback;
        DmuSources sources;
        DmuTranslations translations;
        int rc = ParseDmuRequestBytes(bytes, request, sources, translations);
        if (rc != 0 && rc != kDmNoCharset && rc != kDmDeclarationTooLong && rc != kDmBadMarkup)
            std::abort();
        if (request.operation < kDmuNone || request.operation > kDmuEnum)
            std::abort();
        for (auto& [text, entry] : sources)
            for (auto& t : entry.translations)
                if (t.pos < 0 || t.pos > 3 || !translations.count(t.text))
                    std::abort();
    }
    return 0;
}
