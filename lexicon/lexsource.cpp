/*
 * Converts a lexicon to a line-based text table and builds a lexicon from such text. LexiconAsText
 * writes the info values as '!' settings, then one "word | FIELD | [pos |] value" line per field
 * of each key, decoding code-page bytes to UTF-8 with backslash escapes. BuildLexiconFromText
 * parses the same format: settings must come before all words, and the first word line creates the
 * file from the settings gathered so far. Each later line is encoded and stored through SetField.
 * The build happens in a held folder beside the target, and the result is moved into place only
 * after Close succeeds.
 */
#include "lexicon/lexsource.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "lexicon/lexstore.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/hexdigit.h"

namespace lex
{

namespace
{

struct Name {
    const char* name;
    int32_t value;
};
// Names used in both directions for parts of speech; the values match PartOfSpeech, and "Any" is
// kPosAny.
const Name kPosNames[] = {{"Noun", 1},   {"Verb", 2},  {"Adjective", 3},
                          {"Adverb", 4}, {"Other", 5}, {"Any", -1}};
// Attribute names for ATTRIB and INHERIT_ATTR; the first five match the kAttr constants, and names
// may be joined with '+'.
const Name kAttrNames[] = {{"Noun", 0x2},   {"Verb", 0x4},           {"Adjective", 0x8}, {"Adverb", 0x10},
                           {"Other", 0x20}, {"StartsIdiom", 0x4000}, {"Signal", 0x8000}};
// Only these field types pass through the text form; VERSION, TLANGUAGE and DOMAINS appear only as
// settings, and any other type is written out as a skipped comment.
const Name kFieldNames[] = {{"ATTRIB", 1},   {"D-MEANING", 2}, {"MEANING", 3},       {"USE", 4},
                            {"STEM", 5},     {"INFLECT", 6},   {"POS_ATTR", 7},      {"MORPHINFO", 8},
                            {"ALT_FORM", 9}, {"INFLPARA", 13}, {"INHERIT_ATTR", 14}, {"ADVPOS_ATTR", 15}};

std::string Trim(std::string_view s)
{
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r");
    return std::string(s.substr(b, e - b + 1));
}

// Splits at unescaped bars.
std::vector<std::string> Columns(std::string_view line)
{
    std::vector<std::string> out;
    std::string cur;
    for (size_t i = 0; i < line.size(); ++i) {
        // An escape pair is copied with its backslash so that Encode still sees it, and an escaped
        // bar does not split. A lone backslash at the end stays an ordinary character.
        if (line[i] == '\\' && i + 1 < line.size()) {
            cur += line[i];
            cur += line[++i];
        } else if (line[i] == '|') {
            out.push_back(Trim(cur));
            cur.clear();
        } else {
            cur += line[i];
        }
    }
    // The last column is always pushed, so "a|b|" yields three columns, the last one empty.
    out.push_back(Trim(cur));
    return out;
}

bool ParseNumber(const std::string& s, int32_t& v)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    // Base 0 accepts decimal, 0x hex and leading-0 octal, and the whole string must be consumed
    // before the result is cast to int32.
    long long n = std::strtoll(s.c_str(), &end, 0);
    if (*end != '\0')
        return false;
    v = static_cast<int32_t>(n);
    return true;
}

// A number, or names from `names` joined by '+'.
bool ParseFlags(const std::string& s, const Name* names, size_t count, int32_t& v,
                int32_t (*byName)(const char*))
{
    // A plain number is taken as the whole mask, so "0x6" and "Noun+Verb" give the same value.
    if (ParseNumber(s, v))
        return true;
    v = 0;
    size_t start = 0;
    for (;;) {
        size_t end = s.find('+', start);
        std::string item = Trim(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
        int32_t bit = 0;
        for (size_t i = 0; i < count; ++i)
            if (item == names[i].name)
                bit = names[i].value;
        // A name not in the table goes to byName when one is given; a name that maps to 0, or an
        // empty item as in "Noun++Verb", fails the whole parse.
        if (!bit && byName)
            bit = byName(item.c_str());
        if (!bit)
            return false;
        v |= bit;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

bool ParsePos(const std::string& s, int32_t& pos)
{
    for (const Name& n : kPosNames)
        if (s == n.name) {
            pos = n.value;
            return true;
        }
    return ParseNumber(s, pos);
}

// UTF-8 text with escapes into the code page's bytes.
bool Encode(const std::string& s, unsigned cp, std::string& out)
{
    out.clear();
    std::string run;
    bool lost = false;
    auto flush = [&] {
        if (run.empty())
            return;
        std::string bytes;
        bool usedDefault = false;
        // Runs of ordinary text are converted together, while each \xHH escape is written as its
        // raw byte without passing through the code page.
        plat::from_utf16(cp, plat::utf8_to_utf16(run), bytes, nullptr, &usedDefault);
        lost = lost || usedDefault;
        out += bytes;
        run.clear();
    };
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 >= s.size()) {
            run += s[i];
            continue;
        }
        char e = s[++i];
        if (e == 'x' && i + 2 < s.size() + 0 && plat::hex_digit(s[i + 1]) >= 0 &&
            plat::hex_digit(s[i + 2]) >= 0) {
            flush();
            out += static_cast<char>(plat::hex_digit(s[i + 1]) * 16 + plat::hex_digit(s[i + 2]));
            i += 2;
        } else if (e == '\\' || e == '|') {
            run += e;
        } else {
            // Any other escape, such as \n, rejects the text.
            return false;
        }
    }
    flush();
    return !lost; // a character the code page lacks would silently become '?'
}

const char* PosText(int32_t pos)
{
    for (const Name& n : kPosNames)
        if (n.value == pos)
            return n.name;
    return nullptr;
}

// Code-page bytes as table text: UTF-8, with escapes for the bar, the backslash and bytes that
// have no printable character.
std::string Decode(std::string_view bytes, unsigned cp)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '|' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            continue;
        }
        std::u16string u = plat::to_utf16(cp, std::string_view(reinterpret_cast<const char*>(&c), 1));
        // A byte is escaped when it is a control character, or when the code page gives no single
        // printable UTF-16 unit for it: the replacement character and C1 controls count as not
        // printable. For example 0x0A becomes \x0A.
        if (c < 0x20 || c == 0x7f || u.size() != 1 || u[0] == 0xFFFD || (u[0] >= 0x80 && u[0] < 0xA0)) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
            continue;
        }
        out += plat::utf16_to_utf8(u);
    }
    return out;
}

