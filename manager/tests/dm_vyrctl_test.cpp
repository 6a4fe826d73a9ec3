// Dictionary maintenance as a user runs it: vyrctl over libVyr.so in an installed layout, with the
// pair's own information file and maintenance entries.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <fstream>

#include "base/testsupport/testsupport.h"
#include "engine/store/dict.h"
#include "manager/dm/dmu_client.h"
#include "manager/dm/tool/dmtool.h"
#include "manager/tests/vyr_fixture.h"
#include "platform/codepage.h"
#include "platform/process.h"
#include "tools/dictasm.h"

namespace fs = std::filesystem;

namespace
{

const char* const kKitab = "\xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8";

} // namespace

class DmVyrctlTest : public VyrTest
{
  protected:
    void SetUp() override
    {
        VyrTest::SetUp();
        prog_ = dir_ + "/prog";
        fs::create_directories(prog_ + "/tools");
        fs::copy_file(VYR_LIBRARY, prog_ + "/libVyr.so");
        fs::copy_file(TARROW_LIBRARY, prog_ + "/tools/libtarrow.so");
        std::ifstream info(std::string(KV_SOURCE_DIR) + "/data/dm/ye.info");
        std::string line, stored, text;
        while (std::getline(info, line)) {
            ASSERT_TRUE(vyr::dm::ScrambleInfoLine(line, stored));
            text += stored + "\n";
        }
        Write("prog/Sefwickye.ini", text);
        auto built = dictasm_build("eW core book text:NOUN\n", prog_ + "/UrEn", "vada");
        ASSERT_TRUE(built.ok) << built.error;
        std::string defaults = std::string(KV_SOURCE_DIR) + "/data/dm/ye-defaults.ent";
        std::string copy = Write("defaults.ent", Read(defaults));
        ASSERT_EQ(dmtool::Compile(prog_ + "/UrEn/vada", copy, -1), 0) << Read(copy + ".out");
        Import("[HKCU\\Software\\Kerrova\\VYR\\Systems\\vada]\n\"Location\" = sz:\"" + prog_ +
               "/UrEn\"\n"
               "[HKCU\\Software\\Kerrova\\VYR\\Systems\\vada\\ye]\n\"LangNames\" = sz:\"Urdu-English\"\n"
               "\"LangDirs\" = sz:\"10\"\n\"Parms\" = sz:\"1000\"\n");
    }
    int Vyrctl(std::vector<std::string> args, std::string& out,
               std::vector<std::pair<std::string, std::string>> env = {})
    {
        args.insert(args.begin(), {VYRCTL, "--lib", prog_ + "/libVyr.so", "dm"});
        plat::Process p;
        plat::ProcessOptions opt;
        opt.stdout_path = dir_ + "/vyrctl.out";
        opt.stderr_path = dir_ + "/vyrctl.err";
        opt.env = std::move(env);
        if (p.start(args, opt) != 0)
            return -1;
        p.wait(plat::kWaitInfinite);
        out = Read(dir_ + "/vyrctl.out");
        return p.exit_code();
    }
    // vyrctl dm started with `env` on top of ours (its temporary folders in dir_/tmp), not waited for.
    void StartVyrctl(plat::Process& p, std::vector<std::string> args,
                     std::vector<std::pair<std::string, std::string>> env = {})
    {
        args.insert(args.begin(), {VYRCTL, "--lib", prog_ + "/libVyr.so", "dm"});
        fs::create_directories(dir_ + "/tmp");
        env.emplace_back("TMPDIR", dir_ + "/tmp");
        plat::ProcessOptions opt;
        opt.stdout_path = dir_ + "/vyrctl.out";
        opt.stderr_path = dir_ + "/vyrctl.err";
        opt.env = std::move(env);
        ASSERT_EQ(p.start(args, opt), 0);
    }
    // What writers leave beside the dictionary and in the temporary folder: copies, journals, folders.
    std::vector<std::string> LeftBehind()
    {
        std::vector<std::string> left;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(prog_ + "/UrEn", ec); !ec && it != fs::end(it);
             it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (it->path().extension() == ".new" || name == "pending")
                left.push_back(it->path().string());
        }
        for (const auto& e : fs::directory_iterator(dir_ + "/tmp", ec))
            left.push_back(e.path().string());
        return left;
    }
    std::string Lookup(char lang, char kind, const std::string& key, int16_t level = LEVEL_THREAD)
    {
        std::string path = prog_ + "/UrEn/vada";
        std::vector<char> name(path.begin(), path.end());
        name.push_back(0);
        if (!dinit(name.data(), "r", 0))
            return "<no dictionary>";
        DICTREC* d = DREADKEY(make_dictyp(lang, kind), key.c_str(), level);
        std::string out = d ? std::string(reinterpret_cast<char*>(d->data), d->len) : "<none>";
        if (d)
            dict_free(d);
        dclose();
        return out;
    }
    // The pair's own dictionary with its maintenance entries, and the engine.
    void UseThePair()
    {
        fs::remove_all(prog_ + "/UrEn");
        fs::copy(YE_PAIR_DIR, prog_ + "/UrEn", fs::copy_options::recursive);
        fs::copy_file(MORVEL, prog_ + "/tools/morvel");
        std::string copy =
            Write("defaults2.ent", Read(std::string(KV_SOURCE_DIR) + "/data/dm/ye-defaults.ent"));
        ASSERT_EQ(dmtool::Compile(prog_ + "/UrEn/vada", copy, -1), 0) << Read(copy + ".out");
    }
    // The translation of a file through vyrctl, lower-cased.
    std::string Translated(const std::string& in)
    {
        plat::Process p;
        plat::ProcessOptions opt;
        opt.stdout_path = dir_ + "/translate.log";
        EXPECT_EQ(p.start({VYRCTL, "--lib", prog_ + "/libVyr.so", "translate", "--pair", "ur-en", "--in", in,
                           "--ienc", "utf-8", "--oenc", "utf-8", "--out", dir_ + "/out.txt"},
                          opt),
                  0);
        p.wait(plat::kWaitInfinite);
        std::string text = Read(dir_ + "/out.txt");
        for (auto& c : text)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }
    std::string prog_;
};

