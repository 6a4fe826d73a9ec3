#include "engine/grammar/transfer/transfer.h"
#include "engine/shell/main/chart_stage.h"
#include "engine/shell/main/engine.h"

namespace
{

// Mode S keeps the stand-in's load until generation exists to use the stored structure
// (sarpdag_load_stored is ready for it).
class TransferStage final : public Transfer
{
  public:
    explicit TransferStage(Transfer& rest) : rest_(rest) {}
    const char* name() const override { return "transfer"; }
    void choice_memo_create() override { ::choice_memo_create(); }
    uint16_t load_stored_dag() override { return rest_.load_stored_dag(); }
    uint16_t build_sarpdag(int edge) override { return ::build_sarpdag(edge); }
    void copy_sarpdag(int) override { sarpdag_copy(); }
    int order_sarpdag() override { return sarpdag_order(); }
    void free_sarpdag_elements() override { sarpdag_elements_release(); }

  private:
    Transfer& rest_;
};

} // namespace

int main(int argc, char** argv)
{
    chart_install();
    transfer_install();
    Segmenter& segmenter = segment_stage();
    TransferStage transfer(stand_in_transfer());
    EngineStages stages{&segmenter, &chart_parser(segmenter), &transfer, &stand_in_generator()};
    engine_main(argc, argv, stages);
}
