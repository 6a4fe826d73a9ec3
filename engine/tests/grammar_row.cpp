// Runs one grammar row through the real tools: the row's dictionary source is assembled with
// dictasm, morvel runs over the row's input, and its exit code, console output and output files
// are compared with the row's expectations.
//
// A row file is a list of sections, each a "[name]" line followed by its text lines:
//   [command]            the command word and the arguments after the input file ("peu 0 1")
//   [dictionary]         dictasm source
//   [input]              the input text
//   [exit]               the expected exit code (0 when the section is missing)
//   [stdout in order]    lines that must appear in the console output, in this order
//   [file NAME]          the exact content of the output file NAME
//   [no file NAME]       the output file NAME must not be there
// Lines starting with '#' before the first section are comments. Section text is its lines, each
// ended by LF; "\r", "\t", "\\" and "\xHH" stand for those bytes, and a '\' at the end of a line
// drops that line's LF.
//
// grammar_row DICTASM MORVEL ROW-FILE
#include <cstdio>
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

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: grammar_row DICTASM MORVEL ROW-FILE\n");
        return 2;
    }
    const std::string dictasm = argv[1], morvel = argv[2], row_path = argv[3];
    std::vector<Section> sections;
    std::string error;
    if (!parse_row(kvtest::read_file(row_path), sections, error)) {
        std::fprintf(stderr, "%s: %s\n", row_path.c_str(), error.c_str());
        return 2;
    }
    const Section* command = find(sections, "command");
    const Section* dictionary = find(sections, "dictionary");
    const Section* input = find(sections, "input");
    if (!command || !dictionary || !input) {
        std::fprintf(stderr, "%s: a row needs [command], [dictionary] and [input]\n", row_path.c_str());
        return 2;
    }

    kvtest::TempDir dir("grammar_row");
    kvtest::RunOptions in_dir;
    in_dir.dir = dir.path();
    dir.write("dict.src", dictionary->text);
    kvtest::RunOptions assemble = in_dir;
    assemble.program = dictasm;
    kvtest::RunResult built =
        kvtest::run_program({"dictasm", dir.file("dict.src"), dir.path(), "row"}, assemble);
    if (built.exit_code != 0) {
        std::fprintf(stderr, "%s: the dictionary did not assemble:\n%s\n", row_path.c_str(),
                     built.out.c_str());
        return 1;
    }
    dir.write("in.txt", input->text);

    std::vector<std::string> args = {"morvel", dir.file("row")};
    std::vector<std::string> command_words = words(command->text);
    if (command_words.empty()) {
        std::fprintf(stderr, "%s: [command] is empty\n", row_path.c_str());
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
        std::fprintf(stderr, "%s: %s\n", row_path.c_str(), what.c_str());
        ok = false;
    };
    const Section* exit_section = find(sections, "exit");
    int want_exit = exit_section ? std::stoi(exit_section->text) : 0;
    if (r.exit_code != want_exit)
        fail("exit code " + std::to_string(r.exit_code) + ", expected " + std::to_string(want_exit));
    if (const Section* lines = find(sections, "stdout in order")) {
        size_t at = 0;
        size_t start = 0;
        const std::string& t = lines->text;
        while (start < t.size()) {
            size_t end = t.find('\n', start);
            std::string line = t.substr(start, end - start);
            start = end + 1;
            size_t found = r.out.find(line, at);
            if (found == std::string::npos) {
                fail("console output lacks, at this point: \"" + visible(line) + "\"");
                break;
            }
            at = found + line.size();
        }
    }
    for (const Section& s : sections) {
        if (s.name.rfind("no file ", 0) == 0 && std::ifstream(dir.file(s.name.substr(8))))
            fail("file " + s.name.substr(8) + " is there");
        if (s.name.rfind("file ", 0) != 0)
            continue;
        std::string name = s.name.substr(5);
        std::string got = dir.read(name);
        if (got != s.text)
            fail("file " + name + " holds:\n" + visible(got) + "\nexpected:\n" + visible(s.text));
    }
    if (!ok)
        std::fprintf(stderr, "console output:\n%s\n", visible(r.out).c_str());
    return ok ? 0 : 1;
}