TEST_F(DmVyrctlTest, AWordImportedThroughVyrctlIsInTheEnginesDictionaryAndExportsBack)
{
    std::string out;
    ASSERT_EQ(Vyrctl({"import", kKitab, "book", "--pos", "N"}, out), 0) << out;
    std::string key = plat::from_utf16(1256, plat::utf8_to_utf16(kKitab));
    std::string word = Lookup('y', 'W', key), transfer = Lookup('y', 'e', key);
    EXPECT_NE(word, "<none>");
    EXPECT_NE(word.find(key), std::string::npos); // the engine's DAG holds the form
    EXPECT_NE(transfer.find("book"), std::string::npos);
    EXPECT_EQ(Lookup('e', 'W', "book"), "NOUN"); // the English word the dictionary had is kept

    ASSERT_EQ(Vyrctl({"export", kKitab}, out), 0) << out;
    EXPECT_EQ(out, "<source POS=\"N\">" + std::string(kKitab) + "\r\n<trans>book</trans>\r\n</source>\r\n");

    // A second translation of another part of speech joins the entry.
    ASSERT_EQ(Vyrctl({"import", kKitab, "read", "--pos", "V"}, out), 0) << out;
    ASSERT_EQ(Vyrctl({"export", kKitab}, out), 0) << out;
    EXPECT_NE(out.find("<source POS=\"V\">" + std::string(kKitab) + "\r\n<trans>read</trans>"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("<trans>book</trans>"), std::string::npos) << out;

    ASSERT_EQ(Vyrctl({"import", kKitab, "--overwrite"}, out), 0) << out;
    EXPECT_EQ(Lookup('y', 'W', key), "<none>");

    // A letter windows-1256 lacks takes the form the dictionary's writers give it: ی as ي.
    ASSERT_EQ(Vyrctl({"import", "\xD8\xAA\xDB\x8C\xD8\xB2", "fast", "--pos", "ADJ"}, out), 0) << out;
    EXPECT_NE(Lookup('y', 'W', "\xCA\xED\xD2"), "<none>");
    ASSERT_EQ(Vyrctl({"export", "\xD8\xAA\xDB\x8C\xD8\xB2"}, out), 0) << out;
    EXPECT_NE(out.find("<trans>fast</trans>"), std::string::npos) << out;
}

// For a word the dictionary knows, an import replaces the transfer of its own part of speech alone
// and adds one the word lacks after the word's own senses, in the word record and the transfer
// record alike, so their senses stay in step; an overwrite drops what earlier imports brought.
TEST_F(DmVyrctlTest, AnImportIntoAKnownWordKeepsItsOtherSensesInPlace)
{
    const std::string k = kKitab, key = plat::from_utf16(1256, plat::utf8_to_utf16(k));
    fs::remove_all(prog_ + "/UrEn");
    auto built =
        dictasm_build("yW core " + key + " dag:senses(N: [CAT: N, GEN: F], V: [CAT: V])\n" + "ye core " +
                          key + " dag:senses(N: [WORT: <[FORM: \"book\"]>], V: [WORT: <[FORM: \"read\"]>])\n",
                      prog_ + "/UrEn", "vada");
    ASSERT_TRUE(built.ok) << built.error;
    std::string defaults =
        Write("defaults2.ent", Read(std::string(KV_SOURCE_DIR) + "/data/dm/ye-defaults.ent"));
    ASSERT_EQ(dmtool::Compile(prog_ + "/UrEn/vada", defaults, -1), 0) << Read(defaults + ".out");
    const std::string word = Lookup('y', 'W', key, LEVEL_CORE);
    // The translations in the order the user-level transfer record holds them.
    auto order = [&] {
        const std::string transfer = Lookup('y', 'e', key, LEVEL_USER);
        std::vector<std::pair<size_t, std::string>> at;
        for (std::string w : {"book", "read", "volume", "bookish"}) // stored: two length bytes, the text
            if (size_t i = transfer.find(std::string{char(w.size()), '\0'} + w); i != std::string::npos)
                at.push_back({i, w});
        std::sort(at.begin(), at.end());
        std::string found;
        for (auto& [i, w] : at)
            found += w + " ";
        return found;
    };
    std::string out;
    ASSERT_EQ(Vyrctl({"import", k, "volume", "--pos", "N"}, out), 0) << out;
    EXPECT_EQ(Lookup('y', 'W', key, LEVEL_USER), word);
    EXPECT_EQ(order(), "volume read ");

    ASSERT_EQ(Vyrctl({"import", k, "bookish", "--pos", "ADJ"}, out), 0) << out;
    EXPECT_EQ(order(), "volume read bookish ");
    const std::string grown = Lookup('y', 'W', key, LEVEL_USER);
    ASSERT_GT(grown.size(), word.size());
    EXPECT_EQ(grown.substr(0, word.size() - 1), word.substr(0, word.size() - 1)); // all but the table's end

    ASSERT_EQ(Vyrctl({"import", k, "bookish", "--pos", "ADJ", "--overwrite"}, out), 0) << out;
    EXPECT_EQ(order(), "book read bookish ");
}

// A registry that takes no writes (a shared installation) does not stop maintenance, which writes
// only the dictionary: the word is imported and exports back.
TEST_F(DmVyrctlTest, AnImportWithARegistryThatTakesNoWritesKeepsTheWord)
{
    const std::vector<std::pair<std::string, std::string>> readOnly = {
        {"KERROVA_REGISTRY_READONLY", "HKCU,HKLM,HKU"}};
    const std::string before = Dump("HKCU", "Software");
    std::string out;
    ASSERT_EQ(Vyrctl({"import", kKitab, "book", "--pos", "N"}, out, readOnly), 0)
        << out << Read(dir_ + "/vyrctl.err");
    EXPECT_NE(Lookup('y', 'W', plat::from_utf16(1256, plat::utf8_to_utf16(kKitab))), "<none>");
    ASSERT_EQ(Vyrctl({"export", kKitab}, out, readOnly), 0) << Read(dir_ + "/vyrctl.err");
    EXPECT_NE(out.find("<trans>book</trans>"), std::string::npos) << out;
    EXPECT_EQ(Dump("HKCU", "Software"), before);
}

// The next translation uses a word maintained through vyrctl: the pair's own dictionary, a word it
// lacks, translated by the engine before and after the import.
TEST_F(DmVyrctlTest, TheNextTranslationUsesAnImportedWord)
{
    UseThePair();
    const std::string inkpot = "\xD8\xAF\xD9\x88\xD8\xA7\xD8\xAA"; // not in the pair's vocabulary
    std::string in = Write("in.txt", "\xDB\x8C\xDB\x81 " + inkpot + " \xDB\x81\xDB\x92\xDB\x94\n");
    auto translate = [&] { return Translated(in); };
    EXPECT_EQ(translate().find("inkpot"), std::string::npos);
    std::string out;
    ASSERT_EQ(Vyrctl({"import", inkpot, "inkpot", "--pos", "N"}, out), 0) << out;
    std::string after = translate();
    EXPECT_NE(after.find("inkpot"), std::string::npos) << after;
}

// Every part of speech a request carries is usable in the next translation; the verb is given by its
// stem and read inflected.
TEST_F(DmVyrctlTest, EveryPartOfSpeechOfARequestTranslatesInflected)
{
    UseThePair();
    std::string in, out, after;
    auto translate = [&] { return Translated(in); };
    struct Case {
        const char *pos, *word, *english, *sentence, *expected;
    } cases[] = {
        {"V", "\xD8\xAC\xDA\xBE\xD9\xBE\xD9\xB9", "snatch", // جھپٹ; وہ کتاب جھپٹتا ہے۔
         "\xD9\x88\xDB\x81 \xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8 \xD8\xAC\xDA\xBE\xD9\xBE\xD9\xB9\xD8\xAA\xD8\xA7 "
         "\xDB\x81\xDB\x92\xDB\x94\n",
         "snatches"},
        {"ADJ", "\xDA\x86\xD9\x85\xDA\xA9\xD8\xAF\xD8\xA7\xD8\xB1", "shiny", // چمکدار; یہ کتاب چمکدار ہے۔
         "\xDB\x8C\xDB\x81 \xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8 \xDA\x86\xD9\x85\xDA\xA9\xD8\xAF\xD8\xA7\xD8\xB1 "
         "\xDB\x81\xDB\x92\xDB\x94\n",
         "shiny"},
        {"ADV", "\xD8\xAF\xDA\xBE\xDB\x8C\xD8\xB1\xDB\x92", "slowly", // دھیرے; وہ دھیرے چلتا ہے۔
         "\xD9\x88\xDB\x81 \xD8\xAF\xDA\xBE\xDB\x8C\xD8\xB1\xDB\x92 \xDA\x86\xD9\x84\xD8\xAA\xD8\xA7 "
         "\xDB\x81\xDB\x92\xDB\x94\n",
         "slowly"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pos);
        in = Write("in.txt", c.sentence);
        if (c.pos == std::string("V")) { // unknown before the import
            EXPECT_EQ(translate().find(c.english), std::string::npos);
        }
        ASSERT_EQ(Vyrctl({"import", c.word, c.english, "--pos", c.pos}, out), 0)
            << out << Read(dir_ + "/vyrctl.err");
        after = translate();
        EXPECT_NE(after.find(c.expected), std::string::npos) << after;
    }
    // The verb exports by the stem it was given, and the stem's own miss is no failure; a word
    // maintained in no form is one miss.
    ASSERT_EQ(Vyrctl({"export", cases[0].word}, out), 0) << out;
    EXPECT_EQ(out, "<source POS=\"V\">" + std::string(cases[0].word) +
                       "\r\n<trans>snatch</trans>\r\n</source>\r\n");
    const std::string never = "\xD8\xAC\xDA\xBE\xD9\xBE"; // جھپ
    ASSERT_EQ(Vyrctl({"export", never}, out), 0) << out;
    EXPECT_EQ(out, "<source>" + never + "<error>Unfound</error></source>\r\n");
}

// A translation imported for a word the pair knows is the one the next translation uses, and the word
// keeps the pair's grammar; deleting the import brings the pair's own translation back. A verb given
// by its stem is deleted by its stem too; a word the pair lacks goes the same way.
TEST_F(DmVyrctlTest, AnImportedTranslationIsUsedUntilDeletedForKnownAndNewWords)
{
    UseThePair();
    struct Case {
        const char *pos, *word, *keyed, *english, *sentence, *own, *imported;
    } cases[] = {
        {"N", "کتاب", "کتاب", "volume", "یہ کتاب اچھی ہے۔", "this book is good.", "this volume is good."},
        {"V", "لکھنا", "لکھنا", "compose", "علی خط لکھتا ہے۔", "ali writes a letter.",
         "ali composes a letter."},
        {"V", "لکھ", "لکھنا", "compose", "علی خط لکھتا ہے۔", "ali writes a letter.",
         "ali composes a letter."},
        {"N", "دوات", "دوات", "pen", "یہ دوات ہے۔", "this is dawat.", "this is a pen."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.word) + " " + c.english);
        const std::string in = Write("in.txt", c.sentence + std::string("\n"));
        const std::string key = plat::from_utf16(1256, plat::utf8_to_utf16(c.keyed));
        EXPECT_EQ(Translated(in), c.own + std::string("\n"));
        std::string out;
        ASSERT_EQ(Vyrctl({"import", c.word, c.english, "--pos", c.pos}, out), 0) << out;
        EXPECT_EQ(Translated(in), c.imported + std::string("\n"));
        ASSERT_EQ(Vyrctl({"export", c.word}, out), 0) << out;
        EXPECT_NE(out.find("<trans>" + std::string(c.english) + "</trans>"), std::string::npos) << out;
        // A known word's record at the user level is the pair's, byte for byte.
        const std::string core = Lookup('y', 'W', key, LEVEL_CORE);
        if (core == "<none>")
            EXPECT_NE(Lookup('y', 'W', key, LEVEL_USER), "<none>");
        else
            EXPECT_EQ(Lookup('y', 'W', key, LEVEL_USER), core);

        ASSERT_EQ(Vyrctl({"import", c.word, "--overwrite"}, out), 0) << out;
        EXPECT_EQ(Translated(in), c.own + std::string("\n"));
        EXPECT_EQ(Lookup('y', 'W', key, LEVEL_USER), "<none>");
    }
}

