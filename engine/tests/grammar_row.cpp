// Runs grammar rows through the real tools: a row's dictionary source is assembled with dictasm,
// morvel runs over the row's input, and its exit code, console output and output files are
// compared with the row's expectations.
//
// A row file is a list of sections, each a "[name]" line followed by its text lines:
//   [fixture]            the name of a shared dictionary source, fixtures/NAME.src beside the row
//   [dictionary]         dictasm source lines over the fixture: a line replaces the fixture's line
//                        of the same record (the same first three words), or is added
//   [case NAME]          starts one case; lines starting with '#' under it describe it
//   [command]            the command word and the arguments after the input file ("peu 0 1")
//   [input]              the input text
//   [exit]               the expected exit code (0 when the section is missing)
//   [stdout in order]    lines that must appear in the console output, in this order
//   [file NAME]          the exact content of the output file NAME
//   [no file NAME]       the output file NAME must not be there
// Sections before the first case serve every case; a case's own [command] or [input] stands
// before them, and its [dictionary] goes over theirs. A file without cases is one case. Lines
// starting with '#' before the first section are comments. Section text is its lines, each ended
// by LF; "\r", "\t", "\\" and "\xHH" stand for those bytes, and a '\' at the end of a line drops
// that line's LF. Fixtures are dictasm sources as they stand.
//
// grammar_row DICTASM MORVEL ROW-FILE [CASE]     (without CASE every case runs)
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/testsupport/testsupport.h"

namespace
{

struct Section {
    std::string name;
    std::string text;
};

// One case: its own sections, and those every case of the file shares.
struct Case {
    std::string name;
    std::vector<Section> own;
    const std::vector<Section>* shared = nullptr;
};

// The bytes a section line stands for; false when the line ends in '\' (no LF follows).
bool decode_line(const std::string& line, std::string& out)
{
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (i + 1 == line.size())
            return false;
        char e = line[++i];
        if (e == 'r') {
            out.push_back('\r');
        } else if (e == 't') {
            out.push_back('\t');
        } else if (e == 'x' && i + 2 < line.size()) {
            out.push_back(static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(e);
        }
    }
    return true;
}

bool parse_row(const std::string& text, std::vector<Section>& sections, std::string& error)
{
    size_t at = 0;
    int number = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            sections.push_back({line.substr(1, line.size() - 2), ""});
            continue;
        }
        if (sections.empty()) {
            if (!line.empty() && line[0] != '#') {
                error = "line " + std::to_string(number) + ": text before the first section";
                return false;
            }
            continue;
        }
        if (decode_line(line, sections.back().text))
            sections.back().text.push_back('\n');
    }
    return true;
}

const Section* find(const std::vector<Section>& sections, const std::string& name)
{
    for (const Section& s : sections)
        if (s.name == name)
            return &s;
    return nullptr;
}

const Section* find(const Case& c, const std::string& name)
{
    const Section* s = find(c.own, name);
    return s ? s : find(*c.shared, name);
}

std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = text.find_first_not_of(" \t\n", at)) != std::string::npos) {
        size_t end = text.find_first_of(" \t\n", at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end;
    }
    return out;
}

