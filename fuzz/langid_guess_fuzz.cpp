// The guessing front's tests of a sample on arbitrary bytes: UTF-8 with a few damaged bytes, UTF-16
// byte order and binary data. Each answer stays in its range and agrees with the others.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "manager/langid/langid_guess.h"

using namespace langid;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::u16string units = u"left over";
    const bool utf8 = Utf8SampleToUnits(data, size, units);
    if (utf8 != !units.empty() || units.size() > size)
        std::abort();
    if (Utf8SampleToUnits(data, size) != units)
        std::abort();
    const int order = Utf16ByteOrder(data, size);
    if (order < 0 || order > 2)
        std::abort();
    // Text that is taken as UTF-8 has multi-byte characters; binary text has control bytes.
    bool high = false, controls = false;
    for (size_t i = 0; i < size; ++i) {
        high |= data[i] >= 0x80;
        controls |= data[i] < 0x20 || data[i] == 0x7F;
    }
    if ((utf8 && !high) || (LooksBinary(data, size) && !controls))
        std::abort();
    return 0;
}
