// The Urdu-English pair's test and benchmark texts as the engine reads them.
#pragma once

#include <string>

#include "platform/codepage.h"
#include "platform/codepage_bestfit.h"

namespace ye
{

// As the pair's writers type Urdu in code page 1256; what the page lacks becomes '?'. The
// engine's segmenter takes only ASCII marks as the question mark and comma.
inline std::string to_engine(const std::string& utf8)
{
    std::u16string wide = plat::utf8_to_utf16(utf8);
    plat::apply_best_fit(1256, wide);
    for (char16_t& c : wide)
        c = c == u'\u061F' ? u'?' : c == u'\u060C' ? u',' : c;
    std::string out;
    plat::from_utf16(1256, wide, out, "?");
    return out;
}

} // namespace ye
