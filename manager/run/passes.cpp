#include "manager/run/passes.h"

#include <fstream>

namespace vyr
{

namespace
{
RunPasses& Passes()
{
    static RunPasses passes;
    return passes;
}
} // namespace

void SetRunPasses(RunPasses passes)
{
    Passes() = std::move(passes);
}

const RunPasses& GetRunPasses()
{
    return Passes();
}

bool ConvertEngineCoding(const std::string& in, const std::string& out, const std::string& letters, bool toEngine)
{
    if (const auto& pass = Passes().engineCoding)
        return pass(in, out, letters, toEngine);
    std::ifstream src(in, std::ios::binary);
    if (!src)
        return false;
    std::ofstream dst(out, std::ios::binary | std::ios::trunc);
    if (src.peek() != std::ifstream::traits_type::eof())
        dst << src.rdbuf();
    return static_cast<bool>(dst);
}

} // namespace vyr
