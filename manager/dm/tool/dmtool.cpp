#include "manager/dm/tool/dmtool.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "engine/base/byte_cursor.h"
#include "engine/dag/dagcode.h"
#include "engine/store/dict.h"
#include "engine/store/dict_location.h"
#include "engine/store/notation.h"
#include "manager/dm/dmu_entry.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace vyr::dm;

namespace dmtool
{

namespace
{

std::string Hex(const std::string& key)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : key) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool ReadFile(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::stringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

// The dictionary opened for writing through copies: what is written reaches the dictionary's files
// at once when kept, and not at all when the object goes first (a failure part way, a kill), so a
// translation running meanwhile reads the level as it was before or after, never between.
class OpenDictionary
{
  public:
    explicit OpenDictionary(const std::string& dict)
    {
        if (dict.empty())
            return;
        std::vector<char> name(dict.begin(), dict.end());
        name.push_back(0);
        // The tool's log says why, not the engine's console report.
        dict_report_open_failures(false);
        ok_ = dinit(name.data(), "t", 0) != 0;
        dict_report_open_failures(true);
        if (!ok_) {
            sysErr_ = fs_system_error();
            inUse_ = fs_error_code() == FSE_MULTIWRITE;
            why_ = inUse_ ? "another program is writing it" : dict_open_problem(dict);
            fs_errlog_print(2);
        }
    }
    ~OpenDictionary()
    {
        if (ok_)
            ddiscard();
    }
    bool ok() const { return ok_; }
    bool inUse() const { return inUse_; }
    int sysErr() const { return sysErr_; } // errno of a failed open
    const std::string& why() const { return why_; }
    // False when the dictionary could not take what was written (then none of it is there).
    bool keep()
    {
        if (!ok_)
            return false;
        ok_ = false;
        return dclose() != 0;
    }

  private:
    bool ok_ = false;
    bool inUse_ = false;
    int sysErr_ = 0;
    std::string why_; // why it did not open
};

bool DeleteEngineRecord(dictyp type, const std::string& key, int16_t level)
{
    DICTREC* d = DREADKEY(type, key.c_str(), level);
    if (!d)
        return false;
    bool ok = ddelete(d) != 0;
    dict_free(d);
    return ok;
}

std::string Replace(std::string text, const std::string& name, const std::string& value)
{
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
        text.replace(at, name.size(), value);
    return text;
}

std::string AtomText(DmuNode* n)
{
    return n && n->kind == kDmuAtom ? static_cast<DmuAtom*>(n)->text : std::string();
}

// Whether English said as written starts with a vowel sound, so that it takes "an".
bool TakesAn(std::string english)
{
    for (auto& c : english)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* silentH : {"hour", "honest", "honor", "honour", "heir"})
        if (english.rfind(silentH, 0) == 0)
            return true;
    for (const char* sayYou : {"uni", "use", "usu", "uti", "eu", "ewe", "one", "once"})
        if (english.rfind(sayYou, 0) == 0)
            return false;
    return !english.empty() && std::strchr("aeiou", english[0]);
}

// Markers a sense has from elsewhere than its own text: a template sense may ask for them too.
using ImpliedMarkers = std::function<bool(DmuNode* sense, const std::string& marker)>;

// The engine data of one sense of a record through the pair's template: false with `err` empty when
// the pair has none for it.
bool SenseData(const std::string& dict, DmuRecord& rec, DmuNode* sense, int16_t level, std::string& data,
               std::string& err, bool& onlyNew, const ImpliedMarkers& implied)
{
    std::string templText;
    DmuEntryReader reader;
    if (!sense || !ReadFile(EntryPath(dict, -1, rec.language, rec.type, "dmu-default-engine"), templText) ||
        reader.ReadText(templText) != 0 || reader.list().empty())
        return false;
    auto* senses = AsGroup(reader.list()[0]->body.get(), '{');
    for (size_t i = 0; senses && i < senses->children.size(); ++i) {
        auto* t = AsGroup(senses->children[i].get(), '[');
        if (!t)
            continue;
        bool all = true;
        for (auto& c : t->children)
            if (c->kind == kDmuMarker && !sense->FindMarker(static_cast<DmuMarker&>(*c).name, nullptr) &&
                !(implied && implied(sense, static_cast<DmuMarker&>(*c).name)))
                all = false;
        std::string engine = AtomText(FindPath(t, " ENGINE &v "));
        if (!all || engine.empty())
            continue;
        onlyNew = AtomText(FindPath(t, " WHEN &v ")) == "new";
        DmuNode* first = nullptr;
        if (auto* words = GetWordGroup(sense, false); words && !words->children.empty())
            first = words->children[0].get();
        const std::pair<const char*, std::string> values[] = {
            {"KEY", rec.key},
            {"FORM", AtomText(FindPath(sense, " FS [ FORM &v "))},
            {"WORD", AtomText(FindPath(first, " FORM &v "))},
        };
        for (auto& [name, value] : values) {
            engine = Replace(engine, "{Q" + std::string(name) + "}", "\"" + value + "\"");
            engine = Replace(engine, "{" + std::string(name) + "}", value);
        }
        size_t colon = engine.find(':');
        NotationEncoder enc = colon == std::string::npos ? nullptr : find_notation(engine.substr(0, colon));
        if (!enc)
            return err = "unknown notation in the engine template: " + engine, false;
        NotationContext ctx;
        ctx.type = make_dictyp(rec.language, rec.type);
        ctx.key = rec.key;
        ctx.level = level;
        // A record named by the data is looked for at every level before an empty one is added.
        ctx.find_or_add = [](dictyp t, const std::string& key, int16_t lv) -> uint32_t {
            if (key.empty() || key.size() > 0x7FFF)
                return 0;
            if (uint32_t rid = DFINDID(t, key.c_str(), lv))
                return rid;
            if (uint32_t rid = DFINDID(t, key.c_str(), LEVEL_THREAD))
                return rid;
            DICTREC d{};
            if (!dict_set(&d, t, key.c_str(), nullptr, 0))
                return 0;
            uint32_t rid = DWRITE(&d, lv);
            std::free(d.key);
            std::free(d.data);
            return rid;
        };
        if (!enc(std::string_view(engine).substr(colon + 1), ctx, data, err) && err.empty())
            err = "the engine template did not encode";
        return err.empty();
    }
    return false;
}

// A stored sense table's senses (dagcode.h): each kept whole, marker to last byte, by its key.
struct StoredSense {
    uint32_t key;
    std::string bytes;
};

bool SplitSenses(const std::string& data, std::vector<StoredSense>& out)
{
    out.clear();
    const auto* begin = reinterpret_cast<const uint8_t*>(data.data());
    ByteCursor c{begin, begin + data.size()};
    uint8_t marker = 0;
    if (!c.u8(marker) || marker != dagcode::REC_SENSES)
        return false;
    for (;;) {
        const uint8_t* sense = c.p;
        uint32_t key = 0;
        uint16_t len = 0;
        if (!c.u8(marker))
            return false;
        if (marker == 0)
            return !c.has(1); // the table's end is the record's
        if (!c.u32(key) || !c.u16(len) || !c.skip(len))
            return false;
        out.push_back({key, std::string(reinterpret_cast<const char*>(sense), size_t(c.p - sense))});
    }
}

std::string JoinSenses(const std::vector<StoredSense>& senses)
{
    std::string data(1, char(dagcode::REC_SENSES));
    for (const auto& s : senses)
        data += s.bytes;
    return data + '\0';
}

// `from`'s senses put into `into`: a sense of a key `into` lacks is added after its own (so their
// numbers stay), one of a key it has replaces it only when `replace` is set.
void MergeSenses(std::vector<StoredSense>& into, const std::vector<StoredSense>& from, bool replace)
{
    for (const auto& s : from) {
        auto same =
            std::find_if(into.begin(), into.end(), [&](const StoredSense& o) { return o.key == s.key; });
        if (same == into.end())
            into.push_back(s);
        else if (replace)
            *same = s;
    }
}

// The engine data of a record: every sense through the pair's template, as one sense table. False
// with `err` empty when the pair has a template for none of them (then no engine record is
// written, so a word the core level already knows is not shadowed by data the engine cannot read).
bool EngineData(const std::string& dict, DmuRecord& rec, int16_t level, std::string& data, std::string& err,
                bool& onlyNew, const ImpliedMarkers& implied)
{
    auto* body = AsGroup(rec.body.get(), '{');
    if (!body)
        return false;
    std::vector<StoredSense> all;
    bool any = false, table = true;
    for (auto& child : body->children) {
        std::string one;
        bool fresh = false;
        if (!SenseData(dict, rec, child.get(), level, one, err, fresh, implied)) {
            if (!err.empty())
                return false;
            continue;
        }
        std::vector<StoredSense> senses;
        table = table && SplitSenses(one, senses);
        if (!any)
            data = one, onlyNew = fresh;
        any = true;
        MergeSenses(all, senses, true);
    }
    // Data other than a sense table cannot be joined: the first sense's stands.
    if (any && table)
        data = JoinSenses(all);
    return any;
}

// The first translation that a transfer record of the list gives the word record's sense: the
// first word of its first sense that carries every marker of the word's sense.
std::string FirstTranslation(const DmuRecordList& list, const DmuRecord& word, DmuNode* sense)
{
    auto* wordSense = AsGroup(sense, '[');
    for (const auto& t : list) {
        if (t->language != word.language || t->key != word.key || t->type < 'a' || t->type > 'z')
            continue;
        auto* senses = AsGroup(t->body.get(), '{');
        for (size_t i = 0; senses && wordSense && i < senses->children.size(); ++i) {
            DmuNode* other = senses->children[i].get();
            bool all = true;
            for (auto& c : wordSense->children)
                if (c->kind == kDmuMarker && !other->FindMarker(static_cast<DmuMarker&>(*c).name, nullptr))
                    all = false;
            auto* words = all ? GetWordGroup(other, false) : nullptr;
            if (words && !words->children.empty())
                return AtomText(FindPath(words->children[0].get(), " FORM &v "));
        }
    }
    return {};
}

// A record of a key a level after `level` already has (the one reads find there) keeps that
// record's senses. The engine reads a word's transfer entry at the level its word record came
// from, so a transfer written here is read only beside a word record written here too: a word
// record with a template for new words becomes the other level's as it is, with the senses it
// lacks added, when the compilation holds the word's transfer record (`withTransfer`), and is left
// to the other level otherwise (false). A transfer record keeps that level's other senses.
bool OverLowerLevels(const DmuRecord& rec, int16_t level, bool onlyNew, bool withTransfer, std::string& data)
{
    dictyp type = make_dictyp(rec.language, rec.type);
    std::string lower;
    bool found = false;
    for (int16_t lv = int16_t(level + 1); lv <= LEVEL_CORE && !found; ++lv)
        if (DICTREC* d = DREADKEY(type, rec.key.c_str(), lv)) {
            lower.assign(reinterpret_cast<const char*>(d->data), d->len);
            dict_free(d);
            found = true;
        }
    if (!found)
        return true;
    if (onlyNew && !withTransfer)
        return false;
    std::vector<StoredSense> have, mine;
    if (!SplitSenses(lower, have) || !SplitSenses(data, mine)) {
        if (onlyNew)
            data = lower;
        return true;
    }
    MergeSenses(have, mine, !onlyNew);
    data = JoinSenses(have);
    return true;
}

bool WriteEngineRecord(DmuRecord& rec, int16_t level, const std::string& data, std::string& err)
{
    dictyp type = make_dictyp(rec.language, rec.type);
    if (dtype_file(type, level) == 0)
        return err = "no record type " + std::string{rec.language, rec.type} + " at this level", false;
    if (data.size() + rec.key.size() + 14 > 0xFFFF)
        return err = "the record is too long", false;
    DeleteEngineRecord(type, rec.key, level);
    DICTREC d{};
    if (!dict_set(&d, type, rec.key.c_str(), reinterpret_cast<const uint8_t*>(data.data()),
                  uint16_t(data.size())))
        return err = "out of memory", false;
    uint32_t rid = DWRITE(&d, level);
    std::free(d.key);
    std::free(d.data);
    if (!rid)
        return err = fs_error_code() >= 256 ? dict_errtext(fs_error_code()) : fs_errtext(fs_error_code()),
               false;
    return true;
}

// Where the tests kill or stop a writer part way: KERROVA_DM_FAULT=<point> kills the process at that
// point, <point>:stop stops it there until it is continued.
void FaultPoint(const char* name)
{
    const char* want = std::getenv("KERROVA_DM_FAULT");
    if (!want)
        return;
    std::string_view w(want);
    bool stop = w.ends_with(":stop");
    if (stop)
        w.remove_suffix(5);
    if (w == name)
        ::raise(stop ? SIGSTOP : SIGKILL);
}

// The file written and on disk, or false with errno set.
bool WriteDurably(const std::string& path, const std::string& bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    for (size_t done = 0; ok && done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? size_t(n) : 0;
        if (n == 0)
            errno = ENOSPC;
    }
    ok = ok && ::fdatasync(fd) == 0;
    int err = errno;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(path.c_str());
        errno = err ? err : EIO;
    }
    return ok;
}

