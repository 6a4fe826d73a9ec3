#include "manager/api/guess.h"

#include "manager/core/app.h"
#include "manager/langid/langid_guess.h"

#include <fstream>
#include <vector>

namespace vyr
{

namespace
{

// The code points of valid UTF-8, or false at the first invalid sequence.
bool DecodeUtf8(const std::string& s, std::vector<char32_t>& out, bool allowCutEnd)
{
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80             ? 1
                   : (c & 0xE0) == 0xC0 ? 2
                   : (c & 0xF0) == 0xE0 ? 3
                   : (c & 0xF8) == 0xF0 ? 4
                                        : 0;
        if (n == 0 || (n == 2 && c < 0xC2))
            return false;
        if (i + n > s.size())
            return allowCutEnd;
        char32_t cp = n == 1 ? c : c & (0xFF >> (n + 1));
        for (size_t k = 1; k < n; ++k) {
            unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (t & 0x3F);
        }
        out.push_back(cp);
        i += n;
    }
    return true;
}

uint16_t LanguageOfLetters(const std::vector<char32_t>& text)
{
    int arabic = 0, urdu = 0, farsi = 0;
    for (char32_t c : text) {
        if (c < 0x0600 || c > 0x06FF)
            continue;
        ++arabic;
        switch (c) {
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
    bool cut = bytes.size() == 65536;
    if (bytes.empty())
        return 0;
    std::vector<char32_t> text;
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
    size_t start = bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    if (!DecodeUtf8(bytes.substr(start), text, cut))
        return 0;
    charset = "utf-8";
    return LanguageOfLetters(text);
}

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
