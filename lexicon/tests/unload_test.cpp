// The library unloaded after use, as a host that frees it at the end does: whatever it opened
// (database environment, registry connections, lexicon files) must go with it. The sanitizer
// build's leak check at exit fails this program otherwise; a check in mid-run cannot be used,
// as the database library's own live environment (of the fixture writer) keeps its blocks by
// offset, which a leak check cannot follow.
#include <string>

#include "lexicon/kvlexicon.h"
#include "lexicon_fixture.h"
#include "platform/dylib.h"

namespace
{

class UnloadTest : public LexiconTest
{
};

// Loads the library, registers and opens a lexicon by id (so the registry store is opened
// inside the library), analyses a word, and unloads it again.
void UseAndUnload(const std::string& lexicon)
{
    plat::SharedLibrary lib;
    ASSERT_TRUE(lib.open(KV_LEXICON_SO)) << lib.error();
    auto create = lib.function<decltype(&kvlx_CreateInstance)>("kvlx_CreateInstance");
    auto release = lib.function<decltype(&kvlx_ReleaseInstance)>("kvlx_ReleaseInstance");
    auto reg = lib.function<decltype(&kvlx_Register)>("kvlx_Register");
    auto openId = lib.function<decltype(&kvlx_OpenId)>("kvlx_OpenId");
    auto init = lib.function<decltype(&kvps_Initialize)>("kvps_Initialize");
    auto normalize = lib.function<decltype(&kvps_Normalize)>("kvps_Normalize");
    ASSERT_TRUE(create && release && reg && openId && init && normalize);
    EXPECT_EQ(reg(lexicon.c_str(), 0), 0);
    LexHandle h = create();
    ASSERT_GT(h, 0);
    EXPECT_EQ(openId(h, 1, 9, -1.0f, 0), 0);
    EXPECT_EQ(init(h, 1, nullptr, 1), 0);
    std::string word = A("والكتـاب");
    EXPECT_EQ(normalize(h, word.data()), 2);
    EXPECT_EQ(release(h), 0);
    lib.close();
    EXPECT_FALSE(plat::SharedLibrary::loaded(KV_LEXICON_SO));
}

} // namespace

TEST_F(UnloadTest, UnloadingReleasesWhatTheLibraryOpened)
{
    const std::string lexicon = Build("ar.lex", kArabicSource);
    UseAndUnload(lexicon);
    // Loading it again starts afresh and finds the registration in the store.
    UseAndUnload(lexicon);
}

TEST_F(UnloadTest, ClosingTheStoreInvalidatesHandlesAndKeepsTheData)
{
    using namespace plat;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Kerrova\\Lex\\0x01", 0, nullptr,
                             REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key, "Filename", 0, REG_SZ, reinterpret_cast<const BYTE*>("a.lex"), 6),
              ERROR_SUCCESS);
    registry_close_all();
    registry_close_all(); // a second close finds nothing to do
    // The old handle names nothing in the reopened store, not even the key opened anew.
    HKEY stale = key;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Kerrova\\Lex\\0x01", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    EXPECT_NE(stale, key);
    EXPECT_EQ(RegCloseKey(stale), ERROR_INVALID_HANDLE);
    char value[16] = {};
    DWORD size = sizeof value, type = 0;
    EXPECT_EQ(RegQueryValueEx(key, "Filename", nullptr, &type, reinterpret_cast<BYTE*>(value), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(value, "a.lex");
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}
