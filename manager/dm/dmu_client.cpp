/*
 * Reads a translation system's information file into named sections of descrambled lines and
 * answers questions about parts of speech from them. LoadInfo opens the file once per system,
 * remembering which one in currentSystem, and hands the stream to LoadSectionFile. FindInfoLine
 * and FindSenseMarker split each section line at '|' with SplitFields and match either a name or a
 * marker the node carries. FindSense and SetFormOfAllSenses apply those matches to a record's '{'
 * body and to the WORT groups of its senses.
 */
#include "manager/dm/dmu_client.h"

#include <cctype>
#include <cstring>

#include "base/util/infofile.h"
#include "manager/core/app.h"
#include "manager/core/notify.h"

namespace vyr::dm
{

namespace
{

std::string Trim(std::string_view s)
{
    // Only spaces and tabs are trimmed, not other whitespace.
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t'))
        ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t'))
        --b;
    return std::string(s.substr(a, b - a));
}

// Rotates a bit string (first byte first, high bit first) right by `bits` (1..7).
void RotateRight(std::string& s, int bits)
{
    // An empty string has no bits to rotate.
    if (s.empty())
        return;
    // The last byte is saved first because the loop overwrites it before reaching byte 0, which
    // takes its low bits.
    unsigned char last = static_cast<unsigned char>(s.back());
    // Walking from the end leaves s[i - 1] unchanged when byte i reads it. For example, bytes 0x01
    // 0x02 rotated by 1 become 0x00 0x81.
    for (size_t i = s.size(); i-- > 0;) {
        unsigned char prev = i > 0 ? static_cast<unsigned char>(s[i - 1]) : last;
        s[i] = char((static_cast<unsigned char>(s[i]) >> bits) | (prev << (8 - bits)));
    }
}

} // namespace

int LoadSectionFile(DmuSectionMap& map, FILE* stream)
{
    int result = 0;
    std::vector<std::string>* current = nullptr;
    // fgets returns at most 199 bytes per call, so a longer line arrives in pieces and each piece
    // is handled as a line of its own.
    char buf[200];
    while (stream && std::fgets(buf, sizeof buf, stream)) {
        size_t n = std::strlen(buf);
        // The line ending is removed before descrambling, so only the line's own bytes are passed
        // to ScrambleBuffer.
        if (n && buf[n - 1] == '\n')
            buf[--n] = 0;
        if (n && buf[n - 1] == '\r')
            buf[--n] = 0;
        ScrambleBuffer(reinterpret_cast<unsigned char*>(buf), long(n), 0, 0);
        std::string line(buf, n);
        // Comment and blank-line tests run on the descrambled text.
        if (!line.empty() && line[0] == '#')
            continue;
        bool blank = true;
        for (unsigned char c : line)
            if (!std::isspace(c))
                blank = false;
        if (blank)
            continue;
        // A header without ']' takes the rest of the line as its name. A repeated header empties
        // its list, so the later section replaces the earlier one.
        if (line[0] == '[') {
            size_t close = line.find(']', 1);
            std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            auto& list = map.sections[name];
            list.clear();
            current = &list;
            continue;
        }
        if (!current) {
            result = 1;
            continue;
        }
        current->push_back(std::move(line));
    }
    return result;
}

bool ScrambleInfoLine(std::string_view line, std::string& out)
{
    out.assign(line);
    RotateRight(out, kScrambleRotateBlock);
    for (auto& c : out)
        c = char(~static_cast<unsigned char>(c));
    // LoadSectionFile splits lines with fgets and strips a trailing '\n' and '\r', so a stored
    // form containing those bytes could not be read back unchanged.
    if (out.find('\n') != std::string::npos || out.find('\0') != std::string::npos ||
        (!out.empty() && out.back() == '\r'))
        return false;
    return true;
}

std::string MakePosKey(char first, char second)
{
    std::string s(1, first);
    if (second)
        s += second;
    return s + "-POS";
}

void SplitFields(std::string_view line, bool trim, std::vector<std::string*> outputs)
{
    size_t at = 0;
    for (std::string* out : outputs) {
        // Runs of '|' are skipped, so an empty field does not use up an output. For example,
        // "a||b" fills the first two outputs with "a" and "b", and any third output is cleared.
        while (at < line.size() && line[at] == '|')
            ++at;
        if (at >= line.size()) {
            if (out)
                out->clear();
            continue;
        }
        size_t end = line.find('|', at);
        if (end == std::string_view::npos)
            end = line.size();
        std::string_view field = line.substr(at, end - at);
        at = end;
        // A null output pointer uses up a field without storing it.
        if (out)
            *out = trim ? Trim(field) : std::string(field);
    }
}

int FindInfoLine(const DmuSectionMap& map, const std::string& section, std::string_view name, int which,
                 std::string* first, std::string* second, std::string* third)
{
    const auto* lines = map.Find(section);
    if (!lines)
        return 1;
    // The first matching line wins. The outputs are left untouched when nothing matches.
    for (const auto& line : *lines) {
        std::string a, b, c;
        SplitFields(line, true, {&a, &b, &c});
        if ((which ? b : a) == name) {
            if (first)
                *first = a;
            if (second)
                *second = b;
            if (third)
                *third = c;
            return 0;
        }
    }
    return 1;
}

int FindSenseMarker(DmuNode* node, const DmuSectionMap& map, const std::string& section, std::string* first,
                    std::string* second, std::string* third)
{
    const auto* lines = map.Find(section);
    if (!lines || !node)
        return 1;
    // Section lines are tried in file order, so the result depends on the order of the information
    // file, not on the order of the node's markers.
    for (const auto& line : *lines) {
        std::string a, b, c;
        SplitFields(line, true, {&a, &b, &c});
        if (node->FindMarker(a, nullptr)) {
            if (first)
                *first = a;
            if (second)
                *second = b;
            if (third)
                *third = c;
            return 0;
        }
    }
    return 1;
}

void SetSenseForm(DmuNode* node, std::string_view text, char mark)
{
    DmuNode* n = FindPath(node, " FORM &v ");
    // Nothing is set unless the sense's FORM feature holds a single atom; a mark of 0 keeps the
    // atom's current prefix.
    if (!n || n->kind != kDmuAtom)
        return;
    auto* atom = static_cast<DmuAtom*>(n);
    atom->text = std::string(text);
    if (mark)
        atom->prefix = mark;
}

char GetQuoteMark(const SystemRecord& system, bool targetSide)
{
    return (targetSide ? system.targetDir : system.sourceDir) ? '\'' : ' ';
}

int DmuClient::LoadInfo(CVyrApp& app, int system)
{
    // Already loaded for this system: the file is not read again.
    if (currentSystem == system)
        return 0;
    if (system < 0 || size_t(system) >= app.systems.size())
        return 1;
    std::string path = app.installFolder + "/Sefwick" + app.systems[size_t(system)].letters + ".ini";
    FILE* f = std::fopen(path.c_str(), "rb");
    // When the file is missing, the app is asked to copy it into place, and the open is tried once
    // more.
    if (!f && app.CopyDmuFile(system, path))
        f = std::fopen(path.c_str(), "rb");
    if (!f) {
        Notify(NoticeKind::warning,
               "Unable to open Dictionary-Maintentance information for the specified languages (Filename=" +
                   path + ").");
        return 1;
    }
    // The old sections (and the default record) are dropped only after the new file has opened. On
    // failure the previous system's data and currentSystem stay as they were.
    sections.Clear();
    // A 1 from LoadSectionFile (lines before the first header) does not stop the load.
    LoadSectionFile(sections, f);
    std::fclose(f);
    currentSystem = system;
    return 0;
}

DmuNode* DmuClient::FindSense(DmuRecord* record, std::string_view marker, const std::string& section) const
{
    if (!record)
        return nullptr;
    auto* body = AsGroup(record->body.get(), '{');
    if (!body)
        return nullptr;
    for (auto& sense : body->children) {
        std::string first;
        // A sense counts only when the first section line whose marker it carries is the line for
        // `marker`.
        if (FindSenseMarker(sense.get(), sections, section, &first, nullptr, nullptr) == 0 && first == marker)
            return sense.get();
    }
    return nullptr;
}

void DmuClient::SetFormOfAllSenses(DmuNode* sense, std::string_view text, char mark) const
{
    // The WORT group is looked up without creating it, so a sense that has none is left unchanged.
    if (auto* words = GetWordGroup(sense, false))
        for (auto& item : words->children)
            SetSenseForm(item.get(), text, mark);
}

} // namespace vyr::dm
