#include "manager/dm/tool/dmtool.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/store/dict.h"
#include "engine/store/notation.h"
#include "manager/dm/dmu_entry.h"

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

// The dictionary opened for writing for the life of the object.
class OpenDictionary
{
  public:
    explicit OpenDictionary(const std::string& dict)
    {
        if (dict.empty())
            return;
        std::vector<char> name(dict.begin(), dict.end());
        name.push_back(0);
        ok_ = dinit(name.data(), "w", 0) != 0;
    }
    ~OpenDictionary()
    {
        if (ok_)
            dclose();
    }
    bool ok() const { return ok_; }

  private:
    bool ok_ = false;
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

// The engine data of a record through the pair's template: false with `err` empty when the pair
// has none for it (then no engine record is written, so a word the core level already knows is
// not shadowed by data the engine cannot read).
bool EngineData(const std::string& dict, DmuRecord& rec, int16_t level, std::string& data, std::string& err,
                bool& onlyNew)
{
    DmuNode* sense = nullptr;
    if (auto* body = AsGroup(rec.body.get(), '{'); body && !body->children.empty())
        sense = body->children[0].get();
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
            if (c->kind == kDmuMarker && !sense->FindMarker(static_cast<DmuMarker&>(*c).name, nullptr))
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
    std::string out;
    for (const auto& key : keys) {
        std::string text;
        if (letters[1] == 'W' || letters[1] == 'I') {
            if (ReadFile(EntryPath(dict, level, letters[0], letters[1], key), text))
                out += text;
            continue;
        }
        // The transfer record comes before the word record: readers pair them in that order.
        if (ReadFile(EntryPath(dict, level, letters[0], letters[1], key), text))
            out += text;
        if (ReadFile(EntryPath(dict, level, letters[0], 'W', key), text))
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
    auto finish = [&] {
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
    bool engine = false;
    for (auto& r : reader.list())
        if (r->key.compare(0, 4, "dmu-") != 0)
            engine = true;
    OpenDictionary open(engine ? dict : std::string());
    if (engine && !open.ok()) {
        log += "cannot open the dictionary " + dict + " for writing\n";
        return result = 5, finish();
    }
    for (auto& r : reader.list()) {
        std::string err;
        if (r->key.compare(0, 4, "dmu-") != 0) {
            std::string data;
            bool onlyNew = false;
            bool templated = EngineData(dict, *r, int16_t(level), data, err, onlyNew);
            // A template for new words only leaves a word the other levels have to them.
            if (templated && onlyNew) {
                dictyp type = make_dictyp(r->language, r->type);
                for (int16_t other : {LEVEL_CORE, LEVEL_TECH, LEVEL_USER})
                    if (other != level && DFINDID(type, r->key.c_str(), other))
                        templated = false;
            }
            if (!err.empty() || (templated && !WriteEngineRecord(*r, int16_t(level), data, err))) {
                log += std::string{r->language, r->type} + "_" + r->key + ": " + err + "\n";
                result = 6;
                continue;
            }
        }
        DmuRecordList one;
        one.push_back(r->CloneRecord());
        one[0]->type = r->type;
        std::string entry = PrintRecords(one);
        std::string path = EntryPath(dict, level, r->language, r->type, r->key);
        std::string tmp = path + ".new";
        FILE* f = std::fopen(tmp.c_str(), "w");
        bool ok = f && std::fwrite(entry.data(), 1, entry.size(), f) == entry.size();
        ok = f && std::fclose(f) == 0 && ok;
        if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
            std::remove(tmp.c_str());
            log += std::string{r->language, r->type} + "_" + r->key + ": cannot write its entry\n";
            result = 7;
            continue;
        }
        log += std::string{r->language, r->type} + "_" + r->key + "\n";
    }
    return finish();
}

int DeleteKeys(const std::string& dict, int level, const std::vector<std::string>& typedKeys,
               unsigned char* status)
{
    if (status)
        status[0] = 1;
    if (LevelFolder(dict, level).empty())
        return 2;
    OpenDictionary open(dict);
    bool all = true;
    for (const auto& typed : typedKeys) {
        if (typed.size() < 4 || typed[2] != '_') {
            all = false;
            continue;
        }
        std::string key = typed.substr(3);
        bool found = std::remove(EntryPath(dict, level, typed[0], typed[1], key).c_str()) == 0;
        if (open.ok() && key.compare(0, 4, "dmu-") != 0)
            found = DeleteEngineRecord(make_dictyp(typed[0], typed[1]), key, int16_t(level)) || found;
        all = all && found;
    }
    if (status && all && open.ok())
        status[0] = 0;
    return open.ok() ? 0 : 5;
}

} // namespace dmtool
