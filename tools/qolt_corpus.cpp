/*
 * Gathers text for training and evaluating a language identifier: installed translation
 * catalogues, language-pack message files and manual pages, plus declaration pages for evaluation.
 * Languages holds the fixed per-language table. Collect walks the text root, locale root and
 * manual root for one language, sorts what it finds into a fixed order, and reads each file with
 * ReadCatalogue, ReadMessageFile or ReadManual until the training and held-out byte budgets are
 * met. Whether a file is held out depends only on the language code and the file's group, so a
 * whole group always lands on one side. UdhrFiles, ReadUdhr and Snippets turn a declaration page
 * into evaluation cuts of a chosen length.
 */
#include "tools/qolt_corpus.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <zlib.h>

namespace fs = std::filesystem;

namespace qolt
{

const std::vector<LanguageSource>& Languages()
{
    // Built once on first call and returned by reference, so callers may keep pointers into it.
    // Each entry gives code, ISO code, name, script, locale folders and manual folders. An empty
    // manual list means no manual pages are read for that language, and English's "" folder is the
    // manual root itself.
    static const std::vector<LanguageSource> langs = {
        {1, "cs", "Czech", 17, {"cs"}, {"cs"}},
        {2, "ru", "Russian", 20, {"ru"}, {"ru"}},
        {3, "ca", "Catalan", 16, {"ca"}, {}},
        {4, "hu", "Hungarian", 17, {"hu"}, {"hu"}},
        {5, "fr", "French", 16, {"fr"}, {"fr"}},
        {6, "de", "German", 16, {"de"}, {"de"}},
        {7, "sv", "Swedish", 16, {"sv"}, {"sv"}},
        {8, "es", "Spanish", 16, {"es"}, {"es"}},
        {9, "it", "Italian", 16, {"it"}, {"it"}},
        {10, "da", "Danish", 16, {"da"}, {"da"}},
        {11, "nl", "Dutch", 16, {"nl"}, {"nl"}},
        {12, "pt", "Portuguese", 16, {"pt", "pt_BR"}, {"pt", "pt_BR"}},
        {14, "fi", "Finnish", 16, {"fi"}, {"fi"}},
        {15, "el", "Greek", 22, {"el"}, {}},
        {16, "en", "English", 16, {"en_GB", "en_AU", "en_CA"}, {""}},
        {17, "af", "Afrikaans", 16, {"af"}, {}},
        {18, "pl", "Polish", 17, {"pl"}, {"pl"}},
        {20, "ar", "Arabic", 21, {"ar"}, {}},
        {22, "he", "Hebrew", 23, {"he"}, {}},
        {24, "sq", "Albanian", 16, {"sq"}, {}},
        {25, "bg", "Bulgarian", 20, {"bg"}, {}},
        {27, "mt", "Maltese", 16, {"mt"}, {}},
        {28, "tr", "Turkish", 24, {"tr"}, {"tr"}},
        {29, "ko", "Korean", 0, {"ko"}, {"ko"}},
        {30, "zh", "Chinese", 0, {"zh_CN", "zh_TW"}, {}},
        {31, "ja", "Japanese", 0, {"ja"}, {"ja"}},
        {32, "et", "Estonian", 19, {"et"}, {}},
        {33, "lt", "Lithuanian", 19, {"lt"}, {}},
        {34, "ro", "Romanian", 17, {"ro"}, {"ro"}},
        {35, "th", "Thai", 31, {"th"}, {}},
        {36, "vi", "Vietnamese", 25, {"vi"}, {}},
        {37, "eu", "Basque", 16, {"eu"}, {}},
        {38, "ga", "Irish", 16, {"ga"}, {}},
        {39, "hr", "Croatian", 17, {"hr"}, {"hr"}},
        {40, "fa", "Farsi", 21, {"fa"}, {}},
        {41, "ur", "Urdu", 21, {"ur"}, {}},
        {42, "ps", "Pashto", 21, {"ps"}, {}},
    };
    return langs;
}

namespace
{

// 32-bit FNV-1a: each byte is XORed in and then multiplied by the prime, wrapping modulo 2^32. It
// is computed here rather than with std::hash, so the held-out split is the same on every build
// and platform.
uint32_t Fnv(const std::string& s)
{
    uint32_t h = 2166136261u;
    for (unsigned char c : s)
        h = (h ^ c) * 16777619u;
    return h;
}

// A file that cannot be opened gives an empty string, because the iterator over a failed stream
// yields nothing; callers treat this like an empty file.
std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

uint32_t Word(const std::string& b, size_t at, bool swap)
{
    // Four bytes past the end read as 0, so a truncated table gives zero lengths, which
    // ReadCatalogue skips. memcpy copies from any byte offset, so alignment does not matter.
    if (at + 4 > b.size())
        return 0;
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return swap ? __builtin_bswap32(v) : v;
}

// Keeps the words of a message: drops printf and brace directives, markup, accelerators, URLs.
std::string CleanMessage(std::string_view s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // For example, "%1$s files" becomes "  files": j stops on 's' after skipping '1' and '$',
        // and the loop's ++i then steps past the 's'.
        if (c == '%') {
            size_t j = i + 1;
            while (j < s.size() && std::strchr("0123456789$.-+ #'lhzjqILI", s[j]))
                ++j;
            i = j; // the conversion letter goes too
            out.push_back(' ');
            continue;
        }
        if (c == '<' || c == '{') {
            const char close = c == '<' ? '>' : '}';
            const size_t j = s.find(close, i);
            // A tag or placeholder is dropped only when its closing character lies within 40
            // bytes. Otherwise the '<' or '{' falls through and is kept as an ordinary character.
            // For example, "{count}" becomes one space.
            if (j != std::string_view::npos && j - i < 40) {
                i = j;
                out.push_back(' ');
                continue;
            }
        }
        // Accelerator markers vanish without a space, so "_Open" and "&Save" become "Open" and
        // "Save".
        if (c == '_' || c == '&')
            continue;
        if (c == '\\' || c == '\t' || c == '\n' || c == '\r') {
            out.push_back(' ');
            continue;
        }
        // i stops on the space after the URL (or at the end), and the loop's ++i steps past it, so
        // a whole URL becomes one space.
        if (s.substr(i, 4) == "http" || s.substr(i, 4) == "www.") {
            while (i < s.size() && s[i] != ' ')
                ++i;
            out.push_back(' ');
            continue;
        }
        out.push_back(c);
    }
    return out;
}

bool HasLetters(const std::string& s)
{
    // ASCII letters and every byte from 0x80 up are counted, so a two-byte UTF-8 letter counts
    // twice. "OK" is rejected, while two Cyrillic letters (four bytes) pass.
    int letters = 0;
    for (unsigned char c : s)
        letters += (c >= 0x80 || std::isalpha(c)) ? 1 : 0;
    return letters >= 4;
}

bool IsLatinScript(uint8_t script)
{
    // Messages of languages with these script values are kept as they are. For other nonzero
    // scripts, Collect applies MostlyNonAscii.
    return script == 16 || script == 17 || script == 19 || script == 24 || script == 25;
}

// More letters outside ASCII than inside it.
bool MostlyNonAscii(const std::string& s)
{
    int ascii = 0, other = 0;
    for (unsigned char c : s) {
        if (std::isalpha(c))
            ++ascii;
        else if (c >= 0xC0)
            ++other; // a UTF-8 lead byte: one character
    }
    // A tie is not enough. For example, "Да OK" has two lead bytes and two ASCII letters, so it
    // returns false.
    return other > ascii;
}

} // namespace

