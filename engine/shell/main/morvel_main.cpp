#include "engine/grammar/chart/driver.h"
#include "engine/shell/main/shell.h"
#include "engine/shell/segment/segment.h"

int main(int argc, char** argv)
{
    segment_install();
    chart_install();
    engine_main(argc, argv);
}