std::string Hex(int32_t v)
{
    char buf[16];
    // Printed as unsigned hex, so -1 appears as 0xFFFFFFFF, which ParseNumber reads back through
    // strtoll and the int32 cast as -1.
    std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(v));
    return buf;
}

std::string TextPart(std::string_view bytes)
{
    size_t nul = bytes.find('\0');
    // Stored texts end with a NUL; everything from the first NUL on is dropped.
    return std::string(nul == std::string_view::npos ? bytes : bytes.substr(0, nul));
}

} // namespace

std::string LexiconAsText(CLexicon& lexicon)
{
    const int language = lexicon.GetLanguage();
    // The same default code page rule as BuildAt: 1252 for language 254, otherwise 1256.
    const unsigned cp = language == 254 ? 1252 : 1256;
    std::string out = "!language " + std::to_string(language) + "\n";
    if (lexicon.Load(kInfoKey)) {
        for (const Field& f : lexicon.CurrentFields()) {
            // Info values shorter than four bytes read as 0.
            int32_t v = f.bytes.size() >= 4 ? ReadInt32(f.bytes.data()) : 0;
            if (f.type == kTLanguage)
                out += "!tlanguage " + std::to_string(v) + "\n";
            else if (f.type == kVersion)
                out += "!version " + std::to_string(v >> 16) + "." + std::to_string(v & 0xffff) + "\n";
            else if (f.type == kDomains)
                out += "!domains " + Decode(TextPart(f.bytes), cp) + "\n";
        }
    }
    if (lexicon.IsScrambled())
        out += "!scrambled\n";
    char buffer[kMaxWord + 1];
    for (char* k = lexicon.WordAt(7 /* first */, buffer); k; k = lexicon.WordAt(16 /* next */, buffer)) {
        const std::string key = lexicon.CurrentWord();
        // The info key's fields were already written as settings.
        if (key == kInfoKey)
            continue;
        // A stem key is "S", the mark and the word. Only INFLECT fields are written under stem
        // keys and only other fields under plain keys; a mismatch is reported as skipped.
        const bool stemKey = key.size() > 2 && key[0] == 'S' && key[1] == kStemMark;
        for (const Field& f : lexicon.CurrentFields()) {
            const char* name = nullptr;
            for (const Name& n : kFieldNames)
                if (n.value == f.type)
                    name = n.name;
            const bool inflect = f.type == kInflect;
            if (!name || inflect != stemKey) {
                out += "# skipped: field " + std::to_string(f.type) + " of " + Decode(key, cp) + "\n";
                continue;
            }
            // INFLECT lines show the word without the two-byte stem prefix, which BuildAt adds
            // back through StemKey.
            std::string line = Decode(inflect ? key.substr(2) : key, cp) + " | " + name + " | ";
            if (IsPosType(f.type)) {
                const char* pos = PosText(f.pos);
                line += (pos ? pos : std::to_string(f.pos)) + std::string(" | ");
            }
            const int32_t v = f.bytes.size() >= 4 ? ReadInt32(f.bytes.data()) : 0;
            switch (f.type) {
            case kDefaultMeaning:
            case kMeaning:
                line += Hex(v) + " | " +
                        Decode(f.bytes.size() > 4 ? TextPart(std::string_view(f.bytes).substr(4)) : "", cp);
                break;
            case kStem:
            case kInflect:
            case kAltForm:
                line += Decode(TextPart(f.bytes), cp);
                break;
            default:
                line += Hex(v);
                break;
            }
            out += line + "\n";
        }
    }
    return out;
}