// A new word takes the article its English is said with: "an" before a vowel sound.
TEST_F(DmVyrctlTest, ANewWordTakesTheArticleOfItsEnglish)
{
    UseThePair();
    struct Case {
        const char *pos, *word, *english, *sentence, *expected;
    } cases[] = {
        {"N", "دوات", "inkpot", "یہ دوات ہے۔", "this is an inkpot."},
        {"N", "ژپلاگ", "umbrella", "یہ ژپلاگ ہے۔", "this is an umbrella."},
        {"N", "ڈھپکیا", "uniform", "یہ ڈھپکیا ہے۔", "this is a uniform."},
        {"N", "ٹرپوس", "hourglass", "یہ ٹرپوس ہے۔", "this is an hourglass."},
        {"N", "ژونگا", "teapot", "یہ ژونگا ہے۔", "this is a teapot."},
        {"ADJ", "ژالک", "odd", "یہ ایک ژالک کتاب ہے۔", "this is an odd book."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.english);
        std::string out;
        ASSERT_EQ(Vyrctl({"import", c.word, c.english, "--pos", c.pos}, out), 0) << out;
        EXPECT_EQ(Translated(Write("in.txt", c.sentence + std::string("\n"))),
                  c.expected + std::string("\n"));
    }
}

// User text typed with the Urdu letters windows-1256 lacks (ی, ۔) translates with the pair's own
// dictionary, which has them as the page's writers type them.
TEST_F(DmVyrctlTest, UrduTextWithLettersThePageLacksTranslates)
{
    fs::remove_all(prog_ + "/UrEn");
    fs::copy(YE_PAIR_DIR, prog_ + "/UrEn", fs::copy_options::recursive);
    fs::copy_file(MORVEL, prog_ + "/tools/morvel");
    std::string in = Write("urdu.txt", "علی ایک چھوٹے گاؤں میں رہتا تھا۔\nاس کا گھر دریا کے قریب تھا۔\n");
    plat::Process p;
    plat::ProcessOptions opt;
    opt.stdout_path = dir_ + "/translate.log";
    ASSERT_EQ(p.start({VYRCTL, "--lib", prog_ + "/libVyr.so", "translate", "--pair", "ur-en", "--in", in,
                       "--ienc", "utf-8", "--oenc", "utf-8", "--out", dir_ + "/out.txt"},
                      opt),
              0);
    p.wait(plat::kWaitInfinite);
    EXPECT_EQ(p.exit_code(), 0) << Read(dir_ + "/translate.log");
    std::string out = Read(dir_ + "/out.txt");
    EXPECT_NE(out.find("Ali lived in a small village."), std::string::npos) << out;
    EXPECT_NE(out.find("His house was near the river."), std::string::npos) << out;
}

