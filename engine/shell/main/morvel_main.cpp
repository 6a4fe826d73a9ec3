#include "engine/grammar/transfer/transfer.h"
#include "engine/shell/main/engine.h"

int main(int argc, char** argv)
{
    segment_install();
    transfer_install();
    engine_steps.build_sarpdag = build_sarpdag;
    engine_steps.choice_memo_create = choice_memo_create;
    engine_main(argc, argv);
}
