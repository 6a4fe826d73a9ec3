// The machine-wide count of running translations: the default value of HKLM "Software\Kerrova\Vyr"
// (4 bytes, volatile key), kept equal to the number of live entries below "Jobs" there, one per
// running translation, named after its process. Entries of processes that are gone are dropped
// whenever the count is taken, so a crashed run does not hold the count up. Every change is made
// under one lock file beside the registry store, so processes never interleave their updates.
#pragma once
#include <cstdint>
#include <string>

namespace vyr
{

class RunningJob
{
  public:
    RunningJob() = default;
    ~RunningJob() { Lower(); }
    RunningJob(const RunningJob&) = delete;
    RunningJob& operator=(const RunningJob&) = delete;

    // 0 when counted and within `limit`; -20 when the key cannot be written or the count exceeds
    // the limit (this job is not counted then).
    int Raise(uint32_t limit);
    void Lower();

  private:
    std::string name_;
};

// The count as it stands now (live entries only).
uint32_t RunningJobCount();

} // namespace vyr
