#include "engine/main/generator_stage.h"

#include "engine/generate/generate.h"
#include "engine/rules/rules_state.h"

namespace
{

class GeneratorStage final : public Generator
{
  public:
    const char* name() const override { return "generator"; }
    void start(Dictionary& dict) override
    {
        generation_state().dict = &dict;
        rules_state().dict = &dict;
    }
    void emit_translation() override
    {
        generation_seed();
        ::emit_translation();
    }
};

} // namespace

Generator& generator_stage()
{
    static GeneratorStage generator;
    return generator;
}
