// Helpers for the keyed file system and dictionary tests: a private temporary folder (the tests
// chdir into it, since the maintenance utilities write their logs in the current folder) and
// small byte helpers.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/testsupport/testsupport.h"
#include "engine/store/dict.h"
#include "engine/store/kfs.h"

// Files written within the clock tick of opening count as changed at a sentence end until they have
// been quiet a tick: waits until a sentence end finds them unchanged, so that what a test keeps
// across its sentences is not dropped by the files' own writing.
inline void settle_file_changes()
{
    for (uint64_t seen = ~uint64_t{0}; seen != fs_change_count();) {
        seen = fs_change_count();
        dcache_clear();
    }
}

class StoreDir : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        temp_.emplace("kfstest");
        dir_ = temp_->path();
        cwd_.emplace(dir_);
        fscloseall();
        fs_errlog_print(2);
    }
    void TearDown() override
    {
        fscloseall();
        fs_errlog_print(2);
        cwd_.reset();
        temp_.reset();
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string dir_;

  private:
    std::optional<kvtest::TempDir> temp_;
    std::optional<kvtest::ScopedCwd> cwd_;
};

inline void write_file(const std::string& p, const std::string& bytes)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
}
inline std::string read_file(const std::string& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// A record of fields, each a u16 length and its bytes.
inline std::string record(const std::vector<std::string>& fields)
{
    std::string r;
    for (auto& f : fields) {
        r.push_back(char(f.size() & 0xFF));
        r.push_back(char(f.size() >> 8));
        r += f;
    }
    return r;
}

inline void set_buf(FSIOBUF& b, const std::string& bytes)
{
    ASSERT_TRUE(fsiobuf_reserve(b, bytes.size()));
    std::copy(bytes.begin(), bytes.end(), b.data);
    b.len = uint16_t(bytes.size());
}
inline std::string buf_str(const FSIOBUF& b)
{
    return std::string(reinterpret_cast<const char*>(b.data), b.len);
}

// One-member file system "m.mas" in the current folder with the given key fields.
inline int make_fs(const char* master, uint32_t expected, std::vector<uint16_t> fields = {1},
                   int nmembers = 1)
{
    std::vector<std::string> names;
    std::vector<FsKeySpec> keys;
    for (int i = 0; i < nmembers; ++i)
        names.push_back("m" + std::to_string(i + 1));
    for (int i = 0; i < nmembers; ++i) {
        FsKeySpec k;
        k.name = names[i].c_str();
        k.expected = expected;
        k.keylen = 64;
        k.fields = fields;
        keys.push_back(k);
    }
    keys.push_back(FsKeySpec{});
    return fscreate(master, keys.data());
}
