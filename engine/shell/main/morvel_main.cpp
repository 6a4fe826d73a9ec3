#include "engine/grammar/transfer/transfer.h"
#include "engine/shell/main/shell.h"
#include "engine/shell/segment/segment.h"

int main(int argc, char** argv)
{
    segment_install();
    transfer_install();
    engine_main(argc, argv);
}
