#include "engine/shell/main/engine.h"

int main(int argc, char** argv)
{
    Segmenter& segmenter = segment_stage();
    EngineStages stages{&segmenter, &stand_in_parser(segmenter), &stand_in_transfer(), &stand_in_generator()};
    engine_main(argc, argv, stages);
}
