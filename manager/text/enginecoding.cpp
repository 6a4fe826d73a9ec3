/*
 * Converts text into and out of the engine's 8-bit codings, either whole files or single strings.
 * A code is looked up first as a byte table through FindByteTable, which knows one Arabic row, and
 * otherwise as a unit converter from kConverters through FindCodePageConverter, which holds the
 * two Pashto page rows. The file functions use whichever matches and copy the file unchanged when
 * neither does. The tables and the Pashto encoder are built lazily in function-local statics, so
 * nothing is computed until a conversion first needs it. ExportFileAsRtf can open its output with
 * an RTF header that WriteRtfHeader builds from the system's target font and direction.
 */
#include "manager/text/enginecoding.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/codepage.h"

namespace kvtext
{

namespace
{

// A byte-table entry. It holds the single engine letter and the two-letter code it answers to, and
// one 256-entry table per direction: toTable maps into the engine coding and fromTable maps out of
// it.
struct ByteTableRow {
    char letter;
    const char* code;
    const unsigned char* toTable;
    const unsigned char* fromTable;
};

// Every byte maps to itself. Both byte tables start from this, so any byte not listed in their
// pairs passes through unchanged.
std::array<unsigned char, 256> Identity()
{
    std::array<unsigned char, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[size_t(i)] = static_cast<unsigned char>(i);
    return t;
}

// The table into the engine coding, indexed by input byte. It is built once on the first call as
// the identity plus the listed {input, output} pairs. Several inputs may share one output; for
// example, 0x91 and 0x92 both give 0x27.
const std::array<unsigned char, 256>& ArabicToTable()
{
    static const std::array<unsigned char, 256> table = [] {
        auto t = Identity();
        static const unsigned char pairs[][2] = {
            {0x91, 0x27}, {0x92, 0x27}, {0x93, 0x22}, {0x94, 0x22}, {0x96, 0x2D}, {0xA1, 0x2C}, {0xAB, 0x22},
            {0xB7, 0x2E}, {0xBA, 0x3B}, {0xBB, 0x22}, {0xBF, 0x3F}, {0xC1, 0xB9}, {0xC2, 0xED}, {0xC3, 0xDE},
            {0xC4, 0xE0}, {0xC5, 0xDF}, {0xC6, 0xE1}, {0xC7, 0xBA}, {0xC8, 0xBB}, {0xC9, 0xDC}, {0xCA, 0xBC},
            {0xCB, 0xBD}, {0xCC, 0xBF}, {0xCD, 0xC1}, {0xCE, 0xC2}, {0xCF, 0xC4}, {0xD0, 0xC5}, {0xD1, 0xC6},
            {0xD2, 0xC7}, {0xD3, 0xC9}, {0xD4, 0xCA}, {0xD5, 0xCB}, {0xD6, 0xCC}, {0xD8, 0xCD}, {0xD9, 0xCE},
            {0xDA, 0xCF}, {0xDB, 0xD0}, {0xDD, 0xD1}, {0xDE, 0xD2}, {0xDF, 0xD4}, {0xE1, 0xD6}, {0xE3, 0xD7},
            {0xE4, 0xD8}, {0xE5, 0xD9}, {0xE6, 0xDA}, {0xEC, 0xDD}, {0xED, 0xDB}, {0xF0, 0xAA}, {0xF1, 0xAB},
            {0xF2, 0xAC}, {0xF3, 0xA7}, {0xF5, 0xA8}, {0xF6, 0xA9}, {0xF8, 0xAE}, {0xFA, 0xAD},
        };
        for (const auto& p : pairs)
            t[p[0]] = p[1];
        return t;
    }();
    return table;
}

// The table out of the engine coding. The ten bytes 0x90..0x99 are first sent to '0'..'9' (0x90 +
// i gives 0x30 + i, so 0x93 becomes '3'). The pairs are applied afterwards, so they would win on
// any overlap. This table is not an exact inverse of ArabicToTable.
const std::array<unsigned char, 256>& ArabicFromTable()
{
    static const std::array<unsigned char, 256> table = [] {
        auto t = Identity();
        for (int i = 0; i < 10; ++i)
            t[size_t(0x90 + i)] = static_cast<unsigned char>(0x30 + i);
        static const unsigned char pairs[][2] = {
            {0xA7, 0xF3}, {0xA8, 0xF5}, {0xA9, 0xF6}, {0xAA, 0xF0}, {0xAB, 0xF1}, {0xAC, 0xF2}, {0xAD, 0xFA},
            {0xAE, 0xF8}, {0xB9, 0xC1}, {0xBA, 0xC7}, {0xBB, 0xC8}, {0xBC, 0xCA}, {0xBD, 0xCB}, {0xBF, 0xCC},
            {0xC1, 0xCD}, {0xC2, 0xCE}, {0xC4, 0xCF}, {0xC5, 0xD0}, {0xC6, 0xD1}, {0xC7, 0xD2}, {0xC9, 0xD3},
            {0xCA, 0xD4}, {0xCB, 0xD5}, {0xCC, 0xD6}, {0xCD, 0xD8}, {0xCE, 0xD9}, {0xCF, 0xDA}, {0xD0, 0xDB},
            {0xD1, 0xDD}, {0xD2, 0xDE}, {0xD4, 0xDF}, {0xD6, 0xE1}, {0xD7, 0xE3}, {0xD8, 0xE4}, {0xD9, 0xE5},
            {0xDA, 0xE6}, {0xDB, 0xED}, {0xDC, 0xC9}, {0xDD, 0xEC}, {0xDE, 0xC3}, {0xDF, 0xC5}, {0xE0, 0xC4},
            {0xE1, 0xC6}, {0xED, 0xC2},
        };
        for (const auto& p : pairs)
            t[p[0]] = p[1];
        return t;
    }();
    return table;
}

// The only row FindByteTable consults. Its two pointers stay valid for the program's lifetime
// because they point into the static arrays above.
const ByteTableRow& ArabicRow()
{
    static const ByteTableRow row{'a', "AR", ArabicToTable().data(), ArabicFromTable().data()};
    return row;
}

// Decodes the Pashto page, byte to UTF-16 unit. Each byte first takes the first unit that
// plat::to_utf16 gives for it under code page 1256, or its own value when that conversion yields
// nothing. The overrides then replace the listed bytes. Byte 0 is forced to 0 last, so a
// terminator always decodes to a terminator.
const std::array<char16_t, 256>& PashtoDecode()
{
    static const std::array<char16_t, 256> table = [] {
        std::array<char16_t, 256> t{};
        for (int b = 0; b < 256; ++b) {
            std::string one(1, char(b));
            std::u16string u = plat::to_utf16(1256, one);
            t[size_t(b)] = u.empty() ? char16_t(b) : u[0];
        }
        static const struct {
            unsigned char b;
            char16_t u;
        } overrides[] = {{0x80, 0x06CD}, {0x86, 0x067C}, {0x87, 0x0681}, {0x89, 0x0685}, {0x8A, 0x0689},
                         {0x8F, 0x0693}, {0x9A, 0x0696}, {0x9F, 0x069A}, {0xA7, 0x06AB}, {0xAA, 0x06BC},
                         {0xB5, 0x06C0}, {0xB8, 0x0670}, {0xC0, 0x06D0}, {0xEF, 0x0671}};
        for (const auto& o : overrides)
            t[o.b] = o.u;
        t[0] = 0;
        return t;
    }();
    return table;
}

// Two levels: one 256-entry page per high byte, built only for the pages in use.
struct PashtoEncoder {
    // Indexed by the high byte of a unit. A null page means no unit with that high byte was ever
    // set.
    std::array<std::unique_ptr<std::array<unsigned char, 256>>, 256> pages;
    // A new page has all 256 slots filled with 0x20 first. A unit on the same page that was never
    // set therefore encodes as 0x20, the same answer Get gives when the page is missing.
    void Set(char16_t u, unsigned char b)
    {
        auto& page = pages[u >> 8];
        if (!page) {
            page = std::make_unique<std::array<unsigned char, 256>>();
            page->fill(0x20);
        }
        (*page)[u & 0xFF] = b;
    }
    // Unit 0 always encodes to 0 without looking at the pages, so terminators survive encoding.
    unsigned char Get(char16_t u) const
    {
        if (u == 0)
            return 0;
        const auto& page = pages[u >> 8];
        return page ? (*page)[u & 0xFF] : 0x20;
    }
};

// The inverse of PashtoDecode, with additions. Bytes 1..255 are entered in rising order, so when
// two bytes decode to the same unit the higher byte wins. The extra pairs then add or override
// mappings. Last, the ten units 0x0660..0x0669 map to '0'..'9'; for example, 0x0663 gives '3'.
// Each Set overwrites any earlier mapping for its unit.
const PashtoEncoder& PashtoEncode()
{
    static const PashtoEncoder encoder = [] {
        PashtoEncoder e;
        const auto& d = PashtoDecode();
        for (int b = 1; b < 256; ++b)
            e.Set(d[size_t(b)], static_cast<unsigned char>(b));
        static const struct {
            char16_t u;
            unsigned char b;
        } extra[] = {{0x00A7, 0xA7}, {0x00B5, 0xB5}, {0x00B8, 0xB8}, {0x00EF, 0xEF},
                     {0x0679, 0x8A}, {0x0688, 0x8F}, {0x0691, 0x9A}, {0x06B3, 0x9A},
                     {0x06BA, 0x9F}, {0x06BE, 0xAA}, {0x06C1, 0xC0}, {0x06CC, 0xEC},
                     {0x2020, 0x86}, {0x2021, 0x87}, {0x2030, 0x89}, {0x20AC, 0x80}};
        for (const auto& x : extra)
            e.Set(x.u, x.b);
        for (int i = 0; i < 10; ++i)
            e.Set(char16_t(0x0660 + i), static_cast<unsigned char>(0x30 + i));
        return e;
    }();
    return encoder;
}

// Searched linearly until the row with a null code. The direction-0 row reads 2-byte little-endian
// units and writes bytes. The direction-1 row reads bytes and writes 2-byte units. Both rows
// answer to the one-letter code "u".
const CodePageConverterRow kConverters[] = {
    {"u", 0, 2, 1, EncodePashtoPage},
    {"u", 1, 1, 2, DecodePashtoPage},
    {nullptr, 0, 0, 0, nullptr},
};

// The error_code overload keeps filesystem failures from throwing, so any failure comes back as
// false. An existing target is overwritten.
bool CopyFile(const char* from, const char* to)
{
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    return !ec;
}

// The shared body of both string mappers: direction 0 uses the table into the engine coding and 1
// the table out of it. At most cap - 1 bytes are mapped and a terminator is always written, so a
// cap of 1 gives an empty string. A null source counts as empty. When no table matches the code,
// the bytes are copied unchanged.
void MapString(const char* source, char* target, size_t cap, const char* code, int direction)
{
    if (!target || cap == 0)
        return;
    const unsigned char* table = FindByteTable(code, direction);
    size_t n = source ? std::strlen(source) : 0;
    if (n > cap - 1)
        n = cap - 1;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(source[i]);
        target[i] = char(table ? table[c] : c);
    }
    target[n] = 0;
}

// RTF text for a face name: the control characters and the font table's ';' are escaped.
std::string RtfEscape(const std::string& s)
{
    std::string out;
    for (unsigned char c : s) {
        // Backslash and braces are RTF syntax, so each gets a backslash in front. A ';' would end
        // the font-table entry, and bytes below 0x20 or at 0x80 and above become \'hh hex escapes;
        // for example, 0xC7 is written as \'c7.
        if (c == '\\' || c == '{' || c == '}') {
            out += '\\';
            out += char(c);
        } else if (c == ';' || c < 0x20 || c >= 0x80) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\'%02x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out;
}

} // namespace

// A code longer than two characters matches when it starts with the row's two-letter code, or when
// the text after its first '-' does; "xx-AR" matches this way. A code of one or two characters
// matches when either character is the row's letter, so "a", "xa" and "ab" all match. A null code,
// or a direction other than 0 or 1, finds nothing.
const unsigned char* FindByteTable(const char* code, int direction)
{
    if (!code || (direction != 0 && direction != 1))
        return nullptr;
    const ByteTableRow& row = ArabicRow();
    size_t n = std::strlen(code);
    bool match;
    if (n > 2) {
        const char* dash = std::strchr(code, '-');
        match = std::strncmp(code, row.code, 2) == 0 || (dash && std::strncmp(dash + 1, row.code, 2) == 0);
    } else {
        match = n > 0 && (code[0] == row.letter || (n > 1 && code[1] == row.letter));
    }
    if (!match)
        return nullptr;
    return direction == 0 ? row.toTable : row.fromTable;
}

// Only rows of the wanted direction are tried. strncmp stops at the row code's terminator, so
// against the one-letter "u" the first test accepts only the exact code "u". The second test also
// accepts a code whose first or second character is that letter, such as "ux" or "xu". A null or
// empty code finds nothing.
const CodePageConverterRow* FindCodePageConverter(const char* code, int direction)
{
    if (!code || !*code)
        return nullptr;
    for (const CodePageConverterRow* row = kConverters; row->code; ++row) {
        if (row->direction != direction)
            continue;
        if (std::strncmp(code, row->code, 2) == 0)
            return row;
        if (std::strlen(row->code) == 1 && (code[0] == row->code[0] || (code[1] && code[1] == row->code[0])))
            return row;
    }
    return nullptr;
}

void MapStringThroughTable(const char* source, char* target, size_t cap, const char* code)
{
    MapString(source, target, cap, code, 0);
}

void MapStringThroughTableReverse(const char* source, char* target, size_t cap, const char* code)
{
    MapString(source, target, cap, code, 1);
}

// Input is read as little-endian UTF-16 pairs, and each unit becomes one output byte. Conversion
// stops at the smaller of units and capacity, and the count written is returned; input beyond
// capacity is not converted.
size_t EncodePashtoPage(const void* input, size_t units, void* output, size_t capacity)
{
    const auto* in = static_cast<const unsigned char*>(input);
    auto* out = static_cast<unsigned char*>(output);
    const PashtoEncoder& e = PashtoEncode();
    size_t n = 0;
    for (; n < units && n < capacity; ++n)
        out[n] = e.Get(char16_t(in[2 * n] | in[2 * n + 1] << 8));
    return n;
}

// Each input byte becomes one unit, written low byte first, so the output needs 2 × capacity
// bytes. The return value is the smaller of units and capacity.
size_t DecodePashtoPage(const void* input, size_t units, void* output, size_t capacity)
{
    const auto* in = static_cast<const unsigned char*>(input);
    auto* out = static_cast<unsigned char*>(output);
    const auto& d = PashtoDecode();
    size_t n = 0;
    for (; n < units && n < capacity; ++n) {
        char16_t u = d[in[n]];
        out[2 * n] = static_cast<unsigned char>(u & 0xFF);
        out[2 * n + 1] = static_cast<unsigned char>(u >> 8);
    }
    return n;
}

// Converts into the engine coding (direction 0). A byte table takes precedence over a converter,
// and with neither the file is copied; a failed copy counts as a target failure. Failing to open
// the source, or a failed read, gives kCodingSourceFailed. Failing to open the target, or a failed
// write or close, gives kCodingTargetFailed. A read failure is never replaced by a later write
// failure.
int ConvertFileEncoding(const char* sourcePath, const char* targetPath, const char* code)
{
    const unsigned char* table = FindByteTable(code, 0);
    const CodePageConverterRow* conv = table ? nullptr : FindCodePageConverter(code, 0);
    if (!table && !conv)
        return CopyFile(sourcePath, targetPath) ? kCodingOk : kCodingTargetFailed;
    FILE* in = std::fopen(sourcePath, "rb");
    if (!in)
        return kCodingSourceFailed;
    FILE* out = std::fopen(targetPath, "wb");
    if (!out) {
        std::fclose(in);
        return kCodingTargetFailed;
    }
    int result = kCodingOk;
    if (table) {
        unsigned char buf[2047];
        while (!std::feof(in)) {
            size_t got = std::fread(buf, 1, sizeof buf, in);
            // fread returning 0 with no error means end of file was reached on this call. continue
            // then re-tests feof, which ends the loop.
            if (got == 0) {
                if (std::ferror(in)) {
                    result = kCodingSourceFailed;
                    break;
                }
                continue;
            }
            for (size_t i = 0; i < got; ++i)
                buf[i] = table[buf[i]];
            std::fwrite(buf, 1, got, out);
        }
    } else {
        // Buffer sizes in whole units. For the encode row this is 2048 / 2 - 1 = 1023 units in and
        // 4096 / 1 - 1 = 4095 bytes out, so a full block of 1023 units always fits. Only the count
        // returned by convert is written.
        size_t inUnits = 2048 / conv->inUnit - 1, outCap = 4096 / conv->outUnit - 1;
        std::vector<unsigned char> ibuf(inUnits * conv->inUnit), obuf(outCap * conv->outUnit);
        while (!std::feof(in)) {
            size_t got = std::fread(ibuf.data(), conv->inUnit, inUnits, in);
            if (got == 0 && std::ferror(in)) {
                result = kCodingSourceFailed;
                break;
            }
            size_t n = conv->convert(ibuf.data(), got, obuf.data(), outCap);
            std::fwrite(obuf.data(), conv->outUnit, n, out);
        }
    }
    std::fclose(in);
    // A write that fell short (a full disk) leaves its mark on the stream; the close flushes the rest.
    bool shortWrite = std::ferror(out) != 0;
    if ((std::fclose(out) != 0 || shortWrite) && result == kCodingOk)
        result = kCodingTargetFailed;
    return result;
}

// Opens an RTF document with a font table holding one bidi font, f0, then a one-colour table, then
// paragraph and character defaults. The family keyword comes from the high nibble of
// pitchAndFamily; for example, 0x22 gives 2, which is "swiss". Values of 6 and above write no
// family keyword. The header ends with a space after \fs, so the caller's text follows directly.
void WriteRtfHeader(FILE* target, const EngineCodingSystem& system, unsigned language, unsigned osVersion)
{
    const EngineCodingFont& f = system.targetFont;
    std::fputs("{\\rtf1\\ansi\\deff0\\deftab720{\\fonttbl{\\f0\\fbidi\\f", target);
    static const char* const families[] = {"nil", "roman", "swiss", "modern", "script", "decor"};
    unsigned family = (f.pitchAndFamily >> 4) & 0x0F;
    if (family < 6)
        std::fputs(families[family], target);
    std::string face = RtfEscape(f.faceName);
    // The escaped face name is written twice, inside the \*\fname destination and as the entry's
    // own name, each ended by ';'.
    std::fprintf(target, "\\fcharset%d{\\*\\fname %s;}%s;}}", int(f.charset), face.c_str(), face.c_str());
    std::fputs("\n{\\colortbl\\red0\\green0\\blue0;}\n", target);
    // targetDir 1 means right-to-left. Paragraph direction, alignment and character direction all
    // switch together.
    bool rtl = system.targetDir == 1;
    const char* par = rtl ? "rtlpar" : "ltrpar";
    const char* align = rtl ? "qr" : "ql";
    const char* chr = rtl ? "rtlch" : "ltrch";
    unsigned lang = language & 0xFFFF;
    // osVersion 0-4 gets neither \lang nor a character-direction control; later versions get both.
    if (osVersion <= 4) {
        std::fprintf(target, "\\deflang%u\\pard", lang);
        std::fprintf(target, "\\%s\\%s\\plain\\f0\\", par, align);
    } else {
        std::fprintf(target, "\\deflang%u\\pard\\lang%u", lang, lang);
        std::fprintf(target, "\\%s\\%s\\plain\\%s\\f0\\", par, align, chr);
    }
    // \fs receives the height divided by ten; for example, heightTwips 240 is written as fs24.
    std::fprintf(target, "fs%ld ", f.heightTwips / 10);
}

// Converts out of the engine coding (direction 1), either to plain text (richText other than 1) or
// to RTF (richText 1). A code with neither a table nor a converter is copied as it is, so no RTF
// header is written for it. A source that cannot be opened, or a failed read, gives
// kCodingSourceFailed even when writes also failed. Otherwise a target that cannot be opened, or a
// failed write or close, gives kCodingTargetFailed.
int ExportFileAsRtf(const char* sourcePath, const char* targetPath, int richText,
                    const EngineCodingSystem& system, unsigned language, unsigned osVersion)
{
    const char* code = system.letters.c_str();
    const unsigned char* table = FindByteTable(code, 1);
    const CodePageConverterRow* conv = table ? nullptr : FindCodePageConverter(code, 1);
    if (!table && !conv)
        return CopyFile(sourcePath, targetPath) ? kCodingOk : kCodingTargetFailed;
    FILE* in = std::fopen(sourcePath, "rb");
    if (!in)
        return kCodingSourceFailed;
    FILE* out = std::fopen(targetPath, "wb");
    if (!out) {
        std::fclose(in);
        return kCodingTargetFailed;
    }
    if (richText == 1)
        WriteRtfHeader(out, system, language, osVersion);
    bool failed = false;
    if (table) {
        unsigned char block[1024];
        std::string text;
        while (!std::feof(in)) {
            std::memset(block, 0, sizeof block);
            size_t got = std::fread(block, 1, sizeof block, in);
            // A block whose first byte is zero is skipped entirely, in both modes.
            if (got == 0 || block[0] == 0) {
                if (std::ferror(in)) {
                    failed = true;
                    break;
                }
                continue;
            }
            // Only on the last block is a trailing 0x1A byte dropped.
            if (std::feof(in) && block[got - 1] == 0x1A)
                --got;
            text.clear();
            for (size_t i = 0; i < got; ++i) {
                unsigned char c = block[i];
                // In RTF mode a zero byte ends this block's output. RTF syntax characters are
                // detected on the input byte, before mapping. Each '\n' is followed by \par so
                // that line breaks become paragraphs.
                if (richText == 1) {
                    if (c == 0)
                        break;
                    if (c == '\\' || c == '{' || c == '}')
                        text += '\\';
                }
                text += char(table[c]);
                if (richText == 1 && c == '\n')
                    text += "\\par ";
            }
            std::fwrite(text.data(), 1, text.size(), out);
        }
    } else {
        // Plain UTF-16 output starts with the little-endian mark FF FE, which matches the
        // low-byte-first units DecodePashtoPage writes. RTF output gets no mark.
        if (richText == 0 && conv->outUnit == 2)
            std::fwrite("\xFF\xFE", 1, 2, out);
        // For the decode row this gives 2048 / 1 - 1 = 2047 bytes in and 4096 / 2 - 1 = 2047 units
        // out, one unit per byte.
        size_t inUnits = 2048 / conv->inUnit - 1, outCap = 4096 / conv->outUnit - 1;
        std::vector<unsigned char> ibuf(inUnits * conv->inUnit), obuf(outCap * conv->outUnit);
        std::string text;
        while (!std::feof(in)) {
            size_t got = std::fread(ibuf.data(), conv->inUnit, inUnits, in);
            if (got == 0 && std::ferror(in)) {
                failed = true;
                break;
            }
            size_t n = conv->convert(ibuf.data(), got, obuf.data(), outCap);
            if (richText != 1) {
                std::fwrite(obuf.data(), conv->outUnit, n, out);
                continue;
            }
            text.clear();
            for (size_t i = 0; i < n; ++i) {
                int unit = conv->outUnit == 2 ? int16_t(obuf[2 * i] | obuf[2 * i + 1] << 8) : obuf[i];
                int next = i + 1 < n ? (conv->outUnit == 2 ? int16_t(obuf[2 * i + 2] | obuf[2 * i + 3] << 8)
                                                           : obuf[i + 1])
                                     : -1;
                if (unit == '\r' && next == '\n') {
                    text += "\n\\par ";
                    ++i;
                    continue;
                }
                char buf[16];
                std::snprintf(buf, sizeof buf, "\\u%d ?", unit);
                text += buf;
            }
            std::fwrite(text.data(), 1, text.size(), out);
        }
    }
    // Writes a final \par and the closing brace of the group that the header opened.
    if (richText == 1)
        std::fputs("\n\\par }", out);
    std::fclose(in);
    bool shortWrite = std::ferror(out) != 0;
    if (std::fclose(out) != 0)
        shortWrite = true;
    return failed ? kCodingSourceFailed : shortWrite ? kCodingTargetFailed : kCodingOk;
}

} // namespace kvtext