void SyncFolder(const std::string& folder)
{
    if (int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// One writer's step over a level's entry files, which must go in with the dictionary's records or
// not at all. The journal ("pending" in the level's folder, put in place whole by a rename) lists
// what the step does to the entry files once the dictionary has kept its records; those records
// include an empty one keyed "dmu-commit-<token>", so whoever finds the journal (the next writer,
// or a reader meanwhile) learns from the dictionary whether the step passed its point of no return:
// then the journal is carried out, otherwise its new files are dropped. A token "-" has no
// dictionary part: the journal in place is the step.
constexpr char kJournal[] = "pending";
constexpr char kCommitFile[] = "commit"; // type letters and token of the last step's record
constexpr char kMarkerPrefix[] = "dmu-commit-";

struct Journal {
    std::string token = "-";
    std::string type;                                         // the marker record's type letters
    std::vector<std::pair<std::string, std::string>> renames; // names in the folder: new file, its place
    std::vector<std::string> removals;
    bool whole = false; // read to its end line
};

std::string NewToken()
{
    unsigned char bytes[8] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) {
        uint64_t v = uint64_t(::getpid()) << 32 ^ uint64_t(std::time(nullptr)) ^ uint64_t(std::clock());
        std::memcpy(bytes, &v, sizeof bytes);
    }
    return Hex(std::string(reinterpret_cast<char*>(bytes), sizeof bytes));
}

bool WriteJournal(const std::string& folder, const Journal& j)
{
    std::string text = "token " + j.token + "\ntype " + (j.type.empty() ? "-" : j.type) + "\n";
    for (const auto& [from, to] : j.renames)
        text += "rename " + from + " " + to + "\n";
    for (const auto& name : j.removals)
        text += "remove " + name + "\n";
    text += "end\n";
    std::string path = folder + "/" + kJournal;
    if (!WriteDurably(path + ".new", text))
        return false;
    if (::rename((path + ".new").c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink((path + ".new").c_str());
        errno = err;
        return false;
    }
    SyncFolder(folder);
    return true;
}

// False when there is no journal.
bool ReadJournal(const std::string& folder, Journal& j)
{
    std::string text;
    if (!ReadFile(folder + "/" + kJournal, text))
        return false;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        if (word == "token")
            in >> j.token;
        else if (word == "type")
            in >> j.type;
        else if (word == "rename") {
            std::string from, to;
            in >> from >> to;
            j.renames.emplace_back(from, to);
        } else if (word == "remove") {
            std::string name;
            in >> name;
            j.removals.push_back(name);
        } else if (word == "end")
            j.whole = true;
    }
    // A name is a file of the folder, never a way out of it.
    auto plain = [](const std::string& n) {
        return !n.empty() && n.find('/') == std::string::npos && n != "..";
    };
    for (const auto& [from, to] : j.renames)
        j.whole = j.whole && plain(from) && plain(to);
    for (const auto& n : j.removals)
        j.whole = j.whole && plain(n);
    if (j.type == "-")
        j.type.clear();
    return true;
}

// Whether the open dictionary holds the step's record.
bool MarkerKept(const Journal& j, int level)
{
    if (j.token == "-")
        return true;
    if (j.type.size() != 2)
        return false;
    return DFINDID(make_dictyp(j.type[0], j.type[1]), (kMarkerPrefix + j.token).c_str(), int16_t(level)) != 0;
}

void CarryOut(const std::string& folder, const Journal& j)
{
    for (const auto& [from, to] : j.renames) {
        ::rename((folder + "/" + from).c_str(), (folder + "/" + to).c_str());
        FaultPoint("renamed");
    }
    for (const auto& name : j.removals)
        ::unlink((folder + "/" + name).c_str());
    SyncFolder(folder);
    ::unlink((folder + "/" + kJournal).c_str());
    SyncFolder(folder);
}

void Drop(const std::string& folder, const Journal& j)
{
    ::unlink((folder + "/" + kJournal).c_str());
    for (const auto& rename : j.renames)
        ::unlink((folder + "/" + rename.first).c_str());
}

// What a writer that died left in the level's folder is finished or dropped; the caller writes the
// dictionary (holds its lock) and has it open when `dictOpen`. False when a journal's step cannot
// be decided without the dictionary: then it is left as it is.
bool Settle(const std::string& folder, int level, bool dictOpen)
{
    Journal j;
    if (ReadJournal(folder, j)) {
        if (j.whole && j.token != "-" && !dictOpen)
            return false;
        if (j.whole && MarkerKept(j, level))
            CarryOut(folder, j);
        else
            Drop(folder, j);
    }
    // New files no journal names are a dead writer's, from before its journal; without the
    // dictionary's lock they may be a live one's.
    if (!dictOpen)
        return true;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        if (it->path().extension() == ".new")
            fs::remove(it->path(), ec);
    return true;
}

// The entry files as a reader sees them: a journal whose dictionary part was kept points at its
// new files, so the dictionary and its entries read alike before the next writer settles it.
class EntryView
{
  public:
    EntryView(const std::string& dict, int level) : folder_(LevelFolder(dict, level))
    {
        Journal j;
        if (folder_.empty() || !ReadJournal(folder_, j) || !j.whole)
            return;
        bool kept = j.token == "-";
        if (!kept) {
            std::vector<char> name(dict.begin(), dict.end());
            name.push_back(0);
            dict_report_open_failures(false);
            bool open = dinit(name.data(), "r", 0) != 0;
            dict_report_open_failures(true);
            if (open) {
                kept = MarkerKept(j, level);
                dclose();
            }
        }
        if (!kept)
            return;
        for (const auto& [from, to] : j.renames)
            moved_[to] = from;
        for (const auto& name : j.removals)
            moved_[name] = "";
    }
    bool Read(const std::string& path, std::string& out) const
    {
        auto it = moved_.find(fs::path(path).filename().string());
        if (it == moved_.end())
            return ReadFile(path, out);
        // A new file already renamed into its place (the writer died between its renames, or one
        // settles the step meanwhile) is read there.
        return !it->second.empty() && (ReadFile(folder_ + "/" + it->second, out) || ReadFile(path, out));
    }

  private:
    std::string folder_;
    std::map<std::string, std::string> moved_; // entry name -> the new file that stands for it ("" gone)
};

// The step's record in the dictionary in place of the last step's (whose type and token the level's
// commit file holds); false with errno set when it could not be written.
bool WriteMarker(const std::string& folder, Journal& j, int level, std::string& err)
{
    std::string last;
    if (ReadFile(folder + "/" + kCommitFile, last)) {
        std::istringstream in(last);
        std::string type, token;
        if (in >> type >> token && type.size() == 2)
            DeleteEngineRecord(make_dictyp(type[0], type[1]), kMarkerPrefix + token, int16_t(level));
    }
    DICTREC d{};
    std::string key = kMarkerPrefix + j.token;
    if (!dict_set(&d, make_dictyp(j.type[0], j.type[1]), key.c_str(), nullptr, 0))
        return err = "out of memory", false;
    uint32_t rid = DWRITE(&d, int16_t(level));
    std::free(d.key);
    std::free(d.data);
    if (!rid) {
        errno = fs_system_error();
        return err = fs_error_code() >= 256 ? dict_errtext(fs_error_code()) : fs_errtext(fs_error_code()),
               false;
    }
    if (!WriteDurably(folder + "/" + kCommitFile + ".new", j.type + " " + j.token + "\n"))
        return err = std::strerror(errno), false;
    j.renames.emplace_back(std::string(kCommitFile) + ".new", kCommitFile);
    return true;
}

bool NoRoom(int err)
{
    return err == ENOSPC || err == EDQUOT;
}
} // namespace

