// CTSentenceBuffer: cuts a stream of text chunks into sentences. Each call hands back the
// sentences completed so far and keeps the unfinished rest for the next; a call without a chunk
// flushes. It knows sentence ends and the units that may follow one, keeps a closing double quote
// with its sentence, does not end a sentence after an abbreviation, forces a cut when a sentence
// grows past the long-sentence limit, and can widen one space after a final period to two.
// Units are bytes (a Windows code page) or UTF-16 code units.
#pragma once
#include <cstdint>
#include <vector>

namespace kvtext
{

class CTSentenceBuffer
{
  public:
    static constexpr int kNarrowLongSentence = 256;
    static constexpr int kWideLongSentence = 512;
    static constexpr int kOutputExtra = 128; // room for the widened spaces

    CTSentenceBuffer(int capacity, bool wide);
    void SetWide(bool wide); // drops all kept text when the width changes

    // chunk: zero-terminated units of the buffer's width, or null to flush. *consumed receives the
    // units of the chunk taken; the caller offers the rest again. The result (never null) stays
    // valid until the next call.
    const void* NextSentence(const void* chunk, int* consumed);
    const char16_t* NextSentenceW(const char16_t* chunk, int* consumed);

    bool IsWide() const { return wide_; }
    int Capacity() const { return capacity_; }
    int PendingLength() const { return pendingLength_; }

    bool addSpaceAfterPeriod = true;
    bool oneSentencePerCall = false;
    bool keepTail = false;
    int resultLength = 0; // units of the last result, without the widened spaces

  private:
    template <class U> const void* Cut(const U* chunk, int* consumed, bool wideSets);
    void Allocate();

    int capacity_;
    bool wide_;
    std::vector<char> pending_, output_, work_;
    int pendingLength_ = 0;
};

} // namespace kvtext
