// The first byte picks a code page from the listed ones; the rest is text in it.
#include "platform/codepage.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const auto& pages = plat::system_code_pages();
    unsigned cp = pages[data[0] % pages.size()];
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    std::u16string wide;
    if (!plat::to_utf16(cp, bytes, wide))
        std::abort(); // a listed page always converts
    std::string back;
    bool used = false;
    if (!plat::from_utf16(cp, wide, back, nullptr, &used))
        std::abort();
    if (plat::codepage_single_byte(cp)) {
        // One unit per byte and one byte per unit (the default '?' included).
        if (wide.size() != bytes.size() || back.size() != bytes.size())
            std::abort();
        std::u16string again;
        plat::to_utf16(cp, back, again);
        for (size_t i = 0; i < wide.size(); ++i)
            if (wide[i] != 0xFFFD && again[i] != wide[i])
                std::abort(); // mapped characters survive
    }

    // UTF-8 decoding never yields a lone surrogate, so the way back and forth is exact.
    std::u16string w8 = plat::utf8_to_utf16(bytes);
    if (plat::utf8_to_utf16(plat::utf16_to_utf8(w8)) != w8)
        std::abort();

    // The Win32-style calls agree with the string ones on size.
    if (!bytes.empty() && bytes.size() < 0x10000) {
        int n = plat::multibyte_to_wide(cp, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
        if (n != static_cast<int>(wide.size()))
            std::abort();
    }
    return 0;
}
