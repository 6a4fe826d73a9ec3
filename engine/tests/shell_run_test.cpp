// morvel as a program: the command line and the settings it produces, prompts from a pipe and on a
// terminal, the messages and exit codes of failed starts, and a run to the end of its input.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/testsupport/testsupport.h"

namespace
{

// Uses KV_BINARY_DIR from the environment when it is set; otherwise it falls back to
// SHELL_BINARY_DIR. The programs can then be found in a build tree other than the one compiled in.
std::string binary_dir()
{
    const char* d = std::getenv("KV_BINARY_DIR");
    return d ? d : SHELL_BINARY_DIR;
}

std::string morvel_path()
{
    return binary_dir() + "/engine/main/morvel";
}
std::string dictasm_path()
{
    return binary_dir() + "/tools/dictasm";
}

// access with X_OK returns 0 only when the path exists and this process may execute it. SetUp
// relies on this to stop with a readable message instead of a failed launch.
bool executable(const std::string& p)
{
    return access(p.c_str(), X_OK) == 0;
}

using kvtest::read_file;
using kvtest::RunResult;

// Runs argv in dir with stdin from `input` and stdout (and stderr) captured; extra_env is added.
RunResult run(const std::vector<std::string>& argv, const std::string& dir, const std::string& input,
              const std::vector<std::string>& extra_env = {}, const std::string& exe = "")
{
    // An empty exe means morvel. The program launched is separate from argv[0], so the dictasm
    // call and the dbgmorvel symlinks can pass their own paths.
    kvtest::RunOptions o;
    o.program = exe.empty() ? morvel_path() : exe;
    o.dir = dir;
    o.input = input;
    o.env = extra_env;
    return kvtest::run_program(argv, o);
}

// Splits each line at its first '=', so "a=b=c" becomes key "a" with value "b=c". Lines without
// '=' are skipped, and a key that repeats keeps its last value.
std::map<std::string, std::string> parse_settings(const std::string& text)
{
    std::map<std::string, std::string> m;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            m[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return m;
}

// Each test gets a fresh directory holding a dictionary that dictasm builds from demo.src. It also
// holds in.txt with three CRLF-ended lines, an empty empty.txt, and a directory adir used as an
// unreadable input.
class MorvelRun : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(executable(morvel_path())) << morvel_path() << " is not built";
        ASSERT_TRUE(executable(dictasm_path())) << dictasm_path() << " is not built";
        // temp_ is optional so the directory is made only after both executables are found; a
        // failed ASSERT returns from SetUp before this line.
        temp_.emplace("morvel_run");
        dir_ = temp_->path();
        // Mode S reads the stored structure keyed by the input name from the target language.
        std::ofstream(dir_ + "/demo.src")
            << "eW core house text:noun\n0S core PRED\nuX core in.txt dag:[CAT: S]\n";
        // dictasm takes the source, an output directory and the name "demo"; the dictionary is
        // then addressed as dir_/demo.
        RunResult r = run({"dictasm", dir_ + "/demo.src", dir_, "demo"}, dir_, "", {}, dictasm_path());
        ASSERT_EQ(r.exit_code, 0) << r.out;
        dict_ = dir_ + "/demo";
        // Three lines, which RunsToTheEndOfTheInputAndExitsZero expects as three "No parse was
        // successful." messages.
        std::ofstream(dir_ + "/in.txt") << "The house.\r\nA second sentence.\r\nThird.\r\n";
        std::ofstream(dir_ + "/empty.txt");
        mkdir((dir_ + "/adir").c_str(), 0700); // opens, but every read fails
    }
    std::map<std::string, std::string> settings_for(std::vector<std::string> args,
                                                    RunResult* result = nullptr)
    {
        // The previous dump is removed first, so a stale file from an earlier case cannot be read
        // back as this run's settings.
        std::string dump = dir_ + "/settings";
        unlink(dump.c_str());
        args.insert(args.begin(), "morvel");
        RunResult r = run(args, dir_, "", {"MORVEL_SETTINGS_DUMP=" + dump});
        if (result)
            *result = r;
        EXPECT_EQ(r.exit_code, 0) << r.out;
        return parse_settings(read_file(dump));
    }
    std::optional<kvtest::TempDir> temp_;
    std::string dir_, dict_;
};

