/*
 * Adapts the run's generation to the loop's Generator interface. Attach must come first: it stores
 * the run's segment and rules states and links the generation state to the run's transfer and
 * chart. Start then gives the dictionary to both generation and rules, and each translation is
 * seeded before it is written.
 */
#include "engine/main/generator_stage.h"

#include "engine/generate/generate.h"
#include "engine/main/engine.h"
#include "engine/rules/rules_state.h"

namespace
{

class GeneratorStage final : public Generator
{
  public:
    const char* name() const override { return "generator"; }
    void attach(EngineRun& run) override
    {
        gs_ = &run.generation();
        ss_ = &run.segment();
        gs_->transfer = &run.transfer();
        gs_->chart = &run.chart();
        rs_ = &run.rules();
    }
    void start(Dictionary& dict) override
    {
        gs_->dict = &dict;
        rs_->dict = &dict;
    }
    void emit_translation() override
    {
        generation_seed(*gs_);
        ::emit_translation(*gs_, *ss_);
    }

  private:
    GenerationState* gs_ = nullptr; // the run's, from attach
    SegmentState* ss_ = nullptr;
    RulesState* rs_ = nullptr;
};

} // namespace

Generator& generator_stage()
{
    // One instance serves every call.
    static GeneratorStage generator;
    return generator;
}
