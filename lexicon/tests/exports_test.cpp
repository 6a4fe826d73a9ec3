// The library as the engine manager sees it: loaded at run time, every call bound by name.
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "lexicon/kvlexicon.h"
#include "lexicon_fixture.h"
#include "platform/dylib.h"

namespace
{

// One function pointer per bound export. KV_FN gives each pointer the type of the header's
// declaration through decltype, so every call made through it is checked against the header at
// compile time.
struct Api {
    plat::SharedLibrary lib;
// clang-format off
#define KV_FN(name) decltype(&::name) name = nullptr;
    KV_FN(kvlx_CreateInstance)
    KV_FN(kvlx_ReleaseInstance)
    KV_FN(kvlx_Open)
    KV_FN(kvlx_OpenId)
    KV_FN(kvlx_IsOpen)
    KV_FN(kvlx_Close)
    KV_FN(kvlx_GetLastError)
    KV_FN(kvlx_Exists)
    KV_FN(kvlx_GetStems)
    KV_FN(kvlx_GetAttributes)
    KV_FN(kvlx_SetAttributes)
    KV_FN(kvlx_IsNoun)
    KV_FN(kvlx_IsVerb)
    KV_FN(kvlx_IsAdverb)
    KV_FN(kvlx_GetMeanings)
    KV_FN(kvlx_CheckUse)
    KV_FN(kvlx_GetDomainId)
    KV_FN(kvlx_GetDomainName)
    KV_FN(kvlx_AddRecord)
    KV_FN(kvlx_RemoveRecord)
    KV_FN(kvlx_DeleteWord)
    KV_FN(kvps_Initialize)
    KV_FN(kvps_CheckWord)
    KV_FN(kvps_CheckWordEx)
    KV_FN(kvps_CheckWord2)
    KV_FN(kvps_GetMorphemeTable)
    KV_FN(kvps_GetPsHandle)
    KV_FN(kvps_Normalize)
    KV_FN(kvps_Close)
    KV_FN(kvlx_Register)
    KV_FN(kvlx_Unregister)
    KV_FN(kvlx_GetFirstField)
    KV_FN(kvlx_GetNextField)
    KV_FN(kvlx_GetFirstWord)
    KV_FN(kvlx_GetNextWord)
    KV_FN(kvlx_DumpRecord)
    KV_FN(kvlx_PrintRecord)
    KV_FN(kvlx_FindWord)
    KV_FN(kvlx_GetWordAt)
    KV_FN(kvlx_GetUses)
    KV_FN(kvlx_SetUses)
#undef KV_FN
    // clang-format on

