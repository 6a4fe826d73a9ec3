// Conversion throughput of the server's own converter against iconv on the same text, in four
// directions and on two texts: mostly ASCII (as English input is) and dense in accented letters
// (every word has some), so that an ASCII fast path cannot carry the figure alone. Both sides
// return a fresh output buffer per conversion, as the server's callers need, and run alternately
// after one warming pass each (paired.h): "ours/peer" above 1 means ours is faster.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <string>

#include "bench/paired.h"
#include "server/support/text.h"

namespace
{

std::string Repeat(const std::string& line)
{
    std::string text;
    while (text.size() < 64 * 1024)
        text += line;
    return text;
}

// About 64 KiB each.
const std::string& Utf8Text(bool accented)
{
    static const std::string ascii =
        Repeat("Caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
               "e costs 5 \xE2\x82\xAC at the na\xC3\xAF"
               "ve "
               "place; translation engines read sentences like this one all day long.\r\n");
    static const std::string dense =
        Repeat("\xC3\x80 l'\xC3\xA9t\xC3\xA9, \xC3\xA7\xC3\xA0 et l\xC3\xA0, les \xC3\xA9l\xC3\xA8ves "
               "fran\xC3\xA7\xC3\xA1is m\xC3\xAAl\xC3\xA9s \xC3\xA0 l'\xC5\x93uvre "
               "s\xC3\xBBr\xC3\xA8ment na\xC3\xAF"
               "fs, d\xC3\xA9j\xC3\xA0 \xC3\xA0 "
               "No\xC3\xABl \xE2\x80\x94 \xC3\xBC\xC3\xB6\xC3\xA4\xC3\x9F \xC3\xB1\xC3\xA3\xC3\xB5.\r\n");
    return accented ? dense : ascii;
}
const std::u16string& WideText(bool accented)
{
    static const std::u16string ascii = telvane::NarrowToWide(Utf8Text(false), 65001);
    static const std::u16string dense = telvane::NarrowToWide(Utf8Text(true), 65001);
    return accented ? dense : ascii;
}
const std::string& Cp1252Text(bool accented)
{
    static const std::string ascii = telvane::WideToNarrow(WideText(false), 1252);
    static const std::string dense = telvane::WideToNarrow(WideText(true), 1252);
    return accented ? dense : ascii;
}

// One iconv conversion into a fresh buffer of `room` bytes, trimmed to what was written.
std::string IconvOnce(iconv_t cd, const char* in, size_t inSize, size_t room)
{
    std::string out(room, '\0');
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in);
    size_t srcLeft = inSize, dstLeft = out.size();
    char* dst = out.data();
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.resize(out.size() - dstLeft);
    return out;
}

enum Direction { Utf8ToUtf16, Cp1252ToUtf16, Utf16ToCp1252, Utf16ToUtf8 };

void BM_OwnVsIconv(benchmark::State& state, Direction d, bool accented)
{
    static const char* const kFrom[] = {"UTF-8", "WINDOWS-1252", "UTF-16LE", "UTF-16LE"};
    static const char* const kTo[] = {"UTF-16LE", "UTF-16LE", "WINDOWS-1252", "UTF-8"};
    iconv_t cd = iconv_open(kTo[d], kFrom[d]);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    const std::string& narrow = d == Utf8ToUtf16 ? Utf8Text(accented) : Cp1252Text(accented);
    const std::u16string& wide = WideText(accented);
    const char* in = d <= Cp1252ToUtf16 ? narrow.data() : reinterpret_cast<const char*>(wide.data());
    size_t inSize = d <= Cp1252ToUtf16 ? narrow.size() : wide.size() * 2;
    size_t room = d <= Cp1252ToUtf16   ? narrow.size() * 2 + 16
                  : d == Utf16ToCp1252 ? wide.size() + 16
                                       : wide.size() * 4 + 16;
    auto ours = kvbench::TimedInThread([&] {
        if (d <= Cp1252ToUtf16)
            benchmark::DoNotOptimize(telvane::NarrowToWide(narrow, d == Utf8ToUtf16 ? 65001 : 1252));
        else
            benchmark::DoNotOptimize(telvane::WideToNarrow(wide, d == Utf16ToUtf8 ? 65001 : 1252));
    });
    auto peer = kvbench::TimedInThread([&] { benchmark::DoNotOptimize(IconvOnce(cd, in, inSize, room)); });
    kvbench::RunPaired(state, ours, peer, double(inSize));
    iconv_close(cd);
}

} // namespace

#define KV_PAIR(name, d)                                                                                     \
    BENCHMARK_CAPTURE(BM_OwnVsIconv, name##_MostlyAscii, d, false) KV_PAIRED;                                \
    BENCHMARK_CAPTURE(BM_OwnVsIconv, name##_Accented, d, true) KV_PAIRED
KV_PAIR(Utf8ToUtf16, Utf8ToUtf16);
KV_PAIR(Cp1252ToUtf16, Cp1252ToUtf16);
KV_PAIR(Utf16ToCp1252, Utf16ToCp1252);
KV_PAIR(Utf16ToUtf8, Utf16ToUtf8);

KV_BENCHMARK_MAIN()