std::string LevelFolder(const std::string& dict, int level)
{
    const char* name = level == -1 ? "core" : level == -2 ? "tech" : level == -3 ? "user" : nullptr;
    return name ? dict + ".dmu/" + name : std::string();
}

std::string EntryPath(const std::string& dict, int level, char lang, char type, const std::string& key)
{
    std::string folder = LevelFolder(dict, level);
    if (folder.empty())
        return folder;
    return folder + "/" + std::string{lang, type} + "_" + Hex(key) + ".ent";
}

int Extract(const std::string& dict, int level, const std::string& letters,
            const std::vector<std::string>& keys, const std::string& outputPath)
{
    if (letters.size() < 2 || LevelFolder(dict, level).empty())
        return 2;
    EntryView view(dict, level);
    std::string out;
    for (const auto& key : keys) {
        std::string text;
        if (letters[1] == 'W' || letters[1] == 'I') {
            if (view.Read(EntryPath(dict, level, letters[0], letters[1], key), text))
                out += text;
            continue;
        }
        // The transfer record comes before the word record: readers pair them in that order.
        if (view.Read(EntryPath(dict, level, letters[0], letters[1], key), text))
            out += text;
        if (view.Read(EntryPath(dict, level, letters[0], 'W', key), text))
            out += text;
    }
    if (out.empty())
        return 1;
    FILE* f = std::fopen(outputPath.c_str(), "w");
    if (!f)
        return 3;
    bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    ok = std::fclose(f) == 0 && ok;
    return ok ? 0 : 3;
}

