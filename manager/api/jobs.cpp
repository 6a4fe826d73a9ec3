#include "manager/api/jobs.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <algorithm>
#include <cerrno>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "manager/core/regkey.h"

namespace vyr
{

using namespace plat;

namespace
{

// The start time of a process (clock ticks after boot), "" when it is gone.
std::string StartTime(long pid)
{
    // Plain reads: a file stream would set up its locale, pages a short-lived process need not touch.
    int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string line;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        line.append(buf, static_cast<std::size_t>(n > 0 ? n : 0));
    ::close(fd);
    line.resize(std::min(line.size(), line.find('\n')));
    size_t close = line.rfind(')');
    if (close == std::string::npos)
        return {};
    // Fields after the name: state is field 3, starttime field 22.
    size_t pos = close + 2;
    for (int field = 3; field < 22 && pos != std::string::npos; ++field)
        pos = line.find(' ', pos) + 1;
    if (pos == 0 || pos >= line.size())
        return {};
    return line.substr(pos, line.find(' ', pos) - pos);
}

bool Alive(const std::string& entry)
{
    // "pid.starttime.sequence"
    size_t dot = entry.find('.');
    size_t dot2 = entry.find('.', dot + 1);
    if (dot == std::string::npos || dot2 == std::string::npos)
        return false;
    long pid = std::atol(entry.substr(0, dot).c_str());
    return pid > 0 && StartTime(pid) == entry.substr(dot + 1, dot2 - dot - 1);
}

// Holds the lock file for the span of one update.
class JobLock
{
  public:
    JobLock()
    {
        std::string dir = registry_dir();
        if (dir.empty())
            return; // no store either: the update fails there
        std::string path = dir + "/vyr-jobs.lock";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ >= 0)
            ::flock(fd_, LOCK_EX);
    }
    ~JobLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

  private:
    int fd_ = -1;
};

// Drops dead entries, applies the change and writes the count; the count, or -1 on failure.
long Update(const std::string& add, const std::string& remove)
{
    // Only the counter's own key is volatile; the vendor key above it stays.
    RegKey vendor, key;
    if (!vendor.Create(HKEY_LOCAL_MACHINE, "Software\\Kerrova") ||
        !key.Create(vendor.Get(), "Vyr", KEY_ALL_ACCESS, REG_OPTION_VOLATILE))
        return -1;
    RegKey jobs;
    if (!jobs.Create(key.Get(), "Jobs", KEY_ALL_ACCESS, REG_OPTION_VOLATILE))
        return -1;
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD len = sizeof name;
        if (RegEnumValue(jobs.Get(), i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, len);
    }
    uint32_t count = 0;
    for (const std::string& n : names) {
        if (n == remove || !Alive(n)) {
            RegDeleteValue(jobs.Get(), n.c_str());
            continue;
        }
        ++count;
    }
    if (!add.empty()) {
        uint32_t one = 1;
        if (RegSetValueEx(jobs.Get(), add.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4) !=
            ERROR_SUCCESS)
            return -1;
        ++count;
    }
    uint8_t bytes[4] = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                        static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)};
    if (!key.SetBinary(nullptr, bytes, sizeof bytes))
        return -1;
    return count;
}

} // namespace

int RunningJob::Raise(uint32_t limit)
{
    static std::atomic<unsigned> sequence{0};
    std::string name =
        std::to_string(::getpid()) + "." + StartTime(::getpid()) + "." + std::to_string(++sequence);
    JobLock lock;
    long count = Update(name, "");
    // A machine store this user cannot write keeps no count: the run goes uncounted.
    if (count < 0 &&
        (!registry_write_problem(HKEY_LOCAL_MACHINE).empty() || registry_read_only(HKEY_LOCAL_MACHINE)))
        return 0;
    if (count < 0)
        return -20;
    if (static_cast<uint32_t>(count) > limit) {
        Update("", name);
        return -20;
    }
    name_ = name;
    return 0;
}

void RunningJob::Lower()
{
    if (name_.empty())
        return;
    JobLock lock;
    Update("", name_);
    name_.clear();
}

uint32_t RunningJobCount()
{
    JobLock lock;
    long count = Update("", "");
    return count < 0 ? 0 : static_cast<uint32_t>(count);
}

} // namespace vyr
