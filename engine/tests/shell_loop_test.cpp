// The sentence loop in a child process: an abandoned sentence releases its arena and the loop goes
// on with the next one; mode T's paths through transfer and generation; the stages main requires
// and the stand-ins that say they ran.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "engine/base/failure.h"
#include "engine/base/release_hooks.h"
#include "engine/base/settings.h"
#include "engine/main/chart_stage.h"
#include "engine/main/engine.h"
#include "engine/dag/dagstore.h"
#include "engine/memory/memprims.h"
#include "engine/tests/shell_testutil.h"
#include "platform/console.h"

using shelltest::run_in_child;

namespace
{

int calls = 0;

uint16_t open_ok(Dictionary&, const char*, const char*, uint16_t)
{
    return 1;
}

// Four sentences; the second fills the run's arena and then fails; the third must find it empty.
uint16_t aborting_source(uint16_t, uint16_t)
{
    ++calls;
    ArenaState& arena = run_chart()->dag->arena;
    if (calls == 3 && arena_stats(arena).current_heap != -1)
        std::_Exit(5);
    if (calls == 5)
        return kEndOfInput;
    heap_alloc(arena, 0, 1000);
    if (calls == 2)
        sentence_abort(__FILE__, __LINE__, 0);
    return 1;
}

// A folder for one child's files, removed when the test ends.
struct TempDir : kvtest::TempDir {
    TempDir() : kvtest::TempDir("shell_loop") {}
};
TempDir* current_dir = nullptr;

using SourceFn = uint16_t (*)(uint16_t units, uint16_t tens);

// A segmenter over a fixed number of sentences that reads no input.
class CountingSegmenter final : public Segmenter
{
  public:
    int sentences = 0;
    const char* name() const override { return "test segmenter"; }
    void korean_init() override {}
    void vocab_open() override {}
    uint16_t start(uint16_t, InputStream*, uint16_t, Dictionary&) override { return 1; }
    uint16_t read_sentence() override { return sentences-- > 0 ? 1 : kEndOfInput; }
    void close_handle_streams() override {}
};

// A parser whose sentences come from `source` and whose chosen edge is `edge`.
class ScriptedParser final : public Parser
{
  public:
    SourceFn source = nullptr;
    int edge = 0;
    const char* name() const override { return "test parser"; }
    void init_label_ids(Dictionary&) override {}
    void string_patterns_clear() override {}
    uint32_t pred_symbol(int) override { return 0; }
    void topdown_reset() override {}
    void rules_down_load() override {}
    void string_patterns_free() override {}
    uint16_t parse_sentence(uint16_t units, uint16_t tens) override { return source(units, tens); }
    int choose_parse() override { return edge; }
    void guide_word_uses(int) override {}
    int complete_parse_count() override { return 0; }
    void complete_parse_count_reset() override {}
    int word_readings() override { return 0; }
};

class ScriptedTransfer final : public Transfer
{
  public:
    uint16_t (*build)(int) = nullptr;
    int (*order)() = nullptr;
    const char* name() const override { return "test transfer"; }
    void start(Dictionary&) override {}
    void choice_memo_create() override {}
    uint16_t load_stored_dag() override { return 1; }
    uint16_t build_sarpdag(int edge) override { return build(edge); }
    bool copy_sarpdag(int) override { return true; }
    int order_sarpdag() override { return order(); }
    void free_sarpdag_elements() override {}
};

CountingSegmenter test_segmenter;

// The engine's own wiring over a dictionary that opens without a file.
EngineWiring test_wiring()
{
    EngineWiring w = engine_wiring();
    w.dict_open = open_ok;
    return w;
}

// Stages left null are the stand-ins.
void run_engine(const char* mode, EngineStages stages, const char* debug = "200",
                const EngineWiring& wiring = test_wiring())
{
    const char* tmpl = current_dir->path().c_str();
    if (chdir(tmpl) != 0)
        std::_Exit(4);
    if (!stages.segmenter)
        stages.segmenter = &test_segmenter;
    if (!stages.parser)
        stages.parser = &stand_in_parser(*stages.segmenter);
    if (!stages.transfer)
        stages.transfer = &stand_in_transfer();
    if (!stages.generator)
        stages.generator = &stand_in_generator();
    std::string out = std::string(tmpl) + "/t.out";
    std::string in = std::string(tmpl) + "/in";
    if (FILE* f = std::fopen(in.c_str(), "w"))
        std::fclose(f);
    const char* argv[] = {"morvel", "dict", mode, in.c_str(), debug, "1", "0", "A", out.c_str(), nullptr};
    engine_main(9, const_cast<char**>(argv), stages, wiring);
}

void run_engine(const char* mode, SourceFn source)
{
    static ScriptedParser parser;
    parser.source = source;
    run_engine(mode, EngineStages{nullptr, &parser, nullptr, nullptr});
}

TEST(SentenceLoop, AnAbandonedSentenceIsSkippedAndItsArenaReleased)
{
    calls = 0;
    TempDir dir;
    current_dir = &dir;
    auto r = run_in_child([] { run_engine("peu", aborting_source); });
    EXPECT_EQ(r.exit_code, 0) << r.out;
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
class PrintingGenerator final : public Generator
{
  public:
    const char* name() const override { return "test generator"; }
    void start(Dictionary&) override {}
    void emit_translation() override
    {
        std::printf("[emitted g=%u w=%04X]", run_settings().generation_mode, run_settings().word_dictyp);
    }
};

int sentences = 0;
uint16_t two_sentences(uint16_t, uint16_t)
{
    if (run_settings().generation_mode)
        return 1;
    if (run_settings().word_dictyp != ('e' | ('W' << 8)))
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
            ScriptedParser parser;
            parser.source = two_sentences;
            parser.edge = 3;
            ScriptedTransfer transfer;
            transfer.build = c.transfer;
            transfer.order = c.order;
            PrintingGenerator generator;
            run_engine("teu", EngineStages{nullptr, &parser, &transfer, &generator});
        });
        EXPECT_EQ(r.exit_code, 0) << r.out;
        size_t n = 0;
        for (size_t at = 0; (at = r.out.find("[emitted g=1 w=5775]", at)) != std::string::npos; ++at)
            ++n;
        EXPECT_EQ(n, static_cast<size_t>(c.emitted)) << r.out;
    }
}