int Compile(const std::string& dict, const std::string& inputPath, int level)
{
    std::string log;
    int result = 0;
    int sysErr = 0; // errno of the failure, when a system call failed
    auto finish = [&] {
        if (result != 0 && result != kCompileInUse && result != kCompileInterrupted && NoRoom(sysErr)) {
            log += "the disk holding the dictionary is full\n";
            result = kCompileNoRoom;
        }
        log += result == 0 ? "successful completion\n" : "compilation failed\n";
        if (FILE* f = std::fopen((inputPath + ".out").c_str(), "w")) {
            std::fputs(log.c_str(), f);
            std::fclose(f);
        }
        return result;
    };
    std::string text;
    std::string folder = LevelFolder(dict, level);
    if (folder.empty()) {
        log += "invalid level " + std::to_string(level) + "\n";
        return result = 2, finish();
    }
    if (!ReadFile(inputPath, text)) {
        log += "cannot read " + inputPath + "\n";
        return result = 3, finish();
    }
    DmuEntryReader reader;
    if (reader.ReadText(text) != 0) {
        log += "entry text: " + reader.error() + "\n";
        return result = 4, finish();
    }
    // The records are written whole or not at all: a key whose entry file name (with ".new" while
    // it is written) would not fit in the folder stops the compilation before anything is written.
    for (auto& r : reader.list()) {
        std::string path = EntryPath(dict, level, r->language, r->type, r->key) + ".new";
        if (fs::path(path).filename().string().size() > NAME_MAX) {
            log += std::string{r->language, r->type} + "_" + r->key + ": too long to keep\n";
            result = 8;
        }
    }
    if (result)
        return finish();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        sysErr = ec.value();
    bool engine = false;
    for (auto& r : reader.list())
        if (r->key.compare(0, 4, "dmu-") != 0)
            engine = true;
    // The words whose transfer records are compiled here.
    std::set<std::pair<char, std::string>> transfers;
    for (auto& r : reader.list())
        if (r->type >= 'a' && r->type <= 'z')
            transfers.insert({r->language, r->key});
    // A step a dead writer left is settled first, which may need the dictionary.
    Journal left;
    bool leftStep = ReadJournal(folder, left) && left.token != "-";
    OpenDictionary open(engine || leftStep ? dict : std::string());
    if (engine && !open.ok()) {
        log += "cannot open the dictionary " + dict + " for writing: " + open.why() + "\n";
        sysErr = open.sysErr();
        return result = open.inUse() ? kCompileInUse : 5, finish();
    }
    if (!Settle(folder, level, open.ok())) {
        log += "an unfinished import waits in " + folder + ": the dictionary " + dict +
               " cannot be opened to finish it: " + open.why() + "\n";
        return result = open.inUse() ? kCompileInUse : 5, finish();
    }
    Journal step;
    // Entry files wait beside their places until the dictionary has kept the records.
    std::vector<std::pair<std::string, std::string>> entries;
    for (auto& r : reader.list()) {
        std::string err;
        if (r->key.compare(0, 4, "dmu-") != 0) {
            std::string data;
            bool onlyNew = false;
            // A word's template may mark it for the article its English takes ("AN").
            ImpliedMarkers implied = [&](DmuNode* sense, const std::string& marker) {
                return marker == "AN" && TakesAn(FirstTranslation(reader.list(), *r, sense));
            };
            bool templated = EngineData(dict, *r, int16_t(level), data, err, onlyNew, implied);
            // A template for new words only leaves a word a level before this one has to it.
            if (templated && onlyNew) {
                dictyp type = make_dictyp(r->language, r->type);
                for (int16_t other = LEVEL_USER; other < level; ++other)
                    if (DFINDID(type, r->key.c_str(), other))
                        templated = false;
            }
            if (templated)
                templated = OverLowerLevels(*r, int16_t(level), onlyNew,
                                            transfers.count({r->language, r->key}) != 0, data);
            if (!err.empty() || (templated && !WriteEngineRecord(*r, int16_t(level), data, err))) {
                if (!err.empty() && fs_system_error())
                    sysErr = fs_system_error();
                log += std::string{r->language, r->type} + "_" + r->key + ": " + err + "\n";
                result = 6;
                continue;
            }
            if (step.type.empty() && dtype_file(make_dictyp(r->language, r->type), int16_t(level)) != 0)
                step.type = {r->language, r->type};
        }
        DmuRecordList one;
        one.push_back(r->CloneRecord());
        one[0]->type = r->type;
        std::string entry = PrintRecords(one);
        std::string path = EntryPath(dict, level, r->language, r->type, r->key);
        std::string tmp = path + ".new";
        if (!WriteDurably(tmp, entry)) {
            sysErr = errno;
            log += std::string{r->language, r->type} + "_" + r->key +
                   ": cannot write its entry: " + std::strerror(errno) + "\n";
            result = 7;
            continue;
        }
        entries.emplace_back(tmp, path);
        step.renames.emplace_back(fs::path(tmp).filename().string(), fs::path(path).filename().string());
        log += std::string{r->language, r->type} + "_" + r->key + "\n";
    }
    FaultPoint("entries");
    // The records go in whole or not at all: with the dictionary's or without them.
    if (result == 0 && engine && !step.type.empty()) {
        step.token = NewToken();
        std::string err;
        if (!WriteMarker(folder, step, level, err)) {
            sysErr = errno;
            log += "cannot write the dictionary " + dict + ": " + err + "\n";
            result = 9;
        }
    }
    if (result == 0 && !WriteJournal(folder, step)) {
        sysErr = errno;
        log += "cannot write " + folder + "/" + kJournal + ": " + std::strerror(errno) + "\n";
        result = 7;
    }
    if (result == 0) {
        FaultPoint("journal");
        // The point of no return: a stop asked for until here leaves everything as it was.
        if (plat::stop_pending()) {
            log += "interrupted\n";
            result = kCompileInterrupted;
        } else if (engine && !open.keep()) {
            sysErr = fs_system_error();
            log += "cannot write the dictionary " + dict + ": " + dict_open_problem(dict) + "\n";
            result = 9;
        } else {
            FaultPoint("kept");
            CarryOut(folder, step);
        }
        if (result != 0)
            Drop(folder, step);
    }
    if (result != 0) {
        log += "nothing was written\n";
        for (auto& [tmp, path] : entries)
            std::remove(tmp.c_str());
        std::remove((folder + "/" + kCommitFile + ".new").c_str());
    }
    return finish();
}

