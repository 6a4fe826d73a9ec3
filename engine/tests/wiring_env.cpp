// Every engine test starts with the engine's own wiring, as a run does.
#include "engine/base/wiring.h"
#include "engine/main/engine.h"

namespace
{
[[maybe_unused]] const bool wired = wiring_install(engine_wiring()).empty();
} // namespace
