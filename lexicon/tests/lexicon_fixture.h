// A private folder for lexicon files and the registry store, and helpers to build fixtures.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/testsupport/testsupport.h"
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
        temp_.emplace("kv-lexicon");
        dir_ = temp_->path();
        registry_.emplace();
    }
    void TearDown() override
    {
        registry_.reset();
        temp_.reset();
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

    std::optional<kvtest::TempDir> temp_;
    std::optional<kvtest::ScopedRegistry> registry_;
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