// Each case lists only the keys it checks. got[key] inserts an empty string for a key the dump
// lacks, so a missing key fails as a mismatch instead of throwing.
TEST_F(MorvelRun, CommandLinesGiveTheirSettings)
{
    struct Case {
        std::vector<std::string> args; // after the dictionary
        std::map<std::string, std::string> expect;
    };
    // The mode word's letters give mode, source and target, as "tee" gives T, e, e. A debug word
    // of "35" splits into tens 3 and units 5, while "200", "19" and "10000" leave both at 0. A
    // ninth argument of "1" gives switch_mask 01, and "000" gives 00.
    const Case cases[] = {
        {{"tee", "in.txt", "0", "1"},
         {{"mode", "T"},
          {"source", "e"},
          {"target", "e"},
          {"option_word", "0"},
          {"categories", "A"},
          {"target_output", "tar.out"},
          {"word_status", "unfwrds.log"},
          {"switch_mask", "00"},
          {"tables", "1"},
          {"direction", "1"},
          {"word_dictyp", "5765"}}},
        {{"teu", "in.txt", "10000", "0"},
         {{"target", "u"}, {"tables", "0"}, {"units", "0"}, {"direction", "0"}}},
        {{"Pex", "in.txt", "1009", "1"},
         {{"mode", "P"},
          {"target", "e"},
          {"pedantic", "1"},
          {"trace", "1"},
          {"units", "0"},
          {"trace_file", "in.dem"}}},
        {{"teu", "in.txt", "200", "1"}, {{"quiet", "2"}, {"tens", "0"}, {"units", "0"}}},
        {{"teu", "in.txt", "19", "1"}, {{"trace", "1"}, {"tens", "0"}, {"units", "0"}}},
        {{"teu", "in.txt", "35", "1"}, {{"tens", "3"}, {"units", "5"}}},
        {{"geu", "in.txt", "0", "1"}, {{"mode", "P"}, {"guide", "1"}}},
        {{"veu", "in.txt", "0", "1", "12", "lit,med", "out.x", "3", "100"},
         {{"mode", "V"},
          {"vocab", "1"},
          {"option_word", "12"},
          {"categories", "LIT,MED"},
          {"target_output", "out.x"},
          {"word_status", "out.x"},
          {"output_flag", "3"},
          {"switch_mask", "41"}}},
        {{"teu", "in.txt", "0", "1", "0", "A", "tar.out", "0", "1"}, {{"switch_mask", "01"}}},
        {{"teu", "in.txt", "0", "1", "0", "A", "tar.out", "0", "000"}, {{"switch_mask", "00"}}},
    };
    // The dictionary path is put in front because each case lists the arguments that follow it,
    // starting at the mode word.
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), dict_);
        auto got = settings_for(args);
        for (const auto& [key, value] : c.expect)
            EXPECT_EQ(got[key], value) << key << " for " << c.args[0] << " " << c.args[2];
    }
}

