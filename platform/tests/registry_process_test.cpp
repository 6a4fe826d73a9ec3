// Several writers at once, and a writer killed in the middle of its loop.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "platform/tests/registry_fixture.h"

using namespace plat;

namespace
{

constexpr const char* kKey = "Software\\Kerrova\\Shared";

std::string value_name(int writer, int i)
{
    return "w" + std::to_string(writer) + "-" + std::to_string(i);
}

// Writes `count` values into kKey, one transaction each; the number of failed writes.
int write_values(int writer, int count, int report_fd = -1)
{
    HKEY h = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) !=
        ERROR_SUCCESS)
        return count;
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        std::string data = value_name(writer, i) + std::string(1, '\0');
        if (RegSetValueEx(h, value_name(writer, i).c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size())) != ERROR_SUCCESS) {
            ++failed;
            continue;
        }
        if (report_fd >= 0 && ::write(report_fd, &i, sizeof i) != sizeof i)
            return failed + 1;
    }
    RegCloseKey(h);
    return failed;
}

DWORD count_values()
{
    HKEY h = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &h) != ERROR_SUCCESS)
        return 0;
    DWORD n = 0;
    RegQueryInfoKey(h, static_cast<char*>(nullptr), nullptr, nullptr, nullptr, nullptr, nullptr, &n, nullptr,
                    nullptr, nullptr, nullptr);
    RegCloseKey(h);
    return n;
}

} // namespace

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing)
{
    constexpr int kPerWriter = 1000;
    // Both children find a store that does not exist yet and create it at once.
    pid_t kids[2];
    for (int w = 0; w < 2; ++w) {
        kids[w] = ::fork();
        ASSERT_GE(kids[w], 0);
        if (kids[w] == 0)
            ::_exit(write_values(w, kPerWriter) == 0 ? 0 : 1);
    }
    for (pid_t k : kids) {
        int status = 0;
        ASSERT_EQ(::waitpid(k, &status, 0), k);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer failed, status " << status;
    }
    EXPECT_EQ(count_values(), 2u * kPerWriter);
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &h), ERROR_SUCCESS);
    for (int w = 0; w < 2; ++w)
        for (int i = 0; i < kPerWriter; i += 97)
            EXPECT_EQ(get(h, value_name(w, i).c_str()), sz(value_name(w, i)));
    RegCloseKey(h);
}

TEST_F(RegistryTest, ManyWritesKeepTheLogShort)
{
    // Every process that opens the store reads its whole log first, so the log must not grow with
    // the number of writes made since the store was made.
    constexpr int kWrites = 600;
    ASSERT_EQ(write_values(0, kWrites), 0);
    EXPECT_EQ(count_values(), static_cast<DWORD>(kWrites));
    std::error_code ec;
    auto log = std::filesystem::file_size(dir_ + "/HKEY_CURRENT_USER.db-wal", ec);
    ASSERT_FALSE(ec) << ec.message();
    constexpr std::uintmax_t kFrame = 4096 + 24;
    EXPECT_LT(log, 128 * kFrame) << "the log holds " << log / kFrame << " pages";
}

TEST_F(RegistryTest, ThreadsWritingAtOnceLoseNothing)
{
    constexpr int kThreads = 4, kPerThread = 250;
    std::vector<std::thread> threads;
    int failed[kThreads] = {};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &failed] { failed[t] = write_values(t, kPerThread); });
    for (auto& t : threads)
        t.join();
    for (int f : failed)
        EXPECT_EQ(f, 0);
    EXPECT_EQ(count_values(), static_cast<DWORD>(kThreads * kPerThread));
}

TEST_F(RegistryTest, WriterKilledMidLoopLeavesEveryCompletedWrite)
{
    // The parent has the store open when it forks; the child must not share its connection.
    RegCloseKey(create(HKEY_CURRENT_USER, kKey));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t kid = ::fork();
    ASSERT_GE(kid, 0);
    if (kid == 0) {
        ::close(fds[0]);
        write_values(7, 1 << 30, fds[1]); // until killed
        ::_exit(0);
    }
    ::close(fds[1]);
    int last = -1, got = 0;
    while (got < 300 && ::read(fds[0], &last, sizeof last) == sizeof last)
        ++got;
    ASSERT_EQ(got, 300);
    ::kill(kid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    EXPECT_TRUE(WIFSIGNALED(status));
    // Writes the child reported before it died.
    while (::read(fds[0], &last, sizeof last) == sizeof last) {
    }
    ::close(fds[0]);

    registry_reset();
    DWORD n = count_values();
    EXPECT_GE(n, static_cast<DWORD>(last + 1));
    EXPECT_LE(n, static_cast<DWORD>(last + 2)); // one write may have committed without its report
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &h), ERROR_SUCCESS);
    for (int i = 0; i <= last; ++i)
        ASSERT_EQ(get(h, value_name(7, i).c_str()), sz(value_name(7, i))) << i;
    // The store still takes writes.
    EXPECT_EQ(set(h, "after", REG_SZ, sz("x")), ERROR_ACCESS_DENIED); // read-only handle
    RegCloseKey(h);
    HKEY w = create(HKEY_CURRENT_USER, kKey);
    EXPECT_EQ(set(w, "after", REG_SZ, sz("x")), ERROR_SUCCESS);
    RegCloseKey(w);
}

TEST_F(RegistryTest, AProcessThatWroteMuchEmptiesTheLogAsItEnds)
{
    // Every later opener rebuilds the log's index from the log; a process that made the store or
    // wrote to it many times leaves it empty, one that read or wrote a little leaves it as it was.
    const std::string log = dir_ + "/HKEY_CURRENT_USER.db-wal";
    auto log_size = [&log] {
        std::error_code ec;
        auto n = std::filesystem::file_size(log, ec);
        return ec ? std::uintmax_t{0} : n;
    };
    auto in_child = [](auto work) {
        pid_t kid = ::fork();
        if (kid == 0) {
            int rc = work();
            registry_close_all(); // as the library does when it is unloaded
            ::_exit(rc);
        }
        int status = -1;
        ::waitpid(kid, &status, 0);
        return status;
    };
    EXPECT_EQ(in_child([] { return write_values(0, 1); }), 0);
    EXPECT_EQ(log_size(), 0u) << "the process that made the store";
    EXPECT_EQ(in_child([] { return write_values(1, 3); }), 0);
    const auto few = log_size();
    EXPECT_GT(few, 0u) << "three writes";
    EXPECT_EQ(in_child([] { return count_values() == 4 ? 0 : 1; }), 0);
    EXPECT_EQ(log_size(), few) << "a reader";
    EXPECT_EQ(in_child([] { return write_values(2, 10); }), 0);
    EXPECT_EQ(log_size(), 0u) << "ten writes";
    EXPECT_EQ(count_values(), 14u);
}
