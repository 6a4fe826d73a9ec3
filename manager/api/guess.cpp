/*
 * Guesses a text file's encoding and the language of its Arabic-script letters. The langid
 * identifier is asked first. Only when it names no language are up to 64 KiB read, recognised by a
 * byte-order mark or as valid UTF-8, decoded to code points and passed to the letter count.
 * CountBadUtf8 stands apart, scanning the whole file with the same UTF-8 reader.
 */
#include "manager/api/guess.h"

#include "manager/core/app.h"
#include "manager/langid/langid_guess.h"
#include "platform/utf8.h"

#include <fstream>
#include <vector>

namespace vyr
{

namespace
{

// The code points of valid UTF-8, or false at the first bad sequence.
bool DecodeUtf8(const std::string& s, std::vector<char32_t>& out, bool allowCutEnd)
{
    // next reports each sequence's kind and length. A sequence cut by the string's end stops
    // decoding, keeping the code points so far; allowCutEnd decides whether that counts as
    // success.
    for (size_t i = 0; i < s.size();) {
        const plat::utf8::Char c = plat::utf8::next(s, i);
        if (c.kind == plat::utf8::Char::cut)
            return allowCutEnd;
        if (c.kind == plat::utf8::Char::bad)
            return false;
        out.push_back(c.value);
        i += c.length;
    }
    return true;
}

uint16_t LanguageOfLetters(const std::vector<char32_t>& text)
{
    // Code points outside U+0600 to U+06FF are ignored. By the order of the checks below, one
    // pashto-counted letter outweighs everything else, then urdu outweighs farsi, and Arabic
    // script with none of them gives 1.
    int arabic = 0, urdu = 0, farsi = 0, pashto = 0;
    for (char32_t c : text) {
        if (c < 0x0600 || c > 0x06FF)
            continue;
        ++arabic;
        switch (c) {
        case 0x067C: // letters only Pashto has
        case 0x0681:
        case 0x0685:
        case 0x0689:
        case 0x0693:
        case 0x0696:
        case 0x069A:
        case 0x06AB:
        case 0x06BC:
        case 0x06CD:
        case 0x06D0:
            ++pashto;
            break;
        case 0x0679:
        case 0x0688:
        case 0x0691:
        case 0x06BA:
        case 0x06BE:
        case 0x06C1:
        case 0x06D2:
            ++urdu;
            break;
        case 0x067E:
        case 0x0686:
        case 0x0698:
        case 0x06AF:
        case 0x06CC:
        case 0x06A9:
            ++farsi;
            break;
        default:
            break;
        }
    }
    if (arabic == 0)
        return 0;
    if (pashto > 0)
        return 99;
    if (urdu > 0)
        return 32;
    return farsi > 0 ? 41 : 1;
}

} // namespace

// What the bytes alone tell, when the identifier's model has no answer.
static uint16_t GuessFromBytes(const std::string& path, std::string& charset)
{
    charset = "unknown";
    std::ifstream in(path, std::ios::binary);
    std::string bytes(65536, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    // A full buffer means the file may go on, so a UTF-8 sequence cut at its end is no reason to
    // reject the text. An empty file keeps "unknown" and 0.
    bool cut = bytes.size() == 65536;
    if (bytes.empty())
        return 0;
    std::vector<char32_t> text;
    const auto* u = reinterpret_cast<const uint8_t*>(bytes.data());
    // The four-byte marks are tested first, because the little-endian one begins with the two-byte
    // mark FF FE. The mark is decoded along with the text but lies outside the counted block.
    int wide32 = bytes.compare(0, 4, std::string("\xFF\xFE\0\0", 4)) == 0   ? 1
                 : bytes.compare(0, 4, std::string("\0\0\xFE\xFF", 4)) == 0 ? 2
                                                                            : 0;
    if (wide32 || (wide32 = langid::Utf32ByteOrder(u, bytes.size())) != 0) {
        charset = wide32 == 1 ? "ucs-4-le" : "ucs-4-be";
        for (size_t i = 0; i + 3 < bytes.size(); i += 4)
            text.push_back(wide32 == 1 ? u[i] | u[i + 1] << 8 | u[i + 2] << 16 | char32_t(u[i + 3]) << 24
                                       : u[i + 3] | u[i + 2] << 8 | u[i + 1] << 16 | char32_t(u[i]) << 24);
        return LanguageOfLetters(text);
    }
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
        charset = "ucs-2-le";
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            text.push_back(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1])
                                                                      << 8);
        return LanguageOfLetters(text);
    }
    if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') {
        charset = "ucs-2-be";
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            text.push_back(static_cast<unsigned char>(bytes[i]) << 8 |
                           static_cast<unsigned char>(bytes[i + 1]));
        return LanguageOfLetters(text);
    }
    // A UTF-8 mark is skipped, and the rest must decode cleanly or nothing is guessed.
    size_t start = bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    if (!DecodeUtf8(bytes.substr(start), text, cut))
        return 0;
    charset = "utf-8";
    return LanguageOfLetters(text);
}

// Reads 64 KiB at a time. A sequence cut by a block's end is held and put before the next block,
// so it is judged whole. Only after a read brings nothing is a cut sequence counted as bad.
size_t CountBadUtf8(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string block, held;
    size_t bad = 0;
    for (bool more = true; more;) {
        block.assign(held);
        held.clear();
        const size_t had = block.size();
        block.resize(had + 65536);
        in.read(block.data() + had, 65536);
        block.resize(had + static_cast<size_t>(in.gcount()));
        more = in.gcount() > 0;
        for (size_t i = 0; i < block.size();) {
            const plat::utf8::Char c = plat::utf8::next(block, i);
            if (c.kind == plat::utf8::Char::cut && more) { // the next block may complete it
                held = block.substr(i);
                break;
            }
            bad += c.kind != plat::utf8::Char::ok;
            i += c.length;
        }
    }
    return bad;
}

// The identifier's answer wins whenever it names a language, and its charset name is taken as it
// stands.
uint16_t GuessFileEncoding(const std::string& path, int languageHint, std::string& charset)
{
    char name[64] = {};
    uint16_t language =
        langid::GuessFileEncoding(App().installFolder, path.c_str(), name, sizeof name, languageHint);
    if (language) {
        charset = name;
        return language;
    }
    return GuessFromBytes(path, charset);
}

} // namespace vyr
