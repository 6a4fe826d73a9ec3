#include "engine/shell/main/engine.h"

int main(int argc, char** argv)
{
    segment_install();
    engine_main(argc, argv);
}
