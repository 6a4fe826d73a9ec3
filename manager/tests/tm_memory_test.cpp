// The memory binding and the two passes against the SQLite memory library.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sqlite3.h>
#include <thread>

#include "manager/core/app.h"
#include "manager/run/passes.h"
#include "manager/tests/vyr_fixture.h"
#include "manager/tests/vyr_systems.h"
#include "manager/tm/tm_link.h"
#include "manager/tm/tm_passes.h"
#include "platform/codepage.h"
#include "platform/codepage_bestfit.h"

using namespace vyr;
namespace fs = std::filesystem;

namespace
{

// Appends a zero byte after each char, which turns ASCII into UTF-16LE: "AB" becomes "A\0B\0".
// Bytes above 127 would not widen correctly.
std::string Utf16Le(const std::string& ascii)
{
    std::string bytes;
    for (char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// Each test starts with the link cleared, prog/tools and work folders, a Vada system at index 0,
// and windowOps[5] set to 1. TearDown clears the link again. Several tests call TearDown and SetUp
// midway to get a fresh app and link.
class TMTest : public VyrTest
{
  protected:
    void SetUp() override
    {
        VyrTest::SetUp();
        TheTMLink().Clear();
        fs::create_directories(dir_ + "/prog/tools");
        fs::create_directories(dir_ + "/work");
        app_.InitInstance(dir_ + "/prog");
        // Starting at 1 lets a test see PrepareTM write 0 there; WhichLibrariesTurnMemoryOn
        // expects windowOps[5] to equal PrepareTM's result.
        app_.windowOps[5] = 1;
        app_.AddSystem(VadaSystem(dir_ + "/sys"));
    }
    void TearDown() override
    {
        TheTMLink().Clear();
        app_.ExitInstance();
        VyrTest::TearDown();
    }
    void InstallLibrary(const char* file, const std::string& folder = "/prog/tools")
    {
        fs::create_directories(dir_ + folder);
        // Every variant is copied under the one file name, overwriting any earlier copy, so one
        // folder can hold a different library in each case.
        fs::copy_file(file, dir_ + folder + "/libKerrovaTM2.so", fs::copy_options::overwrite_existing);
    }
    // A memory for Urdu-English with the given pairs, registered as the pair's default.
    void Store(const std::vector<std::pair<std::u16string, std::u16string>>& pairs)
    {
        // PrepareTM must succeed before the link can create a memory for pair 32 to 9. The handle
        // is closed before RegisterTM(...,0,1) makes the file the pair's default. An ASSERT that
        // fails here returns only from this helper.
        ASSERT_EQ(PrepareTM(app_, 0, false), 1);
        const TMLink& link = TheTMLink();
        std::u16string db = plat::utf8_to_utf16(dir_ + "/memory.tm");
        ASSERT_EQ(link.createTM(db.c_str(), 32, 9), 0);
        TMHandle h = link.openTMDb(db.c_str());
        ASSERT_NE(h, nullptr);
        for (const auto& [s, t] : pairs)
            ASSERT_EQ(link.addSentencePair(h, s.c_str(), t.c_str()), 0);
        link.closeHandle(h);
        ASSERT_EQ(app_.RegisterTM((dir_ + "/memory.tm").c_str(), 0, 1), 0);
    }
    std::string PrePass(const std::string& input, bool plainRun = false, const ProgressFn& cb = nullptr,
                        int* rc = nullptr)
    {
        std::string in = Write("work/vyr1.tmp", input);
        int r = TMPrePass(app_, 0, in, in + ".tm", plainRun, cb);
        if (rc)
            *rc = r;
        return fs::exists(in + ".tm") ? Read(in + ".tm") : "<none>";
    }
    CVyrApp app_;
};

struct LibraryCase {
    const char* what;
    const char* library; // nullptr: none installed
    int prepared;
    // RegisterTM's answer when the file named is not a memory.
    int registered; // what VyrAPI_RegisterTMDatabase would answer for a file that is no memory
};

TEST_F(TMTest, WhichLibrariesTurnMemoryOn)
{
    // Only the full library turns memory on. Registration answers -1 whenever the library has
    // RegisterTM, -101 when the library lacks it and -100 when there is no library.
    const LibraryCase cases[] = {
        {"the full library", TM_LIBRARY, 1, -1},
        {"no AddSentencePair", TM_LIBRARY_WITHOUT_ADD, 0, -1},
        {"only RegisterTM: registration still works", TM_LIBRARY_ONLY_REGISTER, 0, -1},
        {"a library without RegisterTM", TM_LIBRARY_FOREIGN, 0, -101},
        {"no library", nullptr, 0, -100},
    };
    for (const LibraryCase& c : cases) {
        // A fresh app and link for every case, since a load that failed is not tried again.
        TearDown();
        SetUp();
        if (c.library)
            InstallLibrary(c.library);
        EXPECT_EQ(PrepareTM(app_, 0, false), c.prepared) << c.what;
        EXPECT_EQ(app_.windowOps[5], c.prepared) << c.what;
        EXPECT_EQ(app_.RegisterTM((dir_ + "/no-memory").c_str(), 0, 1), c.registered) << c.what;
    }
}

TEST_F(TMTest, TheCommonToolsFolderIsTheSecondPlaceAndAFailedLoadIsNotRetried)
{
    InstallLibrary(TM_LIBRARY, "/common");
    EXPECT_EQ(PrepareTM(app_, 0, false), 1);

    TearDown();
    SetUp();
    // With nothing installed, PrepareTM fails. After that failure, installing the library changes
    // nothing: PrepareTM still gives 0, LoadTMLibrary gives null and RegisterTM answers -100, as
    // if no library were there.
    EXPECT_EQ(PrepareTM(app_, 0, false), 0);
    InstallLibrary(TM_LIBRARY);
    EXPECT_EQ(PrepareTM(app_, 0, false), 0);
    EXPECT_EQ(app_.LoadTMLibrary(), nullptr);
    EXPECT_EQ(app_.RegisterTM((dir_ + "/memory.tm").c_str(), 0, 1), -100);
}

TEST_F(TMTest, TheDefaultPairComesFromRegistration)
{
    InstallLibrary(TM_LIBRARY);
    ASSERT_EQ(PrepareTM(app_, 0, false), 1);
    std::u16string source, target;
    // There is no default before Store. Afterwards both source and target are the registered file.
    // The reverse direction, 9 to 32, has none, and registering with a last argument of 0 takes
    // the default away again.
    EXPECT_FALSE(FindDefaultTMPair(32, 9, source, target));
    Store({{u"ZZZ", u"HELLO"}});
    ASSERT_TRUE(FindDefaultTMPair(32, 9, source, target));
    EXPECT_EQ(plat::utf16_to_utf8(source), dir_ + "/memory.tm");
    EXPECT_EQ(source, target);
    EXPECT_FALSE(FindDefaultTMPair(9, 32, source, target));
    // Withdrawn again.
    EXPECT_EQ(app_.RegisterTM((dir_ + "/memory.tm").c_str(), 0, 0), 0);
    EXPECT_FALSE(FindDefaultTMPair(32, 9, source, target));
}

TEST_F(TMTest, PathsFromTheLibraryStayInsideTheirBuffers)
{
    // A library that leaves no terminator: the path ends at the buffer's last unit.
    InstallLibrary(TM_LIBRARY_FILLS_BUFFERS);
    ASSERT_EQ(PrepareTM(app_, 0, false), 1);
    std::u16string source, target;
    ASSERT_TRUE(FindDefaultTMPair(32, 9, source, target));
    // The last of the TM_PATH_UNITS units goes to the terminator, which leaves TM_PATH_UNITS - 1
    // 'p' units.
    EXPECT_EQ(source, std::u16string(TM_PATH_UNITS - 1, u'p'));

    // The memory library refuses a path that does not fit rather than cut it.
    TearDown();
    SetUp();
    InstallLibrary(TM_LIBRARY);
    ASSERT_EQ(PrepareTM(app_, 0, false), 1);
    // The path runs past 300 characters. Creating and registering it succeed, but
    // FindDefaultTMPair finds nothing because the path does not fit.
    std::string deep = dir_ + "/" + std::string(200, 'd') + "/" + std::string(100, 'm') + ".tm";
    fs::create_directories(fs::path(deep).parent_path());
    std::u16string wide = plat::utf8_to_utf16(deep);
    ASSERT_EQ(TheTMLink().createTM(wide.c_str(), 32, 9), 0);
    ASSERT_EQ(app_.RegisterTM(deep.c_str(), 0, 1), 0);
    EXPECT_FALSE(FindDefaultTMPair(32, 9, source, target));
}

TEST_F(TMTest, TheLibrarySearchesWholeWordsLongestFirst)
{
    InstallLibrary(TM_LIBRARY);
    Store({{u"ZZZ", u"HELLO"}, {u"ZZZ QQ", u"LONG"}, {u"Good day.", u"Salaam."}});
    const TMLink& link = TheTMLink();
    std::u16string db = plat::utf8_to_utf16(dir_ + "/memory.tm");
    TMHandle search = link.createSearch(db.c_str(), plat::utf8_to_utf16(dir_).c_str(), 32, 9);
    ASSERT_NE(search, nullptr);
    // Plain pieces print in brackets and stored translations in angle brackets. "AZZZ B ZZZQ"
    // stays plain because only whole words match, and "ZZZ QQ now" takes the longer stored phrase.
    // The two spaces between the matches give no piece, and the spaces and CR LF after "Good day."
    // are dropped.
    const std::pair<const char16_t*, const char*> cases[] = {
        {u"A ZZZ B.", "[A ]<HELLO>[ B.]"}, {u"AZZZ B ZZZQ", "[AZZZ B ZZZQ]"}, {u"ZZZ QQ now", "<LONG>[ now]"},
        {u"ZZZ  ZZZ", "<HELLO><HELLO>"},   {u"Good day.  \r\n", "<Salaam.>"}, {u"nothing", "[nothing]"},
    };
    for (const auto& [sentence, expected] : cases) {
        TMSegment segs[TM_SEGMENTS_MAX];
        // count goes in as the array's room and comes back as the number of pieces written.
        int count = TM_SEGMENTS_MAX;
        ASSERT_NE(link.search(search, sentence, segs, &count), 0);
        std::string got;
        for (int k = 0; k < count; ++k) {
            std::string text = plat::utf16_to_utf8(segs[k].text);
            got += segs[k].kind == TM_SEGMENT_PLAIN ? "[" + text + "]" : "<" + text + ">";
        }
        EXPECT_EQ(got, expected) << plat::utf16_to_utf8(sentence);
    }
    // Room for two pieces: the rest of the sentence is one plain piece.
    TMSegment segs[2];
    int count = 2;
    // With room for two, the first piece is "A " and the second holds the rest unsearched.
    ASSERT_NE(link.search(search, u"A ZZZ B ZZZ", segs, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(std::u16string(segs[1].text), u"ZZZ B ZZZ");
    link.closeHandle(search);
    // The handle is closed before this call.
    EXPECT_EQ(link.search(search, u"A", segs, &count), 0); // a closed handle is refused
}

TEST_F(TMTest, PrePassWritesTheMarkedTextAndTheIndexFile)
{
    InstallLibrary(TM_LIBRARY);
    Store({{u"ZZZ", u"HELLO"}});
    int rc = 0;
    std::string out = PrePass("A ZZZ B", false, nullptr, &rc);
    EXPECT_EQ(rc, 1);
    // The first line names the index file and a marker line comes next. In the sentence, each
    // match becomes "xqetmnoqx" placeholders padded with spaces. The index file holds the
    // translation records as UTF-16LE.
    EXPECT_EQ(out, "$$!>tminterimfile=" + dir_ +
                       "/work/vyr1.tmp.tmndx<!$$.\r\n"
                       "$$!>tm0 m:.0. j<!$$.\r\n"
                       "A xqetmnoqx.   xqetmnoqx B.   \r\n");
    EXPECT_EQ(Read(dir_ + "/work/vyr1.tmp.tmndx"), Utf16Le("tm000-00005HELLOtm000-00000"));
}

TEST_F(TMTest, PassesAroundACopyingEngineTakeTheStoredTranslations)
{
    InstallLibrary(TM_LIBRARY);
    Store({{u"ZZZ", u"HELLO"}, {u"Known sentence.", u"From the memory."}});
    // Input mixes a whole stored sentence, a markup line, an unmatched sentence and a sentence
    // with a stored word inside it.
    std::string out = PrePass("Known sentence. $$!>ent 1 2 3<!$$. An unknown one. Last ZZZ");
    // Markers carry each sentence's first record; markup lines and unmatched sentences pass.
    EXPECT_NE(out.find("$$!>tm0 m:0 j<!$$.\r\nxqetmnoqx.\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("$$!>ent 1 2 3<!$$. "), std::string::npos) << out;
    EXPECT_NE(out.find("An unknown one."), std::string::npos) << out;
    EXPECT_NE(out.find("$$!>tm76 m:.0 j<!$$.\r\nLast xqetmnoqx.   xqetmnoqx.\r\n"), std::string::npos) << out;

    // The engine copies its input; the post-pass merges.
    std::string engineOutput = dir_ + "/work/vyr1.tmp.out.ic";
    // The post-pass reads the pre-pass output unchanged, under the name an engine run produces.
    fs::rename(dir_ + "/work/vyr1.tmp.tm", engineOutput);
    std::string path = engineOutput;
    // TMPostPass rewrites path to the final file's name, ".out.ic" giving ".out.tmp.final". No
    // placeholders or markers survive. Both stored translations are in the text, the unknown
    // sentence passes through, and the stored source sentence is gone.
    ASSERT_EQ(TMPostPass(app_, 0, path, false, nullptr), 1);
    EXPECT_EQ(path, dir_ + "/work/vyr1.tmp.out.tmp.final");
    std::string final = Read(path);
    EXPECT_EQ(final.find("xqetm"), std::string::npos) << final;
    EXPECT_EQ(final.find("$$!>tm"), std::string::npos) << final;
    EXPECT_NE(final.find("From the memory."), std::string::npos) << final;
    EXPECT_NE(final.find("An unknown one."), std::string::npos) << final;
    EXPECT_NE(final.find("Last HELLO"), std::string::npos) << final;
    EXPECT_EQ(final.find("Known sentence"), std::string::npos) << final;
    // The engine output and the index file are gone.
    std::vector<std::string> left;
    // Only the input and the final file remain; the engine output and the index file have been
    // deleted.
    for (const auto& e : fs::directory_iterator(dir_ + "/work"))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, std::vector<std::string>({"vyr1.tmp", "vyr1.tmp.out.tmp.final"}));
}

TEST_F(TMTest, AMemoryOnlyRunPutsTheStoredTranslationsIntoTheText)
{
    InstallLibrary(TM_LIBRARY);
    Store({{u"ZZZ", u"HELLO"}});
    // The saved passes are restored after the run so later tests see the originals. The post-pass
    // lambda turns TMPostPass's 1 into true.
    RunPasses saved = GetRunPasses(), passes = saved;
    passes.tmPrePass = [this](int i, const std::string& in, const std::string& out, bool plainRun,
                              const ProgressFn& cb) { return TMPrePass(app_, i, in, out, plainRun, cb); };
    passes.tmPostPass = [this](int i, std::string& path, bool wrap, const ProgressFn& cb) {
        return TMPostPass(app_, i, path, wrap, cb) == 1;
    };
    SetRunPasses(passes);
    EngineRunRequest run;
    run.systemIndex = 0;
    run.path = Write("work/vyr1.tmp", "A ZZZ B");
    // These flags give the memory-only run this test is about; flag 2 alone is the one
    // ARunAskingForAPassThatIsNotInstalled ties to tmPrePass.
    run.runFlags = 2 | 8;
    run.engineCharset = "WINDOWS-1256";
    run.workDir = dir_ + "/work";
    EXPECT_EQ(TranslateFile(app_, run), 0);
    SetRunPasses(saved);
    EXPECT_EQ(Read(run.path), "A HELLO B."); // no line end: the input had none
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_ + "/work"))
        left.push_back(e.path().string());
    // The work folder ends up holding only run.path, rewritten in place.
    EXPECT_EQ(left, std::vector<std::string>{run.path});
}

TEST_F(TMTest, PostPassMergesTheEngineLineAndWraps)
{
    // The same files are written anew for each wrap value, since the post-pass deletes them. With
    // wrap, the translation it puts in comes between \x02 and \x03.
    for (bool wrap : {false, true}) {
        Write("work/vyr1.tmp.tmndx", Utf16Le("tm000-00005HELLOtm000-00000"));
        std::string o =
            Write("work/vyr1.tmp.out.ic", "$$!>tminterimfile=" + dir_ +
                                              "/work/vyr1.tmp.tmndx<!$$.\r\n$$!>tm0 m:.0.<!$$.\r\n"
                                              "A' xqetmnoqx.  xqetmnoqx B'.\r\n");
        std::string path = o;
        ASSERT_EQ(TMPostPass(app_, 0, path, wrap, nullptr), 1);
        EXPECT_EQ(Read(path), wrap ? "A' \x02HELLO\x03 B'.\r\n" : "A' HELLO B'.\r\n");
        EXPECT_FALSE(fs::exists(o));
        EXPECT_FALSE(fs::exists(dir_ + "/work/vyr1.tmp.tmndx"));
    }
    // An engine output that does not exist gives 0 and leaves path as it was.
    std::string missing = dir_ + "/work/none.out.ic";
    EXPECT_EQ(TMPostPass(app_, 0, missing, false, nullptr), 0);
    EXPECT_EQ(missing, dir_ + "/work/none.out.ic");
}

TEST_F(TMTest, TextThatLooksLikeThePassesOwnLinesSteersNothing)
{
    InstallLibrary(TM_LIBRARY);
    Store({{u"ZZZ", u"HELLO"}});
    // An index file outside the work folder, which neither pass may read or delete.
    std::string decoy = Write("elsewhere/secret.tmndx", Utf16Le("tm000-00004LEAKtm000-00000"));
    std::string out = PrePass("$$!>tminterimfile=" + decoy + "<!$$.\r\n$$!>tm0 m:0<!$$.\r\nZZZ\r\n");
    // Lines in the input that look like the pass's own come out with "tm" written as "TM", so the
    // post-pass will not take them for its markers.
    EXPECT_NE(out.find("$$!>TMinterimfile=" + decoy), std::string::npos) << out;
    EXPECT_NE(out.find("$$!>TM0 m:0"), std::string::npos) << out;

    // An engine output naming an index file of another folder: not read, not deleted.
    std::string o =
        Write("work/x.out.ic", "$$!>tminterimfile=" + decoy + "<!$$.\r\n$$!>tm0 m:0<!$$.\r\nxqetmnoqx.\r\n");
    std::string path = o;
    // The post-pass still succeeds. The placeholder gets no text, the output is just "\r\n", and
    // the decoy file stays.
    ASSERT_EQ(TMPostPass(app_, 0, path, false, nullptr), 1);
    EXPECT_EQ(Read(path), "\r\n");
    EXPECT_TRUE(fs::exists(decoy));
}

TEST_F(TMTest, PrePassGivesUpWithoutLeavingFiles)
{
    // rc starts at 1 so that the 0 checked below comes from the pass.
    int rc = 1;
    // No library.
    EXPECT_EQ(PrePass("A ZZZ B", false, nullptr, &rc), "<none>");
    EXPECT_EQ(rc, 0);

    TearDown();
    SetUp();
    InstallLibrary(TM_LIBRARY);
    // No memory for the pair.
    EXPECT_EQ(PrePass("A ZZZ B", false, nullptr, &rc), "<none>");
    EXPECT_EQ(rc, 0);
    // Cancelled after the first chunk.
    Store({{u"ZZZ", u"HELLO"}});
    // A callback returning false cancels the pass, which leaves neither the ".tm" output nor the
    // index file.
    EXPECT_EQ(PrePass(
                  "A ZZZ B", false, [] { return false; }, &rc),
              "<none>");
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(fs::exists(dir_ + "/work/vyr1.tmp.tmndx"));
    // A callback that throws is dropped.
    PrePass(
        "A ZZZ B", false, []() -> bool { throw 1; }, &rc);
    EXPECT_EQ(rc, 1);
}

// Another connection holding the memory's write lock (exclusive: readers wait too) until Release.
class LockedMemory
{
  public:
    // BEGIN EXCLUSIVE plus the insert of QQQ to LOCKED holds the lock until Release commits; the
    // destructor closes the connection. EXPECT stands in for ASSERT because gtest's ASSERT needs a
    // void function.
    explicit LockedMemory(const std::string& path)
    {
        EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db_, "BEGIN EXCLUSIVE; INSERT OR REPLACE INTO pairs VALUES('QQQ', 'LOCKED');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    void Release() { EXPECT_EQ(sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK); }
    ~LockedMemory() { sqlite3_close(db_); }

  private:
    sqlite3* db_ = nullptr;
};

TEST_F(TMTest, AWriterHoldingTheMemoryIsWaitedFor)
{
    InstallLibrary(TM_LIBRARY);
    Store({{u"ZZZ", u"HELLO"}});
    const TMLink& link = TheTMLink();
    const std::string file = dir_ + "/memory.tm";
    const std::u16string db = plat::utf8_to_utf16(file);

    // A search, a second creator and a second writer each start while the lock is held; each
    // finishes once it is let go, none fails at once.
    LockedMemory writer(file);
    // started holds the main thread back until the other thread is running, and only then releases
    // the lock. It uses C++20 atomic wait and notify.
    std::atomic<bool> started{false};
    TMHandle search = nullptr;
    // -9 and -8 stay distinguishable from the 0 each call is expected to return.
    int created = -9, added = -9;
    std::thread others([&] {
        started = true;
        started.notify_one();
        search = link.createSearch(db.c_str(), nullptr, 32, 9);
        created = link.createTM(db.c_str(), 32, 9);
        TMHandle h = link.openTMDb(db.c_str());
        added = h ? link.addSentencePair(h, u"AAA", u"BBB") : -8;
        if (h)
            link.closeHandle(h);
    });
    started.wait(false);
    writer.Release();
    others.join();
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(added, 0);
    TMSegment segs[TM_SEGMENTS_MAX];
    int count = TM_SEGMENTS_MAX;
    // "QQQ ZZZ" gives two pieces, and the first is the translation the locking connection
    // committed.
    ASSERT_NE(link.search(search, u"QQQ ZZZ", segs, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(std::u16string(segs[0].text), u"LOCKED"); // the writer's pair, committed before the read
    link.closeHandle(search);
}

TEST_F(TMTest, AMemoryThatCannotBeReadStopsTheRun)
{
    InstallLibrary(TM_LIBRARY);
    Store({{u"ZZZ", u"HELLO"}});
    // 4096 'x' bytes replace the registered file. The pre-pass then leaves no output and returns
    // kRunMemoryUnreadable, and the full run returns the same with the work folder left empty.
    Write("memory.tm", std::string(4096, 'x')); // registered, but no longer a database
    int rc = 0;
    EXPECT_EQ(PrePass("A ZZZ B", false, nullptr, &rc), "<none>");
    EXPECT_EQ(rc, kRunMemoryUnreadable);

    RunPasses saved = GetRunPasses(), passes = saved;
    passes.tmPrePass = [this](int i, const std::string& in, const std::string& out, bool plainRun,
                              const ProgressFn& cb) { return TMPrePass(app_, i, in, out, plainRun, cb); };
    SetRunPasses(passes);
    EngineRunRequest run;
    run.systemIndex = 0;
    run.path = Write("work/vyr1.tmp", "A ZZZ B");
    run.runFlags = 2;
    run.engineCharset = "WINDOWS-1256";
    run.workDir = dir_ + "/work";
    EXPECT_EQ(TranslateFile(app_, run), kRunMemoryUnreadable);
    SetRunPasses(saved);
    EXPECT_TRUE(fs::is_empty(dir_ + "/work"));
}

TEST_F(TMTest, ARunAskingForAPassThatIsNotInstalledStopsBeforeTheEngine)
{
    RunPasses saved = GetRunPasses();
    // Case 0 removes tmPrePass and asks for it with runFlags 2; case 1 removes markEntities and
    // asks for it with prepFlags 2. Each run returns kRunPassMissing and leaves the work folder
    // empty.
    for (int missing = 0; missing < 2; ++missing) {
        RunPasses passes = saved;
        EngineRunRequest run;
        run.systemIndex = 0;
        run.path = Write("work/vyr1.tmp", "A ZZZ B");
        run.engineCharset = "WINDOWS-1256";
        run.workDir = dir_ + "/work";
        if (missing == 0) {
            passes.tmPrePass = nullptr;
            run.runFlags = 2;
        } else {
            passes.markEntities = nullptr;
            run.prepFlags = 2;
        }
        SetRunPasses(passes);
        EXPECT_EQ(TranslateFile(app_, run), kRunPassMissing) << missing;
        SetRunPasses(saved);
        EXPECT_TRUE(fs::is_empty(dir_ + "/work")) << missing;
    }
}

// Marking numbers and dates that failed part way (a full disk) stops the run: the engine never gets
// part of the text as if it were all of it.
TEST_F(TMTest, AMarkingCutShortStopsTheRunBeforeTheEngine)
{
    RunPasses saved = GetRunPasses(), passes = saved;
    // The replacement writes part of the text and an empty table, then returns false, and the run
    // is expected to end with kRunShortWrite.
    passes.markEntities = [](const std::string&, const std::string& text, const std::string& table, int,
                             bool) {
        std::ofstream(text) << "A ZZZ"; // the first sentence, and then the disk was full
        std::ofstream(table) << "";
        return false;
    };
    SetRunPasses(passes);
    EngineRunRequest run;
    run.systemIndex = 0;
    run.path = Write("work/vyr1.tmp", "A ZZZ B. C D E.");
    run.prepFlags = 2;
    run.engineCharset = "WINDOWS-1256";
    run.workDir = dir_ + "/work";
    EXPECT_EQ(TranslateFile(app_, run), kRunShortWrite);
    SetRunPasses(saved);
    EXPECT_TRUE(fs::is_empty(dir_ + "/work"));
}

TEST_F(TMTest, ATranslationTooLongForARecordIsRefusedAndNeverDropsItsPhrase)
{
    InstallLibrary(TM_LIBRARY);
    Store({{u"ZZZ", u"HELLO"}});
    const TMLink& link = TheTMLink();
    const std::u16string db = plat::utf8_to_utf16(dir_ + "/memory.tm");
    TMHandle h = link.openTMDb(db.c_str());
    ASSERT_NE(h, nullptr);
    // A translation of TM_TEXT_UNITS_MAX + 1 units is refused with -3, while exactly
    // TM_TEXT_UNITS_MAX units is accepted.
    EXPECT_EQ(link.addSentencePair(h, u"QQQ", std::u16string(TM_TEXT_UNITS_MAX + 1, u'a').c_str()), -3);
    EXPECT_EQ(link.addSentencePair(h, u"QQQ", std::u16string(TM_TEXT_UNITS_MAX, u'a').c_str()), 0);
    link.closeHandle(h);

    // A memory written by other means: the sentence holding the long one goes to the engine whole.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ + "/memory.tm").c_str(), &raw), SQLITE_OK);
    // Writing through SQLite directly gets past addSentencePair's length check. The table is named
    // pairs and takes a source and a translation value.
    std::string sql = "INSERT INTO pairs VALUES('WWW', '" + std::string(TM_TEXT_UNITS_MAX + 1, 'b') + "')";
    ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    // "A WWW B ZZZ." stays whole even though ZZZ alone is stored, while "QQQ." is still replaced.
    // The index file's first record, 22 bytes being 11 UTF-16 units, is "tm000-99999".
    std::string out = PrePass("A WWW B ZZZ.\r\nQQQ.\r\n");
    EXPECT_NE(out.find("A WWW B ZZZ."), std::string::npos) << out.substr(0, 200);
    EXPECT_NE(out.find(" m:0.<!$$.\r\nxqetmnoqx"), std::string::npos) << out.substr(0, 300);
    std::string index = Read(dir_ + "/work/vyr1.tmp.tmndx");
    EXPECT_EQ(index.substr(0, 22), Utf16Le("tm000-99999"));
}

TEST_F(TMTest, StoredUrduIsFoundInTextFittedToTheEngineCodePage)
{
    InstallLibrary(TM_LIBRARY);
    // ی and ۔ are not in windows-1256: the text reaches the memory as ي and '.'.
    const std::u16string stored = u"\u0648\u06C1 \u06CC\u06C1\u0627\u06BA \u06C1\u06D2\u06D4";
    Store({{stored, u"She is here."}});
    std::u16string fitted = stored;
    plat::apply_best_fit(1256, fitted);
    std::string input = plat::from_utf16(1256, fitted + u"\r\n");
    int rc = 0;
    std::string out = PrePass(input, false, nullptr, &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_NE(out.find("$$!>tm0 m:0<!$$.\r\nxqetmnoqx"), std::string::npos) << out;
}

TEST_F(TMTest, TheUrduFullStopEndsAMemorySentence)
{
    // Urdu-German has no code page of its own: its text reaches the memory as UTF-16, ۔ and all.
    app_.systems.clear();
    vyr::SystemRecord s = VadaSystem(dir_ + "/sys");
    // Source 32 sits in the high half and target 7 in the low half, giving 32 * 65536 + 7 =
    // 2097159, the same pair createTM gets below.
    s.pairId = 32u << 16 | 7;
    app_.AddSystem(s);
    InstallLibrary(TM_LIBRARY);
    ASSERT_EQ(PrepareTM(app_, 0, false), 1);
    const TMLink& link = TheTMLink();
    std::u16string db = plat::utf8_to_utf16(dir_ + "/memory.tm");
    ASSERT_EQ(link.createTM(db.c_str(), 32, 7), 0);
    TMHandle h = link.openTMDb(db.c_str());
    ASSERT_EQ(link.addSentencePair(h, u"\u0628\u0628\u06D4", u"STORED."), 0);
    link.closeHandle(h);
    ASSERT_EQ(app_.RegisterTM((dir_ + "/memory.tm").c_str(), 0, 1), 0);

    // A byte order mark, then three sentences each ending in U+06D4 on one CR LF line, as raw
    // UTF-16LE bytes.
    std::u16string text = u"\uFEFF\u0627\u0627\u06D4 \u0628\u0628\u06D4 \u062C\u062C\u06D4\r\n";
    std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    int rc = 0;
    std::string out = PrePass(bytes, false, nullptr, &rc);
    ASSERT_EQ(rc, 1);
    // The output is read back as UTF-16 units so it can be searched with a u16string.
    std::u16string wide(out.size() / 2, u'\0');
    std::memcpy(wide.data(), out.data(), wide.size() * 2);
    // The stored sentence is one of its own between the two others, all on the input's one line.
    EXPECT_NE(wide.find(u"\u0627\u0627\u06D4 $$!>tm0 m:0 j<!$$.\r\nxqetmnoqx.\r\n\u062C\u062C\u06D4\r\n"),
              std::u16string::npos)
        << plat::utf16_to_utf8(wide);
}

} // namespace
