// A fuzz target that reaches the registry keeps it in its own temporary folder, never the user's.
#pragma once
#include <stdlib.h>

#include "fuzz/fuzz_dir.h"
#include "platform/registry.h"

inline void fuzz_private_registry()
{
    ::setenv("KERROVA_REGISTRY_DIR", (fuzz_dir() + "/registry").c_str(), 1);
    plat::registry_reset();
}
