// A fresh, private registry folder per test.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "base/testsupport/testsupport.h"
#include "platform/registry.h"

class RegistryTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // dir_ is read from the registry just made, so tests can build paths to its store files,
        // such as the .db file they open or overwrite directly.
        registry_.emplace("boot-1");
        dir_ = registry_->dir();
    }
    // Resetting the optional destroys the registry after each test, before the next SetUp emplaces
    // a new one.
    void TearDown() override { registry_.reset(); }

    // Creates (or opens) a key for full access; fails the test when it cannot.
    plat::HKEY create(plat::HKEY root, const char* path, plat::DWORD options = plat::REG_OPTION_NON_VOLATILE)
    {
        plat::HKEY h = nullptr;
        // EXPECT rather than ASSERT: a failure is recorded with the path streamed in, and the
        // function still returns h.
        EXPECT_EQ(
            plat::RegCreateKeyEx(root, path, 0, nullptr, options, plat::KEY_ALL_ACCESS, nullptr, &h, nullptr),
            plat::ERROR_SUCCESS)
            << path;
        return h;
    }
    static plat::LSTATUS set(plat::HKEY h, const char* name, plat::DWORD type, const std::string& data)
    {
        return plat::RegSetValueEx(h, name, 0, type, reinterpret_cast<const plat::BYTE*>(data.data()),
                                   static_cast<plat::DWORD>(data.size()));
    }
    // Appends the one NUL a REG_SZ value carries, so sz("hello") is six bytes.
    static std::string sz(const std::string& s) { return s + std::string(1, '\0'); }
    // The value's bytes as a narrow reader sees them, or "<missing>".
    static std::string get(plat::HKEY h, const char* name, plat::DWORD* type = nullptr)
    {
        plat::DWORD size = 0;
        // A first query with no buffer learns only the size; any failure becomes "<missing>".
        if (plat::RegQueryValueEx(h, name, nullptr, type, nullptr, &size) != plat::ERROR_SUCCESS)
            return "<missing>";
        std::string out(size, '\0');
        if (plat::RegQueryValueEx(h, name, nullptr, type, reinterpret_cast<plat::BYTE*>(out.data()), &size) !=
            plat::ERROR_SUCCESS)
            return "<missing>";
        // Trimmed to the size the second query reports.
        out.resize(size);
        return out;
    }

    std::optional<kvtest::ScopedRegistry> registry_;
    std::string dir_;
};
