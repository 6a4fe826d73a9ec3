// The toy grammar of data/grammar through the real engine: morvel parses each sentence of a small
// text and, at debug level 3, prints the chart.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/tests/chart_testutil.h"

extern char** environ;

namespace
{

std::string morvel_path()
{
    return std::string(KV_BINARY_DIR) + "/engine/main/morvel";
}

// Runs morvel with stdout into `out`; the exit code, or -1.
int run_morvel(const std::vector<std::string>& args, const std::string& out)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    int rc = posix_spawn(&pid, morvel_path().c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST_F(StoreDir, TheToyGrammarParsesItsSentencesInMorvel)
{
    ASSERT_EQ(access(morvel_path().c_str(), X_OK), 0) << morvel_path() << " is not built";
    DictasmResult r =
        dictasm_build(read_file(std::string(KV_SOURCE_DIR) + "/data/grammar/toy.src"), dir_, "toy");
    ASSERT_TRUE(r.ok) << r.error;
    write_file(dir_ + "/in.txt", "the big dog sees a small cat\nthe cat likes\n");
    ASSERT_EQ(run_morvel({"morvel", dictasm_dict_path(dir_, "toy"), "pe", "in.txt", "3", "1"}, dir_ + "/out"),
              0);
    std::string out = read_file(dir_ + "/out");
    // The whole sentence, from the segmenter's start word to its end word, with its daughters in
    // surface order, and every constituent below it.
    for (const char* line : {"C1 [1-1] BOS lexical", "C9 [9-9] EOS lexical", "C10 [7-8] N rule N-AN (C7 C8)",
                             "C11 [6-8] NP rule NP-DN (C6 C10)", "C12 [5-8] VP rule VP-VN (C5 C11)",
                             "C14 [2-4] NP rule NP-DN (C2 C13)", "C15 [1-9] S rule S (C1 C14 C12 C9)",
                             "Successful parse on complete edge 15", "No parse was successful."})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(out.find("C16"), std::string::npos) << out;
}
