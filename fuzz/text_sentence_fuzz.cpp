// Text that a caller hands to a run, through the sentence buffer (bytes and UTF-16, in chunks of
// any size) and the stream converter in both directions between the charsets a system may name,
// with every preparation switched on or off and a lexicon and romaniser of its own.
// Layout: byte 0 the converter's switches, byte 1 the charsets and the block size, then the text.
// Properties: the buffer always takes some of a chunk or hands back a sentence, its results end
// where they say, and the converter never reports more bytes than it was offered or given room for.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "manager/text/sentencebuffer.h"
#include "manager/text/streamconv.h"

using namespace kvtext;

namespace
{

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

template <class S> void Sentences(const S& text, size_t block, bool wide, uint8_t switches)
{
    using U = typename S::value_type;
    CTSentenceBuffer b(wide ? CTSentenceBuffer::kWideLongSentence : CTSentenceBuffer::kNarrowLongSentence,
                       wide);
    b.addSpaceAfterPeriod = switches & 1;
    b.oneSentencePerCall = switches & 2;
    b.keepTail = switches & 4;
    size_t at = 0;
    int stalled = 0;
    while (at < text.size()) {
        S chunk = text.substr(at, block);
        int used = -1;
        const U* r = static_cast<const U*>(b.NextSentence(chunk.c_str(), &used));
        Check(r != nullptr && used >= 0 && size_t(used) <= chunk.size());
        Check(b.resultLength >= 0 && b.resultLength <= b.Capacity() + CTSentenceBuffer::kOutputExtra);
        at += size_t(used);
        if (!chunk[0]) {
            ++at; // a terminator inside the text ends the chunk; the caller steps over it
            continue;
        }
        // A call that neither takes nor gives would make its caller offer the same chunk forever.
        stalled = used == 0 && !*r ? stalled + 1 : 0;
        Check(stalled < 2);
    }
    for (int i = 0; i < 4096; ++i) {
        const U* r = static_cast<const U*>(b.NextSentence(nullptr, nullptr));
        Check(r != nullptr);
        if (!*r)
            return;
    }
    std::abort(); // flushing never ends
}

class UpperLexicon : public TextLexicon
{
  public:
    bool Open(int) override { return true; }
    int Normalize(char* word) override
    {
        // Shortens words that begin with alef, as a lexicon's normal form may.
        if (static_cast<unsigned char>(word[0]) != 0xC7 || !word[1])
            return 0;
        std::memmove(word, word + 1, std::strlen(word));
        return 1;
    }
    void Close() override {}
};

class CopyRomanizer : public TextRomanizer
{
  public:
    bool IsLoaded() const override { return true; }
    bool RomanizeA(int, const char* text, char* out, size_t cap) override
    {
        if (!cap)
            return false;
        size_t n = std::min(std::strlen(text), cap - 1);
        std::memcpy(out, text, n);
        out[n] = 0;
        return true;
    }
    bool RomanizeW(int, const char16_t* text, char16_t* out, size_t cap) override
    {
        if (!cap)
            return false;
        size_t n = 0;
        while (text[n] && n + 1 < cap) {
            out[n] = text[n];
            ++n;
        }
        out[n] = 0;
        return true;
    }
};

const char* g_systemCharset = "utf-8"; // what a lazily opened converter is told

const TextServices& Services()
{
    static const TextServices s{[] { return std::unique_ptr<TextLexicon>(new UpperLexicon); },
                                [](int) { return std::unique_ptr<TextRomanizer>(new CopyRomanizer); },
                                [](uint32_t, bool) { return std::string(g_systemCharset); }};
    return s;
}

const char* const kCharsets[] = {"utf-8",    "unicode", "WINDOWS-1256", "WINDOWS-1252",
                                 "UTF-16LE", "CP1251",  "ISO-8859-6",   "UTF-16BE"};

// The rich-edit callback: it opens a lazy converter with the system's charset first.
int Call(CTStreamConverter& c, void* block, long count, long* done)
{
    return CTStreamConverter::EditStreamCallback(reinterpret_cast<uintptr_t>(&c),
                                                 static_cast<unsigned char*>(block), count, done);
}

void Stream(const std::string& text, uint32_t flags, const char* to, const char* from, size_t block,
            bool urdu)
{
    CTStreamConverter c;
    c.services = &Services();
    // Arabic to English: the preparations for Arabic apply; Urdu to English: its spellings.
    c.pairId = urdu ? 0x00200009 : 0x00010009;
    c.flags = flags;
    if (flags & CTStreamConverter::ConvWrite) {
        char* mem = nullptr;
        size_t memSize = 0;
        FILE* f = open_memstream(&mem, &memSize);
        c.file = f;
        if (!(flags & CTStreamConverter::ConvLazyOpen) && !c.Open(to, from)) {
            std::fclose(f);
            std::free(mem);
            return;
        }
        std::string pending;
        size_t at = 0;
        for (int guard = 0; guard < 100000 && (at < text.size() || !pending.empty()); ++guard) {
            std::string b = pending + text.substr(at, block);
            at = std::min(text.size(), at + block);
            long done = -1;
            if (Call(c, b.data(), long(b.size()), &done) != 0)
                break;
            Check(done >= 0 && size_t(done) <= b.size());
            pending = b.substr(size_t(done));
            if (at >= text.size() && done == 0)
                break;
        }
        long done = 0;
        c.Convert(nullptr, 0, &done);
        std::fclose(f);
        std::free(mem);
    } else {
        FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
        if (!f)
            return;
        c.file = f;
        if (!(flags & CTStreamConverter::ConvLazyOpen) && !c.Open(to, from)) {
            std::fclose(f);
            return;
        }
        std::string buf(block + 8, '\0');
        for (int guard = 0; guard < 100000; ++guard) {
            long done = -1;
            if (Call(c, buf.data(), long(block), &done) != 0)
                break;
            Check(done <= long(block));
            if (done <= 0)
                break;
        }
        c.Convert(nullptr, 0, nullptr);
        std::fclose(f);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 16 * 1024)
        return 0;
    const uint8_t switches = data[0], choice = data[1];
    std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    const size_t block = 1 + (choice >> 3) * 37 % 900;

    Sentences(text, block, false, switches);
    std::u16string wide(text.size() / 2, u'\0');
    std::memcpy(wide.data(), text.data(), wide.size() * 2);
    Sentences(wide, block, true, switches >> 3);

    using C = CTStreamConverter;
    uint32_t flags = (switches & 1 ? uint32_t(C::ConvWrite) : uint32_t(C::ConvRead)) |
                     (switches & 2 ? uint32_t(C::ConvSentences) : 0u) |
                     (switches & 4 ? uint32_t(C::ConvDecimalDollar) : 0u) |
                     (switches & 8 ? uint32_t(C::ConvNormalize) : 0u) |
                     (switches & 16 ? uint32_t(C::ConvLazyOpen) : 0u) |
                     (switches & 32 ? uint32_t(C::ConvRomanize) : 0u);
    const char* to = kCharsets[choice & 7];
    const char* from = kCharsets[(choice >> 3) & 7];
    g_systemCharset = kCharsets[(switches >> 6) | (choice & 1) << 2];
    Stream(text, flags, to, from, block, choice & 0x40);
    return 0;
}
