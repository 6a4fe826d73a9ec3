// Text converted between charsets by the tools a user runs: the installed vyrctl (convert) and
// textconv from the build. What a charset cannot hold, and bytes that are no text of the source's
// charset, become one replacement each ('?' in a code page, U+FFFD in Unicode); the rest of the
// text converts, the tool says how many it replaced, and it exits 0.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/testsupport/testsupport.h"
#include "tools/tests/installed_suite.h"

namespace
{

class Conversion : public kvtest::InstalledSuite<Conversion>
{
  public:
    static constexpr const char* kFolder = "conversion";
};

// What the tool says of `count` replacements; "" for none.
std::string Said(size_t count, bool invalid, const std::string& in, const std::string& from,
                 const std::string& to, const std::string& replacement)
{
    if (count == 0)
        return {};
    std::string n = std::to_string(count);
    if (!invalid)
        return n + " character" + (count == 1 ? "" : "s") + " of " + in + " that " + to +
               " cannot hold became " + replacement;
    return n + " byte sequence" + (count == 1 ? "" : "s") + " of " + in + " that " +
           (count == 1 ? "is" : "are") + " no " + from + " text became " + replacement;
}

struct Row {
    const char* what;
    std::string in;
    const char* from;
    const char* to;
    std::string out;
    size_t lacking; // characters the target cannot hold
    size_t invalid; // sequences that are no text of the source
};

const std::string kFffd = "\xEF\xBF\xBD";               // U+FFFD in UTF-8
const std::string kFffd16 = std::string("\xFD\xFF", 2); // in UTF-16LE
const std::string kEmoji = "\xF0\x9F\x98\x80";          // U+1F600, outside the basic plane
const std::string kEmoji16 = std::string("\x3D\xD8\x00\xDE", 4);
const std::string kBeh = "\xD8\xA8", kBeh1256 = "\xC8"; // ب, which windows-1256 holds

const std::vector<Row> kRows = {
    {"a letter windows-1256 lacks, from windows-1252",
     "ab\xFF"
     "cd\n",
     "windows-1252", "windows-1256", "ab?cd\n", 1, 0},
    {"a letter windows-1256 lacks, from UTF-8",
     "a\xC3\xBE"
     "b\n",
     "utf-8", "windows-1256", "a?b\n", 1, 0},
    {"a character outside the basic plane, mid-line", "a" + kEmoji + "b\n", "utf-8", "windows-1256", "a?b\n",
     1, 0},
    {"a character outside the basic plane at the end of the file", "a" + kEmoji, "utf-8", "windows-1256",
     "a?", 1, 0},
    {"two such characters and a letter the page holds", "\xC3\xB1" + kEmoji + kBeh + "\n", "utf-8",
     "windows-1256", "??" + kBeh1256 + "\n", 2, 0},
    {"a surrogate pair from UTF-16", "a" + std::string(1, '\0') + kEmoji16 + "b" + std::string(1, '\0'),
     "ucs-2-le", "windows-1256", "a?b", 1, 0},
    {"bytes that are no UTF-8, into UTF-8",
     "a\xFF\xFE"
     "b\n",
     "utf-8", "utf-8", "a" + kFffd + kFffd + "b\n", 0, 2},
    {"bytes that are no UTF-8, into UTF-16",
     "a\xFF"
     "b",
     "utf-8", "ucs-2-le", std::string("a\0", 2) + kFffd16 + std::string("b\0", 2), 0, 1},
    {"a sequence cut by the end of the file", "a\xF0\x9F\x98", "utf-8", "utf-8", "a" + kFffd, 0, 1},
    {"a cut sequence in the middle of a line",
     "a\xF0\x9F"
     "b\n",
     "utf-8", "windows-1256", "a?b\n", 0, 1},
    {"a lone surrogate from UTF-16",
     std::string("a\0\x3D\xD8"
                 "b\0",
                 6),
     "ucs-2-le", "utf-8", "a" + kFffd + "b", 0, 1},
    {"a byte windows-1252 leaves unassigned",
     "a\x81"
     "b\n",
     "windows-1252", "utf-8", "a" + kFffd + "b\n", 0, 1},
    {"text the target holds whole", kBeh + " a\n", "utf-8", "windows-1256", kBeh1256 + " a\n", 0, 0},
    // A byte-order mark is no text: a code page gets no '?' for it.
    {"a UTF-8 file with a byte-order mark, into a code page", "\xEF\xBB\xBF" + kBeh + "\n", "utf-8",
     "windows-1256", kBeh1256 + "\n", 0, 0},
    {"a UTF-16LE file with a byte-order mark, into a code page",
     std::string("\xFF\xFE"
                 "a\0\n\0",
                 6),
     "utf-16le", "windows-1256", "a\n", 0, 0},
    {"a UTF-16BE file with a byte-order mark, into a code page", std::string("\xFE\xFF\0a", 4), "utf-16be",
     "windows-1256", "a", 0, 0},
};

struct Tool {
    const char* name;
    std::vector<std::string> (*argv)(const std::string& prefix, const Row& row, const std::string& in,
                                     const std::string& out);
    const char* messagePrefix; // what comes before the message on standard error
};

TEST_F(Conversion, WhatACharsetCannotHoldBecomesOneReplacementEachAndTheRestConverts)
{
    const Tool tools[] = {
        {"textconv",
         [](const std::string&, const Row& r, const std::string& in, const std::string& out) {
             return std::vector<std::string>{
                 std::string(KV_BINARY_DIR) + "/tools/textconv", "--from", r.from, "--to", r.to, in, out};
         },
         "textconv: "},
        {"vyrctl convert",
         [](const std::string& prefix, const Row& r, const std::string& in, const std::string& out) {
             return std::vector<std::string>{prefix + "/vyrctl", "convert", "--in",   in,  "--out", out,
                                             "--ienc",           r.from,    "--oenc", r.to};
         },
         "Vyr warning: "},
    };
    kvtest::RunOptions options = Options();
    options.stderr_mode = kvtest::Stderr::separate;
    int n = 0;
    for (const Tool& tool : tools)
        for (const Row& row : kRows) {
            SCOPED_TRACE(std::string(tool.name) + ": " + row.what);
            const std::string name = "text" + std::to_string(++n);
            const std::string in = root_->write(name + ".in", row.in),
                              out = root_->path() + "/" + name + ".out";
            kvtest::RunResult r = kvtest::run_program(tool.argv(prefix_, row, in, out), options);
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(kvtest::read_file(out), row.out);
            const std::string replacement =
                row.out.find(kFffd) != std::string::npos || row.out.find(kFffd16) != std::string::npos
                    ? "U+FFFD"
                    : "'?'";
            for (bool invalid : {false, true}) {
                size_t count = invalid ? row.invalid : row.lacking;
                std::string said = Said(count, invalid, in, row.from, row.to, replacement);
                if (count)
                    EXPECT_NE(r.err.find(tool.messagePrefix + said + "\n"), std::string::npos) << r.err;
                else
                    EXPECT_EQ(r.err.find(invalid ? "no " + std::string(row.from) : "cannot hold"),
                              std::string::npos)
                        << r.err;
            }
        }
}

// A character cut by textconv's blocks is one character: replaced once, with nothing lost around it;
// the read direction replaces what the reader's charset lacks the same way.
TEST_F(Conversion, TextconvReplacesACharacterCutByItsBlocksOnceAndReadsBackTheSameWay)
{
    kvtest::RunOptions options = Options();
    options.stderr_mode = kvtest::Stderr::separate;
    const std::string textconv = std::string(KV_BINARY_DIR) + "/tools/textconv";
    const std::string in = root_->write("blocks.in", "ab" + kEmoji + "cd\xFF" + "e" + kEmoji);
    const std::string out = root_->path() + "/blocks.out";
    for (const char* block : {"1", "3", "5"}) {
        SCOPED_TRACE(block);
        kvtest::RunResult r = kvtest::run_program(
            {textconv, "--block", block, "--from", "utf-8", "--to", "windows-1256", in, out}, options);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(kvtest::read_file(out), "ab?cd?e?");
        EXPECT_NE(r.err.find("2 characters of " + in + " that windows-1256 cannot hold became '?'"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("1 byte sequence of " + in + " that is no utf-8 text became '?'"),
                  std::string::npos)
            << r.err;
    }
    const std::string engine = root_->write("engine.in", "a" + kBeh1256 + "b\n");
    kvtest::RunResult r = kvtest::run_program(
        {textconv, "--read", "--from", "windows-1256", "--to", "windows-1252", engine, out}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(kvtest::read_file(out), "a?b\n");
    EXPECT_NE(r.err.find("1 character of " + engine + " that windows-1252 cannot hold became '?'"),
              std::string::npos)
        << r.err;
}

// UTF-32 of UTF-8 text, code point by code point, with or without its byte-order mark.
std::string Utf32(const std::string& utf8, bool bigEndian, bool mark)
{
    std::u32string text = mark ? U"\uFEFF" : U"";
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char b = static_cast<unsigned char>(utf8[i]);
        const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
        for (size_t k = 1; k < len; ++k)
            c = c << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        text += c;
        i += len;
    }
    std::string out;
    for (char32_t c : text)
        for (int k = 0; k < 4; ++k)
            out += char(c >> 8 * (bigEndian ? 3 - k : k));
    return out;
}

const std::string kUrduLine =
    "\xD9\x85\xDB\x8C\xDA\xBA \xD9\x86\xDB\x92 \xD9\x82\xD9\x85\xD9\x82\xD9\x85\xDB\x81 "
    "\xD8\xAE\xD8\xB1\xDB\x8C\xD8\xAF\xD8\xA7\xDB\x94\n"; // میں نے قمقمہ خریدا۔
const std::string kPashtoLine = "\xD9\x86\xD9\x86 \xD9\x88\xD8\xB1\xDA\x81 \xD9\x87\xD9\x88\xD8\xA7 "
                                "\xDA\x89\xDB\x90\xD8\xB1\xD9\x87 \xDA\x9A\xD9\x87 \xD8\xAF\xD9\x87. "
                                "\xD8\xB2\xD9\x87 \xD8\xA8\xD8\xA7\xD8\xB2\xD8\xA7\xD8\xB1 \xD8\xAA\xD9\x87 "
                                "\xDA\x81\xD9\x85 \xDA\x86\xDB\x90 \xDA\x89\xD9\x88\xDA\x89\xDB\x8D "
                                "\xD9\x88\xD8\xA7\xD8\xAE\xD9\x84\xD9\x85.\n";

// The guess names the encoding a file is in and the language its letters say, through both tools a
// user has: vyrctl guess (the library) and langid-guess (the identifier's front).
TEST_F(Conversion, TheGuessNamesUtf32PashtoAndUtf8WithAFewBadBytes)
{
    // A line of Urdu but for two bytes that are no UTF-8, where a space stood.
    const std::string nearlyUtf8 = kUrduLine.substr(0, 12) + "\xFF\x80 " + kUrduLine.substr(12);
    const struct {
        const char* what;
        std::string bytes;
        const char* language; // as vyrctl names it
        const char* encoding;
        const char* warning; // on vyrctl's standard error, after the file's name
    } rows[] = {
        {"UTF-32LE with its mark", Utf32(kUrduLine, false, true), "32 (Urdu)", "ucs-4-le", nullptr},
        {"UTF-32LE without a mark", Utf32(kUrduLine, false, false), "32 (Urdu)", "ucs-4-le", nullptr},
        {"UTF-32BE without a mark", Utf32(kUrduLine, true, false), "32 (Urdu)", "ucs-4-be", nullptr},
        {"Pashto in UTF-8", kPashtoLine, "99 (Pashto)", "UTF-8", nullptr},
        {"UTF-8 but for two bytes", nearlyUtf8, "32 (Urdu)", "UTF-8",
         " are no utf-8 text: each is read as one U+FFFD"},
    };
    kvtest::RunOptions options = Options();
    options.stderr_mode = kvtest::Stderr::separate;
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string in = root_->write("guess" + std::to_string(++n) + ".txt", row.bytes);
        kvtest::RunResult r = kvtest::run_program({prefix_ + "/vyrctl", "guess", "--in", in}, options);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, std::string("language: ") + row.language + "\nencoding: " + row.encoding + "\n");
        if (row.warning)
            EXPECT_NE(r.err.find("Vyr warning: 2 byte sequences of " + in + row.warning), std::string::npos)
                << r.err;
        else
            EXPECT_EQ(r.err, "");
        const std::string name = std::string(row.language).substr(std::string(row.language).find('(') + 1);
        r = kvtest::run_program(
            {std::string(KV_BINARY_DIR) + "/tools/langid-guess", "--install", prefix_, in}, options);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, in + ": " + name.substr(0, name.size() - 1) + " (" +
                             std::string(row.language).substr(0, 2) + "), charset " + row.encoding + "\n");
    }
}

