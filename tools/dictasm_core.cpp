// The dictionary assembler: source parsing and the writer.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <vector>

#include "engine/store/dict.h"
#include "engine/store/dict_location.h"
#include "engine/store/kfs_util.h"
#include "tools/dictasm.h"
#include "tools/dictasm_rows.h"
#include "engine/notation/notation_text.h"
#include "platform/files.h"

namespace
{

// One parsed source line. line is used in error messages; an empty notation means a record with no
// data; generated marks lines produced by an @rows block.
struct SrcRecord {
    unsigned line;
    dictyp type;
    int16_t level;
    std::string key;
    std::string notation;
    std::string payload;
    bool generated = false;
};

// Records templates made for one key: sense tables join into one table (a sense name already
// there keeps its first entry); any other repeat is dropped by the writer.
void merge_generated(std::vector<SrcRecord>& recs)
{
    // Accepts only a payload that, with its outer blanks removed, reads "senses(" ... ")" with at
    // least one character between the parentheses. For example, " senses(a:1) " gives the body
    // "a:1", while "senses()" (8 characters) is refused.
    auto table_body = [](const SrcRecord& r, std::string& body) {
        std::string_view p = r.payload;
        while (!p.empty() && p.front() == ' ')
            p.remove_prefix(1);
        while (!p.empty() && p.back() == ' ')
            p.remove_suffix(1);
        if (p.size() < 9 || p.substr(0, 7) != "senses(" || p.back() != ')')
            return false;
        body.assign(p.substr(7, p.size() - 8));
        return true;
    };
    // Splits a body at commas outside quotes and outside any bracket pair, and returns each item
    // as NAME, a tab, then the item. NAME is the text before the item's first colon, without outer
    // blanks. For example, `a:[x,y], b:1` gives "a\ta:[x,y]" and "b\t b:1". A backslash inside
    // quotes skips the next character, and the pretend ',' at i == size closes the last item.
    auto sense_names = [](const std::string& body) {
        std::vector<std::string> names;
        int depth = 0;
        bool quoted = false;
        size_t start = 0;
        for (size_t i = 0; i <= body.size(); ++i) {
            char c = i < body.size() ? body[i] : ',';
            if (quoted) {
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    quoted = false;
                continue;
            }
            if (c == '"')
                quoted = true;
            else if (c == '[' || c == '<' || c == '{' || c == '(')
                ++depth;
            else if (c == ']' || c == '>' || c == '}' || c == ')')
                --depth;
            else if (c == ',' && depth == 0) {
                std::string item = body.substr(start, i - start);
                size_t colon = item.find(':');
                std::string name = item.substr(0, colon);
                // For a name of only blanks, find_first_not_of gives npos and the whole name is
                // erased; the next line then erases from position 0, so the name ends up empty.
                name.erase(0, name.find_first_not_of(' '));
                name.erase(name.find_last_not_of(' ') + 1);
                names.push_back(name + "\t" + item);
                start = i + 1;
            }
        }
        return names;
    };
    std::map<std::string, size_t> first;
    std::vector<bool> drop(recs.size(), false);
    for (size_t i = 0; i < recs.size(); ++i) {
        SrcRecord& r = recs[i];
        // Records are grouped by type, level and key, and the first one seen for a group is the
        // one later repeats are joined into.
        std::string k = std::to_string(r.type) + "/" + std::to_string(r.level) + "/" + r.key;
        auto [it, fresh] = first.emplace(k, i);
        // A hand-written repeat is left alone here; the writer later reports it as a duplicate.
        if (fresh || !r.generated)
            continue;
        SrcRecord& f = recs[it->second];
        std::string fb, rb;
        // Joining happens only when both records are generated, use the same notation and hold
        // sense tables. Otherwise the repeat stays, and the writer skips it because it is
        // generated.
        if (!f.generated || f.notation != r.notation || !table_body(f, fb) || !table_body(r, rb))
            continue;
        std::vector<std::string> have = sense_names(fb);
        std::string joined = fb;
        for (const std::string& item : sense_names(rb)) {
            std::string name = item.substr(0, item.find('\t'));
            bool taken = false;
            for (const std::string& h : have)
                taken = taken || h.substr(0, h.find('\t')) == name;
            // A sense name already in the table keeps its first entry; only new names are
            // appended, in their original text.
            if (!taken) {
                joined += "," + item.substr(item.find('\t') + 1);
                have.push_back(item);
            }
        }
        f.payload = "senses(" + joined + ")";
        // The repeat's senses now live in the first record, so the repeat itself is removed.
        drop[i] = true;
    }
    std::vector<SrcRecord> kept;
    for (size_t i = 0; i < recs.size(); ++i)
        if (!drop[i])
            kept.push_back(std::move(recs[i]));
    recs = std::move(kept);
}

// The store's words for its last failure, and a full disk when that was the system's cause: the
// store's own text ("Error during SYSTEM write") does not say.
std::string store_error()
{
    // Codes of 256 and above are read with dict_errtext, and lower ones with fs_errtext.
    std::string text = fs_error_code() >= 256 ? dict_errtext(fs_error_code()) : fs_errtext(fs_error_code());
    int err = fs_system_error();
    if (err == ENOSPC || err == EDQUOT)
        text += ": " + plat::write_error_text(err);
    return text;
}

std::string trim(std::string_view s)
{
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return std::string(s.substr(a, b - a));
}

// Next blank-separated word, or a double-quoted text (escapes resolved).
bool next_field(std::string_view& rest, std::string& out, std::string& err)
{
    size_t i = 0;
    while (i < rest.size() && std::isspace(static_cast<unsigned char>(rest[i])))
        ++i;
    rest.remove_prefix(i);
    if (rest.empty())
        return err = "missing field", false;
    // In a quoted key, a backslash steps over the next character, so \" does not close the text.
    // If the backslash is the last character, j passes the end and the check below reports an
    // unterminated key.
    if (rest[0] == '"') {
        size_t j = 1;
        while (j < rest.size() && rest[j] != '"')
            j += rest[j] == '\\' ? 2 : 1;
        if (j >= rest.size())
            return err = "unterminated quoted key", false;
        if (!unescape_text(rest.substr(1, j - 1), out, err))
            return false;
        rest.remove_prefix(j + 1);
        return true;
    }
    size_t j = 0;
    while (j < rest.size() && !std::isspace(static_cast<unsigned char>(rest[j])))
        ++j;
    out = std::string(rest.substr(0, j));
    rest.remove_prefix(j);
    return true;
}

bool parse_level(const std::string& s, int16_t& level)
{
    static const std::pair<const char*, int16_t> names[] = {
        {"core", LEVEL_CORE}, {"tech", LEVEL_TECH}, {"user", LEVEL_USER}};
    for (auto& [n, v] : names)
        if (s == n)
            return level = v, true;
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    // Apart from the three names, accepts only whole numbers from -3 to -1 and from 1 to 7. An
    // empty text, "0" and "3x" are all refused.
    if (s.empty() || *end || v < -3 || v > 7 || v == 0)
        return false;
    level = int16_t(v);
    return true;
}

// Fields come in a fixed order: type, level, key, then optional data. Each failure leaves a
// message in err without the line number, which the caller adds.
bool parse_line(std::string_view line, unsigned no, SrcRecord& r, std::string& err)
{
    std::string f;
    r.line = no;
    if (!next_field(line, f, err))
        return false;
    if (f.size() != 2)
        return err = "record type must be two letters: " + f, false;
    r.type = make_dictyp(f[0], f[1]);
    if (!next_field(line, f, err))
        return false;
    if (!parse_level(f, r.level))
        return err = "bad level: " + f, false;
    if (!next_field(line, r.key, err))
        return false;
    if (r.key.empty())
        return err = "empty key", false;
    if (r.key.find('\0') != std::string::npos)
        return err = "a key cannot hold a NUL byte", false;
    std::string data = trim(line);
    if (data.empty())
        return true;
    // The notation is everything before the first colon, so "text:a:b" gives notation "text" and
    // payload "a:b". The payload keeps any blanks that follow the colon.
    size_t colon = data.find(':');
    if (colon == std::string::npos)
        return err = "data must be NOTATION:PAYLOAD", false;
    r.notation = data.substr(0, colon);
    r.payload = data.substr(colon + 1);
    // An unknown notation is caught while parsing, before any file is created.
    if (!find_notation(r.notation))
        return err = "unknown notation: " + r.notation, false;
    return true;
}

} // namespace

