// The private folder of one call: made below the temporary folder, removed with everything in it.
#pragma once
#include <string>

#include "platform/files.h"

namespace vyr
{

class WorkFolder
{
  public:
    explicit WorkFolder(const std::string& tempFolder);
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    bool ok() const { return held_.ok(); }
    const std::string& path() const { return held_.path(); }

  private:
    static const std::string& SweptOnce(const std::string& tempFolder);
    plat::HeldFolder held_;
};

} // namespace vyr
