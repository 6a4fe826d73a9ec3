#include "manager/text/sentencebuffer.h"

#include <cstring>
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

// One flag byte per unit value for the narrow sets and the low page of the wide ones.
struct Sets {
    bool end[256] = {}, follower[256] = {};
    bool wide;
    explicit Sets(bool w) : wide(w)
    {
        if (!w) {
            for (unsigned u : kNarrowEnds)
                end[u] = true;
            for (unsigned u : kNarrowFollowers)
                follower[u] = true;
        } else {
            for (unsigned u : kWideEnds)
                if (u < 256)
                    end[u] = true;
            for (unsigned u : kWideFollowers)
                if (u < 256)
                    follower[u] = true;
        }
    }
    bool IsEnd(unsigned u) const
    {
        if (u < 256)
            return end[u];
        return wide && (u == 0x2026 || u == 0x061F || u == 0x06D4 || u == 0x3002);
    }
    bool IsFollower(unsigned u) const
    {
        if (u < 256)
            return follower[u];
        return wide &&
               (u == 0x61F || u == 0x3000 || u == 0x3015 || u == 0x3017 || u == 0x3019 || u == 0x301B);
    }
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
    const Sets& sets = wideSets ? kWideSets : kNarrowSets;
    const int limit = wideSets ? kWideLongSentence : kNarrowLongSentence;
    U* out = reinterpret_cast<U*>(output_.data());
    U* work = reinterpret_cast<U*>(work_.data());
    U* pending = reinterpret_cast<U*>(pending_.data());
    int outLen = 0, taken = 0, room = capacity_ + kOutputExtra, inserted = 0;
    bool full = false;

    // 1-2: the kept text, then as much of the chunk as fits.
    int workLen = pendingLength_;
    std::memcpy(work, pending, size_t(workLen) * sizeof(U));
    pendingLength_ = 0;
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

    auto isEnd = [&](int i) { return sets.IsEnd(Unit(work[i])); };
    auto isFollower = [&](int i) { return i >= workLen || sets.IsFollower(Unit(work[i])); };
    auto nextEnd = [&](int from) {
        for (int i = from; i < workLen; ++i)
            if (isEnd(i))
                return i;
        return -1;
    };
    auto append = [&](int from, int count) {
        std::memcpy(out + outLen, work + from, size_t(count) * sizeof(U));
        outLen += count;
        out[outLen] = 0;
    };
    auto isAbbreviation = [&](int d, int s) {
        if (d == s)
            return false;
        if (sets.IsFollower(Unit(work[d - 1])))
            return d - 1 == s;
        int i = d - 1;
        bool atStart = false;
        for (;; --i) {
            if (i == s) {
                atStart = true;
                break;
            }
            unsigned u = Unit(work[i]);
            if (sets.IsFollower(u))
                break;
            if ((u >= '0' && u <= '9') || IsVowel(u))
                return false;
        }
        int first = atStart ? s : i + 1;
        // The abbreviation test knows Latin words only: a full stop after a word of another
        // script (the Urdu full stop has become '.') always ends the sentence.
        bool latin = false;
        for (int k = first; k < d && !latin; ++k) {
            unsigned u = Unit(work[k]) | 0x20;
            latin = u >= 'a' && u <= 'z';
        }
        if (!latin)
            return false;
        unsigned fu = Unit(work[first]);
        bool capital = !atStart && fu >= 'A' && fu <= 'Z';
        return capital || d - first < 4;
    };

    int start = 0, latest = -1;
    bool done = false; // go to step 10
    int candidate = nextEnd(0);
    bool hard = false;
    if (candidate < 0) {
        if (full) {
            append(0, workLen);
            start = workLen;
            done = true;
        }
    } else {
        latest = candidate;
        hard = full;
    }
    // 5-8: each candidate in turn; candidate < 0 leaves for the tail.
    while (!done && candidate >= 0) {
        int c = candidate;
        if (!hard)
            hard = sets.IsHard(Unit(work[c]));
        if (!hard && !isFollower(c + 1)) {
            candidate = nextEnd(c + 1);
        } else {
            int e = c + 1;
            while (e < workLen && sets.IsFollower(Unit(work[e]))) {
                if (Unit(work[e]) == '"') {
                    int quotes = 0;
                    for (int k = start; k < e; ++k)
                        quotes += Unit(work[k]) == '"';
                    if (quotes % 2 == 0)
                        break;
                }
                ++e;
            }
            bool end = false;
            if (hard)
                end = true;
            else if (e >= workLen)
                break; // more text may change the decision
            else if (Unit(work[c]) == '.' && e - c == 2 && isAbbreviation(c, start))
                end = false;
            else
                end = true;
            if (!end) {
                candidate = nextEnd(e);
            } else {
                int len = e - start;
                if (len + 1 > room)
                    break;
                append(start, len);
                room -= len;
                if (!hard && addSpaceAfterPeriod && Unit(work[c]) == '.' && room >= 2) {
                    int lastPeriod = -1;
                    for (int k = outLen - 1; k >= 0; --k)
                        if (Unit(out[k]) == '.') {
                            lastPeriod = k;
                            break;
                        }
                    if (lastPeriod >= 0 && lastPeriod + 2 == outLen && Unit(out[lastPeriod + 1]) == ' ') {
                        out[outLen++] = U(' ');
                        out[outLen] = 0;
                        ++inserted;
                        --room;
                    }
                }
                start = e;
                latest = -1;
                if (hard || oneSentencePerCall)
                    break;
                candidate = nextEnd(e);
            }
            hard = false;
        }
        if (candidate >= 0) {
            latest = candidate;
            hard = false;
        } else if (!done && workLen - start >= limit && latest >= 0) {
            // A long run with only rejected ends is cut at the latest of them.
            candidate = latest;
            latest = -1;
            hard = true;
        }
    }

    // 9: the tail.
    if (!done && start < workLen) {
        int tailLen = workLen - start;
        bool kept = false;
        if (!keepTail) {
            int i = workLen - 1;
            while (i >= start && sets.IsFollower(Unit(work[i])))
                --i;
            while (i >= start && !sets.IsFollower(Unit(work[i])))
                --i;
            if (i >= start && i - start + 1 < room) {
                append(start, i - start + 1);
                std::memcpy(pending, work + i + 1, size_t(workLen - i - 1) * sizeof(U));
                pendingLength_ = workLen - i - 1;
                kept = true;
            }
        }
        if (!kept) {
            std::memcpy(pending, work + start, size_t(tailLen) * sizeof(U));
            pendingLength_ = tailLen;
        }
    }
    out[outLen] = 0;

    // 10.
    resultLength = outLen - inserted;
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