std::vector<std::string> ReadCatalogue(const std::string& path)
{
    std::vector<std::string> out;
    const std::string b = ReadWhole(path);
    // A catalogue header has a magic word, revision, count, and the offsets of the original and
    // translated string tables. Anything under 28 bytes is too short to hold it and gives no
    // messages.
    if (b.size() < 28)
        return out;
    uint32_t magic;
    std::memcpy(&magic, b.data(), 4);
    bool swap;
    // The magic word is read in host order, so its byte-swapped form means the file has the other
    // byte order and every later word must be swapped.
    if (magic == 0x950412de)
        swap = false;
    else if (magic == 0xde120495)
        swap = true;
    else
        return out;
    const uint32_t n = Word(b, 8, swap), orig = Word(b, 12, swap), trans = Word(b, 16, swap);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t olen = Word(b, orig + 8 * i, swap), ooff = Word(b, orig + 8 * i + 4, swap);
        const uint32_t tlen = Word(b, trans + 8 * i, swap), toff = Word(b, trans + 8 * i + 4, swap);
        // The sums are widened to 64 bits so that a large offset plus a length cannot wrap around
        // and pass the size check.
        if (olen == 0 || uint64_t(toff) + tlen > b.size() || uint64_t(ooff) + olen > b.size())
            continue; // the header entry, or a damaged one
        const std::string_view id(b.data() + ooff, olen);
        std::string_view str(b.data() + toff, tlen);
        // Plural forms are separated by NUL; the first is enough.
        str = str.substr(0, str.find('\0'));
        // An entry whose translation equals the first form of its msgid was left untranslated, so
        // it would add source-language text. Both it and an empty translation are dropped.
        if (str.empty() || str == id.substr(0, id.find('\0')))
            continue;
        std::string clean = CleanMessage(str);
        if (HasLetters(clean))
            out.push_back(std::move(clean));
    }
    return out;
}

