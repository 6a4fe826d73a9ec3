// A private registry, temporary folder and captured notices for each test.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "manager/core/notify.h"
#include "platform/registry.h"

// Gives each test its own temporary folder, registry and tools paths inside that folder, a reset
// registry, and a list of captured notice texts; TearDown undoes these in reverse order.
class VyrTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/kv-vyr-XXXXXX";
        // mkdtemp rewrites the trailing Xs of tmpl in place, so dir_ is only copied from it after
        // the call succeeds.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ::setenv("KERROVA_REGISTRY_DIR", (dir_ + "/registry").c_str(), 1);
        ::setenv("KERROVA_COMMON_TOOLS", (dir_ + "/common").c_str(), 1);
        plat::registry_reset();
        // Only the notice text is kept; its kind is dropped.
        vyr::SetNoticeSink([this](vyr::NoticeKind, const std::string& text) { notices_.push_back(text); });
    }
    void TearDown() override
    {
        // The sink's lambda captures this, so it is cleared before the fixture goes away.
        vyr::SetNoticeSink({});
        plat::registry_reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    void Import(const std::string& text)
    {
        std::string error;
        ASSERT_EQ(plat::reg_import_text(text, &error), plat::ERROR_SUCCESS) << error;
    }
    std::string Dump(const char* root, const std::string& path)
    {
        std::string out;
        // A failed dump becomes the string "<missing>", so tests can compare a key's absence like
        // any other dump.
        if (plat::reg_dump_text(plat::registry_root_from_name(root), path, out) != plat::ERROR_SUCCESS)
            return "<missing>";
        return out;
    }
    std::string Write(const std::string& name, const std::string& text)
    {
        std::string path = dir_ + "/" + name;
        // Parent folders are made first, so names such as "work/result" can be written.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::string dir_;
    std::vector<std::string> notices_;
};