std::string dictasm_dict_path(const std::string& dir, const std::string& name)
{
    // For example, ("out", "demo") and ("out/", "demo") both give "out/demo", and ("", "demo")
    // gives "demo".
    return dir.empty() ? name : (dir.back() == '/' ? dir + name : dir + "/" + name);
}

std::vector<std::string> dictasm_output_files(const std::string& dir_in, const std::string& name)
{
    // Builds the same names dictasm_build writes. The master's extension keeps the name's case,
    // and the member extensions are lower case: the name "Demo" gives Demo.Dem and members named
    // stem.dem.
    std::string dir = dir_in.empty() ? "." : dir_in;
    std::string slash = dir.back() == '/' ? dir : dir + "/";
    std::string ext = name.substr(0, 3);
    std::string lower = ext;
    for (auto& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    std::string sd, sb;
    std::vector<std::string> files = {dict_stat_name(slash + name, sd, sb), slash + name + "." + ext};
    for (unsigned k = 1; k <= DICT_MEMBERS; ++k)
        files.push_back(slash + dict_member_names[k] + "." + lower);
    return files;
}

DictasmResult dictasm_build(const std::string& source, const std::string& dir, const std::string& name)
{
    return dictasm_build(source, dir, name, DictasmOptions{});
}

DictasmResult dictasm_build(const std::string& source, const std::string& dir_in, const std::string& name,
                            const DictasmOptions& opt)
{
    DictasmResult res;
    // A name with a slash or backslash would place files outside dir.
    if (name.size() < 1 || name.find_first_of("/\\") != std::string::npos)
        return res.error = "the dictionary name must be a plain name", res;
    std::vector<SrcRecord> recs;
    std::vector<ExpandedLine> lines;
    std::string expand_err;
    // dictasm_expand turns @rows blocks into ordinary lines, each tagged with its source line
    // number and a generated flag.
    if (!dictasm_expand(source, opt.base_dir, lines, expand_err))
        return res.error = expand_err, res;
    for (const ExpandedLine& el : lines) {
        unsigned no = el.line;
        std::string line = el.text;
        // Converting before trimming and parsing means keys and payloads are stored in the code
        // page. A character the page lacks fails the whole build.
        if (opt.codepage) {
            std::string converted;
            if (!dictasm_to_codepage(opt.codepage, line, converted))
                return res.error = "line " + std::to_string(no) + ": a character has no place in code page " +
                                   std::to_string(opt.codepage),
                       res;
            line = std::move(converted);
        }
        std::string t = trim(line);
        if (t.empty() || t[0] == '#')
            continue;
        SrcRecord r;
        std::string err;
        if (!parse_line(t, no, r, err))
            return res.error = "line " + std::to_string(no) + ": " + err, res;
        // A dtype_file result of 0 means the type and level map to no member. Checking here gives
        // a line-numbered error before any file exists.
        if (dtype_file(r.type, r.level) == 0)
            return res.error = "line " + std::to_string(no) + ": invalid record type or level", res;
        r.generated = el.generated;
        recs.push_back(std::move(r));
    }

    // Merging comes before sizing, so the member counts below count a joined table once.
    merge_generated(recs);

    std::string dir = dir_in.empty() ? "." : dir_in;
    // Only the last folder of the path is created, and one that already exists is accepted.
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        return res.error = "cannot create folder " + dir, res;
    std::string slash = dir.back() == '/' ? dir : dir + "/";

    // Sizing: count per member, with room for records the notations add.
    uint32_t count[DICT_MEMBERS + 1] = {};
    // The key length is sized from the longest key, but never from fewer than 16 bytes.
    size_t longest = 16;
    for (auto& r : recs) {
        count[dtype_file(r.type, r.level)]++;
        longest = std::max(longest, r.key.size());
    }
    std::vector<std::string> member_paths;
    // keys has one entry beyond the members, and its null name marks the end of the list for
    // fscreate.
    std::vector<FsKeySpec> keys(DICT_MEMBERS + 1);
    for (unsigned k = 1; k <= DICT_MEMBERS; ++k) {
        member_paths.push_back(slash + dict_member_names[k]);
        keys[k - 1].name = member_paths.back().c_str();
        // Each member expects twice its record count, at least 64, and allows keys of the longest
        // key plus 6 bytes, at most 4090. For example, 10 records with a 20-byte longest key give
        // expected 64 and keylen 26.
        keys[k - 1].expected = std::max<uint32_t>(64, count[k] * 2);
        keys[k - 1].keylen = uint16_t(std::min<size_t>(4090, longest + 6));
        keys[k - 1].fields = {1, 2};
    }
    // member_paths must not move while keys point into it
    for (unsigned k = 1; k <= DICT_MEMBERS; ++k)
        keys[k - 1].name = member_paths[k - 1].c_str();
    keys[DICT_MEMBERS].name = nullptr;

    std::string ext = name.substr(0, 3);
    std::string master = name + "." + ext;
    // Member files are named as the writer names them: stem '.' the master's first three letters.
    std::string lower = ext;
    for (auto& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    auto member_file = [&](unsigned k) { return std::string(dict_member_names[k]) + "." + lower; };
    std::string sd, sb;
    std::string stat = dict_stat_name(slash + name, sd, sb);
    {
        // Mode "wx" creates the file exclusively, so an existing stat file fails with EEXIST and
        // is never truncated.
        FILE* f = std::fopen(stat.c_str(), "wx");
        if (!f)
            return res.error = "cannot create stat file " + stat + ": " +
                               (errno == EEXIST ? "it exists already" : std::strerror(errno)),
                   res;
        // The stat file holds the dictionary name, then one line per member: its number and its
        // file name.
        std::string text = name + "\n";
        for (unsigned k = 1; k <= DICT_MEMBERS; ++k)
            text += std::to_string(k) + " " + member_file(k) + "\n";
        bool ok = std::fputs(text.c_str(), f) >= 0;
        int err = ok ? 0 : errno;
        // A buffered write can fail only at close, so a failing fclose also fails the write; the
        // first errno seen is kept.
        if (std::fclose(f) != 0) {
            ok = false;
            err = err ? err : errno;
        }
        if (!ok) {
            std::remove(stat.c_str());
            return res.error =
                       "cannot write stat file " + stat + ": " + plat::write_error_text(err ? err : EIO),
                   res;
        }
    }
    // The stat file is ours (made exclusively); a master in the way is not, so only the stat file
    // goes, or the next run would be refused for a dictionary that was never made.
    if (!fscreate((slash + master).c_str(), keys.data())) {
        res.error = "cannot create the file system: " + store_error();
        char* log = fs_errlog_print(1);
        std::free(log);
        std::remove(stat.c_str());
        return res;
    }

    // A source error found while writing must not leave a dictionary that opens: the records
    // before it would pass for the whole (a grammar cut short translates every sentence as ".").
    auto discard = [&](std::string why, bool closed = false) {
        if (!closed)
            dclose();
        std::remove(stat.c_str());
        std::remove((slash + master).c_str());
        for (unsigned k = 1; k <= DICT_MEMBERS; ++k)
            std::remove((slash + member_file(k)).c_str());
        res.error = std::move(why);
        return res;
    };
    std::string path = dictasm_dict_path(dir, name);
    std::vector<char> nbuf(path.begin(), path.end());
    nbuf.push_back(0);
    dict_report_open_failures(false); // the tool's message says why
    bool opened = dinit(nbuf.data(), "w", 0) != 0;
    dict_report_open_failures(true);
    if (!opened) {
        std::string why = dict_open_problem(path);
        fs_errlog_print(2);
        return discard("cannot open the new dictionary: " + why);
    }

    auto write = [&](dictyp t, const std::string& key, int16_t level, const std::string& data,
                     std::string& err) -> uint32_t {
        // A key may be at most 0x7FFF bytes, and the data, key and 14 bytes together must fit in
        // 16 bits. For example, a 10-byte key leaves room for 65511 bytes of data.
        if (key.size() > 0x7FFF || data.size() + key.size() + 14 > 0xFFFF)
            return err = "record too long", 0;
        DICTREC d{};
        if (!dict_set(&d, t, key.c_str(), reinterpret_cast<const uint8_t*>(data.data()),
                      uint16_t(data.size())))
            return err = "out of memory", 0;
        // DWRITE returns the new record's id, or 0 on failure. The key and data copies made by
        // dict_set are freed either way.
        uint32_t rid = DWRITE(&d, level);
        std::free(d.key);
        std::free(d.data);
        if (!rid) {
            err = store_error();
            fs_errlog_print(2);
        }
        return rid;
    };
    NotationContext ctx;
    std::string ctx_err;
    // A name a notation gives must be one a source line could give: a NUL would cut the stored key
    // short (an all-NUL name became an empty key, which no dump can be read back from).
    ctx.find_or_add = [&](dictyp t, const std::string& key, int16_t level) -> uint32_t {
        if (key.empty() || key.size() > 0x7FFF || key.find('\0') != std::string::npos)
            return 0;
        uint32_t rid = DFINDID(t, key.c_str(), level);
        if (rid)
            return rid;
        fs_errlog_print(2);
        rid = write(t, key, level, "", ctx_err);
        res.added += rid != 0;
        return rid;
    };
    ctx.find = [&](dictyp t, const std::string& key, int16_t level) -> uint32_t {
        if (key.empty() || key.size() > 0x7FFF || key.find('\0') != std::string::npos)
            return 0;
        uint32_t rid = DFINDID(t, key.c_str(), level);
        if (!rid)
            fs_errlog_print(2);
        return rid;
    };
    // Repeats are keyed by member, type and key, so two lines whose levels land in the same member
    // count as duplicates.
    std::map<std::string, unsigned> seen;
    for (auto& r : recs) {
        std::string err, data;
        auto where = [&] { return "line " + std::to_string(r.line) + ": " + r.key + ": "; };
        uint16_t member = dtype_file(r.type, r.level);
        auto [it, fresh] =
            seen.emplace(std::to_string(member) + "/" + std::to_string(r.type) + "/" + r.key, r.line);
        // A generated repeat that merge_generated did not join is dropped quietly. A hand-written
        // repeat discards the whole dictionary.
        if (!fresh && r.generated)
            continue;
        if (!fresh)
            return discard("line " + std::to_string(r.line) + ": duplicate of line " +
                           std::to_string(it->second));
        if (!r.notation.empty()) {
            // The context is filled before each notation runs, so the notation sees the record it
            // is writing.
            ctx.type = r.type;
            ctx.key = r.key;
            ctx.level = r.level;
            ctx.line = r.line;
            if (!find_notation(r.notation)(r.payload, ctx, data, err))
                return discard(where() + err);
        }
        // A record without a notation is written with empty data.
        if (!write(r.type, r.key, r.level, data, err))
            return discard(where() + err);
        ++res.records;
    }
    // What the store still held is written as it closes: a close that fails leaves no dictionary.
    if (!dclose()) {
        std::string why = "cannot write the dictionary: " + store_error();
        fs_errlog_print(2);
        return discard(why, true);
    }
    res.ok = true;
    return res;
}

namespace
{

// text: is used only for data that reads back unchanged: not empty, no blank at either end
// (parse_line trims these), and printable ASCII with no backslash (a backslash would be read as an
// escape).
bool plain_text(const std::string& s)
{
    if (s.empty() || s.front() == ' ' || s.back() == ' ')
        return false;
    for (unsigned char c : s)
        if (c < 0x20 || c >= 0x7F || c == '\\')
            return false;
    return true;
}

std::string quote_key(const std::string& k)
{
    // A key stays bare only when it is all printable characters without spaces and does not start
    // with '"' (which would read as a quoted key) or '#' (which would read as a comment). For
    // example, "a b" becomes "\"a b\"" and byte 0x07 becomes \x07.
    bool bare = !k.empty() && k[0] != '"' && k[0] != '#';
    for (unsigned char c : k)
        if (c <= 0x20 || c >= 0x7F)
            bare = false;
    if (bare)
        return k;
    std::string q = "\"";
    char hex[8];
    for (unsigned char c : k) {
        if (c == '"' || c == '\\') {
            q += '\\';
            q += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            q += hex;
        } else {
            q += char(c);
        }
    }
    return q + "\"";
}

} // namespace

bool dictasm_dump(const std::string& dict, std::string& out, std::string& err)
{
    std::vector<char> n(dict.begin(), dict.end());
    n.push_back(0);
    out.clear();
    dict_report_open_failures(false); // the caller says why, damage included
    int opened = dinit(n.data(), "r", 0);
    dict_report_open_failures(true);
    if (!opened)
        return err = "the dictionary cannot be opened: " + dict_open_problem(dict), false;
    auto st = fs_status();
    // Both tables are indexed by member number 1 to 7; index 0 is unused.
    static const char* level_name[DICT_MEMBERS + 1] = {"",     "core", "core", "core",
                                                       "tech", "tech", "user", "user"};
    static const int16_t level_of[DICT_MEMBERS + 1] = {0,          LEVEL_CORE, LEVEL_CORE, LEVEL_CORE,
                                                       LEVEL_TECH, LEVEL_TECH, LEVEL_USER, LEVEL_USER};
    std::vector<uint32_t> recnos;
    // If there is no status, no member is read. Otherwise the loop stops at the last member or the
    // end of the store's directory, whichever comes first.
    for (unsigned m = 1; st && m <= std::min<size_t>(DICT_MEMBERS, st->dir.size()); ++m) {
        if (!fs_member_recnos(uint16_t(m), recnos)) {
            err = "the record ids of member " + std::to_string(m) + " cannot be read";
            dclose();
            return false;
        }
        for (uint32_t r : recnos) {
            DICTREC* d = DREADID(kfs::make_rid(m, r));
            if (!d) {
                // A record id with no record behind it (FSE_NOTFOUND) is skipped. Any other read
                // error ends the dump with an error.
                if (fs_error_code() != FSE_NOTFOUND) {
                    err =
                        "record " + std::to_string(r) + " of member " + std::to_string(m) + " cannot be read";
                    dclose();
                    return false;
                }
                fs_errlog_print(2);
                continue;
            }
            // The level name is written only when dtype_file maps this type at that level back to
            // member m. Otherwise the member number is written, so reassembling puts the record in
            // the same member.
            std::string level = dtype_file(d->type, level_of[m]) == m ? level_name[m] : std::to_string(m);
            out += std::string(1, dictyp_lang(d->type)) + dictyp_kind(d->type) + " " + level + " " +
                   quote_key(d->key);
            std::string data(
                reinterpret_cast<const char*>(d->data ? d->data : reinterpret_cast<const uint8_t*>("")),
                d->len);
            if (!data.empty()) {
                if (plain_text(data)) {
                    out += " text:" + data;
                } else {
                    // Any other data is written as two lowercase hex digits per byte, which hex:
                    // reads back.
                    out += " hex:";
                    char h[4];
                    for (unsigned char c : data) {
                        std::snprintf(h, sizeof h, "%02x", c);
                        out += h;
                    }
                }
            }
            out += "\n";
            // Each record read is freed before the next one.
            dict_free(d);
        }
    }
    dclose();
    return true;
}
