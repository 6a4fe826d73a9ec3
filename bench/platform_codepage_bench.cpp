// Throughput of the code-page layer: table pages (1256), iconv pages (932) and UTF-8, with raw
// iconv as the yardstick.
#include "platform/codepage.h"

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>

namespace
{

// Appends whole copies of unit until the size reaches bytes, so the result can overrun by up to
// one unit less a byte: a 10-byte unit asked for 25 bytes gives 30.
std::string repeat(std::string_view unit, size_t bytes)
{
    std::string s;
    while (s.size() < bytes)
        s.append(unit);
    return s;
}

// Built once at static initialisation, before any benchmark runs, so making the texts is never
// timed; each holds at least 64 KiB.
const std::string kArabic = repeat("\xC7\xE1\xD3\xE1\xC7\xE3 \xDA\xE1\xED\xDF\xE3. ", 64 * 1024);
const std::string kJapanese = repeat("\x93\xFA\x96\x7B\x8C\xEA\x83\x65\x83\x4C\x83\x58\x83\x67 ", 64 * 1024);
const std::string kUtf8 = repeat("a\xC3\xA9\xE2\x82\xAC \xD8\xA7\xD9\x84 ", 64 * 1024);

void BM_Decode(benchmark::State& state, unsigned cp, const std::string* text)
{
    std::u16string out;
    for (auto _ : state) {
        plat::to_utf16(cp, *text, out);
        benchmark::DoNotOptimize(out.data());
    }
    // The byte rate counts the narrow input, so decode, raw iconv and encode for one page report
    // against the same figure.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

void BM_Encode(benchmark::State& state, unsigned cp, const std::string* text)
{
    // Converted once outside the loop, so only from_utf16 is timed.
    std::u16string wide = plat::to_utf16(cp, *text);
    std::string out;
    for (auto _ : state) {
        plat::from_utf16(cp, wide, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

void BM_RawIconvDecode(benchmark::State& state, const char* name, const std::string* text)
{
    iconv_t cd = iconv_open("UTF-16LE", name);
    // Four output bytes per input byte is enough for UTF-16LE, which writes at most four bytes per
    // character.
    std::string out(text->size() * 4, '\0');
    for (auto _ : state) {
        // Null arguments return the converter to its initial state, so every pass starts alike.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char* ip = const_cast<char*>(text->data());
        size_t il = text->size();
        char* op = out.data();
        size_t ol = out.size();
        iconv(cd, &ip, &il, &op, &ol);
        benchmark::DoNotOptimize(op);
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

BENCHMARK_CAPTURE(BM_Decode, cp1256, 1256u, &kArabic);
BENCHMARK_CAPTURE(BM_RawIconvDecode, cp1256, "WINDOWS-1256", &kArabic);
BENCHMARK_CAPTURE(BM_Encode, cp1256, 1256u, &kArabic);
BENCHMARK_CAPTURE(BM_Decode, cp932, 932u, &kJapanese);
BENCHMARK_CAPTURE(BM_RawIconvDecode, cp932, "CP932", &kJapanese);
BENCHMARK_CAPTURE(BM_Encode, cp932, 932u, &kJapanese);
// 65001 is the Windows code page number for UTF-8.
BENCHMARK_CAPTURE(BM_Decode, utf8, 65001u, &kUtf8);
BENCHMARK_CAPTURE(BM_RawIconvDecode, utf8, "UTF-8", &kUtf8);
BENCHMARK_CAPTURE(BM_Encode, utf8, 65001u, &kUtf8);

} // namespace