// A deletion by a verb's stem takes what an import by the stem wrote into the longer form (its
// infinitive) and nothing else: a word the user imported under that longer form stays, and an
// export by the stem does not report that other word's missing verb.
TEST_F(DmVyrctlTest, ADeletionByAStemLeavesTheLongerWordTheUserImported)
{
    const std::string stem = "کو", longer = "کونا"; // the stem and, as a noun, a word of its own
    const std::string nounLine = "<source POS=\"N\">" + longer + "\r\n<trans>nook</trans>\r\n</source>\r\n";
    const std::string stemUnfound = "<source>" + stem + "<error>Unfound</error></source>\r\n";
    std::string out;
    ASSERT_EQ(Vyrctl({"import", longer, "nook", "--pos", "N"}, out), 0) << Read(dir_ + "/vyrctl.err");
    ASSERT_EQ(Vyrctl({"export", stem}, out), 0) << Read(dir_ + "/vyrctl.err");
    EXPECT_EQ(out, stemUnfound);

    ASSERT_EQ(Vyrctl({"import", stem, "--overwrite"}, out), 0) << Read(dir_ + "/vyrctl.err");
    ASSERT_EQ(Vyrctl({"export", longer}, out), 0) << Read(dir_ + "/vyrctl.err");
    EXPECT_EQ(out, nounLine);

    // The stem's verb joins the longer form's record; deleting the stem takes the verb alone.
    ASSERT_EQ(Vyrctl({"import", stem, "hide", "--pos", "V"}, out), 0) << Read(dir_ + "/vyrctl.err");
    ASSERT_EQ(Vyrctl({"export", longer}, out), 0) << Read(dir_ + "/vyrctl.err");
    EXPECT_NE(out.find("<trans>hide</trans>"), std::string::npos) << out;
    ASSERT_EQ(Vyrctl({"import", stem, "--overwrite"}, out), 0) << Read(dir_ + "/vyrctl.err");
    ASSERT_EQ(Vyrctl({"export", longer}, out), 0) << Read(dir_ + "/vyrctl.err");
    EXPECT_EQ(out, nounLine);
    ASSERT_EQ(Vyrctl({"export", stem}, out), 0) << Read(dir_ + "/vyrctl.err");
    EXPECT_EQ(out, stemUnfound);

    // A verb imported by its stem alone goes whole with the stem.
    const std::string sleepStem = "سو", sleep = "سونا";
    ASSERT_EQ(Vyrctl({"import", sleepStem, "sleep", "--pos", "V"}, out), 0) << Read(dir_ + "/vyrctl.err");
    ASSERT_EQ(Vyrctl({"import", sleepStem, "--overwrite"}, out), 0) << Read(dir_ + "/vyrctl.err");
    EXPECT_EQ(Lookup('y', 'W', plat::from_utf16(1256, plat::utf8_to_utf16(sleep)), LEVEL_USER), "<none>");
    ASSERT_EQ(Vyrctl({"export", sleep}, out), 0) << Read(dir_ + "/vyrctl.err");
    EXPECT_EQ(out, "<source>" + sleep + "<error>Unfound</error></source>\r\n");
}

