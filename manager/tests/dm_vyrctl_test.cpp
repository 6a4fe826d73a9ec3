// Dictionary maintenance as a user runs it: vyrctl over libVyr.so in an installed layout, with the
// pair's own information file and maintenance entries.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>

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

// A rename, fsync or fdatasync of a run, as the preloaded fault library logs it.
struct SyncCall {
    long n = 0;
    std::string call, from, to;
};

std::vector<SyncCall> ReadSyncLog(const std::string& path)
{
    std::vector<SyncCall> log;
    std::istringstream in(kvtest::read_file(path));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        SyncCall c;
        fields >> c.n >> c.call >> c.from >> c.to;
        log.push_back(c);
    }
    return log;
}

// Where a writer's step falls among its renames and syncs: "entries" is the rename that puts its
// journal in place (the entries written, no journal yet), "journal" the call after it (the journal
// in place, the dictionary not yet kept), "kept" the first rename in the level's folder after that
// (the dictionary kept, nothing moved yet) and "renamed" the second. Null when the run has none.
const SyncCall* StepAt(const std::vector<SyncCall>& log, const std::string& step)
{
    size_t i = 0;
    while (i < log.size() && !(log[i].call == "rename" && log[i].to.ends_with("/pending")))
        ++i;
    if (i == log.size())
        return nullptr;
    if (step == "entries")
        return &log[i];
    if (step == "journal")
        return i + 1 < log.size() ? &log[i + 1] : nullptr;
    int wanted = step == "kept" ? 1 : 2;
    for (size_t k = i + 1; k < log.size(); ++k)
        if (log[k].call == "rename" && log[k].from.find(".dmu/user/") != std::string::npos && --wanted == 0)
            return &log[k];
    return nullptr;
}

