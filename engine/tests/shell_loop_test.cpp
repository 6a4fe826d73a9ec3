// The sentence loop in a child process: an abandoned sentence releases its arena and the loop goes
// on with the next one; mode T's paths through transfer and generation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "engine/shell/base/failure.h"
#include "engine/shell/base/release_hooks.h"
#include "engine/shell/base/settings.h"
#include "engine/shell/main/engine.h"
#include "engine/shell/memory/memprims.h"
#include "engine/tests/shell_testutil.h"

using shelltest::run_in_child;

namespace
{

int calls = 0;

uint16_t open_ok(const char*, const char*, uint16_t)
{
    return 1;
}

// Four sentences; the second fills the arena and then fails; the third must find it empty.
uint16_t aborting_source(uint16_t, uint16_t)
{
    ++calls;
    if (calls == 3 && arena_stats().current_heap != -1)
        std::_Exit(5);
    if (calls == 5)
        return kEndOfInput;
    heap_alloc(0, 1000);
    if (calls == 2)
        sentence_abort(__FILE__, __LINE__, 0);
    return 1;
}

// A folder for one child's files, removed when the test ends.
struct TempDir {
    char path[32] = "/tmp/shell_loopXXXXXX";
    TempDir()
    {
        if (!mkdtemp(path))
            std::abort();
    }
    ~TempDir()
    {
        for (const char* f : {"/in", "/t.out"})
            unlink((std::string(path) + f).c_str());
        rmdir(path);
    }
};
TempDir* current_dir = nullptr;

void run_engine(const char* mode, ParseSentenceFn source)
{
    const char* tmpl = current_dir->path;
    if (chdir(tmpl) != 0)
        std::_Exit(4);
    dict_open = open_ok;
    parse_sentence_install(source);
    std::string out = std::string(tmpl) + "/t.out";
    std::string in = std::string(tmpl) + "/in";
    if (FILE* f = std::fopen(in.c_str(), "w"))
        std::fclose(f);
    const char* argv[] = {"morvel", "dict", mode, in.c_str(), "200", "1", "0", "A", out.c_str(), nullptr};
    engine_main(9, const_cast<char**>(argv));
}

TEST(SentenceLoop, AnAbandonedSentenceIsSkippedAndItsArenaReleased)
{
    calls = 0;
    TempDir dir;
    current_dir = &dir;
    auto r = run_in_child([] { run_engine("peu", aborting_source); });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

int choose_three()
{
    return 3;
}
uint16_t transfer_ok(int)
{
    return 1;
}
uint16_t transfer_fails(int)
{
    return 0;
}
int two_elements()
{
    return 2;
}
int one_element()
{
    return 1;
}
void emit()
{
    std::printf("[emitted g=%u w=%04X]", generation_mode, word_dictyp);
}

int sentences = 0;
uint16_t two_sentences(uint16_t, uint16_t)
{
    if (generation_mode)
        return 1;
    if (word_dictyp != ('e' | ('W' << 8)))
        std::_Exit(6); // every sentence starts in the source context
    return ++sentences <= 2 ? 1 : kEndOfInput;
}

TEST(SentenceLoop, TranslateModeGeneratesOnlyWhatTransfersIntoTwoOrMoreElements)
{
    struct Case {
        uint16_t (*transfer)(int);
        int (*order)();
        int emitted;
    };
    const Case cases[] = {
        {transfer_ok, two_elements, 2}, {transfer_ok, one_element, 0}, {transfer_fails, two_elements, 0}};
    for (const Case& c : cases) {
        sentences = 0;
        TempDir dir;
        current_dir = &dir;
        auto r = run_in_child([&] {
            engine_steps.choose_parse = choose_three;
            engine_steps.build_sarpdag = c.transfer;
            engine_steps.order_sarpdag = c.order;
            engine_steps.emit_translation = emit;
            run_engine("teu", two_sentences);
        });
        EXPECT_EQ(r.exit_code, 0) << r.out;
        size_t n = 0;
        for (size_t at = 0; (at = r.out.find("[emitted g=1 w=5775]", at)) != std::string::npos; ++at)
            ++n;
        EXPECT_EQ(n, static_cast<size_t>(c.emitted)) << r.out;
    }
}

void abort_while_closing()
{
    sentence_abort(__FILE__, __LINE__, 0);
}
uint16_t no_sentences(uint16_t, uint16_t)
{
    return kEndOfInput;
}

TEST(SentenceLoop, AnEndOfRunCleanUpAbandonedByAnAbortIsNoCleanEnd)
{
    TempDir dir;
    current_dir = &dir;
    auto r = run_in_child([] {
        release_hook_register(ReleaseStep::EndSegRelease, abort_while_closing);
        try {
            run_engine("peu", no_sentences);
        } catch (...) {
            std::_Exit(3); // unwound past the exit
        }
    });
    EXPECT_EQ(r.exit_code, 1) << r.out;
}

} // namespace