// The user's word keeps translating after a deletion by a stem it happens to begin with.
TEST_F(DmVyrctlTest, ADeletionByAStemLeavesTheLongerWordsTranslation)
{
    UseThePair();
    const std::string in = Write("in.txt", "یہ کونا صاف ہے۔\n");
    std::string out;
    ASSERT_EQ(Vyrctl({"import", "کونا", "nook", "--pos", "N"}, out), 0) << Read(dir_ + "/vyrctl.err");
    EXPECT_EQ(Translated(in), "this nook is clean.\n");
    ASSERT_EQ(Vyrctl({"import", "کو", "--overwrite"}, out), 0) << Read(dir_ + "/vyrctl.err");
    EXPECT_EQ(Translated(in), "this nook is clean.\n");
}

// A deletion takes the senses of the word it names, of the part of speech given, and nothing an
// import of another word wrote. Per pair of words the user imported, one a form of the other, each
// deleted first, with and without --pos: what the deletion names is gone from the export and from
// the translation, the other word stays in both; the second deletion leaves neither.
TEST_F(DmVyrctlTest, ADeletionTakesTheWordItNamesAndNothingAnotherImportWrote)
{
    UseThePair();
    struct Word {
        const char *text, *pos, *english, *sentence;
    };
    struct Case {
        Word a, b;
        bool oneText; // both imported as one text: a deletion without --pos names both
    } cases[] = {
        // A verb by its stem, and a noun that is written as that verb's infinitive.
        {{"کو", "V", "hide", "بچہ کوتا ہے۔"}, {"کونا", "N", "nook", "یہ کونا صاف ہے۔"}, false},
        // A noun and a verb of one text (the verb keyed by its infinitive).
        {{"ژل", "V", "jolt", "وہ ژلتا ہے۔"}, {"ژل", "N", "jelly", "یہ ژل ہے۔"}, true},
        // A verb by its infinitive, and a noun that is written as that verb's stem.
        {{"ژمنا", "V", "zoom", "وہ ژمتا ہے۔"}, {"ژم", "N", "zinc", "یہ ژم ہے۔"}, false},
    };
    std::string out;
    for (const Case& c : cases) {
        const Word* words[2] = {&c.a, &c.b};
        // Both sentences in one translation, a line each; both words in one export.
        const std::string in = Write("in.txt", c.a.sentence + std::string("\n") + c.b.sentence + "\n");
        auto lines = [&] {
            std::string text = Translated(in);
            size_t nl = text.find('\n');
            return std::vector<std::string>{text.substr(0, nl), text.substr(nl + 1)};
        };
        auto exported = [&] {
            EXPECT_EQ(Vyrctl({"export", c.a.text, c.b.text}, out), 0) << Read(dir_ + "/vyrctl.err");
            return out;
        };
        auto has = [](const std::string& answer, const Word* w) {
            return answer.find("<trans>" + std::string(w->english) + "</trans>") != std::string::npos;
        };
        const std::vector<std::string> own = lines();
        for (const Word* w : words)
            ASSERT_EQ(Vyrctl({"import", w->text, w->english, "--pos", w->pos}, out), 0)
                << Read(dir_ + "/vyrctl.err");
        const std::vector<std::string> with = lines();
        for (int i : {0, 1})
            ASSERT_NE(with[i].find(words[i]->english), std::string::npos) << with[i];
        for (int first : {0, 1})
            for (bool pos : {false, true}) {
                const int other = 1 - first;
                SCOPED_TRACE(std::string(words[first]->text) + " " + words[first]->pos + " deleted first" +
                             (pos ? " with --pos" : ""));
                auto deletion = [&](const Word* w) {
                    std::vector<std::string> args = {"import", w->text, "--overwrite"};
                    if (pos)
                        args.insert(args.end(), {"--pos", w->pos});
                    ASSERT_EQ(Vyrctl(args, out), 0) << Read(dir_ + "/vyrctl.err");
                };
                for (const Word* w : words) // again after the row before
                    ASSERT_EQ(Vyrctl({"import", w->text, w->english, "--pos", w->pos}, out), 0);
                deletion(words[first]);
                const bool bothGo = c.oneText && !pos;
                std::string answer = exported();
                EXPECT_FALSE(has(answer, words[first])) << answer;
                EXPECT_EQ(has(answer, words[other]), !bothGo) << answer;
                const std::vector<std::string> now = lines();
                EXPECT_EQ(now[first].find(words[first]->english), std::string::npos) << now[first];
                EXPECT_EQ(now[other], bothGo ? own[other] : with[other]);
                deletion(words[other]);
                answer = exported();
                EXPECT_FALSE(has(answer, words[0]) || has(answer, words[1])) << answer;
            }
    }
}

