// Dictionary location: stat file, location records, opening the dictionary's file system.
#include "engine/store/dict_location.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/store/kfs.h"
#include "engine/store/text_case.h"
#include "platform/files.h"

namespace
{

// Location records by slot: lodfdata fills the first empty one and returns its index plus one, so
// 0 stays free for failure; dict_location and Queopen index with number minus one.
std::unique_ptr<DictLocation> g_loc[DICT_MAX_LOCATIONS];

// Bytes kept of a line, and the width of every %259s conversion here; the buffers of LINE_LIMIT +
// 1 hold the terminator.
constexpr size_t LINE_LIMIT = 259;

// One line of a text-mode file: without its line end (LF, CR LF), cut to the line limit.
bool read_line(FILE* f, std::string& line)
{
    line.clear();
    int c;
    bool any = false;
    // Bytes past the limit are still read and dropped, so a long line never spills into the next;
    // `any` makes a last line without LF count, and only end of file before any byte returns
    // false.
    while ((c = std::fgetc(f)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        if (line.size() < LINE_LIMIT)
            line.push_back(char(c));
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return any;
}

// The stat file names the master: one whose header does not read is a damaged master, not some
// other file, and is named with what is wrong at its head.
std::string master_damage(const std::string& path, unsigned code)
{
    std::string shown = path;
    long size = -1;
    // size stays -1 when the file will not open or seek, and the text then goes by `code` alone.
    if (FILE* f = plat::fopen_ci(path, "rb")) {
        if (std::fseek(f, 0, SEEK_END) == 0)
            size = std::ftell(f);
        std::fclose(f);
    }
    // A 10-byte file is named by its size whatever `code` is, since no header could be read from
    // it.
    if (size >= 0 && size < long(kfs::HEADER_SIZE))
        return shown + ": " + std::to_string(size) + " bytes, shorter than a master's " +
               std::to_string(kfs::HEADER_SIZE) + "-byte header";
    if (code == FSE_FSTYPE)
        return shown + ": its first bytes are not a master's header";
    if (code == FSE_RDHDR)
        return shown + ": its header holds values no master has";
    return shown + ": its header cannot be read";
}

} // namespace

std::string dict_stat_name(const std::string& name, std::string& dir, std::string& base)
{
    // A '\\' counts only when there is no '/' at all: "a\\b/c" splits into "a\\b/" and "c".
    size_t cut = name.rfind('/');
    if (cut == std::string::npos)
        cut = name.rfind('\\');
    dir = cut == std::string::npos ? "" : name.substr(0, cut + 1);
    base = cut == std::string::npos ? name : name.substr(cut + 1);
    if (base.empty())
        return "";
    std::string s = "____name";
    // Up to 4 characters of base overwrite the start: base "ab" gives "ab__name", then ".ab",
    // lowered, after dir "lex/" gives "lex/ab__name.ab"; dir keeps its case.
    s.replace(0, std::min<size_t>(base.size(), 4), base.substr(0, std::min<size_t>(base.size(), 4)));
    s += "." + base.substr(0, 3);
    text_lower(s.data());
    return dir + s;
}

// What is wrong with a stat file as lodfdata reads it, "" when nothing is: an empty file, a
// master line that is no file name (damage, not a master that is missing), a member line
// without its number.
static std::string stat_file_damage(FILE* f)
{
    std::string line;
    char word[LINE_LIMIT + 1];
    int number;
    if (!read_line(f, line))
        return "it is empty";
    unsigned lineno = 1;
    // Reads as lodfdata does: a first line holding a word and then a number is a heading and is
    // passed over, else the first line is the master's stem.
    if (std::sscanf(line.c_str(), "%259s%d", word, &number) == 2) {
        if (!read_line(f, line))
            return "it names no master file";
        ++lineno;
    }
    if (line.empty())
        return "it names no master file";
    for (unsigned char c : line)
        if (c < 0x20 || c == 0x7F)
            return "line " + std::to_string(lineno) +
                   ", where the master's name belongs, holds bytes no file name has";
    // sscanf gives 0 only when text stands where the number belongs; a blank line gives EOF and
    // passes, as lodfdata ends its list there.
    for (unsigned k = 0; k < 7 && read_line(f, line); ++k) {
        ++lineno;
        short num;
        char path[LINE_LIMIT + 1];
        if (std::sscanf(line.c_str(), "%hd %259s", &num, path) == 0)
            return "line " + std::to_string(lineno) + " holds no member number";
    }
    return {};
}

std::string dict_stat_damage(const std::string& name)
{
    std::string dir, base;
    std::string stat = dict_stat_name(name, dir, base);
    // A stat file that will not open, or an empty base, gives "": only a file that opens and reads
    // badly is reported.
    FILE* f = stat.empty() ? nullptr : plat::fopen_ci(stat, "rb");
    if (!f)
        return {};
    std::string damage = stat_file_damage(f);
    std::fclose(f);
    return damage.empty() ? damage : "its file " + stat + " is damaged: " + damage;
}

std::string dict_open_problem(const std::string& name)
{
    // Damage the file system has already noted comes first, before any file is looked at.
    if (*fs_damage())
        return std::string("damaged: ") + fs_damage();
    std::string dir, base;
    std::string stat = dict_stat_name(name, dir, base);
    if (stat.empty())
        return "no dictionary name given";
    FILE* f = plat::fopen_ci(stat, "rb");
    if (!f)
        return "its file " + stat + ": " + std::strerror(errno);
    const std::string damage = stat_file_damage(f);
    // Read again from the start to reach the master's stem past an optional heading, as lodfdata
    // finds it.
    std::rewind(f);
    std::string line;
    char word[LINE_LIMIT + 1];
    int number;
    if (read_line(f, line) && std::sscanf(line.c_str(), "%259s%d", word, &number) == 2)
        read_line(f, line);
    std::fclose(f);
    if (!damage.empty())
        return "its file " + stat + " is damaged: " + damage;
    // Built from the name's directory and the first 3 characters of base, case kept, which is
    // where this check looks for the master.
    std::string master = dir + line + "." + base.substr(0, 3);
    if (FILE* m = plat::fopen_ci(master, "rb"))
        std::fclose(m);
    else
        return "its master file " + master + " (named in " + stat + "): " + std::strerror(errno);
    // Both files open: the reason is the file system's last error code, with the system's text
    // when a system error was set.
    std::string why = fs_errtext(fs_error_code());
    if (fs_system_error())
        why += std::string(": ") + std::strerror(fs_system_error());
    return why;
}

int lodfdata(char* name, bool report)
{
    unsigned slot = 0;
    while (slot < DICT_MAX_LOCATIONS && g_loc[slot])
        ++slot;
    if (slot == DICT_MAX_LOCATIONS) {
        if (report) {
            std::fflush(stdout);
            std::fprintf(stderr, "lodfdata> can't open another fs!\n");
        }
        return 0;
    }
    if (!name)
        return 0;
    auto loc = std::make_unique<DictLocation>();
    const std::string given = name;
    std::string stat = dict_stat_name(name, loc->dir, loc->base);
    // base is the tail of name, so it fits; memmove because the two overlap; name is rewritten
    // even when a step below fails.
    std::memmove(name, loc->base.c_str(), loc->base.size() + 1);
    if (stat.empty())
        return 0;
    FILE* f = plat::fopen_ci(stat, "rb");
    if (!f) {
        if (report) {
            const int err = errno;
            std::fflush(stdout);
            // A stat file that is there but unreadable is no dictionary that is not found.
            if (err == ENOENT)
                std::fprintf(stderr,
                             "lodfdata> dictionary '%s' not found: its stat file '%s' can't be opened\n",
                             given.c_str(), stat.c_str());
            else
                std::fprintf(stderr, "lodfdata> dictionary '%s': its stat file '%s' can't be opened: %s\n",
                             given.c_str(), stat.c_str(), std::strerror(err));
        }
        return 0;
    }
    std::string line;
    if (!read_line(f, line)) {
        std::fclose(f);
        return 0;
    }
    char word[LINE_LIMIT + 1];
    int number;
    // Same heading rule as stat_file_damage, so both agree on which line is the master's stem.
    bool number_line = std::sscanf(line.c_str(), "%259s%d", word, &number) == 2;
    if (number_line) {
        if (!read_line(f, line)) {
            std::fclose(f);
            return 0;
        }
    }
    loc->master = line + "." + loc->base.substr(0, 3);
    unsigned lineno = number_line ? 2 : 1;
    // Only filled members count toward 7; a line giving EOF (blank) or just a number ends the list
    // without error.
    while (loc->nmembers < 7 && read_line(f, line)) {
        ++lineno;
        short num;
        char path[LINE_LIMIT + 1];
        int got = std::sscanf(line.c_str(), "%hd %259s", &num, path);
        if (got == 0) {
            // Text where the member number belongs: refused, not read as the end of the list.
            if (report) {
                std::fflush(stdout);
                std::fprintf(stderr, "lodfdata> stat file '%s' line %u: no member number\n", stat.c_str(),
                             lineno);
            }
            std::fclose(f);
            return 0;
        }
        if (got != 2)
            break;
        std::string p = path;
        // A one-character path takes no member place: the next member line fills that index; the
        // number read is never used, only the order.
        if (p.size() == 1)
            continue;
        // Only '\\' and ':' end a member's folder; a path with '/' is a name within D.
        size_t cut = p.rfind('\\');
        if (cut == std::string::npos)
            cut = p.rfind(':');
        unsigned k = loc->nmembers++;
        // A bare file name takes the dictionary's directory; "C:\\d\\m.dat" splits into "C:\\d\\"
        // and "m.dat", "X:m.dat" into "X:" and "m.dat".
        if (cut == std::string::npos) {
            loc->file[k] = p;
            loc->prefix[k] = loc->dir;
        } else {
            loc->prefix[k] = p.substr(0, cut + 1);
            loc->file[k] = p.substr(cut + 1);
        }
    }
    std::fclose(f);
    g_loc[slot] = std::move(loc);
    return int(slot + 1);
}

const DictLocation* dict_location(int number)
{
    if (number < 1 || number > int(DICT_MAX_LOCATIONS))
        return nullptr;
    return g_loc[number - 1].get();
}

int Queopen(char* name, const char* mode, bool report)
{
    int n = lodfdata(name, report);
    if (!n)
        return 0;
    DictLocation& loc = *g_loc[n - 1];
    // Every one of the 7 is passed, empty ones as ""; fsopen opens the master under the first.
    const char* pfx[7];
    for (unsigned k = 0; k < 7; ++k)
        pfx[k] = loc.prefix[k].c_str();
    int fs = fsopen(loc.master.c_str(), mode, pfx, 7);
    if (!fs) {
        unsigned code = fs_error_code();
        // A header read or check failure notes master_damage's text, unless damage is already
        // noted, so the first note stands for dict_open_problem.
        if (!*fs_damage() && (code == FSE_EOF || code == FSE_READ || code == FSE_RDHDR || code == FSE_FSTYPE))
            fs_note_damage(master_damage(loc.prefix[0] + loc.master, code));
        // The record goes with the failed opening, freeing its slot.
        g_loc[n - 1].reset();
        return 0;
    }
    loc.fsnum = uint16_t(fs);
    return fs;
}

int Queclose(int fsnum, bool keep)
{
    // The matching record goes first, then every record is reset after the close, including those
    // of file systems still open.
    for (auto& l : g_loc)
        if (l && l->fsnum == fsnum)
            l.reset();
    // With keep false, fsdiscard drops a 't' opening's copies; any other opening is closed as by
    // fsclose.
    int ok = keep ? fsclose(fsnum) : fsdiscard(fsnum);
    for (auto& l : g_loc)
        l.reset();
    return ok;
}
