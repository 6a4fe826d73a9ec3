// A private session bus per test (never the machine's own): dbus-daemon started on a fresh folder
// whose services folder receives the server's activation file, with a program folder holding a
// copy of the server and the stand-in engine library.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <sdbus-c++/sdbus-c++.h>

#include "platform/process.h"
#include "platform/registry.h"
#include "server/com/registration.h"

namespace telvane::com
{

class PrivateBus : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/telvane-bus-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        program_ = root_ + "/program";
        std::filesystem::create_directories(program_ + "/UrEn");
        std::ofstream(program_ + "/UrEn/UR-EN.din") << "[FS]\nName=vada\n";
        std::filesystem::copy_file(TELVANE_PATH, program_ + "/Telvane");
        std::filesystem::create_symlink(STANDIN_VYR_PATH, program_ + "/libVyr.so");
        log_ = root_ + "/vyr.log";
        // The daemon hands its environment to the servers it starts.
        Set("XDG_DATA_HOME", root_ + "/xdg");
        Set("KERROVA_REGISTRY_DIR", root_ + "/registry");
        Set("TELVANE_DATA_DIR", root_ + "/data");
        Set("STANDIN_VYR_LOG", log_);
        plat::registry_reset();
        // The daemon prints its address once it listens: read it from a pipe, as long as that
        // takes. Our end stays open until the daemon goes, so a later write cannot kill it.
        int address[2];
        ASSERT_EQ(::pipe2(address, O_CLOEXEC), 0);
        addressFd_ = address[0];
        plat::ProcessOptions options;
        options.stdout_fd = address[1];
        options.stderr_path = root_ + "/daemon.log";
        int started = daemon_.start({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, options);
        ::close(address[1]);
        ASSERT_EQ(started, 0);
        char c;
        ssize_t n;
        while ((n = ::read(addressFd_, &c, 1)) == 1 && c != '\n')
            address_ += c;
        ASSERT_TRUE(n == 1 && !address_.empty()) << "dbus-daemon gave no address";
        Set("DBUS_SESSION_BUS_ADDRESS", address_);
    }

    void TearDown() override
    {
        // A server a failed test left running is ended by its process id.
        pid_t server = ServerPid();
        if (server > 0)
            ::kill(server, SIGKILL);
        daemon_.kill();
        daemon_.wait(plat::kWaitInfinite);
        if (addressFd_ >= 0)
            ::close(addressFd_);
        plat::unset_env("DBUS_SESSION_BUS_ADDRESS");
        plat::registry_reset();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    void Set(const char* name, const std::string& value)
    {
        plat::set_env(name, value);
        ::setenv(name, value.c_str(), 1);
    }

    int RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr)
    {
        plat::Process p;
        plat::ProcessOptions options;
        options.stdout_path = root_ + "/program.out";
        options.stderr_path = root_ + "/program.err";
        if (p.start(argv, options) != 0)
            return -1;
        if (p.wait(plat::kWaitInfinite) != 0)
            return -2;
        if (out) {
            std::ifstream in(root_ + "/program.out");
            out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return p.exit_code();
    }

    // The process that owns the engine's bus name now, or 0.
    pid_t ServerPid()
    {
        if (address_.empty())
            return 0;
        try {
            auto c = sdbus::createSessionBusConnection();
            auto dbus = sdbus::createProxy(*c, "org.freedesktop.DBus", "/org/freedesktop/DBus");
            uint32_t pid = 0;
            dbus->callMethod("GetConnectionUnixProcessID")
                .onInterface("org.freedesktop.DBus")
                .withArguments(std::string(kBusName))
                .storeResultsTo(pid);
            return pid_t(pid);
        } catch (const sdbus::Error&) {
            return 0;
        }
    }

    // Waits until the server that owns the engine's name now has ended, as long as that takes
    // (at once when none owns it). Not our child: its end is watched through a pidfd.
    bool WaitForServerExit()
    {
        pid_t pid = ServerPid();
        if (pid <= 0)
            return true;
        int fd = int(::syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0)
            return errno == ESRCH;
        pollfd p{fd, POLLIN, 0};
        int n;
        while ((n = ::poll(&p, 1, -1)) < 0 && errno == EINTR) {
        }
        ::close(fd);
        return n == 1;
    }

    // Waits until a server owns the engine's name; false when `server` ended first.
    bool WaitForServerName(plat::Process& server)
    {
        while (ServerPid() <= 0) {
            if (server.wait(0) == 0)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    std::string root_, program_, log_, address_;
    int addressFd_ = -1;
    plat::Process daemon_;
};

} // namespace telvane::com