std::string Named(const std::string& path)
{
    return fs::path(path).filename().string();
}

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
    using Env = std::vector<std::pair<std::string, std::string>>;
    // vyrctl dm started with `env` on top of ours (its temporary folders in dir_/tmp), not waited for.
    void StartVyrctl(plat::Process& p, std::vector<std::string> args, Env env = {})
    {
        args.insert(args.begin(), {VYRCTL, "--lib", prog_ + "/libVyr.so", "dm"});
        StartProgram(p, args, std::move(env), "vyrctl");
    }
    // A program started the same way, its standard output and error in dir_/<name>.out and .err.
    void StartProgram(plat::Process& p, const std::vector<std::string>& argv, Env env,
                      const std::string& name)
    {
        fs::create_directories(dir_ + "/tmp");
        env.emplace_back("TMPDIR", dir_ + "/tmp");
        plat::ProcessOptions opt;
        opt.stdout_path = dir_ + "/" + name + ".out";
        opt.stderr_path = dir_ + "/" + name + ".err";
        opt.env = std::move(env);
        ASSERT_EQ(p.start(argv, opt), 0);
    }
    // The tests' fault library preloaded, with its settings.
    static Env Preloaded(const std::vector<std::string>& settings)
    {
        Env env;
        for (const std::string& e : kvtest::call_faults_env(settings))
            env.emplace_back(e.substr(0, e.find('=')), e.substr(e.find('=') + 1));
        return env;
    }
    // The call at which `step` (see StepAt) falls in `argv`'s run, found by a run to its end on copies
    // of the pair's folder and the registry, which are then put back: the same run meets the same
    // calls again.
    SyncCall FindStep(const std::vector<std::string>& argv, const std::string& step)
    {
        const std::string log = dir_ + "/steps.log";
        SaveState();
        fs::remove(log);
        plat::Process p;
        StartProgram(p, argv, Preloaded({"KV_FAULT_SYNC_LOG=" + log}), "counted");
        p.wait(plat::kWaitInfinite);
        EXPECT_EQ(p.exit_code(), 0) << Read(dir_ + "/counted.err");
        std::vector<SyncCall> calls = ReadSyncLog(log);
        const SyncCall* at = StepAt(calls, step);
        EXPECT_NE(at, nullptr) << step;
        RestoreState();
        return at ? *at : SyncCall{};
    }
    // The pair's folder and the registry copied aside, and put back.
    void SaveState()
    {
        for (size_t i = 0; i < std::size(kState); ++i) {
            fs::remove_all(dir_ + "/saved-state" + std::to_string(i));
            if (fs::exists(StatePath(i)))
                fs::copy(StatePath(i), dir_ + "/saved-state" + std::to_string(i),
                         fs::copy_options::recursive);
        }
    }
    void RestoreState()
    {
        for (size_t i = 0; i < std::size(kState); ++i) {
            fs::remove_all(StatePath(i));
            if (fs::exists(dir_ + "/saved-state" + std::to_string(i)))
                fs::copy(dir_ + "/saved-state" + std::to_string(i), StatePath(i),
                         fs::copy_options::recursive);
        }
    }
    static constexpr const char* kState[] = {"/UrEn", "/registry"};
    std::string StatePath(size_t i) { return (i == 0 ? prog_ : dir_) + kState[i]; }
    // The fault library's settings that do `what` ("KILL", "STOP", "FAIL" with errno `err`) at
    // `step`, logging the calls so that ExpectLandedAt can tell where the fault came.
    Env FaultAt(const SyncCall& step, const std::string& what, int err = 0)
    {
        fs::remove(dir_ + "/faulted.log");
        return Preloaded({"KV_FAULT_" + what + "_AT_SYNC=" + std::to_string(step.n) +
                              (what == "FAIL" ? ":" + std::to_string(err) : ""),
                          "KV_FAULT_SYNC_LOG=" + dir_ + "/faulted.log"});
    }
    // Whether the fault came at the same call as in the counting run.
    void ExpectLandedAt(const SyncCall& step)
    {
        std::vector<SyncCall> log = ReadSyncLog(dir_ + "/faulted.log");
        auto at = std::find_if(log.begin(), log.end(), [&](const SyncCall& c) { return c.n == step.n; });
        ASSERT_NE(at, log.end());
        EXPECT_EQ(at->call, step.call);
        EXPECT_EQ(Named(at->to), Named(step.to));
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
// steps (StepAt): its entries written, the journal of its step in place, the dictionary kept (past
// the point of no return, where the entries then follow), and its first entry renamed into place.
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
        std::vector<std::string> args = {VYRCTL, "--lib", prog_ + "/libVyr.so", "dm", "import", row.word};
        if (row.deletion)
            args.push_back("--overwrite");
        else
            args.insert(args.end(), {"zircon", "--pos", "N"});
        const SyncCall step = FindStep(args, row.point);
        plat::Process p;
        StartProgram(p, args, FaultAt(step, "KILL"), "vyrctl");
        p.wait(plat::kWaitInfinite);
        ASSERT_EQ(p.term_signal(), SIGKILL) << Read(dir_ + "/vyrctl.err");
        ExpectLandedAt(step);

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
    auto preloaded = [](const std::string& setting) { return Preloaded({setting}); };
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
        const std::vector<std::string> args = {
            VYRCTL, "--lib", prog_ + "/libVyr.so", "dm", "import", row.word, "zircon", "--pos", "N"};
        const SyncCall step = FindStep(args, row.point);
        plat::Process p;
        StartProgram(p, args, FaultAt(step, "STOP"), "vyrctl");
        siginfo_t si{};
        ASSERT_EQ(::waitid(P_PID, id_t(p.pid()), &si, WSTOPPED | WEXITED | WNOWAIT), 0);
        ASSERT_EQ(si.si_code, CLD_STOPPED) << "the import did not stop at its step";
        ExpectLandedAt(step);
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
    const std::vector<std::string> compile = {DMTOOL, "compile", dict, entries, "-3"};
    const SyncCall step = FindStep(compile, "journal");
    plat::Process p;
    StartProgram(p, compile, FaultAt(step, "STOP"), "dmtool");
    siginfo_t si{};
    ASSERT_EQ(::waitid(P_PID, id_t(p.pid()), &si, WSTOPPED | WEXITED | WNOWAIT), 0);
    ASSERT_EQ(si.si_code, CLD_STOPPED) << "the compilation did not stop at its step";
    ExpectLandedAt(step);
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
    StartProgram(p, compile, {}, "dmtool");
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

// A rename of an entry file into its place that fails (a full disk where the folder must grow, an
// I/O error, a read-only remount) after the dictionary took the records fails the compilation with
// its cause; the journal stays, so an export already reads the word, and the next import puts the
// entry in place.
TEST_F(DmVyrctlTest, AnEntryThatCannotBeRenamedFailsTheImportAndTheNextImportFinishesIt)
{
    const std::string dict = prog_ + "/UrEn/vada";
    const std::string folder = dict + ".dmu/user";
    struct Row {
        const char* key; // eW, with or without records of the engine (a "dmu-" key has none)
        int err;
        const char* says;
    } rows[] = {
        {"zircon", ENOSPC, "the disk is full"},
        {"garnet", EIO, "Input/output error"},
        {"dmu-opal", EROFS, "Read-only file system"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        const std::string entries = Write(
            std::string(row.key) + ".ent",
            std::string("eW_") + row.key + " :: {\n  1 = [ \\ STD-N FS [ FORM \"" + row.key + "\" ] ]\n}\n");
        const std::vector<std::string> compile = {DMTOOL, "compile", dict, entries, "-3"};
        const SyncCall step = FindStep(compile, "kept");
        plat::Process p;
        StartProgram(p, compile, FaultAt(step, "FAIL", row.err), "dmtool");
        p.wait(plat::kWaitInfinite);
        ExpectLandedAt(step);
        EXPECT_EQ(p.exit_code(), 1);
        const std::string err = Read(dir_ + "/dmtool.err");
        EXPECT_NE(err.find(row.says), std::string::npos) << err;
        EXPECT_NE(err.find("the next import, which finishes it"), std::string::npos) << err;
        EXPECT_EQ(err.find("successful completion"), std::string::npos) << err;
        EXPECT_EQ(Read(dir_ + "/dmtool.out"), "");
        EXPECT_TRUE(fs::exists(folder + "/pending"));
        EXPECT_EQ(dmtool::Extract(dict, -3, "eW", {row.key}, dir_ + "/extracted.ent"), 0);

        // The next import finishes it.
        const std::string next =
            Write("next.ent", "eW_dmu-next :: {\n  1 = [ \\ STD-N FS [ FORM \"x\" ] ]\n}\n");
        StartProgram(p, {DMTOOL, "compile", dict, next, "-3"}, {}, "dmtool");
        p.wait(plat::kWaitInfinite);
        ASSERT_EQ(p.exit_code(), 0) << Read(dir_ + "/dmtool.err");
        EXPECT_EQ(LeftBehind(), std::vector<std::string>{});
        EXPECT_TRUE(fs::exists(dmtool::EntryPath(dict, -3, 'e', 'W', row.key)));
        EXPECT_EQ(dmtool::Extract(dict, -3, "eW", {row.key}, dir_ + "/extracted.ent"), 0);
    }

    // Through vyrctl the same: the import fails saying the next one finishes it; the word exports.
    const std::vector<std::string> import = {
        VYRCTL, "--lib", prog_ + "/libVyr.so", "dm", "import", "زرقون", "zircon", "--pos", "N"};
    const SyncCall step = FindStep(import, "kept");
    plat::Process p;
    StartProgram(p, import, FaultAt(step, "FAIL", ENOSPC), "vyrctl");
    p.wait(plat::kWaitInfinite);
    ExpectLandedAt(step);
    EXPECT_EQ(p.exit_code(), 1);
    EXPECT_EQ(
        Read(dir_ + "/vyrctl.err"),
        "vyrctl: import: the dictionary took the import, but its maintained entries in " + prog_ +
            "/UrEn could not follow (the disk is full); the next import finishes it (VyrAPI_DM returned "
            "-45)\n");
    std::string out;
    ASSERT_EQ(Vyrctl({"export", "زرقون"}, out), 0) << Read(dir_ + "/vyrctl.err");
    EXPECT_NE(out.find("<trans>zircon</trans>"), std::string::npos) << out;
    ASSERT_EQ(Vyrctl({"import", kKitab, "book", "--pos", "N"}, out), 0) << Read(dir_ + "/vyrctl.err");
    EXPECT_EQ(LeftBehind(), std::vector<std::string>{});
    ASSERT_EQ(Vyrctl({"export", "زرقون"}, out), 0) << Read(dir_ + "/vyrctl.err");
    EXPECT_NE(out.find("<trans>zircon</trans>"), std::string::npos) << out;
}

// An import whose write fails for an I/O error or a disk gone read-only names the cause through
// vyrctl, with the code as it was: before its point of no return (-40, nothing imported) and after
// it (-45, the entries follow with the next import).
TEST_F(DmVyrctlTest, AnImportWhoseWriteFailsNamesTheCause)
{
    struct Row {
        const char* point; // see StepAt
        int err;
        const char* word;
        bool imported;
        const char* cause;
    } rows[] = {
        {"journal", EIO, "زرقون", false, "Input/output error"},
        {"journal", EROFS, "زمرد", false, "Read-only file system"},
        {"kept", EIO, "زبرجد", true, "Input/output error"},
        {"kept", EROFS, "الماس", true, "Read-only file system"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.point) + " " + row.cause);
        const std::vector<std::string> import = {
            VYRCTL, "--lib", prog_ + "/libVyr.so", "dm", "import", row.word, "zircon", "--pos", "N"};
        const SyncCall step = FindStep(import, row.point);
        plat::Process p;
        StartProgram(p, import, FaultAt(step, "FAIL", row.err), "vyrctl");
        p.wait(plat::kWaitInfinite);
        ExpectLandedAt(step);
        EXPECT_EQ(p.exit_code(), 1);
        EXPECT_EQ(Read(dir_ + "/vyrctl.err"),
                  row.imported
                      ? "vyrctl: import: the dictionary took the import, but its maintained entries in " +
                            prog_ + "/UrEn could not follow (" + row.cause +
                            "); the next import finishes it (VyrAPI_DM returned -45)\n"
                      : "vyrctl: import: the dictionary in " + prog_ +
                            "/UrEn could not be written: " + row.cause + " (VyrAPI_DM returned -40)\n");
        std::string out;
        ASSERT_EQ(Vyrctl({"export", row.word}, out), 0) << Read(dir_ + "/vyrctl.err");
        EXPECT_EQ(out.find("<trans>zircon</trans>") != std::string::npos, row.imported) << out;
    }
}

// A rename, fsync or fdatasync of an import that fails with an I/O error, each in turn (the preloaded
// library fails the Nth), fails the import naming the cause: a write the disk may not keep never
// passes for done. The dictionary and its entries read alike after it, and after the next writer,
// which leaves nothing behind.
TEST_F(DmVyrctlTest, AnImportWhoseSyncFailsAnywhereSaysWhyAndIsInTheDictionaryAndItsEntriesAlike)
{
    const std::string word = "زرقون", key = plat::from_utf16(1256, plat::utf8_to_utf16(word));
    const std::string dict = prog_ + "/UrEn/vada";
    const std::string entries =
        Write("zircon.ent", "eW_zircon :: {\n  1 = [ \\ STD-N FS [ FORM \"zircon\" ] ]\n}\n");
    const std::string other =
        Write("next.ent", "eW_dmu-next :: {\n  1 = [ \\ STD-N FS [ FORM \"x\" ] ]\n}\n");
    const std::vector<std::string> vyrctl = {VYRCTL, "--lib", prog_ + "/libVyr.so", "dm"};
    auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    struct Row {
        std::string name;
        std::vector<std::string> argv, next;
        std::function<bool()> inDictionary, inEntries;
    } rows[] = {
        {"vyrctl", with(vyrctl, {"import", word, "zircon", "--pos", "N"}),
         with(vyrctl, {"import", kKitab, "book", "--pos", "N"}),
         [&] { return Lookup('y', 'W', key, LEVEL_USER) != "<none>"; },
         [&] {
             std::string out;
             EXPECT_EQ(Vyrctl({"export", word}, out), 0) << Read(dir_ + "/vyrctl.err");
             return out.find("<trans>zircon</trans>") != std::string::npos;
         }},
        {"dmtool",
         {DMTOOL, "compile", dict, entries, "-3"},
         {DMTOOL, "compile", dict, other, "-3"},
         [&] { return Lookup('e', 'W', "zircon", LEVEL_USER) != "<none>"; },
         [&] { return dmtool::Extract(dict, -3, "eW", {"zircon"}, dir_ + "/extracted.ent") == 0; }},
    };
    SaveState();
    for (const Row& row : rows) {
        // The calls of the whole run, counted on the state put back after.
        RestoreState();
        const std::string log = dir_ + "/calls.log";
        fs::remove(log);
        plat::Process p;
        StartProgram(p, row.argv, Preloaded({"KV_FAULT_SYNC_LOG=" + log}), "counted");
        p.wait(plat::kWaitInfinite);
        ASSERT_EQ(p.exit_code(), 0) << Read(dir_ + "/counted.err");
        const std::vector<SyncCall> calls = ReadSyncLog(log);
        ASSERT_GT(calls.size(), 5u);
        bool seen[2] = {false, false};
        for (const SyncCall& at : calls) {
            // The registry's own writes are no part of maintenance, which goes on without them.
            if (at.from.starts_with(dir_ + "/registry"))
                continue;
            SCOPED_TRACE(row.name + " failed at " + std::to_string(at.n) + " " + at.call + " " + at.from);
            RestoreState();
            StartProgram(p, row.argv, FaultAt(at, "FAIL", EIO), row.name);
            p.wait(plat::kWaitInfinite);
            ExpectLandedAt(at);
            const std::string err = Read(dir_ + "/" + row.name + ".err");
            EXPECT_EQ(p.exit_code(), 1) << err;
            EXPECT_NE(err.find("Input/output error"), std::string::npos) << err;
            EXPECT_EQ(err.find("successful completion"), std::string::npos) << err;
            for (bool settled : {false, true}) {
                if (settled) {
                    StartProgram(p, row.next, {}, "next");
                    p.wait(plat::kWaitInfinite);
                    ASSERT_EQ(p.exit_code(), 0) << Read(dir_ + "/next.err");
                    EXPECT_EQ(LeftBehind(), std::vector<std::string>{});
                }
                const bool there = row.inDictionary();
                seen[there] = true;
                EXPECT_EQ(row.inEntries(), there) << (settled ? "after the next writer" : "");
            }
        }
        // The failures fell on both sides of the point of no return.
        EXPECT_TRUE(seen[false] && seen[true]);
    }
    RestoreState();
}

// Two compilations at once: while one holds its step (its entries written, or its journal in place
// and being carried out), the other neither sweeps the first one's new files nor carries out or
// removes its journal: it ends saying another program writes the entries, and the first one's word
// is there when it ends.
TEST_F(DmVyrctlTest, TwoCompilationsAtOnceLeaveEachOthersStepAlone)
{
    const std::string dict = prog_ + "/UrEn/vada";
    const std::string folder = dict + ".dmu/user";
    auto entry = [&](const std::string& key) {
        return Write(key + ".ent",
                     "eW_" + key + " :: {\n  1 = [ \\ STD-N FS [ FORM \"" + key + "\" ] ]\n}\n");
    };
    struct Row {
        const char* first;  // entries only: it opens no dictionary
        const char* step;   // where the first is held
        const char* second; // with or without the dictionary's records
    } rows[] = {
        {"dmu-alpha", "kept", "dmu-beta"},
        {"dmu-gamma", "entries", "delta"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.first);
        const std::vector<std::string> first = {DMTOOL, "compile", dict, entry(row.first), "-3"};
        const std::vector<std::string> second = {DMTOOL, "compile", dict, entry(row.second), "-3"};
        const SyncCall step = FindStep(first, row.step);
        plat::Process held, other;
        StartProgram(held, first, FaultAt(step, "STOP"), "first");
        siginfo_t si{};
        ASSERT_EQ(::waitid(P_PID, id_t(held.pid()), &si, WSTOPPED | WEXITED | WNOWAIT), 0);
        ASSERT_EQ(si.si_code, CLD_STOPPED) << "the first compilation did not stop at its step";
        ExpectLandedAt(step);
        const std::string journal = Read(folder + "/pending");

        StartProgram(other, second, {}, "second");
        other.wait(plat::kWaitInfinite);
        EXPECT_EQ(other.exit_code(), 1);
        EXPECT_NE(Read(dir_ + "/second.err").find("another program is writing the entries in " + folder),
                  std::string::npos)
            << Read(dir_ + "/second.err");
        EXPECT_EQ(Read(folder + "/pending"), journal);
        EXPECT_TRUE(fs::exists(dmtool::EntryPath(dict, -3, 'e', 'W', row.first) + ".new"));

        ASSERT_EQ(::kill(held.pid(), SIGCONT), 0);
        held.wait(plat::kWaitInfinite);
        EXPECT_EQ(held.exit_code(), 0) << Read(dir_ + "/first.err");
        EXPECT_EQ(dmtool::Extract(dict, -3, "eW", {row.first}, dir_ + "/extracted.ent"), 0);
        EXPECT_EQ(dmtool::Extract(dict, -3, "eW", {row.second}, dir_ + "/extracted.ent"), 1);

        // Alone, the second goes in.
        StartProgram(other, second, {}, "second");
        other.wait(plat::kWaitInfinite);
        EXPECT_EQ(other.exit_code(), 0) << Read(dir_ + "/second.err");
        EXPECT_EQ(dmtool::Extract(dict, -3, "eW", {row.first}, dir_ + "/extracted.ent"), 0);
        EXPECT_EQ(dmtool::Extract(dict, -3, "eW", {row.second}, dir_ + "/extracted.ent"), 0);
        EXPECT_EQ(LeftBehind(), std::vector<std::string>{});
    }
}

// A stop (Ctrl-C, SIGTERM, SIGHUP) during the last calls of an import, after the import finished
// (while vyrctl removes its private folder), lets it end as it was and says the import finished.
TEST_F(DmVyrctlTest, AStopAsAFinishedImportCleansUpSaysItFinished)
{
    const std::vector<std::string> words = {"زرقون", "زمرد", "زبرجد"};
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (size_t last = 0; last < 3; ++last) {
        SCOPED_TRACE(std::to_string(last) + " removals before the end");
        const std::vector<std::string> import = {
            VYRCTL, "--lib", prog_ + "/libVyr.so", "dm", "import", words[last], "zircon", "--pos", "N"};
        // The removals of the same import, counted on copies put back after.
        SaveState();
        plat::Process p;
        StartProgram(p, import, Preloaded({"KV_FAULT_REMOVAL_COUNT=" + dir_ + "/removals"}), "vyrctl");
        p.wait(plat::kWaitInfinite);
        ASSERT_EQ(p.exit_code(), 0) << Read(dir_ + "/vyrctl.err");
        RestoreState();
        const long removals = std::atol(Read(dir_ + "/removals").c_str());
        ASSERT_GT(removals, long(last));

        StartProgram(p, import,
                     Preloaded({"KV_FAULT_STOP_AT_REMOVAL=" + std::to_string(removals - long(last))}),
                     "vyrctl");
        siginfo_t si{};
        ASSERT_EQ(::waitid(P_PID, id_t(p.pid()), &si, WSTOPPED | WEXITED | WNOWAIT), 0);
        ASSERT_EQ(si.si_code, CLD_STOPPED) << "the import did not stop at its removal";
        ASSERT_EQ(::kill(p.pid(), signals[last]), 0);
        ASSERT_EQ(::kill(p.pid(), SIGCONT), 0);
        p.wait(plat::kWaitInfinite);
        EXPECT_EQ(p.term_signal(), signals[last]);
        EXPECT_EQ(Read(dir_ + "/vyrctl.err"),
                  "vyrctl: import: interrupted after the point of no return; the import finished\n");
        EXPECT_EQ(LeftBehind(), std::vector<std::string>{});
        std::string out;
        ASSERT_EQ(Vyrctl({"export", words[last]}, out), 0) << Read(dir_ + "/vyrctl.err");
        EXPECT_NE(out.find("<trans>zircon</trans>"), std::string::npos) << out;
    }
}

// An import into a dictionary whose folder is read-only names that folder and the cause, with the
// code the README gives it, and imports nothing.
TEST_F(DmVyrctlTest, AnImportIntoAReadOnlyDictionaryFolderSaysSo)
{
    // A read-only view of the pair's folder in this process's own mount namespace.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace of our own (needs CAP_SYS_ADMIN, as CI's root has)";
    const std::string dict = prog_ + "/UrEn";
    ASSERT_EQ(::mount(dict.c_str(), dict.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{dict};
    ASSERT_EQ(::mount(nullptr, dict.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"import", kKitab, "book", "--pos", "N"},
          std::vector<std::string>{"import", kKitab, "--overwrite"}}) {
        SCOPED_TRACE(args.back());
        std::string out;
        EXPECT_EQ(Vyrctl(args, out), 1);
        EXPECT_EQ(out, "");
        EXPECT_EQ(Read(dir_ + "/vyrctl.err"),
                  "vyrctl: import: the disk holding " + dict + " is read-only (VyrAPI_DM returned -40)\n");
    }
    EXPECT_EQ(Lookup('y', 'W', plat::from_utf16(1256, plat::utf8_to_utf16(kKitab)), LEVEL_USER), "<none>");
}