    bool Load()
    {
        // Without the library every pointer stays null; SetUp then reports lib.error().
        if (!lib.open(KV_LEXICON_SO))
            return false;
        bool ok = true;
// clang-format off
#define KV_BIND(name) ok = (name = lib.function<decltype(name)>(#name)) != nullptr && ok;
        KV_BIND(kvlx_CreateInstance)
        KV_BIND(kvlx_ReleaseInstance)
        KV_BIND(kvlx_Open)
        KV_BIND(kvlx_OpenId)
        KV_BIND(kvlx_IsOpen)
        KV_BIND(kvlx_Close)
        KV_BIND(kvlx_GetLastError)
        KV_BIND(kvlx_Exists)
        KV_BIND(kvlx_GetStems)
        KV_BIND(kvlx_GetAttributes)
        KV_BIND(kvlx_SetAttributes)
        KV_BIND(kvlx_IsNoun)
        KV_BIND(kvlx_IsVerb)
        KV_BIND(kvlx_IsAdverb)
        KV_BIND(kvlx_GetMeanings)
        KV_BIND(kvlx_CheckUse)
        KV_BIND(kvlx_GetDomainId)
        KV_BIND(kvlx_GetDomainName)
        KV_BIND(kvlx_AddRecord)
        KV_BIND(kvlx_RemoveRecord)
        KV_BIND(kvlx_DeleteWord)
        KV_BIND(kvps_Initialize)
        KV_BIND(kvps_CheckWord)
        KV_BIND(kvps_CheckWordEx)
        KV_BIND(kvps_CheckWord2)
        KV_BIND(kvps_GetMorphemeTable)
        KV_BIND(kvps_GetPsHandle)
        KV_BIND(kvps_Normalize)
        KV_BIND(kvps_Close)
        KV_BIND(kvlx_Register)
        KV_BIND(kvlx_Unregister)
        KV_BIND(kvlx_GetFirstField)
        KV_BIND(kvlx_GetNextField)
        KV_BIND(kvlx_GetFirstWord)
        KV_BIND(kvlx_GetNextWord)
        KV_BIND(kvlx_DumpRecord)
        KV_BIND(kvlx_PrintRecord)
        KV_BIND(kvlx_FindWord)
        KV_BIND(kvlx_GetWordAt)
        KV_BIND(kvlx_GetUses)
        KV_BIND(kvlx_SetUses)
#undef KV_BIND
        // clang-format on
        return ok;
    }
};

// Loaded once and kept, as the engine manager keeps it: the library's process-wide state (its
// database environment, its registry connection) lives as long as the process.
Api& Library()
{
    // A function-local static is initialised once, even when several threads reach it first. The
    // Api is never deleted, so the library is never unloaded before the process exits.
    static Api* api = [] {
        auto* a = new Api;
        a->Load();
        return a;
    }();
    return *api;
}

// This program loads the library with dlopen. Under ctest, LeakSanitizer's exit-time scan of the
// threads' TLS crashes ("Tracer caught signal 11") in this program; with the TLS left out the scan
// still checks every heap block, and only glibc's per-thread dlerror buffer must be suppressed.
extern "C" const char* __lsan_default_options()
{
    return "use_tls=0";
}

class ExportsTest : public LexiconTest
{
  protected:
    void SetUp() override
    {
        LexiconTest::SetUp();
        // Stops each test at once, with the loader's message, when the library or its first export
        // could not be bound.
        ASSERT_TRUE(api.kvlx_CreateInstance) << api.lib.error();
        arabic = Build("ar.lex", kArabicSource);
    }
    void TearDown() override
    {
        // Handles a test has already released are refused as stale, as
        // InstanceLimitAndStaleHandles expects, so releasing them again here changes nothing.
        for (LexHandle h : live)
            api.kvlx_ReleaseInstance(h);
        LexiconTest::TearDown();
    }
    // Only positive handles are recorded; -1 signals failure.
    LexHandle Create()
    {
        LexHandle h = api.kvlx_CreateInstance();
        if (h > 0)
            live.push_back(h);
        return h;
    }
    Api& api = Library();
    std::string arabic;
    std::vector<LexHandle> live;
};

} // namespace

// Lists more exports than Api binds; the ones it does not bind are checked only for being findable
// by name.
TEST_F(ExportsTest, EveryExportIsFoundByName)
{
    const char* const names[] = {"kvlx_CreateInstance",
                                 "kvlx_ReleaseInstance",
                                 "kvlx_Open",
                                 "kvlx_OpenId",
                                 "kvlx_IsOpen",
                                 "kvlx_Close",
                                 "kvlx_GetLastError",
                                 "kvlx_Exists",
                                 "kvlx_GetStems",
                                 "kvlx_GetAltForms",
                                 "kvlx_GetInflections",
                                 "kvlx_GetAttributes",
                                 "kvlx_SetAttributes",
                                 "kvlx_GetUses",
                                 "kvlx_SetUses",
                                 "kvlx_GetExAttributes",
                                 "kvlx_GetExAttributes2",
                                 "kvlx_IsNoun",
                                 "kvlx_IsVerb",
                                 "kvlx_IsAdjective",
                                 "kvlx_IsAdverb",
                                 "kvlx_GetMeanings",
                                 "kvlx_GetMeanings4Domain",
                                 "kvlx_GetDomains",
                                 "kvlx_CheckUse",
                                 "kvlx_GetDomainId",
                                 "kvlx_GetDomainName",
                                 "kvlx_AddRecord",
                                 "kvlx_RemoveRecord",
                                 "kvlx_DeleteWord",
                                 "kvps_Initialize",
                                 "kvps_CheckWord",
                                 "kvps_CheckWordEx",
                                 "kvps_CheckWord2",
                                 "kvps_GetMorphemeTable",
                                 "kvps_GetPsHandle",
                                 "kvps_Normalize",
                                 "kvps_Close",
                                 "kvlx_Register",
                                 "kvlx_Unregister",
                                 "kvlx_GetFirstField",
                                 "kvlx_GetNextField",
                                 "kvlx_GetFirstWord",
                                 "kvlx_GetNextWord",
                                 "kvlx_GetWordAt",
                                 "kvlx_DumpRecord",
                                 "kvlx_PrintRecord",
                                 "kvlx_FindWord"};
    for (const char* name : names)
        EXPECT_NE(api.lib.symbol(name), nullptr) << name;
    // The library's own pieces stay private: a caller's copy of them is never replaced.
    for (const char* name :
         {"_ZN3lex8CLexicon4OpenERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEibb",
          "_ZN4plat14registry_resetEv"})
        EXPECT_EQ(api.lib.symbol(name), nullptr) << name;
}