int DeleteKeys(const std::string& dict, int level, const std::vector<std::string>& typedKeys,
               unsigned char* status, std::vector<std::string>* missing, std::string* why)
{
    if (status)
        status[0] = 1;
    std::string folder = LevelFolder(dict, level);
    if (folder.empty())
        return 2;
    OpenDictionary open(dict);
    if (open.ok() && !Settle(folder, level, true))
        return 5;
    bool all = true;
    Journal step;
    for (const auto& typed : typedKeys) {
        if (typed.size() < 4 || typed[2] != '_') {
            all = false;
            if (missing)
                missing->push_back(typed);
            continue;
        }
        std::string key = typed.substr(3);
        std::string entry = EntryPath(dict, level, typed[0], typed[1], key);
        std::error_code ec;
        bool found = fs::is_regular_file(entry, ec);
        if (found)
            step.removals.push_back(fs::path(entry).filename().string());
        if (open.ok() && key.compare(0, 4, "dmu-") != 0) {
            found = DeleteEngineRecord(make_dictyp(typed[0], typed[1]), key, int16_t(level)) || found;
            if (step.type.empty() && dtype_file(make_dictyp(typed[0], typed[1]), int16_t(level)) != 0)
                step.type = typed.substr(0, 2);
        }
        all = all && found;
        if (!found && missing)
            missing->push_back(typed);
    }
    bool opened = open.ok(), kept = false, interrupted = false;
    int sysErr = open.sysErr();
    std::string err;
    if (opened && !step.type.empty()) {
        step.token = NewToken();
        if (!WriteMarker(folder, step, level, err))
            opened = false, sysErr = errno;
    }
    if (opened && !WriteJournal(folder, step))
        opened = false, sysErr = errno;
    if (opened) {
        FaultPoint("journal");
        interrupted = plat::stop_pending();
        kept = !interrupted && open.keep();
        if (kept) {
            FaultPoint("kept");
            CarryOut(folder, step);
        } else {
            sysErr = interrupted ? 0 : fs_system_error();
            Drop(folder, step);
        }
    }
    if (!kept)
        std::remove((folder + "/" + kCommitFile + ".new").c_str());
    if (why && !kept)
        *why = interrupted ? "interrupted"
               : open.ok()
                   ? "what was deleted could not be written: " + (err.empty() ? dict_open_problem(dict) : err)
                   : open.why();
    if (status && all && kept)
        status[0] = 0;
    if (kept)
        return 0;
    return interrupted      ? kCompileInterrupted
           : open.inUse()   ? kCompileInUse
           : NoRoom(sysErr) ? kCompileNoRoom
                            : 5;
}

} // namespace dmtool