// An import with overwrite replaces what a deletion of its word would take, and keeps what an import
// of another word wrote: the verb a stem imported into the noun's record, the noun beside the verb.
TEST_F(DmVyrctlTest, AReplacementKeepsWhatAnImportOfAnotherWordWrote)
{
    std::string out;
    auto exported = [&] {
        EXPECT_EQ(Vyrctl({"export", "کونا"}, out), 0) << Read(dir_ + "/vyrctl.err");
        std::string found;
        for (const char* w : {"hide", "conceal", "nook", "corner"})
            if (out.find("<trans>" + std::string(w) + "</trans>") != std::string::npos)
                found += std::string(w) + " ";
        return found;
    };
    for (auto args : std::vector<std::vector<std::string>>{{"import", "کو", "hide", "--pos", "V"},
                                                           {"import", "کونا", "nook", "--pos", "N"}})
        ASSERT_EQ(Vyrctl(args, out), 0) << Read(dir_ + "/vyrctl.err");
    ASSERT_EQ(Vyrctl({"import", "کونا", "corner", "--pos", "N", "--overwrite"}, out), 0)
        << Read(dir_ + "/vyrctl.err");
    EXPECT_EQ(exported(), "hide corner ");
    ASSERT_EQ(Vyrctl({"import", "کو", "conceal", "--pos", "V", "--overwrite"}, out), 0)
        << Read(dir_ + "/vyrctl.err");
    EXPECT_EQ(exported(), "conceal corner ");
}

// An import or a deletion killed part way shows in the dictionary and in its export together or not
// at all, and what it left behind is gone after the next import. The kill points are the writer's
// steps: its entries written, the journal of its step in place, the dictionary kept (past the point
// of no return, where the entries then follow), and its first entry renamed into place.
TEST_F(DmVyrctlTest, AKilledImportIsInTheDictionaryAndItsExportAlikeAndLeavesNothing)
{
    struct Row {
        const char* point;
        const char* word; // a word of its own per row, so rows do not meet
        bool deletion;    // the word is imported first, and the deletion killed
        bool there;       // the word is there after the kill
    } rows[] = {
        {"entries", "زرقون", false, false}, // zircon
        {"journal", "زمرد", false, false},  // emerald
        {"kept", "زبرجد", false, true},     // peridot
        {"renamed", "الماس", false, true},  // diamond: killed between the renames of its entries
        {"journal", "لعل", true, true},     // ruby
        {"kept", "مرجان", true, false},     // coral
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.point) + (row.deletion ? " deleting" : " importing"));
        const std::string key = plat::from_utf16(1256, plat::utf8_to_utf16(row.word));
        std::string out;
        if (row.deletion) {
            ASSERT_EQ(Vyrctl({"import", row.word, "zircon", "--pos", "N"}, out), 0)
                << Read(dir_ + "/vyrctl.err");
        }
        plat::Process p;
        StartVyrctl(p,
                    row.deletion ? std::vector<std::string>{"import", row.word, "--overwrite"}
                                 : std::vector<std::string>{"import", row.word, "zircon", "--pos", "N"},
                    {{"KERROVA_DM_FAULT", row.point}});
        p.wait(plat::kWaitInfinite);
        ASSERT_EQ(p.term_signal(), SIGKILL) << Read(dir_ + "/vyrctl.err");

        ASSERT_EQ(Vyrctl({"export", row.word}, out), 0) << Read(dir_ + "/vyrctl.err");
        EXPECT_EQ(out.find("<trans>zircon</trans>") != std::string::npos, row.there) << out;
        EXPECT_EQ(Lookup('y', 'W', key, LEVEL_USER) != "<none>", row.there);

        // The next writer settles what the dead one left, and the dictionary and its export still
        // agree.
        StartVyrctl(p, {"import", kKitab, "book", "--pos", "N"});
        p.wait(plat::kWaitInfinite);
        ASSERT_EQ(p.exit_code(), 0) << Read(dir_ + "/vyrctl.err");
        EXPECT_EQ(LeftBehind(), std::vector<std::string>{});
        ASSERT_EQ(Vyrctl({"export", row.word}, out), 0) << Read(dir_ + "/vyrctl.err");
        EXPECT_EQ(out.find("<trans>zircon</trans>") != std::string::npos, row.there) << out;
        EXPECT_EQ(Lookup('y', 'W', key, LEVEL_USER) != "<none>", row.there);
    }
}

