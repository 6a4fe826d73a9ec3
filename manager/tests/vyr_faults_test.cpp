// vyrctl translating through libVyr.so and a stand-in engine, as installed, under faults: full
// disks (small file systems this test mounts in its own mount namespace), an engine that fails,
// writes nothing or cannot start, and runs that are killed.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "base/testsupport/testsupport.h"
#include "manager/tests/road_fixture.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace fs = std::filesystem;

namespace
{

const std::string kSentence = "\xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8 \xDB\x81\xDB\x92.\n"; // "kitab hai."
// The stand-in engine gives the sentence back untranslated; the road writes such an Urdu line in
// Latin letters for the English reader.
const std::string kRomanised = "Katab He.\n";

int PidFd(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Waits until fd is readable. Waits here have no time limit of their own: ctest's limit ends a hang.
bool Readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, -1) == 1;
}

class FaultsTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        char tmpl[] = "/tmp/kv-vyrfaults-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        for (const char* d : {"/prog/tools", "/sys", "/tmp", "/files", "/out"})
            fs::create_directories(dir_ + d);
        fs::create_symlink(VYR_STAND_IN, dir_ + "/prog/tools/morvel");
        fs::create_symlink(VYR_LIBRARY, dir_ + "/prog/libVyr.so");
        ::setenv("KERROVA_REGISTRY_DIR", (dir_ + "/registry").c_str(), 1);
        ::setenv("KERROVA_COMMON_TOOLS", (dir_ + "/common").c_str(), 1);
        ::setenv("TMPDIR", (dir_ + "/tmp").c_str(), 1);
        plat::registry_reset();
        std::string error;
        // "gone" serves Arabic-English from a folder that is not there.
        ASSERT_EQ(plat::reg_import_text(
                      VadaRegistryText(dir_ + "/sys") +
                          "[HKCU\\Software\\Kerrova\\VYR\\Systems\\gone]\n\"Location\" = sz:\"" + dir_ +
                          "/missing\"\n"
                          "[HKCU\\Software\\Kerrova\\VYR\\Systems\\gone\\ae]\n"
                          "\"LangNames\" = sz:\"Arabic-English\"\n\"LangDirs\" = sz:\"10\"\n"
                          "\"Parms\" = sz:\"1000\"\n",
                      &error),
                  plat::ERROR_SUCCESS)
            << error;
        // Small file systems live in a mount namespace of this process alone and go with it.
        kvtest::SmallDisk::private_mounts();
    }
    static void TearDownTestSuite()
    {
        plat::registry_reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void SetUp() override
    {
        for (const char* v : {"VYR_STANDIN_SLEEP", "VYR_STANDIN_EXIT", "VYR_STANDIN_REPEAT",
                              "VYR_STANDIN_BLANK", "VYR_STANDIN_SAY", "VYR_STANDIN_PID"})
            ::unsetenv(v);
        for (const char* d : {"/tmp", "/out"})
            for (const auto& e : fs::directory_iterator(dir_ + d))
                fs::remove_all(e.path());
    }
    void TearDown() override { disks_.clear(); }

    // Whether this process holds the right to mount (CAP_SYS_ADMIN), as CI's root does.
    static bool MayMount() { return kvtest::SmallDisk::may_mount(); }

    // A file system of `bytes` on `folder` (below the test's folder) for this test.
    bool Small(const std::string& folder, size_t bytes)
    {
        auto disk = std::make_unique<kvtest::SmallDisk>(dir_ + folder, bytes);
        if (!disk->ok())
            return false;
        disks_.push_back(std::move(disk));
        return true;
    }

    static std::string Input() { return dir_ + "/files/in.txt"; }
    static std::string Output() { return dir_ + "/out/out.txt"; }

    // vyrctl translate Urdu-English (or `pair`) from Input() to Output(), started.
    static plat::Process Start(const std::string& pair = "ur-en")
    {
        plat::Process p;
        plat::ProcessOptions opt;
        opt.stderr_path = dir_ + "/stderr.txt";
        opt.stdout_path = dir_ + "/stdout.txt";
        EXPECT_EQ(p.start({VYRCTL, "--lib", dir_ + "/prog/libVyr.so", "translate", "--pair", pair, "--in",
                           Input(), "--out", Output(), "--ienc", "utf-8", "--oenc", "utf-8"},
                          opt),
                  0);
        return p;
    }
    // Runs it to its end: the exit status; what it said goes to err_.
    int Translate(const std::string& pair = "ur-en")
    {
        plat::Process p = Start(pair);
        EXPECT_EQ(p.wait(plat::kWaitInfinite), plat::WAIT_OBJECT_0);
        err_ = ReadFile(dir_ + "/stderr.txt");
        return p.exit_code();
    }
    static std::vector<std::string> Names(const std::string& folder)
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_ + folder))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string Repeated(size_t times, const std::string& sentence = kSentence)
    {
        std::string text;
        for (size_t i = 0; i < times; ++i)
            text += sentence;
        return text;
    }

    static std::string dir_;
    std::vector<std::unique_ptr<kvtest::SmallDisk>> disks_;
    std::string err_;
};

