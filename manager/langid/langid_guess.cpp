#include "manager/langid/langid_guess.h"

#include "base/lang/langtable.h"
#include "platform/utf8.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace langid
{
namespace
{

struct NamePair {
    int key; // a family (10..14, 16) or a charset identifier
    const char* name;
};
struct LanguageRow {
    int code;
    int windowsLanguage;
    const NamePair* pairs; // ended by a pair without a name
};

const NamePair kWestern[] = {{16, "ISO-8859-1"}, {13, "WINDOWS-1252"}, {11, "MSDOS-437"}, {12, "MSDOS-850"},
                             {10, "MacRoman"},   {14, "ISO-8859-1"},   {3, "Unicode"},    {0, nullptr}};
const NamePair kMaltese[] = {{16, "ISO-8859-1"}, {13, "WINDOWS-1252"}, {11, "MSDOS-1"}, {12, "MSDOS-850"},
                             {10, "MacRoman"},   {14, "ISO-8859-1"},   {3, "Unicode"},  {0, nullptr}};
const NamePair kCentral[] = {
    {17, "ISO-8859-2"}, {13, "WINDOWS-1250"}, {11, "MSDOS-852"}, {10, "MacCentralEurope"},
    {14, "ISO-8859-2"}, {3, "Unicode"},       {0, nullptr}};
const NamePair kCzech[] = {
    {17, "ISO-8859-2"}, {13, "WINDOWS-1250"}, {11, "MSDOS-437"}, {10, "MacCentralEurope"},
    {14, "ISO-8859-2"}, {3, "Unicode"},       {0, nullptr}};
const NamePair kBaltic[] = {
    {19, "ISO-8859-4"}, {13, "WINDOWS-1257"}, {11, "MSDOS-775"}, {10, "MacCentralEurope"},
    {14, "ISO-8859-4"}, {3, "Unicode"},       {0, nullptr}};
const NamePair kArabic[] = {{21, "ISO-8859-6"}, {13, "WINDOWS-1256"}, {11, "MSDOS-864"}, {10, "MacArabic"},
                            {14, "ISO-8859-6"}, {3, "Unicode"},       {0, nullptr}};
// Family 16 (the Cyrillic-only family) has a name of its own so that KOI8-R text is not "Unknown".
const NamePair kBulgarian[] = {{20, "ISO-8859-5"},  {13, "WINDOWS-1251"}, {11, "MSDOS-850"},
                               {10, "MacCyrillic"}, {14, "ISO-8859-5"},   {16, "KOI8-R"},
                               {3, "Unicode"},      {0, nullptr}};
const NamePair kRussian[] = {{20, "ISO-8859-5"}, {13, "WINDOWS-1251"}, {11, "CP866"},  {10, "MacCyrillic"},
                             {14, "ISO-8859-5"}, {16, "KOI8-R"},       {3, "Unicode"}, {0, nullptr}};
const NamePair kChinese[] = {{7, "BIG5"},    {6, "JIS"},   {13, "CP936"},
                             {3, "Unicode"}, {8, "CP936"}, {0, nullptr}};
const NamePair kFinnish[] = {{3, "Unicode"}, {0, nullptr}};
const NamePair kGreek[] = {{22, "ISO-8859-7"}, {13, "WINDOWS-1253"}, {11, "MSDOS-869"}, {10, "MacGreek"},
                           {14, "ISO-8859-7"}, {3, "Unicode"},       {0, nullptr}};
const NamePair kHebrew[] = {{23, "ISO-8859-8"}, {13, "WINDOWS-1255"}, {11, "MSDOS-862"}, {10, "MacHebrew"},
                            {14, "ISO-8859-8"}, {3, "Unicode"},       {0, nullptr}};
// ISO-2022-JP (charset 6) is what an escape-sequence text of Japanese is reported as.
const NamePair kJapanese[] = {{2, "SJIS"},        {5, "EUCP"},    {4, "EUCF"}, {9, "KS_C_5601-1989"},
                              {6, "ISO-2022-JP"}, {3, "Unicode"}, {0, nullptr}};
const NamePair kKorean[] = {{9, "EI_KSC5601"}, {3, "UNICODE"}, {13, "CP949"}, {3, "Unicode"}, {0, nullptr}};
const NamePair kThai[] = {{13, "WINDOWS-874"}, {11, "CP874"},  {31, "ISO-IR-166"},
                          {14, "ISO-IR-180"},  {3, "Unicode"}, {0, nullptr}};
const NamePair kTurkish[] = {{24, "ISO-8859-9"}, {13, "WINDOWS-1254"}, {11, "MSDOS-857"}, {10, "MacTurkish"},
                             {14, "ISO-8859-9"}, {3, "Unicode"},       {0, nullptr}};
const NamePair kVietnamese[] = {{14, "ISO-VIQR"},  {13, "WINDOWS-1258"}, {32, "ISO-VIQR"},
                                {8, "GB_2312-80"}, {3, "Unicode"},       {0, nullptr}};

const LanguageRow kLanguageMap[] = {
    {17, 54, kWestern},    {24, 28, kWestern},  {20, 1, kArabic},   {37, 45, kWestern}, {25, 2, kBulgarian},
    {3, 3, kWestern},      {30, 4, kChinese},   {39, 26, kCentral}, {1, 5, kCzech},     {10, 6, kWestern},
    {11, 19, kWestern},    {16, 9, kWestern},   {32, 37, kBaltic},  {14, 11, kFinnish}, {5, 12, kWestern},
    {6, 7, kWestern},      {15, 8, kGreek},     {22, 13, kHebrew},  {4, 14, kCentral},  {38, 60, kWestern},
    {9, 16, kWestern},     {31, 17, kJapanese}, {29, 18, kKorean},  {23, 9, kWestern},  {33, 39, kBaltic},
    {27, 58, kMaltese},    {40, 41, kArabic},   {18, 21, kCentral}, {12, 22, kWestern}, {34, 24, kCentral},
    {2, 25, kRussian},     {8, 10, kWestern},   {7, 29, kWestern},  {35, 30, kThai},    {28, 31, kTurkish},
    {36, 42, kVietnamese}, {41, 32, kArabic},   {42, 99, kArabic},  {-1, 0, nullptr},
};

const char* const kDosCodePageMap[][2] = {
    {"874", "874"},  {"932", "932"},  {"936", "936"},  {"949", "949"},  {"950", "950"},
    {"1250", "852"}, {"1251", "866"}, {"1252", "850"}, {"1252", "437"}, {"1253", "737"},
    {"1254", "857"}, {"1255", "862"}, {"1256", "864"}, {"1257", "775"},
};

constexpr size_t kSampleSize = 2046;

// The process-wide guesser; used only with g_guessLock held.
LangIdGuesser* g_guesser = nullptr;
std::mutex g_guessLock;
// 0x2 opened once, 0x4 opening failed; read before the lock is taken.
std::atomic<uint8_t> g_guessState{0};
int g_guessHint = 0; // the hint the guesser's allowed languages were made from; under g_guessLock

std::string CodePageNameFromLanguage(int hint)
{
    if (hint == 0)
        return {};
    const kv::LanguageEntry* row = kv::FindLanguageByNumber(unsigned(hint) & 0xFF);
    if (!row->code)
        return {};
    switch (row->charset) { // the Windows font character set of the language
    case 0:
        return "windows-1252";
    case 128:
        return "shift_jis";
    case 129:
        return "cp949";
    case 134:
        return "gb2312";
    case 136:
        return "big5";
    case 161:
        return "windows-1253";
    case 162:
        return "windows-1254";
    case 163:
        return "windows-1258";
    case 177:
        return "windows-1255";
    case 178:
        return "windows-1256";
    case 186:
        return "windows-1257";
    case 204:
        return "windows-1251";
    case 222:
        return "windows-874";
    case 238:
        return "windows-1250";
    default:
        return {};
    }
}

// The byte-order mark or, without one, the byte patterns of UTF-8 and UCS-2.
std::string FallbackCharsetName(const std::string& path, const std::string& defaultName)
{
    uint8_t b[4096];
    ssize_t n = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        n = ::read(fd, b, sizeof b);
        ::close(fd);
    }
    if (n <= 0)
        return defaultName;
    auto starts = [&](std::initializer_list<uint8_t> m) {
        size_t i = 0;
        for (uint8_t v : m)
            if (size_t(n) <= i || b[i++] != v)
                return false;
        return true;
    };
    if (starts({0xEF, 0xBB, 0xBF}))
        return "utf-8";
    if (starts({0xFF, 0xFE, 0, 0}))
        return "ucs-4-le";
    if (starts({0, 0, 0xFE, 0xFF}))
        return "ucs-4-be";
    if (starts({0xFF, 0xFE}))
        return "ucs-2-le";
    if (starts({0xFE, 0xFF}))
        return "ucs-2-be";
    size_t zeroEven = 0, zeroOdd = 0;
    for (ssize_t i = 0; i < n; ++i)
        if (b[i] == 0)
            ++(i % 2 ? zeroOdd : zeroEven);
    if (int order = Utf32ByteOrder(b, size_t(n)))
        return order == 1 ? "ucs-4-le" : "ucs-4-be";
    if (zeroOdd > size_t(n) / 4 && zeroEven == 0)
        return "ucs-2-le";
    if (zeroEven > size_t(n) / 4 && zeroOdd == 0)
        return "ucs-2-be";
    if (!Utf8SampleToUnits(b, size_t(n)).empty())
        return "utf-8";
    return defaultName;
}

void CopyName(char* out, size_t outSize, const char* name)
{
    if (!out || outSize == 0)
        return;
    std::strncpy(out, name, outSize - 1);
    out[outSize - 1] = 0;
}

} // namespace

