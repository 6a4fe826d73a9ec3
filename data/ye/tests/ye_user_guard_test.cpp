// What a user of the installed system must never meet: an input destroyed by its own output, work
// files left in the program folder, a registry that cannot be written stopping what only reads, and
// bytes that are not the text's encoding turned into letters of another script.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <future>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/testsupport/testsupport.h"
#include "data/ye/engine_text.h"
#include "data/ye/tests/installed_system.h"
#include "data/ye/tests/ye_scores.h"

namespace fs = std::filesystem;

namespace
{

std::string built_tool(const std::string& name)
{
    return std::string(KV_BINARY_DIR) + "/tools/" + name;
}

std::string story()
{
    return ye::read_file(std::string(KV_SOURCE_DIR) + "/data/ye/demo/story.ur");
}

// The story and a sentence with a made-up word, so that the vocabulary search has a word to list.
std::string story_with_unknown_word()
{
    return story() + "\nوہ زبرقلمو ہے۔\n";
}

class InstalledGuard : public ye::InstalledSystem
{
  protected:
    // Every file below the installed prefix with its size and time of change.
    static std::set<std::string> InstalledFiles()
    {
        std::set<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(prefix_)) {
            struct stat st;
            if (::lstat(e.path().c_str(), &st) == 0)
                out.insert(e.path().string() + " " + std::to_string(st.st_size) + " " +
                           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec));
        }
        return out;
    }
};

