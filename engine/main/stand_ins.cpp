// Stand-ins for the stages: the sentence loop runs with any stage left out (its tests give it only
// the stages they check), and a stand-in does nothing in that stage's place and says so.
#include <set>
#include <string>

#include "engine/base/messages.h"
#include "engine/main/stages.h"

// Traces the notice at level 1 the first time each stage name arrives; the set lives as long as
// the process, so later calls with the same name are silent.
void stand_in_notice(const char* stage)
{
    static std::set<std::string> shown; // once per stage and run
    if (shown.insert(stage).second)
        trace_values(1, -1, "sss", reinterpret_cast<intptr_t>("STAND-IN: "),
                     reinterpret_cast<intptr_t>(stage),
                     reinterpret_cast<intptr_t>(" ran in its stage's place; it does nothing"));
}

namespace
{

class StandInParser final : public Parser
{
  public:
    explicit StandInParser(Segmenter& segmenter) : segmenter_(segmenter) {}
    const char* name() const override { return "parser stand-in"; }
    void init_label_ids(Dictionary&) override {}
    void string_patterns_clear() override {}
    uint32_t pred_symbol(int) override { return 0; }
    void topdown_reset() override {}
    void rules_down_load() override {}
    void string_patterns_free() override {}

    // In mode S it reports one sentence and then end of input; in generation each call gives 1;
    // otherwise the segmenter reads the next sentence, so the input is still consumed and its end
    // still reported.
    uint16_t parse_sentence(uint16_t, uint16_t) override
    {
        stand_in_notice(name());
        if (run_settings().run_mode == 'S') { // the stored structure is the one sentence
            if (sarp_done_)
                return kEndOfInput;
            sarp_done_ = true;
            return 1;
        }
        if (run_settings().generation_mode)
            return 1;
        return segmenter_.read_sentence();
    }
    // 0, which the Parser interface defines as no parse.
    int choose_parse() override { return 0; }
    void guide_word_uses(int) override {}
    int complete_parse_count() override { return 0; }
    void complete_parse_count_reset() override {}
    int word_readings() override { return 0; }

  private:
    Segmenter& segmenter_;
    bool sarp_done_ = false;
};

class StandInTransfer final : public Transfer
{
  public:
    const char* name() const override { return "transfer stand-in"; }
    void start(Dictionary&) override {}
    void choice_memo_create() override {}
    // Reports the stored structure as loaded (1) without loading anything.
    uint16_t load_stored_dag() override
    {
        stand_in_notice(name());
        return 1;
    }
    // 0 is the status the Transfer interface gives for a failed transfer.
    uint16_t build_sarpdag(int) override
    {
        stand_in_notice(name());
        return 0;
    }
    bool copy_sarpdag(int) override { return true; }
    // -1, the Transfer interface's status for a cycle, with no elements counted.
    int order_sarpdag() override { return -1; }
    void free_sarpdag_elements() override {}
};

class StandInGenerator final : public Generator
{
  public:
    const char* name() const override { return "generator stand-in"; }
    void start(Dictionary&) override {}
    void emit_translation() override { stand_in_notice(name()); }
};

} // namespace

// A function-local static, built on the first call with that call's segmenter; the argument of any
// later call is ignored.
Parser& stand_in_parser(Segmenter& segmenter)
{
    static StandInParser parser(segmenter);
    return parser;
}

Transfer& stand_in_transfer()
{
    static StandInTransfer transfer;
    return transfer;
}

Generator& stand_in_generator()
{
    static StandInGenerator generator;
    return generator;
}
