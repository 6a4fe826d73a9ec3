// morvel as a program: the command line and the settings it produces, prompts from a pipe and on a
// terminal, the messages and exit codes of failed starts, and a run to the end of its input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

std::string binary_dir()
{
    const char* d = std::getenv("KV_BINARY_DIR");
    return d ? d : SHELL_BINARY_DIR;
}

std::string morvel_path()
{
    return binary_dir() + "/engine/shell/main/morvel";
}
std::string dictasm_path()
{
    return binary_dir() + "/tools/dictasm";
}

bool executable(const std::string& p)
{
    return access(p.c_str(), X_OK) == 0;
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct RunResult {
    int exit_code = -1;
    std::string out;
};

// Runs argv in dir with stdin from `input` and stdout (and stderr) captured; extra_env is added.
RunResult run(const std::vector<std::string>& argv, const std::string& dir, const std::string& input,
              const std::vector<std::string>& extra_env = {}, const std::string& exe = "")
{
    int in_pipe[2], out_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0)
        std::abort();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(out_pipe[1], 2);
        close(in_pipe[0]);
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(out_pipe[1]);
        if (chdir(dir.c_str()) != 0)
            _exit(98);
        for (const std::string& e : extra_env)
            putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(exe.empty() ? morvel_path().c_str() : exe.c_str(), args.data());
        _exit(97);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    if (!input.empty() && write(in_pipe[1], input.data(), input.size()) < 0)
        std::abort();
    close(in_pipe[1]);
    RunResult r;
    char buf[4096];
    ssize_t n;
    while ((n = read(out_pipe[0], buf, sizeof buf)) > 0)
        r.out.append(buf, static_cast<size_t>(n));
    close(out_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        r.exit_code = WEXITSTATUS(status);
    return r;
}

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

class MorvelRun : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!executable(morvel_path()) || !executable(dictasm_path()))
            GTEST_SKIP() << "morvel or dictasm not built";
        char tmpl[] = "/tmp/morvel_runXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        std::ofstream(dir_ + "/demo.src") << "eW core house text:noun\n0S core PRED\n";
        RunResult r = run({"dictasm", dir_ + "/demo.src", dir_, "demo"}, dir_, "", {}, dictasm_path());
        ASSERT_EQ(r.exit_code, 0) << r.out;
        dict_ = dir_ + "/demo";
        std::ofstream(dir_ + "/in.txt") << "The house.\r\nA second sentence.\r\nThird.\r\n";
        std::ofstream(dir_ + "/empty.txt");
        mkdir((dir_ + "/adir").c_str(), 0700); // opens, but every read fails
    }
    void TearDown() override
    {
        if (dir_.empty())
            return;
        pid_t pid = fork();
        if (pid == 0) {
            execlp("rm", "rm", "-rf", "--", dir_.c_str(), static_cast<char*>(nullptr));
            _exit(1);
        }
        waitpid(pid, nullptr, 0);
    }
    std::map<std::string, std::string> settings_for(std::vector<std::string> args,
                                                    RunResult* result = nullptr)
    {
        std::string dump = dir_ + "/settings";
        unlink(dump.c_str());
        args.insert(args.begin(), "morvel");
        RunResult r = run(args, dir_, "", {"MORVEL_SETTINGS_DUMP=" + dump});
        if (result)
            *result = r;
        EXPECT_EQ(r.exit_code, 0) << r.out;
        return parse_settings(slurp(dump));
    }
    std::string dir_, dict_;
};

TEST_F(MorvelRun, CommandLinesGiveTheirSettings)
{
    struct Case {
        std::vector<std::string> args; // after the dictionary
        std::map<std::string, std::string> expect;
    };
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
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), dict_);
        auto got = settings_for(args);
        for (const auto& [key, value] : c.expect)
            EXPECT_EQ(got[key], value) << key << " for " << c.args[0] << " " << c.args[2];
    }
}

