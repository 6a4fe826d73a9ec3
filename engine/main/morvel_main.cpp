/*
 * The program's entry point wires the stages together: a segmenter, a chart parser bound to that
 * segmenter, a local transfer adapter and the generator. It hands them, with the argument list, to
 * engine_main. TransferStage forwards each call to the transfer functions with the run's
 * TransferState, which attach must set before any other call.
 */
#include "engine/chart/chart.h"
#include "engine/transfer/transfer.h"
#include "engine/transfer/wordchoice.h"
#include "engine/main/chart_stage.h"
#include "engine/main/engine.h"
#include "engine/main/generator_stage.h"
#include "engine/main/selection.h"
#include "engine/memory/memprims.h"
#include "engine/rules/rules_state.h"
#include "engine/store/kfs.h"
#include "platform/stdout_at_exit.h"

namespace
{

class TransferStage final : public Transfer
{
  public:
    const char* name() const override { return "transfer"; }
    void attach(EngineRun& run) override { ts_ = &run.transfer(); }
    void start(Dictionary& dict) override
    {
        ts_->dict = &dict;
        // The rules state reached through the transfer state also needs the dictionary.
        ts_->rules->dict = &dict;
    }
    void choice_memo_create() override { ::choice_memo_create(*ts_); }
    uint16_t load_stored_dag() override { return sarpdag_load_stored(*ts_); }
    uint16_t build_sarpdag(int edge) override { return ::build_sarpdag(*ts_, edge); }
    // The edge number is not used; the copy works on the transfer state alone.
    bool copy_sarpdag(int) override { return sarpdag_copy(*ts_); }
    int order_sarpdag() override { return sarpdag_order(*ts_); }
    void free_sarpdag_elements() override { sarpdag_elements_release(*ts_); }

  private:
    TransferState* ts_ = nullptr; // the run's, from attach
};

} // namespace

int main(int argc, char** argv)
{
    kvtools::CheckOutputAtExit("morvel"); // parse results and help are output too
    heap_prefer_huge_pages();
    fs_signal_on_changes(); // this program owns its signals: sentence ends need no system call
    Segmenter& segmenter = segment_stage();
    TransferStage transfer;
    EngineStages stages{&segmenter, &chart_parser(segmenter), &transfer, &generator_stage()};
    engine_main(argc, argv, stages, engine_wiring());
}
