// The caller's progress check, asked while a run or a conversion works: false cancels.
#pragma once
#include <functional>

namespace vyr
{

using ProgressFn = std::function<bool()>;

} // namespace vyr