std::vector<std::string> ReadMessageFile(const std::string& path)
{
    std::vector<std::string> out;
    const std::string b = ReadWhole(path);
    // Files ending in .dtd are read as entity declarations. Every other extension (.ftl,
    // .properties) is read as key=value lines.
    const bool dtd = path.size() > 4 && path.compare(path.size() - 4, 4, ".dtd") == 0;
    size_t start = 0;
    while (start < b.size()) {
        size_t end = b.find('\n', start);
        if (end == std::string::npos)
            end = b.size();
        std::string_view line(b.data() + start, end - start);
        start = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        // The checks run after leading blanks are stripped, so an indented '#' line is skipped
        // too.
        if (line.empty() || line[0] == '#' || line[0] == '-')
            continue;
        std::string_view value;
        if (dtd) {
            // For example, <!ENTITY open.label "Öffnen"> yields Öffnen. A value whose closing
            // quote is missing runs to the end of the line.
            const size_t q = line.find_first_of("\"'");
            if (line.rfind("<!ENTITY", 0) != 0 || q == std::string_view::npos)
                continue;
            const size_t close = line.find(line[q], q + 1);
            value =
                line.substr(q + 1, close == std::string_view::npos ? std::string_view::npos : close - q - 1);
        } else {
            // Only the first '=' splits the line, so "key = a=b" yields " a=b".
            const size_t eq = line.find('=');
            // A line without '=' is the continuation of a multi-line value.
            value = eq == std::string_view::npos ? line : line.substr(eq + 1);
        }
        std::string clean = CleanMessage(value);
        if (HasLetters(clean))
            out.push_back(std::move(clean));
    }
    return out;
}