// Sentences with texts, for the stand-in of a sentence given up.
class TextSegmenter final : public Segmenter
{
  public:
    const char* name() const override { return "text segmenter"; }
    void korean_init() override {}
    void vocab_open() override {}
    uint16_t start(uint16_t, InputStream*, uint16_t, Dictionary&) override { return 1; }
    uint16_t read_sentence() override { return 1; }
    void close_handle_streams() override {}
    std::string sentence_source() override { return "source-" + std::to_string(sentences); }
};

// Sentence 2 is given up while it is parsed, sentence 3 in transfer; the parser counts what it
// reads as the chart's driver does. An abort before a sentence is read has nothing to stand in.
uint16_t aborts_in_parse(uint16_t, uint16_t)
{
    if (run_settings().generation_mode)
        return 1;
    if (sentences == 4)
        return kEndOfInput;
    if (++sentences == 4)
        sentence_abort(__FILE__, __LINE__, 0);
    ++run_settings().sentence_counter;
    if (sentences == 2)
        sentence_abort(__FILE__, __LINE__, 0);
    return 1;
}
uint16_t aborts_for_sentence_3(int)
{
    if (sentences == 3)
        sentence_abort(__FILE__, __LINE__, 0);
    return 1;
}

TEST(SentenceLoop, ASentenceGivenUpInTranslateModeIsWrittenAsItStands)
{
    sentences = 0;
    TempDir dir;
    current_dir = &dir;
    auto r = run_in_child([] {
        TextSegmenter segmenter;
        ScriptedParser parser;
        parser.source = aborts_in_parse;
        parser.edge = 3;
        ScriptedTransfer transfer;
        transfer.build = aborts_for_sentence_3;
        transfer.order = two_elements;
        PrintingGenerator generator;
        run_engine("teu", EngineStages{&segmenter, &parser, &transfer, &generator}, "0");
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const size_t first = r.out.find("[emitted g=1 w=5775]");
    const size_t second = r.out.find("source-2");
    const size_t third = r.out.find("source-3");
    EXPECT_NE(first, std::string::npos) << r.out;
    EXPECT_TRUE(second != std::string::npos && second > first) << r.out;
    EXPECT_TRUE(third != std::string::npos && third > second) << r.out;
    EXPECT_EQ(r.out.find("source-1"), std::string::npos) << r.out; // translated, not stood in for
    EXPECT_EQ(r.out.find("source-4"), std::string::npos) << r.out; // never read
    EXPECT_EQ(r.out.find("source-3", third + 1), std::string::npos) << r.out;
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

// A stand-in says in the trace of debug levels 1 to 7 that it ran in a stage's place; at level 0
// the output is what it always was.
TEST(SentenceLoop, AStandInSaysThatItRanInItsStagesPlace)
{
    struct Case {
        const char* mode;
        const char* debug;
        const char* notice;
        bool shown;
    };
    const Case cases[] = {
        {"peu", "1", "STAND-IN: parser stand-in ran in its stage's place", true},
        {"peu", "0", "STAND-IN:", false},
        {"seu", "1", "STAND-IN: transfer stand-in ran in its stage's place", true},
        {"seu", "1", "STAND-IN: generator stand-in ran in its stage's place", true},
        {"teu", "1", "STAND-IN: transfer stand-in", false}, // no parse: transfer never runs
    };
    for (const Case& c : cases) {
        TempDir dir;
        current_dir = &dir;
        auto r = run_in_child([&] {
            test_segmenter.sentences = 3;
            run_engine(c.mode, EngineStages{}, c.debug);
        });
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(r.out.find(c.notice) != std::string::npos, c.shown) << c.mode << " " << c.debug << "\n"
                                                                      << r.out;
    }
}

TEST(SentenceLoop, AStandInSaysSoOncePerRun)
{
    auto r = run_in_child([] {
        run_settings().debug_level = 1;
        stand_in_notice("parser stand-in");
        plat::console_write("[1]");
        stand_in_notice("parser stand-in");
        plat::console_write("[2]");
        stand_in_notice("generator stand-in");
        plat::console_flush();
        std::_Exit(0);
    });
    size_t one = r.out.find("[1]"), two = r.out.find("[2]");
    ASSERT_NE(two, std::string::npos) << r.out;
    EXPECT_NE(r.out.substr(0, one).find("STAND-IN: parser stand-in"), std::string::npos) << r.out;
    EXPECT_EQ(two, one + 3) << r.out; // the second notice of the same stage writes nothing
    EXPECT_NE(r.out.find("STAND-IN: generator stand-in", two), std::string::npos) << r.out;
}

TEST(SentenceLoop, MainRefusesToStartWithAStageMissing)
{
    TempDir dir;
    current_dir = &dir;
    auto r = run_in_child([] {
        ScriptedParser parser;
        parser.source = no_sentences;
        EngineStages stages{&test_segmenter, &parser, &stand_in_transfer(), nullptr};
        const char* argv[] = {"morvel", "dict", "peu", "in", "200", nullptr};
        engine_main(5, const_cast<char**>(argv), stages, test_wiring());
    });
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(r.out.find("EXITING"), std::string::npos) << r.out; // stopped before anything ran
}

// Each required entry of the wiring, left empty, stops the start before anything runs, and the
// message names it.
TEST(SentenceLoop, MainRefusesToStartWithAWiringEntryMissing)
{
    using Entry = void (*)(EngineWiring&);
    const std::pair<const char*, Entry> entries[] = {
        {"chart_release", [](EngineWiring& w) { w.chart_release = nullptr; }},
        {"arena_release", [](EngineWiring& w) { w.arena_release = nullptr; }},
        {"symbol_name", [](EngineWiring& w) { w.symbol_name = nullptr; }},
        {"seg_fatal", [](EngineWiring& w) { w.seg_fatal = nullptr; }},
        {"map_lower", [](EngineWiring& w) { w.map_lower = nullptr; }},
        {"parse_tree", [](EngineWiring& w) { w.parse_tree = nullptr; }},
        {"choice_menu", [](EngineWiring& w) { w.choice_menu = nullptr; }},
        {"fragment_parse", [](EngineWiring& w) { w.fragment_parse = nullptr; }},
        {"dict_open", [](EngineWiring& w) { w.dict_open = nullptr; }},
    };
    for (const auto& [name, clear] : entries) {
        EngineWiring w = test_wiring();
        clear(w);
        EXPECT_EQ(wiring_missing(w), name);
        TempDir dir;
        current_dir = &dir;
        auto r = run_in_child([w] {
            dup2(1, 2); // the refusal is written on standard error
            run_engine("peu", {}, "200", w);
        });
        EXPECT_EQ(r.exit_code, 1) << name;
        EXPECT_NE(r.out.find(std::string("the engine's wiring lacks ") + name), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("EXITING"), std::string::npos) << r.out;
    }
    // The observers may stay empty; a table with every entry empty names them all, in order.
    EXPECT_EQ(wiring_missing(EngineWiring{}), "chart_release arena_release symbol_name seg_fatal map_lower "
                                              "parse_tree choice_menu fragment_parse dict_open");
}

} // namespace
