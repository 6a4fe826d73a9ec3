// The Urdu-English pair's test and benchmark texts as the engine reads them.
#pragma once

#include <string>

#include "platform/codepage.h"
#include "platform/codepage_bestfit.h"

namespace ye
{

// As the translation road hands Urdu to the engine: code page 1256 after its best fit (ی as ي,
// ۔ as '.'); what the page lacks becomes '?'.
inline std::string to_engine(const std::string& utf8)
{
    std::u16string wide = plat::utf8_to_utf16(utf8);
    plat::apply_best_fit(1256, wide);
    std::string out;
    plat::from_utf16(1256, wide, out, "?");
    return out;
}

} // namespace ye