// The same from outside the writer, as a user's kill -9 lands: an import killed at each of its renames
// and syncs (a library preloaded into vyrctl counts them, then kills at the Nth) is in the dictionary
// and its export alike, before and after the next import, which leaves nothing behind.
TEST_F(DmVyrctlTest, AnImportKilledAtEachRenameOrSyncIsInTheDictionaryAndItsExportAlike)
{
    const std::string word = "زرقون", key = plat::from_utf16(1256, plat::utf8_to_utf16(word));
    const std::string dict = prog_ + "/UrEn", saved = dir_ + "/saved";
    fs::copy(dict, saved, fs::copy_options::recursive);
    // The library preloaded into vyrctl, with one setting of it.
    auto preloaded = [](const std::string& setting) {
        std::vector<std::pair<std::string, std::string>> env;
        for (const std::string& e : kvtest::call_faults_env({setting}))
            env.emplace_back(e.substr(0, e.find('=')), e.substr(e.find('=') + 1));
        return env;
    };
    const std::vector<std::string> import = {"import", word, "zircon", "--pos", "N"};

    plat::Process p;
    StartVyrctl(p, import, preloaded("KV_FAULT_SYNC_COUNT=" + dir_ + "/syncs"));
    p.wait(plat::kWaitInfinite);
    ASSERT_EQ(p.exit_code(), 0) << Read(dir_ + "/vyrctl.err");
    const int syncs = std::atoi(Read(dir_ + "/syncs").c_str());
    ASSERT_GT(syncs, 0);

    bool seen[2] = {false, false};
    for (int at = 1; at <= syncs; ++at) {
        SCOPED_TRACE("killed at sync " + std::to_string(at));
        fs::remove_all(dict);
        fs::copy(saved, dict, fs::copy_options::recursive);
        StartVyrctl(p, import, preloaded("KV_FAULT_KILL_AT_SYNC=" + std::to_string(at)));
        p.wait(plat::kWaitInfinite);
        // The counting run's last syncs may be the registry's as it ends, which a later run skips.
        if (p.term_signal() != SIGKILL) {
            ASSERT_EQ(p.exit_code(), 0) << Read(dir_ + "/vyrctl.err");
        }
        for (bool settled : {false, true}) {
            if (settled) {
                StartVyrctl(p, {"import", kKitab, "book", "--pos", "N"});
                p.wait(plat::kWaitInfinite);
                ASSERT_EQ(p.exit_code(), 0) << Read(dir_ + "/vyrctl.err");
                EXPECT_EQ(LeftBehind(), std::vector<std::string>{});
            }
            bool there = Lookup('y', 'W', key, LEVEL_USER) != "<none>";
            seen[there] = true;
            std::string out;
            ASSERT_EQ(Vyrctl({"export", word}, out), 0) << Read(dir_ + "/vyrctl.err");
            EXPECT_EQ(out.find("<trans>zircon</trans>") != std::string::npos, there) << out;
        }
    }
    // The kills fell on both sides of the point of no return.
    EXPECT_TRUE(seen[false] && seen[true]);
}

// A stop (Ctrl-C, SIGTERM) during an import before its point of no return leaves the dictionary as
// it was and says so; one after it lets the import finish and says that. The signal is sent while
// the import is held at the step, so where it lands does not depend on timing.
TEST_F(DmVyrctlTest, AStoppedImportSaysWhetherItWasImported)
{
    struct Row {
        const char* point;
        int signal;
        const char* word;
        bool imported;
        const char* says;
    } rows[] = {
        {"journal", SIGTERM, "زرقون", false,
         "vyrctl: import: interrupted; nothing was imported (VyrAPI_DM returned -43)"},
        {"entries", SIGINT, "زمرد", false,
         "vyrctl: import: interrupted; nothing was imported (VyrAPI_DM returned -43)"},
        {"kept", SIGINT, "زبرجد", true,
         "vyrctl: import: interrupted after the point of no return; the import finished"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.point);
        plat::Process p;
        StartVyrctl(p, {"import", row.word, "zircon", "--pos", "N"},
                    {{"KERROVA_DM_FAULT", std::string(row.point) + ":stop"}});
        siginfo_t si{};
        ASSERT_EQ(::waitid(P_PID, id_t(p.pid()), &si, WSTOPPED | WEXITED | WNOWAIT), 0);
        ASSERT_EQ(si.si_code, CLD_STOPPED) << "the import did not stop at its step";
        ASSERT_EQ(::kill(p.pid(), row.signal), 0);
        ASSERT_EQ(::kill(p.pid(), SIGCONT), 0);
        p.wait(plat::kWaitInfinite);
        EXPECT_EQ(p.term_signal(), row.signal);
        EXPECT_EQ(Read(dir_ + "/vyrctl.err"), row.says + std::string("\n"));
        EXPECT_EQ(Read(dir_ + "/vyrctl.out"), "");
        EXPECT_EQ(LeftBehind(), std::vector<std::string>{});

        std::string out;
        ASSERT_EQ(Vyrctl({"export", row.word}, out), 0) << Read(dir_ + "/vyrctl.err");
        EXPECT_EQ(out.find("<trans>zircon</trans>") != std::string::npos, row.imported) << out;
        EXPECT_EQ(Lookup('y', 'W', plat::from_utf16(1256, plat::utf8_to_utf16(row.word)), LEVEL_USER) !=
                      "<none>",
                  row.imported);
    }
}

