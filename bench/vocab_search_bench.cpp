// Vocabulary search throughput (MB/s) of the real engine program on real English: licence texts
// and package copyright files of this machine, up to 4 MiB, against the demo dictionary, so that
// nearly every word is one the dictionary lacks. Each iteration is one whole run of morvel.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace
{

constexpr size_t kTextBytes = 4 << 20;
std::string dir;

std::string slurp(const std::filesystem::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Distinct files only: many packages share one copyright text.
std::string real_text()
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator("/usr/share/common-licenses", ec))
        files.push_back(e.path());
    for (auto& e : std::filesystem::directory_iterator("/usr/share/doc", ec))
        files.push_back(e.path() / "copyright");
    std::sort(files.begin(), files.end());
    std::set<std::string> seen;
    std::string text;
    for (auto& f : files) {
        if (text.size() >= kTextBytes)
            break;
        std::string s = slurp(f);
        if (!s.empty() && seen.insert(s).second)
            text += s;
    }
    text.resize(std::min(text.size(), kTextBytes));
    return text;
}

int run(const std::vector<std::string>& args, const char* out)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    posix_spawn_file_actions_addopen(&fa, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

size_t text_size = 0;

bool setup()
{
    char tmpl[] = "/tmp/bench_vocabXXXXXX";
    if (!mkdtemp(tmpl))
        return false;
    dir = tmpl;
    std::string text = real_text();
    text_size = text.size();
    std::ofstream(dir + "/in.txt", std::ios::binary) << text;
    return text_size > 0 && run({KV_DICTASM, KV_DEMO_SRC, dir, "demo"}, "/dev/null") == 0;
}

void BM_VocabularySearch(benchmark::State& state)
{
    for (auto _ : state) {
        std::filesystem::remove(dir + "/words.ic");
        if (run({KV_MORVEL, dir + "/demo", "veu", "in.txt", "0", "1", "0", "A", "words.ic"}, "/dev/null") !=
            0) {
            state.SkipWithError("morvel failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_size));
    state.counters["MB"] = static_cast<double>(text_size) / 1e6;
}
BENCHMARK(BM_VocabularySearch)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!setup()) {
        std::fprintf(stderr, "bench_vocab_search: cannot build the dictionary or gather the text\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    std::filesystem::remove_all(dir);
    return 0;
}
