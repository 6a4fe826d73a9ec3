// Random text through the romaniser under every scheme, both widths.
#include <cstddef>
#include <cstdint>
#include <string>

#include "manager/romanize/romanize.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // Each pair gives the scheme's first argument and its last argument to every romaniser call;
    // byte 0 modulo 9 picks one, so byte 13 selects index 4, {41, 0}.
    static const int schemes[][2] = {{1, 0},  {1, 1},  {1, 2},  {1, 3}, {41, 0},
                                     {99, 0}, {31, 0}, {18, 0}, {9, 0}};
    const auto& s = schemes[data[0] % (sizeof schemes / sizeof schemes[0])];
    ++data;
    --size;
    CTRomanizer r(s[0], s[1], nullptr);
    std::u16string wide;
    // Byte pairs become UTF-16 units, low byte first (0x41 0x00 gives u'A'); an odd trailing byte
    // is left out of the wide text.
    for (size_t i = 0; i + 1 < size; i += 2)
        wide.push_back(char16_t(data[i] | (data[i + 1] << 8)));
    std::u16string outW;
    r.RomanizeW(s[0], wide, outW, s[1]);
    char16_t small[16];
    // A 16-unit buffer, so that long output meets the bounded form's limit.
    r.RomanizeW(s[0], wide.c_str(), small, sizeof small / sizeof small[0], s[1]);
    // The narrow form gets the same bytes, unpaired.
    std::string narrow(reinterpret_cast<const char*>(data), size);
    std::string outA;
    r.RomanizeA(s[0], narrow, outA, s[1]);
    std::string copy = outA;
    ApplyVowelRulesA(copy);
    return 0;
}
