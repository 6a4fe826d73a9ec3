// Record templates over table rows, and sources written into the dictionary's code page.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/testsupport/testsupport.h"
#include "tools/dictasm.h"
#include "tools/dictasm_rows.h"

namespace
{

const char* kTable = "# urdu\tpos\tenglish\tuforms\n"
                     "kitab\tN\tbook\t-\n"
                     "\n"
                     "jana\tV\tgo\tperf=gaya,imp=jaiye\n"
                     "karna\tV\tdo\tperf=kiya\n"
                     "acha\tADJ\tgood\t-\n"
                     "intizar\tN\twait\t+karna=wait (for, ka); +hona=be awaited\n";

std::vector<std::string> expand(kvtest::TempDir& dir, const std::string& block, std::string* error = nullptr)
{
    std::ofstream(dir.file("t.tsv"), std::ios::binary) << kTable;
    std::vector<ExpandedLine> out;
    std::string err;
    bool ok = dictasm_expand(block, dir.path(), out, err);
    if (error)
        *error = ok ? "" : err;
    std::vector<std::string> texts;
    for (const ExpandedLine& l : out)
        texts.push_back(l.text + (l.generated ? " *" : ""));
    return texts;
}

TEST(DictasmRows, TemplatesAreFilledFromTheRowsThatPass)
{
    kvtest::TempDir dir{"rows"};
    struct Case {
        std::string block;
        std::vector<std::string> want;
    } const cases[] = {
        {"@rows t.tsv cols=urdu,pos,english,uforms pos=V\nyW core %{urdu} text:%{english}\n@end",
         {"yW core jana text:go *", "yW core karna text:do *"}},
        // Pair values, "has the key" filters, numbered fields, several template lines per row.
        {"@rows t.tsv cols=urdu,pos,english,uforms uforms.perf=*\nyW core %{uforms.perf} text:%{1}\n"
         "ye core %{uforms.perf} text:[%{uforms.imp}]\n@end",
         {"yW core gaya text:jana *", "ye core gaya text:[jaiye] *", "yW core kiya text:karna *",
          "ye core kiya text:[] *"}},
        {"@rows t.tsv cols=urdu,pos,english,uforms pos!=V|ADJ\nyW core %{urdu}\n@end",
         {"yW core kitab *", "yW core intizar *"}},
        {"@rows t.tsv cols=urdu,pos,english,uforms uforms.imp!=* pos=V\nyW core %{urdu}\n@end",
         {"yW core karna *"}},
        {"@rows t.tsv cols=urdu,pos,english,uforms english~oo\nyW core %{urdu}\n@end",
         {"yW core kitab *", "yW core acha *"}},
        // ';' separates pairs too, and a remark in parentheses is left out of the value.
        {"@rows t.tsv cols=urdu,pos,english,uforms uforms.+karna=*\nye core %{urdu} "
         "text:%{uforms.+karna}/%{uforms.+hona}\n@end",
         {"ye core intizar text:wait/be awaited *"}},
        // Lines around the block stay as written, and "{" of other notations is left alone.
        {"0S core PRED\n@rows t.tsv cols=urdu,pos,english,uforms pos=ADJ\nyW core %{urdu} dag:[CAT: {A "
         "B}]\n@end\n"
         "eW core x",
         {"0S core PRED", "yW core acha dag:[CAT: {A B}] *", "eW core x"}},
    };
    for (const Case& c : cases) {
        std::string err;
        EXPECT_EQ(expand(dir, c.block, &err), c.want) << c.block;
        EXPECT_EQ(err, "") << c.block;
    }
}

TEST(DictasmRows, MistakesNameTheirLine)
{
    kvtest::TempDir dir{"rows"};
    struct Case {
        std::string block;
        std::string error;
    } const cases[] = {
        {"eW core a\n@rows t.tsv\nyW core x\n", "line 2: @rows without @end"},
        {"@rows missing.tsv\n@end", "line 1: cannot read"},
        {"@rows t.tsv cols=urdu\nyW core %{nope}\n@end", "line 2: unknown column nope"},
        {"@rows t.tsv cols=urdu nope=1\n@end", "line 1: unknown column in filter nope=1"},
        {"@rows t.tsv cols=urdu\nyW core %{urdu\n@end", "line 2: unclosed %{"},
        {"eW core a\n@end\n", "line 2: @end without @rows"},
    };
    for (const Case& c : cases) {
        std::string err;
        expand(dir, c.block, &err);
        EXPECT_EQ(err.rfind(c.error, 0), 0u) << c.block << " -> " << err;
    }
}

// A key written by hand wins over the generated one; a repeated hand-written key still fails.
// Keys and data go into the dictionary in the code page asked for.
TEST(DictasmRows, GeneratedDuplicatesGiveWayAndTextIsConverted)
{
    kvtest::TempDir dir{"rows"};
    std::ofstream(dir.file("w.tsv"), std::ios::binary) << "کتاب\tbook\nگھر\thouse\n";
    DictasmOptions opt;
    opt.base_dir = dir.path();
    opt.codepage = 1256;
    DictasmResult r = dictasm_build("yW core کتاب text:hand\n@rows w.tsv\nyW core %{1} text:%{2}\n@end\n",
                                    dir.file("out"), "ye", opt);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.records, 2u);
    std::string dump, err;
    ASSERT_TRUE(dictasm_dump(dictasm_dict_path(dir.file("out"), "ye"), dump, err)) << err;
    // کتاب in windows-1256 is 98 CA C7 C8, گھر is 90 AA D1 (the dump escapes them).
    EXPECT_EQ(dump, "yW core \"\\x98\\xca\\xc7\\xc8\" text:hand\nyW core \"\\x90\\xaa\\xd1\" text:house\n");