TEST_F(ExportsTest, InstanceLimitAndStaleHandles)
{
    std::vector<LexHandle> handles;
    // Fills every instance slot, so the next create must fail and leave
    // KVLX_ERROR_TOO_MANY_INSTANCES as the last error.
    for (int i = 0; i < KVLX_MAX_INSTANCES; ++i) {
        LexHandle h = Create();
        ASSERT_GT(h, 0);
        handles.push_back(h);
    }
    EXPECT_EQ(api.kvlx_CreateInstance(), -1);
    EXPECT_EQ(api.kvlx_GetLastError(), KVLX_ERROR_TOO_MANY_INSTANCES);
    EXPECT_EQ(api.kvlx_ReleaseInstance(handles[3]), 0);
    LexHandle fresh = Create();
    ASSERT_GT(fresh, 0);
    EXPECT_NE(fresh, handles[3]); // same slot, new generation

    char buf[KVLX_WORD_SIZE];
    int out = 0;
    // A released handle, zero, negative and arbitrary values, and two values made from a live
    // handle: every export must refuse all of them.
    for (LexHandle bad : {handles[3], 0, -1, 12345, handles[0] + 16 * 7, handles[0] ^ 0x7ffffff0}) {
        EXPECT_EQ(api.kvlx_IsOpen(bad), KVLX_BAD_HANDLE) << bad;
        EXPECT_EQ(api.kvlx_Open(bad, arabic.c_str(), 1, 0), KVLX_BAD_HANDLE) << bad;
        EXPECT_EQ(api.kvlx_Exists(bad, "x"), KVLX_BAD_HANDLE) << bad;
        EXPECT_EQ(api.kvlx_GetAttributes(bad, "x", &out), KVLX_BAD_HANDLE) << bad;
        EXPECT_EQ(api.kvps_Normalize(bad, buf), KVLX_BAD_HANDLE) << bad;
        EXPECT_EQ(api.kvlx_ReleaseInstance(bad), KVLX_BAD_HANDLE) << bad;
        // Exports that return a pointer signal a refused handle with nullptr instead of an error
        // code.
        EXPECT_EQ(api.kvlx_GetFirstWord(bad, buf), nullptr) << bad;
    }
    // A live handle with no lexicon open gives -1, which is distinct from KVLX_BAD_HANDLE.
    EXPECT_EQ(api.kvlx_IsOpen(handles[0]), -1);
}

