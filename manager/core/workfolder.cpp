#include "manager/core/workfolder.h"

#include <mutex>

namespace vyr
{

WorkFolder::WorkFolder(const std::string& tempFolder) : held_(SweptOnce(tempFolder), "vyr-") {}

const std::string& WorkFolder::SweptOnce(const std::string& tempFolder)
{
    // Folders of runs that were killed go at the first run of a process.
    static std::once_flag swept;
    std::call_once(swept, [&] { plat::sweep_left_folders(tempFolder, "vyr-"); });
    return tempFolder;
}

} // namespace vyr
