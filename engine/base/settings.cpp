// The run settings and their binding to the run under way.
#include "engine/base/settings.h"

namespace
{
RunSettings own_settings;
RunSettings* bound = &own_settings;
} // namespace

RunSettings& run_settings()
{
    return *bound;
}

void run_settings_bind(RunSettings* settings)
{
    bound = settings ? settings : &own_settings;
}
