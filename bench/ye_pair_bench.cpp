// Translation speed of the Urdu-English pair: morvel mode T over the pair's test texts repeated to
// about 1 MB (over 200,000 words, so start-up hardly counts), against the peer Apertium urd-hin
// (Urdu to Hindi; scripts/deps.sh bench installs it) on the same Urdu text in UTF-8. The sides run
// alternately (paired.h); each side's CPU time is its processes' own, children included. Words are
// the Urdu text's blank-separated tokens, the same count for both. BM_UrduEnglishStages makes one
// run with morvel's stage clocks on and gives each stage's share (segmentation, parsing, transfer,
// generation).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/paired.h"
#include "data/ye/engine_text.h"
#include "tools/dictasm_rows.h"

extern char** environ;

namespace
{

constexpr size_t kTextBytes = 1 << 20;
std::string dir;
std::string text;
std::string utf8; // the same text as the peer reads it
long words = 0;
const char* const kPeer = "/usr/bin/apertium";

using ye::to_engine;

bool setup()
{
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(KV_YE_TEXTS))
        if (e.path().extension() == ".ur")
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::string once, once_utf8;
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        once += to_engine(ss.str());
        once_utf8 += ss.str();
        if (!once.empty() && once.back() != '\n')
            once += '\n';
        if (!once_utf8.empty() && once_utf8.back() != '\n')
            once_utf8 += '\n';
    }
    if (once.empty())
        return false;
    while (text.size() < kTextBytes) {
        text += once;
        utf8 += once_utf8;
    }
    std::istringstream count(text);
    for (std::string w; count >> w;)
        ++words;
    char tmpl[] = "/tmp/bench_ye_pairXXXXXX";
    if (!mkdtemp(tmpl))
        return false;
    dir = tmpl;
    std::ofstream(dir + "/in.txt", std::ios::binary) << text;
    std::ofstream(dir + "/in.ur.txt", std::ios::binary) << utf8;
    return true;
}

// Runs a program in the bench folder; its CPU seconds (children included), or -1.
double run(const std::vector<std::string>& args, bool stage_times)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
        env_text.push_back(*e);
    if (stage_times)
        env_text.push_back("MORVEL_STAGE_TIMES=" + dir + "/times");
    std::vector<char*> envp;
    for (auto& e : env_text)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return -1;
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

double run_morvel(bool stage_times)
{
    std::filesystem::remove(dir + "/out.txt");
    // BENCH_MORVEL names another build's engine, to compare two builds on the same run.
    const char* morvel = std::getenv("BENCH_MORVEL") ? std::getenv("BENCH_MORVEL") : KV_MORVEL;
    return run({morvel, KV_YE_DICT, "tye", "in.txt", "0", "1", "0", "A", "out.txt"}, stage_times);
}

double run_peer()
{
    std::filesystem::remove(dir + "/out.hi.txt");
    return run({kPeer, "-f", "txt", "urd-hin", "in.ur.txt", "out.hi.txt"}, false);
}

void BM_UrduEnglishModeT(benchmark::State& state)
{
    if (access(kPeer, X_OK) != 0) {
        state.SkipWithError("the peer is missing: scripts/deps.sh bench installs apertium-urd-hin");
        return;
    }
    kvbench::RunPaired(
        state, [] { return run_morvel(false); }, run_peer, double(words));
    state.counters["words"] = double(words);
    state.counters["MB"] = double(text.size()) / 1e6;
}
BENCHMARK(BM_UrduEnglishModeT)->Unit(benchmark::kSecond) KV_PAIRED->Iterations(1)->Repetitions(3);

void BM_UrduEnglishStages(benchmark::State& state)
{
    double cpu = 0;
    std::map<std::string, double> stages;
    for (auto _ : state) {
        double s = run_morvel(true);
        if (s < 0) {
            state.SkipWithError("morvel failed");
            return;
        }
        cpu += s;
        std::ifstream in(dir + "/times");
        std::string name;
        double v = 0;
        while (in >> name >> v)
            stages[name] += v;
    }
    double n = double(state.iterations());
    state.counters["words"] = double(words);
    state.counters["MB"] = double(text.size()) / 1e6;
    state.counters["words_per_cpu_s"] = double(words) * n / cpu;
    double staged = 0;
    for (auto& [name, v] : stages)
        staged += v;
    for (auto& [name, v] : stages)
        state.counters[name + "_%"] = staged > 0 ? 100 * v / staged : 0;
}
BENCHMARK(BM_UrduEnglishStages)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!setup()) {
        std::fprintf(stderr, "bench_ye_pair: cannot read the test texts\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    std::filesystem::remove_all(dir);
    return kvbench::ExitStatus();
}