// ---- the guesser ------------------------------------------------------------------------------

LangIdGuesser::LangIdGuesser() = default;
LangIdGuesser::~LangIdGuesser()
{
    Close();
}

void LangIdGuesser::Close()
{
    if (detector) {
        detector->Unload();
        delete detector;
        detector = nullptr;
    }
    if (provider) {
        provider->ops->Release(provider);
        provider = nullptr;
    }
    state = 0;
}

int LangIdGuesser::Open(const char* path, const int* ids, int count)
{
    if (state & kDetectorFailed)
        return 1;
    Close();
    std::strncpy(modelPath, path ? path : "", sizeof modelPath - 1);
    modelPath[sizeof modelPath - 1] = 0;
    return Init(ids, count);
}

int LangIdGuesser::Init(const int* ids, int count)
{
    state &= ~kReady;
    if (!provider) {
        if (state & kProviderFailed)
            return 1;
        provider = CreateLangIdFile();
        if (provider && !(provider->ops->SetName(provider, modelPath) && provider->ops->Open(provider, 1))) {
            provider->ops->Release(provider);
            provider = nullptr;
        }
        if (!provider) {
            state |= kProviderFailed;
            return 1;
        }
    }
    if (detector) {
        detector->Unload();
        delete detector;
        detector = nullptr;
    }
    // An identifier with a sub-language, or one no row has, is skipped rather than ending the list;
    // a list left empty allows every language.
    size_t n = 0;
    if (count > kMaxAllowed)
        count = kMaxAllowed;
    for (int i = 0; ids && i < count; ++i)
        for (const LanguageRow* r = kLanguageMap; r->code >= 0; ++r)
            if (r->windowsLanguage == (ids[i] & 0x3FF)) {
                allowedCodes[n++] = uint8_t(r->code);
                break;
            }
    if (n == 0)
        for (const LanguageRow* r = kLanguageMap; r->code >= 0 && n < size_t(kMaxAllowed); ++r)
            allowedCodes[n++] = uint8_t(r->code);
    allowedCodes[n] = 0;

    LangIdStatus st;
    detector = new LangIdDetector(provider, allowedCodes, &st);
    if (detector->LoadModel(nullptr) != 0) {
        detector->Unload();
        delete detector;
        detector = nullptr;
        state |= kDetectorFailed;
        return 1;
    }
    state &= ~kDetectorFailed;
    state |= kReady;
    return 0;
}