TEST_F(ExportsTest, AReleaseFromAnotherThreadWaitsForTheCallsInFlight)
{
    // Calls lease their instance: one thread queries while another releases and replaces the
    // instance; a query meets either a live instance or a refused handle, never freed memory.
    std::atomic<LexHandle> h{Create()};
    ASSERT_EQ(api.kvlx_Open(h, arabic.c_str(), 1, 0), 0);
    const std::string book = A("كتاب");
    std::atomic<bool> stop{false};
    std::atomic<long> answered{0};
    std::thread caller([&] {
        while (!stop) {
            int r = api.kvlx_Exists(h, book.c_str());
            // 0 means found. KVLX_BAD_HANDLE is expected when the caller loaded a handle just
            // before it was released.
            EXPECT_TRUE(r == 0 || r == 1 || r == KVLX_BAD_HANDLE) << r;
            if (r == 0) {
                ++answered;
                // Wakes the main thread blocked in answered.wait(0), which returns once the count
                // is no longer 0.
                answered.notify_one();
            }
        }
    });
    // The caller is under way before the first release, and keeps answering while instances go:
    // the loop runs until it has answered during the replacements, however the threads are
    // scheduled.
    answered.wait(0);
    const long before = answered;
    // At least 300 replacements, and more until the caller has answered 20 times after the
    // replacements began.
    for (int i = 0; i < 300 || answered < before + 20; ++i) {
        LexHandle old = h;
        LexHandle next = Create();
        ASSERT_GT(next, 0);
        ASSERT_EQ(api.kvlx_Open(next, arabic.c_str(), 1, 0), 0);
        // The replacement is published before the old handle is released, so the caller sees a
        // refused handle only when it loaded the old one just before its release.
        h = next;
        EXPECT_EQ(api.kvlx_ReleaseInstance(old), 0);
    }
    stop = true;
    caller.join();
    api.kvlx_ReleaseInstance(h);
}

TEST_F(ExportsTest, QueriesAndEditsThroughTheExports)
{
    LexHandle h = Create();
    ASSERT_EQ(api.kvlx_Open(h, arabic.c_str(), 1, 0), 0);
    // IsOpen reports a packed value for an open lexicon, unlike the -1 it gives for a live handle
    // with nothing open.
    EXPECT_EQ(api.kvlx_IsOpen(h), (1 << 8) | 9);
    const std::string book = A("كتاب"), wrote = A("كتب");
    // Lookups return 0 for yes and 1 for no; the Is* exports follow the same rule.
    EXPECT_EQ(api.kvlx_Exists(h, book.c_str()), 0);
    EXPECT_EQ(api.kvlx_Exists(h, A("غير").c_str()), 1);
    EXPECT_EQ(api.kvlx_IsNoun(h, book.c_str()), 0);
    EXPECT_EQ(api.kvlx_IsVerb(h, wrote.c_str()), 0);
    EXPECT_EQ(api.kvlx_IsAdverb(h, wrote.c_str()), 1);

    char list[64] = {1, 64, 0};
    // The meanings come back joined by the given ';' separator.
    EXPECT_EQ(api.kvlx_GetMeanings(h, book.c_str(), -1, list, ';', 0, 1), 0);
    EXPECT_STREQ(list, "book;0x0");

    // Read-only: edits fail rather than vanish.
    EXPECT_EQ(api.kvlx_SetAttributes(h, book.c_str(), 0x8), 1);
    EXPECT_EQ(api.kvlx_AddRecord(h, book.c_str(), 1, KVLX_STEM, "x", 2), 1);
    EXPECT_NE(api.kvlx_DeleteWord(h, book.c_str()), 0);

    // Reopening the same handle with 1 makes edits possible.
    ASSERT_EQ(api.kvlx_Open(h, arabic.c_str(), 1, 1), 0);
    EXPECT_EQ(api.kvlx_SetAttributes(h, book.c_str(), 0x8), 0);
    EXPECT_EQ(api.kvlx_SetUses(h, book.c_str(), 1, 0x4), 0);
    // An AddRecord with field type 0 is refused even on a writable lexicon.
    EXPECT_EQ(api.kvlx_AddRecord(h, book.c_str(), 1, 0, "x", 2), 1);
    EXPECT_EQ(api.kvlx_DeleteWord(h, wrote.c_str()), 0);
    // Edits reach the file on this close; the reopen below checks that each edit persisted.
    EXPECT_EQ(api.kvlx_Close(h), 0);
    ASSERT_EQ(api.kvlx_Open(h, arabic.c_str(), 255, 0), 0);
    int v = 0;
    EXPECT_EQ(api.kvlx_GetAttributes(h, book.c_str(), &v), 0);
    EXPECT_EQ(v, 0x8);
    EXPECT_EQ(api.kvlx_GetUses(h, book.c_str(), 1, &v), 0);
    EXPECT_EQ(v, 0x4);
    EXPECT_EQ(api.kvlx_Exists(h, wrote.c_str()), 1);

    // A known use name yields its bit, 0x4 for COLOR. An unknown name returns 1 and clears the
    // output to 0.
    EXPECT_EQ(api.kvlx_CheckUse(h, "COLOR", &v), 0);
    EXPECT_EQ(v, 0x4);
    EXPECT_EQ(api.kvlx_CheckUse(h, "NONE", &v), 1);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(api.kvlx_GetDomainId(h, "AVA"), 1);
    char name[8];
    EXPECT_EQ(api.kvlx_GetDomainName(h, 2, name, 3), 4);       // "BUS" needs 4 bytes: nothing copied
    EXPECT_EQ(api.kvlx_GetDomainName(h, 2, name, 0x10004), 0); // only the low 16 bits count
    EXPECT_STREQ(name, "BUS");
    EXPECT_EQ(api.kvlx_GetDomainName(h, 2, name, 0x10003), 4);
    // An unknown domain id gives -1, unlike the 4 returned when the name does not fit.
    EXPECT_EQ(api.kvlx_GetDomainName(h, 99, name, 8), -1);

    char word[KVLX_WORD_SIZE];
    ASSERT_NE(api.kvlx_GetFirstWord(h, word), nullptr);
    // In this lexicon the info record is the first word the iteration returns.
    EXPECT_STREQ(word, "$lexinfo$");
    ASSERT_NE(api.kvlx_GetNextWord(h, word), nullptr);
    // A one-letter start yields a complete stored word.
    EXPECT_EQ(api.kvlx_FindWord(h, A("ق").c_str(), word), 0);
    EXPECT_EQ(std::string(word), A("قلم"));

    char dump[256];
    // The export inverts the C++ bool: 0 when dumped, 1 when the word is missing.
    EXPECT_EQ(api.kvlx_DumpRecord(h, dump, sizeof dump, A("قلم").c_str()), 0);
    EXPECT_EQ(std::string(dump), A("قلم") + " >\n\tATTRIB       : (0x00000002)\n\t                Noun\n");
    EXPECT_EQ(api.kvlx_DumpRecord(h, dump, sizeof dump, "missing"), 1);

    int len = 0;
    // The first ATTRIB field of the record is 4 bytes long. GetNextField then returns 1, with no
    // further field, and nulls the cursor.
    LexFieldCursor* c = api.kvlx_GetFirstField(h, book.c_str(), -1, KVLX_ATTRIB, nullptr, &len);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(api.kvlx_GetNextField(h, &c, nullptr, &len), 1);
    EXPECT_EQ(c, nullptr);
}

