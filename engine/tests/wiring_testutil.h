// Tests change one entry of the engine's wiring at a time and put the engine's own back after.
#pragma once
#include <gtest/gtest.h>

#include <functional>

#include "engine/base/wiring.h"
#include "engine/main/engine.h"

// The installed wiring with change applied.
inline void rewire(const std::function<void(EngineWiring&)>& change)
{
    EngineWiring w = wiring();
    change(w);
    EXPECT_EQ(wiring_install(w), "");
}

// The engine's own wiring again.
inline void rewire_standard()
{
    EXPECT_EQ(wiring_install(engine_wiring()), "");
}