std::string FaultsTest::dir_;

TEST_F(FaultsTest, AFullDiskAnywhereOnTheRoadFailsTheTranslationAndLeavesNoOutput)
{
    // 8,000 sentences: 136,000 bytes of UTF-8, 72,000 in the engine's charset.
    const std::string text = Repeated(8000);
    const struct {
        const char* what;
        const char* folder;
        size_t bytes;
        const char* repeat; // the engine's output is this many times its input
    } cases[] = {
        // Room for the converted input but not for its copy in the engine coding.
        {"the temporary folder fills before the engine", "/tmp", 100 * 1024, nullptr},
        // Room for the run, not for the result's conversion out of the engine coding.
        {"the temporary folder fills after the engine", "/tmp", 360 * 1024, "3"},
        {"the output's disk fills", "/out", 64 * 1024, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!Small(c.folder, c.bytes)) {
            ASSERT_FALSE(MayMount()) << "this process may mount, yet no small file system was mounted";
            GTEST_SKIP() << "no small file system can be mounted here (the test needs CAP_SYS_ADMIN)";
        }
        WriteFile(Input(), text);
        WriteFile(Output(), "the previous translation\n");
        if (c.repeat)
            ::setenv("VYR_STANDIN_REPEAT", c.repeat, 1);
        else
            ::unsetenv("VYR_STANDIN_REPEAT");
        EXPECT_EQ(Translate(), 1) << err_;
        EXPECT_NE(err_.find("no output was made (VyrAPI_TranslateFile2 returned -31)"), std::string::npos)
            << err_;
        if (std::string(c.folder) == "/out") { // the file that could not be written is named
            EXPECT_NE(err_.find("the output " + Output() + " cannot be written: the disk is full"),
                      std::string::npos)
                << err_;
        }
        // Nothing cut is handed on, the previous output stays whole, and no file is left behind.
        std::string out = ReadFile(Output());
        EXPECT_TRUE(out == "the previous translation\n") << out.size() << " bytes of output";
        EXPECT_EQ(Names("/out"), std::vector<std::string>{"out.txt"});
        EXPECT_TRUE(fs::is_empty(dir_ + "/tmp"));
        TearDown();
    }
    // With room everywhere the same run succeeds.
    ::setenv("VYR_STANDIN_REPEAT", "3", 1);
    ASSERT_EQ(Translate(), 0) << err_;
    EXPECT_TRUE(ReadFile(Output()) == Repeated(3 * 8000, kRomanised))
        << ReadFile(Output()).size() << " bytes of output";
    EXPECT_TRUE(fs::is_empty(dir_ + "/tmp"));
}