int LangIdGuesser::Detect(const uint8_t* text, size_t length, const char* name)
{
    if ((state & 7) != kReady)
        return 1;
    if (length > 0xFFFF)
        length = 0xFFFF;
    std::u16string& units = units_;
    utf8 = Utf8SampleToUnits(text, length, units) ? 1 : 0;
    // A NUL would end the text for the identifier.
    std::replace(units.begin(), units.end(), u'\0', u' ');
    LangIdRequest r;
    if (utf8) {
        r.text = reinterpret_cast<const uint8_t*>(units.data());
        r.length = uint16_t(std::min<size_t>(units.size() * 2, 0xFFFE));
        r.charset = kCsUnicode;
        detector->Detect(r);
        return 0;
    }
    // Random bytes are no text in any language (UTF-16 has NUL and control bytes of its own).
    if (Utf16ByteOrder(text, length) == 0 && LooksBinary(text, length))
        return 1;
    r.text = text;
    r.length = uint16_t(length);
    if (name && *name) {
        char low[32];
        std::strncpy(low, name, 31);
        low[31] = 0;
        for (char* p = low; *p; ++p)
            if (*p >= 'A' && *p <= 'Z')
                *p = char(*p - 'A' + 'a');
        if (std::strstr(low, "uni") || std::strstr(low, "ucs"))
            r.charset = kCsUnicode;
        else if (std::strstr(low, "win") || std::strstr(low, "cp"))
            r.family = kFamWindows;
        else if (std::strstr(low, "iso")) {
            r.family = kFamIso;
            if (const char* p = std::strstr(low, "8859-");
                p && p[5] >= '1' && p[5] <= '9' && !std::isdigit(p[6]))
                r.charset = uint8_t(15 + (p[5] - '0'));
        } else if (std::strstr(low, "mac"))
            r.family = kFamMac;
    }
    return detector->Detect(r) == 0 ? 0 : 1;
}

