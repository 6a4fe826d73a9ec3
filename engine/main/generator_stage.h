// The generator's place in the sentence loop.
#pragma once

#include "engine/main/stages.h"

// Seeds the target elements with their readings and writes the target sentence.
Generator& generator_stage();
