// One installed system for a whole suite, made as a user makes it: `cmake --install` of this build
// into a private prefix, then `vyrctl register` of the pair, with the registry in a private folder.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/testsupport/installed.h"
#include "base/testsupport/testsupport.h"

namespace ye
{

class InstalledSystem : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        root_ = new kvtest::TempDir("ye_installed");
        prefix_ = root_->path() + "/inst";
        std::filesystem::create_directories(root_->path() + "/registry");
        install_ok_ =
            kvtest::install_system(KV_CMAKE_COMMAND, KV_BINARY_DIR, prefix_, Options(), install_log_);
    }
    static void TearDownTestSuite()
    {
        delete root_;
        root_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(install_ok_) << install_log_; }

    // Programs run in the prefix, with the suite's registry and temporary folder.
    static kvtest::RunOptions Options()
    {
        kvtest::RunOptions o;
        o.dir = std::filesystem::is_directory(prefix_) ? prefix_ : root_->path();
        o.env = {"KERROVA_REGISTRY_DIR=" + root_->path() + "/registry", "TMPDIR=" + root_->path()};
        return o;
    }

    static inline kvtest::TempDir* root_ = nullptr;
    static inline std::string prefix_, install_log_;
    static inline bool install_ok_ = false;
};

} // namespace ye