// The three input lines each fail to parse. The empty-input run in mode T must still create
// tar.out, the default target output, with zero bytes.
TEST_F(MorvelRun, RunsToTheEndOfTheInputAndExitsZero)
{
    RunResult r = run({"morvel", dict_, "peu", "in.txt", "0", "1"}, dir_, "");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("input file: \"in.txt\""), std::string::npos);
    EXPECT_NE(r.out.find(" PARSE:  in.txt"), std::string::npos);
    size_t lines = 0;
    // at is advanced past each hit so the same match is never counted twice.
    for (size_t at = 0; (at = r.out.find("No parse was successful.", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, 3u);

    r = run({"morvel", dict_, "teu", "empty.txt", "0", "1"}, dir_, "");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    struct stat st;
    ASSERT_EQ(stat((dir_ + "/tar.out").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

// rfind(first, 0) == 0 checks that the output begins with `first`. Mode S starts with "!sarping"
// instead of the input-file line.
TEST_F(MorvelRun, EachModeStartsWithItsBannerAndEnds)
{
    struct Case {
        const char* command;
        const char* first; // printed before the dictionary is opened
        const char* banner;
        int exit_code;
    };
    const Case cases[] = {
        {"peu", "input file: \"in.txt\"\n", " PARSE:  in.txt\n", 0},
        {"teu", "input file: \"in.txt\"\n", " TRANSLATE:  in.txt\n", 0},
        {"veu", "input file: \"in.txt\"\n", " VOCAB. SEARCH:  in.txt\n", 0},
        {"seu", "!sarping\n", " SARP:  in.txt\n", 0},
    };
    for (const Case& c : cases) {
        RunResult r = run({"morvel", dict_, c.command, "in.txt", "0", "1"}, dir_, "");
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
        EXPECT_EQ(r.out.rfind(c.first, 0), 0u) << r.out;
        EXPECT_NE(r.out.find(c.banner), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("v.2.00.21"), std::string::npos);
    }
}

// Every failed start must exit 1 and print its message somewhere in the combined stdout and
// stderr.
TEST_F(MorvelRun, FailedStartsPrintTheirMessagesAndExitOne)
{
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string message;
    };
    // 4096 characters is one past the 4095 limit named in the expected message.
    const std::string long_name(4096, 'd'); // longer than any path the system takes
    // "geu" is accepted on the command line (see CommandLinesGiveTheirSettings) but rejected when
    // typed at the mode prompt. Twenty 'c' characters exceed the 19-character limit for a category
    // name, and 120 'f' characters exceed the 99 allowed for an input name.
    const Case cases[] = {
        {{"morvel", "nodict", "teu", "in.txt", "0", "1"}, "", "nodict"},
        {{"morvel", "DICT", "xeu", "in.txt", "0", "1"}, "", "\nEXITING: Invalid command."},
        {{"morvel", "DICT", "teu", "missing.txt", "0", "1"},
         "",
         "\nEXITING: Open error on input file \"missing.txt\": No such file or directory\n"},
        {{"morvel", "DICT", "teu", "@missing", "0", "1"}, "", "reading from pipe\n"},
        {{"morvel", "DICT", "seu", "no.such.key", "0", "1"}, "", "!sarping\n"}, // no stored structure
        {{"morvel", "DICT", "peu", "@adir", "0", "1"},
         "",
         "\nEXITING: \nRead error on input file \"@adir\": Is a directory\n"},
        {{"morvel", "DICT", "peu", "adir", "0", "1"},
         "",
         "\nEXITING: \nRead error on input file \"adir\": Is a directory\n"},
        {{"morvel", "DICT", "teu", "adir", "0", "1"},
         "",
         "\nRead error on input file \"adir\": Is a directory\n"},
        {{"morvel", "DICT"}, "geu\n", "\nEXITING: Invalid command."},
        {{"morvel", long_name},
         "",
         "\nEXITING: Dictionary name longer than 4095 characters: \"" + long_name + "\"\n"},
        {{"morvel", "DICT", "teu"}, "", "\nEXITING: No more input while prompting for a missing argument.\n"},
        {{"morvel", "DICT", "teu"},
         std::string(120, 'f') + "\n",
         "\nEXITING: Input file name longer than 99"},
        {{"morvel", "DICT", "teu", "in.txt", "0", "1", "0", "A," + std::string(20, 'c')},
         "",
         "\nEXITING: Subject categories: at most 32 names of at most 19 characters each."},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // DICT becomes the built dictionary, so those cases fail on the argument under test rather
        // than on opening the dictionary.
        for (auto& a : args)
            if (a == "DICT")
                a = dict_;
        RunResult r = run(args, dir_, c.input);
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
}

// Debug level 19 turns on the trace (to in.dem, as the "Pex" case shows). With no direction
// argument and empty stdin, the prompt fails, and the trace file holds the prompt and the exit
// message with CRLF line ends.
TEST_F(MorvelRun, TraceFileCopiesTheOutputLinesInTextMode)
{
    RunResult r = run({"morvel", dict_, "teu", "in.txt", "19"}, dir_, "");
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(read_file(dir_ + "/in.dem"),
              "\r\nLanguage Direction <L2R=1/R2L=0>:  \r\nEXITING: No more input while "
              "prompting for a missing argument.\r\n");
}

// Each missing argument is read from the pipe, one per line in prompt order: dictionary, mode,
// file, debug level, direction.
TEST_F(MorvelRun, MissingArgumentsArePromptedForFromAPipe)
{
    RunResult r = run({"morvel"}, dir_, dict_ + "\nteu\nin.txt\n0\n1\n");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    for (const char* prompt :
         {"\nDictionary:  ", "\nParse, Sarp, Translate (P/S/T) and Language (Source/Target)",
          "\nFile to parse:  ", "\nDebug level <0-9>:  ", "\nLanguage Direction <L2R=1/R2L=0>:  "})
        EXPECT_NE(r.out.find(prompt), std::string::npos) << prompt;
}

// Only the exact name dbgmorvel makes the output start with DBGMORVEL=1; the same binary reached
// as dbgmorvel.exe prints nothing of it.
TEST_F(MorvelRun, ProgramNamedDbgmorvelSetsTheDebugTerminal)
{
    ASSERT_EQ(symlink(morvel_path().c_str(), (dir_ + "/dbgmorvel").c_str()), 0);
    ASSERT_EQ(symlink(morvel_path().c_str(), (dir_ + "/dbgmorvel.exe").c_str()), 0);
    RunResult r =
        run({dir_ + "/dbgmorvel", dict_, "peu", "empty.txt", "0", "1"}, dir_, "", {}, dir_ + "/dbgmorvel");
    EXPECT_EQ(r.out.rfind("DBGMORVEL=1\n", 0), 0u) << r.out;
    r = run({dir_ + "/dbgmorvel.exe", dict_, "peu", "empty.txt", "0", "1"}, dir_, "", {},
            dir_ + "/dbgmorvel.exe");
    EXPECT_EQ(r.out.find("DBGMORVEL=1"), std::string::npos);
}

TEST_F(MorvelRun, OnATerminalAMissingArgumentIsPromptedForAndAccepted)
{
    // DBGMORVEL is removed from the child's environment, so whatever it holds in the test's own
    // environment cannot alter this run.
    kvtest::RunOptions o;
    o.dir = dir_;
    o.unset_env = {"DBGMORVEL"};
    o.program = morvel_path();
    kvtest::Terminal term({"morvel", dict_, "peu", "in.txt"}, o);
    ASSERT_TRUE(term.started());
    ASSERT_TRUE(term.wait_for("Debug level <0-9>:  ")) << term.seen();
    // A typing slip corrected with the terminal's erase key.
    ASSERT_TRUE(term.type("3\x7f"
                          "0\r"));
    ASSERT_TRUE(term.wait_for("Direction <L2R=1/R2L=0>:  ")) << term.seen();
    ASSERT_TRUE(term.type("1\r"));
    int code = term.finish();
    const std::string& seen = term.seen();
    EXPECT_EQ(code, 0) << seen;
    EXPECT_NE(seen.find(" PARSE:  in.txt"), std::string::npos) << seen;
}

} // namespace