// Each tool that reads one file and writes another, given the input again as its output: by the
// same name, another spelling, a symbolic link or a hard link. The input stays whole, the run
// fails naming it, and nothing was written.
TEST_F(InstalledGuard, NoToolWritesOverItsInput)
{
    kvtest::TempDir work("ye_guard_same");
    const std::string ur = work.write("s.ur", story());
    const std::string table = work.write("t.txt", "!language 32\n!tlanguage 9\nkitab | MEANING | book\n");
    const std::string request = work.write("req.xml", "<?xml version=\"1.0\"?>\n<dm></dm>\n");
    ASSERT_EQ(::symlink(ur.c_str(), work.file("link.ur").c_str()), 0);
    ASSERT_EQ(::link(ur.c_str(), work.file("hard.ur").c_str()), 0);
    ASSERT_EQ(::link(table.c_str(), work.file("hard.txt").c_str()), 0);
    // The engine reads its own code page.
    const std::string engineText = work.write("in.ic", ye::to_engine(story()));
    ASSERT_EQ(::link(engineText.c_str(), work.file("hard.ic").c_str()), 0);
    fs::create_directories(work.file("sub"));
    const std::string parms = ye::installed_parms(prefix_ + "/UrEn/UR-EN.din", '0');
    const std::string vyrctl = prefix_ + "/vyrctl";
    // The engine's own names for its output: a run in the folder of an input called tar.out
    // (mode V: src.out beside the word-status file).
    const std::string byDefault = work.write("tar.out", ye::to_engine(story()));
    const std::string segmented = work.write("src.out", ye::to_engine(story()));
    struct Case {
        std::vector<std::string> argv;
        std::string input;    // the file that must stay as it was
        std::string named;    // in the message; "" for the input
        int status = 0;       // the exit status; 0 for any failure
        std::string dir = {}; // the working folder; "" for the installation's
        std::vector<std::string> env = {};
    };
    const std::string stageTimes = "MORVEL_STAGE_TIMES=";
    const std::vector<Case> cases = {
        {{built_tool("textconv"), "--to", "windows-1256", ur, ur}, ur, ""},
        {{built_tool("textconv"), "--to", "windows-1256", ur, work.file("link.ur")}, ur, ""},
        {{built_tool("textconv"), "--mark", ur, ur, work.file("marked.ur")}, ur, ""},
        {{vyrctl, "convert", "--in", ur, "--out", work.file("hard.ur"), "--ienc", "utf-8", "--oenc",
          "ucs-2-le"},
         ur,
         ""},
        {{vyrctl, "translate", "--pair", "ur-en", "--in", ur, "--out", work.file("sub/../s.ur"), "--ienc",
          "utf-8", "--oenc", "utf-8"},
         ur,
         ""},
        {{vyrctl, "vocab", "--pair", "ur-en", "--in", ur, "--out", work.file("link.ur")}, ur, ""},
        {{vyrctl, "dm", request, "--out", request}, request, ""},
        {{prefix_ + "/tools/morvel", prefix_ + "/UrEn/vada", "tye", engineText, parms, "1", "0", "A",
          work.file("hard.ic")},
         engineText,
         work.file("hard.ic"),
         2},
        {{built_tool("lexmake"), table, work.file("hard.txt")}, table, ""},
        {{prefix_ + "/tools/morvel", prefix_ + "/UrEn/vada", "tye", "tar.out", parms, "1"},
         byDefault,
         "the output tar.out is the input file",
         2,
         work.path()},
        // '@' reads or writes the file named after it through a handle: the same file all the same.
        {{prefix_ + "/tools/morvel", prefix_ + "/UrEn/vada", "tye", "@tar.out", parms, "1"},
         byDefault,
         "the output tar.out is the input file",
         2,
         work.path()},
        {{prefix_ + "/tools/morvel", prefix_ + "/UrEn/vada", "tye", engineText, parms, "1", "0", "A",
          "@" + work.file("hard.ic")},
         engineText,
         work.file("hard.ic"),
         2},
        {{prefix_ + "/tools/morvel", prefix_ + "/UrEn/vada", "vye", segmented, parms, "1", "0", "A",
          work.file("unfwrds.log")},
         segmented,
         work.file("src.out"),
         2},
        // The stage times a run writes at its end are an output too.
        {{prefix_ + "/tools/morvel", prefix_ + "/UrEn/vada", "tye", engineText, parms, "1", "0", "A",
          work.file("times.out")},
         engineText,
         engineText,
         2,
         "",
         {stageTimes + engineText}},
        {{prefix_ + "/tools/morvel", prefix_ + "/UrEn/vada", "tye", "@" + engineText, parms, "1", "0", "A",
          work.file("times.out")},
         engineText,
         work.file("hard.ic"),
         2,
         "",
         {stageTimes + work.file("hard.ic")}},
        {{prefix_ + "/tools/morvel", prefix_ + "/UrEn/vada", "tye", "in.ic", parms, "1", "0", "A",
          "times.out"},
         engineText,
         "the output " + work.file("sub/../in.ic") + " is the input file",
         2,
         work.path(),
         {stageTimes + work.file("sub/../in.ic")}},
        {{built_tool("telvane_cpconv"), "--from", "65001", "--to", "1256", ur, ur}, ur, "", 2},
        {{built_tool("telvane_cpconv"), "--from", "65001", "--to", "1256", ur, work.file("hard.ur")},
         ur,
         "",
         2},
        {{built_tool("dmtool"), "scramble", table, work.file("hard.txt")}, table, "", 2},
        {{built_tool("dmtool"), "scramble", table, table}, table, "", 2},
    };
    for (const Case& c : cases) {
        std::string cmd;
        for (const auto& a : c.argv)
            cmd += a + " ";
        SCOPED_TRACE(cmd);
        const std::string before = ye::read_file(c.input);
        ASSERT_FALSE(before.empty());
        kvtest::RunOptions o = Options();
        if (!c.dir.empty())
            o.dir = c.dir;
        o.env.insert(o.env.end(), c.env.begin(), c.env.end());
        kvtest::RunResult r = kvtest::run_program(c.argv, o);
        EXPECT_EQ(r.signal, 0) << r.out;
        if (c.status)
            EXPECT_EQ(r.exit_code, c.status) << r.out;
        else
            EXPECT_NE(r.exit_code, 0) << r.out;
        EXPECT_NE(r.out.find(c.named.empty() ? c.input : c.named), std::string::npos) << r.out;
        EXPECT_EQ(ye::read_file(c.input), before);
    }
    EXPECT_FALSE(fs::exists(work.file("marked.ur")));
    EXPECT_FALSE(fs::exists(work.file("times.out")));
    // Another output still works.
    kvtest::RunResult r = kvtest::run_program(
        {built_tool("textconv"), "--to", "windows-1256", ur, work.file("s.1256")}, Options());
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_FALSE(ye::read_file(work.file("s.1256")).empty());
}

