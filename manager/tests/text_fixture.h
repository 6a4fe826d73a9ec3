// A private folder per test, and byte helpers for the text layer's tests.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/codepage.h"

// Gives each test a fresh temporary folder with a registry subfolder, points KERROVA_REGISTRY_DIR
// at that subfolder, and deletes the folder afterwards.
class TextTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/kv-text-XXXXXX";
        // mkdtemp replaces the trailing XXXXXX in the writable array, so tmpl must not be a string
        // literal.
        char* d = ::mkdtemp(tmpl);
        ASSERT_NE(d, nullptr);
        dir_ = d;
        std::filesystem::create_directory(dir_ + "/registry");
        ::setenv("KERROVA_REGISTRY_DIR", (dir_ + "/registry").c_str(), 1);
    }
    void TearDown() override
    {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing during teardown.
        std::filesystem::remove_all(dir_, ec);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::string WriteFile(const std::string& name, const std::string& bytes)
    {
        std::string path = Path(name);
        // The temporary stream is flushed and closed at the end of this statement, before the path
        // is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string dir_;
};

// UTF-8 source text in code page 1256, and as UTF-16LE bytes.
inline std::string Cp1256(const std::string& utf8)
{
    return plat::from_utf16(1256, plat::utf8_to_utf16(utf8));
}
inline std::string Utf16Le(const std::string& utf8)
{
    std::u16string w = plat::utf8_to_utf16(utf8);
    std::string out;
    for (char16_t c : w) {
        // Writes the low byte first; a surrogate pair is written as two units.
        out.push_back(char(c & 0xFF));
        out.push_back(char(c >> 8));
    }
    return out;
}
inline std::string Hex(const std::string& bytes)
{
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : bytes) {
        // Separates bytes with one space, so "\x01\xAB" gives "01 AB".
        if (!s.empty())
            s += ' ';
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}
