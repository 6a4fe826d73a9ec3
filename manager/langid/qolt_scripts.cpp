/*
 * Builds the per-script parts of the qolt model from code pages, decoded through iconv or the
 * built-in Mac Greek table. MakeScript marks each pivot byte whose character is a letter in the
 * C.UTF-8 locale and maps it to the pivot byte of its lowercase form. For a script with a block
 * family it also builds a UCS-2-to-pivot page table and byte tables between the pivot and each
 * other page its row names. StandardScripts holds the rows that FindScriptPages searches. The
 * remaining functions convert text: into a page's bytes, through the Arabic best-fit
 * substitutions, and from UTF-8.
 */
#include "manager/langid/qolt_scripts.h"
#include "platform/codepage.h"
#include "platform/codepage_bestfit.h"
#include "platform/utf8.h"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <cwctype>
#include <iconv.h>
#include <locale.h>
#include <map>

namespace langid
{
namespace
{

// Mac Greek, bytes 0x80..0xFF; glibc iconv does not carry this page.
const char16_t kMacGreekHigh[128] = {
    0x00c4, 0x00b9, 0x00b2, 0x00c9, 0x00b3, 0x00d6, 0x00dc, 0x0385, 0x00e0, 0x00e2, 0x00e4, 0x0384, 0x00a8,
    0x00e7, 0x00e9, 0x00e8, 0x00ea, 0x00eb, 0x00a3, 0x2122, 0x00ee, 0x00ef, 0x2022, 0x00bd, 0x2030, 0x00f4,
    0x00f6, 0x00a6, 0x20ac, 0x00f9, 0x00fb, 0x00fc, 0x2020, 0x0393, 0x0394, 0x0398, 0x039b, 0x039e, 0x03a0,
    0x00df, 0x00ae, 0x00a9, 0x03a3, 0x03aa, 0x00a7, 0x2260, 0x00b0, 0x00b7, 0x0391, 0x00b1, 0x2264, 0x2265,
    0x00a5, 0x0392, 0x0395, 0x0396, 0x0397, 0x0399, 0x039a, 0x039c, 0x03a6, 0x03ab, 0x03a8, 0x03a9, 0x03ac,
    0x039d, 0x00ac, 0x039f, 0x03a1, 0x2248, 0x03a4, 0x00ab, 0x00bb, 0x2026, 0x00a0, 0x03a5, 0x03a7, 0x0386,
    0x0388, 0x0153, 0x2013, 0x2015, 0x201c, 0x201d, 0x2018, 0x2019, 0x00f7, 0x0389, 0x038a, 0x038c, 0x038e,
    0x03ad, 0x03ae, 0x03af, 0x03cc, 0x038f, 0x03cd, 0x03b1, 0x03b2, 0x03c8, 0x03b4, 0x03b5, 0x03c6, 0x03b3,
    0x03b7, 0x03b9, 0x03be, 0x03ba, 0x03bb, 0x03bc, 0x03bd, 0x03bf, 0x03c0, 0x03ce, 0x03c1, 0x03c3, 0x03c4,
    0x03b8, 0x03c9, 0x03c2, 0x03c7, 0x03c5, 0x03b6, 0x03ca, 0x03cb, 0x0390, 0x03b0, 0x00ad,
};

// Only MAC-GREEK is served from kMacGreekHigh instead of iconv.
bool BuiltIn(const char* page)
{
    return std::strcmp(page, "MAC-GREEK") == 0;
}

locale_t UnicodeLocale()
{
    // Created once and kept. When newlocale cannot load C.UTF-8 this is 0: IsLetter then uses a
    // plain range test and Lower returns its input.
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    return loc;
}

bool IsLetter(char32_t u)
{
    if (u == 0)
        return false;
    locale_t loc = UnicodeLocale();
    if (!loc)
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u >= 0xC0;
    return iswalpha_l(wint_t(u), loc);
}

char32_t Lower(char32_t u)
{
    locale_t loc = UnicodeLocale();
    return loc ? char32_t(towlower_l(wint_t(u), loc)) : u;
}

// Combining marks of Arabic, Hebrew and Thai sit inside words.
bool IsWordMark(char32_t u)
{
    return (u >= 0x591 && u <= 0x5C7) || (u >= 0x610 && u <= 0x61A) || (u >= 0x64B && u <= 0x65F) ||
           u == 0x670 || (u >= 0xE31 && u <= 0xE4E);
}

struct Fit {
    char32_t from, to;
};

// Presentation forms, as the Arabic MS-DOS page writes letters, to their letters.
const Fit kArabicForms[] = {
    {0xFE82, 0x0622}, {0xFE84, 0x0623}, {0xFE8E, 0x0627}, {0xFE8F, 0x0628}, {0xFE95, 0x062A},
    {0xFE99, 0x062B}, {0xFE9D, 0x062C}, {0xFEA1, 0x062D}, {0xFEA5, 0x062E}, {0xFED1, 0x0641},
    {0xFEB1, 0x0633}, {0xFEB5, 0x0634}, {0xFEB9, 0x0635}, {0xFE80, 0x0621}, {0xFE81, 0x0622},
    {0xFE83, 0x0623}, {0xFE85, 0x0624}, {0xFECA, 0x0639}, {0xFE8B, 0x0626}, {0xFE8D, 0x0627},
    {0xFE91, 0x0628}, {0xFE93, 0x0629}, {0xFE97, 0x062A}, {0xFE9B, 0x062B}, {0xFE9F, 0x062C},
    {0xFEA3, 0x062D}, {0xFEA7, 0x062E}, {0xFEA9, 0x062F}, {0xFEAB, 0x0630}, {0xFEAD, 0x0631},
    {0xFEAF, 0x0632}, {0xFEB3, 0x0633}, {0xFEB7, 0x0634}, {0xFEBB, 0x0635}, {0xFEBF, 0x0636},
    {0xFEC1, 0x0637}, {0xFEC5, 0x0638}, {0xFECB, 0x0639}, {0xFECF, 0x063A}, {0xFEC9, 0x0639},
    {0xFED3, 0x0641}, {0xFED7, 0x0642}, {0xFEDB, 0x0643}, {0xFEDF, 0x0644}, {0xFEE3, 0x0645},
    {0xFEE7, 0x0646}, {0xFEEB, 0x0647}, {0xFEED, 0x0648}, {0xFEEF, 0x0649}, {0xFEF3, 0x064A},
    {0xFEBD, 0x0636}, {0xFECC, 0x0639}, {0xFECE, 0x063A}, {0xFECD, 0x063A}, {0xFEE1, 0x0645},
    {0xFEE5, 0x0646}, {0xFEE9, 0x0647}, {0xFEEC, 0x0647}, {0xFEF0, 0x0649}, {0xFEF2, 0x064A},
    {0xFED0, 0x063A}, {0xFED5, 0x0642}, {0xFEDD, 0x0644}, {0xFED9, 0x0643}, {0xFEF1, 0x064A}};

// Only charset 21 has fits. For every other charset BestFit returns the text unchanged and
// MakeScript adds no extra page entries.
std::vector<Fit> FitsOf(uint8_t charsetId)
{
    // The Arabic script's pivot page is windows-1256: its writers' stand-ins are the platform's.
    std::vector<Fit> fits;
    if (charsetId == 21)
        for (const plat::BestFitRow& r : plat::best_fit_rows(1256))
            fits.push_back({r.from, r.to});
    return fits;
}

// Walking from 255 down lets the lowest byte win when two bytes decode alike; byte 0 and undecoded
// bytes are left out.
std::map<char32_t, uint8_t> Inverse(const std::u32string& decoded)
{
    std::map<char32_t, uint8_t> inv;
    for (int b = 255; b >= 1; --b)
        if (decoded[b])
            inv[decoded[b]] = uint8_t(b);
    return inv;
}

} // namespace

const std::vector<ScriptPages>& StandardScripts()
{
    static const std::vector<ScriptPages> scripts = {
        {16, 1, "CP1252", "CP1252", "CP437", "CP850", "MACINTOSH", "ISO-8859-1", nullptr, true},
        {17, 2, "CP1250", "CP1250", "CP852", nullptr, "MAC-CENTRALEUROPE", "ISO-8859-2", nullptr, true},
        {19, 4, "CP1257", "CP1257", "CP775", nullptr, nullptr, "ISO-8859-4", nullptr, true},
        {20, 5, "CP1251", "CP1251", "CP866", nullptr, "MAC-CYRILLIC", "ISO-8859-5", "KOI8-R", false},
        {21, 6, "CP1256", "CP1256", "CP864", nullptr, nullptr, "ISO-8859-6", nullptr, false},
        {22, 7, "MAC-GREEK", "CP1253", "CP869", nullptr, "MAC-GREEK", "ISO-8859-7", nullptr, false},
        {23, 8, "CP1255", "CP1255", "CP862", nullptr, nullptr, "ISO-8859-8", nullptr, false},
        {24, 9, "CP1254", "CP1254", "CP857", nullptr, nullptr, "ISO-8859-9", nullptr, true},
        {25, 11, "CP1258", "CP1258", nullptr, nullptr, nullptr, nullptr, nullptr, true},
        {31, 0, "CP874", "CP874", nullptr, nullptr, nullptr, "TIS-620", nullptr, false},
    };
    return scripts;
}

// The returned pointer refers into the static table; nullptr when no row has id.
const ScriptPages* FindScriptPages(uint8_t id)
{
    for (const ScriptPages& s : StandardScripts())
        if (s.charsetId == id)
            return &s;
    return nullptr;
}

// Returns 256 code points, with 0 where a byte has none. The result is all zeros when iconv cannot
// open page. A byte that fails, or that does not yield exactly one UTF-32 unit (4 of the 8 buffer
// bytes), also gets 0.
std::u32string DecodePage(const char* page)
{
    std::u32string out(256, 0);
    if (BuiltIn(page)) {
        for (int b = 0; b < 128; ++b)
            out[b] = char32_t(b);
        for (int b = 0; b < 128; ++b)
            out[128 + b] = kMacGreekHigh[b];
        return out;
    }
    iconv_t cd = iconv_open("UTF-32LE", page);
    if (cd == iconv_t(-1))
        return out;
    for (int b = 0; b < 256; ++b) {
        char in = char(b);
        char buf[8];
        char* ip = &in;
        char* op = buf;
        size_t il = 1, ol = sizeof buf;
        // Resets the converter so no state from the previous byte carries over.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // CP1255 and CP1258 hold a letter back for a combining mark: the flush gives it.
        if (iconv(cd, &ip, &il, &op, &ol) != size_t(-1) &&
            iconv(cd, nullptr, nullptr, &op, &ol) != size_t(-1) && ol == 4) {
            char32_t u;
            std::memcpy(&u, buf, 4);
            out[b] = u;
        }
    }
    iconv_close(cd);
    return out;
}

// Returns false only when iconv cannot open page. Characters the page lacks are dropped on both
// paths; the built-in path keeps ASCII as is and looks up the rest.
bool EncodeToPage(const char* page, std::u32string_view text, std::string& out)
{
    out.clear();
    if (BuiltIn(page)) {
        // Built once; this is enough because MAC-GREEK is the only built-in page.
        static const std::map<char32_t, uint8_t> inv = Inverse(DecodePage(page));
        for (char32_t u : text) {
            if (u < 0x80)
                out.push_back(char(u));
            else if (auto it = inv.find(u); it != inv.end())
                out.push_back(char(it->second));
        }
        return true;
    }
    iconv_t cd = iconv_open(page, "UTF-32LE");
    if (cd == iconv_t(-1))
        return false;
    const char* in = reinterpret_cast<const char*>(text.data());
    size_t il = text.size() * 4;
    std::string buf(il * 2 + 16, '\0');
    char* ip = const_cast<char*>(in);
    char* op = buf.data();
    size_t ol = buf.size();
    while (il > 0) {
        if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1)) {
            if (errno == EILSEQ && il >= 4) { // a character the page lacks is dropped
                ip += 4;
                il -= 4;
                continue;
            }
            // Any other error ends the conversion, keeping the bytes written so far.
            break;
        }
    }
    // Flushes any shift state, then trims the unused tail of buf.
    iconv(cd, nullptr, nullptr, &op, &ol);
    buf.resize(buf.size() - ol);
    out = std::move(buf);
    iconv_close(cd);
    return true;
}