// Edits the disk cannot take are not lost in silence: the close that should write them fails, and
// the lexicon keeps what it held before, also once there is room again; with room the same edits
// are all kept.
TEST_F(ExportsTest, ACloseOnAFullDiskFailsAndKeepsTheLexiconAsItWas)
{
    const std::string disk = dir_ + "/disk";
    ASSERT_TRUE(std::filesystem::create_directory(disk));
    // The test directory is capped at 512 KiB so that it can be filled.
    kvtest::SmallDisk small(disk, 512 * 1024);
    KV_SMALL_DISK_OR_SKIP(small);
    const std::string lexicon = Build("disk/ar.lex", kArabicSource);
    const std::string book = A("كتاب");
    LexHandle h = Create();
    auto edit = [&](bool fill) {
        ASSERT_EQ(api.kvlx_Open(h, lexicon.c_str(), 1, 1), 0);
        if (fill) {
            // Fills the disk, leaving 0 bytes free after the lexicon has been opened for writing.
            ASSERT_TRUE(small.leave_free("fill", 0));
        }
        for (int i = 0; i < 3000; ++i) // some 120 KB of new records
            EXPECT_EQ(api.kvlx_AddRecord(h, ("word" + std::to_string(i)).c_str(), 1, KVLX_STEM, "stem", 5),
                      0);
    };
    // Opens read-only and counts how many new words persisted, checking each time that the
    // original word is still present; -1 when the open fails.
    auto kept = [&](int words) {
        int found = 0;
        if (api.kvlx_Open(h, lexicon.c_str(), 1, 0) != 0)
            return -1;
        EXPECT_EQ(api.kvlx_Exists(h, book.c_str()), 0);
        for (int i = 0; i < words; ++i)
            found += api.kvlx_Exists(h, ("word" + std::to_string(i)).c_str()) == 0;
        EXPECT_EQ(api.kvlx_Close(h), 0);
        return found;
    };
    edit(true);
    // 1 means the close could not write the edits.
    EXPECT_EQ(api.kvlx_Close(h), 1);
    EXPECT_EQ(api.kvlx_IsOpen(h), -1); // closed all the same
    EXPECT_EQ(kept(3000), 0);
    std::filesystem::remove(disk + "/fill");
    // After room is freed nothing appears either: the failed close left no pending writes behind
    // to complete later.
    EXPECT_EQ(kept(3000), 0);
    edit(false);
    EXPECT_EQ(api.kvlx_Close(h), 0);
    // With room, all 3000 edits persist.
    EXPECT_EQ(kept(3000), 3000);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(disk))
        names.push_back(e.path().filename().string());
    // Only the lexicon file remains: "fill" was removed, and no other file is left behind in the
    // directory by the failed or the successful close.
    EXPECT_EQ(names, std::vector<std::string>{"ar.lex"});
}