TEST_F(FaultsTest, WhatTheEngineCannotDoIsAnErrorThatSaysWhy)
{
    WriteFile(Input(), Repeated(3));
    // The engine's own failure line, in the user's terms: the file, the disk, the signal.
    const struct {
        const char* what;
        std::vector<std::pair<const char*, const char*>> env;
        const char* pair;
        std::string said;
    } cases[] = {
        {"a dictionary that does not open is named with its folder",
         {{"VYR_STANDIN_EXIT", "3"}, {"VYR_STANDIN_SAY", "dinit> error opening file system 'vada'"}},
         "ur-en",
         "Vyr error: The engine failed: the dictionary " + dir_ + "/sys/vada cannot be opened: " + dir_ +
             "/sys/vada.vad: No such file or directory\n"},
        {"a file the engine cannot write",
         {{"VYR_STANDIN_EXIT", "1"}, {"VYR_STANDIN_SAY", "EXITING: File I/O - TAR.OUT"}},
         "ur-en",
         "Vyr error: The engine failed: it cannot write its files (File I/O - TAR.OUT)\n"},
        {"an engine that crashes",
         {{"VYR_STANDIN_EXIT", "crash"}},
         "ur-en",
         "Vyr error: The engine failed: it crashed ("},
        {"an engine that says nothing",
         {{"VYR_STANDIN_EXIT", "3"}},
         "ur-en",
         "Vyr error: The engine failed: it ended with status 3\n"},
        {"a system whose folder is missing", {}, "ar-en", "/missing is missing\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [name, value] : c.env)
            ::setenv(name, value, 1);
        fs::remove(Output());
        EXPECT_EQ(Translate(c.pair), 1);
        EXPECT_NE(err_.find(c.said), std::string::npos) << err_;
        EXPECT_FALSE(fs::exists(Output()));
        EXPECT_TRUE(fs::is_empty(dir_ + "/tmp"));
        for (const auto& [name, value] : c.env)
            ::unsetenv(name);
    }
    EXPECT_NE(err_.find("Vyr error: The engine cannot be started: the system's folder " + dir_ +
                        "/missing is missing\n"),
              std::string::npos)
        << err_;
    EXPECT_NE(err_.find("(VyrAPI_TranslateFile2 returned -33)"), std::string::npos) << err_;
}

// A user who may not write the machine's keys (a limited user's view of them) still translates:
// the run goes uncounted.
TEST_F(FaultsTest, AUserWhoCannotWriteTheMachinesKeysTranslates)
{
    WriteFile(Input(), Repeated(2));
    fs::remove(Output());
    ::setenv("KERROVA_REGISTRY_READONLY", "HKLM", 1);
    int rc = Translate();
    ::unsetenv("KERROVA_REGISTRY_READONLY");
    EXPECT_EQ(rc, 0) << err_;
    EXPECT_TRUE(fs::exists(Output()));
    EXPECT_TRUE(fs::is_empty(dir_ + "/tmp"));
}

TEST_F(FaultsTest, AnUnreadableRegistryFileIsNamedAndAnEmptyOneKeptAside)
{
    const std::string reg = dir_ + "/files/registry", user = reg + "/HKEY_CURRENT_USER.db";
    auto systems = [&](std::string& err) {
        plat::Process p;
        plat::ProcessOptions opt;
        opt.stderr_path = dir_ + "/stderr.txt";
        opt.stdout_path = dir_ + "/stdout.txt";
        opt.env = {{"KERROVA_REGISTRY_DIR", reg}};
        EXPECT_EQ(p.start({VYRCTL, "--lib", dir_ + "/prog/libVyr.so", "systems"}, opt), 0);
        EXPECT_EQ(p.wait(plat::kWaitInfinite), plat::WAIT_OBJECT_0);
        err = ReadFile(dir_ + "/stderr.txt");
        return p.exit_code();
    };
    fs::create_directories(reg);
    std::string garbage;
    for (int i = 0; i < 200; ++i)
        garbage += "no database here. ";
    WriteFile(user, garbage);
    std::string err;
    EXPECT_EQ(systems(err), 1);
    EXPECT_NE(err.find("vyrctl: the systems cannot be read: the registry file " + user +
                       " cannot be used: file is not a database"),
              std::string::npos)
        << err;
    size_t first = err.find("Error create registry keys!");
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find("Error create registry keys!", first + 1), std::string::npos) << err;
    EXPECT_EQ(ReadFile(user), garbage); // left as it was

    fs::remove(user);
    WriteFile(user, "");
    EXPECT_EQ(systems(err), 0) << err;
    EXPECT_NE(err.find("The registry file " + user + " was empty (its settings are lost); it is kept as " +
                       user + ".empty-"),
              std::string::npos)
        << err;
    size_t aside = 0;
    for (const auto& e : fs::directory_iterator(reg))
        aside += e.path().filename().string().rfind("HKEY_CURRENT_USER.db.empty-", 0) == 0;
    EXPECT_EQ(aside, 1u);
}

