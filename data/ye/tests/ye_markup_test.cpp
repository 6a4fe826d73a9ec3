// Markup lines ("$$" ... "$$") pass through mode T byte for byte, and the sentence after each stays
// on the next line: the translation memory's passes merge by those lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testsupport/testsupport.h"
#include "platform/codepage.h"

namespace
{

// Splits only at CR LF: a lone LF stays inside its line, text after the last CR LF becomes a final
// line, and empty text gives no lines.
std::vector<std::string> crlf_lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t nl; (nl = text.find("\r\n", at)) != std::string::npos; at = nl + 2)
        out.push_back(text.substr(at, nl - at));
    if (at < text.size())
        out.push_back(text.substr(at));
    return out;
}

// Encodes to code page 1256 with no best-fit step, so a character the page lacks becomes '?'.
std::string urdu(const char* utf8)
{
    std::string out;
    plat::from_utf16(1256, plat::utf8_to_utf16(utf8), out, "?");
    return out;
}

TEST(UrduEnglishMarkup, MarkupLinesComeBackUnchanged)
{
    const std::string morvel = std::string(KV_BINARY_DIR) + "/engine/main/morvel";
    kvtest::TempDir dir{"ye_markup"};
    kvtest::TempDir reg{"ye_markup_reg"};
    const std::string interim = "$$!>tminterimfile=/tmp/run 1/in.tmndx<!$$.";
    const std::string marker = "$$!>tm22 m:.0.<!$$.";
    const std::string named = "$P$Ali Khan$$.";
    const std::string boy = urdu("لڑکا کتاب پڑھتا ہے.");
    // The input mixes CR LF with one lone LF and gives each sentence three trailing blanks, and
    // the output must still keep its lines.
    dir.write("in.txt",
              interim + "\r\n" + boy + "   \r\n\n" + marker + "\r\n" + boy + "   \r\n" + named + "\r\n\r\n");
    kvtest::RunOptions o;
    o.dir = dir.path();
    o.env = {"KERROVA_REGISTRY_DIR=" + reg.path()};
    kvtest::RunResult r =
        kvtest::run_program({morvel, YE_PAIR_DICT, "tye", "in.txt", "0", "1", "0", "A", "out.txt"}, o);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::vector<std::string> got = crlf_lines(dir.read("out.txt"));
    // At least six lines, so every index read below exists; got[2] is left unchecked.
    ASSERT_GE(got.size(), 6u) << dir.read("out.txt");
    EXPECT_EQ(got[0], interim);
    // The three trailing blanks of the input line must survive translation.
    EXPECT_EQ(got[1], "The boy reads a book.   ");
    EXPECT_EQ(got[3], marker);
    EXPECT_EQ(got[4], "The boy reads a book.   ");
    EXPECT_EQ(got[5], named);
}

} // namespace