// A long run of edits on a disk that filled part way ends: the pages the disk did not take stay in
// the cache, and edits that went on adding to them once waited for room that never came.
TEST_F(ExportsTest, ALongRunOfEditsOnAFullDiskEndsAndFails)
{
    const std::string disk = dir_ + "/disk";
    ASSERT_TRUE(std::filesystem::create_directory(disk));
    kvtest::SmallDisk small(disk, 512 * 1024);
    KV_SMALL_DISK_OR_SKIP(small);
    const std::string lexicon = Build("disk/ar.lex", kArabicSource);
    // The file's bytes are saved so the failed close can be shown to leave them unchanged.
    const std::string before = kvtest::read_file(lexicon);
    LexHandle h = Create();
    ASSERT_EQ(api.kvlx_Open(h, lexicon.c_str(), 1, 1), 0);
    ASSERT_TRUE(small.leave_free("fill", 0));
    // Results are ignored: adds start failing part way, and the loop must still run to its end.
    for (int i = 0; i < 40000; ++i)
        api.kvlx_AddRecord(h, ("word" + std::to_string(i)).c_str(), 1, KVLX_STEM, "stem", 5);
    api.kvlx_DeleteWord(h, A("كتاب").c_str());
    EXPECT_EQ(api.kvlx_Close(h), 1);
    EXPECT_EQ(kvtest::read_file(lexicon), before);
    ASSERT_EQ(api.kvlx_Open(h, lexicon.c_str(), 1, 0), 0);
    // The deletion was never written, so the word is still present.
    EXPECT_EQ(api.kvlx_Exists(h, A("كتاب").c_str()), 0);
    EXPECT_EQ(api.kvlx_Close(h), 0);
}