// Starts a translation whose engine waits; returns vyrctl and the engine's process id.
pid_t StartedEngine(const std::string& dir, plat::Process& vyrctl,
                    const std::function<plat::Process()>& start)
{
    std::string fifo = dir + "/engine.pid";
    ::unlink(fifo.c_str());
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::setenv("VYR_STANDIN_PID", fifo.c_str(), 1);
    ::setenv("VYR_STANDIN_SLEEP", "600000", 1);
    int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    vyrctl = start();
    // The engine writes its process id when it starts; vyrctl ending first is a failure.
    int ended = PidFd(vyrctl.pid());
    pollfd p[2] = {{fd, POLLIN, 0}, {ended, POLLIN, 0}};
    EXPECT_EQ(::poll(p, 2, -1), 1);
    EXPECT_TRUE(p[0].revents & POLLIN);
    char buf[32] = {};
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    ::close(ended);
    ::unsetenv("VYR_STANDIN_PID");
    ::unsetenv("VYR_STANDIN_SLEEP");
    return n > 0 ? static_cast<pid_t>(std::atol(buf)) : -1;
}

TEST_F(FaultsTest, AStopSignalEndsTheRunWithItsEngineAndFiles)
{
    WriteFile(Input(), Repeated(3));
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        plat::Process vyrctl;
        pid_t engine = StartedEngine(dir_, vyrctl, [] { return Start(); });
        ASSERT_GT(engine, 0);
        ASSERT_EQ(::kill(vyrctl.pid(), sig), 0);
        ASSERT_EQ(vyrctl.wait(plat::kWaitInfinite), plat::WAIT_OBJECT_0);
        EXPECT_EQ(vyrctl.term_signal(), sig);
        // vyrctl waited for its engine: it is gone, not a zombie of anybody.
        EXPECT_EQ(::kill(engine, 0), -1);
        EXPECT_EQ(errno, ESRCH);
        EXPECT_TRUE(fs::is_empty(dir_ + "/tmp"));
        EXPECT_FALSE(fs::exists(Output()));
    }
}

TEST_F(FaultsTest, AKilledRunTakesItsEngineAlongAndTheNextRunSweepsItsFolder)
{
    WriteFile(Input(), Repeated(3));
    plat::Process vyrctl;
    pid_t engine = StartedEngine(dir_, vyrctl, [] { return Start(); });
    ASSERT_GT(engine, 0);
    int engineEnded = PidFd(engine);
    ASSERT_GE(engineEnded, 0);
    ASSERT_EQ(::kill(vyrctl.pid(), SIGKILL), 0);
    ASSERT_EQ(vyrctl.wait(plat::kWaitInfinite), plat::WAIT_OBJECT_0);
    EXPECT_TRUE(Readable(engineEnded)) << "the engine outlived its killed parent";
    ::close(engineEnded);
    ASSERT_EQ(Names("/tmp").size(), 1u); // the killed run's work folder

    // A folder a live process holds and one that is no work folder stay.
    plat::HeldFolder live(dir_ + "/tmp", "vyr-");
    ASSERT_TRUE(live.ok());
    fs::create_directory(dir_ + "/tmp/vyr-other");
    ASSERT_EQ(Translate(), 0) << err_;
    EXPECT_EQ(ReadFile(Output()), Repeated(3, kRomanised));
    std::vector<std::string> want{fs::path(live.path()).filename().string(), "vyr-other"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Names("/tmp"), want);
}

} // namespace