int LangIdGuesser::GetLanguage()
{
    if ((state & 7) != kReady || detector->GetLanguages(results, nullptr, 1) != 0)
        return -1;
    // An empty first slot means nothing was found, not a language numbered 0.
    return results[0].code ? results[0].code : -1;
}

int LangIdGuesser::DetectLanguage(const uint8_t* text, size_t length, const char* name)
{
    return Detect(text, length, name) != 0 ? -1 : GetLanguage();
}

int LangIdGuesser::GetCharset()
{
    if ((state & 7) != kReady || detector->GetCharsets(results, nullptr, 1) != 0)
        return -1;
    if (utf8)
        return 34;
    const int key = results[0].code ? results[0].code : results[0].charset;
    return key ? key : -1;
}

int LangIdGuesser::WindowsLanguageId(int code)
{
    for (const LanguageRow* r = kLanguageMap; r->code >= 0; ++r)
        if (r->code == code)
            return r->windowsLanguage;
    return -1;
}

const char* LangIdGuesser::CharsetName(int code, int key)
{
    if (key == 3)
        return "Unicode";
    if (key == 34)
        return "UTF-8";
    for (const LanguageRow* r = kLanguageMap; r->code >= 0; ++r)
        if (r->code == code) {
            for (const NamePair* p = r->pairs; p->name; ++p)
                if (p->key == key)
                    return p->name;
            break;
        }
    return "Unknown";
}

// ---- free functions -----------------------------------------------------------------------------

std::u16string Utf8SampleToUnits(const uint8_t* t, size_t n)
{
    std::u16string units;
    Utf8SampleToUnits(t, n, units);
    return units;
}

