#include "platform/codepage_bestfit.h"
#include "platform/codepage.h"

namespace plat
{

namespace
{
// Letters of Urdu, Farsi and Pashto, the Eastern digits and their percent sign, decimal point and
// thousands separator, none of which windows-1256 holds; the superscript alef (استعفیٰ, اعلیٰ) and
// a hamza typed as a mark of its own (the izafat's in خانۂ, خانهٔ), marks the words are also
// written without, are left out (0). The Urdu road joins a hamza mark to its letter before this.
constexpr BestFitRow kFit1256[] = {
    {0x06CC, 0x064A}, {0x06D4, 0x002E}, {0x06C0, 0x06C1}, {0x06C2, 0x06C1}, {0x06C3, 0x0629},
    {0x06D3, 0x06D2}, {0x067C, 0x062A}, {0x0689, 0x062F}, {0x0693, 0x0631}, {0x0696, 0x0632},
    {0x069A, 0x0634}, {0x06AB, 0x06AF}, {0x06BC, 0x0646}, {0x06D0, 0x064A}, {0x06CD, 0x064A},
    {0x0681, 0x062D}, {0x0685, 0x062D}, {0x0660, u'0'},   {0x0661, u'1'},   {0x0662, u'2'},
    {0x0663, u'3'},   {0x0664, u'4'},   {0x0665, u'5'},   {0x0666, u'6'},   {0x0667, u'7'},
    {0x0668, u'8'},   {0x0669, u'9'},   {0x06F0, u'0'},   {0x06F1, u'1'},   {0x06F2, u'2'},
    {0x06F3, u'3'},   {0x06F4, u'4'},   {0x06F5, u'5'},   {0x06F6, u'6'},   {0x06F7, u'7'},
    {0x06F8, u'8'},   {0x06F9, u'9'},   {0x0670, 0},      {0x066A, u'%'},   {0x066B, u'.'},
    {0x066C, u','},   {0x0654, 0},      {0x06D5, 0x0647},
};
} // namespace

std::span<const BestFitRow> best_fit_rows(unsigned cp)
{
    if (resolve_code_page(cp) == 1256)
        return kFit1256;
    return {};
}

char16_t best_fit(unsigned cp, char16_t c)
{
    // Every row sits in the Arabic block: most text leaves here at once.
    if (c < 0x0600 || c > 0x06FF)
        return c;
    for (const BestFitRow& r : best_fit_rows(cp))
        if (r.from == c)
            return r.to;
    return c;
}

namespace
{
template <class String> bool fit_all(unsigned cp, String& text)
{
    if (best_fit_rows(cp).empty())
        return false;
    bool any = false;
    size_t kept = 0;
    for (auto c : text) {
        auto f = c;
        if constexpr (sizeof c == 2)
            f = best_fit(cp, c);
        else if (c <= 0xFFFF)
            f = best_fit(cp, char16_t(c));
        any |= f != c;
        if (f != 0 || c == 0)
            text[kept++] = f;
    }
    text.resize(kept);
    return any;
}
} // namespace

bool apply_best_fit(unsigned cp, std::u16string& text)
{
    return fit_all(cp, text);
}

bool apply_best_fit(unsigned cp, std::u32string& text)
{
    return fit_all(cp, text);
}

} // namespace plat