TEST_F(ExportsTest, MorphologyAndTheClosedProcessor)
{
    LexHandle h = Create();
    char stem[KVPS_STEM_SIZE], prefix[KVPS_AFFIX_SIZE], suffix[KVPS_AFFIX_SIZE];
    int info = 0, count = -1, written = -1;
    PsAnalysis results[4];
    // A non-null sentinel shows that GetPsHandle actually writes nullptr.
    CPsProcessorHandle* ps = reinterpret_cast<CPsProcessorHandle*>(1);
    const std::string word = A("وكتابهم");

    // No processor yet.
    EXPECT_EQ(api.kvps_CheckWord(h, word.c_str(), stem, prefix, suffix, &info, 0), KVLX_BAD_HANDLE);
    // Without a processor CheckWord2 still returns 0, reporting zero analyses, whereas CheckWord
    // refuses the handle.
    EXPECT_EQ(api.kvps_CheckWord2(h, &count, word.c_str(), results, 4, &written, 0), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(api.kvps_GetPsHandle(h, &ps), 0);
    EXPECT_EQ(ps, nullptr);
    EXPECT_EQ(api.kvps_Close(h), KVLX_BAD_HANDLE);

    ASSERT_EQ(api.kvlx_Open(h, arabic.c_str(), 1, 0), 0);
    EXPECT_EQ(api.kvps_Initialize(h, 41, nullptr, 0), 5); // not the open lexicon's language
    // Succeeds when the language matches the open lexicon.
    ASSERT_EQ(api.kvps_Initialize(h, 1, nullptr, 1), 0);
    EXPECT_EQ(api.kvps_CheckWord(h, word.c_str(), stem, prefix, suffix, &info, 0), 0);
    EXPECT_EQ(std::string(stem), A("كتاب"));
    EXPECT_EQ(std::string(prefix), A("و"));
    EXPECT_EQ(std::string(suffix), A("هم"));
    EXPECT_EQ(api.kvps_CheckWordEx(h, A("اكل").c_str(), stem, prefix, suffix, &info, 0), 2);
    EXPECT_EQ(api.kvps_CheckWord(h, A("زخرف").c_str(), stem, prefix, suffix, &info, 0), 1);

    // Two records: the nominal and the verbal row of the prefix both lead to the same suffix.
    EXPECT_EQ(api.kvps_CheckWord2(h, &count, word.c_str(), results, 0, &written, 0), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(api.kvps_CheckWord2(h, &count, word.c_str(), results, 1, &written, 0), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(written, 1);
    EXPECT_EQ(api.kvps_CheckWord2(h, &count, word.c_str(), results, 4, &written, 0), 0);
    EXPECT_EQ(written, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(std::string(results[i].prefix), A("و"));
        EXPECT_EQ(std::string(results[i].stem), A("كتاب"));
        EXPECT_EQ(std::string(results[i].suffix), A("هم"));
        EXPECT_EQ(results[i].suffixMorphemes[0], 32);
    }
    // The two analyses differ only in their class bits.
    EXPECT_EQ(results[0].classBits, 0x100);
    EXPECT_EQ(results[1].classBits, 0x200);

    const PsMorpheme* table = nullptr;
    EXPECT_EQ(api.kvps_GetMorphemeTable(h, &table), 0);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(std::string(table[1].affix), A("و"));

    char w[32];
    std::strcpy(w, A("والكتـاب").c_str());
    EXPECT_EQ(api.kvps_Normalize(h, w), 2); // whole word kept, tatweel gone
    EXPECT_EQ(std::string(w), A("والكتاب"));

    // Closing the processor must not leave the normaliser calling into it.
    EXPECT_EQ(api.kvps_Close(h), 0);
    // Once the processor is closed, normalising reports 4 (nothing) and analysis refuses the
    // handle.
    std::strcpy(w, A("والكتاب").c_str());
    EXPECT_EQ(api.kvps_Normalize(h, w), 4);
    EXPECT_EQ(api.kvps_CheckWord(h, word.c_str(), stem, prefix, suffix, &info, 0), KVLX_BAD_HANDLE);
    EXPECT_EQ(api.kvlx_ReleaseInstance(h), 0);
    // h is already released, so TearDown must not see it again.
    live.clear();

    // A Latin normaliser needs no lexicon.
    LexHandle latin = Create();
    // Initialize reports 5 here, as it does for a language mismatch, yet the normaliser is in
    // place: the next call still strips the accent while returning 4.
    EXPECT_EQ(api.kvps_Initialize(latin, 254, nullptr, 1), 5);
    std::strcpy(w, L("Àvila").c_str());
    EXPECT_EQ(api.kvps_Normalize(latin, w), 4);
    EXPECT_STREQ(w, "Avila");
}

TEST_F(ExportsTest, AllAnalysesStayParallelWhenTheyDoNotFit)
{
    // Prefixes a, aa, aaa, ... each leave a stored word: ten analyses whose prefixes outgrow
    // their 32 bytes well before the stems outgrow theirs.
    std::string source = "!language 9\n", prefixes;
    // Cutting 1 to 10 leading letters gives ten stored stems, from "aaaaaaaaastem" to "stem", and
    // ten prefixes, from "a" to "aaaaaaaaaa".
    const std::string word = "aaaaaaaaaastem";
    for (size_t cut = 1; cut <= 10; ++cut) {
        source += word.substr(cut) + " | ATTRIB | Noun\n";
        prefixes += (cut > 1 ? "," : "") + word.substr(0, cut);
    }
    const std::string lexicon = Build("en.lex", source);
    // The profile section [09] lists the prefixes for language 9.
    const std::string profile = WriteFile("en.ini", "[09]\nPrefixes=" + prefixes + "\n");
    LexHandle h = Create();
    ASSERT_EQ(api.kvlx_Open(h, lexicon.c_str(), 9, 0), 0);
    ASSERT_EQ(api.kvps_Initialize(h, 9, profile.c_str(), 0), 0);
    char stem[KVPS_STEM_SIZE], prefix[KVPS_AFFIX_SIZE], suffix[KVPS_AFFIX_SIZE];
    int info = 0;
    // The last argument 1 asks for every analysis joined by ';'.
    ASSERT_EQ(api.kvps_CheckWord(h, word.c_str(), stem, prefix, suffix, &info, 1), 0);
    // 1+2+...+6 bytes and five separators fit in 31; the seventh prefix does not.
    EXPECT_STREQ(prefix, "a;aa;aaa;aaaa;aaaaa;aaaaaa");
    // The stems stop at the same six entries as the prefixes, so the nth entry of each list
    // belongs to the same analysis even though the stems would have fit.
    EXPECT_STREQ(stem, "aaaaaaaaastem;aaaaaaaastem;aaaaaaastem;aaaaaastem;aaaaastem;aaaastem");
    // Six empty suffixes leave five separators.
    EXPECT_STREQ(suffix, ";;;;;");
    // With 0 only the first analysis comes back, the one with the shortest prefix.
    ASSERT_EQ(api.kvps_CheckWord(h, word.c_str(), stem, prefix, suffix, &info, 0), 0);
    EXPECT_STREQ(prefix, "a");
    EXPECT_STREQ(stem, "aaaaaaaaastem");
}

TEST_F(ExportsTest, RegisterThenOpenById)
{
    // Registering the file makes it reachable through OpenId by language.
    EXPECT_EQ(api.kvlx_Register(arabic.c_str(), 0), 0);
    LexHandle h = Create();
    EXPECT_EQ(api.kvlx_OpenId(h, 1, 9, -1.0f, 0), 0);
    // Opening by id works with both -1.0f and 1.0f as the last float argument.
    EXPECT_EQ(api.kvlx_OpenId(h, 1, 9, 1.0f, 0), 0);
    EXPECT_EQ(api.kvlx_OpenId(h, 41, 9, -1.0f, 0), 1);
    EXPECT_EQ(api.kvlx_Unregister(arabic.c_str()), 1);
    // Once the file is unregistered, the same id no longer opens.
    EXPECT_EQ(api.kvlx_OpenId(h, 1, 9, -1.0f, 0), 1);
    // A file that does not exist is refused with -1.
    EXPECT_EQ(api.kvlx_Register((dir_ + "/missing.lex").c_str(), 0), -1);
}

TEST_F(ExportsTest, ThreadsUseTheirOwnInstances)
{
    const std::string book = A("كتاب"), word = A("وكتابهم");
    std::vector<std::thread> threads;
    // Each thread counts failures in its own slot, so no element is written by two threads.
    std::vector<int> failures(6, 0);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // Every round creates, opens, analyses and releases a private instance; a handle
                // is never shared between threads.
                LexHandle h = api.kvlx_CreateInstance();
                if (h <= 0) {
                    ++failures[t];
                    continue;
                }
                char stem[KVPS_STEM_SIZE], prefix[KVPS_AFFIX_SIZE], suffix[KVPS_AFFIX_SIZE];
                int info = 0;
                if (api.kvlx_Open(h, arabic.c_str(), 1, 0) != 0 || api.kvlx_Exists(h, book.c_str()) != 0 ||
                    api.kvps_Initialize(h, 1, nullptr, 1) != 0 ||
                    api.kvps_CheckWord(h, word.c_str(), stem, prefix, suffix, &info, 0) != 0 ||
                    std::string(stem) != book)
                    ++failures[t];
                if (api.kvlx_ReleaseInstance(h) != 0)
                    ++failures[t];
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures, std::vector<int>(6, 0));
}