bool Utf8SampleToUnits(const uint8_t* t, size_t n, std::u16string& units, size_t* badCount)
{
    // A stray NUL or a few damaged bytes do not make a UTF-8 file something else: it is UTF-8 when
    // its multi-byte characters outnumber its bad sequences four to one. Each bad sequence becomes
    // U+FFFD. Text in a single-byte page has about as many bad sequences as letters beyond ASCII.
    // No more units than bytes: written in place, cut to size at the end.
    units.resize(n);
    char16_t* out = units.data();
    size_t valid = 0, invalid = 0;
    for (size_t i = 0; i < n;) {
        if (t[i] < 0x80) {
            *out++ = t[i++];
            continue;
        }
        const plat::utf8::Char c = plat::utf8::next(t + i, n - i);
        if (c.kind == plat::utf8::Char::cut)
            break; // the sample ends inside a character
        if (c.kind == plat::utf8::Char::bad) {
            ++invalid;
            *out++ = u'\uFFFD';
        } else if (c.value > 0xFFFF) {
            ++valid;
            *out++ = char16_t(0xD800 + ((c.value - 0x10000) >> 10));
            *out++ = char16_t(0xDC00 + ((c.value - 0x10000) & 0x3FF));
        } else {
            ++valid;
            *out++ = char16_t(c.value);
        }
        i += c.length;
    }
    units.resize(size_t(out - units.data()));
    if (badCount)
        *badCount = invalid;
    if (valid > 0 && invalid * 4 <= valid)
        return true;
    units.clear();
    return false;
}

int Utf16ByteOrder(const uint8_t* t, size_t n)
{
    // The high byte of most characters of an alphabetic text is 0 (Latin), 4 (Cyrillic), 5
    // (Hebrew), 6 (Arabic), 0x0E (Thai) or 0x20 (punctuation).
    auto high = [](uint8_t b) { return b <= 0x06 || b == 0x0E || b == 0x20; };
    size_t pairs = 0, even = 0, odd = 0;
    for (size_t i = 0; i + 1 < n; i += 2) {
        ++pairs;
        even += high(t[i]);
        odd += high(t[i + 1]);
    }
    if (pairs < 4)
        return 0;
    if (odd * 10 >= pairs * 7 && even * 10 <= pairs * 3)
        return 1;
    if (even * 10 >= pairs * 7 && odd * 10 <= pairs * 3)
        return 2;
    return 0;
}

namespace
{

bool IsPashtoLetter(char32_t c)
{
    switch (c) {
    case 0x067C: // teh with ring
    case 0x0681: // hah with hamza above
    case 0x0685: // hah with three dots above
    case 0x0689: // dal with ring
    case 0x0693: // reh with ring
    case 0x0696: // reh with dot below and dot above
    case 0x069A: // seen with dot below and dot above
    case 0x06AB: // kaf with ring
    case 0x06BC: // noon with ring
    case 0x06CD: // yeh with tail
    case 0x06D0: // e
        return true;
    default:
        return false;
    }
}

} // namespace

int Utf32ByteOrder(const uint8_t* t, size_t n)
{
    // Text of the first plane: the top two bytes of every unit are 0, the lower two are not both 0.
    size_t units = 0, le = 0, be = 0;
    for (size_t i = 0; i + 3 < n; i += 4) {
        ++units;
        le += t[i + 2] == 0 && t[i + 3] == 0 && (t[i] | t[i + 1]) != 0;
        be += t[i] == 0 && t[i + 1] == 0 && (t[i + 2] | t[i + 3]) != 0;
    }
    if (units < 4)
        return 0;
    if (le * 10 >= units * 9 && be == 0)
        return 1;
    if (be * 10 >= units * 9 && le == 0)
        return 2;
    return 0;
}

