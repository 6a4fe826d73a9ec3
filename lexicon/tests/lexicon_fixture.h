// A private folder for lexicon files and the registry store, and helpers to build fixtures.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lexicon/lexsource.h"
#include "platform/codepage.h"
#include "platform/registry.h"

// UTF-8 source text in the Arabic-script code page, and in the Latin one.
inline std::string A(const std::string& utf8)
{
    return plat::from_utf16(1256, plat::utf8_to_utf16(utf8));
}
inline std::string L(const std::string& utf8)
{
    return plat::from_utf16(1252, plat::utf8_to_utf16(utf8));
}

class LexiconTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/kv-lexicon-XXXXXX";
        char* d = ::mkdtemp(tmpl);
        ASSERT_NE(d, nullptr);
        dir_ = d;
        std::filesystem::create_directory(dir_ + "/registry");
        ::setenv("KERROVA_REGISTRY_DIR", (dir_ + "/registry").c_str(), 1);
        plat::registry_reset();
    }
    void TearDown() override
    {
        plat::registry_reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Builds a lexicon file from the text table; returns its path.
    std::string Build(const std::string& name, const std::string& source)
    {
        std::string path = dir_ + "/" + name;
        std::string error;
        EXPECT_TRUE(lex::BuildLexiconFromText(source, path, &error)) << name << ": " << error;
        return path;
    }
    std::string WriteFile(const std::string& name, const std::string& bytes)
    {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::string dir_;
};

// Real Arabic words (code page 1256) with their parts of speech.
inline const char* kArabicSource = R"(!language 1
!tlanguage 9
!version 1.0
كتاب | ATTRIB | Noun
كتاب | D-MEANING | Noun | 0 | book
كتب | ATTRIB | Verb
كتب | D-MEANING | Verb | 0 | wrote
قلم | ATTRIB | Noun
ولد | ATTRIB | Noun
جميل | ATTRIB | Adjective
أكل | ATTRIB | Verb
مدرسة | ATTRIB | Noun
مستشفى | ATTRIB | Noun
بيت | INHERIT_ATTR | Noun | Noun
كلمة | D-MEANING | Noun | 0 | word
)";
