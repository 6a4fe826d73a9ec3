#include "manager/dm/tool/dmtool.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "engine/base/byte_cursor.h"
#include "engine/dag/dagcode.h"
#include "engine/store/dict.h"
#include "engine/store/dict_location.h"
#include "engine/store/notation.h"
#include "manager/dm/dmu_entry.h"
#include "manager/dm/tool/level_journal.h"
#include "platform/files.h"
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
    if (!sense ||
        !ReadWholeFile(EntryPath(dict, -1, rec.language, rec.type, "dmu-default-engine"), templText) ||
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

bool NoRoom(int err)
{
    return err == ENOSPC || err == EDQUOT;
}

// Whether the dictionary, closed, holds the step's record: 1, 0, or -1 when it cannot be opened to
// tell. A close that failed once the new files had taken their places (their folder's sync failed)
// is past the point of no return.
int StepKept(const std::string& dict, const Journal& step, int level)
{
    std::vector<char> name(dict.begin(), dict.end());
    name.push_back(0);
    dict_report_open_failures(false);
    bool open = dinit(name.data(), "r", 0) != 0;
    dict_report_open_failures(true);
    if (!open)
        return -1;
    bool kept = MarkerKept(step, level);
    dclose();
    return kept ? 1 : 0;
}

const char kLeftForNext[] = "/pending waits for the next import, which finishes it";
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
    EntryView view(dict, LevelFolder(dict, level), level);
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
    int sysErr = 0;          // errno of the failure, when a system call failed
    bool unfinished = false; // the step's journal stays for the next writer
    auto finish = [&] {
        if (result != 0 && result != kCompileInUse && result != kCompileInterrupted && !unfinished &&
            NoRoom(sysErr)) {
            log += "the disk holding the dictionary is full\n";
            result = kCompileNoRoom;
        }
        log += result == 0 ? "successful completion\n" : "compilation failed\n";
        if (FILE* f = std::fopen((inputPath + ".out").c_str(), "w")) {
            std::fputs(log.c_str(), f);
            std::fclose(f);
        }
        if (result != 0)
            errno = sysErr;
        return result;
    };
    std::string text;
    std::string folder = LevelFolder(dict, level);
    if (folder.empty()) {
        log += "invalid level " + std::to_string(level) + "\n";
        return result = 2, finish();
    }
    if (!ReadWholeFile(inputPath, text)) {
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
    // One writer at a time steps over the level's entry files, or settles or sweeps them.
    LevelLock lock(folder);
    if (!lock.held()) {
        log += lock.inUse() ? "another program is writing the entries in " + folder + " (it holds level " +
                                  std::to_string(level) + ")\n"
                            : "cannot write the entries in " + folder + ": " +
                                  plat::write_error_text(ec ? ec.value() : lock.error()) + "\n";
        sysErr = lock.inUse() ? 0 : ec ? ec.value() : lock.error();
        return result = lock.inUse() ? kCompileInUse : 5, finish();
    }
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
    if (std::string why; !Settle(folder, level, open.ok(), why)) {
        sysErr = errno;
        log +=
            "an unfinished import waits in " + folder + ": " +
            (open.ok() ? why : "the dictionary " + dict + " cannot be opened to finish it: " + open.why()) +
            "\n";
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
        if (!plat::write_file_synced(tmp, entry)) {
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
        log += "cannot write " + folder + "/pending: " + std::strerror(errno) + "\n";
        result = 7;
    }
    if (result == 0) {
        // The point of no return: a stop asked for until here leaves everything as it was.
        std::string why;
        if (plat::stop_pending()) {
            log += "interrupted\n";
            result = kCompileInterrupted;
        } else if (engine && !open.keep()) {
            sysErr = fs_system_error();
            log += "cannot write the dictionary " + dict + ": " + dict_open_problem(dict) + "\n";
            int kept = StepKept(dict, step, level);
            if (kept != 0) {
                // The dictionary took the records, or may have: the journal decides for the next
                // writer, and readers meanwhile.
                log += kept > 0
                           ? "the import is in the dictionary; its journal " + folder + kLeftForNext + "\n"
                           : "its journal " + folder +
                                 "/pending waits for the next import, which "
                                 "finishes or drops it\n";
                unfinished = true;
            }
            result = kept > 0 ? kCompileUnfinished : 9;
        } else if (!CarryOut(folder, step, why)) {
            // Past the point of no return the journal stays: the next writer finishes the step.
            sysErr = errno;
            std::error_code ec;
            log +=
                why + (fs::exists(folder + "/pending", ec)
                           ? "\nthe import is in the dictionary; its journal " + folder + kLeftForNext + "\n"
                           : "\nthe import is in the dictionary and its entries are in place, but the "
                             "disk may not keep the last of it\n");
            unfinished = true;
            result = kCompileUnfinished;
        }
        if (result != 0 && !unfinished)
            Drop(folder, step);
    }
    if (result != 0 && !unfinished) {
        log += "nothing was written\n";
        for (auto& [tmp, path] : entries)
            std::remove(tmp.c_str());
        std::remove(CommitFileNew(folder).c_str());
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
    // One writer at a time steps over the level's entry files. A level no import has written yet
    // gets its folder, as an import's does: the deletion's journal goes there. Where it cannot be
    // made, the dictionary's own files say why the deletion cannot be written.
    std::error_code made;
    fs::create_directories(folder, made);
    LevelLock lock(folder);
    if (!lock.held() && lock.error() != ENOENT) {
        if (why)
            *why = lock.inUse() ? "another program is writing the entries in " + folder
                                : "cannot write the entries in " + folder + ": " +
                                      plat::write_error_text(lock.error());
        return lock.inUse() ? kCompileInUse : 5;
    }
    OpenDictionary open(dict);
    if (std::string settleWhy; open.ok() && !Settle(folder, level, true, settleWhy)) {
        if (why)
            *why = "an unfinished import waits in " + folder + ": " + settleWhy;
        return 5;
    }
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
    bool opened = open.ok(), kept = false, interrupted = false, unfinished = false;
    int sysErr = open.sysErr();
    std::string err;
    if (opened && !step.type.empty()) {
        step.token = NewToken();
        if (!WriteMarker(folder, step, level, err))
            opened = false, sysErr = errno;
    }
    if (opened && !WriteJournal(folder, step))
        opened = false, sysErr = errno;
    bool undecided = false; // the journal stays, and the next writer learns from the dictionary
    if (opened) {
        // The point of no return.
        interrupted = plat::stop_pending();
        kept = !interrupted && open.keep();
        if (kept) {
            // Past it the journal stays when a step fails: the next writer finishes it.
            unfinished = !CarryOut(folder, step, err);
            if (unfinished)
                sysErr = errno;
        } else {
            sysErr = interrupted ? 0 : fs_system_error();
            if (!interrupted)
                err = dict_open_problem(dict);
            // A close that failed once the new files had taken their places is past it too.
            int took = interrupted ? 0 : StepKept(dict, step, level);
            if (took == 0)
                Drop(folder, step);
            kept = unfinished = took > 0;
            undecided = took < 0;
        }
    }
    if (!kept && !undecided)
        std::remove(CommitFileNew(folder).c_str());
    // A failure leaves errno at its cause (0 when no system call failed).
    auto failed = [&](int rc) {
        errno = sysErr;
        return rc;
    };
    if (unfinished) {
        if (why) {
            std::error_code ec;
            *why =
                err + (fs::exists(folder + "/pending", ec)
                           ? "; the deletion is in the dictionary: its journal " + folder + kLeftForNext
                           : "; the deletion is in the dictionary, but the disk may not keep the last of it");
        }
        return failed(kCompileUnfinished);
    }
    if (why && !kept)
        *why =
            interrupted ? "interrupted"
            : open.ok()
                ? "what was deleted could not be written: " + (err.empty() ? dict_open_problem(dict) : err) +
                      (undecided ? "; its journal " + folder +
                                       "/pending waits for the next import, which finishes or drops it"
                                 : "")
                : open.why();
    if (status && all && kept)
        status[0] = 0;
    if (kept)
        return 0;
    return failed(interrupted      ? kCompileInterrupted
                  : open.inUse()   ? kCompileInUse
                  : NoRoom(sysErr) ? kCompileNoRoom
                                   : 5);
}

} // namespace dmtool
