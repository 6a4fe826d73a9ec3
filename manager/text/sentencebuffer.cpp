#include "manager/text/sentencebuffer.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <type_traits>

namespace kvtext
{

namespace
{

const unsigned kNarrowEnds[] = {0x2E, 0x3F, 0x21, 0x0D, 0xBF, 0x85};
const unsigned kNarrowFollowers[] = {0x20, 0x2E, 0x0D, 0x0A, 0x09, 0x29, 0x22, 0x91, 0x92,
                                     0x93, 0x94, 0x84, 0x8B, 0x9B, 0xAB, 0xBB, 0xBF};
const unsigned kWideEnds[] = {0x2E, 0x3F, 0x21, 0x0D, 0x2026, 0x061F, 0x06D4, 0x3002};
const unsigned kWideFollowers[] = {0x2E,  0x20,   0x0A,   0x0D,   0x14,   0x29,  0x22, 0x91,
                                   0x92,  0x93,   0x94,   0x84,   0x8B,   0x9B,  0xAB, 0xBB,
                                   0x61F, 0x3000, 0x3015, 0x3017, 0x3019, 0x301B};

// Each set is its list: a flag byte per unit value answers below 256, the list itself above (wide
// units only).
struct Sets {
    std::span<const unsigned> ends, followers;
    bool end[256] = {}, follower[256] = {};
    bool wide;
    explicit Sets(bool w)
        : ends(w ? std::span<const unsigned>(kWideEnds) : std::span<const unsigned>(kNarrowEnds)),
          followers(w ? std::span<const unsigned>(kWideFollowers)
                      : std::span<const unsigned>(kNarrowFollowers)),
          wide(w)
    {
        for (unsigned u : ends)
            if (u < 256)
                end[u] = true;
        for (unsigned u : followers)
            if (u < 256)
                follower[u] = true;
    }
    static bool Listed(std::span<const unsigned> list, unsigned u)
    {
        return std::find(list.begin(), list.end(), u) != list.end();
    }
    bool IsEnd(unsigned u) const { return u < 256 ? end[u] : Listed(ends, u); }
    bool IsFollower(unsigned u) const { return u < 256 ? follower[u] : Listed(followers, u); }
    bool IsHard(unsigned u) const { return wide && u == 0x3002; }
};

const Sets kNarrowSets(false), kWideSets(true);

template <class U> unsigned Unit(U u)
{
    return static_cast<unsigned>(static_cast<std::make_unsigned_t<U>>(u));
}

template <class U> int Length(const U* p)
{
    int n = 0;
    while (p[n])
        ++n;
    return n;
}

bool IsVowel(unsigned u)
{
    return u == 'a' || u == 'e' || u == 'i' || u == 'o' || u == 'u' || u == 'y';
}

// A full stop after a Latin word shorter than this, or after a capitalised one, is taken for an
// abbreviation's when a single follower comes before the next word.
constexpr int kShortAbbreviation = 4;
// The units from a full stop to the next word when it may be an abbreviation's: the stop and one
// follower.
constexpr int kAbbreviationSpan = 2;
// Units of output a widened space needs: the inserted space and the terminating zero.
constexpr int kWidenRoom = 2;

// One pass over the work text (the kept text and the chunk): the sentences it completes go to
// the output, the tail is kept for the next call.
template <class U> class SentenceCut
{
  public:
    SentenceCut(const Sets& sets, const U* work, int workLen, U* out, int room)
        : sets_(sets), work_(work), workLen_(workLen), out_(out), room_(room)
    {
    }

    // Every sentence the text ends, in order. A full buffer cuts at the first end found (or takes
    // the whole text when it holds none); a run of limit units whose ends were all rejected is cut
    // at the latest of them. Stops when the output has no room, after the first sentence with
    // onePerCall, or where more text could change the decision.
    void CutSentences(bool full, int limit, bool widenSpace, bool onePerCall)
    {
        int latest = -1;
        int candidate = NextEnd(0);
        bool hard = false;
        if (candidate < 0) {
            if (full) {
                Append(0, workLen_);
                start_ = workLen_;
            }
        } else {
            latest = candidate;
            hard = full;
        }
        while (candidate >= 0) {
            int c = candidate;
            if (!hard)
                hard = sets_.IsHard(Unit(work_[c]));
            if (!hard && !IsFollower(c + 1)) {
                candidate = NextEnd(c + 1);
            } else {
                int e = EndOfFollowers(c);
                if (!hard && e >= workLen_)
                    break; // more text may change the decision
                if (!hard && IsAbbreviationStop(c, e)) {
                    candidate = NextEnd(e);
                } else {
                    if (!Emit(c, e, hard, widenSpace))
                        break;
                    latest = -1;
                    if (hard || onePerCall)
                        break;
                    candidate = NextEnd(e);
                }
                hard = false;
            }
            if (candidate >= 0) {
                latest = candidate;
                hard = false;
            } else if (workLen_ - start_ >= limit && latest >= 0) {
                candidate = latest;
                latest = -1;
                hard = true;
            }
        }
    }

    // The text after the last sentence: without keepTail its complete words go out when they fit
    // and only the last word (with what follows it) is kept. Returns the units kept in `pending`.
    int KeepTail(U* pending, bool keepTail)
    {
        int kept = 0;
        if (start_ < workLen_) {
            bool split = false;
            if (!keepTail) {
                int i = workLen_ - 1;
                while (i >= start_ && sets_.IsFollower(Unit(work_[i])))
                    --i;
                while (i >= start_ && !sets_.IsFollower(Unit(work_[i])))
                    --i;
                if (i >= start_ && i - start_ + 1 < room_) {
                    Append(start_, i - start_ + 1);
                    kept = workLen_ - i - 1;
                    std::memcpy(pending, work_ + i + 1, size_t(kept) * sizeof(U));
                    split = true;
                }
            }
            if (!split) {
                kept = workLen_ - start_;
                std::memcpy(pending, work_ + start_, size_t(kept) * sizeof(U));
            }
        }
        out_[outLen_] = 0;
        return kept;
    }

    int OutLength() const { return outLen_; }
    int Inserted() const { return inserted_; }

  private:
    bool IsEnd(int i) const { return sets_.IsEnd(Unit(work_[i])); }
    bool IsFollower(int i) const { return i >= workLen_ || sets_.IsFollower(Unit(work_[i])); }
    int NextEnd(int from) const
    {
        for (int i = from; i < workLen_; ++i)
            if (IsEnd(i))
                return i;
        return -1;
    }
    void Append(int from, int count)
    {
        std::memcpy(out_ + outLen_, work_ + from, size_t(count) * sizeof(U));
        outLen_ += count;
        out_[outLen_] = 0;
    }

    // Where the sentence ending at c ends: after the followers of its end mark, a double quote
    // among them only while it closes a quotation opened in the sentence.
    int EndOfFollowers(int c) const
    {
        int e = c + 1;
        while (e < workLen_ && sets_.IsFollower(Unit(work_[e]))) {
            if (Unit(work_[e]) == '"') {
                int quotes = 0;
                for (int k = start_; k < e; ++k)
                    quotes += Unit(work_[k]) == '"';
                if (quotes % 2 == 0)
                    break;
            }
            ++e;
        }
        return e;
    }

    bool IsAbbreviationStop(int c, int e) const
    {
        return Unit(work_[c]) == '.' && e - c == kAbbreviationSpan && IsAbbreviation(c, start_);
    }

    // Whether the full stop at d ends an abbreviation of the sentence starting at s.
    bool IsAbbreviation(int d, int s) const
    {
        if (d == s)
            return false;
        if (sets_.IsFollower(Unit(work_[d - 1])))
            return d - 1 == s;
        int i = d - 1;
        bool atStart = false;
        for (;; --i) {
            if (i == s) {
                atStart = true;
                break;
            }
            unsigned u = Unit(work_[i]);
            if (sets_.IsFollower(u))
                break;
            if ((u >= '0' && u <= '9') || IsVowel(u))
                return false;
        }
        int first = atStart ? s : i + 1;
        // The abbreviation test knows Latin words only: a full stop after a word of another
        // script (the Urdu full stop has become '.') always ends the sentence.
        bool latin = false;
        for (int k = first; k < d && !latin; ++k) {
            unsigned u = Unit(work_[k]) | 0x20;
            latin = u >= 'a' && u <= 'z';
        }
        if (!latin)
            return false;
        unsigned fu = Unit(work_[first]);
        bool capital = !atStart && fu >= 'A' && fu <= 'Z';
        return capital || d - first < kShortAbbreviation;
    }

    // The sentence from start_ to e goes out (the end mark at c); false when it does not fit.
    bool Emit(int c, int e, bool hard, bool widenSpace)
    {
        int len = e - start_;
        if (len + 1 > room_)
            return false;
        Append(start_, len);
        room_ -= len;
        if (!hard && widenSpace && Unit(work_[c]) == '.' && room_ >= kWidenRoom)
            WidenSpaceAfterPeriod();
        start_ = e;
        return true;
    }

    // A sentence that ends in a period and one space gets a second space.
    void WidenSpaceAfterPeriod()
    {
        int lastPeriod = -1;
        for (int k = outLen_ - 1; k >= 0; --k)
            if (Unit(out_[k]) == '.') {
                lastPeriod = k;
                break;
            }
        if (lastPeriod >= 0 && lastPeriod + 2 == outLen_ && Unit(out_[lastPeriod + 1]) == ' ') {
            out_[outLen_++] = U(' ');
            out_[outLen_] = 0;
            ++inserted_;
            --room_;
        }
    }

    const Sets& sets_;
    const U* work_;
    int workLen_;
    U* out_;
    int room_;
    int outLen_ = 0;
    int inserted_ = 0;
    int start_ = 0; // where the sentence under way starts
};

} // namespace

CTSentenceBuffer::CTSentenceBuffer(int capacity, bool wide)
    : capacity_(capacity < 2 ? 2 : capacity), wide_(wide)
{
    Allocate();
}

void CTSentenceBuffer::Allocate()
{
    size_t unit = wide_ ? 2 : 1;
    pending_.assign(size_t(capacity_) * unit, 0);
    output_.assign(size_t(capacity_ + kOutputExtra) * unit, 0);
    work_.assign(size_t(capacity_) * unit, 0);
    pendingLength_ = 0;
}

void CTSentenceBuffer::SetWide(bool wide)
{
    if (wide == wide_)
        return;
    wide_ = wide;
    Allocate();
}

const void* CTSentenceBuffer::NextSentence(const void* chunk, int* consumed)
{
    if (wide_)
        return Cut(static_cast<const char16_t*>(chunk), consumed, true);
    return Cut(static_cast<const char*>(chunk), consumed, false);
}

const char16_t* CTSentenceBuffer::NextSentenceW(const char16_t* chunk, int* consumed)
{
    if (!wide_)
        SetWide(true);
    return static_cast<const char16_t*>(Cut(chunk, consumed, true));
}

template <class U> const void* CTSentenceBuffer::Cut(const U* chunk, int* consumed, bool wideSets)
{
    U* out = reinterpret_cast<U*>(output_.data());
    U* work = reinterpret_cast<U*>(work_.data());
    U* pending = reinterpret_cast<U*>(pending_.data());

    // The kept text, then as much of the chunk as fits; full when none of it did.
    int workLen = pendingLength_;
    std::memcpy(work, pending, size_t(workLen) * sizeof(U));
    pendingLength_ = 0;
    int taken = 0;
    bool full = false;
    if (chunk) {
        int freeUnits = capacity_ - workLen - 1;
        int n = Length(chunk);
        if (freeUnits <= 0 && n > 0)
            full = true;
        else {
            taken = n <= freeUnits ? n : freeUnits;
            std::memcpy(work + workLen, chunk, size_t(taken) * sizeof(U));
            workLen += taken;
        }
    }
    work[workLen] = 0;

    SentenceCut<U> cut(wideSets ? kWideSets : kNarrowSets, work, workLen, out, capacity_ + kOutputExtra);
    cut.CutSentences(full, wideSets ? kWideLongSentence : kNarrowLongSentence, addSpaceAfterPeriod,
                     oneSentencePerCall);
    pendingLength_ = cut.KeepTail(pending, keepTail);
    int outLen = cut.OutLength();

    // The result, without the widened spaces; a flush with nothing cut hands back what was kept.
    resultLength = outLen - cut.Inserted();
    if (resultLength == 0 && !chunk) {
        std::memcpy(out, pending, size_t(pendingLength_) * sizeof(U));
        outLen = pendingLength_;
        out[outLen] = 0;
        pendingLength_ = 0;
        resultLength = outLen;
    }
    if (consumed)
        *consumed = taken;
    return out;
}

} // namespace kvtext