bool LooksBinary(const uint8_t* t, size_t n)
{
    // Control characters other than tab, line ends, form feed and the end-of-file mark.
    size_t controls = 0;
    for (size_t i = 0; i < n; ++i)
        controls +=
            (t[i] < 0x20 && t[i] != '\t' && t[i] != '\n' && t[i] != '\r' && t[i] != '\f' && t[i] != 0x1A) ||
            t[i] == 0x7F;
    return controls * 20 > n;
}

std::string WindowsNameForDosCharset(const char* name)
{
    if (!name)
        return {};
    // The number is what follows the name's last letter: "MSDOS-437", "CP866".
    const char* number = name + std::strlen(name);
    while (number > name && std::isdigit(static_cast<unsigned char>(number[-1])))
        --number;
    for (const auto& row : kDosCodePageMap)
        if (std::strcmp(number, row[1]) == 0)
            return std::string("WINDOWS-") + row[0];
    return {};
}

size_t StripMarkupSpans(uint8_t* d, size_t n, size_t* from)
{
    size_t i = *from;
    while (i + 1 < n) {
        if (!(d[i] == '$' && d[i + 1] == '$')) {
            ++i;
            continue;
        }
        size_t j = i + 2;
        while (j + 1 < n && !(d[j] == '$' && d[j + 1] == '$'))
            ++j;
        if (j + 1 >= n) {
            *from = i; // the closing pair may come with the next read
            return n;
        }
        size_t end = j + 2;
        while (end < n && (d[end] == '.' || d[end] == '\r' || d[end] == '\n' || d[end] == '\t'))
            ++end;
        std::memmove(d + i, d + end, n - end);
        n -= end - i;
    }
    *from = i; // a lone '$' at the end may pair with the next read
    return n;
}