// Control bytes shown as escapes, so that a mismatch can be read.
std::string visible(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\n') {
            out += "\\n\n";
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// The sections before the first "[case NAME]" are shared; each case holds the sections after its
// header, up to the next case.
std::vector<Case> split_cases(const std::vector<Section>& sections, std::vector<Section>& shared)
{
    std::vector<Case> cases;
    for (const Section& s : sections) {
        if (s.name.rfind("case ", 0) == 0)
            cases.push_back({s.name.substr(5), {}, &shared});
        else if (cases.empty())
            shared.push_back(s);
        else
            cases.back().own.push_back(s);
    }
    if (cases.empty())
        cases.push_back({"", {}, &shared});
    return cases;
}

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// A record's identity in a source line: its first three words (type, level, key).
std::string record_of(const std::string& line)
{
    std::vector<std::string> w = words(line);
    if (w.size() > 3)
        w.resize(3);
    std::string key;
    for (const std::string& part : w)
        key += part + ' ';
    return key;
}

// Each line of `over` replaces the line of `lines` that writes the same record, or is added.
void lay_over(std::vector<std::string>& lines, const std::string& over)
{
    for (const std::string& line : split_lines(over)) {
        std::string record = record_of(line);
        bool replaced = false;
        for (std::string& old : lines)
            if (!record.empty() && record_of(old) == record) {
                old = line;
                replaced = true;
                break;
            }
        if (!replaced)
            lines.push_back(line);
    }
}

// The case's dictionary source: the fixture, the shared lines over it, the case's own over those.
bool dictionary_of(const Case& c, const std::string& row_path, std::string& source, std::string& error)
{
    std::vector<std::string> lines;
    bool any = false;
    if (const Section* fixture = find(*c.shared, "fixture")) {
        std::vector<std::string> name = words(fixture->text);
        if (name.size() != 1)
            return error = "[fixture] names one fixture", false;
        std::string path =
            (std::filesystem::path(row_path).parent_path() / "fixtures" / (name[0] + ".src")).string();
        if (!std::ifstream(path))
            return error = "no fixture " + path, false;
        lines = split_lines(kvtest::read_file(path));
        any = true;
    }
    for (const std::vector<Section>* sections : {c.shared, &c.own})
        if (const Section* d = find(*sections, "dictionary")) {
            lay_over(lines, d->text);
            any = true;
        }
    if (!any)
        return error = "a case needs a [fixture] or a [dictionary]", false;
    source.clear();
    for (const std::string& line : lines)
        source += line + '\n';
    return true;
}

// 0 when the case holds, 1 when it does not, 2 when it cannot run.
int run_case(const std::string& dictasm, const std::string& morvel, const std::string& row_path,
             const Case& c)
{
    const std::string where = c.name.empty() ? row_path : row_path + " [case " + c.name + "]";
    std::string source, error;
    if (!dictionary_of(c, row_path, source, error)) {
        std::fprintf(stderr, "%s: %s\n", where.c_str(), error.c_str());
        return 2;
    }
    const Section* command = find(c, "command");
    const Section* input = find(c, "input");
    if (!command || !input) {
        std::fprintf(stderr, "%s: a case needs [command] and [input]\n", where.c_str());
        return 2;
    }

    kvtest::TempDir dir("grammar_row");
    kvtest::RunOptions in_dir;
    in_dir.dir = dir.path();
    dir.write("dict.src", source);
    kvtest::RunOptions assemble = in_dir;
    assemble.program = dictasm;
    kvtest::RunResult built =
        kvtest::run_program({"dictasm", dir.file("dict.src"), dir.path(), "row"}, assemble);
    if (built.exit_code != 0) {
        std::fprintf(stderr, "%s: the dictionary did not assemble:\n%s\n", where.c_str(), built.out.c_str());
        return 1;
    }
    dir.write("in.txt", input->text);

    std::vector<std::string> args = {"morvel", dir.file("row")};
    std::vector<std::string> command_words = words(command->text);
    if (command_words.empty()) {
        std::fprintf(stderr, "%s: [command] is empty\n", where.c_str());
        return 2;
    }
    args.push_back(command_words[0]);
    args.push_back("in.txt");
    args.insert(args.end(), command_words.begin() + 1, command_words.end());
    kvtest::RunOptions run = in_dir;
    run.program = morvel;
    run.unset_env = {"DBGMORVEL"};
    kvtest::RunResult r = kvtest::run_program(args, run);

    bool ok = true;
    auto fail = [&](const std::string& what) {
        std::fprintf(stderr, "%s: %s\n", where.c_str(), what.c_str());
        ok = false;
    };
    const Section* exit_section = find(c, "exit");
    int want_exit = exit_section ? std::stoi(exit_section->text) : 0;
    if (r.exit_code != want_exit)
        fail("exit code " + std::to_string(r.exit_code) + ", expected " + std::to_string(want_exit));
    for (const std::vector<Section>* sections : {c.shared, &c.own}) {
        for (const Section& s : *sections) {
            if (s.name == "stdout in order") {
                size_t at = 0;
                for (const std::string& line : split_lines(s.text)) {
                    size_t found = r.out.find(line, at);
                    if (found == std::string::npos) {
                        fail("console output lacks, at this point: \"" + visible(line) + "\"");
                        break;
                    }
                    at = found + line.size();
                }
            }
            if (s.name.rfind("no file ", 0) == 0 && std::ifstream(dir.file(s.name.substr(8))))
                fail("file " + s.name.substr(8) + " is there");
            if (s.name.rfind("file ", 0) != 0)
                continue;
            std::string name = s.name.substr(5);
            std::string got = dir.read(name);
            if (got != s.text)
                fail("file " + name + " holds:\n" + visible(got) + "\nexpected:\n" + visible(s.text));
        }
    }
    if (!ok)
        std::fprintf(stderr, "console output:\n%s\n", visible(r.out).c_str());
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: grammar_row DICTASM MORVEL ROW-FILE [CASE]\n");
        return 2;
    }
    const std::string dictasm = argv[1], morvel = argv[2], row_path = argv[3];
    std::vector<Section> sections;
    std::string error;
    if (!parse_row(kvtest::read_file(row_path), sections, error)) {
        std::fprintf(stderr, "%s: %s\n", row_path.c_str(), error.c_str());
        return 2;
    }
    std::vector<Section> shared;
    std::vector<Case> cases = split_cases(sections, shared);
    int result = 0;
    bool ran = false;
    for (const Case& c : cases) {
        if (argc == 5 && c.name != argv[4])
            continue;
        ran = true;
        result = std::max(result, run_case(dictasm, morvel, row_path, c));
    }
    if (!ran) {
        std::fprintf(stderr, "%s: no case %s\n", row_path.c_str(), argv[4]);
        return 2;
    }
    return result;
}
