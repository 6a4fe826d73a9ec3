#include "engine/grammar/transfer/transfer.h"
#include "engine/shell/main/chart_stage.h"
#include "engine/shell/main/engine.h"

namespace
{

// Transfer and the choice memo are built; the compact copy and ordering of the target structure
// still come from the stand-in.
class TransferStage final : public Transfer
{
  public:
    explicit TransferStage(Transfer& rest) : rest_(rest) {}
    const char* name() const override { return "transfer"; }
    void choice_memo_create() override { ::choice_memo_create(); }
    uint16_t load_stored_dag() override { return rest_.load_stored_dag(); }
    uint16_t build_sarpdag(int edge) override { return ::build_sarpdag(edge); }
    void copy_sarpdag(int edge) override { rest_.copy_sarpdag(edge); }
    int order_sarpdag() override { return rest_.order_sarpdag(); }
    void free_sarpdag_elements() override { rest_.free_sarpdag_elements(); }

  private:
    Transfer& rest_;
};

} // namespace

int main(int argc, char** argv)
{
    transfer_install();
    Segmenter& segmenter = segment_stage();
    TransferStage transfer(stand_in_transfer());
    EngineStages stages{&segmenter, &chart_stage(segmenter), &transfer, &stand_in_generator()};
    engine_main(argc, argv, stages);
}
