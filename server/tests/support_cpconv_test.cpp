/*
 * Checks the code page conversion tool at TELVANE_CPCONV_PATH by running it as a child process on
 * files in a temporary folder. Its output is compared with what the C library's iconv makes from
 * the same text. Iconv gives the expected bytes, Slurp reads back what the tool wrote, and RunTool
 * puts the tool path first and returns the exit status. The test converts one sample to each code
 * page and back, then checks the written mark, inputs that decode to nothing, a cut-off sequence,
 * and the exit codes for bad arguments and help.
 */
#include <gtest/gtest.h>
#include <iconv.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/testsupport/testsupport.h"

namespace
{

// Converts in from one encoding to another with a single iconv call into a buffer of four bytes
// per input byte plus 16. A full buffer is not retried and counts as failure. A missing converter
// or a failed call returns a bracketed marker string instead of bytes, so a mismatch shows up in
// the EXPECT message.
std::string Iconv(const char* to, const char* from, const std::string& in)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return "<no converter>";
    std::string out(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    char* dst = out.data();
    size_t inLeft = in.size(), outLeft = out.size();
    size_t rc = iconv(cd, &src, &inLeft, &dst, &outLeft);
    if (rc != static_cast<size_t>(-1))
        rc = iconv(cd, nullptr, nullptr, &dst, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1))
        return "<failed>";
    // outLeft is the unused tail of the buffer, so this keeps only the bytes actually written.
    out.resize(out.size() - outLeft);
    return out;
}

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as raw bytes. A file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the tool from its argument vector; returns its exit status.
int RunTool(std::vector<std::string> args)
{
    args.insert(args.begin(), TELVANE_CPCONV_PATH);
    return kvtest::run_program(args).exit_code;
}

TEST(CpConvTool, MatchesIconvOnTextBothCanHold)
{
    kvtest::TempDir temp("cpconv");
    const std::string dir = temp.path();
    const std::string utf8 = "Caf\xC3\xA9 \xE2\x82\xAC 5 \xE2\x80\x94 Stra\xC3\x9F"
                             "e \xC3\x84\xC3\xB6\r\nline 2\n";
    std::ofstream(dir + "/in.txt", std::ios::binary) << utf8;
    struct Row {
        const char* cp;
        const char* iconvName;
    };
    for (const Row& r : std::vector<Row>{{"1252", "WINDOWS-1252"},
                                         {"1200", "UTF-16LE"},
                                         {"1201", "UTF-16BE"},
                                         {"1250", "WINDOWS-1250"},
                                         {"65001", "UTF-8"}}) {
        std::string out = dir + "/out_" + r.cp;
        // Each row converts forward from 65001 and then back. The round trip must restore the
        // original bytes exactly, carriage return and line feed included.
        ASSERT_EQ(RunTool({"--from", "65001", "--to", r.cp, dir + "/in.txt", out}), 0) << r.cp;
        EXPECT_EQ(Slurp(out), Iconv(r.iconvName, "UTF-8", utf8)) << r.cp;
        ASSERT_EQ(RunTool({"--from", r.cp, "--to", "65001", out, out + ".back"}), 0) << r.cp;
        EXPECT_EQ(Slurp(out + ".back"), utf8) << r.cp;
    }
    // With --write-mark the output must be exactly the two bytes the expectation adds, followed by
    // iconv's UTF-16LE text.
    ASSERT_EQ(RunTool({"--from", "65001", "--to", "1200", "--write-mark", dir + "/in.txt", dir + "/marked"}),
              0);
    EXPECT_EQ(Slurp(dir + "/marked"), "\xFF\xFE" + Iconv("UTF-16LE", "UTF-8", utf8));
    // Inputs our own decoders turn into no text at all convert to an empty file, not an error.
    struct Empty {
        const char* name;
        std::string bytes;
        const char* cp;
    };
    for (const Empty& e : std::vector<Empty>{{"mark_only_utf8", "\xEF\xBB\xBF", "65001"},
                                             {"mark_only_utf16", "\xFF\xFE", "1200"},
                                             {"odd_byte_utf16", "x", "1200"}}) {
        std::string in = dir + "/" + e.name, out = in + ".out";
        std::ofstream(in, std::ios::binary) << e.bytes;
        // With --skip-mark, a file holding only its mark and a single odd byte under 1200 must
        // both end with exit code 0 and an empty output file.
        EXPECT_EQ(RunTool({"--from", e.cp, "--to", "1252", "--skip-mark", in, out}), 0) << e.name;
        EXPECT_EQ(Slurp(out), "") << e.name;
        ::unlink(in.c_str());
        ::unlink(out.c_str());
    }
    // A lead byte the file ends in is no UTF-8: the tool names it and makes no output.
    std::ofstream(dir + "/lone_lead", std::ios::binary) << "ab\xC3";
    EXPECT_EQ(RunTool({"--from", "65001", "--to", "1252", dir + "/lone_lead", dir + "/lone_lead.out"}), 1);
    // access failing shows that no output file was created, not even an empty one.
    EXPECT_NE(::access((dir + "/lone_lead.out").c_str(), F_OK), 0);
    // An unusable code page argument returns 2, which keeps it apart from the conversion failure's
    // 1.
    EXPECT_EQ(RunTool({"--from", "x", "--to", "1252"}), 2);
    EXPECT_EQ(RunTool({"--help"}), 0);
}

} // namespace