// A file in UTF-32 read as UTF-16 would come out with a NUL after every character: its mark says
// what it is, and the conversion names it instead of writing that.
TEST_F(Conversion, AUtf32FileToldUtf16IsRefusedNamingItsMark)
{
    kvtest::RunOptions options = Options();
    options.stderr_mode = kvtest::Stderr::separate;
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        const std::string in = root_->write("wide.txt", Utf32(kUrduLine, bigEndian, true));
        const std::string out = root_->path() + "/wide.out";
        const char* told = bigEndian ? "ucs-2-be" : "ucs-2-le";
        kvtest::RunResult r = kvtest::run_program(
            {prefix_ + "/vyrctl", "convert", "--in", in, "--out", out, "--ienc", told, "--oenc", "utf-8"},
            options);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find(in + " starts with the byte-order mark of UTF-32 (" +
                             (bigEndian ? "00 00 fe ff): it is ucs-4-be" : "ff fe 00 00): it is ucs-4-le") +
                             " text, not " + told),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(kvtest::read_file(out).find('\0'), std::string::npos);
        // Named as what it is, it converts; the mark goes on into Unicode as one.
        r = kvtest::run_program({prefix_ + "/vyrctl", "convert", "--in", in, "--out", out, "--ienc",
                                 bigEndian ? "ucs-4-be" : "ucs-4-le", "--oenc", "utf-8"},
                                options);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(kvtest::read_file(out), "\xEF\xBB\xBF" + kUrduLine);
    }
}

