// A file of any bytes through the engine coding (into and out of it, plain and as RTF), the
// block-wise charset conversion between the charsets systems name, and the encoding guess.
// Layout: byte 0 the coding and the export's switches, byte 1 the charsets and the block size,
// then the file.
// Properties: the conversions answer one of their result codes, the Pashto page converters stay
// inside their room, a block conversion consumes no more than it was given and ends however the
// blocks fall, and the guess names an encoding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_dir.h"
#include "manager/api/convert.h"
#include "manager/api/guess.h"
#include "manager/text/enginecoding.h"

using namespace kvtext;

namespace
{

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

void Write(const std::string& path, const char* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    Check(f != nullptr);
    Check(std::fwrite(data, 1, size, f) == size);
    std::fclose(f);
}

const char* const kCodes[] = {"ae", "ea", "ue", "eu", "ye", "", "a", "u"};
const char* const kCharsets[] = {"utf-8",    "unicode",     "WINDOWS-1256", "UTF-16LE",
                                 "UCS-2-LE", "ISO-2022-JP", "WINDOWS-1252", "bogus"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 64 * 1024)
        return 0;
    static const std::string dir = fuzz_dir();
    const uint8_t switches = data[0], choice = data[1];
    const char* bytes = reinterpret_cast<const char*>(data + 2);
    const size_t n = size - 2;
    const std::string in = dir + "/in", out = dir + "/out";
    Write(in, bytes, n);

    const char* code = kCodes[switches & 7];
    int rc = ConvertFileEncoding(in.c_str(), out.c_str(), code);
    Check(rc == kCodingOk || rc == kCodingSourceFailed || rc == kCodingTargetFailed);
    EngineCodingSystem system;
    system.letters = code;
    system.targetDir = switches >> 7;
    system.targetFont.pitchAndFamily = uint8_t(choice);
    system.targetFont.charset = uint8_t(switches);
    system.targetFont.faceName = std::string(bytes, std::min<size_t>(n, 12));
    system.targetFont.heightTwips = long(choice) * 20;
    rc = ExportFileAsRtf(in.c_str(), out.c_str(), (switches >> 3) & 1, system, (switches >> 4) & 7 ? 1025 : 9,
                         (switches >> 4) & 7);
    Check(rc == kCodingOk || rc == kCodingSourceFailed || rc == kCodingTargetFailed);

    std::string mapped(n + 1, '\0'), back(n + 1, '\0');
    std::string text(bytes, n);
    MapStringThroughTable(text.c_str(), mapped.data(), mapped.size(), code);
    MapStringThroughTableReverse(mapped.c_str(), back.data(), back.size(), code);
    // The Pashto page: a guard unit after the room must survive.
    std::string room(n / 2 + 1, '\x5A');
    size_t made = EncodePashtoPage(bytes, n / 2, room.data(), n / 2);
    Check(made <= n / 2 && room[n / 2] == '\x5A');
    std::u16string wide(n + 1, u'\x5A5A');
    made = DecodePashtoPage(bytes, n, wide.data(), n);
    Check(made <= n && wide[n] == u'\x5A5A');

    vyr::BlockConverter conv;
    if (conv.Open(kCharsets[choice & 7], kCharsets[(choice >> 3) & 7], switches & 1)) {
        const size_t block = 1 + (choice >> 6) * 3 + (switches >> 1 & 3);
        std::string converted, carried;
        for (size_t at = 0; at < n;) {
            std::string piece = carried + std::string(bytes + at, std::min(block, n - at));
            at += std::min(block, n - at);
            size_t used = conv.Convert(piece.data(), piece.size(), converted);
            Check(used <= piece.size());
            carried = piece.substr(used);
            Check(carried.size() < 64); // only a cut character is carried
        }
        conv.Finish(converted);
    }

    std::string charset;
    vyr::GuessFileEncoding(in, switches & 2 ? 32 : 0, charset);
    Check(!charset.empty());
    std::remove(in.c_str());
    std::remove(out.c_str());
    return 0;
}