TEST_F(MorvelRun, RunsToTheEndOfTheInputAndExitsZero)
{
    RunResult r = run({"morvel", dict_, "peu", "in.txt", "0", "1"}, dir_, "");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("input file: \"in.txt\""), std::string::npos);
    EXPECT_NE(r.out.find(" PARSE:  in.txt"), std::string::npos);
    size_t lines = 0;
    for (size_t at = 0; (at = r.out.find("No parse was successful.", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, 3u);

    r = run({"morvel", dict_, "teu", "empty.txt", "0", "1"}, dir_, "");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    struct stat st;
    ASSERT_EQ(stat((dir_ + "/tar.out").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(MorvelRun, EachModeStartsWithItsBannerAndEndsWithZero)
{
    struct Case {
        const char* command;
        const char* first; // printed before the dictionary is opened
        const char* banner;
    };
    const Case cases[] = {
        {"peu", "input file: \"in.txt\"\n", " PARSE:  in.txt\n"},
        {"teu", "input file: \"in.txt\"\n", " TRANSLATE:  in.txt\n"},
        {"veu", "input file: \"in.txt\"\n", " VOCAB. SEARCH:  in.txt\n"},
        {"seu", "!sarping\n", " SARP:  in.txt\n"},
    };
    for (const Case& c : cases) {
        RunResult r = run({"morvel", dict_, c.command, "in.txt", "0", "1"}, dir_, "");
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(r.out.rfind(c.first, 0), 0u) << r.out;
        EXPECT_NE(r.out.find(c.banner), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("v.2.00.21"), std::string::npos);
    }
}

TEST_F(MorvelRun, FailedStartsPrintTheirMessagesAndExitOne)
{
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string message;
    };
    const std::string long_name(64, 'd');
    const Case cases[] = {
        {{"morvel", "nodict", "teu", "in.txt", "0", "1"}, "", "nodict"},
        {{"morvel", "DICT", "xeu", "in.txt", "0", "1"}, "", "\nEXITING: Invalid command."},
        {{"morvel", "DICT", "teu", "missing.txt", "0", "1"}, "", "\nEXITING: Open error on input file"},
        {{"morvel", "DICT", "teu", "@missing", "0", "1"}, "", "reading from pipe\n"},
        {{"morvel", "DICT", "peu", "@adir", "0", "1"}, "", "\nEXITING: \nRead error on input file"},
        {{"morvel", "DICT", "peu", "adir", "0", "1"}, "", "\nEXITING: \nRead error on input file"},
        {{"morvel", "DICT"}, "geu\n", "\nEXITING: Invalid command."},
        {{"morvel", long_name}, "", "\nEXITING: Dictionary name longer than 63 characters."},
        {{"morvel", "DICT", "teu"}, "", "\nEXITING: No more input while prompting for a missing argument."},
        {{"morvel", "DICT", "teu"},
         std::string(120, 'f') + "\n",
         "\nEXITING: Input file name longer than 99"},
        {{"morvel", "DICT", "teu", "in.txt", "0", "1", "0", "A," + std::string(20, 'c')},
         "",
         "\nEXITING: Subject categories: at most 32 names of at most 19 characters each."},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        for (auto& a : args)
            if (a == "DICT")
                a = dict_;
        RunResult r = run(args, dir_, c.input);
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
}

TEST_F(MorvelRun, TraceFileCopiesTheOutputLinesInTextMode)
{
    RunResult r = run({"morvel", dict_, "teu", "in.txt", "19"}, dir_, "");
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(slurp(dir_ + "/in.dem"),
              "\r\nLanguage Direction <L2R=1/R2L=0>:  \r\nEXITING: No more input while "
              "prompting for a missing argument.");
}

TEST_F(MorvelRun, MissingArgumentsArePromptedForFromAPipe)
{
    RunResult r = run({"morvel"}, dir_, dict_ + "\nteu\nin.txt\n0\n1\n");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    for (const char* prompt :
         {"\nDictionary:  ", "\nParse, Sarp, Translate (P/S/T) and Language (Source/Target)",
          "\nFile to parse:  ", "\nDebug level <0-9>:  ", "\nLanguage Direction <L2R=1/R2L=0>:  "})
        EXPECT_NE(r.out.find(prompt), std::string::npos) << prompt;
}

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

// Reads from the pty master until `want` has appeared (or a few seconds passed).
bool wait_for(int master, const std::string& want, std::string& seen)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.find(want) == std::string::npos) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[512];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            return false;
        seen.append(buf, static_cast<size_t>(n));
    }
    return true;
}

TEST_F(MorvelRun, OnATerminalAMissingArgumentIsPromptedForAndAccepted)
{
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir_.c_str()) != 0)
            _exit(98);
        unsetenv("DBGMORVEL");
        execl(morvel_path().c_str(), "morvel", dict_.c_str(), "peu", "in.txt", static_cast<char*>(nullptr));
        _exit(97);
    }
    std::string seen;
    ASSERT_TRUE(wait_for(master, "Debug level <0-9>:  ", seen)) << seen;
    // A typing slip corrected with the terminal's erase key.
    ASSERT_EQ(write(master,
                    "3\x7f"
                    "0\r",
                    4),
              4);
    ASSERT_TRUE(wait_for(master, "Direction <L2R=1/R2L=0>:  ", seen)) << seen;
    ASSERT_EQ(write(master, "1\r", 2), 2);
    wait_for(master, "\x01never", seen); // read to the end
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << seen;
    EXPECT_NE(seen.find(" PARSE:  in.txt"), std::string::npos) << seen;
}

} // namespace
