// An installed system for the tests that run what a user runs.
#pragma once
#include <string>

#include "base/testsupport/testsupport.h"

namespace kvtest
{

// The build in `build` installed under `prefix` (`cmake --install`) and its Urdu-English system
// registered as a user registers it, both run with `options`: true, or false with what they said in
// `log`.
inline bool install_system(const std::string& cmake, const std::string& build, const std::string& prefix,
                           const RunOptions& options, std::string& log)
{
    RunResult r = run_program({cmake, "--install", build, "--prefix", prefix}, options);
    log = r.out;
    if (r.exit_code != 0)
        return false;
    RunOptions inside = options;
    inside.dir = prefix;
    r = run_program({prefix + "/vyrctl", "register", "UrEn/UR-EN.din", "--locale", "EN"}, inside);
    log += r.out;
    return r.exit_code == 0;
}

} // namespace kvtest