// A run's files live in its own work folder: translating and listing the words leave the installed
// folders as they were.
TEST_F(InstalledGuard, RunsWriteNothingIntoTheProgramFolder)
{
    kvtest::TempDir work("ye_guard_folder");
    const std::string ur = work.write("s.ur", story_with_unknown_word());
    const std::set<std::string> before = InstalledFiles();
    for (const char* command : {"vocab", "translate"}) {
        SCOPED_TRACE(command);
        const std::string out = work.file(std::string(command) + ".txt");
        kvtest::RunResult r = kvtest::run_program({prefix_ + "/vyrctl", command, "--pair", "ur-en", "--in",
                                                   ur, "--out", out, "--ienc", "utf-8", "--oenc", "utf-8"},
                                                  Options());
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_FALSE(ye::read_file(out).empty());
    }
    const std::set<std::string> after = InstalledFiles();
    std::vector<std::string> changed;
    std::set_symmetric_difference(before.begin(), before.end(), after.begin(), after.end(),
                                  std::back_inserter(changed));
    EXPECT_TRUE(changed.empty()) << changed.front();
}

// A registry this user cannot write (folder 0555, files 0444 as a user would make them; under
// root, which writes through modes, the commands run in a forked child that gave root up for
// nobody) serves every read; only a write fails, naming the file.
TEST_F(InstalledGuard, AReadOnlyRegistryServesReadsAndNamesTheFileOnAWrite)
{
    kvtest::TempDir home("ye_guard_ro");
    const std::string reg = home.path() + "/registry", tmp = home.path() + "/tmp";
    fs::create_directories(reg);
    fs::create_directories(tmp);
    // The user without rights must reach the installation, the text and a temporary folder.
    ASSERT_EQ(::chmod(root_->path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(tmp.c_str(), 01777), 0);
    kvtest::RunOptions o = Options();
    o.env = {"KERROVA_REGISTRY_DIR=" + reg, "TMPDIR=" + tmp};
    kvtest::RunResult r =
        kvtest::run_program({prefix_ + "/vyrctl", "register", "UrEn/UR-EN.din", "--locale", "EN"}, o);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string ur = home.write("s.ur", story_with_unknown_word());
    for (const auto& e : fs::directory_iterator(reg))
        ASSERT_EQ(::chmod(e.path().c_str(), 0444), 0);
    ASSERT_EQ(::chmod(reg.c_str(), 0555), 0);

    auto without_rights = [&](const std::vector<std::string>& argv) {
        if (::geteuid() != 0)
            return kvtest::run_program(argv, o);
        return kvtest::run_in_child([&] {
            const gid_t nobody = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
                ::_exit(98);
            kvtest::RunResult run = kvtest::run_program(argv, o);
            std::fwrite(run.out.data(), 1, run.out.size(), stdout);
            std::fflush(stdout);
            ::_exit(run.exit_code < 0 ? 97 : run.exit_code);
        });
    };
    struct Case {
        std::vector<std::string> argv;
        bool writes;
        std::string shown; // in the output
    };
    const std::string en = tmp + "/en.txt", words = tmp + "/words.txt";
    const std::vector<Case> cases = {
        {{prefix_ + "/vyrctl", "systems"}, false, "vada"},
        {{prefix_ + "/vyrctl", "translate", "--pair", "ur-en", "--in", ur, "--out", en, "--ienc", "utf-8",
          "--oenc", "utf-8"},
         false,
         ""},
        {{prefix_ + "/vyrctl", "vocab", "--pair", "ur-en", "--in", ur, "--out", words}, false, ""},
        {{prefix_ + "/vyrctl", "register", "UrEn/UR-EN.din", "--locale", "EN"}, true, reg + "/HKEY_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv[1]);
        r = without_rights(c.argv);
        EXPECT_EQ(r.signal, 0) << r.out;
        if (c.writes) {
            EXPECT_NE(r.exit_code, 0) << r.out;
            EXPECT_NE(r.out.find("not writable"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.exit_code, 0) << r.out;
        }
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
    }
    EXPECT_NE(ye::read_file(en).find("a"), std::string::npos);
    EXPECT_FALSE(ye::read_file(words).empty());
}

// Bytes that are no UTF-8 in a UTF-8 text are no letters: neither the engine's copy of the text nor
// the English shows a letter of another script for them, only the replacement character or '?'.
TEST_F(InstalledGuard, BytesThatAreNoUtf8BecomeNoLetters)
{
    kvtest::TempDir work("ye_guard_bytes");
    const std::string bad = "\xff\xc3(\n";
    const std::string ur = work.write("bad.ur", story() + bad);
    // Only ASCII and U+FFFD may stand for them.
    auto foreign = [](const std::string& text) {
        std::string rest = text;
        for (size_t at; (at = rest.find("\xEF\xBF\xBD")) != std::string::npos;)
            rest.erase(at, 3);
        for (char c : rest)
            if (static_cast<unsigned char>(c) >= 0x80)
                return true;
        return false;
    };
    kvtest::RunResult r = kvtest::run_program(
        {built_tool("textconv"), "--from", "utf-8", "--to", "windows-1256", ur, work.file("bad.1256")},
        Options());
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::vector<std::string> engine = ye::lines_of(ye::read_file(work.file("bad.1256")));
    ASSERT_FALSE(engine.empty());
    EXPECT_EQ(engine.back(), "?\?("); // one for the byte no character starts with, one for the cut one

    r = kvtest::run_program({prefix_ + "/vyrctl", "translate", "--pair", "ur-en", "--in", ur, "--out",
                             work.file("bad.en"), "--ienc", "utf-8", "--oenc", "utf-8"},
                            Options());
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::vector<std::string> english = ye::lines_of(ye::read_file(work.file("bad.en")));
    ASSERT_EQ(english.size(), ye::lines_of(story()).size() + 1);
    EXPECT_FALSE(foreign(english.back())) << english.back();
}

// Eight users import three words each into the pair's dictionary at once: every import succeeds
// (a writer waits for the one before it) and every word is there afterwards.
TEST_F(InstalledGuard, ImportsAtOnceIntoOneDictionaryAllSucceed)
{
    const std::vector<std::string> letters = {"\xD8\xA8", "\xD8\xAA", "\xD8\xAC", "\xD8\xAF",
                                              "\xD8\xB1", "\xD8\xB3", "\xD9\x84", "\xD9\x85"};
    const std::string zhe = "\xDA\x98";
    auto word = [&](int p, int k) { return zhe + letters[size_t(p)] + letters[size_t(k)] + zhe; };
    auto meaning = [](int p, int k) { return "zorb" + std::to_string(p) + "x" + std::to_string(k); };
    std::vector<std::future<std::string>> users;
    for (int p = 0; p < 8; ++p)
        users.push_back(std::async(std::launch::async, [&, p] {
            std::string failures;
            for (int k = 0; k < 3; ++k) {
                kvtest::RunResult r = kvtest::run_program(
                    {prefix_ + "/vyrctl", "dm", "import", word(p, k), meaning(p, k), "--pair", "ur-en"},
                    Options());
                if (r.exit_code != 0)
                    failures += meaning(p, k) + ": " + r.out + "\n";
            }
            return failures;
        }));
    for (auto& u : users)
        EXPECT_EQ(u.get(), "");
    std::vector<std::string> argv = {prefix_ + "/vyrctl", "dm", "export"};
    for (int p = 0; p < 8; ++p)
        for (int k = 0; k < 3; ++k)
            argv.push_back(word(p, k));
    argv.insert(argv.end(), {"--pair", "ur-en"});
    kvtest::RunResult r = kvtest::run_program(argv, Options());
    EXPECT_EQ(r.exit_code, 0) << r.out;
    for (int p = 0; p < 8; ++p)
        for (int k = 0; k < 3; ++k)
            EXPECT_NE(r.out.find(meaning(p, k)), std::string::npos) << meaning(p, k) << "\n" << r.out;
}

// On a system just installed, before any import, deleting a word the user never imported finds it
// gone, with or without a part of speech, as it does after imports: the pair's own word is left,
// and imports and deletions go on. (It failed with -40, "the compilation did not succeed (a word the
// pair's code page cannot hold ...)": the deletion's journal had no folder to go to.)
TEST_F(InstalledGuard, ADeletionBeforeAnyImportFindsTheWordGone)
{
    kvtest::TempDir fresh("ye_guard_fresh");
    const std::string prefix = fresh.path() + "/inst";
    fs::create_directories(fresh.path() + "/registry");
    kvtest::RunOptions o;
    o.dir = fresh.path();
    o.env = {"KERROVA_REGISTRY_DIR=" + fresh.path() + "/registry", "TMPDIR=" + fresh.path()};
    std::string log;
    ASSERT_TRUE(kvtest::install_system(KV_CMAKE_COMMAND, KV_BINARY_DIR, prefix, o, log)) << log;
    const std::string book = "\xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8"; // کتاب, the pair's own word
    const std::string made = "\xDA\x98\xD8\xA8\xD8\xAA\xDA\x98"; // a word of no dictionary
    auto dm = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {prefix + "/vyrctl", "dm"});
        return kvtest::run_program(args, o);
    };
    for (const std::vector<std::string>& pos : {std::vector<std::string>{}, {"--pos", "N"}})
        for (const std::string& word : {book, made}) {
            std::vector<std::string> args = {"import", word, "--overwrite"};
            args.insert(args.end(), pos.begin(), pos.end());
            kvtest::RunResult r = dm(args);
            EXPECT_EQ(r.exit_code, 0) << word << (pos.empty() ? "" : " --pos N") << ": " << r.out;
        }
    const std::string in = fresh.write("boy.ur", "\xD9\x84\xDA\x91\xDA\xA9\xD8\xA7 " + book +
                                                     " \xD9\xBE\xDA\x91\xDA\xBE\xD8\xAA\xD8\xA7 "
                                                     "\xDB\x81\xDB\x92\xDB\x94\n"); // لڑکا کتاب پڑھتا ہے۔
    kvtest::RunResult r =
        kvtest::run_program({prefix + "/vyrctl", "translate", "--pair", "ur-en", "--in", in, "--out",
                             fresh.path() + "/boy.en", "--ienc", "utf-8", "--oenc", "utf-8"},
                            o);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(ye::read_file(fresh.path() + "/boy.en"), "The boy reads a book.\n");
    r = dm({"import", made, "zorbq", "--pos", "N"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    r = dm({"export", made});
    EXPECT_NE(r.out.find("zorbq"), std::string::npos) << r.out;
    r = dm({"import", made, "--overwrite"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    r = dm({"export", made});
    EXPECT_NE(r.out.find("Unfound"), std::string::npos) << r.out;
}

// A word the user imports in another spelling of its letters (an Arabic keyboard's ك or ى, ۓ) is
// kept in the spelling the translation road hands the engine: text written either way translates
// with it, and an export or a deletion in either spelling finds it. Imported in the dictionary's
// spelling, text written the other way finds it too. (Kept as typed, no translation ever met it:
// "The boy sees Tamatmak.")
TEST_F(InstalledGuard, AWordImportedInAnotherSpellingIsFoundInEither)
{
    const struct {
        const char *imported, *other, *english;
    } words[] = {
        {"ٹمٹمك", "ٹمٹمک", "twinkler"}, // Arabic kaf
        {"ژپٹى", "ژپٹی", "zipter"},     // alef maksura
        {"ژمبۓ", "ژمبئے", "zombler"},   // ۓ
        {"ڑنگک", "ڑنگك", "rangler"},    // imported as the dictionary spells it
    };
    auto dm = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {prefix_ + "/vyrctl", "dm"});
        args.insert(args.end(), {"--pair", "ur-en"});
        return kvtest::run_program(args, Options());
    };
    kvtest::TempDir work("ye_guard_spelt");
    auto translate = [&](const std::string& word) {
        const std::string in = work.write("s.ur", "لڑکا " + word + " دیکھتا ہے۔\n");
        kvtest::RunResult r =
            kvtest::run_program({prefix_ + "/vyrctl", "translate", "--pair", "ur-en", "--in", in, "--out",
                                 work.path() + "/s.en", "--ienc", "utf-8", "--oenc", "utf-8"},
                                Options());
        EXPECT_EQ(r.exit_code, 0) << r.out;
        return ye::read_file(work.path() + "/s.en");
    };
    for (const auto& w : words) {
        SCOPED_TRACE(w.imported);
        kvtest::RunResult r = dm({"import", w.imported, w.english, "--pos", "N"});
        ASSERT_EQ(r.exit_code, 0) << r.out;
        for (const char* spelt : {w.imported, w.other}) {
            EXPECT_EQ(translate(spelt), "The boy sees a " + std::string(w.english) + ".\n") << spelt;
            r = dm({"export", spelt});
            EXPECT_NE(r.out.find(w.english), std::string::npos) << spelt << ": " << r.out;
        }
        r = dm({"import", w.other, "--overwrite"});
        EXPECT_EQ(r.exit_code, 0) << r.out;
        for (const char* spelt : {w.imported, w.other}) {
            EXPECT_EQ(translate(spelt).find(w.english), std::string::npos) << spelt;
            r = dm({"export", spelt});
            EXPECT_EQ(r.out.find(w.english), std::string::npos) << spelt << ": " << r.out;
        }
    }
}

// A user translates over and over while another imports words: every translation reads the
// dictionary whole (as it was before an import or after it, never between) and comes out as it did
// before the imports, which add words the text lacks.
TEST_F(InstalledGuard, TranslationsDuringImportsReadTheDictionaryWhole)
{
    kvtest::TempDir work("ye_guard_import");
    const std::string ur = work.write("s.ur", story());
    const std::vector<std::string> translate = {
        prefix_ + "/vyrctl", "translate", "--pair", "ur-en",  "--in", ur, "--out",
        work.file("s.en"),   "--ienc",    "utf-8",  "--oenc", "utf-8"};
    kvtest::RunResult r = kvtest::run_program(translate, Options());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string before = ye::read_file(work.file("s.en"));
    ASSERT_FALSE(before.empty());
    const std::string zhe = "\xDA\x98", letters[] = {"\xD8\xA8", "\xD8\xAA", "\xD8\xAC", "\xD8\xAF"};
    std::atomic<bool> imported{false};
    auto importer = std::async(std::launch::async, [&] {
        std::string failures;
        for (int i = 0; i < 16; ++i) {
            kvtest::RunResult im = kvtest::run_program({prefix_ + "/vyrctl", "dm", "import",
                                                        zhe + letters[i % 4] + letters[i / 4] + zhe + zhe,
                                                        "zorbw" + std::to_string(i), "--pair", "ur-en"},
                                                       Options());
            if (im.exit_code != 0)
                failures += im.out + "\n";
        }
        imported = true;
        return failures;
    });
    int runs = 0;
    while (!imported || runs < 2) {
        ++runs;
        r = kvtest::run_program(translate, Options());
        ASSERT_EQ(r.exit_code, 0) << "run " << runs << ": " << r.out;
        EXPECT_EQ(r.out.find("damaged"), std::string::npos) << r.out;
        ASSERT_EQ(ye::read_file(work.file("s.en")), before) << "run " << runs << ": " << r.out;
    }
    EXPECT_EQ(importer.get(), "");
}

// Every file in `dir` with its bytes.
std::map<std::string, std::string> FolderFiles(const std::string& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir))
        files[e.path().filename().string()] = ye::read_file(e.path().string());
    return files;
}

// The stage times go to a file of their own: one the run reads or writes (a file of the dictionary,
// its output; by a link, through "..", or there only once the run makes it) is refused before the
// run starts and is left as it was, and a write that fails is said, the translation whole.
TEST_F(InstalledGuard, TheStageTimesNeverReplaceAFileTheRunUses)
{
    kvtest::TempDir work("ye_guard_times");
    const std::string pair = work.file("pair");
    fs::copy(prefix_ + "/UrEn", pair, fs::copy_options::recursive);
    fs::create_directories(work.file("sub"));
    ASSERT_EQ(::symlink((pair + "/vadaname.vad").c_str(), work.file("name.link").c_str()), 0);
    const std::string input = work.write("in.ic", ye::to_engine(story()));
    const std::string parms = ye::installed_parms(prefix_ + "/UrEn/UR-EN.din", '0');
    auto morvel = [&](const std::string& times, const std::string& output) {
        kvtest::RunOptions o = Options();
        o.env.push_back("MORVEL_STAGE_TIMES=" + times);
        return kvtest::run_program(
            {prefix_ + "/tools/morvel", pair + "/vada", "tye", input, parms, "1", "0", "A", output}, o);
    };
    const std::string out = work.file("out.en");
    kvtest::RunResult r = morvel(work.file("times"), out);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string translation = ye::read_file(out);
    ASSERT_FALSE(translation.empty());
    const std::string times = ye::read_file(work.file("times"));
    EXPECT_EQ(times.rfind("segmentation ", 0), 0u) << times;
    EXPECT_EQ(std::count(times.begin(), times.end(), '\n'), 4) << times;
    const std::map<std::string, std::string> dictionary = FolderFiles(pair);

    const struct {
        const char* what;
        std::string times, output;
        int status;
        std::vector<std::string> said;
    } cases[] = {
        {"the master", pair + "/vada.vad", out, 2, {"a file of the dictionary", "vada.vad"}},
        {"the name file by a link",
         work.file("name.link"),
         out,
         2,
         {"a file of the dictionary", "vadaname.vad"}},
        {"a member through ..", work.file("sub/../pair/cor_star.vad"), out, 2, {"a file of the dictionary"}},
        {"the output", out, out, 2, {"is the output file"}},
        {"an output not there yet",
         work.file("new.en"),
         work.file("sub/../new.en"),
         2,
         {"is the output file"}},
        {"a full disk",
         "/dev/full",
         out,
         1,
         {"stage times could not be written to /dev/full: the disk is full"}},
        {"a folder that is not there",
         work.file("none/times"),
         out,
         2,
         {work.file("none/times"), "No such file"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(kvtest::write_file(out, "before"));
        r = morvel(c.times, c.output);
        EXPECT_EQ(r.signal, 0) << r.out;
        EXPECT_EQ(r.exit_code, c.status) << r.out;
        for (const std::string& said : c.said)
            EXPECT_NE(r.out.find(said), std::string::npos) << said << " in: " << r.out;
        EXPECT_TRUE(FolderFiles(pair) == dictionary) << "a file of the dictionary changed";
        // Refused: nothing ran. A failed write of the times: the translation is there whole.
        EXPECT_EQ(ye::read_file(out), c.status == 2 ? "before" : translation);
        EXPECT_FALSE(fs::exists(work.file("new.en")));
    }
}

// A dictionary in a folder of any depth the system takes is read, absolute or relative; a name
// longer than any path is refused with the whole name.
TEST_F(InstalledGuard, ADictionaryInADeepFolderIsRead)
{
    kvtest::TempDir work("ye_guard_deep");
    std::string deep = work.path();
    while (deep.size() < 600)
        deep += "/" + std::string(90, 'd');
    fs::create_directories(deep);
    fs::copy(prefix_ + "/UrEn", deep + "/UrEn", fs::copy_options::recursive);
    const std::string input = work.write("in.ic", ye::to_engine(story()));
    const std::string parms = ye::installed_parms(prefix_ + "/UrEn/UR-EN.din", '0');
    auto morvel = [&](const std::string& dict, const std::string& output) {
        return kvtest::run_program(
            {prefix_ + "/tools/morvel", dict, "tye", input, parms, "1", "0", "A", output}, Options());
    };
    kvtest::RunResult r = morvel(prefix_ + "/UrEn/vada", work.file("installed.en"));
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string translation = ye::read_file(work.file("installed.en"));
    ASSERT_FALSE(translation.empty());
    r = morvel(deep + "/UrEn/vada", work.file("deep.en"));
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(ye::read_file(work.file("deep.en")), translation);

    const std::string tooLong = deep + "/" + std::string(4096 - deep.size(), 'v');
    r = morvel(tooLong, work.file("long.en"));
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("Dictionary name longer than 4095 characters: \"" + tooLong + "\""),
              std::string::npos)
        << r.out;
}

// A name longer than the system takes is refused with the reason, never a crash.
TEST_F(InstalledGuard, ANameTooLongIsRefusedWithTheReason)
{
    const std::string longName = std::string(256, 'A');
    struct Case {
        std::vector<std::string> argv;
        int exit_code; // 0: any failure
    };
    const std::vector<Case> cases = {
        {{prefix_ + "/tools/telvane-tool", "chunk", "--src", "ur", "--tgt", "en", "--program-folder",
          longName, "text"},
         1}, // a folder that cannot be used fails, as a missing one does
        {{prefix_ + "/tools/telvane-host", "--server", longName, longName}, 0},
        {{prefix_ + "/vyrctl", "translate", "--pair", "ur-en", "--in", longName, "--out", "x.en"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv[0] + " " + c.argv[1]);
        kvtest::RunResult r = kvtest::run_program(c.argv, Options());
        EXPECT_EQ(r.signal, 0) << r.out;
        if (c.exit_code)
            EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
        else
            EXPECT_GT(r.exit_code, 0) << r.out;
        EXPECT_NE(r.out.find("too long"), std::string::npos) << r.out;
    }
}

} // namespace

// Texts of every shape come back whole through the installed system: line ends alone are kept (they
// came out as an empty file), a word too long for the engine's parse comes back whole in Latin letters
// (only its line end came out), an English sentence before an Urdu one stays as written ("A This is pen."),
// and an unknown word of a thousand letters is written in Latin letters to its end (it was cut).
TEST_F(InstalledGuard, TextsOfEveryShapeComeBackWhole)
{
    kvtest::TempDir work("ye_guard_shapes");
    std::string longWord, unknown;
    for (int i = 0; i < 20000; ++i)
        longWord += "\xD8\xA8"; // ب
    for (int i = 0; i < 333; ++i)
        unknown += "\xD8\xA8\xD8\xA7\xD8\xAA"; // بات
    auto translate = [&](const std::string& name, const std::string& text) {
        const std::string in = work.write(name + ".ur", text);
        kvtest::RunResult r =
            kvtest::run_program({prefix_ + "/vyrctl", "translate", "--pair", "ur-en", "--in", in, "--out",
                                 work.file(name + ".en"), "--ienc", "utf-8", "--oenc", "utf-8"},
                                Options());
        EXPECT_EQ(r.exit_code, 0) << r.out;
        return ye::read_file(work.file(name + ".en"));
    };
    const struct {
        const char* name;
        std::string in, want;
    } cases[] = {
        {"blank", "\n\n\n", "\n\n\n"},
        {"spaces", " \n\t\n", " \n\t\n"},
        {"english", "This is a pen. \xDB\x8C\xDB\x81 \xD9\x82\xD9\x84\xD9\x85 \xDB\x81\xDB\x92\xDB\x94\n",
         "This is a pen. This is a pen.\n"},
        // marks alone, and a line ending in a hyphen that took the next line's end with it
        {"marks", "...!!!???\n---\n***\n", "...!!!???\n---\n***\n"},
        {"hyphen", "-\n12:30\n", "-\n12:30\n"},
        // no blank after the Urdu full stop: two sentences still
        {"noblank",
         "\xDB\x8C\xDB\x81 \xD9\x82\xD9\x84\xD9\x85 \xDB\x81\xDB\x92\xDB\x94\xDB\x8C\xDB\x81 "
         "\xD9\x82\xD9\x84\xD9\x85 \xDB\x81\xDB\x92\xDB\x94\n",
         "This is a pen. This is a pen.\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(translate(c.name, c.in), c.want) << c.name;

    // The word the engine cannot parse reaches the English reader whole, in Latin letters.
    const std::string spelt = translate("longword", longWord + "\n");
    EXPECT_EQ(std::count_if(spelt.begin(), spelt.end(), [](char c) { return c == 'b' || c == 'B'; }), 20000);
    EXPECT_TRUE(std::all_of(spelt.begin(), spelt.end(), [](char c) { return (c & 0x80) == 0; }));
    EXPECT_EQ(spelt.back(), '\n');

    const std::string english =
        translate("unknown", "\xDB\x8C\xDB\x81 " + unknown + " \xDB\x81\xDB\x92\xDB\x94\n"); // یہ ... ہے۔
    ASSERT_EQ(english.rfind("This is B", 0), 0u) << english.substr(0, 80);
    EXPECT_EQ(std::count_if(english.begin(), english.end(), [](char c) { return c == 'b' || c == 'B'; }),
              333);
    EXPECT_EQ(std::count(english.begin(), english.end(), 't'), 333);
    EXPECT_TRUE(std::all_of(english.begin(), english.end(), [](char c) { return (c & 0x80) == 0; }));
}