// Builds the lexicon at `path` (a fresh name); `shown` is the name errors give.
static bool BuildAt(std::string_view text, const std::string& path, const std::string& shown,
                    std::string* error)
{
    // -1 marks a setting that was not given, and version and tlanguage are stored only when given.
    int language = -1, tlanguage = -1, version = -1;
    unsigned codepage = 0;
    bool scrambled = false;
    std::string domains;
    int domainsLine = 0;
    CLexicon lexicon;
    bool created = false;
    int lineNo = 0;
    auto fail = [&](const std::string& why) {
        if (error)
            *error = "line " + std::to_string(lineNo) + ": " + why;
        return false;
    };
    auto create = [&]() {
        if (language < 0)
            return false;
        // With no !codepage, 1252 for language 254 and 1256 otherwise, as in LexiconAsText.
        if (!codepage)
            codepage = language == 254 ? 1252 : 1256;
        if (!lexicon.Create(path, language, scrambled))
            return false;
        auto info = [&](int32_t type, int32_t v) {
            std::string b = Int32Bytes(v);
            lexicon.SetField(kInfoKey, kPosAny, type, b.data(), 4);
        };
        if (version >= 0)
            info(kVersion, version);
        if (tlanguage >= 0)
            info(kTLanguage, tlanguage);
        if (!domains.empty()) {
            std::string d;
            // checkDomains has already accepted this text before create runs; the stored size
            // includes the NUL.
            Encode(domains, codepage, d);
            lexicon.SetField(kInfoKey, kPosAny, kDomains, d.c_str(), static_cast<int>(d.size() + 1));
        }
        created = true;
        return true;
    };
    // The domain names are stored as one NUL-ended text in the code page: a name the code page
    // cannot hold, or an escaped NUL that would cut the list, is refused on its own line.
    auto checkDomains = [&]() -> std::string {
        if (domains.empty())
            return {};
        unsigned cp = codepage ? codepage : language == 254 ? 1252 : 1256;
        std::string d;
        if (!Encode(domains, cp, d))
            return "the domain names cannot be written in code page " + std::to_string(cp);
        if (d.find('\0') != std::string::npos)
            return "a domain name cannot hold a NUL byte";
        if (d.empty())
            return "the domain names are empty";
        return {};
    };
    auto start = [&](const char* noLanguage) {
        // Domains are checked before the file is created, and a failure is reported at the
        // !domains line rather than at the word line that triggered creation.
        if (std::string why = checkDomains(); !why.empty()) {
            lineNo = domainsLine;
            return fail(why);
        }
        // errno is cleared so that a create failure which sets no errno reports EIO.
        errno = 0;
        if (language >= 0 && !create()) {
            if (error)
                *error = "cannot write " + shown + ": " + plat::write_error_text(errno ? errno : EIO);
            return false;
        }
        // True only once the file exists; with no language, the given message is reported.
        return created || fail(noLanguage);
    };

    size_t at = 0;
    // <= lets the text after the last newline be processed; once no newline remains, `at` moves
    // past the end and stops the loop.
    while (at <= text.size()) {
        size_t nl = text.find('\n', at);
        std::string line =
            Trim(text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
        at = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        ++lineNo;
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '!') {
            // A setting after creation could no longer reach the file.
            if (created)
                return fail("settings come before the words");
            size_t sp = line.find_first_of(" \t");
            std::string key = line.substr(1, sp == std::string::npos ? std::string::npos : sp - 1);
            std::string value = sp == std::string::npos ? "" : Trim(line.substr(sp));
            int32_t n = 0;
            // A setting whose value is not a number falls through to the unknown-setting error.
            if (key == "language" && ParseNumber(value, n))
                language = n;
            else if (key == "tlanguage" && ParseNumber(value, n))
                tlanguage = n;
            else if (key == "codepage" && ParseNumber(value, n)) {
                if (n <= 0 || !plat::codepage_valid(static_cast<unsigned>(n)))
                    return fail("unknown code page " + value);
                codepage = static_cast<unsigned>(n);
            } else if (key == "scrambled")
                scrambled = true;
            else if (key == "domains") {
                domains = value;
                domainsLine = lineNo;
            } else if (key == "version") {
                int major = 0, minor = 0;
                if (std::sscanf(value.c_str(), "%d.%d", &major, &minor) != 2)
                    return fail("version is major.minor");
                // "2.3" packs to 0x00020003; minor is masked to 16 bits.
                version = major << 16 | (minor & 0xffff);
            } else {
                return fail("unknown setting '" + key + "'");
            }
            continue;
        }
        // The first word line creates the file, which is why settings must come before it.
        if (!created && !start("!language must come first"))
            return false;
        std::vector<std::string> cols = Columns(line);
        if (cols.size() < 3)
            return fail("expected word | FIELD | value");
        std::string word;
        // The word must encode fully, be non-empty and fit in kMaxWord bytes of the code page, not
        // of UTF-8.
        if (!Encode(cols[0], codepage, word) || word.empty() || word.size() > kMaxWord)
            return fail("bad word");
        int32_t type = 0;
        for (const Name& n : kFieldNames)
            if (cols[1] == n.name)
                type = n.value;
        if (!type)
            return fail("unknown field '" + cols[1] + "'");
        std::string data;
        int32_t pos = kPosAny, v = 0;
        size_t next = 2;
        if (IsPosType(type)) {
            if (!ParsePos(cols[2], pos))
                return fail("bad part of speech '" + cols[2] + "'");
            next = 3;
        }
        // Each field needs an exact column count after the optional pos column, so extra columns
        // fail.
        auto need = [&](size_t n) { return cols.size() == next + n; };
        switch (type) {
        case kAttrib:
        case kInheritAttr:
            if (!need(1) || !ParseFlags(cols[next], kAttrNames, std::size(kAttrNames), v, nullptr))
                return fail("expected attribute bits");
            data = Int32Bytes(v);
            break;
        case kDefaultMeaning:
        case kMeaning: {
            std::string t;
            if (!need(2) || !ParseNumber(cols[next], v) || !Encode(cols[next + 1], codepage, t))
                return fail("expected domain mask | text");
            // Stored as the four-byte mask, the text and a NUL, the layout LexiconAsText reads
            // back.
            data = Int32Bytes(v) + t;
            data.push_back('\0');
            break;
        }
        case kUse:
            // USE names are resolved by CLexicon::CheckUse, not by a table here.
            if (!need(1) || !ParseFlags(cols[next], nullptr, 0, v, &CLexicon::CheckUse))
                return fail("expected category mask");
            data = Int32Bytes(v);
            break;
        case kStem:
        case kInflect:
        case kAltForm:
            if (!need(1) || !Encode(cols[next], codepage, data))
                return fail("expected text");
            data.push_back('\0');
            break;
        default:
            if (!need(1) || !ParseNumber(cols[next], v))
                return fail("expected a number");
            data = Int32Bytes(v);
            break;
        }
        // INFLECT fields are stored under the word's stem key.
        std::string key = type == kInflect ? StemKey(word) : word;
        if (!lexicon.SetField(key, pos, type, data.data(), static_cast<int>(data.size())))
            return fail("cannot store the field");
    }
    // A text with settings but no words still creates the file here, and a text without !language
    // fails.
    if (!created && !start("no !language"))
        return false;
    // Close is where the file is written out, so its failure reports errno as Close left it.
    if (!lexicon.Close()) {
        if (error)
            *error = "cannot write " + shown + ": " + plat::write_error_text(errno);
        return false;
    }
    return true;
}

