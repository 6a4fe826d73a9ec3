// Lexicon files as users handle them: copied, damaged, opened side by side in one process.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "lexicon/kvlexicon.h"
#include "lexicon/lexrecord.h"
#include "lexicon/lexstore.h"
#include "lexicon_fixture.h"

using namespace lex;

namespace
{

const char* kSource = "!language 254\n!domains MED;LAW\nbank | ATTRIB | Noun\nrun | ATTRIB | Verb\n";

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string ExtraDomains(CLexicon& lex)
{
    std::string name;
    lex.GetDomainName(int(0x80001000), name);
    return name;
}

} // namespace

TEST_F(LexiconTest, AByteCopyOfALexiconIsAFileOfItsOwn)
{
    const std::string x = Build("x.lex", kSource);
    const std::string y = dir_ + "/y.lex";
    std::filesystem::copy_file(x, y);
    const std::string before = ReadAll(x);

    {
        CLexicon xlex, ylex;
        ASSERT_TRUE(xlex.Open(x, 254, false));
        ASSERT_TRUE(ylex.Open(y, 254, true));
        std::string attrib = Int32Bytes(kAttrVerb);
        ASSERT_TRUE(ylex.SetField("walk", 0, kAttrib, attrib.data(), 4));
        const char domains[] = "TAX;ART";
        ASSERT_TRUE(ylex.SetField(kInfoKey, kPosAny, kDomains, domains, sizeof domains));
        ASSERT_TRUE(ylex.RemoveField("bank", 0, kAttrib, nullptr, 0));
        ylex.Close();

        // x.lex, still open, reads its own records, not those just written to y.lex.
        EXPECT_FALSE(xlex.Exists("walk"));
        int32_t attr[8] = {};
        EXPECT_TRUE(xlex.GetAttributes("bank", attr));
    }
    EXPECT_TRUE(ReadAll(x) == before) << "editing y.lex changed the bytes of x.lex";

    // Opened later in the same process, each file still shows its own contents.
    CLexicon ylex, xlex;
    ASSERT_TRUE(ylex.Open(y, 254, false));
    ASSERT_TRUE(xlex.Open(x, 254, false));
    EXPECT_TRUE(ylex.Exists("walk"));
    EXPECT_FALSE(xlex.Exists("walk"));
    EXPECT_EQ(ExtraDomains(xlex), "MED");
}

TEST_F(LexiconTest, ADamagedFileIsRefusedAlone)
{
    const std::string good = Build("good.lex", kSource);
    const std::string bytes = ReadAll(good);
    ASSERT_GE(bytes.size(), 4096u);

    struct Damage {
        const char* name;
        std::string bytes;
    };
    std::string zeroedRoot = bytes, garbled = bytes, badMeta = bytes;
    std::memset(zeroedRoot.data() + 2048, 0, zeroedRoot.size() - 2048);
    for (size_t i = 2048; i < garbled.size(); i += 7)
        garbled[i] = static_cast<char>(garbled[i] ^ 0x5a);
    std::memset(badMeta.data() + 20, 0xff, 16);
    const Damage damages[] = {
        {"half", bytes.substr(0, bytes.size() / 2)},
        {"zeroed root", zeroedRoot},
        {"garbled pages", garbled},
        {"bad meta page", badMeta},
        {"random", std::string(6000, '\x9c')},
        {"empty", ""},
        {"one byte", "x"},
    };
    CLexicon kept;
    ASSERT_TRUE(kept.Open(good, 254, false)); // open across the damage
    for (const Damage& d : damages) {
        const std::string path =
            WriteFile(std::string("bad-") + std::to_string(&d - damages) + ".lex", d.bytes);
        {
            CLexicon bad;
            if (bad.Open(path, 254, false)) {
                // Damage the header cannot show may open; reading it must not poison the rest.
                char word[kMaxWord + 1];
                for (char* w = bad.WordAt(KVLX_CURSOR_FIRST, word); w; w = bad.WordAt(KVLX_CURSOR_NEXT, word))
                    bad.Load(w);
            }
        }
        {
            // Creating over a damaged file makes a lexicon or refuses; it never waits on the file.
            CLexicon over;
            if (over.Create(path, 254)) {
                EXPECT_TRUE(over.Exists(kInfoKey)) << d.name;
            }
        }
        CLexicon again, fresh;
        EXPECT_TRUE(again.Open(good, 254, false)) << d.name;
        EXPECT_TRUE(again.Exists("bank")) << d.name;
        EXPECT_TRUE(fresh.Create(dir_ + "/new-" + std::to_string(&d - damages) + ".lex", 254)) << d.name;
        EXPECT_TRUE(kept.Exists("run")) << d.name;
    }
}