std::string ReadManual(const std::string& path)
{
    std::string raw;
    if (gzFile z = gzopen(path.c_str(), "rb")) {
        char buf[65536];
        int n;
        // The size check runs after each read but before appending. Reading stops once 4 MiB
        // (1<<22 bytes) are held, at most one 64 KiB block beyond it. A file gzopen cannot open
        // leaves raw empty, and the result is empty.
        while ((n = gzread(z, buf, sizeof buf)) > 0 && raw.size() < (1u << 22))
            raw.append(buf, size_t(n));
        gzclose(z);
    }
    std::string out;
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find('\n', start);
        if (end == std::string::npos)
            end = raw.size();
        std::string_view line(raw.data() + start, end - start);
        start = end + 1;
        if (!line.empty() && (line[0] == '.' || line[0] == '\'')) {
            // Text-carrying requests keep their text; every other request goes.
            const size_t sp = line.find(' ');
            // For example, ".SH DESCRIPTION" keeps "DESCRIPTION", while ".PP" (no space) and ".TH
            // LS 1" are dropped entirely.
            const std::string_view req = line.substr(1, sp == std::string_view::npos ? 0 : sp - 1);
            if (sp == std::string_view::npos || !(req == "B" || req == "I" || req == "SH" || req == "SS" ||
                                                  req == "BR" || req == "IR" || req == "BI" || req == "IP"))
                continue;
            line = line.substr(sp + 1);
        }
        // Escapes are consumed by moving i; the loop's ++i then steps past the last skipped
        // character. "\fBname\fR" gives "name", "\(em" disappears, "\-" gives '-', "\e" a
        // backslash, and "\"" ends the line. Any other escaped character is dropped. Unescaped
        // double quotes are never copied.
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] != '\\') {
                if (line[i] != '"')
                    out.push_back(line[i]);
                continue;
            }
            if (++i >= line.size())
                break;
            const char e = line[i];
            if (e == 'f' || e == 's')
                i += (i + 1 < line.size() && line[i + 1] == '(') ? 3 : 1;
            else if (e == '(')
                i += 2;
            else if (e == '*')
                i += (i + 1 < line.size() && line[i + 1] == '(') ? 3 : 1;
            else if (e == '-')
                out.push_back('-');
            else if (e == 'e')
                out.push_back('\\');
            else if (e == '"')
                break; // a comment
        }
        // Every line that was not skipped as a request ends with a newline, even when nothing of
        // it was kept.
        out.push_back('\n');
    }
    return out;
}

