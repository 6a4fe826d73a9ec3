// Tokenizer reads over arbitrary narrow or wide text, driven by a short program of steps; whatever
// was read, stepping all the way back gives the original text and start position again.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/util/tokenizer.h"

namespace
{

constexpr int kLanguages[] = {9, 1, 41, 18, CTTokenizer::kUtf8Language, 33};

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// Units up to and including the terminator, from p, staying inside [begin, end).
bool TerminatedWithin(const char* p, const char* begin, const char* end, unsigned unit)
{
    if (p < begin || p >= end)
        return false;
    for (; p + unit <= end; p += unit) {
        bool zero = unit == 1 ? *p == 0 : (p[0] == 0 && p[1] == 0);
        if (zero)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const bool wide = in.ConsumeBool();
    const unsigned unit = wide ? 2 : 1;
    const int mode = in.ConsumeIntegralInRange(0, 2); // 0 separator set, 1 language, 2 counted copy
    const bool copy = in.ConsumeBool();
    const bool trim = in.ConsumeBool();
    const int language = kLanguages[in.ConsumeIntegralInRange<size_t>(0, std::size(kLanguages) - 1)];
    const int strip = in.ConsumeBool() ? in.ConsumeIntegral<uint8_t>() : 0;
    const bool reuse = in.ConsumeBool(); // the tokenizer first read another text, of the other width
    std::vector<uint8_t> seps = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(0, 8) * unit);
    seps.resize(seps.size() / unit * unit); // whole units,
    seps.resize(seps.size() + unit, 0);     // terminated
    std::vector<uint8_t> program = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(0, 48));
    std::vector<uint8_t> rest = in.ConsumeRemainingBytes<uint8_t>();

    // The text exactly fills a heap block, terminator included, so any read or write past it shows.
    size_t units = rest.size() / unit;
    const size_t bytes = (units + 1) * unit;
    char* text = static_cast<char*>(std::malloc(bytes));
    if (units)
        std::memcpy(text, rest.data(), units * unit);
    std::memset(text + units * unit, 0, unit);
    const std::vector<char> original(text, text + bytes);

    {
        CTTokenizer t(reuse ? !wide : wide);
        if (reuse) {
            const char16_t earlier[] = u"x, y";
            t.SetTextForLanguage(earlier, true, 9); // read as narrow "x" when narrow
            t.NextToken();
            t.SetWide(wide);
        }
        if (mode == 1)
            t.SetTextForLanguage(text, copy, language);
        else if (mode == 2)
            t.SetTextN(text, seps.data(), long(units / 2));
        else
            t.SetText(text, seps.data(), trim, copy);
        if (strip)
            t.SetStripChar(strip);
        const char* begin = static_cast<const char*>(t.GetTextStart());
        const char* end = begin + bytes;
        if (mode == 2)
            end = begin + (units / 2 + 1) * unit;

        bool moved = false;
        for (size_t i = 0; i < program.size(); ++i) {
            uint8_t step = program[i];
            const void* tok = nullptr;
            switch (step % 8) {
            case 0:
            case 1:
                tok = t.NextToken();
                break;
            case 2:
                tok = t.NextToken(nullptr, step >> 6, false, 0); // running over separators
                break;
            case 3:
                if (step & 0x80) // another row's ranges and sequences from here on
                    t.SetLanguage(kLanguages[(step >> 3) % std::size(kLanguages)]);
                else
                    tok = t.NextToken(wide ? static_cast<const void*>(u",;") : ",;", 0, true, 0);
                break;
            case 4: {
                int quoted = 0;
                tok = step & 0x80 ? t.NextQuotedToken(&quoted) : t.NextQuotedToken();
                break;
            }
            case 5: {
                if (mode != 1)
                    break;
                // Word buffers of a few units, each an exact heap block.
                int leadSize = (step >> 3) & 3, trailSize = (step >> 5) & 3;
                char* lead = leadSize ? static_cast<char*>(std::malloc(size_t(leadSize) * unit)) : nullptr;
                char* trail = trailSize ? static_cast<char*>(std::malloc(size_t(trailSize) * unit)) : nullptr;
                const void* pos = nullptr;
                tok = t.NextWord(lead, leadSize, trail, trailSize, step & 0x80, &pos);
                if (lead)
                    Check(TerminatedWithin(lead, lead, lead + leadSize * unit, unit));
                if (trail)
                    Check(TerminatedWithin(trail, trail, trail + trailSize * unit, unit));
                if (tok)
                    Check(pos == tok);
                std::free(lead);
                std::free(trail);
                break;
            }
            case 6:
                if (step & 0x80) {
                    // The top run, cut to a small exact heap buffer.
                    int size = (step >> 3) & 7;
                    char* top = size ? static_cast<char*>(std::malloc(size_t(size))) : nullptr;
                    int n = t.PeekTop(top, size);
                    if (top && n != 0)
                        Check(std::memchr(top, 0, size_t(size)) != nullptr);
                    std::free(top);
                } else {
                    t.StepBack();
                }
                break;
            case 7: {
                // Back by a few units, never before the start.
                const char* here = static_cast<const char*>(t.GetPosition());
                if (!here)
                    break;
                long back = long(step >> 3);
                long have = long(here - begin) / long(unit);
                if (back > have)
                    back = have;
                moved = true;
                if (step & 4)
                    t.MoveBack(int(back));
                else
                    Check(t.SeekTo(here - back * long(unit)));
                break;
            }
            }
            if (tok)
                Check(TerminatedWithin(static_cast<const char*>(tok), begin, end, unit));
        }

        // Every token read (empty ones of a word's leading run included) is one step; extra steps do
        // nothing. A move back into a token leaves the position there, so seek the start at the end.
        for (size_t i = 0; i < units + program.size() + 2; ++i)
            t.StepBack();
        if (!moved)
            Check(t.GetPosition() == begin);
        Check(t.SeekTo(begin));
        // In place the caller's text is whole again; a copy never touches it.
        Check(std::memcmp(text, original.data(), bytes) == 0);
    }
    std::free(text);
    return 0;
}
