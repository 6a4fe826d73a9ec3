/*
 * Adapts a CTRomanizer, loaded for one language with variant 0 and no diacritiser folder, to the
 * text layer's TextRomanizer interface, so each instance romanises for a single language.
 */
#include "manager/romanize/text_romanizer.h"

#include "manager/romanize/romanize.h"

namespace
{

class TextRomanizerAdapter final : public kvtext::TextRomanizer
{
  public:
    explicit TextRomanizerAdapter(int language) : romanizer_(language, 0, nullptr) {}
    bool IsLoaded() const override
    {
        const RomanizationScheme* s = romanizer_.CurrentScheme();
        return s && s->variant != 65535;
    }
    bool RomanizeA(int language, const char* text, char* out, size_t cap) override
    {
        // Variant -1 matches any variant, so the language alone picks the scheme; false leaves out
        // untouched.
        return romanizer_.RomanizeA(language, text, out, cap, -1);
    }
    bool RomanizeW(int language, const char16_t* text, char16_t* out, size_t cap) override
    {
        return romanizer_.RomanizeW(language, text, out, cap, -1);
    }

  private:
    CTRomanizer romanizer_;
};

} // namespace

std::unique_ptr<kvtext::TextRomanizer> MakeTextRomanizer(int language)
{
    return std::make_unique<TextRomanizerAdapter>(language);
}