std::vector<TextFile> Collect(const LanguageSource& lang, const CorpusOptions& options,
                              std::vector<std::string>* problems)
{
    struct Candidate {
        std::string path, group;
        // pack marks files from the text root, manual marks manual pages, and names marks iso_
        // catalogues. pack defaults to false so the brace initialisers below can leave it out.
        bool manual, names, pack = false;
    };
    std::vector<Candidate> candidates;
    // A folder that is absent (or a file) is a language without that kind of text; any other
    // failure to list a folder or look at an entry is named, and the rest is still read.
    auto problem = [&](const fs::path& path, const std::error_code& ec) {
        // Nothing is recorded when problems is null.
        if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory && problems)
            problems->push_back(path.string() + ": " + ec.message());
    };
    auto isFile = [&](const fs::directory_entry& e) {
        std::error_code ec;
        const bool file = e.is_regular_file(ec);
        problem(e.path(), ec);
        return file;
    };
    // Every entry of dir to visit(entry); a listing that fails midway ends with what it read.
    auto forEach = [&](const fs::path& dir, auto&& visit) {
        std::error_code ec;
        // increment(ec) turns a failed step into an error code that ends the loop, instead of an
        // exception.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            visit(*it);
        problem(dir, ec);
    };
    if (!options.textRoot.empty()) {
        // This root is optional. Its files are found recursively under train/<iso>, only the four
        // message-file extensions are taken, and the extension test runs before isFile so only
        // those entries are checked.
        const fs::path root = fs::path(options.textRoot) / "train" / lang.iso;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string ext = it->path().extension().string();
            if (!(ext == ".mo" || ext == ".ftl" || ext == ".properties" || ext == ".dtd") || !isFile(*it))
                continue;
            candidates.push_back({it->path().string(), it->path().stem().string(), false, false, true});
        }
        problem(root, ec);
    }
    for (const char* loc : lang.locales) {
        // The group is the catalogue's stem. For example, coreutils.mo under both pt and pt_BR
        // forms one group, "coreutils", which is held out or trained on as a whole. All iso_
        // catalogues share the group "iso".
        forEach(fs::path(options.localeRoot) / loc / "LC_MESSAGES", [&](const fs::directory_entry& e) {
            if (e.path().extension() != ".mo")
                return;
            const std::string base = e.path().stem().string();
            const bool names = base.rfind("iso_", 0) == 0; // lists of country and language names
            candidates.push_back({e.path().string(), names ? std::string("iso") : base, false, names});
        });
    }
    for (const char* man : lang.manuals) {
        // Only subfolders whose names start with "man" are entered (man1, man8 and so on). Each
        // page's group is its file name.
        forEach(fs::path(options.manualRoot) / man, [&](const fs::directory_entry& sec) {
            if (sec.path().filename().string().rfind("man", 0) != 0)
                return;
            forEach(sec.path(), [&](const fs::directory_entry& e) {
                if (isFile(e))
                    candidates.push_back({e.path().string(), e.path().filename().string(), true, false});
            });
        });
    }
    // Catalogues first, name lists last; a fixed order makes the model the same on every build.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        // The resulting order is: packs, then catalogues, then manual pages, then name lists. Ties
        // are broken by path.
        if (a.pack != b.pack)
            return a.pack;
        if (a.names != b.names)
            return !a.names;
        if (a.manual != b.manual)
            return !a.manual;
        return a.path < b.path;
    });

    std::vector<TextFile> files;
    size_t train = 0, held = 0;
    for (const Candidate& c : candidates) {
        // Language packs are all for training: the evaluation reads the declaration of human rights.
        const bool heldOut = !c.pack && Fnv(std::string(lang.iso) + "/" + c.group) % 5 == 0;
        // Budgets are checked before a file is read, so the last file read can overshoot its
        // budget by its whole size.
        if (heldOut ? held >= options.maxHeldOutBytes : train >= options.maxTrainBytes)
            continue;
        // Name lists only fill in for a language that has little else.
        if (c.names && train > 300000)
            continue;
        TextFile f{c.path, c.group, {}, heldOut};
        if (c.manual) {
            f.text = ReadManual(c.path);
        } else {
            const bool catalogue = c.path.size() > 3 && c.path.compare(c.path.size() - 3, 3, ".mo") == 0;
            for (const std::string& m : catalogue ? ReadCatalogue(c.path) : ReadMessageFile(c.path)) {
                // Messages a pack left in English are not this language.
                if (lang.script != 0 && !IsLatinScript(lang.script) && !MostlyNonAscii(m))
                    continue;
                f.text += m;
                f.text += '\n';
            }
        }
        // A file that was unreadable, or had every message filtered out, is neither kept nor
        // counted.
        if (f.text.empty())
            continue;
        (heldOut ? held : train) += f.text.size();
        files.push_back(std::move(f));
        // Stops early once both budgets are full, so later candidates are never opened.
        if (held >= options.maxHeldOutBytes && train >= options.maxTrainBytes)
            break;
    }
    // Every language with two groups or more gets some held-out text.
    if (held == 0) {
        // Groups are listed in first-seen order. The one whose first file comes last in the sorted
        // order is held out whole. For example, with groups "coreutils" and "iso", "iso" is held
        // out. The byte counters are not updated.
        std::vector<std::string> groups;
        for (const TextFile& f : files)
            if (std::find(groups.begin(), groups.end(), f.group) == groups.end())
                groups.push_back(f.group);
        if (groups.size() >= 2) {
            std::string pick = groups.back();
            for (TextFile& f : files)
                if (f.group == pick)
                    f.heldOut = true;
        }
    }
    return files;
}

