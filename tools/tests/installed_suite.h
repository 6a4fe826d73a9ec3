// A test suite over one installed system, shared by its tests: installed once under a private
// folder that an ordinary user can reach, with a registry and a temporary folder of its own, and
// the check every row of a tool's failure goes through.
#pragma once
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/testsupport/installed.h"
#include "base/testsupport/testsupport.h"

namespace kvtest
{

// `Suite` names its folder in `kFolder`; the system is in `prefix_`, registered in "<root>/registry".
template <class Suite> class InstalledSuite : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        root_ = new TempDir(Suite::kFolder);
        // Rows run as an ordinary user reach their files through here.
        ::chmod(root_->path().c_str(), 0755);
        prefix_ = root_->path() + "/inst";
        for (const char* d : {"/registry", "/tmp"})
            std::filesystem::create_directories(root_->path() + d);
        ok_ = install_system(KV_CMAKE_COMMAND, KV_BINARY_DIR, prefix_, Options(), log_);
    }
    static void TearDownTestSuite()
    {
        delete root_;
        root_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(ok_) << log_; }

    // Runs from the installed system's folder with the registry folder given (under the root).
    static RunOptions Options(const std::string& registry = "/registry")
    {
        RunOptions o;
        o.dir = std::filesystem::is_directory(prefix_) ? prefix_ : root_->path();
        o.env = {"KERROVA_REGISTRY_DIR=" + root_->path() + registry, "TMPDIR=" + root_->path() + "/tmp"};
        return o;
    }

    inline static TempDir* root_ = nullptr;
    inline static std::string prefix_, log_;
    inline static bool ok_ = false;
};

// A failure as the user should meet it: the exit status, each of `said` on standard error and not
// on standard output, none of `unsaid` (a wrong cause) on standard error, and no diagnostic on
// standard output. Markup a host gets carries its error element by design: that is the result.
inline void expect_cause(const RunResult& r, int status, const std::vector<std::string>& said,
                         const std::vector<std::string>& unsaid)
{
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.exit_code, status) << r.err;
    for (const std::string& s : said) {
        EXPECT_NE(r.err.find(s), std::string::npos) << "wanted: " << s << "\n" << r.err.substr(0, 2000);
        EXPECT_EQ(r.out.find(s), std::string::npos) << r.out.substr(0, 2000);
    }
    for (const std::string& s : unsaid)
        EXPECT_EQ(r.err.find(s), std::string::npos) << "unwanted: " << s << "\n" << r.err.substr(0, 2000);
    if (r.out.rfind("<Errors>", 0) == 0)
        return;
    // No diagnostics, no routine names, no addresses.
    for (const char* noise :
         {"rror", "failed", "cannot", "denied", "EXITING", "dinit>", "lodfdata>", "FSSTATNM", "HREADKEY"})
        EXPECT_EQ(r.out.find(noise), std::string::npos) << noise << " in: " << r.out.substr(0, 2000);
}

} // namespace kvtest
