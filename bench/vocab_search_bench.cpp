// Vocabulary search (morvel mode V, one whole run per pass, the child's CPU time) on the 4 MB of
// generated English prose the segmentation benchmark uses, against the demo dictionary, next to ICU
// cutting the same file into sentences and words with a look-up per word, also a whole process per
// pass (this program run with --icu-pass: setting up the break iterators and the word list counts,
// as the engine's start-up does). The sides run alternately after one warming pass each (paired.h):
// "ours/peer" above 1 means the vocabulary search is faster.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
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

#include "bench/paired.h"
#include "bench/prose.h"

extern char** environ;

namespace
{

constexpr size_t kTextBytes = 4 << 20;
std::string dir;

// Runs a program in the bench folder; its exit status, or -1. cpu, when given, gets its CPU seconds.
int run(const std::vector<std::string>& args, const char* out, double* cpu = nullptr)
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
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid)
        return -1;
    if (cpu)
        *cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
               double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

size_t text_size = 0;

bool setup()
{
    char tmpl[] = "/tmp/bench_vocabXXXXXX";
    if (!mkdtemp(tmpl))
        return false;
    dir = tmpl;
    std::string text = kvbench::make_prose(kTextBytes);
    text_size = text.size();
    std::ofstream(dir + "/in.txt", std::ios::binary) << text;
    return text_size > 0 && run({KV_DICTASM, KV_DEMO_SRC, dir, "demo"}, "/dev/null") == 0;
}

void BM_VocabularySearchVsIcu(benchmark::State& state)
{
    auto ours = [] {
        std::filesystem::remove(dir + "/words.ic");
        double cpu = -1;
        if (run({KV_MORVEL, dir + "/demo", "veu", "in.txt", "0", "1", "0", "A", "words.ic"}, "/dev/null",
                &cpu) != 0)
            return -1.0;
        return cpu;
    };
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto peer = [&self] {
        double cpu = -1;
        if (run({self, "--icu-pass", dir + "/in.txt"}, "/dev/null", &cpu) != 0)
            return -1.0;
        return cpu;
    };
    kvbench::RunPaired(state, ours, peer, double(text_size));
    state.counters["MB"] = static_cast<double>(text_size) / 1e6;
}
BENCHMARK(BM_VocabularySearchVsIcu)->Unit(benchmark::kMillisecond) KV_PAIRED;

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--icu-pass") {
        kvbench::IcuPeer icu;
        if (!icu.init())
            return 1;
        icu.pass(argv[2]);
        std::printf("%zu\n", icu.found);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!setup()) {
        std::fprintf(stderr, "bench_vocab_search: cannot build the dictionary or gather the text\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    std::filesystem::remove_all(dir);
    return kvbench::ExitStatus();
}