uint16_t GuessFromOpenFile(const std::string& installFolder, int fd, char* out, size_t outSize, int hint)
{
    if (fd < 0 || (g_guessState.load() & 0x4))
        return 0;
    std::lock_guard<std::mutex> lock(g_guessLock);
    if (!g_guesser)
        g_guesser = new LangIdGuesser();
    const bool opened = g_guessState.load() & 0x2;
    if (!opened || hint != g_guessHint) {
        // Each hint gets its own allowed languages; the provider and the shared blocks stay.
        int r;
        if (!opened) {
            const std::string path = installFolder + "/tools/qolt.dat";
            r = g_guesser->Open(path.c_str(), hint ? &hint : nullptr, hint ? 1 : 0);
        } else {
            r = g_guesser->Init(hint ? &hint : nullptr, hint ? 1 : 0);
        }
        if (r != 0 && !opened)
            g_guessState |= 0x4;
        g_guessState |= 0x2;
        g_guessHint = hint;
        if (r != 0)
            return 0;
    }

    const off_t saved = ::lseek(fd, 0, SEEK_CUR);
    uint8_t buf[kSampleSize + 2] = {};
    ::lseek(fd, 0, SEEK_SET);
    size_t used = 0;
    bool bigEndian = false;
    int wide32 = 0; // UTF-32: 1 little-endian, 2 big-endian
    const ssize_t head = ::read(fd, buf, 4);
    if (head == 4 && !std::memcmp(buf, "\xFF\xFE\0\0", 4)) {
        wide32 = 1; // the mark is skipped
    } else if (head == 4 && !std::memcmp(buf, "\0\0\xFE\xFF", 4)) {
        wide32 = 2;
    } else if (head >= 2 && ((buf[0] == 0xFF && buf[1] == 0xFE) || (buf[0] == 0xFE && buf[1] == 0xFF))) {
        bigEndian = buf[0] == 0xFE;
        ::lseek(fd, 2, SEEK_SET);
    } else {
        ::lseek(fd, 0, SEEK_SET);
    }
    std::memset(buf, 0, sizeof buf);
    size_t from = 0;
    while (kSampleSize - used > 3) {
        const ssize_t got = ::read(fd, buf + used, kSampleSize - used);
        if (got <= 0)
            break;
        used = StripMarkupSpans(buf, used + size_t(got), &from);
    }
    std::memset(buf + used, 0, sizeof buf - used);
    if (saved >= 0)
        ::lseek(fd, saved, SEEK_SET);

    // The identifier reads UTF-16 in little-endian order; UTF-32 goes to it as that.
    if (!wide32 && !bigEndian)
        wide32 = Utf32ByteOrder(buf, used);
    if (wide32) {
        size_t units = 0;
        for (size_t i = 0; i + 3 < used; i += 4) {
            const uint8_t* u = buf + i;
            uint32_t c = wide32 == 1 ? uint32_t(u[0]) | u[1] << 8 | u[2] << 16 | uint32_t(u[3]) << 24
                                     : uint32_t(u[3]) | u[2] << 8 | u[1] << 16 | uint32_t(u[0]) << 24;
            if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
                c = 0xFFFD;
            auto put = [&](uint32_t v) { // never past what was read: two bytes out for four in
                buf[2 * units] = uint8_t(v);
                buf[2 * units + 1] = uint8_t(v >> 8);
                ++units;
            };
            if (c > 0xFFFF) {
                put(0xD800 + ((c - 0x10000) >> 10));
                put(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                put(c);
            }
        }
        used = 2 * units;
        std::memset(buf + used, 0, sizeof buf - used);
    }
    bigEndian = !wide32 && (bigEndian || Utf16ByteOrder(buf, used) == 2);
    if (bigEndian)
        for (size_t i = 0; i + 1 < used; i += 2)
            std::swap(buf[i], buf[i + 1]);

    const int language = g_guesser->DetectLanguage(buf, used, wide32 ? "ucs-2-le" : nullptr);
    if (language == -1)
        return 0;
    const int key = g_guesser->GetCharset();
    if (key == -1)
        return 0;
    // The model reads Pashto's own letters as the base letters the code pages give them (as its
    // writers do there), so Unicode text with them could pass for Farsi: they are decisive.
    int found = language;
    if ((language == kLangArabic || language == kLangFarsi || language == kLangUrdu) &&
        (key == 3 || key == 34) &&
        std::memchr(g_guesser->allowedCodes, kLangPashto, sizeof g_guesser->allowedCodes)) {
        std::u16string units;
        if (key == 34)
            units = Utf8SampleToUnits(buf, used);
        else
            for (size_t i = 0; i + 1 < used; i += 2)
                units.push_back(char16_t(buf[i] | buf[i + 1] << 8));
        size_t pashto = 0, arabic = 0;
        for (char16_t c : units) {
            arabic += c >= 0x0600 && c <= 0x06FF;
            pashto += IsPashtoLetter(c);
        }
        if (pashto > 0 && pashto * 100 >= arabic)
            found = kLangPashto;
    }
    const char* name = wide32 == 1             ? "ucs-4-le"
                       : wide32 == 2           ? "ucs-4-be"
                       : bigEndian && key == 3 ? "ucs-2-be"
                                               : LangIdGuesser::CharsetName(language, key);
    if (key == 11 || key == 12)
        CopyName(out, outSize, WindowsNameForDosCharset(name).c_str());
    else
        CopyName(out, outSize, name);
    return uint16_t(LangIdGuesser::WindowsLanguageId(found));
}

uint16_t GuessFileEncoding(const std::string& installFolder, const char* path, char* out, size_t outSize,
                           int hint)
{
    const int fd = path ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
    const uint16_t r = GuessFromOpenFile(installFolder, fd, out, outSize, hint);
    if (fd >= 0)
        ::close(fd);
    if (r != 0)
        return r;
    std::string def = CodePageNameFromLanguage(hint);
    if (def.empty())
        def = "windows-1252";
    CopyName(out, outSize, FallbackCharsetName(path ? path : "", def).c_str());
    return 0;
}

void ResetGlobalLangIdGuesser()
{
    std::lock_guard<std::mutex> lock(g_guessLock);
    delete g_guesser;
    g_guesser = nullptr;
    g_guessState = 0;
    g_guessHint = 0;
}

} // namespace langid
