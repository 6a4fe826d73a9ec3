// The tag scanner over arbitrary narrow text: every tag and attribute range lies inside the text,
// tags come in order, and the buffered reader's refills stay inside its buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "manager/text/tagscan.h"

using namespace kvtext;

namespace
{

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

bool Inside(const CTStrRange& r, const char* begin, const char* end)
{
    return r.length == 0 || (r.begin >= begin && r.begin + r.length <= end);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    const char* begin = text.c_str();
    const char* end = begin + std::strlen(begin);
    const char* p = begin;
    CTStrRange tag;
    for (int guard = 0; guard < 10000 && FindNextTag(p, tag); ++guard) {
        Check(tag.begin >= p && Inside(tag, begin, end) && tag.length >= 1 && *tag.begin == '<');
        CTStrRange name, value;
        int attrs = 0;
        while (attrs < 10000 && NextAttribute(tag, name, value)) {
            Check(Inside(name, tag.begin, tag.begin + tag.length));
            Check(Inside(value, tag.begin, tag.begin + tag.length));
            ++attrs;
        }
        Check(attrs < 10000);
        char buf[16];
        Check(GetTagName(tag, buf, sizeof buf) < sizeof buf);
        FindAttribute(tag, "name", value);
        p = tag.begin + tag.length;
    }

    // The same bytes through a small reader, refilled from memory as tags are taken.
    FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
    if (!f)
        return 0;
    CTBufferedReader r(nullptr, 48);
    r.autoAdvance = true;
    for (int guard = 0; guard < 100000; ++guard) {
        long n = r.NextTag(tag, nullptr);
        long got = r.Refill(f, 0);
        Check(std::strlen(r.Buffer()) < r.Size());
        Check(r.Current() >= r.Buffer() && r.Current() <= r.Buffer() + std::strlen(r.Buffer()));
        if (n <= 0 && got <= 0) {
            if (got == kReaderNoRoom)
                r.Consume(r.Current());
            else
                break;
        }
    }
    std::fclose(f);
    return 0;
}