// The declaration's files for a language (ISO 639-1 code).
std::vector<const char*> UdhrFiles(const std::string& iso)
{
    // The values are string literals, so the pointers in a returned copy stay valid. An unknown
    // code gives an empty list.
    static const std::map<std::string, std::vector<const char*>> files = {
        {"cs", {"ces"}},
        {"ru", {"rus"}},
        {"ca", {"cat"}},
        {"hu", {"hun"}},
        {"fr", {"fra"}},
        {"de", {"deu_1996"}},
        {"sv", {"swe"}},
        {"es", {"spa"}},
        {"it", {"ita"}},
        {"da", {"dan"}},
        {"nl", {"nld"}},
        {"pt", {"por_PT", "por_BR"}},
        {"fi", {"fin"}},
        {"el", {"ell_monotonic"}},
        {"en", {"eng"}},
        {"af", {"afr"}},
        {"pl", {"pol"}},
        {"ar", {"arb"}},
        {"he", {"heb"}},
        {"sq", {"als"}},
        {"bg", {"bul"}},
        {"mt", {"mlt"}},
        {"tr", {"tur"}},
        {"ko", {"kor"}},
        {"zh", {"cmn_hans", "cmn_hant"}},
        {"ja", {"jpn"}},
        {"et", {"est"}},
        {"lt", {"lit"}},
        {"ro", {"ron_2006"}},
        {"th", {"tha"}},
        {"vi", {"vie"}},
        {"eu", {"eus"}},
        {"ga", {"gle"}},
        {"hr", {"hrv"}},
        {"fa", {"pes_1", "pes_2"}},
        {"ur", {"urd", "urd_2"}},
        {"ps", {"pbu"}},
    };
    auto it = files.find(iso);
    return it == files.end() ? std::vector<const char*>{} : it->second;
}

// The body text of a declaration page: its tags dropped, entities of markup decoded.
std::string ReadUdhr(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string html(std::istreambuf_iterator<char>(in), {});
    // Text before "<body" is ignored. With no "<body", the loop starts at the end and the result
    // is empty.
    const size_t body = html.find("<body");
    std::string out;
    bool inTag = false;
    for (size_t i = body == std::string::npos ? html.size() : body; i < html.size(); ++i) {
        const char c = html[i];
        // Each tag end becomes one space, and runs of whitespace collapse to one, never at the
        // start. For example, "<p>A &amp; B</p>" gives "A & B ". An entity not in the table, such
        // as "&nbsp;", is copied as is.
        if (c == '<')
            inTag = true;
        else if (c == '>') {
            inTag = false;
            if (!out.empty() && out.back() != ' ')
                out.push_back(' ');
        } else if (!inTag) {
            if (c == '&') {
                static const std::pair<const char*, char> entities[] = {
                    {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
                bool done = false;
                for (auto [name, ch] : entities)
                    if (html.compare(i, std::strlen(name), name) == 0) {
                        out.push_back(ch);
                        // Moves to the entity's last character, and the loop's ++i steps past it.
                        i += std::strlen(name) - 1;
                        done = true;
                        break;
                    }
                if (done)
                    continue;
            }
            const bool space = c == '\n' || c == '\r' || c == '\t' || c == ' ';
            if (!(space && (out.empty() || out.back() == ' ')))
                out.push_back(space ? ' ' : c);
        }
    }
    return out;
}
// Snippets of about len bytes spread over the text, cut at UTF-8 boundaries when utf8 is set.
std::vector<std::string> Snippets(const std::string& text, size_t len, size_t count, bool utf8)
{
    std::vector<std::string> out;
    if (text.size() < len)
        return out;
    // For example, a 1000-byte text with len 100 and count 3 gives a stride of 300, with snippets
    // starting at 0, 300 and 600. A text shorter than len gives none.
    const size_t stride = std::max<size_t>(1, (text.size() - len) / count);
    auto boundary = [&](size_t p) {
        while (utf8 && p < text.size() && (uint8_t(text[p]) & 0xC0) == 0x80)
            ++p;
        return p;
    };
    for (size_t start = 0; start + len <= text.size() && out.size() < count; start += stride) {
        // The start moves forward past UTF-8 continuation bytes and spaces. The end moves back
        // onto a character's lead byte, which is excluded, so a character is never split and a
        // snippet can be shorter than len.
        size_t b = boundary(start);
        while (b < text.size() && text[b] == ' ')
            ++b;
        size_t e = std::min(text.size(), b + len);
        if (utf8 && e < text.size())
            while (e > b && (uint8_t(text[e]) & 0xC0) == 0x80)
                --e;
        if (e > b)
            out.push_back(text.substr(b, e - b));
    }
    return out;
}

} // namespace qolt
