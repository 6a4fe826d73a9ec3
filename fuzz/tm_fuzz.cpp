// The memory post-pass over an engine output and an index file, and sentence building over the
// pieces a memory library answers. Layout: byte 0 options, bytes 1-2 the index file's length
// (little-endian), the index file, then the engine output in UTF-16LE.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "manager/tm/tm_passes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const bool wrap = data[0] & 1;
    const bool plainRun = data[0] & 2;
    size_t indexLength = data[1] | size_t(data[2]) << 8;
    data += 3;
    size -= 3;
    if (indexLength > size)
        indexLength = size;
    std::string index(reinterpret_cast<const char*>(data), indexLength);
    std::u16string text;
    for (size_t i = indexLength; i + 1 < size; i += 2)
        text.push_back(char16_t(data[i] | data[i + 1] << 8));

    std::u16string out;
    vyr::MergeTMOutput(
        text, wrap, [&](const std::u16string&) { return std::optional<std::string>(index); }, nullptr, out);

    // The same text cut into pieces: a unit below 4 starts a piece of that kind (2 plain, 3 no text).
    std::vector<std::u16string> texts(1);
    std::vector<int> kinds{2};
    for (char16_t u : text) {
        if (u < 4) {
            kinds.push_back(u);
            texts.emplace_back();
        } else {
            texts.back() += u;
        }
    }
    std::vector<TMSegment> segments;
    for (size_t k = 0; k < texts.size() && k < TM_SEGMENTS_MAX; ++k)
        segments.push_back(
            {kinds[k] == 3 ? 1 : kinds[k], 0, 0, kinds[k] == 3 ? TM_NO_TEXT : texts[k].c_str()});
    vyr::BuildTMSentence(segments.data(), static_cast<int>(segments.size()), plainRun);
    return 0;
}
