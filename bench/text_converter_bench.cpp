// Throughput of the streaming converter in its plain form (UTF-8 <-> windows-1256 <-> UTF-16LE, five
// directions) against plain iconv on the same bytes, in the same 64 KiB blocks, each side writing
// its output through a FILE to /dev/null as the converter does. The sides run alternately after
// one warming pass each (paired.h); "ours/peer" above 1 means the converter is faster.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <string>

#include "bench/paired.h"
#include "manager/text/streamconv.h"
#include "platform/codepage.h"

namespace
{

constexpr size_t kBlock = 64 * 1024; // what the file-translation road hands over at a time

std::string Repeat(std::string_view unit, size_t bytes)
{
    std::string s;
    while (s.size() < bytes)
        s.append(unit);
    return s;
}

const std::string& Text(const char* charset)
{
    static const std::string utf8 =
        Repeat("الكتاب على الطاولة، والولد في المدرسة. The book is here. ", 4 << 20);
    static const std::string cp1256 = plat::from_utf16(1256, plat::utf8_to_utf16(utf8));
    static const std::string utf16 = [] {
        std::u16string w = plat::utf8_to_utf16(utf8);
        return std::string(reinterpret_cast<const char*>(w.data()), w.size() * 2);
    }();
    std::string_view c(charset);
    return c == "utf-8" ? utf8 : c == "windows-1256" ? cp1256 : utf16;
}

const char* IconvName(const char* charset)
{
    return std::string_view(charset) == "ucs-2-le" ? "UTF-16LE" : charset;
}

// One pass of plain iconv over the text in the same blocks, each block's output written to sink.
void IconvPass(const char* to, const char* from, const std::string& text, std::string& out, FILE* sink)
{
    iconv_t cd = iconv_open(IconvName(to), IconvName(from));
    out.resize(kBlock * 4);
    // A sequence cut by a block's end starts the next block, as in any real reader.
    size_t at = 0;
    while (at < text.size()) {
        char* in = const_cast<char*>(text.data()) + at;
        size_t inLeft = std::min(kBlock, text.size() - at);
        size_t before = inLeft;
        char* o = out.data();
        size_t oLeft = out.size();
        iconv(cd, &in, &inLeft, &o, &oLeft);
        std::fwrite(out.data(), 1, size_t(o - out.data()), sink);
        if (inLeft == before)
            break;
        at += before - inLeft;
    }
    iconv_close(cd);
}

void ConverterPass(const char* to, const char* from, const std::string& text, FILE* sink)
{
    kvtext::CTStreamConverter c;
    c.flags = kvtext::CTStreamConverter::ConvWrite;
    c.file = sink;
    c.Open(to, from);
    // A sequence cut by a block's end is offered again with the first bytes of the next block, so
    // no block is copied whole.
    std::string stitch;
    size_t at = 0;
    while (at < text.size()) {
        size_t n = std::min(kBlock, text.size() - at);
        long done = 0;
        c.Convert(const_cast<char*>(text.data()) + at, long(n), &done);
        at += size_t(done);
        if (size_t(done) < n && at + (n - size_t(done)) >= text.size())
            break;
        if (size_t(done) < n) {
            stitch.assign(text, at, std::min<size_t>(8, text.size() - at));
            c.Convert(stitch.data(), long(stitch.size()), &done);
            at += size_t(done);
        }
    }
    long done = 0;
    c.Convert(nullptr, 0, &done);
}

void BM_ConverterVsIconv(benchmark::State& state, const char* to, const char* from)
{
    const std::string& text = Text(from);
    FILE* sink = std::fopen("/dev/null", "wb");
    std::string scratch;
    kvbench::RunPaired(state, kvbench::TimedInThread([&] { ConverterPass(to, from, text, sink); }),
                       kvbench::TimedInThread([&] { IconvPass(to, from, text, scratch, sink); }),
                       double(text.size()));
    std::fclose(sink);
}

} // namespace

#define KV_DIRECTION(name, to, from)                                                                         \
    BENCHMARK_CAPTURE(BM_ConverterVsIconv, name, to, from)->Unit(benchmark::kMillisecond) KV_PAIRED
KV_DIRECTION(utf8_to_1256, "windows-1256", "utf-8");
KV_DIRECTION(1256_to_utf16le, "ucs-2-le", "windows-1256");
KV_DIRECTION(utf16le_to_utf8, "utf-8", "ucs-2-le");
KV_DIRECTION(1256_to_utf8, "utf-8", "windows-1256");
KV_DIRECTION(utf8_to_utf16le, "ucs-2-le", "utf-8");

KV_BENCHMARK_MAIN()