bool BuildLexiconFromText(std::string_view text, const std::string& path, std::string* error)
{
    // The lexicon is built in a private folder beside `path` and renamed over it: a reader, or
    // another build of the same file, sees the old file or the whole new one, never a mix. A device
    // or a pipe is written in place, from a build among the temporary files.
    std::filesystem::path target(path);
    struct stat st;
    bool special = ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    std::string dir = special                    ? plat::temp_dir()
                      : target.has_parent_path() ? target.parent_path().string()
                                                 : ".";
    // A build that was killed left its folder: the next build of the same file clears it.
    const std::string prefix = "." + target.filename().string() + ".";
    plat::sweep_left_folders(dir, prefix);
    plat::HeldFolder folder(dir, prefix);
    if (!folder.ok()) {
        if (error)
            *error = "cannot write " + path + ": " + plat::write_error_text(errno);
        return false;
    }
    std::string built = folder.path() + "/" + target.filename().string();
    // Errors name the target path, not the temporary one.
    bool ok = BuildAt(text, built, path, error);
    // The target is replaced only after a complete build, so a failed build leaves it untouched.
    if (ok && !plat::put_in_place(built, path)) {
        if (error)
            *error = "cannot write " + path + ": " + plat::write_error_text(errno);
        ok = false;
    }
    return ok;
}

} // namespace lex