// dmtool compile stopped before its point of no return writes nothing and says so; the stop then
// ends it as it would have.
TEST_F(DmVyrctlTest, AStoppedCompileSaysNothingWasImported)
{
    const std::string dict = prog_ + "/UrEn/vada";
    const std::string entries =
        Write("zircon.ent", "eW_zircon :: {\n  1 = [ \\ STD-N FS [ FORM \"zircon\" ] ]\n}\n");
    fs::create_directories(dir_ + "/tmp");
    plat::Process p;
    plat::ProcessOptions opt;
    opt.stdout_path = dir_ + "/dmtool.out";
    opt.stderr_path = dir_ + "/dmtool.err";
    opt.env = {{"TMPDIR", dir_ + "/tmp"}, {"KERROVA_DM_FAULT", "journal:stop"}};
    ASSERT_EQ(p.start({DMTOOL, "compile", dict, entries, "-3"}, opt), 0);
    siginfo_t si{};
    ASSERT_EQ(::waitid(P_PID, id_t(p.pid()), &si, WSTOPPED | WEXITED | WNOWAIT), 0);
    ASSERT_EQ(si.si_code, CLD_STOPPED) << "the compilation did not stop at its step";
    ASSERT_EQ(::kill(p.pid(), SIGINT), 0);
    ASSERT_EQ(::kill(p.pid(), SIGCONT), 0);
    p.wait(plat::kWaitInfinite);
    EXPECT_EQ(p.term_signal(), SIGINT);
    EXPECT_EQ(Read(dir_ + "/dmtool.err"), "dmtool: interrupted; nothing was imported\n");
    EXPECT_EQ(Read(dir_ + "/dmtool.out"), "");
    EXPECT_EQ(LeftBehind(), std::vector<std::string>{});
    EXPECT_EQ(dmtool::Extract(dict, -3, "eW", {"zircon"}, dir_ + "/extracted.ent"), 1);
    EXPECT_EQ(Lookup('e', 'W', "zircon", LEVEL_USER), "<none>");

    // Unstopped, the same compilation puts the word in.
    opt.env = {{"TMPDIR", dir_ + "/tmp"}};
    ASSERT_EQ(p.start({DMTOOL, "compile", dict, entries, "-3"}, opt), 0);
    p.wait(plat::kWaitInfinite);
    ASSERT_EQ(p.exit_code(), 0) << Read(dir_ + "/dmtool.err");
    EXPECT_EQ(dmtool::Extract(dict, -3, "eW", {"zircon"}, dir_ + "/extracted.ent"), 0);
    EXPECT_NE(Lookup('e', 'W', "zircon", LEVEL_USER), "<none>");
}

// An import on a disk with less room than a copy of the dictionary names the full disk as the cause,
// on standard error alone, and imports nothing.
TEST_F(DmVyrctlTest, AnImportOnAFullDiskSaysTheDiskIsFull)
{
    // A small file system of this process's own mount namespace, holding the dictionary.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace of our own (needs CAP_SYS_ADMIN, as CI's root has)";
    const std::string dict = prog_ + "/UrEn", saved = dir_ + "/saved";
    fs::copy(dict, saved, fs::copy_options::recursive);
    uintmax_t size = 0;
    for (const auto& e : fs::recursive_directory_iterator(saved))
        if (e.is_regular_file())
            size += e.file_size();
    // Room for what is there, and a little more: less than a copy of the dictionary's master.
    const std::string room = "size=" + std::to_string(size + 64 * 1024);
    ASSERT_EQ(::mount("tmpfs", dict.c_str(), "tmpfs", 0, room.c_str()), 0) << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{dict};
    fs::copy(saved, dict, fs::copy_options::recursive);
    // What is left free is filled but for a few blocks.
    {
        std::ofstream fill(dict + "/fill", std::ios::binary);
        std::string block(4096, 'x');
        while (fill.write(block.data(), std::streamsize(block.size())))
            ;
    }
    fs::resize_file(dict + "/fill", fs::file_size(dict + "/fill") - 8192);

    std::string out;
    EXPECT_EQ(Vyrctl({"import", kKitab, "book", "--pos", "N"}, out), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(Read(dir_ + "/vyrctl.err"), "vyrctl: import: the disk holding the dictionary (" + dict +
                                              ") is full; nothing was imported (VyrAPI_DM returned -44)\n");
    EXPECT_EQ(Lookup('y', 'W', plat::from_utf16(1256, plat::utf8_to_utf16(kKitab)), LEVEL_USER), "<none>");
}
