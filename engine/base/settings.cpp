// The run settings and their binding to the run under way.
#include "engine/base/bound_state.h"
#include "engine/base/settings.h"

namespace
{
BoundState<RunSettings> bound;
} // namespace

RunSettings& run_settings()
{
    return bound.get();
}

void run_settings_bind(RunSettings* settings)
{
    bound.bind(settings);
}