    // Homographs from several rows: their sense tables join, a repeated sense name keeps the first.
    std::ofstream(dir.file("h.tsv"), std::ios::binary) << "x\tN\tone\nx\tV\ttwo\nx\tN\tthree\n";
    r = dictasm_build("@rows h.tsv\nyW core %{1} text:%{3}\nyX core %{1} dag:senses(%{2}: [W: %{3}])\n@end\n",
                      dir.file("out5"), "ye", opt);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.records, 2u);
    ASSERT_TRUE(dictasm_dump(dictasm_dict_path(dir.file("out5"), "ye"), dump, err)) << err;
    std::string want;
    ASSERT_TRUE(dictasm_build("yW core x text:one\nyX core x dag:senses(N: [W: one], V: [W: two])\n",
                              dir.file("out6"), "ye", opt)
                    .ok);
    ASSERT_TRUE(dictasm_dump(dictasm_dict_path(dir.file("out6"), "ye"), want, err)) << err;
    EXPECT_EQ(dump, want);

    r = dictasm_build("yW core a\nyW core a\n", dir.file("out2"), "ye", opt);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "line 2: duplicate of line 1");
    // Urdu letters the page lacks are written as its writers type them; others name their line.
    r = dictasm_build("yW core کی text:۔\n", dir.file("out4"), "ye", opt);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_TRUE(dictasm_dump(dictasm_dict_path(dir.file("out4"), "ye"), dump, err)) << err;
    EXPECT_EQ(dump, "yW core \"\\x98\\xed\" text:.\n");
    r = dictasm_build("yW core a\nyW core 漢\n", dir.file("out3"), "ye", opt);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "line 2: a character has no place in code page 1256");
}

// A name that a notation takes from its text holds no NUL byte: the stored key would be cut at it
// (a name of NULs alone became an empty key), and the dump of that dictionary could not be read back.
TEST(DictasmNames, ANameWithANulByteIsRefused)
{
    kvtest::TempDir dir{"names"};
    const std::string rule =
        "eR core AB chartrule:(rule (head 1) (el A) (el B) (states (- - - - 1) (- - 0 - -)) "
        "(body (call build_edge (v X))))\n";
    const std::string nul(3, '\0');
    const struct {
        std::string row;
        bool ok;
    } cases[] = {
        {"right A 1, B 2; left A 3", true},
        {"right A 1, " + nul + "B 2; left A 3", false},
        {"right A 1, B" + nul + " 2; left A 3", false},
        // A level that is no number is refused with its line, not thrown past the build.
        {"right A x, B 2; left A 3", false},
        {"right A 1, B 99999999999; left A 3", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string out = dir.file("d" + std::to_string(n++));
        DictasmResult r =
            dictasm_build(rule + "eR core RD table:rulesdown rules $AB; " + c.row + "\n", out, "fz");
        EXPECT_EQ(r.ok, c.ok) << r.error;
        if (!r.ok) {
            EXPECT_EQ(r.error.rfind("line 2: ", 0), 0u) << r.error;
            continue;
        }
        std::string dump, again, err;
        ASSERT_TRUE(dictasm_dump(dictasm_dict_path(out, "fz"), dump, err)) << err;
        ASSERT_TRUE(dictasm_build(dump, out + "b", "fz").ok);
        ASSERT_TRUE(dictasm_dump(dictasm_dict_path(out + "b", "fz"), again, err)) << err;
        EXPECT_EQ(again, dump);
    }
}

} // namespace
