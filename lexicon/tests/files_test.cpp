// Lexicon files as users handle them: copied, damaged, opened side by side in one process.
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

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

// Which run of edits a lexicon holds: "old" (the words old0.. alone), "new" (those and new0..), or
// what else it is.
std::string Content(const std::string& path, int oldWords, int newWords)
{
    CLexicon lex;
    if (!lex.Open(path, 255, false))
        return "a file that does not open";
    int olds = 0, news = 0;
    for (int i = 0; i < oldWords; ++i)
        olds += lex.Exists("old" + std::to_string(i));
    for (int i = 0; i < newWords; ++i)
        news += lex.Exists("new" + std::to_string(i));
    if (olds == oldWords && news == 0)
        return "old";
    if (olds == oldWords && news == newWords)
        return "new";
    return std::to_string(olds) + " old and " + std::to_string(news) + " new words";
}

// The names in `dir` that begin with `prefix`.
std::vector<std::string> Beginning(const std::string& dir, const std::string& prefix)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind(prefix, 0) == 0)
            names.push_back(e.path().filename().string());
    return names;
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

// A run of edits killed at any of its writes (the copy, the pages, the syncs, the putting in place)
// leaves the lexicon with what it held before or with every edit; the next run clears what a killed
// one left beside it.
TEST_F(LexiconTest, EditsKilledAtAnyWriteLeaveTheOldLexiconOrTheNew)
{
    const int oldWords = 200, newWords = 300;
    std::string source = "!language 254\n";
    for (int i = 0; i < oldWords; ++i)
        source += "old" + std::to_string(i) + " | ATTRIB | Noun\n";
    const std::string lex = Build("edit.lex", source);
    const std::string pristine = ReadAll(lex);
    ASSERT_EQ(Content(lex, oldWords, newWords), "old");
    auto edit = [&](const std::vector<std::string>& faults) {
        kvtest::RunOptions o;
        o.env = kvtest::call_faults_env(faults);
        return kvtest::run_program({KV_LEXICON_EDIT_CHILD, lex, std::to_string(newWords), "new"}, o);
    };
    int whole = 0; // the first kill point past the run's last write
    for (int at = 1; whole == 0 && at < 10000; ++at) {
        SCOPED_TRACE("killed at write " + std::to_string(at));
        WriteFile("edit.lex", pristine);
        kvtest::RunResult r = edit({"KV_FAULT_KILL_AT_CALL=" + std::to_string(at)});
        const std::string now = Content(lex, oldWords, newWords);
        if (r.signal == SIGKILL) {
            EXPECT_TRUE(now == "old" || now == "new") << now;
        } else {
            whole = at;
            EXPECT_EQ(r.exit_code, 0) << r.out;
            EXPECT_EQ(now, "new");
        }
    }
    ASSERT_GT(whole, 10) << "the run of edits made too few writes to be killed amid them";
    WriteFile("edit.lex", pristine);
    EXPECT_EQ(edit({}).exit_code, 0);
    EXPECT_EQ(Content(lex, oldWords, newWords), "new");
    EXPECT_EQ(Beginning(dir_, ".edit.lex."), std::vector<std::string>{});
}

// A run of edits whose rename, fsync or fdatasync fails with an I/O error, each in turn, fails its
// close: the lexicon holds what it held before or every edit, and nothing is left beside it.
TEST_F(LexiconTest, EditsWhoseSyncFailsAnywhereFailTheCloseAndLeaveTheOldLexiconOrTheNew)
{
    const int oldWords = 20, newWords = 30;
    std::string source = "!language 254\n";
    for (int i = 0; i < oldWords; ++i)
        source += "old" + std::to_string(i) + " | ATTRIB | Noun\n";
    const std::string lex = Build("edit.lex", source);
    const std::string pristine = ReadAll(lex);
    auto edit = [&](const std::vector<std::string>& faults) {
        kvtest::RunOptions o;
        o.env = kvtest::call_faults_env(faults);
        return kvtest::run_program({KV_LEXICON_EDIT_CHILD, lex, std::to_string(newWords), "new"}, o);
    };
    const std::string count = dir_ + "/syncs";
    ASSERT_EQ(edit({"KV_FAULT_SYNC_COUNT=" + count}).exit_code, 0);
    const int syncs = std::atoi(ReadAll(count).c_str());
    ASSERT_GT(syncs, 2);
    bool seen[2] = {false, false};
    for (int at = 1; at <= syncs; ++at) {
        SCOPED_TRACE("sync " + std::to_string(at) + " failed");
        WriteFile("edit.lex", pristine);
        kvtest::RunResult r =
            edit({"KV_FAULT_FAIL_AT_SYNC=" + std::to_string(at) + ":" + std::to_string(EIO)});
        EXPECT_EQ(r.exit_code, 1) << r.out;
        const std::string now = Content(lex, oldWords, newWords);
        EXPECT_TRUE(now == "old" || now == "new") << now;
        seen[now == "new"] = true;
        EXPECT_EQ(Beginning(dir_, ".edit.lex."), std::vector<std::string>{});
    }
    EXPECT_TRUE(seen[false]);
}

// Fields of a file's first page that the store divides by, or that send it to open further files,
// before its own checks look at them: such a file is refused as no lexicon, never a crash.
TEST_F(LexiconTest, AFirstPageTheStoreCannotReadIsRefused)
{
    const std::string good = ReadAll(Build("good.lex", kSource));
    ASSERT_GE(good.size(), 2048u);
    auto with = [&](size_t at, uint32_t value) {
        std::string bytes = good;
        std::memcpy(bytes.data() + at, &value, 4);
        return bytes;
    };
    std::string partitioned = with(36, 1);
    partitioned[26] = static_cast<char>(partitioned[26] | 0x02);
    // The file the lexicon fuzz target found: its fields shifted by four bytes.
    const std::string found =
        ReadAll(std::string(KV_SOURCE_DIR) + "/fuzz/corpus/lexicon_files/lexicon-divide");
    ASSERT_GT(found.size(), 512u);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"no keys per page", with(76, 0)},
        {"one key per page", with(76, 1)},
        {"partitioned", partitioned},
        {"partitioned without the flag", with(36, 2)},
        {"page size 0", with(20, 0)},
        {"page size 3000", with(20, 3000)},
        {"found by the fuzz target", found.substr(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteFile("bad.lex", c.bytes);
        for (bool writable : {false, true}) {
            kvtest::RunResult r = kvtest::run_in_child([&] {
                CLexicon lex;
                ::_exit(lex.Open(path, 255, writable) ? 0 : 1);
            });
            EXPECT_EQ(r.signal, 0) << "writable " << writable;
            EXPECT_EQ(r.exit_code, 1) << "writable " << writable;
        }
        EXPECT_EQ(ReadAll(path), c.bytes);
        EXPECT_EQ(Beginning(dir_, ".bad.lex."), std::vector<std::string>{});
    }
}
