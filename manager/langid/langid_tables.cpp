// The numbering shared by the detector, the guessing front and the model builder.
#include "manager/langid/langid.h"

namespace langid
{

// Accepts codes 1 to 42 except 13, 19, 21 and 26, plus 71 and 72; every other value, 0 included,
// is refused.
bool IsAcceptedLanguage(unsigned c)
{
    // 41 and 42 (Urdu, Pashto) extend the set so that the Arabic-script languages this system
    // translates from can be told apart.
    return (c >= 1 && c <= 12) || (c >= 14 && c <= 18) || c == 20 || (c >= 22 && c <= 25) ||
           (c >= 27 && c <= 42) || c == 71 || c == 72;
}

// Gives each listed charset id its own bit and any other id 0, so an unknown id adds nothing to a
// mask.
uint32_t CharsetBit(unsigned cs)
{
    switch (cs) {
    case 2:
        return 0x1000;
    case 3:
        return 0x40000;
    case 4:
        return 0x400;
    case 5:
        return 0x800;
    case 6:
        return 0x200;
    case 7:
        return 0x8000;
    case 8:
        return 0x4000;
    case 9:
        return 0x2000;
    case 16:
        return 0x1;
    case 17:
        return 0x2;
    case 19:
        return 0x8;
    case 20:
        return 0x10;
    case 21:
        return 0x20;
    case 22:
        return 0x40;
    case 23:
        return 0x80;
    case 24:
        return 0x100;
    case 25:
        return 0x20000;
    case 31:
        return 0x10000;
    case 32:
        return 0x80000;
    default:
        return 0;
    }
}

// Families other than 0, 10 to 14 and 16 give 0.
uint32_t FamilyBit(unsigned f)
{
    switch (f) {
    case 0:
        return 0x8;
    case 10:
        return 0x20000000;
    case 11:
        return 0x40000000;
    case 12:
        return 0x80000000;
    case 13:
        return 0x10000000;
    case 14:
        return 0x1000000;
    case 16:
        return 0x2000000;
    default:
        return 0;
    }
}

// Unlisted languages give 0, for which CharsetBit is also 0; language 1, for example, gives
// charset 17, whose bit is 0x2.
uint8_t PrimaryCharset(unsigned l)
{
    switch (l) {
    case 1:
    case 4:
    case 18:
    case 34:
    case 39:
        return 17;
    case 2:
    case 25:
        return 20;
    case 15:
        return 22;
    case 20:
    case 40:
    case 41:
    case 42:
        return 21;
    case 22:
        return 23;
    case 28:
        return 24;
    case 32:
    case 33:
        return 19;
    case 35:
        return 31;
    case 36:
        return 25;
    case 3:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 14:
    case 16:
    case 17:
    case 23:
    case 24:
    case 27:
    case 37:
    case 38:
    case 71:
    case 72:
    case 85:
    case 86:
    case 87:
        return 16;
    default:
        return 0;
    }
}

// Languages 29 to 31 and 36 are set directly: 30 gets 0xC000, the bits of charsets 7 and 8; 31
// gets the bits of 2, 4, 5 and 6; 36 gets those of 25 and 32. Languages 85 to 87 get only
// kBitUnicode, which every result carries.
uint32_t LanguageCharsetMask(unsigned l)
{
    uint32_t m;
    switch (l) {
    case 29:
        m = 0x2000;
        break;
    case 30:
        m = 0xC000;
        break;
    case 31:
        m = 0x1E00;
        break;
    case 36:
        m = 0xA0000;
        break;
    case 85:
    case 86:
    case 87:
        m = 0;
        break;
    default:
        m = CharsetBit(PrimaryCharset(l));
        break;
    }
    return m | kBitUnicode;
}

// Groups languages into conversion families; unlisted languages, 37, 71 and 72 among them, give 0.
int ConversionFamily(unsigned l)
{
    switch (l) {
    case 3:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 16:
    case 17:
    case 21:
    case 23:
    case 24:
    case 27:
    case 38:
        return 1;
    case 1:
    case 4:
    case 18:
    case 34:
    case 39:
        return 2;
    case 32:
    case 33:
        return 4;
    case 2:
    case 25:
    case 26:
        return 5;
    case 20:
    case 40:
    case 41:
    case 42:
        return 6;
    case 15:
        return 7;
    case 22:
        return 8;
    case 28:
        return 9;
    case 35:
        return 10;
    case 36:
        return 11;
    case 31:
        return 12;
    case 30:
        return 13;
    case 29:
        return 14;
    default:
        return 0;
    }
}

// Each nonzero result is a language whose PrimaryCharset is cs: 24 gives 28, and
// PrimaryCharset(28) is 24. Charsets not listed give 0.
uint8_t RepresentativeLanguage(unsigned cs)
{
    switch (cs) {
    case 16:
        return 16;
    case 17:
        return 1;
    case 19:
        return 32;
    case 20:
        return 2;
    case 21:
        return 20;
    case 22:
        return 15;
    case 23:
        return 22;
    case 24:
        return 28;
    case 25:
        return 36;
    default:
        return 0;
    }
}

// Folds codes 81 to 87 onto other codes, 81 and 82 onto 6. Every other value passes through, cut
// to eight bits.
uint8_t ReportedCode(unsigned c)
{
    switch (c) {
    case 81:
    case 82:
        return 6;
    case 83:
    case 84:
        return 12;
    case 85:
        return 39;
    case 86:
        return 34;
    case 87:
        return 28;
    default:
        return uint8_t(c);
    }
}

} // namespace langid
