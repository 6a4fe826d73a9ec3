// A program folder holding the stand-in engine library, a private data folder and a fresh registry
// for each test; the stand-in's log tells what the library was asked.
#pragma once
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/tests/registry_fixture.h"
#include "server/engine/vyr_binding.h"
#include "server/support/files.h"

namespace telvane
{

// Each test gets its own temporary root holding a program folder, a data folder and a log file.
// The engine binding is pointed at that program folder.
class EngineFixture : public RegistryTest
{
  protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        // mkdtemp replaces the trailing XXXXXX in place, so tmpl itself becomes the created
        // directory's path.
        char tmpl[] = "/tmp/telvane-engine-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        program_ = root_ + "/program";
        // Gives the program folder a UrEn subfolder holding a small UR-EN.din file with one [FS]
        // section.
        std::filesystem::create_directories(program_ + "/UrEn");
        std::ofstream(program_ + "/UrEn/UR-EN.din") << "[FS]\nName=vada\n";
        // Links the test library built for this suite into the program folder under the name
        // libVyr.so.
        std::filesystem::create_symlink(STANDIN_VYR_PATH, program_ + "/libVyr.so");
        log_ = root_ + "/vyr.log";
        ::setenv("STANDIN_VYR_LOG", log_.c_str(), 1);
        ::unsetenv("STANDIN_VYR_REGISTER_RC");
        ::unsetenv("STANDIN_VYR_RC");
        ::setenv("TELVANE_DATA_DIR", (root_ + "/data").c_str(), 1);
        // Unloading before changing the folder keeps a library loaded by an earlier test from
        // being reused.
        VyrApiBinding::Instance().Unload();
        VyrApiBinding::Instance().SetProgramFolder(program_);
    }
    void TearDown() override
    {
        // The library is unloaded before its folder and symlink are removed.
        VyrApiBinding::Instance().Unload();
        VyrApiBinding::Instance().SetProgramFolder("");
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing inside TearDown.
        std::filesystem::remove_all(root_, ec);
        RegistryTest::TearDown();
    }

    // Rereads the log on every call, so each result reflects everything written so far.
    std::vector<std::string> LogLines() const
    {
        std::vector<std::string> lines;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    size_t Count(const std::string& prefix) const
    {
        size_t n = 0;
        for (const std::string& line : LogLines())
            n += line.rfind(prefix, 0) == 0;
        return n;
    }
    // Splits on whitespace and returns the text after the first "name=" word. It returns "" both
    // when the field is missing and when its value is empty.
    std::string Field(const std::string& line, const std::string& name) const
    {
        std::istringstream in(line);
        for (std::string word; in >> word;)
            if (word.rfind(name + "=", 0) == 0)
                return word.substr(name.size() + 1);
        return "";
    }
    // Returns the last line starting with "request ", or "" if there is none.
    std::string LastRequest() const
    {
        std::string last;
        for (const std::string& line : LogLines())
            if (line.rfind("request ", 0) == 0)
                last = line;
        return last;
    }
    std::vector<std::string> WorkFiles() const
    {
        std::vector<std::string> names;
        std::error_code ec;
        // With the error_code overload, a missing work folder yields an empty list instead of
        // throwing; entries keep the directory's own order.
        for (const auto& e : std::filesystem::directory_iterator(root_ + "/data/work", ec))
            names.push_back(e.path().filename().string());
        return names;
    }

    std::string root_, program_, log_;
};

// Builds option text for a source and target language, with any extra option elements appended
// verbatim.
inline std::u16string OptionsText(std::u16string_view source, std::u16string_view target,
                                  std::u16string_view extra = u"")
{
    return u"<t:Option Name=\"SourceLanguage\">" + std::u16string(source) +
           u"</t:Option><t:Option Name=\"TranslationLanguage\">" + std::u16string(target) + u"</t:Option>" +
           std::u16string(extra);
}

// Whether the library at `path` exports `symbol` (the real engine library grows its exports).
inline bool LibraryExports(const std::string& path, const char* symbol)
{
    // RTLD_NOW resolves every symbol at load time, so a library with unresolved references reports
    // false here as well.
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h)
        return false;
    bool found = ::dlsym(h, symbol) != nullptr;
    ::dlclose(h);
    return found;
}

} // namespace telvane
