#include "engine/base/stageclock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/files.h"

namespace
{

double seconds[int(Stage::Count)] = {};
double inner = 0;  // time of clocks that ended inside the running ones
int times_fd = -1; // the stage-times file, open from before the run until the report
std::string times_path;

double cpu_now()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The CPU clock is a system call: it is read only when someone asked for the figures.
bool wanted()
{
    const char* path = std::getenv("MORVEL_STAGE_TIMES");
    return path && *path;
}

} // namespace

StageClock::StageClock(Stage s) : stage_(s), on_(wanted())
{
    if (!on_)
        return;
    start_ = cpu_now();
    inner_before_ = inner;
}

StageClock::~StageClock()
{
    if (!on_)
        return;
    double spent = cpu_now() - start_;
    double nested = inner - inner_before_;
    seconds[int(stage_)] += spent - nested;
    inner = inner_before_ + spent;
}

double stage_seconds(Stage s)
{
    return seconds[int(s)];
}

std::string stage_times_open(const std::vector<StageTimesGuard>& guarded)
{
    const char* path = std::getenv("MORVEL_STAGE_TIMES");
    if (!path || !*path || times_fd >= 0)
        return {};
    // Opened without emptying it: the file may turn out to be one the run cannot do without.
    bool made = false;
    int fd = ::open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        made = fd >= 0;
        if (fd < 0 && errno == EEXIST) // a link to a file not there yet
            fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    }
    if (fd < 0)
        return std::string("the stage times cannot be written to ") + path + ": " +
               plat::write_error_text(errno);
    // Made now if it was missing, so that a name the run has yet to create leads here too.
    struct stat own {
    };
    if (::fstat(fd, &own) == 0 && S_ISREG(own.st_mode))
        for (const StageTimesGuard& g : guarded) {
            struct stat st {
            };
            if (g.path.empty() || ::stat(g.path.c_str(), &st) != 0 || st.st_dev != own.st_dev ||
                st.st_ino != own.st_ino)
                continue;
            ::close(fd);
            if (made)
                ::unlink(path);
            return std::string("the stage-times file ") + path + " is " + g.what +
                   (g.path != path ? " " + g.path : "") +
                   ": writing the times there would destroy it; name another file in MORVEL_STAGE_TIMES";
        }
    times_fd = fd;
    times_path = path;
    return {};
}

std::string stage_clock_report()
{
    const char* path = std::getenv("MORVEL_STAGE_TIMES");
    if (!path || !*path)
        return {};
    if (times_fd < 0)
        if (std::string why = stage_times_open({}); !why.empty())
            return why;
    char text[256];
    int n =
        std::snprintf(text, sizeof text, "segmentation %.6f\nparsing %.6f\ntransfer %.6f\ngeneration %.6f\n",
                      seconds[int(Stage::Segmentation)], seconds[int(Stage::Parsing)],
                      seconds[int(Stage::Transfer)], seconds[int(Stage::Generation)]);
    int fd = times_fd;
    times_fd = -1;
    int err = 0;
    struct stat st {
    };
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0)
        err = errno;
    for (int done = 0; !err && done < n;) {
        ssize_t w = ::write(fd, text + done, size_t(n - done));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            err = w < 0 ? errno : EIO;
            break;
        }
        done += int(w);
    }
    if (::close(fd) != 0 && !err && errno != EINTR)
        err = errno;
    if (err)
        return "the stage times could not be written to " + times_path + ": " + plat::write_error_text(err);
    return {};
}