// A vocabulary search reads a file that is UTF-8 but for a few bytes as UTF-8: it lists the words
// the dictionaries lack, as it does for the file without those bytes, not its letters read as a
// code page.
TEST_F(Conversion, AVocabularySearchReadsUtf8WithAFewBadBytesAsUtf8)
{
    kvtest::RunOptions options = Options();
    options.stderr_mode = kvtest::Stderr::separate;
    auto words = [&](const std::string& name, const std::string& bytes, std::string& err) {
        const std::string in = root_->write(name, bytes), out = root_->path() + "/" + name + ".words";
        kvtest::RunResult r = kvtest::run_program(
            {prefix_ + "/vyrctl", "vocab", "--pair", "ur-en", "--in", in, "--out", out}, options);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        err = r.err;
        std::string listed; // the word lines: a count, a blank, the word
        std::istringstream lines(kvtest::read_file(out));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line[0] >= '0' && line[0] <= '9')
                listed += line + "\n";
        return listed;
    };
    std::string err;
    const std::string clean = words("clean.ur", kUrduLine, err);
    EXPECT_NE(clean, "");
    EXPECT_EQ(words("nearly.ur", kUrduLine.substr(0, 12) + "\xFF\x80 " + kUrduLine.substr(12), err), clean);
    EXPECT_NE(err.find("2 byte sequences of " + root_->path() + "/nearly.ur are no utf-8 text"),
              std::string::npos)
        << err;
}

} // namespace