// Each pivot byte whose character is a letter or word mark gets class 3, the letter bit of both
// model sets, but ASCII ones only when asciiLetters is set. Such a byte gets the pivot byte of its
// lowercase as unit in both unit columns: in CP1252, 0xC0 'À' gets 0xE0. Other bytes get class 0
// and themselves as unit.
QoltScript MakeScript(const ScriptPages& sp)
{
    QoltScript s;
    s.charsetId = sp.charsetId;
    const std::u32string pivot = DecodePage(sp.pivot);
    const auto pivotInv = Inverse(pivot);
    for (int b = 0; b < 256; ++b) {
        const char32_t u = pivot[b];
        uint8_t cls = 0, unit = uint8_t(b);
        if ((IsLetter(u) || IsWordMark(u)) && (sp.asciiLetters || u >= 0x80)) {
            cls = 3;
            const char32_t low = Lower(u);
            if (low < 0x80)
                unit = uint8_t(low);
            else if (auto it = pivotInv.find(low); it != pivotInv.end())
                unit = it->second;
        }
        s.map[b * 3] = cls;
        s.map[b * 3 + 1] = unit;
        s.map[b * 3 + 2] = unit;
    }
    s.blockFamily = sp.blockFamily;
    if (!sp.blockFamily)
        return s;

    // 18 entries, the count BlockUsedPairs gives families up to 11: 0 is the page index, 2 the
    // page bodies, 4 to 17 the page pairs. Entries 1 and 3 stay empty, which means absent.
    s.subTables.resize(18);
    // UCS-2 to the pivot: a page index by high byte and 256-byte pages.
    std::map<unsigned, std::vector<uint8_t>> pages;
    // Groups the pivot's BMP characters by high byte; each 256-byte page maps a low byte to its
    // pivot byte. CP1252 byte 0x80 is U+20AC, so page 0x20 holds 0x80 at 0xAC.
    for (int b = 1; b < 256; ++b) {
        const char32_t u = pivot[b];
        if (u == 0 || u > 0xFFFF)
            continue;
        auto& pg = pages[u >> 8];
        pg.resize(256, 0);
        pg[u & 0xFF] = uint8_t(b);
    }
    // Best-fit sources the pivot lacks point to the pivot byte of their target. A fit whose target
    // is absent from the pivot is skipped, and characters the pivot has keep their own byte.
    for (const Fit& f : FitsOf(sp.charsetId)) {
        auto it = pivotInv.find(f.to);
        const int b = f.to < 0x80 ? int(f.to) : it != pivotInv.end() ? it->second : -1;
        if (b < 0 || pivot.find(f.from) != std::u32string::npos)
            continue;
        auto& pg = pages[f.from >> 8];
        pg.resize(256, 0);
        pg[f.from & 0xFF] = uint8_t(b);
    }
    // index[hi] is the 1-based page number within body, 0 for no page; the pages come in ascending
    // high-byte order.
    std::vector<uint8_t> index(256, 0), body;
    for (auto& [hi, pg] : pages) {
        index[hi] = uint8_t(body.size() / 256 + 1);
        body.insert(body.end(), pg.begin(), pg.end());
    }
    s.subTables[0] = index;
    s.subTables[2] = body;

    // Fills entries toEntry and toEntry+1 for the upper half only, indexed by byte − 0x80. to
    // gives the other page's byte for each pivot character; from gives the pivot byte for each
    // other-page character, with Arabic presentation forms first reduced to letters. An entry is 0
    // where no byte matches, and a null page leaves both entries empty.
    auto pair = [&](int toEntry, const char* page) {
        if (!page)
            return;
        const std::u32string other = DecodePage(page);
        const auto otherInv = Inverse(other);
        std::vector<uint8_t> to(128, 0), from(128, 0);
        for (int b = 0x80; b < 256; ++b) {
            if (auto it = otherInv.find(pivot[b]); pivot[b] && it != otherInv.end())
                to[b - 0x80] = it->second;
            char32_t u = other[b];
            if (sp.charsetId == 21)
                for (const Fit& f : kArabicForms)
                    if (f.from == u)
                        u = f.to;
            if (auto it = pivotInv.find(u); u && it != pivotInv.end())
                from[b - 0x80] = it->second;
        }
        s.subTables[toEntry] = to;
        s.subTables[toEntry + 1] = from;
    };
    pair(4, sp.windows);
    pair(6, sp.dos);
    pair(8, sp.dos850);
    pair(10, sp.mac);
    pair(12, sp.iso); // non-Western ISO text is read as the second ISO table
    pair(14, sp.iso);
    pair(16, sp.cyrillicOnly);
    return s;
}

// Replaces each character that is a fit source by its target; the first matching fit wins.
std::u32string BestFit(uint8_t charsetId, std::u32string_view text)
{
    std::u32string out(text);
    const std::vector<Fit> fits = FitsOf(charsetId);
    if (fits.empty())
        return out;
    for (char32_t& c : out)
        for (const Fit& f : fits)
            if (c == f.from) {
                c = f.to;
                break;
            }
    return out;
}

std::u32string Utf8ToUtf32(std::string_view s)
{
    std::u32string out;
    out.reserve(s.size());
    // Each step advances by the length next reports, so malformed bytes are skipped, not retried.
    for (size_t i = 0; i < s.size();) {
        const plat::utf8::Char c = plat::utf8::next(s, i);
        if (c.kind == plat::utf8::Char::ok) // stray bytes of a catalogue are no text to learn from
            out.push_back(c.value);
        i += c.length;
    }
    return out;
}

} // namespace langid
